/*
 * Turns CComboBox calls into CB_ messages, which ComboProc answers from the ComboState of the
 * window. The rows, the selected index and the window text belong together: code that changes the
 * rows corrects the index first and then lets ShowSelection copy the selected row's text into the
 * window. The state also keeps two heights, since the window's own rectangle covers just the
 * selection field while the dropped height is remembered separately. RegisterComboBoxClass
 * connects all this to the class name.
 */
#include "platform/ui/ComboBox.h"

#include <algorithm>

#include "platform/ui/Font.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

using ui::detail::Window;

IMPLEMENT_DYNAMIC(CComboBox, CWnd)

BOOL CComboBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(L"ComboBox", L"", dwStyle, rect, pParentWnd, nID);
}

int CComboBox::GetCount() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCOUNT, 0, 0)); }
int CComboBox::GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCURSEL, 0, 0)); }
// Passing -1 clears the selection. The result is then CB_ERR, just as for an index out of range,
// so it can't tell the two apart.
int CComboBox::SetCurSel(int nSelect) {
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect), 0));
}

// In a CBS_SORT box the row may land anywhere, so use the returned index, not the old count, for a
// following SetItemData.
int CComboBox::AddString(LPCTSTR lpszString) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString)));
}

int CComboBox::InsertString(int nIndex, LPCTSTR lpszString) {
    return static_cast<int>(
        SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszString)));
}

int CComboBox::DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(CB_DELETESTRING, nIndex, 0)); }
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT, 0, 0); }

int CComboBox::GetLBText(int nIndex, LPTSTR lpszText) const {
    return static_cast<int>(
        ::SendMessage(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszText)));
}

void CComboBox::GetLBText(int nIndex, CString& rString) const {
    int length = GetLBTextLen(nIndex);
    if (length == CB_ERR) {
        rString.Empty();
        return;
    }
    // One character more than the text, because CB_GETLBTEXT also writes the terminator: "abc" has
    // length 3 and needs 4. The resize below drops the terminator again so that it doesn't become
    // part of the string.
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    GetLBText(nIndex, buffer.data());
    buffer.resize(static_cast<size_t>(length));
    rString = CString(std::move(buffer));
}

int CComboBox::GetLBTextLen(int nIndex) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex), 0));
}

int CComboBox::FindStringExact(int nIndexStart, LPCTSTR lpszFind) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart),
                                          reinterpret_cast<LPARAM>(lpszFind)));
}

DWORD_PTR CComboBox::GetItemData(int nIndex) const {
    return static_cast<DWORD_PTR>(::SendMessage(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(nIndex), 0));
}

int CComboBox::SetItemData(int nIndex, DWORD_PTR dwItemData) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
}

int CComboBox::GetItemHeight(int nIndex) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(nIndex), 0));
}

int CComboBox::SetItemHeight(int nIndex, UINT cyItemHeight) {
    return static_cast<int>(SendMessage(CB_SETITEMHEIGHT, static_cast<WPARAM>(nIndex), cyItemHeight));
}

void CComboBox::GetDroppedControlRect(LPRECT lprect) const {
    ::SendMessage(m_hWnd, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(lprect));
}

namespace ui::detail {
namespace {

// One row. The data value is stored and handed back as it is; removing a row frees nothing that it
// may point to.
struct Item {
    std::wstring text;
    DWORD_PTR data = 0;
};

struct ComboState : ControlState {
    std::vector<Item> items;
    // Either CB_ERR or a valid index into items. ShowSelection indexes with it unchecked, so every
    // removal of rows must correct it first.
    int selected = CB_ERR;
    int itemHeight = ui::kLineHeight + 2;
    // Starts as the item height plus 6, but is set on its own afterwards: a new itemHeight leaves
    // it unchanged.
    int fieldHeight = ui::kLineHeight + 2 + 6;
    int droppedHeight = 0;  // whole height with the list dropped
    bool dropped = false;
};

// Call after any change of the selected index or of the row behind it; without a selection the
// window text becomes empty.
void ShowSelection(Window& window) {
    auto& state = window.State<ComboState>();
    window.text = state.selected >= 0 ? state.items[static_cast<size_t>(state.selected)].text : L"";
    Repainted(window);
}

// The index is unsigned, so a -1 from a caller arrives as a huge value and fails the same test as
// an index past the end. An empty list has no valid index.
bool Valid(const ComboState& state, WPARAM index) { return static_cast<size_t>(index) < state.items.size(); }

// Adds a row and returns its index. A negative index means "add": by sort order with CBS_SORT,
// otherwise at the end. An index from 0 to the row count inserts exactly there, even in a sorted
// box.
LRESULT Insert(Window& window, int index, const wchar_t* text) {
    auto& state = window.State<ComboState>();
    std::wstring value = text ? text : L"";
    size_t at;
    if (index < 0 && (window.style & CBS_SORT)) {
        std::wstring key = winapi::UpperCase(value);
        at = 0;
        // Passing over equal keys puts a new row behind its equals. Adding "BANANA" to "apple",
        // "Banana" compares in upper case, passes both rows and returns 2.
        while (at < state.items.size() && winapi::Utf16Compare(winapi::UpperCase(state.items[at].text), key) <= 0)
            ++at;
    } else if (index < 0 || static_cast<size_t>(index) > state.items.size()) {
        // An index that isn't negative gets here only when it is past the end. With two rows, 2
        // appends through the last branch and 3 is refused.
        if (index >= 0)
            return CB_ERR;
        at = state.items.size();
    } else {
        at = static_cast<size_t>(index);
    }
    state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(at), Item{std::move(value), 0});
    // Keeps the same row selected when the new one goes in at or before it: with row 1 selected,
    // an insert at 1 makes it 2 and an insert at 2 changes nothing. CB_ERR is negative and so
    // never shifts. The shown text stays the same.
    if (state.selected >= static_cast<int>(at))
        ++state.selected;
    return static_cast<LRESULT>(at);
}

LRESULT ComboProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = window.State<ComboState>();
    switch (message) {
        case WM_CREATE:
            // The height asked for at creation is that of the dropped list. It has to be saved
            // before the rectangle is cut down to the field.
            state.droppedHeight = window.rect.bottom - window.rect.top;
            window.rect.bottom = window.rect.top + state.fieldHeight;
            return 0;
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            // With SWP_NOSIZE the cy value means nothing and must not replace the saved height.
            // Otherwise a request for 200 is stored as the dropped height, and the window still
            // gets only fieldHeight.
            if (!(pos->flags & SWP_NOSIZE))
                state.droppedHeight = pos->cy;
            pos->cy = state.fieldHeight;
            return 0;
        }
        case WM_SETTEXT:
            // A drop-down list shows only its rows.
            return CB_ERR;
        case WM_LBUTTONDOWN:
            ::SetFocus(window.handle);
            return 0;
        case kInputChooseRow:
            if (!Valid(state, wParam))
                return CB_ERR;
            // Index, dropped flag and text are all final before the parent is notified, so its
            // handlers can read the new selection.
            state.selected = static_cast<int>(wParam);
            state.dropped = false;
            ShowSelection(window);
            NotifyParent(window, CBN_SELENDOK);
            NotifyParent(window, CBN_SELCHANGE);
            return 0;
        case CB_ADDSTRING:
            return Insert(window, -1, reinterpret_cast<const wchar_t*>(lParam));
        case CB_INSERTSTRING:
            // Insert would sort on a negative index, so -1 is turned into the row count here: in a
            // sorted box of three rows, InsertString(-1, ...) puts the row at 3. The cast to LONG
            // brings back the sign that WPARAM lost.
            return Insert(window,
                          static_cast<int>(static_cast<LONG>(wParam)) < 0 ? static_cast<int>(state.items.size())
                                                                          : static_cast<int>(wParam),
                          reinterpret_cast<const wchar_t*>(lParam));
        case CB_DELETESTRING:
            if (!Valid(state, wParam))
                return CB_ERR;
            // The row goes first, then the index is corrected, and only then is the text
            // refreshed. With row 3 selected, deleting row 1 makes it 2, and deleting row 3 leaves
            // no selection.
            state.items.erase(state.items.begin() + static_cast<std::ptrdiff_t>(wParam));
            if (state.selected == static_cast<int>(wParam))
                state.selected = CB_ERR;
            else if (state.selected > static_cast<int>(wParam))
                --state.selected;
            ShowSelection(window);
            return static_cast<LRESULT>(state.items.size());
        case CB_RESETCONTENT:
            state.items.clear();
            state.selected = CB_ERR;
            ShowSelection(window);
            return 0;
        case CB_GETCOUNT:
            return static_cast<LRESULT>(state.items.size());
        case CB_GETCURSEL:
            return state.selected;
        case CB_SETCURSEL:
            // An invalid index is not ignored: it removes the current selection.
            if (!Valid(state, wParam)) {
                state.selected = CB_ERR;
                ShowSelection(window);
                return CB_ERR;
            }
            state.selected = static_cast<int>(wParam);
            ShowSelection(window);
            return state.selected;
        case CB_GETLBTEXT: {
            if (!Valid(state, wParam) || !lParam)
                return CB_ERR;
            const std::wstring& text = state.items[wParam].text;
            auto* out = reinterpret_cast<wchar_t*>(lParam);
            // Copy adds no terminator, so it is written separately. No buffer size is passed in;
            // the caller must provide room for CB_GETLBTEXTLEN plus one characters.
            text.copy(out, text.size());
            out[text.size()] = L'\0';
            return static_cast<LRESULT>(text.size());
        }
        case CB_GETLBTEXTLEN:
            return Valid(state, wParam) ? static_cast<LRESULT>(state.items[wParam].text.size()) : CB_ERR;
        case CB_FINDSTRINGEXACT: {
            std::wstring_view wanted = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            size_t count = state.items.size();
            auto start = static_cast<int>(static_cast<LONG>(wParam));
            for (size_t n = 0; n < count; ++n) {
                // Starts behind the given row and wraps, so that row is tried last: with 3 rows
                // and start 1 the order is 2, 0, 1. A start of -1 begins at row 0, as the unsigned
                // sum wraps to 0. With no rows the loop body, and so the division by count, is
                // never reached.
                size_t i = (static_cast<size_t>(start < 0 ? -1 : start) + 1 + n) % count;
                if (winapi::EqualsNoCase(state.items[i].text, wanted))
                    return static_cast<LRESULT>(i);
            }
            return CB_ERR;
        }
        case CB_GETITEMDATA:
            // CB_ERR is -1, so a row whose data is -1 looks the same as an invalid index.
            return Valid(state, wParam) ? static_cast<LRESULT>(state.items[wParam].data) : CB_ERR;
        case CB_SETITEMDATA:
            if (!Valid(state, wParam))
                return CB_ERR;
            state.items[wParam].data = static_cast<DWORD_PTR>(lParam);
            return 0;
        case CB_GETITEMHEIGHT:
            // All rows share one height, so an index other than -1 isn't checked against the list.
            return static_cast<LONG>(wParam) == -1 ? state.fieldHeight : state.itemHeight;
        case CB_SETITEMHEIGHT:
            if (static_cast<LONG>(wParam) == -1) {
                state.fieldHeight = static_cast<int>(lParam);
                // The field is the whole undropped window, so its rectangle follows at once; the
                // dropped height stays as it was.
                window.rect.bottom = window.rect.top + state.fieldHeight;
            } else {
                state.itemHeight = static_cast<int>(lParam);
            }
            return 0;
        case CB_SHOWDROPDOWN:
            // Compared as truth values, so any nonzero wParam opens the list, and a repeated
            // request causes no repaint.
            if (state.dropped != (wParam != 0)) {
                state.dropped = wParam != 0;
                Repainted(window);
            }
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return state.dropped ? TRUE : FALSE;
        case CB_GETDROPPEDCONTROLRECT: {
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (!out)
                return FALSE;
            ::GetWindowRect(window.handle, out);
            // Never lower than the field, even if the window was created with a small height. With
            // top 50, a dropped height of 120 and a field of 22, bottom is 170.
            out->bottom = out->top + std::max(state.droppedHeight, state.fieldHeight);
            return TRUE;
        }
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

int ComboRows(Window& window) { return static_cast<int>(window.State<ComboState>().items.size()); }

void DescribeCombo(Window& window, std::wstring& line) {
    auto& state = window.State<ComboState>();
    line += winapi::FormatW(L" rows=%d sel=%d", static_cast<int>(state.items.size()), state.selected);
}

}  // namespace

void RegisterComboBoxClass() {
    RegisterWindowClass(WindowClass{
        L"ComboBox", &ComboProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CComboBox>()); },
        [] { return std::unique_ptr<ControlState>(std::make_unique<ComboState>()); }, &ComboRows, &DescribeCombo});
}

}  // namespace ui::detail
