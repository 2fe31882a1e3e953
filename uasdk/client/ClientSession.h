// CClientSession: one OPC UA session with one server endpoint. It owns the
// secure channel, creates, activates and closes the session on the server
// and is the hub through which the service sets reach that server.
//
// Its code: ClientSession.cpp and IdentityTokens.cpp (the user identity
// tokens and their protection).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "uasdk/client/Session.h"

namespace Opc::Ua {
class CApplicationDescription;
class CCreateSessionResponse;
class CStatusCodeException;
class ICryptoProvider;
class IChannel;
class IChannelCallback;
class IPkiProvider;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Client {

class CClientConfiguration;
class CDataTypeMgtImpl;
class CNodeMapper;
class CReconnectTask;
class CSubscriptionMgt;
class IUaClientApplication;

class CClientSession : public ISession,
                       public utils::tobserver<CClientSession>,
                       public utils::tnotifier<CClientSession>,
                       public utils::tshared_object<CClientSession> {
public:
    CClientSession(const std::shared_ptr<IUaClientApplication>& application, const std::wstring& endpointUrl,
                   const std::wstring& sessionName, const std::shared_ptr<CEndpointDescription>& endpoint,
                   int64_t requestedSessionTimeout, uint32_t maxResponseMessageSize);
    ~CClientSession() override;

    std::wstring get_SessionName() override;
    std::shared_ptr<CEndpointDescription> get_EndpointDescription() override;
    std::shared_ptr<CUserNameIdentityToken> CreateUserNameIdentityToken(const std::wstring& userName,
                                                                        const std::wstring& password) override;
    std::shared_ptr<CX509IdentityToken> CreateX509IdentityToken(const CByteString* certificate) override;
    std::shared_ptr<CIssuedIdentityToken> CreateIssuedIdentityToken(const CByteString* tokenData) override;
    void set_PreferredTransportProfileUri(const std::wstring& uri) override;
    void set_PreferredSecurityPolicyUri(const std::wstring& uri) override;
    void set_PreferredMessageSecurityMode(int32_t mode) override;
    void set_UserNamePwd(const std::wstring& userName, const std::wstring& password) override;
    void Create() override;
    void Activate(const BuiltInArray<std::wstring>& localeIds, const std::shared_ptr<CUserIdentityToken>& identityToken,
                  const std::shared_ptr<CSignatureData>& userTokenSignature) override;
    void Close(bool deleteSubscriptions) override;
    void Reserved() override {}
    int32_t get_SessionState() override;
    std::shared_ptr<INodeMapper> get_NodeMapper() override;
    std::shared_ptr<ISvcSetView> get_SvcSetView() override;
    std::shared_ptr<ISvcSetAttribute> get_SvcSetAttribute() override;
    std::shared_ptr<ISvcSetMethod> get_SvcSetMethod() override;
    std::shared_ptr<OperationLimits> get_OperationLimits() override;
    void set_CheckSessionCycle(int64_t cycle) override;
    void SetAutoReconnect(bool enable, int64_t periodMs, bool reconnectMode) override;
    std::shared_ptr<ISvcSetMonitoredItem> get_SvcSetMonitoredItem() override;
    std::shared_ptr<ISvcSetSubscription> get_SvcSetSubscription() override;
    std::shared_ptr<ISvcSetQuery> get_SvcSetQuery() override;
    std::shared_ptr<ISvcSetNodeManagement> get_SvcSetNodeManagement() override;
    std::shared_ptr<IDataTypeMgt> get_DataTypeMgt() override;
    std::shared_ptr<ISubscriptionMgt> get_SubscriptionMgt() override;

    // The channel's events: a lost channel marks the session lost and
    // starts the automatic reconnect.
    virtual void OnEvent(const std::weak_ptr<IChannel>& channel, int32_t event, uint32_t status);

    // One run of the session check: reads the server's state when the
    // session was idle for a whole cycle; false ends the check.
    bool CheckSession(int64_t& dueTime);
    void ReadServerState();
    // One reconnect attempt; true when done.
    bool TryToReconnect();
    int64_t get_CheckSessionCycle();

    void dispatch_notification_event(const utils::notification_param& param) override;

    // Fills the request header, sends the request over the current channel
    // and returns the response of the expected type (SessionInvoke.h).
    template <class Req, class Resp>
    std::shared_ptr<Resp> Invoke(Req& request);
    // The configured TimeoutHint of the request's service, in ms.
    template <class Req>
    int32_t GetTimeoutHint();

    // Told of every status-code failure of an invocation.
    void OnInvokeFailure(CStatusCodeException failure);
    // Whether a request sent with `token` failed with `code` only because
    // this client closed that session: an expected answer, no error.
    bool IsEndedByClose(const CNodeId& token, uint32_t code);
    // Counts a request on its way while it lives (SessionInvoke.h).
    class InFlight {
    public:
        InFlight(CClientSession& session, bool counted);
        ~InFlight();
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

    private:
        CClientSession& m_session;
        bool m_counted;
    };
    // Waits until no counted request is on its way, at most `limitMs`.
    void WaitForRequestsInFlight(int64_t limitMs);

    // The user-name token kept for logging on again, and its nonce.
    std::shared_ptr<CUserNameIdentityToken> RecreateUserNameIdentityToken();

    int64_t GetLastRequestTime() const { return m_lastRequestTime.load(); }
    int64_t GetLastAnswerTime() const override { return m_lastAnswerTime.load(); }
    int64_t GetRevisedSessionTimeout();
    BuiltInArray<std::wstring> GetServerNamespaces();
    // The server's id of the session of the last CreateSession.
    CNodeId GetSessionId();

private:
    void CreateChannel();
    void ReadServerNamespaceArray();
    void ReadServerOperationLimits();
    void SetState(int32_t state, SessionLoss loss = SessionLoss::None, uint32_t status = 0);
    int64_t CheckCycleCap() const;
    void ScheduleCheck();
    std::shared_ptr<IUaClientApplication> LockApplication(const char* gone);
    std::shared_ptr<CClientConfiguration> GetClientConfiguration();
    std::shared_ptr<IChannel> CurrentChannel();
    std::shared_ptr<CEndpointDescription> ChooseEndpoint();
    void CheckServerAnswer(const CCreateSessionResponse& response, const CEndpointDescription& endpoint,
                           const std::shared_ptr<ICryptoProvider>& crypto, const CByteString& clientNonce);
    std::wstring GetUserTokenSecurityPolicy();
    void SelectUserTokenPolicy(std::shared_ptr<CUserIdentityToken>& token);

    std::weak_ptr<IUaClientApplication> m_application;
    int32_t m_state = SessionStateNew;
    std::shared_ptr<CApplicationDescription> m_applicationDescription;
    std::shared_ptr<OperationLimits> m_operationLimits;
    std::shared_ptr<CNodeMapper> m_nodeMapper;
    std::wstring m_endpointUrl;
    std::shared_ptr<CEndpointDescription> m_endpoint;
    std::wstring m_preferredTransportProfileUri;
    std::wstring m_preferredSecurityPolicyUri;
    int32_t m_preferredMessageSecurityMode = 0;
    std::wstring m_userName;
    std::wstring m_password;
    std::shared_ptr<IChannel> m_channel;
    std::shared_ptr<IPkiProvider> m_pkiProvider;
    std::shared_ptr<ICryptoProvider> m_cryptoProvider;
    CByteString m_clientNonce;
    CByteString m_serverCertificate;
    CByteString m_serverNonce;
    std::shared_ptr<IChannelCallback> m_channelCallback;
    std::wstring m_sessionName;
    int64_t m_requestedSessionTimeout;
    int64_t m_revisedSessionTimeout;
    uint32_t m_maxResponseMessageSize;
    int64_t m_checkCycle = 0;
    CNodeId m_sessionId;
    CNodeId m_authenticationToken;
    // The token of the server session this client closed last.
    CNodeId m_closedToken;
    // Requests on their way (Publish apart, which the server may hold for a
    // keep-alive time): Close lets them finish before the server closes the
    // session under them.
    std::mutex m_inFlightMutex;
    std::condition_variable m_inFlightDone;
    int m_inFlight = 0;
    BuiltInArray<std::wstring> m_serverNamespaces;
    BuiltInArray<std::wstring> m_localeIds;
    std::shared_ptr<CUserNameIdentityToken> m_storedUserNameToken;
    std::shared_ptr<CSignatureData> m_userTokenSignature;
    CByteString m_storedTokenNonce;
    std::atomic<int64_t> m_lastRequestTime{0};
    std::atomic<int64_t> m_lastAnswerTime{0};
    bool m_reconnectMode = true;
    std::shared_ptr<CReconnectTask> m_reconnectTask;
    std::shared_ptr<CDataTypeMgtImpl> m_dataTypeMgt;
    std::shared_ptr<CSubscriptionMgt> m_subscriptionMgt;
    std::weak_ptr<utils::IObserver> m_observerSelf;
    // Keeps Activate, Close and a reconnect from working on a channel or
    // crypto provider that another of them is releasing; the reconnect
    // holds it across its own Create and Activate.
    std::recursive_mutex m_activationMutex;
};

}  // namespace Opc::Ua::Sdk::Client
