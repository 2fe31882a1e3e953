// A data subscription across a silence of its server: the values shown bad,
// the read when the server answers again, and the messages the server held
// back meanwhile, which may come after that read; and across messages the
// server lost, whose values are read again. The server's times are the
// test's; the read and the subscription's items are answered by doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/atl/Atl.h"
#include "service/core/KorvexConnection.h"
#include "service/core/KorvexSubscription.h"
#include "service/texts/SubscriptionNews.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/service/alarms/SessionDoubles.h"
#include "tests/service/core/RecordingResources.h"
#include "tests/service/core/SubscriptionDoubles.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/HistoryReadResult.h"
#include "uasdk/encoding/generated/HistoryUpdateResult.h"
#include "uasdk/encoding/generated/MonitoredItemNotification.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"

namespace QvDAS {
namespace {

using namespace QvDAS::test;

constexpr uint32_t kBadTimeout = 0x800A0000;
constexpr uint32_t kBadDataLost = 0x809D0000;
constexpr WORD kGood = 0xC0;
constexpr WORD kCommunicationFailure = 0x18;

// A point of the server's clock, in seconds from the test's start.
DateTime ServerTime(int64_t seconds) { return DateTimeFromTicks((1700000000 + seconds) * 10000000LL); }

// What the host was shown of one variable: its value and quality.
struct Shown {
    double value;
    WORD quality;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) { *out << shown.value << "/0x" << std::hex << shown.quality; }

// The channel's sink: every value it was given, per host handle.
class ValueSink final : public IConnectionCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionCallback*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnDataChange(DWORD, DWORD count, tagVARIABLERESULT* results) override {
        if (arriving)
            arriving(count, results);
        std::lock_guard lock(mutex_);
        for (DWORD i = 0; i < count; ++i) {
            // The record for no tag tells of a loss: its failure, if any.
            if (results[i].dwClientHandle == 0 && results[i].ErrorCode == static_cast<HRESULT>(kBadDataLost)) {
                const std::optional<SubscriptionNews> news = TakeSubscriptionNews(results[i].vaData);
                news_.push_back(news.value_or(SubscriptionNews{}));
                losses_.push_back(news ? news->readFailed : 0);
            } else {
                shown_[results[i].dwClientHandle].push_back(
                    {results[i].vaData.vt == VT_R8 ? results[i].vaData.dblVal : -1, results[i].dwQuality});
                if (FAILED(results[i].ErrorCode))
                    errors_[results[i].dwClientHandle].push_back(
                        {static_cast<uint32_t>(results[i].ErrorCode),
                         results[i].vaData.vt == VT_BSTR ? std::wstring(results[i].vaData.bstrVal) : L""});
            }
        }
        return S_OK;
    }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }

    std::vector<Shown> Of(DWORD handle) {
        std::lock_guard lock(mutex_);
        return shown_[handle];
    }
    // The losses told: 0 for one whose values were read again, else the
    // read's failure.
    std::vector<uint32_t> Losses() {
        std::lock_guard lock(mutex_);
        return losses_;
    }
    // What each loss's record told.
    std::vector<SubscriptionNews> News() {
        std::lock_guard lock(mutex_);
        return news_;
    }
    // The failures told of a variable: status and reason text.
    std::vector<std::pair<uint32_t, std::wstring>> ErrorsOf(DWORD handle) {
        std::lock_guard lock(mutex_);
        return errors_[handle];
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        shown_.clear();
        errors_.clear();
        losses_.clear();
        news_.clear();
    }
    // Called with each data change before it is taken, on its thread.
    std::function<void(DWORD, tagVARIABLERESULT*)> arriving;

private:
    std::mutex mutex_;
    std::map<DWORD, std::vector<Shown>> shown_;
    std::map<DWORD, std::vector<std::pair<uint32_t, std::wstring>>> errors_;
    std::vector<uint32_t> losses_;
    std::vector<SubscriptionNews> news_;
};

// The server's Read: the test's answer to each request.
class ScriptedRead final : public ISvcSetAttribute {
public:
    std::function<std::shared_ptr<CReadResponse>(CReadRequest&)> answer;

    std::shared_ptr<CReadResponse> Read(CReadRequest& request) override { return answer(request); }
    CDataValue ReadValue(const CReadValueId&, int32_t, double) override { NotHere(); }
    CHistoryReadResult HistoryReadValue(const std::shared_ptr<IEncodeable>&, const CHistoryReadValueId&, int32_t,
                                        bool) override {
        NotHere();
    }
    std::shared_ptr<CHistoryReadResponse> HistoryRead(CHistoryReadRequest&) override { NotHere(); }
    void WriteValue(const CWriteValue&) override { NotHere(); }
    std::shared_ptr<CWriteResponse> Write(CWriteRequest&) override { NotHere(); }
    CHistoryUpdateResult HistoryUpdateValue(const std::shared_ptr<IEncodeable>&) override { NotHere(); }
    std::shared_ptr<CHistoryUpdateResponse> HistoryUpdate(CHistoryUpdateRequest&) override { NotHere(); }
};

// One message of the server: a value per client handle, stamped by the
// server at `stamped` when given.
CDataChangeNotification Message(const std::vector<std::pair<uint32_t, double>>& values, DateTime stamped = {}) {
    CDataChangeNotification message;
    for (const auto& [handle, value] : values) {
        CMonitoredItemNotification change;
        change.ClientHandle = handle;
        change.Value.Value.SetDouble(value);
        change.Value.ServerTimestamp = stamped;
        message.MonitoredItems.push_back(change);
    }
    return message;
}

class DataSubscriptionSilenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utils::set_resource_mgt(resources_));
        session_->subscriptions = [this] { return server_; };
        session_->attributes = [this] { return read_; };
        session_->state = [] { return SessionStateActivated; };
        Open();
    }
    void TearDown() override { Close(); }
    // A connection with the test's sink, and its subscription on the
    // test's session.
    void Open() {
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object_), S_OK);
        connection_ = object_;
        object_->SetRegistration(L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(connection_, static_cast<IConnectionCallback*>(&sink_), IID_IConnectionCallback, &cookie),
                  S_OK);
        subscription_ = object_->CreateDataSubscription(1000, 7);
        subscription_->UseSession(session_);
    }
    void Close() {
        if (subscription_)
            subscription_->OnSessionDisconnect();
        subscription_.reset();
        connection_.Release();
    }
    // A new connection and subscription, nothing shown yet.
    void Restart() {
        Close();
        sink_.Clear();
        reads_ = 0;
        Open();
    }

    // Host variables 1..n monitored as client handles 1..n.
    void Monitor(DWORD first, DWORD last) {
        VariableList variables;
        for (DWORD h = first; h <= last; ++h) {
            auto variable = std::make_shared<CVariable>();
            ASSERT_TRUE(variable->ParseAddress(L"\"ns=2;s=V" + std::to_wstring(h) + L"\",\"11;-1\",0"));
            variable->m_dwHandle = h;
            variables.push_back(variable);
        }
        subscription_->AddUaMonitoredItems(variables);
        subscription_->SynchronizeWithUaServer();
    }
    // The read answers at `answered` (server time) with `value` + handle for
    // every item asked for.
    void ReadAnswers(DateTime answered, double value) {
        read_->answer = [answered, value, this](CReadRequest& request) {
            ++reads_;
            auto response = std::make_shared<CReadResponse>();
            response->ResponseHeader.Timestamp = answered;
            for (int32_t i = 0; i < request.NodesToRead.size(); ++i) {
                CDataValue result;
                result.Value.SetDouble(value + i + 1);
                response->Results.push_back(result);
            }
            return response;
        };
    }
    void Silence() {
        subscription_->OnKeepAliveMissing(true);
        subscription_->OnKeepAliveMissing(false);
    }
    // Runs what was scheduled, and what that schedules, in order; a task
    // due later runs once the clock reached its time. At most `limit`.
    void RunTasks(int limit = 20) {
        for (int run = 0; run < limit && !resources_->scheduled.empty(); ++run) {
            auto task = resources_->scheduled.front();
            resources_->scheduled.erase(resources_->scheduled.begin());
            if (const int64_t wait = task->get_due_time() - utils::now(); wait > 0)
                clock_.advance_ms(wait / utils::TicksPerMillisecond);
            (*task)();
        }
        EXPECT_TRUE(resources_->scheduled.empty()) << "tasks left";
    }
    // The lane gives up message 5, published by `publishedBy` when the lane
    // knows; the tasks it queued.
    std::vector<std::shared_ptr<utils::scheduled_task>> LoseMessage(DateTime publishedBy = {}) {
        resources_->scheduled.clear();
        subscription_->OnMessagesLost(5, 5, publishedBy);
        return std::exchange(resources_->scheduled, {});
    }

    utils::test::ManualClock clock_;
    std::shared_ptr<RecordingResources> resources_ = std::make_shared<RecordingResources>();
    ATL::CComObject<CConnection>* object_ = nullptr;
    ATL::CComPtr<IConnection> connection_;
    ValueSink sink_;
    std::shared_ptr<SessionDouble> session_ = std::make_shared<SessionDouble>();
    std::shared_ptr<AcceptingSubscriptions> server_ = std::make_shared<AcceptingSubscriptions>();
    std::shared_ptr<ScriptedRead> read_ = std::make_shared<ScriptedRead>();
    std::shared_ptr<CDataSubscription> subscription_;
    int reads_ = 0;
};

// After the read that ended a silence (answered at 100 s), the messages the
// server held back come: those published before the read, and values the
// server stamped before it, are older than what it gave and must not reach
// the host. A server may send no publish time (0, which reads as 1601);
// a value without either time cannot be judged and goes through. Once a
// message published after the read has come the server has sent what it
// held back, and nothing more is dropped.
TEST_F(DataSubscriptionSilenceTest, ValuesPublishedBeforeTheReadThatEndedASilenceDoNotFollowIt) {
    Monitor(1, 2);
    subscription_->OnPublishedDataChange(Message({{1, 1}, {2, 2}}), ServerTime(10));
    ReadAnswers(ServerTime(100), 20);
    Silence();
    ASSERT_EQ(reads_, 1);

    constexpr int64_t kNone = -1;
    constexpr int64_t kWireZero = -2;
    const auto time = [](int64_t seconds) {
        return seconds == kNone ? DateTime{} : seconds == kWireZero ? WireTicksToDateTime(0) : ServerTime(seconds);
    };
    struct Step {
        const char* what;
        int64_t published;
        int64_t stamped;
        bool shown;
    };
    const Step steps[] = {
        {"held back from before the silence", 50, kNone, false},
        {"held back, published just before the read", 99, kNone, false},
        {"no publish time, stamped before the read", kWireZero, 95, false},
        {"neither time", kWireZero, kNone, true},
        {"unset publish time, stamped before the read", kNone, 99, false},
        {"stamped before the read, published after it", 101, 99, false},
        {"an older one once the server has caught up", 60, 60, true},
    };
    std::vector<Shown> expected{{1, kGood}, {-1, kCommunicationFailure}, {21, kGood}};
    double value = 100;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        subscription_->OnPublishedDataChange(Message({{1, ++value}}, time(step.stamped)), time(step.published));
        if (step.shown)
            expected.push_back({value, kGood});
        EXPECT_EQ(sink_.Of(1), expected);
    }
    EXPECT_EQ(sink_.Of(2), (std::vector<Shown>{{2, kGood}, {-1, kCommunicationFailure}, {22, kGood}}));
}

// The ways a silence can end besides a plain read: a read that fails leaves
// the values bad and the next message, however old, is the news; a message
// that arrives while the read is on its way goes first and the read's
// values follow; a second silence measures against its own read. Held-back
// messages come right after the read: a minute later (our clock) nothing is
// dropped any more, whatever the server's clock says.
TEST_F(DataSubscriptionSilenceTest, FailedReadsEarlyMessagesAndRepeatedSilencesKeepTheNewestValue) {
    struct Case {
        const char* what;
        std::function<void()> end;
        std::vector<Shown> shown;  // of variable 1 after the first value
    };
    // A message published before the read comes `ms` after it.
    const auto oldMessageAfter = [this](int64_t ms) {
        return [this, ms] {
            ReadAnswers(ServerTime(100), 20);
            Silence();
            clock_.advance_ms(ms);
            subscription_->OnPublishedDataChange(Message({{1, 5}}), ServerTime(50));
        };
    };
    const Case cases[] = {
        {"the read fails",
         [this] {
             read_->answer = [](CReadRequest&) -> std::shared_ptr<CReadResponse> {
                 throw CStatusCodeException(kBadTimeout, "no answer");
             };
             Silence();
             subscription_->OnPublishedDataChange(Message({{1, 5}}), ServerTime(50));
         },
         {{-1, kCommunicationFailure}, {5, kGood}}},
        {"the read answers with too few values",
         [this] {
             read_->answer = [](CReadRequest&) { return std::make_shared<CReadResponse>(); };
             Silence();
             subscription_->OnPublishedDataChange(Message({{1, 5}}), ServerTime(50));
         },
         {{-1, kCommunicationFailure}, {5, kGood}}},
        {"a failed read after a good one",
         [this] {
             ReadAnswers(ServerTime(100), 20);
             Silence();
             read_->answer = [](CReadRequest&) { return std::make_shared<CReadResponse>(); };
             Silence();
             subscription_->OnPublishedDataChange(Message({{1, 5}}), ServerTime(50));
         },
         {{-1, kCommunicationFailure}, {21, kGood}, {-1, kCommunicationFailure}, {5, kGood}}},
        {"a message arrives while the read is on its way",
         [this] {
             ReadAnswers(ServerTime(100), 20);
             auto answer = read_->answer;
             read_->answer = [this, answer](CReadRequest& request) {
                 subscription_->OnPublishedDataChange(Message({{1, 5}}), ServerTime(99));
                 return answer(request);
             };
             Silence();
         },
         {{-1, kCommunicationFailure}, {5, kGood}, {21, kGood}}},
        {"an old message within a minute of the read",
         oldMessageAfter(60000),
         {{-1, kCommunicationFailure}, {21, kGood}}},
        {"an old message more than a minute after the read",
         oldMessageAfter(60001),
         {{-1, kCommunicationFailure}, {21, kGood}, {5, kGood}}},
        {"a second silence",
         [this] {
             ReadAnswers(ServerTime(100), 20);
             Silence();
             ReadAnswers(ServerTime(200), 30);
             Silence();
             subscription_->OnPublishedDataChange(Message({{1, 5}}), ServerTime(150));
             subscription_->OnPublishedDataChange(Message({{1, 6}}), ServerTime(201));
         },
         {{-1, kCommunicationFailure}, {21, kGood}, {-1, kCommunicationFailure}, {31, kGood}, {6, kGood}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Monitor(1, 2);
        subscription_->OnPublishedDataChange(Message({{1, 1}, {2, 2}}), ServerTime(10));
        c.end();
        std::vector<Shown> shown = sink_.Of(1);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0], (Shown{1, kGood}));
        EXPECT_EQ(std::vector<Shown>(shown.begin() + 1, shown.end()), c.shown);
    }
}

// Items still being made when the read goes out are not in it: the server
// may report them in a message published before the read's answer, and
// that first value must reach the host. The read's own items keep theirs.
TEST_F(DataSubscriptionSilenceTest, ItemsMadeWhileTheReadIsOnItsWayKeepTheirFirstValue) {
    Monitor(1, 1);
    ReadAnswers(ServerTime(100), 20);
    server_->creating = [this] {
        server_->creating = nullptr;
        Silence();
    };
    Monitor(2, 2);
    EXPECT_EQ(reads_, 1);
    subscription_->OnPublishedDataChange(Message({{1, 5}, {2, 6}}), ServerTime(90));
    EXPECT_EQ(sink_.Of(1), (std::vector<Shown>{{-1, kCommunicationFailure}, {21, kGood}}));
    EXPECT_EQ(sink_.Of(2), (std::vector<Shown>{{6, kGood}}));
}

// Messages the server no longer holds: the items are read once, not on the
// lane's thread but as a call in the connection's queue, and the host gets
// the values with one record that tells the loss. An item the lane brought
// news of since the loss keeps it; messages published before the read come
// behind it for the others only.
TEST_F(DataSubscriptionSilenceTest, ValuesOfLostMessagesAreReadOnceInTheConnectionsQueue) {
    Monitor(1, 3);
    subscription_->OnPublishedDataChange(Message({{1, 1}, {2, 2}, {3, 3}}), ServerTime(10));
    ReadAnswers(ServerTime(100), 20);
    const auto tasks = LoseMessage();
    EXPECT_EQ(reads_, 0) << "read on the lane's thread";
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_NE(std::dynamic_pointer_cast<CRequestTask>(tasks[0]), nullptr) << "not in the connection's queue";
    EXPECT_EQ(object_->Requests().Running(), 1u);
    subscription_->OnPublishedDataChange(Message({{2, 7}}), ServerTime(98));

    (*tasks[0])();
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(object_->Requests().Running(), 0u);
    EXPECT_EQ(sink_.Losses(), (std::vector<uint32_t>{0}));
    subscription_->OnPublishedDataChange(Message({{1, 5}, {2, 8}, {3, 9}}), ServerTime(99));
    // The read asked for items 1 and 3 alone.
    EXPECT_EQ(sink_.Of(1), (std::vector<Shown>{{1, kGood}, {21, kGood}}));
    EXPECT_EQ(sink_.Of(2), (std::vector<Shown>{{2, kGood}, {7, kGood}, {8, kGood}}));
    EXPECT_EQ(sink_.Of(3), (std::vector<Shown>{{3, kGood}, {22, kGood}}));
    EXPECT_TRUE(resources_->scheduled.empty());
    EXPECT_EQ(reads_, 1);
}

// A read that fails is told with the loss and leaves the values as they
// were; a loss whose session went before its read ran reads nothing.
TEST_F(DataSubscriptionSilenceTest, ALossWhoseReadFailsIsToldWithTheFailure) {
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::vector<uint32_t> losses;
        int reads;
    };
    const Case cases[] = {
        {"the read times out",
         [this] {
             read_->answer = [this](CReadRequest&) -> std::shared_ptr<CReadResponse> {
                 ++reads_;
                 throw CStatusCodeException(kBadTimeout, "no answer");
             };
         },
         {kBadTimeout},
         1},
        {"the read answers too few values",
         [this] {
             read_->answer = [this](CReadRequest&) {
                 ++reads_;
                 return std::make_shared<CReadResponse>();
             };
         },
         {0x80010000},
         1},
        {"the session is lost first", [this] { subscription_->OnSessionDisconnect(); }, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Monitor(1, 1);
        subscription_->OnPublishedDataChange(Message({{1, 1}}), ServerTime(10));
        ReadAnswers(ServerTime(100), 20);
        const auto tasks = LoseMessage();
        ASSERT_EQ(tasks.size(), 1u);
        c.meanwhile();
        (*tasks[0])();
        EXPECT_EQ(reads_, c.reads);
        EXPECT_EQ(sink_.Losses(), c.losses);
        EXPECT_EQ(sink_.Of(1), (std::vector<Shown>{{1, kGood}}));
    }
}

// The lane delivers a newer message while the read's values are on their
// way to the host: it reaches the host after them, never before.
TEST_F(DataSubscriptionSilenceTest, AValueReadAfterALossDoesNotOvertakeTheLanesNewerOne) {
    Monitor(1, 1);
    subscription_->OnPublishedDataChange(Message({{1, 1}}), ServerTime(10));
    ReadAnswers(ServerTime(100), 20);
    const auto tasks = LoseMessage();
    ASSERT_EQ(tasks.size(), 1u);
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<bool> waiting{false};
    sink_.arriving = [&](DWORD count, tagVARIABLERESULT* results) {
        if (count > 0 && results[0].dwClientHandle == 0) {
            waiting = true;
            std::lock_guard pass(gate);
        }
    };
    std::thread reader([&] { (*tasks[0])(); });
    ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
    std::thread lane([&] { subscription_->OnPublishedDataChange(Message({{1, 9}}), ServerTime(101)); });
    lane.join();
    held.unlock();
    reader.join();
    EXPECT_EQ(sink_.Of(1), (std::vector<Shown>{{1, kGood}, {21, kGood}, {9, kGood}}));
    sink_.arriving = nullptr;
}

// What a creation call asked for, item by item: node, client handle, queue
// size and sampling interval.
std::vector<std::tuple<std::wstring, uint32_t, uint32_t, double>> Asked(
    const CEncodeableArray<CMonitoredItemCreateRequest>& items) {
    std::vector<std::tuple<std::wstring, uint32_t, uint32_t, double>> asked;
    for (const CMonitoredItemCreateRequest& item : items)
        asked.emplace_back(item.ItemToMonitor.NodeId.GetString(), item.RequestedParameters.ClientHandle,
                           item.RequestedParameters.QueueSize, item.RequestedParameters.SamplingInterval);
    return asked;
}

// The server ended the subscription: the next synchronisation makes it
// again with the items as they were (nodes, client handles, queue sizes),
// then reads them once in the connection's queue, as after lost messages,
// and the one record of that read tells the end with the read cycle and
// the tags read again. Nothing more is sent.
TEST_F(DataSubscriptionSilenceTest, ASubscriptionTheServerEndedIsMadeAgainAndItsValuesReadOnce) {
    Monitor(1, 3);
    subscription_->OnPublishedDataChange(Message({{1, 1}, {2, 2}, {3, 3}}), ServerTime(10));
    ReadAnswers(ServerTime(100), 20);
    ASSERT_EQ(server_->itemsAsked.size(), 1u);
    resources_->scheduled.clear();

    subscription_->OnSubscriptionEnded(subscription_->SubscriptionId(), kBadTimeout);
    auto tasks = std::exchange(resources_->scheduled, {});
    ASSERT_EQ(tasks.size(), 1u) << "one synchronisation";
    (*tasks[0])();
    ASSERT_EQ(server_->subscriptionsAsked.size(), 2u);
    ASSERT_EQ(server_->itemsAsked.size(), 2u);
    EXPECT_EQ(Asked(server_->itemsAsked[1]), Asked(server_->itemsAsked[0]));
    EXPECT_EQ(subscription_->SubscriptionId(), 6u);
    EXPECT_EQ(reads_, 0) << "read on the synchronisation's thread";

    tasks = std::exchange(resources_->scheduled, {});
    ASSERT_EQ(tasks.size(), 1u) << "the read after the loss";
    ASSERT_NE(std::dynamic_pointer_cast<CRequestTask>(tasks[0]), nullptr) << "not in the connection's queue";
    (*tasks[0])();
    EXPECT_EQ(reads_, 1);
    const std::vector<SubscriptionNews> news = sink_.News();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].readCycle, 1000u);
    EXPECT_EQ(news[0].tagsRead, 3u);
    EXPECT_EQ(news[0].readFailed, 0u);
    EXPECT_EQ(news[0].ended, kBadTimeout);
    EXPECT_EQ(sink_.Of(2), (std::vector<Shown>{{2, kGood}, {22, kGood}}));
    // The remade items route the server's changes as before.
    subscription_->OnPublishedDataChange(Message({{2, 30}}), ServerTime(120));
    EXPECT_EQ(sink_.Of(2).back(), (Shown{30, kGood}));
    EXPECT_TRUE(resources_->scheduled.empty());
    EXPECT_EQ(server_->subscriptionsAsked.size(), 2u);
}

// An end told of a subscription no longer held is left alone; a remake the
// server refuses waits for the retry, never a request at once, and is
// told once when it succeeds.
TEST_F(DataSubscriptionSilenceTest, AnEndIsMadeGoodOnceAndAFailedRemakeWaitsForItsRetry) {
    struct Case {
        const char* what;
        int refused;            // remakes the server refuses
        bool sessionLostFirst;  // the session is lost before the end is taken
        size_t subscriptions;   // made in all
        size_t told;            // ends told to the host
    };
    const Case cases[] = {
        {"made again at once", 0, false, 2, 1},
        {"refused once, made by the retry", 1, false, 3, 1},
        {"refused twice, made by the second retry", 2, false, 4, 1},
        // Its synchronisation finds nothing held: as one with nothing
        // queued, it makes a subscription and deletes it again.
        {"the session went first", 0, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        server_->subscriptionsAsked.clear();
        Monitor(1, 2);
        ReadAnswers(ServerTime(100), 20);
        resources_->scheduled.clear();
        subscription_->OnSubscriptionEnded(subscription_->SubscriptionId(), kBadTimeout);
        if (c.sessionLostFirst)
            subscription_->OnSessionDisconnect();
        server_->refuseSubscriptions = c.refused;
        auto tasks = std::exchange(resources_->scheduled, {});
        for (int retry = 0; !tasks.empty(); ++retry) {
            ASSERT_LE(retry, c.refused + 1);
            ASSERT_EQ(tasks.size(), 1u);
            auto task = tasks[0];
            if (retry > 0) {
                // Due one retry period later, not at once.
                EXPECT_EQ(task->get_due_time(),
                          utils::now() + CSubscription::RemakeRetryMs * utils::TicksPerMillisecond);
                clock_.advance_ms(CSubscription::RemakeRetryMs);
            }
            (*task)();
            tasks = std::exchange(resources_->scheduled, {});
            // The read after the loss runs in its turn.
            for (auto it = tasks.begin(); it != tasks.end();)
                if (std::dynamic_pointer_cast<CRequestTask>(*it)) {
                    (**it)();
                    it = tasks.erase(it);
                } else {
                    ++it;
                }
        }
        EXPECT_EQ(server_->subscriptionsAsked.size(), c.subscriptions);
        const std::vector<SubscriptionNews> news = sink_.News();
        EXPECT_EQ(std::count_if(news.begin(), news.end(), [](const auto& n) { return n.remakeRefused == 0; }),
                  static_cast<long>(c.told));
        EXPECT_EQ(reads_, static_cast<int>(c.told));
    }
}

// Items the server refuses because it no longer holds the subscription:
// that is its end. The subscription manager hears of it, the subscription
// is made again at once, without waiting for the manager's own word (which
// then names an id no longer held), and the items with it.
TEST_F(DataSubscriptionSilenceTest, ItemsRefusedForAnEndedSubscriptionTellItsEndAndAreMadeAgain) {
    Monitor(1, 1);
    resources_->scheduled.clear();
    server_->refuseItems = 0x80280000;  // BadSubscriptionIdInvalid
    Monitor(2, 2);
    EXPECT_EQ(server_->endsTold, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0x80280000}}));
    EXPECT_EQ(subscription_->LifeState(), SubscriptionLife::State::Ended);
    subscription_->OnSubscriptionEnded(5, 0x80280000);
    ReadAnswers(ServerTime(100), 20);
    ASSERT_FALSE(resources_->scheduled.empty());
    RunTasks();
    ASSERT_EQ(server_->itemsAsked.size(), 3u);
    EXPECT_EQ(server_->itemsAsked[2].size(), 2) << "both items made again";
    EXPECT_EQ(subscription_->SubscriptionId(), 6u);
}

// The lifetime count is reckoned again at the publishing interval the
// server revised (1000 ms asked; keep-alive count 5) and asked for by a
// modification; one granted as asked needs none. Without a word from the
// subscription manager korvex may be silent for the keep-alive time with
// the manager's margin (at least 5 s) and the 10 s Publish time-out, and
// then reconnects in 15 s.
TEST_F(DataSubscriptionSilenceTest, TheLifetimeIsReckonedAgainAtTheIntervalTheServerRevised) {
    const struct Case {
        double revised;
        std::vector<uint32_t> asked;
    } cases[] = {
        {1000, {}},
        // 1.25 s + 5 s + 10 s + 15 s in 250 ms intervals, and one more.
        {250, {126}},
        // Three keep-alive counts.
        {5000, {15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revised);
        Restart();
        server_->revisedInterval = c.revised;
        server_->lifetimesAsked.clear();
        Monitor(1, 1);
        ASSERT_EQ(server_->subscriptionsAsked.back().RequestedLifetimeCount, 36u);
        EXPECT_EQ(server_->lifetimesAsked, c.asked);
    }
}

// The lifetime count asked for covers the time korvex may leave the server
// without a Publish request and its reconnect period, in publishing
// intervals, one more, and at least three keep-alive counts.
TEST(SubscriptionLifetimeTest, TheLifetimeOutlastsKorvexsSilenceAndThreeKeepAlives) {
    struct Case {
        double interval;
        uint32_t keepAlives;
        double silence;
        uint32_t reconnect;
        uint32_t count;
    };
    const Case cases[] = {
        // 100 ms alone: 0.5 s + 5 s margin + 10 s + 15 s = 305 intervals, + 1.
        {100, 5, FallbackSilenceMs(100, 5, 10000), 15000, 306},
        // A 10 s subscription on the same session stretches the Publish.
        {100, 5, FallbackSilenceMs(10000, 5, 10000), 15000, 851},
        // What the manager says, when it says it.
        {100, 5, 6000, 15000, 211},
        {1000, 5, FallbackSilenceMs(1000, 5, 10000), 15000, 36},
        // Slow intervals: three keep-alive counts are the floor.
        {10000, 5, FallbackSilenceMs(10000, 5, 10000), 15000, 15},
        {60000, 5, FallbackSilenceMs(60000, 5, 10000), 15000, 15},
        // The alarm side's 0 is reckoned at 1 ms.
        {0, 5, 15000, 15000, 30001},
        {4294967295.0, 5, 0, 15000, 15},
        {1, 1, 4000000000.0, 4000000000u, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseLifetimeCount(c.interval, c.keepAlives, c.silence, c.reconnect), c.count)
            << c.interval << " ms";
}

// Every subscription of a connection keeps a lifetime that outlasts the
// longest time korvex may leave the server without a Publish request, and
// its reconnect, for every mix of read cycles made in any order, and after
// one of them goes: each asks again when the connection's subscriptions
// change. The time is what the subscription manager says, or, while it
// says nothing, the slowest keep-alive time with the manager's margin and
// the Publish call's 10 s time-out.
TEST(SubscriptionLifetimeTest, EveryLifetimeCoversKorvexsSilenceForEveryMixOfCyclesInAnyOrder) {
    auto resources = std::make_shared<RecordingResources>();
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    utils::test::ManualClock clock;
    const auto runTasks = [&] {
        for (int run = 0; run < 50 && !resources->scheduled.empty(); ++run) {
            auto task = resources->scheduled.front();
            resources->scheduled.erase(resources->scheduled.begin());
            (*task)();
        }
        ASSERT_TRUE(resources->scheduled.empty());
    };
    struct Silence {
        const char* what;
        std::function<uint32_t(const std::vector<double>&)> rule;
    };
    const Silence silences[] = {
        {"the manager says nothing", nullptr},
        // The fastest keep-alive time with its margin, and the time-out.
        {"the manager says",
         [](const std::vector<double>& intervals) {
             double fastest = intervals.empty() ? 0 : intervals.front();
             for (double interval : intervals)
                 fastest = std::min(fastest, interval);
             return static_cast<uint32_t>(fastest * 5 + std::max(fastest, 5000.0) + 10000);
         }},
    };
    const std::vector<std::vector<DWORD>> orders = {
        {100},
        {10000},
        {100, 1000},
        {1000, 100},
        {100, 10000},
        {10000, 100},
        {100, 1000, 10000},
        {100, 10000, 1000},
        {1000, 100, 10000},
        {1000, 10000, 100},
        {10000, 100, 1000},
        {10000, 1000, 100},
    };
    for (const Silence& silence : silences)
        for (const std::vector<DWORD>& order : orders) {
            SCOPED_TRACE(testing::Message() << silence.what << ", cycles made " << ::testing::PrintToString(order));
            auto server = std::make_shared<SubscriptionServer>();
            server->silence = silence.rule;
            auto session = std::make_shared<SessionDouble>();
            session->subscriptions = [server] { return server; };
            session->state = [] { return SessionStateActivated; };
            ATL::CComObject<CConnection>* object = nullptr;
            ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
            ATL::CComPtr<IConnection> connection(object);
            object->SetRegistration(L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
            object->UseSession(session);
            std::vector<tagVARIABLEIDENTIFIER> ids;
            for (DWORD h = 1; h <= order.size(); ++h)
                ids.push_back(
                    {h, SysAllocString((L"\"ns=0;i=" + std::to_wstring(2254 + h) + L"\",\"11;-1\",0").c_str()), 0, 0});
            HRESULT* errors = nullptr;
            ASSERT_EQ(connection->RegisterVariables(static_cast<DWORD>(ids.size()), ids.data(), &errors), S_OK);
            CoTaskMemFree(errors);
            for (auto& id : ids)
                SysFreeString(id.bsName);
            // The longest time without a Publish request, as korvex sees it.
            const auto check = [&](const char* when) {
                SCOPED_TRACE(when);
                double longest = 0;
                for (const auto& held : server->held)
                    longest = std::max(longest, held->interval);
                const uint32_t said = server->LongestSilenceMs();
                const double patience =
                    (said != 0 ? said : FallbackSilenceMs(longest, 5, 10000)) + SessionReconnectPeriodMs;
                ASSERT_FALSE(server->held.empty());
                for (const auto& held : server->held)
                    EXPECT_GE(held->lifetime * held->interval, patience) << held->interval << " ms";
            };
            DWORD handle = 0;
            for (DWORD cycle : order) {
                DWORD h = ++handle;
                ASSERT_EQ(connection->AddCyclicRead(1, &h, cycle, 7, &errors), S_OK);
                CoTaskMemFree(errors);
                runTasks();
                check("made");
            }
            if (order.size() > 1) {
                // The slowest goes.
                const auto slowest = std::max_element(order.begin(), order.end());
                DWORD h = static_cast<DWORD>(slowest - order.begin()) + 1;
                ASSERT_EQ(connection->RemoveCyclicRead(1, &h, *slowest, &errors), S_OK);
                CoTaskMemFree(errors);
                runTasks();
                check("the slowest deleted");
            }
            for (const auto& subscription : object->Subscriptions())
                subscription->OnSessionDisconnect();
        }
}

constexpr uint32_t kBadSubscriptionIdInvalid = 0x80280000;
constexpr uint32_t kBadTooManySubscriptions = 0x80770000;
constexpr uint32_t kBadTooManyMonitoredItems = 0x80DB0000;

// The faults of a subscription's life, each a row: what the server or the
// subscription manager does during the remake of the ended subscription 5,
// and what must come of it. An end sign at any step of the remake starts it
// again from the subscription, never with items on the id the server
// refused; the host hears of the end once, and the values are read once.
TEST_F(DataSubscriptionSilenceTest, AnEndAtAnyStepOfARemakeStartsItAgainFromTheSubscription) {
    struct Case {
        const char* what;
        std::function<void()> arm;
    };
    const Case cases[] = {
        {"the new one's lifetime is refused as unknown",
         [this] {
             server_->revisedInterval = 250;
             server_->refuseLifetime = kBadSubscriptionIdInvalid;
         }},
        {"the manager tells the new one's end while its lifetime is asked",
         [this] {
             server_->revisedInterval = 250;
             server_->refuseLifetime = kBadSubscriptionIdInvalid;
             server_->echoEnds = true;
         }},
        {"the items are refused for the new one's end", [this] { server_->refuseItems = kBadSubscriptionIdInvalid; }},
        {"the manager tells the new one's end while its items are made",
         [this] {
             server_->creating = [this] {
                 server_->creating = nullptr;
                 subscription_->OnSubscriptionEnded(6, kBadTimeout);
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_ = std::make_shared<AcceptingSubscriptions>();
        Restart();
        Monitor(1, 2);
        ReadAnswers(ServerTime(100), 20);
        resources_->scheduled.clear();
        c.arm();
        subscription_->OnSubscriptionEnded(5, kBadTimeout);
        RunTasks();
        EXPECT_EQ(subscription_->LifeState(), SubscriptionLife::State::Live);
        EXPECT_EQ(subscription_->SubscriptionId(), 7u) << "made again from the subscription";
        EXPECT_EQ(server_->subscriptionsAsked.size(), 3u);
        ASSERT_FALSE(server_->itemsOn.empty());
        EXPECT_EQ(server_->itemsOn.back(), 7u);
        EXPECT_LE(std::count(server_->itemsOn.begin(), server_->itemsOn.end(), 6u), 1) << "items on a refused id";
        EXPECT_EQ(server_->itemsAsked.back().size(), 2);
        const std::vector<SubscriptionNews> news = sink_.News();
        ASSERT_EQ(news.size(), 1u) << "the end told once";
        EXPECT_EQ(news[0].ended, kBadTimeout);
        EXPECT_EQ(reads_, 1);
    }
}

// While the server refuses to make the ended subscription again (it
// refuses the subscription, or makes it but none of its items), its tags
// show bad with the reason and the host's diagnostics hear of it; the
// retries go on every retry period on what the server made, whatever the
// host asks meanwhile, a refusal that says the same again is not told
// again, and the first remake repairs as ever.
TEST_F(DataSubscriptionSilenceTest, ARefusedRemakeShowsTheTagsBadWithTheReasonUntilItIsMade) {
    struct Case {
        const char* what;
        int subscriptionsRefused;
        int itemsRefused;
        uint32_t refusal;
        const wchar_t* named;
        size_t subscriptions;  // asked in all
        size_t itemCalls;      // asked in all
    };
    const Case cases[] = {
        {"the subscription refused three times", 3, 0, kBadTooManySubscriptions, L"BadTooManySubscriptions", 5, 2},
        // BadTooManyMonitoredItems, newer than the SDK's table of names.
        {"every item refused once", 0, 1, kBadTooManyMonitoredItems, L"0x80DB0000", 2, 3},
        {"every item refused three times", 0, 3, kBadTooManyMonitoredItems, L"0x80DB0000", 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_ = std::make_shared<AcceptingSubscriptions>();
        Restart();
        Monitor(1, 2);
        subscription_->OnPublishedDataChange(Message({{1, 1}, {2, 2}}), ServerTime(10));
        ReadAnswers(ServerTime(100), 20);
        resources_->scheduled.clear();
        server_->refuseSubscriptions = c.subscriptionsRefused;
        server_->refusal = c.refusal;
        server_->refuseEveryItem = c.itemsRefused;
        server_->itemRefusal = c.refusal;
        subscription_->OnSubscriptionEnded(5, kBadTimeout);
        ASSERT_EQ(resources_->scheduled.size(), 1u);
        auto first = resources_->scheduled.front();
        resources_->scheduled.clear();
        (*first)();

        EXPECT_EQ(subscription_->LifeState(), SubscriptionLife::State::Refused);
        const std::wstring reason =
            L"the subscription of read cycle 1000 ms was ended by the server (BadTimeout) and could not be made "
            L"again: " +
            std::wstring(c.named) + L"; tried again in 10 s";
        for (DWORD h : {1u, 2u}) {
            EXPECT_EQ(sink_.ErrorsOf(h), (std::vector<std::pair<uint32_t, std::wstring>>{{c.refusal, reason}}));
            EXPECT_EQ(sink_.Of(h).back().quality, 0) << "bad";
        }
        std::vector<SubscriptionNews> news = sink_.News();
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].ended, kBadTimeout);
        EXPECT_EQ(news[0].remakeRefused, c.refusal);
        EXPECT_EQ(news[0].retryMs, 10000u);
        EXPECT_EQ(news[0].readCycle, 1000u);

        // A synchronisation the host asks for meanwhile sends nothing early.
        const size_t subscriptions = server_->subscriptionsAsked.size();
        const size_t itemCalls = server_->itemsAsked.size();
        subscription_->SynchronizeWithUaServer();
        EXPECT_EQ(server_->subscriptionsAsked.size(), subscriptions);
        EXPECT_EQ(server_->itemsAsked.size(), itemCalls);
        ASSERT_EQ(resources_->scheduled.size(), 1u) << "one retry";
        EXPECT_EQ(resources_->scheduled.front()->get_due_time(),
                  utils::now() + CSubscription::RemakeRetryMs * utils::TicksPerMillisecond);
        RunTasks();
        EXPECT_EQ(subscription_->LifeState(), SubscriptionLife::State::Live);
        EXPECT_EQ(server_->subscriptionsAsked.size(), c.subscriptions);
        std::vector<uint32_t> on(c.itemCalls, 6u);
        on.front() = 5;
        EXPECT_EQ(server_->itemsOn, on) << "the items asked again on the one the server made";
        EXPECT_EQ(server_->itemsAsked.back().size(), 2);
        EXPECT_EQ(server_->deleted, 0) << "what the server made is kept";
        EXPECT_EQ(sink_.ErrorsOf(1).size(), 1u) << "the same refusal told once";
        news = sink_.News();
        ASSERT_EQ(news.size(), 2u);
        EXPECT_EQ(news[1].ended, kBadTimeout);
        EXPECT_EQ(news[1].remakeRefused, 0u);
        EXPECT_EQ(sink_.Of(1).back(), (Shown{21, kGood}));
        EXPECT_EQ(sink_.Of(2).back(), (Shown{22, kGood}));
    }
}

// A remake whose items the server does not make on the new subscription
// (not for its end) is refused as well: told once, and tried again after
// the retry period on the subscription the server made.
TEST_F(DataSubscriptionSilenceTest, ARemakeWhoseItemsAreNotMadeIsToldAndTriedAgainOnItsSubscription) {
    Monitor(1, 2);
    ReadAnswers(ServerTime(100), 20);
    resources_->scheduled.clear();
    server_->itemsOn.clear();
    subscription_->OnSubscriptionEnded(5, kBadTimeout);
    server_->refuseItems = kBadTimeout;
    RunTasks();
    EXPECT_EQ(server_->itemsOn, (std::vector<uint32_t>{6, 6}));
    EXPECT_EQ(server_->subscriptionsAsked.size(), 2u);
    EXPECT_EQ(subscription_->LifeState(), SubscriptionLife::State::Live);
    const auto errors = sink_.ErrorsOf(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, kBadTimeout);
    const std::vector<SubscriptionNews> news = sink_.News();
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].remakeRefused, kBadTimeout);
    EXPECT_EQ(news[1].ended, kBadTimeout);
    EXPECT_EQ(sink_.Of(1).back(), (Shown{21, kGood}));
}

// An end still queued in the lane when korvex made a new subscription
// names the old one: the new one is kept, and nothing is made again.
TEST_F(DataSubscriptionSilenceTest, AnEndToldLateDoesNotForgetTheSubscriptionMadeSince) {
    Monitor(1, 1);
    ReadAnswers(ServerTime(100), 20);
    resources_->scheduled.clear();
    subscription_->OnSubscriptionEnded(5, kBadTimeout);
    RunTasks();
    ASSERT_EQ(subscription_->SubscriptionId(), 6u);
    subscription_->OnSubscriptionEnded(5, kBadTimeout);
    EXPECT_TRUE(resources_->scheduled.empty());
    EXPECT_EQ(subscription_->SubscriptionId(), 6u);
    EXPECT_EQ(subscription_->LifeState(), SubscriptionLife::State::Live);
    EXPECT_EQ(server_->subscriptionsAsked.size(), 2u);
}

// One outage, one read: the server answers again (a read of every tag) and
// messages it no longer holds are found with it (a loss). The reads of one
// outage are one read, in either order, and no value reaches the host
// twice; the loss's record says the tags had newer values. Lost messages
// published after the read are another loss, and are read.
TEST_F(DataSubscriptionSilenceTest, TheReadsOfOneOutageAreOneRead) {
    struct Case {
        const char* what;
        bool lossFirst;
        int64_t nextPublished;  // the first message after the loss; 0: none
        int64_t publishedBy;    // what the lane says of the lost ones; 0: nothing
        int reads;
        uint32_t newer;
    };
    const Case cases[] = {
        {"the silence's read, then the loss of messages published before it", false, 99, 0, 1, 3},
        {"the loss, then the silence's read", true, 0, 0, 1, 3},
        {"the silence's read, then the loss of messages published after it", false, 101, 0, 2, 1},
        {"the silence's read, then a loss the lane says was published before it, no message since", false, 0, 99, 1, 3},
        {"the silence's read, then a loss the lane bounds after it, no message since", false, 0, 101, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Monitor(1, 3);
        subscription_->OnPublishedDataChange(Message({{1, 1}, {2, 2}, {3, 3}}), ServerTime(10));
        ReadAnswers(ServerTime(100), 20);
        subscription_->OnKeepAliveMissing(true);
        std::vector<std::shared_ptr<utils::scheduled_task>> tasks;
        const DateTime publishedBy = c.publishedBy != 0 ? ServerTime(c.publishedBy) : DateTime{};
        if (c.lossFirst)
            tasks = LoseMessage(publishedBy);
        subscription_->OnKeepAliveMissing(false);
        if (!c.lossFirst)
            tasks = LoseMessage(publishedBy);
        if (c.nextPublished != 0)
            subscription_->OnPublishedDataChange(Message({{2, 50}}), ServerTime(c.nextPublished));
        ASSERT_EQ(tasks.size(), 1u);
        // A second read would give other values.
        const int before = reads_;
        ReadAnswers(ServerTime(102), 40);
        reads_ = before;
        (*tasks[0])();
        EXPECT_EQ(reads_, c.reads);
        const std::vector<SubscriptionNews> news = sink_.News();
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].tagsNewer, c.newer);
        for (DWORD h : {1u, 3u}) {
            const std::vector<Shown> shown = sink_.Of(h);
            EXPECT_EQ(std::count(shown.begin(), shown.end(), Shown{20.0 + h, kGood}), 1) << "handle " << h;
        }
    }
}

constexpr uint32_t kBadTooManyOperations = 0x80100000;

// The server refuses the lifetime korvex needs (1000 ms asked, 250 ms
// granted: 36 intervals are 9 s, korvex may leave it 31.5 s): the host's
// diagnostics hear of it once, with both times, and it is asked again every
// retry period, not sooner for what else the host asks, until granted.
TEST_F(DataSubscriptionSilenceTest, ARefusedLifetimeIsAskedAgainEveryRetryPeriodAndToldOnce) {
    server_->revisedInterval = 250;
    server_->refuseLifetimes = 3;
    server_->refusal = kBadTooManyOperations;
    resources_->scheduled.clear();
    Monitor(1, 1);
    EXPECT_EQ(server_->lifetimesAsked, (std::vector<uint32_t>{126}));
    std::vector<SubscriptionNews> news = sink_.News();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].lifetimeRefused, kBadTooManyOperations);
    EXPECT_EQ(news[0].lifetimeMs, 9000u);
    EXPECT_EQ(news[0].silenceMs, 31500u);
    EXPECT_EQ(news[0].retryMs, 10000u);
    EXPECT_EQ(news[0].readCycle, 1000u);
    // The host's own synchronisation asks nothing early.
    Monitor(2, 2);
    EXPECT_EQ(server_->lifetimesAsked.size(), 1u);
    ASSERT_FALSE(resources_->scheduled.empty());
    RunTasks();
    EXPECT_EQ(server_->lifetimesAsked, (std::vector<uint32_t>{126, 126, 126, 126}));
    EXPECT_EQ(sink_.News().size(), 1u) << "the same refusal told once";
    EXPECT_EQ(subscription_->LifeState(), SubscriptionLife::State::Live);
    EXPECT_TRUE(resources_->scheduled.empty());
}

// A sample (value and source time) reaches the host once, in whatever
// order the lane's messages and the reads of one outage come. The server's
// value is 20 from 95 s on; the read when it answers again and the one
// after a loss found with it (answered at 100 s and 102 s, in the order
// made) both give it. The lane brings, in its order, 15 (source 90 s)
// published at 99 s, held back; the read's own sample published at 101 s;
// 30 (source 103 s). A lane message may come before a read goes out, while
// it is on its way, or after its values were handed, but not before a
// read went out whose answer precedes its publishing. After the silence's
// bad mark the host's good values never repeat nor go back, and end with
// the newest.
TEST_F(DataSubscriptionSilenceTest, NoSampleReachesTheHostTwiceWhateverTheOrderOfTheLaneAndTheReads) {
    struct Sample {
        double value;
        int64_t source;
        int64_t published;
    };
    const Sample lane[] = {{15, 90, 99}, {20, 95, 101}, {30, 103, 103}};
    const auto deliver = [this](const Sample& sample) {
        CDataChangeNotification message;
        CMonitoredItemNotification change;
        change.ClientHandle = 1;
        change.Value.Value.SetDouble(sample.value);
        change.Value.SourceTimestamp = ServerTime(sample.source);
        change.Value.ServerTimestamp = ServerTime(sample.source);
        message.MonitoredItems.push_back(change);
        subscription_->OnPublishedDataChange(message, ServerTime(sample.published));
    };
    // Slots of the lane's messages: 0 before the first read, 1 while it is
    // on its way, 2 between the reads, 3 while the second is on its way,
    // 4 after it.
    int cases = 0;
    for (const bool lossFirst : {false, true})
        for (int a = 0; a <= 4; ++a)
            for (int b = std::max(a, 1); b <= 4; ++b)
                for (int c = std::max(b, 3); c <= 4; ++c) {
                    const int slots[] = {a, b, c};
                    SCOPED_TRACE(testing::Message() << (lossFirst ? "loss read first" : "silence read first")
                                                    << ", lane slots " << a << b << c);
                    ++cases;
                    Restart();
                    Monitor(1, 1);
                    deliver({10, 10, 10});
                    // The lane's messages of the slots up to `slot` not
                    // delivered yet (a read that reads nothing lets those
                    // of its flight come after it).
                    size_t delivered = 0;
                    const auto laneIn = [&](int slot) {
                        for (; delivered < 3 && slots[delivered] <= slot; ++delivered)
                            deliver(lane[delivered]);
                    };
                    const auto answerAt = [&](int64_t answered, int during) {
                        read_->answer = [answered, during, &laneIn](CReadRequest& request) {
                            laneIn(during);
                            auto response = std::make_shared<CReadResponse>();
                            response->ResponseHeader.Timestamp = ServerTime(answered);
                            for (int32_t i = 0; i < request.NodesToRead.size(); ++i) {
                                CDataValue result;
                                result.Value.SetDouble(20);
                                result.SourceTimestamp = ServerTime(95);
                                result.ServerTimestamp = ServerTime(95);
                                response->Results.push_back(result);
                            }
                            return response;
                        };
                    };
                    subscription_->OnKeepAliveMissing(true);
                    std::vector<std::function<void()>> reads = {[this] { subscription_->OnKeepAliveMissing(false); },
                                                                [this] {
                                                                    for (const auto& task : LoseMessage())
                                                                        (*task)();
                                                                }};
                    if (lossFirst)
                        std::swap(reads[0], reads[1]);
                    laneIn(0);
                    answerAt(100, 1);
                    reads[0]();
                    laneIn(2);
                    answerAt(102, 3);
                    reads[1]();
                    laneIn(4);
                    ASSERT_EQ(delivered, 3u);

                    const std::vector<Shown> shown = sink_.Of(1);
                    const auto bad = std::find(shown.begin(), shown.end(), Shown{-1, kCommunicationFailure});
                    ASSERT_NE(bad, shown.end());
                    std::vector<double> good;
                    for (auto it = bad + 1; it != shown.end(); ++it)
                        if (it->quality == kGood)
                            good.push_back(it->value);
                    ASSERT_FALSE(good.empty());
                    EXPECT_TRUE(std::adjacent_find(good.begin(), good.end(), std::greater_equal<>()) == good.end())
                        << ::testing::PrintToString(good);
                    EXPECT_EQ(good.back(), 30);
                }
    EXPECT_EQ(cases, 2 * 23);
}

}  // namespace
}  // namespace QvDAS
