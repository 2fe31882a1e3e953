// The host's channel diagnostics library, recording what a channel gives
// it. PEXOL_WEMBLE_FLAGS (a hexadecimal mask) sets which user flags are on;
// all are on without it.

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/HostLibraries.h"
#include "platform/host/HostLibraryLog.h"

namespace {

// Keeps what channels report to their diagnostics objects and hands it back to callers in the same
// process. WembleCreateChnDiagnose makes a recorder; its calls go to the log, and connections,
// counters, counter texts and formatted lines also go into one process-wide book under the book's
// mutex. The exported readers search that book by names or by line number and copy the result into
// the caller's buffer. A counter's text is found only if the counter was created first, since its
// handle leads to the names the text is stored under.
std::string Text(const char* text) { return text ? text : "(null)"; }

// What the host shows of the diagnostics: connections, their counters and
// the counters' last texts, for every diagnostics object of the process.
struct CounterBook {
    std::mutex mutex;
    std::map<DWORD_PTR, std::string> connections;                      // handle -> name
    std::map<DWORD_PTR, std::pair<DWORD_PTR, std::string>> counters;   // handle -> connection, name
    // Keyed by names, not handles: counters of the same connection and counter name share one
    // entry, even from different objects, and the latest text wins.
    std::map<std::pair<std::string, std::string>, std::string> texts;  // (connection, counter) -> text
    std::deque<std::string> lines;                                     // the newest WriteFormat lines
    // Counts dropped lines too, so the back of lines has this number and the others count down
    // from it. After 5000 lines the deque holds numbers 905 to 5000.
    DWORD written = 0;                                                 // number of the newest line
};
constexpr size_t kKeptLines = 4096;
// Never destroyed: a channel may still set counters while the process
// ends, after this library's statics would have gone.
CounterBook& Book() {
    // A local static is initialised once even when several threads make the first call together.
    static CounterBook* book = new CounterBook;
    return *book;
}
// Connections and counters draw from the same sequence, so their handles differ from each other.
// Being atomic, it is advanced outside the book's lock.
std::atomic<DWORD_PTR> g_nextHandle{1};

class CRecordingChnDiagnose : public CChnDiagnose {
public:
    CRecordingChnDiagnose(const char* channel, const char* reserved) : channel_(Text(channel)) {
        const char* flags = std::getenv("PEXOL_WEMBLE_FLAGS");
        // An empty variable counts as unset, while text without hexadecimal digits parses as 0 and
        // turns all flags off. With "5", CompareFlags(4) is true and CompareFlags(2) is false.
        flags_ = flags && *flags ? static_cast<DWORD>(std::strtoul(flags, nullptr, 16)) : 0xFFFFFFFF;
        Log("create \"" + channel_ + "\" \"" + Text(reserved) + "\"");
    }
    ~CRecordingChnDiagnose() override { Log("delete"); }

    BOOL CreateUserFlag(DWORD bit, const char* shortName, const char*) override {
        Log("CreateUserFlag " + Hex(bit) + " \"" + Text(shortName) + "\"");
        return TRUE;
    }
    // One shared bit is enough; a query of 0 is false whatever the mask.
    BOOL CompareFlags(DWORD flags) override { return (flags & flags_) != 0; }
    void WriteFormat(DWORD level, const char* format, ...) override {
        char text[4096];
        va_list args;
        va_start(args, format);
        // Output is cut to 4095 characters plus the terminator, and a null format records an empty
        // line.
        std::vsnprintf(text, sizeof text, format ? format : "", args);
        va_end(args);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        {
            // Adding the line and advancing its number under one lock keeps them in step for
            // NewestLine. The lock ends before Log, so readers don't wait for the log.
            std::lock_guard lock(Book().mutex);
            Book().lines.push_back(line);
            ++Book().written;
            if (Book().lines.size() > kKeptLines)
                Book().lines.pop_front();
        }
        Log("WriteFormat " + Hex(level) + " " + line);
    }
    DWORD_PTR CreateConnection(const char* name, DWORD kind) override {
        const DWORD_PTR handle = g_nextHandle++;
        {
            std::lock_guard lock(Book().mutex);
            Book().connections[handle] = Text(name);
        }
        Log("CreateConnection " + std::to_string(handle) + " \"" + Text(name) + "\" " + std::to_string(kind));
        return handle;
    }
    void SetConnectionState(DWORD_PTR connection, DWORD state) override {
        Log("SetConnectionState " + std::to_string(connection) + " " + std::to_string(state));
    }
    // The book keeps the connection's name and texts, so WembleCounterText still finds them
    // afterwards.
    void DeleteConnection(DWORD_PTR connection) override { Log("DeleteConnection " + std::to_string(connection)); }
    DWORD_PTR CreateCounter(const char* name, DWORD_PTR connection) override {
        const DWORD_PTR handle = g_nextHandle++;
        {
            std::lock_guard lock(Book().mutex);
            Book().counters[handle] = {connection, Text(name)};
        }
        Log("CreateCounter " + std::to_string(handle) + " \"" + Text(name) + "\" " + std::to_string(connection));
        return handle;
    }
    // Numeric values are only logged; WembleCounterText sees just what the text overload stores.
    void SetCounter(DWORD_PTR counter, int value, DWORD reserved) override {
        Log("SetCounter " + std::to_string(counter) + " " + std::to_string(value) + " " + std::to_string(reserved));
    }
    void SetCounter(DWORD_PTR counter, const char* text, DWORD reserved) override {
        {
            std::lock_guard lock(Book().mutex);
            // A handle that CreateCounter never gave is logged but stores no text.
            const auto found = Book().counters.find(counter);
            if (found != Book().counters.end())
                Book().texts[{Book().connections[found->second.first], found->second.second}] = Text(text);
        }
        Log("SetCounter " + std::to_string(counter) + " \"" + Text(text) + "\" " + std::to_string(reserved));
    }
    void IncrementCounter(DWORD_PTR counter, int step) override {
        Log("IncrementCounter " + std::to_string(counter) + " " + std::to_string(step));
    }

private:
    static std::string Hex(DWORD value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", value);
        return text;
    }
    void Log(const std::string& line) { host::AppendLogLine("Wemble", channel_ + ": " + line); }

    std::string channel_;
    DWORD flags_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL WembleCounterText(const char* connection, const char* counter,
                                                                         char* text, DWORD size) {
    if (!connection || !counter || !text || size == 0)
        return FALSE;
    std::lock_guard lock(Book().mutex);
    const auto found = Book().texts.find({connection, counter});
    if (found == Book().texts.end())
        return FALSE;
    // A text too long for the buffer is cut and still returns TRUE: "Running" with size 4 gives
    // "Run".
    const size_t n = std::min<size_t>(found->second.size(), size - 1);
    std::memcpy(text, found->second.data(), n);
    text[n] = 0;
    return TRUE;
}

namespace {

// The newest kept line holding part and numbered above after; its number
// into *number.
BOOL NewestLine(const char* part, DWORD after, DWORD* number, char* text, DWORD size) {
    if (!part || !text || size == 0)
        return FALSE;
    std::lock_guard lock(Book().mutex);
    DWORD at = Book().written;
    for (auto line = Book().lines.rbegin(); line != Book().lines.rend() && at > after; ++line, --at) {
        if (line->find(part) == std::string::npos)
            continue;
        const size_t n = std::min<size_t>(line->size(), size - 1);
        std::memcpy(text, line->data(), n);
        text[n] = 0;
        // Set only on a match, so a failed search leaves the caller's number as it was.
        if (number)
            *number = at;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Numbering starts at 1, so 0 admits every kept line.
extern "C" __attribute__((visibility("default"))) BOOL WembleLastLine(const char* part, char* text, DWORD size) {
    return NewestLine(part, 0, nullptr, text, size);
}

extern "C" __attribute__((visibility("default"))) BOOL WembleLineAfter(const char* part, DWORD* number, char* text,
                                                                       DWORD size) {
    return number ? NewestLine(part, *number, number, text, size) : FALSE;
}

extern "C" __attribute__((visibility("default"))) CChnDiagnose* WembleCreateChnDiagnose(const char* channel,
                                                                                        const char* reserved) {
    return new (std::nothrow) CRecordingChnDiagnose(channel, reserved);
}
