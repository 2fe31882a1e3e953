// The item-name half of the tag-address mapper: node identifiers as text.
// Only the service's and the browser's copies have it; it needs the SDK's
// built-in types.
#include <optional>
#include <string_view>

#include "framework/Base64.h"
#include "service/texts/GuidText.h"
#include "service/texts/TagMapper.h"
#include "service/texts/TextScan.h"
#include "service/texts/TextsTrace.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/NodeId.h"

using namespace qvtext;

namespace {

// The character class "[i|s|g|b]" as written: it admits "|" too.
bool IsTypeLetter(wchar_t c) { return c == L'i' || c == L's' || c == L'g' || c == L'b' || c == L'|'; }

struct ItemNameParts {
    std::wstring_view namespaceDigits;  // empty: namespace 0
    wchar_t letter = 0;
    std::wstring_view identifier;
};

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

// "^ns=(\d+);([i|s|g|b])=(.+)", else "^([i|s|g|b])=(.+)".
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

// Digits, with white space around them. Nothing for a text without digits,
// with anything else in it ("abc", "17x") or beyond 32 bits: read as the
// number its digits begin with, such a text would name another node.
std::optional<uint32_t> ReadNumericIdentifier(std::wstring_view text) {
    const size_t start = SkipSpaces(text, 0);
    const size_t end = SkipDigits(text, start);
    if (end == start || SkipSpaces(text, end) != text.size())
        return std::nullopt;
    const uint64_t value = ReadDigits(text.substr(start, end - start), uint64_t{UINT32_MAX} + 1);
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool FillNodeId(const ItemNameParts& parts, Opc::Ua::CNodeId& nodeId) {
    // A namespace index is 16 bits; a larger one names no node, and cutting
    // it down would name another.
    const uint64_t namespaceIndex = ReadDigits(parts.namespaceDigits, uint64_t{UINT16_MAX} + 1);
    if (namespaceIndex > UINT16_MAX)
        return false;
    nodeId.SetNamespaceIndex(static_cast<uint16_t>(namespaceIndex));
    switch (parts.letter) {
        case L'i': {
            const std::optional<uint32_t> number = ReadNumericIdentifier(parts.identifier);
            if (!number)
                return false;
            nodeId.SetNumeric(*number);
            return true;
        }
        case L's':
            nodeId.SetString(std::wstring(parts.identifier));
            return true;
        case L'g': {
            GUID guid{};
            if (!TextToGuid(std::wstring(parts.identifier), guid))
                return false;
            nodeId.SetGuid(Opc::Ua::CGuid(guid));
            return true;
        }
        case L'b': {
            std::vector<uint8_t> bytes;
            Base64Decode(std::wstring(parts.identifier), bytes);
            nodeId.SetOpaque(Opc::Ua::CByteString(bytes.begin(), bytes.end()));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

bool QvTagMapper::ParseItemName(const std::wstring& itemName, Opc::Ua::CNodeId& nodeId) {
    nodeId.Clear();
    ItemNameParts parts;
    const bool ok = SplitItemName(itemName, parts) && FillNodeId(parts, nodeId);
    if (!ok)
        QV_TEXTS_TRACE_ERROR(L"invalid item name: %ls\n", itemName.c_str());
    return ok;
}

std::wstring QvTagMapper::Encode(const Opc::Ua::CNodeId& nodeId, bool withNamespace) {
    // Built in one text: every alarm's instance is written so.
    std::wstring text;
    if (withNamespace && nodeId.GetNamespaceIndex() != 0) {
        text = L"ns=";
        text += std::to_wstring(nodeId.GetNamespaceIndex());
        text += L';';
    }
    switch (nodeId.GetIdentifierType()) {
        case Opc::Ua::CNodeId::IdentifierString: {
            const std::wstring& identifier = nodeId.GetString();
            text.reserve(text.size() + 2 + identifier.size());
            text += L"s=";
            text += identifier;
            break;
        }
        case Opc::Ua::CNodeId::IdentifierNumeric:
            text += L"i=";
            text += std::to_wstring(nodeId.GetNumeric());
            break;
        case Opc::Ua::CNodeId::IdentifierGuid: {
            std::wstring guid;
            if (!GuidToText(nodeId.GetGuid(), guid)) {
                QV_TEXTS_TRACE_ERROR(L"QvTagMapper::Encode : Invalid node id. \n");
                return {};
            }
            text += L"g=";
            text += guid;
            break;
        }
        case Opc::Ua::CNodeId::IdentifierOpaque:
            text += L"b=";
            text += Base64Encode(nodeId.GetOpaque());
            break;
        default:
            text += L"i=0";
            break;
    }
    return text;
}

std::wstring QvTagMapper::EncodeExpanded(const Opc::Ua::CExpandedNodeId& nodeId) {
    std::wstring text = L"srv=" + std::to_wstring(nodeId.GetServerIndex());
    if (!nodeId.GetNamespaceUri().empty())
        text += L";nsu=" + nodeId.GetNamespaceUri();
    text += L";";
    text += Encode(nodeId.GetNodeId(), true);
    return text;
}
