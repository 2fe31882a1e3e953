// CTreeCtrl: a tree of items with texts, item data, state images and the
// selection. Rows are 16 pixels high; each level is indented by 19 pixels
// (one more with TVS_LINESATROOT); a row shows its state image (when the
// state image index is not 0), its image (with a normal image list) and
// then its label (text width + 4).
//
// As on the real platform, SelectItem tells the parent (TVN_SELCHANGING,
// then TVN_SELCHANGED) also when the program selects; SelectItem(NULL)
// clears the selection. A double click on an item toggles it unless the
// parent answers NM_DBLCLK with 1. With TVS_INFOTIP, resting the mouse on
// an item asks the parent for its tip (TVN_GETINFOTIP); an item whose label
// the tree's width cuts shows its whole text when the parent gives none,
// unless the tree has TVS_NOTOOLTIPS.
#pragma once

#include <string>

#include "platform/ui/ControlTypes.h"
#include "platform/ui/Wnd.h"

class CImageList;

class CTreeCtrl : public CWnd {
    DECLARE_DYNAMIC(CTreeCtrl)
public:
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    using CWnd::Create;

    CImageList* SetImageList(CImageList* pImageList, int nImageListType);
    CImageList* GetImageList(int nImageListType) const;

    HTREEITEM InsertItem(const TVINSERTSTRUCT* lpInsertStruct);
    HTREEITEM InsertItem(UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                         LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter);
    HTREEITEM InsertItem(LPCTSTR lpszItem, HTREEITEM hParent = TVI_ROOT, HTREEITEM hInsertAfter = TVI_LAST);
    BOOL DeleteItem(HTREEITEM hItem);
    BOOL DeleteAllItems();
    UINT GetCount() const;

    UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const;
    BOOL SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask);
    DWORD_PTR GetItemData(HTREEITEM hItem) const;
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData);
    CString GetItemText(HTREEITEM hItem) const;
    BOOL SetItemText(HTREEITEM hItem, LPCTSTR lpszItem);
    BOOL Expand(HTREEITEM hItem, UINT nCode);

    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM hItem) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const;
    HTREEITEM GetParentItem(HTREEITEM hItem) const;
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const;
    BOOL ItemHasChildren(HTREEITEM hItem) const;

    HTREEITEM GetSelectedItem() const;
    BOOL SelectItem(HTREEITEM hItem);
    BOOL SelectDropTarget(HTREEITEM hItem);
    HTREEITEM GetDropHilightItem() const;

    HTREEITEM HitTest(CPoint pt, UINT* pFlags = nullptr) const;
    HTREEITEM HitTest(TVHITTESTINFO* pHitTestInfo) const;
    // The row's rectangle, or only its label's.
    BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const;
};

namespace ui {

// The tip the control shows now (tree or list), empty when none.
std::wstring ShownInfoTip(HWND control);
// The rectangle, in the control's client coordinates, of the item or cell
// the shown tip belongs to; empty when no tip is shown.
RECT ShownInfoTipItem(HWND control);

}  // namespace ui
