/*
 * Initialises type singletons so that a failure leaves no half-built type behind, and creates
 * instances from a singleton that already exists. When a type's Initialize throws, the members
 * reachable from it are collected, unlinked and unregistered, then the type node itself, and the
 * first exception goes on to the caller. The templates in the header build on this and empty the
 * static pointer afterwards.
 */
#include "uasdk/nodes/TypeSingleton.h"

#include <exception>
#include <list>
#include <set>
#include <sstream>
#include <vector>

#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/nodes/TypeBase.h"

namespace Opc::Ua::TypeSingleton {

namespace {

// The references through which a type and its declarations hold their
// members.
bool IsMemberReference(const CReferenceNode& reference) {
    if (reference.IsInverse || reference.ReferenceTypeId.GetNamespaceIndex() != 0)
        return false;
    const CNodeId& type = reference.ReferenceTypeId;
    return type == CNodeId(0, 46) || type == CNodeId(0, 47) || type == CNodeId(0, 49);
}

// The registered members below the node, the nearest first.
std::vector<std::shared_ptr<INode>> MembersBelow(INodeMgt& ns, INode& node) {
    std::vector<std::shared_ptr<INode>> members;
    // Starting with the node itself, the set stops cycles and lists a member reached by two paths
    // once.
    std::set<CNodeId> seen{node.get_NodeId()};
    std::list<CReferenceNode> pending = node.GetReferences();
    while (!pending.empty()) {
        const CReferenceNode reference = pending.front();
        pending.pop_front();
        // The reference kind is tested first, so a target met through another kind of reference is
        // not marked as seen and can still be found as a member later.
        if (!IsMemberReference(reference) || !seen.insert(reference.TargetId.GetNodeId()).second)
            continue;
        std::shared_ptr<INode> member;
        try {
            member = ns.TryFindNode(reference.TargetId.GetNodeId());
        } catch (...) {
        }
        if (!member)
            continue;
        members.push_back(member);
        // Appending at the end makes the walk breadth-first: if the type holds B and C, and B
        // holds D, the result is B, C, D.
        pending.splice(pending.end(), member->GetReferences());
    }
    return members;
}

std::wstring NameOf(const INode& node) {
    std::wostringstream text;
    text << node.get_NodeId();
    return text.str();
}

// Takes back what a failed Initialize did; never throws, so the original
// failure is what reaches the caller.
void Undo(const std::shared_ptr<IType>& node, const std::shared_ptr<INodeMgt>& ns) noexcept {
    try {
        // Collected in full before anything is unlinked, because the walk follows the very
        // references that the loop below removes.
        std::vector<std::shared_ptr<INode>> members = MembersBelow(*ns, *node);
        for (const std::shared_ptr<INode>& member : members) {
            DetachNodeReferences(ns, member);
            ns->Unregister(member);
        }
        // Removes the link that the super type or the standard folder holds to this node.
        DetachNodeReferences(ns, node);
        ns->Unregister(node);
    } catch (const std::exception& e) {
        utils::TraceError(L"TypeSingleton: the type %s could not be taken back: %hs", NameOf(*node).c_str(), e.what());
    } catch (...) {
        utils::TraceError(L"TypeSingleton: the type %s could not be taken back", NameOf(*node).c_str());
    }
}

}  // namespace

void Initialize(const std::shared_ptr<IType>& node, const std::shared_ptr<INodeMgt>& ns) {
    try {
        node->Initialize(ns);
    } catch (...) {
        Undo(node, ns);
        // Rethrows the failure of Initialize; exceptions raised during the undo were already
        // caught and traced inside Undo.
        throw;
    }
}

std::shared_ptr<INode> CreateInstance(const std::shared_ptr<IType>& type, const CAddNodesItem& record,
                                      const std::shared_ptr<INodeMgt>& ns, bool declaration) {
    if (!type)
        ThrowStatusCode(OpcUa_BadInvalidState, "the type node does not exist");
    return type->CreateInstance(record, ns, declaration);
}

}  // namespace Opc::Ua::TypeSingleton
