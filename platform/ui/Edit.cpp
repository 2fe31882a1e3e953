#include "platform/ui/Edit.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/ui/Desktop.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

using ui::detail::Find;
using ui::detail::Window;

IMPLEMENT_DYNAMIC(CEdit, CWnd)

BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(L"Edit", L"", dwStyle, rect, pParentWnd, nID);
}

void CEdit::SetLimitText(UINT nMax) { SendMessage(EM_SETLIMITTEXT, nMax, 0); }
UINT CEdit::GetLimitText() const { return static_cast<UINT>(::SendMessage(m_hWnd, EM_GETLIMITTEXT, 0, 0)); }

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll) {
    SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
    if (!bNoScroll)
        SendMessage(EM_SCROLLCARET, 0, 0);
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessage(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    nStartChar = static_cast<int>(start);
    nEndChar = static_cast<int>(end);
}

void CEdit::ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo) {
    SendMessage(EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText ? lpszNewText : L""));
}

BOOL CEdit::SetCueBanner(LPCWSTR lpszText, BOOL fDrawWhenFocused) {
    return static_cast<BOOL>(SendMessage(EM_SETCUEBANNER, fDrawWhenFocused, reinterpret_cast<LPARAM>(lpszText)));
}

CString CEdit::GetCueBanner() const {
    wchar_t buffer[1024] = {};
    ::SendMessage(m_hWnd, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buffer), 1024);
    return CString(buffer);
}

BOOL CEdit::ShowBalloonTip(LPCWSTR lpszTitle, LPCWSTR lpszText, INT ttiIcon) {
    EDITBALLOONTIP tip{sizeof(EDITBALLOONTIP), lpszTitle, lpszText, ttiIcon};
    return ShowBalloonTip(&tip);
}

BOOL CEdit::ShowBalloonTip(PEDITBALLOONTIP pEditBalloonTip) {
    return static_cast<BOOL>(SendMessage(EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(pEditBalloonTip)));
}

BOOL CEdit::HideBalloonTip() { return static_cast<BOOL>(SendMessage(EM_HIDEBALLOONTIP, 0, 0)); }

namespace ui::detail {
namespace {

constexpr UINT kDefaultLimit = 30000;

struct EditState : ControlState {
    UINT limit = kDefaultLimit;
    size_t selStart = 0;
    size_t selEnd = 0;
    std::wstring cue;
    bool cueWhenFocused = false;
    ui::EditBalloon balloon;
    bool caretScrolled = false;
    // One step of undo, as the platform's edit keeps: the text and
    // selection before the last change; undoing again redoes it.
    bool canUndo = false;
    std::wstring undoText;
    size_t undoStart = 0;
    size_t undoEnd = 0;
    // The modifier keys the edit was told of (down, not yet up).
    bool shift = false;
    bool control = false;
};

EditState* StateOf(HWND edit) {
    Window* window = Find(edit);
    if (!window || window->cls->name != L"Edit")
        return nullptr;
    return &window->State<EditState>();
}

void Changed(Window& window) {
    Repainted(window);
    NotifyParent(window, EN_CHANGE);
}

// Puts `text` in place of the selection when the limit allows; the caret
// ends behind it.
bool Replace(Window& window, std::wstring_view text, bool typed) {
    auto& state = window.State<EditState>();
    size_t start = std::min({state.selStart, state.selEnd, window.text.size()});
    size_t end = std::min(std::max(state.selStart, state.selEnd), window.text.size());
    std::wstring next = window.text.substr(0, start) + std::wstring(text) + window.text.substr(end);
    if (typed && winapi::Utf16Length(next) > state.limit &&
        winapi::Utf16Length(next) > winapi::Utf16Length(window.text)) {
        NotifyParent(window, EN_MAXTEXT);
        return false;
    }
    state.canUndo = true;
    state.undoText = std::move(window.text);
    state.undoStart = state.selStart;
    state.undoEnd = state.selEnd;
    window.text = std::move(next);
    state.selStart = state.selEnd = start + text.size();
    Changed(window);
    return true;
}

std::wstring Selected(Window& window) {
    auto& state = window.State<EditState>();
    const size_t start = std::min({state.selStart, state.selEnd, window.text.size()});
    const size_t end = std::min(std::max(state.selStart, state.selEnd), window.text.size());
    return window.text.substr(start, end - start);
}

// A password never leaves its edit.
void Copy(Window& window) {
    if (!(window.style & ES_PASSWORD) && !Selected(window).empty())
        ui::PutClipboardText(window.handle, Selected(window));
}

void Cut(Window& window) {
    if ((window.style & (ES_PASSWORD | ES_READONLY)) || Selected(window).empty())
        return;
    if (ui::PutClipboardText(window.handle, Selected(window)))
        Replace(window, L"", true);
}

// A pasted text is held to what typing it would be held to: a text the
// limit has no room for is refused whole (EN_MAXTEXT), never cut, and so
// is a text with other than digits in a digits-only edit. A one-line edit
// takes the first line, as the platform's does.
void Paste(Window& window) {
    if (window.style & ES_READONLY)
        return;
    std::optional<std::wstring> text = ui::ClipboardText(window.handle);
    if (!text)
        return;
    if (!(window.style & ES_MULTILINE))
        text->resize(std::min(text->size(), text->find_first_of(L"\r\n")));
    if ((window.style & ES_NUMBER) && text->find_first_not_of(L"0123456789") != std::wstring::npos)
        return;
    if (window.style & ES_UPPERCASE)
        *text = winapi::UpperCase(*text);
    Replace(window, *text, true);
}

void Undo(Window& window) {
    auto& state = window.State<EditState>();
    if (!state.canUndo || (window.style & ES_READONLY))
        return;
    std::swap(window.text, state.undoText);
    std::swap(state.selStart, state.undoStart);
    std::swap(state.selEnd, state.undoEnd);
    Changed(window);
}

// The platform's clipboard keys, as characters (Ctrl+C, Ctrl+V, Ctrl+X,
// Ctrl+Z) and as keys with Shift or Ctrl held (Shift+Insert, Ctrl+Insert,
// Shift+Delete); true when the input was one.
bool ClipboardKey(Window& window, UINT message, WPARAM key) {
    auto& state = window.State<EditState>();
    UINT command = 0;
    if (message == WM_CHAR)
        command = ui::EditCommandOfCharacter(static_cast<wchar_t>(key));
    else if (key == VK_INSERT && state.shift)
        command = WM_PASTE;
    else if (key == VK_INSERT && state.control)
        command = WM_COPY;
    else if (key == VK_DELETE && state.shift)
        command = WM_CUT;
    switch (command) {
        case WM_COPY:
            Copy(window);
            return true;
        case WM_CUT:
            Cut(window);
            return true;
        case WM_PASTE:
            Paste(window);
            return true;
        case WM_UNDO:
            Undo(window);
            return true;
        default:
            return false;
    }
}

void Type(Window& window, wchar_t ch) {
    auto& state = window.State<EditState>();
    if (window.style & ES_READONLY)
        return;
    if (ch == L'\b') {
        if (state.selStart == state.selEnd && state.selStart > 0)
            state.selStart = std::min(state.selStart, window.text.size()) - 1;
        if (state.selStart != state.selEnd)
            Replace(window, L"", true);
        return;
    }
    if (ch == L'\r' || ch == L'\n') {
        if ((window.style & ES_MULTILINE) && (window.style & ES_WANTRETURN))
            Replace(window, L"\r\n", true);
        return;
    }
    if (ch < 0x20)
        return;
    if ((window.style & ES_NUMBER) && !(ch >= L'0' && ch <= L'9'))
        return;
    wchar_t c = ch;
    if (window.style & ES_UPPERCASE)
        c = winapi::UpperCase(std::wstring(1, ch))[0];
    Replace(window, std::wstring_view(&c, 1), true);
}

LRESULT EditProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = window.State<EditState>();
    switch (message) {
        case WM_SETTEXT:
            window.text = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            state.selStart = state.selEnd = 0;
            state.canUndo = false;
            Notify(window, ui::WindowChange::Text);
            Changed(window);
            return TRUE;
        case WM_CHAR:
            if (!ClipboardKey(window, message, wParam))
                Type(window, static_cast<wchar_t>(wParam));
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
            if (wParam == VK_SHIFT || wParam == VK_CONTROL) {
                (wParam == VK_SHIFT ? state.shift : state.control) = message == WM_KEYDOWN;
                return 0;
            }
            if (message == WM_KEYDOWN && ClipboardKey(window, message, wParam))
                return 0;
            return DefaultProc(window, message, wParam, lParam);
        case WM_COPY:
            Copy(window);
            return 0;
        case WM_CUT:
            Cut(window);
            return 0;
        case WM_PASTE:
            Paste(window);
            return 0;
        case WM_UNDO:
        case EM_UNDO:
            Undo(window);
            return TRUE;
        case EM_CANUNDO:
            return state.canUndo;
        case WM_LBUTTONDOWN:
            ::SetFocus(window.handle);
            state.selStart = state.selEnd = window.text.size();
            return 0;
        case WM_SETFOCUS:
            NotifyParent(window, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            NotifyParent(window, EN_KILLFOCUS);
            return 0;
        case EM_SETLIMITTEXT:
            state.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<UINT>(wParam);
            return 0;
        case EM_GETLIMITTEXT:
            return state.limit;
        case EM_SETSEL: {
            auto start = static_cast<LONG>(wParam);
            auto end = static_cast<LONG>(lParam);
            size_t size = window.text.size();
            if (start < 0) {
                state.selStart = state.selEnd = std::min(state.selEnd, size);
                return 0;
            }
            state.selStart = std::min(static_cast<size_t>(start), size);
            state.selEnd = end < 0 ? size : std::min(static_cast<size_t>(end), size);
            if (state.selEnd < state.selStart)
                std::swap(state.selStart, state.selEnd);
            return 0;
        }
        case EM_GETSEL:
            if (wParam)
                *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(state.selStart);
            if (lParam)
                *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(state.selEnd);
            return MAKELPARAM(static_cast<WORD>(state.selStart), static_cast<WORD>(state.selEnd));
        case EM_SCROLLCARET:
            state.caretScrolled = true;
            return TRUE;
        case EM_REPLACESEL:
            Replace(window, lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"", false);
            return 0;
        case EM_SETCUEBANNER:
            state.cue = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            state.cueWhenFocused = wParam != 0;
            Repainted(window);
            return TRUE;
        case EM_GETCUEBANNER: {
            auto* out = reinterpret_cast<wchar_t*>(wParam);
            if (!out || lParam <= 0)
                return FALSE;
            size_t n = std::min(state.cue.size(), static_cast<size_t>(lParam) - 1);
            state.cue.copy(out, n);
            out[n] = L'\0';
            return TRUE;
        }
        case EM_SHOWBALLOONTIP: {
            auto* tip = reinterpret_cast<const EDITBALLOONTIP*>(lParam);
            if (!tip)
                return FALSE;
            state.balloon = ui::EditBalloon{true, tip->pszTitle ? tip->pszTitle : L"",
                                            tip->pszText ? tip->pszText : L"", tip->ttiIcon};
            return TRUE;
        }
        case EM_HIDEBALLOONTIP:
            state.balloon.shown = false;
            return TRUE;
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

void DescribeEdit(Window& window, std::wstring& line) {
    auto& state = window.State<EditState>();
    if (ui::IsCueBannerShown(window.handle))
        line += L" cue=\"" + state.cue + L"\"";
    if (state.balloon.shown) {
        line += winapi::FormatW(L" balloon=\"%ls: %ls\" icon=%d", state.balloon.title.c_str(),
                                state.balloon.text.c_str(), state.balloon.icon);
    }
}

}  // namespace

void RegisterEditClass() {
    RegisterWindowClass(WindowClass{L"Edit", &EditProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CEdit>()); },
                                    [] { return std::unique_ptr<ControlState>(std::make_unique<EditState>()); },
                                    nullptr, &DescribeEdit});
}

}  // namespace ui::detail

namespace ui {

EditBalloon GetEditBalloon(HWND edit) {
    detail::EditState* state = detail::StateOf(edit);
    return state ? state->balloon : EditBalloon{};
}

bool IsCueBannerShown(HWND edit) {
    detail::Window* window = detail::Find(edit);
    detail::EditState* state = detail::StateOf(edit);
    if (!window || !state || state->cue.empty() || !window->text.empty())
        return false;
    return state->cueWhenFocused || ::GetFocus() != edit;
}

UINT EditCommandOfCharacter(wchar_t ch) {
    switch (ch) {
        case 0x03:  // Ctrl+C
            return WM_COPY;
        case 0x16:  // Ctrl+V
            return WM_PASTE;
        case 0x18:  // Ctrl+X
            return WM_CUT;
        case 0x1A:  // Ctrl+Z
            return WM_UNDO;
        default:
            return 0;
    }
}

bool IsEditPaste(const MSG& message) {
    if (message.message == WM_PASTE)
        return true;
    if (message.message == WM_CHAR)
        return EditCommandOfCharacter(static_cast<wchar_t>(message.wParam)) == WM_PASTE;
    if (message.message != WM_KEYDOWN || message.wParam != VK_INSERT)
        return false;
    detail::EditState* state = detail::StateOf(message.hwnd);
    return state && state->shift;
}

bool IsCaretScrolledIntoView(HWND edit) {
    detail::EditState* state = detail::StateOf(edit);
    return state && state->caretScrolled;
}

}  // namespace ui
