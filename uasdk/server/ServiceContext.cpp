/*
 * Supplies the comparison of channel security and the answers of a service context that lacks a
 * secure channel or monitored items. CSession::Create and Activate ask for the channel before they
 * lock or change the session, so a context that keeps these defaults fails there with the session
 * untouched.
 */
#include "uasdk/server/ServiceContext.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {}

// A difference in one of the four members is enough to make two channels unequal;
// CSession::Activate refuses a channel whose security differs from the one recorded in Create.
bool operator==(const ChannelSecurityInfo& left, const ChannelSecurityInfo& right) {
    return left.SecurityPolicyUri == right.SecurityPolicyUri && left.MessageSecurityMode == right.MessageSecurityMode &&
           left.Flag == right.Flag && left.ClientCertificate == right.ClientCertificate;
}

uint32_t IServiceContext::get_SecureChannelId() {
    throw CStatusCodeException(StatusCodes::BadNotImplemented, "the service context carries no secure channel");
}

void IServiceContext::get_SecurityPolicy(ChannelSecurityInfo&) {
    throw CStatusCodeException(StatusCodes::BadNotImplemented, "the service context carries no channel security");
}

std::weak_ptr<utils::IObserver> IServiceContext::get_MonitoredItem(uint32_t) {
    throw CStatusCodeException(StatusCodes::BadNotImplemented, "the service context carries no monitored items");
}

const CReadValueId& IServiceContext::get_ItemToMonitor(uint32_t) {
    throw CStatusCodeException(StatusCodes::BadNotImplemented, "the service context carries no monitored items");
}

uint32_t IServiceContext::get_TimestampsToReturn(uint32_t) {
    throw CStatusCodeException(StatusCodes::BadNotImplemented, "the service context carries no monitored items");
}

uint16_t IServiceContext::get_MonitoringFlags(uint32_t) {
    throw CStatusCodeException(StatusCodes::BadNotImplemented, "the service context carries no monitored items");
}

}  // namespace Opc::Ua::Sdk::Server
