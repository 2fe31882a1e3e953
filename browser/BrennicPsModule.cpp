// The exports of the browser's interface library, by name: its class
// object and its registration (the interfaces, the proxy/stub class and
// the type library file beside the program).

#include <atomic>
#include <string>

#include "browser/BrennicLib.h"
#include "browser/BrennicProxyStub.h"
#include "platform/atl/DllModule.h"
#include "platform/winapi/Text.h"

namespace {

class CBrennicPsModule : public ATL::CAtlDllModuleT<CBrennicPsModule> {
public:
    static com::RegistrationScope Scope() {
        bool perUser = false;
        ATL::AtlGetPerUserRegistration(&perUser);
        return perUser ? com::RegistrationScope::kUser : com::RegistrationScope::kMachine;
    }
    std::wstring TypeLibraryPath() const {
        const std::wstring library = GetModulePath();
        const size_t slash = library.rfind(L'/');
        return slash == std::wstring::npos ? std::wstring() : library.substr(0, slash + 1) + Brennic::kTypeLibraryFile;
    }
};

CBrennicPsModule _AtlModule;

// The runtime keeps a proxy/stub class object it was given for the life of
// the process, so once one went out the library stays in use.
std::atomic<bool> g_classObjectGiven{false};

HRESULT RegisterProxyStub() {
    size_t count = 0;
    const com::ProxyStubEntry* entries = Brennic::BrennicProxyStubEntries(count);
    return com::ProxyStubRegister(entries, count, Brennic::CLSID_BrennicProxyStub, _AtlModule.GetModulePath(),
                                  CBrennicPsModule::Scope());
}

HRESULT UnregisterProxyStub() {
    size_t count = 0;
    const com::ProxyStubEntry* entries = Brennic::BrennicProxyStubEntries(count);
    return com::ProxyStubUnregister(entries, count, Brennic::CLSID_BrennicProxyStub, CBrennicPsModule::Scope());
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    size_t count = 0;
    const com::ProxyStubEntry* entries = Brennic::BrennicProxyStubEntries(count);
    const HRESULT hr = com::ProxyStubGetClassObject(entries, count, Brennic::CLSID_BrennicProxyStub, rclsid, riid, ppv);
    if (hr == S_OK)
        g_classObjectGiven = true;
    return hr;
}

STDAPI DllCanUnloadNow() { return g_classObjectGiven ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() {
    HRESULT hr =
        com::TypeLibRegister(Brennic::LIBID_BrennicLib, Brennic::kLibraryMajorVersion, Brennic::kLibraryMinorVersion, 0,
                             L"BrennicLib", _AtlModule.TypeLibraryPath(), CBrennicPsModule::Scope());
    if (SUCCEEDED(hr))
        hr = RegisterProxyStub();
    return hr;
}

STDAPI DllUnregisterServer() {
    HRESULT hr = com::TypeLibUnregister(Brennic::LIBID_BrennicLib, Brennic::kLibraryMajorVersion,
                                        Brennic::kLibraryMinorVersion, CBrennicPsModule::Scope());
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
