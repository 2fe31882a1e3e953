// The load server's own ceiling: CLIENTS node-opcua clients at once
// (default 4), each subscribed to TAGS of its variables (default 25,000) at
// PERIOD ms (default 100) for SECONDS (default 10), so that no one client
// is the bound; the notifications per second they received against what
// the changes allow (CLIENTS x TAGS x 1000 / PERIOD), what the server sent
// and discarded (item queues overwritten because a client was slow) and
// its CPU per notification. Run with the server's notifications made on one
// thread and on THREADS (default 4), one after the other in the same run.
//
//   pexol_load_server_bench [SECONDS [TAGS [PERIOD_MS [CLIENTS [THREADS]]]]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ProcessUsage.h"
#include "bench/load_server/LoadServerProcess.h"

namespace {

// False when a client did not report.
bool Measure(int threads, int seconds, int tags, int period, int clients) {
    pexol::bench::LoadServerProcess server(PEXOL_LOAD_SERVER, tags, period, threads);
    if (server.url().empty()) {
        std::fprintf(stderr, "the load server did not start\n");
        return false;
    }
    const double cpu0 = pexol::bench::ProcessCpuSeconds(server.pid());
    const unsigned long long sent0 = server.sent(), discarded0 = server.discarded();
    // The clients at once, each printing its JSON line.
    std::string command = "(";
    for (int i = 0; i < clients; ++i)
        command += "node " PEXOL_BENCH_ROOT "/uasdk_subscriptions/node-subscribe-bench.js " + server.url() + " " +
                   std::to_string(tags) + " " + std::to_string(seconds) + " " + std::to_string(period) + " & ";
    command += "wait)";
    const std::string load = pexol::bench::LoadAverages();
    const auto started = std::chrono::steady_clock::now();
    const std::string out = pexol::bench::RunCommand(command);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = pexol::bench::ProcessCpuSeconds(server.pid()) - cpu0;
    const unsigned long long sent = server.sent() - sent0, discarded = server.discarded() - discarded0;
    double rate = 0;
    int reported = 0;
    for (size_t at = 0; (at = out.find('{', at)) != std::string::npos; ++at) {
        const double one = pexol::bench::JsonNumber(out.substr(at, out.find('}', at) - at), "notifications_per_second");
        if (one >= 0) {
            rate += one;
            ++reported;
        }
    }
    if (reported != clients) {
        std::fprintf(stderr, "%d of %d node-opcua clients reported: %s\n", reported, clients, out.c_str());
        return false;
    }
    const double allowed = clients * (tags * 1000.0 / period);
    std::printf(
        "load server on %d thread(s), %d clients x %d tags changing every %d ms: the clients receive %.0f "
        "notifications/s (%.1f%% of the %.0f/s the changes allow); in the whole client runs the server sent %llu and "
        "discarded %llu at %.2f us CPU per notification (%.0f%% of one core over the clients' runs); load %s\n",
        threads, clients, tags, period, rate, 100.0 * rate / allowed, allowed, sent, discarded,
        sent > 0 ? 1e6 * cpu / static_cast<double>(sent) : 0, 100.0 * cpu / elapsed, load.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int tags = argc > 2 ? std::atoi(argv[2]) : 25000;
    const int period = argc > 3 ? std::atoi(argv[3]) : 100;
    const int clients = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    const int threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : 4;
    for (int n : {1, threads})
        if (!Measure(n, seconds, tags, period, clients))
            return 1;
    return 0;
}
