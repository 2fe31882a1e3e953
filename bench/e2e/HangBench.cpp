// A server that hangs: the host reads a changing value of the test peer
// through the channel and korvex (shipped configuration: calls time out
// after 10 s; connection text with a 10 s session time-out); the peer
// answers nothing for a while (its "hang" command), then ends the sessions
// whose time-out passed and goes on. Reported: how long after the hang's
// start the host first shows the value bad, and how long after its end it
// shows a good value again. Targets: bad within 10 s, good again within
// 15 s.
//
//   pexol_hang_bench [HANG_SECONDS [RUNS]]   (defaults 40 and 3)
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "PeerProcess.h"
#include "TempRoot.h"
#include "bench/ProcessUsage.h"
#include "bench/e2e/RoadRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool Good(const std::string& line) {
    return line.rfind("PEER.Level = ", 0) == 0 && line.find("quality=0x00c0 good") != std::string::npos;
}

struct Figures {
    double bad = -1;   // seconds from the freeze to the first bad value
    double back = -1;  // seconds from the resume to the next good value
};

Figures HangOnce(const TempRoot& root, pexol::test::PeerProcess& peer, int hangSeconds) {
    Figures f;
    pexol::bench::HostLines host(PEXOL_HOST_PROGRAM, root.File("project"), PEXOL_SARVEL_LIBRARY);
    std::string line;
    bool flowing = false;
    // Values flowing for a few seconds first.
    const auto warm = Clock::now() + std::chrono::seconds(120);
    int good = 0;
    while (host.Next(line, warm))
        if (Good(line) && ++good == 10) {
            flowing = true;
            break;
        }
    if (flowing) {
        peer.hang(hangSeconds);
        const auto frozen = Clock::now();
        const auto resumeAt = frozen + std::chrono::seconds(hangSeconds);
        while (host.Next(line, resumeAt))
            if (line.rfind("PEER.Level = ", 0) == 0 && !Good(line) && f.bad < 0)
                f.bad = Seconds(frozen, Clock::now());
        std::this_thread::sleep_until(resumeAt);
        const auto resumed = Clock::now();
        while (host.Next(line, resumed + std::chrono::seconds(120)))
            if (Good(line)) {
                f.back = Seconds(resumed, Clock::now());
                break;
            }
    }
    pexol::bench::EndHostRun(root, host.pid());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int hangSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    TempRoot root;
    if (!pexol::bench::PrepareRoadRoot(root, PEXOL_PEER_DIR, PEXOL_OTTWYN_LIBRARY, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG))
        return 1;
    pexol::test::PeerProcess peer;
    peer.start();
    root.Write("project/project.pexol", "[project]\nname=Hang\n[connection]\nname=PEER\ntext=" + peer.endpointUrl() +
                                            ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n[tag]\nname=Level\nconnection="
                                            "PEER\naddress=\"ns=1;s=Dynamic.Double\",\"11;-1\",0\ntype=9\nbits=64\n"
                                            "cycle=500\nnamespace=1\n[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    std::printf("hung server: peer frozen %d s under a 500 ms read cycle, %d runs\n", hangSeconds, runs);
    bool met = true;
    for (int i = 0; i < runs; ++i) {
        const Figures f = HangOnce(root, peer, hangSeconds);
        met = met && f.bad >= 0 && f.bad <= 10 && f.back >= 0 && f.back <= 15;
        std::printf("run %d: shown bad %.1f s after the freeze, good again %.1f s after the resume\n", i + 1, f.bad,
                    f.back);
        std::fflush(stdout);
    }
    std::printf("targets (bad within 10 s, good again within 15 s): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
