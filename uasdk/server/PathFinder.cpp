/*
 * Resolves a browse path by walking from node to node: Find takes the path's elements in order and
 * asks Match about each reference of the current node. Match checks direction, reference type and
 * browse name, and looks nodes up through the node management. The two share m_result: Match
 * records a failed look-up in its status, and Find sets the final status once the walk is over.
 */
#include "uasdk/server/PathFinder.h"

#include <exception>
#include <list>

#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {

constexpr uint32_t NoRemainingPath = 0xFFFFFFFFu;

}  // namespace

CPathFinder::CPathFinder(INodeMgt& nodeMgt, const CBrowsePath& path, CBrowsePathResult& result)
    : m_nodeMgt(nodeMgt), m_path(path), m_result(result) {}

std::shared_ptr<INode> CPathFinder::Find() {
    m_result.Targets.clear();
    const auto& elements = m_path.RelativePath.Elements;
    if (elements.empty()) {
        m_result.StatusCode = OpcUa_BadNothingToDo;
        return {};
    }
    // Checked before the walk starts, so a path with a nameless element throws before any node is
    // looked up.
    for (const CRelativePathElement& element : elements) {
        if (element.TargetName.GetName().empty())
            ThrowStatusCode(StatusCodes::BadBrowseNameInvalid, "browse path element without target name");
    }
    // Stays the answer if nothing matches and no look-up fails. Match may replace it with the
    // error of a reference it could not follow, and that error remains unless a target is reached.
    m_result.StatusCode = OpcUa_BadNoMatch;
    std::shared_ptr<INode> current = m_nodeMgt.FindNode(m_path.StartingNode);
    std::shared_ptr<INode> reached;
    const size_t count = static_cast<size_t>(elements.size());
    for (size_t i = 0; i < count && current; ++i) {
        const bool last = i + 1 == count;
        // A copy: the targets are looked up with the node's lock released.
        const std::list<CReferenceNode> references = current->GetReferences();
        std::shared_ptr<INode> next;
        for (const CReferenceNode& reference : references) {
            std::shared_ptr<INode> target = Match(elements[i], reference);
            if (!target)
                continue;
            // Before the last element the first match becomes the next node; at the last element
            // all matches are collected as targets, and the first of them is returned.
            if (!last) {
                next = std::move(target);
                break;
            }
            CBrowsePathTarget& entry = m_result.Targets.emplace_back();
            entry.TargetId = reference.TargetId;
            entry.RemainingPathIndex = NoRemainingPath;
            if (!reached)
                reached = std::move(target);
        }
        // An empty pointer ends the loop early, leaving reached empty and the target list without
        // entries.
        current = last ? reached : next;
    }
    // Overwrites an error left by Match: one target reached makes the result Good even if other
    // references failed.
    if (reached)
        m_result.StatusCode = OpcUa_Good;
    return reached;
}

std::shared_ptr<INode> CPathFinder::Match(const CRelativePathElement& element, const CReferenceNode& reference) {
    // A null reference type stands for any type, in the element's direction.
    if (reference.IsInverse != element.IsInverse)
        return {};
    try {
        if (!element.ReferenceTypeId.IsNull() && !(element.ReferenceTypeId == reference.ReferenceTypeId)) {
            if (!element.IncludeSubtypes)
                return {};
            // Needed only when the types differ: an element asking for HierarchicalReferences with
            // subtypes accepts an Organizes reference because IsSubtypeOf confirms it.
            const auto type = std::dynamic_pointer_cast<IType>(m_nodeMgt.FindNode(reference.ReferenceTypeId));
            if (!type || !type->IsSubtypeOf(element.ReferenceTypeId))
                return {};
        }
        std::shared_ptr<INode> target = m_nodeMgt.FindNode(reference.TargetId.GetNodeId());
        if (target->get_BrowseName() == element.TargetName)
            return target;
    } catch (const CStatusCodeException& e) {
        // One dangling reference must not hide the others.
        m_result.StatusCode = e.GetStatusCode();
    } catch (const std::exception& e) {
        utils::TraceError(L"CPathFinder, reference not followed: %hs", e.what());
        m_result.StatusCode = OpcUa_BadUnexpectedError;
    }
    return {};
}

}  // namespace Opc::Ua::Sdk::Server
