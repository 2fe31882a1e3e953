// Everything of the Windows stand-in layer, as <windows.h> gives it.
#pragma once

#include "platform/winapi/WinTypes.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Handle.h"
#include "platform/winapi/MessageText.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/Profile.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Security.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Time.h"
