// Locale information, as much as programs here ask for: the three-letter
// abbreviation of a language (the stem of language module names).
#pragma once

#include "platform/winapi/WinTypes.h"

using LCTYPE = DWORD;

inline constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x00000003;
inline constexpr LONG ERROR_INVALID_FLAGS = 1004;

// LOCALE_SABBREVLANGNAME of a language identifier ("ENU" for 1033, "DEU"
// for 1031 ...). Returns the characters written with the NUL; with a size
// of 0 the characters needed (buffer unused). Too small a buffer:
// 0 with ERROR_INSUFFICIENT_BUFFER; a language without an abbreviation
// here: 0 with ERROR_INVALID_PARAMETER; another LCTYPE: 0 with
// ERROR_INVALID_FLAGS.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size);
