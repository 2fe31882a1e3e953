// A namespace 0 with every generated model class made, for the tests of the
// event, condition and alarm types, and a namespace 1 behind it, so a child
// record may ask for a NodeId of another namespace. Helpers read the
// children of a node as the type made them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/uasdk/model/ModelClassesTest.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/nodes/BaseVariable.h"

namespace Opc::Ua::test {

inline constexpr uint32_t BadNotImplemented = 0x80400000;
inline constexpr uint32_t BadTypeMismatch = 0x80740000;
inline constexpr uint32_t BadArgumentsMissing = 0x80760000;

using Names = std::vector<std::wstring>;

// BaseEventType's fields, in the order every event gets them.
inline const Names EventFields = {L"EventId",     L"EventType", L"SourceNode", L"SourceName", L"Time",
                                  L"ReceiveTime", L"LocalTime", L"Message",    L"Severity"};

inline Names Join(std::initializer_list<Names> parts) {
    Names all;
    for (const Names& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Hands the nodes of namespace 1 to a node management of their own.
class NamespaceOneModel : public RecordingModel {
public:
    std::shared_ptr<Sdk::Server::CNumericNodeMgt> one =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);

    NamespaceOneModel() { one->set_NamespaceIndex(1); }
    void Register(const std::shared_ptr<INode>& node) override { one->Register(node); }
    void Unregister(const std::shared_ptr<INode>& node) override { one->Unregister(node); }
    std::shared_ptr<INode> FindNode(const CNodeId& nodeId) override { return one->FindNode(nodeId); }
    std::shared_ptr<INode> TryFindNode(const CNodeId& nodeId) override { return one->TryFindNode(nodeId); }
};

class EventModelTest : public ModelClassesTest {
protected:
    EventModelTest() {
        nodeMgt = std::make_shared<Sdk::Server::CNumericNodeMgt>(model, 100000, 0xFFFFFFFF);
        ns = nodeMgt;
    }
    void SetUp() override {
        ModelClassesTest::SetUp();
        MakeAll();
    }

    std::shared_ptr<INode> Node(uint32_t id) { return ns->FindNode(Ns0(id)); }

    // The forward HasProperty and HasComponent targets of the node, in its
    // order.
    static std::vector<CNodeId> ChildIds(INode& node) {
        std::vector<CNodeId> ids;
        for (const CReferenceNode& reference : node.GetReferences())
            if (!reference.IsInverse &&
                (reference.ReferenceTypeId == Ns0(HasProperty) || reference.ReferenceTypeId == Ns0(HasComponent)))
                ids.push_back(reference.TargetId.GetNodeId());
        return ids;
    }
    static std::vector<uint32_t> Numbers(const std::vector<CNodeId>& ids) {
        std::vector<uint32_t> numbers;
        for (const CNodeId& id : ids)
            numbers.push_back(id.GetNumeric());
        return numbers;
    }
    std::shared_ptr<INode> Find(const CNodeId& id) {
        return id.GetNamespaceIndex() == 1 ? model->one->TryFindNode(id) : ns->TryFindNode(id);
    }
    std::vector<std::shared_ptr<INode>> Children(INode& node) {
        std::vector<std::shared_ptr<INode>> children;
        for (const CNodeId& id : ChildIds(node))
            children.push_back(Find(id));
        return children;
    }
    std::vector<std::wstring> ChildNames(INode& node) {
        std::vector<std::wstring> names;
        for (const std::shared_ptr<INode>& child : Children(node))
            names.push_back(child ? child->get_BrowseName().GetName() : L"(not registered)");
        return names;
    }
    // The child of that browse name by the node's references; empty without.
    std::shared_ptr<INode> ChildNamed(INode& node, const std::wstring& name) {
        for (const std::shared_ptr<INode>& child : Children(node))
            if (child && child->get_BrowseName().GetName() == name)
                return child;
        return nullptr;
    }
    // The targets of the node's forward references of that type.
    static std::vector<uint32_t> Targets(INode& node, uint32_t referenceType) {
        std::vector<uint32_t> targets;
        for (const CReferenceNode& reference : node.GetReferences())
            if (!reference.IsInverse && reference.ReferenceTypeId == Ns0(referenceType))
                targets.push_back(reference.TargetId.GetNodeId().GetNumeric());
        return targets;
    }
    static std::vector<uint32_t> Rules(INode& node) { return Targets(node, HasModellingRule); }

    std::shared_ptr<NamespaceOneModel> model = std::make_shared<NamespaceOneModel>();
};

// An Object record under the fixture's parent (5000) asking for ns=0;i=id.
inline std::unique_ptr<CAddObject> EventRecord(uint32_t id, const wchar_t* name = L"Event") {
    return std::make_unique<CAddObject>(Ns0(5000), Ns0(HasComponent), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
}

// Method inputs of the event types' tests.
inline CVariant UInt32(uint32_t value) {
    CVariant variant;
    variant.SetUInt32(value);
    return variant;
}

inline CVariant Int32(int32_t value) {
    CVariant variant;
    variant.SetInt32(value);
    return variant;
}

inline std::string Hex(uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return text;
}

// What a call ends in: "" when it returns, "Invalid type" for the type
// exception of an argument, else the status code in hex.
inline std::string Outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const CInvalidTypeException&) {
        return "Invalid type";
    } catch (const CStatusCodeException& e) {
        return Hex(e.GetStatusCode());
    }
    return "";
}

}  // namespace Opc::Ua::test
