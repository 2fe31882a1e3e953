// CListCtrl in report view, with its CHeaderCtrl (control id 0). Rows are 16
// pixels high below a 20-pixel header; columns lie left to right with their
// widths.
//
// The header asks before the user drags a column's edge: HDN_BEGINTRACKW
// (HDN_BEGINTRACKA when the list's parent answers WM_NOTIFYFORMAT with
// NFR_ANSI) reaches the list's parent from id 0, and TRUE keeps the width.
// A click tells the parent NM_CLICK with the row and column hit; painting
// (ui::PaintWindow) asks the parent for custom drawing: CDDS_PREPAINT, then
// with CDRF_NOTIFYITEMDRAW one CDDS_ITEMPREPAINT per row, whose clrText the
// row is drawn with. With LVS_EX_INFOTIP, resting the mouse on a row asks
// the parent for its tip (LVN_GETINFOTIP); with LVS_EX_LABELTIP a cell whose
// text its column cuts shows its whole text when the parent gives none.
#pragma once

#include <vector>

#include "platform/ui/ControlTypes.h"
#include "platform/ui/Wnd.h"

class CHeaderCtrl : public CWnd {
    DECLARE_DYNAMIC(CHeaderCtrl)
public:
    int GetItemCount() const;
    BOOL GetItem(int nPos, HDITEM* pHeaderItem) const;
    BOOL GetItemRect(int nIndex, LPRECT lpRect) const;
};

class CListCtrl : public CWnd {
    DECLARE_DYNAMIC(CListCtrl)
public:
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    using CWnd::Create;

    DWORD GetExtendedStyle() const;
    DWORD SetExtendedStyle(DWORD dwNewStyle);
    CHeaderCtrl* GetHeaderCtrl() const;

    int InsertColumn(int nCol, const LVCOLUMN* pColumn);
    int InsertColumn(int nCol, LPCTSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    BOOL SetColumn(int nCol, const LVCOLUMN* pColumn);
    BOOL GetColumn(int nCol, LVCOLUMN* pColumn) const;
    int GetColumnWidth(int nCol) const;
    BOOL SetColumnWidth(int nCol, int cx);
    BOOL DeleteColumn(int nCol);

    int InsertItem(int nItem, LPCTSTR lpszItem);
    int InsertItem(const LVITEM* pItem);
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    BOOL SetItemText(int nItem, int nSubItem, LPCTSTR lpszText);
    CString GetItemText(int nItem, int nSubItem) const;
    DWORD_PTR GetItemData(int nItem) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    UINT GetItemState(int nItem, UINT nMask) const;
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    UINT GetSelectedCount() const;

    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& pos) const;

    BOOL GetSubItemRect(int iItem, int iSubItem, int nArea, CRect& ref) const;
    BOOL GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const;
    // The row under the point (-1: none) and its column.
    int SubItemHitTest(POINT pt, int* pSubItem) const;
};

namespace ui {

// The text colour of each row as the last painting drew it.
std::vector<COLORREF> PaintedRowColours(HWND list);

}  // namespace ui
