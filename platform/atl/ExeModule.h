#pragma once
// CAtlExeModuleT: the module of a local-server program.
//
//   class CThingModule : public ATL::CAtlExeModuleT<CThingModule> {
//    public:
//     DECLARE_REGISTRY_APPID_RESOURCEID(101, "{...}")
//   };
//   CThingModule _AtlModule;
//   int main() { return _AtlModule.WinMain(SW_HIDE); }
//
// WinMain reads the program's command line: "-RegServer" / "-UnregServer"
// (also with "/", any case, and the "...PerUser" forms writing the user's
// classes) run the registration scripts of the application identifier and
// of every class of the object map, and end; anything else ("-Embedding"
// when COM starts the program) runs the server: the class objects of the
// object map are registered (REGCLS_MULTIPLEUSE, suspended, then resumed
// together), the main thread waits in RunMessageLoop, and the program ends
// m_dwTimeOut ms after the lock count last dropped to 0 (objects and
// LockServer count; each such drop starts the time again), having
// withdrawn its class objects and waited m_dwPause ms for calls still
// under way. A server that no client ever used ends the same way, counted
// from its start, but not while a client's start of one of its classes is
// under way (the client that started it may not have reached it yet).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl/DllModule.h"
#include "platform/com/Activation.h"
#include "platform/com/Remote.h"
#include "platform/winapi/MessageQueue.h"
#include "platform/winapi/Sync.h"

inline constexpr int SW_HIDE = 0;

namespace ATL {

// The program's command line as one text, arguments separated by blanks.
std::wstring _AtlGetCommandLine();
// The switch starting at a '-' or '/' of the command line equals word (without regard to case).
bool _AtlCommandLineHas(LPCTSTR commandLine, LPCTSTR word);

// While it lives, the process's request to end (SIGTERM, SIGINT, as a
// console's close or Ctrl+C) calls `stop` on a thread of its own instead
// of killing the process, so the program ends as after its stop control.
// The signals are unblocked on the creating thread: a server started by a
// process that blocks them inherits that mask.
class CAtlTerminationWatch {
public:
    explicit CAtlTerminationWatch(std::function<void()> stop);
    ~CAtlTerminationWatch();
    CAtlTerminationWatch(const CAtlTerminationWatch&) = delete;
    CAtlTerminationWatch& operator=(const CAtlTerminationWatch&) = delete;

private:
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
};

template <class T>
class CAtlExeModuleT : public CAtlModuleT<T> {
public:
    CAtlExeModuleT() {
        m_dwMainThreadID = GetCurrentThreadId();
        // The queue exists from here on, so a quit posted before the loop
        // runs is kept for it.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        m_hrInit = T::InitializeCom();
    }
    ~CAtlExeModuleT() override {
        StopMonitor();
        if (SUCCEEDED(m_hrInit))
            T::UninitializeCom();
    }

    static HRESULT InitializeCom() { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    static void UninitializeCom() { CoUninitialize(); }

    LONG Unlock() noexcept override {
        const LONG count = CAtlModule::Unlock();
        if (count == 0) {
            if (m_bDelayShutdown)
                SignalShutdown();
            else
                PostQuit();
        }
        return count;
    }

    int WinMain(int nShowCmd) {
        T* pT = static_cast<T*>(this);
        if (FAILED(m_hrInit))
            return m_hrInit;
        HRESULT hr = S_OK;
        const std::wstring commandLine = _AtlGetCommandLine();
        if (pT->ParseCommandLine(commandLine.c_str(), &hr)) {
            CAtlTerminationWatch watch([pT] { pT->OnTerminate(); });
            hr = pT->Run(nShowCmd);
        }
        return hr;
    }

    // Asked to end from outside: as after the last client left.
    void OnTerminate() { PostQuit(); }

    // False (with the result in *pnRetCode) when the command line asked for
    // registration and nothing else is to be done.
    bool ParseCommandLine(LPCTSTR lpCmdLine, HRESULT* pnRetCode) {
        T* pT = static_cast<T*>(this);
        *pnRetCode = S_OK;
        const bool perUserUnreg = _AtlCommandLineHas(lpCmdLine, L"UnregServerPerUser");
        const bool perUserReg = _AtlCommandLineHas(lpCmdLine, L"RegServerPerUser");
        if (perUserUnreg || perUserReg)
            AtlSetPerUserRegistration(true);
        if (perUserUnreg || _AtlCommandLineHas(lpCmdLine, L"UnregServer")) {
            *pnRetCode = pT->UnregisterServer(TRUE);
            return false;
        }
        if (perUserReg || _AtlCommandLineHas(lpCmdLine, L"RegServer")) {
            *pnRetCode = pT->RegisterServer(TRUE);
            return false;
        }
        return true;
    }

    HRESULT Run(int nShowCmd = SW_HIDE) {
        T* pT = static_cast<T*>(this);
        HRESULT hr = pT->PreMessageLoop(nShowCmd);
        if (hr == S_OK)
            pT->RunMessageLoop();
        if (SUCCEEDED(hr))
            hr = pT->PostMessageLoop();
        return hr;
    }

    HRESULT PreMessageLoop(int /*nShowCmd*/) {
        T* pT = static_cast<T*>(this);
        HRESULT hr = pT->RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
        if (FAILED(hr))
            return hr;
        if (m_bDelayShutdown)
            StartMonitor();
        hr = CoResumeClassObjects();
        if (FAILED(hr)) {
            pT->RevokeClassObjects();
            return hr;
        }
        return S_OK;
    }

    HRESULT PostMessageLoop() {
        const HRESULT hr = static_cast<T*>(this)->RevokeClassObjects();
        // Calls still under way finish before the program ends.
        if (m_bDelayShutdown)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_dwPause));
        return hr;
    }

    // Takes the main thread's messages until WM_QUIT (the shutdown
    // monitor, or PostQuit).
    void RunMessageLoop() {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        }
    }

    // WM_QUIT to the main thread.
    void PostQuit() { PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0); }

    HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags) {
        for (_ATL_OBJMAP_ENTRY* e = _AtlObjectMapFirst(); e; e = e->next) {
            IUnknown* factory = nullptr;
            HRESULT hr = e->pfnCreateClassObject(IID_IUnknown, reinterpret_cast<void**>(&factory));
            if (SUCCEEDED(hr)) {
                DWORD cookie = 0;
                hr = CoRegisterClassObject(*e->pclsid, factory, dwClsContext, dwFlags, &cookie);
                factory->Release();
                if (SUCCEEDED(hr))
                    m_cookies.push_back(cookie);
            }
            if (FAILED(hr)) {
                RevokeClassObjects();
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT RevokeClassObjects() {
        HRESULT hr = S_OK;
        for (DWORD cookie : m_cookies)
            if (HRESULT revoked = CoRevokeClassObject(cookie); FAILED(revoked))
                hr = revoked;
        m_cookies.clear();
        return hr;
    }

    DWORD m_dwMainThreadID = 0;
    DWORD m_dwTimeOut = 5000;
    DWORD m_dwPause = 1000;
    bool m_bDelayShutdown = true;
    bool m_bActivity = false;

private:
    void StartMonitor() {
        std::lock_guard lock(m_mutex);
        if (m_monitor.joinable())
            return;
        // Counted from the start too: a server nobody reaches does not stay.
        m_shutdownSignalled = this->GetLockCount() == 0;
        m_monitor = std::thread([this] { MonitorShutdown(); });
    }

    void StopMonitor() {
        {
            std::lock_guard lock(m_mutex);
            m_stopMonitor = true;
            m_monitorWake.notify_all();
        }
        if (m_monitor.joinable())
            m_monitor.join();
    }

    void SignalShutdown() {
        std::lock_guard lock(m_mutex);
        m_bActivity = true;
        m_shutdownSignalled = true;
        m_monitorWake.notify_all();
    }

    void MonitorShutdown() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_monitorWake.wait(lock, [&] { return m_shutdownSignalled || m_stopMonitor; });
            if (m_stopMonitor)
                return;
            // Another drop to 0 while waiting starts the time again.
            do {
                m_shutdownSignalled = false;
                m_bActivity = false;
                m_monitorWake.wait_for(lock, std::chrono::milliseconds(m_dwTimeOut),
                                       [&] { return m_shutdownSignalled || m_stopMonitor; });
                if (m_stopMonitor)
                    return;
                // The client that started this server is still on its way
                // to its first object: its activation counts as activity.
                if (!m_shutdownSignalled && this->GetLockCount() == 0 && com::ClassStartsUnderWay())
                    m_shutdownSignalled = true;
            } while (m_shutdownSignalled);
            if (this->GetLockCount() == 0) {
                lock.unlock();
                CoSuspendClassObjects();
                lock.lock();
                // A client that came in between keeps it running.
                if (this->GetLockCount() == 0)
                    break;
            }
        }
        lock.unlock();
        PostQuit();
    }

    HRESULT m_hrInit = S_OK;
    std::vector<DWORD> m_cookies;
    std::mutex m_mutex;
    std::condition_variable m_monitorWake;
    bool m_shutdownSignalled = false;
    bool m_stopMonitor = false;
    std::thread m_monitor;
};

}  // namespace ATL
