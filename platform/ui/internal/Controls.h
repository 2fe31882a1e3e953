// Shared pieces of the item controls (tree, list, header, toolbar). Only the
// library's own sources include this.
#pragma once

#include <string>

#include "platform/ui/UiTypes.h"

namespace ui::detail {

inline constexpr int kInfoTipSize = 1024;

// The tip a control shows now for the item or cell at `item` (client
// coordinates); an empty text hides it.
void SetShownInfoTip(HWND control, std::wstring text, RECT item = {});

// A mouse button pressed over a tree or list ends the tip shown; the mouse
// resting again asks anew.
inline bool EndsTip(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_LBUTTONDBLCLK;
}

// Room a list cell or a tree label leaves beside its text.
inline constexpr int kLabelMargin = 12;

struct Window;
// Sends the control's tip request (its pszText pointing at `buffer` of
// kInfoTipSize characters) to the parent and shows what came back, cut to
// the buffer whatever the handler wrote; when the parent gives nothing,
// `whole` (the whole text of a cut item, or nothing).
void RequestInfoTip(Window& window, NMHDR& request, wchar_t* buffer, RECT item, const std::wstring& whole);

// The right button's release over an item control: NM_RCLICK to the
// parent, then, unless it answered non-zero, the context menu request.
LRESULT RightButtonUp(Window& window, UINT message, WPARAM wParam, LPARAM lParam);

// The mouse point of a mouse message.
inline POINT MousePoint(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace ui::detail
