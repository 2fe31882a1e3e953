#pragma once
// The module classes of an image with creatable classes: CAtlModuleT
// (replacements, application identifier) and CAtlDllModuleT (the exports
// of an in-process server library).
//
//   class CThingModule : public ATL::CAtlDllModuleT<CThingModule> {
//    public:
//     DECLARE_REGISTRY_APPID_RESOURCEID(101, "{...}")
//   };
//   CThingModule _AtlModule;
//   OBJECT_ENTRY_AUTO(CLSID_Thing, CThing)
//   STDAPI DllGetClassObject(REFCLSID c, REFIID i, LPVOID* p) { return _AtlModule.DllGetClassObject(c, i, p); }
//   ...

#include "platform/atl/ComObject.h"

namespace ATL {

// One creatable class of the image.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
    HRESULT (*pfnCreateClassObject)(REFIID riid, void** ppv);
    _ATL_OBJMAP_ENTRY* next;
};

void _AtlAddObjectMapEntry(_ATL_OBJMAP_ENTRY* entry);
// In the order the entries were added.
_ATL_OBJMAP_ENTRY* _AtlObjectMapFirst();

struct _AtlObjectMapAdder {
    explicit _AtlObjectMapAdder(_ATL_OBJMAP_ENTRY* entry) { _AtlAddObjectMapEntry(entry); }
};

template <class T>
class CAtlModuleT : public CAtlModule {
public:
    HRESULT AddCommonRGSReplacements(std::map<std::wstring, std::wstring>& replacements) override {
        HRESULT hr = CAtlModule::AddCommonRGSReplacements(replacements);
        if constexpr (requires { T::GetAppId(); })
            replacements[L"APPID"] = T::GetAppId();
        return hr;
    }
    // The application identifier's script; DECLARE_REGISTRY_APPID_RESOURCEID
    // in T gives one.
    static HRESULT UpdateRegistryAppId(BOOL) { return S_OK; }

    // Registers the application identifier, then every class of the map
    // (or only *pCLSID). Type libraries are not registered here.
    HRESULT RegisterServer(BOOL /*bRegTypeLib*/ = FALSE, const CLSID* pCLSID = nullptr) {
        HRESULT hr = T::UpdateRegistryAppId(TRUE);
        for (_ATL_OBJMAP_ENTRY* e = _AtlObjectMapFirst(); SUCCEEDED(hr) && e; e = e->next)
            if (!pCLSID || IsEqualCLSID(*pCLSID, *e->pclsid))
                hr = e->pfnUpdateRegistry(TRUE);
        return hr;
    }
    HRESULT UnregisterServer(BOOL /*bUnRegTypeLib*/ = FALSE, const CLSID* pCLSID = nullptr) {
        HRESULT hr = S_OK;
        for (_ATL_OBJMAP_ENTRY* e = _AtlObjectMapFirst(); SUCCEEDED(hr) && e; e = e->next)
            if (!pCLSID || IsEqualCLSID(*pCLSID, *e->pclsid))
                hr = e->pfnUpdateRegistry(FALSE);
        if (SUCCEEDED(hr))
            hr = T::UpdateRegistryAppId(FALSE);
        return hr;
    }
};

template <class T>
class CAtlDllModuleT : public CAtlModuleT<T> {
public:
    HRESULT DllCanUnloadNow() { return this->GetLockCount() > 0 ? S_FALSE : S_OK; }
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
        return static_cast<T*>(this)->GetClassObject(rclsid, riid, ppv);
    }
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        for (_ATL_OBJMAP_ENTRY* e = _AtlObjectMapFirst(); e; e = e->next)
            if (IsEqualCLSID(rclsid, *e->pclsid))
                return e->pfnCreateClassObject(riid, ppv);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) { return static_cast<T*>(this)->RegisterServer(bRegTypeLib); }
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) {
        return static_cast<T*>(this)->UnregisterServer(bUnRegTypeLib);
    }
};

}  // namespace ATL

// In the module class: its application identifier (a braced GUID text) and
// the resource number of the script registering it.
#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                                                              \
    static LPCOLESTR GetAppId() { return L"" appid; }                                                                \
    static LPCOLESTR GetAppIdT() { return GetAppId(); }                                                              \
    static HRESULT UpdateRegistryAppId(BOOL bRegister) {                                                             \
        return ::ATL::_pAtlModule ? ::ATL::_pAtlModule->UpdateRegistryFromResource(resid, bRegister) : E_UNEXPECTED; \
    }
#define DECLARE_LIBID(libid) \
    static const GUID& GetLibraryId() { return libid; }

// Adds class to the image's object map under clsid: it gets a class object
// and registers with its UpdateRegistry.
#define OBJECT_ENTRY_AUTO(clsid, class)                                             \
    static ::ATL::_ATL_OBJMAP_ENTRY PEXOL_ATL_CONCAT(_atlObjMapEntry, __LINE__) = { \
        &(clsid), &class ::UpdateRegistry, &class ::CreateClassObject, nullptr};    \
    static const ::ATL::_AtlObjectMapAdder PEXOL_ATL_CONCAT(_atlObjMapAdder,        \
                                                            __LINE__)(&PEXOL_ATL_CONCAT(_atlObjMapEntry, __LINE__));
