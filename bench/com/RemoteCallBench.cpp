// Calls per second from this process to a local server (the tests' server
// program): an empty-ish call, a text both ways, a callback into this
// process during the call, and arrays of records both ways; how soon a call
// under way fails once its server has died. Beside them, in the same run,
// what a plain Unix-domain socket between two processes does: 64-byte round
// trips over one pair and over eight independent pairs, and round trips of
// the records call's own sizes. The summary at the end sets each figure
// against its floor (medians over the repetitions). Last, how often the
// socket watchers of both processes wake while the connection is idle.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RemoteTestSink.h"
#include "bench/ProcessUsage.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/RemoteInternal.h"
#include "platform/com/TaskMemory.h"

namespace {

class Sink final : public TestSinkBase {
public:
    STDMETHODIMP OnValue(LONG value, LONG* result) override {
        *result = value * 2;
        return S_OK;
    }
};

// Until the other process's references to a sink of this process are
// given back (they come after the calls that passed it returned), or for
// a minute at most: a sink that lives on the stack is gone after that.
void WaitForReleases(const TestSinkBase& sink) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sink.References() > 1) {
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "the server kept references to a sink of this process\n");
            std::abort();
        }
        std::this_thread::yield();
    }
}

// One server for the whole run, in a platform root of its own.
ITestRemote* Server() {
    static ITestRemote* remote = [] {
        std::string root = (std::filesystem::temp_directory_path() / "pexol-bench-XXXXXX").string();
        setenv("PEXOL_ROOT", mkdtemp(root.data()), 1);
        setenv("PEXOL_TEST_SHUTDOWN_MS", "1000", 1);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        void* library = dlopen(PEXOL_TEST_PROXY_LIBRARY, RTLD_NOW);
        reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"))();
        const std::string command = std::string(PEXOL_TEST_SERVER) + " -RegServer";
        if (std::system(command.c_str()) != 0)
            std::abort();
        ITestRemote* created = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRemote,
                                    reinterpret_cast<void**>(&created))))
            std::abort();
        return created;
    }();
    return remote;
}

// ---- The floor: plain sockets to echo processes ----------------------------------
// A message starts with its own size and the size of the answer wanted.

struct EchoHead {
    uint32_t size;
    uint32_t answer;
};
constexpr uint32_t kLargest = 1u << 20;

bool Send(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Receive(int fd, uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void Echo(int fd, uint8_t* buffer) {
    for (;;) {
        size_t have = 0;
        EchoHead head{};
        // One read takes the whole message when it has come whole.
        do {
            const ssize_t n = read(fd, buffer + have, kLargest - have);
            if (n <= 0)
                _exit(0);
            have += static_cast<size_t>(n);
        } while (have < sizeof head);
        std::memcpy(&head, buffer, sizeof head);
        if (head.size > kLargest || head.answer > kLargest || head.size < sizeof head)
            _exit(1);
        if (have < head.size && !Receive(fd, buffer + have, head.size - have))
            _exit(0);
        if (!Send(fd, buffer, head.answer))
            _exit(0);
    }
}

struct EchoPair {
    int fd = -1;
    std::vector<uint8_t> buffer;

    // One round trip: `size` bytes there, `answer` bytes back.
    void RoundTrip(uint32_t size, uint32_t answer) {
        const EchoHead head{size, answer};
        std::memcpy(buffer.data(), &head, sizeof head);
        if (!Send(fd, buffer.data(), size) || !Receive(fd, buffer.data(), answer))
            std::abort();
    }
};

// Eight pairs, each with an echo process of its own.
std::vector<EchoPair>& Pairs() {
    static std::vector<EchoPair>* pairs = [] {
        auto* made = new std::vector<EchoPair>(8);
        for (auto& pair : *made) {
            pair.buffer.resize(kLargest);
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
                std::abort();
            const pid_t child = fork();
            if (child < 0)
                std::abort();
            if (child == 0) {
                close(fds[0]);
                Echo(fds[1], pair.buffer.data());
            }
            close(fds[1]);
            pair.fd = fds[0];
        }
        return made;
    }();
    return *pairs;
}

void BM_SocketRoundTrip64(benchmark::State& state) {
    EchoPair& pair = Pairs()[static_cast<size_t>(state.thread_index())];
    for (auto _ : state)
        pair.RoundTrip(64, 64);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SocketRoundTrip64)->UseRealTime();
BENCHMARK(BM_SocketRoundTrip64)->UseRealTime()->Threads(8);

// ---- Calls -----------------------------------------------------------------------

void BM_Add(benchmark::State& state) {
    ITestRemote* remote = Server();
    LONG sum = 0;
    for (auto _ : state) {
        remote->Add(1, 2, &sum);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Add)->UseRealTime();
BENCHMARK(BM_Add)->UseRealTime()->Threads(8);

void BM_EchoText(benchmark::State& state) {
    ITestRemote* remote = Server();
    BSTR text = SysAllocString(std::wstring(64, L'x').c_str());
    for (auto _ : state) {
        BSTR echoed = nullptr;
        remote->Echo(text, &echoed);
        SysFreeString(echoed);
    }
    SysFreeString(text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoText)->UseRealTime();

void BM_CallbackDuringCall(benchmark::State& state) {
    ITestRemote* remote = Server();
    Sink sink;
    LONG result = 0;
    for (auto _ : state)
        remote->CallSink(&sink, 3, &result);
    state.SetItemsProcessed(state.iterations());
    // The server's releases of the sink are done by the runtime after the
    // calls returned: the sink on this stack must outlive them.
    WaitForReleases(sink);
}
BENCHMARK(BM_CallbackDuringCall)->UseRealTime();

// The sizes of one records call on the wire (each way), for its floor.
uint64_t g_recordsSent = 0;
uint64_t g_recordsAnswered = 0;

// A frame as the proxy and stub write it: the header, then the arguments.
template <class Write>
uint64_t FrameSize(Write write) {
    com::MarshalWriter writer;
    write(writer);
    return sizeof(com::detail::FrameHeader) + writer.Bytes().size();
}

void FreeRecords(TestRecord* records, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        SysFreeString(records[i].name);
        VariantClear(&records[i].value);
    }
    CoTaskMemFree(records);
}

void BM_Records(benchmark::State& state) {
    ITestRemote* remote = Server();
    const ULONG count = static_cast<ULONG>(state.range(0));
    std::vector<TestRecord> records(count);
    for (ULONG i = 0; i < count; ++i) {
        records[i].id = static_cast<LONG>(i);
        records[i].name = SysAllocString(L"Variable.Name");
        VariantInit(&records[i].value);
        records[i].value.vt = VT_R8;
        records[i].value.dblVal = i * 0.5;
    }
    {
        ULONG outCount = 0;
        TestRecord* out = nullptr;
        HRESULT* results = nullptr;
        remote->Transform(count, records.data(), &outCount, &out, &results);
        g_recordsSent = FrameSize([&](com::MarshalWriter& w) { w.WriteArray(records.data(), count); });
        g_recordsAnswered = FrameSize([&](com::MarshalWriter& w) {
            w.WriteArray(out, outCount);
            w.WriteArray(results, outCount);
        });
        FreeRecords(out, outCount);
        CoTaskMemFree(results);
    }
    for (auto _ : state) {
        ULONG outCount = 0;
        TestRecord* out = nullptr;
        HRESULT* results = nullptr;
        remote->Transform(count, records.data(), &outCount, &out, &results);
        FreeRecords(out, outCount);
        CoTaskMemFree(results);
    }
    for (auto& r : records)
        SysFreeString(r.name);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (g_recordsSent + g_recordsAnswered)));
    state.counters["bytes_sent"] = static_cast<double>(g_recordsSent);
    state.counters["bytes_answered"] = static_cast<double>(g_recordsAnswered);
}
BENCHMARK(BM_Records)->Arg(100)->UseRealTime();

// The records call's sizes over a plain socket (runs after BM_Records).
void BM_SocketStreamOfRecords(benchmark::State& state) {
    const auto sent = static_cast<uint32_t>(std::clamp<uint64_t>(g_recordsSent, sizeof(EchoHead), kLargest));
    const auto answered = static_cast<uint32_t>(std::clamp<uint64_t>(g_recordsAnswered, 1, kLargest));
    EchoPair& pair = Pairs()[0];
    for (auto _ : state)
        pair.RoundTrip(sent, answered);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (uint64_t{sent} + answered)));
}
BENCHMARK(BM_SocketStreamOfRecords)->UseRealTime();

// ---- An idle connection -------------------------------------------------------

// The wake-ups per second of the socket watchers of this process and of
// the server while the connection, used just before, carries nothing
// (argument 0) or one call a second, as a keep-alive would (1).
void BM_IdleConnectionWakeups(benchmark::State& state) {
    ITestRemote* remote = Server();
    DWORD server = 0;
    remote->GetPid(&server);
    const bool keepAlive = state.range(0) != 0;
    constexpr int kSeconds = 4;
    for (auto _ : state) {
        LONG sum = 0;
        remote->Add(1, 2, &sum);
        // What the watchers do right after a call is over by then.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long long here = pexol::bench::WatcherWakeups(getpid());
        const long long there = pexol::bench::WatcherWakeups(static_cast<pid_t>(server));
        for (int second = 0; second < kSeconds; ++second) {
            if (keepAlive)
                remote->Add(1, 2, &sum);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (here < 0 || there < 0) {
            state.SkipWithError("no watcher thread found");
            break;
        }
        state.counters["wakeups_here"] = static_cast<double>(pexol::bench::WatcherWakeups(getpid()) - here) / kSeconds;
        state.counters["wakeups_server"] =
            static_cast<double>(pexol::bench::WatcherWakeups(static_cast<pid_t>(server)) - there) / kSeconds;
    }
}
BENCHMARK(BM_IdleConnectionWakeups)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- Summary ---------------------------------------------------------------------

// Passes runs on to the console and keeps each benchmark's rates.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            auto rate = [&](const char* name) {
                auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
            };
            items[run.benchmark_name()].push_back(rate("items_per_second"));
            bytes[run.benchmark_name()].push_back(rate("bytes_per_second"));
            wakeupsHere[run.benchmark_name()].push_back(rate("wakeups_here"));
            wakeupsServer[run.benchmark_name()].push_back(rate("wakeups_server"));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> items;
    std::map<std::string, std::vector<double>> bytes;
    std::map<std::string, std::vector<double>> wakeupsHere;
    std::map<std::string, std::vector<double>> wakeupsServer;
};

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintSummary(Recorder& recorder) {
    auto items = [&](const std::string& name) { return Median(recorder.items[name]); };
    auto bytes = [&](const std::string& name) { return Median(recorder.bytes[name]); };
    const double pair = items("BM_SocketRoundTrip64/real_time");
    const double pairs = items("BM_SocketRoundTrip64/real_time/threads:8");
    struct Line {
        const char* what;
        double figure;
        double floor;
        const char* unit;
        double target;  // 0: none
    };
    const Line lines[] = {
        {"one caller, small call", items("BM_Add/real_time"), pair, "calls/s", 0.8},
        {"8 callers, one connection", items("BM_Add/real_time/threads:8"), pairs, "calls/s", 0.5},
        {"call with one callback", items("BM_CallbackDuringCall/real_time"), pair / 2, "calls/s", 0.4},
        {"text both ways", items("BM_EchoText/real_time"), pair, "calls/s", 0},
        {"100 records both ways", bytes("BM_Records/100/real_time"), bytes("BM_SocketStreamOfRecords/real_time"),
         "bytes/s", 0},
    };
    std::printf("\n%-28s %14s %14s %9s %8s %s\n", "figure (median)", "value", "socket floor", "ratio", "target",
                "unit");
    for (const Line& line : lines) {
        const double ratio = line.floor > 0 ? line.figure / line.floor : 0;
        char target[32] = "-";
        if (line.target > 0)
            std::snprintf(target, sizeof target, "%.2f %s", line.target, ratio >= line.target ? "met" : "MISSED");
        std::printf("%-28s %14.0f %14.0f %9.3f %8s %s\n", line.what, line.figure, line.floor, ratio, target, line.unit);
    }
    std::printf("(records call: %llu bytes sent, %llu answered; the callback's floor is two round trips)\n",
                static_cast<unsigned long long>(g_recordsSent), static_cast<unsigned long long>(g_recordsAnswered));
    for (const char* arg : {"0", "1"}) {
        const std::string idle = std::string("BM_IdleConnectionWakeups/") + arg + "/iterations:1/real_time";
        if (!recorder.wakeupsHere[idle].empty())
            std::printf("connection %s, socket watcher wake-ups/s: this process %.1f, the server %.1f\n",
                        *arg == '0' ? "quiet" : "with a call a second", Median(recorder.wakeupsHere[idle]),
                        Median(recorder.wakeupsServer[idle]));
    }
}

// Keeps the server inside CallSink until let go, and says when it is there.
class HoldingSink final : public TestSinkBase {
public:
    STDMETHODIMP OnValue(LONG value, LONG* result) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return letGo_; });
        *result = value;
        return S_OK;
    }
    void WaitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool letGo_ = false;
};

bool ProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// From the kill of a server process to the failure of the call that was
// waiting in it. Each round starts a server of its own (not timed); run
// last, since the shared server of the benchmarks above dies too.
void BM_CallUnderWayFailsOnceTheServerDies(benchmark::State& state) {
    Server();
    for (auto _ : state) {
        state.PauseTiming();
        ITestRemote* remote = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRemote,
                                    reinterpret_cast<void**>(&remote)))) {
            state.SkipWithError("no server");
            break;
        }
        DWORD pid = 0;
        remote->GetPid(&pid);
        // The server announces its wait to the held sink, which answers at once.
        auto sink = std::make_unique<HoldingSink>();
        sink->LetGo();
        remote->Hold(sink.get());
        auto call = std::async(std::launch::async, [&] { return remote->Wait(60000); });
        sink->WaitEntered();
        state.ResumeTiming();
        kill(static_cast<pid_t>(pid), SIGKILL);
        benchmark::DoNotOptimize(call.get());
        state.PauseTiming();
        while (!ProcessGone(static_cast<pid_t>(pid)))
            waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        // The sink lives here: the dead server's references to it go first.
        WaitForReleases(*sink);
        remote->Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CallUnderWayFailsOnceTheServerDies)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Pairs();  // forked before the runtime starts threads
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    PrintSummary(recorder);
    benchmark::Shutdown();
    return 0;
}
