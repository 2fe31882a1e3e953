// The load server's own ceiling: node-opcua's client subscribed to TAGS of
// its variables (default 10,000) at PERIOD ms (default 100) for SECONDS
// (default 10); the notifications per second the client received against
// what the changes allow (TAGS x 1000 / PERIOD) and the server's CPU.
//
//   pexol_load_server_bench [SECONDS [TAGS [PERIOD_MS]]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ProcessUsage.h"
#include "bench/load_server/LoadServerProcess.h"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int tags = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int period = argc > 3 ? std::atoi(argv[3]) : 100;
    pexol::bench::LoadServerProcess server(PEXOL_LOAD_SERVER, tags, period);
    if (server.url().empty()) {
        std::fprintf(stderr, "the load server did not start\n");
        return 1;
    }
    const double cpu0 = pexol::bench::ProcessCpuSeconds(server.pid());
    const unsigned long long sent0 = server.sent();
    const std::string out = pexol::bench::RunCommand(
        "node " PEXOL_BENCH_ROOT "/uasdk_subscriptions/node-subscribe-bench.js " + server.url() + " " +
        std::to_string(tags) + " " + std::to_string(seconds) + " " + std::to_string(period));
    const double cpu = pexol::bench::ProcessCpuSeconds(server.pid()) - cpu0;
    const unsigned long long sent = server.sent() - sent0;
    const double rate = pexol::bench::JsonNumber(out, "notifications_per_second");
    if (rate < 0) {
        std::fprintf(stderr, "node-opcua run failed: %s\n", out.c_str());
        return 1;
    }
    const double allowed = tags * 1000.0 / period;
    std::printf(
        "load server, %d tags changing every %d ms: node-opcua's client receives %.0f notifications/s (%.1f%% of the "
        "%.0f/s the changes allow); the server sent %llu in the whole client run at %.2f us CPU per notification\n",
        tags, period, rate, 100.0 * rate / allowed, allowed, sent,
        sent > 0 ? 1e6 * cpu / static_cast<double>(sent) : 0);
    return 0;
}
