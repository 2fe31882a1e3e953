// ReadAsync -> OnReadComplete round trips per second from a client process
// through COM, korvex and the test peer: 1 and 100 variables per call, 1
// and 4 client threads, with korvex's CPU time per round trip. The
// references in the same run are the empty COM call (ChangeLanguage) to the
// same provider and node-opcua's client reading one variable of the same
// peer in a loop (the peer's own round trip).
//
//   pexol_service_provider_bench [SECONDS_PER_RUN]
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "bench/KorvexBench.h"
#include "bench/ProcessUsage.h"
#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/Project.h"

using namespace Ottwyn;
namespace fs = std::filesystem;

namespace {

// Completions by transaction id; each caller waits for its own.
class Sink final : public pexol::bench::StaticConnectionCallback {
public:
    // Empty like the state and write callbacks below: the bench issues reads only, and a
    // subscription event must not touch the bookkeeping of completions.
    STDMETHODIMP OnDataChange(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    // Arrives on a different path from the thread that called ReadAsync, so everything it changes
    // is under m_mutex. The results are only looked at during the call; no pointer to them is
    // kept.
    STDMETHODIMP OnReadComplete(DWORD transaction, DWORD count, tagVARIABLERESULT* results) override {
        std::lock_guard lock(m_mutex);
        for (DWORD i = 0; i < count; ++i)
            if (results[i].ErrorCode != S_OK)
                ++failures;
        // The entry stays in the map until Wait takes it, so a completion that arrives before its
        // caller has begun to wait is not lost.
        m_done[transaction] = true;
        // All callers share one condition variable. Waking just one could pick a thread whose
        // transaction is still open, and the right one would sleep on.
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }

    // Returns true once the transaction has completed, or false after 30 seconds. The entry is
    // erased in both cases, so the map does not grow with the number of calls made.
    bool Wait(DWORD transaction) {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first sleep, so an entry that is already there
        // returns at once.
        const bool done =
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_done.count(transaction) != 0; });
        m_done.erase(transaction);
        return done;
    }

    // Counts single items, not calls: a read of 100 variables with 3 bad ones adds 3. Written
    // under m_mutex; main reads it after the runs have joined their workers.
    unsigned long long failures = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Only the presence of a key counts; the stored value is always true.
    std::map<DWORD, bool> m_done;
};

// Runs `call` on `threads` threads for about `seconds`; prints calls/s and
// korvex's CPU microseconds per call.
void Run(const char* name, double seconds, pid_t korvex, unsigned threads, unsigned perCall,
         const std::function<void(unsigned thread, DWORD n)>& call) {
    // One untimed call per thread index, made on the calling thread before the clock and the CPU
    // figure are read. It uses n = 0 while the workers start at 1, so their transaction ids
    // differ.
    for (unsigned t = 0; t < threads; ++t)
        call(t, 0);  // warm
    std::atomic<unsigned long long> calls{0};
    const double before = pexol::bench::ProcessCpuSeconds(korvex);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    // The index is captured by value because the loop goes on changing it. The other captures are
    // references to locals, which the joins below keep alive long enough.
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // COM is initialised per thread, so each worker enters the multithreaded apartment
            // before its first call and leaves it after its last.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // The deadline is tested between calls, so a call begun just before it still runs to
            // its end and is counted.
            for (DWORD n = 1; std::chrono::steady_clock::now() < end; ++n) {
                call(t, n);
                ++calls;
            }
            CoUninitialize();
        });
    for (auto& w : workers)
        w.join();
    // Taken after the joins rather than assumed to be `seconds`, so that the calls that ran past
    // the deadline are matched by their time.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = pexol::bench::ProcessCpuSeconds(korvex) - before;
    // For example, 3000 calls of 100 variables in 3 s with 0.3 s of CPU print 1000 calls/s, 100000
    // values/s and 100.0 us per call.
    std::printf("%-40s %12.0f %14.0f %16.1f\n", name, calls / elapsed, calls * perCall / elapsed,
                cpu / static_cast<double>(calls) * 1e6);
}

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "provider bench: %s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The length holds for each measurement, not for the whole bench: five calls of Run and the
    // node-opcua run take about 18 s at the default, plus setup.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    fs::path root;
    // An empty string means the root is ready; otherwise the text itself is printed as the failed
    // step.
    const std::string problem = pexol::bench::PrepareBenchRoot(root);
    if (!problem.empty())
        return Fail(problem.c_str(), E_FAIL);

    pexol::test::PeerProcess peer;
    peer.start();
    int result = 0;
    {
        // These pointers live in an inner block so that they release their interfaces before
        // CoUninitialize at the end of main.
        CComPtr<IChannelProvider> provider;
        CComPtr<IConnection> connection;
        DWORD id = 0;
        HRESULT hr = S_OK;
        // Static, so that the callback object outlives the connection it is advised on.
        static Sink sink;
        DWORD cookie = 0;
        // Yields the name of the step that failed, with its code in hr, or null when the
        // connection stands and the sink is advised.
        if (const char* failed =
                pexol::bench::ConnectAndAdvise(peer.endpointUrl(), provider, connection, id, &sink, cookie, hr))
            return Fail(failed, hr);
        constexpr DWORD kVariables = 100;
        std::vector<std::wstring> addresses;
        for (DWORD i = 0; i < kVariables; ++i) {
            wchar_t address[80];
            // Item 7 becomes "ns=1;s=Many.Item0007","6;-1",0 with the quotes included.
            std::swprintf(address, 80, L"\"ns=1;s=Many.Item%04u\",\"6;-1\",0", static_cast<unsigned>(i));
            addresses.push_back(address);
        }
        // Registered once for all runs. A read passes the first perCall handles, so the list must
        // be at least as long as the largest perCall used below.
        std::vector<DWORD> handles;
        if ((hr = pexol::bench::RegisterAddresses(connection, addresses, handles)) != S_OK)
            return Fail("RegisterVariables", hr);
        const pid_t korvex = pexol::bench::ProcessOf(root / "bin" / "korvex");

        std::printf("%-40s %12s %14s %16s\n", "call", "calls/s", "values/s", "korvex us/call");
        // With 0 variables per call the values/s column shows 0 for this row.
        Run("reference: empty COM call (ChangeLanguage)", seconds, korvex, 1, 0,
            [&](unsigned, DWORD) { provider->ChangeLanguage(0x0409); });
        // The peer's own round trip: node-opcua's client reading one
        // variable of the same peer, one Read after the other.
        const std::string peerReads =
            pexol::bench::RunCommand("node " PEXOL_BENCH_ROOT "/uastack_transport/node-read-bench.js " +
                                     peer.endpointUrl() + " " + std::to_string(seconds));
        std::printf("%-40s %12.0f\n", "reference: node-opcua Read, 1 var, 1 thr",
                    pexol::bench::JsonNumber(peerReads, "reads_per_second"));
        // Four runs: 1 and 100 variables with one thread, then the same two with four threads.
        for (unsigned threads : {1u, 4u}) {
            for (DWORD perCall : {1u, 100u}) {
                const std::string name = "ReadAsync, " + std::to_string(perCall) + " var, " + std::to_string(threads) +
                                         " thread" + (threads > 1 ? "s" : "");
                // The thread index plus one fills the top byte and the call number the lower 24
                // bits: thread 1, call 5 gives 0x02000005. The number wraps after 16,777,216
                // calls, long after the earlier use of that id was erased by Wait.
                Run(name.c_str(), seconds, korvex, threads, perCall, [&](unsigned thread, DWORD n) {
                    // Transaction ids are unique per thread and call.
                    const DWORD transaction = (thread + 1) << 24 | (n & 0xFFFFFF);
                    HRESULT* itemErrors = nullptr;
                    connection->ReadAsync(perCall, handles.data(), transaction, &itemErrors);
                    // The error array is allocated by the callee and owned by the caller, so it is
                    // freed on every round; CoTaskMemFree accepts null.
                    CoTaskMemFree(itemErrors);
                    // Waiting here keeps one read outstanding per thread, so the rate reflects the
                    // full round trip. A timeout does not stop the run but shows in the exit code.
                    if (!sink.Wait(transaction))
                        result = 2;
                });
            }
        }
        std::printf("target: at least 1000 one-variable round trips/s from one thread\n");
        // Failed items take precedence over a timeout in the exit code: 3 replaces 2, while setup
        // failures have returned 1 earlier.
        if (sink.failures != 0) {
            std::fprintf(stderr, "provider bench: %llu items failed\n", sink.failures);
            result = 3;
        }
        // The sink is detached first, while the connection still exists, and only then is the
        // connection's id given up.
        AtlUnadvise(connection, IID_IConnectionCallback, cookie);
        provider->UnregisterConnecton(id);
    }
    peer.stop();
    CoUninitialize();
    fs::remove_all(root);
    return result;
}
