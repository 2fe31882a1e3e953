// What a server session asks of the server that owns it: the resource
// management (for the locale operations) and the server's configuration
// (the session settings and the request size limit).
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/UserTokenPolicy.h"

namespace utils {
class IResourceMgt;
}

namespace Opc::Ua::Sdk::Server {

// Time-outs in milliseconds; continuation-point limits per session.
struct ServerSessionSettings {
    int64_t MinSessionTimeout = 10000;
    int64_t MaxSessionTimeout = 3600000;
    uint16_t MaxBrowseContinuationPoints = 10;
    uint16_t MaxQueryContinuationPoints = 10;
    // The endpoint's user token policies.
    CEncodeableArray<CUserTokenPolicy> UserTokenPolicies;
};

class IServerConfiguration {
public:
    virtual ~IServerConfiguration() = default;
    virtual std::shared_ptr<const ServerSessionSettings> get_SessionSettings() = 0;
    virtual uint32_t get_MaxRequestMessageSize() = 0;
};

class IServer {
public:
    virtual ~IServer() = default;
    virtual std::shared_ptr<utils::IResourceMgt> get_ResourceMgt() = 0;
    virtual std::shared_ptr<IServerConfiguration> get_ServerConfiguration() = 0;
};

}  // namespace Opc::Ua::Sdk::Server
