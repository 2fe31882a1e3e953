// Character classes and number readers shared by the connection-text and
// tag-address parsers. The parsers accept exactly the texts that the
// ECMAScript patterns of their formats accept; these are the classes those
// patterns use ("\s", "\d" and ".", which stops at line ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvtext {

inline bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}
inline bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
inline bool IsLineEnd(wchar_t c) { return c == L'\n' || c == L'\r'; }

// Index of the first line end at or after `from`, else text.size().
inline size_t FirstLineEnd(std::wstring_view text, size_t from) {
    while (from < text.size() && !IsLineEnd(text[from]))
        ++from;
    return from;
}
inline size_t SkipSpaces(std::wstring_view text, size_t pos) {
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    return pos;
}
inline size_t SkipDigits(std::wstring_view text, size_t pos) {
    while (pos < text.size() && IsDigit(text[pos]))
        ++pos;
    return pos;
}

// A run of decimal digits; a value beyond `limit` gives `limit`.
inline uint64_t ReadDigits(std::wstring_view digits, uint64_t limit) {
    uint64_t value = 0;
    for (wchar_t c : digits) {
        if (!IsDigit(c))
            break;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        if (value > limit)
            return limit;
    }
    return value;
}
inline int32_t ReadInt32(std::wstring_view digits) { return static_cast<int32_t>(ReadDigits(digits, INT32_MAX)); }

// Reads like the C library's wcstol for a 32-bit long: leading white space,
// an optional sign, digits up to the first other character; no digits give
// 0, a value out of range the nearest limit.
inline int32_t ReadLeadingInt32(std::wstring_view text) {
    size_t pos = SkipSpaces(text, 0);
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-'))
        negative = text[pos++] == L'-';
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    const uint64_t value = ReadDigits(text.substr(pos), limit);
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

}  // namespace qvtext
