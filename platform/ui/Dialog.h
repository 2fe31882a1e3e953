// CDialog: a window made from a dialog template, run modally by DoModal
// until EndDialog, and the control binding of DoDataExchange.
#pragma once

#include "platform/ui/Wnd.h"

namespace ui {
struct DialogTemplate;
}

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Creates the dialog from its template (in AfxGetResourceHandle()'s
    // module or the process), runs the modal loop and returns what
    // EndDialog gave; -1 when the dialog cannot be made or nothing is left
    // to answer it (ui::GetLastUiError() tells why).
    virtual INT_PTR DoModal();
    // A modeless dialog.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    // Enter presses the default button (IDOK), Escape IDCANCEL, Tab moves
    // the focus along the tab stops.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    UINT m_nIDHelp = 0;
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    // Makes the dialog window and its controls and sends WM_INITDIALOG.
    // `parent` null makes a top-level window; pages pass their sheet.
    BOOL CreateFromTemplate(const ui::DialogTemplate& dialog, CWnd* parent, bool child);

    DECLARE_MESSAGE_MAP()
};

// ---- Data exchange: only control binding ---------------------------------------------
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Binds the object to the dialog's control of that id (once); ui::UiError
// when the dialog has no such control or the control is already bound to
// another object.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
