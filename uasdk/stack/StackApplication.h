// IStack: the SDK's one entry to the OPC UA stack. CStackApplication owns
// the stack module, the secured-application settings and the PKI provider,
// and hands out channels, crypto providers and endpoints; when it goes, it
// detaches every one of them that still lives, so that none touches the
// stack afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_endpoint.h"
#include "uasdk/base/Encodeable.h"
#include "uasdk/stack/SecuredApplication.h"

namespace utils {
class IApplication;
}

namespace Opc::Ua {

class CChannel;
class CCryptoProvider;
class CEndpoint;
class CPkiProvider;
class CStackConfiguration;
class CStackModule;
class ICryptoProvider;
class IChannel;
class IEndpoint;
class IEndpointCallback;
class IPkiProvider;

class IStack {
public:
    virtual ~IStack() = default;
    virtual void RegisterEncodeableTypes(const std::wstring& namespaceUri,
                                         const EncodeableTypeDescriptor* const* typeTable, const void* enumTable) = 0;
    virtual void SetSecuredApplication(const CSecuredApplication& settings) = 0;
    virtual std::shared_ptr<IPkiProvider> get_PkiProvider() = 0;
    virtual std::shared_ptr<ICryptoProvider> CreateCryptoProvider(const std::wstring& securityPolicyUri) = 0;
    virtual std::shared_ptr<IEndpoint> CreateEndpoint(const std::shared_ptr<IEndpointCallback>& callback,
                                                      uint64_t serviceMask, int32_t serializerType) = 0;
    virtual std::shared_ptr<IChannel> CreateChannel(int32_t serializerType) = 0;
    virtual void ReInitialize(const std::shared_ptr<CStackConfiguration>& configuration) = 0;
    virtual bool IsSecurityPolicySupported(const std::wstring& uri) = 0;
    virtual bool IsTransportProfileSupported(const std::wstring& uri) = 0;
};

class CStackApplication : public utils::tshared_object<CStackApplication>, public IStack {
public:
    // Starts the stack with the application's stack settings.
    explicit CStackApplication(const std::shared_ptr<utils::IApplication>& application);
    ~CStackApplication() override;

    void RegisterEncodeableTypes(const std::wstring& namespaceUri, const EncodeableTypeDescriptor* const* typeTable,
                                 const void* enumTable) override;
    void SetSecuredApplication(const CSecuredApplication& settings) override;
    std::shared_ptr<IPkiProvider> get_PkiProvider() override;
    std::shared_ptr<ICryptoProvider> CreateCryptoProvider(const std::wstring& securityPolicyUri) override;
    std::shared_ptr<IEndpoint> CreateEndpoint(const std::shared_ptr<IEndpointCallback>& callback, uint64_t serviceMask,
                                              int32_t serializerType) override;
    std::shared_ptr<IChannel> CreateChannel(int32_t serializerType) override;
    void ReInitialize(const std::shared_ptr<CStackConfiguration>& configuration) override;
    bool IsSecurityPolicySupported(const std::wstring& uri) override;
    bool IsTransportProfileSupported(const std::wstring& uri) override;

    // The services of a mask for a server endpoint (see CStackModule).
    void InitializeServices(uint64_t serviceMask, std::vector<OpcUa_ServiceType*>& services) const;

    const std::shared_ptr<CStackModule>& GetStackModule() const { return m_stackModule; }
    // The living objects the application still lists.
    size_t GetChannelCount();
    size_t GetCryptoProviderCount();
    size_t GetEndpointCount();

private:
    CSecuredApplication m_securedApplication;
    std::shared_ptr<CStackModule> m_stackModule;
    std::shared_ptr<CPkiProvider> m_pkiProvider;
    std::vector<std::weak_ptr<CCryptoProvider>> m_cryptoProviders;
    std::vector<std::weak_ptr<CEndpoint>> m_endpoints;
    std::vector<std::weak_ptr<CChannel>> m_channels;
};

// The stack application of an SDK application, started and owned through
// its own reference block.
std::shared_ptr<CStackApplication> CreateStackApplication(const std::shared_ptr<utils::IApplication>& application);

}  // namespace Opc::Ua
