// The session's service invocation and the per-service time-out hints; for
// the SDK's own sources (it brings in the channel and the settings).
#pragma once

#include <type_traits>

#include "framework/Clock.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExpectedStatus.h"
#include "uasdk/client/ClientSession.h"
#include "uasdk/stack/Channel.h"
#include "uasdk/stack/ClientConfiguration.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {
// Defines how a session sends any service request and which client setting supplies its time-out.
// A compile-time table links each request type to a field of CClientConfiguration, and
// GetTimeoutHint reads that field. Invoke stamps the request header, passes the request to the
// current channel, checks the response type and reports failures of the current server session
// before throwing to the caller. The authentication token is shared with the reconnect and is read
// under the object mutex, which is not held during the channel call.
class CAddNodesRequest;
class CAddReferencesRequest;
class CDeleteNodesRequest;
class CDeleteReferencesRequest;
class CBrowseRequest;
class CBrowseNextRequest;
class CTranslateBrowsePathsToNodeIdsRequest;
class CRegisterNodesRequest;
class CUnregisterNodesRequest;
class CQueryFirstRequest;
class CQueryNextRequest;
class CReadRequest;
class CHistoryReadRequest;
class CWriteRequest;
class CHistoryUpdateRequest;
class CCallRequest;
class CCreateMonitoredItemsRequest;
class CModifyMonitoredItemsRequest;
class CSetMonitoringModeRequest;
class CSetTriggeringRequest;
class CDeleteMonitoredItemsRequest;
class CCreateSubscriptionRequest;
class CModifySubscriptionRequest;
class CSetPublishingModeRequest;
class CPublishRequest;
class CRepublishRequest;
class CTransferSubscriptionsRequest;
class CDeleteSubscriptionsRequest;
class CCreateSessionRequest;
class CActivateSessionRequest;
class CCloseSessionRequest;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Client {
// The client setting that holds a request type's TimeoutHint.
template <class Req>
struct TimeoutHintSetting;

// Each use specializes TimeoutHintSetting with a pointer to an int32_t member, so a misspelt or
// differently typed field fails to compile. The primary template has no definition, so a request
// type without an entry fails to compile as well.
#define PEXOL_TIMEOUT_HINT(Request, Field)                                                    \
    template <>                                                                               \
    struct TimeoutHintSetting<Request> {                                                      \
        static constexpr int32_t CClientConfiguration::*field = &CClientConfiguration::Field; \
    }

// A new service needs a declaration of its request above, an int32_t field in CClientConfiguration
// and an entry here before Invoke can be instantiated for it.
PEXOL_TIMEOUT_HINT(CAddNodesRequest, AddNodesTimeoutHint);
PEXOL_TIMEOUT_HINT(CAddReferencesRequest, AddReferencesTimeoutHint);
PEXOL_TIMEOUT_HINT(CDeleteNodesRequest, DeleteNodesTimeoutHint);
PEXOL_TIMEOUT_HINT(CDeleteReferencesRequest, DeleteReferencesTimeoutHint);
PEXOL_TIMEOUT_HINT(CBrowseRequest, BrowseTimeoutHint);
PEXOL_TIMEOUT_HINT(CBrowseNextRequest, BrowseNextTimeoutHint);
PEXOL_TIMEOUT_HINT(CTranslateBrowsePathsToNodeIdsRequest, TranslateBrowsePathsToNodeIdsTimeoutHint);
PEXOL_TIMEOUT_HINT(CRegisterNodesRequest, RegisterNodesTimeoutHint);
PEXOL_TIMEOUT_HINT(CUnregisterNodesRequest, UnregisterNodesTimeoutHint);
PEXOL_TIMEOUT_HINT(CQueryFirstRequest, QueryFirstTimeoutHint);
PEXOL_TIMEOUT_HINT(CQueryNextRequest, QueryNextTimeoutHint);
PEXOL_TIMEOUT_HINT(CReadRequest, ReadTimeoutHint);
PEXOL_TIMEOUT_HINT(CHistoryReadRequest, HistoryReadTimeoutHint);
PEXOL_TIMEOUT_HINT(CWriteRequest, WriteTimeoutHint);
PEXOL_TIMEOUT_HINT(CHistoryUpdateRequest, HistoryUpdateTimeoutHint);
PEXOL_TIMEOUT_HINT(CCallRequest, CallTimeoutHint);
PEXOL_TIMEOUT_HINT(CCreateMonitoredItemsRequest, CreateMonitoredItemsTimeoutHint);
PEXOL_TIMEOUT_HINT(CModifyMonitoredItemsRequest, ModifyMonitoredItemsTimeoutHint);
PEXOL_TIMEOUT_HINT(CSetMonitoringModeRequest, SetMonitoringModeTimeoutHint);
PEXOL_TIMEOUT_HINT(CSetTriggeringRequest, SetTriggeringTimeoutHint);
PEXOL_TIMEOUT_HINT(CDeleteMonitoredItemsRequest, DeleteMonitoredItemsTimeoutHint);
PEXOL_TIMEOUT_HINT(CCreateSubscriptionRequest, CreateSubscriptionTimeoutHint);
PEXOL_TIMEOUT_HINT(CModifySubscriptionRequest, ModifySubscriptionTimeoutHint);
PEXOL_TIMEOUT_HINT(CSetPublishingModeRequest, SetPublishingModeTimeoutHint);
PEXOL_TIMEOUT_HINT(CPublishRequest, PublishTimeoutHint);
PEXOL_TIMEOUT_HINT(CRepublishRequest, RepublishTimeoutHint);
PEXOL_TIMEOUT_HINT(CTransferSubscriptionsRequest, TransferSubscriptionsTimeoutHint);
PEXOL_TIMEOUT_HINT(CDeleteSubscriptionsRequest, DeleteSubscriptionsTimeoutHint);
PEXOL_TIMEOUT_HINT(CCreateSessionRequest, CreateSessionTimeoutHint);
PEXOL_TIMEOUT_HINT(CActivateSessionRequest, ActivateSessionTimeoutHint);
PEXOL_TIMEOUT_HINT(CCloseSessionRequest, CloseSessionTimeoutHint);

#undef PEXOL_TIMEOUT_HINT

// Gives the hint from the settings: the request type's own field, or the common default when that
// field is -1. With ReadTimeoutHint -1 and CltDefaultTimeoutHint 10000, a read gets 10000.
template <class Req>
int32_t CClientSession::GetTimeoutHint() {
    const std::shared_ptr<CClientConfiguration> configuration = GetClientConfiguration();
    // 0 leaves the header without a hint, which OPC UA takes as no time-out.
    if (!configuration)
        return 0;
    const int32_t hint = (*configuration).*(TimeoutHintSetting<Req>::field);
    // Only -1 selects the default; a field of 0 is returned as 0.
    return hint == -1 ? configuration->CltDefaultTimeoutHint : hint;
}

// Sends one request and returns its response as Resp, or throws. Only a CStatusCodeException
// passes through the handler below; other exceptions leave unchanged and without OnInvokeFailure.
template <class Req, class Resp>
std::shared_ptr<Resp> CClientSession::Invoke(Req& request) {
    // The local copy keeps this channel alive for the whole call, even if a reconnect puts another
    // in its place. The throw for a missing channel lies outside the try, so it does not reach
    // OnInvokeFailure.
    const std::shared_ptr<IChannel> channel = CurrentChannel();
    if (!channel)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the session has no channel");
    // A request still on its way when this client closes its session is
    // answered that the session is closed: the caller hears it, the trace
    // does not call it an error.
    const ExpectedStatusScope endedByClose(
        [this, &request](uint32_t code) { return IsEndedByClose(request.RequestHeader.AuthenticationToken, code); });
    // The flag is false for Publish alone. The object is named so that it lasts until Invoke
    // returns or throws, handler included; an unnamed temporary would end on this line.
    const InFlight onItsWay(*this, !std::is_same_v<Req, CPublishRequest>);
    try {
        {
            // The token is overwritten on every call, so a reused request carries the current one.
            // The inner braces release the mutex before the channel call, which may wait long for
            // the server.
            std::lock_guard lock(object_mutex());
            request.RequestHeader.AuthenticationToken = m_authenticationToken;
        }
        // A hint set by the caller wins: 5000 stays 5000. The value filled in here stays in the
        // request, so sending the same object again does not read the settings anew.
        if (request.RequestHeader.TimeoutHint == 0)
            request.RequestHeader.TimeoutHint = static_cast<uint32_t>(GetTimeoutHint<Req>());
        // On the scheduler's clock: the session check compares it with
        // its due times.
        m_lastRequestTime.store(utils::now());
        // Set anew on each send, so a reused request does not carry an old time.
        request.RequestHeader.Timestamp = DateTimeNow();
        std::shared_ptr<IEncodeable> response;
        channel->InvokeService(request, response);
        // Runs before the type check, since a response of the wrong type still shows that the
        // server answered. If the channel throws, the time stays as it was.
        if (response)
            m_lastAnswerTime.store(utils::now());
        // The cast gives null both for an empty response and for one of another type, so both end
        // in the throw below, which the handler then treats like any other status failure.
        if (auto typed = std::dynamic_pointer_cast<Resp>(response))
            return typed;
        throw CStatusCodeException(StatusCodes::BadInvalidState, "no response of the expected type");
    } catch (const CStatusCodeException& failure) {
        // A call sent for a server session that a reconnect has replaced
        // since says nothing about the new one.
        bool current = false;
        {
            // The token is read again because a reconnect may have changed it during the call. If
            // the request went out with token A and the session now holds B, the caller still gets
            // the error but OnInvokeFailure is not called.
            std::lock_guard lock(object_mutex());
            current = request.RequestHeader.AuthenticationToken == m_authenticationToken;
        }
        // Our own close ended it: nothing to mend.
        if (IsEndedByClose(request.RequestHeader.AuthenticationToken, failure.GetStatusCode()))
            current = false;
        // Called after the mutex is released and before the caller hears of the failure.
        if (current)
            OnInvokeFailure(failure);
        // A new exception with the status code alone: the text of the caught one, such as the
        // message about the response type, does not reach the caller.
        throw CStatusCodeException(failure.GetStatusCode());
    }
}

}  // namespace Opc::Ua::Sdk::Client
