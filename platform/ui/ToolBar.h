// CToolBar: a row of buttons made from a toolbar resource and the bitmap of
// the same id. Each button is its image plus 7 pixels each way (23 x 22 for
// 16 x 15 images), separators are 8 pixels wide; a click on a button sends
// its command to the parent as WM_COMMAND.
#pragma once

#include "platform/ui/ControlTypes.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/Wnd.h"

class CToolBarCtrl : public CWnd {
    DECLARE_DYNAMIC(CToolBarCtrl)
public:
    // Width of all buttons and height of the tallest.
    BOOL GetMaxSize(LPSIZE pSize) const;
    int GetButtonCount() const;
    BOOL GetItemRect(int nIndex, LPRECT lpRect) const;
    int CommandToIndex(UINT nID) const;
    BOOL EnableButton(int nID, BOOL bEnable = TRUE);
    BOOL IsButtonEnabled(int nID) const;
};

class CToolBar : public CWnd {
    DECLARE_DYNAMIC(CToolBar)
public:
    BOOL CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle = TBSTYLE_FLAT,
                  DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, CRect rcBorders = CRect(0, 0, 0, 0),
                  UINT nID = AFX_IDW_TOOLBAR);
    using CWnd::CreateEx;
    BOOL LoadToolBar(UINT nIDResource);
    CToolBarCtrl& GetToolBarCtrl() const;
    void GetItemRect(int nIndex, LPRECT lpRect) const;
    UINT GetItemID(int nIndex) const;
    DWORD GetBarStyle() const { return m_dwBarStyle; }

    DWORD m_dwBarStyle = 0;

private:
    mutable CToolBarCtrl m_control;
};

namespace ui {

// The button's image (empty for a separator or a toolbar without bitmap).
Image ToolbarButtonImage(HWND toolbar, int index);
// The button's command (0 for a separator or no such button).
UINT ToolbarButtonCommand(HWND toolbar, int index);

}  // namespace ui
