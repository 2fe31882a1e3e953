#pragma once
// The module of an interface library: its class object is the proxy/stub
// class of its interfaces (besides any classes of its object map), and
// registering it writes the type library file beside it, the interfaces
// and that class; unregistering removes them again.
//
//   class CThingPsModule : public ATL::CProxyStubDllModuleT<CThingPsModule> {
//    public:
//     static const ATL::InterfaceLibrary& Library();
//   };
//   CThingPsModule _AtlModule;
//   STDAPI DllGetClassObject(REFCLSID c, REFIID i, LPVOID* p) { return _AtlModule.DllGetClassObject(c, i, p); }
//   STDAPI DllInstall(BOOL b, LPCWSTR l) { return _AtlModule.DllInstall(b, l); }
//   ... (DllCanUnloadNow, DllRegisterServer, DllUnregisterServer alike)

#include <atomic>
#include <string>

#include "platform/atl/DllModule.h"
#include "platform/com/ProxyStub.h"
#include "platform/winapi/Text.h"

namespace ATL {

// What an interface library serves.
struct InterfaceLibrary {
    const com::ProxyStubEntry* (*entries)(size_t& count);
    CLSID proxyStubClass;
    GUID libraryId;
    WORD majorVersion;
    WORD minorVersion;
    // The type library's name, and its file beside this library.
    const wchar_t* name;
    const wchar_t* typeLibraryFile;
};

template <class T>
class CProxyStubDllModuleT : public CAtlDllModuleT<T> {
public:
    // Where registration writes, from the module's per-user switch.
    static com::RegistrationScope Scope() {
        bool perUser = false;
        AtlGetPerUserRegistration(&perUser);
        return perUser ? com::RegistrationScope::kUser : com::RegistrationScope::kMachine;
    }
    // The absolute path of this library and of its type library file.
    std::wstring LibraryPath() const { return this->GetModulePath(); }
    std::wstring TypeLibraryPath() const {
        const std::wstring library = LibraryPath();
        const size_t slash = library.rfind(L'/');
        if (slash == std::wstring::npos)
            return {};
        return library.substr(0, slash + 1) + T::Library().typeLibraryFile;
    }

    // The application script and object map, then the type library.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pCLSID = nullptr) {
        HRESULT hr = CAtlModuleT<T>::RegisterServer(bRegTypeLib, pCLSID);
        const InterfaceLibrary& library = T::Library();
        if (SUCCEEDED(hr) && bRegTypeLib)
            hr = com::TypeLibRegister(library.libraryId, library.majorVersion, library.minorVersion, 0, library.name,
                                      TypeLibraryPath(), Scope());
        return hr;
    }
    HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE, const CLSID* pCLSID = nullptr) {
        HRESULT hr = S_OK;
        const InterfaceLibrary& library = T::Library();
        if (bUnRegTypeLib)
            hr = com::TypeLibUnregister(library.libraryId, library.majorVersion, library.minorVersion, Scope());
        if (SUCCEEDED(hr))
            hr = CAtlModuleT<T>::UnregisterServer(bUnRegTypeLib, pCLSID);
        return hr;
    }

    // The exports of the library.
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
        size_t count = 0;
        const InterfaceLibrary& library = T::Library();
        const com::ProxyStubEntry* entries = library.entries(count);
        const HRESULT hr = com::ProxyStubGetClassObject(entries, count, library.proxyStubClass, rclsid, riid, ppv);
        if (hr == S_OK)
            m_classObjectGiven = true;
        // Only another class is looked for in the object map: the
        // proxy/stub class's own answer stands.
        if (hr != CLASS_E_CLASSNOTAVAILABLE)
            return hr;
        return CAtlDllModuleT<T>::DllGetClassObject(rclsid, riid, ppv);
    }
    HRESULT DllCanUnloadNow() { return m_classObjectGiven ? S_FALSE : CAtlDllModuleT<T>::DllCanUnloadNow(); }
    HRESULT DllRegisterServer() {
        HRESULT hr = CAtlDllModuleT<T>::DllRegisterServer(TRUE);
        if (SUCCEEDED(hr))
            hr = RegisterProxyStub();
        return hr;
    }
    HRESULT DllUnregisterServer() {
        HRESULT hr = CAtlDllModuleT<T>::DllUnregisterServer(TRUE);
        // The proxy/stub keys are written once more before they go, so that
        // a removal finds every key it removes.
        if (SUCCEEDED(hr))
            hr = RegisterProxyStub();
        if (SUCCEEDED(hr))
            hr = UnregisterProxyStub();
        return hr;
    }
    // "user" registers for the current user alone; a failed installation
    // leaves nothing behind.
    HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
        if (pszCmdLine && winapi::EqualsNoCase(pszCmdLine, L"user"))
            AtlSetPerUserRegistration(true);
        if (!bInstall)
            return DllUnregisterServer();
        const HRESULT hr = DllRegisterServer();
        if (FAILED(hr))
            DllUnregisterServer();
        return hr;
    }

private:
    HRESULT RegisterProxyStub() {
        size_t count = 0;
        const InterfaceLibrary& library = T::Library();
        const com::ProxyStubEntry* entries = library.entries(count);
        return com::ProxyStubRegister(entries, count, library.proxyStubClass, LibraryPath(), Scope());
    }
    HRESULT UnregisterProxyStub() {
        size_t count = 0;
        const InterfaceLibrary& library = T::Library();
        const com::ProxyStubEntry* entries = library.entries(count);
        return com::ProxyStubUnregister(entries, count, library.proxyStubClass, Scope());
    }

    // The runtime keeps a proxy/stub class object it was given for the life
    // of the process, so once one went out the library stays in use.
    std::atomic<bool> m_classObjectGiven{false};
};

}  // namespace ATL
