// The server side of the stack binding: one listening endpoint of the
// stack. Requests arrive through the service table's begin-invoke
// functions and go to the endpoint's callback object; responses, faults
// and cancellations go back through the stack.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_endpoint.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/encoding/TypeMapper.h"

namespace Opc::Ua {

class CDiagnosticInfo;
class CPkiProvider;
class CStackApplication;
class IEncodeable;

// A security policy the endpoint offers (and the one a request came on).
// MessageSecurityMode: 1 None, 2 Sign, 3 SignAndEncrypt.
struct CEndpointSecurityPolicy {
    // Open passes these entries to the stack as the offer; get_MessageSecureChannelSecurityPolicy
    // fills one in for a single request.
    std::wstring SecurityPolicyUri;
    int32_t MessageSecurityMode = 1;
    // May be empty, in which case the stack's entry gets a null certificate pointer.
    CByteString ClientCertificate;
};

// What the server application sees of an endpoint. The calls that take a request context are meant
// for contexts received through IEndpointCallback::OnServiceRequest, and failures are reported as
// CStatusCodeException.
class IEndpoint {
public:
    virtual ~IEndpoint() = default;
    virtual void Open(const std::wstring& url, const std::vector<CEndpointSecurityPolicy>& policies) = 0;
    virtual void Close() = 0;
    virtual void SendResponse(uint32_t secureChannelId, OpcUa_Handle* requestContext, uint32_t status,
                              IEncodeable& response) = 0;
    virtual void CancelSendResponse(uint32_t secureChannelId, uint32_t status, const std::wstring& reason,
                                    OpcUa_Handle* requestContext) = 0;
    // Sends a service fault that carries serviceResult and the handle of the request it answers.
    // The two pointers may be null, which leaves the matching header fields at their defaults.
    virtual void SendErrorResponse(uint32_t secureChannelId, OpcUa_Handle* requestContext, uint32_t requestHandle,
                                   uint32_t serviceResult, const CDiagnosticInfo* diagnosticInfo,
                                   const BuiltInArray<std::wstring>* stringTable) = 0;
    virtual uint32_t get_MessageSecureChannelId(OpcUa_Handle requestContext) = 0;
    virtual void get_MessageSecureChannelSecurityPolicy(OpcUa_Handle requestContext,
                                                        CEndpointSecurityPolicy& policy) = 0;
};

// The server application's side. It answers each request later through
// SendResponse, SendErrorResponse or CancelSendResponse with the context.
class IEndpointCallback {
public:
    virtual ~IEndpointCallback() = default;
    // Throwing from here makes the endpoint answer with a fault: the code of a
    // CStatusCodeException, or BadInternalError for anything else. A callback that throws must
    // therefore not have answered the context already. The endpoint comes as a weak pointer, so a
    // request waiting for its answer does not keep it alive.
    virtual void OnServiceRequest(int32_t serviceNumber, std::shared_ptr<IEncodeable>& request,
                                  uint32_t secureChannelId, OpcUa_Handle requestContext,
                                  const std::weak_ptr<IEndpoint>& endpoint) = 0;
    // The returned status goes back to the stack; an exception counts as Good. For an opened
    // channel with a Good status, the channel is already recorded when this is called.
    virtual uint32_t OnEndpointEvent(const std::shared_ptr<IEndpoint>& endpoint, int32_t event, uint32_t status,
                                     uint32_t secureChannelId, const CByteString& clientCertificate,
                                     const std::wstring& securityPolicyUri, uint16_t securityMode) = 0;
};

// Left undefined, so that only type pairs with a specialization of their own compile.
template <class Stack, class Sdk>
class CConnector;

// The SDK byte string of a stack byte string (empty for none).
template <>
class CConnector<_OpcUa_ByteString, CByteString> : public CByteString, public CTypeMapper {
public:
    explicit CConnector(const OpcUa_ByteString* value);
    ~CConnector() override = default;
};

// Must be owned by a shared pointer, since it hands shared and weak pointers to itself to the
// callback object. Its address is also the stack's callback data, so it must not move while the
// stack endpoint exists.
class CEndpoint : public IEndpoint, public utils::tshared_object<CEndpoint> {
public:
    // Marks a channel that opened with a Good status; it holds nothing but the identifier.
    class CSecureChannel {
    public:
        explicit CSecureChannel(uint32_t secureChannelId) : m_secureChannelId(secureChannelId) {}
        uint32_t GetSecureChannelId() const { return m_secureChannelId; }

    private:
        uint32_t m_secureChannelId;
    };

    CEndpoint(const std::weak_ptr<CStackApplication>& stackApplication,
              const std::shared_ptr<IEndpointCallback>& callback, uint64_t serviceMask,
              const std::weak_ptr<CPkiProvider>& pkiProvider, int32_t serializerType);
    ~CEndpoint() override;

    void Open(const std::wstring& url, const std::vector<CEndpointSecurityPolicy>& policies) override;
    void Close() override;
    void SendResponse(uint32_t secureChannelId, OpcUa_Handle* requestContext, uint32_t status,
                      IEncodeable& response) override;
    void CancelSendResponse(uint32_t secureChannelId, uint32_t status, const std::wstring& reason,
                            OpcUa_Handle* requestContext) override;
    void SendErrorResponse(uint32_t secureChannelId, OpcUa_Handle* requestContext, uint32_t requestHandle,
                           uint32_t serviceResult, const CDiagnosticInfo* diagnosticInfo,
                           const BuiltInArray<std::wstring>* stringTable) override;
    uint32_t get_MessageSecureChannelId(OpcUa_Handle requestContext) override;
    void get_MessageSecureChannelSecurityPolicy(OpcUa_Handle requestContext, CEndpointSecurityPolicy& policy) override;
    virtual std::wstring get_EndpointUrl();

    // Returns null, and traces an error, for an identifier that was never recorded.
    std::shared_ptr<CSecureChannel> get_SecureChannel(uint32_t secureChannelId);
    void set_PolicyConfiguration(const std::vector<CEndpointSecurityPolicy>& policies);
    // The services handed to the stack, null-terminated.
    const std::vector<OpcUa_ServiceType*>& GetServices() const { return m_services; }

    // Called by every begin-invoke function with the request it took over.
    OpcUa_StatusCode DispatchServiceRequest(int32_t serviceNumber, std::shared_ptr<IEncodeable>& request,
                                            OpcUa_Handle requestContext);
    // Static because the stack takes a plain function pointer; callbackData carries the CEndpoint,
    // and null is answered with Good.
    static OpcUa_StatusCode Callback(OpcUa_Endpoint stackEndpoint, OpcUa_Void* callbackData, OpcUa_Int32 event,
                                     OpcUa_StatusCode status, OpcUa_UInt32 secureChannelId,
                                     OpcUa_ByteString* clientCertificate, OpcUa_String* securityPolicyUri,
                                     OpcUa_UInt16 securityMode);

    // Deletes the stack endpoint while the application still exists. It may be called ahead of the
    // destructor, which then finds nothing left to delete.
    void Detach(const CStackApplication* stackApplication);

private:
    std::shared_ptr<CStackApplication> LockStackApplication();
    bool IsOpenFor(uint32_t secureChannelId);
    void ClearPolicies();

    // 1 until Open has succeeded and again from the start of Close. Guarded by the object mutex.
    int32_t m_closed = 1;
    std::shared_ptr<IEndpointCallback> m_callback;
    [[maybe_unused]] uint64_t m_serviceMask;
    // Weak, so the endpoint does not keep the application alive; each call that needs the stack
    // locks it first.
    std::weak_ptr<CStackApplication> m_stackApplication;
    std::weak_ptr<CPkiProvider> m_pkiProvider;
    std::wstring m_endpointUrl;
    [[maybe_unused]] int32_t m_serializerType;
    // Owns the strings and certificates its entries point to. They are released by ClearPolicies,
    // not by the vector, so entries must not be dropped in another way.
    std::vector<OpcUa_Endpoint_SecurityPolicyConfiguration> m_securityPolicies;
    // Valid from construction until Detach, and thus before Open and after Close too.
    OpcUa_Endpoint m_stackEndpoint = nullptr;
    std::vector<OpcUa_ServiceType*> m_services;
    // Filled by Callback and read when answers are sent, possibly on different threads, so access
    // needs the object mutex.
    std::map<uint32_t, std::shared_ptr<CSecureChannel>> m_secureChannels;
};

}  // namespace Opc::Ua
