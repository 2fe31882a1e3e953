// The module templates of the programs that run as COM servers (the
// service program, the tag browser):
//
//   CAtlServiceModuleExT  the ATL service module with the stopping flag,
//                         the startup trace name and the service's
//                         reactions to pause and continue;
//   tModuleBase           joins it to the application skeleton: starting
//                         and stopping the application, its activity;
//   tUaServiceModuleBase  the instance monitor that stops an idle service.
//
// As a local server pause, continue and the monitor's stop change nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/ApplicationImpl.h"
#include "framework/Clock.h"
#include "framework/ITraceSrv.h"
#include "framework/Trace.h"
#include "platform/atl/Atl.h"
#include "service/skeleton/CommandLine.h"
#include "uasdk/stack/tUaModuleBase.h"

namespace QvDAS {

template <class T, UINT nServiceNameID>
class CAtlServiceModuleExT : public ATL::CAtlServiceModuleT<T, nServiceNameID> {
public:
    CAtlServiceModuleExT() {
        this->m_status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    }

    // The service's status follows the application: paused until it is
    // active, running while it is. Only while running as a service and
    // before its message loop has ended.
    void OnPause() {
        if (!this->m_bService || m_bStopping)
            return;
        if (!static_cast<T*>(this)->IsApplicationActive()) {
            this->SetServiceStatus(SERVICE_PAUSE_PENDING);
            Sleep(0);
            this->SetServiceStatus(SERVICE_PAUSED);
        }
    }
    void OnContinue() {
        if (!this->m_bService || m_bStopping)
            return;
        if (static_cast<T*>(this)->IsApplicationActive()) {
            this->SetServiceStatus(SERVICE_START_PENDING);
            Sleep(0);
            this->SetServiceStatus(SERVICE_RUNNING);
        }
    }
    // The stop control: ends the message loop of a service; a local server
    // ends through COM's last release instead.
    void OnStop() {
        if (this->m_bService)
            ATL::CAtlServiceModuleT<T, nServiceNameID>::OnStop();
    }

    std::wstring GetStartupTraceName() {
        std::lock_guard lock(m_nameMutex);
        return m_startupTraceName;
    }
    void SetStartupTraceName(std::wstring name) {
        std::lock_guard lock(m_nameMutex);
        m_startupTraceName = std::move(name);
    }

    // The module's own lock, serialising its static data (the SDK's
    // stack application).
    ATL::CComCriticalSection m_csStaticDataInitAndTypeInfo;

protected:
    std::atomic<bool> m_bStopping{false};

private:
    std::mutex m_nameMutex;
    std::wstring m_startupTraceName;
};

template <class T, UINT nServiceNameID, class App, class Defs = utils::CFwkInterfaceDefinitions>
class tModuleBase : public CAtlServiceModuleExT<T, nServiceNameID>, public utils::tApplication<T, App, Defs> {
public:
    using CAtlServiceModuleExT<T, nServiceNameID>::OnPause;
    using CAtlServiceModuleExT<T, nServiceNameID>::OnContinue;

    // Initialises the application; with a startup trace name, a trace of
    // everything into that file covers the steps until the configured trace
    // service takes over.
    virtual void StartApplication() {
        T& module = static_cast<T&>(*this);
        const std::wstring traceFile = this->GetStartupTraceName();
        std::shared_ptr<utils::ITraceSrv> startupTrace;
        if (!traceFile.empty() && !this->GetTraceSrv()) {
            startupTrace = module.CreateTraceSrv();
            if (startupTrace) {
                std::wstring name;
                this->GetApplicationName(name);
                Opc::Ua::Sdk::detail::ConfigureStartupTrace(startupTrace, name, traceFile);
            }
        }
        try {
            this->initialize();
        } catch (...) {
            // The failure is in the startup trace; the file is complete
            // before the caller goes on.
            if (startupTrace)
                utils::set_trace_service(nullptr);
            throw;
        }
    }
    virtual void StopApplication() { this->uninitialize(); }
    virtual bool IsApplicationActive() { return this->get_state() == utils::fwk_state_active; }

protected:
    tModuleBase() = default;
    ~tModuleBase() override = default;
};

// The instance monitor: counts the channel-provider objects alive and
// stops the service 5000 ms after the last release that left none; each
// such release starts the time again. Before the first release it never
// stops anything. The idle time runs on the framework's clock, so a test
// that replaces it moves the time on instead of waiting for it.
template <class T>
class tUaServiceModuleBase {
public:
    static constexpr std::chrono::milliseconds kIdleTime{5000};

    tUaServiceModuleBase() = default;
    ~tUaServiceModuleBase() { StopInstanceMonitor(); }
    tUaServiceModuleBase(const tUaServiceModuleBase&) = delete;
    tUaServiceModuleBase& operator=(const tUaServiceModuleBase&) = delete;

    void StartInstanceMonitor() {
        std::lock_guard lock(m_countLock);
        if (m_monitor.joinable())
            return;
        try {
            m_monitor = std::thread([this] { InstanceMonitor(static_cast<T*>(this)); });
        } catch (const std::system_error& e) {
            utils::TraceError(L"tUaServiceModuleBase::StartInstanceMonitor : CreateThread Failed %d.",
                              e.code().value());
        }
    }
    void IncrementInstanceCount() {
        std::lock_guard lock(m_countLock);
        ++m_instanceCount;
    }
    void DecrementInstanceCount() {
        std::lock_guard lock(m_countLock);
        if (m_instanceCount > 0)
            --m_instanceCount;
        // The idle time counts from the release, not from when the monitor
        // thread gets to it.
        m_lastRelease = utils::now();
        m_instanceEvent = true;
        m_wake.notify_all();
    }
    uint32_t GetInstanceCount() {
        std::lock_guard lock(m_countLock);
        return m_instanceCount;
    }

    // The monitor thread's body; 0 when it stopped the module or was ended.
    static DWORD InstanceMonitor(T* module) {
        if (!module) {
            utils::TraceError(L"InstanceMonitor: Unable to get the ATL Module pointer.");
            return 1;
        }
        tUaServiceModuleBase& self = *module;
        std::unique_lock lock(self.m_countLock);
        const auto woken = [&] { return self.m_instanceEvent || self.m_end; };
        bool bounded = false;
        int64_t due = 0;
        for (;;) {
            if (bounded)
                self.m_wake.wait_for(lock, WaitSpan(due - utils::now()), woken);
            else
                self.m_wake.wait(lock, woken);
            if (self.m_end)
                return 0;
            if (self.m_instanceEvent) {
                self.m_instanceEvent = false;
                due = self.m_lastRelease + kIdleTime.count() * utils::TicksPerMillisecond;
                if (self.m_instanceCount == 0)
                    bounded = true;
                continue;
            }
            if (utils::now() < due)
                continue;
            if (self.m_instanceCount != 0) {
                bounded = false;
                continue;
            }
            // The normal end of a server started by COM: no error.
            utils::TraceInfo(L"InstanceMonitor: Shutting down service due to inactivity.");
            lock.unlock();
            module->OnStop();
            return 0;
        }
    }

private:
    void StopInstanceMonitor() {
        {
            std::lock_guard lock(m_countLock);
            m_end = true;
            m_wake.notify_all();
        }
        if (m_monitor.joinable() && m_monitor.get_id() != std::this_thread::get_id())
            m_monitor.join();
        else if (m_monitor.joinable())
            m_monitor.detach();
    }

    // How long to sleep for `ticks` of the clock: a replaced clock is asked
    // every millisecond, as it moves without waking anyone.
    static std::chrono::nanoseconds WaitSpan(int64_t ticks) {
        std::chrono::nanoseconds span(std::max<int64_t>(ticks, 0) * 100);
        if (utils::clock_source_replaced())
            span = std::min<std::chrono::nanoseconds>(span, std::chrono::milliseconds(1));
        return span;
    }

    uint32_t m_instanceCount = 0;
    int64_t m_lastRelease = 0;
    std::thread m_monitor;
    bool m_instanceEvent = false;
    bool m_end = false;
    std::mutex m_countLock;
    std::condition_variable m_wake;
};

// The worker threads of the process's pool join the multithreaded COM
// apartment for their life.
void InstallComPoolHooks();

// The switches the service and the browser program share before their
// registration switches: a startup trace name, and the creation or deletion
// of the application certificate, which end the run with their result in
// *result (then false).
template <class Module>
bool HandleStartupSwitches(Module& module, const std::wstring& line, const std::vector<CommandLineSwitch>& switches,
                           HRESULT* result) {
    for (const CommandLineSwitch& item : switches) {
        if (SwitchIs(item, L"TraceStartup")) {
            std::wstring name = SwitchArgument(line, item.position);
            if (!name.empty())
                module.SetStartupTraceName(std::move(name));
        } else if (SwitchIs(item, L"CreateCertificate")) {
            *result = static_cast<HRESULT>(module.CreateCertificate());
            return false;
        } else if (SwitchIs(item, L"DeleteCertificate")) {
            *result = static_cast<HRESULT>(module.DeleteCertificate(true));
            return false;
        }
    }
    return true;
}

}  // namespace QvDAS
