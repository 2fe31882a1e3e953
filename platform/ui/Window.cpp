/*
 * Keeps the window records and carries messages to them. CreateWindowRecord finds the class,
 * enters a record in the process-wide table and sends WM_CREATE; Find then resolves its handle,
 * and Dispatch passes a message to the attached CWnd or, without one, to the class procedure.
 * Destroy takes the record out of the table but parks it in a graveyard that is emptied when the
 * thread's dispatch depth returns to zero. The table and the class list are shared under mutexes,
 * while focus, capture, modal stack, last error and graveyard are per thread.
 */
#include "platform/ui/internal/Window.h"

#include <mutex>
#include <unordered_map>

#include "platform/ui/UiError.h"
#include "platform/ui/Wnd.h"
#include "platform/winapi/Text.h"

namespace ui::detail {
namespace {

// The mutex guards the map and the counter, not the records: Find hands out a plain pointer that
// is used after the lock is released.
struct Table {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
    // Only counts up, so a stale handle finds nothing rather than a newer window.
    uintptr_t next = 0x10000;
};

Table& Windows() {
    static Table table;
    return table;
}

struct Classes {
    std::mutex mutex;
    // Held by pointer so that a growing list does not move the classes; windows keep the addresses
    // for their whole life.
    std::vector<std::unique_ptr<WindowClass>> list;
};

Classes& ClassList() {
    static Classes classes;
    return classes;
}

// Records of destroyed windows stay readable until the outermost message
// of the thread returns: a handler may destroy the window it runs for.
thread_local int t_dispatchDepth = 0;
thread_local std::vector<std::unique_ptr<Window>> t_graveyard;
thread_local HWND t_focus = nullptr;
thread_local HWND t_capture = nullptr;
thread_local std::vector<HWND> t_modal;
thread_local std::wstring t_lastError;

// Freeing a record runs the destructors of its wrappers and state, which may bury further windows.
// Swapping the vector out first keeps it from changing while it is cleared, and the loop picks up
// whatever was added meanwhile.
void FlushGraveyard() {
    while (!t_graveyard.empty()) {
        std::vector<std::unique_ptr<Window>> dead;
        dead.swap(t_graveyard);
        dead.clear();
    }
}

void RegisterBuiltins() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogClass();
        RegisterStaticClass();
        RegisterButtonClass();
        RegisterEditClass();
        RegisterComboBoxClass();
        RegisterTabClass();
    });
}

}  // namespace

// A name already present, compared without regard to case, is overwritten in place. Pointers held
// by existing windows stay valid, and those windows use the new procedure from then on.
void RegisterWindowClass(WindowClass cls) {
    Classes& classes = ClassList();
    std::lock_guard<std::mutex> lock(classes.mutex);
    for (auto& existing : classes.list) {
        if (winapi::EqualsNoCase(existing->name, cls.name)) {
            *existing = std::move(cls);
            return;
        }
    }
    classes.list.push_back(std::make_unique<WindowClass>(std::move(cls)));
}

const WindowClass* FindWindowClass(std::wstring_view name) {
    // Must come before the lock: RegisterWindowClass takes the same mutex, which is not recursive.
    RegisterBuiltins();
    Classes& classes = ClassList();
    std::lock_guard<std::mutex> lock(classes.mutex);
    for (auto& cls : classes.list) {
        if (winapi::EqualsNoCase(cls->name, name))
            return cls.get();
    }
    return nullptr;
}

Window* Find(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    Table& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.windows.find(reinterpret_cast<uintptr_t>(hWnd));
    return it == table.windows.end() ? nullptr : it->second.get();
}

// Copies the thread id out under the lock, so the caller needs no pointer to the record. When it
// returns false, the output is left untouched.
bool OwnerThread(HWND hWnd, std::thread::id& thread) {
    Table& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.windows.find(reinterpret_cast<uintptr_t>(hWnd));
    if (it == table.windows.end())
        return false;
    thread = it->second->thread;
    return true;
}

// Returns null, with the last error set, for an unknown class or when WM_CREATE answers -1. The
// record is entered in the table, linked to its parent and tied to the CWnd before WM_CREATE goes
// out, so a creation handler can already use the handle, the parent and the object.
Window* CreateWindowRecord(std::wstring_view className, std::wstring_view text, DWORD style, DWORD exStyle,
                           const RECT& rect, Window* parent, UINT id, CWnd* attach, LPVOID param) {
    const WindowClass* cls = FindWindowClass(className);
    if (!cls) {
        SetLastUiError(L"unknown window class \"" + std::wstring(className) + L"\"");
        return nullptr;
    }
    auto record = std::make_unique<Window>();
    Window* window = record.get();
    window->cls = cls;
    window->id = id;
    window->parent = parent;
    window->rect = rect;
    window->text = text;
    window->style = style;
    window->exStyle = exStyle;
    window->thread = std::this_thread::get_id();
    if (cls->makeState)
        window->state = cls->makeState();
    {
        Table& table = Windows();
        std::lock_guard<std::mutex> lock(table.mutex);
        window->handle = reinterpret_cast<HWND>(table.next++);
        table.windows.emplace(reinterpret_cast<uintptr_t>(window->handle), std::move(record));
    }
    if (parent)
        parent->children.push_back(window);
    if (attach) {
        attach->m_hWnd = window->handle;
        window->wnd = attach;
        attach->PreSubclassWindow();
    }
    // The views need not end in a null character, but the pointers in CREATESTRUCT must, hence the
    // copies. They live until this function returns, so a handler must not keep the pointers.
    std::wstring name(text);
    std::wstring clsName(className);
    CREATESTRUCT cs{param,
                    nullptr,
                    nullptr,
                    parent ? parent->handle : nullptr,
                    rect.bottom - rect.top,
                    rect.right - rect.left,
                    rect.top,
                    rect.left,
                    static_cast<LONG>(style),
                    name.c_str(),
                    clsName.c_str(),
                    exStyle};
    if (Dispatch(*window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        SetLastUiError(L"window creation refused by WM_CREATE");
        Destroy(*window);
        return nullptr;
    }
    Notify(*window, ui::WindowChange::Created);
    return window;
}

// Tears a window down in a fixed order: front end notice, WM_DESTROY, the children, WM_NCDESTROY,
// unlinking, and last PostNcDestroy. The window can still be found by handle while its messages
// run. A second call on a record already marked destroyed does nothing.
void Destroy(Window& window) {
    if (window.destroyed)
        return;
    // Holds the depth above zero so that the nested dispatches below cannot empty the graveyard
    // while this function still uses the record.
    ++t_dispatchDepth;
    Notify(window, ui::WindowChange::Destroyed);
    Dispatch(window, WM_DESTROY, 0, 0);
    // A copy, because each child erases itself from the parent's list as it is destroyed.
    std::vector<Window*> children = window.children;
    for (Window* child : children)
        Destroy(*child);
    Dispatch(window, WM_NCDESTROY, 0, 0);
    // From here on Dispatch answers 0 for this window.
    window.destroyed = true;
    if (window.parent) {
        auto& siblings = window.parent->children;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (*it == &window) {
                siblings.erase(it);
                break;
            }
        }
    }
    if (t_focus == window.handle)
        t_focus = nullptr;
    if (t_capture == window.handle)
        t_capture = nullptr;
    // A wrapper is freed together with the record later; with a null handle its destructor returns
    // at once instead of looking the window up.
    for (auto& wrapper : window.wrappers)
        wrapper->m_hWnd = nullptr;
    {
        Table& table = Windows();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.windows.find(reinterpret_cast<uintptr_t>(window.handle));
        if (it != table.windows.end()) {
            t_graveyard.push_back(std::move(it->second));
            table.windows.erase(it);
        }
    }
    // Both links are cut before the call, so if PostNcDestroy deletes the object, its destructor
    // finds no handle and does not destroy the window again. The pointer is not touched
    // afterwards.
    if (CWnd* wnd = window.wnd) {
        window.wnd = nullptr;
        wnd->m_hWnd = nullptr;
        wnd->PostNcDestroy();  // may delete the object
    }
    if (--t_dispatchDepth == 0)
        FlushGraveyard();
}

LRESULT Dispatch(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window.destroyed)
        return 0;
    // Raises the depth for the length of the call, also when a handler throws. With a handler that
    // sends another message the depth goes 1, 2, 1, 0, and buried records are freed only at 0.
    struct Depth {
        Depth() { ++t_dispatchDepth; }
        ~Depth() {
            if (--t_dispatchDepth == 0)
                FlushGraveyard();
        }
    } depth;
    if (window.wnd)
        return window.wnd->WindowProc(message, wParam, lParam);
    return window.cls->proc(window, message, wParam, lParam);
}

// The control id travels in the low word of wParam and the notification code in the high word,
// where OnCommand takes them apart.
void NotifyParent(Window& window, UINT code) {
    if (window.parent) {
        Dispatch(*window.parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(window.id), static_cast<WORD>(code)),
                 reinterpret_cast<LPARAM>(window.handle));
    }
}

// Fills in the sender's handle and id itself, so the caller sets only the code and any extra data
// behind the header. The result is the parent's answer, or 0 without a parent.
LRESULT NotifyParent(Window& window, NMHDR& header) {
    header.hwndFrom = window.handle;
    header.idFrom = window.id;
    if (!window.parent)
        return 0;
    return Dispatch(*window.parent, WM_NOTIFY, window.id, reinterpret_cast<LPARAM>(&header));
}

LRESULT DefaultProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT:
            window.text = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            Notify(window, ui::WindowChange::Text);
            return TRUE;
        case WM_GETTEXT: {
            if (wParam == 0 || !lParam)
                return 0;
            auto* out = reinterpret_cast<wchar_t*>(lParam);
            // One place is kept for the null character: with the text "Hello" and room for 4,
            // three characters are copied and 3 is returned.
            size_t n = std::min(window.text.size(), static_cast<size_t>(wParam) - 1);
            window.text.copy(out, n);
            out[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(window.text.size());
        case WM_SETFONT:
            window.font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(static_cast<DWORD_PTR>(lParam)))
                Repainted(window);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(window.font);
        case WM_RBUTTONUP: {
            // The context menu request follows the right button's release.
            POINT origin = ClientOrigin(window);
            // The click position is relative to the window while WM_CONTEXTMENU carries screen
            // coordinates, so the origin is added: a click at (5, 5) in a window at (110, 70)
            // gives (115, 75).
            LPARAM screen = MAKELPARAM(static_cast<WORD>(origin.x + GET_X_LPARAM(lParam)),
                                       static_cast<WORD>(origin.y + GET_Y_LPARAM(lParam)));
            Dispatch(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window.handle), screen);
            return 0;
        }
        // Climbs from child to parent until a handler takes it or a window without WS_CHILD is
        // reached; wParam keeps naming the window where the request began.
        case WM_CONTEXTMENU:
            if ((window.style & WS_CHILD) && window.parent)
                Dispatch(*window.parent, WM_CONTEXTMENU, wParam, lParam);
            return 0;
        case WM_SETCURSOR:
            if ((window.style & WS_CHILD) && window.parent)
                return Dispatch(*window.parent, WM_SETCURSOR, wParam, lParam);
            return FALSE;
        case WM_CLOSE:
            Destroy(window);
            return 0;
        default:
            return 0;
    }
}

// A window counts as shown only if it and all its parents have WS_VISIBLE. IsEnabledChain applies
// the same walk to WS_DISABLED.
bool IsShown(const Window& window) {
    for (const Window* w = &window; w; w = w->parent) {
        if (!(w->style & WS_VISIBLE))
            return false;
    }
    return true;
}

bool IsEnabledChain(const Window& window) {
    for (const Window* w = &window; w; w = w->parent) {
        if (w->style & WS_DISABLED)
            return false;
    }
    return true;
}

// Rectangles are stored relative to the parent, so the offsets add up: a child at (10, 20) in a
// window at (100, 50) starts at (110, 70).
POINT ClientOrigin(const Window& window) {
    POINT p{0, 0};
    for (const Window* w = &window; w; w = w->parent) {
        p.x += w->rect.left;
        p.y += w->rect.top;
    }
    return p;
}

// Looks at all direct children before going deeper, so a nearer match wins over one inside an
// earlier sibling. With skipHiddenDialogs, a hidden dialog can itself be found by its id, but its
// contents are passed over.
Window* FindDescendant(Window& root, UINT id, bool skipHiddenDialogs) {
    for (Window* child : root.children) {
        if (child->id == id)
            return child;
    }
    for (Window* child : root.children) {
        if (skipHiddenDialogs && !(child->style & WS_VISIBLE) && child->cls->name == L"#32770")
            continue;
        if (Window* found = FindDescendant(*child, id, skipHiddenDialogs))
            return found;
    }
    return nullptr;
}

bool IsInputMessage(UINT message) {
    return (message >= WM_KEYDOWN && message <= 0x0109) || (message >= WM_MOUSEMOVE && message <= 0x020E) ||
           message == kInputChooseRow || message == kInputChooseTab;
}

// Messages other than input need only a living window. Input also needs the window and its parents
// enabled, and all but keyboard input needs them visible too.
bool IsDeliverable(const MSG& msg) {
    Window* window = Find(msg.hwnd);
    if (!window)
        return false;
    if (!IsInputMessage(msg.message))
        return true;
    bool keyboard = msg.message >= WM_KEYDOWN && msg.message <= 0x0109;
    return IsEnabledChain(*window) && (keyboard || IsShown(*window));
}

std::vector<HWND>& ModalStack() { return t_modal; }
HWND& FocusSlot() { return t_focus; }
HWND& CaptureSlot() { return t_capture; }

// Offers the message to each attached CWnd from the target outwards, up to and including stop.
// GetParent continues to the owner of a top-level window, so the walk can cross from one window
// tree into another.
bool WalkPreTranslate(HWND stop, MSG* msg) {
    for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
        CWnd* wnd = CWnd::FromHandlePermanent(h);
        if (wnd && wnd->PreTranslateMessage(msg))
            return true;
        if (h == stop)
            break;
    }
    return false;
}

void SetLastUiError(std::wstring text) { t_lastError = std::move(text); }

void Notify(Window& window, ui::WindowChange change) {
    if (ui::FrontEnd* frontEnd = ui::AttachedFrontEnd())
        frontEnd->WindowChanged(window.handle, change);
}

void Repainted(Window& window) {
    ++window.repaints;
    Notify(window, ui::WindowChange::State);
}

}  // namespace ui::detail

namespace ui {

std::wstring GetLastUiError() { return detail::t_lastError; }

}  // namespace ui
