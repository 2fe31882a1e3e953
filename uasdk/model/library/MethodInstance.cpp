/*
 * Turns a method record into a registered node and links it below its parent. Registration comes
 * before the parent is looked up, so each early return still hands back a method the namespace
 * knows.
 */
#include "uasdk/model/library/MethodInstance.h"

#include <exception>

#include "framework/Trace.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/Method.h"

namespace Opc::Ua {

namespace {

constexpr uint32_t HasProperty = 46;
constexpr uint32_t HasComponent = 47;

}  // namespace

std::shared_ptr<CMethod> CreateMethodInstance(const CAddMethod& record, const std::shared_ptr<INodeMgt>& ns) {
    auto* made = new CMethod(record);
    std::shared_ptr<CMethod> method = made->SharedFromThisAs<CMethod>();
    ns->Register(method);

    const CNodeId& parentId = record.ParentNodeId.GetNodeId();
    if (parentId.IsNull())
        return method;
    std::shared_ptr<INode> parent;
    try {
        parent = ns->FindNode(parentId);
    } catch (const std::exception& e) {
        // The method stays, unlinked: its creator decides what to do with it.
        utils::TraceWarning(L"CreateMethodInstance: the parent of a method was not found: %hs", e.what());
        return method;
    } catch (...) {
        utils::TraceWarning(L"CreateMethodInstance: the parent of a method was not found");
        return method;
    }
    // An empty result is treated like a failed lookup, but without a warning.
    if (!parent)
        return method;
    // The parent's side is written for whatever reference type the record names.
    parent->AddReference(record.ReferenceTypeId, false, CExpandedNodeId(method->get_NodeId()));
    // With Organizes (i=35), for example, the condition is false and the method gets no reference
    // back to its parent.
    if (record.ReferenceTypeId == CNodeId(0, HasComponent) || record.ReferenceTypeId == CNodeId(0, HasProperty))
        method->AddReference(record.ReferenceTypeId, true, CExpandedNodeId(parentId));
    return method;
}

}  // namespace Opc::Ua
