// IUaApplication: an application of the skeleton that also offers the
// SDK's OPC UA services: its stack application, its application instance
// certificate, the registration of encodeable types and discovery-server
// objects. The module bases (tUaModuleBase.h) implement it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Application.h"

namespace Opc::Ua {
struct EncodeableTypeDescriptor;
class IStack;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk {

class IDiscoveryServer;
class IUaConfigMgt;

class IUaApplication : public utils::IApplication {
public:
    // The application's configuration management as the SDK's interface;
    // empty while there is none.
    virtual std::shared_ptr<IUaConfigMgt> GetUaConfigMgt() = 0;
    // Makes the application instance certificate when the own store has
    // none. Never throws: the result is Good (0) or the failure's status.
    // For the command line and the registration, before the application
    // runs: both certificate operations create and release the
    // configuration management themselves.
    virtual uint32_t CreateCertificate() = 0;
    // Initialises and releases the configuration management; with
    // removeCertificate (the explicit "DeleteCertificate" command only)
    // also deletes the application certificate and its private key from
    // the own store and the certificate from the user's "UA Applications"
    // store. Trust lists stay. Never throws: Good (0) or the failure's
    // status.
    virtual uint32_t DeleteCertificate(bool removeCertificate = false) = 0;
    // Forwards to the stack application; BadInvalidState when there is
    // none yet (the configuration management is not active).
    virtual void RegisterEncodeableTypes(const std::wstring& namespaceUri,
                                         const EncodeableTypeDescriptor* const* typeTable, const void* enumTable) = 0;
    virtual std::shared_ptr<IDiscoveryServer> CreateDiscoveryServer(const std::wstring& discoveryUrl) = 0;
    // The stack application, made on first demand once the configuration
    // management is active; empty before that or when making it failed.
    // Never throws.
    virtual std::shared_ptr<IStack> GetStack() = 0;
};

// The SDK's type records as the stack takes them: the service table's
// records, then the structure table's, then a null entry; with the
// enumeration table. One process-wide list, filled by the first call.
struct EncodeableTypeTables {
    const EncodeableTypeDescriptor* const* typeTable;
    const void* enumTable;
};
EncodeableTypeTables GetEncodeableTypeTables();

}  // namespace Opc::Ua::Sdk
