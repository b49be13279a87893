// CDialog: a modal dialog built from a dialog template.
//
// DoModal creates the window and its controls from the template (the dialog
// font given to every control), calls OnInitDialog, gives the focus to the
// first visible and enabled tab stop when OnInitDialog returns TRUE, and
// runs the modal loop until EndDialog, which also ends the message boxes the
// dialog owns. The window is destroyed before DoModal returns the EndDialog
// result.
//
// Keys and the caption's close box reach the dialog as Windows sends them:
// Esc and the close box send WM_COMMAND IDCANCEL; Enter clicks the push
// button that has the focus, and anywhere else sends WM_COMMAND IDOK; F1
// sends WM_COMMAND ID_HELP, which the application's map gets when the
// dialog's does not take it.
#pragma once

#include <memory>
#include <vector>

#include "dialog_template.h"
#include "mfc_wnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Attaches control to the dialog item id (once), so that the item's
// messages and GetDlgItem(id) reach control. A missing item or one of
// another kind is a programming error and ends the process with a message.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    CDialog(const platform::DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
    ~CDialog() override;

    // The EndDialog result, or -1 when the template cannot be found or the
    // dialog is already running.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    // The dialog font's base units of the running dialog (zero before).
    platform::DialogBaseUnits GetBaseUnits() const { return baseUnits_; }

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void CreateFromTemplate();
    void DestroyDialogWindow();

    const platform::DialogTemplate* template_;
    CWnd* parent_;
    std::vector<std::unique_ptr<CWnd>> controls_;  // one per template item
    platform::DialogBaseUnits baseUnits_{0, 0};
    bool running_ = false;
    bool ended_ = false;
    int endResult_ = 0;

    DECLARE_MESSAGE_MAP()
};
