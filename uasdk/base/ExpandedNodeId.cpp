/*
 * Extends a node id with a namespace URI and a server index and gives the whole an order, on which
 * equality also rests.
 */
#include "uasdk/base/ExpandedNodeId.h"

#include "platform/winapi/Text.h"

namespace Opc::Ua {

CExpandedNodeId::CExpandedNodeId(const CNodeId& nodeId) : m_nodeId(nodeId) {}

CExpandedNodeId::CExpandedNodeId(const CNodeId& nodeId, const std::wstring& namespaceUri, uint32_t serverIndex)
    : m_nodeId(nodeId), m_namespaceUri(namespaceUri), m_serverIndex(serverIndex) {}

int CExpandedNodeId::Compare(const CExpandedNodeId& other) const {
    if (const int nodes = m_nodeId.Compare(other.m_nodeId); nodes != 0)
        return nodes;
    // Compared, not subtracted: 3000000000 - 0 would turn negative as a 32-bit int.
    if (m_serverIndex != other.m_serverIndex)
        return m_serverIndex < other.m_serverIndex ? -1 : 1;
    return winapi::Utf16Compare(m_namespaceUri, other.m_namespaceUri);
}

}  // namespace Opc::Ua
