/*
 * Asks a discovery server for servers and endpoints, and registers a server with it. FindServers
 * and GetEndpoints each open a channel of their own, send one request and disconnect.
 * RegisterServer instead keeps one channel in m_registrationChannel, chosen from the endpoints
 * that GetEndpoints returns, and uses it again for later registrations. When that channel reports
 * a disconnection, CChannelCallback forwards the event to OnEvent, which drops the channel so that
 * the next registration builds a new one. The object mutex guards this shared channel.
 */
#include "uasdk/stack/DiscoveryServer.h"

#include "framework/Trace.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/FindServersRequest.h"
#include "uasdk/encoding/generated/FindServersResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/RegisterServerRequest.h"
#include "uasdk/encoding/generated/RegisterServerResponse.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/stack/ClientConfiguration.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaApplication.h"
#include "uasdk/stack/UaConfigMgt.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk {
namespace {
// In milliseconds, so five minutes. It applies to every request sent through Invoke; the
// per-service hints of the client configuration are not consulted here.
constexpr uint32_t kDiscoveryTimeoutHint = 300000;

constexpr int32_t kApplicationTypeServer = 0;
constexpr int32_t kApplicationTypeClient = 1;
constexpr int32_t kApplicationTypeClientAndServer = 2;

// One request, sent and waited for. The channel throws for a service fault
// itself; a call that brings no response of the expected type is refused
// here, so that no caller takes an empty answer for the server's.
template <class Response, class Request>
std::shared_ptr<Response> Invoke(IChannel& channel, Request& request) {
    request.RequestHeader.TimeoutHint = kDiscoveryTimeoutHint;
    request.RequestHeader.Timestamp = DateTimeNow();
    // Starts out null, which matters for a disconnected channel: it leaves the pointer untouched,
    // both casts below then fail, and the call ends in BadInvalidState.
    std::shared_ptr<IEncodeable> response;
    channel.InvokeService(request, response);
    if (auto typed = std::dynamic_pointer_cast<Response>(response))
        return typed;
    if (auto fault = std::dynamic_pointer_cast<CServiceFault>(response))
        throw CStatusCodeException(fault->ResponseHeader.ServiceResult);
    throw CStatusCodeException(StatusCodes::BadInvalidState, "no response from the discovery server");
}

// Skips blank entries, so a list of an empty string and a URL yields the URL. An empty result
// means that none was found, and ResolveDiscoveryUrl then falls back to the default.
std::wstring FirstOf(const std::vector<std::wstring>& urls) {
    for (const std::wstring& url : urls) {
        if (!url.empty())
            return url;
    }
    return {};
}

// Disconnects a channel whose call is over; a failure there changes
// nothing for the caller, who already has the answer.
void DisconnectQuietly(IChannel& channel, utils::TraceScope& scope) {
    try {
        channel.Disconnect();
    } catch (const std::exception& e) {
        scope.step(1, L"Disconnect failed: %hs\n", e.what());
    }
}

}  // namespace

// The discovery server owns this callback, so the way back is a weak pointer; a strong one would
// keep both alive for good. The lock also holds the owner for the length of the call, and an event
// that comes after its end is dropped.
void CChannelCallback::OnEvent(const std::weak_ptr<IChannel>& channel, int32_t event, uint32_t status) {
    if (std::shared_ptr<CDiscoveryServer> owner = m_owner.lock())
        owner->OnEvent(channel, event, status);
}

CDiscoveryServer::CDiscoveryServer(const std::shared_ptr<IUaApplication>& application, const std::wstring& discoveryUrl)
    : m_application(application), m_discoveryUrl(discoveryUrl) {
    // Without an application m_stack stays empty, and the object can still be built; opening a
    // channel later throws BadInvalidState.
    if (application)
        m_stack = application->GetStack();
    // May throw from the constructor when the configuration names an application type that
    // ResolveDiscoveryUrl does not accept.
    if (m_discoveryUrl.empty())
        m_discoveryUrl = ResolveDiscoveryUrl(m_discoveryUrl);
}

CDiscoveryServer::~CDiscoveryServer() {
    if (m_registrationChannel) {
        // An exception that left a destructor would end the process, so a failed disconnect is
        // only traced.
        try {
            m_registrationChannel->Disconnect();
        } catch (const std::exception& e) {
            utils::TraceError(L"CDiscoveryServer: disconnecting the registration channel failed: %hs", e.what());
        }
    }
    m_registrationChannel.reset();
    m_channelCallback.reset();
    utils::TraceDestruction(L"%s", L"CDiscoveryServer");
}

// Takes the first of three sources that gives a URL: the argument, the configuration, the built-in
// default. m_discoveryUrl plays no part, so an empty argument is looked up in the configuration
// anew on each call.
std::wstring CDiscoveryServer::ResolveDiscoveryUrl(const std::wstring& url) {
    if (!url.empty())
        return url;
    std::wstring found;
    std::shared_ptr<IUaApplication> application = m_application.lock();
    // Each step yields null when the one before is missing, so an absent application,
    // configuration or secured application leads to the default URL and not to an error.
    std::shared_ptr<IUaConfigMgt> config = application ? application->GetUaConfigMgt() : nullptr;
    std::shared_ptr<CSecuredApplication> secured = config ? config->get_SecuredApplication() : nullptr;
    if (secured) {
        switch (secured->ApplicationType) {
            // An application that is a server, even if also a client, uses the discovery URLs of
            // its own description; a pure client uses those of its client configuration.
            case kApplicationTypeServer:
            case kApplicationTypeClientAndServer:
                if (std::shared_ptr<CApplicationDescription> description = config->get_ApplicationDescription())
                    found = FirstOf(description->DiscoveryUrls);
                break;
            case kApplicationTypeClient:
                // The cast gives null for a configuration of another type, which leaves `found`
                // empty and so selects the default.
                if (auto client =
                        std::dynamic_pointer_cast<Client::CClientConfiguration>(config->get_ApplicationConfiguration()))
                    found = FirstOf(client->DiscoveryUrls);
                break;
            default:
                throw CStatusCodeException(StatusCodes::BadInternalError, "Invalid application type");
        }
    }
    return found.empty() ? std::wstring(DefaultDiscoveryUrl) : found;
}

std::shared_ptr<IChannel> CDiscoveryServer::OpenDiscoveryChannel(const std::wstring& url) {
    if (!m_stack)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack is not available");
    std::shared_ptr<IChannel> channel = m_stack->CreateChannel(1);
    // A new channel connected by URL has the security None, so no endpoint description is needed
    // beforehand. The empty callback means that nobody is told of its events, which suits a
    // channel used for a single request.
    channel->Connect(url, std::weak_ptr<IChannelCallback>());
    return channel;
}

CEncodeableArray<CApplicationDescription> CDiscoveryServer::FindServers(const std::wstring& endpointUrl,
                                                                        const BuiltInArray<std::wstring>& localeIds,
                                                                        const BuiltInArray<std::wstring>& serverUris) {
    utils::TraceScope scope(L"CDiscoveryServer::FindServers", utils::TraceTagLibrary);
    std::shared_ptr<IChannel> channel = OpenDiscoveryChannel(ResolveDiscoveryUrl(endpointUrl));
    CFindServersRequest request;
    request.EndpointUrl = endpointUrl;
    request.LocaleIds = localeIds;
    request.ServerUris = serverUris;
    std::shared_ptr<CFindServersResponse> response = Invoke<CFindServersResponse>(*channel, request);
    DisconnectQuietly(*channel, scope);
    return response->Servers;
}

CEncodeableArray<CEndpointDescription> CDiscoveryServer::GetEndpoints(const std::wstring& endpointUrl,
                                                                      const BuiltInArray<std::wstring>& localeIds,
                                                                      const BuiltInArray<std::wstring>& profileUris) {
    utils::TraceScope scope(L"CDiscoveryServer::GetEndpoints", utils::TraceTagLibrary);
    // Resolved once, so that the channel's target and the EndpointUrl in the request are the same
    // even when the caller passed an empty string.
    const std::wstring url = ResolveDiscoveryUrl(endpointUrl);
    std::shared_ptr<IChannel> channel = OpenDiscoveryChannel(url);
    CGetEndpointsRequest request;
    request.EndpointUrl = url;
    request.LocaleIds = localeIds;
    request.ProfileUris = profileUris;
    std::shared_ptr<CGetEndpointsResponse> response = Invoke<CGetEndpointsResponse>(*channel, request);
    DisconnectQuietly(*channel, scope);
    return response->Endpoints;
}

std::shared_ptr<IChannel> CDiscoveryServer::EnsureRegistrationChannel() {
    // Held through the endpoint query and the connect, so callers on other threads wait and then
    // find the finished channel instead of opening a second one.
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    if (m_registrationChannel)
        return m_registrationChannel;
    if (!m_channelCallback)
        m_channelCallback = std::make_shared<CChannelCallback>(WeakFromThis());
    const CEncodeableArray<CEndpointDescription> endpoints =
        static_cast<IDiscoveryServer&>(*this).GetEndpoints(m_discoveryUrl, {}, {});
    // The first endpoint whose URL contains "opc.tcp" is taken, in the server's order: from one
    // https and two opc.tcp endpoints, the first opc.tcp one. If its connect throws, the exception
    // leaves the loop and the remaining endpoints are not tried.
    for (const CEndpointDescription& endpoint : endpoints) {
        if (endpoint.EndpointUrl.find(L"opc.tcp") == std::wstring::npos)
            continue;
        if (!m_stack)
            throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack is not available");
        // Stored before it connects: a failed connect leaves it in place
        // until the channel reports its disconnection.
        m_registrationChannel = m_stack->CreateChannel(1);
        // Connecting by description applies the endpoint's own security, including the check of
        // the server certificate on a secured one. The callback passed here is what brings a later
        // disconnection to OnEvent.
        m_registrationChannel->Connect(endpoint, m_channelCallback);
        return m_registrationChannel;
    }
    throw CStatusCodeException(StatusCodes::BadInternalError, "Discovery server doesn't support tcp.ip endpoint.");
}

void CDiscoveryServer::RegisterServer(const CRegisteredServer& server) {
    utils::TraceScope scope(L"CDiscoveryServer::RegisterServer", utils::TraceTagLibrary);
    // The copy keeps the channel alive while the request is out, whatever
    // OnEvent does to the member meanwhile.
    const std::shared_ptr<IChannel> channel = EnsureRegistrationChannel();
    CRegisterServerRequest request;
    request.Server = server;
    // The response carries nothing the caller needs: returning without an exception is the
    // success. The channel stays open for the next registration.
    Invoke<CRegisterServerResponse>(*channel, request);
}

void CDiscoveryServer::OnEvent(const std::weak_ptr<IChannel>&, int32_t event, uint32_t status) {
    utils::TraceScope scope(L"CDiscoveryServer::OnEvent", utils::TraceTagLibrary);
    scope.step(5, L"Event %d, StatusCode 0x%08X\n", event, status);
    if (event != ChannelEventDisconnected)
        return;
    // Events arrive on the stack's threads, so the member is reset under the same mutex that
    // EnsureRegistrationChannel holds while it reads and sets it.
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    scope.step(5, L"Discovery server disconnected\n");
    // Gives up only this reference; a RegisterServer call still in progress has its own. The next
    // one finds the member empty, queries the endpoints again and connects anew.
    m_registrationChannel.reset();
}

}  // namespace Opc::Ua::Sdk
