// ISession: one OPC UA session of the client SDK with one server endpoint,
// and the service sets it hands out.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "framework/Notifier.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/NodeId.h"

namespace Opc::Ua {
class CAddNodesRequest;
class CAddNodesResponse;
class CAddReferencesRequest;
class CAddReferencesResponse;
class CCreateMonitoredItemsRequest;
class CCreateMonitoredItemsResponse;
class CCreateSubscriptionRequest;
class CCreateSubscriptionResponse;
class CDeleteMonitoredItemsRequest;
class CDeleteMonitoredItemsResponse;
class CDeleteNodesRequest;
class CDeleteNodesResponse;
class CDeleteReferencesRequest;
class CDeleteReferencesResponse;
class CDeleteSubscriptionsRequest;
class CDeleteSubscriptionsResponse;
class CModifyMonitoredItemsRequest;
class CModifyMonitoredItemsResponse;
class CModifySubscriptionRequest;
class CModifySubscriptionResponse;
class CPublishRequest;
class CPublishResponse;
class CQueryFirstRequest;
class CQueryFirstResponse;
class CQueryNextRequest;
class CQueryNextResponse;
class CRepublishRequest;
class CRepublishResponse;
class CSetMonitoringModeRequest;
class CSetMonitoringModeResponse;
class CSetPublishingModeRequest;
class CSetPublishingModeResponse;
class CSetTriggeringRequest;
class CSetTriggeringResponse;
class CTransferSubscriptionsRequest;
class CTransferSubscriptionsResponse;
class CBrowseDescription;
class CBrowseNextRequest;
class CBrowseNextResponse;
class CBrowsePath;
class CBrowsePathResult;
class CBrowseRequest;
class CBrowseResponse;
class CBrowseResult;
class CCallMethodRequest;
class CCallMethodResult;
class CCallRequest;
class CCallResponse;
class CEndpointDescription;
class CHistoryReadRequest;
class CHistoryReadResponse;
class CHistoryReadResult;
class CHistoryReadValueId;
class CHistoryUpdateRequest;
class CHistoryUpdateResponse;
class CHistoryUpdateResult;
class CIssuedIdentityToken;
class CReadRequest;
class CReadResponse;
class CReadValueId;
class CRegisterNodesRequest;
class CRegisterNodesResponse;
class CSignatureData;
class CTranslateBrowsePathsToNodeIdsRequest;
class CTranslateBrowsePathsToNodeIdsResponse;
class CUnregisterNodesRequest;
class CUnregisterNodesResponse;
class CUserIdentityToken;
class CUserNameIdentityToken;
class CWriteRequest;
class CWriteResponse;
class CWriteValue;
class CX509IdentityToken;
class IEncodeable;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk {
class OperationLimits;
}

namespace Opc::Ua::Sdk::Client {

class IDataTypeMgt;
class INodeMapper;
class ISubscriptionMgt;

// Session states.
inline constexpr int32_t SessionStateNew = 0;
inline constexpr int32_t SessionStateCreated = 1;
inline constexpr int32_t SessionStateActivated = 2;
inline constexpr int32_t SessionStateConnectionLost = 3;
inline constexpr int32_t SessionStateClosed = 4;

inline constexpr int32_t SessionEventId = 2000;
// An attempt of the automatic reconnect failed: a CSessionEvent with state
// 3, SessionLoss::ReconnectFailed and the attempt's status. The session's
// state is unchanged (state changes are the events of SessionEventId).
inline constexpr int32_t SessionReconnectFailedEventId = 2001;

class ISvcSetAttribute {
public:
    virtual ~ISvcSetAttribute() = default;
    virtual CDataValue ReadValue(const CReadValueId& nodeToRead, int32_t timestampsToReturn, double maxAge) = 0;
    virtual std::shared_ptr<CReadResponse> Read(CReadRequest& request) = 0;
    virtual CHistoryReadResult HistoryReadValue(const std::shared_ptr<IEncodeable>& historyReadDetails,
                                                const CHistoryReadValueId& nodeToRead, int32_t timestampsToReturn,
                                                bool releaseContinuationPoints) = 0;
    virtual std::shared_ptr<CHistoryReadResponse> HistoryRead(CHistoryReadRequest& request) = 0;
    virtual void WriteValue(const CWriteValue& nodeToWrite) = 0;
    virtual std::shared_ptr<CWriteResponse> Write(CWriteRequest& request) = 0;
    virtual CHistoryUpdateResult HistoryUpdateValue(const std::shared_ptr<IEncodeable>& historyUpdateDetails) = 0;
    virtual std::shared_ptr<CHistoryUpdateResponse> HistoryUpdate(CHistoryUpdateRequest& request) = 0;
};

class ISvcSetView {
public:
    virtual ~ISvcSetView() = default;
    virtual CBrowseResult BrowseNode(const CBrowseDescription& nodeToBrowse) = 0;
    virtual std::shared_ptr<CBrowseResponse> Browse(CBrowseRequest& request) = 0;
    virtual CBrowseResult BrowseNextPoint(const CByteString& continuationPoint, bool releaseContinuationPoints) = 0;
    virtual std::shared_ptr<CBrowseNextResponse> BrowseNext(CBrowseNextRequest& request) = 0;
    virtual std::shared_ptr<CTranslateBrowsePathsToNodeIdsResponse> TranslateBrowsePathsToNodeIds(
        CTranslateBrowsePathsToNodeIdsRequest& request) = 0;
    virtual CBrowsePathResult TranslateBrowsePath(const CBrowsePath& browsePath) = 0;
    virtual std::shared_ptr<CRegisterNodesResponse> RegisterNodes(CRegisterNodesRequest& request) = 0;
    virtual CNodeId RegisterNode(const CNodeId& nodeToRegister) = 0;
    virtual std::shared_ptr<CUnregisterNodesResponse> UnregisterNodes(CUnregisterNodesRequest& request) = 0;
    virtual void UnregisterNode(const CNodeId& nodeToUnregister) = 0;
};

class ISvcSetMethod {
public:
    virtual ~ISvcSetMethod() = default;
    virtual CCallMethodResult CallMethod(const CCallMethodRequest& methodToCall) = 0;
    virtual std::shared_ptr<CCallResponse> Call(CCallRequest& request) = 0;
};

// Each operation sends the caller's request as it is; the three
// monitored-item operations over a list split it by the server's
// MaxMonitoredItemsPerCall.
class ISvcSetMonitoredItem {
public:
    virtual std::shared_ptr<CCreateMonitoredItemsResponse> CreateMonitoredItems(
        CCreateMonitoredItemsRequest& request) = 0;
    virtual std::shared_ptr<CModifyMonitoredItemsResponse> ModifyMonitoredItems(
        CModifyMonitoredItemsRequest& request) = 0;
    virtual std::shared_ptr<CSetMonitoringModeResponse> SetMonitoringMode(CSetMonitoringModeRequest& request) = 0;
    virtual std::shared_ptr<CSetTriggeringResponse> SetTriggering(CSetTriggeringRequest& request) = 0;
    virtual std::shared_ptr<CDeleteMonitoredItemsResponse> DeleteMonitoredItems(
        CDeleteMonitoredItemsRequest& request) = 0;
    virtual ~ISvcSetMonitoredItem() = default;
};

class ISvcSetSubscription {
public:
    virtual std::shared_ptr<CCreateSubscriptionResponse> CreateSubscription(CCreateSubscriptionRequest& request) = 0;
    virtual std::shared_ptr<CModifySubscriptionResponse> ModifySubscription(CModifySubscriptionRequest& request) = 0;
    virtual std::shared_ptr<CSetPublishingModeResponse> SetPublishingMode(CSetPublishingModeRequest& request) = 0;
    virtual std::shared_ptr<CPublishResponse> Publish(CPublishRequest& request) = 0;
    virtual std::shared_ptr<CRepublishResponse> Republish(CRepublishRequest& request) = 0;
    virtual std::shared_ptr<CTransferSubscriptionsResponse> TransferSubscriptions(
        CTransferSubscriptionsRequest& request) = 0;
    virtual std::shared_ptr<CDeleteSubscriptionsResponse> DeleteSubscriptions(CDeleteSubscriptionsRequest& request) = 0;
    virtual ~ISvcSetSubscription() = default;
};

class ISvcSetQuery {
public:
    virtual std::shared_ptr<CQueryFirstResponse> QueryFirst(CQueryFirstRequest& request) = 0;
    virtual std::shared_ptr<CQueryNextResponse> QueryNext(CQueryNextRequest& request) = 0;
    virtual ~ISvcSetQuery() = default;
};

class ISvcSetNodeManagement {
public:
    virtual std::shared_ptr<CAddNodesResponse> AddNodes(CAddNodesRequest& request) = 0;
    virtual std::shared_ptr<CAddReferencesResponse> AddReferences(CAddReferencesRequest& request) = 0;
    virtual std::shared_ptr<CDeleteNodesResponse> DeleteNodes(CDeleteNodesRequest& request) = 0;
    virtual std::shared_ptr<CDeleteReferencesResponse> DeleteReferences(CDeleteReferencesRequest& request) = 0;
    virtual ~ISvcSetNodeManagement() = default;
};

class ISession {
public:
    virtual ~ISession() = default;
    virtual std::wstring get_SessionName() = 0;
    virtual std::shared_ptr<CEndpointDescription> get_EndpointDescription() = 0;
    virtual std::shared_ptr<CUserNameIdentityToken> CreateUserNameIdentityToken(const std::wstring& userName,
                                                                                const std::wstring& password) = 0;
    virtual std::shared_ptr<CX509IdentityToken> CreateX509IdentityToken(const CByteString* certificate) = 0;
    virtual std::shared_ptr<CIssuedIdentityToken> CreateIssuedIdentityToken(const CByteString* tokenData) = 0;
    virtual void set_PreferredTransportProfileUri(const std::wstring& uri) = 0;
    virtual void set_PreferredSecurityPolicyUri(const std::wstring& uri) = 0;
    virtual void set_PreferredMessageSecurityMode(int32_t mode) = 0;
    virtual void set_UserNamePwd(const std::wstring& userName, const std::wstring& password) = 0;
    virtual void Create() = 0;
    virtual void Activate(const BuiltInArray<std::wstring>& localeIds,
                          const std::shared_ptr<CUserIdentityToken>& identityToken,
                          const std::shared_ptr<CSignatureData>& userTokenSignature) = 0;
    virtual void Close(bool deleteSubscriptions) = 0;
    virtual void Reserved() = 0;
    virtual int32_t get_SessionState() = 0;
    virtual std::shared_ptr<INodeMapper> get_NodeMapper() = 0;
    virtual std::shared_ptr<ISvcSetView> get_SvcSetView() = 0;
    virtual std::shared_ptr<ISvcSetAttribute> get_SvcSetAttribute() = 0;
    virtual std::shared_ptr<ISvcSetMethod> get_SvcSetMethod() = 0;
    virtual std::shared_ptr<OperationLimits> get_OperationLimits() = 0;
    // The idle time (100-ns units) after which the session reads the
    // server's state; capped at 0.9 of the revised session time-out.
    virtual void set_CheckSessionCycle(int64_t cycle) = 0;
    // Switches the automatic reconnect on or off; the period is in ms. With
    // reconnectMode true a created session is re-activated rather than
    // re-created.
    virtual void SetAutoReconnect(bool enable, int64_t periodMs, bool reconnectMode) = 0;
    virtual std::shared_ptr<ISvcSetMonitoredItem> get_SvcSetMonitoredItem() = 0;
    virtual std::shared_ptr<ISvcSetSubscription> get_SvcSetSubscription() = 0;
    virtual std::shared_ptr<ISvcSetQuery> get_SvcSetQuery() = 0;
    virtual std::shared_ptr<ISvcSetNodeManagement> get_SvcSetNodeManagement() = 0;
    // Made on the first call and kept by the session.
    virtual std::shared_ptr<IDataTypeMgt> get_DataTypeMgt() = 0;
    // Made on the first call, with the session's reconnect mode, and kept
    // for the session's life.
    virtual std::shared_ptr<ISubscriptionMgt> get_SubscriptionMgt() = 0;
    // When the server last answered a call of this session (utils::now); 0:
    // never.
    virtual int64_t GetLastAnswerTime() const = 0;
};

// What made a session lose its connection, or why an attempt to bring it
// back failed.
enum class SessionLoss : int32_t {
    None = 0,
    ChannelClosedByServer,  // the server ended the secure channel (or sent an error)
    ServerSilent,           // the server stopped answering
    NetworkLost,            // the network connection broke
    SessionEnded,           // the server no longer knows the session
    ReconnectFailed,        // an attempt of the automatic reconnect failed
};

// A session's state change (notification 2000), with its cause and the
// status that came with it when the session lost its connection.
class CSessionEvent : public utils::notification_param {
public:
    CSessionEvent(std::weak_ptr<utils::INotifier> sender, std::weak_ptr<ISession> session, int32_t state,
                  SessionLoss loss = SessionLoss::None, uint32_t status = 0, int32_t id = SessionEventId,
                  std::exception_ptr failure = nullptr)
        : utils::notification_param(id, std::move(sender)),
          m_session(std::move(session)),
          m_state(state),
          m_loss(loss),
          m_status(status),
          m_failure(std::move(failure)) {}
    std::shared_ptr<utils::notification_param> copy() const override { return std::make_shared<CSessionEvent>(*this); }

    const std::weak_ptr<ISession>& GetSession() const { return m_session; }
    int32_t GetState() const { return m_state; }
    SessionLoss GetLoss() const { return m_loss; }
    uint32_t GetStatus() const { return m_status; }
    // The failure of a reconnect, with what it carries (a server this
    // client refused says what differed); empty otherwise.
    const std::exception_ptr& GetFailure() const { return m_failure; }

private:
    std::weak_ptr<ISession> m_session;
    int32_t m_state;
    SessionLoss m_loss;
    uint32_t m_status;
    std::exception_ptr m_failure;
};

}  // namespace Opc::Ua::Sdk::Client
