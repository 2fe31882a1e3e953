// For the namespace tests: a type library that records the calls it gets,
// an information model that hands node calls to its namespaces by index,
// and a namespace with a numeric node management of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/model/library/FolderType.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/IInformationModel.h"
#include "uasdk/nodes/ILibrary.h"
#include "uasdk/server/InformationModelDispatch.h"
#include "uasdk/server/Namespace0.h"
#include "uasdk/server/NamespaceBase.h"

namespace Opc::Ua::test {

// Each call as "<operation> <folder's browse name>"; calls whose namespace
// is not `expected` (when set) are marked.
class RecordingLibrary : public ILibrary {
public:
    // In the order of arrival. Nothing here empties the list, so a test that checks several steps
    // clears it in between.
    std::vector<std::wstring> calls;
    // Weak, so that the library does not keep the namespace alive and a test can still watch it
    // being destroyed.
    std::weak_ptr<Sdk::Server::INamespace> expected;

// Defines one override per operation and makes the recorded text from the method name itself, so
// the two cannot drift apart. `PEXOL_RECORDED(CreateViews)` records L"CreateViews" and the folder
// name.
#define PEXOL_RECORDED(Operation) \
    void Operation(const Namespace& ns, const Folder& folder) override { Record(L## #Operation, ns, folder); }
    PEXOL_RECORDED(CreateReferenceTypes)
    PEXOL_RECORDED(RemoveReferenceTypes)
    PEXOL_RECORDED(CreateDataTypes)
    PEXOL_RECORDED(RemoveDataTypes)
    PEXOL_RECORDED(CreateVariableTypes)
    PEXOL_RECORDED(RemoveVariableTypes)
    PEXOL_RECORDED(CreateObjectTypes)
    PEXOL_RECORDED(RemoveObjectTypes)
    PEXOL_RECORDED(CreateEventTypes)
    PEXOL_RECORDED(RemoveEventTypes)
    PEXOL_RECORDED(CreateInstances)
    PEXOL_RECORDED(RemoveInstances)
    PEXOL_RECORDED(CreateViews)
    PEXOL_RECORDED(RemoveViews)
#undef PEXOL_RECORDED

private:
    // An empty folder pointer is recorded as "-" instead of being dereferenced, so the mistake
    // shows up in the compared list. A normal entry reads "CreateViews Views".
    void Record(const wchar_t* operation, const Namespace& ns, const Folder& folder) {
        std::wstring call = std::wstring(operation) + L" " + (folder ? folder->get_BrowseName().GetName() : L"-");
        // `expired` is also true when `expected` was never set or its namespace is gone; the check
        // is skipped then and the call is recorded unmarked.
        if (!expected.expired() && ns != expected.lock())
            call += L" (another namespace)";
        calls.push_back(call);
    }
};

// The namespaces at their indexes; counts the URI lookups it answers.
class TestInformationModel : public Sdk::Server::IInformationModel {
public:
    // Counts both directions, URI to index and index to URI. The increment comes first in each
    // method, so failed lookups count too.
    int uriLookups = 0;

    // The result is the position in the list, which equals the index that `AddNamespace` gave out.
    // If two namespaces share a URI, the first one wins.
    uint16_t GetNamespaceIndex(const std::wstring& namespaceUri) override {
        ++uriLookups;
        for (size_t i = 0; i < m_namespaces.size(); ++i)
            if (m_namespaces[i]->get_NamespaceUri() == namespaceUri)
                return static_cast<uint16_t>(i);
        ThrowInvalidArgument();
    }
    // The model has no index of its own: it reports 0 and ignores whatever is set.
    uint16_t get_NamespaceIndex() override { return 0; }
    void set_NamespaceIndex(uint16_t) override {}
    std::wstring GetNamespaceUri(uint16_t namespaceIndex) override {
        ++uriLookups;
        // An index equal to the count is already out of range: with two namespaces, 0 and 1 are
        // valid and 2 throws.
        if (namespaceIndex >= m_namespaces.size())
            ThrowInvalidArgument();
        return m_namespaces[namespaceIndex]->get_NamespaceUri();
    }
    std::wstring get_NamespaceUri() override { return {}; }
    // Raises an error instead of returning a dummy id, so a test that comes to depend on this call
    // fails visibly.
    CNodeId NewNodeId() override { RaiseNotImplemented(); }
    std::vector<std::shared_ptr<INode>> Browse(const CViewDescription& view, const CBrowseDescription& description,
                                               CBrowseResult* result) override {
        // The index in the id of the starting node selects the namespace, which then does the
        // browsing and fills the result.
        return Sdk::Server::NamespaceForNodeId(m_namespaces, description.NodeId, false)
            ->Browse(view, description, result);
    }
    std::shared_ptr<INode> TranslateBrowsePath(const CBrowsePath&, CBrowsePathResult&) override {
        RaiseNotImplemented();
    }
    // Chooses the namespace by the index in the id and leaves the search to it. This is the way
    // from one namespace to the nodes of another. `TryFindNode` takes the same route, but calls
    // the variant that can answer with null.
    std::shared_ptr<INode> FindNode(const CNodeId& nodeId) override {
        return Sdk::Server::NamespaceForNodeId(m_namespaces, nodeId)->FindNode(nodeId);
    }
    std::shared_ptr<INode> TryFindNode(const CNodeId& nodeId) override {
        return Sdk::Server::NamespaceForNodeId(m_namespaces, nodeId)->TryFindNode(nodeId);
    }
    // The node itself selects the namespace here, so registering and unregistering a given node
    // reach the same one as long as its namespace index does not change.
    void Register(const std::shared_ptr<INode>& node) override {
        Sdk::Server::NamespaceForNode(m_namespaces, *node)->Register(node);
    }
    void Unregister(const std::shared_ptr<INode>& node) override {
        Sdk::Server::NamespaceForNode(m_namespaces, *node)->Unregister(node);
    }
    void PushPosition(const std::shared_ptr<INode>&, const SymbolicNameMap*) override { RaiseNotImplemented(); }
    void PopPosition() override { RaiseNotImplemented(); }
    // Path elements are accepted and ignored, unlike the position calls above, which raise an
    // error.
    void AddPathElement(const std::shared_ptr<INode>&) override {}
    void RemovePathElement(const std::shared_ptr<INode>&) override {}
    void Reset() override {}

    void ResetModel(uint32_t) override {}
    void CreateModel() override {}
    void ResetNamespaces() override {}
    void AddNamespace(const std::shared_ptr<Sdk::Server::INamespace>& ns) override {
        // The index is the size before the insertion, so the first namespace gets 0 and the next
        // 1. Both URI lookups rely on position and index being equal. A namespace that was given
        // an index earlier keeps that one and would break the match.
        ns->set_NamespaceIndex(static_cast<uint16_t>(m_namespaces.size()));
        m_namespaces.push_back(ns);
    }
    void RemoveNamespaces() override { m_namespaces.clear(); }
    // Finds nothing for any URI; tests reach a namespace by position or through the pointer they
    // hold.
    std::shared_ptr<Sdk::Server::INamespace> GetNamespace(const std::wstring&) override { return {}; }
    // `at` checks the range and throws `std::out_of_range` for a position past the end.
    std::shared_ptr<Sdk::Server::INamespace> GetNamespaceAt(size_t index) override { return m_namespaces.at(index); }
    size_t GetNamespaceCount() override { return m_namespaces.size(); }

private:
    std::vector<std::shared_ptr<Sdk::Server::INamespace>> m_namespaces;
};

// A namespace over a numeric node management of its own, ids 1 and up, as
// the namespaces an information model adds beside namespace 0.
class OwnNamespace : public Sdk::Server::CNamespaceBase {
public:
    // The new object is handed out through `SharedFromThisAs`. Do not wrap the raw pointer in
    // another `shared_ptr`, which would add a second, independent owner and delete the object
    // twice.
    static std::shared_ptr<OwnNamespace> Make(const std::shared_ptr<INodeMgt>& model, const wchar_t* uri,
                                              std::shared_ptr<ILibrary> library = {}) {
        auto nodeMgt = std::make_unique<Sdk::Server::CNumericNodeMgt>(model, 1, 0xFFFFFFFF);
        return (new OwnNamespace(std::move(nodeMgt), uri, std::move(library)))->SharedFromThisAs<OwnNamespace>();
    }
    // The base is initialized before the member, so `nodeMgt.get()` is read while the parameter
    // still owns the object; only then does ownership move to `m_nodeMgt`. The two null pointers
    // are the type tables that `GetTypeTables` returns.
    OwnNamespace(std::unique_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt, const wchar_t* uri,
                 std::shared_ptr<ILibrary> library)
        : CNamespaceBase(nodeMgt.get(), uri, std::move(library), nullptr, nullptr), m_nodeMgt(std::move(nodeMgt)) {}

private:
    // The only owner of the node management; the base class receives just a raw pointer to it.
    std::unique_ptr<Sdk::Server::CNumericNodeMgt> m_nodeMgt;
};

// The numeric target ids (namespace 0) of the node's references of that
// type and direction.
inline std::vector<uint32_t> ReferenceTargets(INode& node, uint32_t referenceType, bool isInverse) {
    std::vector<uint32_t> targets;
    // Keeps the order of the node's reference list and any duplicates, so callers can compare the
    // order of creation too.
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == CNodeId(0, referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return targets;
}

// Namespace 0 of a test model. The type singletons namespace 0 registers
// are released at the end, while its folders are there.
class Namespace0Test : public ::testing::Test {
protected:
    void TearDown() override { ReleaseTypes(); }
    void ReleaseTypes() {
        // A test that never fetched a namespace, or has let go of it, has nothing to release
        // against.
        if (!ns0)
            return;
        // The folders are missing in a new namespace and after a Reset. They are made here first,
        // so the release below also works for tests that never created types.
        if (!ns0->FoldersCreated())
            ns0->CreateTypes(0);
        // The subtype goes before its base type, the reverse of the order in which they depend on
        // each other.
        CFolderType::ReleaseInstance(ns0);
        CBaseObjectType::ReleaseInstance(ns0);
    }
    static std::vector<uint32_t> Targets(INode& node, uint32_t referenceType, bool isInverse) {
        return ReferenceTargets(node, referenceType, isInverse);
    }

    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<RecordingLibrary> library = std::make_shared<RecordingLibrary>();
    // Declared last, so this reference is dropped before those to the library and the model. Each
    // test fills it itself, with or without the library.
    std::shared_ptr<Sdk::Server::CNamespace0> ns0;
};

}  // namespace Opc::Ua::test
