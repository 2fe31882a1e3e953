/*
 * Sends each CButton call as a window message to ButtonProc, which keeps the check, pictures and
 * press of one button in its ButtonState. Mouse, space key and BM_CLICK all end in Click, which
 * changes the check of the automatic kinds and then notifies the parent. RegisterButtonClass ties
 * the window procedure, the CButton factory and the state factory to the class name. The mark room
 * at the end is one process-wide number, shared by all buttons that have a check.
 */
#include "platform/ui/Button.h"

#include <atomic>

#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)

BOOL CButton::Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(L"Button", lpszCaption, dwStyle, rect, pParentWnd, nID);
}

int CButton::GetCheck() const { return static_cast<int>(::SendMessage(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int nCheck) { ::SendMessage(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(nCheck), 0); }
// The low 16 bits hold the styles private to the control class; WS_ bits such as WS_GROUP lie
// above them and are cut off.
UINT CButton::GetButtonStyle() const { return GetStyle() & 0xFFFF; }

HBITMAP CButton::SetBitmap(HBITMAP hBitmap) {
    return reinterpret_cast<HBITMAP>(
        ::SendMessage(m_hWnd, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
}

HBITMAP CButton::GetBitmap() const {
    return reinterpret_cast<HBITMAP>(::SendMessage(m_hWnd, BM_GETIMAGE, IMAGE_BITMAP, 0));
}

namespace ui::detail {
namespace {

struct ButtonState : ControlState {
    int check = BST_UNCHECKED;
    HBITMAP bitmap = nullptr;
    HICON icon = nullptr;
    bool pressed = false;
};

// The kind is a number within the masked bits, not a set of flags, so it has to be compared with
// ==.
DWORD Kind(const Window& window) { return window.style & BS_TYPEMASK; }

bool IsRadio(const Window& window) { return Kind(window) == BS_RADIOBUTTON || Kind(window) == BS_AUTORADIOBUTTON; }

bool HasCheck(const Window& window) {
    DWORD kind = Kind(window);
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE ||
           IsRadio(window);
}

// An automatic radio button unchecks the others of its group: the siblings
// from the last WS_GROUP before it up to the next WS_GROUP.
void CheckInGroup(Window& window) {
    if (!window.parent)
        return;
    auto& siblings = window.parent->children;
    size_t self = 0;
    while (self < siblings.size() && siblings[self] != &window)
        ++self;
    // Walks back to the button that opens the group. With A (WS_GROUP), B, C, D (WS_GROUP) and a
    // click on C, first goes from 2 to 0, and the loop below covers A to C and stops at D.
    size_t first = self;
    while (first > 0 && !(siblings[first]->style & WS_GROUP))
        --first;
    for (size_t i = first; i < siblings.size(); ++i) {
        Window* other = siblings[i];
        // The first button normally carries WS_GROUP itself, so only a later one ends the group.
        if (i > first && (other->style & WS_GROUP))
            break;
        // The class test comes before the state is read: style bits mean something else in other
        // classes, and their state is not a ButtonState.
        if (other != &window && other->cls == window.cls && Kind(*other) == BS_AUTORADIOBUTTON) {
            other->State<ButtonState>().check = BST_UNCHECKED;
        }
    }
    window.State<ButtonState>().check = BST_CHECKED;
}

void Click(Window& window) {
    if (!IsEnabledChain(window))
        return;
    auto& state = window.State<ButtonState>();
    switch (Kind(window)) {
        case BS_AUTOCHECKBOX:
            // An indeterminate check also becomes checked.
            state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked 0, checked 1, indeterminate 2 and back to 0.
            state.check = (state.check + 1) % 3;
            break;
        case BS_AUTORADIOBUTTON:
            CheckInGroup(window);
            break;
        // Push buttons and the non-automatic check kinds keep their state; the parent may set a
        // new check when notified.
        default:
            break;
    }
    // Comes last, so a handler that calls GetCheck reads the new value.
    NotifyParent(window, BN_CLICKED);
}

LRESULT ButtonProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = window.State<ButtonState>();
    switch (message) {
        case WM_LBUTTONDOWN:
            state.pressed = true;
            ::SetFocus(window.handle);
            return 0;
        case WM_LBUTTONUP:
            if (state.pressed) {
                // Cleared before Click, because the parent's handler runs inside it and may send
                // this button further messages.
                state.pressed = false;
                Click(window);
            }
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE)
                Click(window);
            return 0;
        case BM_CLICK:
            Click(window);
            return 0;
        case BM_GETCHECK:
            return HasCheck(window) ? state.check : BST_UNCHECKED;
        case BM_SETCHECK:
            if (HasCheck(window)) {
                state.check = static_cast<int>(wParam);
                Repainted(window);
            }
            return 0;
        case BM_SETIMAGE: {
            LRESULT previous;
            // Any type other than IMAGE_ICON uses the bitmap slot. The replaced handle goes back
            // to the caller and is not deleted here.
            if (wParam == IMAGE_ICON) {
                previous = reinterpret_cast<LRESULT>(state.icon);
                state.icon = reinterpret_cast<HICON>(lParam);
            } else {
                previous = reinterpret_cast<LRESULT>(state.bitmap);
                state.bitmap = reinterpret_cast<HBITMAP>(lParam);
            }
            Repainted(window);
            return previous;
        }
        case BM_GETIMAGE:
            return wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(state.icon)
                                        : reinterpret_cast<LRESULT>(state.bitmap);
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

void DescribeButton(Window& window, std::wstring& line) {
    if (HasCheck(window))
        line += winapi::FormatW(L" checked=%d", window.State<ButtonState>().check);
    if (window.State<ButtonState>().bitmap)
        line += L" bitmap";
}

}  // namespace

void RegisterButtonClass() {
    RegisterWindowClass(WindowClass{
        L"Button", &ButtonProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CButton>()); },
        [] { return std::unique_ptr<ControlState>(std::make_unique<ButtonState>()); }, nullptr, &DescribeButton});
}

}  // namespace ui::detail

namespace ui {
namespace {

// A mark of 13 pixels and a gap of 3 before the text, as at 96 dots per inch.
std::atomic<int> g_markRoom{16};

}  // namespace

int ButtonMarkRoom(HWND handle) {
    const detail::Window* window = detail::Find(handle);
    // An unknown handle or a window without a class gives 0 before its style is looked at.
    if (!window || !window->cls || !winapi::EqualsNoCase(window->cls->name, L"Button") || !detail::HasCheck(*window))
        return 0;
    return g_markRoom.load();
}

void SetButtonMarkRoom(int room) { g_markRoom.store(room); }

}  // namespace ui
