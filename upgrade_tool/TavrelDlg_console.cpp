// The raw report console: one typed report out, one report back, with the
// outcome in the event log. Its controls are hidden in the shipped dialog.
#include <cwchar>

#include "LogLine.h"
#include "ReportText.h"
#include "StatusChannelText.h"
#include "TavrelDlg.h"

namespace {

constexpr int kReportSize = MURTELA_REPORT_SIZE;
constexpr int kReadTimeoutMs = 100;
constexpr int kReadRetries = 3;

std::wstring Format(const wchar_t* format, int a, int b = 0) {
    wchar_t text[64];
    std::swprintf(text, 64, format, a, b);
    return text;
}

}  // namespace

// The text's rules are ParseReportText's. A text over 255 characters is cut
// to its first 255 (the size of the work copy). The position message gives
// the zero-based position and the offending character's 8-bit code, the
// byte the parse actually looked at.
int CTavrelDlg::ParseSendData(BYTE* report) {
    std::wstring text;
    GetDlgItemText(IDC_SEND_DATA, text);
    ReportTextError error;
    if (ParseReportText(text, report, &error) == 0) return 0;
    if (error.position >= 0) AddLogLine(Format(L"input data error ten place:%d,%d", error.position, error.character));
    return -1;
}

void CTavrelDlg::OnBnClickedSend() {
    // The library takes no call while a download runs (the write would
    // rebuild the routes under the download's sender).
    if (UpgradeRunning()) return;

    BYTE report[kReportSize] = {};
    if (ParseSendData(report) != 0) {
        AddLogLine(L"get data fail");
        return;
    }

    const std::int32_t written = Library().Write(report, kReportSize);
    AddLogLine(written >= 0 ? L"write data suc" : L"write data fail");

    // Entry 2 of the Connect command's list: 0 until a Connect has filled it.
    const std::int32_t read = Library().Read(m_reportId[2], report, kReportSize, kReadTimeoutMs, kReadRetries);
    AddLogLine(read > 0 ? std::wstring(L"read data suc") : Format(L"read data fail. ret:%d", read));

    AddLogLine(ReadStatusChannel(m_pSharedMem));
}
