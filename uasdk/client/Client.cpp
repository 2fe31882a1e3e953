/*
 * Asks a server for its endpoints, picks the one to use and creates sessions. Each call locks the
 * weakly held application afresh, so it fails with an exception once the application is gone.
 * Endpoint queries open a channel of their own and disconnect it on leaving, while session
 * creation leaves the connecting to the session object. The shorter CreateSession overloads pass
 * down to the fullest one, which turns status failures into output values instead of exceptions.
 */
#include "uasdk/client/Client.h"

#include "framework/Trace.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/ClientSession.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/stack/Channel.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Client {
namespace {
// In milliseconds, the unit OPC UA gives TimeoutHint: five minutes.
constexpr uint32_t kGetEndpointsTimeoutHint = 300000;

// Disconnects the channel when the call leaves, whatever way it leaves.
class ChannelHold {
public:
    explicit ChannelHold(std::shared_ptr<IChannel> channel) : m_channel(std::move(channel)) {}
    ~ChannelHold() {
        // An exception leaving a destructor would end the process, so a failed disconnect is only
        // traced. The result or the exception of the call under way is kept.
        try {
            m_channel->Disconnect();
        } catch (const std::exception& e) {
            utils::TraceError(L"CClient: disconnecting failed: %hs", e.what());
        }
    }
    // A copy would disconnect the same channel a second time.
    ChannelHold(const ChannelHold&) = delete;
    ChannelHold& operator=(const ChannelHold&) = delete;
    IChannel& operator*() const { return *m_channel; }

private:
    std::shared_ptr<IChannel> m_channel;
};

}  // namespace

int32_t NormaliseSecurityMode(int32_t mode) {
    // Only the two low bits count: 7 gives 3, 6 gives 2, and 0, 1 or 5 give 1. The test for 3 must
    // come first, as 3 also has bit 2 set.
    if ((mode & 3) == 3)
        return 3;
    if ((mode & 2) != 0)
        return 2;
    return 1;
}

CClient::CClient(const std::shared_ptr<IUaClientApplication>& application, const std::wstring& serverUrl)
    : m_application(application), m_serverUrl(serverUrl) {}

// Turns the weak reference into a strong one for the caller's use. A null application given to the
// constructor ends in the same exception as one already destroyed.
std::shared_ptr<IUaClientApplication> CClient::LockApplication() {
    std::shared_ptr<IUaClientApplication> application = m_application.lock();
    if (!application)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, "Invalid application type");
    return application;
}

CEncodeableArray<CEndpointDescription> CClient::GetEndpoints(const std::wstring& serverUrl,
                                                             const BuiltInArray<std::wstring>& localeIds,
                                                             const BuiltInArray<std::wstring>& profileUris) {
    utils::TraceScope scope(L"CClient::GetEndpoints", utils::TraceTagLibrary);
    std::shared_ptr<IStack> stack = LockApplication()->GetStack();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack is not available");
    const std::wstring url = serverUrl.empty() ? m_serverUrl : serverUrl;
    std::shared_ptr<IChannel> channel = stack->CreateChannel(1);
    // The empty callback means that nobody is told of channel events. The hold is made only after
    // Connect has returned, so a Connect that throws is not followed by Disconnect.
    channel->Connect(url, std::weak_ptr<IChannelCallback>());
    ChannelHold hold(channel);
    CGetEndpointsRequest request;
    request.EndpointUrl = url;
    request.LocaleIds = localeIds;
    request.ProfileUris = profileUris;
    request.RequestHeader.TimeoutHint = kGetEndpointsTimeoutHint;
    request.RequestHeader.Timestamp = DateTimeNow();
    std::shared_ptr<IEncodeable> response;
    (*hold).InvokeService(request, response);
    // The endpoints are copied into the return value before the hold's destructor disconnects the
    // channel.
    if (auto typed = std::dynamic_pointer_cast<CGetEndpointsResponse>(response))
        return typed->Endpoints;
    // A fault is the server's own refusal, so its service result becomes the status of the
    // exception.
    if (auto fault = std::dynamic_pointer_cast<CServiceFault>(response))
        throw CStatusCodeException(fault->ResponseHeader.ServiceResult);
    // Reached by a null response as well as by one of another type, since both casts then give
    // null.
    throw CStatusCodeException(StatusCodes::BadInvalidState, "no GetEndpoints response");
}

std::shared_ptr<CEndpointDescription> CClient::GetDefaultEndpoint() {
    utils::TraceScope scope(L"CClient::GetDefaultEndpoint", utils::TraceTagLibrary);
    // Kept in a local because `best` points into this list until the chosen endpoint is copied.
    const CEncodeableArray<CEndpointDescription> endpoints =
        static_cast<IClient*>(this)->GetEndpoints(m_serverUrl, {}, {});
    std::shared_ptr<IStack> stack = LockApplication()->GetStack();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack is not available");
    const CEndpointDescription* best = nullptr;
    uint8_t bestLevel = 0;
    for (const CEndpointDescription& endpoint : endpoints) {
        if (!stack->IsTransportProfileSupported(endpoint.TransportProfileUri) ||
            !stack->IsSecurityPolicySupported(endpoint.SecurityPolicyUri))
            continue;
        // With >= an endpoint of level 0 can still be chosen, and a tie goes to the later one:
        // levels 0, 2, 2 give the third.
        if (endpoint.SecurityLevel >= bestLevel) {
            bestLevel = endpoint.SecurityLevel;
            best = &endpoint;
        }
    }
    if (best == nullptr)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "no usable endpoint");
    // The list dies with this call, so the caller gets a copy, and only that copy has its mode
    // normalised.
    auto chosen = std::make_shared<CEndpointDescription>(*best);
    chosen->SecurityMode = NormaliseSecurityMode(chosen->SecurityMode);
    return chosen;
}

std::shared_ptr<ISession> CClient::CreateSession(uint32_t& status, bool& serverUntrusted, std::exception_ptr& failure,
                                                 const std::wstring& sessionName,
                                                 const std::shared_ptr<CEndpointDescription>& endpoint,
                                                 int64_t requestedSessionTimeout, uint32_t maxResponseMessageSize) {
    utils::TraceScope scope(L"CClient::CreateSession", utils::TraceTagLibrary);
    // Outside the try block: a lost application or a failing constructor throws to the caller and
    // leaves the output arguments untouched.
    auto session = utils::create_shared_object<CClientSession>(LockApplication(), m_serverUrl, sessionName, endpoint,
                                                               requestedSessionTimeout, maxResponseMessageSize);
    status = 0;
    serverUntrusted = false;
    failure = nullptr;
    try {
        session->Create();
    } catch (const CServerUntrustedException& e) {
        // Handlers are tried in order, so the untrusted case stands before the general one to set
        // its flag.
        status = e.GetStatusCode();
        serverUntrusted = true;
        // Keeps the exception with its real type, so the caller can rethrow it and read what it
        // carries.
        failure = std::current_exception();
    } catch (const CStatusCodeException& e) {
        status = e.GetStatusCode();
        failure = std::current_exception();
    }
    // Returned after a caught failure too, so a non-null session does not mean success; the caller
    // must look at status. Exceptions of other types pass through.
    return session;
}

std::shared_ptr<ISession> CClient::CreateSession(uint32_t& status, bool& serverUntrusted,
                                                 const std::wstring& sessionName,
                                                 const std::shared_ptr<CEndpointDescription>& endpoint,
                                                 int64_t requestedSessionTimeout, uint32_t maxResponseMessageSize) {
    // Taken only to satisfy the fuller overload; the caller still gets status and the untrusted
    // flag.
    std::exception_ptr failure;
    return CreateSession(status, serverUntrusted, failure, sessionName, endpoint, requestedSessionTimeout,
                         maxResponseMessageSize);
}

std::shared_ptr<ISession> CClient::CreateSession(const std::wstring& sessionName,
                                                 const std::shared_ptr<CEndpointDescription>& endpoint,
                                                 int64_t requestedSessionTimeout, uint32_t maxResponseMessageSize) {
    // Both results are dropped here, so a caught failure shows only in the state of the returned
    // session.
    uint32_t status = 0;
    bool untrusted = false;
    return CreateSession(status, untrusted, sessionName, endpoint, requestedSessionTimeout, maxResponseMessageSize);
}

namespace detail {

std::shared_ptr<IClient> CreateClient(const std::shared_ptr<IUaClientApplication>& application,
                                      const std::vector<std::wstring>& discoveryUrls) {
    // A null application, a missing stack and an unsupported transport all end in the same
    // exception as a list without a fitting URL.
    std::shared_ptr<IStack> stack = application ? application->GetStack() : nullptr;
    if (stack && stack->IsTransportProfileSupported(TransportProfileUaTcp)) {
        for (const std::wstring& url : discoveryUrls) {
            // The first match wins, and the text may stand anywhere in the URL but must be in
            // lower case. Later URLs are not tried if the server cannot be reached, as nothing
            // connects here.
            if (url.find(L"opc.tcp") != std::wstring::npos)
                return utils::create_shared_object<CClient>(application, url);
        }
    }
    throw CStatusCodeException(StatusCodes::BadDiscoveryUrlMissing, "no opc.tcp discovery URL");
}

}  // namespace detail
}  // namespace Opc::Ua::Sdk::Client
