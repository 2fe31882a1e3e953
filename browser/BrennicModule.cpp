/*
 * Makes the tag browser's program a COM server: it registers the two classes with their interface
 * library, supplies the services the application is built from, and runs the message loop. The
 * command line is parsed first and may lead to RegisterServer or UnregisterServer, which both go
 * through RegisterInterfaces. In a normal run, Run starts the application, offers the class
 * objects, loops until shutdown and then stops the application. The module also counts the
 * browser's instances, from its constructor to its destructor.
 */
#include "browser/BrennicModule.h"

#include <cstdio>

#include "browser/OpcUaImporter.h"
#include "browser/QvBrowserConfigMgt.h"
#include "browser/QvBrowserHost.h"
#include "framework/TraceSrv.h"
#include "platform/winapi/Module.h"
#include "service/skeleton/ProgramModule.h"
#include "uasdk/stack/UaResourceMgt.h"

namespace {

using RegisterFunction = HRESULT (*)();
using InstallFunction = HRESULT (*)(BOOL, LPCWSTR);

}  // namespace

// NoRemove keeps the AppID key itself on unregistration, since other programs have their entries
// under it.
ATL_REGISTRY_RESOURCE(101,
                      L"HKCR { NoRemove AppID { '%APPID%' = s 'Brennic' "
                      L"'Brennic.exe' { val AppID = s '%APPID%' } } }");
// The identifiers are written out as text and must stay equal to CLSID_COpcUaBrowser and
// LIBID_BrennicLib, and the version to the library's 1.0. ForceRemove clears an old class key
// before writing it anew.
ATL_REGISTRY_RESOURCE(
    102,
    L"HKCR { "
    L"OpcUaBrowser.1 = s 'COpcUaBrowser Class' { CLSID = s "
    L"'{6778536A-A542-47EC-A3AA-08699E8231DC}' } "
    L"OpcUaBrowser = s 'COpcUaBrowser Class' { CLSID = s '{6778536A-A542-47EC-A3AA-08699E8231DC}' "
    L"CurVer = s 'OpcUaBrowser.1' } "
    L"NoRemove CLSID { ForceRemove {6778536A-A542-47EC-A3AA-08699E8231DC} = s 'COpcUaBrowser Class' { "
    L"ProgID = s 'OpcUaBrowser.1' VersionIndependentProgID = s 'OpcUaBrowser' "
    L"LocalServer32 = s '%MODULE%' val AppID = s '%APPID%' "
    L"TypeLib = s '{19094AE1-0694-442A-8B06-D67D3B04928E}' Version = s '1.0' } } }");

ATL_REGISTRY_RESOURCE(
    103,
    L"HKCR { "
    L"QVOpcUa.Importer.1 = s 'OpcUaImporter Class' { CLSID = s '{DC7312B3-C95E-4124-8F3F-BC46ADED3EEA}' } "
    L"QVOpcUa.Importer = s 'OpcUaImporter Class' { CLSID = s '{DC7312B3-C95E-4124-8F3F-BC46ADED3EEA}' "
    L"CurVer = s 'QVOpcUa.Importer.1' } "
    L"NoRemove CLSID { ForceRemove {DC7312B3-C95E-4124-8F3F-BC46ADED3EEA} = s 'OpcUaImporter Class' { "
    L"ProgID = s 'QVOpcUa.Importer.1' VersionIndependentProgID = s 'QVOpcUa.Importer' "
    L"LocalServer32 = s '%MODULE%' { val ServerExecutable = s '%MODULE_RAW%' } val AppID = s '%APPID%' "
    L"TypeLib = s '{19094AE1-0694-442A-8B06-D67D3B04928E}' Version = s '1.0' } } }");

OBJECT_ENTRY_AUTO(Brennic::CLSID_COpcUaBrowser, QvUaBrowser::QVOpcUaBrowser)
OBJECT_ENTRY_AUTO(QvUaBrowser::CLSID_OpcUaImporter, QvUaBrowser::COpcUaImporter)

COpcUaConnectionCfgModule::COpcUaConnectionCfgModule() {
    QvDAS::InstallComPoolHooks();
    QvUaBrowser::SetInstanceCounter(this);
}

// The counter is a plain pointer to this module, so it is cleared before the module goes away.
COpcUaConnectionCfgModule::~COpcUaConnectionCfgModule() { QvUaBrowser::SetInstanceCounter(nullptr); }

std::shared_ptr<utils::IConfigMgt> COpcUaConnectionCfgModule::CreateConfigMgt() {
    return Opc::Ua::Sdk::CreateConfigMgt<QvUaBrowser::QvBrowserConfigMgt>();
}

std::shared_ptr<utils::ITraceSrv> COpcUaConnectionCfgModule::CreateTraceSrv() { return utils::CTraceSrv::create(); }

std::shared_ptr<utils::IResourceMgt> COpcUaConnectionCfgModule::CreateResourceMgt() {
    std::shared_ptr<utils::IResourceMgt> resources;
    Opc::Ua::Sdk::CreateResourceMgt(resources);
    return resources;
}

std::shared_ptr<utils::IVendorSystem> COpcUaConnectionCfgModule::CreateVendorSystem() {
    return (new QvUaBrowser::QvBrowserHost())->SharedFromThis<utils::IVendorSystem>();
}

// Both actions pass TRUE, so registering from the command line covers the interface library as
// well as the classes.
bool COpcUaConnectionCfgModule::ParseCommandLine(LPCTSTR lpCmdLine, HRESULT* pnRetCode) {
    return QvDAS::ParseProgramCommandLine(
        *this, lpCmdLine, pnRetCode,
        {[this] { return RegisterServer(TRUE); }, [this] { return UnregisterServer(TRUE); }, {}});
}

HRESULT COpcUaConnectionCfgModule::RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID) {
    HRESULT hr = CAtlModuleT::RegisterServer(bRegTypeLib, pCLSID);
    if (SUCCEEDED(hr) && bRegTypeLib)
        hr = RegisterInterfaces(true);
    // The client's stack needs the application certificate; a failure
    // leaves the registration standing (the certificate switch reports it).
    if (SUCCEEDED(hr))
        CreateCertificate();
    return hr;
}

// Works in the reverse order of RegisterServer: interfaces first, then classes. If the interfaces
// fail, the classes stay registered and the error is returned.
HRESULT COpcUaConnectionCfgModule::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID) {
    HRESULT hr = S_OK;
    if (bUnRegTypeLib)
        hr = RegisterInterfaces(false);
    if (SUCCEEDED(hr))
        hr = CAtlModuleT::UnregisterServer(bUnRegTypeLib, pCLSID);
    return hr;
}

HRESULT COpcUaConnectionCfgModule::RegisterInterfaces(bool bRegister) {
    const std::wstring program = GetModulePath();
    const size_t slash = program.rfind(L'/');
    if (slash == std::wstring::npos)
        return E_UNEXPECTED;
    // The slash is kept: "/opt/b/brennic" gives "/opt/b/" and so "/opt/b/libbrennicps.so".
    const std::wstring library = program.substr(0, slash + 1) + Brennic::kProxyStubLibraryFile;
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module) {
        std::fprintf(stderr, "brennic: the interface library cannot be loaded: %s\n",
                     winapi::LoadLibraryErrorText().c_str());
        return HRESULT_FROM_WIN32(static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
    }
    auto install = reinterpret_cast<InstallFunction>(GetProcAddress(module, "DllInstall"));
    bool perUser = false;
    // Passes the module's own choice on, so that interfaces and classes land in the same per-user
    // or machine-wide part of the registry.
    ATL::AtlGetPerUserRegistration(&perUser);
    const HRESULT hr = install ? install(bRegister ? TRUE : FALSE, perUser ? L"user" : nullptr)
                               : HRESULT_FROM_WIN32(static_cast<uint32_t>(ERROR_PROC_NOT_FOUND));
    // The library stays loaded: a proxy/stub library is never unloaded.
    return hr;
}

// The application is up before the class objects are offered, so that no
// call of a client finds the browser without its configuration and client.
HRESULT COpcUaConnectionCfgModule::Run(int nShowCmd) {
    if (!QvDAS::StartProgramApplication(*this))
        return E_FAIL;
    const HRESULT hr = PreMessageLoop(nShowCmd);
    // Only S_OK enters the loop. Another success code, such as S_FALSE, skips it but still goes
    // through PostMessageLoop.
    if (hr == S_OK)
        RunMessageLoop();
    m_bStopping = true;
    // Runs even if PreMessageLoop failed, because the application has been started by then; a
    // failure then returns without PostMessageLoop.
    QvDAS::StopProgramApplication(*this);
    if (FAILED(hr))
        return hr;
    return PostMessageLoop();
}

// The monitor and the pause are set up first, as the base class's loop returns only when the
// program is to end.
void COpcUaConnectionCfgModule::RunMessageLoop() {
    StartInstanceMonitor();
    m_dwPause = 1000;
    CAtlExeModuleT::RunMessageLoop();
}

int BrennicExitStatus(HRESULT result) { return QvDAS::ProgramExitStatus("brennic", result); }
