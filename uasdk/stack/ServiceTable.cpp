/*
 * Expands the service list into the stack's service records, a lookup table over them and a map
 * from request type to header accessor. When the stack calls a record's begin-invoke function, the
 * request goes through BeginInvokeService to the CEndpoint that the stack endpoint holds as its
 * callback data. The records are shared by the whole process and stay writable, since CStackModule
 * stores the response types in them through the table.
 */
#include "uasdk/stack/ServiceTable.h"

#include <array>
#include <map>
#include <memory>

#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/MsgTracer.h"
#include "uasdk/stack/Endpoint.h"
#include "uasdk/stack/ServiceList.h"
#include "uasdk/encoding/generated/FindServersRequest.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/RegisterServerRequest.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/CloseSessionRequest.h"
#include "uasdk/encoding/generated/CancelRequest.h"
#include "uasdk/encoding/generated/AddNodesRequest.h"
#include "uasdk/encoding/generated/AddReferencesRequest.h"
#include "uasdk/encoding/generated/DeleteNodesRequest.h"
#include "uasdk/encoding/generated/DeleteReferencesRequest.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseNextRequest.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsRequest.h"
#include "uasdk/encoding/generated/RegisterNodesRequest.h"
#include "uasdk/encoding/generated/UnregisterNodesRequest.h"
#include "uasdk/encoding/generated/QueryFirstRequest.h"
#include "uasdk/encoding/generated/QueryNextRequest.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/HistoryReadRequest.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/HistoryUpdateRequest.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeRequest.h"
#include "uasdk/encoding/generated/SetTriggeringRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/ModifySubscriptionRequest.h"
#include "uasdk/encoding/generated/SetPublishingModeRequest.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/RepublishRequest.h"
#include "uasdk/encoding/generated/TransferSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"

namespace Opc::Ua {
namespace {

OpcUa_StatusCode BeginInvokeService(int32_t serviceNumber, OpcUa_Endpoint stackEndpoint, OpcUa_Handle context,
                                    OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    OpcUa_Void* callbackData = nullptr;
    const OpcUa_StatusCode status = OpcUa_Endpoint_GetCallbackData(stackEndpoint, &callbackData);
    // Tests the top bit, which marks a bad OPC UA status: 0x80010000 returns here, while an
    // uncertain 0x40000000 goes on.
    if ((status & 0x80000000u) != 0)
        return status;
    // With no endpoint attached the request is left untouched, so its ownership does not change.
    if (callbackData == nullptr)
        return OpcUa_Good;
    try {
        // Only objects made by an SDK record's factory are SDK objects that
        // a shared pointer may delete; anything else stays with the stack.
        const auto* type = reinterpret_cast<const EncodeableTypeDescriptor*>(requestType);
        // Create is read through a cast, so the record must be SDK-shaped;
        // MergeKnownEncodeableTypes gives the stack's own known types that shape.
        if (request == nullptr || *request == nullptr || type == nullptr || type->Create == nullptr)
            return OpcUa_BadInternalError;
        // Ownership moves here, and clearing the caller's pointer keeps the stack from freeing the
        // same object. The cast from void does not adjust the address, so the pointer must be that
        // of the IEncodeable base.
        std::shared_ptr<IEncodeable> owned(static_cast<IEncodeable*>(*request));
        *request = nullptr;
        { CMsgTracer tracer(owned.get(), true); }
        return static_cast<CEndpoint*>(callbackData)->DispatchServiceRequest(serviceNumber, owned, context);
    } catch (const CStatusCodeException& e) {
        // Exceptions become status codes because the caller is the stack, which cannot handle a
        // C++ exception.
        return e.GetStatusCode();
    } catch (...) {
        return OpcUa_BadInternalError;
    }
}

// The callback's parameters carry no service number, so each instance bakes its own in and gives
// its record a distinct function address.
template <int32_t ServiceNumber>
OpcUa_StatusCode BeginInvoke(OpcUa_Endpoint stackEndpoint, OpcUa_Handle context, OpcUa_Void** request,
                             OpcUa_EncodeableType* requestType) {
    return BeginInvokeService(ServiceNumber, stackEndpoint, context, request, requestType);
}

std::array<OpcUa_ServiceType, ServiceTableSize> g_records = {{
#define PEXOL_SERVICE_RECORD(number, name, requestId, responseId) {requestId, nullptr, &BeginInvoke<number>, nullptr},
    PEXOL_UA_SERVICE_LIST(PEXOL_SERVICE_RECORD)
#undef PEXOL_SERVICE_RECORD
}};

// All three arrays come from the same list, so one index means one service: at i = 3, number 5 and
// response 462 meet the record with request id 459.
const std::array<ServiceTableEntry, ServiceTableSize> g_table = [] {
    std::array<ServiceTableEntry, ServiceTableSize> table{};
    const int32_t numbers[] = {
#define PEXOL_SERVICE_NUMBER(number, name, requestId, responseId) number,
        PEXOL_UA_SERVICE_LIST(PEXOL_SERVICE_NUMBER)
#undef PEXOL_SERVICE_NUMBER
    };
    const uint32_t responses[] = {
#define PEXOL_SERVICE_RESPONSE(number, name, requestId, responseId) responseId,
        PEXOL_UA_SERVICE_LIST(PEXOL_SERVICE_RESPONSE)
#undef PEXOL_SERVICE_RESPONSE
    };
    for (int i = 0; i < ServiceTableSize; ++i)
        table[i] = ServiceTableEntry{numbers[i], responses[i], &g_records[i]};
    return table;
}();

// The result points into the request, so it is valid only as long as the request lives. An object
// of another class gives null, even if its type id matched.
template <class T>
CRequestHeader* HeaderOf(IEncodeable& request) {
    T* typed = dynamic_cast<T*>(&request);
    return typed != nullptr ? &typed->RequestHeader : nullptr;
}

}  // namespace

const ServiceTableEntry* GetServiceTable() { return g_table.data(); }

CRequestHeader* FindRequestHeader(IEncodeable& request) {
    using Accessor = CRequestHeader* (*)(IEncodeable&);
    // Built once, at the first call. Keys are request ids: 629 leads to CReadRequest, while the
    // response id 632 is not found and yields null.
    static const std::map<uint32_t, Accessor> accessors = {
#define PEXOL_SERVICE_ACCESSOR(number, name, requestId, responseId) {requestId, &HeaderOf<C##name##Request>},
        PEXOL_UA_SERVICE_LIST(PEXOL_SERVICE_ACCESSOR)
#undef PEXOL_SERVICE_ACCESSOR
    };
    const EncodeableTypeDescriptor* type = request.GetEncodeableType();
    if (type == nullptr)
        return nullptr;
    const auto found = accessors.find(type->TypeId);
    return found != accessors.end() ? found->second(request) : nullptr;
}

}  // namespace Opc::Ua
