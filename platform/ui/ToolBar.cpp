/*
 * Keeps a toolbar's buttons in the state of its window and turns a click on one into a WM_COMMAND
 * for the parent. LoadToolBar fills that state from the resource, so the window has to exist
 * first; it also gives the window its size. The wrapper classes and the two ui functions hold no
 * buttons of their own and look the state up by window handle on each call, failing quietly when
 * the handle is not a live toolbar. Button indices count separators as well, while commands are
 * looked up by value.
 */
#include "platform/ui/ToolBar.h"

#include <algorithm>

#include "platform/ui/internal/Controls.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"

using ui::detail::Find;
using ui::detail::Repainted;
using ui::detail::Window;

IMPLEMENT_DYNAMIC(CToolBarCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CWnd)

namespace ui::detail {
namespace {

constexpr int kPadding = 7;
constexpr int kSeparatorWidth = 8;

// The rectangle is relative to the toolbar and set once by LoadToolBar, for painting, hit tests
// and size alike.
struct Button {
    UINT command = 0;  // 0: a separator
    RECT rect{};
    Image image;
    bool enabled = true;
};

struct ToolbarState : ControlState {
    std::vector<Button> buttons;
    // Index of the button the mouse went down on, or -1 between clicks.
    int pressed = -1;
};

// Declared ahead because ToolbarOf compares a window's procedure with it.
LRESULT ToolbarProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam);

// The state may be read as a ToolbarState only if the window's class uses ToolbarProc, so a handle
// of another control gives null here.
ToolbarState* ToolbarOf(HWND hWnd) {
    Window* window = Find(hWnd);
    return window && window->cls->proc == &ToolbarProc ? &window->State<ToolbarState>() : nullptr;
}

// Separators are passed over. The right and bottom edges are exclusive, so the shared edge of two
// neighbours belongs to the right one: with 23-pixel buttons, x = 23 hits the second. Disabled
// buttons are found too; the release of the mouse checks for them.
int ButtonAt(const ToolbarState& state, POINT pt) {
    for (size_t i = 0; i < state.buttons.size(); ++i) {
        const RECT& r = state.buttons[i].rect;
        if (state.buttons[i].command && pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

LRESULT ToolbarProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = window.State<ToolbarState>();
    switch (message) {
        case WM_LBUTTONDOWN:
            state.pressed = ButtonAt(state, MousePoint(lParam));
            return 0;
        case WM_LBUTTONUP: {
            int pressed = state.pressed;
            state.pressed = -1;
            // A click counts only if the mouse is released over the button it was pressed on. The
            // fresh hit test also proves the index to be in range, should the buttons have been
            // reloaded in between.
            if (pressed < 0 || ButtonAt(state, MousePoint(lParam)) != pressed)
                return 0;
            const Button& button = state.buttons[static_cast<size_t>(pressed)];
            if (button.enabled && window.parent) {
                // The command travels in the low word, so only its lower 16 bits reach the parent;
                // the high word is BN_CLICKED and lParam names the toolbar.
                Dispatch(*window.parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button.command), BN_CLICKED),
                         reinterpret_cast<LPARAM>(window.handle));
            }
            return 0;
        }
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

void DescribeToolbar(Window& window, std::wstring& line) {
    line += winapi::FormatW(L" buttons=%d", static_cast<int>(window.State<ToolbarState>().buttons.size()));
}

// The global object registers the class while static objects are initialised, so no explicit call
// is needed. The slot left null is where a control with rows passes its row counter.
struct Registrar {
    Registrar() {
        RegisterWindowClass(WindowClass{
            L"ToolbarWindow32", &ToolbarProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CToolBarCtrl>()); },
            [] { return std::unique_ptr<ControlState>(std::make_unique<ToolbarState>()); }, nullptr, &DescribeToolbar});
    }
} g_registrar;

}  // namespace

static ToolbarState* ToolbarStateOf(HWND hWnd) { return ToolbarOf(hWnd); }

}  // namespace ui::detail

using ui::detail::ToolbarState;

// ---- CToolBarCtrl --------------------------------------------------------------------------------
BOOL CToolBarCtrl::GetMaxSize(LPSIZE pSize) const {
    ToolbarState* state = ui::detail::ToolbarStateOf(m_hWnd);
    if (!state || !pSize)
        return FALSE;
    *pSize = SIZE{0, 0};
    // LoadToolBar lays the buttons out from x = 0, so the largest right edge is the total width.
    // For 16 x 15 images, a button, a separator and a button give 23 + 8 + 23 = 54 by 22. A
    // toolbar without buttons gives 0 by 0 and still succeeds.
    for (const auto& button : state->buttons) {
        pSize->cx = std::max(pSize->cx, button.rect.right);
        pSize->cy = std::max(pSize->cy, button.rect.bottom);
    }
    return TRUE;
}

int CToolBarCtrl::GetButtonCount() const {
    ToolbarState* state = ui::detail::ToolbarStateOf(m_hWnd);
    return state ? static_cast<int>(state->buttons.size()) : 0;
}

BOOL CToolBarCtrl::GetItemRect(int nIndex, LPRECT lpRect) const {
    ToolbarState* state = ui::detail::ToolbarStateOf(m_hWnd);
    if (!state || !lpRect || nIndex < 0 || nIndex >= static_cast<int>(state->buttons.size()))
        return FALSE;
    *lpRect = state->buttons[static_cast<size_t>(nIndex)].rect;
    return TRUE;
}

int CToolBarCtrl::CommandToIndex(UINT nID) const {
    ToolbarState* state = ui::detail::ToolbarStateOf(m_hWnd);
    // Command 0 marks separators and is refused, or the search would return the first separator.
    // If a command occurs twice, the first button wins.
    if (!state || nID == 0)
        return -1;
    for (size_t i = 0; i < state->buttons.size(); ++i) {
        if (state->buttons[i].command == nID)
            return static_cast<int>(i);
    }
    return -1;
}

BOOL CToolBarCtrl::EnableButton(int nID, BOOL bEnable) {
    int index = CommandToIndex(static_cast<UINT>(nID));
    if (index < 0)
        return FALSE;
    // The state needs no check here: an index other than -1 means that CommandToIndex has just
    // found it.
    ui::detail::ToolbarStateOf(m_hWnd)->buttons[static_cast<size_t>(index)].enabled = bEnable != FALSE;
    if (Window* window = Find(m_hWnd))
        Repainted(*window);
    return TRUE;
}

BOOL CToolBarCtrl::IsButtonEnabled(int nID) const {
    int index = CommandToIndex(static_cast<UINT>(nID));
    return index >= 0 && ui::detail::ToolbarStateOf(m_hWnd)->buttons[static_cast<size_t>(index)].enabled;
}

// ---- CToolBar ------------------------------------------------------------------------------------
BOOL CToolBar::CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, CRect, UINT nID) {
    m_dwBarStyle = dwStyle;
    // The bar's own styles (CBRS_...) stay with the bar; the window gets
    // the window and toolbar styles.
    DWORD windowStyle = (dwStyle & (WS_CHILD | WS_VISIBLE | WS_DISABLED)) | (dwCtrlStyle & 0xFFFF);
    // Created without extent; LoadToolBar sets the size once the buttons are known.
    return CWnd::CreateEx(0, L"ToolbarWindow32", L"", windowStyle, CRect(0, 0, 0, 0), pParentWnd, nID);
}

// Both the live window and the resource are checked before the old buttons are cleared, so a
// failed load leaves the toolbar as it was. The bitmap is optional: without it the buttons get
// their places and commands but empty images.
BOOL CToolBar::LoadToolBar(UINT nIDResource) {
    ToolbarState* state = ui::detail::ToolbarStateOf(m_hWnd);
    auto resource = ui::FindToolbar(AfxGetResourceHandle(), nIDResource);
    if (!state || !resource)
        return FALSE;
    auto bitmap = ui::FindBitmap(AfxGetResourceHandle(), nIDResource);
    state->buttons.clear();
    int x = 0;
    int image = 0;
    for (UINT command : resource->commands) {
        ui::detail::Button button;
        button.command = command;
        if (command == 0) {
            button.rect = RECT{x, 0, x + ui::detail::kSeparatorWidth, resource->buttonHeight + ui::detail::kPadding};
        } else {
            button.rect = RECT{x, 0, x + resource->buttonWidth + ui::detail::kPadding,
                               resource->buttonHeight + ui::detail::kPadding};
            // The pixel count must match the dimensions, because the loops below index the pixels
            // by row and width.
            if (bitmap && static_cast<int>(bitmap->pixels.size()) == bitmap->width * bitmap->height) {
                // The bitmap is a strip with one image per button and none for separators, hence a
                // counter apart from the button index. With commands 10, 0, 11 and 16-pixel
                // images, the last button is at index 2 but takes the strip from column 16.
                int left = image * resource->buttonWidth;
                button.image.width = resource->buttonWidth;
                button.image.height = resource->buttonHeight;
                for (int row = 0; row < resource->buttonHeight; ++row) {
                    for (int col = 0; col < resource->buttonWidth; ++col) {
                        // A strip too short or too low for the button yields transparent pixels
                        // for the missing part instead of a read past the row or the bitmap.
                        bool inside = left + col < bitmap->width && row < bitmap->height;
                        button.image.pixels.push_back(
                            inside ? bitmap->pixels[static_cast<size_t>(row * bitmap->width + left + col)] : 0);
                        button.image.transparent.push_back(!inside);
                    }
                }
            }
            ++image;
        }
        x = button.rect.right;
        state->buttons.push_back(std::move(button));
    }
    if (Window* window = Find(m_hWnd)) {
        SIZE size{};
        GetToolBarCtrl().GetMaxSize(&size);
        // The top left corner stays; only the extent follows the buttons.
        window->rect.right = window->rect.left + size.cx;
        window->rect.bottom = window->rect.top + size.cy;
        Repainted(*window);
    }
    return TRUE;
}

CToolBarCtrl& CToolBar::GetToolBarCtrl() const {
    // The inner control borrows the bar's handle. It is set on each call, so it follows a window
    // created or destroyed since the last one.
    m_control.m_hWnd = m_hWnd;
    return m_control;
}

// The result is dropped, so for a bad index the caller's rectangle stays as it was.
void CToolBar::GetItemRect(int nIndex, LPRECT lpRect) const { GetToolBarCtrl().GetItemRect(nIndex, lpRect); }

UINT CToolBar::GetItemID(int nIndex) const {
    ToolbarState* state = ui::detail::ToolbarStateOf(m_hWnd);
    if (!state || nIndex < 0 || nIndex >= static_cast<int>(state->buttons.size()))
        return 0;
    return state->buttons[static_cast<size_t>(nIndex)].command;
}

namespace ui {

// Returns a copy, which stays valid when the toolbar is reloaded. An index out of range or a dead
// handle also gives an empty image.
Image ToolbarButtonImage(HWND toolbar, int index) {
    ToolbarState* state = detail::ToolbarStateOf(toolbar);
    if (!state || index < 0 || index >= static_cast<int>(state->buttons.size()))
        return Image{};
    return state->buttons[static_cast<size_t>(index)].image;
}

UINT ToolbarButtonCommand(HWND toolbar, int index) {
    ToolbarState* state = detail::ToolbarStateOf(toolbar);
    if (!state || index < 0 || index >= static_cast<int>(state->buttons.size()))
        return 0;
    return state->buttons[static_cast<size_t>(index)].command;
}

}  // namespace ui
