// A channel library for the host's tests: records every entry-point call
// with the record contents it sees to the file named by
// PEXOL_FAKE_CHANNEL_LOG, and answers from a thread of its own as a channel
// does. Reads give a fixed value per host type (a telegram for the raw tag); a connection whose text
// holds "flaky" drops once after its first read and comes back; a connection
// text "refuse" is refused, and so is a tag address "refuse". Its connection sheet (configuration mode) has no
// window: PEXOL_FAKE_CHANNEL_SHEET says what the engineer did ("ok TEXT":
// OK with the connection text TEXT, "cancel", "refuse": the call fails),
// PEXOL_FAKE_CHANNEL_NAME the name its first page writes on OK (the chosen
// server's), and PEXOL_FAKE_CHANNEL_PASSWORD ("FILE ITEM VALUE") the
// password item the tag browser stored in the project file FILE meanwhile
// (a new item, or a new value of one the file holds).

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/host/HostChannel.h"
#include "platform/winapi/Text.h"

namespace {

// Entry points log from the host's threads and write completions from the worker, so both may
// reach the file at once.
std::mutex g_logMutex;

// Does nothing unless the log variable is set. A line longer than the buffer is cut, not overrun.
void Log(const char* format, ...) {
    const char* path = std::getenv("PEXOL_FAKE_CHANNEL_LOG");
    if (!path)
        return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard lock(g_logMutex);
    // The file is opened and closed for each line, so a line is in the file once Log returns, even
    // if the host ends abruptly later.
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

std::string Narrow(BSTR text) { return text ? winapi::WideToUtf8(text) : "(null)"; }

// Two lower-case digits for each byte in memory order; the small buffer holds these and the
// closing null. A 32-bit 42 gives "2a000000" on a little-endian machine.
std::string Hex(const void* data, size_t size) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const uint8_t*>(data)[i]);
        text += byte;
    }
    return text;
}

// The channel's own thread for host callbacks.
class Worker {
public:
    // Tasks posted before this call simply wait in the queue.
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    // Returns without waiting for the task. One thread takes the tasks in the order they were
    // posted, so the host sees its callbacks in that order too.
    void Post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake_.notify_one();
    }
    // The flag is set under the lock so that the thread cannot miss it between testing its
    // condition and going to sleep. The join comes after the lock is released, because Run needs
    // the mutex to finish. A worker that was never started is not joinable and is skipped.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
            // An empty queue after waking means a stop was asked for. Tasks still queued at that
            // moment run first, so no answer already promised to the host is lost.
            if (tasks_.empty())
                return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The task runs without the lock, since its callback may make the host call an entry
            // point that posts again. Holding this mutex would then block the thread on itself.
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

Worker g_worker;
// The host's callbacks, copied by FakeStart and used by the tasks and by FakeRegisterVariable.
ChannelStartInfo g_start{};
// The flaky connections that have already had their drop. Only tasks on the worker touch it, so it
// needs no lock.
std::set<HostConnectionRecord*> g_dropped;

// Returns FALSE so that an entry point can fill in the error and fail in one statement. A null
// error record is allowed, and a long text is cut to fit.
BOOL Fail(ChannelErrorRecord* error, const char* text) {
    if (error) {
        error->pszSource = "fake";
        error->dwLine = 7;
        std::snprintf(error->szText, sizeof error->szText, "%s", text);
    }
    return FALSE;
}

bool IsFlaky(HostConnectionRecord* c) {
    // The server field holds the whole connection text, as FakeConvertConnectionToBinary puts it
    // there, so the word may stand anywhere in that text. Both pointers are tested because either
    // may be null.
    return c->pBinary && c->pBinary->bstrServer && std::wcsstr(c->pBinary->bstrServer, L"flaky");
}

// One read result of the fixed value for the tag's host type.
void Answer(VARIABLESTRUCT* v, DWORD type, DWORD transaction) {
    // The size in bits is rounded up to bytes, with eight more to spare, so the fixed values fit
    // even a smaller tag. For a one-bit tag this gives 1 + 8 = 9 bytes, enough for the double.
    std::vector<uint8_t> bytes((v->dwBits + 7) / 8 + 8, 0);
    switch (type) {
        case kHostDouble: {
            const double d = 2.5;
            std::memcpy(bytes.data(), &d, 8);
            break;
        }
        case kHostText8:
            // Six bytes: the five letters and the closing null.
            std::memcpy(bytes.data(), "hello", 6);
            break;
        case kHostRaw: {
            // A telegram: connection state 2.
            const uint32_t telegram[5] = {1, 1, 1, 5, 2};
            // Replaces the buffer with one of the telegram's own size, 20 bytes, whatever size the
            // tag had; the tag is then set to 160 bits to match.
            bytes.assign(sizeof telegram, 0);
            std::memcpy(bytes.data(), telegram, sizeof telegram);
            v->dwBits = sizeof telegram * 8;  // the channel sets the size of a byte array
            break;
        }
        default: {
            const int32_t i = 42;
            std::memcpy(bytes.data(), &i, 4);
            break;
        }
    }
    WORD quality = 0xC0;
    // 2025-12-09 12:00; a text comes without a time stamp (FILETIME 0, as
    // the channel gives it the host).
    double time = type == kHostText8 ? -0.00053688 : 46000.5;
    // The result points at locals of this function, so the host must take the value, the quality
    // and the time before its callback returns.
    HostReadResult result{bytes.data(), 0, transaction, &quality, &time};
    HostReadResult* results[] = {&result};
    VARIABLESTRUCT* list[] = {v};
    g_start.pfnFinishDMReadRequestEx(list, results, 1);
}

// Asks the host for information kind 1 of a single tag, the same kind FakeRegisterVariable logs as
// the type. The answer stays 0 if the host writes none.
DWORD HostType(VARIABLESTRUCT* v) {
    DWORD value = 0;
    DWORD* out[] = {&value};
    DWORD buffer[1] = {0};
    g_start.pfnGetVariableInfo(1, &v, 1, out, 4, buffer);
    return value;
}

}  // namespace

extern "C" {

BOOL FakeGetUnitCount() {
    Log("ChnGetUnitCount");
    return 1;
}

BOOL FakeGetCaps(DWORD unit, ChannelUnitCaps* caps, ChannelErrorRecord*) {
    Log("ChnGetCaps unit=%u", unit);
    *caps = {};
    caps->dwCaps = 0x180E0D;
    std::strcpy(caps->szUnitName, "Fake Connections");
    return TRUE;
}

BOOL FakeStart(DWORD unit, DWORD mode, ChannelStartInfo* start, ChannelErrorRecord*) {
    // The five digits after "callbacks=" are 1 for each callback the host supplied and 0 for each
    // it left null, in the order of the arguments below.
    Log("ChnStart unit=%u mode=%u size=%u callbacks=%d%d%d%d%d", unit, mode, start->dwSize,
        start->pfnConnectionState != nullptr, start->pfnFinishDMReadRequest != nullptr,
        start->pfnFinishDMWriteRequest != nullptr, start->pfnGetVariableInfo != nullptr,
        start->pfnFinishDMReadRequestEx != nullptr);
    // The two sizeof entries follow the record types, so the host is told the right sizes when a
    // record changes.
    const DWORD values[7] = {2048, 256, sizeof(VariableBinaryRecord), 256, sizeof(ConnectionBinaryRecord), 0, 0};
    std::memcpy(start->dwValues, values, sizeof values);
    // Copied after the values are filled in and before the worker starts, so the thread sees a
    // complete table and the host's structure need not outlive this call.
    g_start = *start;
    // Configuration has no callbacks to make.
    if (mode != 0)
        g_worker.Start();
    return TRUE;
}

BOOL FakeConvertConnectionToBinary(DWORD, ConnectionBinaryRecord* record, const char* text, ChannelErrorRecord* error) {
    Log("ChnConvertConnectionToBinary text=%s", text);
    if (std::strcmp(text, "refuse") == 0)
        return Fail(error, "the connection text is not valid");
    // The text is kept whole in the server field instead of being taken apart, so
    // FakeConvertConnectionToString can give back exactly what came in. The remaining fields get
    // fixed values.
    record->bstrServer = SysAllocString(winapi::Utf8ToWide(text).c_str());
    record->bstrMarker = SysAllocString(L"<UA2>");
    record->dwCallTimeout = 10000;
    record->dwBrowseTimeout = 30000;
    record->dwConnectionTimeout = 10000;
    record->dwWriteWithoutIndex = 0;
    return TRUE;
}

BOOL FakeRegisterConnection(DWORD, HostConnectionRecord* c, ChannelErrorRecord*) {
    Log("ChnRegisterConnection name=%s flags=0x%04x server=%s marker=%s", c->szName, c->wFlags,
        Narrow(c->pBinary->bstrServer).c_str(), Narrow(c->pBinary->bstrMarker).c_str());
    // Read before the flags are changed below and handed to the task by value, since the task runs
    // later on another thread.
    const bool disabled = c->wFlags & kConnectionFlagDisabled;
    c->wFlags |= 0x30;
    // The state is reported from the worker and may arrive before or after this function returns.
    // The record has to stay alive until then.
    g_worker.Post([c, disabled] {
        if (disabled) {
            g_start.pfnConnectionState(c, 0x21, 1);
        } else {
            g_start.pfnConnectionState(c, 13, 2);
        }
    });
    return TRUE;
}

BOOL FakeForceConnectionState(DWORD, HostConnectionRecord* c, DWORD mode, ChannelErrorRecord*) {
    Log("ChnForceConnectionState name=%s mode=%u", c->szName, mode);
    return TRUE;
}

BOOL FakeConvertVariableToBinary(DWORD, VariableBinaryRecord* record, const char* text, ChannelErrorRecord* error) {
    Log("ChnConvertVariableToBinary text=%s", text);
    if (std::strcmp(text, "refuse") == 0)
        return Fail(error, "the tag address is not valid");
    *record = {};
    record->bstrItem = SysAllocString(winapi::Utf8ToWide(text).c_str());
    record->wAddressKind = 0;
    // Becomes 1 for the raw tag's exact address and 0 for any other text.
    record->dwRaw = std::strcmp(text, kRawTagAddress) == 0;
    return TRUE;
}

BOOL FakeRegisterVariable(DWORD, HostConnectionRecord* c, VARIABLESTRUCT** list, DWORD count, ChannelErrorRecord*) {
    Log("ChnRegisterVariable connection=%s count=%u", c->szName, count);
    std::vector<DWORD> values[4];
    // The kinds asked for, in the order the tag lines log them: type, conversion, index and
    // namespace.
    const DWORD kinds[4] = {1, 2, 3, 5};
    for (int k = 0; k < 4; ++k) {
        // Filled with ones, so a value the host leaves unset shows up in the log as 4294967295 and
        // not as a believable zero.
        values[k].assign(count, 0xFFFFFFFF);
        std::vector<DWORD*> out(count);
        std::vector<DWORD> buffer(count, 0);
        // The host writes through pointers into values[k], so that vector must keep its size until
        // the call is over.
        for (DWORD i = 0; i < count; ++i)
            out[i] = &values[k][i];
        g_start.pfnGetVariableInfo(kinds[k], list, count, out.data(), 4, buffer.data());
    }
    for (DWORD i = 0; i < count; ++i) {
        VARIABLESTRUCT* v = list[i];
        Log("  tag name=%s bits=%u size=%u connection=%s type=%u conversion=%u index=%u ns=%u item=%s raw=%u",
            v->pszName, v->dwBits, v->dwDataSize, v->pConnection->szName, values[0][i], values[1][i], values[2][i],
            values[3][i], Narrow(v->pBinary->bstrItem).c_str(), v->pBinary->dwRaw);
        // Links the binary record back to its tag and keeps the type there. The flag below marks
        // the tag as accepted, which happens for every tag in the list.
        v->pBinary->pVariable = v;
        v->pBinary->dwHostDataType = values[0][i];
        v->dwFlags |= kVariableAccepted;
    }
    return TRUE;
}

BOOL FakeStartRead(DWORD, HostConnectionRecord* c, VARIABLESTRUCT** list, DWORD count, DWORD cycle, DWORD transaction,
                   ChannelErrorRecord*) {
    std::string names;
    for (DWORD i = 0; i < count; ++i)
        names += std::string(i ? "," : "") + list[i]->pszName;
    Log("ChnStartRead connection=%s count=%u cycle=%u tid=%u tags=%s", c->szName, count, cycle, transaction,
        names.c_str());
    // The list is copied because the task may run after the caller's array is gone. The tags
    // themselves are not copied and must still exist by then.
    std::vector<VARIABLESTRUCT*> tags(list, list + count);
    g_worker.Post([c, tags, transaction] {
        for (VARIABLESTRUCT* v : tags)
            Answer(v, HostType(v), transaction);
        // insert reports true only the first time, so each flaky connection drops once, after all
        // values of its first read, and comes back at once. Testing IsFlaky first keeps other
        // connections out of the set.
        if (IsFlaky(c) && g_dropped.insert(c).second) {
            g_start.pfnConnectionState(c, 1, 1);
            g_start.pfnConnectionState(c, 13, 2);
        }
    });
    return TRUE;
}

BOOL FakeStartWrite(DWORD, HostConnectionRecord* c, VARIABLESTRUCT** list, DWORD count, HostWriteValue** values,
                    DWORD transaction, ChannelErrorRecord*) {
    std::string items;
    // Each entry is name, bits and bytes: a 32-bit 42 written to a tag T reads "T:32:2a000000" on
    // a little-endian machine.
    for (DWORD i = 0; i < count; ++i)
        items += std::string(i ? "," : "") + list[i]->pszName + ":" + std::to_string(values[i]->dwBits) + ":" +
                 Hex(values[i]->pValue, values[i]->dwBits / 8);
    Log("ChnStartWrite connection=%s count=%u tid=%u values=%s", c->szName, count, transaction, items.c_str());
    // The value bytes are read again when the write completes: the host must
    // keep them until then.
    std::vector<VARIABLESTRUCT*> tags(list, list + count);
    std::vector<HostWriteValue> copies;
    // Copies the structures but not the bytes they point to, so the hex logged on completion comes
    // from the host's own memory. If the host reused it too early, the two log lines would differ.
    for (DWORD i = 0; i < count; ++i)
        copies.push_back(*values[i]);
    g_worker.Post([tags, copies, transaction] {
        for (size_t i = 0; i < tags.size(); ++i) {
            Log("cb write-complete %s %s", tags[i]->pszName, Hex(copies[i].pValue, copies[i].dwBits / 8).c_str());
            HostWriteResult result{nullptr, 0, transaction};
            HostWriteResult* results[] = {&result};
            // Each tag is completed by a callback of its own: a write of three tags gives three
            // callbacks with the same transaction number.
            VARIABLESTRUCT* one[] = {tags[i]};
            g_start.pfnFinishDMWriteRequest(one, results, 1);
        }
    });
    return TRUE;
}

BOOL FakeStopReadEx(DWORD, VARIABLESTRUCT** list, DWORD count, DWORD cycle, ChannelErrorRecord*) {
    std::string names;
    for (DWORD i = 0; i < count; ++i)
        names += std::string(i ? "," : "") + list[i]->pszName;
    // Only logged: a read already queued on the worker still gives its answers.
    Log("ChnStopReadEx count=%u cycle=%u tags=%s", count, cycle, names.c_str());
    return TRUE;
}

BOOL FakeUnLoad(DWORD unit, ChannelErrorRecord*) {
    Log("ChnUnLoad unit=%u", unit);
    // Waits until the queued tasks have run and the thread has ended, so no callback reaches the
    // host after this returns.
    g_worker.Stop();
    return TRUE;
}

// The tag browser stores a password item through the project manager,
// which writes the project file whole; appended, the item reads the same.
void StorePasswordItem() {
    const char* given = std::getenv("PEXOL_FAKE_CHANNEL_PASSWORD");
    if (!given)
        return;
    char file[1024], item[64], value[256];
    // Each width is one less than its buffer, leaving room for the closing null. With fewer than
    // three words nothing is stored.
    if (std::sscanf(given, "%1023s %63s %255s", file, item, value) != 3)
        return;
    std::string text;
    // A file that cannot be opened counts as empty, and the write below then creates it with just
    // this item.
    if (std::FILE* f = std::fopen(file, "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    // Finds an item whose name, category and value stand in this order on consecutive lines. The
    // line break after the name keeps OPCUA_PWD_1 from matching OPCUA_PWD_10.
    const std::string stored = std::string("name=") + item + "\ncategory=8\nvalue=";
    const size_t at = text.find(stored);
    if (at == std::string::npos) {
        text += std::string("\n[data]\n") + stored + value + "\n";
    } else {
        const size_t start = at + stored.size();
        // The old value runs to the end of its line, or to the end of the file when no line break
        // follows. Only that stretch is replaced, so "value=first-secret" becomes
        // "value=typed-secret" and the rest of the file stays as it was.
        const size_t end = text.find('\n', start);
        text.replace(start, (end == std::string::npos ? text.size() : end) - start, value);
    }
    if (std::FILE* f = std::fopen(file, "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

BOOL FakeEditConnection(DWORD, const char* name, DWORD_PTR, DWORD_PTR, BOOL isNew, ChannelErrorRecord* error) {
    // The name argument carries the address of the connection record, not text, so it is cast back
    // before use.
    auto* connection = reinterpret_cast<HostConnectionRecord*>(const_cast<char*>(name));
    const char* sheet = std::getenv("PEXOL_FAKE_CHANNEL_SHEET");
    const std::string done = sheet ? sheet : "cancel";
    Log("ChnEditConnection name=%s new=%d sheet=%s", connection->szName, isNew, done.c_str());
    // Runs before the answer is looked at, so the item is in the file even when the sheet is then
    // refused or cancelled. The host's tests count on this order.
    StorePasswordItem();
    if (done == "refuse")
        return Fail(error, "the sheet cannot be shown");
    if (done.rfind("ok ", 0) == 0) {
        // The record owns its string, so the old one is freed before the new text, everything
        // after "ok ", takes its place. A cancel skips this and returns TRUE with the record
        // unchanged.
        SysFreeString(connection->pBinary->bstrServer);
        connection->pBinary->bstrServer = SysAllocString(winapi::Utf8ToWide(done.substr(3)).c_str());
        if (const char* named = std::getenv("PEXOL_FAKE_CHANNEL_NAME"))
            std::snprintf(connection->szName, sizeof connection->szName, "%s", named);
    }
    return TRUE;
}

BOOL FakeConvertConnectionToString(DWORD, char* text, ConnectionBinaryRecord* record, ChannelErrorRecord*) {
    // Writes up to kChannelTextBufferSize bytes, so the caller's buffer must be at least that
    // large. A longer text is cut.
    std::snprintf(text, kChannelTextBufferSize, "%s", Narrow(record->bstrServer).c_str());
    return TRUE;
}

// Stands in for an interface library too: the host registers it first.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    Log("DllRegisterServer");
    return S_OK;
}

// Exported by name, as DllRegisterServer is; the host reaches the other functions through the
// pointers set here. A new entry point has to be added to this list before the host can call it.
__attribute__((visibility("default"))) BOOL ChnGetEntryPoints(ChannelEntryPoints* table) {
    Log("ChnGetEntryPoints");
    table->dwSize = sizeof *table;
    table->pfnGetUnitCount = &FakeGetUnitCount;
    table->pfnGetCaps = &FakeGetCaps;
    table->pfnStart = &FakeStart;
    table->pfnUnLoad = &FakeUnLoad;
    table->pfnConvertConnectionToBinary = &FakeConvertConnectionToBinary;
    table->pfnConvertConnectionToString = &FakeConvertConnectionToString;
    table->pfnEditConnection = &FakeEditConnection;
    table->pfnRegisterConnection = &FakeRegisterConnection;
    table->pfnForceConnectionState = &FakeForceConnectionState;
    table->pfnConvertVariableToBinary = &FakeConvertVariableToBinary;
    table->pfnRegisterVariable = &FakeRegisterVariable;
    table->pfnStartRead = &FakeStartRead;
    table->pfnStartWrite = &FakeStartWrite;
    table->pfnStopReadEx = &FakeStopReadEx;
    return TRUE;
}

}  // extern "C"
