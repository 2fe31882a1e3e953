// The client side of the discovery services: the servers a discovery
// server knows (FindServers), the endpoints of a server (GetEndpoints),
// each over a channel of its own without security, and the registration
// of a server with a discovery server (RegisterServer) over one secured
// channel kept between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/SharedObject.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/stack/Channel.h"

namespace Opc::Ua {
class CRegisteredServer;
class IStack;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk {

class IUaApplication;

// The port of a discovery server when nothing names one.
inline constexpr const wchar_t* DefaultDiscoveryUrl = L"opc.tcp://localhost:4840";

class IDiscoveryServer {
public:
    // An empty URL or list counts as not given. Every call throws
    // CStatusCodeException: the ServiceResult of a service fault, or
    // BadInvalidState when no response came (the channel refused to send,
    // or the answer was of another type).
    virtual CEncodeableArray<CApplicationDescription> FindServers(const std::wstring& endpointUrl,
                                                                  const BuiltInArray<std::wstring>& localeIds,
                                                                  const BuiltInArray<std::wstring>& serverUris) = 0;
    virtual CEncodeableArray<CEndpointDescription> GetEndpoints(const std::wstring& endpointUrl,
                                                                const BuiltInArray<std::wstring>& localeIds,
                                                                const BuiltInArray<std::wstring>& profileUris) = 0;
    virtual void RegisterServer(const CRegisteredServer& server) = 0;
    virtual ~IDiscoveryServer() = default;
};

class CDiscoveryServer;

// The registration channel's events, passed to its discovery server while
// that still exists.
class CChannelCallback : public IChannelCallback {
public:
    explicit CChannelCallback(std::weak_ptr<CDiscoveryServer> owner) : m_owner(std::move(owner)) {}
    void OnEvent(const std::weak_ptr<IChannel>& channel, int32_t event, uint32_t status) override;

private:
    std::weak_ptr<CDiscoveryServer> m_owner;
};

class CDiscoveryServer : public IDiscoveryServer, public utils::tshared_object<CDiscoveryServer> {
public:
    // An empty URL is replaced by the application's default discovery URL
    // (see ResolveDiscoveryUrl).
    CDiscoveryServer(const std::shared_ptr<IUaApplication>& application, const std::wstring& discoveryUrl);
    ~CDiscoveryServer() override;

    CEncodeableArray<CApplicationDescription> FindServers(const std::wstring& endpointUrl,
                                                          const BuiltInArray<std::wstring>& localeIds,
                                                          const BuiltInArray<std::wstring>& serverUris) override;
    CEncodeableArray<CEndpointDescription> GetEndpoints(const std::wstring& endpointUrl,
                                                        const BuiltInArray<std::wstring>& localeIds,
                                                        const BuiltInArray<std::wstring>& profileUris) override;
    void RegisterServer(const CRegisteredServer& server) override;
    void OnEvent(const std::weak_ptr<IChannel>& channel, int32_t event, uint32_t status);

    // A given URL as it is; otherwise the first discovery URL the
    // application's settings name for its type (a server's: its application
    // description's; a client's: its client configuration's), else
    // DefaultDiscoveryUrl. Another application type throws BadInternalError
    // "Invalid application type".
    std::wstring ResolveDiscoveryUrl(const std::wstring& url);
    const std::wstring& GetDiscoveryUrl() const { return m_discoveryUrl; }

private:
    std::shared_ptr<IChannel> OpenDiscoveryChannel(const std::wstring& url);
    std::shared_ptr<IChannel> EnsureRegistrationChannel();

    std::weak_ptr<IUaApplication> m_application;
    std::wstring m_discoveryUrl;
    std::shared_ptr<IStack> m_stack;
    std::shared_ptr<IChannel> m_registrationChannel;
    std::shared_ptr<CChannelCallback> m_channelCallback;
};

}  // namespace Opc::Ua::Sdk
