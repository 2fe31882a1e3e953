// CBrowseHandler: one browse of one node's references, as far as a maximum
// number of results. It remembers how many references it has visited, so a
// browse that stopped at the maximum goes on from there when it is run again
// (with an emptied result), without repeating a reference.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Opc::Ua {
class CBrowseDescription;
class CBrowseResult;
class CNodeId;
class CViewDescription;
class INode;
class INodeMgt;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Server {

class CBrowseHandler {
public:
    // The namespace is held weakly; the records are not owned and must
    // outlive every Browse. keepNodes keeps the target nodes of a Browse.
    CBrowseHandler(std::weak_ptr<INodeMgt> ns, const CViewDescription* view, const CBrowseDescription* description,
                   CBrowseResult* result, uint32_t maxReferences, bool keepNodes);

    // Through the namespace held; BadInternalError when it is gone.
    void Browse();
    // Through the given node management. Its FindNode exceptions (the
    // browsed node, a reference type, a target) end the browse.
    void Browse(INodeMgt& nodeMgt);

    // False when the browse stopped at the maximum.
    bool get_Finished() const { return m_finished; }
    uint32_t get_VisitedCount() const { return m_visited; }
    // For a browse continued later: the result of the next run and where
    // the run before left off.
    void set_Result(CBrowseResult* result) { m_result = result; }
    void set_VisitedCount(uint32_t visited) { m_visited = visited; }
    // The targets of the last Browse, in result order (kept nodes only).
    const std::vector<std::shared_ptr<INode>>& get_Nodes() const { return m_nodes; }

private:
    // Direction, reference type and node-class tests; the target when taken.
    std::shared_ptr<INode> Take(INodeMgt& nodeMgt, bool isInverse, const CNodeId& referenceTypeId,
                                const CNodeId& targetId) const;

    std::weak_ptr<INodeMgt> m_namespace;
    const CViewDescription* m_view;
    const CBrowseDescription* m_description;
    CBrowseResult* m_result;
    uint32_t m_maxReferences;
    bool m_keepNodes;
    uint32_t m_visited = 0;
    bool m_finished = true;
    std::vector<std::shared_ptr<INode>> m_nodes;
};

}  // namespace Opc::Ua::Sdk::Server
