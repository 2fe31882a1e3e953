// CPropertySheet: a tabbed dialog of property pages with the buttons OK (1),
// Cancel (2), Apply (12321, absent with PSH_NOAPPLYNOW) and Help (9, shown
// with PSH_HASHELP), and its tab control. A page is made at its first
// activation; each switch asks the active page OnKillActive (FALSE keeps
// it), then gives the new page OnSetActive.
#pragma once

#include <vector>

#include "platform/ui/PropertyPage.h"

class CTabCtrl;

struct PROPSHEETHEADER {
    DWORD dwSize;
    DWORD dwFlags;  // PSH_PROPTITLE, PSH_NOAPPLYNOW, PSH_HASHELP ...
    HWND hwndParent;
    HINSTANCE hInstance;
    LPCTSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    CPropertySheet();
    explicit CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);

    PROPSHEETHEADER m_psh;
    BOOL m_bModeless = FALSE;

    void AddPage(CPropertyPage* pPage);
    int GetPageCount() const;
    CPropertyPage* GetPage(int nPage) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    int GetPageIndex(CPropertyPage* pPage) const;
    BOOL SetActivePage(int nPage);
    BOOL SetActivePage(CPropertyPage* pPage);
    CTabCtrl* GetTabControl() const;
    // With PSH_PROPTITLE the caption shows "Properties for " before the
    // title.
    void SetTitle(LPCTSTR lpszText, UINT nStyle = 0);

    // Returns what EndDialog gave; -1 when the sheet cannot be made or
    // nothing is left to answer it.
    virtual INT_PTR DoModal();
    // A modeless sheet (m_bModeless): OK and Cancel do not end it.
    virtual BOOL Create(CWnd* pParentWnd = nullptr, DWORD dwStyle = static_cast<DWORD>(-1), DWORD dwExStyle = 0);
    void EndDialog(int nEndID);

    // Activates the start page; derived sheets call it first.
    virtual BOOL OnInitDialog();

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    // The sheet's own handling of its buttons and tab switches, for what
    // the message maps leave.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    CString m_strCaption;
    CWnd* m_pParentWnd = nullptr;

private:
    BOOL Build(CWnd* pParentWnd);
    bool Activate(int index, bool leaveAsked);
    bool CreatePage(CPropertyPage& page);
    bool ApplyPages();

    std::vector<CPropertyPage*> m_pages;
    int m_nActive = -1;
    RECT m_pageRect{};
};
