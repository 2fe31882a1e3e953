#include "service/KorvexModule.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "framework/TraceSrv.h"
#include "platform/com/Guid.h"
#include "platform/com/Security.h"
#include "platform/winapi/Registry.h"
#include "service/alarms/AlarmManager.h"
#include "service/alarms/EventSubscription.h"
#include "service/core/KorvexChannelProvider.h"
#include "service/core/KorvexConnection.h"
#include "service/skeleton/ProgramModule.h"
#include "service/core/QvDASConfigMgt.h"
#include "service/core/QvDASHost.h"
#include "uasdk/stack/UaResourceMgt.h"

namespace {

// {395FECDC-D1EA-4C71-9351-F4D786A10AD7}
constexpr GUID kLibraryId = {0x395FECDC, 0xD1EA, 0x4C71, {0x93, 0x51, 0xF4, 0xD7, 0x86, 0xA1, 0x0A, 0xD7}};
constexpr UINT kProviderScript = 106;
// How long registration waits for a deleted service to stop and go.
constexpr std::chrono::seconds kDeletedServiceWait{60};

// The channel provider, the class the program serves.
ATL::_ATL_OBJMAP_ENTRY g_providerEntry = {&QvDAS::CLSID_ChannelProvider, &QvDAS::CChannelProvider::UpdateRegistry,
                                          &QvDAS::CChannelProvider::CreateClassObject, nullptr};
const ATL::_AtlObjectMapAdder g_providerAdder(&g_providerEntry);

}  // namespace

ATL_REGISTRY_RESOURCE(101,
                      L"HKCR { NoRemove AppID { '%APPID%' = s 'Korvex' "
                      L"'Korvex.EXE' { val AppID = s '%APPID%' } } }");
ATL_REGISTRY_RESOURCE(kProviderScript,
                      L"HKCR { "
                      L"Tessaro.QvUaProvider.1 = s 'QvUaProvider Class' { CLSID = s "
                      L"'{799AF5F6-8F0F-4CA1-AFA2-4FE6A8AF3F21}' } "
                      L"Tessaro.QvUaProvider = s 'QvUaProvider Class' { CurVer = s 'Tessaro.QvUaProvider.1' } "
                      L"NoRemove CLSID { ForceRemove {799AF5F6-8F0F-4CA1-AFA2-4FE6A8AF3F21} = s 'QvUaProvider Class' { "
                      L"ProgID = s 'Tessaro.QvUaProvider.1' VersionIndependentProgID = s 'Tessaro.QvUaProvider' "
                      L"LocalServer32 = s '%MODULE%' { val ServerExecutable = s '%MODULE_RAW%' } "
                      L"val AppID = s '%APPID%' TypeLib = s '{395FECDC-D1EA-4C71-9351-F4D786A10AD7}' "
                      L"Version = s '1.0' } } }");

const GUID& KorvexModule::GetLibraryId() { return kLibraryId; }

KorvexModule::KorvexModule() {
    QvDAS::InstallComPoolHooks();
    QvDAS::SetAlarmManagerCreator(&QvDAS::CAlarmManager::Create);
    QvDAS::SetEventSubscriptionCreator(&QvDAS::CEventSubscription::Create);
    QvDAS::SetProviderInstanceCounter(
        {[] { TheKorvexModule().IncrementInstanceCount(); }, [] { TheKorvexModule().DecrementInstanceCount(); }});
}

KorvexModule::~KorvexModule() = default;

std::shared_ptr<utils::IConfigMgt> KorvexModule::CreateConfigMgt() {
    return Opc::Ua::Sdk::CreateConfigMgt<QvDAS::QvDASConfigMgt>();
}

std::shared_ptr<utils::ITraceSrv> KorvexModule::CreateTraceSrv() { return utils::CTraceSrv::create(); }

std::shared_ptr<utils::IResourceMgt> KorvexModule::CreateResourceMgt() {
    std::shared_ptr<utils::IResourceMgt> resources;
    Opc::Ua::Sdk::CreateResourceMgt(resources);
    return resources;
}

std::shared_ptr<utils::IVendorSystem> KorvexModule::CreateVendorSystem() {
    return (new QvDAS::QvDASHost())->SharedFromThis<utils::IVendorSystem>();
}

bool KorvexModule::ParseCommandLine(LPCTSTR lpCmdLine, HRESULT* pnRetCode) {
    // The application identifier (as a local server or as the service)
    // before the classes, which name it; removal the other way round.
    const auto install = [this](bool service) {
        HRESULT hr = RegisterAppId(service);
        if (SUCCEEDED(hr))
            hr = RegisterClasses();
        return hr;
    };
    const auto uninstall = [this] {
        HRESULT hr = UnregisterClasses();
        if (SUCCEEDED(hr))
            hr = UnregisterAppId();
        return hr;
    };
    return QvDAS::ParseProgramCommandLine(*this, lpCmdLine, pnRetCode,
                                          {[&] { return install(false); }, uninstall, [&] { return install(true); }});
}

HRESULT KorvexModule::InitializeSecurity() {
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY, nullptr,
                         EOAC_NONE, nullptr);
    return S_OK;
}

HRESULT KorvexModule::RegisterAppId(bool bService) {
    // An installed service goes first; its deletion completes once it has
    // stopped, which a service still ending may take a while to do.
    if (IsInstalled()) {
        if (!Uninstall())
            return E_FAIL;
        const auto deadline = std::chrono::steady_clock::now() + kDeletedServiceWait;
        while (IsInstalled()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "korvex: the service %ls was deleted but has not stopped within %lld s\n",
                             m_szServiceName, static_cast<long long>(kDeletedServiceWait.count()));
                return HRESULT_FROM_WIN32(ERROR_SERVICE_MARKED_FOR_DELETE);
            }
            Sleep(1);
        }
    }
    HRESULT hr = CAtlServiceModuleT::RegisterAppId(bService);
    if (SUCCEEDED(hr)) {
        if (bService)
            hr = ChangeStartType(SERVICE_AUTO_START);
        // A failed certificate leaves the registration standing; the
        // certificate switch reports it.
        CreateCertificate();
        // COM starts the service on demand.
        if (SUCCEEDED(hr) && bService)
            hr = ChangeStartType(SERVICE_DEMAND_START);
    }
    return hr;
}

HRESULT KorvexModule::ChangeStartType(DWORD startType) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return E_FAIL;
    SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_CHANGE_CONFIG);
    BOOL changed = FALSE;
    if (service) {
        changed = ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return changed ? S_OK : E_FAIL;
}

HRESULT KorvexModule::UnregisterAppId() {
    const HRESULT hr = CAtlServiceModuleT::UnregisterAppId();
    // Unregistering keeps the certificate: only the certificate switch
    // deletes it.
    if (SUCCEEDED(hr))
        DeleteCertificate();
    return hr;
}

HRESULT KorvexModule::RegisterClasses() {
    HRESULT hr = UpdateRegistryFromResource(kProviderScript, TRUE);
    for (ATL::_ATL_OBJMAP_ENTRY* e = ATL::_AtlObjectMapFirst(); SUCCEEDED(hr) && e; e = e->next)
        hr = e->pfnUpdateRegistry(TRUE);
    return hr;
}

HRESULT KorvexModule::UnregisterClasses() {
    HRESULT hr = S_OK;
    for (ATL::_ATL_OBJMAP_ENTRY* e = ATL::_AtlObjectMapFirst(); SUCCEEDED(hr) && e; e = e->next)
        hr = e->pfnUpdateRegistry(FALSE);
    if (SUCCEEDED(hr))
        hr = UpdateRegistryFromResource(kProviderScript, FALSE);
    return hr;
}

HRESULT KorvexModule::Run(int nShowCmd) {
    HRESULT hr = PreMessageLoop(nShowCmd);
    const bool classesRegistered = hr == S_OK;
    if (hr == S_OK) {
        if (m_bService) {
            // Running for a moment, then paused until the application is active.
            SetServiceStatus(SERVICE_RUNNING);
            Sleep(0);
            OnPause();
        }
        if (!QvDAS::StartProgramApplication(*this))
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            RunMessageLoop();
    }
    m_bStopping = true;
    // The channel is answered for every read and write it still waits for
    // while the sessions and the sinks' links are still there.
    QvDAS::FailOpenRequests();
    // Connections the channel unregistered last close their sessions while
    // the application still runs.
    QvDAS::FinishClosingConnections();
    if (SUCCEEDED(hr))
        QvDAS::StopProgramApplication(*this);
    if (FAILED(hr)) {
        // Clients are turned away rather than left waiting on a server that
        // never started.
        if (classesRegistered)
            RevokeClassObjects();
        return hr;
    }
    return PostMessageLoop();
}

void KorvexModule::RunMessageLoop() {
    utils::TraceScope scope(L"KorvexModule::RunMessageLoop", utils::TraceTagService);
    StartInstanceMonitor();
    m_dwPause = 1000;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Thread messages only: no window is there to dispatch to.
    }
}

int ExitStatusOf(HRESULT result) { return QvDAS::ProgramExitStatus("korvex", result); }
