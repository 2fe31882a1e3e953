// The simulated host's start at scale: pexol-host starts on a project of
// one connection with 10,000 and then 100,000 tags, on the test channel
// library that accepts every tag and answers every read at once, so what is
// measured is the host's own share of a start: reading the project,
// building its records, converting and registering the tags and starting
// the reads. Each row gives the seconds from the start to the first value
// shown and to every tag shown once, and the host's CPU until then. The
// start must grow about linearly: the host's CPU for 100,000 tags within 12
// times that for 10,000, else the bench fails. (The seconds are given
// beside it; at 10,000 tags they are mostly the process's own start, which
// does not grow with the tags.)
//
//   pexol_host_start_bench [RUNS [HOST]]
//   (RUNS: default 3, each row gives the best run; HOST: another pexol-host
//   program to measure, e.g. an earlier build's, instead of this build's)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "bench/ProcessUsage.h"

namespace {

constexpr int kSmall = 10000;
constexpr int kLarge = 100000;
constexpr double kMostGrowth = 12.0;
constexpr const char* kConnection = "BENCH";

struct Start {
    bool complete = false;
    double first = 0;  // seconds to the first value
    double all = 0;    // seconds until every tag showed a value
    double cpu = 0;    // the host's CPU seconds until then
};

void WriteProject(const TempRoot& root, int tags) {
    std::string project = "[project]\nname=Bench\n[connection]\nname=" + std::string(kConnection) +
                          "\ntext=opc.tcp://bench:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0\n";
    project.reserve(static_cast<size_t>(tags) * 120);
    for (int i = 0; i < tags; ++i)
        project += "[tag]\nname=X" + std::to_string(i) + "\nconnection=" + kConnection + "\naddress=\"ns=2;s=Bench." +
                   std::to_string(i) + "\",\"11;-1\",0\ntype=9\nbits=64\ncycle=1000\nnamespace=2\n";
    project += "[namespace]\nindex=2\nuri=urn:bench\n";
    root.Write("project/project.pexol", project);
}

// The tag number of a good value line "BENCH.X<n> = ... good ..."; -1 for
// any other line.
int ValueOf(const char* line) {
    const size_t prefix = std::strlen(kConnection) + 2;
    if (std::strncmp(line, kConnection, prefix - 2) != 0 || std::strncmp(line + prefix - 2, ".X", 2) != 0 ||
        !std::strstr(line, " good"))
        return -1;
    return std::atoi(line + prefix);
}

Start StartOnce(const TempRoot& root, const char* program, int tags) {
    Start run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    const std::string folder = root.File("project");
    const auto started = std::chrono::steady_clock::now();
    const pid_t host = fork();
    if (host == 0) {
        dup2(fds[1], 1);
        execl(program, program, "--interface", "none", "--project", folder.c_str(), PEXOL_FAKE_CHANNEL, "--log",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    FILE* lines = fdopen(fds[0], "r");
    std::vector<bool> shown(static_cast<size_t>(tags), false);
    int left = tags;
    char buffer[512];
    while (left > 0 && fgets(buffer, sizeof buffer, lines)) {
        const int tag = ValueOf(buffer);
        if (tag < 0 || tag >= tags || shown[static_cast<size_t>(tag)])
            continue;
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (left == tags)
            run.first = at;
        shown[static_cast<size_t>(tag)] = true;
        if (--left == 0) {
            run.all = at;
            run.cpu = pexol::bench::ProcessCpuSeconds(host);
        }
    }
    run.complete = left == 0;
    kill(host, SIGTERM);
    // What the host still writes must not block its stop.
    while (fgets(buffer, sizeof buffer, lines)) {
    }
    int status = 0;
    waitpid(host, &status, 0);
    fclose(lines);
    return run;
}

// The best of `runs` starts; incomplete when any start did not show every tag.
Start BestStart(const TempRoot& root, const char* program, int tags, int runs) {
    WriteProject(root, tags);
    Start best;
    for (int i = 0; i < runs; ++i) {
        const Start run = StartOnce(root, program, tags);
        if (!run.complete)
            return run;
        if (!best.complete || run.cpu < best.cpu)
            best = run;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* program = argc > 2 ? argv[2] : PEXOL_HOST_PROGRAM;
    TempRoot root;
    std::printf("host start: %s on the test channel library, one connection, best of %d runs\n", program, runs);
    Start figures[2];
    const int counts[2] = {kSmall, kLarge};
    for (int i = 0; i < 2; ++i) {
        figures[i] = BestStart(root, program, counts[i], runs);
        if (!figures[i].complete) {
            std::printf("start %6d tags: FAILED: not every tag showed a value\n", counts[i]);
            return 1;
        }
        std::printf(
            "start %6d tags: first value after %.3f s, every tag after %.3f s, host CPU %.3f s (%.2f us per "
            "tag); load %s\n",
            counts[i], figures[i].first, figures[i].all, figures[i].cpu, 1e6 * figures[i].cpu / counts[i],
            pexol::bench::LoadAverages().c_str());
        std::fflush(stdout);
    }
    const double growth = figures[1].cpu / figures[0].cpu;
    std::printf(
        "start %d tags / %d tags: host CPU %.1f times, every tag shown %.1f times (target: CPU at most %.0f "
        "times)\n",
        kLarge, kSmall, growth, figures[1].all / figures[0].all, kMostGrowth);
    return growth <= kMostGrowth ? 0 : 1;
}
