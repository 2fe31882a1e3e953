// Concrete nodes of the seven node classes for the node-core tests: the
// node record with the operations of the later node classes stubbed out.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/BaseDataType.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/Node.h"
#include "uasdk/nodes/ReferencesType.h"

namespace Opc::Ua::test {

// Counts the test nodes destroyed so far.
inline std::atomic<int> g_nodesDestroyed{0};

// Wraps a node class and inherits its constructors, so a test can count deletions without the
// class itself knowing. The override on the destructor compiles only while Node's destructor is
// virtual, which is also what lets a delete through a base pointer reach the counter.
template <class Node>
class CountedNode : public Node {
public:
    using Node::Node;
    // Runs before the destructors of Node and its bases. The counter is atomic because the last
    // pointer may be dropped on a thread other than the one that reads it.
    ~CountedNode() override { ++g_nodesDestroyed; }
};

// The class passes itself to CNode as the first argument and the interface it implements as the
// second. The type and child lookups answer empty pointers, so code under test that follows them
// has to cope with null.
class TestObject : public CNode<TestObject, IObject> {
public:
    using CNode::CNode;
    std::shared_ptr<IType> GetTypeDefinition() override { return {}; }
    std::shared_ptr<INode> GetChild(const std::wstring&) override { return {}; }
    uint8_t get_EventNotifier() const override { return 0; }
    // Raises instead of ignoring the call, so a test that reaches this setter by accident fails
    // rather than passing with the value dropped.
    void set_EventNotifier(uint8_t) override { RaiseNotImplemented(); }
};

// A variable that holds a value and nothing else.
class TestVariable : public CNode<TestVariable, IVariable> {
public:
    using CNode::CNode;
    std::shared_ptr<IType> GetTypeDefinition() override { return {}; }
    std::shared_ptr<INode> GetChild(const std::wstring&) override { return {}; }
    CVariant GetValue() override { return m_value; }
    // Takes a variant of any type, ignores the status and notifies nobody. Tests of type checks,
    // stored status or notifications need the real variable classes instead.
    void SetValue(const CVariant& value, uint32_t) override { m_value = value; }
    // Nothing in this class assigns m_dataType, so the answer stays the default-constructed
    // NodeId.
    const CNodeId& get_DataType() override { return m_dataType; }
    void set_DataType(const CNodeId&) override { RaiseNotImplemented(); }
    // Rank -1 is a scalar in OPC UA, which agrees with the empty dimensions answered below.
    int32_t get_ValueRank() override { return -1; }
    void set_ValueRank(int32_t) override { RaiseNotImplemented(); }
    BuiltInArray<uint32_t> get_ArrayDimensions() override { return {}; }
    void set_ArrayDimensions(const BuiltInArray<uint32_t>&) override { RaiseNotImplemented(); }
    // Level 3 is the CurrentRead bit (1) plus the CurrentWrite bit (2).
    uint8_t get_AccessLevel() override { return 3; }
    void set_AccessLevel(uint8_t) override { RaiseNotImplemented(); }
    uint8_t get_UserAccessLevel() override { return 3; }
    void set_UserAccessLevel(uint8_t) override { RaiseNotImplemented(); }
    double get_MinimumSamplingInterval() override { return -1.0; }
    void set_MinimumSamplingInterval(double) override { RaiseNotImplemented(); }
    bool get_Historizing() override { return false; }
    void set_Historizing(bool) override { RaiseNotImplemented(); }
    DateTime get_SourceTimestamp(uint32_t) override { return DateTime(); }
    void set_SourceTimestamp(uint32_t, DateTime, uint16_t) override {}
    void ReadValue(const CNumericRange&, int32_t, CDataValue&) override { RaiseNotImplemented(); }
    // There is no return statement, so this and the similar stubs with a result rely on
    // RaiseNotImplemented never returning.
    uint32_t WriteValue(const CNumericRange&, const CDataValue&) override { RaiseNotImplemented(); }

private:
    CVariant m_value;
    CNodeId m_dataType;
};

class TestMethod : public CNode<TestMethod, IMethod> {
public:
    using CNode::CNode;
    bool get_Executable() override { return false; }
    void set_Executable(bool) override { RaiseNotImplemented(); }
    bool get_UserExecutable() override { return false; }
    void set_UserExecutable(bool) override { RaiseNotImplemented(); }
    void Call(const std::shared_ptr<INodeMgt>&, const CCallMethodRequest&, CCallMethodResult&) override {
        RaiseNotImplemented();
    }
};

// The type operations, stubbed, on top of a type node class.
template <class Node>
class WithTypeOperations : public Node {
public:
    using Node::Node;
    // The member operations from here on do nothing and succeed, unlike the raising setters: a
    // type node can be taken through its set-up and tear-down calls without any effect on the node
    // management passed in.
    void CreateTypeMembers(const std::shared_ptr<INodeMgt>&) override {}
    void Initialize(const std::shared_ptr<INodeMgt>&) override {}
    void Uninitialize(const std::shared_ptr<INodeMgt>&) override {}
    std::shared_ptr<IType> GetSuperType() override { return {}; }
    // Creation answers an empty pointer and no error, so a caller that uses the result without a
    // check fails at that point.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem&) override { return {}; }
    std::shared_ptr<INode> CreateInstance(const CAddNodesItem&, const std::shared_ptr<INodeMgt>&, bool) override {
        return {};
    }
    void InitializeInstance(const std::shared_ptr<INode>&, const CAddNodesItem&, const std::shared_ptr<INodeMgt>&,
                            bool) override {}
    void DeclarationChildrenHook(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {}
    void ChildrenHook(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {}
    void OnInstanceCreated(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {}
    // A type counts as a subtype of itself alone, which fits GetSuperType answering null. The
    // explicit this-> is needed because get_NodeId comes from a base that depends on the template
    // parameter.
    bool IsSubtypeOf(const CNodeId& typeId) override { return typeId == this->get_NodeId(); }
    void RemoveInstance(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&, bool, bool) override {}
    void DetachInstance(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&, bool) override {}
};

// CNode is given the finished class, not the WithTypeOperations layer between them. The
// constructors reach this class through two inheriting steps, so both using declarations are
// needed.
class TestObjectType : public WithTypeOperations<CNode<TestObjectType, IObjectType>> {
public:
    using WithTypeOperations::WithTypeOperations;
    bool get_IsAbstract() const override { return true; }
    void set_IsAbstract(bool) override { RaiseNotImplemented(); }
    void CallMethod(const std::shared_ptr<INode>&, const CQualifiedName&, const BuiltInArray<CVariant>&,
                    BuiltInArray<CVariant>&) override {
        RaiseNotImplemented();
    }
    void CallTypeMethod(const CQualifiedName&, const BuiltInArray<CVariant>&, BuiltInArray<CVariant>&) override {
        RaiseNotImplemented();
    }
};

class TestVariableType : public WithTypeOperations<CNode<TestVariableType, IVariableType>> {
public:
    using WithTypeOperations::WithTypeOperations;
    bool get_IsAbstract() const override { return false; }
    void set_IsAbstract(bool) override { RaiseNotImplemented(); }
    // Hands out a reference to the member: it shows later set_Value calls and is valid only as
    // long as the node lives.
    const CVariant& get_Value() const override { return m_value; }
    void set_Value(const CVariant& value) override { m_value = value; }
    const CNodeId& get_DataType() const override { return m_dataType; }
    void set_DataType(const CNodeId& dataType) override { m_dataType = dataType; }
    int32_t get_ValueRank() const override { return 0; }
    void set_ValueRank(int32_t) override {}
    const BuiltInArray<uint32_t>& get_ArrayDimensions() const override { return m_dimensions; }
    void set_ArrayDimensions(const BuiltInArray<uint32_t>& dimensions) override { m_dimensions = dimensions; }

private:
    CVariant m_value;
    CNodeId m_dataType;
    BuiltInArray<uint32_t> m_dimensions;
};

using TestReferenceType = WithTypeOperations<CReferencesType>;
using TestDataType = WithTypeOperations<CBaseDataType>;

// A node on the heap, owned from the start through its own block.
template <class T, class... Args>
std::shared_ptr<T> MakeNode(Args&&... args) {
    // Nothing owns the raw pointer until SharedFromThis has made the control block on the next
    // line, so no other step belongs between the two.
    T* node = new T(std::forward<Args>(args)...);
    // The aliasing constructor shares the block made by SharedFromThis but points at T, since that
    // accessor may answer a base: a CountedNode<TestObject> yields a TestObject pointer. Building
    // shared_ptr<T>(node) directly would start a second block and delete the node twice.
    return std::shared_ptr<T>(node->SharedFromThis(), node);
}

// A type node made from explicit values: NodeId ns=0;i=id, browse name in
// namespace 0, no description, WriteMask 0.
template <class T>
std::shared_ptr<T> MakeTypeNode(uint32_t id, const wchar_t* browseName, const wchar_t* displayLocale = L"",
                                const wchar_t* displayText = L"") {
    // Forwarding deduces a plain 0 as int, so the braces fix the integer types the constructor is
    // to see. The pairs are namespace and id, namespace and browse name, then locale and text of
    // the display name and of the description.
    return MakeNode<T>(uint16_t{0}, id, uint16_t{0}, browseName, displayLocale, displayText, L"", L"", uint32_t{0});
}

}  // namespace Opc::Ua::test
