// The operations every node of the address space answers: its reference
// list, the common attributes through the attribute interface, its dump
// text, and the accessors of the common attributes. The interfaces of the
// node classes (IInstance.h, IType.h) append theirs behind these.
//
// Every node class has a virtual destructor: a node may be deleted through
// any of its bases or interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>

#include "uasdk/base/DateTime.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/encoding/generated/ReferenceNode.h"

namespace Opc::Ua {

class CAttributeOperand;
class CDataValue;
class CSimpleAttributeOperand;
class CVariant;
class INodeMgt;

// Walks a node's references in list order.
class IReferenceVisitor {
public:
    // True ends the visit.
    virtual bool Visit(const CReferenceNode& reference) = 0;

protected:
    ~IReferenceVisitor() = default;
};

// Reads an attribute of a node reached from the handler's node by a path.
// Nothing is called when the path reaches no node (or, for the Value, no
// Variable); exceptions of the callback or of the target reach the caller.
class IPropertyHandler {
public:
    using ReadCallback = std::function<void(const CVariant& value)>;

    // The operand's relative path and attribute.
    virtual void ReadByRelativePath(const CAttributeOperand& operand, const ReadCallback& callback) = 0;
    // The operand's list of browse names, each followed over any reference.
    virtual void ReadByBrowsePath(const CSimpleAttributeOperand& operand, const ReadCallback& callback) = 0;

protected:
    ~IPropertyHandler() = default;
};

// Called with a handler that lives only during the call.
using PropertyVisitor = std::function<void(IPropertyHandler& handler)>;

// The node's content reached through visitors, references and attributes.
// Every operation holds the node's lock for its whole body, except
// IsAttributeValid.
class INodeAccess {
public:
    virtual ~INodeAccess() = default;

    // From startIndex on; stops after the first Visit that answers true.
    virtual void VisitReferences(IReferenceVisitor& visitor, uint32_t startIndex) = 0;
    // Hands the visitor a property handler bound to this node and nodeMgt.
    virtual void AccessProperties(const PropertyVisitor& visitor, INodeMgt& nodeMgt) = 0;
    // A copy of the reference list in list order.
    virtual std::list<CReferenceNode> GetReferences() = 0;
    // The target of the first reference of that type, in either direction;
    // a null ExpandedNodeId when there is none.
    virtual CExpandedNodeId GetFirstTarget(const CNodeId& referenceTypeId) = 0;
    // A null reference type matches any.
    virtual bool HasReference(const CNodeId& referenceTypeId, bool isInverse, const CExpandedNodeId& targetId) = 0;
    // Appends, without a duplicate check.
    virtual void AddReference(const CNodeId& referenceTypeId, bool isInverse, const CExpandedNodeId& targetId) = 0;
    // Removes every match (a null type or a target with a null NodeId
    // matches any); the order of the other references may change. True when
    // one was removed.
    virtual bool DeleteReference(const CNodeId& referenceTypeId, bool isInverse, const CExpandedNodeId& targetId) = 0;
    virtual void DeleteAllReferences() = 0;
    virtual bool IsAttributeValid(uint32_t attributeId) const = 0;
    // timestampsToReturn: 0 Source, 1 Server, 2 Both, 3 Neither.
    virtual void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) = 0;
    // The status code of the write.
    virtual uint32_t WriteAttribute(uint32_t attributeId, const CDataValue& value) = 0;
    virtual void Dump(std::wostream& stream) = 0;
    virtual void Dump(std::ostream& stream) = 0;
};

// The common attributes, without the node's lock: callers hold it, or the
// node is not shared yet. Getters answer the field itself.
// A node made with the number 0 has no id yet, in whatever namespace: its
// namespace management gives it one as it registers it. The null node id
// (namespace 0's alone) is one case of it.
inline bool LacksNodeId(const CNodeId& nodeId) {
    return nodeId.IsNull() || (nodeId.GetIdentifierType() == CNodeId::IdentifierNumeric && nodeId.GetNumeric() == 0);
}

class INode : public INodeAccess {
public:
    virtual const CNodeId& get_NodeId() const = 0;
    virtual void set_NodeId(const CNodeId& nodeId) = 0;
    virtual int32_t get_NodeClass() const = 0;
    virtual void set_NodeClass(int32_t nodeClass) = 0;
    virtual const CQualifiedName& get_BrowseName() const = 0;
    virtual void set_BrowseName(const CQualifiedName& browseName) = 0;
    virtual const CLocalizedText& get_DisplayName() const = 0;
    virtual void set_DisplayName(const CLocalizedText& displayName) = 0;
    virtual const CLocalizedText& get_Description() const = 0;
    virtual void set_Description(const CLocalizedText& description) = 0;
    virtual uint32_t get_WriteMask() const = 0;
    virtual void set_WriteMask(uint32_t writeMask) = 0;
    virtual uint32_t get_UserWriteMask() const = 0;
    virtual void set_UserWriteMask(uint32_t userWriteMask) = 0;
    virtual DateTime get_ServerTimestamp(uint32_t attributeId) const = 0;
    virtual void set_ServerTimestamp(uint32_t attributeId, DateTime timestamp, uint16_t picoseconds) = 0;
};

}  // namespace Opc::Ua
