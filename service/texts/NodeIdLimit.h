// The longest node id a tag may name. The tag sheet takes no longer one,
// the channel's tag-address conversion stores and reads back every one it
// takes and refuses a longer one, and the importer imports none longer: a
// node id the sheet takes is never lost on the way to the project.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/winapi/Text.h"
#include "service/texts/ItemNameParts.h"

namespace qvtext {

// The identifier after "s=", "i=", "g=" or "b=" (and after "ns=<n>;" where
// the item name has one), in UTF-16 units: a character beyond the Basic
// Multilingual Plane counts two, as in the Windows edit that counts it.
inline constexpr size_t kLongestIdentifier = 254;
// The longest item name: "ns=65535;", the letter and "=", the identifier.
inline constexpr size_t kLongestItemName = 9 + 2 + kLongestIdentifier;

// Why a node id is refused, said alike wherever it is: the engineer learns
// what to shorten and how the length is counted.
inline std::wstring IdentifierTooLong() {
    return L"the node id's identifier is longer than " + std::to_wstring(kLongestIdentifier) +
           L" UTF-16 units (a character beyond the Basic Multilingual Plane, such as an emoji, counts 2)";
}

// Whether an item name's identifier is within the limit; a text that is no
// item name is held to the length of the longest one (what it names is
// refused where the node is made).
inline bool ItemNameFits(std::wstring_view itemName) {
    ItemNameParts parts;
    if (SplitItemName(itemName, parts))
        return winapi::Utf16Length(parts.identifier) <= kLongestIdentifier;
    return winapi::Utf16Length(itemName) <= kLongestItemName;
}

}  // namespace qvtext
