// Data changes per second that korvex delivers to a client process through
// AddCyclicRead: 1,000 and 10,000 of the test peer's changing Doubles
// (Dynamic.Extra.<i>, peer started with --changing 10000) in one read cycle
// of 100 ms and of 1 s; korvex's CPU share of one core and its resident
// memory per variable (against korvex with the connection and no
// variable). The reference in the same run: node-opcua's client
// subscribing the same items of the same peer at the same interval.
//
//   pexol_service_data_bench [SECONDS_PER_RUN]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "bench/KorvexBench.h"
#include "bench/ProcessUsage.h"
#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"

using namespace Ottwyn;
namespace fs = std::filesystem;

namespace {

constexpr DWORD kChanging = 10000;

// Counts the good values and the failed ones. (A read cycle keeps the
// transaction id of its first AddCyclicRead, so ids are not told apart.)
class Sink final : public pexol::bench::StaticConnectionCallback {
public:
    STDMETHODIMP OnDataChange(DWORD, DWORD count, tagVARIABLERESULT* results) override {
        unsigned long long good = 0;
        for (DWORD i = 0; i < count; ++i)
            if (results[i].ErrorCode == S_OK && results[i].dwQuality == 192 && results[i].vaData.vt == VT_R8)
                ++good;
        values += good;
        failures += count - good;
        return S_OK;
    }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }

    std::atomic<unsigned long long> values{0};
    std::atomic<unsigned long long> failures{0};
};

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "data bench: %s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return 1;
}

// Waits until the count stops growing for a little longer than a cycle.
void WaitUntilQuiet(const std::atomic<unsigned long long>& count, DWORD cycle) {
    const auto quiet = std::chrono::milliseconds(cycle * 3 + 500);
    unsigned long long last = count.load();
    auto since = std::chrono::steady_clock::now();
    const auto limit = since + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const unsigned long long now = count.load();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > quiet) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    fs::path root;
    const std::string problem = pexol::bench::PrepareBenchRoot(root);
    if (!problem.empty())
        return Fail(problem.c_str(), E_FAIL);

    pexol::test::PeerProcess peer;
    pexol::test::PeerProcess::Options options;
    options.changing = static_cast<int>(kChanging);
    peer.start(options);
    int result = 0;
    {
        CComPtr<IChannelProvider> provider;
        CComPtr<IConnection> connection;
        DWORD id = 0;
        HRESULT hr = S_OK;
        static Sink sink;
        DWORD cookie = 0;
        if (const char* failed =
                pexol::bench::ConnectAndAdvise(peer.endpointUrl(), provider, connection, id, &sink, cookie, hr))
            return Fail(failed, hr);
        ConnectionState state{};
        for (int i = 0; i < 300 && SUCCEEDED(connection->GetState(&state)) && state.eConnState != RUNNING; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const pid_t korvex = pexol::bench::ProcessOf(root / "bin" / "korvex");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double baseRss = pexol::bench::ProcessResidentBytes(korvex);

        std::vector<std::wstring> addresses;
        for (DWORD i = 0; i < kChanging; ++i)
            addresses.push_back(L"\"ns=1;s=Dynamic.Extra." + std::to_wstring(i) + L"\",\"11;-1\",0");
        std::vector<DWORD> handles;
        if ((hr = pexol::bench::RegisterAddresses(connection, addresses, handles)) != S_OK)
            return Fail("RegisterVariables", hr);

        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf(
            "korvex resident with the connection and no variable: %.1f MB, with %u variables registered: "
            "%.1f MB\n",
            baseRss / 1e6, static_cast<unsigned>(kChanging), pexol::bench::ProcessResidentBytes(korvex) / 1e6);
        std::printf("%-26s %14s %14s %14s %12s %12s %14s\n", "run", "changes/s", "expected/s", "node-opcua/s",
                    "korvex CPU", "node CPU", "korvex B/var");
        DWORD transaction = 0;
        for (DWORD count : {1000u, kChanging}) {
            for (DWORD cycle : {100u, 1000u}) {
                ++transaction;
                HRESULT* errors = nullptr;
                hr = connection->AddCyclicRead(count, handles.data(), cycle, transaction, &errors);
                CoTaskMemFree(errors);
                if (hr != S_OK) {
                    result = Fail("AddCyclicRead", hr);
                    break;
                }
                // Warm-up: the items are made and the first values arrived.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::max<DWORD>(3000, 3 * cycle)));
                const unsigned long long before = sink.values.load();
                const double cpuBefore = pexol::bench::ProcessCpuSeconds(korvex);
                const auto start = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double delivered = static_cast<double>(sink.values.load() - before) / elapsed;
                const double cpu = (pexol::bench::ProcessCpuSeconds(korvex) - cpuBefore) / elapsed;
                const double rss = pexol::bench::ProcessResidentBytes(korvex);
                errors = nullptr;
                connection->RemoveCyclicRead(count, handles.data(), cycle, &errors);
                CoTaskMemFree(errors);
                WaitUntilQuiet(sink.values, cycle);

                // The same items of the same peer through node-opcua's
                // client, while korvex delivers nothing.
                const std::string out = pexol::bench::RunCommand(
                    "node " PEXOL_BENCH_ROOT "/uasdk_subscriptions/node-subscribe-bench.js " + peer.endpointUrl() +
                    " " + std::to_string(count) + " " + std::to_string(seconds) + " " + std::to_string(cycle));
                const double nodeRate = pexol::bench::JsonNumber(out, "notifications_per_second");
                const double nodeCpu = pexol::bench::JsonNumber(out, "cpu_per_second");

                const std::string name = std::to_string(count) + " vars, " + std::to_string(cycle) + " ms";
                // Every variable is registered: only the run that monitors
                // them all gives memory per variable.
                const std::string perVariable =
                    count == kChanging ? std::to_string(static_cast<long>((rss - baseRss) / count)) : "-";
                std::printf("%-26s %14.0f %14.0f %14.0f %11.1f%% %11.1f%% %14s\n", name.c_str(), delivered,
                            count * 1000.0 / cycle, nodeRate, cpu * 100.0, nodeCpu * 100.0, perVariable.c_str());
                std::fflush(stdout);
            }
        }
        std::printf(
            "targets (10,000 vars, 100 ms): every change delivered (100,000/s), korvex under 5%% of one "
            "core, under 1 KB per variable\n");
        if (sink.failures != 0) {
            std::fprintf(stderr, "data bench: %llu items failed\n", sink.failures.load());
            result = 3;
        }
        AtlUnadvise(connection, IID_IConnectionCallback, cookie);
        provider->UnregisterConnecton(id);
    }
    peer.stop();
    CoUninitialize();
    fs::remove_all(root);
    return result;
}
