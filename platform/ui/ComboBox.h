// CComboBox: a drop-down list of texts with item data. Only the user's
// choice of a row tells the parent (CBN_SELENDOK, then CBN_SELCHANGE);
// SetCurSel tells nobody. The height given to the window is the height with
// the list dropped; the window itself keeps the height of its selection
// field (item height + 6).
#pragma once

#include "platform/ui/Wnd.h"

class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)
public:
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    using CWnd::Create;

    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nSelect);
    int AddString(LPCTSTR lpszString);
    int InsertString(int nIndex, LPCTSTR lpszString);
    int DeleteString(UINT nIndex);
    void ResetContent();
    int GetLBText(int nIndex, LPTSTR lpszText) const;
    void GetLBText(int nIndex, CString& rString) const;
    int GetLBTextLen(int nIndex) const;
    int FindStringExact(int nIndexStart, LPCTSTR lpszFind) const;
    DWORD_PTR GetItemData(int nIndex) const;
    int SetItemData(int nIndex, DWORD_PTR dwItemData);
    // nIndex -1 is the selection field.
    int GetItemHeight(int nIndex) const;
    int SetItemHeight(int nIndex, UINT cyItemHeight);
    // Screen rectangle of the control with its list dropped.
    void GetDroppedControlRect(LPRECT lprect) const;
};
