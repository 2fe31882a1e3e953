// The exports of the browser's interface library, by name: its class
// object and its registration (the interfaces, the proxy/stub class and
// the type library file beside the program).

#include "browser/BrennicLib.h"
#include "browser/BrennicProxyStub.h"
#include "platform/atl/ProxyStubModule.h"

namespace {

class CBrennicPsModule : public ATL::CProxyStubDllModuleT<CBrennicPsModule> {
public:
    static const ATL::InterfaceLibrary& Library() {
        static const ATL::InterfaceLibrary library = {
            &Brennic::BrennicProxyStubEntries, Brennic::CLSID_BrennicProxyStub, Brennic::LIBID_BrennicLib,
            Brennic::kLibraryMajorVersion,     Brennic::kLibraryMinorVersion,   L"BrennicLib",
            Brennic::kTypeLibraryFile};
        return library;
    }
};

CBrennicPsModule _AtlModule;

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
STDAPI DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
STDAPI DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) { return _AtlModule.DllInstall(bInstall, pszCmdLine); }
