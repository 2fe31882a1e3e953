/*
 * Takes nodes out of the address space by handing each to the code that knows its structure, and
 * finds a node's owning Object by browsing backwards. Deletion picks its route from the interfaces
 * the node implements at run time; the owner lookup relies on the node management's browse and
 * turns an ambiguous answer into an exception.
 */
#include "uasdk/nodes/NodeRemoval.h"

#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/ViewDescription.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/Method.h"

namespace Opc::Ua {

void CHelper::_deleteNode(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& node,
                          bool detachReferences, bool deleteChildren) {
    if (!node)
        return;
    // The instance test comes first, so a node that also implemented IMethod would still be
    // removed through its type.
    if (auto* instance = dynamic_cast<IInstance*>(node.get())) {
        std::shared_ptr<IType> type = instance->GetTypeDefinition();
        if (!type) {
            // Nothing knows how to take it apart: leaving it whole beats
            // leaving half of it.
            utils::TraceError(L"CHelper::_deleteNode, instance without type definition");
            return;
        }
        type->RemoveInstance(nodeMgt, node, detachReferences, deleteChildren);
    } else if (dynamic_cast<IMethod*>(node.get()) != nullptr) {
        CMethod::RemoveMethod(nodeMgt, node, detachReferences, deleteChildren);
    } else {
        utils::TraceError(L"CHelper::_deleteNode, unknown node type");
    }
}

std::shared_ptr<IObject> GetOwnerObject(const std::shared_ptr<INodeMgt>& nodeMgt, std::shared_ptr<INode> node) {
    if (!node)
        ThrowStatusCode(OpcUa_BadUnexpectedError, "missing owner object");
    // HasComponent runs from owner to component, so the owner is found by following it in the
    // inverse direction.
    CBrowseDescription description;
    description.NodeId = node->get_NodeId();
    description.BrowseDirection = BrowseDirection_Inverse;
    description.ReferenceTypeId = CNodeId(0, 47);  // HasComponent
    description.IncludeSubtypes = false;
    // The mask keeps owners of other node classes out of the count: a node held by one Object and
    // one Variable has one owner here.
    description.NodeClassMask = NodeClass_Object;
    description.ResultMask = 0;
    // Gives up this function's own hold on the node before browsing; the NodeId has to be read
    // before this point.
    node.reset();
    const std::vector<std::shared_ptr<INode>> owners = nodeMgt->Browse(CViewDescription(), description, nullptr);
    if (owners.empty())
        ThrowStatusCode(OpcUa_BadUnexpectedError, "missing owner object");
    if (owners.size() > 1)
        ThrowStatusCode(OpcUa_BadUnexpectedError, "too many owner objects");
    return std::dynamic_pointer_cast<IObject>(owners.front());
}

}  // namespace Opc::Ua
