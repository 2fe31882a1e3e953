// The service sets of a client session. Each
// holds its session weakly; every call goes through the session's
// invocation.
#pragma once

#include <memory>

#include "framework/SharedObject.h"
#include "uasdk/client/Session.h"

namespace Opc::Ua::Sdk::Client {

// Implements the OPC UA services for a client, one class per service set, each behind its
// interface from Session.h and on a shared template base. A call turns the weak session reference
// into a strong one, has the session send the request and returns the typed response. Where a set
// has both forms, one takes a single item and the other exposes the whole request and response.
// The sets add no fields to the base, so what their calls share lives in the session.
class CClientSession;

// C must be the deriving class itself, as in CSvcSetQuery : CClientServiceImpl<ISvcSetQuery,
// CSvcSetQuery>, because tshared_object is instantiated with it.
template <class I, class C>
class CClientServiceImpl : public I, public utils::tshared_object<C> {
public:
    // Each set inherits this constructor through its using declaration. A null session is accepted
    // here and shows only later, as a failure of LockSession.
    explicit CClientServiceImpl(const std::shared_ptr<CClientSession>& session) : m_session(session) {}

protected:
    // BadInternalError when the session is gone.
    std::shared_ptr<CClientSession> LockSession();
    // Resp cannot be deduced from the argument, so callers name both types. The request is not
    // const because the session writes the token, time-out hint and timestamp into its header.
    template <class Req, class Resp>
    std::shared_ptr<Resp> Invoke(Req& request);
    std::shared_ptr<OperationLimits> GetOperationLimits();

private:
    // Weak, so a service set that a caller keeps does not keep the session alive, and a session
    // holding its sets forms no ownership cycle.
    std::weak_ptr<CClientSession> m_session;
};

class CSvcSetAttribute : public CClientServiceImpl<ISvcSetAttribute, CSvcSetAttribute> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    // maxAge is in milliseconds; 0 asks the server for a fresh value instead of a cached one.
    CDataValue ReadValue(const CReadValueId& nodeToRead, int32_t timestampsToReturn, double maxAge) override;
    std::shared_ptr<CReadResponse> Read(CReadRequest& request) override;
    // With releaseContinuationPoints true the server frees the continuation point in nodeToRead
    // and returns no data.
    CHistoryReadResult HistoryReadValue(const std::shared_ptr<IEncodeable>& historyReadDetails,
                                        const CHistoryReadValueId& nodeToRead, int32_t timestampsToReturn,
                                        bool releaseContinuationPoints) override;
    std::shared_ptr<CHistoryReadResponse> HistoryRead(CHistoryReadRequest& request) override;
    // Returns nothing, so a refused write can reach the caller only as an exception.
    void WriteValue(const CWriteValue& nodeToWrite) override;
    std::shared_ptr<CWriteResponse> Write(CWriteRequest& request) override;
    CHistoryUpdateResult HistoryUpdateValue(const std::shared_ptr<IEncodeable>& historyUpdateDetails) override;
    std::shared_ptr<CHistoryUpdateResponse> HistoryUpdate(CHistoryUpdateRequest& request) override;
};

class CSvcSetView : public CClientServiceImpl<ISvcSetView, CSvcSetView> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    CBrowseResult BrowseNode(const CBrowseDescription& nodeToBrowse) override;
    std::shared_ptr<CBrowseResponse> Browse(CBrowseRequest& request) override;
    // Takes the continuation point of the previous result; a result with an empty one ends the
    // browse. Points belong to the session that got them and should be released when the browse is
    // abandoned early.
    CBrowseResult BrowseNextPoint(const CByteString& continuationPoint, bool releaseContinuationPoints) override;
    std::shared_ptr<CBrowseNextResponse> BrowseNext(CBrowseNextRequest& request) override;
    std::shared_ptr<CTranslateBrowsePathsToNodeIdsResponse> TranslateBrowsePathsToNodeIds(
        CTranslateBrowsePathsToNodeIdsRequest& request) override;
    CBrowsePathResult TranslateBrowsePath(const CBrowsePath& browsePath) override;
    std::shared_ptr<CRegisterNodesResponse> RegisterNodes(CRegisterNodesRequest& request) override;
    // The server may return an alias that holds only for this session; that returned id is the one
    // to pass to UnregisterNode.
    CNodeId RegisterNode(const CNodeId& nodeToRegister) override;
    std::shared_ptr<CUnregisterNodesResponse> UnregisterNodes(CUnregisterNodesRequest& request) override;
    void UnregisterNode(const CNodeId& nodeToUnregister) override;

private:
    // Follows the path with one Browse per element, for a server that
    // could not translate it.
    CBrowsePathResult ResolveBrowsePath(const CBrowsePath& browsePath);
};

class CSvcSetMethod : public CClientServiceImpl<ISvcSetMethod, CSvcSetMethod> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    CCallMethodResult CallMethod(const CCallMethodRequest& methodToCall) override;
    // A response means only that the service was answered; each method's own status is in its
    // result.
    std::shared_ptr<CCallResponse> Call(CCallRequest& request) override;
};

class CSvcSetMonitoredItem : public CClientServiceImpl<ISvcSetMonitoredItem, CSvcSetMonitoredItem> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    // With MaxMonitoredItemsPerCall at 100, 250 items need at least three calls, so an error in a
    // later one can leave earlier items created on the server.
    std::shared_ptr<CCreateMonitoredItemsResponse> CreateMonitoredItems(CCreateMonitoredItemsRequest& request) override;
    std::shared_ptr<CModifyMonitoredItemsResponse> ModifyMonitoredItems(CModifyMonitoredItemsRequest& request) override;
    std::shared_ptr<CSetMonitoringModeResponse> SetMonitoringMode(CSetMonitoringModeRequest& request) override;
    std::shared_ptr<CSetTriggeringResponse> SetTriggering(CSetTriggeringRequest& request) override;
    std::shared_ptr<CDeleteMonitoredItemsResponse> DeleteMonitoredItems(CDeleteMonitoredItemsRequest& request) override;
};

class CSvcSetSubscription : public CClientServiceImpl<ISvcSetSubscription, CSvcSetSubscription> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    std::shared_ptr<CCreateSubscriptionResponse> CreateSubscription(CCreateSubscriptionRequest& request) override;
    std::shared_ptr<CModifySubscriptionResponse> ModifySubscription(CModifySubscriptionRequest& request) override;
    std::shared_ptr<CSetPublishingModeResponse> SetPublishingMode(CSetPublishingModeRequest& request) override;
    // The server may hold this request until it has a notification or keep-alive to send, so a
    // long wait is normal.
    std::shared_ptr<CPublishResponse> Publish(CPublishRequest& request) override;
    std::shared_ptr<CRepublishResponse> Republish(CRepublishRequest& request) override;
    std::shared_ptr<CTransferSubscriptionsResponse> TransferSubscriptions(
        CTransferSubscriptionsRequest& request) override;
    std::shared_ptr<CDeleteSubscriptionsResponse> DeleteSubscriptions(CDeleteSubscriptionsRequest& request) override;
};

class CSvcSetQuery : public CClientServiceImpl<ISvcSetQuery, CSvcSetQuery> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    std::shared_ptr<CQueryFirstResponse> QueryFirst(CQueryFirstRequest& request) override;
    std::shared_ptr<CQueryNextResponse> QueryNext(CQueryNextRequest& request) override;
};

// These services work on lists and report a status per element, so a returned response can still
// contain failed elements.
class CSvcSetNodeManagement : public CClientServiceImpl<ISvcSetNodeManagement, CSvcSetNodeManagement> {
public:
    using CClientServiceImpl::CClientServiceImpl;
    std::shared_ptr<CAddNodesResponse> AddNodes(CAddNodesRequest& request) override;
    std::shared_ptr<CAddReferencesResponse> AddReferences(CAddReferencesRequest& request) override;
    std::shared_ptr<CDeleteNodesResponse> DeleteNodes(CDeleteNodesRequest& request) override;
    std::shared_ptr<CDeleteReferencesResponse> DeleteReferences(CDeleteReferencesRequest& request) override;
};

}  // namespace Opc::Ua::Sdk::Client
