// CPropertyPage: one page of a property sheet, made from its dialog template
// when the sheet first activates it.
#pragma once

#include "platform/ui/Dialog.h"

struct PROPSHEETPAGE {
    DWORD dwSize;
    DWORD dwFlags;  // PSP_USETITLE, PSP_HASHELP
    HINSTANCE hInstance;
    UINT pszTemplate;
    LPCTSTR pszTitle;  // the tab's text with PSP_USETITLE
    LPARAM lParam;
};

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    CPropertyPage();
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);

    PROPSHEETPAGE m_psp;

    // Called by the sheet: on each activation (after OnInitDialog the first
    // time), when the page is to be left (FALSE keeps it), and on the
    // sheet's OK, Apply and Cancel.
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual BOOL OnQueryCancel();
    // A page is not a modal dialog: OK and Cancel do not end anything.
    void OnOK() override;
    void OnCancel() override;

    // Enables the sheet's Apply button.
    void SetModified(BOOL bChanged = TRUE);

    // Keys are the sheet's to translate.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The text of the page's tab.
    CString GetTitle() const;

private:
    friend class CPropertySheet;
    bool m_bFirstSetActive = true;
};
