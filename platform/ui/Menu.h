// CMenu: menus made from the module's menu resources, and popup menus the
// scripted user chooses from. A popup opened with TrackPopupMenu takes the
// user's next step when it chooses a command: with TPM_RETURNCMD the command
// is returned, else it reaches the owner window as WM_COMMAND after the
// menu closed. A grayed or disabled item, a popup item or a command the menu
// does not hold cannot be chosen: the menu closes with nothing chosen and the
// scripted user notes the failure.
#pragma once

#include "platform/ui/ControlTypes.h"
#include "platform/ui/Object.h"
#include "platform/ui/String.h"

class CWnd;
class CBitmap;

class CMenu : public CObject {
public:
    CMenu() = default;
    ~CMenu() override;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const { return m_hMenu; }

    BOOL LoadMenu(UINT nIDResource);
    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    BOOL Attach(HMENU hMenu);
    HMENU Detach();
    // The object the model keeps for a menu handle.
    static CMenu* FromHandle(HMENU hMenu);

    CMenu* GetSubMenu(int nPos) const;
    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int nPos) const;
    UINT GetMenuState(UINT nID, UINT nFlags) const;
    int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    BOOL SetMenuItemBitmaps(UINT nPosition, UINT nFlags, const CBitmap* pBmpUnchecked, const CBitmap* pBmpChecked);
    // The item's previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), or -1
    // when the menu has no such item.
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
    UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck);
    BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr);
};

HMENU LoadMenu(HINSTANCE hInstance, LPCTSTR lpMenuName);
BOOL DestroyMenu(HMENU hMenu);
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, LPCRECT prcRect);

namespace ui {

// What the model knows of a menu item, for a front end and for tests.
struct MenuItemInfo {
    std::wstring text;
    UINT id = 0;
    UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
    HMENU popup = nullptr;
    HBITMAP uncheckedBitmap = nullptr;
    HBITMAP checkedBitmap = nullptr;
};
std::vector<MenuItemInfo> MenuItems(HMENU menu);

// The last popup menu opened on this thread: the menu, flags, screen point
// and owner.
struct PopupRecord {
    HMENU menu = nullptr;
    UINT flags = 0;
    POINT point{0, 0};
    HWND owner = nullptr;
    UINT chosen = 0;
};
PopupRecord LastPopup();

}  // namespace ui
