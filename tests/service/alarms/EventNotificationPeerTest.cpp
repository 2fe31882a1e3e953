// Event notifications and condition refreshes of a connection's event
// subscription against the test peer: the peer's own alarm driven by a
// node-opcua client, and event lists of the test's own fed to the same
// subscription where a case needs events the peer would not send.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/ResourceMgt.h"
#include "platform/atl/Atl.h"
#include "service/alarms/AlarmManager.h"
#include "service/alarms/EventSubscription.h"
#include "service/alarms/UaEventHandler.h"
#include "service/alarms/UaRefreshHandler.h"
#include "service/core/KorvexConnection.h"
#include "service/texts/Telegram.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/service/alarms/ReceivedEventSupport.h"
#include "tests/service/alarms/SessionDoubles.h"
#include "tests/service/alarms/TelegramRecorder.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerScript.h"
#include "tests/uasdk/client/ClientTestSupport.h"
#include "uasdk/encoding/generated/EventNotificationList.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::Sdk::Client::test::Wide;

constexpr DWORD kTelegramHandle = 7;
constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr uint32_t kTankFilterId = 901;
constexpr uint32_t RefreshEndEventType = 2788;
constexpr uint32_t HostEquals = 0;

std::shared_ptr<OPCUAQDX::FilterCondition> Condition(const std::wstring& field, uint32_t op,
                                                     const std::wstring& value) {
    auto condition = std::make_shared<OPCUAQDX::FilterCondition>();
    condition->FieldName = field;
    condition->Operator = op;
    condition->Value = value;
    return condition;
}

struct HostFilter {
    uint32_t key;
    std::wstring sourceName;  // SourceName equal to it; EventType TankLevelAlarmType when empty
    uint32_t order;
    uint32_t filterId;
};

// On a notifier of the peer's namespace 1; "i=2253" is the Server object,
// the notifier that also receives a refresh's start and end events.
std::shared_ptr<OPCUAQDX::MonitoredItem> HostItem(uint32_t handle, const std::wstring& notifier,
                                                  const std::vector<HostFilter>& filters) {
    auto item = std::make_shared<OPCUAQDX::MonitoredItem>();
    item->ItemId = handle;
    item->NamespaceIndex = notifier == L"i=2253" ? 0 : 1;
    item->NotifierNode = notifier;
    for (const HostFilter& f : filters) {
        auto filter = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
        filter->Conditions[1] = f.sourceName.empty() ? Condition(L"EventType", 0, L"TankLevelAlarmType")
                                                     : Condition(L"SourceName", HostEquals, f.sourceName);
        filter->Order = f.order;
        filter->FilterId = f.filterId;
        item->Filters[f.key] = filter;
    }
    return item;
}

std::shared_ptr<OPCUAQDX::SubscribeReq> Subscribe(uint32_t requestId,
                                                  std::vector<std::shared_ptr<OPCUAQDX::MonitoredItem>> items) {
    auto request = std::make_shared<OPCUAQDX::SubscribeReq>();
    request->RequestId = requestId;
    request->Items = std::move(items);
    return request;
}

class EventNotificationPeerTest : public Opc::Ua::Sdk::Client::test::ClientModuleTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(utils::set_resource_mgt(tasks_));
        SetAlarmManagerCreator(&CAlarmManager::Create);
        SetEventSubscriptionCreator(&CEventSubscription::Create);
        peer_.start(peerOptions_);
        StartModule();
    }
    void TearDown() override {
        events_.reset();
        connection_.Release();
        SetEventSubscriptionCreator(nullptr);
        SetAlarmManagerCreator(nullptr);
        ClientModuleTest::TearDown();
    }

    // A connection to the peer with its telegram variable registered;
    // `url` in place of the peer's own when given.
    void Connect(const std::string& url = {}, bool activate = true) {
        ATL::CComObject<CConnection>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        connection_ = object;
        object->SetRegistration(
            Wide(url.empty() ? peer_.endpointUrl() : url) + L",1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        DWORD cookie = 0;
        ASSERT_EQ(ATL::AtlAdvise(connection_, &sink_, IID_IConnectionCallback, &cookie), S_OK);
        if (activate) {
            ASSERT_TRUE(Connection().TryToActivate());
        }
        tagVARIABLEIDENTIFIER id{kTelegramHandle, SysAllocString(L"$A$PLC1"), 0, 0};
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection_->RegisterVariables(1, &id, &errors), S_OK);
        CoTaskMemFree(errors);
        SysFreeString(id.bsName);
        events_ = std::dynamic_pointer_cast<CEventSubscription>(Connection().EventSubscription());
        ASSERT_TRUE(events_);
    }
    CConnection& Connection() { return *static_cast<CConnection*>(connection_.p); }

    void SubscribeAndWait(std::vector<std::shared_ptr<OPCUAQDX::MonitoredItem>> items) {
        const size_t before = sink_.Count();
        events_->AddSubscribeRequest(Subscribe(41, std::move(items)));
        ASSERT_TRUE(sink_.WaitFor<OPCUAQDX::SubscribeRsp>(before));
    }

    void DriveTank(double value) { ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), value), ""); }

    Opc::Ua::CEventFieldList EventFor(uint32_t hostHandle, const ReceivedEvent::Fields& fields) {
        return EventListFor(*events_, hostHandle, fields);
    }
    void Notify(std::vector<Opc::Ua::CEventFieldList> lists) {
        Opc::Ua::CEventNotificationList notification;
        for (auto& list : lists)
            notification.Events.push_back(std::move(list));
        events_->OnEventNotification(notification);
    }

    std::shared_ptr<utils::test::ResourceMgtDouble> tasks_ = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    pexol::test::PeerProcess::Options peerOptions_;
    pexol::test::PeerProcess peer_;
    ATL::CComPtr<IConnection> connection_;
    TelegramRecorder sink_;
    std::shared_ptr<CEventSubscription> events_;
};

// An event of the test without condition: what the host sees of it does not
// depend on any state remembered before.
ReceivedEvent::Fields PlainEvent(const std::string& id, const std::wstring& source, int64_t time = 1) {
    return {{L"EventId", Bytes(id)},
            {L"SourceName", String(source)},
            {L"Time", DateTimeValue(time)},
            {L"Message", Text(L"en", L"m " + source)}};
}

TEST_F(EventNotificationPeerTest, TheMatchedFilterOfLowestOrderGivesTheAlarmItemHandle) {
    Connect();
    SubscribeAndWait({HostItem(101, L"s=Alarms",
                               {{1, L"X", 5, 11},
                                {2, L"X", 3, 12},
                                {3, L"Y", 3, 13},
                                {4, L"Y", 3, 14},
                                {5, L"Z", 1, 0},
                                {6, L"W", 1, 0x80000001}})});
    // No refresh yet: what passes the filters is collected, nothing sent.
    const size_t before = sink_.Count();
    Opc::Ua::CEventFieldList unknown = EventFor(101, PlainEvent("u", L"X"));
    unknown.ClientHandle = 9999;
    Notify({EventFor(101, PlainEvent("x", L"X")), EventFor(101, PlainEvent("y", L"Y")),
            EventFor(101, PlainEvent("z", L"Z")), EventFor(101, PlainEvent("w", L"W")),
            EventFor(101, PlainEvent("v", L"V")), unknown});
    EXPECT_EQ(sink_.Count(), before);
    std::vector<uint32_t> collected;
    for (const auto* record : events_->RefreshHandler()->GetRecordsInTimeOrder())
        collected.push_back(record->alarmItemHandle);
    EXPECT_EQ(collected, (std::vector<uint32_t>{12, 13}));

    // Live: one telegram with the alarms in event order; all dropped, none.
    events_->RefreshHandler()->StopRefresh();
    Notify({EventFor(101, PlainEvent("y2", L"Y")), EventFor(101, PlainEvent("z2", L"Z")),
            EventFor(101, PlainEvent("x2", L"X"))});
    const auto alarms = OnlyAlarmEvt(sink_, before);
    ASSERT_TRUE(alarms);
    ASSERT_EQ(alarms->Alarms.size(), 2u);
    EXPECT_EQ(alarms->Alarms[0]->FilterId, 13u);
    EXPECT_EQ(alarms->Alarms[1]->FilterId, 12u);
    Notify({EventFor(101, PlainEvent("z3", L"Z")), EventFor(101, PlainEvent("v3", L"V")), unknown});
    EXPECT_EQ(sink_.Count(), before + 1);
}

TEST_F(EventNotificationPeerTest, TheRefreshOfThePeersAlarmIsAnsweredThenItsChangesAreSent) {
    Connect();
    SubscribeAndWait({HostItem(101, L"i=2253", {{1, L"", 1, kTankFilterId}})});
    const size_t before = sink_.Count();
    events_->ConditionRefresh(77);
    const auto answered = sink_.WaitFor<OPCUAQDX::UpdateRsp>(before);
    const auto update = Get<OPCUAQDX::UpdateRsp>(answered, 0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->RequestId, 77u);
    EXPECT_EQ(update->Result, 0u);
    EXPECT_FALSE(events_->RefreshHandler()->IsCollecting());
    // The peer saw ConditionRefresh on ConditionType for this subscription.
    const std::string refreshCall =
        "call ns=0;i=2782 ns=0;i=3875 UInt32:" + std::to_string(events_->SubscriptionId()) + "\n";
    EXPECT_NE(peer_.output().find(refreshCall), std::string::npos) << peer_.output();

    const size_t live = sink_.Count();
    DriveTank(70);
    const auto active = Get<OPCUAQDX::AlarmEvt>(sink_.WaitFor<OPCUAQDX::AlarmEvt>(live), 0);
    ASSERT_TRUE(active);
    ASSERT_EQ(active->Alarms.size(), 1u);
    const OPCUAQDX::Alarm& alarm = *active->Alarms[0];
    EXPECT_EQ(alarm.FilterId, kTankFilterId);
    EXPECT_EQ(alarm.dwState, 0x10001u);
    EXPECT_EQ(alarm.dwFlags, 0x5u);
    EXPECT_NE(alarm.Instance.find(L"Alarms.Tank"), std::wstring::npos);
    EXPECT_FALSE(alarm.EventId.empty());
    EXPECT_EQ(alarm.EventId.size() % 4, 0u);
    ASSERT_FALSE(alarm.ProcessTexts.empty());
    EXPECT_EQ(alarm.ProcessTexts[0]->Index, 0);
    EXPECT_FALSE(alarm.ProcessTexts[0]->Text.empty());

    const size_t activeSeen = sink_.Count();
    DriveTank(0);
    const auto back = Get<OPCUAQDX::AlarmEvt>(sink_.WaitFor<OPCUAQDX::AlarmEvt>(activeSeen), 0);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Alarms.size(), 1u);
    // The peer acknowledges the condition as it goes and keeps the
    // activation in a branch: by its own state, inactive and acknowledged.
    EXPECT_EQ(back->Alarms[0]->dwState, 0x10003u);
    EXPECT_EQ(back->Alarms[0]->dwFlags, 0x3u);

    // A second request holds live events back again and has its own answer.
    const size_t second = sink_.Count();
    events_->ConditionRefresh(78);
    const auto again = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(second), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->RequestId, 78u);
    EXPECT_EQ(again->Result, 0u);
}

// Messages of the server given up on: the host's diagnostics hear at once
// that events were lost, as of an overflow, and a refresh of korvex's own
// brings the image again, the peer's active alarm in it.
TEST_F(EventNotificationPeerTest, MessagesGivenUpOnAreToldAsLostAndTheImageIsRefreshed) {
    Connect();
    SubscribeAndWait({HostItem(101, L"i=2253", {{1, L"", 1, kTankFilterId}})});
    DriveTank(70);
    const size_t before = sink_.Count();
    events_->OnMessagesLost(5, 6, DateTime{});
    const auto sent = sink_.Since(before);
    ASSERT_FALSE(sent.empty());
    const auto told = Get<OPCUAQDX::AlarmEvt>(sent[0], 0);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->Alarms.empty());
    EXPECT_EQ(sink_.ErrorOf(sent[0]), static_cast<HRESULT>(0x809D0000));
    const auto update = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(before + 1), 0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->RequestId, CEventSubscription::kOwnRefreshRequest);
    EXPECT_EQ(update->Result, 0u);
    ASSERT_EQ(update->Alarms.size(), 1u);
    EXPECT_NE(update->Alarms[0]->Instance.find(L"Alarms.Tank"), std::wstring::npos);
}

// Two refreshes asked at once, the host's two or korvex's own beside the
// host's: the peer makes them one after the other, and each request has
// one answer whose image holds the peer's active alarm.
TEST_F(EventNotificationPeerTest, RefreshesAskedAtOnceAreEachAnsweredOnceWithTheAlarm) {
    Connect();
    SubscribeAndWait({HostItem(101, L"i=2253", {{1, L"", 1, kTankFilterId}})});
    DriveTank(70);
    struct Case {
        const char* what;
        bool own;  // the first is korvex's own, asked as after lost messages
    };
    for (const Case c : {Case{"host and host", false}, Case{"own and host", true}}) {
        SCOPED_TRACE(c.what);
        const size_t before = sink_.Count();
        const uint32_t first = c.own ? CEventSubscription::kOwnRefreshRequest : 7;
        std::thread other;
        if (c.own)
            events_->OnMessagesLost(5, 6, DateTime{});
        else
            other = std::thread([this] { events_->ConditionRefresh(7); });
        events_->ConditionRefresh(8);
        if (other.joinable())
            other.join();
        auto answered = [&](uint32_t requestId) {
            std::vector<std::shared_ptr<OPCUAQDX::UpdateRsp>> found;
            for (const auto& telegram : sink_.Since(before))
                for (const auto& function : telegram->Functions)
                    if (auto update = std::dynamic_pointer_cast<OPCUAQDX::UpdateRsp>(function);
                        update && update->RequestId == requestId)
                        found.push_back(update);
            return found;
        };
        ASSERT_TRUE(Eventually([&] { return !answered(first).empty() && !answered(8).empty(); }));
        for (const uint32_t requestId : {first, 8u}) {
            SCOPED_TRACE(requestId);
            const auto updates = answered(requestId);
            ASSERT_EQ(updates.size(), 1u);
            EXPECT_EQ(updates[0]->Result, 0u);
            ASSERT_EQ(updates[0]->Alarms.size(), 1u);
            EXPECT_NE(updates[0]->Alarms[0]->Instance.find(L"Alarms.Tank"), std::wstring::npos);
        }
        EXPECT_FALSE(events_->RefreshHandler()->IsCollecting());
    }
}

TEST_F(EventNotificationPeerTest, ARefreshEndsWithTheLastItemsEndAndOrdersItsEventsByTime) {
    Connect();
    SubscribeAndWait({HostItem(101, L"s=Alarms", {{1, L"A", 1, 21}}), HostItem(102, L"s=Events", {{1, L"A", 1, 22}})});
    // As a refresh the test runs itself: the peer is not asked, so only the
    // test's events arrive.
    events_->RefreshHandler()->StartRefresh(55);
    const size_t before = sink_.Count();
    auto condition = [](const std::string& id, int64_t time, bool active, const std::wstring& name = L"Tank") {
        ReceivedEvent::Fields fields = PlainEvent(id, L"A", time);
        fields.push_back({L"ConditionId", NodeId(StringNodeId(1, name))});
        fields.push_back({L"Retain", Boolean(true)});
        fields.push_back({L"ActiveState/Id", Boolean(active)});
        fields.push_back({L"AckedState/Id", Boolean(false)});
        return fields;
    };
    const ReceivedEvent::Fields end = {{L"EventId", Bytes("end")},
                                       {L"EventType", NodeId(Opc::Ua::CNodeId(0, RefreshEndEventType))}};
    // Later by time but first to arrive; the same state again with new
    // events (the host takes the newest to acknowledge); a change.
    Notify({EventFor(101, condition("c3", 30, true)), EventFor(101, condition("c1", 10, true)),
            EventFor(102, condition("c2", 20, true)), EventFor(102, PlainEvent("p", L"A", 5)),
            EventFor(101, condition("d1", 15, false, L"Other")), EventFor(101, condition("d2", 25, true, L"Other")),
            EventFor(101, end)});
    EXPECT_EQ(sink_.Count(), before);
    EXPECT_TRUE(events_->RefreshHandler()->IsCollecting());

    Notify({EventFor(102, end)});
    const auto sent = sink_.Since(before);
    ASSERT_EQ(sent.size(), 1u);
    const auto update = Get<OPCUAQDX::UpdateRsp>(sent[0], 0);
    const auto alarms = Get<OPCUAQDX::AlarmEvt>(sent[0], 1);
    ASSERT_TRUE(update);
    ASSERT_TRUE(alarms);
    EXPECT_EQ(update->RequestId, 55u);
    EXPECT_EQ(update->Result, 0u);
    std::vector<std::wstring> image;
    for (const auto& alarm : update->Alarms)
        image.push_back(alarm->EventId);
    std::vector<std::wstring> changes;
    for (const auto& alarm : alarms->Alarms)
        changes.push_back(alarm->EventId);
    // base64 of "c1", "d1"; of "p", "c2", "d2", "c3".
    EXPECT_EQ(image, (std::vector<std::wstring>{L"YzE=", L"ZDE="}));
    EXPECT_EQ(changes, (std::vector<std::wstring>{L"cA==", L"YzI=", L"ZDI=", L"YzM="}));
    EXPECT_FALSE(events_->RefreshHandler()->IsCollecting());
}

// A refresh shows each condition by its own event: a branch of it, even
// one earlier by time, is no image of the condition and no change after it.
TEST_F(EventNotificationPeerTest, ARefreshShowsTheConditionNotItsBranches) {
    Connect();
    SubscribeAndWait({HostItem(101, L"s=Alarms", {{1, L"A", 1, 21}})});
    events_->RefreshHandler()->StartRefresh(56);
    const size_t before = sink_.Count();
    auto tank = [](const std::string& id, int64_t time, const Opc::Ua::CNodeId& branch, bool acked, bool active) {
        ReceivedEvent::Fields fields = PlainEvent(id, L"A", time);
        fields.push_back({L"ConditionId", NodeId(StringNodeId(1, L"Alarms.Tank"))});
        fields.push_back({L"BranchId", NodeId(branch)});
        fields.push_back({L"Retain", Boolean(true)});
        fields.push_back({L"AckedState/Id", Boolean(acked)});
        fields.push_back({L"ActiveState/Id", Boolean(active)});
        return fields;
    };
    const ReceivedEvent::Fields end = {{L"EventId", Bytes("end")},
                                       {L"EventType", NodeId(Opc::Ua::CNodeId(0, RefreshEndEventType))}};
    // The branch keeps an activation still to be acknowledged; the
    // condition itself went and was acknowledged since.
    Notify({EventFor(101, tank("b1", 10, StringNodeId(1, L"Branch 1"), false, true)),
            EventFor(101, tank("m1", 20, Opc::Ua::CNodeId(), true, false)), EventFor(101, end)});
    const auto sent = sink_.Since(before);
    ASSERT_EQ(sent.size(), 1u);
    const auto update = Get<OPCUAQDX::UpdateRsp>(sent[0], 0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->RequestId, 56u);
    ASSERT_EQ(update->Alarms.size(), 1u);
    EXPECT_EQ(update->Alarms[0]->EventId, L"bTE=");  // base64 of "m1"
    EXPECT_EQ(update->Alarms[0]->dwState, 0x10003u);
    EXPECT_EQ(sent[0]->Functions.size(), 1u) << "no change follows the image";
    ConditionStateBits remembered;
    ASSERT_TRUE(events_->EventHandler()->FindConditionState(StringNodeId(1, L"Alarms.Tank"), remembered));
    EXPECT_FALSE(remembered.IsActive());
}

// The peer keeps an activation nobody acknowledged before the tank went as
// a branch of its alarm, and a second operator station acknowledges that
// branch: the host, which shows the condition, hears of neither, and the
// row it acknowledges with stays the condition's own newest event.
TEST_F(EventNotificationPeerTest, ABranchAcknowledgedAtAnotherStationNeverTakesTheConditionsRow) {
    Connect();
    SubscribeAndWait({HostItem(101, L"i=2253", {{1, L"", 1, kTankFilterId}})});
    const size_t before = sink_.Count();
    events_->ConditionRefresh(79);
    ASSERT_TRUE(sink_.WaitFor<OPCUAQDX::UpdateRsp>(before));
    const size_t live = sink_.Count();
    std::string output;
    ASSERT_EQ(pexol::test::RunPeerScript("acknowledge-branch.js", "'" + peer_.endpointUrl() + "'", output), 0)
        << output;
    ASSERT_NE(output.find("status: Good"), std::string::npos) << output;
    // The tank comes again; its event is the last the test waits for.
    DriveTank(80);
    std::vector<std::shared_ptr<OPCUAQDX::Alarm>> alarms;
    ASSERT_TRUE(Eventually([&] {
        alarms.clear();
        for (const auto& telegram : sink_.Holding<OPCUAQDX::AlarmEvt>(live))
            for (const auto& function : telegram->Functions)
                if (auto evt = std::dynamic_pointer_cast<OPCUAQDX::AlarmEvt>(function))
                    alarms.insert(alarms.end(), evt->Alarms.begin(), evt->Alarms.end());
        return !alarms.empty() && !alarms.back()->ProcessTexts.empty() &&
               alarms.back()->ProcessTexts[0]->Text.find(L"80.000") != std::wstring::npos;
    }));
    std::vector<uint32_t> states;
    for (const auto& alarm : alarms)
        states.push_back(alarm->dwState);
    // Came, went and acknowledged by the server as it went (by its own
    // state, which says both), came again.
    EXPECT_EQ(states, (std::vector<uint32_t>{0x10001, 0x10003, 1}));
}

TEST_F(EventNotificationPeerTest, AnItemMadeDuringARefreshOrNotGoodDoesNotHoldItOpen) {
    Connect();
    SubscribeAndWait({HostItem(101, L"i=2253", {{1, L"A", 1, 21}})});
    std::shared_ptr<CEventSubscription::EventItemData> uncertain;
    ASSERT_TRUE(events_->FindEventItem(events_->FindClientHandle(101), uncertain));
    uncertain->m_status = Opc::Ua::CStatusCode(0x40000000);
    const size_t before = sink_.Count();
    events_->ConditionRefresh(61);
    SubscribeAndWait({HostItem(102, L"s=Events", {{1, L"A", 1, 22}})});
    std::shared_ptr<CEventSubscription::EventItemData> late;
    ASSERT_TRUE(events_->FindEventItem(events_->FindClientHandle(102), late));
    // The peer's end event may come before the late item exists; a refresh
    // still open now was open when the item was made, and the item is no
    // part of it.
    if (sink_.Since(before).empty()) {
        EXPECT_EQ(late->m_refreshEndsAwaited, 0);
    }
    // Either way the refresh ends, and nothing holds it open after.
    const auto update = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(before), 0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->RequestId, 61u);
    EXPECT_EQ(update->Result, 0u);
    EXPECT_FALSE(events_->RefreshHandler()->IsCollecting());
}

TEST_F(EventNotificationPeerTest, AnUpdateReqThatCannotBeCalledIsAnsweredFailedAtOnce) {
    struct Case {
        const char* name;
        bool activate;
    };
    for (const Case c : {Case{"before any SubscribeReq", true}, Case{"without a session", false}}) {
        SCOPED_TRACE(c.name);
        Connect({}, c.activate);
        const size_t before = sink_.Count();
        events_->ConditionRefresh(90);
        const auto sent = sink_.Since(before);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0]->Functions.size(), 1u);
        const auto update = Get<OPCUAQDX::UpdateRsp>(sent[0], 0);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->RequestId, 90u);
        EXPECT_EQ(update->Result, kFailed);
        EXPECT_TRUE(update->Alarms.empty());
        events_.reset();
        connection_.Release();
    }
}

// Field lists whose values do not match the item's select clauses: an
// overflow event of a server that sends it with one field, its type's
// NodeId, is the loss it names; any other is the server's fault. Neither is
// read by position into a row, and neither makes an error of ours.
TEST_F(EventNotificationPeerTest, FieldListsThatDoNotMatchTheSelectClausesMakeNoRow) {
    Connect();
    SubscribeAndWait({HostItem(101, L"s=Alarms", {{1, L"X", 1, 11}})});
    events_->RefreshHandler()->StopRefresh();
    auto list = [&](std::vector<Opc::Ua::CVariant> values) {
        Opc::Ua::CEventFieldList fields;
        fields.ClientHandle = events_->FindClientHandle(101);
        fields.EventFields = Opc::Ua::BuiltInArray<Opc::Ua::CVariant>(values);
        return fields;
    };
    const Opc::Ua::CVariant overflowType = NodeId(Opc::Ua::CNodeId(0, 3035));
    struct Case {
        const char* what;
        Opc::Ua::CEventFieldList fields;
        HRESULT reason;  // of the one telegram; S_FALSE: none is sent
        const char* trace;
    };
    const Case cases[] = {
        {"an overflow event of one field", list({overflowType}), static_cast<HRESULT>(0x809D0000),
         "the server's event queue of '1 : Alarms' overflowed, events were lost"},
        {"an overflow event of fewer fields", list({Bytes("id"), overflowType, String(L"X")}),
         static_cast<HRESULT>(0x809D0000), "the server's event queue of '1 : Alarms' overflowed, events were lost"},
        {"fewer fields, none the overflow type", list({Bytes("id"), String(L"X")}), S_FALSE,
         "the server sent 2 event fields for the "},
        {"no fields", list({}), S_FALSE, "the server sent 0 event fields for the "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = sink_.Count();
        CapturedPrints prints;
        Notify({c.fields, EventFor(101, PlainEvent("x", L"X"))});
        const std::string printed = prints.Take();
        EXPECT_EQ(CountOf(printed, c.trace), 1u) << printed;
        EXPECT_EQ(printed.find("EXCEPTION"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
        // The well-formed event beside it is the one row. The connection's
        // state telegram, which a slow start may bring this late, says
        // nothing of the field lists.
        auto sent = sink_.Since(before);
        std::erase_if(sent, [](const auto& telegram) { return Get<OPCUAQDX::ConnectionStateEvt>(telegram, 0); });
        ASSERT_EQ(sent.size(), 1u);
        const auto alarms = Get<OPCUAQDX::AlarmEvt>(sent[0], 0);
        ASSERT_TRUE(alarms);
        ASSERT_EQ(alarms->Alarms.size(), 1u);
        EXPECT_EQ(alarms->Alarms[0]->FilterId, 11u);
        EXPECT_EQ(sink_.ErrorOf(sent[0]), c.reason == S_FALSE ? S_OK : c.reason);
    }
}

// The peer as the host's own local server: reached by this computer's name
// and named as that server.
class OwnLocalServerNotificationPeerTest : public EventNotificationPeerTest {
protected:
    OwnLocalServerNotificationPeerTest() {
        peerOptions_.appName = "Tessaro OPC UA Server for Pexol";
        peerOptions_.extra = {"--host-name"};
    }
};

TEST_F(OwnLocalServerNotificationPeerTest, ItsAlarmsAreRememberedButReachTheHostOnlyWithARefresh) {
    Connect();
    ASSERT_TRUE(Connection().IsOwnLocalServer()) << peer_.endpointUrl();
    SubscribeAndWait({HostItem(101, L"i=2253", {{1, L"", 1, kTankFilterId}})});
    const size_t before = sink_.Count();
    events_->ConditionRefresh(81);
    const auto first = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(before), 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Result, 0u);
    EXPECT_TRUE(first->Alarms.empty());

    // Driven active: converted, so its state is remembered, but not sent.
    DriveTank(70);
    const Opc::Ua::CNodeId tank = StringNodeId(1, L"Alarms.Tank");
    EXPECT_TRUE(Eventually([&] {
        ConditionStateBits bits;
        return events_->EventHandler()->FindConditionState(tank, bits) && bits.IsActive();
    }));

    // The next refresh brings it to the host with its answer.
    const size_t second = sink_.Count();
    events_->ConditionRefresh(82);
    const auto refreshed = Get<OPCUAQDX::UpdateRsp>(sink_.WaitFor<OPCUAQDX::UpdateRsp>(second), 0);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->RequestId, 82u);
    EXPECT_EQ(refreshed->Result, 0u);
    ASSERT_EQ(refreshed->Alarms.size(), 1u);
    EXPECT_EQ(refreshed->Alarms[0]->FilterId, kTankFilterId);
    EXPECT_NE(refreshed->Alarms[0]->Instance.find(L"Alarms.Tank"), std::wstring::npos);
    for (const auto& telegram : sink_.Since(before))
        for (const auto& function : telegram->Functions)
            EXPECT_FALSE(std::dynamic_pointer_cast<OPCUAQDX::AlarmEvt>(function));
}

}  // namespace
}  // namespace QvDAS::test
