// CExpandedNodeId: a node id with a namespace URI (empty when absent) and a
// server index.
#pragma once

#include <cstdint>
#include <string>

#include "uasdk/base/NodeId.h"

namespace Opc::Ua {

class CExpandedNodeId {
public:
    CExpandedNodeId() = default;
    // Empty namespace URI, server index 0.
    CExpandedNodeId(const CNodeId& nodeId);  // NOLINT: every node id is an expanded one
    CExpandedNodeId(const CNodeId& nodeId, const std::wstring& namespaceUri, uint32_t serverIndex);

    const CNodeId& GetNodeId() const { return m_nodeId; }
    CNodeId& GetNodeId() { return m_nodeId; }
    void SetNodeId(const CNodeId& nodeId) { m_nodeId = nodeId; }
    const std::wstring& GetNamespaceUri() const { return m_namespaceUri; }
    void SetNamespaceUri(const std::wstring& namespaceUri) { m_namespaceUri = namespaceUri; }
    uint32_t GetServerIndex() const { return m_serverIndex; }
    void SetServerIndex(uint32_t serverIndex) { m_serverIndex = serverIndex; }

    // Node id, then server index, then namespace URI (UTF-16 order).
    int Compare(const CExpandedNodeId& other) const;
    bool operator==(const CExpandedNodeId& other) const { return Compare(other) == 0; }
    bool operator<(const CExpandedNodeId& other) const { return Compare(other) < 0; }

private:
    CNodeId m_nodeId;
    std::wstring m_namespaceUri;
    uint32_t m_serverIndex = 0;
};

}  // namespace Opc::Ua
