// Class objects offered to other processes, the server's socket, and
// activation of local servers from the client's side.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/com/Remote.h"
#include "platform/com/RemoteInternal.h"
#include "platform/com/RunFolder.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"

namespace com::detail {
namespace {

// How long a started server may take to register its class objects.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStartPoll = std::chrono::milliseconds(10);
// How long a new connection waits for the server's first frame.
constexpr int kHandshakeSeconds = 5;

std::string LinkName(REFCLSID clsid) { return winapi::WideToUtf8(GuidToString(clsid)); }

std::string Directory() { return winapi::PlatformRoot() + "/run/com"; }

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// ---- Registered class objects ----------------------------------------------------

struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
    DWORD context;
    DWORD flags;
    bool suspended;
    bool used;  // a REGCLS_SINGLEUSE object already handed out
};

struct Server {
    std::mutex mutex;
    std::vector<Registration> classes;
    DWORD nextCookie = 1;
    bool suspendedAll = false;
    std::atomic<ULONG> processReferences{0};
    // The listening socket, made when the first class is offered.
    int listener = -1;
    std::string socketPath;
    std::string directory;
    std::set<uid_t> admitted;
};
Server& TheServer() {
    static Server* server = new Server;
    return *server;
}

bool Offered(const Server& server, const Registration& r) {
    return (r.context & CLSCTX_LOCAL_SERVER) && !r.suspended && !server.suspendedAll &&
           !((r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0 && r.used);
}

// The users of AllowedUsers of the class's application identifier.
void AddAllowedUsers(REFCLSID clsid, std::set<uid_t>& users) {
    std::wstring appId;
    if (!ReadClassesString(L"CLSID\\" + GuidToString(clsid), L"AppID", appId))
        return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"AppID\\" + appId).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD type = 0, size = 0;
    std::vector<wchar_t> text;
    if (RegQueryValueExW(key, L"AllowedUsers", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_MULTI_SZ || type == REG_SZ)) {
        text.resize(size / sizeof(wchar_t) + 2, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, L"AllowedUsers", nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) !=
            ERROR_SUCCESS)
            text.clear();
    }
    RegCloseKey(key);
    for (size_t at = 0; at < text.size();) {
        std::wstring name(text.data() + at);
        at += name.size() + 1;
        if (name.empty())
            continue;
        const std::string narrow = winapi::WideToUtf8(name);
        char* end = nullptr;
        errno = 0;
        const unsigned long long number = std::strtoull(narrow.c_str(), &end, 10);
        if (!narrow.empty() && end && *end == '\0' && narrow[0] != '-') {
            // A number no uid can have admits nobody (cut to uid_t it would name
            // another user, 2^32 root).
            if (errno != ERANGE && number < static_cast<uid_t>(-1))
                users.insert(static_cast<uid_t>(number));
            continue;
        }
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwnam_r(narrow.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            users.insert(found->pw_uid);
    }
}

void AcceptLoop(int listener);

// The class links in `directory` that lead to `socket` (a name in it).
std::vector<std::string> LinksTo(const std::string& directory, const std::string& socket) {
    std::vector<std::string> links;
    DIR* folder = opendir(directory.c_str());
    if (!folder)
        return links;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        const std::string path = directory + "/" + entry->d_name;
        char target[256];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == socket)
            links.push_back(path);
    }
    closedir(folder);
    return links;
}

void RemoveSocketAndLinks(const std::string& directory, const std::string& socket) {
    for (const std::string& link : LinksTo(directory, socket))
        unlink(link.c_str());
    unlink((directory + "/" + socket).c_str());
}

// True when something accepts connections at `path`.
bool SomeoneListens(const std::string& path) {
    sockaddr_un address{};
    if (!FillAddress(path, address))
        return true;  // cannot tell: keep it
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    close(fd);
    return connected || error != ECONNREFUSED;
}

// A server killed before it could tidy up leaves its <pid>.sock (and links
// to it) behind: each start takes away those of processes that are gone and
// where nobody listens any more.
void RemoveStaleSockets(const std::string& directory) {
    std::vector<std::string> stale;
    DIR* folder = opendir(directory.c_str());
    if (!folder)
        return;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        const size_t dot = name.find(".sock");
        if (dot == 0 || dot == std::string::npos || dot + 5 != name.size() ||
            name.find_first_not_of("0123456789") != dot)
            continue;
        const long pid = std::strtol(name.c_str(), nullptr, 10);
        if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        const std::string path = directory + "/" + name;
        if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && !SomeoneListens(path))
            stale.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : stale)
        RemoveSocketAndLinks(directory, name);
}

// The socket of this process, for its end; a child forked from it that
// exits leaves it alone.
std::string g_exitDirectory;
std::string g_exitSocket;
pid_t g_exitOwner = 0;

void RemoveOwnSocketAtExit() {
    if (getpid() == g_exitOwner)
        RemoveSocketAndLinks(g_exitDirectory, g_exitSocket);
}

// Under the server's lock: the socket exists, with the mode the admitted
// users need.
HRESULT EnsureListener(Server& server) {
    std::set<uid_t> admitted = {geteuid()};
    for (const auto& r : server.classes)
        if (r.context & CLSCTX_LOCAL_SERVER)
            AddAllowedUsers(r.clsid, admitted);
    if (server.listener < 0) {
        if (CheckRunFolders(true) != FolderCheck::kFine)
            return E_ACCESSDENIED;
        server.directory = Directory();
        server.socketPath = server.directory + "/" + std::to_string(getpid()) + ".sock";
        RemoveStaleSockets(server.directory);
        sockaddr_un address{};
        if (!FillAddress(server.socketPath, address))
            return HRESULT_FROM_WIN32(206);  // ERROR_FILENAME_EXCED_RANGE
        // The socket is made in a private folder (0700) and moved into place
        // once closed to everyone: no moment exists in which another user could
        // reach it, and the process-wide umask is left alone for other threads.
        std::string staging = server.directory + "/.bind-XXXXXX";
        if (mkdtemp(staging.data()) == nullptr)
            return E_ACCESSDENIED;
        const std::string staged = staging + "/s";
        sockaddr_un stagedAddress{};
        if (!FillAddress(staged, stagedAddress)) {
            rmdir(staging.c_str());
            return HRESULT_FROM_WIN32(206);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            rmdir(staging.c_str());
            return E_FAIL;
        }
        const bool placed =
            bind(fd, reinterpret_cast<sockaddr*>(&stagedAddress), sizeof stagedAddress) == 0 &&
            chmod(staged.c_str(), 0600) == 0 &&
            rename(staged.c_str(), server.socketPath.c_str()) == 0;  // replaces one left by an ended process
        unlink(staged.c_str());
        rmdir(staging.c_str());
        if (!placed || listen(fd, 64) != 0) {
            close(fd);
            return E_ACCESSDENIED;
        }
        server.listener = fd;
        if (g_exitOwner == 0)
            std::atexit(RemoveOwnSocketAtExit);
        g_exitDirectory = server.directory;
        g_exitSocket = std::to_string(getpid()) + ".sock";
        g_exitOwner = getpid();
        std::thread(AcceptLoop, fd).detach();
    }
    // Others can reach the socket only when the list names them; each peer
    // is checked against the list all the same.
    chmod(server.socketPath.c_str(), admitted.size() > 1 ? 0666 : 0600);
    server.admitted = std::move(admitted);
    return S_OK;
}

// Under the server's lock: once no class is offered to other processes any
// more, the socket goes with its links. A later registration makes a new one
// and checks the run folders afresh, as the first did: they may have been
// taken away or changed meanwhile.
void WithdrawListenerWhenUnused(Server& server) {
    if (server.listener < 0)
        return;
    for (const auto& r : server.classes)
        if (r.context & CLSCTX_LOCAL_SERVER)
            return;
    // Wakes the accept loop, which closes the socket; connections already
    // accepted are not touched.
    shutdown(server.listener, SHUT_RDWR);
    server.listener = -1;
    RemoveSocketAndLinks(server.directory, std::to_string(getpid()) + ".sock");
    server.socketPath.clear();
    server.admitted.clear();
}

std::string LinkPath(const Server& server, REFCLSID clsid) { return server.directory + "/" + LinkName(clsid); }

// Under the server's lock: the class's link names this process's socket
// exactly while it is offered.
void Publish(Server& server, const Registration& r) {
    if (server.listener < 0)
        return;
    const std::string link = LinkPath(server, r.clsid);
    const std::string target = std::to_string(getpid()) + ".sock";
    if (Offered(server, r)) {
        const std::string temporary = link + "." + std::to_string(getpid()) + ".new";
        unlink(temporary.c_str());
        if (symlink(target.c_str(), temporary.c_str()) == 0 && rename(temporary.c_str(), link.c_str()) != 0)
            unlink(temporary.c_str());
        return;
    }
    char current[256];
    const ssize_t n = readlink(link.c_str(), current, sizeof current - 1);
    if (n > 0 && std::string(current, static_cast<size_t>(n)) == target)
        unlink(link.c_str());
}

void PublishAll(Server& server) {
    for (const auto& r : server.classes)
        Publish(server, r);
}

bool Admitted(uid_t uid) {
    Server& server = TheServer();
    std::lock_guard lock(server.mutex);
    return server.admitted.count(uid) != 0;
}

void AcceptLoop(int listener) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            // Withdrawn (shut down) when the last class went: the socket is
            // this loop's to close, and no one else holds its number any more.
            if (errno == EINVAL)
                close(listener);
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        FrameHeader header{};
        header.length = sizeof header;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !Admitted(peer.uid)) {
            header.type = FrameType::kDenied;
            header.value = static_cast<uint32_t>(E_ACCESSDENIED);
            WriteAll(fd, &header, sizeof header);
            close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>(fd, Connection::Role::kServer);
        header.type = FrameType::kWelcome;
        header.value = kProtocolVersion;
        if (!connection->SendFrame(header, nullptr, 0))
            continue;
        connection->Start();
    }
}

// ---- Client side -----------------------------------------------------------------

struct Clients {
    std::mutex mutex;
    // By the socket a class link leads to: one connection per server process.
    std::map<std::string, std::shared_ptr<Connection>> bySocket;
};
Clients& TheClients() {
    static Clients* clients = new Clients;
    return *clients;
}

enum class Reach { kConnected, kNotRunning, kDenied, kFailed };

// Connects to the server whose socket the class link names.
Reach ConnectToClass(REFCLSID clsid, std::shared_ptr<Connection>& connection) {
    const FolderCheck folders = CheckRunFolders(false);
    if (folders != FolderCheck::kFine)
        return folders == FolderCheck::kMissing ? Reach::kNotRunning : Reach::kDenied;
    const std::string link = Directory() + "/" + LinkName(clsid);
    char target[256];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return errno == EACCES ? Reach::kDenied : Reach::kNotRunning;
    const std::string socketPath = Directory() + "/" + std::string(target, static_cast<size_t>(n));
    Clients& clients = TheClients();
    {
        std::lock_guard lock(clients.mutex);
        auto it = clients.bySocket.find(socketPath);
        if (it != clients.bySocket.end() && it->second->Alive()) {
            connection = it->second;
            return Reach::kConnected;
        }
    }
    sockaddr_un address{};
    if (!FillAddress(socketPath, address))
        return Reach::kFailed;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Reach::kFailed;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        if (error == EACCES || error == EPERM)
            return Reach::kDenied;
        return Reach::kNotRunning;  // a link left by a server that has ended
    }
    if (!ServerIsTrusted(fd, link)) {
        close(fd);
        return Reach::kDenied;
    }
    timeval wait{kHandshakeSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    FrameHeader header{};
    const bool read = ReadAll(fd, &header, sizeof header);
    wait = {0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (!read || header.length != sizeof header) {
        close(fd);
        // A server that ends right now closes without a word.
        return read ? Reach::kFailed : Reach::kNotRunning;
    }
    if (header.type == FrameType::kDenied) {
        close(fd);
        return Reach::kDenied;
    }
    if (header.type != FrameType::kWelcome || header.value != kProtocolVersion) {
        close(fd);
        return Reach::kFailed;
    }
    connection = std::make_shared<Connection>(fd, Connection::Role::kClient);
    connection->Start();
    std::lock_guard lock(clients.mutex);
    clients.bySocket[socketPath] = connection;
    return Reach::kConnected;
}

// The program and its arguments from LocalServer32.
bool SplitCommandLine(const std::wstring& text, std::vector<std::string>& arguments) {
    arguments.clear();
    size_t at = text.find_first_not_of(L" \t");
    if (at == std::wstring::npos)
        return false;
    if (text[at] == L'"') {
        const size_t end = text.find(L'"', at + 1);
        if (end == std::wstring::npos)
            return false;
        arguments.push_back(winapi::WideToUtf8(text.substr(at + 1, end - at - 1)));
        at = end + 1;
    } else {
        const size_t end = text.find_first_of(L" \t", at);
        arguments.push_back(ServerPath(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at)));
        at = end;
    }
    while (at != std::wstring::npos && at < text.size()) {
        at = text.find_first_not_of(L" \t", at);
        if (at == std::wstring::npos)
            break;
        const size_t end = text.find_first_of(L" \t", at);
        arguments.push_back(
            winapi::WideToUtf8(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at)));
        at = end;
    }
    // Only an absolute path: no search along PATH.
    return !arguments[0].empty() && arguments[0][0] == '/';
}

// Starts the program detached from this process (it is not our child and
// outlives us), with "-Embedding" as COM starts servers. It gets none of
// this process's standard streams: a server outlives its last client by its
// idle time, and whoever reads a client's output through a pipe would see
// the client end only when the server has ended too.
HRESULT Launch(std::vector<std::string> arguments, pid_t& pid) {
    arguments.push_back("-Embedding");
    return winapi::StartDetached(arguments, {}, pid, false) == 0 ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

// Waits until the started server offers the class: connected, refused, or
// the server ended (stillRunning false) or the time ran out.
template <class StillRunning>
HRESULT AwaitClass(REFCLSID clsid, std::shared_ptr<Connection>& connection, StillRunning stillRunning) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        const Reach reach = ConnectToClass(clsid, connection);
        if (reach == Reach::kConnected)
            return S_OK;
        if (reach == Reach::kDenied)
            return E_ACCESSDENIED;
        if (std::chrono::steady_clock::now() > deadline || !stillRunning())
            return CO_E_SERVER_EXEC_FAILURE;
    }
}

// The service a class's application identifier names to run its server
// ("LocalService"); empty when the class has a local server of its own.
std::wstring ServiceOf(REFCLSID clsid) {
    std::wstring appId, service;
    if (ReadClassesString(L"CLSID\\" + GuidToString(clsid), L"AppID", appId) &&
        ReadClassesString(L"AppID\\" + appId, L"LocalService", service))
        return service;
    return {};
}

// Starts the service (or finds it starting or running) and waits for it to
// offer the class.
HRESULT StartServiceFor(REFCLSID clsid, const std::wstring& name, std::shared_ptr<Connection>& connection) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return HRESULT_FROM_WIN32(GetLastError());
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
    CloseServiceHandle(manager);
    if (!service)
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = S_OK;
    if (!StartServiceW(service, 0, nullptr) && GetLastError() != static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING))
        hr = HRESULT_FROM_WIN32(GetLastError());
    if (SUCCEEDED(hr)) {
        hr = AwaitClass(clsid, connection, [&] {
            SERVICE_STATUS status{};
            const bool running = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
            if (running)
                std::this_thread::sleep_for(kStartPoll);
            return running;
        });
    }
    CloseServiceHandle(service);
    return hr;
}

HRESULT StartServer(REFCLSID clsid, std::shared_ptr<Connection>& connection) {
    const std::wstring service = ServiceOf(clsid);
    if (!service.empty())
        return StartServiceFor(clsid, service, connection);
    std::wstring command;
    if (!ReadClassesString(L"CLSID\\" + GuidToString(clsid) + L"\\LocalServer32", nullptr, command))
        return REGDB_E_CLASSNOTREG;
    std::vector<std::string> arguments;
    if (!SplitCommandLine(command, arguments))
        return CO_E_SERVER_EXEC_FAILURE;
    pid_t pid = -1;
    HRESULT hr = Launch(arguments, pid);
    if (FAILED(hr))
        return hr;
    const int pidfd = OpenPidFd(pid);
    hr = AwaitClass(clsid, connection, [&] {
        if (pidfd < 0) {
            std::this_thread::sleep_for(kStartPoll);
            return true;
        }
        // The program ended without registering the class.
        pollfd watch{pidfd, POLLIN, 0};
        return poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(kStartPoll).count())) <= 0;
    });
    if (pidfd >= 0)
        close(pidfd);
    return hr;
}

std::string StartLockPath(REFCLSID clsid) { return Directory() + "/" + LinkName(clsid) + ".lock"; }

// Serialises starting a class's server among the user's processes. The
// client that starts the server holds it until its request has been
// answered: the server it started waits for that before it ends as unused
// (see ClassStartsUnderWay).
class StartLock {
public:
    explicit StartLock(REFCLSID clsid) {
        if (CheckRunFolders(true) != FolderCheck::kFine)
            return;
        fd_ = open(StartLockPath(clsid).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~StartLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd_ = -1;
};

// Asks the server for a class object or a new object of clsid.
HRESULT Request(Connection& connection, ActivatorMethod method, REFCLSID clsid, REFIID riid, void** ppv) {
    MarshalWriter arguments(&connection);
    arguments.Write(clsid);
    arguments.Write(riid);
    HRESULT failure = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
    const HRESULT hr = connection.Call(
        kActivatorObject, IID_NULL, method, arguments.Bytes(), [&](const std::vector<uint8_t>& results) {
            MarshalReader reader(results.data(), results.size(), MarshalReader::Ownership::kCaller, &connection);
            reader.ReadInterface(riid, ppv);
            failure = reader.Status();
            if (reader.ok())
                reader.Commit();
        });
    if (FAILED(hr))
        return hr;
    if (FAILED(failure))
        return failure;
    return *ppv ? hr : E_NOINTERFACE;
}

// The class object this process registered itself for rclsid.
IUnknown* OwnClassObject(REFCLSID rclsid) {
    Server& server = TheServer();
    std::lock_guard lock(server.mutex);
    for (const auto& r : server.classes) {
        if (IsEqualCLSID(r.clsid, rclsid)) {
            r.object->AddRef();
            return r.object;
        }
    }
    return nullptr;
}

// Reaches the server of rclsid, starting it when none runs, and makes the request.
HRESULT Activate(REFCLSID rclsid, ActivatorMethod method, REFIID riid, LPVOID* ppv) {
    HRESULT hr = REGDB_E_CLASSNOTREG;
    // A server that is ending (its class objects withdrawn, its connection
    // closing) is passed over: the next try starts a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::shared_ptr<Connection> connection;
        Reach reach = ConnectToClass(rclsid, connection);
        // Held through the request: a server started here does not count
        // the time this process takes to reach it as its own idle time.
        std::optional<StartLock> starting;
        if (reach == Reach::kNotRunning) {
            starting.emplace(rclsid);
            reach = ConnectToClass(rclsid, connection);
            if (reach == Reach::kNotRunning) {
                hr = StartServer(rclsid, connection);
                if (FAILED(hr))
                    return hr;
                reach = Reach::kConnected;
            }
        }
        if (reach == Reach::kDenied)
            return E_ACCESSDENIED;
        if (reach == Reach::kFailed)
            return CO_E_SERVER_EXEC_FAILURE;
        hr = Request(*connection, method, rclsid, riid, ppv);
        if (hr != CO_E_SERVER_STOPPING && hr != RPC_E_SERVER_DIED && hr != RPC_E_CONNECTION_TERMINATED &&
            hr != HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE))
            return hr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return hr;
}

HRESULT ResolveLocalServer(REFCLSID rclsid, DWORD context, REFIID riid, LPVOID* ppv) {
    if (IUnknown* own = OwnClassObject(rclsid)) {
        const HRESULT hr = own->QueryInterface(riid, ppv);
        own->Release();
        return hr;
    }
    if (!(context & CLSCTX_LOCAL_SERVER))
        return REGDB_E_CLASSNOTREG;
    return Activate(rclsid, kGetClassObject, riid, ppv);
}

HRESULT CreateInLocalServer(REFCLSID rclsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* ppv) {
    if (IUnknown* own = OwnClassObject(rclsid)) {
        IClassFactory* factory = nullptr;
        HRESULT hr = own->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
        own->Release();
        if (FAILED(hr))
            return hr;
        hr = factory->CreateInstance(outer, riid, ppv);
        factory->Release();
        return hr;
    }
    if (!(context & CLSCTX_LOCAL_SERVER))
        return REGDB_E_CLASSNOTREG;
    // An object of another process cannot be aggregated.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return Activate(rclsid, kCreateInstance, riid, ppv);
}

struct InstallResolver {
    InstallResolver() {
        SetOutOfProcessResolver(&ResolveLocalServer);
        SetOutOfProcessCreator(&CreateInLocalServer);
    }
} g_installResolver;

}  // namespace

void ForgetClientConnection(Connection* connection) {
    Clients& clients = TheClients();
    std::lock_guard lock(clients.mutex);
    for (auto it = clients.bySocket.begin(); it != clients.bySocket.end(); ++it) {
        if (it->second.get() == connection) {
            clients.bySocket.erase(it);
            return;
        }
    }
}

HRESULT ServeClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    Server& server = TheServer();
    IUnknown* object = nullptr;
    HRESULT hr = REGDB_E_CLASSNOTREG;
    {
        std::lock_guard lock(server.mutex);
        for (auto& r : server.classes) {
            if (!IsEqualCLSID(r.clsid, clsid) || !(r.context & CLSCTX_LOCAL_SERVER))
                continue;
            if (!Offered(server, r)) {
                hr = CO_E_SERVER_STOPPING;
                continue;
            }
            object = r.object;
            object->AddRef();
            if ((r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
                r.used = true;
                Publish(server, r);
            }
            break;
        }
        // A server withdrawing its classes is ending: the client starts another.
        if (!object && server.suspendedAll)
            hr = CO_E_SERVER_STOPPING;
    }
    if (!object)
        return hr;
    hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
}

HRESULT ServeInstance(REFCLSID clsid, REFIID iid, void** ppv) {
    IClassFactory* factory = nullptr;
    HRESULT hr = ServeClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, iid, ppv);
    factory->Release();
    return hr;
}

}  // namespace com::detail

using namespace com::detail;

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister)
        return E_INVALIDARG;
    *lpdwRegister = 0;
    Server& server = TheServer();
    pUnk->AddRef();
    std::lock_guard lock(server.mutex);
    Registration r{server.nextCookie++, rclsid, pUnk, dwClsContext, flags, (flags & REGCLS_SUSPENDED) != 0, false};
    server.classes.push_back(r);
    if (dwClsContext & CLSCTX_LOCAL_SERVER) {
        const HRESULT hr = EnsureListener(server);
        if (FAILED(hr)) {
            server.classes.pop_back();
            pUnk->Release();
            return hr;
        }
        Publish(server, r);
    }
    *lpdwRegister = r.cookie;
    return S_OK;
}

HRESULT CoResumeClassObjects() {
    Server& server = TheServer();
    std::lock_guard lock(server.mutex);
    server.suspendedAll = false;
    for (auto& r : server.classes)
        r.suspended = false;
    PublishAll(server);
    return S_OK;
}

HRESULT CoSuspendClassObjects() {
    Server& server = TheServer();
    std::lock_guard lock(server.mutex);
    server.suspendedAll = true;
    PublishAll(server);
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    Server& server = TheServer();
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(server.mutex);
        for (auto it = server.classes.begin(); it != server.classes.end(); ++it) {
            if (it->cookie != dwRegister)
                continue;
            Registration r = *it;
            r.suspended = true;
            Publish(server, r);
            object = it->object;
            server.classes.erase(it);
            WithdrawListenerWhenUnused(server);
            break;
        }
    }
    if (!object)
        return CO_E_OBJNOTREG;
    object->Release();
    return S_OK;
}

ULONG CoAddRefServerProcess() { return TheServer().processReferences.fetch_add(1) + 1; }

ULONG CoReleaseServerProcess() {
    Server& server = TheServer();
    ULONG count = server.processReferences.load();
    while (count != 0 && !server.processReferences.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 1)
        CoSuspendClassObjects();
    return count == 0 ? 0 : count - 1;
}

namespace com {
std::string RemoteDirectory() { return detail::Directory(); }

bool ClassStartsUnderWay() {
    using namespace detail;
    std::vector<CLSID> offered;
    {
        Server& server = TheServer();
        std::lock_guard lock(server.mutex);
        for (const auto& r : server.classes)
            if (r.context & CLSCTX_LOCAL_SERVER)
                offered.push_back(r.clsid);
    }
    for (const CLSID& clsid : offered) {
        const int fd = open(StartLockPath(clsid).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        if (held)
            return true;
    }
    return false;
}
}  // namespace com
