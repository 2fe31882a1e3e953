// The process-wide service table: one stack service record per service a
// server endpoint can offer, each with its begin-invoke function, which
// takes the decoded request over and hands it to the endpoint. The
// response types are filled by the stack module at the first type
// registration and stay for the life of the process.
#pragma once

#include <cstdint>

#include "platform/uastack/opcua_endpoint.h"

namespace Opc::Ua {

class CRequestHeader;
class IEncodeable;

inline constexpr int ServiceTableSize = 35;

struct ServiceTableEntry {
    int32_t serviceNumber;
    uint32_t responseTypeId;
    OpcUa_ServiceType* record;
};

// The 35 entries in service order.
const ServiceTableEntry* GetServiceTable();

// The request header of a request of one of the table's services (or of
// the session services' requests); null for any other object.
CRequestHeader* FindRequestHeader(IEncodeable& request);

}  // namespace Opc::Ua
