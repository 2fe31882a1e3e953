// The system's texts for error codes, as FormatMessage answers them.
//
// Only FORMAT_MESSAGE_FROM_SYSTEM is carried: the texts are those of the
// error codes this layer sets, in English (the system's default language).
// A request for a specific language the layer has no text in fails with
// ERROR_RESOURCE_LANG_NOT_FOUND, as on a system without that language; 0
// asks for the default language.
#pragma once

#include <cstdarg>

#include "platform/winapi/WinTypes.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr LONG ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr LONG ERROR_RESOURCE_LANG_NOT_FOUND = 15100;

// Writes the text of messageId into buffer (size characters with the NUL)
// and returns its length without the NUL; 0 on failure (GetLastError):
// ERROR_MR_MID_NOT_FOUND for an unknown code, ERROR_RESOURCE_LANG_NOT_FOUND
// for a language without texts, ERROR_INSUFFICIENT_BUFFER, or
// ERROR_INVALID_PARAMETER for flags other than the system table's. The text
// ends with CR LF unless the width mask is FORMAT_MESSAGE_MAX_WIDTH_MASK.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
