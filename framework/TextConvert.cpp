/*
 * Converts between UTF-8 and wide text and shortens UTF-8 strings in place. Both converters throw
 * through BadConversion instead of substituting a character, while the cutters leave text within
 * the limit untouched.
 */
#include "framework/TextConvert.h"

#include <stdexcept>

#include "platform/winapi/Text.h"

namespace utils {
namespace {

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

}  // namespace

std::string WideToUtf8Strict(std::wstring_view text) {
    for (wchar_t wc : text) {
        const char32_t c = static_cast<char32_t>(wc);
        // A surrogate is refused even in a pair, since each wchar_t must be a whole character.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            BadConversion();
    }
    return winapi::WideToUtf8(text);
}

std::wstring Utf8ToWideStrict(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t begin = pos;
        const char32_t c = winapi::DecodeUtf8(text, pos);
        // The decoder answers ill-formed input with U+FFFD; only the
        // character's own three bytes stand for it.
        if (c == winapi::kReplacementChar && text.substr(begin, pos - begin) != "\xEF\xBF\xBD")
            BadConversion();
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

void CutUtf8(std::string& text, size_t limit) {
    if (text.size() <= limit)
        return;
    size_t end = limit;
    // Steps back while the first byte cut off is a continuation byte: for 61 C3 A9 and limit 2,
    // end goes from 2 to 1 and only 61 stays.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

void CutUtf8Format(std::string& format, size_t limit) {
    if (format.size() <= limit)
        return;
    CutUtf8(format, limit);
    DropLonePercent(format);
}

}  // namespace utils
