// Conversions between the three text forms the platform deals in: UTF-8
// (narrow strings, files, the wire), wchar_t (wide strings in memory; UTF-32
// here) and UTF-16 (what Windows counts and orders by, and byte formats).
//
// None of them throws or stops on bad input: ill-formed UTF-8 and code points
// that cannot exist become U+FFFD, so text from outside never crashes a
// caller. Lone surrogates survive UTF-16 <-> wchar_t unchanged (Windows keeps
// them too) and become U+FFFD only on the way to UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace winapi {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the UTF-8 sequence at `pos` and moves `pos` past it. An ill-formed
// sequence gives U+FFFD and consumes its longest valid prefix (at least one
// byte). `pos` must be below utf8.size().
char32_t DecodeUtf8(std::string_view utf8, size_t& pos);
void AppendUtf8(std::string& out, char32_t c);

std::wstring Utf8ToWide(std::string_view utf8);
// The same into `out`, replacing its text and reusing its storage: a text
// that fits what `out` holds takes no allocation.
void Utf8ToWide(std::string_view utf8, std::wstring& out);
std::string WideToUtf8(std::wstring_view wide);
std::u16string WideToUtf16(std::wstring_view wide);
std::wstring Utf16ToWide(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Windows orders and measures wide text in UTF-16 code units: a character
// outside the Basic Multilingual Plane is two units and sorts below
// U+E000..U+FFFF. These give the Windows answer for wchar_t text.
int Utf16Compare(std::wstring_view a, std::wstring_view b);  // <0, 0, >0
size_t Utf16Length(std::wstring_view wide);

// Upper case by the Unicode simple case mappings, independent of the process
// locale: how Windows matches registry, INI and environment names.
std::wstring UpperCase(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// UTF-16LE bytes, as Windows stores text in files and the registry.
std::string WideToUtf16LeBytes(std::wstring_view wide);
// An odd trailing byte is ignored.
std::wstring Utf16LeBytesToWide(const void* data, size_t size);

}  // namespace winapi
