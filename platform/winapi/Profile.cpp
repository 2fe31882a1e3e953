/*
 * Reads Windows-style INI files. Each call reads and parses the whole file anew, so nothing is
 * cached and a changed file shows at the next call. The text goes from ReadText through Parse into
 * sections, Lookup picks a value or a list of names, and Deliver copies it out in the caller's
 * character width. Numbers take the same lookup and then go through ToInt. Inside, all text is
 * wide; narrow arguments and results are UTF-8.
 */
#include "platform/winapi/Profile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"

namespace {

struct Entry {
    std::wstring key;
    std::wstring value;
};
struct Section {
    std::wstring name;
    std::vector<Entry> entries;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; }

std::wstring Trim(std::wstring_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::wstring(text.substr(begin, end - begin));
}

// Backslashes become slashes first, so `conf\a.ini` counts as a path and is used as given. Only a
// name without either separator is placed under the platform root.
std::string PathOf(const std::wstring& name) {
    std::string path = winapi::WideToUtf8(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.find('/') == std::string::npos)
        path = winapi::PlatformRoot() + "/" + path;
    return path;
}

// Null when the file cannot be opened, which Lookup treats like an empty file.
std::optional<std::wstring> ReadText(const std::wstring& name) {
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A leading FF FE marks UTF-16 with the low byte first; everything else is taken as UTF-8. The
    // mark is left out, or it would stick to the first line and hide a section header there.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        return winapi::Utf16LeBytesToWide(bytes.data() + 2, bytes.size() - 2);
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    return winapi::Utf8ToWide(bytes);
}

// Sections and entries keep the order of the file, which the list answers show. A ';' starts a
// comment only at the beginning of a line, so `a=1;x` has the value `1;x`.
std::vector<Section> Parse(const std::wstring& text) {
    std::vector<Section> sections;
    Section* current = nullptr;
    size_t start = 0;
    // With <= the last line is read even without a line feed; there end is text.size(), so start
    // passes it and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = Trim(std::wstring_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == L';')
            continue;
        if (line[0] == L'[') {
            // For "[ab]" close is 3, so 2 characters from index 1 are taken. Without the bracket
            // the rest of the line is the name.
            size_t close = line.find(L']');
            std::wstring name =
                Trim(std::wstring_view(line).substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            auto same = [&](const Section& s) { return winapi::EqualsNoCase(s.name, name); };
            auto it = std::find_if(sections.begin(), sections.end(), same);
            // Keys of a repeated section join the first one.
            current = it != sections.end() ? &*it : &sections.emplace_back(Section{name, {}});
            continue;
        }
        // Lines before the first section header belong to no section and are dropped.
        if (!current)
            continue;
        // Only the first '=' divides, so `a=b=c` gives the value `b=c`. A line without one becomes
        // a key with an empty value.
        size_t eq = line.find(L'=');
        Entry entry;
        entry.key = Trim(std::wstring_view(line).substr(0, eq));
        if (eq != std::wstring::npos) {
            entry.value = Trim(std::wstring_view(line).substr(eq + 1));
            // One pair of equal quotes is removed after trimming, so blanks inside it survive. The
            // length test keeps a lone quote from counting as both ends.
            if (entry.value.size() >= 2 && (entry.value[0] == L'"' || entry.value[0] == L'\'') &&
                entry.value.back() == entry.value[0]) {
                entry.value = entry.value.substr(1, entry.value.size() - 2);
            }
        }
        current->entries.push_back(std::move(entry));
    }
    return sections;
}

// What a lookup answers: the names of a list, or one value.
struct Answer {
    bool list = false;
    std::vector<std::wstring> items;
};

// A null section asks for all section names, a null key for the names in one section. A single
// value always yields exactly one item, the default if need be, whereas a list may be empty.
Answer Lookup(const std::wstring* section, const std::wstring* key, const std::wstring& default_value,
              const std::wstring& file) {
    std::optional<std::wstring> text = ReadText(file);
    std::vector<Section> sections = text ? Parse(*text) : std::vector<Section>{};
    Answer answer;
    answer.list = !section || !key;
    if (!section) {
        for (const Section& s : sections)
            answer.items.push_back(s.name);
        return answer;
    }
    auto found = std::find_if(sections.begin(), sections.end(),
                              [&](const Section& s) { return winapi::EqualsNoCase(s.name, *section); });
    if (!key) {
        if (found == sections.end())
            return answer;
        for (const Entry& e : found->entries) {
            auto same = [&](const std::wstring& n) { return winapi::EqualsNoCase(n, e.key); };
            // A key repeated in any letter case is listed once, in its first spelling; the value
            // lookup below likewise takes the first match.
            if (std::none_of(answer.items.begin(), answer.items.end(), same))
                answer.items.push_back(e.key);
        }
        return answer;
    }
    if (found != sections.end()) {
        for (const Entry& e : found->entries) {
            if (winapi::EqualsNoCase(e.key, *key)) {
                answer.items.push_back(e.value);
                return answer;
            }
        }
    }
    std::wstring fallback = default_value;
    // Trailing spaces are cut from the default only; tabs and leading spaces stay.
    while (!fallback.empty() && fallback.back() == L' ')
        fallback.pop_back();
    answer.items.push_back(fallback);
    return answer;
}

// Where text of `keep` units may be cut without splitting a UTF-8 character.
size_t CutPoint(const std::string& text, size_t keep) {
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a first byte. With
    // "aé", three bytes, and keep 2, byte 2 is a continuation and the cut becomes 1.
    while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return keep;
}
size_t CutPoint(const std::wstring&, size_t keep) { return keep; }

// Into the caller's buffer with the Windows counts: a list is its names, each
// with its NUL, and one NUL more, cut short with two NULs (size - 2); a value
// is cut short with one (size - 1). The rest of a cut buffer is NULs.
template <class Ch>
DWORD Deliver(const Answer& answer, Ch* buffer, DWORD size) {
    if (size == 0)
        return 0;
    std::basic_string<Ch> text;
    for (const std::wstring& item : answer.items) {
        if constexpr (sizeof(Ch) == 1) {
            text += winapi::WideToUtf8(item);
        } else {
            text += item;
        }
        if (answer.list)
            text += Ch{0};
    }
    // The extra 1 is the value's NUL or the list's second one. It is not counted in the result.
    if (text.size() + 1 <= size) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        return static_cast<DWORD>(text.size());
    }
    DWORD ending = answer.list ? 2 : 1;
    // Only a list with size 1 gets here, since its two closing NULs do not fit.
    if (size < ending) {
        buffer[0] = 0;
        return 0;
    }
    // The value "abcdef" with size 4 gives "abc", a NUL and the result 3. The names "ab" and "cd"
    // need 7 units; with size 6 four are kept, "ab", NUL, "c", then two NULs. The result stays
    // `keep` even where CutPoint copied less.
    DWORD keep = size - ending;
    size_t cut = CutPoint(text, keep);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut), buffer);
    std::fill(buffer + cut, buffer + size, Ch{0});
    return keep;
}

// Reads as far as the digits go: "12abc" is 12, "0x1F" is 31 and text without a number is 0. Too
// large a value wraps modulo 2^32.
UINT ToInt(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
        base = 16;
        i += 2;
    }
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        // 99 is above either base, so a character that is no digit ends the number, as do the
        // letters a to f in base 10.
        unsigned digit = c >= L'0' && c <= L'9'   ? c - L'0'
                         : c >= L'a' && c <= L'f' ? c - L'a' + 10
                         : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                  : 99;
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    // Unsigned subtraction gives the two's complement: "-5" returns 4294967291, which is -5 again
    // when cast to INT.
    return negative ? 0u - value : value;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR file) {
    if (!buffer || !file)
        return 0;
    std::wstring s = section ? section : L"", k = key ? key : L"";
    // Null and empty names differ: null asks for a list, while "" is looked up as a name. So the
    // pointers are passed on only when the caller gave one.
    return Deliver(Lookup(section ? &s : nullptr, key ? &k : nullptr, default_value ? default_value : L"", file),
                   buffer, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file) {
    if (!buffer || !file)
        return 0;
    std::wstring s = section ? winapi::Utf8ToWide(section) : L"", k = key ? winapi::Utf8ToWide(key) : L"";
    // The char buffer makes Deliver count UTF-8 bytes, so size and result are bytes here.
    return Deliver(Lookup(section ? &s : nullptr, key ? &k : nullptr,
                          default_value ? winapi::Utf8ToWide(default_value) : L"", winapi::Utf8ToWide(file)),
                   buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file) {
    if (!section || !key || !file)
        return static_cast<UINT>(default_value);
    std::wstring s = section, k = key;
    Answer answer = Lookup(&s, &k, L"", file);
    // With an empty default passed to Lookup, an empty item means a missing key or an empty value,
    // and both give the caller's number. Text such as "abc" is not empty and gives 0.
    if (answer.items.empty() || answer.items[0].empty())
        return static_cast<UINT>(default_value);
    return ToInt(answer.items[0]);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file) {
    if (!section || !key || !file)
        return static_cast<UINT>(default_value);
    return GetPrivateProfileIntW(winapi::Utf8ToWide(section).c_str(), winapi::Utf8ToWide(key).c_str(), default_value,
                                 winapi::Utf8ToWide(file).c_str());
}
