// Local-server activation, class objects offered to other processes, the
// server's end, and who may connect.

#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "RemoteFixture.h"
#include "platform/com/Guid.h"
#include "platform/com/RemoteInternal.h"
#include "platform/com/RunFolder.h"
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
    // It holds none of this process's standard streams: a reader of the
    // client's output through a pipe sees its end when the client ends,
    // not when the server has outlived it.
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(server) + "/fd/" + std::to_string(fd), error),
                  "/dev/null")
            << fd;
    }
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

// A client that started the server may take longer than the server's idle
// time to reach it (a loaded machine): as long as that client's start is
// under way (it holds the class's start lock, as activation does from
// before the start until its request is answered), the server waits for it
// instead of ending as unused. Here the test is that client: it starts the
// program as COM does, sees the server look at the start after its idle
// time, and then reaches that same server.
TEST_F(RemoteTest, AServerWaitsForTheClientThatStartedIt) {
    ASSERT_EQ(com::detail::CheckRunFolders(true), com::detail::FolderCheck::kFine);
    const std::string lockPath = LinkOf(CLSID_TestRemote) + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // The server reads the lock only to see whether a start is under way.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, lockPath.c_str(), IN_CLOSE_NOWRITE), 0);

    ChildProcess server({PEXOL_TEST_SERVER, "-Embedding"});
    pollfd looked{watch, POLLIN, 0};
    EXPECT_EQ(poll(&looked, 1, 60000), 1) << "the server never waited for its client";
    close(watch);
    EXPECT_FALSE(ProcessGone(server.pid()));
    close(lock);

    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    EXPECT_EQ(ServerPid(remote), server.pid());
}

// A server takes its socket away when it ends; one killed before it could
// leaves it behind, and the next server to start takes it away, but only
// when its process is gone and nobody listens there.
TEST_F(RemoteTest, SocketsOfEndedServersDoNotStayInTheRunFolder) {
    CComPtr<ITestRemote> remote = Create();
    ASSERT_TRUE(remote);
    const pid_t server = ServerPid(remote);
    const std::string serverSocket = com::RemoteDirectory() + "/" + std::to_string(server) + ".sock";
    EXPECT_TRUE(Exists(serverSocket));
    remote.Release();
    EXPECT_TRUE(Eventually([&] { return ProcessGone(server); }));
    EXPECT_FALSE(Exists(serverSocket));

    // Sockets named for processes that are gone: one nobody listens at, one
    // still served; and one of a live process whose listener has closed.
    auto deadPid = [] {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    };
    auto bound = [](const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    const std::string folder = com::RemoteDirectory();
    const std::string stale = folder + "/" + std::to_string(deadPid()) + ".sock";
    const std::string served = folder + "/" + std::to_string(deadPid()) + ".sock";
    const std::string live = folder + "/" + std::to_string(getppid()) + ".sock";
    const std::string staleLink = folder + "/{00000000-0000-0000-0000-0000000000AA}";
    close(bound(stale));
    const int listener = bound(served);
    ASSERT_EQ(listen(listener, 1), 0);
    close(bound(live));
    ASSERT_EQ(symlink(stale.substr(folder.size() + 1).c_str(), staleLink.c_str()), 0);

    Factory factory;
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_TestInTestProcess, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    EXPECT_FALSE(Exists(stale));
    EXPECT_FALSE(Exists(staleLink));
    EXPECT_TRUE(Exists(served));
    EXPECT_TRUE(Exists(live));
    EXPECT_TRUE(Exists(folder + "/" + std::to_string(getpid()) + ".sock"));
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    close(listener);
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

// Once its last class is revoked a process offers nothing: its socket goes
// with the links, and a class registered later meets the run folders as
// they are by then, checked afresh.
TEST_F(RemoteTest, AClassRegisteredAfterTheLastWasRevokedMeetsTheRunFoldersAsTheyAreNow) {
    struct Case {
        const char* what;
        void (*change)(const std::string& run);
        HRESULT expected;
    };
    const Case cases[] = {
        {"run/ taken away", [](const std::string& run) { std::filesystem::remove_all(run); }, S_OK},
        {"run/com opened to everyone", [](const std::string& run) { chmod((run + "/com").c_str(), 0777); },
         E_ACCESSDENIED},
    };
    const std::string run = root_.path() + "/run";
    const std::string ownSocket = com::RemoteDirectory() + "/" + std::to_string(getpid()) + ".sock";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Factory factory;
        DWORD cookie = 0;
        ASSERT_EQ(
            CoRegisterClassObject(CLSID_TestInTestProcess, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
        EXPECT_EQ(Probe(CLSID_TestInTestProcess), S_OK);
        ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
        EXPECT_FALSE(Exists(ownSocket));
        EXPECT_FALSE(Exists(LinkOf(CLSID_TestInTestProcess)));

        c.change(run);
        const HRESULT again =
            CoRegisterClassObject(CLSID_TestInTestProcess, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        EXPECT_EQ(again, c.expected);
        if (SUCCEEDED(again)) {
            EXPECT_EQ(Probe(CLSID_TestInTestProcess), S_OK);
            EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        }
        EXPECT_TRUE(Eventually([&] { return factory.References() == 1; }));
        std::filesystem::remove_all(run);
    }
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

uid_t Nobody() {
    passwd* nobody = getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

// Whoever can write into run/ or run/com can put a server of theirs in front
// of this user's clients: such folders are refused on both sides, before a
// server is started or reached.
TEST_F(RemoteTest, RunFoldersOthersCouldWriteAreRefused) {
    struct Case {
        const char* what;
        mode_t run, com;
        bool comIsLink = false;
        bool comOwnedByNobody = false;
    };
    const Case cases[] = {
        {"run/ open to everyone", 0777, 0711},
        {"run/com writable by the group", 0711, 0731},
        {"run/com listable by others", 0711, 0715},
        {"run/com a link to a fitting folder", 0711, 0711, true},
        {"run/com owned by another user", 0711, 0711, false, true},
    };
    const std::string run = root_.path() + "/run";
    const std::string com = run + "/com";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.comOwnedByNobody && geteuid() != 0)
            continue;  // only root can give a folder away
        std::filesystem::remove_all(run);
        ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
        ASSERT_EQ(chmod(run.c_str(), c.run), 0);
        if (c.comIsLink) {
            const std::string elsewhere = root_.path() + "/elsewhere";
            std::filesystem::remove_all(elsewhere);
            ASSERT_EQ(mkdir(elsewhere.c_str(), 0711), 0);
            ASSERT_EQ(symlink(elsewhere.c_str(), com.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(com.c_str(), 0700), 0);
            ASSERT_EQ(chmod(com.c_str(), c.com), 0);
            if (c.comOwnedByNobody) {
                ASSERT_EQ(chown(com.c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
            }
        }
        // A client does not start the server, nor reach one.
        HRESULT created = S_OK;
        CComPtr<ITestRemote> remote = Create(&created);
        EXPECT_EQ(created, E_ACCESSDENIED);
        EXPECT_FALSE(remote);
        EXPECT_EQ(Probe(CLSID_TestRemote), E_ACCESSDENIED);
        // A server does not offer its classes there.
        Factory factory;
        DWORD cookie = 0;
        EXPECT_EQ(
            CoRegisterClassObject(CLSID_TestInTestProcess, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_ACCESSDENIED);
        EXPECT_EQ(cookie, 0u);
        EXPECT_EQ(factory.References(), 1u);
    }
    // Made afresh, the folders are private enough whatever the umask.
    std::filesystem::remove_all(run);
    const mode_t old = umask(0);
    CComPtr<ITestRemote> remote = Create();
    umask(old);
    ASSERT_TRUE(remote);
    for (const std::string& folder : {run, com}) {
        struct stat info {};
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0711u) << folder;
    }
}

// A socket in run/com (put there by root, say) whose listener runs as
// another user, or that a link of another user leads to, is no server of ours.
TEST_F(RemoteTest, AClientRefusesAServerOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    struct Case {
        const char* what;
        bool serverIsNobody;
        bool linkIsNobodys;
    };
    const Case cases[] = {
        {"listener runs as another user", true, false},
        {"the link belongs to another user", false, true},
    };
    ASSERT_EQ(mkdir((root_.path() + "/run").c_str(), 0711), 0);
    ASSERT_EQ(mkdir(com::RemoteDirectory().c_str(), 0711), 0);
    const std::string socketPath = com::RemoteDirectory() + "/impostor.sock";
    const std::string link = LinkOf(CLSID_TestRemote);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(socketPath.c_str());
        unlink(link.c_str());
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        chmod(socketPath.c_str(), 0666);
        ASSERT_EQ(symlink("impostor.sock", link.c_str()), 0);
        if (c.linkIsNobodys) {
            ASSERT_EQ(lchown(link.c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
        }
        int listening[2];
        ASSERT_EQ(pipe(listening), 0);
        const pid_t impostor = fork();
        ASSERT_GE(impostor, 0);
        if (impostor == 0) {
            // The listener's credentials are those in force at listen().
            if (c.serverIsNobody && (setgid(Nobody()) != 0 || setuid(Nobody()) != 0))
                _exit(2);
            if (listen(listener, 4) != 0)
                _exit(3);
            (void)!write(listening[1], "L", 1);
            pollfd ready{listener, POLLIN, 0};
            if (poll(&ready, 1, 20000) != 1)
                _exit(4);
            const int fd = accept(listener, nullptr, nullptr);
            com::detail::FrameHeader welcome{};
            welcome.length = sizeof welcome;
            welcome.type = com::detail::FrameType::kWelcome;
            welcome.value = com::detail::kProtocolVersion;
            (void)!write(fd, &welcome, sizeof welcome);
            char byte;
            pollfd gone{fd, POLLIN, 0};
            (void)poll(&gone, 1, 20000);
            (void)!read(fd, &byte, 1);
            _exit(0);
        }
        close(listener);
        close(listening[1]);
        char ready = 0;
        ASSERT_EQ(read(listening[0], &ready, 1), 1);
        close(listening[0]);
        void* object = nullptr;
        EXPECT_EQ(CoGetClassObject(CLSID_TestRemote, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &object),
                  E_ACCESSDENIED);
        EXPECT_EQ(object, nullptr);
        kill(impostor, SIGKILL);
        int status = 0;
        waitpid(impostor, &status, 0);
    }
}

}  // namespace
