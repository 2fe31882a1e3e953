/*
 * Converts text between UTF-8, UTF-16 and wide strings holding one code point per wchar_t, and
 * compares it in UTF-16 order or without regard to case. The conversions loop over
 * single-character decoders and encoders; a decoder moves the position on by at least one unit, so
 * the loops end on malformed input too. Invalid UTF-8 becomes the replacement character. A lone
 * surrogate survives between UTF-16 and wide text but is replaced when UTF-8 is written.
 */
#include "platform/winapi/Text.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>

#include <locale.h>
#include <wctype.h>

namespace winapi {
namespace {

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// One bad byte never swallows the good text after it: the longest valid
// prefix is consumed, as Unicode recommends.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    // `pos` must lie inside `s`: this first byte is read without a check.
    uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length;
    char32_t c;
    // Only the second byte has a range that depends on the lead; later bytes take the full 0x80 to
    // 0xBF.
    uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte or a lead that cannot start a valid sequence is skipped alone.
        ++pos;
        return kReplacementChar;
    }
    ++pos;
    // For E2 82 AC, c starts as 0x02, becomes 0x82 after the second byte and 0x20AC after the
    // third.
    for (size_t i = 1; i < length; ++i) {
        if (pos >= s.size())
            return kReplacementChar;
        uint8_t b = byte(pos);
        uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        // The offending byte is not consumed, so the next call decodes it afresh: E2 82 41 gives
        // one replacement character and then 'A'.
        if (b < lo || b > hi)
            return kReplacementChar;
        c = (c << 6) | (b & 0x3F);
        ++pos;
    }
    return c;
}

// Surrogates and values above U+10FFFF have no valid UTF-8 form, so they are replaced before the
// length is chosen. U+00E9 takes two bytes: 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (IsSurrogate(c) || c > 0x10FFFF)
        c = kReplacementChar;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c > 0x10FFFF)
        c = kReplacementChar;
    if (c >= 0x10000) {
        // U+1F600 leaves 0xF600; its upper bits 0x3D give D83D and its low ten bits 0x200 give
        // DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);  // lone surrogates pass unchanged
    }
}

// Reads one code point (or a lone surrogate) from UTF-16 units.
char32_t DecodeUtf16(std::u16string_view s, size_t& pos) {
    char32_t c = s[pos++];
    // A high surrogate without a low one after it is returned alone, and the unit that follows is
    // left for the next call.
    if (IsHighSurrogate(c) && pos < s.size() && IsLowSurrogate(s[pos])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[pos++] - 0xDC00);
    }
    return c;
}

// A negative wchar_t turns into a value above 0x10FFFF, which the encoders replace.
char32_t WideChar(wchar_t w) { return static_cast<char32_t>(static_cast<uint32_t>(w)); }

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    Utf8ToWide(utf8, out);
    return out;
}

// Replaces the contents of `out`, so a caller can reuse one string over many conversions.
void Utf8ToWide(std::string_view utf8, std::wstring& out) {
    // Most text on the wire is ASCII: one character per byte, sized once.
    bool ascii = true;
    for (char c : utf8)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        out.resize(utf8.size());
        for (size_t i = 0; i < utf8.size(); ++i)
            out[i] = static_cast<wchar_t>(utf8[i]);
        return;
    }
    out.clear();
    // Enough for the whole result, since a decoded character uses up at least one byte.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();)
        out += static_cast<wchar_t>(DecodeUtf8(utf8, pos));
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    // Exact for ASCII only; other characters need two to four bytes and the string grows.
    out.reserve(wide.size());
    for (wchar_t w : wide)
        AppendUtf8(out, WideChar(w));
    return out;
}

std::u16string WideToUtf16(std::wstring_view wide) {
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t w : wide)
        AppendUtf16(out, WideChar(w));
    return out;
}

std::wstring Utf16ToWide(std::u16string_view utf16) {
    std::wstring out;
    out.reserve(utf16.size());
    for (size_t pos = 0; pos < utf16.size();)
        out += static_cast<wchar_t>(DecodeUtf16(utf16, pos));
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();)
        AppendUtf16(out, DecodeUtf8(utf8, pos));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t pos = 0; pos < utf16.size();)
        AppendUtf8(out, DecodeUtf16(utf16, pos));
    return out;
}

// This order differs from code point order above the surrogates: U+10000 starts with unit D800 and
// so sorts before U+FF5E.
int Utf16Compare(std::wstring_view a, std::wstring_view b) {
    // Equal characters give equal units: only the texts from their first
    // difference on are compared. Below the surrogates a character is its
    // own single unit, so two such decide at once.
    const size_t common = std::min(a.size(), b.size());
    size_t first = 0;
    while (first < common && a[first] == b[first])
        ++first;
    // One text is a prefix of the other, and the shorter sorts first.
    if (first == common)
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    const auto x = static_cast<uint32_t>(a[first]);
    const auto y = static_cast<uint32_t>(b[first]);
    if (x < 0xD800 && y < 0xD800)
        return x < y ? -1 : 1;
    a.remove_prefix(first);
    b.remove_prefix(first);
    // Walks both texts unit by unit, so a lone surrogate next to a pair
    // compares exactly as it would on Windows.
    struct Units {
        std::wstring_view text;
        size_t pos = 0;
        int trail = -1;  // the pending low surrogate of a pair
        // Returns -1 at the end of the text, below any unit, so a text that runs out first sorts
        // first.
        int Next() {
            if (trail >= 0) {
                int t = trail;
                trail = -1;
                return t;
            }
            if (pos == text.size())
                return -1;
            char32_t c = WideChar(text[pos++]);
            // Matches what AppendUtf16 writes for such a value.
            if (c > 0x10FFFF)
                return 0xFFFD;
            if (c < 0x10000)
                return static_cast<int>(c);
            trail = static_cast<int>(0xDC00 + ((c - 0x10000) & 0x3FF));
            return static_cast<int>(0xD800 + ((c - 0x10000) >> 10));
        }
    } ua{a}, ub{b};
    // Different characters can still begin with equal units, so the walk goes on past the first.
    // The wide texts {D83D, DE00} and {1F600} even yield the same units throughout and compare
    // equal.
    for (;;) {
        int x = ua.Next(), y = ub.Next();
        if (x != y)
            return x < y ? -1 : 1;
        if (x < 0)
            return 0;
    }
}

// Counts the units WideToUtf16 would produce without building them; a value above 0x10FFFF counts
// as 1, for its replacement.
size_t Utf16Length(std::wstring_view wide) {
    size_t units = 0;
    for (wchar_t w : wide) {
        char32_t c = WideChar(w);
        units += c >= 0x10000 && c <= 0x10FFFF ? 2 : 1;
    }
    return units;
}

namespace {

// The process locale may be "C", whose case mappings stop at ASCII; a
// UTF-8 locale of our own gives the Unicode mappings whatever the process
// was started with.
locale_t CaseLocale() {
    // Chosen once, at the first call, and kept for the life of the process. If none of the names
    // is installed the result is null, which UpperChar accepts.
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t{}))
                return l;
        }
        return locale_t{};
    }();
    return locale;
}

// ASCII is mapped without the locale, so it works even when none was found; other characters then
// stay unchanged.
wchar_t UpperChar(wchar_t c, locale_t locale) {
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? static_cast<wchar_t>(c - 'a' + 'A') : c;
    return locale ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale)) : c;
}

}  // namespace

// Maps character by character, so the length never changes.
std::wstring UpperCase(std::wstring_view text) {
    locale_t locale = CaseLocale();
    std::wstring out(text);
    for (wchar_t& c : out)
        c = UpperChar(c, locale);
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    // Sound because the case mapping is one to one: texts of different length cannot match.
    if (a.size() != b.size())
        return false;
    locale_t locale = CaseLocale();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && UpperChar(a[i], locale) != UpperChar(b[i], locale))
            return false;
    }
    return true;
}

// Writes the low byte first, so U+20AC becomes AC 20. No byte order mark or terminator is added.
std::string WideToUtf16LeBytes(std::wstring_view wide) {
    std::u16string units = WideToUtf16(wide);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// Joins single bytes, so `data` needs no alignment and the host's byte order does not matter. An
// odd last byte is ignored: a size of 5 gives two units.
std::wstring Utf16LeBytesToWide(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    std::u16string units;
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2)
        units += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    return Utf16ToWide(units);
}

}  // namespace winapi
