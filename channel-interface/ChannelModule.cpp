// The exports of the interface library, by name.

#include "channel-interface/ChannelModule.h"

#include <atomic>

#include "channel-interface/ChannelProxyStub.h"
#include "channel-interface/Ottwyn.h"
#include "platform/winapi/Text.h"

namespace Ottwyn {

HRESULT CChannelModule::RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID) {
    HRESULT hr = CAtlModuleT::RegisterServer(bRegTypeLib, pCLSID);
    if (SUCCEEDED(hr) && bRegTypeLib)
        hr = com::TypeLibRegister(LIBID_Ottwyn, kLibraryMajorVersion, kLibraryMinorVersion, 0, L"Ottwyn",
                                  TypeLibraryPath(), Scope());
    return hr;
}

HRESULT CChannelModule::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID) {
    HRESULT hr = S_OK;
    if (bUnRegTypeLib)
        hr = com::TypeLibUnregister(LIBID_Ottwyn, kLibraryMajorVersion, kLibraryMinorVersion, Scope());
    if (SUCCEEDED(hr))
        hr = CAtlModuleT::UnregisterServer(bUnRegTypeLib, pCLSID);
    return hr;
}

com::RegistrationScope CChannelModule::Scope() {
    bool perUser = false;
    ATL::AtlGetPerUserRegistration(&perUser);
    return perUser ? com::RegistrationScope::kUser : com::RegistrationScope::kMachine;
}

std::wstring CChannelModule::LibraryPath() const { return GetModulePath(); }

std::wstring CChannelModule::TypeLibraryPath() const {
    const std::wstring library = LibraryPath();
    const size_t slash = library.rfind(L'/');
    if (slash == std::wstring::npos)
        return {};
    return library.substr(0, slash + 1) + kTypeLibraryFile;
}

}  // namespace Ottwyn

namespace {

Ottwyn::CChannelModule _AtlModule;

// The application script registers nothing of its own.
ATL_REGISTRY_RESOURCE(101, L"HKCR\n{\n}\n");

// The runtime keeps a proxy/stub class object it was given for the life of
// the process, so once one went out the library stays in use.
std::atomic<bool> g_classObjectGiven{false};

const com::ProxyStubEntry* Entries(size_t& count) { return Ottwyn::ChannelProxyStubEntries(count); }

HRESULT RegisterProxyStub() {
    size_t count = 0;
    const com::ProxyStubEntry* entries = Entries(count);
    return com::ProxyStubRegister(entries, count, Ottwyn::CLSID_ChannelProxyStub, _AtlModule.LibraryPath(),
                                  Ottwyn::CChannelModule::Scope());
}

HRESULT UnregisterProxyStub() {
    size_t count = 0;
    const com::ProxyStubEntry* entries = Entries(count);
    return com::ProxyStubUnregister(entries, count, Ottwyn::CLSID_ChannelProxyStub, Ottwyn::CChannelModule::Scope());
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    size_t count = 0;
    const com::ProxyStubEntry* entries = Entries(count);
    HRESULT hr = com::ProxyStubGetClassObject(entries, count, Ottwyn::CLSID_ChannelProxyStub, rclsid, riid, ppv);
    if (hr == S_OK) {
        g_classObjectGiven = true;
        return hr;
    }
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    if (g_classObjectGiven)
        return S_FALSE;
    return _AtlModule.DllCanUnloadNow();
}

STDAPI DllRegisterServer() {
    HRESULT hr = _AtlModule.DllRegisterServer(TRUE);
    if (SUCCEEDED(hr))
        hr = RegisterProxyStub();
    return hr;
}

STDAPI DllUnregisterServer() {
    HRESULT hr = _AtlModule.DllUnregisterServer(TRUE);
    // The proxy/stub keys are written once more before they go, so that a
    // removal finds every key it removes.
    if (SUCCEEDED(hr))
        hr = RegisterProxyStub();
    if (SUCCEEDED(hr))
        hr = UnregisterProxyStub();
    return hr;
}

STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    if (pszCmdLine && winapi::EqualsNoCase(pszCmdLine, L"user"))
        ATL::AtlSetPerUserRegistration(true);
    if (!bInstall)
        return DllUnregisterServer();
    const HRESULT hr = DllRegisterServer();
    if (FAILED(hr))
        DllUnregisterServer();
    return hr;
}
