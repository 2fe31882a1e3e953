// A connection's subscriptions live as long as the connection, end to end:
// pexol-host reads tags of several read cycles and the peer's alarms through
// korvex. When the peer ends subscriptions, with a word or without one, as
// their lifetimes running out do, korvex makes them again: the values and
// the alarm list come back, the host's diagnostics name each end once, and
// no storm of Publish requests goes out meanwhile; a remake the server
// refuses shows the tags bad with the reason until it is granted. When the
// peer loses Publish answers on their way, no subscription is lost, every
// tag moves again, every alarm change arrives once, in order, and no value
// reaches the host twice.
//
// How soon korvex notices is no bound of these tests (a loaded machine
// would fail it): the tests print what they measured ("[ measured ]"), and
// one patience bounds each wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/HostRun.h"
#include "tests/e2e/PeerAlarms.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerScript.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using pexol::test::HostRun;
using pexol::test::Occurrences;
using pexol::test::PeerProcess;

// The ending line of a subscription; the status is the first sign korvex
// took in: the server's StatusChangeNotification (BadTimeout) or, when a
// Publish answer came first, BadNoSubscription.
std::vector<std::string> Ended(const std::string& which) {
    return {"subscription of connection PEER was ended by the server (", "): made again; " + which};
}

// A tag of each of three read cycles, each its own subscription.
const std::vector<std::pair<std::string, int>> kThreeCycles = {{"Fast", 100}, {"Slow", 1000}, {"Slowest", 10000}};

class SubscriptionLife : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(pexol::test::InstallKorvex(root_.path()));
        // The level's alarms change slowly (see the road's alarm tests): the
        // tank's are what the tests drive.
        PeerProcess::Options options;
        options.extra = {"--period", "120"};
        ASSERT_NO_THROW(peer_.start(options));
    }
    void TearDown() override {
        if (HasFailure())
            std::cout << TraceEnd() << "\n--- peer ---\n" << peer_.output();
        host_.reset();
        pexol::test::EndProgramsOf(root_.path());
    }

    // The host reads Dynamic.Double in each of `tags` (name, read cycle in
    // ms; by default every 100 ms as Fast and every second as Slow), and
    // subscribes the limit alarms of the Alarms notifier; once the first
    // refresh answered and every tag showed a value.
    void StartSubscribed(const std::vector<std::pair<std::string, int>>& tags = {{"Fast", 100}, {"Slow", 1000}}) {
        const std::string address = "connection=PEER\naddress=\"ns=1;s=Dynamic.Double\",\"11;-1\",0\ntype=9\nbits=64\n";
        std::string sections;
        for (const auto& [name, cycle] : tags)
            sections += "[tag]\nname=" + name + "\n" + address + "cycle=" + std::to_string(cycle) + "\nnamespace=1\n";
        root_.Write("project/project.pexol",
                    "[project]\nname=Life\n[connection]\nname=PEER\ntext=" + peer_.endpointUrl() +
                        ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n"
                        "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\n" +
                        sections +
                        "[alarms]\nconnection=PEER\nitem=1\nnotifier=ns=1;s=Alarms\nnamespace=1\npv3=Severity\n"
                        "[filter]\nid=7\n[condition]\nfield=EventType\noperator==\nvalue=ExclusiveLimitAlarmType\n"
                        "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
        host_ = std::make_unique<HostRun>(root_.File("project"), root_.File("host.err"));
        ASSERT_GE(host_->WaitFor({"alarm PEER: SubscribeRsp ", "result 0 items 0"}, kTestPatience), 0)
            << host_->Tail() << Errors();
        ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, kTestPatience), 0) << host_->Tail();
        for (const auto& tag : tags)
            ASSERT_GE(host_->WaitFor({"PEER." + tag.first + " = ", "good"}, kTestPatience), 0) << host_->Tail();
    }
    // The tank alarm's input set on the peer; the index of the host's line
    // of the alarm's change (`change`: "came", as in "state came", or
    // kGoes) from `from` on.
    // The peer acknowledges the tank's condition as it goes, keeping the
    // activation to acknowledge in a branch: the row, by the condition's
    // own state, is acknowledged and inactive.
    static constexpr const char* kGoes = "acknowledged inactive";
    long DriveTank(double level, const char* change, size_t from) {
        EXPECT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), level), "");
        const long line =
            host_->WaitFor({"alarm PEER: ", change, " ns=1;s=Alarms.Tank filter=7 "}, kTestPatience, from);
        EXPECT_GE(line, 0) << host_->Lines("alarm PEER: ") << peer_.output();
        return line;
    }
    // The value and source time of each of the tag's good lines from line
    // `from` on, in the host's order.
    std::vector<std::string> GoodValues(const std::string& tag, size_t from) {
        std::vector<std::string> values;
        const std::string start = "PEER." + tag + " = ";
        for (size_t i = from, end = host_->LineCount(); i < end; ++i) {
            const std::string line = host_->Line(i);
            const size_t quality = line.find(" quality=");
            const size_t time = line.find(" time=");
            if (line.rfind(start, 0) != 0 || quality == std::string::npos || time == std::string::npos ||
                line.find(" good", quality) != line.find(' ', quality + 1))
                continue;
            values.push_back(line.substr(start.size(), quality - start.size()) +
                             line.substr(time, line.find(' ', time + 1) - time));
        }
        return values;
    }
    // No good value of Fast or Slow (the same value with the same source
    // time) reached the host twice from line `from` on.
    void ExpectEachValueOnce(size_t from) {
        for (const char* tag : {"Fast", "Slow"}) {
            std::map<std::string, int> seen;
            for (const std::string& value : GoodValues(tag, from))
                ++seen[value];
            for (const auto& [value, times] : seen)
                EXPECT_EQ(times, 1) << tag << " = " << value << "\n"
                                    << host_->Lines(std::string("PEER.") + tag + " = ");
        }
    }
    // The tag moves: two good values of different source times from line
    // `from` on.
    bool Moving(const std::string& tag, size_t from) {
        const std::vector<std::string> values = GoodValues(tag, from);
        return std::set<std::string>(values.begin(), values.end()).size() >= 2;
    }
    // How many subscriptions the peer holds, as its own variable says.
    std::string PeerSubscriptions() {
        const std::string read = pexol::test::ReadOnPeer(peer_.endpointUrl(), "ns=1;s=Peer.SubscriptionCount");
        return read.substr(0, read.find('\n'));
    }
    bool PeerSaid(const std::string& text, size_t from = 0) {
        return peer_.output().find(text, from) != std::string::npos;
    }
    // What korvex traced, its end, for a failing test's output.
    std::string TraceEnd() {
        const std::string trace = pexol::test::KorvexTraceOf(root_.path());
        return "\n--- korvex trace (end) ---\n" + trace.substr(trace.size() > 20000 ? trace.size() - 20000 : 0);
    }
    static long MsSince(std::chrono::steady_clock::time_point start) {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    // The ids of the subscriptions the peer made from output offset `from`
    // on, in order.
    std::vector<std::string> MadeIds(size_t from) {
        std::vector<std::string> ids;
        const std::string text = peer_.output();
        static const std::string kMade = "made subscription ";
        for (size_t at = text.find(kMade, from); at != std::string::npos; at = text.find(kMade, at + 1)) {
            const size_t begin = at + kMade.size();
            ids.push_back(text.substr(begin, text.find(':', begin) - begin));
        }
        return ids;
    }
    // The 1 s subscription, which the peer ended without a word at `ended`,
    // is noticed (within `patience`), made again and named once; the others
    // go on untouched.
    void ExpectTheSilentEndRepaired(std::chrono::steady_clock::time_point ended,
                                    std::chrono::steady_clock::duration patience) {
        const auto noticedEnd = [&] { return DiagnosticLines(Ended("read cycle 1000 ms")) > 0; };
        ASSERT_TRUE(pexol::test::PollUntil(noticedEnd, true, patience)) << "the silent end was never noticed\n"
                                                                        << ConnectionDiagnostics() << TraceEnd();
        const long noticed = MsSince(ended);
        const size_t after = host_->LineCount();
        ASSERT_TRUE(Eventually([&] { return Moving("Slow", after); })) << host_->Lines("PEER.Slow = ");
        std::cout << "[ measured ] the silent end of the 1 s subscription noticed " << noticed
                  << " ms after the server ended it, its values moving again " << MsSince(ended) << " ms after\n";
        EXPECT_TRUE(Eventually([&] { return PeerSubscriptions() == "status Good value 4"; })) << PeerSubscriptions();
        EXPECT_EQ(DiagnosticLines(Ended("read cycle 1000 ms")), 1u) << ConnectionDiagnostics();
        for (const char* which : {"read cycle 100 ms", "read cycle 10000 ms", "the alarm subscription"})
            EXPECT_EQ(DiagnosticLines(Ended(which)), 0u) << which << "\n" << ConnectionDiagnostics();
    }
    std::string Errors() { return root_.Read("host.err"); }
    std::string Diagnostics() { return root_.Read("host/Wemble.log"); }
    // The diagnostics' lines about the connection, for a failing test's
    // output.
    std::string ConnectionDiagnostics() {
        std::istringstream lines(Diagnostics());
        std::string text;
        for (std::string line; std::getline(lines, line);)
            if (line.find("connection PEER") != std::string::npos)
                text += line + "\n";
        return text;
    }
    // The diagnostics' lines that hold every one of `texts`, the error
    // counters' aside.
    size_t DiagnosticLines(const std::vector<std::string>& texts) {
        std::istringstream lines(Diagnostics());
        size_t count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.find("SetCounter ") == std::string::npos &&
                     std::all_of(texts.begin(), texts.end(),
                                 [&](const std::string& text) { return line.find(text) != std::string::npos; });
        return count;
    }

    TempRoot root_;
    PeerProcess peer_;
    std::unique_ptr<HostRun> host_;
};

TEST_F(SubscriptionLife, SubscriptionsTheServerEndedAreMadeAgainNamedOnceAndAskedForWithoutAStorm) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    ASSERT_GE(DriveTank(60, "came", 0), 0);
    const size_t before = host_->LineCount();
    const long published = peer_.publishCount();
    const auto ended = std::chrono::steady_clock::now();
    peer_.endSubscriptions();
    ASSERT_TRUE(Eventually([&] { return peer_.output().find("ended 3 subscriptions") != std::string::npos; }))
        << peer_.output();
    for (const char* which : {"read cycle 100 ms", "read cycle 1000 ms", "the alarm subscription"})
        ASSERT_TRUE(Eventually([&] { return DiagnosticLines(Ended(which)) > 0; })) << which << "\n" << Diagnostics();
    // What went out while the subscriptions were gone: a few Publish
    // requests per publishing interval of the fastest for each of the
    // three, never a storm.
    const long during = peer_.publishCount() - published;
    const long intervals =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended).count() / 100;
    EXPECT_LE(during, 3 * 4 * (intervals + 1)) << intervals << " intervals";

    // The values come back, read again and then as the server sends them.
    for (const char* tag : {"PEER.Fast = ", "PEER.Slow = "}) {
        const long back = host_->WaitFor({tag, "good"}, kTestPatience, before);
        ASSERT_GE(back, 0) << host_->Tail();
        EXPECT_GE(host_->WaitFor({tag, "good"}, kTestPatience, static_cast<size_t>(back) + 1), 0) << host_->Tail();
    }
    // The alarm list is the server's again, and the alarm still goes.
    EXPECT_GE(host_->WaitFor({"alarm PEER: refresh came ns=1;s=Alarms.Tank filter=7 "}, kTestPatience, before), 0)
        << host_->Tail();
    EXPECT_GE(DriveTank(0, kGoes, before), 0);
    // Each end named once, and the values read again named with their
    // subscription: read again, or all newer already when the new items'
    // first values came before the read.
    for (const char* which : {"read cycle 100 ms", "read cycle 1000 ms", "the alarm subscription"})
        EXPECT_EQ(DiagnosticLines(Ended(which)), 1u) << Diagnostics();
    for (const char* which : {"read cycle 100 ms, ", "read cycle 1000 ms, "})
        EXPECT_EQ(DiagnosticLines({"values of connection PEER were lost",
                                   "the server's messages never came "
                                   "(BadDataLost); " +
                                       std::string(which)}),
                  1u)
            << Diagnostics();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

TEST_F(SubscriptionLife, LostPublishAnswersLoseNoSubscriptionAndEveryAlarmChangeArrivesOnceInOrder) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    const size_t before = host_->LineCount();
    peer_.loseAnswers(3);
    ASSERT_TRUE(Eventually([&] {
        return peer_.output().find("losing the next 3 Publish answers") != std::string::npos;
    })) << peer_.output();
    size_t from = before;
    for (const auto& [level, change] : {std::pair{60.0, "came"}, {0.0, kGoes}, {60.0, "came"}, {0.0, kGoes}}) {
        const long line = DriveTank(level, change, from);
        ASSERT_GE(line, 0);
        from = static_cast<size_t>(line) + 1;
    }
    ASSERT_TRUE(Eventually([&] { return peer_.output().find("lost the answer with message") != std::string::npos; }))
        << peer_.output();
    // Every change of the tank alarm once, in order: the lines of its
    // changes since the loss began, by their kind.
    std::vector<std::string> changes;
    for (size_t i = before; i < from; ++i) {
        const std::string line = host_->Line(i);
        if (line.rfind("alarm PEER: ", 0) != 0 || line.find(" ns=1;s=Alarms.Tank ") == std::string::npos)
            continue;
        const std::string kind = line.substr(12, line.find(" ns=1;s=Alarms.Tank ") - 12);
        changes.push_back(kind.find("inactive") != std::string::npos ? "went" : "came");
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"came", "went", "came", "went"})) << host_->Lines("alarm PEER: ");
    const std::string diagnostics = Diagnostics();
    EXPECT_EQ(diagnostics.find("was ended by the server"), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("were lost"), std::string::npos) << diagnostics;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// open62541 deletes a subscription whose lifetime ran out without a word
// while the session holds others: no StatusChangeNotification, no
// BadNoSubscription, only the silence of that subscription. Korvex asks the
// silent one about itself, finds it gone, makes it again and names the end
// once; the others go on untouched.
TEST_F(SubscriptionLife, ASubscriptionTheServerDeletedWithoutAWordIsNoticedMadeAgainAndNamedOnce) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed(kThreeCycles));
    const auto ended = std::chrono::steady_clock::now();
    peer_.endSilently(1000);
    ASSERT_TRUE(Eventually([&] { return PeerSaid("ended silently 1 subscriptions"); })) << peer_.output();
    ASSERT_NO_FATAL_FAILURE(ExpectTheSilentEndRepaired(ended, kTestPatience));
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// Every Publish answer lost for 3 s, keep-alives too: the Publish requests
// korvex had at the server are used up without a word. Korvex asks again
// without waiting for its slowest subscription, every tag moves again, and
// the server ended none of the subscriptions.
TEST_F(SubscriptionLife, EveryAnswerLostForAWhileLosesNoSubscriptionAndEveryTagMovesAgain) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed(kThreeCycles));
    const size_t said = peer_.output().size();
    peer_.loseAll(3);
    ASSERT_TRUE(Eventually([&] { return PeerSaid("losing every Publish answer for 3 s", said); })) << peer_.output();
    ASSERT_TRUE(Eventually([&] { return PeerSaid(" Publish answers in 3 s", said); })) << peer_.output();
    const auto over = std::chrono::steady_clock::now();
    const size_t after = host_->LineCount();
    // One patience for all: each tag moves again while the others are
    // waited for.
    std::map<std::string, long> movedAfter;
    const bool allMoved = Eventually([&] {
        for (const auto& tag : kThreeCycles)
            if (!movedAfter.count(tag.first) && Moving(tag.first, after))
                movedAfter[tag.first] = MsSince(over);
        return movedAfter.size() == kThreeCycles.size();
    });
    for (const auto& [tag, ms] : movedAfter)
        std::cout << "[ measured ] " << tag << " moving again " << ms << " ms after the answers came through again\n";
    ASSERT_TRUE(allMoved) << host_->Tail();
    EXPECT_EQ(PeerSubscriptions(), "status Good value 4");
    EXPECT_EQ(Diagnostics().find("was ended by the server"), std::string::npos) << ConnectionDiagnostics();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// The server ends every subscription, and again while korvex makes them
// anew: the second end follows the peer's word that it made the alarm
// subscription again (as an operator's two ends some 100 ms apart), or the
// peer ends each subscription as soon as it answered its CreateSubscription
// (korvex's next steps, the lifetime, the items, the refresh, meet a
// subscription already gone). Either way both roads come back, values
// moving, the alarm road carrying the tank's change, and the host's alarm
// list is the server's.
TEST_F(SubscriptionLife, SubscriptionsEndedAgainWhileTheyAreMadeAgainComeBackOnBothRoads) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    double level = 60;
    ASSERT_GE(DriveTank(level, "came", 0), 0);
    for (const bool asMade : {false, true}) {
        SCOPED_TRACE(asMade ? "ended as they were made" : "ended again after the alarm subscription was made again");
        size_t said = peer_.output().size();
        if (asMade) {
            peer_.endWhenMade(3);
            ASSERT_TRUE(Eventually([&] { return PeerSaid("ending the next 3 subscriptions as they are made", said); }));
        }
        peer_.endSubscriptions();
        ASSERT_TRUE(Eventually([&] { return PeerSaid("ended 3 subscriptions", said); })) << peer_.output();
        said = peer_.output().find("ended 3 subscriptions", said);
        if (asMade) {
            ASSERT_TRUE(Eventually([&] { return Occurrences(peer_.output().substr(said), " as it was made") == 3; }))
                << peer_.output();
        } else {
            ASSERT_TRUE(Eventually([&] { return PeerSaid("publishing interval 50 ms", said); })) << peer_.output();
            const auto made = std::chrono::steady_clock::now();
            peer_.endSubscriptions();
            const size_t second = peer_.output().find("publishing interval 50 ms", said);
            ASSERT_TRUE(Eventually([&] { return PeerSaid("ended ", second); })) << peer_.output();
            std::cout << "[ measured ] the second end was told " << MsSince(made)
                      << " ms after the peer made the alarm subscription again\n";
        }
        const size_t after = host_->LineCount();
        EXPECT_TRUE(Eventually([&] { return Moving("Fast", after) && Moving("Slow", after); })) << host_->Tail();
        level = 60 - level;
        ASSERT_GE(DriveTank(level, level > 0 ? "came" : kGoes, after), 0) << host_->Tail();
        EXPECT_TRUE(Eventually([&] { return pexol::test::AlarmListMatchesPeer(*host_, peer_.endpointUrl()); }))
            << host_->Tail();
    }
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server whose subscriptions are all taken refuses the remake: the tags
// show bad, saying why, until the server grants it; then they are good
// again.
TEST_F(SubscriptionLife, ARefusedRemakeShowsTheTagsBadWithTheReasonUntilItIsGranted) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    const size_t said = peer_.output().size();
    peer_.refuseSubscriptions(3);
    ASSERT_TRUE(Eventually([&] { return PeerSaid("refusing the next 3 CreateSubscription calls", said); }))
        << peer_.output();
    const size_t before = host_->LineCount();
    peer_.endSubscriptions();
    const long refused = host_->WaitFor({"PEER.", " quality=", "could not be made again: BadTooManySubscriptions"},
                                        kTestPatience, before);
    ASSERT_GE(refused, 0) << "no tag told the refusal\n" << host_->Tail() << ConnectionDiagnostics();
    const std::string line = host_->Line(static_cast<size_t>(refused));
    EXPECT_NE(line.find(" bad"), std::string::npos) << line;
    for (const char* tag : {"PEER.Fast = ", "PEER.Slow = "})
        EXPECT_GE(host_->WaitFor({tag, " good"}, kTestPatience, static_cast<size_t>(refused)), 0) << host_->Tail();
    EXPECT_EQ(Occurrences(peer_.output().substr(said), "refused a CreateSubscription with BadTooManySubscriptions"), 3u)
        << peer_.output();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// The refusal comes to each tag with korvex's word of why where a value
// would be: it is no value, and it changes nothing of the tag. After the
// remake every value the server holds reaches the host whole, integers and
// texts of every length alike.
TEST_F(SubscriptionLife, AfterARefusedRemakeEveryValueReachesTheHostWhole) {
    const std::string text = "connection=PEER\ncycle=100\nnamespace=1\n";
    root_.Write("project/project.pexol",
                "[project]\nname=Whole\n[connection]\nname=PEER\ntext=" + peer_.endpointUrl() +
                    ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n"
                    "[tag]\nname=Number\naddress=\"ns=1;s=Scalar.Int32\",\"6;-1\",0\ntype=6\nbits=32\n" +
                    text + "[tag]\nname=Text\naddress=\"ns=1;s=Scalar.String\",\"12;-1\",0\ntype=10\nbits=256\n" +
                    text + "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
    host_ = std::make_unique<HostRun>(root_.File("project"), root_.File("host.err"));
    for (const char* tag : {"PEER.Number = ", "PEER.Text = "})
        ASSERT_GE(host_->WaitFor({tag, " good"}, kTestPatience), 0) << host_->Tail() << Errors();
    const size_t said = peer_.output().size();
    peer_.refuseSubscriptions(2);
    ASSERT_TRUE(Eventually([&] { return PeerSaid("refusing the next 2 CreateSubscription calls", said); }))
        << peer_.output();
    const size_t before = host_->LineCount();
    peer_.endSubscriptions();
    const long refused =
        host_->WaitFor({"PEER.Number = ", "could not be made again: BadTooManySubscriptions"}, kTestPatience, before);
    ASSERT_GE(refused, 0) << "the tag was not told the refusal\n" << host_->Tail() << ConnectionDiagnostics();
    ASSERT_TRUE(Eventually([&] {
        return Occurrences(peer_.output().substr(said), "refused a CreateSubscription with BadTooManySubscriptions") ==
               2u;
    })) << peer_.output();
    const size_t remade = host_->LineCount();
    // Values the server then holds, each written once and each shown as the
    // server has it: numbers of both signs, texts shorter and longer than
    // the one before.
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"Number", "-1999999999"}, {"Text", "x"}, {"Number", "123456"}, {"Text", "a text of thirty characters..."},
        {"Number", "7"},           {"Text", "ab"}};
    for (const auto& [tag, value] : writes) {
        const size_t from = host_->LineCount();
        host_->Say("write " + tag + " " + value);
        const std::string shown = tag == "Text" ? "\"" + value + "\"" : value;
        EXPECT_GE(host_->WaitFor({"PEER." + tag + " = " + shown + " ", " good"}, kTestPatience, from), 0)
            << tag << " = " << value << "\n"
            << host_->Tail();
    }
    EXPECT_EQ(host_->Lines("(short value)"), "") << "from line " << remade;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// Answers lost on their way freeze the values until korvex finds them
// missing, and a message the server passed over meanwhile is lost for
// good: korvex reads the tags once for the whole outage, so no value
// reaches the host twice (the same value with the same source time).
TEST_F(SubscriptionLife, AnOutageWithALossReadsEachValueOnce) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    const size_t before = host_->LineCount();
    const size_t said = peer_.output().size();
    // Every answer lost a while: every Publish request korvex has out is
    // used up without a word, the freeze.
    peer_.loseAll(3);
    ASSERT_TRUE(Eventually([&] { return PeerSaid("losing every Publish answer for 3 s", said); })) << peer_.output();
    peer_.skip(1);
    ASSERT_TRUE(Eventually([&] { return PeerSaid(" Publish answers in 3 s", said); })) << peer_.output();
    const std::string told = peer_.output().substr(said);
    ASSERT_LT(told.find("skipped 1 sequence numbers"), told.find(" Publish answers in 3 s"))
        << "the loss came after the freeze\n"
        << told;
    // The loss is named, whether its tags were read again or all had
    // newer values from the outage's own read already.
    ASSERT_TRUE(Eventually([&] { return DiagnosticLines({"values of connection PEER were lost"}) > 0; }))
        << ConnectionDiagnostics();
    const size_t after = host_->LineCount();
    ASSERT_TRUE(Eventually([&] { return Moving("Fast", after) && Moving("Slow", after); })) << host_->Tail();
    ExpectEachValueOnce(before);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server whose monitored items are all taken makes the subscriptions
// again but none of their items: the remake is refused as a whole, the
// tags show bad with the reason and the alarm list hears of it, until the
// retry gets the items; then the tags are good again and the alarm list is
// the server's.
TEST_F(SubscriptionLife, ARemakeWhoseItemsAreAllRefusedShowsTheTagsBadWithTheReasonThenGood) {
    // The end's status is the first sign korvex took in (see Ended).
    const std::vector<std::string> refusal = {"subscription of connection PEER was ended by the server (",
                                              ") and could not be made again: "};
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    const size_t said = peer_.output().size();
    peer_.refuseItems(3);
    ASSERT_TRUE(Eventually([&] {
        return PeerSaid("refusing every item of the next 3 CreateMonitoredItems calls", said);
    })) << peer_.output();
    const size_t before = host_->LineCount();
    peer_.endSubscriptions();
    for (const char* tag : {"PEER.Fast = ", "PEER.Slow = "}) {
        // BadTooManyMonitoredItems, newer than the SDK's table of names.
        const long refused =
            host_->WaitFor({tag, " quality=", "could not be made again: 0x80DB0000"}, kTestPatience, before);
        ASSERT_GE(refused, 0) << tag << "told no refusal\n" << host_->Tail() << ConnectionDiagnostics();
        const std::string line = host_->Line(static_cast<size_t>(refused));
        EXPECT_NE(line.find(" bad"), std::string::npos) << line;
        EXPECT_GE(host_->WaitFor({tag, " good"}, kTestPatience, static_cast<size_t>(refused)), 0) << host_->Tail();
    }
    EXPECT_TRUE(Eventually([&] {
        std::vector<std::string> alarms = refusal;
        alarms.push_back("the alarm subscription");
        return DiagnosticLines(alarms) > 0;
    })) << ConnectionDiagnostics();
    EXPECT_EQ(Occurrences(peer_.output().substr(said), "items with BadTooManyMonitoredItems"), 3u) << peer_.output();
    const size_t after = host_->LineCount();
    EXPECT_TRUE(Eventually([&] { return Moving("Fast", after) && Moving("Slow", after); })) << host_->Tail();
    EXPECT_TRUE(Eventually([&] { return pexol::test::AlarmListMatchesPeer(*host_, peer_.endpointUrl()); }))
        << host_->Tail();
    // Once per subscription, beside the tags' own lines.
    EXPECT_EQ(DiagnosticLines(refusal), 3u) << ConnectionDiagnostics();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// Every answer lost for 30 s, three times over: each outage shows the tags
// bad, then reads them once when the server answers again, while the
// server's messages of the outage come behind that read. No value reaches
// the host twice (the same value with the same source time).
TEST_F(SubscriptionLife, LongOutagesShowNoValueTwice) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    const size_t before = host_->LineCount();
    for (int outage = 1; outage <= 3; ++outage) {
        SCOPED_TRACE(testing::Message() << "outage " << outage);
        const size_t said = peer_.output().size();
        peer_.loseAll(30);
        ASSERT_TRUE(Eventually([&] { return PeerSaid("losing every Publish answer for 30 s", said); }))
            << peer_.output();
        ASSERT_TRUE(Eventually([&] { return PeerSaid(" Publish answers in 30 s", said); })) << peer_.output();
        const size_t after = host_->LineCount();
        ASSERT_TRUE(Eventually([&] { return Moving("Fast", after) && Moving("Slow", after); })) << host_->Tail();
    }
    ExpectEachValueOnce(before);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server that answers nothing for a while, the connection kept (the
// peer's process stands still): each tag shows bad once the server has been
// silent for its subscription's report time (its keep-alive time, 5 x its
// read cycle, and max(cycle, 5 s)), whatever question korvex has out
// meanwhile, and good again once the server answers; the alarm list
// follows the server's conditions after it as before.
TEST_F(SubscriptionLife, AStalledServersTagsGoBadAtTheirReportTimeAndGoodAgainAfter) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed(kThreeCycles));
    double level = 60;
    ASSERT_GE(DriveTank(level, "came", 0), 0);
    for (const int stall : {10, 15}) {
        SCOPED_TRACE(std::to_string(stall) + " s");
        const size_t before = host_->LineCount();
        const size_t said = peer_.output().size();
        const auto hung = std::chrono::steady_clock::now();
        peer_.hang(stall);
        // In the order of their report times: each wait starts before its
        // tag's bad line may come. The bound of the issue (the report time
        // and a second) is printed, not asserted: a loaded machine would
        // fail it. What is asserted is that the tag went bad while the
        // server still stood still, more than a second after its report
        // time (a watch waiting on its own question went bad only after a
        // call's 10 s time-out, or not at all).
        for (const auto& [tag, cycle] : kThreeCycles) {
            const long reportMs = 5 * cycle + std::max(cycle, 5000);
            if (reportMs + 1000 >= stall * 1000)
                continue;
            const long bad = host_->WaitFor({"PEER." + tag + " = ", " bad"}, kTestPatience, before);
            const long tookMs = MsSince(hung);
            ASSERT_GE(bad, 0) << tag << " never went bad\n" << host_->Tail() << TraceEnd();
            std::cout << "[ measured ] " << tag << " bad " << tookMs << " ms into the stall of " << stall
                      << " s; its report time " << reportMs << " ms\n";
            EXPECT_FALSE(PeerSaid("resumed after " + std::to_string(stall) + " s", said))
                << tag << " went bad only after the stall\n"
                << host_->Tail() << TraceEnd();
        }
        const auto resumed = [&] { return PeerSaid("resumed after " + std::to_string(stall) + " s", said); };
        ASSERT_TRUE(pexol::test::PollUntil(resumed, true, std::chrono::seconds(stall) + kTestPatience))
            << peer_.output();
        const size_t after = host_->LineCount();
        // Good again, every tag.
        for (const auto& tag : kThreeCycles)
            EXPECT_TRUE(Eventually([&] { return Moving(tag.first, after); })) << tag.first << "\n" << host_->Tail();
        level = 60 - level;
        ASSERT_GE(DriveTank(level, level > 0 ? "came" : kGoes, after), 0) << host_->Tail();
        EXPECT_TRUE(Eventually([&] { return pexol::test::AlarmListMatchesPeer(*host_, peer_.endpointUrl()); }))
            << host_->Tail();
    }
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server without Republish (it answers BadServiceUnsupported) that ends a
// subscription without a word: korvex's question cannot tell, so the
// subscription that stays quiet for three keep-alive times while the server
// answers the others is taken as ended, deleted, made again and named once.
TEST_F(SubscriptionLife, AServerWithoutRepublishThatEndsASubscriptionSilentlyHasItMadeAgainNamedOnce) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed(kThreeCycles));
    const size_t said = peer_.output().size();
    peer_.refuseRepublish();
    ASSERT_TRUE(Eventually([&] { return PeerSaid("refusing every Republish with BadServiceUnsupported", said); }));
    const auto ended = std::chrono::steady_clock::now();
    peer_.endSilently(1000);
    ASSERT_TRUE(Eventually([&] { return PeerSaid("ended silently 1 subscriptions", said); })) << peer_.output();
    ASSERT_NO_FATAL_FAILURE(ExpectTheSilentEndRepaired(ended, std::chrono::seconds(20) + kTestPatience));
    EXPECT_GT(peer_.republishCount(), 0);
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server that gives a new subscription the id of one it ended: the
// subscriptions korvex makes again live on under the ids of the ended ones,
// their values still moving half a minute later.
TEST_F(SubscriptionLife, ASubscriptionGivenTheIdOfAnEndedOneLivesOn) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed());
    const std::vector<std::string> first = MadeIds(0);
    size_t said = peer_.output().size();
    peer_.reuseIds();
    ASSERT_TRUE(Eventually([&] { return PeerSaid("giving the ids of ended subscriptions to new ones", said); }));
    peer_.endSubscriptions();
    ASSERT_TRUE(Eventually([&] { return PeerSaid("ended 3 subscriptions", said); })) << peer_.output();
    said = peer_.output().find("ended 3 subscriptions", said);
    ASSERT_TRUE(Eventually([&] { return MadeIds(said).size() >= 3; })) << peer_.output();
    const std::vector<std::string> again = MadeIds(said);
    for (const std::string& id : again)
        EXPECT_NE(std::find(first.begin(), first.end(), id), first.end()) << id << " is no id used before";
    for (const char* which : {"read cycle 100 ms", "read cycle 1000 ms", "the alarm subscription"})
        ASSERT_TRUE(Eventually([&] { return DiagnosticLines(Ended(which)) > 0; })) << which << "\n" << Diagnostics();
    // Half a minute on (30 values of the 1 s tag), the values still move,
    // and the server holds every subscription made again.
    const size_t remade = host_->LineCount();
    const auto halfAMinute = [&] { return GoodValues("Slow", remade).size() >= 30; };
    ASSERT_TRUE(pexol::test::PollUntil(halfAMinute, true, 30s + kTestPatience)) << host_->Tail();
    const size_t later = host_->LineCount();
    EXPECT_TRUE(Eventually([&] { return Moving("Fast", later) && Moving("Slow", later); })) << host_->Tail();
    EXPECT_EQ(PeerSubscriptions(), "status Good value 3");
    EXPECT_EQ(MadeIds(said).size(), 3u) << peer_.output();
    for (const char* which : {"read cycle 100 ms", "read cycle 1000 ms", "the alarm subscription"})
        EXPECT_EQ(DiagnosticLines(Ended(which)), 1u) << which << "\n" << ConnectionDiagnostics();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

// A server whose timer runs late sends keep-alives some 30 % after their
// time: nothing is wrong, and korvex asks nothing in two minutes (twelve
// values of the 10 s tag).
TEST_F(SubscriptionLife, KeepAlivesThatComeLateRaiseNoQuestion) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribed(kThreeCycles));
    const size_t said = peer_.output().size();
    peer_.lateKeepAlives(30);
    ASSERT_TRUE(Eventually([&] { return PeerSaid("keep-alives 30 % late on 4 subscriptions", said); }))
        << peer_.output();
    const long asked = peer_.republishCount();
    const size_t from = host_->LineCount();
    const auto twoMinutes = [&] { return GoodValues("Slowest", from).size() >= 12; };
    ASSERT_TRUE(pexol::test::PollUntil(twoMinutes, true, 120s + kTestPatience)) << host_->Tail();
    EXPECT_EQ(peer_.republishCount(), asked) << TraceEnd();
    EXPECT_EQ(Diagnostics().find("was ended by the server"), std::string::npos) << ConnectionDiagnostics();
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

}  // namespace
