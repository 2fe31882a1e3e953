// ISvcSetAttribute::Read round trips per second against the test peer: one
// node from 1 and 8 threads on one session, and 1000 nodes per call. The
// raw stack's Read of bench/uastack_transport runs first in the same run
// (its own process and peer, one after the other), for the ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ProcessUsage.h"
#include "PeerProcess.h"
#include "platform/winapi/Text.h"
#include "uasdk/client/Client.h"
#include "uasdk/client/Session.h"
#include "uasdk/client/demo/StandaloneClientModule.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ReadValueId.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace {

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;
namespace fs = std::filesystem;

using BenchModule = CStandaloneClientModule;

// Tracing is switched off so that its cost does not enter the measured rates.
const std::string kConfiguration = StandaloneClientConfiguration("PexolClientBench", "Pexol client bench", "",
                                                                 "<TraceEnabled>false</TraceEnabled>", "");

// Benchmark functions receive nothing but their state, so the session reaches them through this
// global. main sets it before the benchmarks run, and all eight threads of the threaded case share
// it.
std::shared_ptr<ISession> g_session;
// Rates kept for the summary that main prints at the end; one stays 0 if its benchmark never got
// as far as recording.
std::atomic<double> g_single{0};
std::atomic<double> g_eight{0};
std::atomic<double> g_thousand{0};

CReadValueId ValueOf(const std::wstring& id) {
    CReadValueId node;
    node.NodeId.SetNamespaceIndex(1);
    node.NodeId.SetString(id);
    node.AttributeId = AttributeIds::Value;
    return node;
}

// iterations() counts one thread's passes, so the total is scaled by the thread count: 5000 passes
// on each of 8 threads in 2 s give 20,000 per second. The library may call a benchmark several
// times with growing pass counts; each call overwrites the rate, so the last one stays.
void Record(benchmark::State& state, std::chrono::steady_clock::time_point start, std::atomic<double>& rate) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    if (seconds > 0)
        rate = static_cast<double>(state.iterations()) * state.threads() / seconds;
}

// In the threaded case every thread runs this whole function, each with its own node and service
// pointer on the one shared session.
void BM_SdkReadOneNode(benchmark::State& state) {
    std::shared_ptr<ISvcSetAttribute> attributes = g_session->get_SvcSetAttribute();
    const CReadValueId node = ValueOf(L"Scalar.Double");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const CDataValue value = attributes->ReadValue(node, 0, 0);
        // SkipWithError only marks the run as failed; the loop has to be left by hand.
        if (value.StatusCode.GetCode() != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // Set on every thread because the library adds up the threads' counters. Thread 0 sets the
    // same value again in Record.
    state.SetItemsProcessed(state.iterations());
    // One thread records for all, since Record already scales by the thread count.
    if (state.thread_index() == 0)
        Record(state, start, state.threads() == 1 ? g_single : g_eight);
}
// Wall-clock time is the measure because a reading thread spends much of a round trip waiting,
// which its CPU time would not show.
BENCHMARK(BM_SdkReadOneNode)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SdkReadOneNode)->UseRealTime()->MinTime(2.0)->Threads(8);

void BM_SdkRead1000Nodes(benchmark::State& state) {
    std::shared_ptr<ISvcSetAttribute> attributes = g_session->get_SvcSetAttribute();
    // Built once outside the timed loop, so the cost of creating 1000 node ids is not part of the
    // figure.
    CReadRequest request;
    for (int i = 0; i < 1000; ++i) {
        wchar_t name[32];
        std::swprintf(name, 32, L"Many.Item%04d", i);
        request.NodesToRead.push_back(ValueOf(name));
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The same request object serves every pass, so this field is put back to 0 whatever the
        // previous call left in it.
        request.RequestHeader.TimeoutHint = 0;
        const auto response = attributes->Read(request);
        if (response->Results.size() != 1000) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // The recorded unit is a call, not a value; main multiplies by 1000 for values per second.
    Record(state, start, g_thousand);
}
BENCHMARK(BM_SdkRead1000Nodes)->UseRealTime()->MinTime(2.0);

// The raw stack's one-node Read rates (1 and 8 threads, all threads'
// reads per second) from its benchmark.
std::vector<double> RawRates() {
    // Only standard output is parsed; error output is dropped so that it cannot mix with the JSON.
    const std::string out = pexol::bench::RunCommand(
        std::string(PEXOL_RAW_READ_BENCH) + " --benchmark_format=json --benchmark_filter=BM_ReadRoundTrip 2>/dev/null");
    std::vector<double> rates;
    // The search text is 19 characters long, so the number starts at at + 19; stod skips the blank
    // in front of it and stops at the first character after the number. Rates come out in the
    // order the benchmarks were reported.
    for (size_t at = out.find("\"items_per_second\":"); at != std::string::npos;
         at = out.find("\"items_per_second\":", at + 1))
        rates.push_back(std::stod(out.substr(at + 19)));
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Runs to its end before this process starts its own peer, so the two measurements do not
    // compete for the machine.
    const std::vector<double> raw = RawRates();

    std::string pattern = (fs::temp_directory_path() / "pexol-client-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and the folder's name is valid only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path folder = pattern;
    ::setenv("PEXOL_ROOT", folder.c_str(), 1);
    int result = 0;
    {
        pexol::test::PeerProcess peer;
        peer.start();
        // Written before the module is constructed on the same path without the extension.
        std::ofstream(folder / "bench.xml") << kConfiguration;
        auto module = std::make_shared<BenchModule>(folder / "bench");
        try {
            module->CreateCertificate();
            module->initialize();
            auto client = module->CreateClient({winapi::Utf8ToWide(peer.endpointUrl())});
            std::shared_ptr<CEndpointDescription> none;
            // Picks the endpoint without message security, which is mode 1 in OPC UA; if several
            // match, the last one is used.
            for (const CEndpointDescription& endpoint : client->GetEndpoints(L"", {}, {})) {
                if (endpoint.SecurityMode == 1)
                    none = std::make_shared<CEndpointDescription>(endpoint);
            }
            g_session = client->CreateSession(L"bench", none, 600000000, 0);
            g_session->Activate({}, nullptr, nullptr);
            benchmark::RunSpecifiedBenchmarks();
            g_session->Close(true);
        } catch (const std::exception& e) {
            // The failure sets the exit code, but cleanup and the summary still run, with 0 for
            // rates that were not recorded.
            std::fprintf(stderr, "client bench: %s\n", e.what());
            result = 1;
        }
        // The global would otherwise keep the session alive past the module it came from.
        g_session.reset();
        module->uninitialize();
    }
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    // Relies on the raw benchmark reporting 1 thread first and 8 threads second. A missing figure
    // becomes 0, and its ratio is then printed as 0.00 instead of dividing by zero.
    const double raw1 = raw.size() > 0 ? raw[0] : 0;
    const double raw8 = raw.size() > 1 ? raw[1] : 0;
    std::printf("One-node Read round trips/s, 1 thread: SDK %.0f, raw stack %.0f, SDK/raw %.2f\n", g_single.load(),
                raw1, raw1 > 0 ? g_single.load() / raw1 : 0.0);
    std::printf("One-node Read round trips/s, 8 threads: SDK %.0f, raw stack %.0f, SDK/raw %.2f\n", g_eight.load(),
                raw8, raw8 > 0 ? g_eight.load() / raw8 : 0.0);
    std::printf("1000-node Read calls/s, 1 thread: SDK %.0f (%.0f values/s)\n", g_thousand.load(),
                g_thousand.load() * 1000);
    return result;
}
