/*
 * Loads a COM server library with dlopen and drives it through its exported entry points, as a
 * registrar and a client would. One test registers the server for the machine, creates an object
 * by its ProgID, follows when the library may be unloaded, and unregisters it again. The other
 * installs and removes it for the current user. Both read the registry after each step to see
 * which keys were written or removed.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "AtlTestServerApi.h"
#include "RegistryProbe.h"
#include "platform/atl/Atl.h"
#include "tests/support/TempRoot.h"

namespace {

class ServerLibrary {
public:
    // A constructor cannot use the fatal ASSERT macros, so a failed load is only recorded here and
    // the tests assert on the entry points they look up.
    ServerLibrary() : handle_(dlopen(PEXOL_ATL_TEST_SERVER, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    ~ServerLibrary() {
        if (handle_)
            dlclose(handle_);
    }
    ServerLibrary(const ServerLibrary&) = delete;
    ServerLibrary& operator=(const ServerLibrary&) = delete;
    template <class F>
    F* Get(const char* name) {
        // The caller supplies the function's type; dlsym knows only the name, so a wrong signature
        // would not be noticed here.
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

const std::wstring kClassKey = L"Software\\Classes\\CLSID\\" ATL_THING_CLSID_TEXT;
const std::wstring kAppIdKey = L"Software\\Classes\\AppID\\" ATL_THING_APPID_TEXT;

TEST(AtlDllModule, RegistersItsClassesAndServesThem) {
    TempRoot root;
    // Declared after the root, so the library is closed before the root goes away.
    ServerLibrary server;
    auto* registerServer = server.Get<HRESULT()>("DllRegisterServer");
    auto* unregisterServer = server.Get<HRESULT()>("DllUnregisterServer");
    auto* canUnload = server.Get<HRESULT()>("DllCanUnloadNow");
    auto* getClassObject = server.Get<HRESULT(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
    ASSERT_TRUE(registerServer && unregisterServer && canUnload && getClassObject);

    ASSERT_EQ(registerServer(), S_OK);
    // The module's path is stored inside double quotes, so the expected text is built with them.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kClassKey + L"\\InprocServer32"),
              std::string("\"") + PEXOL_ATL_TEST_SERVER + "\"");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kClassKey, "AppID"), winapi::WideToUtf8(ATL_THING_APPID_TEXT));
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppIdKey), "AtlTestServer");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));

    void* none = nullptr;
    // This class id is not one the server hands out; the entry point is called directly, before
    // COM is initialized.
    EXPECT_EQ(getClassObject(CLSID_TestThing, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        // The inner scope makes the smart pointers release their objects before the final unload
        // check and before CoUninitialize.
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(L"Pexol.AtlThing.1", &clsid), S_OK);
        CComPtr<ITestValue> thing;
        ASSERT_EQ(thing.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        LONG value = 0;
        thing->GetValue(&value);
        EXPECT_EQ(value, 3);
        EXPECT_EQ(canUnload(), S_FALSE);

        CComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        CComPtr<IUnknown> inner;
        // Passing an outer object asks for aggregation, which this class refuses.
        EXPECT_EQ(factory->CreateInstance(thing, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                  CLASS_E_NOAGGREGATION);
        // The lock must keep the server loaded after the object is released; the unload check
        // turns to S_OK only when lock, object and factory are all gone.
        factory->LockServer(TRUE);
        thing.Release();
        EXPECT_EQ(canUnload(), S_FALSE);
        factory->LockServer(FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);
    CoUninitialize();

    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Pexol.AtlThing.1"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppIdKey));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID"));  // NoRemove
}

TEST(AtlDllModule, InstallForTheUserWritesOnlyTheUsersKeys) {
    TempRoot root;
    ServerLibrary server;
    auto* install = server.Get<HRESULT(BOOL, LPCWSTR)>("DllInstall");
    ASSERT_TRUE(install);
    // The same command line must go with the removal below, so that it looks for the keys under
    // the user and not the machine.
    ASSERT_EQ(install(TRUE, L"user"), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kClassKey + L"\\InprocServer32"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\Pexol.AtlThing.1"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Pexol.AtlThing.1"));
    ASSERT_EQ(install(FALSE, L"user"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));
}

}  // namespace
