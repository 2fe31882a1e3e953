/*
 * Answers the view services for the items that belong to one namespace. Each method except
 * UnregisterNodes walks the request and response arrays by the same index, so the response must
 * already have one entry per request item; entries of other namespaces are left for them. Browse
 * validates, runs a handler and, if it has not finished, stores the position in a continuation
 * point held by the context, where BrowseNext takes it up. In the browse and translate methods a
 * status exception ends only the item that raised it.
 */
#include <mutex>

#include "framework/Trace.h"
#include "uasdk/encoding/generated/BrowseNextRequest.h"
#include "uasdk/encoding/generated/BrowseNextResponse.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/RegisterNodesRequest.h"
#include "uasdk/encoding/generated/RegisterNodesResponse.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsRequest.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsResponse.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/server/BrowseContinuation.h"
#include "uasdk/server/ContinuationPoint.h"
#include "uasdk/server/NamespaceHandlers.h"
#include "uasdk/server/NamespaceRoot.h"
#include "uasdk/server/ServiceItems.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {

constexpr int32_t ReferenceTypeNodeClass = 32;

// Counts in the clock's own unit; Browse and BrowseNext both convert through here, so their times
// can be compared.
int64_t Ticks(const DateTime& time) { return time.time_since_epoch().count(); }

// Returns 0 or the first failure found, so the order of the tests picks the code: a null node with
// direction 7 gives BadNodeIdInvalid.
uint32_t ValidateBrowseDescription(INodeMgt& ns, const CBrowseDescription& description) {
    if (description.NodeId.IsNull())
        return StatusCodes::BadNodeIdInvalid;
    if (description.BrowseDirection < 0 || description.BrowseDirection > 2)
        return StatusCodes::BadBrowseDirectionInvalid;
    // No reference type means no filter by type, so there is nothing to look up.
    if (description.ReferenceTypeId.IsNull())
        return 0;
    if (description.ReferenceTypeId.GetIdentifierType() != IdType_Numeric)
        return StatusCodes::BadReferenceTypeIdInvalid;
    try {
        if (ns.FindNode(description.ReferenceTypeId)->get_NodeClass() == ReferenceTypeNodeClass)
            return 0;
    } catch (const CStatusCodeException&) {
        // An unknown type is as invalid as a node of another class.
    }
    return StatusCodes::BadReferenceTypeIdInvalid;
}

}  // namespace

void CNamespace_View::Browse(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_View::Browse", utils::TraceTagSdk);
    const auto& request = ContextMessage<CBrowseRequest>(context->get_Request());
    auto& response = ContextMessage<CBrowseResponse>(context->get_Response());
    CheckResultCount(static_cast<size_t>(request.NodesToBrowse.size()), static_cast<size_t>(response.Results.size()));
    const uint16_t ownIndex = Namespace()->get_NamespaceIndex();
    // A shared pointer, since the continuation payload is given it too and is used after this call
    // returns.
    const auto ns = Namespace()->SharedFromThis<INodeMgt>();
    // A limit of 0 in the request means no limit and becomes 4294967295; 100 stays 100.
    const uint32_t maxReferences =
        request.RequestedMaxReferencesPerNode == 0 ? 0xFFFFFFFF : request.RequestedMaxReferencesPerNode;
    for (size_t i = 0; i < static_cast<size_t>(response.Results.size()); ++i) {
        const CBrowseDescription& description = request.NodesToBrowse[i];
        if (description.NodeId.GetNamespaceIndex() != ownIndex)
            continue;
        CBrowseResult& result = response.Results[i];
        try {
            result.StatusCode = ValidateBrowseDescription(*ns, description);
            // The mask covers both severity bits, so an uncertain code would stop the item as well
            // as a bad one: 0x80330000 leaves 0x80000000, while 0 goes on.
            if ((result.StatusCode & 0xC0000000) != 0)
                continue;
            CBrowseHandler handler(ns, &request.View, &description, &result, maxReferences, false);
            handler.Browse();
            if (handler.get_Finished())
                continue;
            const auto point = context->AddContinuationPoint(Ticks(request.RequestHeader.Timestamp));
            if (!point) {
                result.StatusCode = StatusCodes::BadNoContinuationPoints;
                continue;
            }
            // The payload gets the browse arguments plus the count of what was visited, which
            // tells a later call how far this one came.
            point->set_Payload(std::make_shared<CBrowseContinuationPointHandler>(
                ns, ownIndex, request.View, description, maxReferences, handler.get_VisitedCount()));
            // Set last, so that a status exception while the payload is built returns an error
            // without an identifier.
            result.ContinuationPoint = point->get_Identifier();
        } catch (const CStatusCodeException& e) {
            result.StatusCode = e.GetStatusCode();
        }
    }
}

void CNamespace_View::BrowseNext(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_View::BrowseNext", utils::TraceTagSdk);
    const auto& request = ContextMessage<CBrowseNextRequest>(context->get_Request());
    auto& response = ContextMessage<CBrowseNextResponse>(context->get_Response());
    CheckResultCount(request.ContinuationPoints.size(), static_cast<size_t>(response.Results.size()));
    const uint16_t ownIndex = Namespace()->get_NamespaceIndex();
    for (size_t i = 0; i < request.ContinuationPoints.size(); ++i) {
        const CByteString& identifier = request.ContinuationPoints[i];
        CBrowseResult& result = response.Results[i];
        try {
            // Held in a local declared before the lock, so the point still exists when the lock is
            // released, even after RemoveContinuationPoint. The lock ends with the iteration, so
            // an identifier listed twice does not block itself.
            const auto point = context->GetContinuationPoint(static_cast<uint32_t>(i));
            if (!point)
                continue;
            // One continuation at a time per point; a call that waited here
            // finds the point consumed (gone from the store, or recycled under
            // another identifier) or advanced past what the first call returned.
            std::lock_guard use(point->UseMutex());
            if (context->GetContinuationPoint(static_cast<uint32_t>(i)) != point || !point->HasIdentifier(identifier))
                continue;
            // The cast gives null for a payload of another kind; that and a point of another
            // namespace are passed over without touching the result.
            const auto handler = std::dynamic_pointer_cast<CBrowseContinuationPointHandler>(point->get_Payload());
            if (!handler || handler->get_NamespaceIndex() != ownIndex)
                continue;
            // True means the browse is complete. If a node needs three rounds, Browse returns an
            // identifier, the first BrowseNext renews and returns the same one, and the second
            // removes the point and sets none.
            if (handler->Continue(result)) {
                context->RemoveContinuationPoint(identifier);
                continue;
            }
            context->RenewContinuationPoint(identifier, Ticks(request.RequestHeader.Timestamp));
            result.ContinuationPoint = identifier;
        } catch (const CStatusCodeException& e) {
            result.StatusCode = e.GetStatusCode();
        }
    }
}

void CNamespace_View::TranslateBrowsePathsToNodeIds(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_View::TranslateBrowsePathsToNodeIds", utils::TraceTagSdk);
    const auto& request = ContextMessage<CTranslateBrowsePathsToNodeIdsRequest>(context->get_Request());
    auto& response = ContextMessage<CTranslateBrowsePathsToNodeIdsResponse>(context->get_Response());
    CheckResultCount(static_cast<size_t>(request.BrowsePaths.size()), static_cast<size_t>(response.Results.size()));
    const uint16_t ownIndex = Namespace()->get_NamespaceIndex();
    for (size_t i = 0; i < static_cast<size_t>(response.Results.size()); ++i) {
        const CBrowsePath& path = request.BrowsePaths[i];
        CBrowsePathResult& result = response.Results[i];
        try {
            // Tested before the index, so a null node gets its error whatever index it carries.
            if (path.StartingNode.IsNull())
                result.StatusCode = StatusCodes::BadNodeIdInvalid;
            else if (path.StartingNode.GetNamespaceIndex() == ownIndex)
                Namespace()->TranslateBrowsePath(path, result);
        } catch (const CStatusCodeException& e) {
            result.StatusCode = e.GetStatusCode();
        }
    }
}

void CNamespace_View::RegisterNodes(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_View::RegisterNodes", utils::TraceTagSdk);
    const auto& request = ContextMessage<CRegisterNodesRequest>(context->get_Request());
    auto& response = ContextMessage<CRegisterNodesResponse>(context->get_Response());
    CheckResultCount(request.NodesToRegister.size(), response.RegisteredNodeIds.size());
    const uint16_t ownIndex = Namespace()->get_NamespaceIndex();
    for (size_t i = 0; i < request.NodesToRegister.size(); ++i) {
        const CNodeId& nodeId = request.NodesToRegister[i];
        if (nodeId.GetNamespaceIndex() != ownIndex)
            continue;
        // Comes after the index test, so just the namespace whose index the null id carries
        // reports it. The returned ids have no status of their own, so the error goes to the whole
        // service; ids already written stay, later ones are not reached.
        if (nodeId.IsNull()) {
            response.ResponseHeader.ServiceResult = StatusCodes::BadNodeIdInvalid;
            break;
        }
        response.RegisteredNodeIds[i] = nodeId;
    }
}

// RegisterNodes hands ids back as given and stores nothing in the namespace, so there is nothing
// to release here.
void CNamespace_View::UnregisterNodes(const std::shared_ptr<IServiceContext>&) {
    utils::TraceScope scope(L"CNamespace_View::UnregisterNodes", utils::TraceTagSdk);
}

}  // namespace Opc::Ua::Sdk::Server
