#include "service/texts/ItemNameParts.h"

#include <string>

#include "platform/winapi/WinTypes.h"
#include "service/texts/GuidText.h"
#include "service/texts/TagMapper.h"
#include "service/texts/TextScan.h"

namespace qvtext {
namespace {

// The character class "[i|s|g|b]" as written: it admits "|" too.
bool IsTypeLetter(wchar_t c) { return c == L'i' || c == L's' || c == L'g' || c == L'b' || c == L'|'; }

// "<letter>=(.+)" at `pos`: the identifier runs to the end of the line.
bool IdentifierAt(std::wstring_view text, size_t pos, ItemNameParts& parts) {
    if (pos + 2 >= text.size() || !IsTypeLetter(text[pos]) || text[pos + 1] != L'=')
        return false;
    const size_t end = FirstLineEnd(text, pos + 2);
    if (end == pos + 2)
        return false;
    parts.letter = text[pos];
    parts.identifier = text.substr(pos + 2, end - pos - 2);
    return true;
}

bool IsBase64Letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'/';
}

}  // namespace

bool SplitItemName(std::wstring_view text, ItemNameParts& parts) {
    if (text.substr(0, 3) == L"ns=") {
        const size_t digitsEnd = SkipDigits(text, 3);
        if (digitsEnd > 3 && digitsEnd < text.size() && text[digitsEnd] == L';' &&
            IdentifierAt(text, digitsEnd + 1, parts)) {
            parts.namespaceDigits = text.substr(3, digitsEnd - 3);
            return true;
        }
    }
    return IdentifierAt(text, 0, parts);
}

std::optional<uint16_t> ReadNamespaceIndex(std::wstring_view digits) {
    // A larger index names no node, and cutting it down would name another.
    const uint64_t index = ReadDigits(digits, uint64_t{UINT16_MAX} + 1);
    if (index > UINT16_MAX)
        return std::nullopt;
    return static_cast<uint16_t>(index);
}

std::optional<uint32_t> ReadNumericIdentifier(std::wstring_view text) {
    // Read as the number its digits begin with, such a text would name
    // another node.
    const size_t start = SkipSpaces(text, 0);
    const size_t end = SkipDigits(text, start);
    if (end == start || SkipSpaces(text, end) != text.size())
        return std::nullopt;
    const uint64_t value = ReadDigits(text.substr(start, end - start), uint64_t{UINT32_MAX} + 1);
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool IsBase64Text(std::wstring_view text) {
    // The decoder's rules: whole groups of four; a "=" only in one of the
    // last two places, where it ends the decoding.
    if (text.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'=')
            return i + 2 >= text.size();
        if (!IsBase64Letter(text[i]))
            return false;
    }
    return true;
}

}  // namespace qvtext

bool QvTagMapper::IsItemName(const std::wstring& itemName) {
    qvtext::ItemNameParts parts;
    if (!qvtext::SplitItemName(itemName, parts) || !qvtext::ReadNamespaceIndex(parts.namespaceDigits))
        return false;
    switch (parts.letter) {
        case L'i':
            return qvtext::ReadNumericIdentifier(parts.identifier).has_value();
        case L's':
            return true;
        case L'g': {
            GUID guid{};
            return TextToGuid(std::wstring(parts.identifier), guid);
        }
        case L'b':
            return qvtext::IsBase64Text(parts.identifier);
        default:
            return false;
    }
}
