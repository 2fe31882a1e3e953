// The event subscription of a connection against the test peer, the
// service's objects in this process: host requests queued on it, answered
// through the connection's callback, with what the peer was asked recorded
// on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ResourceMgt.h"
#include "platform/atl/Atl.h"
#include "service/alarms/AlarmManager.h"
#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/EventSubscription.h"
#include "service/alarms/UaEventTypeHandler.h"
#include "service/alarms/UaRefreshHandler.h"
#include "service/core/KorvexConnection.h"
#include "service/texts/Telegram.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/service/alarms/SessionDoubles.h"
#include "tests/service/alarms/TelegramRecorder.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerProcess.h"
#include "tests/uasdk/client/ClientTestSupport.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/ReadValueId.h"
#include "uasdk/nodes/INamespace.h"
#include "uasdk/nodes/IType.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::Sdk::Client::test::Wide;

// Client handle under which SetUp registers the telegram variable; a fired result carries it back
// in dwClientHandle.
constexpr DWORD kTelegramHandle = 7;
// Per-item result of a refused item. It stands in ItemResults beside 0 for an accepted one, while
// the response's own Result can still be 0.
constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr uint32_t ExclusiveLimitAlarmTypeId = 9341;
// Compared before GetOfTypeNodeId is called, so that elements of a where clause with another
// operator are passed over.
constexpr int32_t OfTypeOperator = 14;
// The information model is asked by URI because its namespace index need not be the session's,
// which is 2 for the same types.
const std::wstring kPeerTypesUri = L"urn:pexol:test-peer:types";

// The telegrams the connection fires, decoded.
class TelegramSink final : public IConnectionCallback {
public:
    // One entry per variable result, not per call: the transaction is repeated for each result of
    // the same OnDataChange. The telegram may be null, and Collect steps over such entries.
    struct Fired {
        DWORD transaction;
        DWORD handle;
        DWORD quality;
        std::shared_ptr<OPCUAQDX::Telegram> telegram;
    };

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // The out pointer is already cleared here, so a refused interface leaves the caller with
        // null, as COM requires.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionCallback*>(this);
        // The pointer handed out carries a reference of its own, which the caller gives back
        // through Release.
        AddRef();
        return S_OK;
    }
    // The count starts at 1 and reaching 0 deletes nothing, because the sink is a plain member of
    // the fixture and lives exactly as long as it.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    // Results are decoded within the call, so nothing kept in fired_ points into the caller's
    // array. The lock spans the whole loop, hence a waiting test sees either none or all results
    // of one call.
    STDMETHODIMP OnDataChange(DWORD transaction, DWORD count, tagVARIABLERESULT* results) override {
        std::lock_guard lock(mutex_);
        for (DWORD i = 0; i < count; ++i) {
            fired_.push_back({transaction, results[i].dwClientHandle, results[i].dwQuality,
                              CAlarmManager::DecodeQdaTelegram(results[i].vaData)});
        }
        changed_.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }

    // The responses of the type fired so far, once there are at least n.
    template <class Response>
    std::vector<std::shared_ptr<Response>> WaitFor(size_t n) {
        std::unique_lock lock(mutex_);
        std::vector<std::shared_ptr<Response>> found;
        // The predicate is tested before the first wait, so telegrams fired before this call count
        // too. Counting starts at the beginning of the test: after one answer, the next is awaited
        // with n = 2. On a time-out the shorter list is returned, which is why callers assert the
        // size before indexing.
        changed_.wait_for(lock, kTestPatience, [&] {
            found = Collect<Response>();
            return found.size() >= n;
        });
        return found;
    }
    // Returns a copy, so the caller can look through it unlocked while further telegrams come in.
    std::vector<Fired> All() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    // Runs with mutex_ already held by WaitFor; locking it again here would be undefined for a
    // std::mutex. One telegram can hold several functions, and those of the wanted type come out
    // in firing order.
    template <class Response>
    std::vector<std::shared_ptr<Response>> Collect() {
        std::vector<std::shared_ptr<Response>> found;
        for (const Fired& f : fired_)
            if (f.telegram)
                for (const auto& function : f.telegram->Functions)
                    if (auto response = std::dynamic_pointer_cast<Response>(function))
                        found.push_back(response);
        return found;
    }

    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Fired> fired_;
};

// A host item on a notifier of the peer's namespace 1 unless told.
std::shared_ptr<OPCUAQDX::MonitoredItem> HostItem(uint32_t handle, const std::wstring& notifier,
                                                  const std::wstring& eventType = {}, uint32_t namespaceIndex = 1) {
    auto item = std::make_shared<OPCUAQDX::MonitoredItem>();
    item->ItemId = handle;
    item->NamespaceIndex = namespaceIndex;
    item->NotifierNode = notifier;
    // Without an event type the item has no filter entry at all, rather than a filter with an
    // empty condition.
    if (!eventType.empty()) {
        auto condition = std::make_shared<OPCUAQDX::FilterCondition>();
        condition->FieldName = L"EventType";
        condition->Value = eventType;
        auto filter = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
        filter->Conditions[1] = condition;
        item->Filters[1] = filter;
    }
    return item;
}

// The request id is what ties an answer to its request: tests compare it with the RequestId of the
// SubscribeRsp.
std::shared_ptr<OPCUAQDX::SubscribeReq> Subscribe(uint32_t requestId,
                                                  std::vector<std::shared_ptr<OPCUAQDX::MonitoredItem>> items) {
    auto request = std::make_shared<OPCUAQDX::SubscribeReq>();
    request->RequestId = requestId;
    request->Items = std::move(items);
    return request;
}

// Handles here are the host's item ids as given to HostItem, not the client handles the
// subscription assigns. An empty list is allowed and used by a test.
std::shared_ptr<OPCUAQDX::UnsubscribeReq> Unsubscribe(uint32_t requestId, std::vector<uint32_t> handles) {
    auto request = std::make_shared<OPCUAQDX::UnsubscribeReq>();
    request->RequestId = requestId;
    request->ItemIds = std::move(handles);
    return request;
}

class EventSubscriptionPeerTest : public Opc::Ua::Sdk::Client::test::ClientModuleTest {
protected:
    // The order matters: resource management and creators are in place before a connection exists,
    // and the peer runs before its endpoint goes into the registration. A failed ASSERT ends
    // SetUp, and gtest then skips the test body but still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(utils::set_resource_mgt(tasks_));
        // As the service program fills the creation points.
        SetAlarmManagerCreator(&CAlarmManager::Create);
        SetEventSubscriptionCreator(&CEventSubscription::Create);
        peer_.start(peerOptions_);
        StartModule();
        // CreateInstance returns an object with reference count 0; the assignment to connection_
        // takes the first reference and keeps it alive.
        ATL::CComObject<CConnection>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        connection_ = object;
        object->SetRegistration(Wide(peer_.endpointUrl()) + L",1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        DWORD cookie = 0;
        // The sink is advised before activation and before any request, so no telegram can be
        // fired without being recorded.
        ASSERT_EQ(ATL::AtlAdvise(connection_, &sink_, IID_IConnectionCallback, &cookie), S_OK);
        ASSERT_TRUE(Connection().TryToActivate());
        tagVARIABLEIDENTIFIER id{kTelegramHandle, SysAllocString(L"$A$PLC1"), 0, 0};
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection_->RegisterVariables(1, &id, &errors), S_OK);
        // The error array was allocated by the callee and the string by this method, so each goes
        // back through its own allocator.
        CoTaskMemFree(errors);
        SysFreeString(id.bsName);
        // Tests need the concrete class for its inspection methods such as FindClientHandle and
        // PendingRequests, hence the cast from what the connection returns.
        events_ = std::dynamic_pointer_cast<CEventSubscription>(Connection().EventSubscription());
        ASSERT_TRUE(events_);
        // Taken before any double is installed: UseRecordingSession wraps this session, and
        // PeerSubscriptionCount reads through it directly.
        real_ = events_->Session();
        ASSERT_TRUE(real_);
    }
    // The connection is released here, while sink_ still exists. Left to member destruction it
    // would outlive the sink, since sink_ is declared after connection_ and so destroyed first.
    void TearDown() override {
        events_.reset();
        connection_.Release();
        SetEventSubscriptionCreator(nullptr);
        SetAlarmManagerCreator(nullptr);
        ClientModuleTest::TearDown();
    }
    // The downcast holds because SetUp stores nothing but a CConnection in connection_.
    CConnection& Connection() { return *static_cast<CConnection*>(connection_.p); }

    // The event subscription goes on with a double of its session that
    // records what is asked of the peer's subscriptions.
    std::shared_ptr<SessionDouble> UseRecordingSession() {
        // Call this before the first request of a test; a subscription made earlier would be
        // missing from the recorder's lists.
        auto session = std::make_shared<SessionDouble>(real_);
        auto recorder = recorder_ = std::make_shared<RecordingSubscriptions>(real_->get_SubscriptionMgt());
        // The lambda holds its own shared pointer, so the recorder lasts as long as the session
        // double even if tasks outlive the test body.
        session->subscriptions = [recorder] { return recorder; };
        events_->UseSession(session);
        return session;
    }

    // Asks the peer itself how many subscriptions it has, as a check independent of what IsCreated
    // reports on this side.
    uint32_t PeerSubscriptionCount() {
        Opc::Ua::CReadValueId read;
        read.NodeId = StringNodeId(1, L"Peer.SubscriptionCount");
        // Attribute 13 is Value in OPC UA.
        read.AttributeId = 13;
        return real_->get_SvcSetAttribute()->ReadValue(read, 0, 0).Value.GetUInt32();
    }

    std::shared_ptr<utils::test::ResourceMgtDouble> tasks_ = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    pexol::test::PeerProcess::Options peerOptions_;
    pexol::test::PeerProcess peer_;
    ATL::CComPtr<IConnection> connection_;
    TelegramSink sink_;
    std::shared_ptr<CEventSubscription> events_;
    std::shared_ptr<Opc::Ua::Sdk::Client::ISession> real_;
    std::shared_ptr<RecordingSubscriptions> recorder_;
};

TEST_F(EventSubscriptionPeerTest, TheBrowseRegistersThePeersNumericSubtypesAndSkipsTheStringOne) {
    // Capturing begins before Browse so that its opening line, checked at the end, is included.
    CapturedPrints prints;
    CUaEventTypeHandler handler(real_);
    handler.Browse();
    const std::string text = prints.Take();

    auto model = CEmulInfoModel::GetInstance();
    auto ns = model->GetNamespace(kPeerTypesUri);
    ASSERT_TRUE(ns);
    // The index is looked up after the browse rather than assumed, and the node ids below are
    // built from it.
    const uint16_t index = ns->get_NamespaceIndex();
    auto tank = model->TryFindNode(Opc::Ua::CNodeId(index, 5001));
    auto overflow = model->TryFindNode(Opc::Ua::CNodeId(index, 5002));
    ASSERT_TRUE(tank);
    ASSERT_TRUE(overflow);
    // With true as last argument the targets are the supertypes: 5001 leads to 9341 in namespace
    // 0, and 5002 leads to 5001, so the peer's two types form a chain under the standard tree.
    EXPECT_EQ(Targets(*tank, HasSubtype, true), std::vector<Opc::Ua::CNodeId>{Ns0(ExclusiveLimitAlarmTypeId)});
    EXPECT_EQ(Targets(*overflow, HasSubtype, true), std::vector<Opc::Ua::CNodeId>{Opc::Ua::CNodeId(index, 5001)});
    Opc::Ua::CNodeId named;
    model->get_EventTypeNodeId(L"TankOverflowAlarmType", named);
    EXPECT_EQ(named, Opc::Ua::CNodeId(index, 5002));
    // The whole standard tree below BaseEventType comes with them.
    EXPECT_GT(handler.Count(), 40u);

    // The type with a string identifier is reported and skipped, and the browse goes on to its
    // closing line with the count.
    EXPECT_NE(text.find("'NamedAlarmType' (2 : NamedAlarmType) cannot be registered"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO: > Browsing event types for session '"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO: < Browsed " + std::to_string(handler.Count()) + " event types. (duration="),
              std::string::npos)
        << text;
}

TEST_F(EventSubscriptionPeerTest, ASubscribeReqCreatesTheSubscriptionAndAnEventItemThePeerAccepts) {
    UseRecordingSession();
    // The host names the event type by text; further down the same type is looked for as a node id
    // in the where clause.
    events_->AddSubscribeRequest(Subscribe(41, {HostItem(101, L"s=Alarms", L"TankLevelAlarmType")}));

    const auto answers = sink_.WaitFor<OPCUAQDX::SubscribeRsp>(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->RequestId, 41u);
    EXPECT_EQ(answers[0]->Result, 0u);
    EXPECT_EQ(answers[0]->ItemResults, std::vector<uint32_t>{0});
    const auto fired = sink_.All();
    ASSERT_FALSE(fired.empty());
    // The last telegram fired is the answer just awaited. Its transaction has all bits set, and
    // quality 192 is the OPC value for good.
    EXPECT_EQ(fired.back().transaction, 0xFFFFFFFFu);
    EXPECT_EQ(fired.back().handle, kTelegramHandle);
    EXPECT_EQ(fired.back().quality, 192u);
    EXPECT_TRUE(events_->IsCreated());
    EXPECT_EQ(PeerSubscriptionCount(), 1u);

    const auto subscriptions = recorder_->SubscriptionRequests();
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].RequestedPublishingInterval, 0.0);
    // The server revises the interval 0 to its fastest: the lifetime, in
    // intervals of 1 ms, still outlasts korvex's own patience with a silent
    // server (at least the 15 s reconnect period and a Publish time-out).
    EXPECT_GE(subscriptions[0].RequestedLifetimeCount, 25000u);
    EXPECT_EQ(subscriptions[0].RequestedMaxKeepAliveCount, 5u);
    // Zero means no limit on the notifications in one Publish response.
    EXPECT_EQ(subscriptions[0].MaxNotificationsPerPublish, 0u);
    EXPECT_TRUE(subscriptions[0].PublishingEnabled);
    EXPECT_EQ(subscriptions[0].Priority, 1);

    const auto calls = recorder_->ItemCalls();
    ASSERT_EQ(calls.size(), 1u);
    // In OPC UA, 2 asks for both the source and the server timestamp.
    EXPECT_EQ(calls[0].timestamps, 2);
    // The host's item, then one of the service's own on the Server object,
    // where servers may send the start and end of a refresh alone; it lets
    // nothing else through and the peer accepts it.
    ASSERT_EQ(calls[0].requests.size(), 2u);
    const Opc::Ua::CMonitoredItemCreateRequest& marker = calls[0].requests[1];
    EXPECT_EQ(marker.ItemToMonitor.NodeId, Opc::Ua::CNodeId(0, 2253));
    EXPECT_EQ(marker.RequestedParameters.ClientHandle, events_->MarkerClientHandle());
    // The filter travels as an extension object, so its content comes back as a base pointer; the
    // cast yields null if it is anything but an event filter.
    auto markerFilter =
        std::dynamic_pointer_cast<Opc::Ua::CEventFilter>(marker.RequestedParameters.Filter.GetEncodeable());
    ASSERT_TRUE(markerFilter);
    std::vector<Opc::Ua::CNodeId> markerTypes;
    for (const auto& element : markerFilter->WhereClause.Elements)
        if (element.FilterOperator == OfTypeOperator)
            markerTypes.push_back(element.GetOfTypeNodeId());
    // 2787 and 2788 are the standard event types for the start and the end of a refresh, expected
    // in this order.
    EXPECT_EQ(markerTypes, (std::vector<Opc::Ua::CNodeId>{Opc::Ua::CNodeId(0, 2787), Opc::Ua::CNodeId(0, 2788)}));
    ASSERT_EQ(calls[0].results.size(), 2u);
    // The top two bits of a status code give its severity, and both clear means good. Masking them
    // accepts good codes with additional information, which a comparison with 0 would reject.
    EXPECT_EQ(calls[0].results[1].StatusCode & 0xC0000000u, 0u);
    // FindClientHandle returns 0 when it finds nothing, so 0 cannot serve as the handle of a real
    // item.
    EXPECT_EQ(events_->FindClientHandle(0), 0u) << "no host handle leads to it";
    const Opc::Ua::CMonitoredItemCreateRequest& item = calls[0].requests[0];
    EXPECT_EQ(item.ItemToMonitor.NodeId, StringNodeId(1, L"Alarms"));
    // Attribute 12 is EventNotifier, the one monitored for events, and monitoring mode 2 below is
    // reporting.
    EXPECT_EQ(item.ItemToMonitor.AttributeId, 12u);
    EXPECT_EQ(item.MonitoringMode, 2);
    EXPECT_EQ(item.RequestedParameters.SamplingInterval, 0.0);
    EXPECT_EQ(item.RequestedParameters.QueueSize, 0xFFFFFFFFu);
    // With the largest possible queue and DiscardOldest false, the earlier events are kept should
    // the queue ever fill.
    EXPECT_FALSE(item.RequestedParameters.DiscardOldest);
    auto filter = std::dynamic_pointer_cast<Opc::Ua::CEventFilter>(item.RequestedParameters.Filter.GetEncodeable());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->SelectClauses.size(), 14);
    // OfType of the peer's own type, in the session's numbering (ns=2).
    bool ofTankType = false;
    // The element is searched for at any position, since the where clause may hold others beside
    // it.
    for (const auto& element : filter->WhereClause.Elements)
        if (element.FilterOperator == OfTypeOperator && element.GetOfTypeNodeId() == Opc::Ua::CNodeId(2, 5001))
            ofTankType = true;
    EXPECT_TRUE(ofTankType);
    EXPECT_EQ(calls[0].results[0].StatusCode & 0xC0000000u, 0u);

    std::shared_ptr<CEventSubscription::EventItemData> made;
    // The lookup runs in two steps: host handle 101 gives the client handle, and the client handle
    // gives the item data with the id the server assigned.
    ASSERT_TRUE(events_->FindEventItem(item.RequestedParameters.ClientHandle, made));
    EXPECT_EQ(made->m_monitoredItemId, calls[0].results[0].MonitoredItemId);
    EXPECT_EQ(events_->FindClientHandle(101), item.RequestedParameters.ClientHandle);
}

TEST_F(EventSubscriptionPeerTest, RequestsQueuedBeforeTheTaskRunsAreAnsweredInOrder) {
    // While the session is not active, a task run leaves the queue as it is.
    // Shared with the session's state: tasks still running as the test
    // ends ask it after this body has gone.
    const auto active = std::make_shared<std::atomic<bool>>(false);
    auto session = UseRecordingSession();
    // State 0 counts as not active for the task. The lambda copies both pointers, so it stays
    // valid after the test body has returned.
    session->state = [active, real = real_] { return *active ? real->get_SessionState() : 0; };

    events_->AddSubscribeRequest(Subscribe(51, {HostItem(201, L"s=Alarms"), HostItem(202, L"s=Events")}));
    events_->AddSubscribeRequest(Subscribe(52, {HostItem(203, L"i=2253", {}, 0)}));
    // Requests are counted, not items: three items in two requests make 2. Waiting for both here
    // ensures they are queued together before the session turns active.
    EXPECT_TRUE(Eventually([&] { return events_->PendingRequests() == 2; }));
    *active = true;
    // Changing the flag wakes nobody, so a task has to be scheduled explicitly to work off the
    // queue.
    events_->ScheduleSubscriptionTask();

    const auto answers = sink_.WaitFor<OPCUAQDX::SubscribeRsp>(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]->RequestId, 51u);
    EXPECT_EQ(answers[0]->ItemResults, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(answers[1]->RequestId, 52u);
    EXPECT_EQ(answers[1]->ItemResults, std::vector<uint32_t>{0});
    // Both requests are served by a single subscription, although each gets its own response.
    EXPECT_EQ(recorder_->SubscriptionRequests().size(), 1u);
}

TEST_F(EventSubscriptionPeerTest, ARefusedOnlyItemIsAnsweredAsFailedAndTheSubscriptionDeletedInTheSameRun) {
    UseRecordingSession();
    events_->AddSubscribeRequest(Subscribe(61, {HostItem(301, L"s=NoSuchNotifier")}));

    const auto answers = sink_.WaitFor<OPCUAQDX::SubscribeRsp>(1);
    ASSERT_EQ(answers.size(), 1u);
    // The request as a whole succeeds; the refusal shows in the item's own result.
    EXPECT_EQ(answers[0]->Result, 0u);
    EXPECT_EQ(answers[0]->ItemResults, std::vector<uint32_t>{kFailed});
    // Made for the item, then deleted as it holds no valid one.
    EXPECT_EQ(recorder_->SubscriptionRequests().size(), 1u);
    // The answer can reach the sink before the deletion has finished, so the state is polled
    // instead of checked once.
    EXPECT_TRUE(Eventually([&] { return !events_->IsCreated(); }));
    EXPECT_TRUE(events_->IsEmpty());
    EXPECT_EQ(events_->FindClientHandle(301), 0u);
    EXPECT_EQ(PeerSubscriptionCount(), 0u);

    // A run with nothing queued makes none.
    events_->SynchronizeWithUaServer();
    // The recorder still holds the one request from before, which shows that the empty run did not
    // create and delete another.
    EXPECT_EQ(recorder_->SubscriptionRequests().size(), 1u);
    EXPECT_FALSE(events_->IsCreated());
}

TEST_F(EventSubscriptionPeerTest, AnUnsubscribeReqIsAnsweredOnlyWhenItsHandlesLeadToItems) {
    UseRecordingSession();
    events_->AddSubscribeRequest(Subscribe(71, {HostItem(401, L"s=Alarms"), HostItem(402, L"s=Events")}));
    ASSERT_EQ(sink_.WaitFor<OPCUAQDX::SubscribeRsp>(1).size(), 1u);

    // Handle 999 belongs to no item and request 73 names none at all, while 401 in request 74
    // exists.
    events_->AddUnsubscribeRequest(Unsubscribe(72, {999}));
    events_->AddUnsubscribeRequest(Unsubscribe(73, {}));
    events_->AddUnsubscribeRequest(Unsubscribe(74, {401}));
    const auto answers = sink_.WaitFor<OPCUAQDX::UnsubscribeRsp>(1);
    ASSERT_EQ(answers.size(), 1u);
    // As requests are worked off in order, an answer to 72 or 73 would have come ahead of this
    // one. Finding 74 first therefore shows that both stayed unanswered.
    EXPECT_EQ(answers[0]->RequestId, 74u);
    EXPECT_EQ(answers[0]->Result, 0u);
    EXPECT_EQ(events_->FindClientHandle(401), 0u);
    EXPECT_NE(events_->FindClientHandle(402), 0u);
    EXPECT_TRUE(events_->IsCreated());

    // The last item gone, the subscription goes with it.
    events_->AddUnsubscribeRequest(Unsubscribe(75, {402}));
    // Two, because the response to request 74 is still counted.
    ASSERT_EQ(sink_.WaitFor<OPCUAQDX::UnsubscribeRsp>(2).size(), 2u);
    EXPECT_TRUE(Eventually([&] { return !events_->IsCreated() && PeerSubscriptionCount() == 0; }));
    EXPECT_EQ(recorder_->SubscriptionRequests().size(), 1u);
}

TEST_F(EventSubscriptionPeerTest, ALostSessionEmptiesQueuesAndMapsAndTheNextItemsGetNewClientHandles) {
    // The restarted peer must listen on the same port, since the connection's registration string,
    // with the endpoint in it, is not set again.
    peerOptions_.port = peer_.port();
    events_->AddSubscribeRequest(Subscribe(81, {HostItem(501, L"s=Alarms")}));
    ASSERT_EQ(sink_.WaitFor<OPCUAQDX::SubscribeRsp>(1).size(), 1u);
    // Remembered before the loss, to be compared with the handle the same host item gets
    // afterwards.
    const uint32_t first = events_->FindClientHandle(501);
    ASSERT_NE(first, 0u);

    peer_.stop();
    // The loss is noticed asynchronously; the checks after this rely on the clean-up having been
    // awaited here.
    ASSERT_TRUE(Eventually([&] { return !events_->IsCreated(); }));
    EXPECT_TRUE(events_->IsEmpty());
    EXPECT_EQ(events_->FindClientHandle(501), 0u);
    EXPECT_EQ(events_->PendingRequests(), 0u);

    peer_.start(peerOptions_);
    // One attempt may come too early for the restarted peer, so activation is repeated until it
    // succeeds.
    ASSERT_TRUE(Eventually([&] { return Connection().TryToActivate(); }));
    events_->AddSubscribeRequest(Subscribe(82, {HostItem(501, L"s=Alarms")}));
    const auto answers = sink_.WaitFor<OPCUAQDX::SubscribeRsp>(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]->ItemResults, std::vector<uint32_t>{0});
    // Client handle numbering does not start again with the new session: host item 501 gets a
    // larger number than before, so the old handle is not reused for it.
    EXPECT_GT(events_->FindClientHandle(501), first);
}

TEST_F(EventSubscriptionPeerTest, ABrowseThatThrowsLeavesBothHandlersInPlace) {
    auto session = UseRecordingSession();
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // returning void.
    session->nodeMapper = []() -> std::shared_ptr<Opc::Ua::Sdk::Client::INodeMapper> {
        throw std::runtime_error("no node mapper");
    };
    CapturedPrints prints;
    events_->AddSubscribeRequest(Subscribe(91, {HostItem(601, L"s=Alarms")}));
    const auto answers = sink_.WaitFor<OPCUAQDX::SubscribeRsp>(1);
    // Taken after the answer has arrived, because the browse runs as part of serving the request
    // and its message would be missing earlier.
    const std::string text = prints.Take();

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->ItemResults, std::vector<uint32_t>{0});
    EXPECT_TRUE(events_->IsCreated());
    EXPECT_TRUE(events_->EventHandler());
    EXPECT_TRUE(events_->RefreshHandler());
    EXPECT_NE(text.find("the event types were not browsed (no node mapper)"), std::string::npos) << text;

    // A later request is served by those handlers.
    auto pumps = HostItem(602, L"s=Events");
    auto source = std::make_shared<OPCUAQDX::FilterCondition>();
    source->FieldName = L"SourceName";
    source->Value = L"Pump";
    auto filter = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
    filter->Conditions[1] = source;
    filter->Order = 1;
    // The filter id is the host's mark for this filter and comes back in the alarm at the end,
    // showing which filter let the event through.
    filter->FilterId = 44;
    pumps->Filters[1] = filter;
    events_->AddSubscribeRequest(Subscribe(92, {pumps}));
    const auto later = sink_.WaitFor<OPCUAQDX::SubscribeRsp>(2);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1]->ItemResults, std::vector<uint32_t>{0});

    // So is a later notification: the event passing the item's filter goes
    // to the host once no refresh holds it back.
    events_->RefreshHandler()->StopRefresh();
    Opc::Ua::CEventNotificationList notification;
    // The event is built for host item 602, and its SourceName equals the filter's value Pump, so
    // it passes.
    notification.Events.push_back(EventListFor(*events_, 602,
                                               {{L"EventId", Bytes("late")},
                                                {L"SourceName", String(L"Pump")},
                                                {L"Time", DateTimeValue(1)},
                                                {L"Message", Text(L"en", L"pump stopped")}}));
    // Handed in directly, so this part needs no event from the peer; only the way from
    // notification to telegram is exercised.
    events_->OnEventNotification(notification);
    const auto sent = sink_.WaitFor<OPCUAQDX::AlarmEvt>(1);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0]->Alarms.size(), 1u);
    EXPECT_EQ(sent[0]->Alarms[0]->FilterId, 44u);
}

}  // namespace
}  // namespace QvDAS::test
