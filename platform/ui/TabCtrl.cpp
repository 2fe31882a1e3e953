/*
 * Implements the tab control in two halves: the item calls of CTabCtrl become TCM_ messages, and
 * TabProc answers them from the tab list kept with the window. The wrapper stores no tabs itself,
 * so code that sends the messages directly works on the same state. Indices for existing tabs are
 * checked against the list before use. A choice by the user arrives as kInputChooseTab and goes
 * through the parent's veto, while TCM_SETCURSEL changes the selection without a notification.
 * RegisterTabClass ties the window class name to these functions.
 */
#include "platform/ui/TabCtrl.h"

#include <algorithm>

#include "platform/ui/Font.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"

using ui::detail::Window;

IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)

BOOL CTabCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(L"SysTabControl32", L"", dwStyle, rect, pParentWnd, nID);
}

int CTabCtrl::GetItemCount() const { return static_cast<int>(::SendMessage(m_hWnd, TCM_GETITEMCOUNT, 0, 0)); }

BOOL CTabCtrl::GetItem(int nItem, TCITEM* pTabCtrlItem) const {
    return static_cast<BOOL>(
        ::SendMessage(m_hWnd, TCM_GETITEM, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
}

BOOL CTabCtrl::SetItem(int nItem, TCITEM* pTabCtrlItem) {
    return static_cast<BOOL>(
        SendMessage(TCM_SETITEM, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
}

int CTabCtrl::InsertItem(int nItem, TCITEM* pTabCtrlItem) {
    return static_cast<int>(
        SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
}

int CTabCtrl::InsertItem(int nItem, LPCTSTR lpszItem) {
    // The cast only fits the text into TCITEM's non-const field; the insert path reads it and
    // copies it into the tab. As the mask names the text alone, param and image keep the defaults
    // of Tab.
    TCITEM item{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(lpszItem ? lpszItem : L""), 0, -1, 0};
    return InsertItem(nItem, &item);
}

BOOL CTabCtrl::DeleteItem(int nItem) {
    return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(nItem), 0));
}

BOOL CTabCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS, 0, 0)); }
int CTabCtrl::GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, TCM_GETCURSEL, 0, 0)); }
int CTabCtrl::SetCurSel(int nItem) {
    return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(nItem), 0));
}

BOOL CTabCtrl::GetItemRect(int nItem, LPRECT lpRect) const {
    return static_cast<BOOL>(
        ::SendMessage(m_hWnd, TCM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(lpRect)));
}

namespace ui::detail {
namespace {

struct Tab {
    std::wstring text;
    LPARAM param = 0;
    int image = -1;
};

struct TabState : ControlState {
    std::vector<Tab> tabs;
    // -1 while there are no tabs; the first insert makes it 0.
    int selected = -1;
};

// A negative index becomes a huge value when cast to WPARAM, so this one comparison refuses it
// too.
bool Valid(const TabState& state, WPARAM index) { return static_cast<size_t>(index) < state.tabs.size(); }

// Writes only the fields named in the mask, so TCM_SETITEM can change the text of a tab and leave
// its param and image as they were. A null text with TCIF_TEXT set clears the text.
void Fill(Tab& tab, const TCITEM& item) {
    if (item.mask & TCIF_TEXT)
        tab.text = item.pszText ? item.pszText : L"";
    if (item.mask & TCIF_PARAM)
        tab.param = item.lParam;
    if (item.mask & TCIF_IMAGE)
        tab.image = item.iImage;
}

LRESULT TabProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = window.State<TabState>();
    switch (message) {
        case kInputChooseTab: {
            if (!Valid(state, wParam) || static_cast<int>(wParam) == state.selected)
                return 0;
            // The parent has to be asked while the old tab is still selected, since a nonzero
            // answer ends the change here. TCN_SELCHANGE goes out after the new index is stored,
            // so a handler that reads the selection gets the new tab.
            NMHDR header{nullptr, 0, TCN_SELCHANGING};
            if (NotifyParent(window, header))
                return 0;
            state.selected = static_cast<int>(wParam);
            Repainted(window);
            NMHDR changed{nullptr, 0, TCN_SELCHANGE};
            NotifyParent(window, changed);
            return 0;
        }
        case TCM_GETITEMCOUNT:
            return static_cast<LRESULT>(state.tabs.size());
        case TCM_INSERTITEM: {
            auto* item = reinterpret_cast<const TCITEM*>(lParam);
            if (!item)
                return -1;
            // An index past the end appends, and so does a negative one, which is huge after the
            // cast: with three tabs, 10 and -1 both insert at 3.
            size_t at = std::min(static_cast<size_t>(wParam), state.tabs.size());
            Tab tab;
            Fill(tab, *item);
            state.tabs.insert(state.tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(tab));
            // The selection follows its tab and not its index. With tab 1 of two selected, an
            // insert at 0 moves it to 2, while an insert at 2 leaves it at 1.
            if (state.selected < 0)
                state.selected = 0;
            else if (state.selected >= static_cast<int>(at) && state.tabs.size() > 1)
                ++state.selected;
            Repainted(window);
            return static_cast<LRESULT>(at);
        }
        case TCM_SETITEM: {
            auto* item = reinterpret_cast<const TCITEM*>(lParam);
            if (!item || !Valid(state, wParam))
                return FALSE;
            Fill(state.tabs[wParam], *item);
            Repainted(window);
            return TRUE;
        }
        case TCM_GETITEM: {
            auto* item = reinterpret_cast<TCITEM*>(lParam);
            if (!item || !Valid(state, wParam))
                return FALSE;
            const Tab& tab = state.tabs[wParam];
            if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
                // One character is kept for the terminator, which copy does not write: with
                // cchTextMax 4, "General" comes back as "Gen" and the null.
                size_t n = std::min(tab.text.size(), static_cast<size_t>(item->cchTextMax) - 1);
                tab.text.copy(item->pszText, n);
                item->pszText[n] = L'\0';
            }
            if (item->mask & TCIF_PARAM)
                item->lParam = tab.param;
            if (item->mask & TCIF_IMAGE)
                item->iImage = tab.image;
            return TRUE;
        }
        case TCM_DELETEITEM:
            if (!Valid(state, wParam))
                return FALSE;
            state.tabs.erase(state.tabs.begin() + static_cast<std::ptrdiff_t>(wParam));
            // Brings the selection back into range when the list gets too short for it: with three
            // tabs and tab 2 selected, deleting tab 2 selects tab 1. Deleting the only tab gives
            // -1.
            if (state.selected >= static_cast<int>(state.tabs.size()))
                state.selected = static_cast<int>(state.tabs.size()) - 1;
            return TRUE;
        case TCM_DELETEALLITEMS:
            state.tabs.clear();
            state.selected = -1;
            return TRUE;
        case TCM_GETCURSEL:
            return state.selected;
        // Answers with the index selected before, or with -1 and no change when the new index is
        // out of range.
        case TCM_SETCURSEL: {
            if (!Valid(state, wParam))
                return -1;
            int previous = state.selected;
            state.selected = static_cast<int>(wParam);
            Repainted(window);
            return previous;
        }
        case TCM_GETITEMRECT: {
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (!out || !Valid(state, wParam))
                return FALSE;
            LONG left = 2;
            // The loop needs no end test, because Valid has shown that i reaches wParam. With
            // texts 30 and 40 pixels wide, tab 0 spans 2 to 44 and tab 1 spans 44 to 96.
            for (size_t i = 0;; ++i) {
                LONG width = ui::MeasureText(window.font, state.tabs[i].text).cx + 12;
                if (i == wParam) {
                    *out = RECT{left, 2, left + width, 22};
                    return TRUE;
                }
                left += width;
            }
        }
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

int TabRows(Window& window) { return static_cast<int>(window.State<TabState>().tabs.size()); }

void DescribeTab(Window& window, std::wstring& line) {
    auto& state = window.State<TabState>();
    // Two tabs with the second selected give " sel=1 tabs=General|Fonts".
    line += winapi::FormatW(L" sel=%d tabs=", state.selected);
    for (size_t i = 0; i < state.tabs.size(); ++i)
        line += (i ? L"|" : L"") + state.tabs[i].text;
}

}  // namespace

void RegisterTabClass() {
    // The state factory has to make a TabState, because TabProc, TabRows and DescribeTab read the
    // window's state as that type.
    RegisterWindowClass(WindowClass{
        L"SysTabControl32", &TabProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CTabCtrl>()); },
        [] { return std::unique_ptr<ControlState>(std::make_unique<TabState>()); }, &TabRows, &DescribeTab});
}

}  // namespace ui::detail
