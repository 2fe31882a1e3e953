// Subscriptions against the node-opcua test peer: a thousand data items at
// 100 ms, the publish target following the active subscriptions, an event
// item with a select clause, items added, modified and removed while
// publishing, and the peer going away and coming back.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "PeerProcess.h"
#include "SubscriptionTestSupport.h"
#include "uasdk/client/ServiceSets.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/MonitoredItemModifyRequest.h"
#include "uasdk/encoding/generated/MonitoredItemModifyResult.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"

namespace Opc::Ua::Sdk::Client::test {
namespace {

using pexol::test::PeerProcess;

constexpr int kExtras = 1000;
constexpr uint32_t kServerObject = 2253;
constexpr uint32_t kBaseEventType = 2041;
constexpr uint32_t kExclusiveLimitAlarmType = 9341;

class SubscriptionPeerTest : public SubscriptionModuleTest {
protected:
    void SetUp() override {
        options_.changing = kExtras;
        options_.pki = (folder_.folder() / "peer-pki").string();
        peer_.start(options_);
        StartModule();
        client_ = MakeClient(Wide(peer_.endpointUrl()));
        session_ = Activated();
        manager_ = std::dynamic_pointer_cast<CSubscriptionMgt>(session_->get_SubscriptionMgt());
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        if (session_)
            session_->Close(true);
        manager_.reset();
        session_.reset();
        client_.reset();
        SubscriptionModuleTest::TearDown();
    }
    std::shared_ptr<CClientSession> Activated() {
        CEndpointDescription none;
        for (const CEndpointDescription& e : client_->GetEndpoints(L"", {}, {})) {
            if (e.SecurityMode == 1)
                none = e;
        }
        uint32_t status = 0;
        bool untrusted = false;
        auto session = client_->CreateSession(status, untrusted, L"subscription test",
                                              std::make_shared<CEndpointDescription>(none), 600000000, 0);
        EXPECT_EQ(status, 0u);
        session->Activate({}, nullptr, nullptr);
        return std::dynamic_pointer_cast<CClientSession>(session);
    }
    // The subscription's items on Dynamic.Double (handle 1) and on the
    // first n extras (handles 2 and up), all accepted.
    std::shared_ptr<ISubscription> Subscribed(const std::shared_ptr<ISubscriber>& subscriber, int extras) {
        auto subscription = manager_->CreateSubscription(SubscriptionRequest(100), subscriber);
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(Node(1, L"Dynamic.Double"), 1, 100));
        for (int i = 0; i < extras; ++i)
            items.push_back(DataItem(Node(1, L"Dynamic.Extra." + std::to_wstring(i)), 2 + i, 100));
        const auto results = subscription->CreateMonitoredItems(2, items);
        EXPECT_EQ(results->size(), items.size());
        for (const CMonitoredItemCreateResult& result : *results)
            EXPECT_EQ(result.StatusCode, 0u);
        return subscription;
    }
    // The target reached and every request of it held by the peer.
    bool Pipelined(uint32_t target) {
        return Eventually([&] {
            return manager_->GetPublishTarget() == target &&
                   manager_->GetOutstandingPublishCount() == static_cast<int32_t>(target);
        });
    }

    PeerProcess::Options options_;
    PeerProcess peer_;
    std::shared_ptr<IClient> client_;
    std::shared_ptr<CClientSession> session_;
    std::shared_ptr<CSubscriptionMgt> manager_;
};

// Each outstanding Publish blocks a worker: the test pool holds the largest
// target of these tests beside the session's other tasks.
TEST_F(SubscriptionPeerTest, TheTestPoolCoversThePublishTargetAndTheSessionTasks) {
    EXPECT_EQ(Pool().max, static_cast<uint32_t>(kTestPoolMaxSize));
    EXPECT_GE(Pool().max, RequiredThreadPoolMaxSize(kLargestTestPublishTarget, 1, 0));
}

TEST_F(SubscriptionPeerTest, AThousandItemsAt100msAllDeliverAndTheTargetIsActiveSubscriptionsPlusOne) {
    auto subscriber = std::make_shared<RecordingSubscriber>();
    auto first = manager_->CreateSubscription(SubscriptionRequest(100), subscriber);
    EXPECT_EQ(first->get_RevisedPublishingInterval(), 100.0);
    // No accepted item yet: nothing to publish for.
    EXPECT_EQ(manager_->GetPublishTarget(), 0u);
    EXPECT_EQ(manager_->GetOutstandingPublishCount(), 0);

    CEncodeableArray<CMonitoredItemCreateRequest> items;
    for (int i = 0; i < kExtras; ++i)
        items.push_back(DataItem(Node(1, L"Dynamic.Extra." + std::to_wstring(i)), 1 + i, 100));
    const auto results = first->CreateMonitoredItems(2, items);
    ASSERT_EQ(results->size(), static_cast<size_t>(kExtras));
    for (const CMonitoredItemCreateResult& result : *results)
        ASSERT_EQ(result.StatusCode, 0u);
    ASSERT_TRUE(Pipelined(2));

    // Every item delivers its first value and keeps changing.
    ASSERT_TRUE(Eventually([&] { return subscriber->HandlesSeen() == static_cast<size_t>(kExtras); }));
    ASSERT_TRUE(Eventually([&] {
        for (uint32_t handle = 1; handle <= static_cast<uint32_t>(kExtras); ++handle) {
            if (subscriber->CountOf(handle) < 3)
                return false;
        }
        return true;
    }));
    const CDataValue last = subscriber->Last(kExtras);
    EXPECT_EQ(last.Value.GetBuiltInType(), BuiltInType_Double);
    EXPECT_GE(last.Value.GetDouble(), kExtras - 1);

    // Two more active subscriptions: four requests in flight.
    auto second = Subscribed(subscriber, 0);
    auto third = Subscribed(subscriber, 0);
    EXPECT_TRUE(Pipelined(4));
    EXPECT_EQ(manager_->GetActiveSubscriptionCount(), 3);
    // One inactive subscription adds nothing.
    manager_->CreateSubscription(SubscriptionRequest(100), subscriber);
    EXPECT_TRUE(Pipelined(4));
}

std::string TypesSeen(const std::vector<CEventFieldList>& events) {
    std::set<std::string> seen;
    for (const CEventFieldList& event : events) {
        if (event.EventFields.size() < 2 || event.EventFields[0].GetBuiltInType() != BuiltInType_NodeId)
            continue;
        std::string text = std::to_string(event.EventFields[0].GetNodeId().GetNamespaceIndex()) + ":" +
                           std::to_string(event.EventFields[0].GetNodeId().GetNumeric()) + "/";
        if (event.EventFields[1].GetBuiltInType() == BuiltInType_String)
            text += winapi::WideToUtf8(event.EventFields[1].GetString());
        seen.insert(text);
    }
    std::string all;
    for (const std::string& text : seen)
        all += " " + text;
    return all;
}

// An event item on the Server object with a select clause: the Events
// object's ticks and the condition events of the level alarm.
TEST_F(SubscriptionPeerTest, AnEventItemReceivesTheTicksAndTheAlarmsConditionEvents) {
    auto subscriber = std::make_shared<RecordingSubscriber>();
    auto subscription = manager_->CreateSubscription(SubscriptionRequest(100), subscriber);
    auto filter = std::make_shared<CEventFilter>();
    for (const wchar_t* field : {L"EventType", L"SourceName", L"Message", L"Severity"}) {
        CSimpleAttributeOperand operand;
        operand.TypeDefinitionId = CNodeId(0, kBaseEventType);
        operand.BrowsePath.push_back(CQualifiedName(0, field));
        operand.AttributeId = 13;
        filter->SelectClauses.push_back(operand);
    }
    CMonitoredItemCreateRequest item;
    item.ItemToMonitor.NodeId = CNodeId(0, kServerObject);
    item.ItemToMonitor.AttributeId = 12;
    item.MonitoringMode = 2;
    item.RequestedParameters.ClientHandle = 77;
    item.RequestedParameters.QueueSize = 100;
    item.RequestedParameters.Filter.SetEncodeable(filter);
    CEncodeableArray<CMonitoredItemCreateRequest> items;
    items.push_back(item);
    ASSERT_EQ(subscription->CreateMonitoredItems(0, items)->at(0).StatusCode, 0u);

    bool tick = false;
    bool alarm = false;
    // The sine behind the alarm passes its limits within one 10-s period.
    ASSERT_TRUE(Eventually([&] {
        for (const CEventFieldList& event : subscriber->Events()) {
            EXPECT_EQ(event.ClientHandle, 77u);
            if (event.EventFields.size() != 4)
                return false;
            const CVariant& type = event.EventFields[0];
            if (type.GetBuiltInType() != BuiltInType_NodeId)
                continue;
            if (type.GetNodeId() == CNodeId(0, kExclusiveLimitAlarmType))
                alarm = alarm || event.EventFields[1].GetString().ends_with(L"Double");
            if (event.EventFields[2].GetBuiltInType() == BuiltInType_LocalizedText &&
                event.EventFields[2].GetLocalizedText().GetText().rfind(L"tick ", 0) == 0)
                tick = true;
        }
        return tick && alarm;
    })) << subscriber->Events().size()
        << " events, tick " << tick << ", alarm " << alarm << ", first type "
        << (subscriber->Events().empty() ? -1 : subscriber->Events()[0].EventFields.at(0).GetBuiltInType())
        << ", fields " << (subscriber->Events().empty() ? 0 : subscriber->Events()[0].EventFields.size())
        << TypesSeen(subscriber->Events());
}

// Items come and go through the subscription while it publishes: the
// counts and the events follow what the server accepted and deleted; a
// modification through the service set changes no count.
TEST_F(SubscriptionPeerTest, ItemsAddedModifiedAndRemovedWhilePublishing) {
    auto subscriber = std::make_shared<RecordingSubscriber>();
    auto subscription =
        std::dynamic_pointer_cast<CSubscription>(manager_->CreateSubscription(SubscriptionRequest(100), subscriber));
    const auto log = utils::create_shared_object<SubscriptionEventLog>();
    ASSERT_TRUE(log->subscribe(subscription->SharedFromThis<utils::INotifier>()));
    CEncodeableArray<CMonitoredItemCreateRequest> first;
    first.push_back(DataItem(Node(1, L"Dynamic.Double"), 1, 100));
    const uint32_t firstId = subscription->CreateMonitoredItems(2, first)->at(0).MonitoredItemId;
    ASSERT_TRUE(Eventually([&] { return log->Events().size() == 1; }));
    EXPECT_EQ(log->Events()[0], (std::pair<int32_t, int32_t>{1, 1}));
    ASSERT_TRUE(Pipelined(2));
    ASSERT_TRUE(Eventually([&] { return subscriber->CountOf(1) >= 2; }));

    // One accepted, one refused: counted as 1 of 2 more, no event (the
    // subscription was monitoring already).
    CEncodeableArray<CMonitoredItemCreateRequest> more;
    more.push_back(DataItem(Node(1, L"Dynamic.Extra.5"), 10, 100));
    more.push_back(DataItem(Node(1, L"No.Such.Node"), 11, 100));
    const auto added = subscription->CreateMonitoredItems(2, more);
    EXPECT_EQ(added->at(0).StatusCode, 0u);
    EXPECT_NE(added->at(1).StatusCode, 0u);
    EXPECT_EQ(subscription->GetMonitoredItemCount(), 2u);
    EXPECT_EQ(subscription->GetRequestedMonitoredItemCount(), 3u);
    ASSERT_TRUE(Eventually([&] { return subscriber->CountOf(10) >= 2; }));

    // The service set's modification: accepted, no count changes.
    CModifyMonitoredItemsRequest modify;
    modify.SubscriptionId = subscription->get_SubscriptionId();
    modify.TimestampsToReturn = 2;
    CMonitoredItemModifyRequest change;
    change.MonitoredItemId = added->at(0).MonitoredItemId;
    change.RequestedParameters.ClientHandle = 12;
    change.RequestedParameters.SamplingInterval = 200;
    change.RequestedParameters.QueueSize = 1;
    modify.ItemsToModify.push_back(change);
    const auto modified = session_->get_SvcSetMonitoredItem()->ModifyMonitoredItems(modify);
    ASSERT_EQ(modified->Results.size(), 1u);
    EXPECT_EQ(modified->Results[0].StatusCode, 0u);
    EXPECT_EQ(modified->Results[0].RevisedSamplingInterval, 200.0);
    ASSERT_TRUE(Eventually([&] { return subscriber->CountOf(12) >= 2; }));
    EXPECT_EQ(subscription->GetMonitoredItemCount(), 2u);
    EXPECT_EQ(subscription->GetRequestedMonitoredItemCount(), 3u);

    // Deleting one of two, then an unknown id, then the last one.
    BuiltInArray<uint32_t> ids;
    ids.push_back(added->at(0).MonitoredItemId);
    EXPECT_EQ(subscription->DeleteMonitoredItems(ids)->at(0).GetCode(), 0u);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(subscription->GetMonitoredItemCount(), 1u);
    ids.push_back(999999);
    EXPECT_NE(subscription->DeleteMonitoredItems(ids)->at(0).GetCode(), 0u);
    EXPECT_EQ(subscription->GetMonitoredItemCount(), 1u);
    EXPECT_EQ(log->Events().size(), 1u);
    ids.push_back(firstId);
    EXPECT_EQ(subscription->DeleteMonitoredItems(ids)->at(0).GetCode(), 0u);
    ASSERT_EQ(subscription->GetMonitoredItemCount(), 0u);
    EXPECT_EQ(subscription->GetMonitoringState(), MonitoringStateStopped);
    ASSERT_TRUE(Eventually([&] { return log->Events().size() == 2; }));
    EXPECT_EQ(log->Events()[1], (std::pair<int32_t, int32_t>{0, 1}));
    // Nothing left to publish for: the requests drain.
    EXPECT_TRUE(Pipelined(0));

    // Monitoring again: one event, publishing comes back.
    CEncodeableArray<CMonitoredItemCreateRequest> again;
    again.push_back(DataItem(Node(1, L"Dynamic.Double"), 20, 100));
    subscription->CreateMonitoredItems(2, again);
    ASSERT_TRUE(Eventually([&] { return log->Events().size() == 3; }));
    EXPECT_EQ(log->Events()[2], (std::pair<int32_t, int32_t>{1, 2}));
    EXPECT_TRUE(Pipelined(2));
    EXPECT_TRUE(Eventually([&] { return subscriber->CountOf(20) >= 2; }));
}

// The peer goes away and comes back on the same port. With reconnect mode
// false the lost session empties the table; the reactivated session does
// not publish by itself; the subscriber's own new subscription brings the
// values back.
TEST_F(SubscriptionPeerTest, AfterThePeerRestartsTheSubscriberSubscribesAgainAndValuesFlow) {
    const auto states = utils::create_shared_object<StateLog>();
    ASSERT_TRUE(states->subscribe(std::static_pointer_cast<utils::INotifier>(session_)));
    session_->SetAutoReconnect(true, 200, false);
    auto subscriber = std::make_shared<RecordingSubscriber>();
    Subscribed(subscriber, 3);
    ASSERT_TRUE(Pipelined(2));
    ASSERT_TRUE(Eventually([&] { return subscriber->CountOf(1) >= 2; }));

    options_.port = peer_.port();
    peer_.stop();
    ASSERT_TRUE(Eventually([&] { return !states->States().empty(); }));
    EXPECT_EQ(states->States()[0], SessionStateConnectionLost);
    ASSERT_TRUE(Eventually([&] { return manager_->GetSubscriptions().empty(); }));
    EXPECT_TRUE(Pipelined(0));

    peer_.start(options_);
    // Announced on a pool thread after the state is set.
    ASSERT_TRUE(Eventually([&] {
        const std::vector<int32_t> announced = states->States();
        return announced.back() == SessionStateActivated;
    }));
    EXPECT_EQ(session_->get_SessionState(), SessionStateActivated);
    // Lost (announced again by each failing call), then activated once.
    const std::vector<int32_t> announced = states->States();
    EXPECT_EQ(announced.back(), SessionStateActivated);
    EXPECT_EQ(std::count(announced.begin(), announced.end(), SessionStateActivated), 1);
    // Back in state 2, the manager has nothing to publish for.
    EXPECT_EQ(manager_->GetPublishTarget(), 0u);
    EXPECT_EQ(manager_->GetOutstandingPublishCount(), 0);

    subscriber->Clear();
    Subscribed(subscriber, 3);
    EXPECT_TRUE(Pipelined(2));
    EXPECT_TRUE(Eventually([&] {
        for (uint32_t handle = 1; handle <= 4; ++handle) {
            if (subscriber->CountOf(handle) < 2)
                return false;
        }
        return true;
    }));
}

// A Publish answer the peer loses on its way while it keeps the message
// (its "lose-answers") is no loss: once the round that waited for it has
// ended, the message is asked for again and goes on in its place, the
// answers after it behind it; the subscriber hears of no lost message.
TEST_F(SubscriptionPeerTest, AnAnswerLostOnTheWireIsAskedForAgainAndGoesOnInItsPlace) {
    auto subscriber = std::make_shared<RecordingSubscriber>();
    auto subscription = Subscribed(subscriber, 0);
    ASSERT_TRUE(Pipelined(2));
    ASSERT_TRUE(Eventually([&] { return subscriber->Total() >= 5; }));
    peer_.loseAnswers(1);
    ASSERT_TRUE(Eventually([&] { return peer_.output().find("lost the answer with message") != std::string::npos; }))
        << peer_.output();
    // The answers after the lost one wait for it: they go on once it came
    // again.
    const size_t atTheLoss = subscriber->Total();
    ASSERT_TRUE(Eventually([&] { return subscriber->Total() >= atTheLoss + 20; }));
    std::string previous;
    for (const std::string& heard : subscriber->Heard()) {
        EXPECT_EQ(heard.find("lost"), std::string::npos) << heard;
        if (heard.rfind("values published at ", 0) != 0)
            continue;
        const std::string time = heard.substr(20);
        EXPECT_TRUE(previous.empty() || time.size() > previous.size() ||
                    (time.size() == previous.size() && time >= previous))
            << time << " after " << previous;
        previous = time;
    }
}

// A server may delete a subscription without a word (open62541 does so when
// its lifetime ran out while no Publish request was queued, and answers no
// BadNoSubscription while the session holds another). The peer does the
// same to the 1 s subscription: quiet beyond its keep-alive time while the
// 100 ms one goes on, it is asked about, found gone and ended (its
// subscriber makes it again), and the other's values keep coming.
TEST_F(SubscriptionPeerTest, ASubscriptionTheServerDeletedWithoutAWordIsNoticedAndTheOthersGoOn) {
    const auto make = [&](double intervalMs, const std::shared_ptr<ISubscriber>& subscriber, uint32_t handle,
                          const std::wstring& node) {
        CCreateSubscriptionRequest request = SubscriptionRequest(intervalMs);
        request.RequestedMaxKeepAliveCount = 3;
        auto subscription = manager_->CreateSubscription(request, subscriber);
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(Node(1, node), handle, intervalMs));
        const auto results = subscription->CreateMonitoredItems(2, items);
        EXPECT_EQ(results->size(), 1u);
        return subscription;
    };
    auto fast = std::make_shared<RecordingSubscriber>();
    auto slow = std::make_shared<RecordingSubscriber>();
    make(100, fast, 1, L"Dynamic.Double");
    auto ended = make(1000, slow, 2, L"Dynamic.Extra.0");
    ASSERT_EQ(ended->get_RevisedPublishingInterval(), 1000.0);
    const uint32_t endedId = ended->get_SubscriptionId();
    ASSERT_TRUE(Eventually([&] { return fast->CountOf(1) > 0 && slow->CountOf(2) > 0; }));

    peer_.endSilently(1000);
    ASSERT_TRUE(Eventually([&] { return !slow->Heard().empty() && slow->Heard().back().rfind("ended", 0) == 0; }))
        << peer_.output();
    EXPECT_EQ(slow->Heard().back(), "ended 80280000");  // BadSubscriptionIdInvalid, the answer to the question
    EXPECT_EQ(manager_->FindSubscription(endedId), nullptr);
    // One subscription left: its target, and its values flow on.
    EXPECT_TRUE(Pipelined(2));
    fast->Clear();
    EXPECT_TRUE(Eventually([&] { return fast->CountOf(1) >= 3; }));
}

}  // namespace
}  // namespace Opc::Ua::Sdk::Client::test
