// The node management of one namespace: the NodeIds it hands out, the nodes
// registered under them, browsing and path lookup over them, and the
// registration positions through which a type names the members it creates.
// Namespaces and the information model serve it; nodes only call it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uasdk/base/NodeId.h"

namespace Opc::Ua {

class INode;
class CBrowseDescription;
class CBrowsePath;
class CBrowsePathResult;
class CBrowseResult;
class CViewDescription;

// A type's symbolic names: the browse names on the path from the type to a
// member, joined by "_", mapped to the member's numeric identifier.
using SymbolicNameMap = std::map<std::wstring, uint32_t>;

class INodeMgt {
public:
    virtual ~INodeMgt() = default;

    // The index of the namespace with that URI; BadInvalidArgument for a URI
    // the information model does not hold.
    virtual uint16_t GetNamespaceIndex(const std::wstring& namespaceUri) = 0;
    // This namespace's index; 0xFFFF until it is set.
    virtual uint16_t get_NamespaceIndex() = 0;
    // Takes effect only while the index is still 0xFFFF.
    virtual void set_NamespaceIndex(uint16_t namespaceIndex) = 0;
    // BadInvalidArgument for an index beyond the information model's
    // namespaces.
    virtual std::wstring GetNamespaceUri(uint16_t namespaceIndex) = 0;
    virtual std::wstring get_NamespaceUri() = 0;
    // A numeric NodeId of this namespace that no registered node uses.
    virtual CNodeId NewNodeId() = 0;
    // The target nodes of the described node's matching references, without
    // a limit; fills the result's References when one is given.
    virtual std::vector<std::shared_ptr<INode>> Browse(const CViewDescription& view,
                                                       const CBrowseDescription& description,
                                                       CBrowseResult* result) = 0;
    // The node reached by following the relative path from the starting
    // node (empty when none); fills the result's status and targets.
    virtual std::shared_ptr<INode> TranslateBrowsePath(const CBrowsePath& path, CBrowsePathResult& result) = 0;
    // BadNodeIdInvalid for a null NodeId, BadNodeIdUnknown for one that is
    // not registered.
    virtual std::shared_ptr<INode> FindNode(const CNodeId& nodeId) = 0;
    // As FindNode, but empty for an unregistered NodeId of this namespace.
    virtual std::shared_ptr<INode> TryFindNode(const CNodeId& nodeId) = 0;
    virtual void Register(const std::shared_ptr<INode>& node) = 0;
    virtual void Unregister(const std::shared_ptr<INode>& node) = 0;
    // BadUnexpectedError for a null map.
    virtual void PushPosition(const std::shared_ptr<INode>& typeNode, const SymbolicNameMap* symbolicNames) = 0;
    // BadUnexpectedError when no position is open.
    virtual void PopPosition() = 0;
    virtual void AddPathElement(const std::shared_ptr<INode>& node) = 0;
    virtual void RemovePathElement(const std::shared_ptr<INode>& node) = 0;
    // Empties the node map and restarts NewNodeId at the first id.
    virtual void Reset() = 0;
};

}  // namespace Opc::Ua
