#pragma once

#include <string>
#include <string_view>

namespace utils {

// UTF-8 <-> wide text at the framework's boundaries (XML content, file
// names, narrow trace lines). Both throw std::range_error "bad conversion"
// on input that is not valid UTF-8 or not a Unicode scalar value.
std::string WideToUtf8Strict(std::wstring_view text);
std::wstring Utf8ToWideStrict(std::string_view text);

// Cuts UTF-8 text to at most `limit` bytes without splitting a character,
// so a long but valid text stays valid.
void CutUtf8(std::string& text, size_t limit);

// A cut format must not end in a lone '%', which the formatter would read
// as a conversion.
template <class Ch>
void DropLonePercent(std::basic_string<Ch>& format) {
    size_t percents = 0;
    for (auto it = format.rbegin(); it != format.rend() && *it == Ch('%'); ++it)
        ++percents;
    if (percents % 2 == 1)
        format.pop_back();
}

// Cuts a format to at most `limit` units.
template <class Ch>
void CutFormat(std::basic_string<Ch>& format, size_t limit) {
    if (format.size() <= limit)
        return;
    format.resize(limit);
    DropLonePercent(format);
}

// Cuts a UTF-8 format to at most `limit` bytes without splitting a character.
void CutUtf8Format(std::string& format, size_t limit);

}  // namespace utils
