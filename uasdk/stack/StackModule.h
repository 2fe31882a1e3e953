// CStackModule: the one owner of the OPC UA stack's platform and
// proxy/stub layers per stack application. It starts the stack with the
// stack settings, routes the stack's trace lines into the trace service,
// makes the stack decode with SDK records, registers the SDK's type tables
// and namespace URIs, and shuts the stack down with its last user.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_endpoint.h"
#include "platform/uastack/opcua_proxystub.h"
#include "uasdk/base/Encodeable.h"
#include "uasdk/base/StatusCode.h"
#include "uasdk/encoding/StackStatus.h"

namespace Opc::Ua::Sdk {
class IUaApplication;
}

namespace Opc::Ua {

class CStackConfiguration;

// Throws CStatusCodeException(status, message) when the status is Bad.
void ThrowIfBadStatus(CStatusCode status, const char* message);

// The stack's trace callback: one UTF-8 line to the trace service at level
// 0 under "AnsiC Stack ", with every "%" made "_". Never throws.
void StackTraceHook(const char* text);

// The ten status codes of the stack that the standard table lacks; added
// by the first user, counted down by each.
void RegisterStatusCodeExtras();
void ReleaseStatusCodeExtras();

// Points every entry of the stack's known-type list at an SDK-shaped copy
// of the record it holds. Only while the stack is stopped: the copies are
// rebuilt each time.
void MergeKnownEncodeableTypes();

// The process-wide stack settings used when Initialize is given none.
std::shared_ptr<CStackConfiguration> DefaultStackConfiguration();

class CStackModule : public utils::tshared_object<CStackModule> {
public:
    CStackModule();
    virtual ~CStackModule();

    // Reads the stack settings from the application's configuration
    // management and starts (or re-initialises) the stack with them; no
    // application (or none configured yet) gives the defaults.
    void Initialize(const std::shared_ptr<Sdk::IUaApplication>& application);
    void Initialize(const std::shared_ptr<CStackConfiguration>& configuration);
    void ReInitialize(const std::shared_ptr<CStackConfiguration>& configuration);
    void RegisterEncodeableTypes(const std::wstring& namespaceUri, const EncodeableTypeDescriptor* const* typeTable,
                                 const void* enumTable);
    // Appends the service records selected by the mask (bit n: service n),
    // in service order, then a null entry.
    void InitializeServices(uint64_t serviceMask, std::vector<OpcUa_ServiceType*>& services) const;
    void Uninitialize();
    void Cleanup();

    // For tests and diagnostics.
    int32_t GetInitializeCount() const;
    bool IsRunning() const;
    OpcUa_ProxyStubConfiguration GetProxyStubConfiguration() const;
    size_t GetRegistrationCount() const;

private:
    struct Registration {
        std::string namespaceUri;
        const EncodeableTypeDescriptor* const* typeTable;
        const void* enumTable;
    };

    void FillConfiguration(const CStackConfiguration& configuration);

    OpcUa_Handle m_platformHandle = nullptr;
    OpcUa_ProxyStubConfiguration m_proxyStubConfiguration{};
    int32_t m_initializeCount = 0;
    std::vector<Registration> m_registrations;
    std::vector<OpcUa_StringA> m_namespaceUris;
    std::map<uint32_t, OpcUa_EncodeableType**> m_responseTypes;
};

}  // namespace Opc::Ua
