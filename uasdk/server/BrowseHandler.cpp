/*
 * Walks the references of one node, filters them and fills a browse result up to a maximum. Browse
 * reads the reference list, skips what earlier runs visited, asks Take about each further
 * reference and writes an entry for each target it gets back. The visited count is the only
 * position carried between runs, so continuing relies on the node listing its references in the
 * same order.
 */
#include "uasdk/server/BrowseHandler.h"

#include <list>
#include <utility>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/nodes/IType.h"

namespace Opc::Ua::Sdk::Server {

namespace {

// Take tests for the first two values only; DirectionBoth, like a value outside the enum, lets
// references of either direction through.
enum : int32_t { DirectionForward = 0, DirectionInverse = 1, DirectionBoth = 2 };

// Bits of the request's ResultMask: 0x3, for example, fills the reference type and the direction
// and leaves the other optional fields at their defaults.
enum : uint32_t {
    ResultReferenceType = 0x1,
    ResultIsForward = 0x2,
    ResultNodeClass = 0x4,
    ResultBrowseName = 0x8,
    ResultDisplayName = 0x10,
    ResultTypeDefinition = 0x20,
};

const CNodeId HasTypeDefinition(0, 40);

}  // namespace

CBrowseHandler::CBrowseHandler(std::weak_ptr<INodeMgt> ns, const CViewDescription* view,
                               const CBrowseDescription* description, CBrowseResult* result, uint32_t maxReferences,
                               bool keepNodes)
    : m_namespace(std::move(ns)),
      m_view(view),
      m_description(description),
      m_result(result),
      m_maxReferences(maxReferences),
      m_keepNodes(keepNodes) {}

void CBrowseHandler::Browse() {
    // The locked pointer keeps the namespace alive until the run is over.
    std::shared_ptr<INodeMgt> ns = m_namespace.lock();
    if (!ns)
        ThrowStatusCode(OpcUa_BadInternalError, "browse of a namespace that is gone");
    Browse(*ns);
}

void CBrowseHandler::Browse(INodeMgt& nodeMgt) {
    m_finished = true;
    m_nodes.clear();
    const CBrowseDescription& description = *m_description;
    const std::shared_ptr<INode> node = nodeMgt.FindNode(description.NodeId);
    // A copy: the targets are looked up with the node's lock released.
    const std::list<CReferenceNode> references = node->GetReferences();

    // The result may already hold entries; they count towards the maximum, and the new ones start
    // at this index.
    const size_t firstNew = static_cast<size_t>(m_result->References.size());
    std::vector<std::shared_ptr<INode>> targets;
    uint32_t index = 0;
    for (const CReferenceNode& reference : references) {
        // Visited counts references looked at, including those Take refused, so it indexes the
        // node's list and not the results.
        if (index++ < m_visited)
            continue;
        ++m_visited;
        // The maximum is tested before the filter. With a maximum of 2 and references A, B, C, all
        // taken, the run stops at C with visited back at 2, and the next one starts at C. If the
        // filter would refuse C, the first run still reports unfinished and the next adds nothing
        // and finishes.
        if (static_cast<uint32_t>(m_result->References.size()) >= m_maxReferences) {
            // This reference is visited again by the next run.
            --m_visited;
            m_finished = false;
            break;
        }
        std::shared_ptr<INode> target =
            Take(nodeMgt, reference.IsInverse, reference.ReferenceTypeId, reference.TargetId.GetNodeId());
        if (!target)
            continue;
        const uint32_t mask = description.ResultMask;
        CReferenceDescription& entry = m_result->References.emplace_back();
        entry.NodeId = reference.TargetId;
        if (mask & ResultReferenceType)
            entry.ReferenceTypeId = reference.ReferenceTypeId;
        if (mask & ResultIsForward)
            entry.IsForward = !reference.IsInverse;
        if (mask & ResultNodeClass)
            entry.NodeClass = target->get_NodeClass();
        if (mask & ResultBrowseName)
            entry.BrowseName = target->get_BrowseName();
        if (mask & ResultDisplayName)
            entry.DisplayName = target->get_DisplayName();
        // One target per new entry, in the same order; the type definition loop below depends on
        // this pairing.
        targets.push_back(std::move(target));
    }

    if (description.ResultMask & ResultTypeDefinition) {
        for (size_t i = 0; i < targets.size(); ++i)
            m_result->References[firstNew + i].TypeDefinition = targets[i]->GetFirstTarget(HasTypeDefinition);
    }
    if (m_keepNodes)
        m_nodes = std::move(targets);
}

std::shared_ptr<INode> CBrowseHandler::Take(INodeMgt& nodeMgt, bool isInverse, const CNodeId& referenceTypeId,
                                            const CNodeId& targetId) const {
    const CBrowseDescription& description = *m_description;
    if ((description.BrowseDirection == DirectionForward && isInverse) ||
        (description.BrowseDirection == DirectionInverse && !isInverse))
        return {};
    // A null reference type in the request accepts every type; an exact match passes without a
    // look at the subtypes.
    if (!description.ReferenceTypeId.IsNull() && !(description.ReferenceTypeId == referenceTypeId)) {
        if (!description.IncludeSubtypes)
            return {};
        const auto type = std::dynamic_pointer_cast<IType>(nodeMgt.FindNode(referenceTypeId));
        if (!type || !type->IsSubtypeOf(description.ReferenceTypeId))
            return {};
    }
    // The target is looked up last, so a reference refused by direction or type cannot end the
    // browse because its target is not found.
    std::shared_ptr<INode> target = nodeMgt.FindNode(targetId);
    if (description.NodeClassMask != 0 &&
        (static_cast<uint32_t>(target->get_NodeClass()) & description.NodeClassMask) == 0)
        return {};
    return target;
}

}  // namespace Opc::Ua::Sdk::Server
