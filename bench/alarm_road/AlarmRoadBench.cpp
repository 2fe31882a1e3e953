// Alarms through the whole road: korvex's alarm manager makes telegrams of
// a server's condition events; libsarvel.so hands them to pexol-host, whose
// alarm list prints a line per change. Each row reports the alarms per
// second arriving in the host's list (first to last), what node-opcua's
// own client received of the same changes and its rate, their ratio, and
// the CPU of korvex and of the host process per 1000 alarms.
//
// The peer rows (the interoperability rows), each on a fresh test peer:
// its AlarmBurst(n) drives its tank alarm through n changes as fast as it
// goes, node-opcua's client subscribed to the same notifier in the same
// run: bursts of 1,000 and of 10,000, 10,000 changes at a steady 1,000 a
// second (the peer's AlarmPaced), and 10,000 in bursts of 1,999 with the
// host acknowledging the alarm between them. The peer raises only a few
// thousand a second, so these show its rate, not the road's.
//
// The source rows, each on a fresh alarm source (pexol-alarm-load-server,
// 100 conditions, as fast as it is driven): bursts of 10,000 and of
// 100,000, and 5,000 and 20,000 changes a second for 30 s. First korvex's
// road takes the row, then korvex is stopped cleanly, then node-opcua's
// client (node-alarm-client.js) subscribes to the same source and takes
// the same row; each with the lag of its last alarm after the source
// raised the last change, and the source's CPU per second.
//
// Every change is checked as it arrives: the peer numbers its changes (an
// active change's message carries its number), the source every change
// ("change g"), so a change lost, doubled, out of order or out of turn is
// seen, as is a telegram the host refused. Any of them, or a source row
// whose road is slower than node-opcua's client (ratio below 1.00), fails
// the bench (exit status 1) with what went wrong named.
// PEXOL_ALARM_ROAD_PLANT=loss drops one change of each row before the
// check, to show that the check sees it; PEXOL_ALARM_ROAD_LINES=FILE keeps
// the host's alarm lines in FILE.
//
//   pexol_alarm_road_bench [N [R]]     (one burst of N changes of the peer,
//                                       R a second when given)
//   pexol_alarm_road_bench --source [ROW] (the source rows only; with ROW,
//                                       those whose name holds it)
//   pexol_alarm_road_bench --peer       (the peer rows only)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "TempRoot.h"
#include "bench/ProcessUsage.h"
#include "bench/e2e/RoadRoot.h"
#include "bench/load_server/AlarmLoadServerProcess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kTankInstance[] = "ns=1;s=Alarms.Tank";
constexpr char kLinePrefix[] = "alarm PEER: ";
constexpr int kSourceConditions = 100;

// How a server numbers its changes in the host's lines.
struct Numbering {
    // What marks a line of the alarms counted: the instance or the start
    // of the instances.
    const char* instance;
    // True when every change carries its number, false when only an
    // active one does (and the inactive change between two has the number
    // in between).
    bool everyChange;
    // The change's number in the line; -1 when there is none.
    long (*number)(const std::string& line);
};

// The peer's message="Condition is 50.007 and state is High".
long PeerNumber(const std::string& line) {
    const std::string key = "message=\"Condition is ";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return -1;
    const double value = std::atof(line.c_str() + at + key.size());
    return value > 50 ? std::lround((value - 50) * 1000) : -1;
}

// The source's message="change 123".
long SourceNumber(const std::string& line) {
    const std::string key = "message=\"change ";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atol(line.c_str() + at + key.size());
}

const Numbering kPeerTank{" ns=1;s=Alarms.Tank ", false, PeerNumber};
const Numbering kSourceLoad{" ns=1;s=Alarms.Load.", true, SourceNumber};

// The host's lines of the alarms, checked one by one against the server's
// numbering: each number once, rising, and each alarm coming and going in
// turn.
class ChangeCheck {
public:
    enum class Kind { kNone, kChange, kAcknowledged };

    explicit ChangeCheck(const Numbering& numbering) : numbering_(numbering) {}

    // True when the line is one of the counted alarms' (a change, an
    // acknowledgement or a refusal).
    bool Counts(const std::string& line) const {
        return line.rfind(kLinePrefix, 0) == 0 && line.find(numbering_.instance) != std::string::npos;
    }

    Kind Take(const std::string& line) {
        if (line.rfind(kLinePrefix, 0) != 0)
            return Kind::kNone;
        std::string rest = line.substr(sizeof kLinePrefix - 1);
        if (rest.rfind("not a telegram", 0) == 0) {
            ++refused;
            return Kind::kNone;
        }
        const size_t mark = line.find(numbering_.instance);
        if (mark == std::string::npos)
            return Kind::kNone;
        // The first change of a condition korvex has not seen yet comes with
        // the condition's own state, marked as a refresh's or as a state.
        for (const char* mark : {"refresh ", "state "}) {
            if (rest.rfind(mark, 0) == 0)
                rest.erase(0, std::strlen(mark));
        }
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
        const size_t from = mark + 1;
        const std::string instance = line.substr(from, line.find(' ', from) - from);
        auto turn = lastCame_.find(instance);
        if (turn != lastCame_.end() && turn->second == came)
            ++outOfTurn;
        lastCame_[instance] = came;
        lastCameAny_ = came;
        if (came || numbering_.everyChange) {
            const long number = numbering_.number(line);
            if (number < 0) {
                ++unnumbered;
            } else if (seen_.count(number)) {
                ++doubled;
            } else {
                if (!seen_.empty() && number < *seen_.rbegin() && outOfOrder++ == 0)
                    firstOutOfOrder_ = "change " + std::to_string(number) + " after " + std::to_string(*seen_.rbegin());
                seen_.insert(number);
            }
        }
        return Kind::kChange;
    }

    // The alarm is active and waits for its acknowledgement: its last
    // change came.
    bool WantsAcknowledgement() const { return lastCameAny_ && !acknowledgedSince_; }

    // What is wrong for `expected` changes sent; empty when nothing is.
    std::string Faults(long expected) const {
        std::string faults;
        auto add = [&](long n, const char* what) {
            if (n > 0)
                faults += (faults.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        };
        std::string lost = "lost";
        if (numbering_.everyChange && changes < expected) {
            // Changes are numbered from 1: the first that did not come.
            long missing = 1;
            for (auto at = seen_.lower_bound(1); at != seen_.end() && *at == missing; ++at)
                ++missing;
            lost += " (the first: change " + std::to_string(missing) + ")";
        }
        add(expected - changes, lost.c_str());
        add(changes - expected, "more than sent");
        add(doubled, "doubled");
        add(outOfOrder, ("out of order (the first: " + firstOutOfOrder_ + ")").c_str());
        add(outOfTurn, "out of turn (two comes or two goes in a row)");
        add(unnumbered, "without the server's number");
        add(refused, "telegrams refused");
        return faults;
    }

    long changes = 0;
    long acknowledged = 0;
    long outOfOrder = 0;  // a change numbered below one that came before it
    long doubled = 0;
    long outOfTurn = 0;
    long unnumbered = 0;
    long refused = 0;

private:
    const Numbering& numbering_;
    std::map<std::string, bool> lastCame_;  // by instance
    bool lastCameAny_ = false;
    bool acknowledgedSince_ = false;
    std::set<long> seen_;
    std::string firstOutOfOrder_;
};

struct Figures {
    explicit Figures(const Numbering& numbering) : check(numbering) {}

    long sent = 0;
    double seconds = 0;  // first to last arrival, summed over the bursts
    double hostCpu = 0;  // seconds
    double korvexCpu = 0;
    double lag = 0;  // of the last alarm after the last change was raised, seconds
    long ceilingCount = 0;
    double ceilingSeconds = 0;
    std::string ceiling;  // what node-opcua's client said last
    ChangeCheck check;
};

// PEXOL_ALARM_ROAD_PLANT=loss: the 500th counted line (or the last, when
// fewer come) is dropped before the check.
long PlantedLoss() {
    const char* plant = std::getenv("PEXOL_ALARM_ROAD_PLANT");
    return plant && std::string(plant) == "loss" ? 500 : 0;
}

// Reads the host's lines until `target` changes have come (or 10 s without
// one); the arrival times of the first and last.
void Collect(pexol::bench::HostLines& host, ChangeCheck& check, long target, Clock::time_point& first,
             Clock::time_point& last, long& planted) {
    // PEXOL_ALARM_ROAD_LINES=FILE keeps the host's alarm lines, to see what
    // a fault the check names looked like.
    const char* keep = std::getenv("PEXOL_ALARM_ROAD_LINES");
    std::unique_ptr<FILE, int (*)(FILE*)> kept(keep ? std::fopen(keep, "a") : nullptr, &std::fclose);
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (check.changes < target && host.Next(line, deadline)) {
        if (kept && line.rfind(kLinePrefix, 0) == 0)
            std::fprintf(kept.get(), "%s\n", line.c_str());
        if (planted > 0 && check.Counts(line) && (--planted == 0 || check.changes + 1 == target)) {
            planted = 0;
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

// The host on a project of one connection to `url` with its alarms
// subscribed, once korvex answered the subscription; false (said) when it
// did not in 120 s.
bool StartHost(const TempRoot& root, const std::string& url, std::optional<pexol::bench::HostLines>& host) {
    root.Write("project/project.pexol",
               "[project]\nname=Bench\n[connection]\nname=PEER\ntext=" + url +
                   ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n"
                   "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\n"
                   "[alarms]\nconnection=PEER\nnotifier=ns=1;s=Alarms\nnamespace=1\n[filter]\nid=7\n"
                   "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    host.emplace(PEXOL_HOST_PROGRAM, root.File("project"), PEXOL_SARVEL_LIBRARY);
    std::string line;
    bool refreshed = false;
    const auto ready = Clock::now() + std::chrono::seconds(120);
    while (!refreshed && host->Next(line, ready))
        refreshed = line.find("alarm PEER: UpdateRsp ") != std::string::npos;
    if (!refreshed) {
        std::fprintf(stderr, "alarm bench: the host's subscription was not answered in 120 s\n");
        pexol::bench::EndHostRun(root, host->pid());
        return false;
    }
    return true;
}

// The CPU seconds of the host and of korvex since the start.
class RoadCpu {
public:
    RoadCpu(const TempRoot& root, pid_t host)
        : host_(host),
          korvex_(pexol::bench::ProcessOf(fs::path(root.path()) / "bin" / "korvex")),
          host0_(pexol::bench::ProcessCpuSeconds(host)),
          korvex0_(korvex_ > 0 ? pexol::bench::ProcessCpuSeconds(korvex_) : 0) {}
    void Take(Figures& out) const {
        out.hostCpu = pexol::bench::ProcessCpuSeconds(host_) - host0_;
        out.korvexCpu = korvex_ > 0 ? pexol::bench::ProcessCpuSeconds(korvex_) - korvex0_ : 0;
    }

private:
    pid_t host_;
    pid_t korvex_;
    double host0_;
    double korvex0_;
};

bool MeasurePeer(const TempRoot& root, const std::string& url, const std::vector<int>& bursts, int perSecond,
                 bool acknowledge, Figures& out) {
    std::optional<pexol::bench::HostLines> host;
    if (!StartHost(root, url, host))
        return false;
    const RoadCpu cpu(root, host->pid());
    long planted = PlantedLoss();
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
        Collect(*host, out.check, out.sent, first, last, planted);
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
        if (acknowledge && b + 1 < bursts.size() && out.check.WantsAcknowledgement() && !Acknowledge(*host, out.check))
            std::fprintf(stderr, "alarm bench: the host's acknowledgement after burst %zu did not come back\n", b + 1);
    }
    cpu.Take(out);
    pexol::bench::EndHostRun(root, host->pid());
    return true;
}

struct Run {
    const char* name;
    std::vector<int> bursts;
    int perSecond;  // 0: as fast as the peer goes
    bool acknowledge;
};

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The steady clock's time as the source's and node's clocks count it.
long long SteadyNs(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// What the source counted: events lost to a full queue, notifications of
// messages it could not send, and the Republish requests of a client that
// saw a gap in its messages.
struct SourceCounts {
    unsigned long long discarded = 0;
    unsigned long long unsent = 0;
    unsigned long long republish = 0;

    static SourceCounts Of(pexol::bench::AlarmLoadServerProcess& source) {
        SourceCounts counts;
        unsigned long long sent = 0;
        std::sscanf(source.Stats().c_str(), "sent %llu discarded %llu unsent %llu republish %llu", &sent,
                    &counts.discarded, &counts.unsent, &counts.republish);
        return counts;
    }
    SourceCounts operator-(const SourceCounts& before) const {
        return {discarded - before.discarded, unsent - before.unsent, republish - before.republish};
    }
    std::string Text() const {
        return "discarded " + std::to_string(discarded) + ", unsent " + std::to_string(unsent) +
               ", Republish requests " + std::to_string(republish);
    }
};

// A row of the source: what the source is told, and how many changes that
// raises.
struct SourceRun {
    const char* name;
    std::string command;
    long changes;
};

// What node-opcua's client received of a source row, by its own check.
struct NodeFigures {
    long count = 0;
    double seconds = 0;
    double lag = 0;
    std::string faults;  // empty when none
    std::string said;
};

// korvex's road takes the row from the source; then korvex is stopped.
// `sourceCpu`: the source's CPU seconds a second from the command to the
// last alarm.
bool MeasureSourceRoad(const TempRoot& root, pexol::bench::AlarmLoadServerProcess& source, const SourceRun& run,
                       Figures& out, double& sourceCpu, unsigned long long& lastChange) {
    std::optional<pexol::bench::HostLines> host;
    if (!StartHost(root, source.url(), host))
        return false;
    const RoadCpu cpu(root, host->pid());
    const double source0 = pexol::bench::ProcessCpuSeconds(source.pid());
    long planted = PlantedLoss();
    out.sent = run.changes;
    const auto told = Clock::now();
    source.Send(run.command);
    Clock::time_point first{}, last{};
    Collect(*host, out.check, out.sent, first, last, planted);
    pexol::bench::AlarmLoadServerProcess::Raised raised;
    const bool ended = source.WaitRaised(raised, Clock::now() + std::chrono::seconds(120));
    sourceCpu = (pexol::bench::ProcessCpuSeconds(source.pid()) - source0) / std::max(Seconds(told, Clock::now()), 1e-3);
    cpu.Take(out);
    out.seconds = Seconds(first, last);
    out.lag = ended && last != Clock::time_point{} ? (SteadyNs(last) - raised.atNs) / 1e9 : 0;
    lastChange = raised.last;
    pexol::bench::EndHostRun(root, host->pid());
    if (!ended)
        std::fprintf(stderr, "alarm bench: the source did not say the end of its raise\n");
    return ended;
}

// node-opcua's client takes the next `run.changes` changes of the source,
// from `first` on; `sourceCpu` as for the road.
bool MeasureSourceNode(pexol::bench::AlarmLoadServerProcess& source, const SourceRun& run, unsigned long long first,
                       NodeFigures& out, double& sourceCpu) {
    pexol::bench::ChildProcess client({"/usr/bin/env", "node", PEXOL_BENCH_ROOT "/alarm_road/node-alarm-client.js",
                                       source.url(), std::to_string(first), std::to_string(first + run.changes - 1),
                                       "--timeout", "60"});
    std::string line;
    bool subscribed = false;
    while (!subscribed && client.Next(line, Clock::now() + std::chrono::seconds(60)))
        subscribed = line == "subscribed";
    bool answered = false;
    if (subscribed) {
        const double source0 = pexol::bench::ProcessCpuSeconds(source.pid());
        const auto told = Clock::now();
        source.Send(run.command);
        while (!answered && client.Next(line, Clock::now() + std::chrono::seconds(600)))
            answered = line.rfind("{\"count\":", 0) == 0;
        sourceCpu =
            (pexol::bench::ProcessCpuSeconds(source.pid()) - source0) / std::max(Seconds(told, Clock::now()), 1e-3);
    }
    pexol::bench::AlarmLoadServerProcess::Raised raised;
    const bool ended = subscribed && source.WaitRaised(raised, Clock::now() + std::chrono::seconds(120));
    int status = 0;
    waitpid(client.pid(), &status, 0);
    if (!answered) {
        out.faults = subscribed ? "node-opcua's client said nothing" : "node-opcua's client did not subscribe";
        return false;
    }
    out.said = line;
    out.count = static_cast<long>(pexol::bench::JsonNumber(line, "count"));
    const double firstNs = pexol::bench::JsonNumber(line, "first_ns");
    const double lastNs = pexol::bench::JsonNumber(line, "last_ns");
    out.seconds = (lastNs - firstNs) / 1e9;
    out.lag = ended ? (lastNs - static_cast<double>(raised.atNs)) / 1e9 : 0;
    for (const char* fault : {"lost", "doubled", "out_of_order", "out_of_turn", "unnumbered", "overflow"}) {
        const long n = static_cast<long>(pexol::bench::JsonNumber(line, fault));
        if (n > 0)
            out.faults += (out.faults.empty() ? "" : ", ") + std::to_string(n) + " " + fault;
    }
    return ended;
}

// Runs the source rows whose name holds `only`; false when one failed.
bool SourceRows(const TempRoot& root, const std::string& only) {
    const std::vector<SourceRun> runs = {
        {"source: 1 burst of 10,000", "burst 10000", 10000},
        {"source: 1 burst of 100,000", "burst 100000", 100000},
        {"source: 5,000/s for 30 s", "rate 5000 30", 150000},
        {"source: 20,000/s for 30 s", "rate 20000 30", 600000},
    };
    bool good = true;
    for (const SourceRun& run : runs) {
        if (std::string(run.name).find(only) == std::string::npos)
            continue;
        pexol::bench::AlarmLoadServerProcess source(PEXOL_ALARM_LOAD_SERVER, kSourceConditions);
        if (source.url().empty()) {
            std::printf("FAILED %s: the alarm source did not start\n", run.name);
            return false;
        }
        Figures f(kSourceLoad);
        double roadSourceCpu = 0;
        unsigned long long lastChange = 0;
        const SourceCounts start = SourceCounts::Of(source);
        const bool roadRan = MeasureSourceRoad(root, source, run, f, roadSourceCpu, lastChange);
        const SourceCounts afterRoad = SourceCounts::Of(source);
        NodeFigures node;
        double nodeSourceCpu = 0;
        const bool nodeRan = roadRan && MeasureSourceNode(source, run, lastChange + 1, node, nodeSourceCpu);
        const SourceCounts road = afterRoad - start;
        const SourceCounts reference = SourceCounts::Of(source) - afterRoad;
        const long arrived = f.check.changes;
        const double rate = f.seconds > 0 ? arrived / f.seconds : 0;
        const double nodeRate = node.seconds > 0 ? node.count / node.seconds : 0;
        const double ratio = nodeRate > 0 ? rate / nodeRate : 0;
        std::printf(
            "%s: korvex's road %ld of %ld in %.3f s: %.0f alarms/s, last %.3f s after the last change; "
            "node-opcua's client %ld at %.0f events/s, last %.3f s after; ratio %.2f; lost %ld, out of order %ld, "
            "doubled %ld, out of turn %ld, refused %ld; CPU per 1000 alarms: korvex %.3f s, host %.3f s; "
            "source CPU %.3f s/s (road), %.3f s/s (node-opcua); the source's counts: %s (road), %s "
            "(node-opcua)\n",
            run.name, arrived, f.sent, f.seconds, rate, f.lag, node.count, nodeRate, node.lag, ratio,
            std::max(0L, f.sent - arrived), f.check.outOfOrder, f.check.doubled, f.check.outOfTurn, f.check.refused,
            arrived ? 1000 * f.korvexCpu / arrived : 0.0, arrived ? 1000 * f.hostCpu / arrived : 0.0, roadSourceCpu,
            nodeSourceCpu, road.Text().c_str(), reference.Text().c_str());
        std::string faults = roadRan ? f.check.Faults(f.sent) : "the road did not run";
        if (road.discarded + road.unsent + reference.discarded + reference.unsent > 0)
            faults += (faults.empty() ? "" : "; ") + std::string("the source lost events (road: ") + road.Text() +
                      "; node-opcua: " + reference.Text() + ")";
        if (!nodeRan || !node.faults.empty())
            faults += (faults.empty() ? "" : "; ") + std::string("node-opcua's client: ") +
                      (node.faults.empty() ? "did not run" : node.faults);
        // The ratio as printed: two rows at the source's own rate differ
        // only by the clocks' grain.
        if (roadRan && nodeRan && std::lround(ratio * 100) < 100)
            faults += (faults.empty() ? "" : "; ") + std::string("the road is slower than node-opcua's client");
        if (!faults.empty()) {
            std::printf("FAILED %s: %s\n", run.name, faults.c_str());
            good = false;
        }
        std::fflush(stdout);
    }
    return good;
}

// Runs the peer rows; false when one failed.
bool PeerRows(const TempRoot& root, const std::vector<Run>& runs) {
    bool good = true;
    for (const Run& run : runs) {
        // A fresh peer per run: its tank alarm starts inactive.
        pexol::test::PeerProcess peer;
        peer.start();
        Figures f(kPeerTank);
        if (!MeasurePeer(root, peer.endpointUrl(), run.bursts, run.perSecond, run.acknowledge, f))
            return false;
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
            good = false;
        }
        std::fflush(stdout);
    }
    return good;
}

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
    const std::string only = argc > 1 ? argv[1] : "";
    const bool peerRows = only != "--source";
    const bool sourceRows = only.empty() || only == "--source";
    const std::string sourceRow = only == "--source" && argc > 2 ? argv[2] : "";
    if (!only.empty() && only != "--source" && only != "--peer")
        runs = {{"1 burst", {std::max(1, std::atoi(argv[1]))}, argc > 2 ? std::max(0, std::atoi(argv[2])) : 0, false}};
    TempRoot root;
    if (!pexol::bench::PrepareRoadRoot(root, PEXOL_PEER_DIR, PEXOL_OTTWYN_LIBRARY, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG))
        return 1;
    std::printf("alarm road: server -> korvex -> libsarvel.so -> pexol-host's alarm list\n");
    bool good = true;
    if (peerRows)
        good = PeerRows(root, runs) && good;
    if (sourceRows)
        good = SourceRows(root, sourceRow) && good;
    std::printf(
        "targets: every alarm delivered once and in the server's order, no telegram refused, at least 1,000 "
        "alarms/s or the peer's own rate if lower; against the source, at least node-opcua's own client's "
        "rate\n");
    return good ? 0 : 1;
}
