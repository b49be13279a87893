// The main dialog: construction, initialisation, fonts, colours, the
// minimised window's icon, and closing.
#include "TavrelDlg.h"

#include <cstdio>
#include <memory>

#include "CharConv.h"
#include "LogLine.h"
#include "res/version.h"

namespace {

// "Microsoft YaHei" by its Chinese name; fontconfig substitutes a face
// that is installed.
constexpr const wchar_t* kTextFontFace = L"\u5FAE\u8F6F\u96C5\u9ED1";

constexpr const wchar_t* kNotConnected = L"Not connected";
constexpr const wchar_t* kNoDeviceText = L"- - - - - - - - -";
constexpr const wchar_t* kDefaultResult = L"Default";
constexpr const char* kWindowTitle = "QelvaroFW Upgrade Tool V_" QELVARO_VERSION_TEXT;

constexpr const wchar_t* kUpgradeRunningTip =
    L"An upgrade is running. Please wait: the window can be closed when it has ended.";
constexpr const char* kEndAfterUpgrade = "An upgrade is running: the program ends when it has ended.\n";

constexpr COLORREF kFailureColour = RGB(200, 0, 0);
constexpr COLORREF kSuccessColour = RGB(0, 128, 0);

}  // namespace

CTavrelDlg::CTavrelDlg(CWnd* pParent)
    : CDialog(IDD, pParent),
      m_reportId{},
      m_reportIdNum(0),
      m_hIcon(nullptr),
      m_hSharedMem(nullptr),
      m_pSharedMem(nullptr),
      m_pfnIniDev(nullptr),
      m_pfnReleaseDev(nullptr),
      m_pfnDownFW(nullptr),
      m_pfnWrite(nullptr),
      m_pfnRead(nullptr),
      m_hDevLib(nullptr),
      m_pStatusText(nullptr),
      m_pResultText(nullptr),
      m_pProductText(nullptr),
      m_pVersionText(nullptr),
      m_bStatusOk(0),
      m_bResultOk(0) {
    if (CWinApp* app = AfxGetApp()) m_hIcon = app->LoadIcon(IDR_MAINFRAME);
}

// The session goes first: it waits for a download that still runs (the
// window refuses to close meanwhile, so only a dialog ended around it
// directly waits here), and its worker needs the library.
CTavrelDlg::~CTavrelDlg() {
    SetLogSink({});
    m_session.reset();
}

void CTavrelDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_LOG, m_listLog);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
}

BEGIN_MESSAGE_MAP(CTavrelDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDCANCEL, &CTavrelDlg::OnBnClickedCancel)
    ON_BN_CLICKED(IDC_CONNECT, &CTavrelDlg::OnBnClickedConnect)
    ON_BN_CLICKED(IDC_UPGRADE, &CTavrelDlg::OnBnClickedUpgrade)
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_SEND, &CTavrelDlg::OnBnClickedSend)
    ON_WM_DEVICECHANGE()
    ON_WM_CTLCOLOR()
    ON_WM_QUERYENDSESSION()
    ON_MESSAGE(kAccessTipMessage, &CTavrelDlg::OnAccessTip)
    ON_MESSAGE(kRestartTipMessage, &CTavrelDlg::OnRestartTip)
END_MESSAGE_MAP()

BOOL CTavrelDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // The top row's small controls overlap the attention line.
    for (int id : {IDC_SEND_DATA, IDC_LOG, IDC_SEND, IDC_CONNECT, IDCANCEL}) GetDlgItem(id)->ShowWindow(SW_HIDE);

    m_pStatusText = GetDlgItem(IDC_CONN_STATUS);
    m_pStatusText->SetWindowText(kNotConnected);
    m_pProductText = GetDlgItem(IDC_PRODUCT);
    m_pProductText->SetWindowText(kNoDeviceText);
    m_pVersionText = GetDlgItem(IDC_VERSION);
    m_pVersionText->SetWindowText(kNoDeviceText);
    m_pResultText = GetDlgItem(IDC_RESULT);
    m_pResultText->SetWindowText(kDefaultResult);

    // The configured IDs are shown, not edited.
    GetDlgItem(IDC_VID)->EnableWindow(FALSE);
    GetDlgItem(IDC_PID)->EnableWindow(FALSE);

    m_fontResult.CreatePointFont(210, kTextFontFace);
    GetDlgItem(IDC_RESULT)->SetFont(&m_fontResult, TRUE);
    m_fontStatus.CreatePointFont(100, kTextFontFace);
    GetDlgItem(IDC_CONN_STATUS)->SetFont(&m_fontStatus, TRUE);
    m_fontText.CreatePointFont(100, kTextFontFace);
    GetDlgItem(IDC_ATTENTION)->SetFont(&m_fontText, TRUE);
    GetDlgItem(IDC_PRODUCT)->SetFont(&m_fontText, TRUE);
    GetDlgItem(IDC_VERSION)->SetFont(&m_fontText, TRUE);

    // Log lines go to the hidden event-log list, from either thread, the
    // oldest leaving once it is full.
    SetLogSink([this](const std::wstring& line) {
        if (m_listLog.AddString(line.c_str()) >= kEventLogLines) m_listLog.DeleteString(0);
    });

    RegisterDeviceNotify();
    CreateStatusChannel();

    CCharConv conv;
    std::unique_ptr<wchar_t[]> title(conv.AnsiToWide(kWindowTitle));
    SetWindowText(title.get());

    ReportUntrustedRoots();
    std::wstring vid;
    std::wstring pid;
    ReadConfiguration(vid, pid);

    m_progress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    m_progress.SendMessage(PBM_SETPOS, 0, 0);
    SetDlgItemText(IDC_INDEX, L"0");

    BindLibrary();
    m_strVid = vid;
    m_strPid = pid;
    StartSession();
    ScanHidDevices(m_strVid, m_strPid);

    GetDlgItem(IDC_UPGRADE)->SetFocus();
    return TRUE;
}

void CTavrelDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        int x = (rect.right - rect.left - cxIcon + 1) / 2;
        int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CTavrelDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

HBRUSH CTavrelDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    switch (pWnd ? pWnd->GetDlgCtrlID() : 0) {
        case IDC_CONN_STATUS:
            pDC->SetTextColor(m_bStatusOk ? kSuccessColour : kFailureColour);
            break;
        case IDC_RESULT:
            pDC->SetTextColor(m_bResultOk ? kSuccessColour : kFailureColour);
            break;
        case IDC_ATTENTION:
            pDC->SetTextColor(kFailureColour);
            break;
        default:
            break;
    }
    return hbr;
}

// Closing while the upgrade worker runs would leave the headset mid-update
// and the worker without its dialog and session: the close box, Esc and
// Enter are refused until the worker has ended, and say so.
void CTavrelDlg::RefuseCloseDuringUpgrade() {
    if (m_bCloseTipShown) return;
    m_bCloseTipShown = true;
    MessageBox(kUpgradeRunningTip, L"Tip", MB_ICONINFORMATION | MB_OK);
    m_bCloseTipShown = false;
}

void CTavrelDlg::OnBnClickedCancel() {
    if (UpgradeRunning()) {
        RefuseCloseDuringUpgrade();
        return;
    }
    Library().ReleaseDev();
    CDialog::OnCancel();
}

void CTavrelDlg::OnOK() {
    if (UpgradeRunning()) {
        RefuseCloseDuringUpgrade();
        return;
    }
    CDialog::OnOK();
}

// A request to end the program (a signal) waits for the upgrade as well;
// the program then ends through the cancel command, when the session says
// the download is over (EndNow).
BOOL CTavrelDlg::OnQueryEndSession() {
    if (!m_session || m_session->RequestEnd()) return TRUE;
    if (!m_bEndSaid) std::fputs(kEndAfterUpgrade, stderr);
    m_bEndSaid = true;
    return FALSE;
}
