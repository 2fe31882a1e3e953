// The alarm manager of a connection in this process: the telegram
// variable's value in both directions, the connection state as the host
// sees it, the acknowledge answered by the status the server gives (a
// connection whose method call answers as the test says), and the last
// release of a connection while requests wait inside its method calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/ResourceMgt.h"
#include "platform/atl/Atl.h"
#include "platform/com/SafeArray.h"
#include "service/alarms/AlarmManager.h"
#include "service/alarms/EventSubscription.h"
#include "service/alarms/UaRefreshHandler.h"
#include "service/core/KorvexConnection.h"
#include "service/texts/ObjectStream.h"
#include "service/texts/Telegram.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/service/alarms/SessionDoubles.h"
#include "tests/service/alarms/TelegramRecorder.h"
#include "tests/service/core/SubscriptionDoubles.h"
#include "tests/support/Eventually.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"

namespace QvDAS::test {
namespace {

constexpr DWORD kTelegramHandle = 7;
constexpr uint32_t kFailed = 0xFFFFFFFF;

std::vector<uint8_t> BytesOf(const VARIANT& value) {
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr)
        return {};
    const auto* data = static_cast<const uint8_t*>(value.parray->pvData);
    return {data, data + value.parray->rgsabound[0].cElements};
}

// A byte array of the given element type holding the bytes.
VARIANT ArrayOf(const std::vector<uint8_t>& bytes, VARTYPE element = VT_UI1) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | element;
    value.parray = SafeArrayCreateVector(element, 0, static_cast<ULONG>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(value.parray->pvData));
    return value;
}

std::vector<uint8_t> StreamOf(const std::shared_ptr<CObjectStream::Object>& object) {
    CObjectStream stream;
    stream.WriteObject(object);
    return stream.GetBytes();
}

std::shared_ptr<OPCUAQDX::Telegram> TelegramWith(std::vector<std::shared_ptr<OPCUAQDX::Function>> functions) {
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions = std::move(functions);
    return telegram;
}

std::shared_ptr<OPCUAQDX::AckReq> Ack(uint32_t requestId, const std::wstring& conditionId,
                                      const std::wstring& eventId) {
    auto request = std::make_shared<OPCUAQDX::AckReq>();
    request->RequestId = requestId;
    request->ConditionId = conditionId;
    request->EventId = eventId;
    return request;
}

// A connection whose server answers every method call with the status the
// test sets, and keeps what was called; it tells when it is destroyed. Set
// to call through its session, it asks the session's server instead.
class AnsweringConnection : public CConnection {
public:
    ~AnsweringConnection() {
        if (onDestroyed)
            onDestroyed();
        if (destroyed)
            *destroyed = true;
    }
    struct MethodCall {
        Opc::Ua::CNodeId objectId;
        Opc::Ua::CNodeId methodId;
        std::vector<Opc::Ua::CVariant> inputs;
    };

    uint32_t Call(const Opc::Ua::CNodeId& objectId, const Opc::Ua::CNodeId& methodId,
                  const std::vector<Opc::Ua::CVariant>& inputs) override {
        if (throughSession)
            return CConnection::Call(objectId, methodId, inputs);
        std::function<uint32_t()> answering;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({objectId, methodId, inputs});
            answering = server;
        }
        return answering ? answering() : answer.load();
    }
    std::vector<MethodCall> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::atomic<uint32_t> answer{0};
    // When set, answers each call in place of `answer`, on the calling
    // thread; set before the calls.
    std::function<uint32_t()> server;
    std::atomic<bool> throughSession{false};
    std::shared_ptr<std::atomic<bool>> destroyed;
    // Run as the destruction begins, after the final release's own work.
    std::function<void()> onDestroyed;

private:
    std::mutex mutex_;
    std::vector<MethodCall> calls_;
};

// A server that holds every method call until the test lets it go, and
// then answers it Good.
class HeldMethodCalls final : public ISvcSetMethod {
public:
    CCallMethodResult CallMethod(const CCallMethodRequest&) override { NotHere(); }
    std::shared_ptr<CCallResponse> Call(CCallRequest& request) override {
        std::unique_lock lock(mutex_);
        methods_.push_back(request.MethodsToCall.size() == 1 ? request.MethodsToCall[0].MethodId : CNodeId());
        changed_.notify_all();
        changed_.wait_for(lock, kTestPatience, [this] { return open_; });
        auto response = std::make_shared<CCallResponse>();
        response->Results.push_back(CCallMethodResult());
        return response;
    }
    // True once `count` calls have come.
    bool WaitForCalls(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTestPatience, [&] { return methods_.size() >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<CNodeId> Methods() {
        std::lock_guard lock(mutex_);
        return methods_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CNodeId> methods_;
    bool open_ = false;
};

class AlarmManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utils::set_resource_mgt(tasks_));
        SetAlarmManagerCreator(&MakeManager);
        SetEventSubscriptionCreator(eventSubscriptionCreator_);
        MakeConnection(connection_, sink_);
    }
    void TearDown() override {
        connection_.Release();
        SetEventSubscriptionCreator(nullptr);
        SetAlarmManagerCreator(nullptr);
    }
    // A new connection with the telegram variable, its telegrams fired to
    // the sink.
    void MakeConnection(ATL::CComPtr<IConnection>& connection, TelegramRecorder& sink) {
        ATL::CComObject<AnsweringConnection>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<AnsweringConnection>::CreateInstance(&object), S_OK);
        connection = object;
        object->SetRegistration(L"opc.tcp://127.0.0.1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        DWORD cookie = 0;
        ASSERT_EQ(ATL::AtlAdvise(connection, &sink, IID_IConnectionCallback, &cookie), S_OK);
        tagVARIABLEIDENTIFIER id{kTelegramHandle, SysAllocString(L"$A$PLC1"), 0, 0};
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection->RegisterVariables(1, &id, &errors), S_OK);
        CoTaskMemFree(errors);
        SysFreeString(id.bsName);
    }
    static AnsweringConnection& Connection(IConnection* connection) {
        return *static_cast<AnsweringConnection*>(connection);
    }
    AnsweringConnection& Connection() { return Connection(connection_); }
    // The connection's method calls from now on go to a server that holds
    // them until the test lets them go.
    static std::shared_ptr<HeldMethodCalls> HoldCalls(AnsweringConnection& connection) {
        auto server = std::make_shared<HeldMethodCalls>();
        auto session = std::make_shared<SessionDouble>();
        session->methods = [server] { return server; };
        connection.UseSession(session);
        connection.throughSession = true;
        return server;
    }

    // The alarm manager of the connection made last. It goes with its
    // connection, or after that with the last task that serves a telegram
    // of it.
    static std::weak_ptr<IAlarmManager>& LastManager() {
        static std::weak_ptr<IAlarmManager> last;
        return last;
    }
    static std::shared_ptr<IAlarmManager> MakeManager() {
        std::shared_ptr<IAlarmManager> manager = CAlarmManager::Create();
        LastManager() = manager;
        return manager;
    }

    // Writes the telegram to the telegram variable as the host does.
    void Write(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, IConnection* connection = nullptr) {
        tagITEMVQT item{};
        ASSERT_TRUE(CAlarmManager::EncodeQdaTelegram(telegram, item.vaDataValue));
        DWORD handle = kTelegramHandle;
        HRESULT* errors = nullptr;
        ASSERT_EQ((connection ? connection : connection_.p)->WriteAsync(1, &handle, &item, 5, &errors), S_OK);
        CoTaskMemFree(errors);
        VariantClear(&item.vaDataValue);
    }

    std::shared_ptr<utils::test::ResourceMgtDouble> tasks_ = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    decltype(&CEventSubscription::Create) eventSubscriptionCreator_ = &CEventSubscription::Create;
    ATL::CComPtr<IConnection> connection_;
    TelegramRecorder sink_;
};

TEST(AlarmManagerTelegramTest, AConnectionStateTelegramIsItsStreamInAByteArrayFromIndexZero) {
    auto event = std::make_shared<OPCUAQDX::ConnectionStateEvt>();
    event->ConnectionState = OPCUAQDX::ConnectionStateUp;
    VARIANT value;
    ASSERT_TRUE(CAlarmManager::EncodeQdaTelegram(TelegramWith({event}), value));
    EXPECT_EQ(value.vt, VT_ARRAY | VT_UI1);
    LONG lower = -1;
    ASSERT_EQ(SafeArrayGetLBound(value.parray, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(BytesOf(value), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0}));
    VariantClear(&value);
}

TEST(AlarmManagerTelegramTest, OnlyAByteArrayHoldingATelegramDecodes) {
    auto request = std::make_shared<OPCUAQDX::ConnectionInfoReq>();
    request->RequestId = 7;
    const std::vector<uint8_t> telegram = StreamOf(TelegramWith({request}));
    auto alarms = std::make_shared<OPCUAQDX::AlarmEvt>();
    struct Case {
        const char* name;
        VARIANT value;
        bool decodes;
        const char* trace;  // traced when not empty
    };
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 1;
    const std::vector<uint8_t> cut(telegram.begin(), telegram.end() - 2);
    for (Case c :
         {Case{"bytes", ArrayOf(telegram), true, ""}, Case{"signed bytes", ArrayOf(telegram, VT_I1), true, ""},
          Case{"a number", number, false, ""},
          Case{"an alarm event as the top object", ArrayOf(StreamOf(alarms)), false,
               "CAlarmManager::DecodeQdaTelegram: cannot decode telegram (CObjectStream::ReadObject() "
               "Unsupported object type)"},
          Case{"cut short", ArrayOf(cut), false, "CAlarmManager::DecodeQdaTelegram: cannot decode telegram ("}}) {
        SCOPED_TRACE(c.name);
        CapturedPrints prints;
        const auto decoded = CAlarmManager::DecodeQdaTelegram(c.value);
        const std::string text = prints.Take();
        EXPECT_EQ(decoded != nullptr, c.decodes);
        if (c.decodes) {
            ASSERT_EQ(decoded->Functions.size(), 1u);
            const auto read = std::dynamic_pointer_cast<OPCUAQDX::ConnectionInfoReq>(decoded->Functions[0]);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->RequestId, 7u);
        }
        if (*c.trace) {
            EXPECT_NE(text.find(c.trace), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("DecodeQdaTelegram"), std::string::npos) << text;
        }
        VariantClear(&c.value);
    }
}

TEST_F(AlarmManagerTest, EveryStateButRunningReachesTheHostAsDownAndNothingBeforeTheBinding) {
    CVariable variable;
    variable.m_dwHandle = 3;
    variable.m_address = "$A$PLC1";
    auto manager = std::dynamic_pointer_cast<CAlarmManager>(CAlarmManager::Create());
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->OnStateChange(RUNNING));
    manager->initialize(variable, Connection().SharedFromThis(), Connection().EventSubscription());
    EXPECT_EQ(manager->GetClientHandle(), 3u);
    EXPECT_EQ(manager->GetTransactionId(), 0xFFFFFFFFu);
    struct Case {
        tagSTATEENUM state;
        uint32_t host;
    };
    for (const Case c : {Case{RUNNING, 1}, Case{FAIL, 2}, Case{NOCONFIG, 2}, Case{SUSPENDED, 2}, Case{COMM_FAULT, 2}}) {
        SCOPED_TRACE(c.state);
        const auto telegram = manager->OnStateChange(c.state);
        ASSERT_TRUE(telegram);
        EXPECT_EQ(telegram->Marker, 1u);
        const auto event = Get<OPCUAQDX::ConnectionStateEvt>(telegram, 0);
        ASSERT_TRUE(event);
        EXPECT_EQ(telegram->Functions.size(), 1u);
        EXPECT_EQ(event->ConnectionState, c.host);
    }
}

TEST_F(AlarmManagerTest, AnAcknowledgeIsAnsweredByTheServersStatus) {
    struct Case {
        const char* name;
        std::wstring eventId;
        uint32_t answer;
        uint32_t result;
        std::vector<uint8_t> eventBytes;
        const char* errorTrace;  // expected when not empty, else no error line
        HRESULT reason;          // the answer's error code, for the host's diagnostics
    };
    uint32_t requestId = 20;
    for (const Case& c :
         {Case{"good", L"AAECAw==", 0, 0, {0, 1, 2, 3}, "", S_OK}, Case{"empty event id", L"", 0, 0, {}, "", S_OK},
          Case{"uncertain", L"AAECAw==", 0x40000000, kFailed, {0, 1, 2, 3}, "", static_cast<HRESULT>(0x40000000)},
          Case{"refused",
               L"AAECAw==",
               0x809A0000,
               kFailed,
               {0, 1, 2, 3},
               "CAlarmManager::QdaAck: cannot acknowledge condition! (StatusCode=0x809a0000)",
               static_cast<HRESULT>(0x809A0000)}}) {
        SCOPED_TRACE(c.name);
        Connection().answer = c.answer;
        const size_t callsBefore = Connection().Calls().size();
        const size_t before = sink_.Count();
        CapturedPrints prints;
        Write(TelegramWith({Ack(++requestId, L"ns=1;s=Alarms.Tank", c.eventId)}));
        const auto answer = sink_.WaitFor<OPCUAQDX::AckRsp>(before);
        const auto response = Get<OPCUAQDX::AckRsp>(answer, 0);
        const std::string text = prints.Take();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->RequestId, requestId);
        EXPECT_EQ(response->Result, c.result);
        EXPECT_EQ(sink_.ErrorOf(answer), c.reason);
        if (*c.errorTrace) {
            EXPECT_NE(text.find(c.errorTrace), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
        }
        const auto calls = Connection().Calls();
        ASSERT_EQ(calls.size(), callsBefore + 1);
        const auto& call = calls.back();
        EXPECT_EQ(call.objectId, StringNodeId(1, L"Alarms.Tank"));
        EXPECT_EQ(call.methodId, Opc::Ua::CNodeId(0, 9111));
        ASSERT_EQ(call.inputs.size(), 2u);
        const Opc::Ua::CByteString bytes = call.inputs[0].GetByteString();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), c.eventBytes);
        const Opc::Ua::CLocalizedText comment = call.inputs[1].GetLocalizedText();
        EXPECT_EQ(comment.GetLocale(), L"");
        EXPECT_EQ(comment.GetText(), L"");
    }

    // Text that is no base64 ends the request before the server is asked;
    // the telegram's next request is served all the same.
    auto info = std::make_shared<OPCUAQDX::ConnectionInfoReq>();
    info->RequestId = 30;
    const size_t callsBefore = Connection().Calls().size();
    const size_t before = sink_.Count();
    CapturedPrints prints;
    Write(TelegramWith({Ack(29, L"ns=1;s=Alarms.Tank", L"abc"), info}));
    ASSERT_TRUE(sink_.WaitFor<OPCUAQDX::ConnectionInfoRsp>(before));
    const std::string text = prints.Take();
    EXPECT_NE(text.find("CAlarmManager::Process: Non-Valid base64!"), std::string::npos) << text;
    EXPECT_FALSE(sink_.WaitFor<OPCUAQDX::AckRsp>(before, std::chrono::milliseconds(0)));
    EXPECT_EQ(Connection().Calls().size(), callsBefore);
}

// A server subscription that creates every item and never publishes: what
// the event subscription receives is what the test notifies.
class SilentSubscription : public ISubscription {
public:
    uint32_t get_SubscriptionId() override { return 5; }
    double get_RevisedPublishingInterval() override { return 1000; }
    uint32_t get_RevisedLifetimeCount() override { return 30; }
    uint32_t get_RevisedMaxKeepAliveCount() override { return 10; }
    std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override {
        auto results = std::make_shared<CEncodeableArray<CMonitoredItemCreateResult>>();
        for (int32_t i = 0; i < items.size(); ++i) {
            CMonitoredItemCreateResult result;
            result.MonitoredItemId = static_cast<uint32_t>(100 + i);
            results->push_back(result);
        }
        return results;
    }
    std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>&) override { NotHere(); }
    void ModifyLifetime(uint32_t) override { NotHere(); }
};

// Request 41: host item 101 on Alarms, whose events of source A are alarms
// of filter 21.
std::shared_ptr<OPCUAQDX::SubscribeReq> AlarmsOfSourceA() {
    auto item = std::make_shared<OPCUAQDX::MonitoredItem>();
    item->ItemId = 101;
    item->NamespaceIndex = 1;
    item->NotifierNode = L"s=Alarms";
    auto filter = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
    auto condition = std::make_shared<OPCUAQDX::FilterCondition>();
    condition->FieldName = L"SourceName";
    condition->Value = L"A";
    filter->Conditions[1] = condition;
    filter->FilterId = 21;
    item->Filters[1] = filter;
    auto request = std::make_shared<OPCUAQDX::SubscribeReq>();
    request->RequestId = 41;
    request->Items = {item};
    return request;
}

class SilentServerEvents : public CEventSubscription {
public:
    using CEventSubscription::CEventSubscription;
    static std::shared_ptr<CSubscription> Create(DWORD readCycle, DWORD transactionId,
                                                 const std::weak_ptr<CConnection>& connection,
                                                 const std::shared_ptr<ISession>& session,
                                                 const std::shared_ptr<CLifetimeGuard>& connectionGuard) {
        return (new SilentServerEvents(readCycle, transactionId, connection, session, connectionGuard))
            ->SharedFromThis();
    }
    void CreateSubscription() override {
        HoldSubscription(std::make_shared<SilentSubscription>());
        OpenHandlers();
    }
};

// Refreshes the server accepts (the connection answers every call Good) on
// the manual clock, with one event item: host item 101 on Alarms, whose
// events of source A are alarms of filter 21.
class RefreshTimeOutTest : public AlarmManagerTest {
protected:
    RefreshTimeOutTest() { eventSubscriptionCreator_ = &SilentServerEvents::Create; }
    void SetUp() override {
        AlarmManagerTest::SetUp();
        events_ = std::dynamic_pointer_cast<CEventSubscription>(Connection().EventSubscription());
        ASSERT_TRUE(events_);
        events_->CreateSubscription();
        const size_t before = sink_.Count();
        events_->CreateUaMonitoredEventItems(*AlarmsOfSourceA());
        ASSERT_TRUE(sink_.WaitFor<OPCUAQDX::SubscribeRsp>(before));
    }
    void TearDown() override {
        events_.reset();
        AlarmManagerTest::TearDown();
    }

    void Notify(const ReceivedEvent::Fields& fields) {
        CEventNotificationList notification;
        notification.Events.push_back(EventListFor(*events_, 101, fields));
        events_->OnEventNotification(notification);
    }
    // An event of the service's own item on the Server object.
    void NotifyServerObject(const ReceivedEvent::Fields& fields) {
        CEventNotificationList notification;
        CEventFieldList list = EventListFor(*events_, 101, fields);
        list.ClientHandle = events_->MarkerClientHandle();
        notification.Events.push_back(list);
        events_->OnEventNotification(notification);
    }
    static ReceivedEvent::Fields Event(const std::string& id, int64_t time) {
        return {{L"EventId", Bytes(id)},
                {L"SourceName", String(L"A")},
                {L"Time", DateTimeValue(time)},
                {L"Message", Text(L"en", L"m")}};
    }
    static ReceivedEvent::Fields RefreshEnd() {
        return {{L"EventId", Bytes("end")}, {L"EventType", NodeId(CNodeId(0, 2788))}};
    }
    static ReceivedEvent::Fields RefreshStart() {
        return {{L"EventId", Bytes("start")}, {L"EventType", NodeId(CNodeId(0, 2787))}};
    }
    // Moves the clock and waits until the scheduler has seen the new time:
    // a task it finds due then has been started.
    void Advance(int64_t ms) {
        clock_.advance_ms(ms);
        utils::test::Gate seen;
        tasks_->schedule_task(utils::test::make_task([&seen] { seen.open(); }, utils::now()));
        ASSERT_TRUE(seen.wait());
    }
    // The UpdateRsp telegrams sent since `first`.
    std::vector<std::shared_ptr<OPCUAQDX::Telegram>> Answers(size_t first) {
        std::vector<std::shared_ptr<OPCUAQDX::Telegram>> answers;
        for (const auto& telegram : sink_.Since(first))
            if (Get<OPCUAQDX::UpdateRsp>(telegram, 0))
                answers.push_back(telegram);
        return answers;
    }

    utils::test::ManualClock clock_;
    std::shared_ptr<CEventSubscription> events_;
};

// The alarm side's subscription on a session whose server accepts every
// subscription and item (each with the next id) and every method call.
class EventRemakeTest : public AlarmManagerTest {
protected:
    void SetUp() override {
        AlarmManagerTest::SetUp();
        session_->subscriptions = [this] { return server_; };
        session_->nodeMapper = [] { return std::make_shared<NamespaceTableDouble>(std::vector<std::wstring>{}); };
        Connection().UseSession(session_);
        events_ = std::dynamic_pointer_cast<CEventSubscription>(Connection().EventSubscription());
        ASSERT_TRUE(events_);
        events_->UseSession(session_);
    }
    void TearDown() override {
        events_.reset();
        AlarmManagerTest::TearDown();
    }
    // The host subscribes AlarmsOfSourceA and is answered (`answer`).
    void Subscribe(std::shared_ptr<OPCUAQDX::SubscribeRsp>* answer = nullptr) {
        const size_t before = sink_.Count();
        events_->AddSubscribeRequest(AlarmsOfSourceA());
        ASSERT_TRUE(sink_.WaitFor<OPCUAQDX::SubscribeRsp>(before));
        if (answer != nullptr)
            for (const auto& telegram : sink_.Since(before))
                if (auto found = Get<OPCUAQDX::SubscribeRsp>(telegram, 0))
                    *answer = found;
    }
    // The items of the second creation call are those of the first as they
    // were (notifier, client handle, queue size, filter).
    void ExpectMadeAgainAsAsked() {
        ASSERT_EQ(server_->itemsAsked.size(), 2u);
        const auto& first = server_->itemsAsked[0];
        const auto& again = server_->itemsAsked[1];
        ASSERT_EQ(again.size(), first.size());
        for (size_t i = 0; i < static_cast<size_t>(first.size()); ++i) {
            EXPECT_EQ(again[i].ItemToMonitor.NodeId, first[i].ItemToMonitor.NodeId);
            EXPECT_EQ(again[i].RequestedParameters.ClientHandle, first[i].RequestedParameters.ClientHandle);
            EXPECT_EQ(again[i].RequestedParameters.QueueSize, first[i].RequestedParameters.QueueSize);
            EXPECT_EQ(again[i].RequestedParameters.Filter.IsEmpty(), first[i].RequestedParameters.Filter.IsEmpty());
        }
    }

    std::shared_ptr<SessionDouble> session_ = std::make_shared<SessionDouble>();
    std::shared_ptr<AcceptingSubscriptions> server_ = std::make_shared<AcceptingSubscriptions>();
    std::shared_ptr<CEventSubscription> events_;
};

// The server ended the alarm subscription: it is made again with its
// items as they were (notifier, filter, queue size, client handle), the
// host hears of the end once, and korvex's own refresh of the new
// subscription brings the host's list back to the server's.
TEST_F(EventRemakeTest, AnEndedAlarmSubscriptionIsMadeAgainWithItsItemsToldOnceAndRefreshed) {
    ASSERT_NO_FATAL_FAILURE(Subscribe());
    ASSERT_EQ(server_->itemsAsked.size(), 1u);

    events_->OnSubscriptionEnded(events_->SubscriptionId(), 0x800A0000);
    ASSERT_TRUE(Eventually([&] { return !Connection().Calls().empty(); })) << "no refresh";
    const auto calls = Connection().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].methodId, CNodeId(0, 3875));
    ASSERT_EQ(calls[0].inputs.size(), 1u);
    EXPECT_EQ(calls[0].inputs[0].GetUInt32(), 6u) << "the refresh names the new subscription";
    EXPECT_EQ(server_->subscriptionsAsked.size(), 2u);
    ExpectMadeAgainAsAsked();
    ASSERT_TRUE(Eventually([&] { return !sink_.News().empty(); }));
    const auto news = sink_.News();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].readCycle, SubscriptionNews::kAlarms);
    EXPECT_EQ(news[0].ended, 0x800A0000u);
    EXPECT_TRUE(events_->IsCreated());
    EXPECT_EQ(events_->SubscriptionId(), 6u);
}

// A refresh the server refuses because it no longer holds the subscription
// ends it: the subscription manager hears of it, and the subscription is
// made again at once, korvex's own refresh naming the new one. Another
// refusal is no end.
TEST_F(EventRemakeTest, ARefreshRefusedForAnUnknownSubscriptionTellsItsEnd) {
    ASSERT_NO_FATAL_FAILURE(Subscribe());
    std::atomic<int> calls{0};
    // The host's refresh, korvex's own of the new one, the host's again.
    Connection().server = [&calls] {
        const int call = calls++;
        return call == 0 ? 0x80280000u : call == 1 ? 0u : 0x80000000u;
    };
    events_->ConditionRefresh(9);
    EXPECT_EQ(server_->endsTold, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0x80280000}}));
    ASSERT_TRUE(Eventually([&] { return calls.load() == 2; })) << "no remake";
    ASSERT_TRUE(Eventually([&] { return events_->LifeState() == SubscriptionLife::State::Live; }));
    EXPECT_EQ(Connection().Calls().back().inputs[0].GetUInt32(), 6u);
    events_->ConditionRefresh(10);
    EXPECT_EQ(server_->endsTold.size(), 1u) << "another refusal is no end";
    EXPECT_EQ(events_->SubscriptionId(), 6u);
}

// Items the server refuses because it no longer holds the subscription
// stay the host's: the host is answered as for items made, the end is
// taken and told, and the subscription is made again with them.
TEST_F(EventRemakeTest, ItemsRefusedForAnEndedSubscriptionAreMadeAgainWithIt) {
    server_->refuseItems = 0x80280000;  // BadSubscriptionIdInvalid
    std::shared_ptr<OPCUAQDX::SubscribeRsp> answer;
    ASSERT_NO_FATAL_FAILURE(Subscribe(&answer));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ItemResults, (std::vector<uint32_t>{0}));
    EXPECT_EQ(server_->endsTold, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0x80280000}}));

    // The manager's own word of the end names the id no longer held.
    events_->OnSubscriptionEnded(5, 0x80280000);
    // Korvex's own refresh follows the remake, at once.
    ASSERT_TRUE(Eventually([&] { return !Connection().Calls().empty(); })) << "no remake";
    EXPECT_EQ(events_->SubscriptionId(), 6u);
    ExpectMadeAgainAsAsked();
}

// An end sign at any step of the alarm subscription's remake (the new
// one's lifetime, its items, korvex's own refresh of it, or the manager's
// word while its items are made) starts the remake again from the
// subscription, at once: the road comes back on a third subscription with
// the host's items, never with items on the id the server refused, and
// korvex's refresh names the subscription that holds them.
TEST_F(EventRemakeTest, AnEndAtAnyStepOfTheAlarmRemakeStartsItAgainFromTheSubscription) {
    constexpr uint32_t kUnknown = 0x80280000;  // BadSubscriptionIdInvalid
    struct Case {
        const char* what;
        std::function<void()> arm;
    };
    std::atomic<int> refreshes{0};
    const Case cases[] = {
        {"the new one's lifetime is refused as unknown",
         [this] {
             server_->refuseLifetime = kUnknown;
             server_->echoEnds = true;
         }},
        {"the new one's items are refused as unknown", [this] { server_->refuseItems = kUnknown; }},
        {"korvex's refresh of the new one is refused as unknown",
         [&] { Connection().server = [&] { return refreshes++ == 0 ? kUnknown : 0u; }; }},
        {"the manager tells the new one's end while its items are made",
         [this] {
             server_->creating = [this] {
                 server_->creating = nullptr;
                 events_->OnSubscriptionEnded(6, 0x800A0000);
             };
         }},
    };
    // Each case's server; the earlier ones stay for tasks still under way.
    std::vector<std::shared_ptr<AcceptingSubscriptions>> servers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        servers.push_back(server_);
        server_ = std::make_shared<AcceptingSubscriptions>();
        refreshes = 0;
        ASSERT_NO_FATAL_FAILURE(Subscribe());
        ASSERT_EQ(events_->SubscriptionId(), 5u);
        const size_t told = sink_.News().size();
        c.arm();
        events_->OnSubscriptionEnded(5, 0x800A0000);
        ASSERT_TRUE(Eventually([&] {
            const auto calls = Connection().Calls();
            return !calls.empty() && calls.back().inputs.size() == 1 && calls.back().inputs[0].GetUInt32() == 7u;
        })) << "no refresh of the third subscription";
        EXPECT_EQ(events_->SubscriptionId(), 7u);
        EXPECT_EQ(events_->LifeState(), SubscriptionLife::State::Live);
        EXPECT_EQ(server_->subscriptionsAsked.size(), 3u);
        EXPECT_EQ(server_->itemsOn.back(), 7u);
        EXPECT_LE(std::count(server_->itemsOn.begin(), server_->itemsOn.end(), 6u), 1) << "items on a refused id";
        EXPECT_EQ(server_->itemsAsked.back().size(), server_->itemsAsked.front().size());
        EXPECT_EQ(server_->itemsAsked.back()[0].RequestedParameters.ClientHandle,
                  server_->itemsAsked.front()[0].RequestedParameters.ClientHandle);
        EXPECT_TRUE(events_->IsCreated());
        ASSERT_TRUE(Eventually([&] { return sink_.News().size() > told; }));
        // The end the host saw, once per remake that got as far as telling.
        for (size_t i = told; i < sink_.News().size(); ++i)
            EXPECT_EQ(sink_.News()[i].remakeRefused, 0u);
        // The next case's host subscribes anew.
        events_->OnSessionDisconnect();
        Connection().server = nullptr;
        Connection().ClearCalls();
    }
}

// While the server refuses to make the alarm subscription again (it
// refuses the subscription, or makes it but none of its items), the host's
// alarm list hears it: the end, the refusal and when it is tried again; the
// host's items wait for the retry, on the subscription the server made.
TEST_F(EventRemakeTest, ARefusedAlarmRemakeIsToldToTheAlarmList) {
    struct Case {
        const char* what;
        bool everyItem;
        uint32_t refusal;
        uint32_t held;  // the subscription id held while refused
    };
    const Case cases[] = {
        {"the subscription refused", false, 0x80770000, 0},  // BadTooManySubscriptions
        {"every item refused", true, 0x80DB0000, 6},         // BadTooManyMonitoredItems
    };
    std::vector<std::shared_ptr<AcceptingSubscriptions>> servers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        servers.push_back(server_);
        server_ = std::make_shared<AcceptingSubscriptions>();
        const size_t told = sink_.News().size();
        ASSERT_NO_FATAL_FAILURE(Subscribe());
        server_->refuseSubscriptions = c.everyItem ? 0 : 1;
        server_->refusal = c.refusal;
        server_->refuseEveryItem = c.everyItem ? 1 : 0;
        server_->itemRefusal = c.refusal;
        events_->OnSubscriptionEnded(5, 0x800A0000);
        ASSERT_TRUE(Eventually([&] { return sink_.News().size() > told; }));
        const auto news = sink_.News();
        ASSERT_EQ(news.size(), told + 1);
        EXPECT_EQ(news.back().readCycle, SubscriptionNews::kAlarms);
        EXPECT_EQ(news.back().ended, 0x800A0000u);
        EXPECT_EQ(news.back().remakeRefused, c.refusal);
        EXPECT_EQ(news.back().retryMs, 10000u);
        EXPECT_EQ(events_->LifeState(), SubscriptionLife::State::Refused);
        EXPECT_EQ(events_->SubscriptionId(), c.held);
        EXPECT_TRUE(events_->IsCreated()) << "the host's items wait for the retry";
        EXPECT_EQ(server_->deleted, 0);
        events_->OnSessionDisconnect();
    }
}

// While the server refuses to make the alarm subscription again, the
// alarm list hears it at the first refusal (as the data tags show bad), and
// the host's requests that come meanwhile are answered at once, refused
// with the server's reason, not left to wait for a remake that may never
// come.
TEST_F(EventRemakeTest, WhileTheAlarmRemakeIsRefusedTheAlarmListIsToldAndItsRequestsAreAnswered) {
    constexpr uint32_t kRefusal = 0x80770000;  // BadTooManySubscriptions
    ASSERT_NO_FATAL_FAILURE(Subscribe());
    server_->refuseSubscriptions = 3;
    server_->refusal = kRefusal;
    const size_t before = sink_.Count();
    events_->OnSubscriptionEnded(5, 0x800A0000);
    const auto told = sink_.WaitFor<OPCUAQDX::AlarmEvt>(before);
    ASSERT_TRUE(told) << "the alarm list heard nothing";
    EXPECT_EQ(sink_.ErrorOf(told), static_cast<HRESULT>(kRefusal));
    EXPECT_TRUE(Get<OPCUAQDX::AlarmEvt>(told, 0)->Alarms.empty());
    ASSERT_EQ(events_->LifeState(), SubscriptionLife::State::Refused);
    const size_t asked = server_->subscriptionsAsked.size();

    auto subscribe = AlarmsOfSourceA();
    subscribe->RequestId = 42;
    auto unsubscribe = std::make_shared<OPCUAQDX::UnsubscribeReq>();
    unsubscribe->RequestId = 43;
    unsubscribe->ItemIds = {101};
    struct Case {
        const char* what;
        std::function<void()> ask;
        std::function<bool(const std::shared_ptr<OPCUAQDX::Telegram>&)> refused;
    };
    const Case cases[] = {
        {"subscribe", [&] { events_->AddSubscribeRequest(subscribe); },
         [](const std::shared_ptr<OPCUAQDX::Telegram>& telegram) {
             const auto answer = Get<OPCUAQDX::SubscribeRsp>(telegram, 0);
             return answer && answer->RequestId == 42 && answer->Result == kFailed &&
                    answer->ItemResults == std::vector<uint32_t>{kFailed};
         }},
        {"unsubscribe", [&] { events_->AddUnsubscribeRequest(unsubscribe); },
         [](const std::shared_ptr<OPCUAQDX::Telegram>& telegram) {
             const auto answer = Get<OPCUAQDX::UnsubscribeRsp>(telegram, 0);
             return answer && answer->RequestId == 43 && answer->Result == kFailed;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t sent = sink_.Count();
        c.ask();
        std::shared_ptr<OPCUAQDX::Telegram> answer;
        ASSERT_TRUE(Eventually([&] {
            for (const auto& telegram : sink_.Since(sent))
                if (c.refused(telegram))
                    answer = telegram;
            return answer != nullptr;
        })) << "left waiting";
        EXPECT_EQ(sink_.ErrorOf(answer), static_cast<HRESULT>(kRefusal)) << "the server's reason";
        EXPECT_EQ(events_->PendingRequests(), 0u);
    }
    EXPECT_EQ(server_->subscriptionsAsked.size(), asked) << "the requests do not hurry the retry";
    EXPECT_EQ(events_->LifeState(), SubscriptionLife::State::Refused);
}

constexpr int64_t kRefreshTime = CEventSubscription::RefreshEndTimeoutMs;

// The server took the refresh and sent what it sent, but its end never
// came: that is the host's image all the same, and the telegram tells the
// host's diagnostics why it came late.
TEST_F(RefreshTimeOutTest, ARefreshWhoseEndNeverComesGivesTheImageOfWhatTheServerSent) {
    const size_t before = sink_.Count();
    events_->ConditionRefresh(61);
    Notify(Event("a", 10));
    Notify(Event("b", 5));
    ReceivedEvent::Fields tank = Event("t", 7);
    tank.emplace_back(L"ConditionId", NodeId(CNodeId(1, 9)));
    tank.emplace_back(L"Retain", Boolean(true));
    tank.emplace_back(L"ActiveState/Id", Boolean(true));
    Notify(tank);
    CapturedPrints prints;
    Advance(kRefreshTime - 1);
    EXPECT_TRUE(Answers(before).empty());
    EXPECT_TRUE(events_->RefreshHandler()->IsCollecting());

    // Time is up: the condition is the image; the events of no condition
    // follow as changes, in event time.
    Advance(1);
    const auto answered = sink_.WaitFor<OPCUAQDX::UpdateRsp>(before);
    const auto update = Get<OPCUAQDX::UpdateRsp>(answered, 0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->RequestId, 61u);
    EXPECT_EQ(update->Result, 0u);
    ASSERT_EQ(update->Alarms.size(), 1u);
    EXPECT_EQ(update->Alarms[0]->Instance, L"ns=1;i=9");
    EXPECT_EQ(update->Alarms[0]->dwState, 0x10001u);
    EXPECT_EQ(sink_.ErrorOf(answered), static_cast<HRESULT>(0x800A0000)) << "BadTimeout for the diagnostics";
    EXPECT_NE(prints.Take().find("WARNING: CSubscription::ConditionRefresh: the refresh did not end within 60000 ms"),
              std::string::npos);
    const auto changes = Get<OPCUAQDX::AlarmEvt>(answered, 1);
    ASSERT_TRUE(changes);
    std::vector<std::wstring> eventIds;
    for (const auto& alarm : changes->Alarms) {
        eventIds.push_back(alarm->EventId);
        EXPECT_EQ(alarm->FilterId, 21u);
    }
    EXPECT_EQ(eventIds, (std::vector<std::wstring>{L"Yg==", L"YQ=="}));  // "b", "a"
    EXPECT_FALSE(events_->RefreshHandler()->IsCollecting());

    // An end that still comes answers nothing; events are live again.
    // (The connection's own state telegrams may come in between: the
    // clock moved its retries too.)
    const size_t after = sink_.Count();
    Notify(RefreshEnd());
    EXPECT_TRUE(sink_.Holding<OPCUAQDX::UpdateRsp>(after).empty());
    EXPECT_TRUE(sink_.Holding<OPCUAQDX::AlarmEvt>(after).empty());
    Notify(Event("c", 20));
    const auto alarms = sink_.Holding<OPCUAQDX::AlarmEvt>(after);
    ASSERT_EQ(alarms.size(), 1u);
    ASSERT_EQ(alarms[0]->Functions.size(), 1u);
    const auto alarm = Get<OPCUAQDX::AlarmEvt>(alarms[0], 0);
    ASSERT_EQ(alarm->Alarms.size(), 1u);
    EXPECT_EQ(alarm->Alarms[0]->EventId, L"Yw==");
    for (const auto& telegram : sink_.Since(after))
        for (const auto& function : telegram->Functions) {
            if (!std::dynamic_pointer_cast<OPCUAQDX::AlarmEvt>(function)) {
                EXPECT_TRUE(std::dynamic_pointer_cast<OPCUAQDX::ConnectionStateEvt>(function));
            }
        }
}

TEST_F(RefreshTimeOutTest, EachRefreshHasItsOwnTimeEvenUnderTheSameRequestId) {
    const size_t before = sink_.Count();
    events_->ConditionRefresh(62);
    Notify(RefreshEnd());
    const auto ended = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(before), 0);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->Result, 0u);
    const size_t afterFirst = sink_.Count();

    // The host asks again with the same id while the first one's time runs.
    Advance(kRefreshTime / 2);
    events_->ConditionRefresh(62);
    Advance(kRefreshTime / 2);
    EXPECT_EQ(Answers(before).size(), 1u);
    Advance(kRefreshTime / 2 - 1);
    EXPECT_EQ(Answers(before).size(), 1u);
    Advance(1);
    const auto second = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(afterFirst), 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->RequestId, 62u);
    EXPECT_EQ(second->Result, 0u);
    EXPECT_EQ(sink_.ErrorOf(sink_.WaitFor<OPCUAQDX::UpdateRsp>(afterFirst)), static_cast<HRESULT>(0x800A0000));
    EXPECT_EQ(Answers(before).size(), 2u);
}

// A refresh is ended by its own end or its own time-out, never by the
// time-out of one before it: the server answers the second refresh's call
// only once the first's time has run out.
TEST_F(RefreshTimeOutTest, ARefreshIsEndedOnlyByItsOwnEndOrTime) {
    ReceivedEvent::Fields tank = Event("t", 7);
    tank.emplace_back(L"ConditionId", NodeId(CNodeId(1, 9)));
    tank.emplace_back(L"Retain", Boolean(true));
    tank.emplace_back(L"ActiveState/Id", Boolean(true));
    struct Case {
        const char* what;
        bool firstEnded;  // the first's end came before the second was asked
    };
    const Case cases[] = {{"the first's end came", true}, {"the second joined the first, still collecting", false}};
    uint32_t requestId = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = sink_.Count();
        const uint32_t first = ++requestId;
        const uint32_t second = ++requestId;
        events_->ConditionRefresh(first);
        Notify(RefreshStart());
        if (c.firstEnded) {
            Notify(RefreshEnd());
            ASSERT_EQ(Answers(before).size(), 1u);
        }
        Advance(kRefreshTime - 1);
        // The second's call is out when the first's time runs out.
        Connection().server = [this] {
            Advance(1);
            return 0u;
        };
        events_->ConditionRefresh(second);
        Connection().server = nullptr;
        Notify(RefreshStart());
        Notify(tank);
        Notify(RefreshEnd());
        if (!c.firstEnded)
            Notify(RefreshEnd());
        const auto answers = Answers(before);
        ASSERT_EQ(answers.size(), c.firstEnded ? 2u : 1u);
        const auto& last = answers.back();
        EXPECT_EQ(sink_.ErrorOf(last), S_OK) << "answered by its end, not by a time-out";
        std::vector<uint32_t> answered;
        for (const auto& function : last->Functions)
            if (auto update = std::dynamic_pointer_cast<OPCUAQDX::UpdateRsp>(function)) {
                answered.push_back(update->RequestId);
                EXPECT_EQ(update->Result, 0u);
                ASSERT_EQ(update->Alarms.size(), 1u);
                EXPECT_EQ(update->Alarms[0]->Instance, L"ns=1;i=9");
            }
        const std::vector<uint32_t> expected =
            c.firstEnded ? std::vector<uint32_t>{second} : std::vector<uint32_t>{first, second};
        EXPECT_EQ(answered, expected);
        // No time-out answers any of them again.
        Advance(kRefreshTime);
        EXPECT_EQ(Answers(before).size(), answers.size());
    }
}

// A server may bracket its refresh on the Server object alone: the host's
// item on another notifier then ends with the service's own item there,
// unless it had a start of its own, when it waits for its own end.
TEST_F(RefreshTimeOutTest, TheEndOfARefreshOnTheServerObjectEndsItForItemsWithoutOwnMarkers) {
    std::shared_ptr<CEventSubscription::EventItemData> marker;
    ASSERT_TRUE(events_->FindEventItem(events_->MarkerClientHandle(), marker))
        << "the host's item is not on the Server object: the service watches it there";
    EXPECT_EQ(marker->m_notifier, CNodeId(0, 2253));
    EXPECT_EQ(events_->FindClientHandle(0), 0u) << "no host handle leads to it";

    struct Case {
        const char* what;
        bool ownStart;
        bool endedByServerObject;
    };
    const Case cases[] = {{"no markers of its own", false, true}, {"a start of its own", true, false}};
    uint32_t requestId = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = sink_.Count();
        events_->ConditionRefresh(++requestId);
        NotifyServerObject(RefreshStart());
        if (c.ownStart)
            Notify(RefreshStart());
        NotifyServerObject(RefreshEnd());
        EXPECT_EQ(Answers(before).size(), c.endedByServerObject ? 1u : 0u);
        if (!c.endedByServerObject) {
            Notify(RefreshEnd());
            EXPECT_EQ(Answers(before).size(), 1u);
        }
        const auto update = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(before), 0);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->RequestId, requestId);
        EXPECT_EQ(update->Result, 0u);
    }
}

// Events the server dropped from its queue are alarms the host never sees:
// the telegram that follows tells the host's diagnostics, even one that
// carries no alarm.
TEST_F(RefreshTimeOutTest, AnEventQueueOverflowOfTheServerReachesTheHostsDiagnostics) {
    const ReceivedEvent::Fields overflow = {{L"EventId", Bytes("lost")}, {L"EventType", NodeId(CNodeId(0, 3035))}};
    Notify(RefreshEnd());  // the refresh of the new subscription is over
    struct Case {
        const char* what;
        std::vector<ReceivedEvent::Fields> events;
        size_t alarms;
    };
    const Case cases[] = {{"alone", {overflow}, 0}, {"among alarms", {Event("x", 1), overflow, Event("y", 2)}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = sink_.Count();
        CapturedPrints prints;
        CEventNotificationList notification;
        for (const auto& fields : c.events)
            notification.Events.push_back(EventListFor(*events_, 101, fields));
        events_->OnEventNotification(notification);
        const auto sent = OnlyAlarmEvt(sink_, before);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->Alarms.size(), c.alarms) << "the overflow itself is no alarm";
        EXPECT_EQ(sink_.ErrorOf(sink_.Since(before)[0]), static_cast<HRESULT>(0x809D0000)) << "BadDataLost";
        EXPECT_NE(prints.Take().find("WARNING: CSubscription::OnEventNotification: the server's event queue of "
                                     "'1 : Alarms' overflowed, events were lost"),
                  std::string::npos);
    }
    // The next telegram without a loss says nothing of one.
    const size_t before = sink_.Count();
    Notify(Event("z", 3));
    ASSERT_TRUE(OnlyAlarmEvt(sink_, before));
    EXPECT_EQ(sink_.ErrorOf(sink_.Since(before)[0]), S_OK);
}

// A field of a type the host's filter cannot compare (a SourceName sent as
// bytes) fails the filter for that event alone; the events after it in the
// same notification still become alarms.
TEST_F(RefreshTimeOutTest, AnEventTheFilterCannotTestLosesNoOtherEventOfItsNotification) {
    Notify(RefreshEnd());
    ReceivedEvent::Fields odd = Event("odd", 1);
    odd[1].second = Bytes("A");
    const size_t before = sink_.Count();
    CEventNotificationList notification;
    for (const auto& fields : {Event("x", 1), odd, Event("y", 2)})
        notification.Events.push_back(EventListFor(*events_, 101, fields));
    ASSERT_NO_THROW(events_->OnEventNotification(notification));
    const auto sent = OnlyAlarmEvt(sink_, before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Alarms.size(), 2u);
}

// A refresh can never end once its subscription is gone or made anew: the
// host gets its failed answer then, once, and not a second one at the
// refresh's time-out.
TEST_F(RefreshTimeOutTest, ARefreshWhoseSubscriptionGoesIsAnsweredFailedOnce) {
    const struct {
        const char* name;
        void (CEventSubscription::*change)();
    } cases[] = {{"deleted", &CEventSubscription::DeleteSubscription},
                 {"made again", &CEventSubscription::CreateSubscription}};
    uint32_t requestId = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sink_.Count();
        events_->ConditionRefresh(++requestId);
        ASSERT_TRUE(events_->RefreshHandler()->IsCollecting());
        ((*events_).*c.change)();
        const auto update = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(before), 0);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->RequestId, requestId);
        EXPECT_EQ(update->Result, kFailed);
        Advance(kRefreshTime);
        EXPECT_EQ(Answers(before).size(), 1u);
        events_->CreateSubscription();
    }
}

// Refreshes asked while another runs, against a server that holds
// conditions and, for every refresh it accepts, sends them all again
// between a start and an end on the item, each event in a notification of
// its own. A call is answered as its row says, and what the row does while
// the server has not answered yet (another refresh asked, events sent)
// happens inside the call.
class OverlappingRefreshTest : public RefreshTimeOutTest {
public:
    void SetUp() override {
        RefreshTimeOutTest::SetUp();
        Connection().server = [this] {
            ServerCall call = std::move(calls_.front());
            calls_.pop_front();
            if (call.during)
                call.during();
            return call.status;
        };
    }
    struct ServerCall {
        uint32_t status;
        std::function<void()> during;
    };
    void Ask(uint32_t requestId, uint32_t status = 0, std::function<void()> during = {}) {
        calls_.push_back({status, std::move(during)});
        events_->ConditionRefresh(requestId);
    }
    // A condition the server holds from now on, sent as it is raised.
    void Raise(uint32_t condition) {
        held_.push_back(condition);
        Send({ConditionEvent(condition)});
    }
    static ReceivedEvent::Fields ConditionEvent(uint32_t condition) {
        ReceivedEvent::Fields fields = Event("c" + std::to_string(condition), condition);
        fields.emplace_back(L"ConditionId", NodeId(CNodeId(1, condition)));
        fields.emplace_back(L"Retain", Boolean(true));
        fields.emplace_back(L"ActiveState/Id", Boolean(true));
        fields.emplace_back(L"AckedState/Id", Boolean(false));
        return fields;
    }
    // What an accepted refresh makes the server send, the held conditions
    // from `first` on.
    std::vector<ReceivedEvent::Fields> Bracket(size_t first = 0, bool start = true, bool end = true) {
        std::vector<ReceivedEvent::Fields> sent;
        if (start)
            sent.push_back(RefreshStart());
        for (size_t i = first; i < held_.size(); ++i)
            sent.push_back(ConditionEvent(held_[i]));
        if (end)
            sent.push_back(RefreshEnd());
        return sent;
    }
    void Send(const std::vector<ReceivedEvent::Fields>& events) {
        for (const auto& fields : events)
            Notify(fields);
    }
    // The conditions the server holds as the host names them, in order.
    std::vector<std::wstring> Held() {
        std::vector<std::wstring> names;
        for (uint32_t condition : held_)
            names.push_back(L"ns=1;i=" + std::to_wstring(condition));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every UpdateRsp sent since `first`, whatever else its telegram holds.
    std::vector<std::shared_ptr<OPCUAQDX::UpdateRsp>> Updates(size_t first) {
        std::vector<std::shared_ptr<OPCUAQDX::UpdateRsp>> updates;
        for (const auto& telegram : sink_.Since(first))
            for (const auto& function : telegram->Functions)
                if (auto update = std::dynamic_pointer_cast<OPCUAQDX::UpdateRsp>(function))
                    updates.push_back(update);
        return updates;
    }

    std::deque<ServerCall> calls_;
    std::vector<uint32_t> held_;
};

TEST_F(OverlappingRefreshTest, EveryRefreshIsAnsweredOnceWithTheWholeImage) {
    constexpr uint32_t kOwn = CEventSubscription::kOwnRefreshRequest;
    constexpr uint32_t kInProgress = 0x80970000;  // BadRefreshInProgress
    constexpr uint32_t kCallTimedOut = 0x800A0000;
    struct Case {
        const char* what;
        std::function<void(OverlappingRefreshTest&)> run;
        std::vector<std::pair<uint32_t, uint32_t>> answers;  // request id, result
        bool endNeverComes;                                  // the image comes with the time-out
    };
    const Case cases[] = {
        {"host then host, the second asked while the server has not answered the first",
         [](OverlappingRefreshTest& t) {
             t.Ask(7, 0, [&t] { t.Ask(8); });
             t.Send(t.Bracket());
             t.Send(t.Bracket());
         },
         {{7, 0}, {8, 0}},
         false},
        {"host then host, the second asked while the first's events come, a condition raised between",
         [](OverlappingRefreshTest& t) {
             t.Ask(7);
             t.Send(t.Bracket(0, true, false));  // start and the first condition
             t.Ask(8);
             t.Raise(3);
             t.Send(t.Bracket(1, false, true));
             t.Send(t.Bracket());
         },
         {{7, 0}, {8, 0}},
         false},
        {"host then own",
         [kOwn](OverlappingRefreshTest& t) {
             t.Ask(7);
             t.Send(t.Bracket(0, true, false));
             t.Ask(kOwn);
             t.Send(t.Bracket(1, false, true));
             t.Send(t.Bracket());
         },
         {{7, 0}, {kOwn, 0}},
         false},
        {"own then host",
         [kOwn](OverlappingRefreshTest& t) {
             t.Ask(kOwn, 0, [&t] { t.Ask(9); });
             t.Send(t.Bracket());
             t.Send(t.Bracket());
         },
         {{kOwn, 0}, {9, 0}},
         false},
        {"the second refused while the first runs",
         [kInProgress](OverlappingRefreshTest& t) {
             t.Ask(7, 0, [&t, kInProgress] { t.Ask(8, kInProgress); });
             t.Send(t.Bracket());
         },
         {{7, 0}, {8, kFailed}},
         false},
        {"the first refused, the second accepted",
         [](OverlappingRefreshTest& t) {
             t.Ask(7, 0x80020000, [&t] { t.Ask(8); });
             t.Send(t.Bracket());
         },
         {{7, kFailed}, {8, 0}},
         false},
        {"the second's call timed out, though the server made its refresh",
         [kCallTimedOut](OverlappingRefreshTest& t) {
             t.Ask(7, 0, [&t, kCallTimedOut] { t.Ask(8, kCallTimedOut); });
             t.Send(t.Bracket());
             t.Send(t.Bracket());
         },
         {{7, 0}, {8, kFailed}},
         false},
        {"the second's end never comes",
         [](OverlappingRefreshTest& t) {
             t.Ask(7);
             t.Send(t.Bracket(0, true, false));
             t.Ask(8);
             t.Send(t.Bracket(1, false, true));
             t.Send(t.Bracket(0, true, false));
         },
         {{7, 0}, {8, 0}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        held_ = {1, 2};
        const size_t before = sink_.Count();
        c.run(*this);
        // Answered as the server's events and answers come, on this thread;
        // else by the time-out, which answers all that wait at once.
        if (c.endNeverComes) {
            EXPECT_TRUE(Updates(before).empty());
            const size_t waited = sink_.Count();
            Advance(kRefreshTime);
            EXPECT_TRUE(sink_.WaitFor<OPCUAQDX::UpdateRsp>(waited));
        }
        // No later time-out answers any of them again.
        Advance(kRefreshTime);
        const auto updates = Updates(before);
        EXPECT_EQ(updates.size(), c.answers.size());
        for (const auto& [requestId, result] : c.answers) {
            SCOPED_TRACE(requestId);
            std::vector<std::shared_ptr<OPCUAQDX::UpdateRsp>> answered;
            std::copy_if(updates.begin(), updates.end(), std::back_inserter(answered),
                         [id = requestId](const auto& update) { return update->RequestId == id; });
            EXPECT_EQ(answered.size(), 1u) << "answered once";
            if (answered.empty())
                continue;
            EXPECT_EQ(answered[0]->Result, result);
            if (result != 0) {
                EXPECT_TRUE(answered[0]->Alarms.empty());
                continue;
            }
            std::vector<std::wstring> image;
            for (const auto& alarm : answered[0]->Alarms)
                image.push_back(alarm->Instance);
            std::sort(image.begin(), image.end());
            EXPECT_EQ(image, Held()) << "the image is the server's conditions, each once";
        }
        EXPECT_FALSE(events_->RefreshHandler()->IsCollecting());
        EXPECT_TRUE(calls_.empty());
        // A row that failed leaves the next one nothing held back.
        events_->RefreshHandler()->StopRefresh();
        calls_.clear();
    }
}

// The last release of a connection, made on a thread of its own. However
// the test ends, the server lets its calls go and the release is waited
// for.
class ReleasingThread {
public:
    ReleasingThread(IConnection* last, HeldMethodCalls& server, std::atomic<bool>& released)
        : server_(server), thread_([last, &released] {
              last->Release();
              released = true;
          }) {}
    ~ReleasingThread() {
        server_.Open();
        thread_.join();
    }
    ReleasingThread(const ReleasingThread&) = delete;
    ReleasingThread& operator=(const ReleasingThread&) = delete;

private:
    HeldMethodCalls& server_;
    std::thread thread_;
};

// The channel lets go of the connection while a request of the host waits
// in a method call on the server. The last release waits until the task
// has left the connection: the acknowledge is answered before the
// connection goes, and what the telegram asks after it finds no connection
// and touches nothing.
TEST_F(AlarmManagerTest, TheLastReleaseWaitsForARequestInsideAMethodCall) {
    struct Case {
        const char* name;
        std::shared_ptr<OPCUAQDX::Request> request;
        uint32_t method;
        uint32_t result;  // of the answer, which goes out before the connection does
    };
    auto update = std::make_shared<OPCUAQDX::UpdateReq>();
    update->RequestId = 51;
    // The refresh fails: the connection has made no subscription.
    const Case cases[] = {{"acknowledge", Ack(41, L"ns=1;s=Alarms.Tank", L"AAECAw=="), 9111, 0},
                          {"refresh", update, 3875, kFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!connection_)
            MakeConnection(connection_, sink_);
        const std::shared_ptr<HeldMethodCalls> server = HoldCalls(Connection());
        const std::shared_ptr<CLifetimeGuard> guard = Connection().LifetimeGuard();
        const std::weak_ptr<IAlarmManager> manager = LastManager();
        std::atomic<bool> released{false};
        auto destroyed = std::make_shared<std::atomic<bool>>(false);
        Connection().destroyed = destroyed;
        // What the host had been told when the connection went.
        size_t answersAtTeardown = 0;
        const size_t before = sink_.Count();
        Connection().onDestroyed = [&] { answersAtTeardown = sink_.Holding<OPCUAQDX::Response>(before).size(); };
        auto info = std::make_shared<OPCUAQDX::ConnectionInfoReq>();
        info->RequestId = 42;
        CapturedPrints prints;
        Write(TelegramWith({c.request, info, Ack(43, L"ns=1;s=Alarms.Pump", L"AAECAw==")}));
        ASSERT_TRUE(server->WaitForCalls(1));
        {
            const ReleasingThread releasing(connection_.Detach(), *server, released);
            // The release is under way once nobody can enter the connection.
            ASSERT_TRUE(Eventually([&] {
                if (!guard->Enter())
                    return true;
                guard->Leave();
                return false;
            }));
            EXPECT_TRUE(
                HoldsThroughout([&] { return !released && !destroyed->load(); }, std::chrono::milliseconds(200)))
                << "the connection went while a task was inside its call";
        }
        EXPECT_TRUE(destroyed->load());
        // The task goes on with the telegram's later requests.
        ASSERT_TRUE(Eventually([&] { return manager.expired(); }));
        EXPECT_EQ(server->Methods(), std::vector<CNodeId>{CNodeId(0, c.method)}) << "the later ack was not called";
        // (The connection's state telegrams may come in between.)
        const auto sent = sink_.Holding<OPCUAQDX::Response>(before);
        EXPECT_EQ(answersAtTeardown, sent.size()) << "nothing was fired on a connection gone";
        ASSERT_EQ(sent.size(), 1u);
        const auto response = Get<OPCUAQDX::Response>(sent[0], 0);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->TypeId, c.request->TypeId + 1);
        EXPECT_EQ(response->RequestId, c.request->RequestId);
        EXPECT_EQ(response->Result, c.result);
        const std::string text = prints.Take();
        for (const char* gone : {"CAlarmManager::QdaConnectionInfo: the connection is gone or going, nothing is sent",
                                 "CAlarmManager::QdaAck: the connection is gone or going, nothing is sent"})
            EXPECT_NE(text.find(gone), std::string::npos) << text;
    }
}

// Many connections the channel lets go of while their acknowledges wait in
// the servers; the servers answer and the releases come in shuffled order,
// each release on a thread of its own. Every connection goes only once its
// acknowledge has been answered, and nothing reaches it after it has gone.
class ShuffledReleaseTest : public AlarmManagerTest {
protected:
    // Room in the pool for every held call and the tasks beside them.
    ShuffledReleaseTest() { tasks_ = std::make_shared<utils::test::ResourceMgtDouble>(0, 16, 1); }
};

TEST_F(ShuffledReleaseTest, EveryConnectionOutlivesTheRequestsInsideIt) {
    constexpr size_t kConnections = 8;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 5; ++round) {
        struct Released {
            TelegramRecorder sink;
            ATL::CComPtr<IConnection> connection;
            std::shared_ptr<HeldMethodCalls> server;
            std::weak_ptr<IAlarmManager> manager;
            size_t answersAtTeardown = 0;
            std::thread releasing;
        };
        std::vector<std::unique_ptr<Released>> all;
        for (size_t i = 0; i < kConnections; ++i) {
            auto one = std::make_unique<Released>();
            MakeConnection(one->connection, one->sink);
            one->manager = LastManager();
            AnsweringConnection& connection = Connection(one->connection);
            one->server = HoldCalls(connection);
            connection.onDestroyed = [one = one.get()] {
                one->answersAtTeardown = one->sink.Holding<OPCUAQDX::Response>(0).size();
            };
            auto info = std::make_shared<OPCUAQDX::ConnectionInfoReq>();
            info->RequestId = 42;
            auto unsubscribe = std::make_shared<OPCUAQDX::UnsubscribeReq>();
            unsubscribe->RequestId = 43;
            Write(TelegramWith({Ack(41, L"ns=1;s=Alarms.Tank", L"AAECAw=="), info, unsubscribe}), one->connection);
            all.push_back(std::move(one));
        }
        for (const auto& one : all)
            EXPECT_TRUE(one->server->WaitForCalls(1));

        // Each server's answer and each connection's last release, in an
        // order of chance.
        std::vector<std::pair<size_t, bool>> steps;
        for (size_t i = 0; i < kConnections; ++i) {
            steps.emplace_back(i, true);
            steps.emplace_back(i, false);
        }
        std::shuffle(steps.begin(), steps.end(), random);
        for (const auto& [i, release] : steps) {
            Released& one = *all[i];
            if (release)
                one.releasing = std::thread([last = one.connection.Detach()] { last->Release(); });
            else
                one.server->Open();
        }
        for (const auto& one : all)
            one->releasing.join();
        // Their tasks go on with the telegrams' later requests.
        EXPECT_TRUE(Eventually([&] {
            return std::all_of(all.begin(), all.end(), [](const auto& one) { return one->manager.expired(); });
        }));

        for (size_t i = 0; i < kConnections; ++i) {
            SCOPED_TRACE(::testing::Message() << "round " << round << ", connection " << i);
            const auto answers = all[i]->sink.Holding<OPCUAQDX::Response>(0);
            EXPECT_EQ(all[i]->answersAtTeardown, answers.size()) << "answered on a connection gone";
            ASSERT_FALSE(answers.empty());
            const auto ack = Get<OPCUAQDX::AckRsp>(answers[0], 0);
            ASSERT_TRUE(ack) << "the acknowledge inside its call is answered first";
            EXPECT_EQ(ack->RequestId, 41u);
            EXPECT_EQ(ack->Result, 0u);
        }
    }
}

// The host's last reference ends the connection once the work it started
// is done: the alarm manager, its tasks and the event subscription only
// borrow it, and what they borrowed expires with it.
TEST_F(AlarmManagerTest, AReleasedConnectionIsDestroyedOnceItsTelegramsAreServed) {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    Connection().destroyed = destroyed;
    const std::weak_ptr<CConnection> borrowed = Connection().WeakFromThis();
    auto info = std::make_shared<OPCUAQDX::ConnectionInfoReq>();
    info->RequestId = 40;
    const size_t before = sink_.Count();
    Write(TelegramWith({Ack(41, L"ns=1;s=Alarms.Tank", L"AAECAw=="), info}));
    ASSERT_TRUE(sink_.WaitFor<OPCUAQDX::ConnectionInfoRsp>(before));
    ASSERT_TRUE(sink_.WaitFor<OPCUAQDX::AckRsp>(before));

    connection_.Release();
    // The borrowed reference expires as the destruction ends, just after
    // the flag is set.
    EXPECT_TRUE(Eventually([&] { return destroyed->load() && borrowed.expired(); }));
}

}  // namespace
}  // namespace QvDAS::test
