#pragma once

#include "framework/Application.h"
#include "framework/ConfigMgt.h"
#include "framework/ITraceSrv.h"
#include "framework/Notifier.h"
#include "framework/ResourceMgt.h"
#include "framework/SharedObject.h"
#include "framework/TimedMutex.h"
#include "framework/Trace.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace utils {

// The component interfaces an application is built from.
struct CFwkInterfaceDefinitions {
    using config_mgt = IConfigMgt;
    using trace_srv = ITraceSrv;
    using resource_mgt = IResourceMgt;
    using vendor_system = IVendorSystem;
};

// The application skeleton for a module type T: it owns four components
// (configuration management, trace service, resource management, vendor
// system), creates and initialises them in that order, activates and
// deactivates itself, announces every state change (notification 1) and
// releases the components again (vendor system, resource management,
// configuration management, trace service).
//
// T supplies the four factories
//   std::shared_ptr<IConfigMgt> CreateConfigMgt();
//   std::shared_ptr<ITraceSrv> CreateTraceSrv();
//   std::shared_ptr<IResourceMgt> CreateResourceMgt();
//   std::shared_ptr<IVendorSystem> CreateVendorSystem();
// (an empty result leaves that component absent) and may hide the hooks
// OnContinue, OnPause and ReleaseStackApplication below. T implements
// dispatch_notification_event; on_vendor_system_event gives it the
// reaction to the vendor system's notification 300.
//
// The application is a static module: its references never delete it.
// initialize, uninitialize, activate and deactivate are serialised by one
// recursive lock held for their whole run. activate and deactivate arrive
// on pool threads (the vendor system announces itself from a task) while
// uninitialize on the main thread may be joining those very threads, so
// they stop waiting for the lock and do nothing once the application is
// closing. The component references have a lock of their own, taken only
// briefly, so a component may ask for the others from any thread at any
// time.
template <class T, class App = IApplication, class Defs = CFwkInterfaceDefinitions>
class tApplication : public tnotifier<T>,
                     public tobserver<T>,
                     public App,
                     public tshared_object<T, _Ref_count_fake<T>, std::recursive_mutex> {
public:
    using config_mgt_type = typename Defs::config_mgt;
    using trace_srv_type = typename Defs::trace_srv;
    using resource_mgt_type = typename Defs::resource_mgt;
    using vendor_system_type = typename Defs::vendor_system;

    tApplication(const tApplication&) = delete;
    tApplication& operator=(const tApplication&) = delete;

    // The application's own component interface: the module drives the
    // lifecycle through the operations without arguments below.
    void initialize(const application_ref&) override {}
    void uninitialize(const application_ref&) override {}
    int32_t get_state() override { return m_state.load(); }

    std::shared_ptr<IConfigMgt> GetConfigMgt() override {
        std::lock_guard lock(m_members);
        return m_config;
    }
    std::shared_ptr<ITraceSrv> GetTraceSrv() override {
        std::lock_guard lock(m_members);
        return m_trace;
    }
    std::shared_ptr<IVendorSystem> GetVendorSystem() override {
        std::lock_guard lock(m_members);
        return m_vendor;
    }
    std::shared_ptr<IResourceMgt> GetResourceMgt() override {
        std::lock_guard lock(m_members);
        return m_resource;
    }
    void GetApplicationName(std::wstring& name) override {
        std::lock_guard lock(m_members);
        name = m_name;
    }

    // Creates and initialises the components; only from state 0. On a
    // failure the components made so far are released again, the state is
    // 0 and the exception reaches the caller.
    virtual void initialize() {
        std::lock_guard lifecycle(m_lifecycle);
        TraceScope scope(L"tApplication::initialize", TraceTagService);
        if (m_state != fwk_state_uninitialized)
            return;
        const int32_t saved = m_state.exchange(fwk_state_initializing);
        set_application(self());
        try {
            create_component(m_config, &T::CreateConfigMgt);
            if (create_component(m_trace, &T::CreateTraceSrv))
                set_trace_service(GetTraceSrv());
            TraceNotifierStepVerbose(scope, L"Initializing ResourceMgt\n");
            create_component(m_resource, &T::CreateResourceMgt);
            TraceNotifierStepVerbose(scope, L"Initializing Vendor system\n");
            create_component(m_vendor, &T::CreateVendorSystem);
            m_state = fwk_state_inactive;
            notify_state(fwk_state_inactive);
        } catch (...) {
            TraceNotifierStep(scope, 0, L"Exception during initialize. Terminating.\n");
            m_state = saved;
            module().ReleaseStackApplication();
            release_component(m_vendor);
            release_component(m_resource);
            release_component(m_config);
            release_component(m_trace);
            set_trace_service(nullptr);
            set_application(nullptr);
            throw;
        }
    }

    // Announces 512, deactivates, releases the components and ends in
    // state 0 whatever happens; never throws.
    virtual void uninitialize() {
        std::lock_guard lifecycle(m_lifecycle);
        m_closing = true;
        {
            TraceScope scope(L"tApplication::uninitialize", TraceTagService);
            try {
                notify_state(fwk_state_closing);
                static_cast<IApplication&>(*this).deactivate();
                module().ReleaseStackApplication();
                TraceNotifierStepVerbose(scope, L"Closing Vendor system\n");
                release_component(m_vendor);
                TraceNotifierStepVerbose(scope, L"Vendor system closed\n");
                release_component(m_resource);
                release_component(m_config);
                TraceNotifierStepVerbose(scope, L"ConfigMgt closed\n");
                TraceNotifierStepVerbose(scope, L"Closing Trace Server\n");
                release_component(m_trace);
            } catch (const std::exception& e) {
                TraceError(L"tApplication::uninitialize: %hs", e.what());
                drop_components();
            } catch (...) {
                TraceError(L"tApplication::uninitialize: unknown exception");
                drop_components();
            }
        }
        set_trace_service(nullptr);
        set_application(nullptr);
        m_state = fwk_state_uninitialized;
        m_closing = false;
    }

    void activate() override {
        std::unique_lock lifecycle(m_lifecycle, std::defer_lock);
        if (!lock_lifecycle(lifecycle))
            return;
        TraceScope scope(L"tApplication::activate", TraceTagService);
        if (m_closing || m_state == fwk_state_active)
            return;
        if (m_state != fwk_state_inactive)
            throw std::runtime_error("Invalid application state");
        notification_param_int param(fwk_notification_application_state, notifier_self(), fwk_state_activating);
        try {
            m_state = fwk_state_activating;
            this->notify(param);
            m_state = fwk_state_active;
            param.set_value(fwk_state_active);
            this->notify(param);
            module().OnContinue();
        } catch (...) {
            static_cast<IApplication&>(*this).deactivate();
            m_state = fwk_state_inactive;
            throw;
        }
    }

    void deactivate() override {
        std::unique_lock lifecycle(m_lifecycle, std::defer_lock);
        if (!lock_lifecycle(lifecycle))
            return;
        TraceScope scope(L"tApplication::deactivate", TraceTagService);
        if (m_state != fwk_state_activating && m_state != fwk_state_active)
            return;
        try {
            notification_param_int param(fwk_notification_application_state, notifier_self(), fwk_state_deactivating);
            m_state = fwk_state_deactivating;
            TraceCallStep(scope, L"notify deactivating\n");
            this->notify(param);
            TraceReturnStep(scope, L"notify deactivating\n");
            TraceCallStep(scope, L"OnPause\n");
            module().OnPause();
            TraceReturnStep(scope, L"OnPause\n");
            m_state = fwk_state_inactive;
            param.set_value(fwk_state_inactive);
            TraceCallStep(scope, L"notify inactive\n");
            this->notify(param);
            TraceReturnStep(scope, L"notify inactive\n");
        } catch (const std::exception& e) {
            TraceError(L"tApplication::deactivate: %hs", e.what());
            m_state = fwk_state_inactive;
        } catch (...) {
            TraceError(L"tApplication::deactivate: unknown exception");
            m_state = fwk_state_inactive;
        }
    }

    // Hooks the module may hide: the service's continue and pause, and the
    // SDK module's drop of its stack application.
    void OnContinue() {}
    void OnPause() {}
    void ReleaseStackApplication() {}

protected:
    tApplication() : m_name(executable_path()) {}
    ~tApplication() override = default;

    void set_application_name(std::wstring name) {
        std::lock_guard lock(m_members);
        m_name = std::move(name);
    }

    // The reaction to the vendor system's notification 300: any value but
    // 64 deactivates; 64 activates when the vendor system reports itself
    // active. A parameter that carries no value gives std::bad_cast.
    void on_vendor_system_event(const notification_param& param) {
        if (param.id() != fwk_notification_vendor_state)
            return;
        const int32_t value = dynamic_cast<const notification_param_int&>(param).value();
        if (value != fwk_state_active) {
            static_cast<IApplication&>(*this).deactivate();
            return;
        }
        std::shared_ptr<IVendorSystem> vendor = GetVendorSystem();
        if (vendor && vendor->get_state() == fwk_state_active)
            static_cast<IApplication&>(*this).activate();
    }

    // The component steps, also for the module's own short-lived uses
    // (certificate creation). create_component stores the factory's result
    // and initialises it; it returns false when the factory gave nothing.
    template <class I>
    bool create_component(std::shared_ptr<I>& member, std::shared_ptr<I> (T::*factory)()) {
        std::shared_ptr<I> component = (module().*factory)();
        {
            std::lock_guard lock(m_members);
            member = component;
        }
        if (!component)
            return false;
        component->initialize(self());
        if (auto notifier = std::dynamic_pointer_cast<INotifier>(component))
            this->subscribe(notifier);
        return true;
    }

    template <class I>
    void release_component(std::shared_ptr<I>& member) {
        std::shared_ptr<I> component;
        {
            std::lock_guard lock(m_members);
            component = member;
        }
        if (component) {
            try {
                if (auto notifier = std::dynamic_pointer_cast<INotifier>(component))
                    this->unsubscribe(notifier);
                component->uninitialize(self());
            } catch (const std::exception& e) {
                TraceError(L"tApplication: releasing a component failed: %hs", e.what());
            } catch (...) {
                TraceError(L"tApplication: releasing a component failed");
            }
        }
        std::lock_guard lock(m_members);
        member.reset();
    }

    // The configuration management's steps alone, for the module's short
    // uses outside the lifecycle (the certificate commands).
    bool create_config_mgt() { return create_component(m_config, &T::CreateConfigMgt); }
    void release_config_mgt() { release_component(m_config); }

    std::shared_ptr<IApplication> self() { return this->SharedFromThis(); }

private:
    T& module() { return static_cast<T&>(*this); }
    std::weak_ptr<INotifier> notifier_self() { return std::shared_ptr<INotifier>(this->SharedFromThis()); }

    void notify_state(int32_t state) {
        this->notify(notification_param_int(fwk_notification_application_state, notifier_self(), state));
    }

    bool lock_lifecycle(std::unique_lock<utils::recursive_timed_mutex>& lifecycle) {
        while (!lifecycle.try_lock_for(std::chrono::milliseconds(5))) {
            if (m_closing)
                return false;
        }
        return true;
    }

    void drop_components() {
        std::lock_guard lock(m_members);
        m_config.reset();
        m_trace.reset();
        m_vendor.reset();
        m_resource.reset();
    }

    utils::recursive_timed_mutex m_lifecycle;
    std::atomic<bool> m_closing{false};
    std::mutex m_members;
    std::shared_ptr<IConfigMgt> m_config;
    std::shared_ptr<ITraceSrv> m_trace;
    std::shared_ptr<IVendorSystem> m_vendor;
    std::shared_ptr<IResourceMgt> m_resource;
    std::atomic<int32_t> m_state{fwk_state_uninitialized};
    std::wstring m_name;
};

}  // namespace utils
