// printf-style formatting with the Windows conventions, so the system's
// format strings print what they print on Windows:
//   - in a wide format %s and %c take wide text, in a narrow format narrow
//     text; %S and %C take the other width; %hs/%hc are always narrow,
//     %ls/%lc/%ws/%wc always wide;
//   - %ld/%lu/%lx are 32-bit (Windows `long`), %I64d/%I64u/%I64x/%I64X and
//     %lld 64-bit, %I32d 32-bit, %Id/%Iu/%zu pointer-sized;
//   - %p prints the pointer as 16 upper-case hex digits without "0x";
//   - a null string prints "(null)".
// Narrow text is UTF-8; ill-formed UTF-8 prints U+FFFD, never crashes.
// Widths and precisions of strings count characters (code points).
// %n is refused (its argument is consumed, nothing is written).
#pragma once

#include <cstdarg>
#include <string>

namespace winapi {

std::wstring FormatW(const wchar_t* format, ...);
std::string FormatA(const char* format, ...);
std::wstring FormatVW(const wchar_t* format, va_list args);
std::string FormatVA(const char* format, va_list args);

}  // namespace winapi
