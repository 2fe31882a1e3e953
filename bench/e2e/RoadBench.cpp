// Host tags through the whole road: pexol-host (--count) drives
// libsarvel.so, the channel binds to korvex (started by COM), korvex
// subscribes to Doubles that change every 100 ms, first on the load server
// (our own stack endpoint, bench/load_server) and then on the test peer.
// For 1,000, 10,000 and 100,000 tags (the peer: up to its 10,000) and read
// cycles of 1000 and 100 ms it reports the updates per second the host
// received against the updates the changes allow (tags x 1000 / cycle) and
// against what node-opcua's own client receives from the same items of the
// same server in the same run; on the load server also the updates lost
// (what it sent to korvex, as notifications or as values korvex read, less
// the good values that reached the host, counted after its values are held
// and the road has drained), those out of order (a value not above its
// tag's last), the updates the road made up without a good value (tags
// shown bad while the server seemed silent) and the values the server's
// item queues overwrote because korvex did not ask for them in time; the seconds from the host's start to its
// first update; the CPU per update of the host process (the channel inside
// it) and of korvex, and the load server's share of a core (it must not be
// the bound); their resident memory per tag, whole process and,
// between the tag counts, the growth per added tag; and how often the COM
// socket watchers of both processes wake. After each run the host stops as
// an operator stops it and korvex ends by itself, its sessions closed,
// before node-opcua's client measures the same server; a korvex that does
// not end in time fails the bench, as does a run on the load server that
// lost updates or delivered them out of order. Each row gives the
// machine's load averages beside its figures.
//
//   pexol_e2e_bench [SECONDS_PER_RUN [TAGS [load|peer [CYCLE]]]]
//   (TAGS: one count instead of all; CYCLE: one read cycle in ms instead of 1000 and 100)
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
#include "bench/load_server/LoadServerProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPeerTags = 10000;
constexpr int kLoadTags = 100000;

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
    double serverCpu = -1;   // the load server's share of one core (-1: not the load server)
    long hostKiB = 0;
    long korvexKiB = 0;
    long long received = 0;    // by the host in the whole run
    long long sent = -1;       // by the load server to korvex, notifications and values read (-1: not known)
    long long discarded = 0;   // overwritten in the load server's item queues before a Publish took them
    long long disordered = 0;  // values not above their tag's last
    long long bad = 0;         // updates at the host without a good value
    double hostMicros = 0;     // CPU per update
    double korvexMicros = 0;
    double hostWakeups = 0;  // of the COM socket watcher, per second
    double korvexWakeups = 0;
    bool korvexEnded = false;  // by itself after the host's stop, its sessions closed
    double korvexEnd = 0;      // seconds from the host's stop to korvex's end
};

// One line of the host's counting ("updates/s N out-of-order D bad B"): N
// added to the received updates, the totals D and B taken; N returned.
long CountLine(const char* line, Figures& out) {
    char* rest = nullptr;
    const long n = std::strtol(line + std::strlen("updates/s "), &rest, 10);
    out.received += n;
    if (rest && std::strncmp(rest, " out-of-order ", 14) == 0) {
        out.disordered = std::strtoll(rest + 14, &rest, 10);
        if (rest && std::strncmp(rest, " bad ", 5) == 0)
            out.bad = std::strtoll(rest + 5, nullptr, 10);
    }
    return n;
}

// One run: the host started on a project of `tags` tags at `cycle`, the
// first `warmup` seconds of updates left out, then `seconds` measured.
// With the load server, its values are held after the measurement and the
// host's updates counted until the road has drained.
bool Measure(const TempRoot& root, const std::string& url, const pexol::bench::LoadServerProcess* server, int tags,
             int cycle, int warmup, int seconds, Figures& out) {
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
    unsigned long long sent0 = 0, discarded0 = 0;
    if (server) {
        server->Resume();
        sent0 = server->sent() + server->read();
        discarded0 = server->discarded();
    }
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
    double hostCpu0 = 0, korvexCpu0 = 0, serverCpu0 = 0;
    long long hostWakeups0 = 0, korvexWakeups0 = 0;
    pid_t korvex = -1;
    long total = 0;
    int counted = 0;
    auto started = std::chrono::steady_clock::now();
    char buffer[256];
    // Measured from `warmup` seconds after the first updates came (the
    // service first creates the monitored items), at most 300 s on.
    int second = 0;
    int flowing = 0;
    long long windowUpdates = 0;
    while (fgets(buffer, sizeof buffer, lines)) {
        const long n = CountLine(buffer, out);
        if (flowing == 0 && n == 0 && ++second < 300)
            continue;
        if (++flowing == 1)
            out.firstUpdate = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStarted).count();
        if (flowing == warmup) {
            korvex = pexol::bench::ProcessOf(korvexProgram);
            hostCpu0 = pexol::bench::ProcessCpuSeconds(host);
            korvexCpu0 = korvex > 0 ? pexol::bench::ProcessCpuSeconds(korvex) : 0;
            serverCpu0 = server ? pexol::bench::ProcessCpuSeconds(server->pid()) : 0;
            hostWakeups0 = pexol::bench::WatcherWakeups(host);
            korvexWakeups0 = korvex > 0 ? pexol::bench::WatcherWakeups(korvex) : 0;
            started = std::chrono::steady_clock::now();
        } else if (flowing > warmup) {
            total += n;
            windowUpdates += n;
            ++counted;
            if (counted == seconds)
                break;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (counted > 0 && elapsed > 0) {
        const double hostCpu = pexol::bench::ProcessCpuSeconds(host) - hostCpu0;
        const double korvexCpu = korvex > 0 ? pexol::bench::ProcessCpuSeconds(korvex) - korvexCpu0 : 0;
        out.updatesPerSecond = static_cast<double>(total) / counted;
        out.hostCpu = hostCpu / elapsed;
        out.korvexCpu = korvexCpu / elapsed;
        if (server)
            out.serverCpu = (pexol::bench::ProcessCpuSeconds(server->pid()) - serverCpu0) / elapsed;
        out.hostMicros = windowUpdates > 0 ? 1e6 * hostCpu / static_cast<double>(windowUpdates) : 0;
        out.korvexMicros = windowUpdates > 0 ? 1e6 * korvexCpu / static_cast<double>(windowUpdates) : 0;
        out.hostKiB = ResidentKiB(host);
        out.korvexKiB = korvex > 0 ? ResidentKiB(korvex) : 0;
        out.hostWakeups = static_cast<double>(pexol::bench::WatcherWakeups(host) - hostWakeups0) / elapsed;
        out.korvexWakeups =
            korvex > 0 ? static_cast<double>(pexol::bench::WatcherWakeups(korvex) - korvexWakeups0) / elapsed : 0;
    }
    if (server && counted == seconds) {
        // Drained: two quiet seconds in a row (at most a minute).
        server->Hold();
        for (int quiet = 0, waited = 0; quiet < 2 && waited < 60 && fgets(buffer, sizeof buffer, lines); ++waited)
            quiet = CountLine(buffer, out) == 0 ? quiet + 1 : 0;
        out.sent = static_cast<long long>(server->sent() + server->read() - sent0);
        out.discarded = static_cast<long long>(server->discarded() - discarded0);
    }
    out.korvexEnded = pexol::bench::EndHostRun(root, host, &out.korvexEnd);
    fclose(lines);
    return counted == seconds;
}

// What node-opcua's own client receives from the same items of the same
// peer at the same interval: updates per second; -1 when it did not
// report. It creates its items in batches; it gets its run, its warm-up
// and two minutes to set up, then it is stopped.
double PeerClientRate(const std::string& url, int tags, int cycle, int seconds) {
    const std::string bound = std::to_string(seconds + 122);
    const std::string out = pexol::bench::RunCommand(
        "timeout --kill-after=5 " + bound + " node " PEXOL_BENCH_ROOT "/uasdk_subscriptions/node-subscribe-bench.js " +
        url + " " + std::to_string(tags) + " " + std::to_string(seconds) + " " + std::to_string(cycle));
    return pexol::bench::JsonNumber(out, "notifications_per_second");
}

struct Source {
    const char* name;
    std::string url;
    const pexol::bench::LoadServerProcess* server;
    std::vector<int> tagCounts;
};

// False when korvex did not end after a run (the reference would share
// the server with its session); lossless false when a run lost updates or
// delivered them out of order.
bool RunSource(const TempRoot& root, const Source& source, int seconds, const std::vector<int>& cycles,
               bool& lossless) {
    std::map<int, std::pair<int, Figures>> first;  // by cycle: the smallest tag count's figures
    for (int tags : source.tagCounts) {
        for (int cycle : cycles) {
            Figures f;
            const bool complete = Measure(root, source.url, source.server, tags, cycle, 10, seconds, f);
            const std::string load = pexol::bench::LoadAverages();
            if (!f.korvexEnded) {
                std::printf("%s %6d tags, cycle %4d ms: korvex did not end after the host's stop; no reference taken\n",
                            source.name, tags, cycle);
                return false;
            }
            const double reference = tags * 1000.0 / cycle;
            if (source.server)
                source.server->Resume();
            const double peerClient = PeerClientRate(source.url, tags, cycle, seconds);
            const std::string referenceLoad = pexol::bench::LoadAverages();
            char lost[200] = "";
            if (f.sent >= 0)
                std::snprintf(lost, sizeof lost,
                              "; lost %lld of %lld, out of order %lld, shown bad %lld, server discarded %lld (server "
                              "%.1f%% of one core)",
                              f.sent - (f.received - f.bad), f.sent, f.disordered, f.bad, f.discarded,
                              100.0 * f.serverCpu);
            std::printf(
                "%s %6d tags, cycle %4d ms: %7.0f updates/s at the host (changes allow %.0f/s: %5.1f%%; node-opcua's "
                "client gets %.0f/s: host/node-opcua %.2f)%s%s; first update after %.1f s; CPU per update host %.2f us "
                "korvex %.2f us (host %5.1f%% korvex %5.1f%% of one core); resident host %.2f KiB/tag korvex %.2f "
                "KiB/tag; COM watcher wake-ups/s host %.0f korvex %.0f; korvex ended %.1f s after the host's stop; "
                "load %s (road), %s (node-opcua)\n",
                source.name, tags, cycle, f.updatesPerSecond, reference, 100.0 * f.updatesPerSecond / reference,
                peerClient, peerClient > 0 ? f.updatesPerSecond / peerClient : 0.0, lost,
                complete ? "" : " (run incomplete)", f.firstUpdate, f.hostMicros, f.korvexMicros, 100.0 * f.hostCpu,
                100.0 * f.korvexCpu, static_cast<double>(f.hostKiB) / tags, static_cast<double>(f.korvexKiB) / tags,
                f.hostWakeups, f.korvexWakeups, f.korvexEnd, load.c_str(), referenceLoad.c_str());
            if (f.sent >= 0 && (f.sent != f.received - f.bad || f.disordered > 0)) {
                std::printf("%s %6d tags, cycle %4d ms: FAILED: %lld updates lost, %lld out of order\n", source.name,
                            tags, cycle, f.sent - (f.received - f.bad), f.disordered);
                lossless = false;
            }
            if (f.sent >= 0 && tags == kLoadTags)
                std::printf(
                    "ceiling, %d tags every %d ms: %.0f updates/s delivered, %s lost; CPU per update host + korvex "
                    "%.2f us; host %.0f%%, korvex %.0f%%, load server %.0f%% of one core; node-opcua's client %.0f/s; "
                    "load %s\n",
                    tags, cycle, f.updatesPerSecond, f.sent == f.received - f.bad ? "none" : "some",
                    f.hostMicros + f.korvexMicros, 100.0 * f.hostCpu, 100.0 * f.korvexCpu, 100.0 * f.serverCpu,
                    peerClient, load.c_str());
            auto known = first.find(cycle);
            if (known == first.end()) {
                first[cycle] = {tags, f};
            } else {
                const double added = tags - known->second.first;
                std::printf("%s %6d tags, cycle %4d ms: growth per added tag: host %.0f bytes, korvex %.0f bytes\n",
                            source.name, tags, cycle,
                            1024.0 * static_cast<double>(f.hostKiB - known->second.second.hostKiB) / added,
                            1024.0 * static_cast<double>(f.korvexKiB - known->second.second.korvexKiB) / added);
            }
            std::fflush(stdout);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string which = argc > 3 ? argv[3] : "";
    const int cycle = argc > 4 ? std::atoi(argv[4]) : 0;
    const std::vector<int> cycles = cycle > 0 ? std::vector<int>{cycle} : std::vector<int>{1000, 100};
    TempRoot root;
    if (!pexol::bench::PrepareRoadRoot(root, PEXOL_PEER_DIR, PEXOL_OTTWYN_LIBRARY, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG))
        return 1;
    auto counts = [only](std::vector<int> all, int most) {
        return only > 0 ? std::vector<int>{std::clamp(only, 1, most)} : all;
    };
    bool lossless = true;
    std::printf("road: host -> libsarvel.so -> korvex -> server (values change every 100 ms), %d s per run\n", seconds);
    if (which.empty() || which == "load") {
        pexol::bench::LoadServerProcess server(PEXOL_LOAD_SERVER, kLoadTags, 100);
        if (server.url().empty()) {
            std::fprintf(stderr, "road bench: the load server did not start\n");
            return 1;
        }
        if (!RunSource(root, Source{"load", server.url(), &server, counts({1000, 10000, kLoadTags}, kLoadTags)},
                       seconds, cycles, lossless))
            return 1;
    }
    if (which.empty() || which == "peer") {
        pexol::test::PeerProcess peer;
        pexol::test::PeerProcess::Options options;
        options.changing = kPeerTags;
        peer.start(options);
        if (!RunSource(root, Source{"peer", peer.endpointUrl(), nullptr, counts({1000, kPeerTags}, kPeerTags)}, seconds,
                       cycles, lossless))
            return 1;
    }
    std::printf(
        "targets: every update delivered; host + korvex CPU at most 3 us per update; memory at most 2 KB per tag in "
        "each\n");
    return lossless ? 0 : 1;
}
