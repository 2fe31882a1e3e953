/*
 * Sends OPC UA service requests through the session a service object belongs to. Single-item
 * methods wrap one element in a request, go through the matching array method and, where there is
 * a result, take it out with OnlyResult. Read, Write, Browse, BrowseNext and the creating,
 * modifying and deleting of monitored items work out a limit from the session's operation limits
 * and let Split cut a larger request into several calls; the other services go out as one call
 * whatever their size. Both routes end in Invoke, which locks the weakly held session for the call
 * and throws when it is gone.
 */
#include "uasdk/client/ServiceSets.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "platform/uastack/opcua_messagecontext.h"
#include "uasdk/client/SessionInvoke.h"
#include "uasdk/encoding/generated/AddNodesRequest.h"
#include "uasdk/encoding/generated/AddNodesResponse.h"
#include "uasdk/encoding/generated/AddReferencesRequest.h"
#include "uasdk/encoding/generated/AddReferencesResponse.h"
#include "uasdk/encoding/generated/DeleteNodesRequest.h"
#include "uasdk/encoding/generated/DeleteNodesResponse.h"
#include "uasdk/encoding/generated/DeleteReferencesRequest.h"
#include "uasdk/encoding/generated/DeleteReferencesResponse.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/SetMonitoringModeRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeResponse.h"
#include "uasdk/encoding/generated/SetTriggeringRequest.h"
#include "uasdk/encoding/generated/SetTriggeringResponse.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/CreateSubscriptionResponse.h"
#include "uasdk/encoding/generated/ModifySubscriptionRequest.h"
#include "uasdk/encoding/generated/ModifySubscriptionResponse.h"
#include "uasdk/encoding/generated/SetPublishingModeRequest.h"
#include "uasdk/encoding/generated/SetPublishingModeResponse.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/RepublishRequest.h"
#include "uasdk/encoding/generated/RepublishResponse.h"
#include "uasdk/encoding/generated/TransferSubscriptionsRequest.h"
#include "uasdk/encoding/generated/TransferSubscriptionsResponse.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsResponse.h"
#include "uasdk/encoding/generated/QueryFirstRequest.h"
#include "uasdk/encoding/generated/QueryFirstResponse.h"
#include "uasdk/encoding/generated/QueryNextRequest.h"
#include "uasdk/encoding/generated/QueryNextResponse.h"
#include "uasdk/encoding/generated/BrowseNextRequest.h"
#include "uasdk/encoding/generated/BrowseNextResponse.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/BrowsePathTarget.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"
#include "uasdk/encoding/generated/HistoryReadRequest.h"
#include "uasdk/encoding/generated/HistoryReadResponse.h"
#include "uasdk/encoding/generated/HistoryUpdateRequest.h"
#include "uasdk/encoding/generated/HistoryUpdateResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/RegisterNodesRequest.h"
#include "uasdk/encoding/generated/RegisterNodesResponse.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsRequest.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsResponse.h"
#include "uasdk/encoding/generated/UnregisterNodesRequest.h"
#include "uasdk/encoding/generated/UnregisterNodesResponse.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/WriteResponse.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Client {
namespace {
// The top bit of an OPC UA status code marks it Bad, so an Uncertain code such as 0x40000000 is
// not Bad.
bool IsBad(uint32_t code) { return (code & 0x80000000u) != 0; }
// Both severity bits must be clear: 0x40000000 (Uncertain) is neither Good nor Bad, so !IsGood and
// IsBad are not interchangeable.
bool IsGood(uint32_t code) { return (code & 0xC0000000u) == 0; }

// The one result of a single-item call; BadInvalidArgument for none or
// several.
template <class Response, class Results>
const auto& OnlyResult(const std::shared_ptr<Response>& response, const Results Response::*results) {
    // A null response is refused in the same way as a wrong count, so the callers need no null
    // check of their own.
    if (!response || ((*response).*results).size() != 1)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "not exactly one result");
    // The reference points into the response. The callers pass a temporary shared_ptr that dies at
    // the end of the full expression, so they must copy the result within it, as returning or
    // initializing by value does; binding the result to a reference would leave it dangling.
    return ((*response).*results)[0];
}

// The chunked form of a request whose operations exceed the limit: each
// chunk carries the caller's header and other fields and its share of the
// operations; the merged response holds every result in the caller's order
// and the last chunk's header. A chunk whose result array is not exactly
// its share long is refused as an invalid answer.
//
// A chunk that fails (a Bad ServiceResult, a fault, an invalid answer)
// fails the whole call while no chunk went through. After one went
// through, a `settle` that is given keeps what the server has done: the
// results of the chunks before stay as answered, and `settle(result,
// status)` marks every result from the failed chunk on (that chunk and the
// ones never sent) with the failure. Without it the call fails as a whole.
template <class Req, class Resp, class Ops, class Res, class Send, class Settle = std::nullptr_t>
std::shared_ptr<Resp> Split(Req& request, Ops Req::*operations, Res Resp::*results, uint32_t limit, Send send,
                            Settle settle = nullptr) {
    // A reference into the request, not a copy: it sees an empty array while the operations are
    // swapped out below, so it may be read only before the first swap or after they are back.
    const auto& ops = request.*operations;
    const size_t total = ops.size();
    // A request that fits goes out as it is, and its answer comes back unexamined: the checks for
    // null, service result and result count below apply only to chunks.
    if (limit == 0 || total <= limit)
        return send(request);
    // The results get their full size at once, so that each chunk can be copied to its own offset
    // and a failure can mark the entries of chunks that were never sent.
    auto merged = std::make_shared<Resp>();
    ((*merged).*results).resize(total);
    // The number of operations whose results are already in the merged response; it is also the
    // offset of the next chunk, and 0 means that no chunk has gone through.
    size_t done = 0;
    while (done < total) {
        // The last chunk takes what is left: 250 operations with a limit of 100 go out as 100, 100
        // and 50, at the offsets 0, 100 and 200.
        const size_t n = std::min<size_t>(total - done, limit);
        // The checks on the answer throw the same exception type as a failed call, so one handler
        // deals with both. Exceptions of other types leave Split at once, even when a settle is
        // given.
        try {
            Req chunk;
            // Copies the header and the other fields, then only the chunk's
            // operations.
            Ops all;
            // Emptying the request first keeps the copy below from duplicating the whole operation
            // array once per chunk.
            all.swap(request.*operations);
            try {
                chunk = request;
            } catch (...) {
                // The request belongs to the caller, so its operations go back even when the copy
                // throws.
                all.swap(request.*operations);
                throw;
            }
            // The operations must be back before the assign below, which reads them through ops.
            all.swap(request.*operations);
            (chunk.*operations)
                .assign(ops.begin() + static_cast<std::ptrdiff_t>(done),
                        ops.begin() + static_cast<std::ptrdiff_t>(done + n));
            std::shared_ptr<Resp> answer = send(chunk);
            // A missing answer becomes an exception here, so that it takes the same way through
            // the handler as a fault.
            if (!answer)
                throw CStatusCodeException(StatusCodes::BadUnexpectedError, "no response to a part of the request");
            // Only a Bad service result fails the chunk; an Uncertain one is accepted together
            // with its results.
            if (IsBad(answer->ResponseHeader.ServiceResult))
                throw CStatusCodeException(answer->ResponseHeader.ServiceResult);
            auto& chunkResults = (*answer).*results;
            // The copy below relies on this count: more results would run into the next chunk's
            // entries or past the end, and fewer would leave default entries that look like
            // answers.
            if (static_cast<size_t>(chunkResults.size()) != n)
                throw CStatusCodeException(StatusCodes::BadInvalidArgument,
                                           "a part of the response has a wrong result count");
            std::copy(chunkResults.begin(), chunkResults.end(),
                      ((*merged).*results).begin() + static_cast<std::ptrdiff_t>(done));
            // Overwritten by each chunk that succeeds, so after a later failure the header is
            // still that of the last chunk that went through.
            merged->ResponseHeader = answer->ResponseHeader;
        } catch (const CStatusCodeException& e) {
            // Decided at compile time, because a nullptr_t cannot be called and the settle branch
            // would not compile for it.
            if constexpr (std::is_same_v<Settle, std::nullptr_t>) {
                throw;
            } else {
                // Nothing has been achieved that the caller would have to know about, so the
                // failure itself is the better answer.
                if (done == 0)
                    throw;
                // With 250 operations, a limit of 100 and a failure in the third chunk, done is
                // 200: the entries 0 to 199 stay as answered and 200 to 249 get the failure's
                // status. The loop runs to total and not just to the end of the chunk, since no
                // further chunk is sent.
                auto& all = (*merged).*results;
                for (size_t i = done; i < total; ++i)
                    settle(all[i], e.GetStatusCode());
                // This is a normal return with the header of a successful chunk, so a caller
                // learns of the failure only from the status of the single results.
                return merged;
            }
        }
        // Reached only after a chunk has been checked and copied, which keeps done equal to the
        // number of results present.
        done += n;
    }
    return merged;
}

// The result of an item whose chunk failed: nothing but the failure.
constexpr auto FailedItemResult = [](auto& result, uint32_t status) {
    // Starting from a default value keeps anything else, such as an item id, from standing beside
    // the failure status.
    result = std::remove_reference_t<decltype(result)>();
    result.StatusCode = status;
};

// The operations one call may carry (0: any number): the per-call limit
// (0 or less: none), and never more than the stack's array limit, beyond
// which neither the request's operations nor the response's results could
// be encoded or decoded.
uint32_t Limit(int32_t perCall) {
    // The context serves only to read the array limit that its initialization fills in; it is
    // cleared again before the limit is used.
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    const uint32_t arrays = context.MaxArrayLength;  // 0: none
    OpcUa_MessageContext_Clear(&context);
    // A negative limit must not reach the cast, which would turn -1 into 4294967295; it counts as
    // 0, no limit.
    const uint32_t operations = perCall > 0 ? static_cast<uint32_t>(perCall) : 0;
    // As 0 means no limit, the minimum would be wrong here: for 0 and 500 it gives 0, while the
    // maximum gives 500, the one limit that exists. When both are 0 the result is 0, and Split
    // then sends everything in one call.
    if (operations == 0 || arrays == 0)
        return std::max(operations, arrays);
    return std::min(operations, arrays);
}

}  // namespace

// Turns the weak reference into an owning one or throws BadInternalError, so the callers never get
// a null pointer.
template <class I, class C>
std::shared_ptr<CClientSession> CClientServiceImpl<I, C>::LockSession() {
    std::shared_ptr<CClientSession> session = m_session.lock();
    if (!session)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the session no longer exists");
    return session;
}

template <class I, class C>
template <class Req, class Resp>
std::shared_ptr<Resp> CClientServiceImpl<I, C>::Invoke(Req& request) {
    // Kept in a local variable so that the session stays alive until the call has returned, even
    // if its last other owner lets go meanwhile.
    const std::shared_ptr<CClientSession> session = LockSession();
    return session->template Invoke<Req, Resp>(request);
}

// Throws like Invoke when the session is gone, so the methods that split fail here before anything
// is sent.
template <class I, class C>
std::shared_ptr<OperationLimits> CClientServiceImpl<I, C>::GetOperationLimits() {
    return LockSession()->get_OperationLimits();
}

// --- attribute set ---

CDataValue CSvcSetAttribute::ReadValue(const CReadValueId& nodeToRead, int32_t timestampsToReturn, double maxAge) {
    // One operation never exceeds a limit that is not 0, so Split sends this request unsplit. A
    // Bad status within the value is returned to the caller and not thrown, unlike in WriteValue.
    CReadRequest request;
    request.MaxAge = maxAge;
    request.TimestampsToReturn = timestampsToReturn;
    request.NodesToRead.push_back(nodeToRead);
    return OnlyResult(static_cast<ISvcSetAttribute*>(this)->Read(request), &CReadResponse::Results);
}

std::shared_ptr<CReadResponse> CSvcSetAttribute::Read(CReadRequest& request) {
    // Asked for on each call, so a change of the session's limits takes effect with the next read.
    const uint32_t limit = Limit(GetOperationLimits()->MaxNodesPerRead);
    return Split(request, &CReadRequest::NodesToRead, &CReadResponse::Results, limit,
                 [this](CReadRequest& r) { return Invoke<CReadRequest, CReadResponse>(r); });
}

CHistoryReadResult CSvcSetAttribute::HistoryReadValue(const std::shared_ptr<IEncodeable>& historyReadDetails,
                                                      const CHistoryReadValueId& nodeToRead, int32_t timestampsToReturn,
                                                      bool releaseContinuationPoints) {
    CHistoryReadRequest request;
    request.HistoryReadDetails.SetEncodeable(historyReadDetails);
    request.TimestampsToReturn = timestampsToReturn;
    request.ReleaseContinuationPoints = releaseContinuationPoints;
    request.NodesToRead.push_back(nodeToRead);
    return OnlyResult(static_cast<ISvcSetAttribute*>(this)->HistoryRead(request), &CHistoryReadResponse::Results);
}

// Sent whole without regard to any operation limit, so a caller with many nodes has to divide them
// itself.
std::shared_ptr<CHistoryReadResponse> CSvcSetAttribute::HistoryRead(CHistoryReadRequest& request) {
    return Invoke<CHistoryReadRequest, CHistoryReadResponse>(request);
}

void CSvcSetAttribute::WriteValue(const CWriteValue& nodeToWrite) {
    CWriteRequest request;
    request.NodesToWrite.push_back(nodeToWrite);
    const CStatusCode status =
        OnlyResult(static_cast<ISvcSetAttribute*>(this)->Write(request), &CWriteResponse::Results);
    // A write has no result to hand back but its status, so anything that is not Good is thrown,
    // an Uncertain status included.
    if (!IsGood(status.GetCode()))
        throw CStatusCodeException(status.GetCode());
}

std::shared_ptr<CWriteResponse> CSvcSetAttribute::Write(CWriteRequest& request) {
    const uint32_t limit = Limit(GetOperationLimits()->MaxNodesPerWrite);
    // No settle is given: when a later chunk fails, its exception ends the whole call, although
    // the chunks before it have already been sent and answered.
    return Split(request, &CWriteRequest::NodesToWrite, &CWriteResponse::Results, limit,
                 [this](CWriteRequest& r) { return Invoke<CWriteRequest, CWriteResponse>(r); });
}

CHistoryUpdateResult CSvcSetAttribute::HistoryUpdateValue(const std::shared_ptr<IEncodeable>& historyUpdateDetails) {
    CHistoryUpdateRequest request;
    // The service takes an array of extension objects, so the details are wrapped in one before
    // they go in as the only element.
    CExtensionObject details;
    details.SetEncodeable(historyUpdateDetails);
    request.HistoryUpdateDetails.push_back(details);
    return OnlyResult(static_cast<ISvcSetAttribute*>(this)->HistoryUpdate(request), &CHistoryUpdateResponse::Results);
}

std::shared_ptr<CHistoryUpdateResponse> CSvcSetAttribute::HistoryUpdate(CHistoryUpdateRequest& request) {
    return Invoke<CHistoryUpdateRequest, CHistoryUpdateResponse>(request);
}

// --- view set ---

CBrowseResult CSvcSetView::BrowseNode(const CBrowseDescription& nodeToBrowse) {
    CBrowseRequest request;
    request.NodesToBrowse.push_back(nodeToBrowse);
    return OnlyResult(static_cast<ISvcSetView*>(this)->Browse(request), &CBrowseResponse::Results);
}

std::shared_ptr<CBrowseResponse> CSvcSetView::Browse(CBrowseRequest& request) {
    // Browse has no settle either: the results of earlier chunks are dropped when a later one
    // fails.
    const uint32_t limit = Limit(GetOperationLimits()->MaxNodesPerBrowse);
    return Split(request, &CBrowseRequest::NodesToBrowse, &CBrowseResponse::Results, limit,
                 [this](CBrowseRequest& r) { return Invoke<CBrowseRequest, CBrowseResponse>(r); });
}

CBrowseResult CSvcSetView::BrowseNextPoint(const CByteString& continuationPoint, bool releaseContinuationPoints) {
    CBrowseNextRequest request;
    request.ReleaseContinuationPoints = releaseContinuationPoints;
    request.ContinuationPoints.push_back(continuationPoint);
    return OnlyResult(static_cast<ISvcSetView*>(this)->BrowseNext(request), &CBrowseNextResponse::Results);
}

std::shared_ptr<CBrowseNextResponse> CSvcSetView::BrowseNext(CBrowseNextRequest& request) {
    // OPC UA has no separate limit for BrowseNext; the one for Browse also bounds the number of
    // continuation points.
    const uint32_t limit = Limit(GetOperationLimits()->MaxNodesPerBrowse);
    return Split(request, &CBrowseNextRequest::ContinuationPoints, &CBrowseNextResponse::Results, limit,
                 [this](CBrowseNextRequest& r) { return Invoke<CBrowseNextRequest, CBrowseNextResponse>(r); });
}

std::shared_ptr<CTranslateBrowsePathsToNodeIdsResponse> CSvcSetView::TranslateBrowsePathsToNodeIds(
    CTranslateBrowsePathsToNodeIdsRequest& request) {
    return Invoke<CTranslateBrowsePathsToNodeIdsRequest, CTranslateBrowsePathsToNodeIdsResponse>(request);
}

CBrowsePathResult CSvcSetView::TranslateBrowsePath(const CBrowsePath& browsePath) {
    CTranslateBrowsePathsToNodeIdsRequest request;
    request.BrowsePaths.push_back(browsePath);
    // The server is asked first. A call that fails as a whole throws from here, so the walk below
    // is tried only when the server answered with a path result that is not Good.
    const CBrowsePathResult result = OnlyResult(static_cast<ISvcSetView*>(this)->TranslateBrowsePathsToNodeIds(request),
                                                &CTranslateBrowsePathsToNodeIdsResponse::Results);
    if (IsGood(result.StatusCode))
        return result;
    // The server's own status is dropped: if the walk fails too, the caller sees BadNodeIdUnknown.
    return ResolveBrowsePath(browsePath);
}

// Follows the path from the client's side with one browse per element, taking at each step the
// first reference whose browse name matches the target name. The current node is null whenever a
// step found nothing, and that alone decides between success and failure at the end. A path
// without elements resolves to its starting node.
CBrowsePathResult CSvcSetView::ResolveBrowsePath(const CBrowsePath& browsePath) {
    CBrowsePathResult result;
    // The result starts out as a failure and is changed only when the whole path was followed. It
    // has one target in either case, so callers must look at the status and not at the number of
    // targets.
    result.StatusCode = StatusCodes::BadNodeIdUnknown;
    result.Targets.resize(1);
    CNodeId current = browsePath.StartingNode;
    for (const CRelativePathElement& element : browsePath.RelativePath.Elements) {
        // The step before found nothing, so the remaining elements cannot be followed.
        if (current.IsNull())
            break;
        CBrowseDescription description;
        description.NodeId = current;
        // In OPC UA 0 is forward and 1 is inverse.
        description.BrowseDirection = element.IsInverse ? 1 : 0;
        description.ReferenceTypeId = element.ReferenceTypeId;
        description.IncludeSubtypes = element.IncludeSubtypes;
        // A mask of 0 does not filter by node class, so nodes of any class can be part of the
        // path.
        description.NodeClassMask = 0;
        // The BrowseName bit of the result mask: the name is the only optional field the
        // comparison below needs.
        description.ResultMask = 8;
        // Cleared after the description has taken the node id and before the browse, so that each
        // way out of this step without a match leaves it null. Otherwise a failed step would go on
        // from the old node and could resolve to the wrong one.
        current.Clear();
        CBrowseResult step;
        try {
            step = static_cast<ISvcSetView*>(this)->BrowseNode(description);
        } catch (const CStatusCodeException&) {
            // A failed browse counts as no match. For the second of three elements, the third
            // round finds the null node and stops, and the status stays BadNodeIdUnknown.
            continue;
        }
        if (!IsGood(step.StatusCode))
            continue;
        for (const CReferenceDescription& reference : step.References) {
            // Namespace index and name must both be equal; the same name in another namespace is a
            // different node.
            if (reference.BrowseName.GetNamespaceIndex() == element.TargetName.GetNamespaceIndex() &&
                reference.BrowseName.GetName() == element.TargetName.GetName()) {
                current = reference.NodeId.GetNodeId();
                break;
            }
        }
    }
    if (!current.IsNull()) {
        result.StatusCode = 0;
        result.Targets[0].TargetId = CExpandedNodeId(current);
        // The OPC UA value for a path that was followed to its end, with no element left over.
        result.Targets[0].RemainingPathIndex = std::numeric_limits<uint32_t>::max();
    }
    return result;
}

std::shared_ptr<CRegisterNodesResponse> CSvcSetView::RegisterNodes(CRegisterNodesRequest& request) {
    return Invoke<CRegisterNodesRequest, CRegisterNodesResponse>(request);
}

// The answer carries bare node ids without a status for each, so only the count can be checked
// here.
CNodeId CSvcSetView::RegisterNode(const CNodeId& nodeToRegister) {
    CRegisterNodesRequest request;
    request.NodesToRegister.push_back(nodeToRegister);
    return OnlyResult(static_cast<ISvcSetView*>(this)->RegisterNodes(request),
                      &CRegisterNodesResponse::RegisteredNodeIds);
}

std::shared_ptr<CUnregisterNodesResponse> CSvcSetView::UnregisterNodes(CUnregisterNodesRequest& request) {
    return Invoke<CUnregisterNodesRequest, CUnregisterNodesResponse>(request);
}

void CSvcSetView::UnregisterNode(const CNodeId& nodeToUnregister) {
    CUnregisterNodesRequest request;
    request.NodesToUnregister.push_back(nodeToUnregister);
    // The response has no result per node, so there is nothing to hand back; a failure shows only
    // as an exception.
    static_cast<ISvcSetView*>(this)->UnregisterNodes(request);
}

// --- method set ---

CCallMethodResult CSvcSetMethod::CallMethod(const CCallMethodRequest& methodToCall) {
    // The method's own status stays inside the returned result, and the caller has to check it.
    CCallRequest request;
    request.MethodsToCall.push_back(methodToCall);
    return OnlyResult(static_cast<ISvcSetMethod*>(this)->Call(request), &CCallResponse::Results);
}

std::shared_ptr<CCallResponse> CSvcSetMethod::Call(CCallRequest& request) {
    return Invoke<CCallRequest, CCallResponse>(request);
}

// --- monitored-item set ---

std::shared_ptr<CCreateMonitoredItemsResponse> CSvcSetMonitoredItem::CreateMonitoredItems(
    CCreateMonitoredItemsRequest& request) {
    // Items the chunks before a failed one made exist on the server: their
    // ids come back, so that they can be found and deleted again.
    return Split(
        request, &CCreateMonitoredItemsRequest::ItemsToCreate, &CCreateMonitoredItemsResponse::Results,
        Limit(GetOperationLimits()->MaxMonitoredItemsPerCall),
        [this](CCreateMonitoredItemsRequest& r) {
            return Invoke<CCreateMonitoredItemsRequest, CCreateMonitoredItemsResponse>(r);
        },
        FailedItemResult);
}

// Items in chunks before a failed one already have their new settings on the server, so their
// results are kept and only the rest is marked as failed.
std::shared_ptr<CModifyMonitoredItemsResponse> CSvcSetMonitoredItem::ModifyMonitoredItems(
    CModifyMonitoredItemsRequest& request) {
    return Split(
        request, &CModifyMonitoredItemsRequest::ItemsToModify, &CModifyMonitoredItemsResponse::Results,
        Limit(GetOperationLimits()->MaxMonitoredItemsPerCall),
        [this](CModifyMonitoredItemsRequest& r) {
            return Invoke<CModifyMonitoredItemsRequest, CModifyMonitoredItemsResponse>(r);
        },
        FailedItemResult);
}

// Goes out as one call: unlike the create, modify and delete calls, it does not apply
// MaxMonitoredItemsPerCall.
std::shared_ptr<CSetMonitoringModeResponse> CSvcSetMonitoredItem::SetMonitoringMode(
    CSetMonitoringModeRequest& request) {
    return Invoke<CSetMonitoringModeRequest, CSetMonitoringModeResponse>(request);
}

std::shared_ptr<CSetTriggeringResponse> CSvcSetMonitoredItem::SetTriggering(CSetTriggeringRequest& request) {
    return Invoke<CSetTriggeringRequest, CSetTriggeringResponse>(request);
}

// The results here are bare status codes and not structures with a status field, so this call
// brings its own settle in place of FailedItemResult. For 150 ids and a limit of 100, a failing
// second chunk leaves the entries 0 to 99 as answered and puts its status into 100 to 149.
std::shared_ptr<CDeleteMonitoredItemsResponse> CSvcSetMonitoredItem::DeleteMonitoredItems(
    CDeleteMonitoredItemsRequest& request) {
    // The items the chunks before a failed one deleted are gone: they are
    // reported deleted, so that the subscription counts them no more.
    return Split(
        request, &CDeleteMonitoredItemsRequest::MonitoredItemIds, &CDeleteMonitoredItemsResponse::Results,
        Limit(GetOperationLimits()->MaxMonitoredItemsPerCall),
        [this](CDeleteMonitoredItemsRequest& r) {
            return Invoke<CDeleteMonitoredItemsRequest, CDeleteMonitoredItemsResponse>(r);
        },
        [](CStatusCode& result, uint32_t status) { result = CStatusCode(status); });
}

// --- subscription, query and node-management sets: one call each ---

#define PEXOL_PLAIN_SERVICE(Set, Service)                                              \
    std::shared_ptr<C##Service##Response> Set::Service(C##Service##Request& request) { \
        return Invoke<C##Service##Request, C##Service##Response>(request);             \
    }

// Each line defines one method that passes its request straight to Invoke, without splitting or
// checking the answer. The macro pastes the service name into the type names, so Publish needs
// CPublishRequest and CPublishResponse; a service that has to respect an operation limit needs a
// written-out method with Split instead.
PEXOL_PLAIN_SERVICE(CSvcSetSubscription, CreateSubscription)
PEXOL_PLAIN_SERVICE(CSvcSetSubscription, ModifySubscription)
PEXOL_PLAIN_SERVICE(CSvcSetSubscription, SetPublishingMode)
PEXOL_PLAIN_SERVICE(CSvcSetSubscription, Publish)
PEXOL_PLAIN_SERVICE(CSvcSetSubscription, Republish)
PEXOL_PLAIN_SERVICE(CSvcSetSubscription, TransferSubscriptions)
PEXOL_PLAIN_SERVICE(CSvcSetSubscription, DeleteSubscriptions)
PEXOL_PLAIN_SERVICE(CSvcSetQuery, QueryFirst)
PEXOL_PLAIN_SERVICE(CSvcSetQuery, QueryNext)
PEXOL_PLAIN_SERVICE(CSvcSetNodeManagement, AddNodes)
PEXOL_PLAIN_SERVICE(CSvcSetNodeManagement, AddReferences)
PEXOL_PLAIN_SERVICE(CSvcSetNodeManagement, DeleteNodes)
PEXOL_PLAIN_SERVICE(CSvcSetNodeManagement, DeleteReferences)

#undef PEXOL_PLAIN_SERVICE

}  // namespace Opc::Ua::Sdk::Client
