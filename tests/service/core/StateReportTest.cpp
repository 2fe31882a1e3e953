// What the channel and the host's alarm side hear of a connection's state
// while its session's events arrive at once, each on a pool thread of its
// own: every state and reason in the order they were set, the last told
// being the state the connection is in, and the reason the channel reads
// back during a report being the one set with that report's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/atl/Atl.h"
#include "platform/com/SafeArray.h"
#include "service/core/KorvexConnection.h"
#include "tests/service/alarms/SessionDoubles.h"
#include "tests/service/core/AlarmSideDouble.h"
#include "tests/service/core/ProviderSinks.h"
#include "tests/service/core/RecordingResources.h"
#include "uasdk/encoding/generated/EndpointDescription.h"

namespace QvDAS {
namespace {

using namespace QvDAS::test;

constexpr uint32_t kBadTimeout = 0x800A0000;
constexpr uint32_t kBadServerNotConnected = 0x800D0000;
constexpr uint32_t kBadConnectionClosed = 0x80AE0000;

// One report as the channel took it: the state and the reason it read
// back from the connection during the call, as the channel does.
struct Told {
    int32_t state;
    std::wstring reason;
    bool operator==(const Told&) const = default;
};

void PrintTo(const Told& told, std::ostream* out) {
    *out << "{" << told.state << ", \"" << std::string(told.reason.begin(), told.reason.end()) << "\"}";
}

// A session that names its endpoint, as the channel's questions need.
class EndpointSession final : public SessionDouble {
public:
    std::shared_ptr<CEndpointDescription> get_EndpointDescription() override {
        return std::make_shared<CEndpointDescription>();
    }
};

class StateReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utils::set_resource_mgt(resources_));
        CurrentAlarmSide() = std::make_shared<AlarmSideDouble>();
        SetAlarmManagerCreator(&CreateCurrentAlarmSide);
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object_), S_OK);
        connection_ = object_;
        object_->SetRegistration(L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        object_->UseSession(session_);
        // As the channel takes a report: it asks the connection why it is
        // down during the call.
        sink_.onStateChange = [this](const ConnectionState& state) {
            if (during)
                during(state.eConnState);
            Told told{state.eConnState, Reason()};
            const std::lock_guard lock(toldMutex_);
            told_.push_back(std::move(told));
        };
        ASSERT_EQ(AtlAdvise(connection_, static_cast<IConnectionCallback*>(&sink_), IID_IConnectionCallback, &cookie_),
                  S_OK);
    }
    void TearDown() override {
        AtlUnadvise(connection_, IID_IConnectionCallback, cookie_);
        connection_.Release();
        SetAlarmManagerCreator(nullptr);
        CurrentAlarmSide().reset();
    }

    std::vector<Told> TakeTold() {
        const std::lock_guard lock(toldMutex_);
        return std::exchange(told_, {});
    }
    std::wstring Reason() {
        DWORD id = CONNECTIONERROR;
        VARIANT value;
        VariantInit(&value);
        HRESULT* errors = nullptr;
        std::wstring text;
        if (object_->QueryAttributes(1, &id, &value, &errors) == S_OK && value.vt == (VT_ARRAY | VT_BSTR)) {
            const BSTR first = static_cast<BSTR*>(value.parray->pvData)[0];
            text = first ? first : L"";
        }
        CoTaskMemFree(errors);
        VariantClear(&value);
        return text;
    }

    // The session's event as the SDK delivers it; a lost session says why.
    void SessionEvent(int32_t state, SessionLoss loss = SessionLoss::None, uint32_t status = 0) {
        object_->dispatch_notification_event(
            CSessionEvent(std::weak_ptr<utils::INotifier>(), session_, state, loss, status));
    }
    void ReconnectFailed(uint32_t status) {
        object_->dispatch_notification_event(CSessionEvent(std::weak_ptr<utils::INotifier>(), session_,
                                                           SessionStateConnectionLost, SessionLoss::ReconnectFailed,
                                                           status, SessionReconnectFailedEventId));
    }
    int32_t StateNow() {
        ConnectionState state{};
        EXPECT_EQ(connection_->GetState(&state), S_OK);
        return state.eConnState;
    }

    // Keeps the tasks the connection schedules; the test runs them.
    std::shared_ptr<RecordingResources> resources_ = std::make_shared<RecordingResources>();
    std::shared_ptr<EndpointSession> session_ = std::make_shared<EndpointSession>();
    ATL::CComObject<CConnection>* object_ = nullptr;
    ATL::CComPtr<IConnection> connection_;
    provider_test::ConnectionSink sink_;
    DWORD cookie_ = 0;
    // Runs in each report before the channel asks for the reason.
    std::function<void(int32_t)> during;
    std::mutex toldMutex_;
    std::vector<Told> told_;
};

// Session events, reconnect failures and the periodic announcement at once,
// on threads of their own and in shuffled order, round after round: the
// last state the channel was told and the last state telegram are the
// state the connection is in, every round.
TEST_F(StateReportTest, TheLastStateToldIsTheConnectionsStateWhateverOrderEventsArriveIn) {
    using Event = std::function<void()>;
    const std::vector<Event> events = {
        [&] { SessionEvent(SessionStateActivated); },
        [&] { SessionEvent(SessionStateConnectionLost, SessionLoss::ServerSilent, kBadTimeout); },
        [&] { SessionEvent(SessionStateConnectionLost, SessionLoss::NetworkLost, 0x80AE0000); },
        [&] { SessionEvent(SessionStateActivated); },
        [&] { ReconnectFailed(kBadTimeout); },
        [&] { object_->OnConnStateTimer(); },
    };
    std::mt19937 random(20240611);
    int32_t lastTold = NOCONFIG;
    int channelBehind = 0;
    int alarmSideBehind = 0;
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Event> arrival = events;
        std::shuffle(arrival.begin(), arrival.end(), random);
        std::latch start(static_cast<std::ptrdiff_t>(arrival.size()));
        std::vector<std::thread> threads;
        for (const Event& event : arrival)
            threads.emplace_back([&start, &event] {
                start.arrive_and_wait();
                event();
            });
        for (std::thread& thread : threads)
            thread.join();
        const std::vector<Told> told = TakeTold();
        if (!told.empty())
            lastTold = told.back().state;
        const int32_t now = StateNow();
        channelBehind += lastTold != now;
        const std::vector<int32_t> telegrams = CurrentAlarmSide()->States();
        alarmSideBehind += telegrams.empty() || telegrams.back() != now;
    }
    EXPECT_EQ(channelBehind, 0) << "rounds of " << kRounds << " whose last report to the channel was not the state";
    EXPECT_EQ(alarmSideBehind, 0) << "rounds of " << kRounds << " whose last state telegram was not the state";
}

// The channel is still taking the report of a lost session when the
// session comes back: it reads the loss's reason during that report, and
// hears of the return after it, so that its last word is the state.
TEST_F(StateReportTest, AReportIsToldWholeBeforeTheNextOneWithTheReasonSetWithIt) {
    SessionEvent(SessionStateActivated);
    ASSERT_EQ(TakeTold(), (std::vector<Told>{{RUNNING, L""}}));

    std::mutex mutex;
    std::condition_variable changed;
    bool inReport = false;
    bool open = false;
    during = [&](int32_t state) {
        if (state != SUSPENDED)
            return;
        std::unique_lock lock(mutex);
        inReport = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    };
    std::thread lost([&] { SessionEvent(SessionStateConnectionLost, SessionLoss::ServerSilent, kBadTimeout); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inReport; });
    }
    std::thread back([&] { SessionEvent(SessionStateActivated); });
    back.join();
    {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    lost.join();

    EXPECT_EQ(TakeTold(), (std::vector<Told>{{SUSPENDED, L"the server stopped answering, BadTimeout (0x800A0000)"},
                                             {RUNNING, L""}}));
    EXPECT_EQ(StateNow(), RUNNING);
    const std::vector<int32_t> telegrams = CurrentAlarmSide()->States();
    EXPECT_EQ(std::vector<int32_t>(telegrams.end() - 2, telegrams.end()), (std::vector<int32_t>{SUSPENDED, RUNNING}));
}

// A running session's loss as the SDK tells it when the server goes: a call
// the broken channel cut off says so first, knowing no reason; the
// channel's own word of why follows, or never comes when the channel was
// closed without one. The channel hears the loss once, with its reason.
TEST_F(StateReportTest, ALossIsToldOnceWithItsReasonWhateverOrderItsWordsComeIn) {
    enum class Step { CutOffCall, ChannelWord, Back, GraceOver };
    const std::wstring channelWord = L"the network connection to the server was lost, BadConnectionClosed (0x80AE0000)";
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<Told> told;
    } cases[] = {
        {"the cut-off call, then the channel's word",
         {Step::CutOffCall, Step::CutOffCall, Step::ChannelWord, Step::GraceOver},
         {{SUSPENDED, channelWord}}},
        {"the channel's word, then the cut-off call",
         {Step::ChannelWord, Step::CutOffCall, Step::GraceOver},
         {{SUSPENDED, channelWord}}},
        {"the cut-off call without a word of the channel",
         {Step::CutOffCall, Step::GraceOver},
         {{SUSPENDED, L"the network connection to the server was lost, BadServerNotConnected (0x800D0000)"}}},
        {"the cut-off call, and the session back before the grace is over",
         {Step::CutOffCall, Step::Back, Step::GraceOver},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionEvent(SessionStateActivated);
        ASSERT_EQ(StateNow(), RUNNING);
        TakeTold();
        resources_->scheduled.clear();
        for (const Step step : c.steps) {
            switch (step) {
                case Step::CutOffCall:
                    SessionEvent(SessionStateConnectionLost, SessionLoss::None, kBadServerNotConnected);
                    break;
                case Step::ChannelWord:
                    SessionEvent(SessionStateConnectionLost, SessionLoss::NetworkLost, kBadConnectionClosed);
                    break;
                case Step::Back:
                    SessionEvent(SessionStateActivated);
                    break;
                case Step::GraceOver:
                    // As the scheduler runs them when they are due.
                    for (const auto& task : resources_->scheduled)
                        (*task)();
                    break;
            }
        }
        EXPECT_EQ(TakeTold(), c.told);
        EXPECT_EQ(StateNow(), c.told.empty() ? RUNNING : SUSPENDED);
        EXPECT_LE(resources_->scheduled.size(), 1u);
    }
}

}  // namespace
}  // namespace QvDAS
