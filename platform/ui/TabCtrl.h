// CTabCtrl: the row of tabs of a property sheet. The user's choice of a tab
// asks the parent first (TCN_SELCHANGING; TRUE keeps the current tab), then
// tells it TCN_SELCHANGE; SetCurSel tells nobody. Tabs are laid out left to
// right, each as wide as its text plus 12 pixels and 20 pixels high.
#pragma once

#include "platform/ui/Wnd.h"

class CTabCtrl : public CWnd {
    DECLARE_DYNAMIC(CTabCtrl)
public:
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    using CWnd::Create;

    int GetItemCount() const;
    BOOL GetItem(int nItem, TCITEM* pTabCtrlItem) const;
    BOOL SetItem(int nItem, TCITEM* pTabCtrlItem);
    int InsertItem(int nItem, TCITEM* pTabCtrlItem);
    int InsertItem(int nItem, LPCTSTR lpszItem);
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    int GetCurSel() const;
    int SetCurSel(int nItem);
    BOOL GetItemRect(int nItem, LPRECT lpRect) const;
};
