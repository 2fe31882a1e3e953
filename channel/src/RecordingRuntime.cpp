// Stand-ins for the provider client, the connections and the callback
// thread: they keep the connections the unit registers and record every
// call, one line each, in <platform root>/channel/runtime.log, so the unit
// can run and be watched before the real ones bind to the service.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "channel/src/ChannelRuntime.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"

namespace sarvel {
namespace {

// Opens, appends and closes for each line, so what was recorded stays in the file if the process
// dies. The line and its newline go out in one appending write, which keeps lines of different
// threads apart. A folder that exists already makes mkdir fail harmlessly; if the file cannot be
// opened the line is dropped and the caller is not told.
void Record(const std::string& line) {
    const std::string folder = winapi::PlatformRoot() + "/channel";
    mkdir(folder.c_str(), 0700);
    const int fd = open((folder + "/runtime.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string whole = line + "\n";
    const ssize_t written = write(fd, whole.data(), whole.size());
    (void)written;
    close(fd);
}

// Null records and variables are written as "(null)", so a call can be recorded whatever it was
// given.
std::string Name(const HostConnectionRecord* record) { return record ? record->szName : "(null)"; }
std::string Name(const VARIABLESTRUCT* variable) {
    return variable && variable->pszName ? variable->pszName : "(null)";
}

// Joins the names with commas and keeps null entries visible: Speed followed by a null gives
// "Speed,(null)".
std::string Names(VARIABLESTRUCT* const* list, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + Name(list[i]);
    return text;
}

// Holds the host's record by plain pointer and reads its name again for each line, so the record
// must outlive the connection. The address is a copy of the name made once, at construction.
class RecordingConnection : public IChannelConnection {
public:
    explicit RecordingConnection(HostConnectionRecord* record) : record_(record) {
        address_ = winapi::Utf8ToWide(record->szName);
    }
    std::wstring AddressText() const override { return address_; }
    std::vector<VARIABLESTRUCT*> PrepareOPCVarNames(VARIABLESTRUCT** list, DWORD count,
                                                    std::set<VARIABLESTRUCT*>&) override {
        // The whole list comes back unfiltered, null entries included, and the set is left
        // untouched.
        return std::vector<VARIABLESTRUCT*>(list, list + count);
    }
    DWORD PrepareClientID(VARIABLESTRUCT* variable) override {
        // A null variable, a missing binary record and a handle of 0 all give 0xFFFFFFFF.
        return variable && variable->pBinary && variable->pBinary->dwClientHandle ? variable->pBinary->dwClientHandle
                                                                                  : static_cast<DWORD>(-1);
    }
    // Returns one handle for each list entry, in the list's order, so indexes match even where an
    // entry has only 0xFFFFFFFF. The set receives the variables themselves, each once.
    std::vector<DWORD> PrepareClientIDS(VARIABLESTRUCT** list, DWORD count, std::set<VARIABLESTRUCT*>& set) override {
        std::vector<DWORD> handles;
        for (DWORD i = 0; i < count; ++i) {
            handles.push_back(PrepareClientID(list[i]));
            set.insert(list[i]);
        }
        return handles;
    }
    bool UnregisterVariableInLocalMap(VARIABLESTRUCT** list, DWORD count) override {
        Record("connection " + Name(record_) + ": UnregisterVariableInLocalMap " + Names(list, count));
        // No map is kept here; the answer only says whether the list held anything.
        return count > 0;
    }
    void UnregisterVariables(const std::vector<DWORD>& handles) override {
        Record("connection " + Name(record_) + ": UnregisterVariables " + std::to_string(handles.size()));
    }
    // The task is written down and then destroyed with the parameter: nothing is carried out and
    // no answer is reported.
    void AddRequest(std::unique_ptr<CConnectionTask> task) override {
        // Indexed by the task's kind, so the order must follow the values of the kinds in
        // CConnectionTask.
        static const char* const kKinds[] = {"register", "read", "write", "stop"};
        std::string line = "connection " + Name(record_) + ": task " + kKinds[task->kind] + " [" +
                           Names(task->variables.data(), task->variables.size()) + "]";
        // A read shows cycle and transaction, a stop only the cycle, a write only the transaction.
        // Reading Speed on Line1 gives "connection Line1: task read [Speed] cycle 500 transaction
        // 7".
        if (task->kind == CConnectionTask::kRead || task->kind == CConnectionTask::kStopRead)
            line += " cycle " + std::to_string(task->cycle);
        if (task->kind == CConnectionTask::kRead || task->kind == CConnectionTask::kWrite)
            line += " transaction " + std::to_string(task->transactionId);
        if (task->kind == CConnectionTask::kRegisterVariable) {
            // Each variable adds its flags in hexadecimal and its value type, as in "
            // 0x00000002/5"; a null one adds " 0x00000000/0".
            line += " flags";
            for (VARIABLESTRUCT* v : task->variables)
                line += winapi::FormatA(" 0x%08x/%u", v ? v->dwFlags : 0, v && v->pBinary ? v->pBinary->wValueType : 0);
        }
        Record(line);
    }

private:
    HostConnectionRecord* record_;
    std::wstring address_;
};

// Keeps each registered record in one of two maps, active or inactive, both guarded by mutex_.
// Lines are recorded before the mutex is taken, so file access does not hold up lookups.
class RecordingProvider : public IChannelProviderClient {
public:
    void SetObserver(IObserver*) override { Record("provider: SetObserver"); }
    void Start() override { Record("provider: Start"); }
    BOOL RegisterConnection(HostConnectionRecord* record, BOOL runtime) override {
        Record("provider: RegisterConnection " + Name(record) + " runtime=" + std::to_string(runtime));
        std::lock_guard lock(mutex_);
        auto connection = std::make_shared<RecordingConnection>(record);
        // Erased from both maps first, so registering a record again replaces its connection and
        // cannot leave it in two maps. Whoever still holds the old connection keeps that object
        // alive.
        inactive_.erase(record);
        active_.erase(record);
        (runtime ? active_ : inactive_)[record] = connection;
        return TRUE;
    }
    void UnRegisterConnectionLocally(HostConnectionRecord* record,
                                     const std::shared_ptr<IChannelConnection>&) override {
        Record("provider: UnRegisterConnectionLocally " + Name(record));
    }
    void RemoveConnection(const std::shared_ptr<IChannelConnection>& connection) override {
        std::lock_guard lock(mutex_);
        // The maps are keyed by record, so a search by connection has to walk both. erase returns
        // the next position, which keeps the loop valid.
        for (auto* map : {&active_, &inactive_})
            for (auto it = map->begin(); it != map->end();)
                it = it->second == connection ? map->erase(it) : std::next(it);
    }
    void UnRegisterConnection(HostConnectionRecord* record, const std::shared_ptr<IChannelConnection>&) override {
        Record("provider: UnRegisterConnection " + Name(record));
    }
    void SetConnectionMode(HostConnectionRecord* record, DWORD mode) override {
        Record("provider: SetConnectionMode " + Name(record) + " " + std::to_string(mode));
        std::lock_guard lock(mutex_);
        auto& from = mode ? inactive_ : active_;
        auto& to = mode ? active_ : inactive_;
        auto found = from.find(record);
        // A record that is unknown or already in the wanted mode changes nothing.
        if (found == from.end())
            return;
        // Copied to the other map before the erase, which makes the found position invalid.
        to[record] = found->second;
        from.erase(found);
    }
    void ChangeLanguage(DWORD languageId) override { Record("provider: ChangeLanguage " + std::to_string(languageId)); }
    void AddTask(DWORD code) override {
        Record("provider: AddTask " + std::to_string(code));
        // Code 1 empties both maps; other codes are only recorded.
        if (code == 1) {
            std::lock_guard lock(mutex_);
            active_.clear();
            inactive_.clear();
        }
    }
    void Finalize() override { Record("provider: Finalize"); }
    void SetLastKeepAlive(DWORD) override {}
    std::shared_ptr<IChannelConnection> FindActiveConnection(HostConnectionRecord* record) override {
        return Find(active_, record);
    }
    std::shared_ptr<IChannelConnection> FindInactiveConnection(HostConnectionRecord* record) override {
        return Find(inactive_, record);
    }
    std::shared_ptr<IChannelConnection> GetActiveConnection(HostConnectionRecord* record) override {
        return Find(active_, record);
    }
    std::shared_ptr<IChannelConnection> GetConnection(HostConnectionRecord* record) override {
        auto found = Find(active_, record);
        return found ? found : Find(inactive_, record);
    }

private:
    using Map = std::map<HostConnectionRecord*, std::shared_ptr<IChannelConnection>>;
    // Takes the mutex itself, and that mutex is not recursive: a caller already holding it would
    // block for good. GetConnection therefore makes two separate lookups.
    std::shared_ptr<IChannelConnection> Find(const Map& map, HostConnectionRecord* record) {
        std::lock_guard lock(mutex_);
        const auto found = map.find(record);
        return found == map.end() ? nullptr : found->second;
    }
    std::mutex mutex_;
    Map active_;
    Map inactive_;
};

// Starts no thread and ignores the observer; Running only repeats the last Start or Stop.
class RecordingCallbackThread : public ICallbackThread {
public:
    void Start(IObserver*) override {
        Record("callback thread: Start");
        running_ = true;
    }
    void Stop() override {
        Record("callback thread: Stop");
        running_ = false;
    }
    bool Running() const override { return running_; }

private:
    bool running_ = false;
};

std::mutex g_providerMutex;
std::shared_ptr<IChannelProviderClient> g_provider;

}  // namespace

// Made on the first call; after a release the next call makes a new provider with empty maps.
std::shared_ptr<IChannelProviderClient> GetProviderInstance() {
    std::lock_guard lock(g_providerMutex);
    if (!g_provider) {
        Record("provider: GetInstance");
        g_provider = std::make_shared<RecordingProvider>();
    }
    return g_provider;
}

// There is no count of users: one release drops the global hold, and the object lives on only
// while someone still has a pointer to it.
void ReleaseProviderInstance() {
    std::lock_guard lock(g_providerMutex);
    if (g_provider)
        Record("provider: ReleaseInstance");
    g_provider.reset();
}

std::unique_ptr<ICallbackThread> MakeCallbackThread() { return std::make_unique<RecordingCallbackThread>(); }

}  // namespace sarvel
