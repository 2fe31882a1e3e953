// Host tags through the whole road: pexol-host (--count) drives
// libsarvel.so, the channel binds to korvex (started by COM), korvex
// subscribes to the test peer's Doubles that change every 100 ms. For 1,000
// and 10,000 tags and read cycles of 1000 and 100 ms it reports the updates
// per second the host received against the updates the peer's changes allow
// (tags x 1000 / cycle) and against what node-opcua's own client receives
// from the same items of the same peer in the same run; the seconds from the
// host's start to its first update; the CPU of the host process (the
// channel inside it) and of korvex; their resident memory per tag, whole
// process and, between the two tag counts, the growth per added tag.
//
//   pexol_e2e_bench [SECONDS_PER_RUN [TAGS]]   (TAGS: one count instead of both)
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "TempRoot.h"
#include "bench/ProcessUsage.h"
#include "bench/e2e/RoadRoot.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPeerTags = 10000;

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

struct Figures {
    double updatesPerSecond = 0;
    double firstUpdate = 0;  // seconds from the host's start
    double hostCpu = 0;      // share of one core
    double korvexCpu = 0;    // share of one core
    long hostKiB = 0;
    long korvexKiB = 0;
};

// One run: the host started on a project of `tags` tags at `cycle`, the
// first `warmup` seconds of updates left out, then `seconds` measured.
bool Measure(const TempRoot& root, const std::string& url, int tags, int cycle, int warmup, int seconds, Figures& out) {
    std::string project =
        "[project]\nname=Bench\n[connection]\nname=PEER\ntext=" + url + ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n";
    for (int i = 0; i < tags; ++i)
        project += "[tag]\nname=X" + std::to_string(i) + "\nconnection=PEER\naddress=\"ns=1;s=Dynamic.Extra." +
                   std::to_string(i) + "\",\"11;-1\",0\ntype=9\nbits=64\ncycle=" + std::to_string(cycle) +
                   "\nnamespace=1\n";
    project += "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n";
    root.Write("project/project.pexol", project);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const auto hostStarted = std::chrono::steady_clock::now();
    const pid_t host = fork();
    if (host == 0) {
        dup2(fds[1], 1);
        execl(PEXOL_HOST_PROGRAM, PEXOL_HOST_PROGRAM, "--project", root.File("project").c_str(), PEXOL_SARVEL_LIBRARY,
              "--count", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    FILE* lines = fdopen(fds[0], "r");
    const fs::path korvexProgram = fs::path(root.path()) / "bin" / "korvex";
    double hostCpu0 = 0, korvexCpu0 = 0;
    pid_t korvex = -1;
    long total = 0;
    int counted = 0;
    auto started = std::chrono::steady_clock::now();
    char buffer[256];
    // Measured from `warmup` seconds after the first updates came (the
    // service first creates the monitored items), at most 300 s on.
    int second = 0;
    int flowing = 0;
    while (fgets(buffer, sizeof buffer, lines)) {
        const long n = std::strtol(buffer + std::strlen("updates/s "), nullptr, 10);
        if (flowing == 0 && n == 0 && ++second < 300)
            continue;
        if (++flowing == 1)
            out.firstUpdate = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStarted).count();
        if (flowing == warmup) {
            korvex = pexol::bench::ProcessOf(korvexProgram);
            hostCpu0 = pexol::bench::ProcessCpuSeconds(host);
            korvexCpu0 = korvex > 0 ? pexol::bench::ProcessCpuSeconds(korvex) : 0;
            started = std::chrono::steady_clock::now();
        } else if (flowing > warmup) {
            total += n;
            ++counted;
            if (counted == seconds)
                break;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (counted > 0 && elapsed > 0) {
        out.updatesPerSecond = static_cast<double>(total) / counted;
        out.hostCpu = (pexol::bench::ProcessCpuSeconds(host) - hostCpu0) / elapsed;
        out.korvexCpu = korvex > 0 ? (pexol::bench::ProcessCpuSeconds(korvex) - korvexCpu0) / elapsed : 0;
        out.hostKiB = ResidentKiB(host);
        out.korvexKiB = korvex > 0 ? ResidentKiB(korvex) : 0;
    }
    kill(host, SIGTERM);
    int status = 0;
    waitpid(host, &status, 0);
    fclose(lines);
    // The next run starts its own korvex.
    if (korvex > 0)
        kill(korvex, SIGKILL);
    return counted == seconds;
}

// What node-opcua's own client receives from the same items of the same
// peer at the same interval: updates per second.
double PeerClientRate(const std::string& url, int tags, int cycle, int seconds) {
    const std::string out =
        pexol::bench::RunCommand("node " PEXOL_BENCH_ROOT "/uasdk_subscriptions/node-subscribe-bench.js " + url + " " +
                                 std::to_string(tags) + " " + std::to_string(seconds) + " " + std::to_string(cycle));
    return pexol::bench::JsonNumber(out, "notifications_per_second");
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<int> tagCounts = {1000, kPeerTags};
    if (argc > 2)
        tagCounts = {std::clamp(std::atoi(argv[2]), 1, kPeerTags)};
    TempRoot root;
    if (!pexol::bench::PrepareRoadRoot(root, PEXOL_PEER_DIR, PEXOL_OTTWYN_LIBRARY, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG))
        return 1;
    pexol::test::PeerProcess peer;
    pexol::test::PeerProcess::Options options;
    options.changing = kPeerTags;
    peer.start(options);

    std::printf("road: host -> libsarvel.so -> korvex -> peer (values change every 100 ms), %d s per run\n", seconds);
    std::map<int, Figures> first;  // by cycle, of the smallest tag count
    for (int tags : tagCounts) {
        for (int cycle : {1000, 100}) {
            Figures f;
            const bool complete = Measure(root, peer.endpointUrl(), tags, cycle, 10, seconds, f);
            const double reference = tags * 1000.0 / cycle;
            const double peerClient = PeerClientRate(peer.endpointUrl(), tags, cycle, seconds);
            std::printf(
                "%5d tags, cycle %4d ms: %7.0f updates/s at the host (peer's changes allow %.0f/s: %5.1f%%; "
                "node-opcua's client gets %.0f/s)%s; first update after %.1f s; CPU host %5.1f%% korvex %5.1f%% of "
                "one core; resident host %.2f KiB/tag korvex %.2f KiB/tag\n",
                tags, cycle, f.updatesPerSecond, reference, 100.0 * f.updatesPerSecond / reference, peerClient,
                complete ? "" : " (run incomplete)", f.firstUpdate, 100.0 * f.hostCpu, 100.0 * f.korvexCpu,
                static_cast<double>(f.hostKiB) / tags, static_cast<double>(f.korvexKiB) / tags);
            auto known = first.find(cycle);
            if (known == first.end()) {
                first[cycle] = f;
            } else if (tags > tagCounts.front()) {
                const double added = tags - tagCounts.front();
                std::printf("%5d tags, cycle %4d ms: growth per added tag: host %.0f bytes, korvex %.0f bytes\n", tags,
                            cycle, 1024.0 * static_cast<double>(f.hostKiB - known->second.hostKiB) / added,
                            1024.0 * static_cast<double>(f.korvexKiB - known->second.korvexKiB) / added);
            }
            std::fflush(stdout);
        }
    }
    std::printf(
        "targets: every update delivered, channel + service CPU under 10%% of one core, memory under 2 KB per tag\n");
    return 0;
}
