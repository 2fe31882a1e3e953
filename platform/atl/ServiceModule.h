#pragma once
// CAtlServiceModuleT: the module of a program that runs as a service or,
// when its application identifier names no service, as a COM local server.
//
//   class CThingModule : public ATL::CAtlServiceModuleT<CThingModule, 100> {
//    public:
//     DECLARE_REGISTRY_APPID_RESOURCEID(101, "{...}")
//   };
//
// String 100 of the program's string table is the service's name.
// "-Service" on the command line registers the application identifier with
// "LocalService" naming the service and installs the service; "-RegServer"
// registers it as a local server (and removes an installed service). A run
// reads HKCR\AppID\{appid}: with "LocalService" the program connects to the
// service control manager and runs in ServiceMain, reporting its status and
// answering stop, pause, continue, interrogate and shutdown; otherwise it
// runs as CAtlExeModuleT's local server.

#include <atomic>
#include <cstdarg>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/atl/ExeModule.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/MessageQueue.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/StringResource.h"

namespace ATL {

template <class T, UINT nServiceNameID>
class CAtlServiceModuleT : public CAtlExeModuleT<T> {
public:
    CAtlServiceModuleT() {
        m_szServiceName[0] = 0;
        LoadStringW(GetModuleHandleW(nullptr), nServiceNameID, m_szServiceName, std::size(m_szServiceName));
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_status.dwCurrentState = SERVICE_STOPPED;
        m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    }

    int WinMain(int nShowCmd) {
        T* pT = static_cast<T*>(this);
        HRESULT hr = S_OK;
        const std::wstring commandLine = _AtlGetCommandLine();
        if (pT->ParseCommandLine(commandLine.c_str(), &hr)) {
            CAtlTerminationWatch watch([pT] { pT->OnTerminate(); });
            hr = pT->Start(nShowCmd);
        }
        return hr;
    }

    // Asked to end from outside: a service as by its stop control, a local
    // server as after its last client left.
    // A request that comes before ServiceMain has a thread to end is kept
    // for it: the flag is set before m_bService is read, and ServiceMain
    // reads it after m_bService was set.
    void OnTerminate() {
        m_terminateAsked = true;
        if (m_bService)
            static_cast<T*>(this)->OnStop();
        else
            this->PostQuit();
    }

    bool ParseCommandLine(LPCTSTR lpCmdLine, HRESULT* pnRetCode) {
        T* pT = static_cast<T*>(this);
        if (!CAtlExeModuleT<T>::ParseCommandLine(lpCmdLine, pnRetCode))
            return false;
        if (_AtlCommandLineHas(lpCmdLine, L"Service")) {
            HRESULT hr = pT->RegisterAppId(true);
            if (SUCCEEDED(hr))
                hr = pT->RegisterServer(TRUE);
            *pnRetCode = hr;
            return false;
        }
        return true;
    }

    // A service when the application identifier names one, else a local
    // server. The result is the process's exit code.
    HRESULT Start(int nShowCmd) {
        T* pT = static_cast<T*>(this);
        const std::wstring key = std::wstring(L"AppID\\") + T::GetAppId();
        HKEY appId = nullptr;
        const LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &appId);
        if (rc != ERROR_SUCCESS)
            return rc;
        wchar_t service[256] = {};
        DWORD size = sizeof service - sizeof(wchar_t);
        DWORD type = 0;
        m_bService = RegQueryValueExW(appId, L"LocalService", nullptr, &type, reinterpret_cast<LPBYTE>(service),
                                      &size) == ERROR_SUCCESS;
        RegCloseKey(appId);
        if (m_bService) {
            SERVICE_TABLE_ENTRYW table[] = {{m_szServiceName, _ServiceMain}, {nullptr, nullptr}};
            if (!StartServiceCtrlDispatcherW(table))
                m_status.dwWin32ExitCode = GetLastError();
            return static_cast<HRESULT>(m_status.dwWin32ExitCode);
        }
        const HRESULT hr = T::InitializeCom();
        if (FAILED(hr))
            return hr;
        m_status.dwWin32ExitCode = static_cast<DWORD>(pT->Run(nShowCmd));
        T::UninitializeCom();
        return static_cast<HRESULT>(m_status.dwWin32ExitCode);
    }

    void ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
        T* pT = static_cast<T*>(this);
        m_status.dwCurrentState = SERVICE_START_PENDING;
        // The message loop runs on this thread: stop posts its WM_QUIT here.
        // The main thread, in the dispatcher, takes no messages: the last
        // release's quit for a local server ends nothing here.
        // A stop asked for before this thread was known is posted now, into
        // the queue made here, so that the loop finds it.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        bool stopAsked;
        {
            std::lock_guard lock(m_stopLock);
            m_dwThreadID = GetCurrentThreadId();
            stopAsked = m_stopAsked || m_terminateAsked;
            m_stopAsked = stopAsked;
        }
        m_hServiceStatus = RegisterServiceCtrlHandlerW(m_szServiceName, _Handler);
        if (!m_hServiceStatus) {
            LogEvent(L"Handler not installed");
            return;
        }
        SetServiceStatus(stopAsked ? SERVICE_STOP_PENDING : SERVICE_START_PENDING);
        if (stopAsked)
            PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
        m_status.dwWin32ExitCode = S_OK;
        m_status.dwCheckPoint = 0;
        m_status.dwWaitHint = 0;
        const HRESULT hr = T::InitializeCom();
        HRESULT result = hr;
        if (SUCCEEDED(hr)) {
            // A service ends when it is stopped, not when its last client leaves.
            this->m_bDelayShutdown = false;
            result = pT->Run(SW_HIDE);
            T::UninitializeCom();
        }
        {
            std::lock_guard lock(m_statusLock);
            m_status.dwWin32ExitCode = static_cast<DWORD>(result);
        }
        SetServiceStatus(SERVICE_STOPPED);
        LogEvent(L"Service stopped");
    }

    void Handler(DWORD dwOpcode) {
        T* pT = static_cast<T*>(this);
        switch (dwOpcode) {
            case SERVICE_CONTROL_STOP:
                pT->OnStop();
                break;
            case SERVICE_CONTROL_PAUSE:
                pT->OnPause();
                break;
            case SERVICE_CONTROL_CONTINUE:
                pT->OnContinue();
                break;
            case SERVICE_CONTROL_INTERROGATE:
                pT->OnInterrogate();
                break;
            case SERVICE_CONTROL_SHUTDOWN:
                pT->OnShutdown();
                break;
            default:
                pT->OnUnknownRequest(dwOpcode);
        }
    }

    // Also before ServiceMain has recorded its thread: then ServiceMain
    // posts the quit itself.
    void OnStop() {
        std::lock_guard lock(m_stopLock);
        m_stopAsked = true;
        if (!m_dwThreadID)
            return;
        SetServiceStatus(SERVICE_STOP_PENDING);
        PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
    }
    void OnPause() {}
    void OnContinue() {}
    void OnInterrogate() {}
    void OnShutdown() {}
    void OnUnknownRequest(DWORD /*dwOpcode*/) { LogEvent(L"Bad service request"); }

    HRESULT PreMessageLoop(int nShowCmd) {
        T* pT = static_cast<T*>(this);
        if (m_bService)
            pT->InitializeSecurity();
        const HRESULT hr = CAtlExeModuleT<T>::PreMessageLoop(nShowCmd);
        if (hr == S_OK && m_bService) {
            LogEvent(L"Service started/resumed");
            if (m_status.dwCurrentState == SERVICE_START_PENDING)
                SetServiceStatus(SERVICE_RUNNING);
        }
        return hr;
    }

    static HRESULT InitializeSecurity() { return S_OK; }

    // From any thread: the handler's, the application's, the service's.
    void SetServiceStatus(DWORD dwState) {
        std::lock_guard lock(m_statusLock);
        m_status.dwCurrentState = dwState;
        ::SetServiceStatus(m_hServiceStatus, &m_status);
    }

    void LogEvent(LPCWSTR format, ...) {
        va_list args;
        va_start(args, format);
        const std::wstring text = winapi::FormatVW(format, args);
        va_end(args);
        HANDLE source = RegisterEventSourceW(nullptr, m_szServiceName);
        if (!source)
            return;
        LPCWSTR strings[] = {text.c_str()};
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }

    BOOL IsInstalled() {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager)
            return FALSE;
        SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_QUERY_CONFIG);
        if (service)
            CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return service != nullptr;
    }

    // An own-process service on demand start, as the installing user,
    // running this program.
    BOOL Install() {
        if (IsInstalled())
            return TRUE;
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) {
            MessageBoxW(nullptr, L"Couldn't open service manager", m_szServiceName, MB_OK);
            return FALSE;
        }
        const std::wstring binary = L"\"" + this->GetModulePath() + L"\"";
        SC_HANDLE service = CreateServiceW(manager, m_szServiceName, m_szServiceName, SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           binary.c_str(), nullptr, nullptr, L"RPCSS\0", nullptr, nullptr);
        if (!service) {
            CloseServiceHandle(manager);
            MessageBoxW(nullptr, L"Couldn't create service", m_szServiceName, MB_OK);
            return FALSE;
        }
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return TRUE;
    }

    // Stops the service and deletes it (it goes once it has stopped).
    BOOL Uninstall() {
        if (!IsInstalled())
            return TRUE;
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) {
            MessageBoxW(nullptr, L"Couldn't open service manager", m_szServiceName, MB_OK);
            return FALSE;
        }
        SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_STOP | SERVICE_DELETE);
        if (!service) {
            CloseServiceHandle(manager);
            MessageBoxW(nullptr, L"Couldn't open service", m_szServiceName, MB_OK);
            return FALSE;
        }
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        const BOOL deleted = DeleteService(service);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        if (!deleted)
            MessageBoxW(nullptr, L"Service could not be deleted", m_szServiceName, MB_OK);
        return deleted;
    }

    HRESULT RegisterAppId(bool bService = false) {
        if (!Uninstall())
            return E_FAIL;
        HRESULT hr = T::UpdateRegistryAppId(TRUE);
        if (FAILED(hr))
            return hr;
        HKEY appId = nullptr;
        const LONG rc =
            RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"AppID\\") + T::GetAppId()).c_str(), 0, KEY_WRITE, &appId);
        if (rc != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<uint32_t>(rc));
        RegDeleteValueW(appId, L"LocalService");
        if (bService) {
            const DWORD bytes = static_cast<DWORD>((std::wcslen(m_szServiceName) + 1) * sizeof(wchar_t));
            RegSetValueExW(appId, L"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_szServiceName), bytes);
            RegCloseKey(appId);
            if (!Install())
                return E_FAIL;
            return S_OK;
        }
        RegCloseKey(appId);
        return S_OK;
    }

    HRESULT UnregisterAppId() {
        if (!Uninstall())
            return E_FAIL;
        HKEY appId = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"AppID\\") + T::GetAppId()).c_str(), 0, KEY_WRITE,
                          &appId) == ERROR_SUCCESS) {
            RegDeleteValueW(appId, L"LocalService");
            RegCloseKey(appId);
        }
        return T::UpdateRegistryAppId(FALSE);
    }

    wchar_t m_szServiceName[256];
    SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
    SERVICE_STATUS m_status{};
    std::atomic<bool> m_bService{false};
    DWORD m_dwThreadID = 0;

private:
    std::mutex m_statusLock;
    // m_dwThreadID's setting against a stop asked for at the same time.
    std::mutex m_stopLock;
    bool m_stopAsked = false;
    std::atomic<bool> m_terminateAsked{false};

    static void _ServiceMain(DWORD argc, LPWSTR* argv) { static_cast<T*>(_pAtlModule)->ServiceMain(argc, argv); }
    static void _Handler(DWORD dwOpcode) { static_cast<T*>(_pAtlModule)->Handler(dwOpcode); }
};

}  // namespace ATL
