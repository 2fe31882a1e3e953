/*
 * Gives a property page its default answers to the sheet that hosts it. Data moves from the
 * controls to the members when the page is left and back when it is activated again, while
 * applying and cancelling pass on to OnOK and OnCancel, which are empty here for derived pages to
 * override.
 */
#include "platform/ui/PropertyPage.h"

#include "platform/ui/Resources.h"

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

CPropertyPage::CPropertyPage() : m_psp{sizeof(PROPSHEETPAGE), PSP_DEFAULT, nullptr, 0, nullptr, 0} {}

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT)
    : CDialog(nIDTemplate), m_psp{sizeof(PROPSHEETPAGE), PSP_DEFAULT, nullptr, nIDTemplate, nullptr, 0} {}

BOOL CPropertyPage::OnSetActive() {
    // The first activation follows OnInitDialog, which filled the controls.
    if (m_bFirstSetActive)
        m_bFirstSetActive = false;
    else
        UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

void CPropertyPage::SetModified(BOOL bChanged) {
    // A sheet built with PSH_NOAPPLYNOW has no such button, and the call then does nothing.
    HWND sheet = ::GetParent(m_hWnd);
    if (HWND apply = ::GetDlgItem(sheet, static_cast<int>(ID_APPLY_NOW)))
        ::EnableWindow(apply, bChanged);
}

BOOL CPropertyPage::PreTranslateMessage(MSG*) { return FALSE; }

CString CPropertyPage::GetTitle() const {
    // An explicit title needs both the flag and the text. Otherwise the template's caption is
    // used, or an empty string if the template is not found.
    if ((m_psp.dwFlags & PSP_USETITLE) && m_psp.pszTitle)
        return CString(m_psp.pszTitle);
    HINSTANCE module = m_psp.hInstance ? m_psp.hInstance : AfxGetResourceHandle();
    auto dialog = ui::FindDialog(module, m_psp.pszTemplate);
    return dialog ? CString(dialog->caption) : CString();
}
