#include "uasdk/server/ServiceContext.h"

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua::Sdk::Server {

namespace {
constexpr uint32_t kBadNotImplemented = 0x80400000u;
}

bool operator==(const ChannelSecurityInfo& left, const ChannelSecurityInfo& right) {
    return left.SecurityPolicyUri == right.SecurityPolicyUri && left.MessageSecurityMode == right.MessageSecurityMode &&
           left.Flag == right.Flag && left.ClientCertificate == right.ClientCertificate;
}

uint32_t IServiceContext::get_SecureChannelId() {
    throw CStatusCodeException(kBadNotImplemented, "the service context carries no secure channel");
}

void IServiceContext::get_SecurityPolicy(ChannelSecurityInfo&) {
    throw CStatusCodeException(kBadNotImplemented, "the service context carries no channel security");
}

}  // namespace Opc::Ua::Sdk::Server
