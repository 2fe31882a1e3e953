// CNamespaceRoot: what every namespace object is built on. It serves the
// node management operations through the node management object it is given
// (not owned: a namespace may embed its own), answers its own URI and index
// itself, finds the standard folders of namespace 0 for the creation and
// removal steps, and hands each step to a hook. The hooks call the type
// library when one is set and do nothing otherwise; namespaces that make
// their types themselves override them.
//
// The namespace's own recursive mutex (the shared-object part) guards the
// supported services; the creation and removal steps take no lock of their
// own and rely on the node management's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "uasdk/nodes/INamespace.h"
#include "uasdk/nodes/RegistrationPosition.h"

namespace Opc::Ua {
class ILibrary;
}

namespace Opc::Ua::Sdk::Server {

class CNamespaceHandlerPart;

class CNamespaceRoot : public utils::tshared_object<CNamespaceRoot, utils::_Ref_count<CNamespaceRoot>>,
                       public INamespace,
                       public Opc::Ua::IPositionQuery,
                       public utils::tobserver<CNamespaceRoot>,
                       public utils::tnotifier<CNamespaceRoot> {
public:
    // The library and the tables may be empty.
    CNamespaceRoot(INodeMgt* nodeMgt, std::wstring namespaceUri, std::shared_ptr<ILibrary> library,
                   DataTypeTableRef dataTypes, EnumTypeTableRef enumTypes);
    ~CNamespaceRoot() override;
    CNamespaceRoot(const CNamespaceRoot&) = delete;
    CNamespaceRoot& operator=(const CNamespaceRoot&) = delete;

    // Its own index for its own URI, else the node management's answer.
    uint16_t GetNamespaceIndex(const std::wstring& namespaceUri) override;
    uint16_t get_NamespaceIndex() override;
    void set_NamespaceIndex(uint16_t namespaceIndex) override;
    // Its own URI for its own index, else the node management's answer.
    std::wstring GetNamespaceUri(uint16_t namespaceIndex) override;
    std::wstring get_NamespaceUri() override;
    CNodeId NewNodeId() override;
    std::vector<std::shared_ptr<INode>> Browse(const CViewDescription& view, const CBrowseDescription& description,
                                               CBrowseResult* result) override;
    std::shared_ptr<INode> TranslateBrowsePath(const CBrowsePath& path, CBrowsePathResult& result) override;
    std::shared_ptr<INode> FindNode(const CNodeId& nodeId) override;
    std::shared_ptr<INode> TryFindNode(const CNodeId& nodeId) override;
    void Register(const std::shared_ptr<INode>& node) override;
    void Unregister(const std::shared_ptr<INode>& node) override;
    void PushPosition(const std::shared_ptr<INode>& typeNode, const SymbolicNameMap* symbolicNames) override;
    void PopPosition() override;
    void AddPathElement(const std::shared_ptr<INode>& node) override;
    void RemovePathElement(const std::shared_ptr<INode>& node) override;
    // The node management's answer: types made through the namespace ask it
    // whether they are inside a registration position.
    bool IsPositionOpen() override;
    void Reset() override;

    uint64_t GetSupportedServices() override;
    void GetTypeTables(DataTypeTableRef* dataTypes, EnumTypeTableRef* enumTypes) override;
    // A trace scope only.
    void PrepareTypes() override;
    // A missing folder ends the step with FindNode's exception; the groups
    // before it stay.
    void CreateTypes(uint32_t flags) override;
    void RemoveTypes(uint32_t flags) override;
    // On the Objects folder (85).
    void CreateInstances() override;
    // A trace scope only.
    void RemoveInstances() override;
    // On the Views folder (87).
    void CreateViews() override;
    // A trace scope only.
    void RemoveViews() override;

    // Nothing: a namespace ignores what it observes.
    void dispatch_notification_event(const utils::notification_param& param) override;

protected:
    virtual void OnCreateInstances(const std::shared_ptr<INode>& folder);
    virtual void OnRemoveInstances(const std::shared_ptr<INode>& folder);
    virtual void OnCreateViews(const std::shared_ptr<INode>& folder);
    virtual void OnRemoveViews(const std::shared_ptr<INode>& folder);
    virtual void OnCreateReferenceTypes(const std::shared_ptr<INode>& folder);
    virtual void OnRemoveReferenceTypes(const std::shared_ptr<INode>& folder);
    virtual void OnCreateDataTypes(const std::shared_ptr<INode>& folder);
    virtual void OnRemoveDataTypes(const std::shared_ptr<INode>& folder);
    virtual void OnCreateVariableTypes(const std::shared_ptr<INode>& folder);
    virtual void OnRemoveVariableTypes(const std::shared_ptr<INode>& folder);
    virtual void OnCreateObjectTypes(const std::shared_ptr<INode>& folder);
    virtual void OnRemoveObjectTypes(const std::shared_ptr<INode>& folder);
    virtual void OnCreateEventTypes(const std::shared_ptr<INode>& folder);
    virtual void OnRemoveEventTypes(const std::shared_ptr<INode>& folder);

    // This namespace as the library's argument.
    std::shared_ptr<INamespace> Self();

private:
    friend class CNamespaceHandlerPart;
    void AddSupportedServices(uint64_t services);
    // The type groups selected by flags, in creation order or backwards.
    void RunTypeGroups(uint32_t flags, bool create);
    // The folder of namespace 0 with that id, then the hook with it.
    void RunOnFolder(uint32_t folderId, void (CNamespaceRoot::*hook)(const std::shared_ptr<INode>&));

    INodeMgt* m_nodeMgt;
    DataTypeTableRef m_dataTypes;
    EnumTypeTableRef m_enumTypes;
    std::shared_ptr<ILibrary> m_library;
    std::wstring m_namespaceUri;
    uint64_t m_supportedServices = 0;
};

}  // namespace Opc::Ua::Sdk::Server
