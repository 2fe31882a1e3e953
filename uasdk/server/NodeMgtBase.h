// CNodeMgtBase: the part of a namespace's node management that does not
// depend on how NodeIds are handed out: the namespace index, the map of
// registered nodes by numeric identifier, look-up, browse and path
// translation over them, and the hand-over of other namespaces' NodeIds to
// the information model.
//
// The information model is held weakly (it owns the namespaces) and is never
// called while the node management's lock is held: the model calls in under
// its own lock, so the lock order is model, then node management.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua::Sdk::Server {

class CNodeMgtBase : public Opc::Ua::INodeMgt {
public:
    ~CNodeMgtBase() override = default;
    CNodeMgtBase(const CNodeMgtBase&) = delete;
    CNodeMgtBase& operator=(const CNodeMgtBase&) = delete;

    uint16_t GetNamespaceIndex(const std::wstring& namespaceUri) override;
    uint16_t get_NamespaceIndex() override;
    void set_NamespaceIndex(uint16_t namespaceIndex) override;
    std::wstring GetNamespaceUri(uint16_t namespaceIndex) override;
    std::wstring get_NamespaceUri() override;
    std::vector<std::shared_ptr<INode>> Browse(const CViewDescription& view, const CBrowseDescription& description,
                                               CBrowseResult* result) override;
    std::shared_ptr<INode> TranslateBrowsePath(const CBrowsePath& path, CBrowsePathResult& result) override;
    std::shared_ptr<INode> FindNode(const CNodeId& nodeId) override;
    std::shared_ptr<INode> TryFindNode(const CNodeId& nodeId) override;
    void Register(const std::shared_ptr<INode>& node) override;
    void Unregister(const std::shared_ptr<INode>& node) override;

protected:
    explicit CNodeMgtBase(const std::shared_ptr<INodeMgt>& informationModel);

    // The information model, or BadInternalError when it is gone.
    std::shared_ptr<INodeMgt> Model() const;
    // The caller holds m_lock.
    bool IsRegisteredLocked(uint32_t numericId) const { return m_nodes.count(numericId) != 0; }
    void ClearNodesLocked() { m_nodes.clear(); }

    std::recursive_mutex m_lock;

private:
    // Files the node (a numeric NodeId of this namespace); the caller holds
    // the lock.
    void StoreLocked(const std::shared_ptr<INode>& node);
    // Empty for an unregistered numeric id when `mustExist` is false.
    std::shared_ptr<INode> Find(const CNodeId& nodeId, bool mustExist);

    std::weak_ptr<INodeMgt> m_informationModel;
    uint16_t m_namespaceIndex = 0xFFFF;
    std::map<uint32_t, std::shared_ptr<INode>> m_nodes;
};

}  // namespace Opc::Ua::Sdk::Server
