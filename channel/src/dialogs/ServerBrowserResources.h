// The server browser page's dialogs, menu and pictures, registered with the
// channel's other resources.
#pragma once

#include "platform/winapi/WinTypes.h"

namespace sarvel {

void RegisterServerBrowserResources(HINSTANCE module);

}  // namespace sarvel
