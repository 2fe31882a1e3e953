// Read round trips per second through our client channel against the test
// peer, one caller and eight callers on one channel; then the same work by
// node-opcua's client against the same peer, and the ratio.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/ProcessUsage.h"
#include "PeerProcess.h"
#include "TransportSupport.h"

namespace {

using namespace pexol::test::uastack;

// Member order matters: destruction runs backwards, so the session goes first, then the channel,
// the peer process and last the stack that the others depend on.
struct World {
    StackGuard stack;
    pexol::test::PeerProcess peer;
    Channel channel;
    Session session;
};
// Points to the World in main, set before the benchmarks run; all benchmark threads share its one
// channel and session.
World* g_world = nullptr;
std::atomic<double> g_singleRate{0};

void BM_ReadRoundTrip(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ReadResult result;
        ReadValue(g_world->channel.handle(), g_world->session.authenticationToken, 1, "Scalar.Double", result);
        if (result.status != OpcUa_Good) {
            state.SkipWithError("read failed");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    // The library may run the function several times while it settles the iteration count; each
    // single-threaded run overwrites the rate, so the last one stays. Runs with eight threads
    // leave it alone.
    if (state.threads() == 1 && seconds > 0)
        g_singleRate = static_cast<double>(state.iterations()) / seconds;
}
// Wall time is used because a caller spends much of a round trip waiting, which CPU time would not
// count.
BENCHMARK(BM_ReadRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadRoundTrip)->UseRealTime()->MinTime(2.0)->Threads(8);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    World world;
    world.peer.start();
    if (world.channel.Connect(world.peer.endpointUrl()) != OpcUa_Good ||
        world.session.Open(world.channel.handle(), world.peer.endpointUrl()) != OpcUa_Good) {
        std::fprintf(stderr, "cannot open a session on the test peer\n");
        return 1;
    }
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Runs after our benchmarks have finished, so the two clients don't compete for the peer.
    const std::string out =
        pexol::bench::RunCommand("node " PEXOL_BENCH_DIR "/node-read-bench.js " + world.peer.endpointUrl() + " 3");
    const size_t at = out.find("\"reads_per_second\":");
    if (at == std::string::npos) {
        std::fprintf(stderr, "node-opcua run failed: %s\n", out.c_str());
        return 1;
    }
    // 19 is the length of the searched key with its quotes and colon. std::stod skips spaces and
    // stops after the number.
    const double theirs = std::stod(out.substr(at + 19));
    const double ours = g_singleRate.load();
    std::printf(
        "Read round trips/s on one channel, one caller: uastack %.0f, node-opcua %.0f, uastack/node-opcua %.2fx\n",
        ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
