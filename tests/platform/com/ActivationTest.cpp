/*
 * Tests COM activation end to end: the tests write class keys into the registry, then create
 * objects through CoCreateInstance and check the result code or the number the object returns.
 * That number tells which library was loaded, 1 for the user's server and 2 for the machine's.
 * Other tests cover ProgID lookup, starting COM on each thread, unloading of idle libraries and
 * the file time clock. Activation needs both a registered server and a thread on which COM is
 * available.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "LeakCheck.h"
#include "tests/support/TempRoot.h"
#include "TestServerApi.h"
#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/com/TaskMemory.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"

namespace {

const std::wstring kThing = com::GuidToString(CLSID_TestThing);
// A class the test servers do not implement; it stands for an unregistered class, or for one
// registered with the wrong library.
constexpr CLSID kOther = {0x5A1E0D33, 0x29B7, 0x4C7E, {0x9A, 0x11, 0x3D, 0x55, 0x0B, 0x6E, 0x21, 0x03}};

void SetString(HKEY hive, const std::wstring& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes its terminator, hence the added 1.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void RegisterServer(HKEY hive, const CLSID& clsid, const std::string& path) {
    SetString(hive, L"Software\\Classes\\CLSID\\" + com::GuidToString(clsid) + L"\\InprocServer32", nullptr, path);
}

// Creates the object, asks it for its number and releases it again, so no reference is left to
// keep the library loaded. Returns -1 if creation fails; the reason is then in hr when the caller
// passed one.
LONG ValueOf(REFCLSID clsid, HRESULT* hr = nullptr) {
    ITestValue* thing = nullptr;
    const HRESULT result =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, reinterpret_cast<void**>(&thing));
    if (hr)
        *hr = result;
    if (FAILED(result))
        return -1;
    LONG value = 0;
    thing->GetValue(&value);
    thing->Release();
    return value;
}

class ComThread {
public:
    // S_OK means that COM was not yet started on this thread; a leftover initialization from
    // another test would give S_FALSE and fail here.
    ComThread() { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    ~ComThread() { CoUninitialize(); }
};

TEST(Activation, ClassRegisteredPerUserIsFoundBeforeTheMachines) {
    TempRoot root;
    ComThread com;
    RegisterServer(HKEY_LOCAL_MACHINE, CLSID_TestThing, PEXOL_MACHINE_SERVER);
    EXPECT_EQ(ValueOf(CLSID_TestThing), 2);

    RegisterServer(HKEY_CURRENT_USER, CLSID_TestThing, PEXOL_USER_SERVER);
    // The machine's entry names a different class on purpose, so finding CLSID_TestThing below
    // proves that the user's entry was read.
    SetString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Pexol.TestThing.1\\CLSID", nullptr,
              winapi::WideToUtf8(com::GuidToString(kOther)));
    SetString(HKEY_CURRENT_USER, L"Software\\Classes\\Pexol.TestThing.1\\CLSID", nullptr, winapi::WideToUtf8(kThing));
    EXPECT_EQ(ValueOf(CLSID_TestThing), 1);
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(L"Pexol.TestThing.1", &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, CLSID_TestThing));
}

TEST(Activation, ProgIdsBothWays) {
    TempRoot root;
    TaskMemoryLeakCheck leaks;
    const std::wstring classes = L"Software\\Classes\\";
    SetString(HKEY_LOCAL_MACHINE, classes + L"Pexol.TestThing.1\\CLSID", nullptr, winapi::WideToUtf8(kThing));
    // The name without a version has no CLSID of its own, only CurVer, so the lookup takes a
    // second step through Pexol.TestThing.1.
    SetString(HKEY_LOCAL_MACHINE, classes + L"Pexol.TestThing\\CurVer", nullptr, "Pexol.TestThing.1");
    SetString(HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + kThing + L"\\ProgID", nullptr, "Pexol.TestThing.1");
    SetString(HKEY_LOCAL_MACHINE, classes + L"Broken.1\\CLSID", nullptr, "not a guid");

    struct Case {
        const wchar_t* progId;
        HRESULT hr;
    };
    const Case cases[] = {
        {L"Pexol.TestThing.1", S_OK},
        {L"Pexol.TestThing", S_OK},  // through CurVer
        {L"Pexol.Missing", CO_E_CLASSSTRING},
        {L"Broken.1", CO_E_CLASSSTRING},
        {L"", CO_E_CLASSSTRING},
        {L"CLSID\\{5A1E0D32-29B7-4C7E-9A11-3D550B6E2102}", CO_E_CLASSSTRING},  // no paths
    };
    for (const Case& c : cases) {
        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr) << c.progId;
        if (c.hr == S_OK) {
            EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestThing)) << c.progId;
        }
    }
    CLSID viaString{};
    // CLSIDFromString takes a ProgID as well as a GUID in braces.
    EXPECT_EQ(CLSIDFromString(L"Pexol.TestThing", &viaString), S_OK);
    EXPECT_TRUE(IsEqualCLSID(viaString, CLSID_TestThing));

    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestThing, &progId), S_OK);
    EXPECT_STREQ(progId, L"Pexol.TestThing.1");
    // The string belongs to the caller and is freed before progId is used again for the next call.
    CoTaskMemFree(progId);
    EXPECT_EQ(ProgIDFromCLSID(kOther, &progId), REGDB_E_CLASSNOTREG);
}

TEST(Activation, ServersAreLoadedByAbsolutePathOnly) {
    TempRoot root;
    ComThread com;
    struct Case {
        std::string path;
        HRESULT hr;
    };
    // Error 126 is ERROR_MOD_NOT_FOUND. The relative paths fail with it even though the same
    // library loads by its full path in the first case.
    const Case cases[] = {
        {"\"" PEXOL_USER_SERVER "\"", S_OK},  // quoted, as %MODULE% writes it
        {"libpexol_com_test_server_user.so", HRESULT_FROM_WIN32(126)},
        {"./libpexol_com_test_server_user.so", HRESULT_FROM_WIN32(126)},
        {"/nonexistent/server.so", HRESULT_FROM_WIN32(126)},
        {PEXOL_COM_LIBRARY, CO_E_ERRORINDLL},  // a library without the exports
    };
    for (const Case& c : cases) {
        // Each pass overwrites the same default value, so the next activation has to read the new
        // path.
        RegisterServer(HKEY_LOCAL_MACHINE, CLSID_TestThing, c.path);
        HRESULT hr = S_OK;
        ValueOf(CLSID_TestThing, &hr);
        EXPECT_EQ(hr, c.hr) << c.path;
    }
    HRESULT hr = S_OK;
    ValueOf(kOther, &hr);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    // Now the class has a server, but that server does not know it: the error comes from the
    // library's class lookup and no longer from the registry.
    RegisterServer(HKEY_LOCAL_MACHINE, kOther, PEXOL_USER_SERVER);
    ValueOf(kOther, &hr);
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
}

TEST(Activation, ThreadsStartCom) {
    TempRoot root;
    RegisterServer(HKEY_LOCAL_MACHINE, CLSID_TestThing, PEXOL_USER_SERVER);
    // COM is started per thread, so a new thread gives a known state: not initialized, whatever
    // the test's own thread has done.
    std::thread([] {
        HRESULT hr = S_OK;
        ValueOf(CLSID_TestThing, &hr);
        EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // A repeated start in the same mode succeeds with S_FALSE and counts; the refused change
        // of mode after it does not. Two starts therefore need the two CoUninitialize calls below.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(ValueOf(CLSID_TestThing), 1);
        CoUninitialize();
        CoUninitialize();
    }).join();

    // A thread of its own is part of the multithreaded apartment another
    // thread has set up.
    ComThread com;
    // This thread never calls CoInitializeEx itself, yet creation works as long as com above is
    // alive.
    std::thread([] { EXPECT_EQ(ValueOf(CLSID_TestThing), 1); }).join();
}

TEST(Activation, UnusedLibrariesAreUnloaded) {
    TempRoot root;
    ComThread com;
    RegisterServer(HKEY_LOCAL_MACHINE, CLSID_TestThing, PEXOL_MACHINE_SERVER);
    ITestValue* thing = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_ITestValue, reinterpret_cast<void**>(&thing)),
              S_OK);
    auto loaded = [] {
        // RTLD_NOLOAD returns a handle only if the library is already loaded. That handle adds a
        // reference, which must be closed again or the check itself would keep the library in
        // memory.
        void* handle = dlopen(PEXOL_MACHINE_SERVER, RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    };
    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded()) << "an object is alive";
    thing->Release();
    // The same call as before, but with the last object released the library may now go.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(loaded());
}

TEST(Activation, FileTimeNowIsUtcSince1601) {
    FILETIME ft{};
    ASSERT_EQ(CoFileTimeNow(&ft), S_OK);
    // Joins the two halves into one count of 100-nanosecond ticks: a high part of 1 and a low part
    // of 0 give 4294967296.
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Subtracts the ticks between 1601 and 1970, then divides by the ten million ticks in a
    // second.
    const unsigned long long unixSeconds = (ticks - 116444736000000000ull) / 10000000ull;
    EXPECT_NEAR(static_cast<double>(unixSeconds), static_cast<double>(time(nullptr)), 2.0);
}

}  // namespace
