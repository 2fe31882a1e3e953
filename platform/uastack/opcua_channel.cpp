/*
 * Implements the client channel calls on top of ClientConnection. A handle is a number looked up
 * in a global table, which yields a shared record holding the current connection. Connect fills
 * that record, both invoke calls share one path that encodes, sends, waits and decodes, and
 * Disconnect and Delete take the connection out again. One mutex covers the table and one covers
 * each record; neither is held while a connection opens, closes or invokes. Create must come
 * first, and a service call gets past the connection check only after a successful Connect.
 */
#include "platform/uastack/opcua_channel.h"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/uastack/internal/ClientConnection.h"
#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack {
namespace {

// In milliseconds, so five minutes; used when Connect is given a network timeout of 0.
constexpr uint32_t kDefaultNetworkTimeout = 300000;

// A channel handle names one of these; the connection changes with every
// Connect. Calls hold the connection they started on, so Disconnect and
// Delete never pull it away under them.
struct ClientChannel {
    // Guards the fields below and is held only for short reads and swaps, so a slow Open or
    // Disconnect does not block other calls on the channel.
    std::mutex mutex;
    // Null until a Connect succeeds and after Disconnect. A connection that was lost stays here,
    // no longer open, until the next Connect, Disconnect or Delete takes it out.
    std::shared_ptr<ClientConnection> connection;
    // Set while a Connect works outside the mutex, so a second one is turned away instead of
    // opening a parallel connection.
    bool connecting = false;
    bool deleted = false;  // a Connect still running closes what it made
};

// Guards the table and the id counter. It is released before a record's mutex is taken, so the two
// are never nested.
std::mutex g_channelsMutex;
std::map<uintptr_t, std::shared_ptr<ClientChannel>> g_channels;
// Starts at 1 so that no handle equals null. Ids count up and are not given out again after
// Delete, so a stale handle misses the table instead of reaching a newer channel.
uintptr_t g_nextChannel = 1;

// The returned pointer keeps the record alive after the table lock is gone, even if Delete erases
// the entry meanwhile. An unknown or deleted handle gives null.
std::shared_ptr<ClientChannel> Find(OpcUa_Channel handle) {
    std::lock_guard lock(g_channelsMutex);
    const auto it = g_channels.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_channels.end() ? nullptr : it->second;
}

Bytes CopyBytes(const OpcUa_ByteString* value) {
    if (value == nullptr || value->Length <= 0 || value->Data == nullptr)
        return {};
    return Bytes(value->Data, value->Data + value->Length);
}

// Whether a decoded answer may answer the request: a ServiceFault always
// may, otherwise the response of the request's own service ("XRequest" is
// answered by "XResponse").
bool Answers(const OpcUa_EncodeableType& request, const OpcUa_EncodeableType& response) {
    if (response.BinaryEncodingTypeId == kServiceFaultEncodingId)
        return true;
    constexpr std::string_view kRequest = "Request";
    constexpr std::string_view kResponse = "Response";
    const std::string_view requestName = request.TypeName != nullptr ? request.TypeName : "";
    const std::string_view responseName = response.TypeName != nullptr ? response.TypeName : "";
    // A request type named otherwise gives nothing to compare against.
    if (requestName.size() <= kRequest.size() || !requestName.ends_with(kRequest))
        return true;
    const std::string_view service = requestName.substr(0, requestName.size() - kRequest.size());
    // "ReadRequest" leaves "Read", so "ReadResponse" passes with 4 + 8 = 12 characters. The exact
    // length is needed: "ReadRawResponse" also starts with "Read" and ends with "Response".
    return responseName.size() == service.size() + kResponse.size() && responseName.starts_with(service) &&
           responseName.ends_with(kResponse);
}

// Empties the record under its lock, so of several concurrent callers one gets the connection and
// the others get null. The caller then closes it with no lock held.
std::shared_ptr<ClientConnection> TakeConnection(ClientChannel& channel) {
    std::lock_guard lock(channel.mutex);
    return std::move(channel.connection);
}

OpcUa_StatusCode InvokeService(OpcUa_Channel hChannel, const OpcUa_CharA* sRequestTypeName, OpcUa_Void* pRequest,
                               OpcUa_UInt32 nTimeoutHint, OpcUa_EncodeableType* pRequestType, OpcUa_Void** ppResponse,
                               OpcUa_EncodeableType** ppResponseType, bool queued) {
    if (ppResponse == nullptr || ppResponseType == nullptr || pRequest == nullptr || pRequestType == nullptr) {
        return OpcUa_BadInvalidArgument;
    }
    *ppResponse = nullptr;
    *ppResponseType = nullptr;
    auto channel = Find(hChannel);
    if (channel == nullptr)
        return OpcUa_BadInvalidArgument;
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard lock(channel->mutex);
        // Copying the pointer keeps the connection object alive to the end of this call, even if
        // Disconnect empties the record meanwhile.
        connection = channel->connection;
    }
    if (connection == nullptr || !connection->IsOpen())
        return OpcUa_BadServerNotConnected;

    Bytes body;
    OpcUa_StatusCode status = EncodeMessage(pRequest, pRequestType, body);
    if (OpcUa_IsBad(status)) {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "Encoding %s failed: 0x%08X",
                    sRequestTypeName != nullptr ? sRequestTypeName : pRequestType->TypeName, status);
        return status;
    }
    uasc::ReceivedMessage answer;
    // No lock is held while waiting here, so many threads can have calls in flight on one channel.
    status = connection->Invoke(body, nTimeoutHint, answer, queued);
    if (OpcUa_IsBad(status))
        return status;
    // An aborted answer brings its own status, so it must be handled before anything is decoded.
    if (answer.aborted)
        return answer.abortStatus;
    status = DecodeMessage(answer.body.data(), answer.body.size(), ppResponseType, ppResponse);
    // The order matters: the response type is dereferenced only when decoding did not fail.
    if (OpcUa_IsBad(status) || Answers(*pRequestType, **ppResponseType))
        return status;
    // The channel stays: only this answer is refused.
    OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "%s answered by %s: refused", pRequestType->TypeName,
                (*ppResponseType)->TypeName);
    // The caller never gets to own a refused answer, so it is freed here. The deletion needs the
    // type, which is why that is cleared afterwards.
    OpcUa_EncodeableObject_Delete(*ppResponseType, ppResponse);
    *ppResponseType = nullptr;
    return OpcUa_BadUnknownResponse;
}

}  // namespace
}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" {

OpcUa_StatusCode OpcUa_Channel_Create(OpcUa_Channel* phChannel, OpcUa_Int32 eSerializerType) {
    if (phChannel == nullptr)
        return OpcUa_BadInvalidArgument;
    *phChannel = nullptr;
    if (eSerializerType != OpcUa_Channel_SerializerType_Binary)
        return OpcUa_BadNotSupported;
    std::lock_guard lock(g_channelsMutex);
    const uintptr_t id = g_nextChannel++;
    g_channels[id] = std::make_shared<ClientChannel>();
    *phChannel = reinterpret_cast<OpcUa_Channel>(id);
    return OpcUa_Good;
}

// Claims the channel under the mutex, opens the connection without it, then locks again to publish
// the result. After a failed Open the channel is unconnected and Connect can be called again.
OpcUa_StatusCode OpcUa_Channel_Connect(OpcUa_Channel hChannel, const OpcUa_CharA* sUrl,
                                       OpcUa_Channel_PfnConnectionStateChanged pfCallback, OpcUa_Void* pCallbackData,
                                       const OpcUa_ByteString* pClientCertificate, const OpcUa_Key* pClientPrivateKey,
                                       const OpcUa_ByteString* pServerCertificate, OpcUa_Void* pPkiConfig,
                                       const OpcUa_String* pSecurityPolicyUri, OpcUa_Int32 nRequestedLifetime,
                                       OpcUa_Int32 eMessageSecurityMode, OpcUa_UInt32 nNetworkTimeout) {
    auto channel = Find(hChannel);
    if (channel == nullptr || sUrl == nullptr)
        return OpcUa_BadInvalidArgument;

    ClientSettings settings;
    settings.url = sUrl;
    settings.handle = hChannel;
    settings.callback = pfCallback;
    settings.callbackData = pCallbackData;
    const OpcUa_CharA* policy = pSecurityPolicyUri != nullptr ? OpcUa_String_GetRawString(pSecurityPolicyUri) : nullptr;
    settings.security.policyUri = policy != nullptr ? policy : "";
    settings.security.mode = eMessageSecurityMode;
    settings.security.ownCertificate = CopyBytes(pClientCertificate);
    settings.security.ownPrivateKey = pClientPrivateKey;
    settings.security.remoteCertificate = CopyBytes(pServerCertificate);
    settings.security.pkiConfig = pPkiConfig;
    // Zero or a negative lifetime is replaced before the cast, so a negative number never turns
    // into a huge unsigned one.
    settings.requestedLifetime = nRequestedLifetime > 0 ? static_cast<uint32_t>(nRequestedLifetime) : 3600000u;
    settings.networkTimeout = nNetworkTimeout != 0 ? nNetworkTimeout : kDefaultNetworkTimeout;
    settings.transport = tcp::CurrentSettings(false);

    std::shared_ptr<ClientConnection> old;
    {
        std::lock_guard lock(channel->mutex);
        // A connection that is present but no longer open does not count, so reconnecting after a
        // loss needs no Disconnect first.
        if (channel->connecting || (channel->connection != nullptr && channel->connection->IsOpen())) {
            return OpcUa_BadInvalidState;
        }
        channel->connecting = true;
        old = std::move(channel->connection);
    }
    // A connection lost earlier still has its threads to end.
    if (old != nullptr)
        old->Disconnect();
    auto connection = std::make_shared<ClientConnection>(std::move(settings));
    OpcUa_StatusCode status = connection->Open();
    {
        std::lock_guard lock(channel->mutex);
        // Cleared on success and failure alike; otherwise every later Connect would get
        // BadInvalidState.
        channel->connecting = false;
        if (OpcUa_IsNotBad(status) && !channel->deleted) {
            channel->connection = std::move(connection);
            return status;
        }
    }
    // The handle was deleted while connecting: nobody could close this
    // connection later.
    if (OpcUa_IsNotBad(status)) {
        connection->Disconnect();
        status = OpcUa_BadConnectionClosed;
    }
    return status;
}

// A channel without a connection gives Good as well, so the call can be repeated.
OpcUa_StatusCode OpcUa_Channel_Disconnect(OpcUa_Channel hChannel) {
    auto channel = Find(hChannel);
    if (channel == nullptr)
        return OpcUa_BadInvalidArgument;
    auto connection = TakeConnection(*channel);
    if (connection != nullptr)
        connection->Disconnect();
    return OpcUa_Good;
}

// Erasing the entry first keeps new calls from finding the channel. The flag and the connection
// then change under one lock: a Connect still running has either published its connection, which
// is closed here, or sees the flag and closes it itself.
OpcUa_StatusCode OpcUa_Channel_Delete(OpcUa_Channel* phChannel) {
    if (phChannel == nullptr)
        return OpcUa_BadInvalidArgument;
    std::shared_ptr<ClientChannel> channel;
    {
        std::lock_guard lock(g_channelsMutex);
        const auto it = g_channels.find(reinterpret_cast<uintptr_t>(*phChannel));
        if (it != g_channels.end()) {
            channel = std::move(it->second);
            g_channels.erase(it);
        }
    }
    *phChannel = nullptr;
    if (channel == nullptr)
        return OpcUa_BadInvalidArgument;
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard lock(channel->mutex);
        channel->deleted = true;
        connection = std::move(channel->connection);
    }
    if (connection != nullptr)
        connection->Disconnect();
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_InvokeService2(OpcUa_Channel hChannel, const OpcUa_CharA* sRequestTypeName,
                                              OpcUa_Void* pRequest, OpcUa_UInt32 nTimeoutHint,
                                              OpcUa_EncodeableType* pRequestType, OpcUa_Void** ppResponse,
                                              OpcUa_EncodeableType** ppResponseType) {
    return InvokeService(hChannel, sRequestTypeName, pRequest, nTimeoutHint, pRequestType, ppResponse, ppResponseType,
                         false);
}

OpcUa_StatusCode OpcUa_Channel_InvokeQueuedService(OpcUa_Channel hChannel, const OpcUa_CharA* sRequestTypeName,
                                                   OpcUa_Void* pRequest, OpcUa_UInt32 nTimeoutHint,
                                                   OpcUa_EncodeableType* pRequestType, OpcUa_Void** ppResponse,
                                                   OpcUa_EncodeableType** ppResponseType) {
    return InvokeService(hChannel, sRequestTypeName, pRequest, nTimeoutHint, pRequestType, ppResponse, ppResponseType,
                         true);
}

}  // extern "C"
