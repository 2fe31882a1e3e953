// A GUID as item names write it: the registry form without the braces,
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case.
#pragma once

#include <string>

#include "platform/winapi/WinTypes.h"

bool GuidToText(const GUID& guid, std::wstring& text);
// Accepts hexadecimal digits in either case, exactly in that shape.
bool TextToGuid(const std::wstring& text, GUID& guid);
