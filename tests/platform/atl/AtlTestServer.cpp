// An in-process server built with the ATL layer: module, object map,
// registration scripts.

#include "AtlTestServerApi.h"
#include "platform/atl/Atl.h"

namespace {

// The module's own script, tied to the module by the id 101 in DECLARE_REGISTRY_APPID_RESOURCEID.
// That macro also supplies the text that replaces %APPID%.
ATL_REGISTRY_RESOURCE(101,
                      LR"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'AtlTestServer'
  }
}
)");

// The CLSID is spelled out as text here and must stay equal to CLSID_AtlThing; otherwise
// activation looks for a key this script never writes.
ATL_REGISTRY_RESOURCE(106,
                      LR"(
HKCR
{
  Pexol.AtlThing.1 = s 'AtlThing Class'
  {
    CLSID = s '{6B2F1E40-3AC8-4D8F-AB22-4E661C7F3201}'
  }
  NoRemove CLSID
  {
    ForceRemove {6B2F1E40-3AC8-4D8F-AB22-4E661C7F3201} = s 'AtlThing Class'
    {
      ProgID = s 'Pexol.AtlThing.1'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Free'
      }
      val AppID = s '%APPID%'
    }
  }
}
)");

class CAtlThing : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CAtlThing, &CLSID_AtlThing>,
                  public ITestValue {
public:
    DECLARE_REGISTRY_RESOURCEID(106)
    BEGIN_COM_MAP(CAtlThing)
    COM_INTERFACE_ENTRY(ITestValue)
    END_COM_MAP()

    STDMETHOD(GetValue)(LONG* value) override {
        *value = 3;
        return S_OK;
    }
};

class CAtlTestServerModule : public CAtlDllModuleT<CAtlTestServerModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{6B2F1E40-3AC8-4D8F-AB22-4E661C7F3202}")
};

CAtlTestServerModule _AtlModule;
// Enters the class in the module's object map, through which DllGetClassObject finds its factory
// and DllRegisterServer its script.
OBJECT_ENTRY_AUTO(CLSID_AtlThing, CAtlThing)

}  // namespace

STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer() { return _AtlModule.DllRegisterServer(); }

STDAPI DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }

// "user" registers for the current user only.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    // Only the first letter counts: "user" and "U" both select the current user, while null or an
    // empty string selects the machine.
    const bool perUser = pszCmdLine && (pszCmdLine[0] == L'u' || pszCmdLine[0] == L'U');
    AtlSetPerUserRegistration(perUser);
    const HRESULT hr = bInstall ? DllRegisterServer() : DllUnregisterServer();
    // The setting outlasts the call, so it is put back after success and failure alike; a later
    // plain DllRegisterServer would otherwise still register for the user.
    AtlSetPerUserRegistration(false);
    return hr;
}
