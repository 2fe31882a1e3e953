/*
 * Decides where a mouse message goes before it is dispatched: to the capture window if there is
 * one, else to its own window after a WM_SETCURSOR. False means the message has no window left to
 * go to.
 */
#include "platform/ui/ControlTypes.h"
#include "platform/ui/Wnd.h"
#include "platform/ui/internal/Window.h"

namespace ui::detail {

bool RouteMouse(MSG& msg) {
    if (msg.message < WM_MOUSEMOVE || msg.message > WM_RBUTTONUP + 9)
        return true;
    Window* window = Find(msg.hwnd);
    if (!window)
        return false;
    Window* capture = Find(CaptureSlot());
    if (capture && capture != window) {
        POINT from = ClientOrigin(*window);
        POINT to = ClientOrigin(*capture);
        // With origins (100,50) and (80,40), the point (5,5) becomes (25,15) in the capture
        // window.
        LONG x = GET_X_LPARAM(msg.lParam) + from.x - to.x;
        LONG y = GET_Y_LPARAM(msg.lParam) + from.y - to.y;
        msg.hwnd = capture->handle;
        msg.lParam = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
        return true;
    }
    if (!capture && IsDeliverable(msg)) {
        Dispatch(*window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window->handle),
                 MAKELPARAM(static_cast<WORD>(HTCLIENT), static_cast<WORD>(msg.message)));
        // The WM_SETCURSOR handler may have destroyed the window, so it is looked up again.
        return Find(msg.hwnd) != nullptr;
    }
    return true;
}

}  // namespace ui::detail
