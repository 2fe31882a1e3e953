// Conversions between 8-bit text of a code page and wide text. The thread's
// and the system's code pages are UTF-8 here, so CP_ACP, CP_OEMCP,
// CP_THREAD_ACP and CP_UTF8 all convert UTF-8; other code pages are refused
// with ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/winapi/WinTypes.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;

// A length of -1 takes the text up to and with its NUL. A size of 0 asks
// for the length needed. Results count units of the output (with the NUL
// when the input had it); 0 on failure (GetLastError): ERROR_INSUFFICIENT_BUFFER
// when the output does not fit, ERROR_NO_UNICODE_TRANSLATION for ill-formed
// input under the *_ERR_INVALID_CHARS flags (without them it becomes
// U+FFFD), ERROR_INVALID_PARAMETER for null texts or a zero length.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int size);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int size, LPCSTR defaultChar,
                        BOOL* usedDefaultChar);
