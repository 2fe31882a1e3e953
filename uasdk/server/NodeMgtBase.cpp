/*
 * Keeps the nodes of one namespace in a map from numeric identifier to node and answers look-ups,
 * browses and path translations for it. Find does the look-up work: FindNode and TryFindNode
 * differ only in the flag they pass. Ids and nodes of another namespace go on to the information
 * model, in Find as in Register and Unregister. m_lock guards the map and the namespace index. The
 * index has to be set before nodes are registered, since it tells own nodes from foreign ones.
 */
#include "uasdk/server/NodeMgtBase.h"

#include <sstream>

#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/server/BrowseHandler.h"
#include "uasdk/server/PathFinder.h"

namespace Opc::Ua::Sdk::Server {

namespace {

constexpr uint16_t UnsetNamespaceIndex = 0xFFFF;
constexpr uint32_t NoLimit = 0xFFFFFFFF;

// A null id is reported as BadNodeIdInvalid, any other as BadNodeIdUnknown, so a caller can tell
// an unset id from one that names no node here.
[[noreturn]] void ThrowNotFound(const CNodeId& nodeId) {
    std::ostringstream text;
    text << "Find, node '" << nodeId << "'not found";
    const uint32_t code = nodeId.IsNull() ? OpcUa_BadNodeIdInvalid : OpcUa_BadNodeIdUnknown;
    throw CStatusCodeException(code, text.str().c_str());
}

}  // namespace

CNodeMgtBase::CNodeMgtBase(const std::shared_ptr<INodeMgt>& informationModel) : m_informationModel(informationModel) {}

// Hands out an owning pointer, so the model cannot go away between the test and the caller's use
// of it.
std::shared_ptr<INodeMgt> CNodeMgtBase::Model() const {
    std::shared_ptr<INodeMgt> model = m_informationModel.lock();
    if (!model)
        ThrowStatusCode(OpcUa_BadInternalError, "node management without information model");
    return model;
}

uint16_t CNodeMgtBase::GetNamespaceIndex(const std::wstring& namespaceUri) {
    return Model()->GetNamespaceIndex(namespaceUri);
}

uint16_t CNodeMgtBase::get_NamespaceIndex() {
    std::lock_guard lock(m_lock);
    return m_namespaceIndex;
}

// The first index assigned stays: after 2 has been set, a later 3 is ignored without an error.
void CNodeMgtBase::set_NamespaceIndex(uint16_t namespaceIndex) {
    std::lock_guard lock(m_lock);
    if (m_namespaceIndex == UnsetNamespaceIndex)
        m_namespaceIndex = namespaceIndex;
}

std::wstring CNodeMgtBase::GetNamespaceUri(uint16_t namespaceIndex) { return Model()->GetNamespaceUri(namespaceIndex); }

std::wstring CNodeMgtBase::get_NamespaceUri() { return GetNamespaceUri(get_NamespaceIndex()); }

std::vector<std::shared_ptr<INode>> CNodeMgtBase::Browse(const CViewDescription& view,
                                                         const CBrowseDescription& description, CBrowseResult* result) {
    // Stands in when the caller wants just the nodes and passes no result; the handler is given a
    // result object in both cases.
    CBrowseResult local;
    CBrowseHandler handler({}, &view, &description, result ? result : &local, NoLimit, true);
    handler.Browse(*this);
    return handler.get_Nodes();
}

std::shared_ptr<INode> CNodeMgtBase::TranslateBrowsePath(const CBrowsePath& path, CBrowsePathResult& result) {
    CPathFinder finder(*this, path, result);
    return finder.Find();
}

std::shared_ptr<INode> CNodeMgtBase::FindNode(const CNodeId& nodeId) { return Find(nodeId, true); }

std::shared_ptr<INode> CNodeMgtBase::TryFindNode(const CNodeId& nodeId) { return Find(nodeId, false); }

std::shared_ptr<INode> CNodeMgtBase::Find(const CNodeId& nodeId, bool mustExist) {
    // Null and non-numeric ids throw whatever mustExist says; the flag matters only for a numeric
    // id of this namespace that the map does not hold.
    if (nodeId.IsNull())
        ThrowNotFound(nodeId);
    if (nodeId.GetNamespaceIndex() != get_NamespaceIndex()) {
        // Another namespace's node; the model answers with its FindNode,
        // which throws for an unregistered id either way.
        std::shared_ptr<INodeMgt> model = m_informationModel.lock();
        // Without a model the foreign id counts as not found, unlike in Model(), which would
        // answer BadInternalError.
        if (!model)
            ThrowNotFound(nodeId);
        return model->FindNode(nodeId);
    }
    if (nodeId.GetIdentifierType() != CNodeId::IdentifierNumeric)
        ThrowNotFound(nodeId);
    {
        std::lock_guard lock(m_lock);
        const auto entry = m_nodes.find(nodeId.GetNumeric());
        if (entry != m_nodes.end())
            return entry->second;
    }
    if (mustExist)
        ThrowNotFound(nodeId);
    return {};
}

void CNodeMgtBase::Register(const std::shared_ptr<INode>& node) {
    // Held from the choice of a new id until the node is stored, so no other thread can be given
    // the same id in between. NewNodeId may lock again because the mutex is recursive.
    std::unique_lock lock(m_lock);
    if (LacksNodeId(node->get_NodeId()))
        node->set_NodeId(NewNodeId());
    if (node->get_NodeId().GetNamespaceIndex() != m_namespaceIndex) {
        lock.unlock();
        Model()->Register(node);
        return;
    }
    StoreLocked(node);
}

void CNodeMgtBase::StoreLocked(const std::shared_ptr<INode>& node) {
    const uint32_t id = node->get_NodeId().GetNumeric();
    // Creates an empty entry for an id not yet in the map; an empty entry or the same node
    // registered again therefore passes without the warning.
    std::shared_ptr<INode>& entry = m_nodes[id];
    if (entry && entry != node) {
        // The newer node wins (a type made again after its release relies
        // on it), but nobody would otherwise learn that the older one is no
        // longer found under its id.
        utils::TraceWarning(L"Register, node id %u of namespace %u held by '%s' is given to '%s'", id,
                            unsigned{m_namespaceIndex}, entry->get_BrowseName().GetName().c_str(),
                            node->get_BrowseName().GetName().c_str());
    }
    entry = node;
}

void CNodeMgtBase::Unregister(const std::shared_ptr<INode>& node) {
    std::unique_lock lock(m_lock);
    const CNodeId& nodeId = node->get_NodeId();
    if (nodeId.GetNamespaceIndex() != m_namespaceIndex) {
        lock.unlock();
        Model()->Unregister(node);
        return;
    }
    const auto entry = m_nodes.find(nodeId.GetNumeric());
    // A node that lost its id to a newer one leaves the newer one filed.
    if (entry != m_nodes.end() && entry->second == node)
        m_nodes.erase(entry);
}

}  // namespace Opc::Ua::Sdk::Server
