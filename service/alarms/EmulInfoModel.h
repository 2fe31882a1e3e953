// CEmulInfoModel: one in-memory information model for the whole process,
// shared by every connection. It holds the standard event types in its
// namespace 0 and, in one emulated namespace per server namespace URI, the
// event types the servers define below them; it knows the event types by
// name for the host's filters and translates event-type NodeIds between a
// session's namespace numbering and its own.
//
// Lock order: the model, then a namespace's node management, then a node.
// The model never calls a namespace's Register or Unregister under its own
// lock, so that those may come back to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/SharedObject.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/nodes/IInformationModel.h"

namespace Opc::Ua {
class IObjectType;
}

namespace QvDAS {

class CEmulInfoModel : public utils::tshared_object<CEmulInfoModel, utils::_Ref_count<CEmulInfoModel>>,
                       public Opc::Ua::Sdk::Server::IInformationModel {
public:
    // A session's NamespaceArray: entry i is the URI of server index i.
    using NamespaceTable = Opc::Ua::BuiltInArray<std::wstring>;

    // Use GetInstance; a model of its own serves only the process's one.
    CEmulInfoModel();
    ~CEmulInfoModel() override;

    // The process's model, made with namespace 0 and the standard event
    // types by the first caller. An exception while it is made passes to
    // that caller; the model stays as far as it got.
    static std::shared_ptr<CEmulInfoModel> GetInstance();

    // Node management. The model has no namespace of its own, so the
    // operations on "its" index, URI and positions are BadNotImplemented.
    uint16_t GetNamespaceIndex(const std::wstring& namespaceUri) override;
    uint16_t get_NamespaceIndex() override;
    void set_NamespaceIndex(uint16_t namespaceIndex) override;
    std::wstring GetNamespaceUri(uint16_t namespaceIndex) override;
    std::wstring get_NamespaceUri() override;
    // Always the null NodeId: the model makes no nodes of its own.
    Opc::Ua::CNodeId NewNodeId() override;
    std::vector<std::shared_ptr<Opc::Ua::INode>> Browse(const Opc::Ua::CViewDescription& view,
                                                        const Opc::Ua::CBrowseDescription& description,
                                                        Opc::Ua::CBrowseResult* result) override;
    std::shared_ptr<Opc::Ua::INode> TranslateBrowsePath(const Opc::Ua::CBrowsePath& path,
                                                        Opc::Ua::CBrowsePathResult& result) override;
    std::shared_ptr<Opc::Ua::INode> FindNode(const Opc::Ua::CNodeId& nodeId) override;
    std::shared_ptr<Opc::Ua::INode> TryFindNode(const Opc::Ua::CNodeId& nodeId) override;
    void Register(const std::shared_ptr<Opc::Ua::INode>& node) override;
    void Unregister(const std::shared_ptr<Opc::Ua::INode>& node) override;
    void PushPosition(const std::shared_ptr<Opc::Ua::INode>& typeNode,
                      const Opc::Ua::SymbolicNameMap* symbolicNames) override;
    void PopPosition() override;
    void AddPathElement(const std::shared_ptr<Opc::Ua::INode>& node) override;
    void RemovePathElement(const std::shared_ptr<Opc::Ua::INode>& node) override;
    // RemoveNamespaces.
    void Reset() override;

    // Information model. The namespace list is emptied by ResetModel, Reset
    // and RemoveNamespaces; the type map stays.
    void ResetModel(uint32_t flags) override;
    // In four passes over the namespaces: PrepareTypes, CreateTypes with the
    // event-type flag, CreateInstances, CreateViews.
    void CreateModel() override;
    void ResetNamespaces() override;
    void AddNamespace(const std::shared_ptr<Opc::Ua::Sdk::Server::INamespace>& ns) override;
    void RemoveNamespaces() override;
    std::shared_ptr<Opc::Ua::Sdk::Server::INamespace> GetNamespace(const std::wstring& namespaceUri) override;
    std::shared_ptr<Opc::Ua::Sdk::Server::INamespace> GetNamespaceAt(size_t index) override;
    size_t GetNamespaceCount() override;

    // The model's type node for a server's event type (the expanded NodeId
    // carries the server's index, a numeric id and the index's URI), made
    // and registered below the base type on first meeting, and its name in
    // the type map. Never throws: a failure is traced and gives what was
    // found or made before it, else empty.
    std::shared_ptr<Opc::Ua::IObjectType> EmulSubType(const Opc::Ua::CExpandedNodeId& serverTypeId,
                                                      const std::wstring& name,
                                                      const std::shared_ptr<Opc::Ua::IObjectType>& baseType);
    // An event type from a session's numbering into the model's, in place;
    // traced and left unchanged when its URI is not in the model.
    void MapFromServerEventType(Opc::Ua::CNodeId& eventType, const NamespaceTable& namespaces);
    // An event type from the model's numbering into a session's, in place;
    // never to server index 0. BadInvalidArgument for an index the model
    // does not have; traced and unchanged when the session lacks the URI.
    void mapToServerEventType(Opc::Ua::CNodeId& eventType, const NamespaceTable& namespaces);
    // The type of that exact (case-sensitive) name; the null NodeId, traced,
    // when there is none.
    void get_EventTypeNodeId(const std::wstring& name, Opc::Ua::CNodeId& nodeId);
    // The number of names, then each server subtype with its NodeId.
    void TraceMappedEventTypes();

private:
    // Texts in UTF-16 order, as the names are ordered on every platform.
    struct Utf16Less {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };
    using TypeMap = std::map<std::wstring, Opc::Ua::CNodeId, Utf16Less>;

    // The caller holds the model lock.
    std::shared_ptr<Opc::Ua::Sdk::Server::INamespace> GetNamespaceLocked(const std::wstring& namespaceUri) const;
    // The namespace that files or removes the node: BadInternalError for
    // none, a node without NodeId or of an index the model does not have.
    std::shared_ptr<Opc::Ua::Sdk::Server::INamespace> NamespaceOfNode(const std::shared_ptr<Opc::Ua::INode>& node);
    // Files a subtype's name; a server's type never takes a standard name.
    void MapTypeName(const std::wstring& name, const Opc::Ua::CNodeId& nodeId);

    std::vector<std::shared_ptr<Opc::Ua::Sdk::Server::INamespace>> m_namespaces;
    uint32_t m_typeCreationFlags;
    TypeMap m_typeMap;
};

// Whether namespace 0 holds the standard event types the alarm side relies
// on; traced either way.
void sCreateInfoModel(CEmulInfoModel& model);

}  // namespace QvDAS
