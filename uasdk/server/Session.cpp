/*
 * Runs a server session from creation through activation to its end. Create takes the request's
 * data, revises the time-out and prepares nonces and signature; Activate verifies the client,
 * decides the user and binds the session to a channel; ValidateRequest then admits requests and
 * pushes the expiry on. Close and Cancel both end in EndSession. The object mutex guards the state
 * these methods share, while the server is held weakly and locked for each use.
 */
#include "uasdk/server/Session.h"

#include <cmath>
#include <vector>

#include "framework/Clock.h"
#include "framework/ResourceMgtEx.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionResponse.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/server/Certificate.h"
#include "uasdk/server/ImpersonationTicket.h"
#include "uasdk/server/Server.h"
#include "uasdk/server/ServiceItems.h"
#include "uasdk/server/SessionDiagnostics.h"
#include "uasdk/server/IdentityOutcome.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {
constexpr int32_t kModeSign = 2;
constexpr int32_t kModeSignAndEncrypt = 3;
constexpr uint32_t kNonceLength = 32;

// The requested time-out truncated toward zero, then held between the
// settings' bounds (the maximum wins over a minimum above it). Values no
// 64-bit count holds, and NaN, end at a bound instead of overflowing.
int64_t ReviseSessionTimeout(double requested, const ServerSessionSettings& settings) {
    // Lies below the largest 64-bit count, about 9.22e18, so the cast that follows is defined for
    // every value that has passed the two bounds.
    constexpr double kLimit = 9.0e18;
    const double bounded = std::isnan(requested) ? 0.0 : std::fmax(-kLimit, std::fmin(kLimit, requested));
    // With the default settings 5000 becomes 10000, 60000.7 becomes 60000 and 7200000 becomes
    // 3600000.
    int64_t revised = static_cast<int64_t>(bounded);
    if (revised <= settings.MinSessionTimeout)
        revised = settings.MinSessionTimeout;
    if (revised > settings.MaxSessionTimeout)
        revised = settings.MaxSessionTimeout;
    return revised;
}

// The clock counts in ticks while time-outs are in milliseconds, hence the factor; the result
// compares directly with utils::now().
int64_t ExpiryAfter(int64_t timeoutMilliseconds) {
    return utils::now() + timeoutMilliseconds * utils::TicksPerMillisecond;
}

}  // namespace

// The session takes weak and shared pointers to itself, in Create and GetContinuationPointMgt for
// instance, so it has to be made as a shared object.
std::shared_ptr<CSession> CreateSession(const std::weak_ptr<void>& owner, const std::shared_ptr<IStack>& stack,
                                        const std::weak_ptr<IServer>* server) {
    return utils::create_shared_object<CSession>(owner, stack, server);
}

// A null server pointer gives an empty weak one, and the calls that need the server then fail in
// LockServer. The expiry time starts at the moment of construction; only Create moves it into the
// future.
CSession::CSession(const std::weak_ptr<void>& owner, const std::shared_ptr<IStack>& stack,
                   const std::weak_ptr<IServer>* server)
    : m_server(server != nullptr ? *server : std::weak_ptr<IServer>()),
      m_owner(owner),
      m_diagnostics(std::make_shared<CSessionDiagnosticsDataTypeEx>()),
      m_securityDiagnostics(std::make_shared<CSessionSecurityDiagnosticsDataTypeEx>()),
      m_expiryTime(utils::now()),
      m_stack(stack) {
    utils::TraceConstruction(L"%s", L"CSession");
}

// The session owns the logon token's handle and closes it here if one is still held.
CSession::~CSession() {
    utils::TraceDestruction(L"%s", L"CSession");
    if (m_logonToken != nullptr)
        CloseHandle(m_logonToken);
}

// The caller's pointer keeps the server alive while it is being used; once the server is gone,
// each call that needs it throws BadResourceUnavailable.
std::shared_ptr<IServer> CSession::LockServer() {
    std::shared_ptr<IServer> server = m_server.lock();
    if (!server)
        throw CStatusCodeException(StatusCodes::BadResourceUnavailable, "the session's server is gone");
    return server;
}

// A server without resource management and one whose resource management lacks the extended
// interface are answered alike, since the cast yields an empty pointer for both.
std::shared_ptr<utils::IResourceMgtEx> CSession::ResourceMgt() {
    auto resources = std::dynamic_pointer_cast<utils::IResourceMgtEx>(LockServer()->get_ResourceMgt());
    if (!resources)
        throw CStatusCodeException(StatusCodes::BadResourceUnavailable, "the server offers no locale selection");
    return resources;
}

// Takes a session from New to Created. The state changes only at the end, so when a step throws,
// the session is still New and Activate goes on answering BadSessionIdInvalid.
void CSession::Create(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CSession::Create", utils::TraceTagSdk);
    CSessionSecScope current(WeakFromThis<ISessionSec>());
    // Server, configuration and channel are queried before the session's mutex is taken, so these
    // calls into other objects do not run under it.
    const std::shared_ptr<IServerConfiguration> configuration = LockServer()->get_ServerConfiguration();
    std::shared_ptr<const ServerSessionSettings> settings =
        configuration ? configuration->get_SessionSettings() : nullptr;
    if (!settings)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the server has no session settings");
    const uint32_t maxRequestMessageSize = configuration->get_MaxRequestMessageSize();

    auto& request = ContextMessage<CCreateSessionRequest>(context->get_Request());
    auto& response = ContextMessage<CCreateSessionResponse>(context->get_Response());
    ChannelSecurityInfo security;
    context->get_SecurityPolicy(security);
    const uint32_t secureChannelId = context->get_SecureChannelId();

    std::lock_guard lock(object_mutex());
    m_settings = settings;
    m_maxRequestMessageSize = maxRequestMessageSize;
    if (m_state != SessionState_New)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, "CSession invalid state");
    if (!m_stack)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the session has no stack");
    m_secureChannelId = secureChannelId;
    m_channelSecurity = security;
    m_clientDescription = std::make_shared<CApplicationDescription>(request.ClientDescription);
    m_sessionName = request.SessionName;
    m_clientCertificate = std::make_shared<CCertificate>(request.ClientCertificate);

    // The client learns the time-out actually granted from the response; the same value drives the
    // expiry here and in ValidateRequest.
    m_revisedSessionTimeout = ReviseSessionTimeout(request.RequestedSessionTimeout, *settings);
    response.RevisedSessionTimeout = static_cast<double>(m_revisedSessionTimeout);
    m_clientMaxResponseMessageSize = request.MaxResponseMessageSize;
    // Read from the response, not written to it: the caller must have put the session id and the
    // authentication token there before the call.
    m_sessionId = response.SessionId;
    m_authenticationToken = response.AuthenticationToken;
    response.MaxRequestMessageSize = m_maxRequestMessageSize;

    const DateTime now = DateTimeFromTicks(utils::now());
    m_diagnostics->SetSessionId(m_sessionId);
    m_diagnostics->SetSessionName(m_sessionName);
    m_diagnostics->SetClientDescription(request.ClientDescription);
    m_diagnostics->SetServerUri(request.ServerUri);
    m_diagnostics->SetEndpointUrl(request.EndpointUrl);
    m_diagnostics->SetActualSessionTimeout(static_cast<double>(m_revisedSessionTimeout));
    m_diagnostics->SetMaxResponseMessageSize(m_clientMaxResponseMessageSize);
    m_diagnostics->SetClientConnectionTime(now);
    m_diagnostics->SetClientLastContactTime(now);
    m_diagnostics->CountRequest();
    m_securityDiagnostics->SetSessionId(m_sessionId);
    m_securityDiagnostics->SetSecurityMode(security.MessageSecurityMode);
    m_securityDiagnostics->SetSecurityPolicyUri(security.SecurityPolicyUri);
    m_securityDiagnostics->SetClientCertificate(request.ClientCertificate);
    m_securityDiagnostics->SetEncoding(L"Binary");
    m_securityDiagnostics->SetTransportProtocol(L"opc.tcp");

    m_pkiProvider = m_stack->get_PkiProvider();
    // For the other modes m_cryptoProvider is not set here, and Activate takes its presence as the
    // sign that signatures and nonces are exchanged.
    if (security.MessageSecurityMode == kModeSign || security.MessageSecurityMode == kModeSignAndEncrypt) {
        m_cryptoProvider = m_stack->CreateCryptoProvider(security.SecurityPolicyUri);
        if (!m_cryptoProvider)
            throw CStatusCodeException(StatusCodes::BadSecurityPolicyRejected,
                                       "no crypto provider for the channel's policy");
        m_cryptoProvider->CreateSignature(request.ClientCertificate, request.ClientNonce, response.ServerSignature);
        // A nonce of 32 bytes passes, one of 31 is refused.
        if (request.ClientNonce.size() < kNonceLength)
            throw CDiagnosticInfoException(StatusCodes::BadNonceInvalid, L"Nonce length less than 32 bytes");
        m_clientNonce = request.ClientNonce;
        // Kept as well as sent, because the client's signature in the next activation is verified
        // against it.
        m_cryptoProvider->CreateNonce(kNonceLength, m_serverNonce);
        response.ServerNonce = m_serverNonce;
        ChannelSecurityInfo reported;
        context->get_SecurityPolicy(reported);
        VerifyClientCertificate(reported);
    }
    // Until this point there is no store, and the continuation-point methods below answer empty or
    // do nothing.
    m_continuationPoints = std::make_unique<CContinuationPointStore>(settings->MaxBrowseContinuationPoints,
                                                                     settings->MaxQueryContinuationPoints);
    m_state = SessionState_Created;
    m_firstActivationPending = true;
    m_expiryTime = ExpiryAfter(m_revisedSessionTimeout);
}

// Works in two halves: first the checks and the results that can fail, held in local variables,
// then the take-over into the members. A step that throws in the first half leaves state, channel,
// nonce and identity as they were, and the client can try again.
void CSession::Activate(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CSession::Activate", utils::TraceTagSdk);
    CSessionSecScope current(WeakFromThis<ISessionSec>());
    auto& request = ContextMessage<CActivateSessionRequest>(context->get_Request());
    auto& response = ContextMessage<CActivateSessionResponse>(context->get_Response());
    const uint32_t secureChannelId = context->get_SecureChannelId();
    ChannelSecurityInfo security;
    context->get_SecurityPolicy(security);

    std::lock_guard lock(object_mutex());
    // A session that Create has not completed is unknown to the client, hence another status than
    // for one that has ended.
    if (m_state == SessionState_New)
        throw CStatusCodeException(StatusCodes::BadSessionIdInvalid);
    if (m_state == SessionState_Closed || m_state == SessionState_Cancelled)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError);
    // A session is bound to the channel it was created on until its first
    // activation has passed there; a failed attempt changes nothing, so a
    // retry from another channel fails alike.
    if (m_firstActivationPending && secureChannelId != m_secureChannelId)
        throw CStatusCodeException(StatusCodes::BadSecureChannelIdInvalid, "Cannot change the secure channel.");
    // Applies to later activations too: a session may move to another channel, but only to one
    // with the same security as that recorded in Create.
    if (security != m_channelSecurity)
        throw CStatusCodeException(StatusCodes::BadSecurityModeRejected, "Cannot change the security mode.");
    // The client proves the session is its own before any user is looked at.
    if (m_cryptoProvider)
        m_cryptoProvider->VerifySignature(m_serverNonce, *m_clientCertificate, request.ClientSignature);
    IdentityOutcome identity = DecideUserIdentity(request.UserIdentityToken, request.UserTokenSignature, security);
    // Held apart from m_serverNonce until the locale is chosen as well; replaced earlier, a
    // failure there would leave the client signing with a nonce the session no longer holds.
    CByteString serverNonce;
    if (m_cryptoProvider)
        m_cryptoProvider->CreateNonce(kNonceLength, serverNonce);
    std::wstring localeId;
    ResourceMgt()->SelectLocale(std::vector<std::wstring>(request.LocaleIds.begin(), request.LocaleIds.end()),
                                localeId);

    // Everything has passed: the session takes the activation over.
    m_firstActivationPending = false;
    // From here on ValidateRequest accepts this channel alone. A session created on channel 7 and
    // later activated again from channel 9 refuses requests on 7.
    m_secureChannelId = secureChannelId;
    if (m_cryptoProvider) {
        // Each activation replaces the nonce, so the signature for the next one has to cover the
        // value sent in this response.
        m_serverNonce = serverNonce;
        response.ServerNonce = serverNonce;
    }
    TakeIdentity(identity);
    m_localeId = localeId;
    // An activation of an already active session changes user, locale and channel but not the
    // state.
    if (m_state != SessionState_Activated) {
        m_state = SessionState_Activated;
        m_activated = true;
    }
    m_diagnostics->SetLocaleIds(request.LocaleIds);
    m_diagnostics->SetClientLastContactTime(DateTimeFromTicks(utils::now()));
    scope.step(5, L"Client Application: %s\n", m_clientDescription->ApplicationName.GetText().c_str());
}

// The common end of Close and Cancel, which differ in the state they pass. A session still New is
// left alone, as there is nothing to end.
void CSession::EndSession(SessionState state, utils::TraceScope& scope) {
    std::lock_guard lock(object_mutex());
    if (m_state == SessionState_New)
        return;
    m_state = state;
    // A closed session acts for nobody any more.
    ReplaceLogonToken(nullptr);
    scope.step(5, L"Client Application: %s\n",
               m_clientDescription ? m_clientDescription->ApplicationName.GetText().c_str() : L"");
}

void CSession::Close(const std::shared_ptr<IServiceContext>&) {
    utils::TraceScope scope(L"CSession::Close", utils::TraceTagSdk);
    CSessionSecScope current(WeakFromThis<ISessionSec>());
    EndSession(SessionState_Closed, scope);
}

void CSession::Cancel(const std::shared_ptr<IServiceContext>&) {
    utils::TraceScope scope(L"CSession::Cancel", utils::TraceTagSdk);
    CSessionSecScope current(WeakFromThis<ISessionSec>());
    EndSession(SessionState_Cancelled, scope);
}

// Called with the channel a request came on; it throws unless the session is activated, not ended
// and bound to that channel.
void CSession::ValidateRequest(uint32_t secureChannelId) {
    {
        std::lock_guard lock(object_mutex());
        if (!m_activated) {
            m_state = SessionState_New;
            throw CStatusCodeException(StatusCodes::BadSessionNotActivated);
        }
        // EndSession leaves m_activated set, so a session that ended after its activation passes
        // the test above and is answered here.
        if (m_state == SessionState_Closed || m_state == SessionState_Cancelled)
            throw CStatusCodeException(StatusCodes::BadSessionClosed);
        if (secureChannelId != m_secureChannelId)
            throw CStatusCodeException(StatusCodes::BadSecureChannelIdInvalid,
                                       "Client request with wrong secure channel.");
        // Reached only by an accepted request, so refused ones do not prolong the session.
        m_expiryTime = ExpiryAfter(m_revisedSessionTimeout);
    }
    m_diagnostics->SetClientLastContactTime(DateTimeFromTicks(utils::now()));
}

std::wstring CSession::GetSessionName() {
    std::lock_guard lock(object_mutex());
    return m_sessionName;
}

uint32_t CSession::GetSecureChannelId() {
    std::lock_guard lock(object_mutex());
    return m_secureChannelId;
}

// The diagnostics objects are made in the constructor and stay the same afterwards, so these two
// getters take no lock.
std::shared_ptr<CSessionDiagnosticsDataTypeEx> CSession::GetSessionDiagnostics() { return m_diagnostics; }

std::shared_ptr<CSessionSecurityDiagnosticsDataTypeEx> CSession::GetSessionSecurityDiagnostics() {
    return m_securityDiagnostics;
}

int64_t CSession::GetExpiryTime() {
    std::lock_guard lock(object_mutex());
    return m_expiryTime;
}

CNodeId CSession::GetAuthenticationToken() {
    std::lock_guard lock(object_mutex());
    return m_authenticationToken;
}

// Filled by Create only for a signed or encrypted channel.
CByteString CSession::GetClientNonce() {
    std::lock_guard lock(object_mutex());
    return m_clientNonce;
}

// The session manages its continuation points itself, so the pointer returned shares ownership of
// the session and keeps it alive.
std::shared_ptr<IContinuationPointMgt> CSession::GetContinuationPointMgt() {
    return SharedFromThis<IContinuationPointMgt>();
}

void CSession::SetUserIdentityCheck(const std::shared_ptr<ICheckUserIdentity>& check) {
    std::lock_guard lock(object_mutex());
    m_userIdentityCheck = check;
}

// The caller receives an owning pointer, so a check replaced meanwhile by SetUserIdentityCheck
// lives on until that caller is done.
std::shared_ptr<ICheckUserIdentity> CSession::UserIdentityCheck() {
    std::lock_guard lock(object_mutex());
    return m_userIdentityCheck;
}

std::wstring CSession::GetLocaleId() {
    std::lock_guard lock(object_mutex());
    return m_localeId;
}

// GetLocaleId returns a copy and has released the mutex by the time get_Text runs.
std::wstring CSession::GetSessionLocaleText() { return ResourceMgt()->get_Text(GetLocaleId()); }

// Placeholder1 writes its answer into the string passed, and the text is then fetched for that
// value.
std::wstring CSession::GetDefaultLocaleText() {
    const auto resources = ResourceMgt();
    std::wstring own;
    resources->Placeholder1(own);
    return resources->get_Text(own);
}

// True when the locale chosen at activation equals the value Placeholder1 supplies.
bool CSession::IsDefaultLocale() {
    std::wstring own;
    ResourceMgt()->Placeholder1(own);
    return own == GetLocaleId();
}

// Empty also means that Create has not yet set up the store. This and the three methods below run
// under the session's mutex, which serializes the access to the store.
std::shared_ptr<CContinuationPointImpl> CSession::AddContinuationPoint(uint32_t kind, int64_t timestamp) {
    std::lock_guard lock(object_mutex());
    return m_continuationPoints ? m_continuationPoints->AddContinuationPoint(kind, timestamp) : nullptr;
}

std::shared_ptr<CContinuationPointImpl> CSession::GetContinuationPoint(uint32_t kind, const CByteString& identifier) {
    std::lock_guard lock(object_mutex());
    return m_continuationPoints ? m_continuationPoints->GetContinuationPoint(kind, identifier) : nullptr;
}

// Does nothing before the store exists, so callers need not check the session's state first.
void CSession::RenewContinuationPoint(uint32_t kind, const CByteString& identifier, int64_t timestamp) {
    std::lock_guard lock(object_mutex());
    if (m_continuationPoints)
        m_continuationPoints->RenewContinuationPoint(kind, identifier, timestamp);
}

void CSession::RemoveContinuationPoint(uint32_t kind, const CByteString& identifier) {
    std::lock_guard lock(object_mutex());
    if (m_continuationPoints)
        m_continuationPoints->RemoveContinuationPoint(kind, identifier);
}

SessionState CSession::GetState() {
    std::lock_guard lock(object_mutex());
    return m_state;
}

CNodeId CSession::GetSessionId() {
    std::lock_guard lock(object_mutex());
    return m_sessionId;
}

// A copy of the nonce current at the time of the call; an activation in between may already have
// replaced it.
CByteString CSession::GetServerNonce() {
    std::lock_guard lock(object_mutex());
    return m_serverNonce;
}

// Tells only whether a token is held; the handle itself stays with the session.
bool CSession::HasLogonToken() {
    std::lock_guard lock(object_mutex());
    return m_logonToken != nullptr;
}

}  // namespace Opc::Ua::Sdk::Server
