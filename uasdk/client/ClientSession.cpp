/*
 * Keeps one client session with an OPC UA server: Create opens the channel and the session,
 * Activate logs on, reads the server's namespaces and limits and starts the idle check, and Close
 * ends all of it. A broken channel or a fatal call failure sets the state to connection lost, from
 * which the reconnect task, if one is set, runs the steps again. The object lock guards state and
 * channel and is released before a session request goes out; the activation lock keeps Activate,
 * Close and reconnect attempts apart. Cyclic tasks hold the session weakly, so dropping it ends
 * them.
 */
#include "uasdk/client/ClientSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "framework/Application.h"
#include "framework/Clock.h"
#include "framework/ResourceMgt.h"
#include "framework/Task.h"
#include "framework/Trace.h"
#include "platform/uastack/opcua_certificate.h"
#include "platform/uastack/opcua_memory.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/Client.h"
#include "uasdk/client/DataTypeMgt.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/ServiceSets.h"
#include "uasdk/client/SessionInvoke.h"
#include "uasdk/client/SubscriptionMgt.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionResponse.h"
#include "uasdk/encoding/generated/AnonymousIdentityToken.h"
#include "uasdk/encoding/generated/CloseSessionRequest.h"
#include "uasdk/encoding/generated/CloseSessionResponse.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ReadValueId.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/LowerCase.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/stack/UaConfigMgt.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/stack/ServerRefusedException.h"

namespace Opc::Ua::Sdk::Client {
namespace {
constexpr uint32_t kServerStateNode = 2259;
constexpr int32_t kChannelEventDisconnected = 2;
constexpr int32_t kSecurityModeNone = 1;
constexpr uint32_t kNamespaceArrayNode = 2255;
// The nodes of the server's operation limits, in the order of the
// OperationLimits record.
constexpr uint32_t kOperationLimitNodes[12] = {11705, 12165, 12166, 11707, 12167, 12168,
                                               11709, 11710, 11711, 11712, 11713, 11714};

// Runs parallel to kOperationLimitNodes: the result at index i is stored through the member
// pointer at index i. Index 3, for instance, reads node 11707 and fills MaxNodesPerWrite. A new
// limit must go into both arrays at the same position, and both sizes must change with it.
int32_t OperationLimits::*const kOperationLimitFields[12] = {
    &OperationLimits::MaxNodesPerRead,
    &OperationLimits::MaxNodesPerHistoryReadData,
    &OperationLimits::MaxNodesPerHistoryReadEvents,
    &OperationLimits::MaxNodesPerWrite,
    &OperationLimits::MaxNodesPerHistoryUpdateData,
    &OperationLimits::MaxNodesPerHistoryUpdateEvents,
    &OperationLimits::MaxNodesPerMethodCall,
    &OperationLimits::MaxNodesPerBrowse,
    &OperationLimits::MaxNodesPerRegisterNodes,
    &OperationLimits::MaxNodesPerTranslateBrowsePathsToNodeIds,
    &OperationLimits::MaxNodesPerNodeManagement,
    &OperationLimits::MaxMonitoredItemsPerCall,
};

// The two top bits of a status code hold its severity, and both must be clear here. An uncertain
// code such as 0x40000000 is therefore not good, though it passes the checks elsewhere that test
// just the bad bit 0x80000000.
bool IsGood(uint32_t code) { return (code & 0xC0000000u) == 0; }

// What a status of a broken channel says happened: the server's own error or
// close, a silence, or the network connection breaking under it.
SessionLoss ChannelLoss(uint32_t status) {
    // The low 16 bits carry extra information and are masked off before the comparison: 0x800A0400
    // becomes 0x800A0000, which is BadTimeout, and so counts as a silent server. A code not
    // listed, even a good one, falls to the default.
    switch (status & 0xFFFF0000u) {
        case StatusCodes::BadTimeout:
            return SessionLoss::ServerSilent;
        case StatusCodes::BadConnectionClosed:
        case StatusCodes::BadCommunicationError:
        case StatusCodes::BadServerNotConnected:
            return SessionLoss::NetworkLost;
        default:
            return SessionLoss::ChannelClosedByServer;
    }
}

// The application URI a certificate names (its subjectAltName URI).
std::wstring CertificateApplicationUri(const CByteString& certificate) {
    OpcUa_ByteString bytes{};
    bytes.Length = static_cast<OpcUa_Int32>(certificate.size());
    // Borrows the caller's buffer without copying it. The structure must not be cleared with the
    // stack's own functions, since that would free memory the certificate still owns.
    bytes.Data = const_cast<OpcUa_Byte*>(certificate.data());
    OpcUa_StringA uri = nullptr;
    const OpcUa_StatusCode status =
        OpcUa_Certificate_GetInfo(&bytes, nullptr, nullptr, nullptr, nullptr, &uri, nullptr, nullptr);
    std::wstring text = uri != nullptr ? Utf8ToWide(uri) : std::wstring();
    // The text has been copied by now, and the buffer goes back before the status is checked, so
    // that the throw below does not leak it.
    OpcUa_Memory_Free(uri);
    if ((status & 0x80000000u) != 0)
        throw CStatusCodeException(StatusCodes::BadCertificateUriInvalid, "the server certificate cannot be read");
    return text;
}

// A server may leave the certificate out of the endpoints CreateSession
// lists; where it names one, it must be the same.
bool SameEndpoint(const CEndpointDescription& offered, const CEndpointDescription& used) {
    // URIs are compared without regard to case, the mode and the certificate exactly. An offered
    // endpoint with an empty certificate still matches on the other three fields.
    return LowerCase(offered.SecurityPolicyUri) == LowerCase(used.SecurityPolicyUri) &&
           offered.SecurityMode == used.SecurityMode &&
           LowerCase(offered.TransportProfileUri) == LowerCase(used.TransportProfileUri) &&
           (offered.ServerCertificate.empty() || offered.ServerCertificate == used.ServerCertificate);
}

// The mode as a user reads it in the endpoint lists.
std::wstring SecurityModeName(int32_t mode) {
    switch (mode) {
        case 2:
            return L"Sign";
        case 3:
            return L"SignAndEncrypt";
        default:
            return L"None";
    }
}

// The channel's event sink: holds the session weakly.
class CChannelCallback : public IChannelCallback {
public:
    explicit CChannelCallback(std::weak_ptr<CClientSession> session) : m_session(std::move(session)) {}
    void OnEvent(const std::weak_ptr<IChannel>& channel, int32_t event, uint32_t status) override {
        // The locked pointer keeps the session alive until the event has been handled; an event
        // that comes after the session is gone is dropped.
        if (std::shared_ptr<CClientSession> session = m_session.lock())
            session->OnEvent(channel, event, status);
    }

private:
    std::weak_ptr<CClientSession> m_session;
};

void Schedule(const std::shared_ptr<utils::scheduled_task>& work) {
    // Without a resource manager the work is dropped and the caller is not told: neither idle
    // checks nor reconnect attempts run then.
    if (std::shared_ptr<utils::IResourceMgt> resources = utils::resource_mgt())
        resources->schedule_task(work);
}

// A cyclic task of a session that it holds only weakly, so that it never
// keeps the session alive. Step runs one turn with the living session and
// says whether the task goes on; a gone session or any exception ends it.
class CSessionTask : public utils::scheduled_task {
public:
    CSessionTask(std::weak_ptr<CClientSession> session, int64_t dueTime)
        : m_session(std::move(session)), m_dueTime(dueTime) {}
    void operator()() override {
        // A turn may still be waiting in a queue when the task ends; it finds the done state here
        // and does nothing.
        if (m_state.load() == utils::task_state_done)
            return;
        try {
            std::shared_ptr<CClientSession> session = m_session.lock();
            // While Step returns true the state stays cyclic, and the due time that Step has
            // stored tells when the next turn is wanted.
            if (!session || !Step(*session))
                m_state.store(utils::task_state_done);
        } catch (...) {
            m_state.store(utils::task_state_done);
        }
    }
    int32_t get_state() const override { return m_state.load(); }
    int64_t get_due_time() const override { return m_dueTime.load(); }

protected:
    virtual bool Step(CClientSession& session) = 0;

    std::weak_ptr<CClientSession> m_session;
    // State and due time are atomic because a reconnect task can be rearmed on the channel's event
    // thread while another thread reads them or runs a turn.
    std::atomic<int32_t> m_state{utils::task_state_cyclic};
    std::atomic<int64_t> m_dueTime;
};

// Reads the server's state whenever its session was idle for a check
// cycle.
class CCheckSessionTask : public CSessionTask {
public:
    using CSessionTask::CSessionTask;

private:
    bool Step(CClientSession& session) override {
        // CheckSession takes the due time by reference and moves it on. It is copied out and
        // stored back because an atomic cannot be bound to that parameter; when the check ends
        // early the old value is simply written again.
        int64_t due = m_dueTime.load();
        const bool goOn = session.CheckSession(due);
        m_dueTime.store(due);
        return goOn;
    }
};

}  // namespace

// Brings a lost session back, one attempt a period, until one succeeds.
class CReconnectTask : public CSessionTask {
public:
    using CSessionTask::CSessionTask;
    // Puts the next attempt one full period from now. The period is kept in milliseconds while due
    // times are in the ticks of utils::now, hence the factor.
    void Rearm() { RearmAt(utils::now() + m_periodMs.load() * utils::TicksPerMillisecond); }
    // Revives a task that has already finished: a successful attempt leaves it in the done state,
    // in which a turn returns at once. The caller must still schedule it afterwards.
    void RearmAt(int64_t dueTime) {
        m_state.store(utils::task_state_cyclic);
        m_dueTime.store(dueTime);
    }
    // Counts from the next time a due time is worked out; one already stored is not moved.
    void SetPeriod(int64_t periodMs) { m_periodMs.store(periodMs); }

private:
    bool Step(CClientSession& session) override {
        // The two results have opposite senses: true from TryToReconnect means there is nothing
        // left to do, which ends the task with false here.
        if (session.TryToReconnect())
            return false;
        // The period is counted from the end of the attempt, not from its start. With a period of
        // 5000 ms, an attempt that took 20 seconds is still followed by a pause of 5 seconds.
        m_dueTime.store(utils::now() + m_periodMs.load() * utils::TicksPerMillisecond);
        return true;
    }

    std::atomic<int64_t> m_periodMs{0};
};

// The revised time-out starts out as the requested one, so that a check cycle set before Create is
// already capped against a sensible value. Without an application or its configuration the session
// gets an empty description and default limits instead of null pointers, which later code
// dereferences unchecked.
CClientSession::CClientSession(const std::shared_ptr<IUaClientApplication>& application,
                               const std::wstring& endpointUrl, const std::wstring& sessionName,
                               const std::shared_ptr<CEndpointDescription>& endpoint, int64_t requestedSessionTimeout,
                               uint32_t maxResponseMessageSize)
    : m_application(application),
      m_endpointUrl(endpointUrl),
      m_endpoint(endpoint),
      m_sessionName(sessionName),
      m_requestedSessionTimeout(requestedSessionTimeout),
      m_revisedSessionTimeout(requestedSessionTimeout),
      m_maxResponseMessageSize(maxResponseMessageSize) {
    std::shared_ptr<IUaClientConfigMgt> config = application ? application->GetClientConfigMgt() : nullptr;
    if (config) {
        m_applicationDescription = config->get_ApplicationDescription();
        if (std::shared_ptr<OperationLimits> limits = config->get_OperationLimits())
            m_operationLimits = std::make_shared<OperationLimits>(*limits);
    }
    if (!m_applicationDescription)
        m_applicationDescription = std::make_shared<CApplicationDescription>();
    if (!m_operationLimits)
        m_operationLimits = std::make_shared<OperationLimits>();
    // No setting names client namespaces: the table stays empty until a
    // caller sets it.
    m_nodeMapper = utils::create_shared_object<CNodeMapper>();
}

// Takes the session off the configuration manager's observers and overwrites the password with
// zeros. It sends no CloseSession: an owner that drops the session without calling Close leaves it
// to the server's time-out.
CClientSession::~CClientSession() {
    std::shared_ptr<IUaClientApplication> application = m_application.lock();
    std::shared_ptr<IUaClientConfigMgt> config = application ? application->GetClientConfigMgt() : nullptr;
    if (auto notifier = std::dynamic_pointer_cast<utils::INotifier>(config))
        notifier->remove_observer(m_observerSelf);
    std::fill(m_password.begin(), m_password.end(), L'\0');
}

// Takes no lock itself, so Create and CreateChannel can call it while they hold the object lock.
// The argument is the text of the exception thrown when the application has gone.
std::shared_ptr<IUaClientApplication> CClientSession::LockApplication(const char* gone) {
    std::shared_ptr<IUaClientApplication> application = m_application.lock();
    if (!application)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, gone);
    return application;
}

// Returns null when the application or its configuration manager is gone, so callers must test the
// result.
std::shared_ptr<CClientConfiguration> CClientSession::GetClientConfiguration() {
    std::shared_ptr<IUaClientApplication> application = m_application.lock();
    std::shared_ptr<IUaClientConfigMgt> config = application ? application->GetClientConfigMgt() : nullptr;
    return config ? config->get_ClientConfiguration() : nullptr;
}

// Hands out a reference of its own: a caller can finish with the channel it got even if a
// reconnect or Close takes the member away meanwhile.
std::shared_ptr<IChannel> CClientSession::CurrentChannel() {
    std::lock_guard lock(object_mutex());
    return m_channel;
}

std::wstring CClientSession::get_SessionName() {
    std::lock_guard lock(object_mutex());
    return m_sessionName;
}

int32_t CClientSession::get_SessionState() {
    std::lock_guard lock(object_mutex());
    return m_state;
}

int64_t CClientSession::GetRevisedSessionTimeout() {
    std::lock_guard lock(object_mutex());
    return m_revisedSessionTimeout;
}

BuiltInArray<std::wstring> CClientSession::GetServerNamespaces() {
    std::lock_guard lock(object_mutex());
    return m_serverNamespaces;
}

CNodeId CClientSession::GetSessionId() {
    std::lock_guard lock(object_mutex());
    return m_sessionId;
}

std::shared_ptr<INodeMapper> CClientSession::get_NodeMapper() { return m_nodeMapper; }

std::shared_ptr<OperationLimits> CClientSession::get_OperationLimits() { return m_operationLimits; }

std::shared_ptr<ISvcSetView> CClientSession::get_SvcSetView() {
    // The service sets are made anew on each call and are not kept by the session, so they can be
    // given a strong reference to it without forming a cycle.
    return utils::create_shared_object<CSvcSetView>(SharedFromThis());
}

std::shared_ptr<ISvcSetAttribute> CClientSession::get_SvcSetAttribute() {
    return utils::create_shared_object<CSvcSetAttribute>(SharedFromThis());
}

std::shared_ptr<ISvcSetMethod> CClientSession::get_SvcSetMethod() {
    return utils::create_shared_object<CSvcSetMethod>(SharedFromThis());
}

std::shared_ptr<IDataTypeMgt> CClientSession::get_DataTypeMgt() {
    std::lock_guard lock(object_mutex());
    if (!m_dataTypeMgt)
        m_dataTypeMgt = utils::create_shared_object<CDataTypeMgtImpl>(WeakFromThis<ISession>());
    return m_dataTypeMgt;
}

std::shared_ptr<ISubscriptionMgt> CClientSession::get_SubscriptionMgt() {
    // The manager is made and set up without the session's lock: it takes
    // its own lock as it is made, and holds that while it asks the session
    // for its state, so the two locks are never taken in the other order.
    for (;;) {
        bool reconnectMode = false;
        {
            std::lock_guard lock(object_mutex());
            if (m_subscriptionMgt)
                return m_subscriptionMgt;
            reconnectMode = m_reconnectMode;
        }
        auto manager = utils::create_shared_object<CSubscriptionMgt>(WeakFromThis<ISession>(), m_application);
        manager->setReconnectMode(reconnectMode);
        manager->subscribe(SharedFromThis<utils::INotifier>());
        // Declared after the manager, so that on a further turn the lock is released before the
        // rejected manager is destroyed. If the mode went from false to true since it was read
        // above, the next turn makes a manager with true.
        std::lock_guard lock(object_mutex());
        // Another caller was first, or the mode changed meanwhile and a
        // manager made now would miss it.
        if (m_subscriptionMgt || m_reconnectMode != reconnectMode)
            continue;
        m_subscriptionMgt = manager;
        return m_subscriptionMgt;
    }
}

std::shared_ptr<ISvcSetMonitoredItem> CClientSession::get_SvcSetMonitoredItem() {
    return utils::create_shared_object<CSvcSetMonitoredItem>(SharedFromThis());
}

std::shared_ptr<ISvcSetSubscription> CClientSession::get_SvcSetSubscription() {
    return utils::create_shared_object<CSvcSetSubscription>(SharedFromThis());
}

std::shared_ptr<ISvcSetQuery> CClientSession::get_SvcSetQuery() {
    return utils::create_shared_object<CSvcSetQuery>(SharedFromThis());
}

std::shared_ptr<ISvcSetNodeManagement> CClientSession::get_SvcSetNodeManagement() {
    return utils::create_shared_object<CSvcSetNodeManagement>(SharedFromThis());
}

// The choice is made once and kept, so preferences must be set before the first call, which
// CreateChannel makes at the latest; later ones change nothing. A mode of 0 and empty URIs mean no
// preference. The lock is held while the choice is made, so that two callers cannot end up with
// different endpoints.
std::shared_ptr<CEndpointDescription> CClientSession::get_EndpointDescription() {
    std::lock_guard lock(object_mutex());
    if (m_endpoint)
        return m_endpoint;
    if (m_preferredTransportProfileUri.empty() && m_preferredSecurityPolicyUri.empty() &&
        m_preferredMessageSecurityMode == 0) {
        auto client = utils::create_shared_object<CClient>(LockApplication("Invalid application type"), m_endpointUrl);
        m_endpoint = client->GetDefaultEndpoint();
    } else {
        m_endpoint = ChooseEndpoint();
    }
    return m_endpoint;
}

// The endpoint that matches every preference that is set, of the highest
// SecurityLevel (later ones win ties).
std::shared_ptr<CEndpointDescription> CClientSession::ChooseEndpoint() {
    // The preferences are read below without locking: the caller holds the object lock.
    std::shared_ptr<IUaClientApplication> application = LockApplication("Invalid application type");
    std::shared_ptr<IStack> stack = application->GetStack();
    auto client = utils::create_shared_object<CClient>(application, m_endpointUrl);
    const CEncodeableArray<CEndpointDescription> endpoints = client->GetEndpoints(m_endpointUrl, {}, {});
    const CEndpointDescription* best = nullptr;
    for (const CEndpointDescription& endpoint : endpoints) {
        // Endpoints the stack cannot use are passed over first, so that a high SecurityLevel does
        // not win with a policy no channel could be opened for. Without a stack this filter is
        // skipped.
        if (stack && (!stack->IsTransportProfileSupported(endpoint.TransportProfileUri) ||
                      !stack->IsSecurityPolicySupported(endpoint.SecurityPolicyUri)))
            continue;
        if (!m_preferredTransportProfileUri.empty() &&
            LowerCase(endpoint.TransportProfileUri) != LowerCase(m_preferredTransportProfileUri))
            continue;
        if (!m_preferredSecurityPolicyUri.empty() &&
            LowerCase(endpoint.SecurityPolicyUri) != LowerCase(m_preferredSecurityPolicyUri))
            continue;
        if (m_preferredMessageSecurityMode != 0 &&
            NormaliseSecurityMode(endpoint.SecurityMode) != m_preferredMessageSecurityMode)
            continue;
        // With levels 2, 5, 5 and 3 the third endpoint is taken: the second 5 replaces the first,
        // and 3 is too low. The pointer refers into the local list, which is why the winner is
        // copied before returning.
        if (best == nullptr || endpoint.SecurityLevel >= best->SecurityLevel)
            best = &endpoint;
    }
    if (best == nullptr)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "no endpoint matches the preferences");
    auto chosen = std::make_shared<CEndpointDescription>(*best);
    chosen->SecurityMode = NormaliseSecurityMode(chosen->SecurityMode);
    return chosen;
}

void CClientSession::set_PreferredTransportProfileUri(const std::wstring& uri) {
    utils::TraceScope scope(L"CClientSession::set_PreferredTransportProfileUri", utils::TraceTagLibrary);
    std::shared_ptr<IUaClientApplication> application = LockApplication("Invalid application type");
    std::shared_ptr<IStack> stack = application->GetStack();
    // A refused URI throws before anything is stored, so an earlier preference stays in force.
    if (!stack || !stack->IsTransportProfileSupported(uri))
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "unsupported transport profile");
    std::lock_guard lock(object_mutex());
    m_preferredTransportProfileUri = uri;
}

void CClientSession::set_PreferredSecurityPolicyUri(const std::wstring& uri) {
    utils::TraceScope scope(L"CClientSession::set_PreferredSecurityPolicyUri", utils::TraceTagLibrary);
    const std::wstring lower = LowerCase(uri);
    if (lower != SecurityPolicyNoneLower && lower != SecurityPolicyBasic128Rsa15Lower &&
        lower != SecurityPolicyBasic256Lower)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "unsupported security policy preference");
    std::lock_guard lock(object_mutex());
    // Stored as given, not in lower case: ChooseEndpoint lowers both sides when it compares.
    m_preferredSecurityPolicyUri = uri;
}

void CClientSession::set_PreferredMessageSecurityMode(int32_t mode) {
    utils::TraceScope scope(L"CClientSession::set_PreferredMessageSecurityMode", utils::TraceTagLibrary);
    // A mode outside 1 to 3 is ignored without an error, unlike a bad URI in the other two
    // setters. As 0 is refused too, a preference once set can be changed here but not taken back.
    if (mode < 1 || mode > 3)
        return;
    std::lock_guard lock(object_mutex());
    m_preferredMessageSecurityMode = mode;
}

void CClientSession::set_UserNamePwd(const std::wstring& userName, const std::wstring& password) {
    utils::TraceScope scope(L"CClientSession::set_UserNamePwd", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    m_userName = userName;
    // Zeroed before the assignment, which may free the old buffer or reuse it: a shorter new
    // password would otherwise leave the tail of the old one in memory.
    std::fill(m_password.begin(), m_password.end(), L'\0');
    m_password = password;
}

// Opens the channel unless there is one already. The channel is made under the lock but connected
// without it, because OnEvent needs that lock on the channel's thread. It becomes the session's
// channel only once Connect has returned: a failed Connect leaves the member empty for another
// try, and a disconnect reported before then is ignored by OnEvent.
void CClientSession::CreateChannel() {
    utils::TraceScope scope(L"CClientSession::CreateChannel", utils::TraceTagLibrary);
    const std::shared_ptr<CEndpointDescription> endpoint = get_EndpointDescription();
    std::shared_ptr<IChannel> channel;
    std::shared_ptr<IChannelCallback> callback;
    {
        std::lock_guard lock(object_mutex());
        if (m_channel)
            return;
        std::shared_ptr<IUaClientApplication> application = LockApplication("Invalid application type");
        std::shared_ptr<IStack> stack = application->GetStack();
        if (!stack)
            throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack is not available");
        channel = stack->CreateChannel(1);
        m_pkiProvider = stack->get_PkiProvider();
        // With mode None no provider is made. Its absence is what later tells Create to leave out
        // the nonce and the check of the server's answer, and Activate to leave out the client
        // signature.
        if (endpoint->SecurityMode != kSecurityModeNone)
            m_cryptoProvider = stack->CreateCryptoProvider(endpoint->SecurityPolicyUri);
        m_channelCallback = std::make_shared<CChannelCallback>(WeakFromThis());
        callback = m_channelCallback;
    }
    channel->Connect(*endpoint, callback);
    {
        // One made meanwhile by another call is replaced; it goes after
        // the lock, as every dropped channel does.
        std::lock_guard lock(object_mutex());
        channel.swap(m_channel);
    }
    channel.reset();
}

void CClientSession::Create() {
    utils::TraceScope scope(L"CClientSession::Create", utils::TraceTagLibrary);
    std::unique_lock lock(object_mutex());
    // A session already created or activated returns here without a request, so a second call is
    // harmless. A closed one may be made anew.
    if (m_state != SessionStateNew && m_state != SessionStateConnectionLost && m_state != SessionStateClosed)
        return;
    std::shared_ptr<IUaClientApplication> application = LockApplication("Invalid application type");
    if (auto notifier = std::dynamic_pointer_cast<utils::INotifier>(application->GetClientConfigMgt())) {
        // Kept for the destructor, where no new reference can be made.
        m_observerSelf = WeakFromThis<utils::IObserver>();
        subscribe(notifier);
    }
    // CreateChannel takes the same lock and waits for the network, so the lock is given up around
    // it.
    lock.unlock();
    CreateChannel();
    lock.lock();

    CCreateSessionRequest request;
    request.RequestHeader.TimeoutHint = static_cast<uint32_t>(GetTimeoutHint<CCreateSessionRequest>());
    request.ClientDescription = *m_applicationDescription;
    request.EndpointUrl = m_endpointUrl;
    request.SessionName = m_sessionName;
    // The provider, endpoint and nonce are copied to locals, so that the answer is checked against
    // what this request was sent with, even if another thread changes the members while the lock
    // is open.
    const std::shared_ptr<ICryptoProvider> crypto = m_cryptoProvider;
    m_clientNonce.clear();
    if (crypto) {
        crypto->CreateNonce(32, m_clientNonce);
        request.ClientNonce = m_clientNonce;
    }
    if (m_pkiProvider)
        request.ClientCertificate = m_pkiProvider->get_ApplicationCertificate();
    // Kept in ticks here but sent as a floating-point number of milliseconds, as the protocol
    // wants it.
    request.RequestedSessionTimeout =
        static_cast<double>(m_requestedSessionTimeout) / static_cast<double>(utils::TicksPerMillisecond);
    request.MaxResponseMessageSize = m_maxResponseMessageSize;
    const std::shared_ptr<CEndpointDescription> endpoint = m_endpoint;
    const CByteString clientNonce = m_clientNonce;
    lock.unlock();

    std::shared_ptr<CCreateSessionResponse> response = Invoke<CCreateSessionRequest, CCreateSessionResponse>(request);
    // Checked before anything of the answer is stored: if it throws, the session keeps its
    // previous state and does not take over the refused server's id, token or nonce.
    if (crypto)
        CheckServerAnswer(*response, *endpoint, crypto, clientNonce);

    lock.lock();
    m_sessionId = response->SessionId;
    m_authenticationToken = response->AuthenticationToken;
    m_serverCertificate = response->ServerCertificate;
    m_serverNonce = response->ServerNonce;
    // The cast drops fractions of a millisecond before the conversion to ticks: 1234.5 ms counts
    // as 1234 ms.
    m_revisedSessionTimeout = static_cast<int64_t>(response->RevisedSessionTimeout) * utils::TicksPerMillisecond;
    // Set directly instead of through SetState, so observers are not told of the created state;
    // they first hear of the session when Activate succeeds.
    m_state = SessionStateCreated;
}

// A secured session must be made with the server the endpoint names: its
// signature over our certificate and nonce, the endpoints it lists and the
// application URI in its certificate are checked before anything is sent
// on the session. A failure drops the channel.
void CClientSession::CheckServerAnswer(const CCreateSessionResponse& response, const CEndpointDescription& endpoint,
                                       const std::shared_ptr<ICryptoProvider>& crypto, const CByteString& clientNonce) {
    try {
        using Mismatch = CServerRefusedException::Mismatch;
        if (response.ServerCertificate != endpoint.ServerCertificate)
            throw CServerRefusedException(Mismatch::Certificate, {}, {},
                                          "the server certificate differs from the endpoint's");
        crypto->VerifySignature(clientNonce, response.ServerCertificate, response.ServerSignature);
        bool listed = false;
        // One matching entry is enough; the server may list other endpoints beside it.
        for (const CEndpointDescription& offered : response.ServerEndpoints)
            listed = listed || SameEndpoint(offered, endpoint);
        if (!listed)
            throw CServerRefusedException(
                Mismatch::Endpoints,
                endpoint.SecurityPolicyUri + L" with mode " + SecurityModeName(endpoint.SecurityMode), {},
                "the server's endpoints differ from GetEndpoints'");
        std::wstring named;
        try {
            named = CertificateApplicationUri(response.ServerCertificate);
        } catch (const CStatusCodeException&) {
            // Told as a certificate that names no URI: nothing else of it
            // can be read either.
        }
        if (named != endpoint.Server.ApplicationUri)
            throw CServerRefusedException(Mismatch::ApplicationUri, endpoint.Server.ApplicationUri, named,
                                          "the server certificate names another application URI");
    } catch (const CStatusCodeException&) {
        std::shared_ptr<IChannel> channel;
        {
            std::lock_guard lock(object_mutex());
            // With the member emptied, the disconnected event that follows finds no channel in
            // OnEvent, so the refusal is not reported as a lost connection as well.
            channel.swap(m_channel);
        }
        if (channel) {
            try {
                channel->Disconnect();
            } catch (const CStatusCodeException&) {
            }
        }
        // A failure of Disconnect has been handled by now, so this passes on the original refusal,
        // not the error of the clean-up.
        throw;
    }
}

void CClientSession::Activate(const BuiltInArray<std::wstring>& localeIds,
                              const std::shared_ptr<CUserIdentityToken>& identityToken,
                              const std::shared_ptr<CSignatureData>& userTokenSignature) {
    utils::TraceScope scope(L"CClientSession::Activate", utils::TraceTagLibrary);
    // TryToReconnect calls this method with the mutex already held, so it has to be a recursive
    // one.
    std::lock_guard activation(m_activationMutex);
    std::shared_ptr<ICryptoProvider> crypto;
    CActivateSessionRequest request;
    {
        std::lock_guard lock(object_mutex());
        if (m_state == SessionStateNew)
            throw CStatusCodeException(StatusCodes::BadInvalidState, "the session was not created");
        // Kept before the outcome is known, because a reconnect attempt logs on again with these
        // same values.
        m_localeIds = localeIds;
        m_userTokenSignature = userTokenSignature;
        request.RequestHeader.AuthenticationToken = m_authenticationToken;
        crypto = m_cryptoProvider;
        if (crypto)
            crypto->CreateSignature(m_serverCertificate, m_serverNonce, request.ClientSignature);
    }
    std::shared_ptr<CUserIdentityToken> token = identityToken;
    SelectUserTokenPolicy(token);
    request.UserIdentityToken.SetEncodeable(token);
    if (userTokenSignature) {
        request.UserTokenSignature.Algorithm = userTokenSignature->Algorithm;
        request.UserTokenSignature.Signature = userTokenSignature->Signature;
    }
    request.LocaleIds = localeIds;
    std::shared_ptr<CActivateSessionResponse> response =
        Invoke<CActivateSessionRequest, CActivateSessionResponse>(request);
    // A server may refuse the activation in the response itself instead of
    // a service fault (node-opcua does so for a refused user): the session
    // is not activated then, and the refusal is the reason to report.
    if ((response->ResponseHeader.ServiceResult & 0x80000000u) != 0)
        throw CStatusCodeException(response->ResponseHeader.ServiceResult, "ActivateSession refused");
    {
        std::lock_guard lock(object_mutex());
        m_serverNonce = response->ServerNonce;
        // Zero means that no cycle was chosen yet. One set by the caller, or by an earlier
        // activation, is kept.
        if (m_checkCycle == 0)
            m_checkCycle = CheckCycleCap();
    }
    // Both reads come before the state changes, so that observers told of the activation find the
    // namespaces and limits in place. If a read throws, Activate fails and the session is not
    // announced as activated.
    ReadServerNamespaceArray();
    ReadServerOperationLimits();
    SetState(SessionStateActivated);
    // Has to follow SetState: CheckSession ends its task at once when the session is not
    // activated.
    ScheduleCheck();
}

void CClientSession::ScheduleCheck() {
    int64_t due = 0;
    {
        std::lock_guard lock(object_mutex());
        // The first check falls one cycle after the last request, not after now, so the
        // activation's own traffic counts as activity.
        due = m_checkCycle + m_lastRequestTime.load();
    }
    Schedule(std::make_shared<CCheckSessionTask>(WeakFromThis(), due));
}

// 0.9 of the revised session time-out, reckoned in single precision.
int64_t CClientSession::CheckCycleCap() const {
    // Reads the time-out without locking, so callers hold the object lock. A time-out of 1,000,000
    // ticks gives a cap of about 900,000: the check then comes before the server would drop an
    // idle session. Large values are rounded, since a float carries about seven digits.
    const float timeout = static_cast<float>(static_cast<double>(m_revisedSessionTimeout));
    return static_cast<int64_t>(timeout * 0.9f);
}

void CClientSession::set_CheckSessionCycle(int64_t cycle) {
    utils::TraceScope scope(L"CClientSession::set_CheckSessionCycle", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    const float timeout = static_cast<float>(static_cast<double>(m_revisedSessionTimeout));
    // With a time-out of 1,000,000 ticks, a cycle of 950,000 is cut to about 900,000, while
    // 500,000 is kept as it is. Storing 0 brings the cap back at the next activation, which takes
    // 0 as not set.
    m_checkCycle = static_cast<float>(cycle) > timeout * 0.9f ? CheckCycleCap() : cycle;
}

int64_t CClientSession::get_CheckSessionCycle() {
    std::lock_guard lock(object_mutex());
    return m_checkCycle;
}

bool CClientSession::CheckSession(int64_t& dueTime) {
    utils::TraceScope scope(L"CClientSession::CheckSession", utils::TraceTagLibrary);
    if (get_SessionState() != SessionStateActivated)
        return false;
    const int64_t cycle = get_CheckSessionCycle();
    // Worked out afresh on each turn, so activity since the last one puts the check off. With a
    // cycle of 900 and a last request at 5000 the check is due at 5900; if m_lastRequestTime has
    // become 5600 by then, the due time moves to 6500 and nothing is read.
    dueTime = cycle + m_lastRequestTime.load();
    if (utils::now() <= dueTime)
        return true;
    try {
        ReadServerState();
    } catch (const CStatusCodeException& e) {
        scope.step(0, L"ReadServerState failed %ls.\n", GetStatusCodeText(e.GetStatusCode()));
        // Ends this check task for good; the next successful Activate schedules a new one.
        return false;
    }
    // Loaded again, because the read just made may have moved the time of the last request.
    dueTime = cycle + m_lastRequestTime.load();
    return true;
}

void CClientSession::ReadServerState() {
    utils::TraceScope scope(L"CClientSession::ReadServerState", utils::TraceTagLibrary);
    CReadValueId node;
    node.NodeId = CNodeId(0, kServerStateNode);
    node.AttributeId = AttributeIds::Value;
    // The value is thrown away. What counts is the request, which restarts the server's time-out
    // for the session, and the exception that shows when the server no longer answers.
    get_SvcSetAttribute()->ReadValue(node, 0, 0);
}

// The reconnect mode is stored and passed on even when enable is false. Enabling twice changes
// just the period and keeps the one task. A new task is scheduled at once only for a session that
// is new or has lost its connection; otherwise it waits until OnEvent or OnInvokeFailure rearms
// it.
void CClientSession::SetAutoReconnect(bool enable, int64_t periodMs, bool reconnectMode) {
    utils::TraceScope scope(L"CClientSession::SetAutoReconnect", utils::TraceTagLibrary);
    std::shared_ptr<CSubscriptionMgt> subscriptions;
    {
        // Together, so that a manager being made meanwhile either sees the
        // new mode or is found here.
        std::lock_guard lock(object_mutex());
        m_reconnectMode = reconnectMode;
        subscriptions = m_subscriptionMgt;
    }
    if (subscriptions)
        subscriptions->setReconnectMode(reconnectMode);
    std::shared_ptr<CReconnectTask> start;
    {
        std::lock_guard lock(object_mutex());
        if (!enable) {
            // A turn already queued is not recalled; it finds the member empty in TryToReconnect,
            // which then reports that nothing is left to do.
            m_reconnectTask.reset();
            return;
        }
        if (m_state == SessionStateClosed) {
            scope.step(0, L"invalid state: session '%ls' is closed.\n", m_sessionName.c_str());
            return;
        }
        if (m_reconnectTask) {
            m_reconnectTask->SetPeriod(periodMs);
            return;
        }
        // Due at once, so a session that is down gets its first attempt without waiting for a
        // period.
        m_reconnectTask = std::make_shared<CReconnectTask>(WeakFromThis(), utils::now());
        m_reconnectTask->SetPeriod(periodMs);
        if (m_state == SessionStateNew || m_state == SessionStateConnectionLost)
            start = m_reconnectTask;
    }
    if (start)
        Schedule(start);
}

// Returns true when the task should end, because the session works, was closed, or automatic
// reconnecting was switched off, and false when another attempt is wanted. A failed attempt drops
// the channel, sets the connection-lost state and tells observers why.
bool CClientSession::TryToReconnect() {
    utils::TraceScope scope(L"CClientSession::TryToReconnect", utils::TraceTagLibrary);
    // Never beside a user's Activate or Close.
    std::lock_guard activation(m_activationMutex);
    bool reactivate = false;
    {
        std::lock_guard lock(object_mutex());
        if (!m_reconnectTask)
            return true;
        // An attempt queued twice finds the first one's work done: tearing
        // down a working session would only lose it again. Nor is a session
        // its user closed while the attempt waited brought back.
        if (m_state == SessionStateActivated || m_state == SessionStateClosed)
            return true;
        reactivate = m_reconnectMode && m_state == SessionStateCreated;
    }
    // Only a CStatusCodeException leads to another attempt. Any other exception passes through to
    // CSessionTask, which ends the task.
    try {
        bool renew = false;
        {
            std::shared_ptr<IChannelCallback> callback;
            std::shared_ptr<IChannel> channel;
            {
                std::lock_guard lock(object_mutex());
                callback.swap(m_channelCallback);
                channel.swap(m_channel);
                // False when no earlier channel was left, as for a new session or after a failed
                // attempt; Create then opens the channel itself.
                renew = channel || callback;
            }
            // Let go only here: a channel's end waits for its event
            // thread, which may be waiting for the session's lock.
            channel.reset();
        }
        if (renew)
            CreateChannel();
        if (reactivate) {
            try {
                Activate(m_localeIds, RecreateUserNameIdentityToken(), m_userTokenSignature);
                return true;
            } catch (const CStatusCodeException& e) {
                // Any other failure keeps the channel for the next attempt;
                // a forgotten session is made anew.
                if (e.GetStatusCode() != StatusCodes::BadSessionIdInvalid)
                    return false;
            }
        }
        Create();
        // Logs on with the locale ids and token signature of the last Activate; if there was none,
        // the locale ids are empty and the signature is null.
        Activate(m_localeIds, RecreateUserNameIdentityToken(), m_userTokenSignature);
        return true;
    } catch (const CStatusCodeException& e) {
        scope.step(1, L"reconnect failed: 0x%08X\n", e.GetStatusCode());
        bool announce = false;
        std::shared_ptr<IChannelCallback> callback;
        std::shared_ptr<IChannel> channel;
        {
            std::lock_guard lock(object_mutex());
            m_state = SessionStateConnectionLost;
            callback.swap(m_channelCallback);
            channel.swap(m_channel);
            announce = has_observers();
        }
        // As at the attempt's start: the channel goes after the lock.
        channel.reset();
        callback.reset();
        // The state stays 3 unannounced; why the attempt failed is told
        // apart, so that the owner can say why the session stays down.
        if (announce) {
            // The exception itself goes along with its status code, so that an observer can
            // rethrow it and catch its real type with the details it carries.
            CSessionEvent event(WeakFromThis<utils::INotifier>(), WeakFromThis<ISession>(), SessionStateConnectionLost,
                                SessionLoss::ReconnectFailed, e.GetStatusCode(), SessionReconnectFailedEventId,
                                std::current_exception());
            notify_async(event);
        }
        return false;
    }
}

void CClientSession::ReadServerNamespaceArray() {
    utils::TraceScope scope(L"CClientSession::ReadServerNamespaceArray", utils::TraceTagLibrary);
    CReadValueId node;
    node.NodeId = CNodeId(0, kNamespaceArrayNode);
    node.AttributeId = AttributeIds::Value;
    const CDataValue value = get_SvcSetAttribute()->ReadValue(node, 0, 0);
    // Anything but an array of strings fails the activation: without the table, the server's
    // namespace indexes could not be mapped to URIs.
    if (value.Value.GetBuiltInType() != BuiltInType_String || value.Value.GetArrayType() != ArrayKind_Array)
        ThrowInvalidType();
    const BuiltInArray<std::wstring>& namespaces = value.Value.GetStringArray();
    {
        std::lock_guard lock(object_mutex());
        m_serverNamespaces = namespaces;
    }
    m_nodeMapper->set_ServerNamespaces(namespaces);
}

// Takes over the server's limits as far as it gives them. A refused read, or one with the wrong
// number of results, leaves the limits as they are and the activation goes on; a good result of
// the wrong type throws and fails the activation.
void CClientSession::ReadServerOperationLimits() {
    utils::TraceScope scope(L"CClientSession::ReadServerOperationLimits", utils::TraceTagLibrary);
    CReadRequest request;
    for (uint32_t node : kOperationLimitNodes) {
        CReadValueId id;
        id.NodeId = CNodeId(0, node);
        id.AttributeId = AttributeIds::Value;
        request.NodesToRead.push_back(id);
    }
    const std::shared_ptr<CReadResponse> response = get_SvcSetAttribute()->Read(request);
    if (!response || !IsGood(response->ResponseHeader.ServiceResult))
        return;
    if (response->Results.size() != static_cast<size_t>(request.NodesToRead.size())) {
        scope.step(0, L"Server returned invalid arguments");
        return;
    }
    for (size_t i = 0; i < response->Results.size(); ++i) {
        const CDataValue& result = response->Results[i];
        // A server without this node answers with a bad status for it alone; the limit then keeps
        // its value and the other results are still used.
        if (!IsGood(result.StatusCode.GetCode()))
            continue;
        if (result.Value.GetBuiltInType() != BuiltInType_UInt32 || result.Value.GetArrayType() != ArrayKind_Scalar)
            ThrowInvalidType();
        const uint32_t limit = result.Value.GetUInt32();
        // Zero sets no limit, so the existing one stands. With 1000 configured for
        // MaxNodesPerRead, a server value of 0 leaves 1000, while 500 replaces it.
        if (limit != 0)
            (*m_operationLimits).*kOperationLimitFields[i] = static_cast<int32_t>(limit);
    }
}

// Errors from the server are traced and do not stop the work, so the session ends up closed on
// this side whatever the server answers. A session whose connection is lost sends nothing and is
// just cleared up locally.
void CClientSession::Close(bool deleteSubscriptions) {
    utils::TraceScope scope(L"CClientSession::Close", utils::TraceTagLibrary);
    // Waits for a running Activate or reconnect attempt to finish; an attempt that starts
    // afterwards finds the closed state and ends.
    std::lock_guard activation(m_activationMutex);
    std::shared_ptr<CSubscriptionMgt> subscriptions;
    {
        // Before the server hears of it: what is in flight is answered
        // for a closed session from now on.
        std::lock_guard lock(object_mutex());
        // IsEndedByClose compares a failed request's token with this one to tell errors caused by
        // this call from real ones.
        m_closedToken = m_authenticationToken;
        subscriptions = m_subscriptionMgt;
    }
    const int32_t state = get_SessionState();
    // A session whose activation was refused is closed on the server as
    // well: a server keeps it until its time-out otherwise, and a client
    // retrying its log-on would use up the server's sessions.
    if (state == SessionStateActivated || state == SessionStateCreated) {
        // The subscriptions go first, while the session is open: the server
        // then answers the Publish requests it holds with BadNoSubscription,
        // and nothing of them is refused for a closed session.
        if (state == SessionStateActivated && deleteSubscriptions && subscriptions) {
            try {
                subscriptions->DeleteAllSubscriptions();
            } catch (const CStatusCodeException& e) {
                scope.step(1, L"DeleteSubscriptions failed: 0x%08X\n", e.GetStatusCode());
            }
        }
        // What other threads sent on the session gets its answer first.
        WaitForRequestsInFlight(static_cast<int64_t>(GetTimeoutHint<CCloseSessionRequest>()));
        CCloseSessionRequest request;
        request.DeleteSubscriptions = deleteSubscriptions;
        try {
            Invoke<CCloseSessionRequest, CCloseSessionResponse>(request);
        } catch (const CStatusCodeException& e) {
            scope.step(1, L"CloseSession failed: 0x%08X\n", e.GetStatusCode());
        }
    }
    std::shared_ptr<IChannel> channel;
    bool activated = false;
    {
        std::lock_guard lock(object_mutex());
        m_channelCallback.reset();
        m_pkiProvider.reset();
        // Dropped with the channel; if the session is created again, CreateChannel makes new
        // providers.
        m_cryptoProvider.reset();
        // Emptied before Disconnect is called, so that OnEvent finds no channel and does not take
        // this intended end for a lost connection.
        channel.swap(m_channel);
        activated = m_state == SessionStateActivated;
    }
    if (channel && activated) {
        try {
            channel->Disconnect();
        } catch (const CStatusCodeException& e) {
            scope.step(1, L"Disconnect failed: 0x%08X\n", e.GetStatusCode());
        }
    }
    channel.reset();
    SetState(SessionStateClosed);
}

// Changes the state under the lock and tells others after releasing it, so that their handlers may
// call back into the session. The data type manager is told first and directly, the observers
// through notify_async. The old state is not compared: setting the same state twice announces it
// twice, possibly with a different cause.
void CClientSession::SetState(int32_t state, SessionLoss loss, uint32_t status) {
    std::unique_lock lock(object_mutex());
    m_state = state;
    const std::shared_ptr<CDataTypeMgtImpl> dataTypes = m_dataTypeMgt;
    const bool announce = has_observers();
    lock.unlock();
    if (dataTypes)
        dataTypes->OnSessionStateChanged(state);
    if (!announce)
        return;
    CSessionEvent event(WeakFromThis<utils::INotifier>(), WeakFromThis<ISession>(), state, loss, status);
    notify_async(event);
}

void CClientSession::OnEvent(const std::weak_ptr<IChannel>&, int32_t event, uint32_t status) {
    utils::TraceScope scope(L"CClientSession::OnEvent", utils::TraceTagLibrary);
    scope.step(2, L"Event %d, StatusCode 0x%08X\n", event, status);
    if (event != kChannelEventDisconnected)
        return;
    // No exception may escape into the channel's event thread, which has no use for it.
    try {
        std::shared_ptr<CReconnectTask> reconnect;
        {
            std::lock_guard lock(object_mutex());
            scope.step(2, L"Session '%ls' disconnected\n", m_sessionName.c_str());
            // An empty member means that this side let the channel go, in Close, a reconnect
            // attempt or a refused answer, or that Connect has not returned yet. None of these is
            // a loss to report.
            if (!m_channel)
                return;
            reconnect = m_reconnectTask;
        }
        // Comes before the task is scheduled: TryToReconnect would take a session still marked
        // activated as working and end the task.
        SetState(SessionStateConnectionLost, ChannelLoss(status), status);
        if (reconnect) {
            reconnect->Rearm();
            Schedule(reconnect);
        }
    } catch (...) {
    }
}

void CClientSession::OnInvokeFailure(CStatusCodeException failure) {
    utils::TraceScope scope(L"CClientSession::OnInvokeFailure", utils::TraceTagLibrary);
    // Only codes that say the session or its connection is gone count here. With any other, such
    // as BadTimeout, just the one call failed and the session keeps its state.
    switch (failure.GetStatusCode()) {
        case StatusCodes::BadServerNotConnected:
        case StatusCodes::BadConnectionClosed:
        case StatusCodes::BadSessionIdInvalid:
        case StatusCodes::BadSessionClosed:
        case StatusCodes::BadSessionNotActivated:
        case StatusCodes::BadInvalidState:
            break;
        default:
            return;
    }
    scope.step(0, L"Session '%ls' disconnected: '%ls'.\n", get_SessionName().c_str(),
               GetStatusCodeText(failure.GetStatusCode()));
    const uint32_t code = failure.GetStatusCode();
    // A server that forgot the session while the channel stays up sends no
    // disconnected event: nothing else would ever bring such a session
    // back. It answers, so the new one is made at once. Only an activated
    // session is taken up here; a failing attempt of the reconnect itself
    // keeps its own period.
    const bool forgotten = code == StatusCodes::BadSessionIdInvalid || code == StatusCodes::BadSessionClosed ||
                           code == StatusCodes::BadSessionNotActivated;
    std::shared_ptr<CReconnectTask> reconnect;
    {
        std::lock_guard lock(object_mutex());
        // Read before SetState below, which overwrites the activated state this test depends on.
        if (forgotten && m_state == SessionStateActivated && m_channel)
            reconnect = m_reconnectTask;
    }
    // A call cut off by a broken channel does not know why it broke: the
    // channel's own event tells that.
    SetState(SessionStateConnectionLost, forgotten ? SessionLoss::SessionEnded : SessionLoss::None, code);
    if (reconnect) {
        // Due at once, unlike Rearm in OnEvent, which waits a period first. BadSessionClosed on an
        // activated session thus starts an attempt immediately, whereas BadConnectionClosed leaves
        // it to the channel's event.
        reconnect->RearmAt(utils::now());
        Schedule(reconnect);
    }
}

// Counts a request for as long as this guard lives, so the count also drops when the call throws.
// An uncounted guard does nothing, and its request does not hold up WaitForRequestsInFlight. It
// refers to the session by plain reference and must not outlive it.
CClientSession::InFlight::InFlight(CClientSession& session, bool counted) : m_session(session), m_counted(counted) {
    if (!m_counted)
        return;
    std::lock_guard lock(m_session.m_inFlightMutex);
    ++m_session.m_inFlight;
}

CClientSession::InFlight::~InFlight() {
    if (!m_counted)
        return;
    std::lock_guard lock(m_session.m_inFlightMutex);
    // Waiters are woken only when the last counted request ends, since they wait for zero.
    if (--m_session.m_inFlight == 0)
        m_session.m_inFlightDone.notify_all();
}

// Returns at once when nothing is in flight, and otherwise when the count reaches zero or the
// limit has passed; the caller is not told which. A negative limit counts as zero. The count has
// its own mutex, so requests that need the object lock to finish are not blocked by the wait.
void CClientSession::WaitForRequestsInFlight(int64_t limitMs) {
    std::unique_lock lock(m_inFlightMutex);
    m_inFlightDone.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(limitMs, 0)),
                            [&] { return m_inFlight == 0; });
}

// Tells whether a failed request, sent with the given token, was cut short by this client's own
// Close. The code must be one that a closed session produces, and the token the one Close saved.
bool CClientSession::IsEndedByClose(const CNodeId& token, uint32_t code) {
    switch (code) {
        case StatusCodes::BadSessionClosed:
        case StatusCodes::BadSessionIdInvalid:
        case StatusCodes::BadNoSubscription:
            break;
        default:
            return false;
    }
    std::lock_guard lock(object_mutex());
    // A session created again gets a new token, so its errors are not mistaken for those of the
    // closed one. The null test keeps a session that was never closed from matching a request with
    // an empty token.
    return !m_closedToken.IsNull() && token == m_closedToken;
}

void CClientSession::dispatch_notification_event(const utils::notification_param&) {
    // A re-read configuration brings no client namespaces: no setting holds
    // them, so the mapper's client table is the caller's alone.
}

}  // namespace Opc::Ua::Sdk::Client
