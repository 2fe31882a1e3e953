// IClient: a client of one server URL, from which sessions are made; it
// holds no connection between calls.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "framework/SharedObject.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/EndpointDescription.h"

namespace Opc::Ua::Sdk::Client {

class ISession;
class IUaClientApplication;

class IClient {
public:
    virtual ~IClient() = default;
    // The server's endpoints over a None channel of its own; an empty URL
    // asks the client's server URL.
    virtual CEncodeableArray<CEndpointDescription> GetEndpoints(const std::wstring& serverUrl,
                                                                const BuiltInArray<std::wstring>& localeIds,
                                                                const BuiltInArray<std::wstring>& profileUris) = 0;
    // The usable endpoint of the highest SecurityLevel (ties to the later);
    // BadInvalidArgument when there is none.
    virtual std::shared_ptr<CEndpointDescription> GetDefaultEndpoint() = 0;
    // A session on which Create has run; a failed Create leaves it new and
    // reports its status, whether the server's certificate was untrusted and
    // the failure itself, with what it carries: the file the certificate was copied to in the
    // rejected store (CServerUntrustedException), what differed from
    // discovery (CServerRefusedException).
    virtual std::shared_ptr<ISession> CreateSession(uint32_t& status, bool& serverUntrusted,
                                                    std::exception_ptr& failure, const std::wstring& sessionName,
                                                    const std::shared_ptr<CEndpointDescription>& endpoint,
                                                    int64_t requestedSessionTimeout,
                                                    uint32_t maxResponseMessageSize) = 0;
    virtual std::shared_ptr<ISession> CreateSession(uint32_t& status, bool& serverUntrusted,
                                                    const std::wstring& sessionName,
                                                    const std::shared_ptr<CEndpointDescription>& endpoint,
                                                    int64_t requestedSessionTimeout,
                                                    uint32_t maxResponseMessageSize) = 0;
    virtual std::shared_ptr<ISession> CreateSession(const std::wstring& sessionName,
                                                    const std::shared_ptr<CEndpointDescription>& endpoint,
                                                    int64_t requestedSessionTimeout,
                                                    uint32_t maxResponseMessageSize) = 0;
};

class CClient : public IClient, public utils::tshared_object<CClient> {
public:
    CClient(const std::shared_ptr<IUaClientApplication>& application, const std::wstring& serverUrl);

    CEncodeableArray<CEndpointDescription> GetEndpoints(const std::wstring& serverUrl,
                                                        const BuiltInArray<std::wstring>& localeIds,
                                                        const BuiltInArray<std::wstring>& profileUris) override;
    std::shared_ptr<CEndpointDescription> GetDefaultEndpoint() override;
    std::shared_ptr<ISession> CreateSession(uint32_t& status, bool& serverUntrusted, std::exception_ptr& failure,
                                            const std::wstring& sessionName,
                                            const std::shared_ptr<CEndpointDescription>& endpoint,
                                            int64_t requestedSessionTimeout, uint32_t maxResponseMessageSize) override;
    std::shared_ptr<ISession> CreateSession(uint32_t& status, bool& serverUntrusted, const std::wstring& sessionName,
                                            const std::shared_ptr<CEndpointDescription>& endpoint,
                                            int64_t requestedSessionTimeout, uint32_t maxResponseMessageSize) override;
    std::shared_ptr<ISession> CreateSession(const std::wstring& sessionName,
                                            const std::shared_ptr<CEndpointDescription>& endpoint,
                                            int64_t requestedSessionTimeout, uint32_t maxResponseMessageSize) override;

    const std::wstring& GetServerUrl() const { return m_serverUrl; }

private:
    std::shared_ptr<IUaClientApplication> LockApplication();

    std::weak_ptr<IUaClientApplication> m_application;
    std::wstring m_serverUrl;
};

// The message security mode as a session uses it: SignAndEncrypt and Sign
// stay, everything else is None.
int32_t NormaliseSecurityMode(int32_t mode);

}  // namespace Opc::Ua::Sdk::Client
