// How an information model picks the namespace that serves a node call: by
// the namespace index of the NodeId, as the position in its namespace list.
// The model holds its own lock while it looks the namespace up; for Register
// and Unregister it releases it before calling the namespace.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "uasdk/base/NodeId.h"

namespace Opc::Ua {
class INode;
}

namespace Opc::Ua::Sdk::Server {

namespace DispatchDetail {
[[noreturn]] void ThrowEmptyNodeId();         // BadNodeIdInvalid "Find, empty node id"
[[noreturn]] void ThrowIndexOutOfRange();     // BadNodeIdInvalid "Find, namespace index out of range"
[[noreturn]] void ThrowNoNamespaceForNode();  // BadInternalError
bool HasNullNodeId(const INode& node);
uint16_t NamespaceIndexOf(const INode& node);
}  // namespace DispatchDetail

// The namespace of a NodeId for FindNode, TryFindNode and TranslateBrowsePath
// (Browse checks only the index: checkNull false).
template <class Namespace>
const std::shared_ptr<Namespace>& NamespaceForNodeId(const std::vector<std::shared_ptr<Namespace>>& namespaces,
                                                     const CNodeId& nodeId, bool checkNull = true) {
    if (checkNull && nodeId.IsNull())
        DispatchDetail::ThrowEmptyNodeId();
    const size_t index = nodeId.GetNamespaceIndex();
    if (index >= namespaces.size() || !namespaces[index])
        DispatchDetail::ThrowIndexOutOfRange();
    return namespaces[index];
}

// The namespace that files or removes the node: BadInternalError for a node
// without NodeId or of an index the model does not have.
template <class Namespace>
std::shared_ptr<Namespace> NamespaceForNode(const std::vector<std::shared_ptr<Namespace>>& namespaces,
                                            const INode& node) {
    if (DispatchDetail::HasNullNodeId(node))
        DispatchDetail::ThrowNoNamespaceForNode();
    const size_t index = DispatchDetail::NamespaceIndexOf(node);
    if (index >= namespaces.size() || !namespaces[index])
        DispatchDetail::ThrowNoNamespaceForNode();
    return namespaces[index];
}

}  // namespace Opc::Ua::Sdk::Server
