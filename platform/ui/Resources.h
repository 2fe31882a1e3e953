// Resources of a module: dialog templates, menus, toolbars, bitmaps and
// icons, registered by the module that owns them and found by id. A module
// registers its resources when it loads (and may withdraw them when it
// unloads); lookups search the given module, then the resources registered
// for the whole process (module null).
//
// Rectangles of templates are in the dialog's client area, in pixels of the
// dialog font the platform's dialogs have (an average character of
// ui::kCharWidth x ui::kLineHeight); a dialog maps them by its own font
// (ui::MapTemplateRect), as dialog units are mapped, so a wider font gives
// wider controls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ui {

// One control of a dialog template. `kind` is the window class:
// "Static", "Button", "Edit", "ComboBox", "SysTabControl32" ...
struct DialogItem {
    std::wstring kind;
    UINT id = 0;
    DWORD style = 0;  // WS_CHILD is implied
    RECT rect{};
    std::wstring text;
    DWORD exStyle = 0;
};

struct DialogTemplate {
    std::wstring caption;
    DWORD style = 0;
    RECT rect{};
    std::vector<DialogItem> items;
    std::wstring fontFace = L"MS Shell Dlg";
    int fontPointSize = 8;
};

// A menu item; a popup when it has items of its own, a separator when both
// text and id are empty.
struct MenuItem {
    std::wstring text;
    UINT id = 0;
    UINT flags = 0;
    std::vector<MenuItem> items;
};

struct MenuTemplate {
    std::vector<MenuItem> items;
};

// Button images of `buttonWidth` x `buttonHeight` pixels taken in order from
// the bitmap of the same id; command 0 is a separator.
struct ToolbarTemplate {
    int buttonWidth = 16;
    int buttonHeight = 15;
    std::vector<UINT> commands;
};

// Pixels row by row (0x00BBGGRR); may be left empty where only the size
// matters.
struct BitmapResource {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
};

struct IconResource {
    int width = 32;
    int height = 32;
    std::vector<COLORREF> pixels;  // as a bitmap's; may be left empty
};

void RegisterDialog(HINSTANCE module, UINT id, DialogTemplate resource);
void RegisterMenu(HINSTANCE module, UINT id, MenuTemplate resource);
void RegisterToolbar(HINSTANCE module, UINT id, ToolbarTemplate resource);
void RegisterBitmap(HINSTANCE module, UINT id, BitmapResource resource);
void RegisterIcon(HINSTANCE module, UINT id, IconResource resource);
// Withdraws everything the module registered.
void UnregisterResources(HINSTANCE module);

// Null when neither the module nor the process has the resource.
std::shared_ptr<const DialogTemplate> FindDialog(HINSTANCE module, UINT id);
// The font a dialog made from the template gets (its face and point size).
HFONT TemplateFont(const DialogTemplate& dialog);
std::shared_ptr<const MenuTemplate> FindMenu(HINSTANCE module, UINT id);
std::shared_ptr<const ToolbarTemplate> FindToolbar(HINSTANCE module, UINT id);
std::shared_ptr<const BitmapResource> FindBitmap(HINSTANCE module, UINT id);
std::shared_ptr<const IconResource> FindIcon(HINSTANCE module, UINT id);

// The module (program or shared library) that holds the code or data at
// the address; what a library passes as its own module.
HINSTANCE ModuleOf(const void* address);

}  // namespace ui

// The module whose resources dialogs are made from by default.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
