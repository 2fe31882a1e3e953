/*
 * Holds the node behaviour that does not depend on the node class, as free functions over a
 * reference list or over the accessors of INode. A read of a common attribute fills value, status
 * and server timestamp in one step; a node class with attributes of its own sets the value itself
 * and lets FinishAttributeRead add the rest. For writes, one function names the mask bit to check
 * and another stores the value. None of these functions takes the node's lock, so callers must
 * hold it for a shared node.
 */
#include "uasdk/nodes/Node.h"

#include <ostream>

#include "framework/Clock.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/NodeAttributes.h"
#include "uasdk/nodes/PropertyHandler.h"

namespace Opc::Ua::NodeCore {

namespace {

// Bits of a creation record's SpecifiedAttributes.
constexpr uint32_t SpecifiedDescription = 0x20;
constexpr uint32_t SpecifiedDisplayName = 0x40;
constexpr uint32_t SpecifiedWriteMask = 0x100000;

bool Matches(const CReferenceNode& reference, const CNodeId& referenceTypeId, bool isInverse) {
    return reference.IsInverse == isInverse &&
           (referenceTypeId.IsNull() || reference.ReferenceTypeId == referenceTypeId);
}

template <class Stream>
void DumpTo(Stream& stream, const CNodeId& nodeId, const CQualifiedName& browseName) {
    stream << "{Node " << nodeId << ", " << browseName << "}";
}

// For Source and Neither the timestamp fields stay as the caller passed them. The accessor yields
// no picoseconds, so they are set to 0 along with the time.
void AddServerTimestamp(const INode& node, uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    if (timestampsToReturn == TimestampsToReturn_Server || timestampsToReturn == TimestampsToReturn_Both) {
        value.ServerTimestamp = node.get_ServerTimestamp(attributeId);
        value.ServerPicoseconds = 0;
    }
}

}  // namespace

void VisitReferences(const ReferenceList& references, IReferenceVisitor& visitor, uint32_t startIndex) {
    // A start index at or past the end visits nothing. The visitor gets a reference into the
    // vector itself, so it must not add or delete references of this node during the visit.
    for (size_t i = startIndex; i < references.std::vector<CReferenceNode>::size(); ++i) {
        if (visitor.Visit(references[i]))
            return;
    }
}

std::list<CReferenceNode> CopyReferences(const ReferenceList& references) {
    return std::list<CReferenceNode>(references.begin(), references.end());
}

CExpandedNodeId GetFirstTarget(const ReferenceList& references, const CNodeId& referenceTypeId) {
    // Which match comes first can change after a deletion, because DeleteReference moves the last
    // record into the gap.
    for (const CReferenceNode& reference : references) {
        if (reference.ReferenceTypeId == referenceTypeId)
            return reference.TargetId;
    }
    return CExpandedNodeId();
}

bool HasReference(const ReferenceList& references, const CNodeId& referenceTypeId, bool isInverse,
                  const CExpandedNodeId& targetId) {
    for (const CReferenceNode& reference : references) {
        // Unlike in DeleteReference, a null target is no wildcard here: it is compared like any
        // other id.
        if (Matches(reference, referenceTypeId, isInverse) && reference.TargetId == targetId)
            return true;
    }
    return false;
}

void AddReference(ReferenceList& references, const CNodeId& referenceTypeId, bool isInverse,
                  const CExpandedNodeId& targetId) {
    CReferenceNode reference;
    reference.ReferenceTypeId = referenceTypeId;
    reference.IsInverse = isInverse;
    reference.TargetId = targetId;
    references.push_back(reference);
}

bool DeleteReference(ReferenceList& references, const CNodeId& referenceTypeId, bool isInverse,
                     const CExpandedNodeId& targetId) {
    const bool anyTarget = targetId.GetNodeId().IsNull();
    bool removed = false;
    size_t i = 0;
    // Deleting both A records from A, B, A moves the last A to the front, finds it there at the
    // same index, then moves B there and keeps it. The ids passed in must not refer into this
    // list, since records are overwritten while the comparison goes on.
    while (i < references.std::vector<CReferenceNode>::size()) {
        const CReferenceNode& reference = references[i];
        if (Matches(reference, referenceTypeId, isInverse) && (anyTarget || reference.TargetId == targetId)) {
            // The last record takes the gap; the record now at i is looked at next.
            if (i + 1 != references.std::vector<CReferenceNode>::size())
                references[i] = references.back();
            references.pop_back();
            removed = true;
        } else {
            ++i;
        }
    }
    return removed;
}

void AccessProperties(INode& node, INodeMgt& nodeMgt, const PropertyVisitor& visitor) {
    CPropertyHandler handler(nodeMgt, node);
    visitor(handler);
}

void ReadCommonAttribute(const INode& node, uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    value.StatusCode = OpcUa_Good;
    switch (attributeId) {
        case 1:
            value.Value.SetNodeId(node.get_NodeId());
            break;
        case 2:
            value.Value.SetInt32(node.get_NodeClass());
            break;
        case 3:
            value.Value.SetQualifiedName(node.get_BrowseName());
            break;
        case 4:
            value.Value.SetLocalizedText(node.get_DisplayName());
            break;
        case 5:
            value.Value.SetLocalizedText(node.get_Description());
            break;
        case 6:
            value.Value.SetUInt32(node.get_WriteMask());
            break;
        case 7:
            value.Value.SetUInt32(node.get_UserWriteMask());
            break;
        default:
            value.StatusCode = OpcUa_BadAttributeIdInvalid;
            break;
    }
    // This also runs for an unknown attribute id, where the status is BadAttributeIdInvalid and
    // the value itself is left untouched.
    AddServerTimestamp(node, attributeId, timestampsToReturn, value);
}

void FinishAttributeRead(const INode& node, uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    value.StatusCode = OpcUa_Good;
    AddServerTimestamp(node, attributeId, timestampsToReturn, value);
}

uint32_t WriteMaskBitOf(uint32_t attributeId) {
    switch (attributeId) {
        case 3:
            return 0x4;  // BrowseName
        case 4:
            return 0x40;  // DisplayName
        case 5:
            return 0x20;  // Description
        case 6:
            return 0x100000;  // WriteMask
        case 7:
            return 0x40000;  // UserWriteMask
        default:
            // No write-mask bit is known here for the id; NodeId (1) and NodeClass (2) end up here
            // too.
            return 0;
    }
}

// Neither the write mask nor the type is checked here, so the caller must have done both: ids 6
// and 7, for example, need a UInt32. Ids without a case, NodeId and NodeClass among them, are
// dropped silently.
void StoreCommonAttribute(INode& node, uint32_t attributeId, const CVariant& value) {
    switch (attributeId) {
        case 3:
            node.set_BrowseName(value.GetQualifiedName());
            break;
        case 4:
            node.set_DisplayName(value.GetLocalizedText());
            break;
        case 5:
            node.set_Description(value.GetLocalizedText());
            break;
        case 6:
            node.set_WriteMask(value.GetUInt32());
            break;
        case 7:
            node.set_UserWriteMask(value.GetUInt32());
            break;
        default:
            break;
    }
}

void Dump(std::wostream& stream, const CNodeId& nodeId, const CQualifiedName& browseName) {
    DumpTo(stream, nodeId, browseName);
}

void Dump(std::ostream& stream, const CNodeId& nodeId, const CQualifiedName& browseName) {
    DumpTo(stream, nodeId, browseName);
}

void ReadRecord(const CAddNodesItem& item, CNodeId& nodeId, CQualifiedName& browseName, CLocalizedText& displayName,
                CLocalizedText& description, uint32_t& writeMask) {
    nodeId = item.RequestedNewNodeId.GetNodeId();
    browseName = item.BrowseName;
    const std::shared_ptr<IEncodeable> body = item.NodeAttributes.GetEncodeable();
    const auto* attributes = dynamic_cast<const CNodeAttributes*>(body.get());
    // Without an attributes body the display name, description and write mask keep what the caller
    // put in them. With a body that does not specify a display name, the browse name's text is
    // used, so a node named Speed is also shown as Speed.
    if (attributes == nullptr)
        return;
    if (attributes->SpecifiedAttributes & SpecifiedDisplayName)
        displayName = attributes->DisplayName;
    else
        displayName = CLocalizedText(std::wstring(), browseName.GetName());
    if (attributes->SpecifiedAttributes & SpecifiedDescription)
        description = attributes->Description;
    if (attributes->SpecifiedAttributes & SpecifiedWriteMask)
        writeMask = attributes->WriteMask;
}

// Building a std::wstring from a null pointer is undefined, so null becomes an empty text.
std::wstring TextOf(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

DateTime Now() { return DateTimeFromTicks(utils::now()); }

}  // namespace Opc::Ua::NodeCore
