/*
 * Runs each child removal under a catch, so that a failure is held back until Finish raises it.
 */
#include "uasdk/model/child-operations/ChildRemoval.h"

#include <utility>

#include "uasdk/nodes/NodeRemoval.h"

namespace Opc::Ua {

// Keeps a reference to the caller's pointer, which must outlive this object.
ChildRemoval::ChildRemoval(const std::shared_ptr<INodeMgt>& ns, bool detachReferences, bool deleteChildren)
    : m_ns(ns), m_detachReferences(detachReferences), m_deleteChildren(deleteChildren) {}

void ChildRemoval::RemoveNode(const std::shared_ptr<INode>& child) {
    try {
        CHelper::_deleteNode(m_ns, child, m_detachReferences, m_deleteChildren);
    } catch (...) {
        if (!m_first)
            m_first = std::current_exception();
    }
}

void ChildRemoval::Finish() {
    // Emptied before the throw, so a repeated Finish does not raise it again.
    if (m_first)
        std::rethrow_exception(std::exchange(m_first, nullptr));
}

}  // namespace Opc::Ua
