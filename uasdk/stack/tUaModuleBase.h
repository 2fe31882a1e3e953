// The module bases of an SDK application: tUaModuleBase implements
// IUaApplication and tUaClientModuleBase IUaClientApplication for a module
// type T over its application skeleton Base (a utils::tApplication<T, App,
// Defs> whose App derives the interface, possibly with the module's own
// layers between).
//
// Besides the skeleton's factories, T supplies what its ATL module holds:
//   m_csStaticDataInitAndTypeInfo  the module's critical section (Lock,
//                                   Unlock), which serialises GetStack;
//   std::wstring GetStartupTraceName()  the trace file named on the
//                                   command line, empty when none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Notifier.h"
#include "framework/Trace.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/stack/UaConfigMgt.h"

namespace utils {
class ITraceSrv;
}

namespace Opc::Ua::Sdk {

namespace detail {
// The stack application of an application whose configuration management
// is active: started, given the secured application and the SDK's types.
// Throws BadConfigurationError while the configuration is not active.
std::shared_ptr<IStack> CreateStackApplication(const std::shared_ptr<IUaApplication>& application);
// The certificate command's trace: a trace service configured to write
// everything into the named file, made the process-wide one.
void ConfigureStartupTrace(const std::shared_ptr<utils::ITraceSrv>& service, const std::wstring& applicationName,
                           const std::wstring& traceFile);
// The certificate steps once the configuration management is initialised.
void CreateApplicationCertificate(const std::shared_ptr<IUaApplication>& application);
void RemoveApplicationCertificate(const std::shared_ptr<IUaApplication>& application);
// The status of the exception being handled, traced under the operation's
// name: a status-code exception's own, BadUnexpectedError for any other.
uint32_t TraceCurrentException(const wchar_t* operation) noexcept;
std::shared_ptr<IDiscoveryServer> CreateDiscoveryServer(const std::shared_ptr<IUaApplication>& application,
                                                        const std::wstring& discoveryUrl);
// Forwards to the stack application; BadInvalidState when there is none.
void RegisterEncodeableTypes(const std::shared_ptr<IStack>& stack, const std::wstring& namespaceUri,
                             const EncodeableTypeDescriptor* const* typeTable, const void* enumTable);
}  // namespace detail

template <class T, class Base>
class tUaModuleBase : public Base {
public:
    std::shared_ptr<IUaConfigMgt> GetUaConfigMgt() override {
        return std::dynamic_pointer_cast<IUaConfigMgt>(this->GetConfigMgt());
    }

    std::shared_ptr<IStack> GetStack() override {
        ModuleLock lock(module());
        if (!m_stack) {
            try {
                m_stack = detail::CreateStackApplication(ua_self());
            } catch (...) {
                detail::TraceCurrentException(L"tUaModuleBase::GetStack");
                m_stack.reset();
            }
        }
        return m_stack;
    }

    void RegisterEncodeableTypes(const std::wstring& namespaceUri, const EncodeableTypeDescriptor* const* typeTable,
                                 const void* enumTable) override {
        detail::RegisterEncodeableTypes(GetStack(), namespaceUri, typeTable, enumTable);
    }

    std::shared_ptr<IDiscoveryServer> CreateDiscoveryServer(const std::wstring& discoveryUrl) override {
        return detail::CreateDiscoveryServer(ua_self(), discoveryUrl);
    }

    uint32_t CreateCertificate() override {
        uint32_t result = 0;
        // Kept for the whole command: the process-wide reference is weak.
        std::shared_ptr<utils::ITraceSrv> startupTrace;
        try {
            const std::wstring traceFile = module().GetStartupTraceName();
            if (!this->GetTraceSrv() && !traceFile.empty()) {
                startupTrace = module().CreateTraceSrv();
                if (startupTrace) {
                    std::wstring name;
                    this->GetApplicationName(name);
                    detail::ConfigureStartupTrace(startupTrace, name, traceFile);
                }
            }
            this->create_config_mgt();
            detail::CreateApplicationCertificate(ua_self());
        } catch (...) {
            result = detail::TraceCurrentException(L"IUaApplication::CreateCertificate");
        }
        this->release_config_mgt();
        return result;
    }

    uint32_t DeleteCertificate(bool removeCertificate = false) override {
        uint32_t result = 0;
        try {
            this->create_config_mgt();
            if (removeCertificate)
                detail::RemoveApplicationCertificate(ua_self());
        } catch (...) {
            result = detail::TraceCurrentException(L"IUaApplication::DeleteCertificate");
        }
        this->release_config_mgt();
        return result;
    }

    // The skeleton's hook: dropped when the application is uninitialised or
    // its initialisation fails.
    void ReleaseStackApplication() {
        std::shared_ptr<IStack> released;
        {
            ModuleLock lock(module());
            released.swap(m_stack);
        }
    }

protected:
    ~tUaModuleBase() override = default;

    std::shared_ptr<IUaApplication> ua_self() { return std::dynamic_pointer_cast<IUaApplication>(this->self()); }

private:
    class ModuleLock {
    public:
        explicit ModuleLock(T& module) : m_module(module) { m_module.m_csStaticDataInitAndTypeInfo.Lock(); }
        ~ModuleLock() { m_module.m_csStaticDataInitAndTypeInfo.Unlock(); }
        ModuleLock(const ModuleLock&) = delete;
        ModuleLock& operator=(const ModuleLock&) = delete;

    private:
        T& m_module;
    };

    T& module() { return static_cast<T&>(*this); }

    std::shared_ptr<IStack> m_stack;
};

namespace Client {

template <class T, class Base>
class tUaClientModuleBase : public tUaModuleBase<T, Base> {
public:
    std::shared_ptr<IUaClientConfigMgt> GetClientConfigMgt() override {
        return std::dynamic_pointer_cast<IUaClientConfigMgt>(this->GetConfigMgt());
    }

    // The vendor system's notification 300 activates or deactivates the
    // application; other notifications are not the module's business.
    void dispatch_notification_event(const utils::notification_param& param) override {
        utils::TraceScope scope(L"tUaClientModuleBase::dispatch_notification_event", utils::TraceTagService);
        this->on_vendor_system_event(param);
    }

protected:
    ~tUaClientModuleBase() override = default;
};

}  // namespace Client
}  // namespace Opc::Ua::Sdk
