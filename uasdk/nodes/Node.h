// CNode<Base, Interface>: the node record every node class of the address
// space is built on (Object, Variable, Method and the four type classes).
// Base is the node class itself, the class the node's shared-object part
// hands out and deletes; Interface is its node-class interface, which fixes
// the NodeClass the node answers.
//
// A node guards itself with its own recursive mutex (NodeMutexGuard); it is
// made on the heap and owned from the start by the shared pointers of its
// own block (SharedFromThis). References name their targets by
// ExpandedNodeId only: a node holds no pointer to another node.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/StatusCode.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/ReferenceNode.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

class CAddNodesItem;
class IObject;
class IVariable;
class IMethod;
class IObjectType;
class IVariableType;
class IReferenceType;
class IDataType;

// The NodeClass of the nodes of each node-class interface.
template <class Interface>
struct NodeClassOf;
template <>
struct NodeClassOf<IObject> {
    static constexpr int32_t value = 1;
};
template <>
struct NodeClassOf<IVariable> {
    static constexpr int32_t value = 2;
};
template <>
struct NodeClassOf<IMethod> {
    static constexpr int32_t value = 4;
};
template <>
struct NodeClassOf<IObjectType> {
    static constexpr int32_t value = 8;
};
template <>
struct NodeClassOf<IVariableType> {
    static constexpr int32_t value = 16;
};
template <>
struct NodeClassOf<IReferenceType> {
    static constexpr int32_t value = 32;
};
template <>
struct NodeClassOf<IDataType> {
    static constexpr int32_t value = 64;
};

// Holds a node's lock; unlock releases it early (observers are called
// unlocked), lock takes it again, and leaving the scope releases it only
// while it is held.
class NodeMutexGuard : public utils::ObjectLock<std::recursive_mutex> {
public:
    template <class Node>
    explicit NodeMutexGuard(const Node* node) : utils::ObjectLock<std::recursive_mutex>(node->object_mutex()) {}
};

// Takes a node's lock again when the code that ran without it ends, however
// it ends (observers are called with the lock released).
class NodeRelock {
public:
    explicit NodeRelock(NodeMutexGuard& guard) : m_guard(guard) {}
    ~NodeRelock() { m_guard.lock(); }
    NodeRelock(const NodeRelock&) = delete;
    NodeRelock& operator=(const NodeRelock&) = delete;

private:
    NodeMutexGuard& m_guard;
};

// The work of the node record that does not depend on the node class.
namespace NodeCore {

using ReferenceList = CEncodeableArray<CReferenceNode>;

void VisitReferences(const ReferenceList& references, IReferenceVisitor& visitor, uint32_t startIndex);
std::list<CReferenceNode> CopyReferences(const ReferenceList& references);
CExpandedNodeId GetFirstTarget(const ReferenceList& references, const CNodeId& referenceTypeId);
bool HasReference(const ReferenceList& references, const CNodeId& referenceTypeId, bool isInverse,
                  const CExpandedNodeId& targetId);
void AddReference(ReferenceList& references, const CNodeId& referenceTypeId, bool isInverse,
                  const CExpandedNodeId& targetId);
bool DeleteReference(ReferenceList& references, const CNodeId& referenceTypeId, bool isInverse,
                     const CExpandedNodeId& targetId);
void AccessProperties(INode& node, INodeMgt& nodeMgt, const PropertyVisitor& visitor);

// Attributes 1 to 7 through the node's getters; any other id answers
// BadAttributeIdInvalid.
void ReadCommonAttribute(const INode& node, uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value);
// Ends a node class's read of its own attribute: status Good and, when
// asked for, the server timestamp.
void FinishAttributeRead(const INode& node, uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value);
// The write-mask bit of a writable common attribute (3 to 7), 0 for others.
uint32_t WriteMaskBitOf(uint32_t attributeId);
// Calls the attribute's setter with the Variant's value of the attribute's
// type (CInvalidTypeException for another type). attributeId is 3 to 7.
void StoreCommonAttribute(INode& node, uint32_t attributeId, const CVariant& value);

// "{Node <NodeId>, <ns> : <name or empty>}".
void Dump(std::wostream& stream, const CNodeId& nodeId, const CQualifiedName& browseName);
void Dump(std::ostream& stream, const CNodeId& nodeId, const CQualifiedName& browseName);

// The node fields an AddNodes record gives: NodeId, BrowseName and, by the
// bits of its node attributes, DisplayName (else the browse name's text
// when it has attributes), Description and WriteMask.
void ReadRecord(const CAddNodesItem& item, CNodeId& nodeId, CQualifiedName& browseName, CLocalizedText& displayName,
                CLocalizedText& description, uint32_t& writeMask);
// A wide text argument that may be null (taken as empty).
std::wstring TextOf(const wchar_t* text);

DateTime Now();

}  // namespace NodeCore

template <class Base, class Interface>
class CNode : public utils::tshared_object<Base, utils::_Ref_count<Base>, std::recursive_mutex>, public Interface {
public:
    using SharedObject = utils::tshared_object<Base, utils::_Ref_count<Base>, std::recursive_mutex>;

    // From an AddNodes record (instances).
    explicit CNode(const CAddNodesItem& item) {
        NodeCore::ReadRecord(item, m_nodeId, m_browseName, m_displayName, m_description, m_writeMask);
    }

    // From explicit values (type nodes). Strings may be null (empty); an
    // empty display text takes the browse name's text, keeping the locale.
    CNode(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
          const wchar_t* displayNameLocale, const wchar_t* displayNameText, const wchar_t* descriptionLocale,
          const wchar_t* descriptionText, uint32_t writeMask)
        : m_nodeId(namespaceIndex, numericId),
          m_browseName(browseNameNamespaceIndex, NodeCore::TextOf(browseName)),
          m_displayName(NodeCore::TextOf(displayNameLocale), NodeCore::TextOf(displayNameText)),
          m_description(NodeCore::TextOf(descriptionLocale), NodeCore::TextOf(descriptionText)),
          m_writeMask(writeMask) {
        if (m_displayName.GetText().empty())
            m_displayName.SetText(m_browseName.GetName());
    }

    ~CNode() override = default;
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    void VisitReferences(IReferenceVisitor& visitor, uint32_t startIndex) override {
        NodeMutexGuard guard(this);
        NodeCore::VisitReferences(m_references, visitor, startIndex);
    }
    void AccessProperties(const PropertyVisitor& visitor, INodeMgt& nodeMgt) override {
        NodeMutexGuard guard(this);
        NodeCore::AccessProperties(*this, nodeMgt, visitor);
    }
    std::list<CReferenceNode> GetReferences() override {
        NodeMutexGuard guard(this);
        return NodeCore::CopyReferences(m_references);
    }
    CExpandedNodeId GetFirstTarget(const CNodeId& referenceTypeId) override {
        NodeMutexGuard guard(this);
        return NodeCore::GetFirstTarget(m_references, referenceTypeId);
    }
    bool HasReference(const CNodeId& referenceTypeId, bool isInverse, const CExpandedNodeId& targetId) override {
        NodeMutexGuard guard(this);
        return NodeCore::HasReference(m_references, referenceTypeId, isInverse, targetId);
    }
    void AddReference(const CNodeId& referenceTypeId, bool isInverse, const CExpandedNodeId& targetId) override {
        NodeMutexGuard guard(this);
        NodeCore::AddReference(m_references, referenceTypeId, isInverse, targetId);
    }
    bool DeleteReference(const CNodeId& referenceTypeId, bool isInverse, const CExpandedNodeId& targetId) override {
        NodeMutexGuard guard(this);
        return NodeCore::DeleteReference(m_references, referenceTypeId, isInverse, targetId);
    }
    void DeleteAllReferences() override {
        NodeMutexGuard guard(this);
        m_references.clear();
    }

    // NodeId, NodeClass, BrowseName, DisplayName, Description, WriteMask.
    // UserWriteMask (7) is read and written but not reported valid.
    bool IsAttributeValid(uint32_t attributeId) const override {
        return attributeId >= AttributeIds::NodeId && attributeId <= AttributeIds::WriteMask;
    }

    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override {
        NodeMutexGuard guard(this);
        NodeCore::ReadCommonAttribute(*this, attributeId, timestampsToReturn, value);
    }

    // A clear write-mask bit answers its status without writing; a Variant
    // of another type throws CInvalidTypeException and writes nothing.
    uint32_t WriteAttribute(uint32_t attributeId, const CDataValue& value) override {
        NodeMutexGuard guard(this);
        const uint32_t bit = NodeCore::WriteMaskBitOf(attributeId);
        if (bit == 0)
            return OpcUa_BadAttributeIdInvalid;
        const uint32_t result = CheckWriteMask(bit);
        if (!IsGoodStatusCode(result))
            return result;
        NodeCore::StoreCommonAttribute(*this, attributeId, value.Value);
        if (DateTimeToTicks(value.ServerTimestamp) != 0)
            this->set_ServerTimestamp(attributeId, value.ServerTimestamp, value.ServerPicoseconds);
        return result;
    }

    void Dump(std::wostream& stream) override {
        NodeMutexGuard guard(this);
        NodeCore::Dump(stream, m_nodeId, m_browseName);
    }
    void Dump(std::ostream& stream) override {
        NodeMutexGuard guard(this);
        NodeCore::Dump(stream, m_nodeId, m_browseName);
    }

    const CNodeId& get_NodeId() const override { return m_nodeId; }
    void set_NodeId(const CNodeId& nodeId) override { m_nodeId = nodeId; }
    int32_t get_NodeClass() const override { return NodeClassOf<Interface>::value; }
    void set_NodeClass(int32_t) override { RaiseNotImplemented(); }
    const CQualifiedName& get_BrowseName() const override { return m_browseName; }
    void set_BrowseName(const CQualifiedName& browseName) override { m_browseName = browseName; }
    const CLocalizedText& get_DisplayName() const override { return m_displayName; }
    void set_DisplayName(const CLocalizedText& displayName) override { m_displayName = displayName; }
    const CLocalizedText& get_Description() const override { return m_description; }
    void set_Description(const CLocalizedText& description) override { m_description = description; }
    uint32_t get_WriteMask() const override { return m_writeMask; }
    void set_WriteMask(uint32_t writeMask) override { m_writeMask = writeMask; }
    uint32_t get_UserWriteMask() const override { return this->get_WriteMask(); }
    void set_UserWriteMask(uint32_t) override { RaiseNotImplemented(); }
    // Nodes keep no server timestamps: every attribute answers the present.
    DateTime get_ServerTimestamp(uint32_t) const override { return NodeCore::Now(); }
    void set_ServerTimestamp(uint32_t, DateTime, uint16_t) override {}

    // Good when the bit is set in WriteMask, else BadNotWritable. Reads
    // WriteMask unlocked: its callers hold the lock.
    virtual uint32_t CheckWriteMask(uint32_t bit) const {
        return (m_writeMask & bit) != 0 ? uint32_t{OpcUa_Good} : uint32_t{OpcUa_BadNotWritable};
    }

protected:
    CNodeId m_nodeId;
    CQualifiedName m_browseName;
    CLocalizedText m_displayName;
    CLocalizedText m_description;
    uint32_t m_writeMask = 0;
    NodeCore::ReferenceList m_references;
};

}  // namespace Opc::Ua
