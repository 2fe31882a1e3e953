// CPathFinder: follows a browse path's relative path from its starting node,
// element by element, over the references of the nodes on the way, and
// fills the path result with the nodes reached by the last element.
#pragma once

#include <memory>

namespace Opc::Ua {
class CBrowsePath;
class CBrowsePathResult;
class CReferenceNode;
class CRelativePathElement;
class INode;
class INodeMgt;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Server {

class CPathFinder {
public:
    // Nothing is owned; all three must outlive Find.
    CPathFinder(INodeMgt& nodeMgt, const CBrowsePath& path, CBrowsePathResult& result);

    // The first node reached by the whole path, empty when none. Result
    // status: BadNothingToDo for an empty path, BadNoMatch until every
    // element has matched, then Good. An element without target name throws
    // BadBrowseNameInvalid; the starting node's look-up throws as FindNode.
    std::shared_ptr<INode> Find();

private:
    // The target of the reference when it matches the element, else empty.
    std::shared_ptr<INode> Match(const CRelativePathElement& element, const CReferenceNode& reference);

    INodeMgt& m_nodeMgt;
    const CBrowsePath& m_path;
    CBrowsePathResult& m_result;
};

}  // namespace Opc::Ua::Sdk::Server
