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

std::weak_ptr<utils::IObserver> IServiceContext::get_MonitoredItem(uint32_t) {
    throw CStatusCodeException(kBadNotImplemented, "the service context carries no monitored items");
}

const CReadValueId& IServiceContext::get_ItemToMonitor(uint32_t) {
    throw CStatusCodeException(kBadNotImplemented, "the service context carries no monitored items");
}

uint32_t IServiceContext::get_TimestampsToReturn(uint32_t) {
    throw CStatusCodeException(kBadNotImplemented, "the service context carries no monitored items");
}

uint16_t IServiceContext::get_MonitoringFlags(uint32_t) {
    throw CStatusCodeException(kBadNotImplemented, "the service context carries no monitored items");
}

}  // namespace Opc::Ua::Sdk::Server
