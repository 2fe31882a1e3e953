// The item-name half of the tag-address mapper: node identifiers as text.
// Only the service's and the browser's copies have it; it needs the SDK's
// built-in types.
#include <optional>

#include "framework/Base64.h"
#include "service/texts/GuidText.h"
#include "service/texts/ItemNameParts.h"
#include "service/texts/TagMapper.h"
#include "service/texts/TextsTrace.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/NodeId.h"

using namespace qvtext;

namespace {

// Expects a node id already cleared. The namespace index is set before the identifier is examined,
// so after a failure the node id may hold a namespace without the identifier asked for; callers
// must go by the result.
bool FillNodeId(const ItemNameParts& parts, Opc::Ua::CNodeId& nodeId) {
    const std::optional<uint16_t> namespaceIndex = ReadNamespaceIndex(parts.namespaceDigits);
    if (!namespaceIndex)
        return false;
    nodeId.SetNamespaceIndex(*namespaceIndex);
    switch (parts.letter) {
        case L'i': {
            // The number is checked before the node id is touched, so a refused one leaves no
            // half-read identifier.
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
            // A malformed text throws out of here and through ParseItemName, which then writes no
            // error trace. The bytes are decoded into a local first, so the node id has only its
            // namespace by then.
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
    // The order matters: FillNodeId reads the parts only once SplitItemName has filled them.
    const bool ok = SplitItemName(itemName, parts) && FillNodeId(parts, nodeId);
    if (!ok)
        QV_TEXTS_TRACE_ERROR(L"invalid item name: %ls\n", itemName.c_str());
    return ok;
}

std::wstring QvTagMapper::Encode(const Opc::Ua::CNodeId& nodeId, bool withNamespace) {
    // Built in one text: every alarm's instance is written so.
    std::wstring text;
    // Namespace 0 is left out even when asked for: numeric 85 there becomes i=85, while the string
    // Pump in namespace 2 becomes ns=2;s=Pump.
    if (withNamespace && nodeId.GetNamespaceIndex() != 0) {
        text = L"ns=";
        text += std::to_wstring(nodeId.GetNamespaceIndex());
        text += L';';
    }
    switch (nodeId.GetIdentifierType()) {
        case Opc::Ua::CNodeId::IdentifierString: {
            const std::wstring& identifier = nodeId.GetString();
            // The 2 is for the s= prefix; one reservation covers prefix and identifier, so
            // appending them does not allocate again.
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
                // Returns an empty text rather than the namespace prefix already built, so that a
                // caller can tell the failure from a name.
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
        // Other identifier types are written as numeric 0, after the namespace prefix if one was
        // put there.
        default:
            text += L"i=0";
            break;
    }
    return text;
}

// The server index is written even when it is 0, the namespace URI only when there is one: string
// Pump in namespace 2 of server 0 gives srv=0;ns=2;s=Pump. The URI goes in as it is, without
// escaping.
std::wstring QvTagMapper::EncodeExpanded(const Opc::Ua::CExpandedNodeId& nodeId) {
    std::wstring text = L"srv=" + std::to_wstring(nodeId.GetServerIndex());
    if (!nodeId.GetNamespaceUri().empty())
        text += L";nsu=" + nodeId.GetNamespaceUri();
    text += L";";
    text += Encode(nodeId.GetNodeId(), true);
    return text;
}
