/*
 * Keeps menus in one process-wide table and runs popup menus by taking the choice from a script or
 * an attached front end. A menu handle is only a number that keys a list of items, and a popup
 * item holds the handle of another list, so menus form trees that are destroyed together. Items
 * and Locate return pointers into the table and take no lock, so callers hold the table's mutex
 * for as long as they use the result. CMenu methods work on the same table through their handle.
 */
#include "platform/ui/Menu.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/FrontEnd.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/ScriptedUser.h"
#include "platform/ui/Wnd.h"
#include "platform/winapi/Format.h"

using ui::MenuItemInfo;

namespace {

struct MenuTable {
    std::recursive_mutex mutex;
    std::map<uintptr_t, std::vector<MenuItemInfo>> menus;
    std::map<uintptr_t, std::unique_ptr<CMenu>> wrappers;
    // Counts up and is not wound back, so the handle of a destroyed menu fails its lookup instead
    // of reaching a newer menu.
    uintptr_t next = 0x40000;
    // The kept objects only wrap their handles.
    ~MenuTable() {
        // CMenu's destructor destroys whatever menu it still holds, which would reach back into
        // this table during its own teardown; a null handle makes it do nothing.
        for (auto& entry : wrappers)
            entry.second->m_hMenu = nullptr;
    }
};

MenuTable& Menus() {
    static MenuTable table;
    return table;
}

// Each thread sees only the popups it tracked itself.
thread_local ui::PopupRecord t_lastPopup;

HMENU NewMenu() {
    MenuTable& table = Menus();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    uintptr_t key = table.next++;
    // Indexing creates the empty list, which is what makes the handle count as existing even
    // before it has items.
    table.menus[key];
    return reinterpret_cast<HMENU>(key);
}

std::vector<MenuItemInfo>* Items(HMENU menu) {
    auto& menus = Menus().menus;
    auto it = menus.find(reinterpret_cast<uintptr_t>(menu));
    return it == menus.end() ? nullptr : &it->second;
}

// Builds submenus depth first, each under its own handle. MF_POPUP is derived from having
// children, not taken from the resource flags, and an item with no children, no text and id 0
// becomes a separator.
HMENU Build(const std::vector<ui::MenuItem>& items) {
    HMENU menu = NewMenu();
    std::vector<MenuItemInfo> built;
    for (const ui::MenuItem& item : items) {
        MenuItemInfo info{item.text, item.id, item.flags & ~MF_POPUP, nullptr, nullptr, nullptr};
        if (!item.items.empty()) {
            info.popup = Build(item.items);
            info.flags |= MF_POPUP;
        } else if (item.text.empty() && item.id == 0) {
            info.flags |= MF_SEPARATOR;
        }
        built.push_back(std::move(info));
    }
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    *Items(menu) = std::move(built);
    return menu;
}

// The item by command (searching popups too) or by position; its menu's
// list and index.
MenuItemInfo* Locate(HMENU menu, UINT position, UINT flags) {
    std::vector<MenuItemInfo>* items = Items(menu);
    if (!items)
        return nullptr;
    if (flags & MF_BYPOSITION)
        return position < items->size() ? &(*items)[position] : nullptr;
    for (MenuItemInfo& item : *items) {
        if (!(item.flags & MF_POPUP) && item.id == position)
            return &item;
    }
    for (MenuItemInfo& item : *items) {
        if (item.flags & MF_POPUP) {
            if (MenuItemInfo* found = Locate(item.popup, position, flags))
                return found;
        }
    }
    return nullptr;
}

void Free(HMENU menu) {
    std::vector<MenuItemInfo>* items = Items(menu);
    if (!items)
        return;
    for (MenuItemInfo& item : *items) {
        if (item.popup)
            Free(item.popup);
    }
    Menus().menus.erase(reinterpret_cast<uintptr_t>(menu));
    auto wrapper = Menus().wrappers.find(reinterpret_cast<uintptr_t>(menu));
    if (wrapper != Menus().wrappers.end()) {
        // Erasing deletes the wrapper, and its destructor would call DestroyMenu again for a
        // handle it still held. CMenu pointers obtained from FromHandle for this menu end here.
        wrapper->second->m_hMenu = nullptr;
        Menus().wrappers.erase(wrapper);
    }
}

}  // namespace

// Only integer resource ids are supported; a menu named by a string gives null.
HMENU LoadMenu(HINSTANCE hInstance, LPCTSTR lpMenuName) {
    if (!IS_INTRESOURCE(lpMenuName))
        return nullptr;
    auto resource = ui::FindMenu(hInstance, static_cast<UINT>(reinterpret_cast<uintptr_t>(lpMenuName)));
    return resource ? Build(resource->items) : nullptr;
}

BOOL DestroyMenu(HMENU hMenu) {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    if (!Items(hMenu))
        return FALSE;
    Free(hMenu);
    return TRUE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, LPCRECT) {
    // Recorded before the checks, so a refused or dismissed popup also replaces the last record,
    // with 0 as its chosen command.
    t_lastPopup = ui::PopupRecord{hMenu, uFlags, POINT{x, y}, hWnd, 0};
    {
        // The lock covers only this check. The script and front end below run without it, so a
        // long wait for a choice does not block other threads' menu calls.
        std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
        if (!Items(hMenu) || !::IsWindow(hWnd))
            return FALSE;
    }
    ui::ScriptedUser* user = ui::ScriptedUser::Current();
    ui::FrontEnd* frontEnd = ui::AttachedFrontEnd();
    // Screenshots the script takes now show the menu open.
    if (user && user->NextIsScreenshot()) {
        if (frontEnd)
            frontEnd->ShowPopupMenu(hMenu, POINT{x, y}, hWnd, true);
        // Takes all the screenshot steps that follow one another, so the menu is shown and hidden
        // once around the whole run.
        while (user->TakeScreenshotStep()) {
        }
        if (frontEnd)
            frontEnd->ShowPopupMenu(hMenu, POINT{x, y}, hWnd, false);
    }
    std::optional<UINT> choice = user ? user->TakeCommandChoice() : std::nullopt;
    if (!choice) {
        // A person at an attached front end chooses instead.
        UINT chosen = frontEnd ? frontEnd->ChoosePopupCommand(hMenu, POINT{x, y}, hWnd) : 0;
        if (chosen)
            choice = chosen;
    }
    if (!choice)
        return FALSE;  // dismissed
    UINT flags = 0;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
        if (MenuItemInfo* item = Locate(hMenu, *choice, MF_BYCOMMAND)) {
            found = true;
            // The flags are copied out because the item pointer must not be used after the lock is
            // released.
            flags = item->flags;
        }
    }
    // A choice must exist somewhere in the menu tree and be enabled. Otherwise the script is told
    // why, and the caller sees the same FALSE as for a dismissed menu.
    if (!found || (flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) {
        if (user) {
            user->ReportFailure(winapi::FormatW(L"popup menu: command %u %ls", *choice,
                                                found ? L"is disabled" : L"is not in the menu"));
        }
        return FALSE;
    }
    t_lastPopup.chosen = *choice;
    // With TPM_RETURNCMD, choosing command 5 returns 5 and sends nothing. Without it the window
    // gets WM_COMMAND with 5 in the low word, posted, so its handler runs only after this call has
    // returned.
    if (uFlags & TPM_RETURNCMD)
        return static_cast<BOOL>(*choice);
    ::PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(*choice), 0), 0);
    return TRUE;
}

CMenu::~CMenu() { DestroyMenu(); }

BOOL CMenu::LoadMenu(UINT nIDResource) {
    if (m_hMenu)
        return FALSE;
    m_hMenu = ::LoadMenu(AfxGetResourceHandle(), MAKEINTRESOURCE(nIDResource));
    return m_hMenu != nullptr;
}

BOOL CMenu::CreatePopupMenu() {
    if (m_hMenu)
        return FALSE;
    m_hMenu = NewMenu();
    return TRUE;
}

BOOL CMenu::DestroyMenu() {
    if (!m_hMenu)
        return FALSE;
    // Detaching first leaves this object empty before the table is touched, so freeing the menu
    // cannot lead back here through the same handle.
    HMENU menu = Detach();
    return ::DestroyMenu(menu);
}

BOOL CMenu::Attach(HMENU hMenu) {
    if (m_hMenu || !hMenu)
        return FALSE;
    m_hMenu = hMenu;
    return TRUE;
}

HMENU CMenu::Detach() {
    HMENU menu = m_hMenu;
    m_hMenu = nullptr;
    return menu;
}

// Each handle gets one wrapper, created on first request and reused afterwards. The table owns it,
// so callers must not delete it or keep it beyond the menu's destruction.
CMenu* CMenu::FromHandle(HMENU hMenu) {
    MenuTable& table = Menus();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    if (!Items(hMenu))
        return nullptr;
    auto& slot = table.wrappers[reinterpret_cast<uintptr_t>(hMenu)];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = hMenu;
    }
    return slot.get();
}

CMenu* CMenu::GetSubMenu(int nPos) const {
    HMENU popup = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
        MenuItemInfo* item = nPos < 0 ? nullptr : Locate(m_hMenu, static_cast<UINT>(nPos), MF_BYPOSITION);
        if (item)
            popup = item->popup;
    }
    return popup ? FromHandle(popup) : nullptr;
}

UINT CMenu::GetMenuItemCount() const {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    std::vector<MenuItemInfo>* items = Items(m_hMenu);
    return items ? static_cast<UINT>(items->size()) : static_cast<UINT>(-1);
}

// Popups answer -1 as an unsigned value, while 0 stands for a position out of range as well as for
// a separator with id 0.
UINT CMenu::GetMenuItemID(int nPos) const {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    MenuItemInfo* item = nPos < 0 ? nullptr : Locate(m_hMenu, static_cast<UINT>(nPos), MF_BYPOSITION);
    if (!item)
        return 0;
    return (item->flags & MF_POPUP) ? static_cast<UINT>(-1) : item->id;
}

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    MenuItemInfo* item = Locate(m_hMenu, nID, nFlags);
    return item ? item->flags : static_cast<UINT>(-1);
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    MenuItemInfo* item = Locate(m_hMenu, nIDItem, nFlags);
    rString = CString(item ? item->text : std::wstring());
    return rString.GetLength();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    std::vector<MenuItemInfo>* items = Items(m_hMenu);
    if (!items)
        return FALSE;
    MenuItemInfo item{lpszNewItem ? lpszNewItem : L"",
                      static_cast<UINT>(nIDNewItem),
                      nFlags & ~MF_BYPOSITION,
                      nullptr,
                      nullptr,
                      nullptr};
    // For a popup the id argument is really a menu handle. This menu's destruction will then free
    // the popup too, so a CMenu that created it has to Detach it, or its destructor removes the
    // popup from the table early.
    if (nFlags & MF_POPUP) {
        item.popup = reinterpret_cast<HMENU>(nIDNewItem);
        item.id = 0;
    }
    items->push_back(std::move(item));
    return TRUE;
}

BOOL CMenu::ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    MenuItemInfo* item = Locate(m_hMenu, nPosition, nFlags);
    if (!item)
        return FALSE;
    item->text = lpszNewItem ? lpszNewItem : L"";
    // An item that is already a popup stays one even if the new flags omit MF_POPUP. For example,
    // MF_BYPOSITION | MF_GRAYED (0x401) on a popup (0x10) gives 0x11. Other old flags, such as a
    // check mark, are dropped unless passed again.
    item->flags = (nFlags & ~MF_BYPOSITION) | (item->flags & MF_POPUP);
    if (item->flags & MF_POPUP) {
        if (nFlags & MF_POPUP)
            item->popup = reinterpret_cast<HMENU>(nIDNewItem);
    } else {
        item->id = static_cast<UINT>(nIDNewItem);
    }
    return TRUE;
}

BOOL CMenu::SetMenuItemBitmaps(UINT nPosition, UINT nFlags, const CBitmap* pBmpUnchecked, const CBitmap* pBmpChecked) {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    MenuItemInfo* item = Locate(m_hMenu, nPosition, nFlags);
    if (!item)
        return FALSE;
    // Only the handles are stored, and freeing the menu does not delete them, so the bitmaps stay
    // the caller's to keep alive.
    item->uncheckedBitmap = pBmpUnchecked ? static_cast<HBITMAP>(*pBmpUnchecked) : nullptr;
    item->checkedBitmap = pBmpChecked ? static_cast<HBITMAP>(*pBmpChecked) : nullptr;
    return TRUE;
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    MenuItemInfo* item = Locate(m_hMenu, nIDEnableItem, nEnable);
    if (!item)
        return static_cast<UINT>(-1);
    UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
    // nEnable says both how to find the item and its new state. MF_ENABLED is 0, so passing it
    // clears both bits: a checked, grayed item (0x9) becomes 0x8 and the call returns 0x1.
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (nEnable & (MF_GRAYED | MF_DISABLED));
    return previous;
}

UINT CMenu::CheckMenuItem(UINT nIDCheckItem, UINT nCheck) {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    MenuItemInfo* item = Locate(m_hMenu, nIDCheckItem, nCheck);
    if (!item)
        return static_cast<UINT>(-1);
    UINT previous = item->flags & MF_CHECKED;
    item->flags = (item->flags & ~MF_CHECKED) | (nCheck & MF_CHECKED);
    return previous;
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect) {
    return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd ? pWnd->GetSafeHwnd() : nullptr, lpRect);
}

namespace ui {

// Returns a copy, which can be read without the lock but does not follow later changes. An unknown
// handle looks the same as an empty menu.
std::vector<MenuItemInfo> MenuItems(HMENU menu) {
    std::lock_guard<std::recursive_mutex> lock(Menus().mutex);
    std::vector<MenuItemInfo>* items = Items(menu);
    return items ? *items : std::vector<MenuItemInfo>{};
}

PopupRecord LastPopup() { return t_lastPopup; }

}  // namespace ui
