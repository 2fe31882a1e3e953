/*
 * Registers the "Static" window class, whose procedure turns a left button release into an
 * STN_CLICKED for the parent and hands every other message to DefaultProc.
 */
#include "platform/ui/Static.h"

#include "platform/ui/internal/Window.h"

IMPLEMENT_DYNAMIC(CStatic, CWnd)

BOOL CStatic::Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(L"Static", lpszText, dwStyle, rect, pParentWnd, nID);
}

namespace ui::detail {
namespace {

LRESULT StaticProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Without SS_NOTIFY the release also falls through to DefaultProc, so this procedure tells the
    // parent nothing.
    if (message == WM_LBUTTONUP && (window.style & SS_NOTIFY)) {
        NotifyParent(window, STN_CLICKED);
        return 0;
    }
    return DefaultProc(window, message, wParam, lParam);
}

}  // namespace

void RegisterStaticClass() {
    RegisterWindowClass(WindowClass{L"Static", &StaticProc,
                                    [] { return std::unique_ptr<CWnd>(std::make_unique<CStatic>()); }, nullptr, nullptr,
                                    nullptr});
}

}  // namespace ui::detail
