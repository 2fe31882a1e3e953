// Nodes, reference types and a recording information model for the node
// management tests.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {

// An object (ns, id) with its browse name in the same namespace; id 0 gives
// a null NodeId.
inline std::shared_ptr<TestObject> Object(uint16_t ns, uint32_t id, const wchar_t* name) {
    return MakeNode<TestObject>(ns, id, ns, name, L"", L"", L"", L"", uint32_t{0});
}

inline std::shared_ptr<TestVariable> Variable(uint16_t ns, uint32_t id, const wchar_t* name) {
    return MakeNode<TestVariable>(ns, id, ns, name, L"", L"", L"", L"", uint32_t{0});
}

// A reference type of namespace 0 whose super types are listed.
class ReferenceType : public TestReferenceType {
public:
    ReferenceType(uint32_t id, const wchar_t* name, std::vector<uint32_t> superTypes)
        : TestReferenceType(uint16_t{0}, id, uint16_t{0}, name, L"", L"", L"", L"", uint32_t{0}),
          m_superTypes(std::move(superTypes)) {}
    bool IsSubtypeOf(const CNodeId& typeId) override {
        if (typeId == get_NodeId())
            return true;
        for (uint32_t id : m_superTypes)
            if (typeId == CNodeId(0, id))
                return true;
        return false;
    }

private:
    std::vector<uint32_t> m_superTypes;
};

// The status code of the exception `call` throws; 0 when it throws none.
inline uint32_t StatusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CStatusCodeException& e) {
        return e.GetStatusCode();
    }
    return 0;
}

// An information model that records the node calls handed to it, answers
// FindNode from its own list and runs `onCall` inside each recorded call.
class RecordingModel : public INodeMgt {
public:
    std::function<void()> onCall;

    std::vector<std::wstring> calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    void Add(const std::shared_ptr<INode>& node) { m_nodes.push_back(node); }

    uint16_t GetNamespaceIndex(const std::wstring&) override { ThrowInvalidArgument(); }
    uint16_t get_NamespaceIndex() override { RaiseNotImplemented(); }
    void set_NamespaceIndex(uint16_t) override { RaiseNotImplemented(); }
    std::wstring GetNamespaceUri(uint16_t) override { ThrowInvalidArgument(); }
    std::wstring get_NamespaceUri() override { RaiseNotImplemented(); }
    CNodeId NewNodeId() override { return {}; }
    std::vector<std::shared_ptr<INode>> Browse(const CViewDescription&, const CBrowseDescription&,
                                               CBrowseResult*) override {
        RaiseNotImplemented();
    }
    std::shared_ptr<INode> TranslateBrowsePath(const CBrowsePath&, CBrowsePathResult&) override {
        RaiseNotImplemented();
    }
    std::shared_ptr<INode> FindNode(const CNodeId& nodeId) override {
        Record(L"FindNode");
        for (const auto& node : m_nodes)
            if (node->get_NodeId() == nodeId)
                return node;
        ThrowStatusCode(0x80340000u);
    }
    std::shared_ptr<INode> TryFindNode(const CNodeId& nodeId) override { return FindNode(nodeId); }
    void Register(const std::shared_ptr<INode>& node) override { Record(L"Register " + Name(node)); }
    void Unregister(const std::shared_ptr<INode>& node) override { Record(L"Unregister " + Name(node)); }
    void PushPosition(const std::shared_ptr<INode>& node, const SymbolicNameMap*) override {
        Record(L"PushPosition " + Name(node));
    }
    void PopPosition() override { Record(L"PopPosition"); }
    void AddPathElement(const std::shared_ptr<INode>& node) override { Record(L"AddPathElement " + Name(node)); }
    void RemovePathElement(const std::shared_ptr<INode>& node) override { Record(L"RemovePathElement " + Name(node)); }
    void Reset() override {}

private:
    static std::wstring Name(const std::shared_ptr<INode>& node) { return node->get_BrowseName().GetName(); }
    void Record(const std::wstring& call) {
        {
            std::lock_guard lock(m_lock);
            m_calls.push_back(call);
        }
        if (onCall)
            onCall();
    }

    std::mutex m_lock;
    std::vector<std::wstring> m_calls;
    std::vector<std::shared_ptr<INode>> m_nodes;
};

// Reference types of namespace 0 as the tests use them.
enum : uint32_t {
    HierarchicalReferences = 33,
    Organizes = 35,
    HasTypeDefinition = 40,
    HasProperty = 46,
    HasComponent = 47,
};

// A small address space in namespace 0:
//   Source -Organizes-> A (Object, HasTypeDefinition -> T)
//   Source -HasComponent-> B (Variable)
//   Source -HasProperty-> C (Variable)
//   Source <-Organizes- D (Object)
//   Source -HasTypeDefinition-> T (ObjectType)
//   A -HasComponent-> X (Variable)
// with the four reference types, the hierarchical ones below 33.
struct SmallSpace {
    std::shared_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    std::shared_ptr<TestObject> source = Object(0, 5000, L"Source");
    std::shared_ptr<TestObject> a = Object(0, 5001, L"A");
    std::shared_ptr<TestVariable> b = Variable(0, 5002, L"B");
    std::shared_ptr<TestVariable> c = Variable(0, 5003, L"C");
    std::shared_ptr<TestObject> d = Object(0, 5004, L"D");
    std::shared_ptr<TestObjectType> t = MakeTypeNode<TestObjectType>(5005, L"T");
    std::shared_ptr<TestVariable> x = Variable(0, 5006, L"X");

    SmallSpace() {
        nodeMgt->set_NamespaceIndex(0);
        for (auto type :
             {MakeNode<ReferenceType>(HierarchicalReferences, L"HierarchicalReferences", std::vector<uint32_t>{}),
              MakeNode<ReferenceType>(Organizes, L"Organizes", std::vector<uint32_t>{33}),
              MakeNode<ReferenceType>(HasTypeDefinition, L"HasTypeDefinition", std::vector<uint32_t>{}),
              MakeNode<ReferenceType>(HasProperty, L"HasProperty", std::vector<uint32_t>{33}),
              MakeNode<ReferenceType>(HasComponent, L"HasComponent", std::vector<uint32_t>{33})})
            nodeMgt->Register(type);
        for (const std::shared_ptr<INode>& node : std::vector<std::shared_ptr<INode>>{source, a, b, c, d, t, x})
            nodeMgt->Register(node);
        source->AddReference(CNodeId(0, Organizes), false, a->get_NodeId());
        source->AddReference(CNodeId(0, HasComponent), false, b->get_NodeId());
        source->AddReference(CNodeId(0, HasProperty), false, c->get_NodeId());
        source->AddReference(CNodeId(0, Organizes), true, d->get_NodeId());
        source->AddReference(CNodeId(0, HasTypeDefinition), false, t->get_NodeId());
        a->AddReference(CNodeId(0, HasTypeDefinition), false, t->get_NodeId());
        a->AddReference(CNodeId(0, HasComponent), false, x->get_NodeId());
    }
};

}  // namespace Opc::Ua::test
