// ChildRemoval: how a type class removes the children its instance class
// holds when an instance leaves the address space. The class's
// DeleteOwnChildren removes them one after the other, in the order its type
// declares them, through CHelper::_deleteNode (an instance child by its own
// type, with its whole subtree; a method with its argument properties), and
// the type framework then runs the base class's step.
//
// Each member is emptied once its child has been handled, so the instance
// keeps no removed node alive or reachable through GetChild. A removal that
// throws does not stop the others: the first exception is kept and raised
// by Finish once every child (and, in the framework, every base class's
// child) has had its turn.
#pragma once

#include <exception>
#include <memory>

#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua {

class INode;

class ChildRemoval {
public:
    ChildRemoval(const std::shared_ptr<INodeMgt>& ns, bool detachReferences, bool deleteChildren);

    // Removes the member's child, if any, and empties the member.
    template <class Child>
    void Remove(std::shared_ptr<Child>& member) {
        std::shared_ptr<INode> child = member;
        RemoveNode(child);
        member.reset();
    }
    // Raises the first exception a removal gave, if any.
    void Finish();

private:
    void RemoveNode(const std::shared_ptr<INode>& child);

    const std::shared_ptr<INodeMgt>& m_ns;
    bool m_detachReferences;
    bool m_deleteChildren;
    std::exception_ptr m_first;
};

}  // namespace Opc::Ua
