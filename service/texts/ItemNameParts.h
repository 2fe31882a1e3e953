// An item name taken apart as the tag-address mapper reads it, without the
// SDK's node ids: Sarvel's tag page refuses by it what Korvex would refuse
// at registration, and Korvex's parser builds its node ids from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvtext {

struct ItemNameParts {
    std::wstring_view namespaceDigits;  // empty: namespace 0
    wchar_t letter = 0;
    std::wstring_view identifier;
};

// "^ns=(\d+);([i|s|g|b])=(.+)", else "^([i|s|g|b])=(.+)"; the identifier
// runs to the end of the first line.
bool SplitItemName(std::wstring_view text, ItemNameParts& parts);
// The namespace index; nothing beyond 16 bits.
std::optional<uint16_t> ReadNamespaceIndex(std::wstring_view digits);
// Digits, with white space around them. Nothing for a text without digits,
// with anything else in it ("abc", "17x") or beyond 32 bits.
std::optional<uint32_t> ReadNumericIdentifier(std::wstring_view text);
// Whether the base64 decoder takes the text without an exception.
bool IsBase64Text(std::wstring_view text);

}  // namespace qvtext
