/*
 * Wraps one client channel of the C stack: it connects, sends requests synchronously and turns bad
 * statuses and service faults into exceptions. Both connect forms check their preconditions and
 * then meet in ConnectStack, which copies the credentials into members the stack can borrow. The
 * stack reports connection changes through a static callback, which updates the shared connection
 * flags under the state mutex and forwards the event to the registered callback. Security settings
 * outlive a disconnect, while credentials are renewed at the next connect.
 */
#include "uasdk/stack/Channel.h"

#include <cstring>
#include <typeinfo>

#include "framework/Trace.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/uastack/opcua_stacktypes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/MsgTracer.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/encoding/generated/RequestHeader.h"
#include "uasdk/stack/ServiceTable.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/StackModule.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {
namespace {
constexpr uint32_t kServiceFaultBinaryId = 397;
// A fault is recognised by two ids: the binary encoding id for a plain stack structure, this type
// id for a decoded SDK object.
constexpr uint32_t kServiceFaultTypeId = 395;
constexpr uint32_t kPublishRequestBinaryId = 826;
constexpr OpcUa_Int32 kRequestedLifetime = 3600000;
constexpr OpcUa_UInt32 kNetworkTimeout = 300000;

// Replaces the target with a copy on the stack's heap, so that OpcUa_ByteString_Clear can free it.
// The target is cleared first, so the source must not point into it. Length is set last: zero
// input or a failed allocation leaves the target empty.
void CopyBytes(const uint8_t* data, size_t length, OpcUa_ByteString& target) {
    OpcUa_ByteString_Clear(&target);
    if (length == 0)
        return;
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
    if (target.Data == nullptr)
        throw CStatusCodeException(StatusCodes::BadOutOfMemory);
    std::memcpy(target.Data, data, length);
    target.Length = static_cast<OpcUa_Int32>(length);
}

// Returns a copy the caller owns and releases with FreeText; null stays null. The terminator is
// copied too, so "abc" takes 4 bytes.
OpcUa_StringA CopyText(const OpcUa_CharA* text) {
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    auto* copy = static_cast<OpcUa_StringA>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length + 1)));
    if (copy == nullptr)
        throw CStatusCodeException(StatusCodes::BadOutOfMemory);
    std::memcpy(copy, text, length + 1);
    return copy;
}

void FreeText(OpcUa_StringA& text) {
    OpcUa_Memory_Free(text);
    // Without the reset, a second ClearCredentials would free the same block again.
    text = nullptr;
}

// Tests the top bit alone: 0x80490000 is bad, while an uncertain status such as 0x40000000 counts
// as usable.
bool IsBad(OpcUa_StatusCode status) { return (status & 0x80000000u) != 0; }

}  // namespace

// Keeps weak references, so the channel prolongs the life of neither the stack application nor the
// PKI provider; both are locked again when needed. The policy starts as None and applies to a
// connect by URL until an endpoint's policy replaces it.
CChannel::CChannel(const std::weak_ptr<CStackApplication>& stackApplication,
                   const std::weak_ptr<CPkiProvider>& pkiProvider, int32_t serializerType)
    : m_stackApplication(stackApplication), m_pkiProvider(pkiProvider), m_serializerType(serializerType) {
    OpcUa_String_Initialize(&m_securityPolicyUri);
    OpcUa_String_AttachToString(&m_securityPolicyUri, OpcUa_SecurityPolicy_None);
    OpcUa_ByteString_Initialize(&m_serverCertificate);
    OpcUa_ByteString_Initialize(&m_clientCertificate);
    OpcUa_Key_Initialize(&m_clientPrivateKey);
    ThrowIfBadStatus(OpcUa_Channel_Create(&m_stackChannel, serializerType), "channel create failed");
}

CChannel::~CChannel() {
    // The local pointer keeps the stack application alive while Detach deletes the channel.
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    Detach(stack.get());
    // Without the stack application the stack is gone with its channel.
    ClearSecurity();
    ClearCredentials();
}

// Given the stack application, deletes the stack's channel and the security settings; given null,
// leaves the handle alone. Either way the weak reference is dropped, after which Connect throws
// and InvokeService returns without sending. The credentials are left for the destructor.
void CChannel::Detach(const CStackApplication* stackApplication) {
    if (stackApplication != nullptr) {
        if (m_stackChannel != nullptr)
            OpcUa_Channel_Delete(&m_stackChannel);
        m_stackChannel = nullptr;
        ClearSecurity();
    }
    m_stackApplication.reset();
}

// Kept apart from ClearCredentials because ConnectStack renews the credentials at each connect but
// must find the policy and server certificate still in place.
void CChannel::ClearSecurity() {
    OpcUa_String_Clear(&m_securityPolicyUri);
    OpcUa_ByteString_Clear(&m_serverCertificate);
}

void CChannel::ClearCredentials() {
    OpcUa_ByteString_Clear(&m_clientCertificate);
    OpcUa_Key_Clear(&m_clientPrivateKey);
    m_pkiConfiguration.PkiType = 0;
    FreeText(m_pkiConfiguration.CertificateTrustListLocation);
    FreeText(m_pkiConfiguration.CertificateRevocationListLocation);
    FreeText(m_pkiConfiguration.CertificateUntrustedListLocation);
    m_pkiConfiguration.Flags = 0;
}

std::string CChannel::GetSecurityPolicyUri() const {
    const OpcUa_CharA* text = OpcUa_String_GetRawString(&m_securityPolicyUri);
    return text != nullptr ? std::string(text) : std::string();
}

// Expects a disconnected channel, which both callers check: the stack is given the addresses of
// the members replaced here, so they must not change while a connection lasts.
void CChannel::ConnectStack(const std::wstring& endpointUrl, CPkiProvider& pki) {
    ClearCredentials();
    const OpcUa_ByteString* certificate = pki.GetCertificate();
    // A negative length would become a huge size_t in the cast, so it is raised to 0 first; -1
    // thus copies nothing.
    CopyBytes(certificate->Data, static_cast<size_t>(std::max<OpcUa_Int32>(certificate->Length, 0)),
              m_clientCertificate);
    const OpcUa_Key* key = pki.GetPrivateKey();
    m_clientPrivateKey.Type = key->Type;
    CopyBytes(key->Key.Data, static_cast<size_t>(std::max<OpcUa_Int32>(key->Key.Length, 0)), m_clientPrivateKey.Key);
    const OpcUa_CertificateStoreConfiguration* config = pki.GetPkiConfiguration();
    m_pkiConfiguration.PkiType = config->PkiType;
    m_pkiConfiguration.CertificateTrustListLocation = CopyText(config->CertificateTrustListLocation);
    m_pkiConfiguration.CertificateRevocationListLocation = CopyText(config->CertificateRevocationListLocation);
    m_pkiConfiguration.CertificateUntrustedListLocation = CopyText(config->CertificateUntrustedListLocation);
    m_pkiConfiguration.Flags = config->Flags;

    const std::string url = WideToUtf8(endpointUrl);
    {
        // Reset before the stack is called, because events may arrive before the call returns. A
        // close flag left over from an earlier Disconnect would make the callback drop them.
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_callerClosed = false;
        m_lostWhileConnecting = false;
    }
    ThrowIfBadStatus(
        OpcUa_Channel_Connect(m_stackChannel, url.c_str(), &CChannel::ConnectionStateChanged, this,
                              &m_clientCertificate, &m_clientPrivateKey, &m_serverCertificate, &m_pkiConfiguration,
                              &m_securityPolicyUri, kRequestedLifetime, m_securityMode, kNetworkTimeout),
        "channel connect failed");
    // The connection may be lost again before the stack's call returns.
    std::lock_guard<std::mutex> state(m_stateMutex);
    // If a disconnect event came in during the call, m_disconnected is already 1; writing 0 now
    // would show a dead connection as live.
    if (!m_lostWhileConnecting)
        m_disconnected = 0;
}

// Validates the server's certificate where the mode requires it, then stores the endpoint's
// settings and connects. The checks come before any member changes, so a refused call leaves the
// callback and settings of an existing connection as they were.
void CChannel::Connect(const CEndpointDescription& endpoint, const std::weak_ptr<IChannelCallback>& callback) {
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, "missing stack application");
    utils::TraceScope scope(L"CChannel::Connect, CEndpointDescription", utils::TraceTagSdk);
    const std::shared_ptr<CPkiProvider> pki = m_pkiProvider.lock();
    if (!pki)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, "missing pki provider");
    // The stack borrows the security settings while a connection lasts.
    if (!IsDisconnected())
        throw CStatusCodeException(StatusCodes::BadInvalidState, "channel connect failed");

    // Borrows the endpoint's bytes without copying, so it must not be cleared; the vector remains
    // their owner.
    const OpcUa_ByteString serverCertificate{static_cast<OpcUa_Int32>(endpoint.ServerCertificate.size()),
                                             const_cast<OpcUa_Byte*>(endpoint.ServerCertificate.data())};
    // Mode 1 skips validation; any other mode must pass it before a connection is tried.
    if (endpoint.SecurityMode != 1) {
        try {
            int32_t validationCode = 0;
            pki->ValidateCertificate(serverCertificate, validationCode);
        } catch (const CStatusCodeException& e) {
            std::wstring rejectedCopy;
            // An untrusted certificate is put into the rejected store; other validation failures
            // leave rejectedCopy empty.
            if (e.GetStatusCode() == StatusCodes::BadCertificateUntrusted) {
                // A failed save is traced and goes no further, so the caller still gets the
                // validation status as the reason, with an empty rejectedCopy.
                try {
                    rejectedCopy = pki->AddToRejectedStore(serverCertificate);
                } catch (const CStatusCodeException& saveFailure) {
                    scope.step(0, L"rejected certificate not saved: 0x%08X\n", saveFailure.GetStatusCode());
                }
            }
            throw CServerUntrustedException(e.GetStatusCode(), rejectedCopy);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        // Set before connecting, so that events raised during the stack's call already reach the
        // new callback.
        m_callback = callback;
    }
    OpcUa_String_Clear(&m_securityPolicyUri);
    ThrowIfBadStatus(OpcUa_String_AttachCopy(&m_securityPolicyUri, WideToUtf8(endpoint.SecurityPolicyUri).c_str()));
    m_securityMode = endpoint.SecurityMode;
    CopyBytes(endpoint.ServerCertificate.data(), endpoint.ServerCertificate.size(), m_serverCertificate);
    ConnectStack(endpoint.EndpointUrl, *pki);
}

// Connects with the policy, mode and server certificate the channel already holds, those of the
// last endpoint connect if there was one. Only the callback and the credentials are renewed.
void CChannel::Connect(const std::wstring& endpointUrl, const std::weak_ptr<IChannelCallback>& callback) {
    utils::TraceScope scope(L"CChannel::Connect, EndpointUrl", utils::TraceTagSdk);
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, "missing stack application");
    const std::shared_ptr<CPkiProvider> pki = m_pkiProvider.lock();
    if (!pki)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, "missing pki provider");
    if (!IsDisconnected())
        throw CStatusCodeException(StatusCodes::BadInvalidState, "channel connect failed");
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callback = callback;
    }
    ConnectStack(endpointUrl, *pki);
}

// Marks the channel closed first and calls the stack afterwards. Calling it on a disconnected
// channel is no error: the status stays good and the stack is not called.
void CChannel::Disconnect() {
    utils::TraceScope scope(L"CChannel::Disconnect", utils::TraceTagSdk);
    std::unique_lock<std::recursive_mutex> lock(object_mutex());
    bool wasConnected = false;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        // Set before the stack disconnects, so the events this causes are dropped in
        // ConnectionStateChanged and the callback hears nothing of a close the caller asked for.
        m_callerClosed = true;
        // The exchange lets one caller win: of two Disconnect calls in a row, the first reads 0
        // and calls the stack, the second reads 1 and does not.
        wasConnected = m_disconnected.exchange(1) == 0;
    }
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    if (!stack)
        return;
    // Released before the stack's call, so that code needing the object mutex in the meantime is
    // not held up by it.
    lock.unlock();
    OpcUa_StatusCode status = OpcUa_Good;
    if (wasConnected)
        status = OpcUa_Channel_Disconnect(m_stackChannel);
    // The security settings stay, so that a connect by URL reconnects as
    // before; a secured channel must not fall back to None, nor fail on a
    // mode without its policy.
    ThrowIfBadStatus(status, "channel disconnect failed");
}

OpcUa_StatusCode CChannel::ConnectionStateChanged(OpcUa_Channel, OpcUa_Void* callbackData, OpcUa_Int32 event,
                                                  OpcUa_StatusCode status) {
    // This is the channel pointer that ConnectStack handed to the stack.
    auto* self = static_cast<CChannel*>(callbackData);
    if (self == nullptr)
        return OpcUa_Good;
    // The caller is C code, through which no exception may travel, so whatever is thrown here,
    // also by the callback, ends in the trace.
    try {
        utils::TraceScope scope(L"CChannel::ConnectionStateChanged", utils::TraceTagSdk);
        std::shared_ptr<IChannelCallback> callback;
        {
            std::lock_guard<std::mutex> lock(self->m_callbackMutex);
            // Locked into a local pointer, which keeps the receiver alive until OnEvent returns
            // even if Connect replaces m_callback meanwhile.
            callback = self->m_callback.lock();
        }
        {
            std::lock_guard<std::mutex> state(self->m_stateMutex);
            // An event of a connection the caller has closed: it changes
            // nothing and reaches no one.
            if (self->m_callerClosed)
                return OpcUa_Good;
            // Events other than these two leave the flags alone but are still forwarded.
            if (event == ChannelEventConnected) {
                self->m_disconnected = 0;
            } else if (event == ChannelEventDisconnected) {
                self->m_disconnected = 1;
                self->m_lostWhileConnecting = true;
            }
        }
        if (!callback && event == ChannelEventConnected)
            scope.step(2, L"Channel is connected..");
        else if (!callback && event == ChannelEventDisconnected)
            scope.step(2, L"Channel is disconnected..");
        // Runs with neither mutex held, so a handler may call back into the channel without
        // blocking on them.
        if (callback)
            callback->OnEvent(std::weak_ptr<IChannel>(self->WeakFromThis()), event, status);
    } catch (const std::exception& e) {
        utils::TraceError(L"CChannel::ConnectionStateChanged: %hs", e.what());
    } catch (...) {
        utils::TraceError(L"CChannel::ConnectionStateChanged: unknown exception");
    }
    return OpcUa_Good;
}

// Sends one request and waits for its answer. On a disconnected channel it returns without
// throwing and leaves the response untouched, so callers must check the response and not rely on
// an exception.
void CChannel::InvokeService(IEncodeable& request, std::shared_ptr<IEncodeable>& response) {
    utils::TraceScope scope(L"CChannel::InvokeService", utils::TraceTagSdk);
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    if (!stack || IsDisconnected()) {
        scope.step(1, L"Channel is disconnected. InvokeService ignored.\n");
        return;
    }
    CRequestHeader* header = FindRequestHeader(request);
    const EncodeableTypeDescriptor* requestType = request.GetEncodeableType();
    if (header == nullptr || requestType == nullptr)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "channel InvokeService failed");
    // Writes into the caller's request. fetch_add returns the old value, so a counter at 41 gives
    // handle 42, and concurrent calls get different handles.
    header->RequestHandle = m_requestCounter.fetch_add(1) + 1;
    { CMsgTracer tracer(&request, true); }

    OpcUa_Void* stackResponse = nullptr;
    OpcUa_EncodeableType* stackResponseType = nullptr;
    // The server queues Publish requests and answers the oldest first: the
    // stack ends one whose answer a later one's overtook
    // (BadRequestCancelledByClient) as that answer comes.
    const auto invoke = requestType->BinaryEncodingTypeId == kPublishRequestBinaryId ? OpcUa_Channel_InvokeQueuedService
                                                                                     : OpcUa_Channel_InvokeService2;
    // The SDK's type record is passed as the stack's own, and the answer's type is read back the
    // same way, so the two layouts must agree.
    OpcUa_StatusCode status =
        invoke(m_stackChannel, requestType->TypeName, static_cast<OpcUa_Void*>(&request), header->TimeoutHint,
               reinterpret_cast<OpcUa_EncodeableType*>(const_cast<EncodeableTypeDescriptor*>(requestType)),
               &stackResponse, &stackResponseType);
    const auto* responseType = reinterpret_cast<const EncodeableTypeDescriptor*>(stackResponseType);
    // Only a record of the SDK makes SDK objects; anything else is a plain
    // stack structure and goes back to the stack's heap.
    const bool sdkObject = stackResponse != nullptr && responseType != nullptr && responseType->Create != nullptr;
    // Handles a fault that arrived as a plain stack structure. Its result is traced before the
    // structure is deleted, as it cannot be read afterwards.
    if (!IsBad(status) && responseType != nullptr && responseType->BinaryEncodingTypeId == kServiceFaultBinaryId &&
        !sdkObject && stackResponse != nullptr) {
        scope.step(0, L"ServiceFault 0x%08X.\n",
                   static_cast<OpcUa_ServiceFault*>(stackResponse)->ResponseHeader.ServiceResult);
        OpcUa_EncodeableObject_Delete(stackResponseType, &stackResponse);
        // A bad status makes the next block pass over the response just deleted.
        status = StatusCodes::BadInvalidArgument;
    }
    if (!IsBad(status)) {
        if (sdkObject) {
            // The caller's pointer takes ownership here, so this object must not also go to
            // OpcUa_EncodeableObject_Delete.
            response.reset(static_cast<IEncodeable*>(stackResponse));
            CMsgTracer tracer(response.get(), true);
        } else {
            scope.step(0, L"'%hs' invalid response message.\n", typeid(request).name());
            // Deleting needs the type as well as the object, hence both checks.
            if (stackResponse != nullptr && stackResponseType != nullptr)
                OpcUa_EncodeableObject_Delete(stackResponseType, &stackResponse);
            status = StatusCodes::BadInvalidArgument;
        }
    }
    // Past this line the status was not bad and the answer was an SDK object, so responseType and
    // response are both set.
    ThrowIfBadStatus(status, "channel InvokeService failed");
    // A fault decoded as an SDK object counts as a successful call up to here; the server's result
    // now becomes the exception's status. The response pointer still holds the fault when this
    // throws.
    if (responseType->TypeId == kServiceFaultTypeId) {
        const auto* fault = dynamic_cast<const CServiceFault*>(response.get());
        throw CStatusCodeException(
            fault != nullptr ? fault->ResponseHeader.ServiceResult : StatusCodes::BadUnexpectedError,
            "CServiceFault in message ", requestType->TypeName);
    }
}

}  // namespace Opc::Ua
