// The service's periods on a clock the test moves by hand: the keep-alive
// watchdog of a channel provider, the activation retry of a connection and
// its connection state announcements. The objects live in this process on
// a real pool and scheduler; only the time is the test's, so every period
// is met to the millisecond without waiting for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/Application.h"
#include "framework/ResourceMgt.h"
#include "framework/Trace.h"
#include "platform/atl/Atl.h"
#include "service/alarms/AlarmManager.h"
#include "service/alarms/EventSubscription.h"
#include "service/core/KorvexChannelProvider.h"
#include "service/core/KorvexConnection.h"
#include "service/core/IAlarmManager.h"
#include "tests/framework/SchedulerSettle.h"
#include "tests/service/alarms/TelegramRecorder.h"
#include "tests/service/core/AlarmSideDouble.h"
#include "tests/service/core/ProviderSinks.h"
#include "tests/service/core/ScriptedServer.h"
#include "uasdk/client/SubscriptionMgt.h"

namespace QvDAS {
namespace {

using utils::test::ManualClock;

constexpr wchar_t kConnectionText[] = L"opc.tcp://127.0.0.1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0";
// What a proxy answers once the channel's process has gone.
constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BA);

// The application the service's objects look for: active, with the test's
// pool, scheduler and trace, and without the client SDK, so that every
// activation attempt fails at once, without a network.
class ApplicationDouble final : public utils::IApplication {
public:
    ApplicationDouble(std::shared_ptr<utils::IResourceMgt> resources, std::shared_ptr<utils::ITraceSrv> trace)
        : m_resources(std::move(resources)), m_trace(std::move(trace)) {}
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return utils::fwk_state_active; }
    std::shared_ptr<utils::IConfigMgt> GetConfigMgt() override { return nullptr; }
    std::shared_ptr<utils::ITraceSrv> GetTraceSrv() override { return m_trace; }
    std::shared_ptr<utils::IVendorSystem> GetVendorSystem() override { return nullptr; }
    std::shared_ptr<utils::IResourceMgt> GetResourceMgt() override { return m_resources; }
    void activate() override {}
    void deactivate() override {}
    void GetApplicationName(std::wstring& name) override { name = L"/opt/pexol/bin/korvex"; }

private:
    std::shared_ptr<utils::IResourceMgt> m_resources;
    std::shared_ptr<utils::ITraceSrv> m_trace;
};

class ServicePeriodsTest : public ::testing::Test {
protected:
    explicit ServicePeriodsTest(uint32_t poolMaxSize = 8)
        : resources_(std::make_shared<utils::test::ResourceMgtDouble>(2, poolMaxSize, 1)) {}

    void SetUp() override {
        utils::set_trace_service(trace_);
        ASSERT_TRUE(utils::set_resource_mgt(resources_));
        utils::set_application(application_);
    }
    void TearDown() override {
        utils::set_application(nullptr);
        utils::set_trace_service(nullptr);
        SetAlarmManagerCreator(nullptr);
        test::CurrentAlarmSide().reset();
    }

    // A channel provider with `sink` advised (its `cookie`) and a keep-alive
    // period of 4 s; null when any step failed.
    static ATL::CComPtr<IChannelProvider> AdvisedProvider(provider_test::ProviderSink& sink, DWORD& cookie) {
        ATL::CComObject<CChannelProvider>* object = nullptr;
        if (ATL::CComObject<CChannelProvider>::CreateInstance(&object) != S_OK)
            return nullptr;
        ATL::CComPtr<IChannelProvider> provider(object);
        DWORD revised = 0;
        if (AtlAdvise(provider, &sink, IID_IChannelProviderCallback, &cookie) != S_OK ||
            provider->SetKeepAlive(4000, &revised) != S_OK)
            return nullptr;
        return provider;
    }

    // Moves the clock on by `ms` and settles.
    bool Advance(int64_t ms) {
        ManualClock::advance_ms(ms);
        return Settle();
    }
    bool Settle() {
        return utils::test::SettleScheduler(*resources_, [&] { return resources_->pool().statistics(false).busy; });
    }
    size_t TracedLinesWith(const std::wstring& text) {
        size_t n = 0;
        for (const auto& line : trace_->lines())
            n += line.text.find(text) != std::wstring::npos;
        return n;
    }

    ManualClock clock_;  // first: everything below reads it
    std::shared_ptr<utils::test::RecordingTraceSrv> trace_ = std::make_shared<utils::test::RecordingTraceSrv>();
    std::shared_ptr<utils::test::ResourceMgtDouble> resources_;
    std::shared_ptr<ApplicationDouble> application_ = std::make_shared<ApplicationDouble>(resources_, trace_);
};

TEST_F(ServicePeriodsTest, TheKeepAliveComesAfterAWholeRevisedIntervalOfSilenceUntilTheChannelIsGone) {
    ATL::CComObject<CChannelProvider>* object = nullptr;
    ASSERT_EQ(ATL::CComObject<CChannelProvider>::CreateInstance(&object), S_OK);
    ATL::CComPtr<IChannelProvider> provider(object);
    provider_test::ProviderSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(provider, &sink, IID_IChannelProviderCallback, &cookie), S_OK);
    auto keepAlives = [&] { return sink.Locked([&] { return sink.keepAlives.size(); }); };

    // The watchdog starts with the first request and is due a whole
    // interval later; a new request changes the interval it looks at then.
    DWORD revised = 0;
    ASSERT_EQ(provider->SetKeepAlive(1000, &revised), S_OK);
    ASSERT_TRUE(Settle());
    // Never below four seconds; the last request holds.
    struct Case {
        DWORD requested;
        DWORD revised;
    };
    for (const Case& c : {Case{10000, 10000}, Case{0, 4000}, Case{3999, 4000}, Case{4001, 4001}, Case{1000, 4000}}) {
        EXPECT_EQ(provider->SetKeepAlive(c.requested, &revised), S_OK);
        EXPECT_EQ(revised, c.revised) << c.requested;
    }

    ASSERT_TRUE(Advance(3999));
    EXPECT_EQ(keepAlives(), 0u);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(keepAlives(), 1u);
    EXPECT_EQ(sink.Locked([&] { return sink.lastState; }), NOCONFIG);

    // A busy channel: a successful callback every second keeps them away.
    for (int second = 0; second < 6; ++second) {
        ASSERT_TRUE(Advance(1000));
        object->TouchWatchdog();
    }
    EXPECT_EQ(keepAlives(), 1u);
    // Silent again: the next one a whole interval after the last callback.
    ASSERT_TRUE(Advance(3999));
    EXPECT_EQ(keepAlives(), 1u);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(keepAlives(), 2u);

    // The channel's process has gone: the watchdog cuts it off and ends.
    sink.keepAliveResult = kServerUnavailable;
    ASSERT_TRUE(Advance(4000));
    EXPECT_EQ(keepAlives(), 3u);
    EXPECT_EQ(TracedLinesWith(L"CWatchdog: task completed"), 1u);
    ASSERT_TRUE(Advance(60000));
    EXPECT_EQ(keepAlives(), 3u);
}

TEST_F(ServicePeriodsTest, AConnectionThatCannotActivateRetriesEveryTenSecondsUntilItIsUnregistered) {
    ATL::CComObject<CChannelProvider>* object = nullptr;
    ASSERT_EQ(ATL::CComObject<CChannelProvider>::CreateInstance(&object), S_OK);
    ATL::CComPtr<IChannelProvider> provider(object);
    ATL::CComBSTR text(kConnectionText);
    DWORD id = 0;
    ATL::CComPtr<IConnection> connection;
    ASSERT_EQ(provider->RegisterConnection(text, &id, &connection), S_OK);
    auto attempts = [&] { return TracedLinesWith(L"TryToActivate: cannot activate"); };

    // The registration's own attempt and the retry task's first, at once.
    ASSERT_TRUE(Settle());
    const size_t first = attempts();
    EXPECT_EQ(first, 2u);
    ASSERT_TRUE(Advance(9999));
    EXPECT_EQ(attempts(), first);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(attempts(), first + 1);
    ASSERT_TRUE(Advance(9999));
    EXPECT_EQ(attempts(), first + 1);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(attempts(), first + 2);

    EXPECT_EQ(provider->UnregisterConnecton(id), S_OK);
    // The connection is closed on a thread of its own; its end is awaited.
    FinishClosingConnections();
    ASSERT_TRUE(Advance(60000));
    EXPECT_EQ(attempts(), first + 2);
}

TEST_F(ServicePeriodsTest, TheConnectionStateIsAnnouncedEveryOneAndAHalfSecondsUntilTheHostHasAsked) {
    test::CurrentAlarmSide() = std::make_shared<test::AlarmSideDouble>();
    SetAlarmManagerCreator(&test::CreateCurrentAlarmSide);
    ATL::CComObject<CConnection>* object = nullptr;
    ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
    ATL::CComPtr<IConnection> connection(object);
    object->SetRegistration(kConnectionText, 1, nullptr);
    test::RegisterTelegramVariable(*connection);
    test::AlarmSideDouble& alarmSide = *test::CurrentAlarmSide();

    ASSERT_TRUE(Advance(1499));
    EXPECT_EQ(alarmSide.Telegrams(), 0u);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(Advance(1));
        EXPECT_EQ(alarmSide.Telegrams(), n);
        ASSERT_TRUE(Advance(1499));
        EXPECT_EQ(alarmSide.Telegrams(), n);
    }

    // The host has asked: the announcements stop.
    alarmSide.answered = true;
    ASSERT_TRUE(Advance(15000));
    EXPECT_EQ(alarmSide.Telegrams(), 3u);
}

// Fifty connections whose server stalls every read, the channel asking more
// of each than its call limit. A pool of the size RequiredThreadPoolMaxSize
// asks for holds every call that waits, and the keep-alive and the state
// announcements still come on time.
constexpr uint32_t kConnections = 50;

class ServicePoolTest : public ServicePeriodsTest {
protected:
    ServicePoolTest()
        : ServicePeriodsTest(Opc::Ua::Sdk::Client::RequiredThreadPoolMaxSize(
              0, kConnections, Opc::Ua::Sdk::Client::KorvexCallsPerSession(CRequestQueue::DefaultLimit))) {}
};

TEST_F(ServicePoolTest, CallsWaitingOnFiftyConnectionsLeaveThreadsForTheKeepAliveAndTheAnnouncements) {
    test::CurrentAlarmSide() = std::make_shared<test::AlarmSideDouble>();
    SetAlarmManagerCreator(&test::CreateCurrentAlarmSide);
    provider_test::ProviderSink providerSink;
    DWORD cookie = 0;
    ATL::CComPtr<IChannelProvider> provider = AdvisedProvider(providerSink, cookie);
    ASSERT_TRUE(provider);

    auto server = std::make_shared<test::ScriptedServer>();
    server->stallReads = true;
    auto session = std::make_shared<test::SessionDouble>();
    session->attributes = [server] { return server; };
    std::vector<ATL::CComPtr<IConnection>> connections;
    for (uint32_t i = 0; i < kConnections; ++i) {
        ATL::CComObject<CConnection>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        connections.emplace_back(object);
        object->SetRegistration(kConnectionText, i + 1, nullptr);
        object->UseSession(session);
        test::RegisterTelegramVariable(*object);
        tagVARIABLEIDENTIFIER variable{2, SysAllocString(L"\"ns=2;s=V1\",\"6;-1\",0"), 0, 0};
        HRESULT* errors = nullptr;
        ASSERT_EQ(object->RegisterVariables(1, &variable, &errors), S_OK);
        CoTaskMemFree(errors);
        SysFreeString(variable.bsName);
        DWORD handle = 2;
        for (DWORD read = 0; read < CRequestQueue::DefaultLimit + 2; ++read) {
            ASSERT_EQ(object->ReadAsync(1, &handle, read, &errors), S_OK);
            CoTaskMemFree(errors);
        }
    }
    const int waiting = static_cast<int>(kConnections * CRequestQueue::DefaultLimit);
    ASSERT_TRUE(Eventually([&] { return server->Waiting() == waiting; })) << server->Waiting() << " calls wait";

    ManualClock::advance_ms(1500);
    EXPECT_TRUE(Eventually([&] { return test::CurrentAlarmSide()->Telegrams() == kConnections; }))
        << test::CurrentAlarmSide()->Telegrams() << " announcements";
    ManualClock::advance_ms(2500);
    EXPECT_TRUE(Eventually([&] { return providerSink.Locked([&] { return providerSink.keepAlives.size(); }) == 1u; }));
    EXPECT_EQ(server->Waiting(), waiting);

    server->Open();
    EXPECT_TRUE(Eventually([&] {
        return std::all_of(connections.begin(), connections.end(), [](const ATL::CComPtr<IConnection>& c) {
            return static_cast<CConnection*>(c.p)->Requests().Running() == 0;
        });
    }));
    AtlUnadvise(provider, IID_IChannelProviderCallback, cookie);
}

// Two connections: on the first the host acknowledges a thousand alarms,
// one telegram each, and its server holds every method call; the second
// one's server answers. The pool is sized for the two connections: the
// acknowledges hold no more threads than the call limit, the rest wait in
// their connection's queue, and the second connection's reads and the
// channel's keep-alive, its loss too, come on time.
class ServiceCallPoolTest : public ServicePeriodsTest {
protected:
    ServiceCallPoolTest()
        : ServicePeriodsTest(Opc::Ua::Sdk::Client::RequiredThreadPoolMaxSize(
              0, 2, Opc::Ua::Sdk::Client::KorvexCallsPerSession(CRequestQueue::DefaultLimit))) {}
    void SetUp() override {
        ServicePeriodsTest::SetUp();
        SetAlarmManagerCreator(&CAlarmManager::Create);
        SetEventSubscriptionCreator(&CEventSubscription::Create);
    }
    void TearDown() override {
        SetEventSubscriptionCreator(nullptr);
        ServicePeriodsTest::TearDown();
    }

    // A connection on a session whose server is `server`.
    static ATL::CComPtr<IConnection> Connect(DWORD id, const std::shared_ptr<test::ScriptedServer>& server) {
        ATL::CComObject<CConnection>* object = nullptr;
        EXPECT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        ATL::CComPtr<IConnection> connection(object);
        object->SetRegistration(kConnectionText, id, nullptr);
        auto session = std::make_shared<test::SessionDouble>();
        session->attributes = [server] { return server; };
        session->methods = [server] { return server; };
        object->UseSession(session);
        return connection;
    }
    // Registers the value variable V1 under handle 2.
    static void RegisterValue(IConnection& connection) {
        tagVARIABLEIDENTIFIER variable{2, SysAllocString(L"\"ns=2;s=V1\",\"6;-1\",0"), 0, 0};
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection.RegisterVariables(1, &variable, &errors), S_OK);
        CoTaskMemFree(errors);
        SysFreeString(variable.bsName);
    }
};

// The host writes one telegram holding `function` to the connection's
// telegram variable (handle 1).
void WriteTelegram(IConnection& connection, const std::shared_ptr<OPCUAQDX::Function>& function, DWORD transaction) {
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions.push_back(function);
    tagITEMVQT item{};
    ASSERT_TRUE(CAlarmManager::EncodeQdaTelegram(telegram, item.vaDataValue));
    DWORD handle = 1;
    HRESULT* errors = nullptr;
    ASSERT_EQ(connection.WriteAsync(1, &handle, &item, transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    VariantClear(&item.vaDataValue);
}

// The condition (its string id in namespace 1) the host's acknowledge
// `request` names.
std::wstring TankOf(uint32_t request) { return L"Alarms.Tank" + std::to_wstring(request); }

std::shared_ptr<OPCUAQDX::AckReq> AckOf(uint32_t request) {
    auto ack = std::make_shared<OPCUAQDX::AckReq>();
    ack->RequestId = request;
    ack->ConditionId = L"ns=1;s=" + TankOf(request);
    ack->EventId = L"AAECAw==";
    return ack;
}

// The conditions of the first acknowledges that reached the server, sorted,
// and those the host asked first.
void ExpectFirstAcknowledgesCalled(test::ScriptedServer& server, uint32_t count) {
    std::vector<std::wstring> first;
    for (const Opc::Ua::CNodeId& condition : server.CalledOn())
        if (condition.GetString().rfind(L"Alarms.Tank", 0) == 0)
            first.push_back(condition.GetString());
    std::sort(first.begin(), first.end());
    std::vector<std::wstring> expected;
    for (uint32_t request = 1; request <= count; ++request)
        expected.push_back(TankOf(request));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first, expected);
}

constexpr uint32_t kAcknowledges = 1000;

// The host acknowledges kAcknowledges alarms on `connection`, one telegram
// each, and its server holds them: as many wait there as the call limit.
void HoldAcknowledges(IConnection& connection, test::ScriptedServer& server) {
    for (uint32_t request = 1; request <= kAcknowledges; ++request)
        WriteTelegram(connection, AckOf(request), request);
    const int limit = static_cast<int>(CRequestQueue::DefaultLimit);
    ASSERT_TRUE(Eventually([&] { return server.Waiting() == limit; })) << server.Waiting() << " calls wait";
    // The first ones the host asked; the rest wait their turn.
    ExpectFirstAcknowledgesCalled(server, CRequestQueue::DefaultLimit);
}

TEST_F(ServiceCallPoolTest, AThousandAcknowledgesOnAStalledServerLeaveThreadsForAnotherConnectionAndTheKeepAlive) {
    provider_test::ProviderSink providerSink;
    DWORD cookie = 0;
    ATL::CComPtr<IChannelProvider> provider = AdvisedProvider(providerSink, cookie);
    ASSERT_TRUE(provider);
    const auto keepAlives = [&] { return providerSink.Locked([&] { return providerSink.keepAlives.size(); }); };

    auto stalled = std::make_shared<test::ScriptedServer>();
    stalled->stallCalls = true;
    ATL::CComPtr<IConnection> alarms = Connect(1, stalled);
    test::TelegramRecorder answers;
    DWORD alarmsCookie = 0;
    ASSERT_EQ(AtlAdvise(alarms, &answers, IID_IConnectionCallback, &alarmsCookie), S_OK);
    test::RegisterTelegramVariable(*alarms);
    auto answering = std::make_shared<test::ScriptedServer>();
    ATL::CComPtr<IConnection> values = Connect(2, answering);
    provider_test::ConnectionSink valueSink;
    DWORD valuesCookie = 0;
    ASSERT_EQ(AtlAdvise(values, static_cast<IConnectionCallback*>(&valueSink), IID_IConnectionCallback, &valuesCookie),
              S_OK);
    RegisterValue(*values);

    HoldAcknowledges(*alarms, *stalled);
    ASSERT_FALSE(HasFatalFailure());
    const int limit = static_cast<int>(CRequestQueue::DefaultLimit);
    HRESULT* errors = nullptr;

    // The other connection's values come while the acknowledges wait.
    constexpr DWORD kReads = 20;
    DWORD handle = 2;
    for (DWORD read = 1; read <= kReads; ++read) {
        ASSERT_EQ(values->ReadAsync(1, &handle, read, &errors), S_OK);
        CoTaskMemFree(errors);
    }
    EXPECT_TRUE(valueSink.WaitFor([&] { return valueSink.reads.size() == kReads; }, kTestPatience))
        << valueSink.Locked([&] { return valueSink.reads.size(); }) << " reads answered";

    // The keep-alive a whole interval after the last sign, and the channel's
    // loss found by the next one.
    // (Settle cannot tell: the waiting acknowledges keep their workers busy.
    // A task due now has run once the scheduler has handed over the rest.)
    ManualClock::advance_ms(3999);
    auto probed = std::make_shared<std::atomic<bool>>(false);
    resources_->schedule_task(utils::test::make_task([probed] { *probed = true; }, utils::now()));
    ASSERT_TRUE(Eventually([&] { return probed->load(); }));
    EXPECT_EQ(keepAlives(), 0u);
    ManualClock::advance_ms(1);
    EXPECT_TRUE(Eventually([&] { return keepAlives() == 1u; })) << keepAlives() << " keep-alives";
    providerSink.keepAliveResult = kServerUnavailable;
    ManualClock::advance_ms(4000);
    EXPECT_TRUE(Eventually([&] { return TracedLinesWith(L"CWatchdog: task completed") == 1u; }));
    EXPECT_EQ(keepAlives(), 2u);
    EXPECT_EQ(stalled->Waiting(), limit);
    EXPECT_EQ(stalled->MethodsCalled(), 0);

    // The server answers: every acknowledge is, never more at once than
    // the limit.
    stalled->Open();
    EXPECT_TRUE(Eventually([&] { return answers.Holding<OPCUAQDX::AckRsp>(0).size() == kAcknowledges; }))
        << answers.Holding<OPCUAQDX::AckRsp>(0).size() << " acknowledges answered";
    EXPECT_EQ(stalled->MethodsCalled(), static_cast<int>(kAcknowledges));
    EXPECT_EQ(stalled->MostAtOnce(), limit);
    EXPECT_TRUE(Eventually([&] { return static_cast<CConnection*>(alarms.p)->Requests().Running() == 0; }));
    AtlUnadvise(values, IID_IConnectionCallback, valuesCookie);
    AtlUnadvise(alarms, IID_IConnectionCallback, alarmsCookie);
    AtlUnadvise(provider, IID_IChannelProviderCallback, cookie);
}

// One connection whose server holds every acknowledge but answers its
// reads, writes and refreshes: while a thousand acknowledges wait, the
// host's write, read and refresh on the same connection are answered, the
// acknowledges holding no more threads than the call limit; once the
// server answers them, every acknowledge is answered once.
TEST_F(ServiceCallPoolTest, AThousandHeldAcknowledgesHoldUpNoWriteReadOrRefreshOfTheirOwnConnection) {
    auto server = std::make_shared<test::ScriptedServer>();
    server->stallCalls = true;
    server->stallRefreshes = false;
    server->stallWrites = false;
    // A failed check leaves no call held at the gate for the release to
    // wait on.
    struct OpenAtEnd {
        ~OpenAtEnd() { server->Open(); }
        std::shared_ptr<test::ScriptedServer> server;
    } const openAtEnd{server};
    ATL::CComPtr<IConnection> connection = Connect(1, server);
    test::TelegramRecorder answers;
    provider_test::ConnectionSink completions;
    DWORD answersCookie = 0;
    DWORD completionsCookie = 0;
    ASSERT_EQ(AtlAdvise(connection, &answers, IID_IConnectionCallback, &answersCookie), S_OK);
    ASSERT_EQ(AtlAdvise(connection, static_cast<IConnectionCallback*>(&completions), IID_IConnectionCallback,
                        &completionsCookie),
              S_OK);
    test::RegisterTelegramVariable(*connection);
    RegisterValue(*connection);

    HoldAcknowledges(*connection, *server);
    ASSERT_FALSE(HasFatalFailure());
    const int limit = static_cast<int>(CRequestQueue::DefaultLimit);

    // The operator's setpoint, a one-time read and a host refresh.
    constexpr DWORD kWrite = 5001;
    constexpr DWORD kRead = 5002;
    constexpr uint32_t kRefresh = 5003;
    DWORD handle = 2;
    tagITEMVQT setpoint{};
    setpoint.vaDataValue.vt = VT_I4;
    setpoint.vaDataValue.lVal = 17;
    HRESULT* errors = nullptr;
    ASSERT_EQ(connection->WriteAsync(1, &handle, &setpoint, kWrite, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(connection->ReadAsync(1, &handle, kRead, &errors), S_OK);
    CoTaskMemFree(errors);
    auto update = std::make_shared<OPCUAQDX::UpdateReq>();
    update->RequestId = kRefresh;
    WriteTelegram(*connection, update, kRefresh);

    const auto completed = [&](const std::vector<provider_test::Delivery>& list, DWORD transaction) {
        return std::count_if(list.begin(), list.end(),
                             [&](const provider_test::Delivery& d) { return d.transaction == transaction; });
    };
    EXPECT_TRUE(completions.WaitFor([&] { return completed(completions.writes, kWrite) == 1; }, kTestPatience));
    EXPECT_TRUE(completions.WaitFor([&] { return completed(completions.reads, kRead) == 1; }, kTestPatience));
    EXPECT_EQ(server->Written(), std::vector<int32_t>{17});
    EXPECT_TRUE(answers.WaitFor<OPCUAQDX::UpdateRsp>());
    const auto refreshed = answers.Holding<OPCUAQDX::UpdateRsp>(0);
    EXPECT_EQ(refreshed.size(), 1u);
    if (!refreshed.empty()) {
        EXPECT_EQ(test::Get<OPCUAQDX::UpdateRsp>(refreshed[0], 0)->RequestId, kRefresh);
    }
    // All the while the acknowledges wait, none answered.
    EXPECT_EQ(server->Waiting(), limit);
    EXPECT_TRUE(answers.Holding<OPCUAQDX::AckRsp>(0).empty());

    server->Open();
    EXPECT_TRUE(Eventually([&] { return answers.Holding<OPCUAQDX::AckRsp>(0).size() == kAcknowledges; }))
        << answers.Holding<OPCUAQDX::AckRsp>(0).size() << " acknowledges answered";
    std::vector<uint32_t> answered;
    for (const auto& telegram : answers.Holding<OPCUAQDX::AckRsp>(0))
        answered.push_back(test::Get<OPCUAQDX::AckRsp>(telegram, 0)->RequestId);
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(std::adjacent_find(answered.begin(), answered.end()), answered.end()) << "an acknowledge answered twice";
    EXPECT_EQ(server->MostHeldAtOnce(), limit);
    EXPECT_EQ(answers.Holding<OPCUAQDX::UpdateRsp>(0).size(), 1u);
    EXPECT_TRUE(Eventually([&] { return static_cast<CConnection*>(connection.p)->Requests().Running() == 0; }));
    AtlUnadvise(connection, IID_IConnectionCallback, completionsCookie);
    AtlUnadvise(connection, IID_IConnectionCallback, answersCookie);
}

}  // namespace
}  // namespace QvDAS
