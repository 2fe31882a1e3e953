#pragma once
// The class of the ATL test server library (AtlTestServer.cpp).

#include "tests/platform/com/TestServerApi.h"

inline constexpr CLSID CLSID_AtlThing = {0x6B2F1E40, 0x3AC8, 0x4D8F, {0xAB, 0x22, 0x4E, 0x66, 0x1C, 0x7F, 0x32, 0x01}};
#define ATL_THING_CLSID_TEXT L"{6B2F1E40-3AC8-4D8F-AB22-4E661C7F3201}"
#define ATL_THING_APPID_TEXT L"{6B2F1E40-3AC8-4D8F-AB22-4E661C7F3202}"
