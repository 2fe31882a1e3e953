// What a visible front end (platform/ui/qt) needs of the window model: a
// notice of each window change, a way to wait for a person's input when a
// modal loop has nothing left to do, the scripted user's screenshots, and
// read access to the window tree. The model stays the truth: a front end
// shows it and turns a person's input into the model's messages.
//
// A front end is a separate library, loaded by absolute path from this
// library's folder only when asked (PEXOL_UI=qt); nothing links it.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ui {

enum class WindowChange { Created, Moved, Text, State, Destroyed };

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Right after the change, on the thread that made it. A Destroyed
    // window is still readable during the call.
    virtual void WindowChanged(HWND window, WindowChange change) = 0;
    // The modal loop of `modal` has no message and the scripted user no
    // step: true once input may have arrived, false when nobody can give
    // any (the loop then ends as it would without a front end).
    virtual bool WaitForInput(HWND modal) = 0;
    // Writes the picture of `active` (and whatever it has open) as a PNG
    // at `path`; false with the reason when it cannot.
    virtual bool Screenshot(HWND active, const std::string& path, std::wstring& error) = 0;
    // A popup menu opened with no scripted choice: the command the person
    // chose, 0 for none.
    virtual UINT ChoosePopupCommand(HMENU menu, POINT screen, HWND owner) = 0;
    // Shows the popup menu open while the scripted user takes screenshots
    // of it, and closes it again (open false).
    virtual void ShowPopupMenu(HMENU menu, POINT screen, HWND owner, bool open) = 0;
};

// The attached front end, or null; attaching null detaches.
void AttachFrontEnd(FrontEnd* frontEnd);
FrontEnd* AttachedFrontEnd();

// The front end the environment asks for (PEXOL_UI=qt): loads
// "libpexol_ui_<name>.so" from this library's folder and calls its
// "PexolUiAttach". Loaded once per process; true when one is attached (or
// none is asked), false with the reason otherwise.
bool AttachRequestedFrontEnd(std::wstring* error = nullptr);
// The library a front end name stands for, beside this library.
std::string FrontEndLibraryPath(const std::string& name);

// ---- Reading the window tree ----
std::wstring WindowClassName(HWND window);
std::vector<HWND> ChildWindows(HWND window);
// The top-level window the window belongs to.
HWND TopLevelWindow(HWND window);
// The modal windows of this thread, innermost last.
std::vector<HWND> ModalWindows();
// The window's text for showing it: an ES_PASSWORD edit gives as many echo
// characters as it holds, never its text.
std::wstring DisplayText(HWND window);
bool IsPasswordEdit(HWND window);

// Input a front end posts for a person's choice of a row (tree, list, drop
// list: the row index in wParam) or of a sheet's tab (wParam: the index).
inline constexpr UINT WM_UI_CHOOSEROW = 0x7FF0;
inline constexpr UINT WM_UI_CHOOSETAB = 0x7FF1;

}  // namespace ui
