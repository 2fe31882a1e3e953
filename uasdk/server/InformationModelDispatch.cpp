/*
 * Holds the throwing ends and the node queries of the dispatch templates. They are compiled here
 * because they call into INode, so the header, and whoever includes it, gets by with a forward
 * declaration of that class.
 */
#include "uasdk/server/InformationModelDispatch.h"

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/INode.h"

namespace Opc::Ua::Sdk::Server::DispatchDetail {

void ThrowEmptyNodeId() { ThrowStatusCode(OpcUa_BadNodeIdInvalid, "Find, empty node id"); }

void ThrowIndexOutOfRange() { ThrowStatusCode(OpcUa_BadNodeIdInvalid, "Find, namespace index out of range"); }

void ThrowNoNamespaceForNode() {
    ThrowStatusCode(OpcUa_BadInternalError, "node without namespace in the information model");
}

bool HasNullNodeId(const INode& node) { return LacksNodeId(node.get_NodeId()); }

uint16_t NamespaceIndexOf(const INode& node) { return node.get_NodeId().GetNamespaceIndex(); }

}  // namespace Opc::Ua::Sdk::Server::DispatchDetail
