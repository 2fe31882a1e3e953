// Alarms through the whole road: the test peer's AlarmBurst(n) drives its
// tank alarm through n changes as fast as it goes; korvex's alarm manager
// makes telegrams of the events; libsarvel.so hands them to pexol-host,
// whose alarm list prints a line per change. Four runs, each on a fresh
// peer: bursts of 1,000 and of 10,000, 10,000 changes at a steady 1,000 a
// second (the peer's AlarmPaced), and 10,000 in bursts of 1,999 with the
// host acknowledging the alarm between them. Each reports the alarms per
// second arriving in the host's list (first to last of each burst), what
// node-opcua's own client, subscribed to the same notifier in the same run,
// received (the ceiling: the alarm's own changes, the unit the host's list
// counts) and its rate, their ratio, and the CPU of korvex and of the host
// process per 1000 alarms.
//
// Every change is checked as it arrives: the peer numbers its changes (an
// active change's message carries its number), so a change lost, doubled
// or out of korvex's order is seen, as is a telegram the host refused. Any
// of them fails the bench (exit status 1) with the counts named.
// PEXOL_ALARM_ROAD_PLANT=loss drops one change before the check, to show
// that the check sees it.
//
//   pexol_alarm_road_bench [N [R]]   (one burst of N changes, R a second
//                                     when given, instead of the four runs)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "TempRoot.h"
#include "bench/ProcessUsage.h"
#include "bench/e2e/RoadRoot.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kTankInstance[] = "ns=1;s=Alarms.Tank";
constexpr char kTank[] = " ns=1;s=Alarms.Tank ";
constexpr char kLinePrefix[] = "alarm PEER: ";

// The host's lines of the tank alarm, checked one by one against the
// peer's numbering: active changes carry 50 + number/1000 in their message,
// the numbers rising by 2 from one active change to the next (the inactive
// change between them has the number in between).
class ChangeCheck {
public:
    enum class Kind { kNone, kChange, kAcknowledged };

    Kind Take(const std::string& line) {
        if (line.rfind(kLinePrefix, 0) != 0)
            return Kind::kNone;
        std::string rest = line.substr(sizeof kLinePrefix - 1);
        if (rest.rfind("not a telegram", 0) == 0) {
            ++refused;
            return Kind::kNone;
        }
        if (line.find(kTank) == std::string::npos)
            return Kind::kNone;
        // The first change of a condition korvex has not seen yet comes with
        // the condition's own state, marked as a refresh's.
        if (rest.rfind("refresh ", 0) == 0)
            rest.erase(0, 8);
        if (rest.rfind("acknowledged ", 0) == 0) {
            ++acknowledged;
            acknowledgedSince_ = true;
            return Kind::kAcknowledged;
        }
        const bool came = rest.rfind("came ", 0) == 0;
        if (!came && rest.rfind("went ", 0) != 0)
            return Kind::kNone;
        ++changes;
        acknowledgedSince_ = false;
        if (lastCame_ && *lastCame_ == came)
            ++outOfTurn;
        lastCame_ = came;
        if (came) {
            const long number = Number(line);
            if (number < 0) {
                ++unnumbered;
            } else if (seen_.count(number)) {
                ++doubled;
            } else {
                if (!seen_.empty() && number < *seen_.rbegin())
                    ++outOfOrder;
                seen_.insert(number);
            }
        }
        return Kind::kChange;
    }

    // The alarm is active and waits for its acknowledgement: its last
    // change came.
    bool WantsAcknowledgement() const { return lastCame_.value_or(false) && !acknowledgedSince_; }

    // What is wrong for `expected` changes sent; empty when nothing is.
    std::string Faults(long expected) const {
        std::string faults;
        auto add = [&](long n, const char* what) {
            if (n > 0)
                faults += (faults.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        };
        add(expected - changes, "lost");
        add(changes - expected, "more than sent");
        add(doubled, "doubled");
        add(outOfOrder, "out of order");
        add(outOfTurn, "out of turn (two comes or two goes in a row)");
        add(unnumbered, "without the peer's number");
        add(refused, "telegrams refused");
        return faults;
    }

    long changes = 0;
    long acknowledged = 0;
    long outOfOrder = 0;  // an active change numbered below one that came before it
    long doubled = 0;
    long outOfTurn = 0;
    long unnumbered = 0;
    long refused = 0;

private:
    // The number in message="Condition is 50.007 and state is High"; -1
    // when there is none.
    static long Number(const std::string& line) {
        const std::string key = "message=\"Condition is ";
        const size_t at = line.find(key);
        if (at == std::string::npos)
            return -1;
        const double value = std::atof(line.c_str() + at + key.size());
        return value > 50 ? std::lround((value - 50) * 1000) : -1;
    }

    std::optional<bool> lastCame_;
    bool acknowledgedSince_ = false;
    std::set<long> seen_;
};

struct Figures {
    long sent = 0;
    double seconds = 0;  // first to last arrival, summed over the bursts
    double hostCpu = 0;  // seconds
    double korvexCpu = 0;
    long ceilingCount = 0;
    double ceilingSeconds = 0;
    std::string ceiling;  // what node-opcua's client said last
    ChangeCheck check;
};

// Reads the host's lines until `target` changes have come (or 10 s without
// one); the arrival times of the first and last.
void Collect(pexol::bench::HostLines& host, ChangeCheck& check, long target, Clock::time_point& first,
             Clock::time_point& last, long& planted) {
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (check.changes < target && host.Next(line, deadline)) {
        if (planted > 0 && line.rfind(kLinePrefix, 0) == 0 && line.find(kTank) != std::string::npos && --planted == 0) {
            std::printf("planted: a change dropped before the check: %s\n", line.c_str());
            continue;
        }
        if (check.Take(line) != ChangeCheck::Kind::kChange)
            continue;
        last = Clock::now();
        if (first == Clock::time_point{})
            first = last;
        deadline = last + std::chrono::seconds(10);
    }
}

// The host acknowledges the tank alarm; true when its acknowledgement came
// back as a change of the list.
bool Acknowledge(pexol::bench::HostLines& host, ChangeCheck& check) {
    const long before = check.acknowledged;
    if (!host.Send(std::string("ack ") + kTankInstance))
        return false;
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (check.acknowledged == before && host.Next(line, deadline))
        check.Take(line);
    return check.acknowledged > before;
}

bool Measure(const TempRoot& root, const std::string& url, const std::vector<int>& bursts, int perSecond,
             bool acknowledge, Figures& out) {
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
    const char* plant = std::getenv("PEXOL_ALARM_ROAD_PLANT");
    long planted = plant && std::string(plant) == "loss" ? 500 : 0;
    for (size_t b = 0; b < bursts.size(); ++b) {
        const int n = bursts[b];
        // node-opcua's client calls the burst and counts what it receives.
        auto ceiling = std::async(std::launch::async, [&] {
            return pexol::bench::RunCommand("node " PEXOL_PEER_DIR "/test/alarm-burst.js " + url + " " +
                                            std::to_string(n) + " --rate " + std::to_string(perSecond) +
                                            " --timeout 120 2>&1");
        });
        out.sent += n;
        Clock::time_point first{}, last{};
        Collect(host, out.check, out.sent, first, last, planted);
        out.seconds += std::chrono::duration<double>(last - first).count();
        std::string said = ceiling.get();
        while (!said.empty() && said.back() == '\n')
            said.pop_back();
        out.ceiling = said;
        const size_t counted = said.find("alarm-burst: ");
        const size_t in = said.find(" events in ");
        if (counted != std::string::npos && in != std::string::npos) {
            out.ceilingCount += std::atol(said.c_str() + counted + 13);
            out.ceilingSeconds += std::atof(said.c_str() + in + 11);
        }
        // A burst of an odd count leaves the alarm active every other time:
        // then the host acknowledges it before the next.
        if (acknowledge && b + 1 < bursts.size() && out.check.WantsAcknowledgement() && !Acknowledge(host, out.check))
            std::fprintf(stderr, "alarm bench: the host's acknowledgement after burst %zu did not come back\n", b + 1);
    }
    out.hostCpu = pexol::bench::ProcessCpuSeconds(host.pid()) - hostCpu0;
    out.korvexCpu = korvex > 0 ? pexol::bench::ProcessCpuSeconds(korvex) - korvexCpu0 : 0;
    pexol::bench::EndHostRun(root, host.pid());
    return true;
}

struct Run {
    const char* name;
    std::vector<int> bursts;
    int perSecond;  // 0: as fast as the peer goes
    bool acknowledge;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> acknowledged(5, 1999);
    acknowledged.push_back(10000 - 5 * 1999);
    std::vector<Run> runs = {
        {"1 burst of 1,000", {1000}, 0, false},
        {"1 burst of 10,000", {10000}, 0, false},
        {"10,000 at a steady 1,000/s", {10000}, 1000, false},
        {"10,000 in bursts of 1,999, acknowledged between", acknowledged, 0, true},
    };
    if (argc > 1)
        runs = {{"1 burst", {std::max(1, std::atoi(argv[1]))}, argc > 2 ? std::max(0, std::atoi(argv[2])) : 0, false}};
    TempRoot root;
    if (!pexol::bench::PrepareRoadRoot(root, PEXOL_PEER_DIR, PEXOL_OTTWYN_LIBRARY, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG))
        return 1;
    std::printf("alarm road: peer AlarmBurst -> korvex -> libsarvel.so -> pexol-host's alarm list\n");
    int status = 0;
    for (const Run& run : runs) {
        // A fresh peer per run: its tank alarm starts inactive.
        pexol::test::PeerProcess peer;
        peer.start();
        Figures f;
        if (!Measure(root, peer.endpointUrl(), run.bursts, run.perSecond, run.acknowledge, f))
            return 1;
        const long arrived = f.check.changes;
        const double rate = f.seconds > 0 ? arrived / f.seconds : 0;
        const double ceilingRate = f.ceilingSeconds > 0 ? f.ceilingCount / f.ceilingSeconds : 0;
        std::printf(
            "%s: %ld of %ld changes in the host's list in %.3f s: %.0f alarms/s; lost %ld, out of order %ld, "
            "doubled %ld, telegrams refused %ld, acknowledgements %ld; node-opcua's client got %ld at %.0f "
            "events/s (%s); ratio %.2f; CPU per 1000 alarms: korvex %.3f s, host %.3f s\n",
            run.name, arrived, f.sent, f.seconds, rate, std::max(0L, f.sent - arrived), f.check.outOfOrder,
            f.check.doubled, f.check.refused, f.check.acknowledged, f.ceilingCount, ceilingRate, f.ceiling.c_str(),
            ceilingRate > 0 ? rate / ceilingRate : 0.0, arrived ? 1000 * f.korvexCpu / arrived : 0.0,
            arrived ? 1000 * f.hostCpu / arrived : 0.0);
        const std::string faults = f.check.Faults(f.sent);
        if (!faults.empty()) {
            std::printf("FAILED %s: %s\n", run.name, faults.c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    std::printf(
        "targets: every alarm delivered once and in the peer's order, no telegram refused, at least 1,000 "
        "alarms/s or the peer's own rate if lower\n");
    return status;
}
