// The channel's own resources for its configuration pages, registered with
// the window model under the channel library's module when it starts.
#pragma once

#include "platform/winapi/WinTypes.h"

// The server log's toolbar (with its bitmap of the same id) and its
// context menu.
inline constexpr UINT IDR_LOG_TOOLBAR = 7041;
inline constexpr UINT IDR_LOG_MENU = 7042;
inline constexpr UINT ID_LOG_SAVE = 8055;
inline constexpr UINT ID_LOG_CLEAR = 8056;
inline constexpr UINT ID_LOG_COPY = 8057;

namespace sarvel {

void RegisterChannelResources(HINSTANCE module);
void UnregisterChannelResources(HINSTANCE module);

}  // namespace sarvel
