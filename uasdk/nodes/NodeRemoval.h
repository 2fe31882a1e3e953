// Removal of a node from the address space, and the lookup of the Object
// that owns a node. Both work through the namespace's node management and
// keep no state of their own.
#pragma once

#include <memory>

#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua {

class INode;
class IObject;

class CHelper {
public:
    // The single entry through which instance children and method argument
    // properties are deleted. An instance is removed by its type definition,
    // a Method node by CMethod::RemoveMethod; both flags are passed on. An
    // empty pointer does nothing; any other node, and an instance without
    // a type definition, is left in place with an error line.
    static void _deleteNode(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& node,
                            bool detachReferences, bool deleteChildren);
};

// The one Object holding the node through a HasComponent reference (its
// subtypes do not count). BadUnexpectedError "missing owner object" when
// there is none (also for an empty node), "too many owner objects" when
// there are more; empty when the one owner is no Object.
std::shared_ptr<IObject> GetOwnerObject(const std::shared_ptr<INodeMgt>& nodeMgt, std::shared_ptr<INode> node);

}  // namespace Opc::Ua
