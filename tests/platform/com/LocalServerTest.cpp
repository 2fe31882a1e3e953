// Local-server activation, class objects offered to other processes, the
// server's end, and who may connect.

#include <pwd.h>

#include "RemoteFixture.h"
#include "platform/com/Guid.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"

namespace {

using ATL::CComPtr;

std::string CommandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

std::string LinkOf(REFCLSID clsid) {
    return com::RemoteDirectory() + "/" + winapi::WideToUtf8(com::GuidToString(clsid));
}

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void SetClassesValue(const std::wstring& path, const wchar_t* name, DWORD type, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.data()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

HRESULT Probe(REFCLSID clsid, int uid = -1) {
    ChildProcess probe({PEXOL_TEST_CLIENT, "probe", winapi::WideToUtf8(com::GuidToString(clsid))}, uid);
    const std::string line = probe.ReadLine();
    EXPECT_EQ(probe.Wait(), 0);
    return line.empty() ? E_UNEXPECTED : static_cast<HRESULT>(std::stoul(line, nullptr, 16));
}

class Factory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    ULONG References() const { return refs_; }

private:
    std::atomic<ULONG> refs_{1};
};

TEST_F(RemoteTest, ActivationStartsTheServerOnceAndItEndsAfterTheLastRelease) {
    CComPtr<ITestRemote> first = Create();
    ASSERT_TRUE(first);
    const pid_t server = ServerPid(first);
    EXPECT_NE(server, getpid());
    EXPECT_NE(CommandLineOf(server).find(" -Embedding"), std::string::npos) << CommandLineOf(server);
    CComPtr<ITestRemote> second = Create();
    ASSERT_TRUE(second);
    EXPECT_EQ(ServerPid(second), server);
    EXPECT_TRUE(Exists(LinkOf(CLSID_TestRemote)));

    first.Release();
    second.Release();
    // The shutdown time-out here is 400 ms (5000 ms by default).
    EXPECT_TRUE(Eventually([&] { return ProcessGone(server); }));
    EXPECT_FALSE(Exists(LinkOf(CLSID_TestRemote)));
    // A new activation starts a new server.
    CComPtr<ITestRemote> third = Create();
    ASSERT_TRUE(third);
    EXPECT_NE(ServerPid(third), server);
}

TEST_F(RemoteTest, ActivationFailures) {
    struct Case {
        const char* what;
        const wchar_t* localServer;  // nullptr: no LocalServer32
        HRESULT expected;
    };
    const Case cases[] = {
        {"not registered", nullptr, REGDB_E_CLASSNOTREG},
        {"program missing", L"\"/nonexistent/server\" -x", CO_E_SERVER_EXEC_FAILURE},
        {"program ends without registering", L"/bin/true", CO_E_SERVER_EXEC_FAILURE},
        {"no absolute path", L"true", CO_E_SERVER_EXEC_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring key = L"CLSID\\" + com::GuidToString(CLSID_TestInTestProcess);
        if (c.localServer)
            SetClassesValue(key + L"\\LocalServer32", nullptr, REG_SZ, c.localServer);
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestInTestProcess, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
                  c.expected);
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(RemoteTest, ClassObjectsAreOfferedOnlyWhileRegisteredAndResumed) {
    Factory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestInTestProcess, &factory, CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
              S_OK);
    // This process finds its own class object at once.
    CComPtr<IClassFactory> local;
    ASSERT_EQ(CoGetClassObject(CLSID_TestInTestProcess, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&local)),
              S_OK);
    EXPECT_EQ(local.p, static_cast<IClassFactory*>(&factory));
    local.Release();

    EXPECT_EQ(Probe(CLSID_TestInTestProcess), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_EQ(Probe(CLSID_TestInTestProcess), S_OK);
    ASSERT_EQ(CoSuspendClassObjects(), S_OK);
    EXPECT_EQ(Probe(CLSID_TestInTestProcess), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(Probe(CLSID_TestInTestProcess), REGDB_E_CLASSNOTREG);
    // The probes' references went with them.
    EXPECT_TRUE(Eventually([&] { return factory.References() == 1; }));
}

TEST_F(RemoteTest, OtherUsersConnectOnlyWhenListedForTheApplication) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a probe as another user";
    passwd* nobody = getpwnam("nobody");
    const int other = nobody ? static_cast<int>(nobody->pw_uid) : 65534;
    struct Case {
        const char* what;
        const wchar_t* allowed;  // REG_MULTI_SZ text without its final NUL; nullptr: no value
        HRESULT expected;
    };
    const std::wstring otherId = std::to_wstring(other);
    const std::wstring someoneElse = std::to_wstring(other - 1) + std::wstring(1, L'\0') + L"root";
    const std::wstring beyondUids = std::to_wstring((uint64_t{1} << 32) + static_cast<uint64_t>(other));
    const Case cases[] = {
        {"nobody listed", nullptr, E_ACCESSDENIED},
        {"a number no uid can have", beyondUids.c_str(), E_ACCESSDENIED},
        {"others listed, socket open, credentials refused", someoneElse.c_str(), E_ACCESSDENIED},
        {"listed by number", otherId.c_str(), S_OK},
        {"listed by name", L"nobody", S_OK},
    };
    const std::wstring appId = L"AppID\\" PEXOL_TEST_REMOTE_APPID_W;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.allowed) {
            std::wstring value = c.allowed;
            value.push_back(L'\0');
            SetClassesValue(appId, L"AllowedUsers", REG_MULTI_SZ, value);
        }
        // The list is read when the server registers its classes: a new server each time.
        CComPtr<ITestRemote> remote = Create();
        ASSERT_TRUE(remote);
        const pid_t server = ServerPid(remote);
        EXPECT_EQ(Probe(CLSID_TestRemote, other), c.expected);
        kill(server, SIGKILL);
        ASSERT_TRUE(Eventually([&] { return ProcessGone(server); }));
    }
}

}  // namespace
