/*
 * Runs modal dialogs built from templates. DoModal builds the window, lets OnInitDialog bind and
 * fill the controls, runs the Qt dialog loop and tears everything down; EndDialog records the
 * result and ends that loop. Data exchange binds member controls on the first pass and skips bound
 * ones afterwards. Commands that nobody in the dialog takes are passed on to the application
 * object.
 */
#include "platform/mfc_dialog.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <cstdio>
#include <cstdlib>

#include "dialog_builder.h"
#include "platform/mfc_app.h"
#include "platform/mfc_controls.h"
#include "platform/resources.h"
#include "platform/ui_thread.h"
#include "widgets.h"

namespace {

// List boxes and progress controls, derived classes included, need the matching Qt widget; other
// wrapper classes accept any widget.
bool KindMatches(const CWnd& control, const QWidget* widget) {
    if (dynamic_cast<const CListBox*>(&control)) return qobject_cast<const QListWidget*>(widget) != nullptr;
    if (dynamic_cast<const CProgressCtrl*>(&control)) return qobject_cast<const QProgressBar*>(widget) != nullptr;
    return true;
}

// Binding to a missing or wrong control is a mistake in the program, so it ends the process.
[[noreturn]] void ProgrammingError(const char* what, int id) {
    std::fprintf(stderr, "DDX_Control: %s (control id %d)\n", what, id);
    std::abort();
}

}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd) return;  // bound already
    CWnd* item = dx->m_pDlgWnd->GetDlgItem(id);
    if (!item) ProgrammingError("no such control", id);
    if (!KindMatches(control, item->GetWidget())) ProgrammingError("control of another kind", id);
    control.SubclassDlgItem(id, dx->m_pDlgWnd);
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent)
    : template_(platform::FindDialogTemplate(templateId)), parent_(parent) {}

// Keeps a pointer to the template, which must outlive the dialog.
CDialog::CDialog(const platform::DialogTemplate& dialogTemplate, CWnd* parent)
    : template_(&dialogTemplate), parent_(parent) {}

CDialog::~CDialog() {
    if (GetWidget()) DestroyDialogWindow();
}

void CDialog::CreateFromTemplate() {
    platform::BuiltDialog built = platform::BuildDialog(*template_, *this, parent_ ? parent_->GetWidget() : nullptr);
    baseUnits_ = built.baseUnits;
    // The dialog keeps the default wrappers alive until DestroyDialogWindow.
    controls_ = std::move(built.controls);
}

void CDialog::DestroyDialogWindow() {
    QWidget* window = GetWidget();
    if (!window) return;
    // Members bound with DDX_Control let go of their controls too.
    for (QWidget* child : window->findChildren<QWidget*>())
        if (CWnd* wnd = CWnd::FromWidget(child)) wnd->Detach();
    // Wrappers are detached and freed while the widgets still exist; deleting the window first
    // would leave them pointing at dead widgets.
    controls_.clear();
    Detach();
    delete window;
}

INT_PTR CDialog::DoModal() {
    return platform::RunOnUiThread([&]() -> INT_PTR {
        // Refuses a second run while one is active, and a template that was not found.
        if (running_ || !template_) return -1;
        running_ = true;
        ended_ = false;
        CreateFromTemplate();
        BOOL defaultFocus = OnInitDialog();
        if (!ended_ && defaultFocus) {
            // The first visible and enabled tab stop, in template order.
            for (QWidget* child : GetWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                // isHidden, not isVisible: the window has not been shown yet, so isVisible would
                // be false for every child. StrongFocus is what the builder gives to controls with
                // WS_TABSTOP.
                if (!child->isHidden() && child->isEnabled() && child->focusPolicy() == Qt::StrongFocus) {
                    child->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
        }
        // OnInitDialog may already have called EndDialog. Entering exec then would show the dialog
        // again, so the loop is skipped.
        int result = ended_ ? endResult_ : static_cast<QDialog*>(GetWidget())->exec();
        // The result recorded by EndDialog takes precedence over the one from exec.
        if (ended_) result = endResult_;
        DestroyDialogWindow();
        running_ = false;
        return result;
    });
}

void CDialog::EndDialog(int result) {
    platform::RunOnUiThread([&] {
        // Recorded before the window is closed, so DoModal sees the end even when its loop has not
        // started.
        ended_ = true;
        endResult_ = result;
        auto* window = static_cast<QDialog*>(GetWidget());
        if (!window) return;
        // Owned windows go with their owner: a message box still open ends
        // (its MessageBox call returns), so the modal run can end too.
        for (QMessageBox* box : window->findChildren<QMessageBox*>()) box->reject();
        window->done(result);
    });
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    // This pass is where DDX_Control binds the member controls, so an override must call the base
    // before using them.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Sent as a command so that closing takes the same route as the Cancel button, message map
        // included.
        case WM_CLOSE:
            // The close box is the cancel command.
            return WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        case WM_COMMAND:
            // Commands the dialog does not take go to the application.
            if (CWinApp* app = AfxGetApp()) {
                LRESULT result = 0;
                // The application's result is dropped; the dialog answers 0 either way.
                app->OnWndMsg(message, wParam, lParam, &result);
            }
            return 0;
        default:
            return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
