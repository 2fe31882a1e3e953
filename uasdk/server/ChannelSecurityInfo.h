// The security of the secure channel a request came on, as the server's
// endpoint reports it.
#pragma once

#include <cstdint>
#include <string>

#include "uasdk/base/ByteString.h"

namespace Opc::Ua::Sdk::Server {

struct ChannelSecurityInfo {
    std::wstring SecurityPolicyUri;
    // 1 None, 2 Sign, 3 SignAndEncrypt.
    int32_t MessageSecurityMode = 1;
    CByteString ClientCertificate;
    bool Flag = false;
};

// Policy URIs compare character by character, letter case included.
bool operator==(const ChannelSecurityInfo& left, const ChannelSecurityInfo& right);
inline bool operator!=(const ChannelSecurityInfo& left, const ChannelSecurityInfo& right) { return !(left == right); }

}  // namespace Opc::Ua::Sdk::Server
