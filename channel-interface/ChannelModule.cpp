// The exports of the interface library, by name.

#include "channel-interface/ChannelModule.h"

#include "channel-interface/ChannelProxyStub.h"
#include "channel-interface/Ottwyn.h"

namespace Ottwyn {

const ATL::InterfaceLibrary& CChannelModule::Library() {
    // A function-local static is built on the first call, so it is ready even if that call comes
    // while global objects are still being constructed. The returned reference stays valid for as
    // long as the library is loaded.
    static const ATL::InterfaceLibrary library = {&ChannelProxyStubEntries, CLSID_ChannelProxyStub, LIBID_Ottwyn,
                                                  kLibraryMajorVersion,     kLibraryMinorVersion,   L"Ottwyn",
                                                  kTypeLibraryFile};
    return library;
}

}  // namespace Ottwyn

namespace {

// The one module instance of the library; the exports below forward to it, so they share its
// state.
Ottwyn::CChannelModule _AtlModule;

// The application script registers nothing of its own.
ATL_REGISTRY_RESOURCE(101, L"HKCR\n{\n}\n");

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
STDAPI DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
STDAPI DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) { return _AtlModule.DllInstall(bInstall, pszCmdLine); }
