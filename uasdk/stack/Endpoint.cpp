/*
 * Runs one listening endpoint of the C stack and translates between the stack's handles, strings
 * and status codes and the SDK's types and exceptions. The constructor creates the stack endpoint
 * from a service table and Open starts it with the URL, the policies and the PKI provider's keys.
 * After that, Callback records the secure channels that open, and DispatchServiceRequest hands
 * requests to the callback object. Answers go back with the same request context, and SendResponse
 * and SendErrorResponse first require an open endpoint and a recorded channel. The closed flag,
 * the URL and the channel map are shared between threads under the object mutex, which is released
 * before the stack or the callback object is called.
 */
#include "uasdk/stack/Endpoint.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "framework/Trace.h"
#include "platform/uastack/opcua_memory.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/MsgTracer.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/encoding/generated/RequestHeader.h"
#include "uasdk/stack/ServiceTable.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/LowerCase.h"
#include "uasdk/stack/StackModule.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {
namespace {
// A URL whose host is a loopback address is served on loopback only;
// any other URL on every interface.
bool ListensOnAllInterfaces(const std::wstring& lowerUrl) {
    // Expects a lower-case URL, because the host comparisons below are case-sensitive. A URL
    // without "://" has no host to inspect and counts as listening on every interface.
    const size_t start = lowerUrl.find(L"://");
    if (start == std::wstring::npos)
        return true;
    const std::wstring host = lowerUrl.substr(start + 3);
    return !(host.rfind(L"localhost", 0) == 0 || host.rfind(L"127.", 0) == 0 || host.rfind(L"[::1]", 0) == 0);
}

// A URL that asked for port 0 names the port the system chose instead, so
// that what the endpoint tells its clients can be reached.
std::wstring WithListenPort(const std::wstring& url, uint16_t port) {
    const size_t scheme = url.find(L"://");
    if (scheme == std::wstring::npos)
        return url;
    const size_t hostStart = scheme + 3;
    const size_t path = url.find(L'/', hostStart);
    const size_t end = path == std::wstring::npos ? url.size() : path;
    const size_t colon = url.rfind(L':', end);
    // Without a port the last colon found is the one of the scheme, which lies before hostStart,
    // so the URL stays as it is. The comparison is with exactly "0", which leaves "4840" alone,
    // and also the "1]" at the end of a bare "[::1]".
    if (colon == std::wstring::npos || colon < hostStart || url.compare(colon + 1, end - colon - 1, L"0") != 0)
        return url;
    return url.substr(0, colon + 1) + std::to_wstring(port) + url.substr(end);
}

}  // namespace

CConnector<_OpcUa_ByteString, CByteString>::CConnector(const OpcUa_ByteString* value) {
    // Copies the bytes, so the result does not depend on the stack's buffer afterwards. A null
    // pointer, a length of zero or below and missing data all leave the string empty.
    if (value != nullptr && value->Length > 0 && value->Data != nullptr)
        assign(value->Data, value->Data + value->Length);
}

CEndpoint::CEndpoint(const std::weak_ptr<CStackApplication>& stackApplication,
                     const std::shared_ptr<IEndpointCallback>& callback, uint64_t serviceMask,
                     const std::weak_ptr<CPkiProvider>& pkiProvider, int32_t serializerType)
    : m_callback(callback),
      m_serviceMask(serviceMask),
      m_stackApplication(stackApplication),
      m_pkiProvider(pkiProvider),
      m_serializerType(serializerType) {
    utils::TraceConstruction(L"CEndpoint");
    const std::shared_ptr<CStackApplication> stack = LockStackApplication();
    // The service table must be filled first, since the stack endpoint is created from the
    // vector's data. The vector is a member, so the table lives as long as this object.
    stack->InitializeServices(serviceMask, m_services);
    ThrowIfBadStatus(OpcUa_Endpoint_Create(&m_stackEndpoint, serializerType, m_services.data()),
                     "endpoint create failed");
}

CEndpoint::~CEndpoint() {
    // Holding the shared pointer keeps the application alive while Detach deletes the stack
    // endpoint. If the application is already gone, Detach returns at once and the policies are
    // freed by the call after it; otherwise that second call finds an empty list.
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    Detach(stack.get());
    ClearPolicies();
    utils::TraceDestruction(L"CEndpoint");
}

// The argument serves only as a sign that the stack application still exists; null means nothing
// is touched. Afterwards the weak pointer is empty, so calls that go through LockStackApplication
// throw BadResourceUnavailable, while Close succeeds without calling the stack.
void CEndpoint::Detach(const CStackApplication* stackApplication) {
    if (stackApplication == nullptr)
        return;
    // The stack endpoint goes before the policies, because Open gave the stack pointers into that
    // list.
    if (m_stackEndpoint != nullptr)
        OpcUa_Endpoint_Delete(&m_stackEndpoint);
    m_stackEndpoint = nullptr;
    ClearPolicies();
    m_stackApplication.reset();
}

void CEndpoint::ClearPolicies() {
    // Each entry owns its URI string and, if present, both the certificate structure and the bytes
    // in it. The bytes are cleared before the structure that points to them is freed.
    for (OpcUa_Endpoint_SecurityPolicyConfiguration& policy : m_securityPolicies) {
        OpcUa_String_Clear(&policy.sSecurityPolicyUri);
        if (policy.pbsClientCertificate != nullptr) {
            OpcUa_ByteString_Clear(policy.pbsClientCertificate);
            OpcUa_Memory_Free(policy.pbsClientCertificate);
            policy.pbsClientCertificate = nullptr;
        }
    }
    m_securityPolicies.clear();
}

// Callers keep the returned pointer in a local variable for the whole call, so that the
// application cannot be destroyed while they use the stack endpoint.
std::shared_ptr<CStackApplication> CEndpoint::LockStackApplication() {
    std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadResourceUnavailable, "Invalid Stack Application.");
    return stack;
}

// True only between a successful Open and the next Close, and only for a channel that Callback has
// recorded. Closing the endpoint therefore shuts out all channels at once without emptying the
// map.
bool CEndpoint::IsOpenFor(uint32_t secureChannelId) {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return m_closed == 0 && m_secureChannels.count(secureChannelId) != 0;
}

// Returns a copy made under the lock, because Open may replace the string, the second time with
// the port actually in use.
std::wstring CEndpoint::get_EndpointUrl() {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return m_endpointUrl;
}

// Replaces the whole list with deep copies in the stack's own structures, so the caller's vector
// may go away afterwards. An empty vector leaves the endpoint without policies.
void CEndpoint::set_PolicyConfiguration(const std::vector<CEndpointSecurityPolicy>& policies) {
    utils::TraceScope scope(L"CEndpoint::set_PolicyConfiguration", utils::TraceTagSdk);
    ClearPolicies();
    m_securityPolicies.resize(policies.size());
    for (size_t i = 0; i < policies.size(); ++i) {
        OpcUa_Endpoint_SecurityPolicyConfiguration& target = m_securityPolicies[i];
        OpcUa_String_Initialize(&target.sSecurityPolicyUri);
        target.pbsClientCertificate = nullptr;
        ThrowIfBadStatus(
            OpcUa_String_AttachCopy(&target.sSecurityPolicyUri, WideToUtf8(policies[i].SecurityPolicyUri).c_str()));
        const int32_t mode = policies[i].MessageSecurityMode;
        // Only mode 3 needs translating to the stack's constant; other values are passed on as
        // numbers. get_MessageSecureChannelSecurityPolicy does the reverse.
        target.uMessageSecurityModes =
            static_cast<OpcUa_UInt16>(mode == 3 ? OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT : mode);
        const CByteString& certificate = policies[i].ClientCertificate;
        if (!certificate.empty()) {
            auto* copy = static_cast<OpcUa_ByteString*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ByteString)));
            if (copy == nullptr)
                throw CStatusCodeException(StatusCodes::BadOutOfMemory);
            // The view borrows the caller's bytes without copying them. The const_cast is needed
            // only because the stack's structure has a non-const pointer; CopyTo reads from it.
            const OpcUa_ByteString view{static_cast<OpcUa_Int32>(certificate.size()),
                                        const_cast<OpcUa_Byte*>(certificate.data())};
            OpcUa_ByteString_Initialize(copy);
            // The entry takes ownership before the copy is tried, so that ClearPolicies still
            // frees the structure if the next line throws.
            target.pbsClientCertificate = copy;
            ThrowIfBadStatus(OpcUa_ByteString_CopyTo(&view, copy));
        }
    }
}

void CEndpoint::Open(const std::wstring& url, const std::vector<CEndpointSecurityPolicy>& policies) {
    utils::TraceScope scope(L"CEndpoint::Open", utils::TraceTagSdk);
    const std::shared_ptr<CStackApplication> stack = LockStackApplication();
    {
        std::lock_guard<std::recursive_mutex> lock(object_mutex());
        m_endpointUrl = url;
    }
    set_PolicyConfiguration(policies);
    // The shared pointer keeps the provider alive while the stack call below uses its certificate,
    // key and configuration pointers.
    const std::shared_ptr<CPkiProvider> pki = m_pkiProvider.lock();
    if (!pki)
        throw CStatusCodeException(StatusCodes::BadUnexpectedError, "missing pki provider");
    const std::wstring lower = LowerCase(url);
    if (lower.rfind(L"opc.tcp:", 0) != 0 && lower.rfind(L"https:", 0) != 0)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument);

    const std::string utf8 = WideToUtf8(url);
    // The object itself is passed as callback data, which Callback casts back to CEndpoint. The
    // mutex is not held here, so events arriving on another thread can record their channels.
    const OpcUa_StatusCode status = OpcUa_Endpoint_Open(
        m_stackEndpoint, utf8.c_str(), ListensOnAllInterfaces(lower) ? OpcUa_True : OpcUa_False, &CEndpoint::Callback,
        this, pki->GetCertificate(), pki->GetPrivateKey(), pki->GetPkiConfiguration(),
        static_cast<OpcUa_UInt32>(m_securityPolicies.size()), m_securityPolicies.data());
    const size_t colon = utf8.rfind(':');
    if (status == StatusCodes::BadCommunicationError && colon != std::string::npos) {
        const std::string message =
            "Endpoint open failed. The server's port '" + utf8.substr(colon + 1) + "' is most likely in use.";
        throw CStatusCodeException(status, message.c_str());
    }
    ThrowIfBadStatus(status, "endpoint open failed");
    // The port is known only once the stack is listening. If the stack cannot name it, the URL
    // stays as given.
    OpcUa_UInt16 port = 0;
    const bool listening = OpcUa_Endpoint_GetListenPort(m_stackEndpoint, &port) == OpcUa_Good;
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    if (listening)
        m_endpointUrl = WithListenPort(m_endpointUrl, port);
    // Set last, so a first Open that throws at an earlier step leaves the endpoint closed.
    m_closed = 0;
}

// The flag is set before the stack is asked to close, so responses that check it from then on are
// refused while the stack shuts down. It stays set even if the stack reports an error.
void CEndpoint::Close() {
    utils::TraceScope scope(L"CEndpoint::Close", utils::TraceTagSdk);
    {
        std::lock_guard<std::recursive_mutex> lock(object_mutex());
        m_closed = 1;
    }
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    const OpcUa_StatusCode status = stack ? OpcUa_Endpoint_Close(m_stackEndpoint) : OpcUa_Good;
    ThrowIfBadStatus(status, "close endpoint failed");
}

void CEndpoint::SendResponse(uint32_t secureChannelId, OpcUa_Handle* requestContext, uint32_t status,
                             IEncodeable& response) {
    utils::TraceScope scope(L"CEndpoint::SendResponse", utils::TraceTagSdk);
    const std::shared_ptr<CStackApplication> stack = LockStackApplication();
    if (!IsOpenFor(secureChannelId)) {
        scope.step(1, L"secure channel ID %d is closed.\n", secureChannelId);
        throw CStatusCodeException(StatusCodes::BadSecureChannelClosed);
    }
    // The stack gets the response as an untyped pointer together with its type descriptor, which
    // it needs to encode the message.
    const EncodeableTypeDescriptor* type = response.GetEncodeableType();
    const OpcUa_StatusCode result = OpcUa_Endpoint_EndSendResponse(
        m_stackEndpoint, requestContext, status, static_cast<OpcUa_Void*>(&response),
        reinterpret_cast<OpcUa_EncodeableType*>(const_cast<EncodeableTypeDescriptor*>(type)));
    { CMsgTracer tracer(&response, true); }
    // Checked after the tracer block, so the response reaches the tracer even when sending failed.
    ThrowIfBadStatus(result, "endpoint EndSendResponse failed");
}

void CEndpoint::SendErrorResponse(uint32_t secureChannelId, OpcUa_Handle* requestContext, uint32_t requestHandle,
                                  uint32_t serviceResult, const CDiagnosticInfo* diagnosticInfo,
                                  const BuiltInArray<std::wstring>* stringTable) {
    utils::TraceScope scope(L"CEndpoint::SendErrorResponse", utils::TraceTagSdk);
    // A missing application is reported like a closed channel here, not as BadResourceUnavailable.
    // Those are the failures the caller sees; exceptions while building or sending the fault are
    // caught below and only traced.
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    if (!stack || !IsOpenFor(secureChannelId)) {
        scope.step(2, L"secure channel is closed. SendErrorResponse ignored.\n");
        throw CStatusCodeException(StatusCodes::BadSecureChannelClosed);
    }
    try {
        CServiceFault fault;
        fault.ResponseHeader.Timestamp = DateTimeNow();
        fault.ResponseHeader.RequestHandle = requestHandle;
        fault.ResponseHeader.ServiceResult = serviceResult;
        if (diagnosticInfo != nullptr)
            fault.ResponseHeader.ServiceDiagnostics = *diagnosticInfo;
        if (stringTable != nullptr)
            fault.ResponseHeader.StringTable = *stringTable;
        // The status argument is Good because the error travels inside the fault, in
        // ServiceResult. The inner cast makes the untyped pointer an IEncodeable address, the same
        // kind that SendResponse passes.
        OpcUa_Endpoint_EndSendResponse(
            m_stackEndpoint, requestContext, OpcUa_Good, static_cast<OpcUa_Void*>(static_cast<IEncodeable*>(&fault)),
            reinterpret_cast<OpcUa_EncodeableType*>(const_cast<EncodeableTypeDescriptor*>(&CServiceFault::TypeRecord)));
        CMsgTracer tracer(&fault, true);
    } catch (...) {
        scope.step(0, L"the service fault could not be sent\n");
    }
}

void CEndpoint::CancelSendResponse(uint32_t secureChannelId, uint32_t status, const std::wstring& reason,
                                   OpcUa_Handle* requestContext) {
    utils::TraceScope scope(L"CEndpoint::CancelSendResponse", utils::TraceTagSdk);
    const std::shared_ptr<CStackApplication> stack = LockStackApplication();
    // Unlike in SendResponse, a closed channel is only noted. The cancellation still goes to the
    // stack, and the stack's result decides whether this throws.
    if (!IsOpenFor(secureChannelId))
        scope.step(2, L"Endpoint is closed.\n");
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    OpcUa_String_AttachCopy(&text, WideToUtf8(reason).c_str());
    const OpcUa_StatusCode result = OpcUa_Endpoint_CancelSendResponse(m_stackEndpoint, status, &text, requestContext);
    OpcUa_String_Clear(&text);
    ThrowIfBadStatus(result, "endpoint CancelSendResponse failed");
}

uint32_t CEndpoint::get_MessageSecureChannelId(OpcUa_Handle requestContext) {
    const std::shared_ptr<CStackApplication> stack = LockStackApplication();
    OpcUa_UInt32 id = 0;
    ThrowIfBadStatus(OpcUa_Endpoint_GetMessageSecureChannelId(m_stackEndpoint, requestContext, &id),
                     "endpoint GetMessageSecureChannelId failed");
    return id;
}

void CEndpoint::get_MessageSecureChannelSecurityPolicy(OpcUa_Handle requestContext, CEndpointSecurityPolicy& policy) {
    utils::TraceScope scope(L"CEndpoint::get_MessageSecureChannelSecurityPolicy", utils::TraceTagSdk);
    const std::shared_ptr<CStackApplication> stack = LockStackApplication();
    OpcUa_Endpoint_SecurityPolicyConfiguration stackPolicy{};
    OpcUa_String_Initialize(&stackPolicy.sSecurityPolicyUri);
    ThrowIfBadStatus(
        OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(m_stackEndpoint, requestContext, &stackPolicy),
        "endpoint GetMessageSecureChannelSecurityPolicy failed");
    // The raw string can be null when no URI is set, which gives an empty policy URI.
    const OpcUa_CharA* uri = OpcUa_String_GetRawString(&stackPolicy.sSecurityPolicyUri);
    policy.SecurityPolicyUri = uri != nullptr ? Utf8ToWide(uri) : std::wstring();
    policy.MessageSecurityMode = stackPolicy.uMessageSecurityModes == OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT
                                     ? 3
                                     : stackPolicy.uMessageSecurityModes;
    policy.ClientCertificate = CConnector<_OpcUa_ByteString, CByteString>(stackPolicy.pbsClientCertificate);
}

std::shared_ptr<CEndpoint::CSecureChannel> CEndpoint::get_SecureChannel(uint32_t secureChannelId) {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    const auto found = m_secureChannels.find(secureChannelId);
    if (found == m_secureChannels.end()) {
        utils::TraceError(L"CEndpoint::get_SecureChannel '0x%d' not found", secureChannelId);
        return {};
    }
    return found->second;
}

// The C stack calls this, so no exception may leave it. If the handler throws, the failure is
// traced and result is still Good, since it is assigned only when the handler returns.
OpcUa_StatusCode CEndpoint::Callback(OpcUa_Endpoint, OpcUa_Void* callbackData, OpcUa_Int32 event,
                                     OpcUa_StatusCode status, OpcUa_UInt32 secureChannelId,
                                     OpcUa_ByteString* clientCertificate, OpcUa_String* securityPolicyUri,
                                     OpcUa_UInt16 securityMode) {
    auto* self = static_cast<CEndpoint*>(callbackData);
    if (self == nullptr)
        return OpcUa_Good;
    OpcUa_StatusCode result = OpcUa_Good;
    try {
        utils::TraceScope scope(L"CEndpoint::Callback", utils::TraceTagSdk);
        if (event == OpcUa_Endpoint_Event_SecureChannelOpened) {
            // Only a Good opening is a channel to answer on; an Uncertain one
            // is not.
            if ((status & 0xC0000000u) == 0) {
                std::lock_guard<std::recursive_mutex> lock(self->object_mutex());
                // The lock ends with this block, before the handler runs. An identifier reported
                // again replaces the earlier entry.
                self->m_secureChannels[secureChannelId] = std::make_shared<CSecureChannel>(secureChannelId);
            } else if (clientCertificate != nullptr && clientCertificate->Length > 0) {
                if (const std::shared_ptr<CPkiProvider> pki = self->m_pkiProvider.lock()) {
                    // Failing to store the rejected certificate must not keep the event from
                    // reaching the handler, so the status exception is dropped here.
                    try {
                        pki->AddToRejectedStore(*clientCertificate);
                    } catch (const CStatusCodeException&) {
                    }
                }
            }
        }
        const CConnector<_OpcUa_ByteString, CByteString> certificate(clientCertificate);
        const OpcUa_CharA* uri = securityPolicyUri != nullptr ? OpcUa_String_GetRawString(securityPolicyUri) : nullptr;
        const std::wstring policy = uri != nullptr ? Utf8ToWide(uri) : std::wstring();
        if (self->m_callback)
            result = self->m_callback->OnEndpointEvent(self->SharedFromThis(), event, status, secureChannelId,
                                                       certificate, policy, securityMode);
    } catch (...) {
        utils::TraceError(L"CEndpoint::Callback: the endpoint event handler failed");
    }
    return result;
}

// Turns an exception from the callback object into a service fault, so that the client gets an
// answer. Returns Good once the callback has taken the request, otherwise the original error code,
// whether or not the fault could be sent.
OpcUa_StatusCode CEndpoint::DispatchServiceRequest(int32_t serviceNumber, std::shared_ptr<IEncodeable>& request,
                                                   OpcUa_Handle requestContext) {
    uint32_t code = OpcUa_Good;
    try {
        if (!m_callback)
            return OpcUa_Good;
        const std::weak_ptr<IEndpoint> self = WeakFromThis();
        const uint32_t secureChannelId = get_MessageSecureChannelId(requestContext);
        m_callback->OnServiceRequest(serviceNumber, request, secureChannelId, requestContext, self);
        return OpcUa_Good;
    } catch (const CStatusCodeException& e) {
        code = e.GetStatusCode();
    } catch (...) {
        code = StatusCodes::BadInternalError;
    }
    try {
        uint32_t requestHandle = 0;
        // The callback receives the pointer by reference and may have emptied it before it threw.
        // The fault then carries request handle 0.
        if (request) {
            if (const CRequestHeader* header = FindRequestHeader(*request))
                requestHandle = header->RequestHandle;
        }
        OpcUa_Handle context = requestContext;
        // The channel is looked up again because the first lookup may be what failed. If it throws
        // once more, or the channel is closed, the handler below traces that no fault went out.
        SendErrorResponse(get_MessageSecureChannelId(requestContext), &context, requestHandle, code, nullptr, nullptr);
    } catch (...) {
        utils::TraceError(L"CEndpoint::DispatchServiceRequest: no service fault sent for 0x%08X", code);
    }
    return code;
}

}  // namespace Opc::Ua
