/*
 * Does the work behind the module base templates that does not depend on the module type: it
 * builds the stack application, creates and removes the application certificate, and sets up the
 * startup trace. The configuration management obtained from the application supplies the settings,
 * and a missing one is reported as a CStatusCodeException. The templates catch what is thrown here
 * and pass it through TraceCurrentException to get a status code. Nothing is kept here between
 * calls; the stack application is stored by the caller.
 */
#include "uasdk/stack/tUaModuleBase.h"

#include <exception>
#include <vector>

#include "framework/ITraceSrv.h"
#include "framework/TraceCfg.h"
#include "platform/uastack/opcua_certificate.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/stack/DiscoveryServer.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/StackModule.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::detail {
namespace {
// The error text in RemoveApplicationCertificate repeats this name, so change both together.
constexpr const char* kUserStore = "UA Applications";

// A null application, a null configuration and an inactive one all end in the same exception, so a
// caller can use the result without a check. The state is tested only at this moment.
std::shared_ptr<IUaConfigMgt> ActiveConfiguration(const std::shared_ptr<IUaApplication>& application) {
    std::shared_ptr<IUaConfigMgt> config = application ? application->GetUaConfigMgt() : nullptr;
    if (!config || config->get_state() != utils::fwk_state_active)
        throw CStatusCodeException(StatusCodes::BadConfigurationError, "the configuration management is not active");
    return config;
}

// Turns missing settings into an exception, which lets callers dereference the result directly.
std::shared_ptr<CSecuredApplication> SecuredApplicationOf(IUaConfigMgt& config) {
    std::shared_ptr<CSecuredApplication> secured = config.get_SecuredApplication();
    if (!secured)
        throw CStatusCodeException(StatusCodes::BadConfigurationError, "no secured application settings");
    return secured;
}

// Releases what one search round put into the two structures. They are plain C structures without
// destructors, so each path that has finished with their contents must call this itself.
void ClearFound(OpcUa_ByteString& certificate, OpcUa_Key& key) {
    OpcUa_ByteString_Clear(&certificate);
    OpcUa_Key_Clear(&key);
}

}  // namespace

std::shared_ptr<IStack> CreateStackApplication(const std::shared_ptr<IUaApplication>& application) {
    std::shared_ptr<IUaConfigMgt> config = ActiveConfiguration(application);
    // The qualification selects the factory in Opc::Ua; the bare name would find this function
    // itself. If a later step throws, the local pointer releases the stack, so the caller never
    // receives one that is half set up.
    std::shared_ptr<CStackApplication> stack = Opc::Ua::CreateStackApplication(application);
    stack->SetSecuredApplication(*SecuredApplicationOf(*config));
    const EncodeableTypeTables tables = GetEncodeableTypeTables();
    stack->RegisterEncodeableTypes(OpcUaNamespaceUri, tables.typeTable, tables.enumTable);
    return stack;
}

void ConfigureStartupTrace(const std::shared_ptr<utils::ITraceSrv>& service, const std::wstring& applicationName,
                           const std::wstring& traceFile) {
    utils::ITraceCfg settings;
    settings.TraceFile = traceFile;
    settings.TraceEnable = true;
    settings.TraceLevel = 5;
    // Sets the lower 32 bits of the mask and leaves the upper 32 clear.
    settings.TraceMessage = 0x00000000FFFFFFFFull;
    settings.TraceMaxBackFiles = 1;
    settings.MaxRecords = 100000;
    // Configured before it is made process-wide, so that no message reaches the service without
    // the file settings.
    service->configure(applicationName, settings);
    utils::set_trace_service(service);
}

// Needs the configuration management to exist but, unlike CreateStackApplication, does not ask for
// it to be active. An existing certificate counts as success and is left alone, so the command can
// be repeated.
void CreateApplicationCertificate(const std::shared_ptr<IUaApplication>& application) {
    utils::TraceScope scope(L"IUaApplication::CreateCertificate", utils::TraceTagLibrary);
    std::shared_ptr<IUaConfigMgt> config = application ? application->GetUaConfigMgt() : nullptr;
    if (!config)
        throw CStatusCodeException(StatusCodes::BadConfigurationError, "Configuration management is not available.");
    // A stack application of the command's own, gone when it returns.
    std::shared_ptr<CStackApplication> stack = Opc::Ua::CreateStackApplication(application);
    try {
        stack->SetSecuredApplication(*SecuredApplicationOf(*config));
    } catch (const std::exception& e) {
        // Expected when there is no certificate yet: the provider stays,
        // unopened, to make one.
        scope.step(2, L"SetSecuredApplication: %hs\n", e.what());
    }
    // Decides whether the failure tolerated above matters: without a provider there is nothing
    // that could make a certificate.
    std::shared_ptr<IPkiProvider> pki = stack->get_PkiProvider();
    if (!pki)
        throw CStatusCodeException(StatusCodes::BadConfigurationError, "no PKI provider");
    if (!pki->get_ApplicationCertificate().empty()) {
        scope.step(2, L"The application certificate exists.\n");
        return;
    }
    std::shared_ptr<CApplicationConfiguration> settings = config->get_ApplicationConfiguration();
    if (!settings)
        throw CStatusCodeException(StatusCodes::BadConfigurationError, "no application configuration");
    pki->CreateSelfSignedCertificate(settings->Certificate);
}

void RemoveApplicationCertificate(const std::shared_ptr<IUaApplication>& application) {
    utils::TraceScope scope(L"IUaApplication::DeleteCertificate", utils::TraceTagLibrary);
    std::shared_ptr<IUaConfigMgt> config = application ? application->GetUaConfigMgt() : nullptr;
    if (!config)
        throw CStatusCodeException(StatusCodes::BadConfigurationError, "Configuration management is not available.");
    const CCertificateIdentifier& own = SecuredApplicationOf(*config)->ApplicationCertificate;
    const std::string storePath = WideToUtf8(own.StorePath);
    const std::string subject = WideToUtf8(own.SubjectName);

    // Every certificate with its key that the own store holds under the
    // application's name: the application's own, however many were made.
    std::vector<std::vector<OpcUa_Byte>> found;
    // Carries the position of the search from one call to the next. It starts as null, which is
    // why the loop tests it only after the first call.
    OpcUa_Handle context = nullptr;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    OpcUa_ByteString_Initialize(&certificate);
    OpcUa_Key_Initialize(&key);
    do {
        const OpcUa_StatusCode status = OpcUa_Certificate_FindCertificateInStore(
            &context, storePath.c_str(), OpcUa_True, nullptr, subject.c_str(), nullptr, &certificate, &key);
        // A store that is not found is no error: the list stays as it is, and with nothing
        // collected the function ends normally with a count of 0.
        if (status == OpcUa_BadNotFound) {
            scope.step(2, L"No own store '%s'.\n", own.StorePath.c_str());
            break;
        }
        // The top bit marks a bad status. An uncertain one such as 0x40000000 gives 0 under this
        // mask and goes on. The structures are cleared first because ThrowIfBadStatus leaves the
        // function.
        if ((status & 0x80000000u) != 0) {
            ClearFound(certificate, key);
            ThrowIfBadStatus(status, "Couldn't access certificate store.");
        }
        // An entry without a private key is passed over and so stays in the store. The bytes are
        // copied because ClearFound frees the originals; a Length of 3 copies Data[0] to Data[2].
        // Deleting waits until the search is over, so the store does not change beneath it.
        if (certificate.Length > 0 && key.Key.Length > 0)
            found.emplace_back(certificate.Data, certificate.Data + certificate.Length);
        ClearFound(certificate, key);
    } while (context != nullptr);

    for (std::vector<OpcUa_Byte>& bytes : found) {
        // Only borrows the vector's buffer, so it must not be passed to OpcUa_ByteString_Clear.
        const OpcUa_ByteString value{static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
        ThrowIfBadStatus(OpcUa_Certificate_DeleteFromStore(storePath.c_str(), &value),
                         "Could not delete the application certificate.");
        const OpcUa_StatusCode imported = OpcUa_Certificate_DeleteFromWindowsStore(&value, OpcUa_True, kUserStore);
        // Absence from this second store is accepted, while the deletion from the own store above
        // has to succeed. The first failure ends the loop and leaves the remaining certificates in
        // place.
        if (imported != OpcUa_BadNotFound)
            ThrowIfBadStatus(imported, "Could not delete the application certificate from 'UA Applications'.");
    }
    scope.step(2, L"%d certificate(s) deleted.\n", static_cast<int>(found.size()));
}

uint32_t TraceCurrentException(const wchar_t* operation) noexcept {
    try {
        // Rethrows the exception the caller is handling so that the handlers below can sort it by
        // type. Call this only from inside a catch block: with no current exception, throw ends
        // the program.
        throw;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"%s: StatusCode=0x%08X %hs", operation, e.GetStatusCode(), e.what());
        return e.GetStatusCode();
    } catch (const std::exception& e) {
        utils::TraceError(L"%s: %hs", operation, e.what());
    } catch (...) {
        utils::TraceError(L"%s: unknown exception", operation);
    }
    // Reached from the last two handlers, which have no status code of their own to return.
    return StatusCodes::BadUnexpectedError;
}

std::shared_ptr<IDiscoveryServer> CreateDiscoveryServer(const std::shared_ptr<IUaApplication>& application,
                                                        const std::wstring& discoveryUrl) {
    return utils::create_shared_object<CDiscoveryServer>(application, discoveryUrl);
}

void RegisterEncodeableTypes(const std::shared_ptr<IStack>& stack, const std::wstring& namespaceUri,
                             const EncodeableTypeDescriptor* const* typeTable, const void* enumTable) {
    // GetStack returns null after a failed creation, and this check turns that into a status the
    // caller can report.
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack application is not available");
    stack->RegisterEncodeableTypes(namespaceUri, typeTable, enumTable);
}

}  // namespace Opc::Ua::Sdk::detail
