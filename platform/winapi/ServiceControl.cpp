/*
 * Keeps a database of services, one text file each, and plays both sides of it: the calls that
 * create, change, start, query and control services, and the dispatcher inside a started service.
 * StartServiceW writes the child's pid into its entry and waits until the child's dispatcher marks
 * itself connected. Controls then go to the service over its own Unix socket, while its status
 * comes back through the entry. Entries are read and written under DatabaseLock, which one thread
 * must not take twice or hold while a handler runs. The event log at the end appends lines to a
 * file in the same folder.
 */
#include "platform/winapi/ServiceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winapi/Process.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/TrustedFile.h"

// A manager's handle has an empty name. A service's handle keeps just the UTF-8 name, so calls
// read the entry afresh, and a handle may outlive its service; calls on it then fail with the
// error of AbsentError.
struct SC_HANDLE__ {
    bool manager = false;
    std::string name;  // a service's
};

namespace {

// The environment variable that carries the service's name from StartServiceW to the dispatcher in
// the child.
constexpr char kServiceVariable[] = "PEXOL_SERVICE";
// How long StartServiceW waits for the child to connect. Running out of time fails the call but
// does not end the child.
constexpr auto kStartWait = std::chrono::seconds(30);
constexpr int kControlWaitSeconds = 30;
constexpr LONG ERROR_SERVICE_NOT_IN_EXE = 1083;
constexpr LONG ERROR_INVALID_DATA = 13;

// Guards g_handles and, further down, g_sources. It works within this process; DatabaseLock is the
// one between processes.
std::mutex g_mutex;
std::set<SC_HANDLE> g_handles;

SC_HANDLE Make(bool manager, std::string name) {
    auto* handle = new SC_HANDLE__{manager, std::move(name)};
    std::lock_guard lock(g_mutex);
    g_handles.insert(handle);
    return handle;
}

// The set is searched before the pointer is followed: a closed handle is not in it, and && then
// stops before reading freed memory.
bool Valid(SC_HANDLE handle, bool manager) {
    std::lock_guard lock(g_mutex);
    return g_handles.count(handle) && handle->manager == manager;
}

bool ValidService(SC_HANDLE handle) {
    if (Valid(handle, false))
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

std::string Folder() { return winapi::PlatformRoot() + "/services"; }
std::string EntryPath(const std::string& name) { return Folder() + "/" + name + ".service"; }
std::string ControlPath(const std::string& name) { return Folder() + "/" + name + ".control"; }

// The name is built into the paths of the entry and the socket, so a slash, which would lead out
// of the folder, is refused. The length is counted in UTF-8 bytes, not in characters.
bool GoodName(const std::string& name) {
    return !name.empty() && name.size() <= 256 && name.find_first_of("/\\\n=") == std::string::npos && name != "." &&
           name != "..";
}

std::string Narrow(LPCWSTR text) { return text ? winapi::WideToUtf8(text) : std::string(); }

// The database's lock, between processes; also made when the folder is new.
class DatabaseLock {
public:
    DatabaseLock() {
        winapi::MakeFolders(Folder(), 0755);
        // An flock belongs to the open file, and each DatabaseLock opens its own, so it also keeps
        // out other threads of this process. For the same reason a second one taken by the same
        // thread would wait forever. O_CLOEXEC keeps a started program from inheriting the
        // descriptor, and the lock with it.
        fd_ = open((Folder() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor lets the lock go; the lock file itself stays for the next user.
    ~DatabaseLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

private:
    int fd_ = -1;
};

using Entry = std::map<std::string, std::string>;

// Set by ReadEntry when an entry exists but may not be trusted.
thread_local bool t_entry_refused = false;

// An entry names the program the manager starts, as its account: one that
// another user could have written is refused, and said so on stderr.
bool ReadEntry(const std::string& name, Entry& entry) {
    // Reset on each read, so that AbsentError speaks of this thread's latest lookup and not of an
    // earlier one.
    t_entry_refused = false;
    const std::string path = EntryPath(name);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The check gets the open descriptor and the bytes are read from that same descriptor, so a
    // file renamed over the path in between is not the one parsed.
    const std::string refused = winapi::UntrustedFileReason(fd, path);
    if (!refused.empty()) {
        close(fd);
        t_entry_refused = true;
        const std::string line = "service database: " + refused + "\n";
        fwrite(line.data(), 1, line.size(), stderr);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // Emptied only once the whole file has been read: after a failed read the caller's map still
    // holds what it held before.
    entry.clear();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The line is cut at its first '=', so values may contain more of them: "binary=/bin/x
        // --mode=fast" gives the key "binary" and the value "/bin/x --mode=fast". A line without
        // '=' is skipped. A newline inside a value would begin another field, which is why the
        // callers that take text from outside refuse or drop such values.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

// Why the entry just looked for is not there: none, or one not trusted.
DWORD AbsentError() { return t_entry_refused ? ERROR_ACCESS_DENIED : ERROR_SERVICE_DOES_NOT_EXIST; }

// Written whole or not at all: a reader never sees half an entry.
bool WriteEntry(const std::string& name, const Entry& entry) {
    const std::string path = EntryPath(name);
    // The pid keeps the temporary files of two processes apart; the DatabaseLock held by the
    // caller does so for threads of one process.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".new";
    std::string text;
    for (const auto& [key, value] : entry)
        text += key + '=' + value + '\n';
    // Readable by all, written by its owner alone, whatever the umask; made
    // afresh, so a file left at that name by someone else is never reused.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0;
    // A write may take fewer bytes than asked, so the loop goes on from `done`. Zero bytes written
    // counts as a failure, otherwise the loop could spin.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // close stands first so that it runs even after a failed write, and its own error counts too,
    // since some file systems report a failed write only then. The rename afterwards puts the new
    // entry in place in one step.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A missing or empty field gives `otherwise`; text without leading digits gives 0, as strtoul
// does.
DWORD Number(const Entry& entry, const char* key, DWORD otherwise = 0) {
    auto it = entry.find(key);
    return it == entry.end() || it->second.empty() ? otherwise
                                                   : static_cast<DWORD>(std::strtoul(it->second.c_str(), nullptr, 10));
}

// Signal 0 delivers nothing and only tests for the process. Just ESRCH means it is gone: EPERM
// comes from a living process of another user. Pid 0 is ruled out first because kill would take it
// as the caller's own process group.
bool ProcessAlive(DWORD pid) { return pid != 0 && !(kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH); }

// Combines what the entry says with whether its process still runs, without changing the entry. An
// entry that says running with pid 4711, when no such process exists, is reported as stopped with
// pid 0 and no accepted controls, while the exit codes stay as stored.
SERVICE_STATUS_PROCESS StatusOf(const Entry& entry) {
    SERVICE_STATUS_PROCESS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = Number(entry, "state", SERVICE_STOPPED);
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
        status.dwCurrentState = SERVICE_STOPPED;
    status.dwProcessId = Number(entry, "pid");
    status.dwControlsAccepted = Number(entry, "controls");
    status.dwWin32ExitCode = Number(entry, "exit");
    status.dwServiceSpecificExitCode = Number(entry, "specific");
    status.dwCheckPoint = Number(entry, "checkpoint");
    status.dwWaitHint = Number(entry, "wait");
    // A service whose process is gone has stopped, however it ended.
    if (status.dwCurrentState != SERVICE_STOPPED && !ProcessAlive(status.dwProcessId))
        status.dwCurrentState = SERVICE_STOPPED;
    if (status.dwCurrentState == SERVICE_STOPPED) {
        status.dwProcessId = 0;
        status.dwControlsAccepted = 0;
    }
    return status;
}

// The caller holds the DatabaseLock. The control socket goes with the entry, and a file that is
// already missing is no error.
void Remove(const std::string& name) {
    unlink(EntryPath(name).c_str());
    unlink(ControlPath(name).c_str());
}

// Under the lock: the entry of an existing service. One marked for deletion
// that has stopped goes now.
bool Existing(const std::string& name, Entry& entry) {
    // A bad name never gets as far as ReadEntry, so the flag is reset here too; a refusal left
    // from an earlier call would otherwise turn "does not exist" into "access denied".
    t_entry_refused = false;
    if (!GoodName(name) || !ReadEntry(name, entry))
        return false;
    // A service that was killed cannot remove its own entry, so the next lookup does it.
    if (entry.count("deleted") && StatusOf(entry).dwCurrentState == SERVICE_STOPPED) {
        Remove(name);
        return false;
    }
    return true;
}

// Under the lock: the entry of an existing service, else the error set.
// With `changeable`, one marked for deletion is refused too.
bool Found(const std::string& name, Entry& entry, bool changeable = false) {
    if (!Existing(name, entry)) {
        SetLastError(AbsentError());
        return false;
    }
    if (changeable && entry.count("deleted")) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return false;
    }
    return true;
}

// A user without a passwd record is named by number: uid 1234 becomes "1234". StartServiceW
// compares the stored account with this same form, so such a user can still run services of its
// own.
std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

// The user an account names: null is the caller; ".\name" is name.
bool AccountUser(LPCWSTR account, std::string& user) {
    if (!account || !*account) {
        user = UserName(geteuid());
        return true;
    }
    user = winapi::WideToUtf8(account);
    if (user.rfind(".\\", 0) == 0)
        user = user.substr(2);
    // The caller's own name passes without a lookup, which also lets through the numeric name
    // UserName gives a user without a passwd record.
    if (user == UserName(geteuid()))
        return true;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // For an unknown user getpwnam_r may return 0 and leave `found` null, so both have to be
    // tested.
    return getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// "a\0b\0\0" as "a,b".
std::string DependencyList(LPCWSTR dependencies) {
    std::string list;
    // Each step jumps over one name and its null. For "a\0b\0\0" it goes from "a" by 2 to "b",
    // then by 2 to the closing null, which ends the loop. A null pointer gives an empty list.
    for (LPCWSTR at = dependencies; at && *at; at += std::wcslen(at) + 1) {
        if (!list.empty())
            list += ',';
        list += winapi::WideToUtf8(at);
    }
    return list;
}

bool ValidStartType(DWORD type) {
    return type == SERVICE_AUTO_START || type == SERVICE_DEMAND_START || type == SERVICE_DISABLED;
}

// The program and its arguments of a binary path: a quoted or a plain
// first word, the rest split at blanks.
std::vector<std::string> SplitBinaryPath(const std::string& text) {
    // The text "/opt/my app/run" -v  2, with the quotes, gives three words: /opt/my app/run, -v
    // and 2. Quotes count for the first word alone; later ones stay part of their word. An
    // unclosed quote gives an empty list, which StartServiceW answers with ERROR_BAD_EXE_FORMAT.
    // When no blank follows the last word, `at` becomes npos, which is past any size and ends the
    // loop.
    std::vector<std::string> words;
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos)
        return words;
    if (text[at] == '"') {
        const size_t end = text.find('"', at + 1);
        if (end == std::string::npos)
            return {};
        words.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    while (at < text.size()) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            break;
        const size_t end = text.find_first_of(" \t", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing null: with the 108 bytes Linux gives sun_path, 107
    // characters still fit. A longer one fails here instead of being cut to some other path.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The value travels in the machine's own byte order, as both ends are on one host. MSG_NOSIGNAL
// turns a peer that has hung up into a failed send; without it SIGPIPE could end the process.
bool WriteWord(int fd, DWORD value) { return send(fd, &value, sizeof value, MSG_NOSIGNAL) == sizeof value; }

// A stream may deliver the word in pieces, so reading goes on until all its bytes are there. A
// closed connection, an error or the socket's receive timeout gives false, and `value` may then be
// partly filled.
bool ReadWord(int fd, DWORD& value) {
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&value);
    while (got < sizeof value) {
        const ssize_t n = recv(fd, bytes + got, sizeof value - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---- The manager's side ----------------------------------------------------------

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
    // There is just the local, active database: any machine name, or another database name, is
    // refused.
    if ((machine && *machine) || (database && std::wstring(database) != L"ServicesActive")) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return Make(true, {});
}

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
    // The converted strings live in these locals for the length of the call, and a null stays null
    // instead of turning into an empty name.
    const std::wstring m = machine ? winapi::Utf8ToWide(machine) : L"";
    const std::wstring d = database ? winapi::Utf8ToWide(database) : L"";
    return OpenSCManagerW(machine ? m.c_str() : nullptr, database ? d.c_str() : nullptr, access);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
    if (!Valid(manager, true)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string text = Narrow(name);
    Entry entry;
    DatabaseLock lock;
    // A malformed name fails just as an unknown one does. The lock covers this lookup only, so the
    // service may be deleted while the handle is open.
    if (!Existing(text, entry)) {
        SetLastError(AbsentError());
        return nullptr;
    }
    return Make(false, text);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    const std::wstring n = name ? winapi::Utf8ToWide(name) : L"";
    return OpenServiceW(manager, name ? n.c_str() : nullptr, access);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR, LPDWORD tagId,
                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR) {
    if (!Valid(manager, true)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string text = Narrow(name);
    if (!GoodName(text)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const std::string binary = Narrow(binaryPath);
    // An entry holds one field per line, so a newline in the binary path would be read back as a
    // field of its own. Load-order tags are not kept, hence a request for one is refused.
    if (serviceType != SERVICE_WIN32_OWN_PROCESS || !ValidStartType(startType) || binary.empty() ||
        binary.find('\n') != std::string::npos || tagId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string user;
    if (!AccountUser(account, user)) {
        SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
        return nullptr;
    }
    DatabaseLock lock;
    Entry entry;
    // Existing reads the entry again and removes a stopped service marked for deletion, so its
    // name can be used anew at once. While such a service still runs, the answer is "marked for
    // delete" rather than "exists".
    if (ReadEntry(text, entry) && Existing(text, entry)) {
        SetLastError(entry.count("deleted") ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    entry = {{"binary", binary},
             {"display", displayName && *displayName ? Narrow(displayName) : text},
             {"start", std::to_string(startType)},
             {"error", std::to_string(errorControl)},
             {"account", user},
             {"dependencies", DependencyList(dependencies)},
             {"state", std::to_string(SERVICE_STOPPED)}};
    // A display name with a newline does not fail the call; the service's own name takes its
    // place.
    if (entry["display"].find('\n') != std::string::npos)
        entry["display"] = text;
    if (!WriteEntry(text, entry)) {
        SetLastError(ERROR_CANTWRITE);
        return nullptr;
    }
    return Make(false, text);
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPath,
                          LPCWSTR, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR account, LPCWSTR, LPCWSTR displayName) {
    if (!ValidService(service))
        return FALSE;
    // A null pointer or SERVICE_NO_CHANGE keeps a setting, so an empty binary path is an error and
    // not another way to say "no change".
    if ((serviceType != SERVICE_NO_CHANGE && serviceType != SERVICE_WIN32_OWN_PROCESS) ||
        (startType != SERVICE_NO_CHANGE && !ValidStartType(startType)) || tagId ||
        (binaryPath && (!*binaryPath || Narrow(binaryPath).find('\n') != std::string::npos))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string user;
    // Resolved before the lock is taken, so a slow user lookup does not hold up other processes.
    // An empty account, unlike a null one, changes the service to the caller's user.
    if (account && !AccountUser(account, user)) {
        SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
        return FALSE;
    }
    DatabaseLock lock;
    Entry entry;
    if (!Found(service->name, entry, true))
        return FALSE;
    if (startType != SERVICE_NO_CHANGE)
        entry["start"] = std::to_string(startType);
    if (errorControl != SERVICE_NO_CHANGE)
        entry["error"] = std::to_string(errorControl);
    if (binaryPath)
        entry["binary"] = Narrow(binaryPath);
    // An empty list, as opposed to null, clears the dependencies.
    if (dependencies)
        entry["dependencies"] = DependencyList(dependencies);
    if (account)
        entry["account"] = user;
    // An empty display name, or one with a newline, leaves the old one in place and the call still
    // succeeds.
    if (displayName && *displayName && Narrow(displayName).find('\n') == std::string::npos)
        entry["display"] = Narrow(displayName);
    if (!WriteEntry(service->name, entry)) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, LPDWORD needed) {
    if (!ValidService(service))
        return FALSE;
    Entry entry;
    {
        DatabaseLock lock;
        if (!Found(service->name, entry))
            return FALSE;
    }
    // Turns the stored list back into the form the caller gave: "a,b" becomes a, null, b, and one
    // more null is added. The copy below appends the string's own terminator, so the buffer ends
    // in the two nulls that close such a list. An empty list is a single null.
    std::wstring dependencies = winapi::Utf8ToWide(entry["dependencies"]);
    for (wchar_t& c : dependencies)
        if (c == L',')
            c = L'\0';
    if (!dependencies.empty())
        dependencies += L'\0';
    const std::wstring texts[] = {winapi::Utf8ToWide(entry["binary"]), L"", dependencies,
                                  winapi::Utf8ToWide(entry["account"]), winapi::Utf8ToWide(entry["display"])};
    size_t total = sizeof(QUERY_SERVICE_CONFIGW);
    for (const std::wstring& text : texts)
        total += (text.size() + 1) * sizeof(wchar_t);
    // Set before the size is checked, so a first call without a buffer learns how much to
    // allocate.
    if (needed)
        *needed = static_cast<DWORD>(total);
    if (!config || size < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The strings are packed right behind the structure in the caller's buffer, and the pointers
    // lead into it, so they last as long as that buffer does. `slots` and `texts` have to stay in
    // the same order. Copying size() + 1 characters keeps the nulls inside the dependency list,
    // where a plain string copy would stop at the first.
    auto* at = reinterpret_cast<wchar_t*>(config + 1);
    LPWSTR* slots[] = {&config->lpBinaryPathName, &config->lpLoadOrderGroup, &config->lpDependencies,
                       &config->lpServiceStartName, &config->lpDisplayName};
    for (size_t i = 0; i < std::size(texts); ++i) {
        *slots[i] = at;
        std::wmemcpy(at, texts[i].c_str(), texts[i].size() + 1);
        at += texts[i].size() + 1;
    }
    config->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    config->dwStartType = Number(entry, "start", SERVICE_DEMAND_START);
    config->dwErrorControl = Number(entry, "error", SERVICE_ERROR_NORMAL);
    config->dwTagId = 0;
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
    if (!ValidService(service))
        return FALSE;
    DatabaseLock lock;
    Entry entry;
    if (!Found(service->name, entry, true))
        return FALSE;
    if (StatusOf(entry).dwCurrentState == SERVICE_STOPPED) {
        Remove(service->name);
        return TRUE;
    }
    // A service that still runs is only marked. Its entry goes when it reports that it has
    // stopped, when its dispatcher ends, or at the next lookup after its process is gone. Until
    // then Found refuses to change, start or delete it again.
    entry["deleted"] = "1";
    if (!WriteEntry(service->name, entry)) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
    if (!ValidService(service))
        return FALSE;
    pid_t pid = -1;
    {
        DatabaseLock lock;
        Entry entry;
        if (!Found(service->name, entry, true))
            return FALSE;
        LONG refused = ERROR_SUCCESS;
        // The first reason that applies is the one reported, so a disabled service answers
        // "disabled" even while it runs.
        if (Number(entry, "start") == SERVICE_DISABLED)
            refused = ERROR_SERVICE_DISABLED;
        else if (StatusOf(entry).dwCurrentState != SERVICE_STOPPED)
            refused = ERROR_SERVICE_ALREADY_RUNNING;
        else if (entry["account"] != UserName(geteuid()))
            refused = ERROR_SERVICE_LOGON_FAILED;  // only the account's own user runs it
        if (refused != ERROR_SUCCESS) {
            SetLastError(refused);
            return FALSE;
        }
        const std::vector<std::string> arguments = SplitBinaryPath(entry["binary"]);
        if (arguments.empty()) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return FALSE;
        }
        // The status is written before the lock is left, so the program's
        // own first report cannot come before it.
        const int error =
            winapi::StartDetached(arguments, {std::string(kServiceVariable) + "=" + service->name}, pid, false);
        // StartDetached answers with an errno value; errors other than a missing file or denied
        // access are reported as a bad program.
        if (error != 0) {
            SetLastError(error == ENOENT   ? ERROR_FILE_NOT_FOUND
                         : error == EACCES ? ERROR_ACCESS_DENIED
                                           : ERROR_BAD_EXE_FORMAT);
            return FALSE;
        }
        // The outcome of the last run is wiped before the new one reports. "connected" has to go
        // as well: a leftover from an earlier run could match when the system hands out the same
        // pid again, and the wait below would end too early.
        entry["state"] = std::to_string(SERVICE_START_PENDING);
        entry["pid"] = std::to_string(pid);
        entry["controls"] = "0";
        entry["exit"] = "0";
        entry["specific"] = "0";
        entry.erase("connected");
        WriteEntry(service->name, entry);
    }
    // The lock is taken anew for each look and is free during the sleep, because the child needs
    // it to mark itself connected.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    for (;;) {
        Entry entry;
        {
            DatabaseLock lock;
            if (!ReadEntry(service->name, entry))
                entry.clear();
        }
        // Tested before the process is checked: a service that connected and ended between two
        // looks, 10 milliseconds apart, still counts as started.
        if (Number(entry, "connected") == static_cast<DWORD>(pid))
            return TRUE;
        // An entry that could not be read was emptied above, so its pid reads as 0, differs from
        // the child's and ends the wait here. The same happens when another start has put its own
        // pid in the entry.
        if (!ProcessAlive(static_cast<DWORD>(pid)) || Number(entry, "pid") != static_cast<DWORD>(pid)) {
            SetLastError(ERROR_PROCESS_ABORTED);
            return FALSE;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    if (!ValidService(service))
        return FALSE;
    if (level != SC_STATUS_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (needed)
        *needed = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Entry entry;
    {
        DatabaseLock lock;
        if (!Found(service->name, entry))
            return FALSE;
    }
    const SERVICE_STATUS_PROCESS status = StatusOf(entry);
    // Copied as bytes, since a byte buffer from the caller need not be aligned for the structure.
    std::memcpy(buffer, &status, sizeof status);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SERVICE_STATUS_PROCESS full{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&full), sizeof full, &needed))
        return FALSE;
    // SERVICE_STATUS is the leading part of SERVICE_STATUS_PROCESS, so copying its size leaves out
    // just the process fields at the end.
    std::memcpy(status, &full, sizeof *status);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    if (!ValidService(service))
        return FALSE;
    // Besides the standard controls up to SERVICE_CONTROL_INTERROGATE, the range from 128 to 255
    // is left to the service: 130 goes through, 127 and 256 do not. A shutdown cannot be sent this
    // way.
    if (!status || control == SERVICE_CONTROL_SHUTDOWN || control == 0 ||
        (control > SERVICE_CONTROL_INTERROGATE && control < 128) || control > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SERVICE_STATUS now{};
    // The query takes the DatabaseLock and lets it go again. It must not be held over the exchange
    // below, because a handler that calls SetServiceStatus needs it before it can answer.
    if (!QueryServiceStatus(service, &now))
        return FALSE;
    LONG refused = ERROR_SUCCESS;
    // Checks the control against the last reported status before bothering the service. Stop,
    // pause and continue need the matching accept bit; the service's own controls need none. While
    // a start or stop is pending, just an interrogation goes through.
    if (now.dwCurrentState == SERVICE_STOPPED)
        refused = ERROR_SERVICE_NOT_ACTIVE;
    else if ((control == SERVICE_CONTROL_STOP && !(now.dwControlsAccepted & SERVICE_ACCEPT_STOP)) ||
             ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
              !(now.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE)))
        refused = ERROR_INVALID_SERVICE_CONTROL;
    else if (control != SERVICE_CONTROL_INTERROGATE &&
             (now.dwCurrentState == SERVICE_START_PENDING || now.dwCurrentState == SERVICE_STOP_PENDING))
        refused = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // The caller gets the status even when the control is refused, so it can see why.
    if (refused != ERROR_SUCCESS) {
        *status = now;
        SetLastError(refused);
        return FALSE;
    }
    sockaddr_un address{};
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !FillAddress(ControlPath(service->name), address) ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        *status = now;
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);  // not connected yet
        return FALSE;
    }
    // Without this limit a handler that hangs would hold the caller for as long as it hangs.
    timeval wait{kControlWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    DWORD result = 0;
    const bool answered = WriteWord(fd, control) && ReadWord(fd, result);
    close(fd);
    // Read again so the caller sees what the handler has just reported. If the entry has gone
    // since, as when a deleted service stops, the status from before the control is returned
    // instead.
    if (!QueryServiceStatus(service, status))
        *status = now;
    // A service may end while it handles the control and never answer. When the entry says it has
    // stopped, the error is "not active", otherwise a timeout. That also covers a connection the
    // service closed without a word.
    if (!answered) {
        SetLastError(status->dwCurrentState == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                               : ERROR_SERVICE_REQUEST_TIMEOUT);
        return FALSE;
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    {
        // Erasing decides who deletes: of two threads closing one handle, the second finds nothing
        // and gets the error. The delete can then wait until the lock is released.
        std::lock_guard lock(g_mutex);
        if (!g_handles.erase(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete handle;
    return TRUE;
}

// ---- The service's side ----------------------------------------------------------

struct SERVICE_STATUS_HANDLE__ {
    std::string name;
};

namespace {

// The one service this process runs.
struct ServiceProcess {
    std::mutex mutex;
    SERVICE_STATUS_HANDLE__ handle;
    // Set once and not cleared, so the dispatcher runs at most once per process. The register
    // calls also use it to tell that `handle.name` has been filled in.
    bool dispatching = false;
    LPHANDLER_FUNCTION handler = nullptr;
    LPHANDLER_FUNCTION_EX handlerEx = nullptr;
    LPVOID context = nullptr;
};
ServiceProcess& TheService() {
    // Never destroyed, so threads still running while the process exits, and the status handle
    // pointing into it, keep a live object.
    static auto* service = new ServiceProcess;
    return *service;
}

// The control's answer: the handler's result, or that none is registered.
DWORD Dispatch(DWORD control) {
    // The handler is copied under the lock and called without it, since one that registers another
    // handler takes the same mutex. The extended handler wins if both are set. A plain handler
    // returns nothing, so its call counts as a success.
    ServiceProcess& self = TheService();
    LPHANDLER_FUNCTION handler;
    LPHANDLER_FUNCTION_EX handlerEx;
    LPVOID context;
    {
        std::lock_guard lock(self.mutex);
        handler = self.handler;
        handlerEx = self.handlerEx;
        context = self.context;
    }
    if (handlerEx)
        return handlerEx(control, 0, nullptr, context);
    if (!handler)
        return static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    handler(control);
    return ERROR_SUCCESS;
}

// Only this user (or the administrator) may control the service.
bool PeerAllowed(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && (peer.uid == geteuid() || peer.uid == 0);
}

// Answers controls one at a time on the thread that called the dispatcher, so handlers never
// overlap, and a slow one delays the next control as well as the end of the loop. It runs until
// `stopped` reports an event or poll fails.
void Serve(int listener, int stopped) {
    for (;;) {
        pollfd watch[2] = {{listener, POLLIN, 0}, {stopped, POLLIN, 0}};
        if (poll(watch, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener: once ServiceMain has returned, a connection still waiting
        // is no longer served.
        if (watch[1].revents)
            return;
        if (!(watch[0].revents & POLLIN))
            continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client that connects and sends nothing is dropped after five seconds, so it cannot
        // block later controls for good. A peer that is not allowed gets no answer, just a closed
        // connection.
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        DWORD control = 0;
        if (PeerAllowed(fd) && ReadWord(fd, control))
            WriteWord(fd, Dispatch(control));
        close(fd);
    }
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    if (!table || !table->lpServiceName || !table->lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* variable = std::getenv(kServiceVariable);
    const std::string name = variable ? variable : "";
    ServiceProcess& self = TheService();
    Entry entry;
    {
        // StartServiceW holds this lock from before the child starts until the child's pid is in
        // the entry. A quick child therefore waits here and does not read an entry without its
        // pid.
        DatabaseLock lock;
        // Started by the manager: the entry names this very process.
        if (!GoodName(name) || !ReadEntry(name, entry) || Number(entry, "pid") != GetCurrentProcessId()) {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return FALSE;
        }
    }
    {
        std::lock_guard lock(self.mutex);
        if (self.dispatching) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        self.dispatching = true;
        self.handle.name = name;
    }
    const std::string path = ControlPath(name);
    sockaddr_un address{};
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A run that was killed leaves its socket file behind, and bind fails on a path that exists.
    unlink(path.c_str());
    if (listener < 0 || !FillAddress(path, address) ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(listener, 8) != 0) {
        if (listener >= 0)
            close(listener);
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    {
        // Written once the socket listens, because this is what StartServiceW waits for: when it
        // returns TRUE, a control can already connect. The lock is released before ServiceMain
        // runs, which needs it to report its status.
        DatabaseLock lock;
        if (ReadEntry(name, entry)) {
            entry["connected"] = std::to_string(GetCurrentProcessId());
            WriteEntry(name, entry);
        }
    }
    // A pipe used for its end alone: nothing is written to it, and closing its write end tells
    // Serve that ServiceMain has returned.
    int stopped[2];
    if (pipe2(stopped, O_CLOEXEC) != 0) {
        close(listener);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::wstring serviceName = winapi::Utf8ToWide(name);
    LPSERVICE_MAIN_FUNCTIONW main = table->lpServiceProc;
    // ServiceMain gets its own thread because this one serves the controls. The lambda uses local
    // variables by reference, which holds because join comes before the function returns. The
    // service's name is the only argument passed.
    std::thread worker([&] {
        LPWSTR argv[] = {serviceName.data(), nullptr};
        main(1, argv);
        // The read end now reports a hang-up, which poll delivers whether asked for or not. So it
        // is ServiceMain's return that ends Serve, not a reported SERVICE_STOPPED.
        close(stopped[1]);
    });
    Serve(listener, stopped[0]);
    worker.join();
    close(stopped[0]);
    close(listener);
    unlink(path.c_str());
    // A ServiceMain that returned without saying so has stopped all the same.
    DatabaseLock lock;
    // The exit codes stay as last reported. The old pid stays in the entry too, but StatusOf shows
    // 0 for a stopped service.
    if (ReadEntry(name, entry)) {
        if (entry.count("deleted")) {
            Remove(name);
        } else if (Number(entry, "state") != SERVICE_STOPPED) {
            entry["state"] = std::to_string(SERVICE_STOPPED);
            entry["controls"] = "0";
            WriteEntry(name, entry);
        }
    }
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
    ServiceProcess& self = TheService();
    std::lock_guard lock(self.mutex);
    // Works only inside the dispatcher and for the very name the service was started under.
    // Without a dispatcher, or with another name, the error is ERROR_SERVICE_NOT_IN_EXE.
    if (!handler || !self.dispatching || Narrow(name) != self.handle.name) {
        SetLastError(handler ? ERROR_SERVICE_NOT_IN_EXE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    self.handlerEx = handler;
    self.context = context;
    return &self.handle;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler) {
    ServiceProcess& self = TheService();
    std::lock_guard lock(self.mutex);
    if (!handler || !self.dispatching || Narrow(name) != self.handle.name) {
        SetLastError(handler ? ERROR_SERVICE_NOT_IN_EXE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    self.handler = handler;
    return &self.handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
    ServiceProcess& self = TheService();
    // The one valid handle is the address the register calls return, so comparing is enough and a
    // foreign pointer is never followed.
    if (!handle || handle != &self.handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Held from the read to the write, so a configuration change or a deletion mark made by
    // another process meanwhile is not overwritten with old fields.
    DatabaseLock lock;
    Entry entry;
    if (!ReadEntry(handle->name, entry)) {
        SetLastError(AbsentError());
        return FALSE;
    }
    const bool stopped = status->dwCurrentState == SERVICE_STOPPED;
    // The last report of a deleted service removes its entry and socket instead of recording the
    // stop. ServiceMain may go on running after that.
    if (stopped && entry.count("deleted")) {
        Remove(handle->name);
        return TRUE;
    }
    entry["state"] = std::to_string(status->dwCurrentState);
    entry["pid"] = std::to_string(GetCurrentProcessId());
    // A stopped service accepts nothing, whatever the caller passed.
    entry["controls"] = std::to_string(stopped ? 0 : status->dwControlsAccepted);
    entry["exit"] = std::to_string(status->dwWin32ExitCode);
    entry["specific"] = std::to_string(status->dwServiceSpecificExitCode);
    entry["checkpoint"] = std::to_string(status->dwCheckPoint);
    entry["wait"] = std::to_string(status->dwWaitHint);
    if (!WriteEntry(handle->name, entry)) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    return TRUE;
}

// ---- The event log ----------------------------------------------------------------

namespace {

struct EventSource {
    std::string name;
};
// The open event sources, guarded by g_mutex. As with g_handles, a pointer is looked up here
// before it is followed.
std::set<EventSource*> g_sources;

// The log has one event per line with tabs between the fields, so these characters inside a text
// would break its layout. Each becomes one blank and the length stays the same.
std::string Flattened(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

const char* TypeName(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
            return "Error";
        case EVENTLOG_WARNING_TYPE:
            return "Warning";
        // Any other type, success and audit events included, is logged as "Information".
        default:
            return "Information";
    }
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
    if (server && *server) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!source || !*source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* handle = new EventSource{Flattened(Narrow(source))};
    std::lock_guard lock(g_mutex);
    g_sources.insert(handle);
    return handle;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD, DWORD eventId, PSID, WORD numStrings, DWORD, LPCWSTR* strings,
                  LPVOID) {
    std::string source;
    {
        std::lock_guard lock(g_mutex);
        // The name is copied while the lock is held, since another thread may deregister and
        // delete the source right after.
        auto* handle = static_cast<EventSource*>(eventLog);
        if (!g_sources.count(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        source = handle->name;
    }
    if (numStrings && !strings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text;
    // Joins the strings with blanks: "disk\nfull" and "C" become "disk full C". A null string in
    // the array counts as empty but still gets its blank.
    for (WORD i = 0; i < numStrings; ++i) {
        if (i)
            text += ' ';
        text += Flattened(Narrow(strings[i]));
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::ostringstream line;
    // The fields are the time in UTC, source, type, event id and text, as in 2024-05-01T08:30:00Z,
    // Backup, Error, 7, disk full, with tabs between them.
    line << stamp << '\t' << source << '\t' << TypeName(type) << '\t' << eventId << '\t' << text << '\n';
    const std::string bytes = line.str();
    // A folder another user could write to is no place for the event log.
    if (!winapi::MakeFolders(Folder(), 0755).empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // One write of the whole line: lines of several writers never mix.
    const int fd = open((Folder() + "/events.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    // A short write is not continued: a second write could land behind another process's line. It
    // is reported as ERROR_WRITE_FAULT instead.
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    auto* handle = static_cast<EventSource*>(eventLog);
    {
        std::lock_guard lock(g_mutex);
        // As in CloseServiceHandle, the thread whose erase succeeds is the one that deletes, so
        // closing a source twice gives an error and not a double delete.
        if (!g_sources.erase(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete handle;
    return TRUE;
}
