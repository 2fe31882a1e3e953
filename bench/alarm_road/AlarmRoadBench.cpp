// Alarms through the whole road: the test peer's AlarmBurst(n) drives its
// tank alarm through n changes as fast as it goes; korvex's alarm manager
// makes telegrams of the events; libsarvel.so hands them to pexol-host,
// whose alarm list prints a line per change. For n = 1,000 and 10,000 it
// reports the alarms per second arriving in the host's list (first to
// last), how many arrived against the events node-opcua's own client,
// subscribed to the same notifier in the same run, received (the ceiling),
// that client's own rate, and the CPU of korvex and of the host process
// per 1000 alarms.
//
//   pexol_alarm_road_bench [N]   (N: one burst size instead of both)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "TempRoot.h"
#include "bench/ProcessUsage.h"
#include "bench/e2e/RoadRoot.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kTank[] = " ns=1;s=Alarms.Tank ";

struct Figures {
    long arrived = 0;
    double seconds = 0;  // first to last arrival
    double hostCpu = 0;  // seconds
    double korvexCpu = 0;
    std::string ceiling;  // what node-opcua's client said
    long ceilingCount = 0;
};

bool Measure(const TempRoot& root, const std::string& url, int n, Figures& out) {
    root.Write("project/project.pexol",
               "[project]\nname=Bench\n[connection]\nname=PEER\ntext=" + url +
                   ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n"
                   "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\n"
                   "[alarms]\nconnection=PEER\nnotifier=ns=1;s=Alarms\nnamespace=1\n[filter]\nid=7\n"
                   "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    pexol::bench::HostLines host(PEXOL_HOST_PROGRAM, root.File("project"), PEXOL_SARVEL_LIBRARY);
    std::string line;
    bool refreshed = false;
    const auto ready = Clock::now() + std::chrono::seconds(120);
    while (!refreshed && host.Next(line, ready))
        refreshed = line.find("alarm PEER: UpdateRsp ") != std::string::npos;
    if (!refreshed) {
        std::fprintf(stderr, "alarm bench: the host's subscription was not answered in 120 s\n");
        pexol::bench::EndHostRun(root, host.pid());
        return false;
    }
    const pid_t korvex = pexol::bench::ProcessOf(fs::path(root.path()) / "bin" / "korvex");
    const double hostCpu0 = pexol::bench::ProcessCpuSeconds(host.pid());
    const double korvexCpu0 = korvex > 0 ? pexol::bench::ProcessCpuSeconds(korvex) : 0;
    // node-opcua's client calls the burst and counts what it receives.
    auto ceiling = std::async(std::launch::async, [&] {
        return pexol::bench::RunCommand("node " PEXOL_PEER_DIR "/test/alarm-burst.js " + url + " " + std::to_string(n) +
                                        " --timeout 120 2>&1");
    });
    Clock::time_point first{}, last{};
    // Every change of the burst comes; the run ends 10 s after the last.
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (host.Next(line, deadline)) {
        if (line.rfind("alarm PEER: ", 0) != 0 || line.find(kTank) == std::string::npos)
            continue;
        last = Clock::now();
        if (out.arrived++ == 0)
            first = last;
        deadline = last + std::chrono::seconds(10);
    }
    out.seconds = std::chrono::duration<double>(last - first).count();
    out.hostCpu = pexol::bench::ProcessCpuSeconds(host.pid()) - hostCpu0;
    out.korvexCpu = korvex > 0 ? pexol::bench::ProcessCpuSeconds(korvex) - korvexCpu0 : 0;
    out.ceiling = ceiling.get();
    while (!out.ceiling.empty() && out.ceiling.back() == '\n')
        out.ceiling.pop_back();
    const size_t counted = out.ceiling.find("alarm-burst: ");
    out.ceilingCount = counted == std::string::npos ? 0 : std::atol(out.ceiling.c_str() + counted + 13);
    pexol::bench::EndHostRun(root, host.pid());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> bursts = {1000, 10000};
    if (argc > 1)
        bursts = {std::max(1, std::atoi(argv[1]))};
    TempRoot root;
    if (!pexol::bench::PrepareRoadRoot(root, PEXOL_PEER_DIR, PEXOL_OTTWYN_LIBRARY, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG))
        return 1;
    std::printf("alarm road: peer AlarmBurst -> korvex -> libsarvel.so -> pexol-host's alarm list\n");
    for (int n : bursts) {
        // A fresh peer per burst: its tank alarm starts inactive.
        pexol::test::PeerProcess peer;
        peer.start();
        Figures f;
        if (!Measure(root, peer.endpointUrl(), n, f))
            return 1;
        const double rate = f.seconds > 0 ? f.arrived / f.seconds : 0;
        std::printf(
            "%6d changes: %ld alarms in the host's list (node-opcua's client got %ld: %s) in %.3f s: %.0f "
            "alarms/s; CPU per 1000 alarms: korvex %.3f s, host %.3f s\n",
            n, f.arrived, f.ceilingCount, f.ceiling.c_str(), f.seconds, rate,
            f.arrived ? 1000 * f.korvexCpu / f.arrived : 0.0, f.arrived ? 1000 * f.hostCpu / f.arrived : 0.0);
        std::fflush(stdout);
    }
    std::printf("targets: every alarm delivered, at least 1,000 alarms/s or the peer's own rate if lower\n");
    return 0;
}
