// The host's start sequence, run again and again: pexol-host starts on a
// project of fixed and changing tags of the test peer, the channel binds to
// a korvex that COM starts anew each run, and the host asks for its cyclic
// reads at start and once more at the first "established" report. Each run
// ends when every tag has shown a good value and the changing one a few
// more; it counts values shown twice: a fixed tag shown more than once, or
// the changing tag shown with the same value and time as just before. A
// doubled monitored item shows up as exactly that. Each korvex ends by
// itself after its host (its session closed) before the next run starts;
// then node-opcua's client does the same start on the same peer as many
// times, for reference.
//
//   pexol_start_bench [RUNS]   (default 100)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "TempRoot.h"
#include "bench/ProcessUsage.h"
#include "bench/e2e/RoadRoot.h"

namespace {

struct Fixed {
    const char* node;
    int typeId;
    int hostType;
    int bits;
};
const Fixed kFixed[] = {
    {"Scalar.Boolean", 1, 1, 8},  {"Scalar.SByte", 2, 2, 8},      {"Scalar.Int16", 4, 4, 16},
    {"Scalar.Int32", 6, 6, 32},   {"Scalar.UInt32", 7, 7, 32},    {"Scalar.Float", 10, 8, 32},
    {"Scalar.Double", 11, 9, 64}, {"Scalar.String", 12, 10, 256},
};
constexpr int kChangingValues = 5;

std::string Tag(const std::string& name, const std::string& node, int typeId, int hostType, int bits) {
    return "[tag]\nname=" + name + "\nconnection=PEER\naddress=\"ns=1;s=" + node + "\",\"" + std::to_string(typeId) +
           ";-1\",0\ntype=" + std::to_string(hostType) + "\nbits=" + std::to_string(bits) +
           "\ncycle=500\nnamespace=1\n";
}

// Of sorted figures; 0 for none.
double Median(const std::vector<double>& sorted) { return sorted.empty() ? 0.0 : sorted[sorted.size() / 2]; }

struct Run {
    bool complete = false;
    int doubled = 0;  // values shown twice
    double seconds = 0;
    bool korvexEnded = false;  // by itself after the host's stop, its session closed on the peer
};

// The tag name and the shown value with its time of a good value line
// "PEER.<name> = <value> quality=0x00c0 good time=...".
bool GoodValue(const std::string& line, std::string& name, std::string& shown) {
    if (line.rfind("PEER.", 0) != 0 || line.find("quality=0x00c0 good") == std::string::npos)
        return false;
    const size_t equals = line.find(" = ");
    if (equals == std::string::npos)
        return false;
    name = line.substr(5, equals - 5);
    shown = line.substr(equals + 3);
    return true;
}

Run StartOnce(const TempRoot& root) {
    Run run;
    const auto started = std::chrono::steady_clock::now();
    pexol::bench::HostLines host(PEXOL_HOST_PROGRAM, root.File("project"), PEXOL_SARVEL_LIBRARY);
    std::map<std::string, int> fixedShown;
    std::string lastChanging;
    int changing = 0;
    // A run that stalls ends at the limit.
    const auto limit = started + std::chrono::seconds(120);
    for (std::string line; host.Next(line, limit);) {
        std::string name, shown;
        if (!GoodValue(line, name, shown))
            continue;
        if (name == "Level") {
            run.doubled += shown == lastChanging ? 1 : 0;
            lastChanging = shown;
            ++changing;
        } else {
            run.doubled += fixedShown[name]++ > 0 ? 1 : 0;
        }
        if (fixedShown.size() == std::size(kFixed) && changing >= kChangingValues && !run.complete) {
            run.complete = true;
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // A doubled item shows its values twice from the first one on;
            // the values still coming before the stop are counted too.
            kill(host.pid(), SIGTERM);
        }
    }
    run.korvexEnded = pexol::bench::EndHostRun(root, host.pid());
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    TempRoot root;
    if (!pexol::bench::PrepareRoadRoot(root, PEXOL_PEER_DIR, PEXOL_OTTWYN_LIBRARY, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG))
        return 1;
    pexol::test::PeerProcess peer;
    pexol::test::PeerProcess::Options options;
    // A loaded machine may take long to start node.
    options.readyTimeout = std::chrono::milliseconds(300000);
    peer.start(options);
    std::string project = "[project]\nname=Start\n[connection]\nname=PEER\ntext=" + peer.endpointUrl() +
                          ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n";
    for (size_t i = 0; i < std::size(kFixed); ++i)
        project += Tag("F" + std::to_string(i), kFixed[i].node, kFixed[i].typeId, kFixed[i].hostType, kFixed[i].bits);
    project += Tag("Level", "Dynamic.Double", 11, 9, 64);
    project += "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n";
    root.Write("project/project.pexol", project);

    std::printf("start sequence: pexol-host -> libsarvel.so -> korvex (started anew) -> peer, %d runs\n", runs);
    int complete = 0, withDoubles = 0, doubled = 0;
    std::vector<double> seconds;
    const std::string load = pexol::bench::LoadAverages();
    for (int i = 0; i < runs; ++i) {
        const Run run = StartOnce(root);
        if (!run.korvexEnded) {
            // Its session would stay on the peer and load every run after.
            std::printf("run %d: korvex did not end after the host's stop; the bench stops\n", i + 1);
            return 1;
        }
        complete += run.complete ? 1 : 0;
        withDoubles += run.doubled > 0 ? 1 : 0;
        doubled += run.doubled;
        if (run.complete)
            seconds.push_back(run.seconds);
        if (!run.complete || run.doubled > 0)
            std::printf("run %d: %s, %d value(s) shown twice\n", i + 1, run.complete ? "complete" : "incomplete",
                        run.doubled);
        std::fflush(stdout);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf(
        "%d runs: %d complete, %d with a value shown twice (%d such values); every value once: %s; start to "
        "all values: median %.2f s, longest %.2f s (load %s)\n",
        runs, complete, withDoubles, doubled, complete == runs && doubled == 0 ? "yes" : "NO", Median(seconds),
        seconds.empty() ? 0.0 : seconds.back(), load.c_str());
    std::fflush(stdout);
    // node-opcua's client on the same peer, now that every korvex has ended
    // and closed its session: the same nodes at the same interval, until
    // the same values came.
    std::string command = "timeout --kill-after=5 120 node " PEXOL_BENCH_ROOT "/e2e/node-start-bench.js " +
                          peer.endpointUrl() + " 500 " + std::to_string(kChangingValues);
    for (const Fixed& fixed : kFixed)
        command += std::string(" ") + fixed.node;
    command += " Dynamic.Double";
    const std::string referenceLoad = pexol::bench::LoadAverages();
    std::vector<double> reference;
    for (int i = 0; i < runs; ++i) {
        const double taken = pexol::bench::JsonNumber(pexol::bench::RunCommand(command), "seconds");
        if (taken < 0) {
            std::printf("node-opcua run %d did not report\n", i + 1);
            return 1;
        }
        reference.push_back(taken);
    }
    std::sort(reference.begin(), reference.end());
    std::printf(
        "node-opcua's client, %d runs: start to all values: median %.2f s, longest %.2f s (load %s); host/node-opcua "
        "median %.2f\n",
        runs, Median(reference), reference.back(), referenceLoad.c_str(),
        Median(reference) > 0 ? Median(seconds) / Median(reference) : 0.0);
    return complete == runs && doubled == 0 ? 0 : 1;
}
