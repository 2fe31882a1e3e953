// The window model's records. Only the library's own sources include this.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/FrontEnd.h"
#include "platform/ui/UiTypes.h"

class CWnd;

namespace ui::detail {

struct Window;
using ClassProc = LRESULT (*)(Window& window, UINT message, WPARAM wParam, LPARAM lParam);

// The control's own state (an edit's limit, a combo box's rows ...).
struct ControlState {
    virtual ~ControlState() = default;
};

// A window class: its procedure, the wrapper object FromHandle gives for
// its windows, its state, and what dumps and expectations read of it.
struct WindowClass {
    std::wstring name;
    ClassProc proc = nullptr;
    std::unique_ptr<CWnd> (*makeWrapper)() = nullptr;
    std::unique_ptr<ControlState> (*makeState)() = nullptr;
    // Rows shown by the control (-1: the control has no rows).
    int (*rowCount)(Window& window) = nullptr;
    // Appends the control's own fields to a dump line.
    void (*describe)(Window& window, std::wstring& line) = nullptr;
};

// Classes are registered once per process; names compare without case.
void RegisterWindowClass(WindowClass cls);
const WindowClass* FindWindowClass(std::wstring_view name);

struct Window {
    HWND handle = nullptr;
    const WindowClass* cls = nullptr;
    UINT id = 0;
    Window* parent = nullptr;  // of a child window
    HWND owner = nullptr;      // of a top-level window (a dialog's owner)
    std::vector<Window*> children;
    RECT rect{};  // in the parent's client coordinates (screen for top-level windows)
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    HFONT font = nullptr;
    LONG_PTR userData = 0;
    CWnd* wnd = nullptr;                          // the attached object
    std::vector<std::unique_ptr<CWnd>> wrappers;  // FromHandle's objects
    std::unique_ptr<ControlState> state;
    std::thread::id thread;
    bool destroyed = false;
    int repaints = 0;

    template <class T>
    T& State() {
        return static_cast<T&>(*state);
    }
};

// The live window of the handle, or null.
Window* Find(HWND hWnd);

// Creates the window and sends WM_CREATE (through `attach` when given);
// null when the class is unknown or WM_CREATE refused.
Window* CreateWindowRecord(std::wstring_view className, std::wstring_view text, DWORD style, DWORD exStyle,
                           const RECT& rect, Window* parent, UINT id, CWnd* attach, LPVOID param = nullptr);
void Destroy(Window& window);

// Sends the message to the attached object or the class procedure.
LRESULT Dispatch(Window& window, UINT message, WPARAM wParam, LPARAM lParam);
// Tells the parent (WM_COMMAND with the window's id and the code).
void NotifyParent(Window& window, UINT code);
// WM_NOTIFY to the parent with the header filled in; returns its result.
LRESULT NotifyParent(Window& window, NMHDR& header);

// The processing every class falls back to.
LRESULT DefaultProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam);

// Visible and enabled including every ancestor.
bool IsShown(const Window& window);
bool IsEnabledChain(const Window& window);
POINT ClientOrigin(const Window& window);  // screen position of the client area
Window* FindDescendant(Window& root, UINT id, bool skipHiddenDialogs);

// Mouse and keyboard input (and the scripted user's own input messages) is
// not delivered to a disabled window.
bool IsInputMessage(UINT message);
// False for input the window cannot get: a disabled window gets none, a
// hidden one no mouse input.
bool IsDeliverable(const MSG& msg);
// Mouse input goes to the window holding the capture (its point moved into
// that window's client area); without a capture the window under the mouse
// is first asked for the cursor (WM_SETCURSOR). False when the message is
// to be dropped.
bool RouteMouse(MSG& msg);
inline constexpr UINT kInputChooseRow = ui::WM_UI_CHOOSEROW;  // wParam: row
inline constexpr UINT kInputChooseTab = ui::WM_UI_CHOOSETAB;  // wParam: tab index

// Tells the attached front end (if any) of the change.
void Notify(Window& window, ui::WindowChange change);
// A visible change of the window: counted, and told to the front end.
void Repainted(Window& window);

// Built-in classes, registered on first use.
void RegisterStaticClass();
void RegisterButtonClass();
void RegisterEditClass();
void RegisterComboBoxClass();
void RegisterTabClass();
void RegisterDialogClass();

// The thread's modal windows, innermost last.
std::vector<HWND>& ModalStack();
// The thread's focus and capture windows.
HWND& FocusSlot();
HWND& CaptureSlot();
// The thread that created the window (the one whose queue gets its posts).
bool OwnerThread(HWND hWnd, std::thread::id& thread);

// Enter, Escape and Tab of a dialog or sheet; TRUE when the key was used.
bool HandleDialogKey(HWND dialog, MSG* msg);
// Walks PreTranslateMessage from the message's window up to `stop`.
bool WalkPreTranslate(HWND stop, MSG* msg);

// A failure of the model itself (unknown template, control or class), kept
// per thread for the caller that only sees -1 or FALSE.
void SetLastUiError(std::wstring text);

}  // namespace ui::detail
