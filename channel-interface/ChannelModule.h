#pragma once
// The module of the interface library: it holds no objects of its own, its
// one class is the proxy/stub class of the channel interface. It registers
// the interfaces, that class and the type library, and removes them again.

#include "platform/atl/DllModule.h"
#include "platform/com/ProxyStub.h"

namespace Ottwyn {

class CChannelModule : public ATL::CAtlDllModuleT<CChannelModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{131F4A93-F7ED-4271-A6EF-4AB55EB8A651}")

    // The (empty) application script and object map, then the type library
    // beside this library.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pCLSID = nullptr);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE, const CLSID* pCLSID = nullptr);

    // Where registration writes, from the module's per-user switch.
    static com::RegistrationScope Scope();
    // The absolute path of this library and of its type library file.
    std::wstring LibraryPath() const;
    std::wstring TypeLibraryPath() const;
};

}  // namespace Ottwyn
