/*
 * Gives the nodes of a namespace their numeric ids, either from a symbolic-name map or by
 * searching a range for a free number. PushPosition opens a position with a type node and its map,
 * AddPathElement and RemovePathElement keep its path in step with the nesting of members, and
 * PopPosition closes it. Register looks up the path in the innermost position first and leaves the
 * rest, including the free id, to the base class.
 */
#include "uasdk/server/NumericNodeMgt.h"

#include <exception>
#include <string>

#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/INode.h"

namespace Opc::Ua::Sdk::Server {

// Raising a first id of 0 to 1 keeps m_firstId - 1 from wrapping round. The last initializer reads
// m_firstId, so that member must stay declared before m_lastId.
CNumericNodeMgt::CNumericNodeMgt(const std::shared_ptr<INodeMgt>& informationModel, uint32_t firstId,
                                 uint32_t highestId)
    : CNodeMgtBase(informationModel),
      m_firstId(firstId == 0 ? 1 : firstId),
      m_highestId(highestId),
      m_lastId(m_firstId - 1) {}

CNodeId CNumericNodeMgt::NewNodeId() {
    std::lock_guard lock(m_lock);
    // Every id of the range is tried once. Counting, rather than waiting to
    // come back to the last id handed out, also ends the search when that id
    // lies outside the range (first id - 1 before the first call).
    const uint64_t rangeSize = m_highestId >= m_firstId ? uint64_t{m_highestId} - m_firstId + 1 : 1;
    for (uint64_t tried = 0; tried < rangeSize; ++tried) {
        // In a range of 100 to 102 with 101 as the last id, the candidates are 102, 100 and 101,
        // in that order.
        m_lastId = m_lastId < m_highestId ? m_lastId + 1 : m_firstId;
        if (!IsRegisteredLocked(m_lastId))
            return CNodeId(get_NamespaceIndex(), m_lastId);
    }
    throw std::exception();
}

void CNumericNodeMgt::Register(const std::shared_ptr<INode>& node) {
    {
        std::lock_guard lock(m_lock);
        if (LacksNodeId(node->get_NodeId()) && !m_positions.empty())
            NameFromPositionLocked(*node);
    }
    // Unlocked: the base hands other namespaces' nodes to the model, which
    // must not be called under this lock.
    CNodeMgtBase::Register(node);
}

// Joins the browse names on the path and the node's own with underscores: type A, element B and
// node C look up "A_B_C". A miss is only traced; the node keeps no id and the base class then
// gives it a free one.
void CNumericNodeMgt::NameFromPositionLocked(INode& node) {
    const Position& position = m_positions.back();
    std::wstring path;
    for (const auto& element : position.path) {
        if (!path.empty())
            path += L'_';
        path += element->get_BrowseName().GetName();
    }
    const std::wstring& name = node.get_BrowseName().GetName();
    const auto entry = position.symbolicNames->find(path + L'_' + name);
    if (entry == position.symbolicNames->end()) {
        utils::TraceScope scope(L"CNumericNodeMgt::Register", utils::TraceTagLibrary);
        scope.step(5, L"CNumericNodeMgt::Register, Position '%s', BrowsePath not found for '%s'\n", path.c_str(),
                   name.c_str());
        return;
    }
    // The namespace is that of the type node at the front of the path, which may differ from this
    // one; the base class then hands the node to the model.
    node.set_NodeId(CNodeId(position.path.front()->get_NodeId().GetNamespaceIndex(), entry->second));
}

void CNumericNodeMgt::PushPosition(const std::shared_ptr<INode>& typeNode, const SymbolicNameMap* symbolicNames) {
    if (symbolicNames == nullptr || !typeNode)
        ThrowStatusCode(OpcUa_BadUnexpectedError, "PushPosition without node or symbolic-name map");
    std::lock_guard lock(m_lock);
    // The map is kept as a bare pointer and must outlive the position. The type node is the first
    // path element, and RemovePathElement refuses to take it off.
    m_positions.push_back(Position{symbolicNames, {typeNode}});
}

void CNumericNodeMgt::PopPosition() {
    std::lock_guard lock(m_lock);
    if (m_positions.empty())
        ThrowStatusCode(OpcUa_BadUnexpectedError, "PopPosition without open position");
    m_positions.pop_back();
}

void CNumericNodeMgt::AddPathElement(const std::shared_ptr<INode>& node) {
    std::lock_guard lock(m_lock);
    if (!m_positions.empty())
        m_positions.back().path.push_back(node);
}

// Elements leave in the reverse order of their adding; without an open position both calls do
// nothing.
void CNumericNodeMgt::RemovePathElement(const std::shared_ptr<INode>& node) {
    std::lock_guard lock(m_lock);
    if (m_positions.empty())
        return;
    std::vector<std::shared_ptr<INode>>& path = m_positions.back().path;
    if (path.size() <= 1 || path.back() != node)
        ThrowStatusCode(OpcUa_BadUnexpectedError, "RemovePathElement of a node that is not the last path element");
    path.pop_back();
}

void CNumericNodeMgt::Reset() {
    std::lock_guard lock(m_lock);
    ClearNodesLocked();
    // Puts the search at the end of the range, so the next id tried is the first one again.
    m_lastId = m_highestId;
}

bool CNumericNodeMgt::IsPositionOpen() {
    std::lock_guard lock(m_lock);
    return !m_positions.empty();
}

}  // namespace Opc::Ua::Sdk::Server
