#include "uasdk/model/child-operations/SetModellingRule.h"

#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/nodes/INode.h"

namespace Opc::Ua {

namespace {

constexpr uint32_t HasModellingRule = 37;

// A null target matches every target of the reference type.
const CExpandedNodeId& AnyTarget() {
    static const CExpandedNodeId any;
    return any;
}

}  // namespace

void SetModellingRule(std::shared_ptr<INode> node, uint32_t rule) {
    const CNodeId hasModellingRule(0, HasModellingRule);
    node->DeleteReference(hasModellingRule, false, AnyTarget());
    node->AddReference(hasModellingRule, false, CExpandedNodeId(CNodeId(0, rule)));
}

}  // namespace Opc::Ua
