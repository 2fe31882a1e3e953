// A connection's subscriptions live as long as the connection, end to end:
// pexol-host reads a 100 ms and a 1 s tag and the peer's alarms through
// korvex. When the peer ends every subscription as their lifetimes running
// out do, korvex makes them again: the values and the alarm list come
// back, the host's diagnostics name each end once, and no storm of
// Publish requests goes out meanwhile. When the peer loses Publish answers
// on their way, no subscription is lost and every alarm change arrives
// once, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/HostRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerScript.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using pexol::test::HostRun;
using pexol::test::PeerProcess;

// The ending line of a subscription; the status is the first sign korvex
// took in: the server's StatusChangeNotification (BadTimeout) or, when a
// Publish answer came first, BadNoSubscription.
std::vector<std::string> Ended(const std::string& which) {
    return {"subscription of connection PEER was ended by the server (", "): made again; " + which};
}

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
        host_.reset();
        pexol::test::EndProgramsOf(root_.path());
    }

    // The host reads Dynamic.Double every 100 ms (Fast) and every second
    // (Slow), and subscribes the limit alarms of the Alarms notifier; once
    // the first refresh answered and both tags showed a value.
    void StartSubscribed() {
        const std::string tag = "connection=PEER\naddress=\"ns=1;s=Dynamic.Double\",\"11;-1\",0\ntype=9\nbits=64\n";
        root_.Write("project/project.pexol",
                    "[project]\nname=Life\n[connection]\nname=PEER\ntext=" + peer_.endpointUrl() +
                        ",1,1,0; <UA2>; 10000; 30000; 10000; 0\n"
                        "[tag]\nname=$A$PEER\nconnection=PEER\naddress=RAW_OPC_CHN\ntype=12\nbits=0\ncycle=1000\n"
                        "[tag]\nname=Fast\n" +
                        tag + "cycle=100\nnamespace=1\n[tag]\nname=Slow\n" + tag +
                        "cycle=1000\nnamespace=1\n"
                        "[alarms]\nconnection=PEER\nitem=1\nnotifier=ns=1;s=Alarms\nnamespace=1\npv3=Severity\n"
                        "[filter]\nid=7\n[condition]\nfield=EventType\noperator==\nvalue=ExclusiveLimitAlarmType\n"
                        "[namespace]\nindex=1\nuri=urn:PexolTestPeer\n");
        host_ = std::make_unique<HostRun>(root_.File("project"), root_.File("host.err"));
        ASSERT_GE(host_->WaitFor({"alarm PEER: SubscribeRsp ", "result 0 items 0"}, kTestPatience), 0)
            << host_->Tail() << Errors();
        ASSERT_GE(host_->WaitFor({"alarm PEER: UpdateRsp ", "result 0 alarms "}, kTestPatience), 0) << host_->Tail();
        for (const char* tag : {"PEER.Fast = ", "PEER.Slow = "})
            ASSERT_GE(host_->WaitFor({tag, "good"}, kTestPatience), 0) << host_->Tail();
    }
    // The tank alarm's input set on the peer; the index of the host's line
    // of the alarm's change (`change`: "came" or "went", as in "state came"
    // or "went unacknowledged") from `from` on.
    long DriveTank(double level, const char* change, size_t from) {
        EXPECT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), level), "");
        const long line =
            host_->WaitFor({"alarm PEER: ", change, " ns=1;s=Alarms.Tank filter=7 "}, kTestPatience, from);
        EXPECT_GE(line, 0) << host_->Lines("alarm PEER: ") << peer_.output();
        return line;
    }
    std::string Errors() { return root_.Read("host.err"); }
    std::string Diagnostics() { return root_.Read("host/Wemble.log"); }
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
    EXPECT_GE(DriveTank(0, "went", before), 0);
    // Each end named once, and the values read again named with their
    // subscription.
    for (const char* which : {"read cycle 100 ms", "read cycle 1000 ms", "the alarm subscription"})
        EXPECT_EQ(DiagnosticLines(Ended(which)), 1u) << Diagnostics();
    for (const char* which : {"read cycle 100 ms, ", "read cycle 1000 ms, "})
        EXPECT_EQ(DiagnosticLines({"values of connection PEER were lost and read again: the server's messages never "
                                   "came (BadDataLost); " +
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
    for (const auto& [level, change] : {std::pair{60.0, "came"}, {0.0, "went"}, {60.0, "came"}, {0.0, "went"}}) {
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
        changes.push_back(kind.find("went") != std::string::npos ? "went" : "came");
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"came", "went", "came", "went"})) << host_->Lines("alarm PEER: ");
    const std::string diagnostics = Diagnostics();
    EXPECT_EQ(diagnostics.find("was ended by the server"), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("were lost"), std::string::npos) << diagnostics;
    EXPECT_EQ(host_->Stop(), 0) << Errors();
}

}  // namespace
