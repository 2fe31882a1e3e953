// Everything of the Windows stand-in layer, as <windows.h> gives it.
#pragma once

#include "platform/winapi/WinTypes.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"
