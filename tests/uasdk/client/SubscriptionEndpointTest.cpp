// The publish pipeline where the server's answers are the test's: our own
// endpoint for the acknowledgements and the learned cap, and a scripted
// session for the rounds that fail in ways a real server cannot easily
// cause (any exception, a session that posts nothing, an answer that
// cannot be handled); and the order in which the answers reach the
// subscriber, on the SDK subscription and through a scripted session.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "SubscriptionTestSupport.h"
#include "UaTestEndpoint.h"
#include "framework/Trace.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/client/PublishWatch.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/CreateSubscriptionResponse.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsResponse.h"
#include "uasdk/encoding/generated/MonitoredItemNotification.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/RepublishRequest.h"
#include "uasdk/encoding/generated/RepublishResponse.h"
#include "uasdk/encoding/generated/StatusChangeNotification.h"
#include "uasdk/encoding/generated/SubscriptionAcknowledgement.h"

namespace Opc::Ua::Sdk::Client::test {
namespace {

using pexol::test::UaTestEndpoint;

constexpr int32_t kCreateMonitoredItems = 25;
constexpr int32_t kCreateSubscription = 30;
constexpr int32_t kPublish = 33;
constexpr int32_t kDeleteSubscriptions = 36;
constexpr uint32_t kBadTooManyPublishRequests = 0x80780000u;
constexpr uint32_t kBadNotImplemented = 0x80400000u;
constexpr uint32_t kSubscriptionId = 7;

std::unique_ptr<IEncodeable> AcceptSubscription(const IEncodeable& received, uint32_t id) {
    auto response = UaTestEndpoint::ResponseTo<CCreateSubscriptionResponse>(
        dynamic_cast<const CCreateSubscriptionRequest&>(received));
    response->SubscriptionId = id;
    response->RevisedPublishingInterval = 100;
    response->RevisedLifetimeCount = 600;
    response->RevisedMaxKeepAliveCount = 20;
    return response;
}

std::unique_ptr<IEncodeable> AcceptItems(const IEncodeable& received) {
    const auto& request = dynamic_cast<const CCreateMonitoredItemsRequest&>(received);
    auto response = UaTestEndpoint::ResponseTo<CCreateMonitoredItemsResponse>(request);
    for (int32_t i = 0; i < request.ItemsToCreate.size(); ++i) {
        CMonitoredItemCreateResult result;
        result.MonitoredItemId = static_cast<uint32_t>(i + 1);
        response->Results.push_back(result);
    }
    return response;
}

// The server's clock when it published message n.
DateTime PublishTimeOf(uint32_t n) { return DateTimeFromTicks(17'000'000'000'000'000 + n * 10'000'000LL); }

// A Publish answer for the subscription: message n, available as n,
// published at PublishTimeOf(n), with value n for handle 1 (no message for
// n = 0: a keep-alive).
std::unique_ptr<CPublishResponse> Answer(const CPublishRequest& request, uint32_t n) {
    auto response = UaTestEndpoint::ResponseTo<CPublishResponse>(request);
    response->SubscriptionId = kSubscriptionId;
    if (n == 0)
        return response;
    response->NotificationMessage.SequenceNumber = n;
    response->NotificationMessage.PublishTime = PublishTimeOf(n);
    response->AvailableSequenceNumbers.push_back(n);
    auto change = std::make_shared<CDataChangeNotification>();
    CMonitoredItemNotification item;
    item.ClientHandle = 1;
    item.Value.Value.SetDouble(n);
    change->MonitoredItems.push_back(item);
    CExtensionObject data;
    data.SetEncodeable(change);
    response->NotificationMessage.NotificationData.push_back(data);
    return response;
}

class SubscriptionEndpointTest : public SubscriptionModuleTest {
protected:
    void SetUp() override {
        StartModule();
        endpoint_ = std::make_unique<UaTestEndpoint>(Stack());
        endpoint_->AnswerGetEndpoints();
        // Numbered from kSubscriptionId.
        endpoint_->on(kCreateSubscription, [this](const IEncodeable& received) {
            return AcceptSubscription(received, nextSubscriptionId_++);
        });
        endpoint_->on(kCreateMonitoredItems, AcceptItems);
        endpoint_->on(kDeleteSubscriptions, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
            const auto& request = dynamic_cast<const CDeleteSubscriptionsRequest&>(received);
            auto response = UaTestEndpoint::ResponseTo<CDeleteSubscriptionsResponse>(request);
            response->Results.resize(request.SubscriptionIds.size());
            return response;
        });
    }
    void TearDown() override {
        if (session_)
            session_->Close(true);
        manager_.reset();
        session_.reset();
        endpoint_.reset();
        SubscriptionModuleTest::TearDown();
    }
    // An activated session with one subscription monitoring one item.
    void Subscribe(const std::shared_ptr<ISubscriber>& subscriber) {
        uint32_t status = 0;
        bool untrusted = false;
        session_ = MakeClient(endpoint_->url())
                       ->CreateSession(status, untrusted, L"endpoint test",
                                       std::make_shared<CEndpointDescription>(endpoint_->Endpoints()[0]), 600000000, 0);
        ASSERT_EQ(status, 0u);
        session_->Activate({}, nullptr, nullptr);
        manager_ = std::dynamic_pointer_cast<CSubscriptionMgt>(session_->get_SubscriptionMgt());
        auto subscription = manager_->CreateSubscription(SubscriptionRequest(100), subscriber);
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(CNodeId(1, 1), 1, 100));
        subscription->CreateMonitoredItems(2, items);
    }
    std::vector<std::shared_ptr<CPublishRequest>> Publishes() {
        std::vector<std::shared_ptr<CPublishRequest>> publishes;
        for (const UaTestEndpoint::Request& request : endpoint_->Requests()) {
            if (request.serviceNumber == kPublish)
                publishes.push_back(std::dynamic_pointer_cast<CPublishRequest>(request.request));
        }
        return publishes;
    }

    std::unique_ptr<UaTestEndpoint> endpoint_;
    std::shared_ptr<ISession> session_;
    std::shared_ptr<CSubscriptionMgt> manager_;
    std::shared_ptr<RecordingSubscriber> subscriber_ = std::make_shared<RecordingSubscriber>();
    std::atomic<uint32_t> received_{0};  // Publish requests the endpoint answered
    std::atomic<uint32_t> nextSubscriptionId_{kSubscriptionId};
};

// Every answer's available sequence numbers are acknowledged once, in a
// Publish made after the answer was handled. The endpoint answers a request
// only once the previous answer was handled. Which later request carries an
// acknowledgement depends on how the sending threads are scheduled (two
// requests built in one order can arrive in the other), so only its lower
// bound is fixed.
TEST_F(SubscriptionEndpointTest, TheAcknowledgementsOfAnAnswerGoWithTheNextPublish) {
    constexpr uint32_t kAnswered = 20;
    endpoint_->on(kPublish, [this](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CPublishRequest&>(received);
        const uint32_t n = ++received_;
        if (n > kAnswered) {
            // paced: keep-alives at a server's pace, not as fast as the client asks
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return Answer(request, 0);
        }
        EXPECT_TRUE(Eventually([&] { return subscriber_->CountOf(1) >= n - 1; }));
        return Answer(request, n);
    });
    Subscribe(subscriber_);
    ASSERT_TRUE(Eventually([&] { return Publishes().size() >= kAnswered + 4; }));
    EXPECT_EQ(manager_->GetPublishTarget(), 2u);
    EXPECT_EQ(subscriber_->CountOf(1), kAnswered);
    // Each message's publish time came over the wire with its values.
    std::vector<std::string> heard = subscriber_->Heard();
    std::vector<std::string> published;
    for (uint32_t n = 1; n <= kAnswered; ++n)
        published.push_back("values published at " + std::to_string(DateTimeToTicks(PublishTimeOf(n))));
    std::sort(heard.begin(), heard.end());
    std::sort(published.begin(), published.end());
    EXPECT_EQ(heard, published);

    const auto publishes = Publishes();
    for (uint32_t n = 1; n <= kAnswered; ++n) {
        SCOPED_TRACE(n);
        std::vector<size_t> carriers;
        for (size_t j = 0; j < publishes.size(); ++j) {
            for (const CSubscriptionAcknowledgement& ack : publishes[j]->SubscriptionAcknowledgements) {
                EXPECT_EQ(ack.SubscriptionId, kSubscriptionId);
                if (ack.SequenceNumber == n)
                    carriers.push_back(j);
            }
        }
        // Answer n went to request n - 1.
        ASSERT_EQ(carriers.size(), 1u);
        EXPECT_GE(carriers[0], n);
    }
}

// The endpoint refuses the first of the two requests with
// BadTooManyPublishRequests: the one still outstanding becomes the cap,
// and further active subscriptions do not raise the target over it.
TEST_F(SubscriptionEndpointTest, BadTooManyPublishRequestsLowersTheCap) {
    endpoint_->on(kPublish, [this](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        const uint32_t n = ++received_;
        if (n == 1)
            throw CStatusCodeException(kBadTooManyPublishRequests);
        // The second request stays outstanding until the refusal of the
        // first has been taken in.
        if (n == 2) {
            EXPECT_TRUE(Eventually([&] { return manager_ && manager_->GetPublishMaximum() == 1; }));
        }
        // paced: a server answers keep-alives at its own pace
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Answer(dynamic_cast<const CPublishRequest&>(request), 0);
    });
    Subscribe(subscriber_);
    ASSERT_TRUE(Eventually([&] { return received_.load() >= 5; }))
        << received_.load() << " received, maximum " << manager_->GetPublishMaximum() << ", target "
        << manager_->GetPublishTarget() << ", outstanding " << manager_->GetOutstandingPublishCount();
    EXPECT_EQ(manager_->GetPublishMaximum(), 1u);
    EXPECT_EQ(manager_->GetPublishTarget(), 1u);

    // Two more active subscriptions would want four.
    for (int i = 0; i < 2; ++i) {
        auto more = manager_->CreateSubscription(SubscriptionRequest(100), subscriber_);
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(CNodeId(1, 1), 1, 100));
        more->CreateMonitoredItems(2, items);
    }
    ASSERT_TRUE(Eventually([&] { return manager_->GetActiveSubscriptionCount() == 3; }));
    const uint32_t before = received_.load();
    ASSERT_TRUE(Eventually([&] { return received_.load() >= before + 5; }));
    EXPECT_EQ(manager_->GetPublishTarget(), 1u);
    EXPECT_LE(manager_->GetOutstandingPublishCount(), 1);
}

// A session whose Subscription and MonitoredItem sets are the test's: its
// Publish runs the test's function; everything else is not offered.
class ScriptedSession : public ISession,
                        public ISvcSetSubscription,
                        public ISvcSetMonitoredItem,
                        public utils::tnotifier<ScriptedSession>,
                        public utils::tshared_object<ScriptedSession> {
public:
    std::atomic<int32_t> state{SessionStateActivated};
    std::function<std::shared_ptr<CPublishResponse>(CPublishRequest&)> publish;
    std::function<std::shared_ptr<CRepublishResponse>(CRepublishRequest&)> republish;
    std::atomic<uint32_t> nextSubscriptionId{kSubscriptionId};

    int32_t get_SessionState() override { return state.load(); }
    std::shared_ptr<ISvcSetSubscription> get_SvcSetSubscription() override {
        return SharedFromThis<ISvcSetSubscription>();
    }
    std::shared_ptr<ISvcSetMonitoredItem> get_SvcSetMonitoredItem() override {
        return SharedFromThis<ISvcSetMonitoredItem>();
    }
    // The interval and keep-alive count asked for, as revised.
    std::shared_ptr<CCreateSubscriptionResponse> CreateSubscription(CCreateSubscriptionRequest& request) override {
        std::shared_ptr<CCreateSubscriptionResponse> response(
            dynamic_cast<CCreateSubscriptionResponse*>(AcceptSubscription(request, nextSubscriptionId++).release()));
        response->RevisedPublishingInterval = request.RequestedPublishingInterval;
        response->RevisedMaxKeepAliveCount = request.RequestedMaxKeepAliveCount;
        return response;
    }
    std::shared_ptr<CCreateMonitoredItemsResponse> CreateMonitoredItems(
        CCreateMonitoredItemsRequest& request) override {
        return std::shared_ptr<CCreateMonitoredItemsResponse>(
            dynamic_cast<CCreateMonitoredItemsResponse*>(AcceptItems(request).release()));
    }
    std::shared_ptr<CPublishResponse> Publish(CPublishRequest& request) override { return publish(request); }
    // Its other calls are not counted.
    int64_t GetLastAnswerTime() const override { return 0; }

    [[noreturn]] static void Refuse() { throw CStatusCodeException(kBadNotImplemented); }
    std::wstring get_SessionName() override { Refuse(); }
    std::shared_ptr<CEndpointDescription> get_EndpointDescription() override { Refuse(); }
    std::shared_ptr<CUserNameIdentityToken> CreateUserNameIdentityToken(const std::wstring&,
                                                                        const std::wstring&) override {
        Refuse();
    }
    std::shared_ptr<CX509IdentityToken> CreateX509IdentityToken(const CByteString*) override { Refuse(); }
    std::shared_ptr<CIssuedIdentityToken> CreateIssuedIdentityToken(const CByteString*) override { Refuse(); }
    void set_PreferredTransportProfileUri(const std::wstring&) override { Refuse(); }
    void set_PreferredSecurityPolicyUri(const std::wstring&) override { Refuse(); }
    void set_PreferredMessageSecurityMode(int32_t) override { Refuse(); }
    void set_UserNamePwd(const std::wstring&, const std::wstring&) override { Refuse(); }
    void Create() override { Refuse(); }
    void Activate(const BuiltInArray<std::wstring>&, const std::shared_ptr<CUserIdentityToken>&,
                  const std::shared_ptr<CSignatureData>&) override {
        Refuse();
    }
    void Close(bool) override { Refuse(); }
    void Reserved() override {}
    std::shared_ptr<INodeMapper> get_NodeMapper() override { Refuse(); }
    std::shared_ptr<ISvcSetView> get_SvcSetView() override { Refuse(); }
    std::shared_ptr<ISvcSetAttribute> get_SvcSetAttribute() override { Refuse(); }
    std::shared_ptr<ISvcSetMethod> get_SvcSetMethod() override { Refuse(); }
    std::shared_ptr<OperationLimits> get_OperationLimits() override { Refuse(); }
    void set_CheckSessionCycle(int64_t) override { Refuse(); }
    void SetAutoReconnect(bool, int64_t, bool) override { Refuse(); }
    std::shared_ptr<ISvcSetQuery> get_SvcSetQuery() override { Refuse(); }
    std::shared_ptr<ISvcSetNodeManagement> get_SvcSetNodeManagement() override { Refuse(); }
    std::shared_ptr<IDataTypeMgt> get_DataTypeMgt() override { Refuse(); }
    std::shared_ptr<ISubscriptionMgt> get_SubscriptionMgt() override { Refuse(); }
    std::shared_ptr<CModifyMonitoredItemsResponse> ModifyMonitoredItems(CModifyMonitoredItemsRequest&) override {
        Refuse();
    }
    std::shared_ptr<CSetMonitoringModeResponse> SetMonitoringMode(CSetMonitoringModeRequest&) override { Refuse(); }
    std::shared_ptr<CSetTriggeringResponse> SetTriggering(CSetTriggeringRequest&) override { Refuse(); }
    std::shared_ptr<CDeleteMonitoredItemsResponse> DeleteMonitoredItems(CDeleteMonitoredItemsRequest&) override {
        Refuse();
    }
    std::shared_ptr<CModifySubscriptionResponse> ModifySubscription(CModifySubscriptionRequest&) override { Refuse(); }
    std::shared_ptr<CSetPublishingModeResponse> SetPublishingMode(CSetPublishingModeRequest&) override { Refuse(); }
    std::shared_ptr<CRepublishResponse> Republish(CRepublishRequest& request) override {
        if (!republish)
            Refuse();
        return republish(request);
    }
    std::shared_ptr<CTransferSubscriptionsResponse> TransferSubscriptions(CTransferSubscriptionsRequest&) override {
        Refuse();
    }
    // Deletes anything, and keeps the ids.
    std::shared_ptr<CDeleteSubscriptionsResponse> DeleteSubscriptions(CDeleteSubscriptionsRequest& request) override {
        auto response = std::make_shared<CDeleteSubscriptionsResponse>();
        std::lock_guard lock(deletedMutex_);
        for (uint32_t id : request.SubscriptionIds) {
            deleted_.push_back(id);
            response->Results.push_back(CStatusCode(0));
        }
        return response;
    }
    std::vector<uint32_t> Deleted() {
        std::lock_guard lock(deletedMutex_);
        return deleted_;
    }

private:
    std::mutex deletedMutex_;
    std::vector<uint32_t> deleted_;
};

class PublishRoundTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(utils::set_resource_mgt(resources_)); }
    void TearDown() override { EndPublishing(); }
    // The scripted server answers every request still held, and the closed
    // session starts no new one: no publish round is left.
    void EndPublishing() {
        release_ = true;
        session_->state = SessionStateClosed;
        EXPECT_TRUE(Eventually([&] { return manager_->GetOutstandingPublishCount() == 0; }));
    }
    // One subscription monitoring one item, for `subscriber` or else
    // subscriber_: the target becomes 2.
    void Monitor(const std::shared_ptr<ISubscriber>& subscriber = nullptr) {
        manager_ = utils::create_shared_object<CSubscriptionMgt>(session_->SharedFromThis<ISession>(),
                                                                 std::weak_ptr<IUaClientApplication>());
        manager_->subscribe(session_->SharedFromThis<utils::INotifier>());
        auto subscription =
            manager_->CreateSubscription(SubscriptionRequest(100), subscriber ? subscriber : subscriber_);
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(CNodeId(1, 1), 1, 100));
        subscription->CreateMonitoredItems(2, items);
    }
    // A subscription made for `subscriber` and monitoring one item, as
    // Monitor makes the first, on the manager made.
    void MonitorAgain(const std::shared_ptr<ISubscriber>& subscriber) {
        auto subscription = manager_->CreateSubscription(SubscriptionRequest(100), subscriber);
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(CNodeId(1, 1), 1, 100));
        subscription->CreateMonitoredItems(2, items);
    }
    // Another subscription of the manager, monitoring one item for other_;
    // the target becomes `target`.
    void MonitorAnother(uint32_t target = 3, double interval = 100) {
        auto subscription = manager_->CreateSubscription(SubscriptionRequest(interval), other_);
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(CNodeId(1, 2), 2, 100));
        subscription->CreateMonitoredItems(2, items);
        ASSERT_TRUE(Eventually([&] { return manager_->GetPublishTarget() >= target; }));
    }
    // Publish calls made so far and the most that were under way at once.
    std::atomic<int> calls_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
    std::atomic<bool> release_{false};
    std::shared_ptr<CPublishResponse> Counted(CPublishRequest& request,
                                              const std::function<std::shared_ptr<CPublishResponse>()>& answer) {
        const int now = ++inFlight_;
        int most = mostInFlight_.load();
        while (now > most && !mostInFlight_.compare_exchange_weak(most, now)) {
        }
        ++calls_;
        // paced: the server holds the request a moment, as a real one would
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::shared_ptr<CPublishResponse> response;
        try {
            response = answer();
        } catch (...) {
            --inFlight_;
            throw;
        }
        --inFlight_;
        response->ResponseHeader.RequestHandle = request.RequestHeader.RequestHandle;
        return response;
    }

    std::shared_ptr<utils::test::ResourceMgtDouble> resources_ =
        std::make_shared<utils::test::ResourceMgtDouble>(0, 12, 1);
    std::shared_ptr<ScriptedSession> session_ = utils::create_shared_object<ScriptedSession>();
    std::shared_ptr<RecordingSubscriber> subscriber_ = std::make_shared<RecordingSubscriber>();
    std::shared_ptr<RecordingSubscriber> other_ = std::make_shared<RecordingSubscriber>();
    std::shared_ptr<CSubscriptionMgt> manager_;
};

// An answer whose notification cannot be decoded fails after the round has
// given its place back: the count is not taken down a second time, so no
// extra request is started.
TEST_F(PublishRoundTest, AFailureWhileHandlingAnAnswerTakesTheCountDownOnce) {
    session_->publish = [this](CPublishRequest& request) {
        return Counted(request, [] {
            std::shared_ptr<CPublishResponse> response(Answer(CPublishRequest(), 1).release());
            CExtensionObject undecoded;
            undecoded.SetBinaryBody(std::make_shared<CByteString>(3));
            response->NotificationMessage.NotificationData.push_back(undecoded);
            return response;
        });
    };
    Monitor();
    ASSERT_TRUE(Eventually([&] { return calls_.load() >= 60; }));
    // This server answers the two requests in no fixed order: an answer
    // that overtook the one to an earlier request makes that one count as
    // lost, and a request goes out in its place while it is still under way.
    EXPECT_LE(mostInFlight_.load(), 3);
    const int32_t outstanding = manager_->GetOutstandingPublishCount();
    EXPECT_TRUE(outstanding >= 0 && outstanding <= 2) << outstanding;
    // The decodable part before it still arrived.
    EXPECT_GE(subscriber_->CountOf(1), 1u);
}

// A refill while the session cannot publish ends at once, below its target
// (it holds the manager's lock while it works).
TEST_F(PublishRoundTest, ARefillEndsWhenTheSessionCannotPublish) {
    session_->publish = [this](CPublishRequest& request) {
        return Counted(request, [this] {
            Eventually([&] { return release_.load(); });
            return std::shared_ptr<CPublishResponse>(Answer(CPublishRequest(), 0).release());
        });
    };
    session_->state = SessionStateCreated;
    Monitor();
    ASSERT_TRUE(Eventually([&] { return manager_->GetActiveSubscriptionCount() == 1; }));
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([manager = manager_, done] {
        manager->RefillPublishRequests();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // It still holds the manager's lock: nothing could be torn down.
        ADD_FAILURE() << "the refill never ended";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_EQ(manager_->GetPublishTarget(), 2u);
    EXPECT_EQ(manager_->GetOutstandingPublishCount(), 0);
    EXPECT_EQ(calls_.load(), 0);

    // Activated again, the next refill fills the pipeline.
    session_->state = SessionStateActivated;
    manager_->RefillPublishRequests();
    EXPECT_EQ(manager_->GetOutstandingPublishCount(), 2);
    EXPECT_TRUE(Eventually([&] { return inFlight_.load() == 2; }));
    release_ = true;
}

// The first answer after a silence may be a message the server held back:
// the subscriber hears that the server answers again before it gets that
// message's values, which come with the time the server published them, so
// that it can tell them from newer ones it fetched meanwhile.
TEST_F(PublishRoundTest, TheFirstAnswerAfterASilenceIsToldBeforeItsValuesAndTheirPublishTime) {
    utils::test::ManualClock clock;
    std::atomic<bool> answer{false};
    session_->publish = [&](CPublishRequest& request) {
        return Counted(request, [&] {
            // One request answers with the message; the others wait on.
            bool mine = false;
            Eventually([&] { return (mine = answer.exchange(false)) || release_.load(); });
            return std::shared_ptr<CPublishResponse>(Answer(CPublishRequest(), mine ? 1 : 0).release());
        });
    };
    Monitor();
    ASSERT_TRUE(Eventually([&] { return inFlight_.load() == 2; }));
    // Silent for 100 ms × 20 and the margin of 5 s.
    clock.advance_ms(7001);
    manager_->CheckKeepAlive();
    answer = true;
    ASSERT_TRUE(Eventually([&] { return subscriber_->Heard().size() >= 3; }));
    EXPECT_EQ(subscriber_->Heard(),
              (std::vector<std::string>{"silent", "answers again",
                                        "values published at " + std::to_string(DateTimeToTicks(PublishTimeOf(1)))}));
    EXPECT_EQ(subscriber_->Last(1).Value.GetDouble(), 1.0);
    // Publishing ends while the replaced clock still stands: a publish round
    // queued at its time would be due centuries ahead of the real clock.
    EndPublishing();
}

// A scripted server's Publish queue: every request waits until the test
// answers or fails it, oldest first as a server does.
class ScriptedRounds {
public:
    using Outcome = std::promise<std::shared_ptr<CPublishResponse>>;
    struct Round {
        CPublishRequest request;
        Outcome outcome;
    };
    // Runs as the session's Publish: waits for the test's word (a round
    // still waiting when `release` is set times out).
    std::shared_ptr<CPublishResponse> Publish(CPublishRequest& request, const std::atomic<bool>& release) {
        auto round = std::make_shared<Round>();
        round->request = request;
        std::future<std::shared_ptr<CPublishResponse>> answer = round->outcome.get_future();
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(round);
            sent_.push_back(round);
            ++unresolved_;
        }
        Eventually(
            [&] { return release.load() || answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            throw CStatusCodeException(StatusCodes::BadTimeout);
        std::shared_ptr<CPublishResponse> response = answer.get();
        response->ResponseHeader.RequestHandle = request.RequestHeader.RequestHandle;
        return response;
    }
    // The oldest round waiting, once there is one; null if none came.
    std::shared_ptr<Round> Take() {
        std::shared_ptr<Round> round;
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex_);
            if (waiting_.empty())
                return false;
            round = waiting_.front();
            waiting_.pop_front();
            return true;
        }));
        return round;
    }
    void Answer(const std::shared_ptr<Round>& round, const std::shared_ptr<CPublishResponse>& response) {
        if (!round)
            return;
        Resolved();
        round->outcome.set_value(response);
    }
    // The server refused the request (or it never reached the server):
    // `status`.
    void Fail(const std::shared_ptr<Round>& round, uint32_t status) {
        if (!round)
            return;
        {
            std::lock_guard lock(mutex_);
            failed_.insert(round.get());
        }
        Throw(round, std::make_exception_ptr(CStatusCodeException(status)));
    }
    // Its answer is lost on the wire: it times out, or, once a later
    // request's answer has come, the channel ends it so.
    void Lose(const std::shared_ptr<Round>& round, uint32_t status = StatusCodes::BadTimeout) {
        Throw(round, std::make_exception_ptr(CStatusCodeException(status)));
    }
    // The session's call ends with `fault`, of any kind.
    void Throw(const std::shared_ptr<Round>& round, std::exception_ptr fault) {
        if (!round)
            return;
        Resolved();
        round->outcome.set_exception(std::move(fault));
    }
    size_t Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    // Rounds sent that the test has not answered, failed or lost yet.
    size_t Unresolved() {
        std::lock_guard lock(mutex_);
        return unresolved_;
    }
    std::vector<CPublishRequest> Sent() {
        std::lock_guard lock(mutex_);
        std::vector<CPublishRequest> sent;
        for (const auto& round : sent_)
            sent.push_back(round->request);
        return sent;
    }
    // The numbers acknowledged by the requests the server took in.
    std::vector<uint32_t> Acknowledged() {
        std::lock_guard lock(mutex_);
        std::vector<uint32_t> numbers;
        for (const auto& round : sent_)
            if (failed_.count(round.get()) == 0)
                for (const CSubscriptionAcknowledgement& acknowledgement : round->request.SubscriptionAcknowledgements)
                    numbers.push_back(acknowledgement.SequenceNumber);
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

private:
    void Resolved() {
        std::lock_guard lock(mutex_);
        --unresolved_;
    }

    std::mutex mutex_;
    std::deque<std::shared_ptr<Round>> waiting_;
    std::vector<std::shared_ptr<Round>> sent_;
    std::set<const Round*> failed_;
    size_t unresolved_ = 0;
};

// A Publish answer for subscription `id`: message n (0: a keep-alive),
// listed as available, with value n for handle 1 and, if `status` is not
// 0, a StatusChangeNotification with it after the values.
std::shared_ptr<CPublishResponse> AnswerFor(uint32_t id, uint32_t n, uint32_t status = 0) {
    std::shared_ptr<CPublishResponse> response(Answer(CPublishRequest(), n).release());
    response->SubscriptionId = id;
    if (status != 0) {
        auto change = std::make_shared<CStatusChangeNotification>();
        change->Status = status;
        CExtensionObject data;
        data.SetEncodeable(change);
        response->NotificationMessage.NotificationData.push_back(data);
    }
    return response;
}

std::string Ended(uint32_t status) {
    char text[32];
    std::snprintf(text, sizeof text, "ended %08X", status);
    return text;
}

// A subscriber that makes its subscription again as its end is told, as
// the service does.
class RemakingSubscriber : public RecordingSubscriber {
public:
    explicit RemakingSubscriber(std::function<void()> remake) : remake_(std::move(remake)) {}
    void OnSubscriptionEnded(uint32_t subscriptionId, uint32_t status) override {
        RecordingSubscriber::OnSubscriptionEnded(subscriptionId, status);
        remake_();
    }

private:
    std::function<void()> remake_;
};

// Publish rounds that start when the test says, each on a thread of its
// own, one after the other: the scripted server sees the requests in the
// order the manager numbers them. Subscription events are delivered at
// once; the keep-alive watch is the test's to run.
class SteppedResources : public utils::IResourceMgt {
public:
    ~SteppedResources() override { Join(); }
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 64; }
    void execute_task(const std::shared_ptr<utils::task>& work) override { (*work)(); }
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override {
        if (dynamic_cast<utils::notify_async_task*>(work.get()) != nullptr) {
            (*work)();
            return;
        }
        if (work->get_state() == utils::task_state_cyclic)
            return;
        std::lock_guard lock(mutex_);
        queued_.push_back(work);
    }
    // Starts the rounds that are due, each once every thread started is
    // blocked at the server (`blocked` of them) or done, until none is due.
    bool Pump(const std::function<size_t()>& blocked) {
        for (;;) {
            if (!Eventually([&] { return running_.load() == blocked(); }))
                return false;
            std::shared_ptr<utils::scheduled_task> due;
            {
                std::lock_guard lock(mutex_);
                auto found = std::find_if(queued_.begin(), queued_.end(),
                                          [](const auto& task) { return task->get_due_time() <= utils::now(); });
                if (found == queued_.end())
                    return true;
                due = *found;
                queued_.erase(found);
                ++running_;
                threads_.emplace_back([this, due] {
                    (*due)();
                    --running_;
                });
            }
        }
    }
    void Join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<utils::scheduled_task>> queued_;
    std::vector<std::thread> threads_;
    std::atomic<size_t> running_{0};
};

// The publish pipeline against a scripted server, step by step: the
// server answers the oldest request it holds, or the test holds that
// request's answer back (on its way, or lost on the wire). One subscription
// gets the answers; others may monitor beside it, so that more requests are
// out (the target is one more than the subscriptions).
//
// - A gap is decided by what the server lists: a number no longer listed
//   is gone at once; a listed one is waited for while a request that may
//   carry it is out, then asked for again (Republish); a server that lists
//   nothing is waited for one keep-alive time (100 ms x 20).
// - An answer to a later request means the earlier ones still out lost
//   theirs: the channel ends them then, and their numbers are asked for as
//   they end (a new request goes out in the place of each); which of the
//   threads gets there first does not matter.
// - A run of listed numbers the server cannot send again is one loss.
// - After a fault the next request waits: one publishing interval, doubled
//   while the fault repeats, until an answer comes.
// Only the numbers received are acknowledged, each once, by the requests
// the server took in.
class PublishScriptTest : public PublishRoundTest {
protected:
    void SetUp() override { ASSERT_TRUE(utils::set_resource_mgt(stepped_)); }
    void TearDown() override {
        release_ = true;
        if (session_)
            session_->state = SessionStateClosed;
        stepped_->Join();
        utils::set_resource_mgt(nullptr);
    }
    // The scripted server times out what it still holds, and the closed
    // session starts no new round: none is left.
    void EndRounds() {
        release_ = true;
        session_->state = SessionStateClosed;
        stepped_->Join();
        EXPECT_EQ(manager_->GetOutstandingPublishCount(), 0);
    }
    // A new session and subscribers for the next row of a table.
    void NextRow() {
        session_ = utils::create_shared_object<ScriptedSession>();
        subscriber_ = std::make_shared<RecordingSubscriber>();
        other_ = std::make_shared<RecordingSubscriber>();
        release_ = false;
    }
    std::shared_ptr<SteppedResources> stepped_ = std::make_shared<SteppedResources>();
};

TEST_F(PublishScriptTest, LostAnswersGapsAndFaultsAreDecidedByWhatTheServerSays) {
    enum Kind {
        Message,    // the oldest waiting request is answered with message n
        KeepAlive,  // ... with a keep-alive naming n as the next
        Hold,       // the oldest waiting request's answer is on its way
        Late,       // the oldest held answer, message n, comes
        Lose,       // the oldest held answer is lost: its request times out
        Overtaken,  // ... lost, and a later answer came: the channel ends it
        Fail,       // the oldest waiting request fails (status n, else BadTimeout)
        Quiet,      // a keep-alive time passes without an answer
        Pass,       // n ms pass
        Make,       // another subscription is made and monitors
        Expect,     // n requests wait at the server
    };
    struct Step {
        Kind kind;
        uint32_t n = 0;
        std::vector<uint32_t> listed = {};
    };
    constexpr uint32_t kLast = 0xFFFFFFFFu;
    const auto values = [](uint32_t n) {
        return "values published at " + std::to_string(DateTimeToTicks(PublishTimeOf(n)));
    };
    const auto heard = [&](std::initializer_list<uint32_t> numbers) {
        std::vector<std::string> all;
        for (uint32_t n : numbers)
            all.push_back(values(n));
        return all;
    };
    // `by`: the answer that showed them to exist, published after them.
    const auto lost = [](uint32_t first, uint32_t last, uint32_t by) {
        return "lost " + std::to_string(first) + " to " + std::to_string(last) + ", published by " +
               std::to_string(DateTimeToTicks(PublishTimeOf(by)));
    };
    const auto range = [](uint32_t first, uint32_t last) {
        std::vector<uint32_t> numbers;
        for (uint32_t n = first; n <= last; ++n)
            numbers.push_back(n);
        return numbers;
    };
    std::vector<Step> fortyThenLate = {{Fail}, {Pass, 100}};
    std::vector<std::string> fortyThenLateHeard;
    for (uint32_t n = 1; n <= 41; ++n) {
        fortyThenLate.push_back({Message, n, {n}});
        fortyThenLateHeard.push_back(values(n));
    }
    for (const Step& step : std::vector<Step>{{Hold}, {Message, 43, {42, 43}}, {KeepAlive, 44, {42, 43}}, {Late, 42}})
        fortyThenLate.push_back(step);
    for (uint32_t n : {42u, 43u})
        fortyThenLateHeard.push_back(values(n));
    const struct Row {
        const char* what;
        std::vector<Step> steps;
        std::map<uint32_t, bool> republishable;  // by number: whether the server has it
        std::vector<std::string> heard;
        std::vector<uint32_t> republished;
    } rows[] = {
        {"one answer lost, then the answer to a later request: the lost request ends, its message is asked for "
         "and a new request goes out",
         {{Message, 1, {1}}, {Hold}, {Message, 3, {2, 3}}, {Expect, 1}, {Overtaken}, {Expect, 2}},
         {{2, true}},
         heard({1, 2, 3}),
         {2}},
        {"the same, the lost request's end handled before the later answer",
         {{Message, 1, {1}}, {Hold}, {Overtaken}, {Expect, 2}, {Message, 3, {2, 3}}, {Expect, 2}},
         {{2, true}},
         heard({1, 2, 3}),
         {2}},
        {"a lost answer found by its time-out: the gap the next answer shows is asked for at once",
         {{Message, 1, {1}}, {Hold}, {Lose}, {Message, 3, {2, 3}}, {Pass, 100}},
         {{2, true}},
         heard({1, 2, 3}),
         {2}},
        {"two answers lost in a row",
         {{Make}, {Hold}, {Hold}, {Message, 3, {1, 2, 3}}, {Overtaken}, {Overtaken}, {Expect, 3}},
         {{1, true}, {2, true}},
         heard({1, 2, 3}),
         {1, 2}},
        {"three answers lost in a row",
         {{Make},
          {Make},
          {Hold},
          {Hold},
          {Hold},
          {Message, 4, {1, 2, 3, 4}},
          {Overtaken},
          {Overtaken},
          {Overtaken},
          {Expect, 4}},
         {{1, true}, {2, true}, {3, true}},
         heard({1, 2, 3, 4}),
         {1, 2, 3}},
        {"a server answering out of order: the earlier answer goes on in its place, nothing is asked for again",
         {{Message, 1, {1}}, {Hold}, {Message, 3, {2, 3}}, {Late, 2, {2, 3}}},
         {{2, true}},
         heard({1, 2, 3}),
         {}},
        {"a number no longer listed: given up at the next answer",
         {{Message, 1, {1}}, {Message, 3, {3}}},
         {},
         {values(1), lost(2, 2, 3), values(3)},
         {}},
        {"the server cannot send it again",
         {{Message, 1, {1}}, {Hold}, {Message, 3, {2, 3}}, {Overtaken}},
         {{2, false}},
         {values(1), lost(2, 2, 3), values(3)},
         {2}},
        {"answers after the one that showed the gap: the first bounds when the lost one was published",
         {{Message, 1, {1}}, {Hold}, {Message, 3, {2, 3}}, {Message, 4, {2, 3, 4}}, {Overtaken}},
         {{2, false}},
         {values(1), lost(2, 2, 3), values(3), values(4)},
         {2}},
        {"a run 2 to 200 the server cannot send again: one Republish, one loss",
         {{Message, 1, {1}}, {Message, 201, range(2, 201)}, {KeepAlive, 202, range(2, 201)}},
         {},
         {values(1), lost(2, 200, 201), values(201)},
         {2}},
        {"a run of which the first two come back: the rest given up with the third",
         {{Message, 1, {1}}, {Message, 6, range(2, 6)}, {KeepAlive, 7, range(2, 6)}},
         {{2, true}, {3, true}, {4, false}, {5, true}},
         {values(1), values(2), values(3), lost(4, 5, 6), values(6)},
         {2, 3, 4}},
        {"a round that failed long before, then one answer lost", fortyThenLate, {{42, true}}, fortyThenLateHeard, {}},
        {"1, 3, then quiet: asked for once no request can bring it",
         {{Message, 1, {1}}, {Message, 3, {2, 3}}, {KeepAlive, 4, {2, 3}}},
         {{2, true}},
         heard({1, 2, 3}),
         {2}},
        {"1, 3, then quiet, from a server that lists nothing: one keep-alive time",
         {{Message, 1}, {Message, 3}, {KeepAlive, 4}, {Quiet}},
         {},
         {values(1), lost(2, 2, 3), values(3)},
         {}},
        {"across the wrap",
         {{KeepAlive, 0x80000000u, {0x80000000u}},
          {KeepAlive, kLast - 1, {kLast - 1}},
          {Message, kLast - 1, {kLast - 1}},
          {Hold},
          {Message, 1, {kLast, 1}},
          {Overtaken}},
         {{kLast, true}},
         {lost(1, 0x7FFFFFFFu, 0x80000000u), lost(0x80000000u, kLast - 2, kLast - 1), values(kLast - 1), values(kLast),
          values(1)},
         {kLast}},
        {"an acknowledgement whose request failed goes with the next",
         {{Message, 1, {1}}, {KeepAlive, 2, {1}}, {Fail}, {Expect, 1}, {Pass, 100}, {Expect, 2}},
         {},
         heard({1}),
         {}},
        {"a fault that repeats: the next request waits one interval, doubled while it repeats, until an answer",
         {{Fail},
          {Expect, 1},
          {Pass, 99},
          {Expect, 1},
          {Pass, 1},
          {Expect, 2},
          {Fail},
          {Pass, 199},
          {Expect, 1},
          {Pass, 1},
          {Expect, 2},
          {Message, 1, {1}},
          {Expect, 2},
          {Fail},
          {Pass, 100},
          {Expect, 2}},
         {},
         heard({1}),
         {}},
        {"BadNoSubscription: the subscription is ended; one made after the request lives on, and waits",
         {{Make},
          {Fail, StatusCodes::BadNoSubscription},
          {Fail, StatusCodes::BadNoSubscription},
          {Expect, 1},
          {Pass, 199},
          {Expect, 1},
          {Pass, 1},
          {Expect, 2}},
         {},
         {Ended(StatusCodes::BadNoSubscription)},
         {}},
    };
    utils::test::ManualClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NextRow();
        ScriptedRounds rounds;
        std::deque<std::shared_ptr<ScriptedRounds::Round>> held;
        std::mutex mutex;
        std::vector<uint32_t> republished;
        session_->publish = [&](CPublishRequest& request) { return rounds.Publish(request, release_); };
        session_->republish = [&](CRepublishRequest& request) {
            {
                std::lock_guard lock(mutex);
                republished.push_back(request.RetransmitSequenceNumber);
            }
            auto found = row.republishable.find(request.RetransmitSequenceNumber);
            if (found == row.republishable.end() || !found->second)
                throw CStatusCodeException(StatusCodes::BadMessageNotAvailable);
            auto response = std::make_shared<CRepublishResponse>();
            response->NotificationMessage =
                Answer(CPublishRequest(), request.RetransmitSequenceNumber)->NotificationMessage;
            return response;
        };
        const auto answer = [](uint32_t n, bool message, const std::vector<uint32_t>& listed) {
            std::shared_ptr<CPublishResponse> response(Answer(CPublishRequest(), n).release());
            response->AvailableSequenceNumbers.clear();
            for (uint32_t number : listed)
                response->AvailableSequenceNumbers.push_back(number);
            if (!message)
                response->NotificationMessage.NotificationData.clear();
            return response;
        };
        const auto pump = [&] { return stepped_->Pump([&] { return rounds.Unresolved(); }); };
        Monitor();
        ASSERT_TRUE(pump());
        for (const Step& step : row.steps) {
            switch (step.kind) {
                case Message:
                case KeepAlive:
                    rounds.Answer(rounds.Take(), answer(step.n, step.kind == Message, step.listed));
                    break;
                case Hold:
                    held.push_back(rounds.Take());
                    break;
                case Late:
                case Lose:
                case Overtaken:
                    ASSERT_FALSE(held.empty());
                    if (step.kind == Late)
                        rounds.Answer(held.front(), answer(step.n, true, step.listed));
                    else
                        rounds.Lose(held.front(), step.kind == Overtaken ? StatusCodes::BadRequestCancelledByClient
                                                                         : StatusCodes::BadTimeout);
                    held.pop_front();
                    break;
                case Fail:
                    rounds.Fail(rounds.Take(), step.n != 0 ? step.n : StatusCodes::BadTimeout);
                    break;
                case Quiet:
                    clock.advance_ms(2000);
                    manager_->CheckKeepAlive();
                    break;
                case Pass:
                    clock.advance_ms(step.n);
                    break;
                case Make:
                    MonitorAnother();
                    break;
                case Expect:
                    EXPECT_EQ(rounds.Waiting(), step.n) << "at step " << (&step - row.steps.data());
                    break;
            }
            ASSERT_TRUE(pump());
        }
        EXPECT_EQ(subscriber_->Heard(), row.heard);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(republished, row.republished);
        }
        // One more answer, so that a request goes out after the last
        // message was received.
        if (rounds.Waiting() > 0) {
            rounds.Answer(rounds.Take(), answer(0, false, {}));
            ASSERT_TRUE(pump());
            // The message numbers whose values came.
            std::vector<uint32_t> received;
            const std::string prefix = "values published at ";
            for (const std::string& line : subscriber_->Heard())
                if (line.rfind(prefix, 0) == 0)
                    received.push_back(static_cast<uint32_t>(
                        (std::stoll(line.substr(prefix.size())) - DateTimeToTicks(PublishTimeOf(0))) / 10'000'000));
            std::sort(received.begin(), received.end());
            EXPECT_EQ(rounds.Acknowledged(), received) << "only the numbers received, each once";
        }
        EndRounds();
    }
}

// Exceptions of any kind in a round: each gives its place in the count back
// once and its replacement goes out after the fault's wait, on the clock,
// so publishing never stops and never runs over the target.
TEST_F(PublishScriptTest, AnyExceptionInARoundGivesItsPlaceBackAndPublishingGoesOn) {
    utils::test::ManualClock clock;
    ScriptedRounds rounds;
    session_->publish = [&](CPublishRequest& request) { return rounds.Publish(request, release_); };
    const auto pump = [&] { return stepped_->Pump([&] { return rounds.Unresolved(); }); };
    Monitor();
    ASSERT_TRUE(pump());
    const std::pair<const char*, std::exception_ptr> faults[] = {
        {"not a status code", std::make_exception_ptr(std::runtime_error("not a status code"))},
        {"out of memory", std::make_exception_ptr(std::bad_alloc())},
        {"not an exception class", std::make_exception_ptr(42)},
    };
    // Three series of faults, each ended by an answer.
    for (int series = 0; series < 3; ++series) {
        for (const auto& [what, fault] : faults) {
            SCOPED_TRACE(what);
            ASSERT_EQ(rounds.Waiting(), 2u);
            rounds.Throw(rounds.Take(), fault);
            ASSERT_TRUE(pump());
            // One request at the server, its replacement waiting on the clock.
            EXPECT_EQ(rounds.Waiting(), 1u);
            EXPECT_EQ(manager_->GetOutstandingPublishCount(), 2);
            // The longest wait: a keep-alive time (100 ms x 20).
            clock.advance_ms(2000);
            ASSERT_TRUE(pump());
        }
        ASSERT_EQ(rounds.Waiting(), 2u);
        rounds.Answer(rounds.Take(), AnswerFor(kSubscriptionId, 0));
        ASSERT_TRUE(pump());
        EXPECT_EQ(rounds.Waiting(), 2u);
        EXPECT_EQ(manager_->GetOutstandingPublishCount(), 2);
    }
    EndRounds();
}

// What the server says of a subscription's end. Each sign ends the
// subscriptions it names, once: the manager forgets them (no Publish for
// them, none when none is left) and their subscriber hears it after what
// came before. A BadNoSubscription speaks only of the subscriptions the
// request was sent for: one made after it went out lives on. Stepped, so
// that the server sees the requests in the manager's order: an answer that
// overtook an earlier request's would make that one count as lost.
TEST_F(PublishScriptTest, ASubscriptionTheServerEndedIsForgottenAndItsSubscriberToldOnce) {
    constexpr uint32_t kFirst = kSubscriptionId;
    constexpr uint32_t kSecond = kSubscriptionId + 1;
    const auto values = [](uint32_t n) {
        return "values published at " + std::to_string(DateTimeToTicks(PublishTimeOf(n)));
    };
    utils::test::ManualClock clock;  // a round waiting after a fault stays queued
    ScriptedRounds* current = nullptr;
    // Every round due has reached the server, every answer was handled, and
    // the manager counts as out just the rounds the server holds.
    const auto settled = [&] {
        EXPECT_TRUE(stepped_->Pump([&] { return current->Unresolved(); }));
        const size_t waiting = current->Waiting();
        EXPECT_EQ(manager_->GetOutstandingPublishCount(), static_cast<int32_t>(waiting));
        EXPECT_EQ(manager_->GetOpenRoundCount(), waiting);
    };
    const auto monitorAnother = [&] {
        MonitorAnother();
        settled();
    };
    const auto fail = [&](const std::shared_ptr<ScriptedRounds::Round>& round, uint32_t status) {
        current->Fail(round, status);
        settled();
    };
    const auto answer = [&](const std::shared_ptr<ScriptedRounds::Round>& round,
                            const std::shared_ptr<CPublishResponse>& response) {
        current->Answer(round, response);
        settled();
    };
    struct Row {
        const char* what;
        // The first subscription monitors and its two rounds are out; the
        // script may make the second.
        std::function<void(ScriptedRounds&)> script;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::vector<uint32_t> held;
    };
    const Row rows[] = {
        {"BadNoSubscription to a request sent after both were made: both ended",
         [&](ScriptedRounds& rounds) {
             monitorAnother();
             answer(rounds.Take(), AnswerFor(kFirst, 1));
             fail(rounds.Take(), StatusCodes::BadNoSubscription);  // sent before the second
             fail(rounds.Take(), StatusCodes::BadNoSubscription);  // sent after it
         },
         {values(1), Ended(StatusCodes::BadNoSubscription)},
         {Ended(StatusCodes::BadNoSubscription)},
         {}},
        {"BadNoSubscription to a request sent before the second was made: the second lives on",
         [&](ScriptedRounds& rounds) {
             monitorAnother();
             fail(rounds.Take(), StatusCodes::BadNoSubscription);
         },
         {Ended(StatusCodes::BadNoSubscription)},
         {},
         {kSecond}},
        {"a StatusChangeNotification BadTimeout after a message: told after its values",
         [&](ScriptedRounds& rounds) {
             answer(rounds.Take(), AnswerFor(kFirst, 1, StatusCodes::BadTimeout));
             answer(rounds.Take(), AnswerFor(kFirst, 2));  // the server no longer has it: not delivered
         },
         {values(1), Ended(StatusCodes::BadTimeout)},
         {},
         {}},
        {"a StatusChangeNotification with a Good status ends nothing",
         [&](ScriptedRounds& rounds) {
             answer(rounds.Take(), AnswerFor(kFirst, 1, StatusCodes::GoodCompletesAsynchronously));
         },
         {values(1)},
         {},
         {kFirst}},
        {"a Republish refused with BadSubscriptionIdInvalid",
         [&](ScriptedRounds& rounds) {
             session_->republish = [](CRepublishRequest&) -> std::shared_ptr<CRepublishResponse> {
                 throw CStatusCodeException(StatusCodes::BadSubscriptionIdInvalid);
             };
             answer(rounds.Take(), AnswerFor(kFirst, 1));
             // 2 is listed but never came: asked for again once no round
             // may bring it; 3 goes on first, then the end.
             auto third = AnswerFor(kFirst, 3);
             third->AvailableSequenceNumbers.push_back(2);
             answer(rounds.Take(), third);
             answer(rounds.Take(), AnswerFor(kFirst, 0));
         },
         {values(1), values(3), Ended(StatusCodes::BadSubscriptionIdInvalid)},
         {},
         {}},
        {"an acknowledgement refused with BadSubscriptionIdInvalid",
         [&](ScriptedRounds& rounds) {
             answer(rounds.Take(), AnswerFor(kFirst, 1));
             std::shared_ptr<ScriptedRounds::Round> acknowledging;
             // The round that carries the acknowledgement of 1.
             while ((acknowledging = rounds.Take()) && acknowledging->request.SubscriptionAcknowledgements.size() == 0)
                 answer(acknowledging, AnswerFor(kFirst, 0));
             auto refused = AnswerFor(kFirst, 0);
             refused->Results.push_back(CStatusCode(StatusCodes::BadSubscriptionIdInvalid));
             answer(acknowledging, refused);
         },
         {values(1), Ended(StatusCodes::BadSubscriptionIdInvalid)},
         {},
         {}},
        {"a caller's refused call, told twice",
         [&](ScriptedRounds&) {
             monitorAnother();
             manager_->SubscriptionEndedByServer(kSecond, StatusCodes::BadSubscriptionIdInvalid);
             manager_->SubscriptionEndedByServer(kSecond, StatusCodes::BadSubscriptionIdInvalid);
             manager_->SubscriptionEndedByServer(99, StatusCodes::BadSubscriptionIdInvalid);
         },
         {},
         {Ended(StatusCodes::BadSubscriptionIdInvalid)},
         {kFirst}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NextRow();
        ScriptedRounds rounds;
        current = &rounds;
        session_->publish = [&](CPublishRequest& request) { return rounds.Publish(request, release_); };
        Monitor();
        settled();
        ASSERT_EQ(rounds.Waiting(), 2u);
        row.script(rounds);
        EXPECT_EQ(subscriber_->Heard(), row.first);
        EXPECT_EQ(other_->Heard(), row.second);
        std::vector<uint32_t> held;
        for (const std::shared_ptr<CSubscription>& subscription : manager_->GetSubscriptions())
            held.push_back(subscription->get_SubscriptionId());
        EXPECT_EQ(held, row.held);
        if (row.held.empty()) {
            // Nothing left to publish for: what is still out is answered,
            // and no request follows.
            EXPECT_EQ(manager_->GetPublishTarget(), 0u);
            while (rounds.Waiting() > 0)
                answer(rounds.Take(), AnswerFor(kFirst, 0));
            EXPECT_EQ(manager_->GetOutstandingPublishCount(), 0);
            EXPECT_EQ(rounds.Waiting(), 0u);
        }
        EndRounds();
        // Told once, and not again as publishing ends.
        EXPECT_EQ(subscriber_->Heard(), row.first);
        EXPECT_EQ(other_->Heard(), row.second);
    }
}

// The subscription's life as the manager watches it, and the publish
// pipeline's answer to silence, row by row against a scripted server (every
// subscription here: 100 ms x 20, a keep-alive time of 2 s, a margin of
// half that and one interval: the clock stands still during a round, so the
// round trip is 0):
// - a subscription quiet beyond its keep-alive time and the margin (3.1 s)
//   while requests were at the server is asked about (a Republish of its
//   next number), on a call of its own: the server's
//   BadSubscriptionIdInvalid ends it, BadMessageNotAvailable starts the
//   watch again; a question left without an answer holds up no other
//   subscription's watch;
// - a subscription whose question got no answer showing it held, quiet for
//   three keep-alive times while the server answered the others, is
//   deleted at the server and ended; a stall ends none;
// - keep-alives a server's timer sends late raise no question;
// - when no answer at all comes for the shortest keep-alive time, a fresh
//   request goes out beside the lost ones, one at a time; lost too, the
//   next goes as it times out while the server answers other calls, once
//   twice that time has passed while nothing comes from it;
// - a subscription the server ended is not deleted there: the server may
//   give its id to the subscription made again;
// - a response whose header carries a Bad result is the fault it names;
// - after BadNoSubscription a subscription made again publishes at once;
// - rounds the session's close ended start no fault wait.
TEST_F(PublishScriptTest, TheWatchAndTheFreshRequestsFollowWhatTheServerLeavesUnsaid) {
    constexpr uint32_t kFirst = kSubscriptionId;
    constexpr uint32_t kSecond = kSubscriptionId + 1;
    const auto values = [](uint32_t n) {
        return "values published at " + std::to_string(DateTimeToTicks(PublishTimeOf(n)));
    };
    enum Kind {
        Answer,     // the oldest waiting request is answered for subscription `id`, message n (0: keep-alive)
        Ending,     // ... with message n and a StatusChangeNotification `status`
        BadHeader,  // ... with a response whose header carries `status`
        Fail,       // the oldest waiting request fails with `status`
        Hold,       // the oldest waiting request's answer is lost on its way
        Overtaken,  // the oldest held request is ended by the channel: a later answer came
        Pass,       // n ms pass, then the periodic look
        Make,       // another subscription monitors (interval `status` ms, else 100); the target becomes at least n
        Close,      // the session closes
        Activate,   // the session is activated again and refills
        Expect,     // n requests wait at the server
        Release,    // the questions left without an answer are answered (BadMessageNotAvailable)
    };
    struct Step {
        Kind kind;
        uint32_t n = 0;
        uint32_t id = kFirst;
        uint32_t status = 0;
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
        uint32_t republishFault;  // the server's answer to every Republish
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::vector<uint32_t> asked;    // the subscriptions asked about, in order
        std::vector<uint32_t> deleted;  // at the server
        std::vector<uint32_t> held;
        // Whether the server answers each Republish (a response whose header
        // carries republishFault) rather than leave it without an answer.
        bool republishAnswered = false;
        // Whether a Republish waits for the script's Release.
        bool republishHangs = false;
        // Whether the first subscription's subscriber makes it again as its
        // end is told, the server giving it the same id.
        bool remakeOnEnd = false;
    };
    const auto quietWhileOthersAnswered = [](uint32_t looks) {
        std::vector<Step> steps{{Make}};
        for (uint32_t i = 0; i < looks; ++i) {
            steps.push_back({Answer, 0, kSecond});
            steps.push_back({Pass, 500});
        }
        return steps;
    };
    const Row rows[] = {
        {"the server ended one silently while answering another: asked about once quiet, ended, deleted",
         {{Make},
          {Answer, 0, kSecond},
          {Answer, 0, kSecond},
          {Pass, 1000},
          {Answer, 0, kSecond},
          {Pass, 2100},
          {Expect, 3},
          {Pass, 1}},
         StatusCodes::BadSubscriptionIdInvalid,
         {Ended(StatusCodes::BadSubscriptionIdInvalid)},
         {},
         {kFirst},
         {},
         {kSecond}},
        {"the server still holds it: the watch starts again, and asks again a keep-alive time later",
         {{Make},
          {Pass, 1000},
          {Answer, 0, kSecond},
          {Pass, 2101},
          {Answer, 0, kSecond},
          {Pass, 3100},
          {Answer, 0, kSecond},
          {Pass, 1}},
         StatusCodes::BadMessageNotAvailable,
         {},
         {},
         {kFirst, kFirst},
         {},
         {kFirst, kSecond}},
        {"an answer within the keep-alive time: nothing asked",
         {{Pass, 1999}, {Answer, 1}, {Pass, 1999}, {Answer, 0}, {Pass, 1999}},
         StatusCodes::BadSubscriptionIdInvalid,
         {values(1)},
         {},
         {},
         {},
         {kFirst}},
        {"every answer lost and nothing else comes: a fresh request after the shortest keep-alive time; lost too, "
         "the next one after twice that",
         {{Make, 3, kFirst, 1000},
          {Answer, 0},
          {Hold},
          {Hold},
          {Hold},
          {Expect, 0},
          {Pass, 3101},
          {Expect, 1},
          {Pass, 3101},
          {Fail, 0, kFirst, StatusCodes::BadTimeout},
          {Expect, 0},
          {Pass, 3101},
          {Expect, 1}},
         StatusCodes::BadTimeout,
         {"silent"},
         {},
         {kFirst, kFirst, kFirst},
         {},
         {kFirst, kSecond}},
        {"every answer lost while the server answers other calls: one fresh request at a time, the next as the one "
         "before times out",
         {{Make, 3, kFirst, 1000},
          {Answer, 0},
          {Hold},
          {Hold},
          {Hold},
          {Expect, 0},
          {Pass, 3101},
          {Expect, 1},
          {Pass, 3101},
          {Expect, 1},
          {Fail, 0, kFirst, StatusCodes::BadTimeout},
          {Expect, 1}},
         StatusCodes::BadMessageNotAvailable,
         {},
         {},
         {kFirst, kFirst},
         {},
         {kFirst, kSecond},
         true},
        {"the fresh request's answer lost too: it times out without a fault wait, and the next quiet period sends "
         "another",
         {{Answer, 0},
          {Hold},
          {Hold},
          {Pass, 3101},
          {Expect, 1},
          {Fail, 0, kFirst, StatusCodes::BadTimeout},
          {Expect, 0},
          {Pass, 3100},
          {Expect, 0},
          {Pass, 1},
          {Expect, 1}},
         StatusCodes::BadMessageNotAvailable,
         {},
         {},
         {kFirst, kFirst},
         {},
         {kFirst}},
        {"lost answers, then the fresh request's answer: the lost ones end, publishing goes on at the target",
         {{Answer, 0},
          {Hold},
          {Hold},
          {Pass, 3101},
          {Expect, 1},
          {Answer, 1},
          {Overtaken},
          {Overtaken},
          {Expect, 2},
          {Answer, 2},
          {Expect, 2}},
         StatusCodes::BadMessageNotAvailable,
         {values(1), values(2)},
         {},
         {kFirst},
         {},
         {kFirst}},
        {"GoodSubscriptionTransferred: another session took it; ended here and deleted",
         {{Ending, 1, kFirst, StatusCodes::GoodSubscriptionTransferred}},
         StatusCodes::BadMessageNotAvailable,
         {values(1), Ended(StatusCodes::GoodSubscriptionTransferred)},
         {},
         {},
         {},
         {}},
        {"a lifetime that ran out: ended and deleted",
         {{Make}, {Ending, 1, kFirst, StatusCodes::BadTimeout}},
         StatusCodes::BadMessageNotAvailable,
         {values(1), Ended(StatusCodes::BadTimeout)},
         {},
         {},
         {},
         {kSecond}},
        {"BadTooManyPublishRequests in a response's header lowers the cap",
         {{BadHeader, 0, kFirst, StatusCodes::BadTooManyPublishRequests}, {Expect, 1}, {Pass, 400}, {Expect, 1}},
         StatusCodes::BadMessageNotAvailable,
         {},
         {},
         {},
         {},
         {kFirst}},
        {"BadNoSubscription in a response's header ends the subscriptions the request was sent for",
         {{Make}, {BadHeader, 0, kFirst, StatusCodes::BadNoSubscription}},
         StatusCodes::BadMessageNotAvailable,
         {Ended(StatusCodes::BadNoSubscription)},
         {},
         {},
         {},
         {kSecond}},
        {"after BadNoSubscription, the subscription made again publishes at once",
         {{Fail, 0, kFirst, StatusCodes::BadNoSubscription},
          {Fail, 0, kFirst, StatusCodes::BadNoSubscription},
          {Make, 2},
          {Expect, 2}},
         StatusCodes::BadMessageNotAvailable,
         {Ended(StatusCodes::BadNoSubscription)},
         {},
         {},
         {},
         {kSecond}},
        {"a server that cannot answer the question (BadServiceUnsupported) ended it without a word: deleted and "
         "ended after three keep-alive times of quiet while the others are answered",
         quietWhileOthersAnswered(13),
         StatusCodes::BadServiceUnsupported,
         {Ended(StatusCodes::BadTimeout)},
         {},
         {kFirst},
         {kFirst},
         {kSecond},
         true},
        {"... as BadNotImplemented, not yet three keep-alive times: held",
         quietWhileOthersAnswered(12),
         StatusCodes::BadNotImplemented,
         {},
         {},
         {kFirst},
         {},
         {kFirst, kSecond},
         true},
        {"a stall: nothing comes from the server, the questions time out; no subscription is ended",
         {{Make}, {Hold}, {Hold}, {Hold}, {Pass, 3101}, {Pass, 3101}, {Pass, 3101}, {Pass, 3101}, {Pass, 3101}},
         StatusCodes::BadTimeout,
         {"silent"},
         {"silent"},
         {kFirst, kSecond, kFirst, kSecond, kFirst, kSecond, kFirst, kSecond, kFirst, kSecond},
         {},
         {kFirst, kSecond}},
        {"keep-alives 30 % late: no question, no fresh request",
         {{Pass, 2600}, {Answer, 0}, {Pass, 2600}, {Answer, 0}, {Pass, 2600}, {Answer, 0}, {Expect, 2}},
         StatusCodes::BadSubscriptionIdInvalid,
         {},
         {},
         {},
         {},
         {kFirst}},
        {"the server gives the id of the one it ended to the one made again: that one is neither deleted nor "
         "forgotten",
         {{Make}, {Answer, 0, kSecond}, {Pass, 2000}, {Answer, 0, kSecond}, {Pass, 1101}, {Answer, 0, kSecond}},
         StatusCodes::BadSubscriptionIdInvalid,
         {Ended(StatusCodes::BadSubscriptionIdInvalid)},
         {},
         {kFirst},
         {},
         {kFirst, kSecond},
         false,
         false,
         true},
        {"rounds the session's close ended start no fault wait: activated again, it publishes at once",
         {{Close},
          {Fail, 0, kFirst, StatusCodes::BadSessionClosed},
          {Fail, 0, kFirst, StatusCodes::BadSessionClosed},
          {Activate},
          {Expect, 2}},
         StatusCodes::BadMessageNotAvailable,
         {},
         {},
         {},
         {},
         {kFirst}},
        {"a question without an answer holds up nothing: every silence is told at its time, one question out at a "
         "time",
         {{Make}, {Hold}, {Hold}, {Hold}, {Pass, 3101}, {Pass, 4000}, {Release}},
         StatusCodes::BadMessageNotAvailable,
         {"silent"},
         {"silent"},
         {kFirst, kSecond},
         {},
         {kFirst, kSecond},
         true,
         true},
    };
    utils::test::ManualClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NextRow();
        ScriptedRounds rounds;
        std::deque<std::shared_ptr<ScriptedRounds::Round>> held;
        std::mutex mutex;
        std::condition_variable questionsAnswered;
        bool answer = false;
        size_t hanging = 0;
        size_t unanswered = 0;  // hung questions the script never answered
        std::vector<uint32_t> asked;
        if (row.remakeOnEnd)
            subscriber_ = std::make_shared<RemakingSubscriber>([&] {
                session_->nextSubscriptionId = kFirst;
                MonitorAgain(subscriber_);
            });
        session_->publish = [&](CPublishRequest& request) { return rounds.Publish(request, release_); };
        session_->republish = [&](CRepublishRequest& request) -> std::shared_ptr<CRepublishResponse> {
            {
                std::unique_lock lock(mutex);
                asked.push_back(request.SubscriptionId);
                if (row.republishHangs) {
                    ++hanging;
                    if (!questionsAnswered.wait_for(lock, kTestPatience, [&] { return answer; }))
                        ++unanswered;
                    --hanging;
                }
            }
            if (!row.republishAnswered)
                throw CStatusCodeException(row.republishFault);
            auto response = std::make_shared<CRepublishResponse>();
            response->ResponseHeader.ServiceResult = row.republishFault;
            return response;
        };
        const auto pump = [&] {
            return stepped_->Pump([&] {
                std::lock_guard lock(mutex);
                return rounds.Unresolved() + hanging;
            });
        };
        Monitor();
        ASSERT_TRUE(pump());
        for (const Step& step : row.steps) {
            switch (step.kind) {
                case Answer:
                case Ending:
                    rounds.Answer(rounds.Take(), AnswerFor(step.id, step.n, step.kind == Ending ? step.status : 0));
                    break;
                case BadHeader: {
                    auto refused = AnswerFor(step.id, 0);
                    refused->ResponseHeader.ServiceResult = step.status;
                    rounds.Answer(rounds.Take(), refused);
                    break;
                }
                case Fail:
                    rounds.Fail(rounds.Take(), step.status);
                    break;
                case Hold:
                    held.push_back(rounds.Take());
                    break;
                case Overtaken:
                    ASSERT_FALSE(held.empty());
                    rounds.Lose(held.front(), StatusCodes::BadRequestCancelledByClient);
                    held.pop_front();
                    break;
                case Pass:
                    clock.advance_ms(step.n);
                    manager_->CheckKeepAlive();
                    break;
                case Make:
                    MonitorAnother(step.n != 0 ? step.n : 3, step.status != 0 ? step.status : 100);
                    break;
                case Close:
                    session_->state = SessionStateClosed;
                    break;
                case Activate:
                    session_->state = SessionStateActivated;
                    manager_->RefillPublishRequests();
                    break;
                case Expect:
                    EXPECT_EQ(rounds.Waiting(), step.n) << "at step " << (&step - row.steps.data());
                    break;
                case Release: {
                    {
                        std::lock_guard lock(mutex);
                        answer = true;
                        questionsAnswered.notify_all();
                    }
                    // The questions waiting behind go on the same call's
                    // thread, the pump sees no new one.
                    EXPECT_TRUE(Eventually([&] {
                        std::lock_guard lock(mutex);
                        return hanging == 0 && asked.size() >= row.asked.size();
                    }));
                    break;
                }
            }
            ASSERT_TRUE(pump());
        }
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(unanswered, 0u) << "a question waited for its answer where nothing may wait";
        }
        EXPECT_EQ(subscriber_->Heard(), row.first);
        EXPECT_EQ(other_->Heard(), row.second);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(asked, row.asked);
        }
        EXPECT_EQ(session_->Deleted(), row.deleted);
        std::vector<uint32_t> ids;
        for (const std::shared_ptr<CSubscription>& subscription : manager_->GetSubscriptions())
            ids.push_back(subscription->get_SubscriptionId());
        EXPECT_EQ(ids, row.held);
        EndRounds();
    }
}

// An end told late: the server refused a call naming the subscription
// while its lane was busy delivering, so its end waits in the lane; its
// subscriber makes it again meanwhile and the server gives the new one the
// same id. The end, told then, is no news to that subscriber: it is not
// told, and the new subscription is not forgotten.
TEST_F(PublishScriptTest, AnEndToldLateIsNotToldToASubscriberHoldingTheSameIdAgain) {
    class BlockingSubscriber : public RecordingSubscriber {
    public:
        void OnPublishedDataChange(const CDataChangeNotification& notification, DateTime publishTime) override {
            std::unique_lock lock(mutex_);
            ++blocked_;
            wake_.wait_for(lock, kTestPatience, [&] { return released_; });
            --blocked_;
            lock.unlock();
            RecordingSubscriber::OnPublishedDataChange(notification, publishTime);
        }
        size_t Blocked() {
            std::lock_guard lock(mutex_);
            return blocked_;
        }
        void Release() {
            std::lock_guard lock(mutex_);
            released_ = true;
            wake_.notify_all();
        }

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        size_t blocked_ = 0;
        bool released_ = false;
    };
    const auto subscriber = std::make_shared<BlockingSubscriber>();
    ScriptedRounds rounds;
    session_->publish = [&](CPublishRequest& request) { return rounds.Publish(request, release_); };
    const auto pump = [&] { return stepped_->Pump([&] { return rounds.Unresolved() + subscriber->Blocked(); }); };
    Monitor(subscriber);
    ASSERT_TRUE(pump());
    rounds.Answer(rounds.Take(), AnswerFor(kSubscriptionId, 1));
    ASSERT_TRUE(pump());
    ASSERT_EQ(subscriber->Blocked(), 1u);
    manager_->SubscriptionEndedByServer(kSubscriptionId, StatusCodes::BadSubscriptionIdInvalid);
    session_->nextSubscriptionId = kSubscriptionId;
    MonitorAgain(subscriber);
    subscriber->Release();
    ASSERT_TRUE(pump());
    EXPECT_TRUE(Eventually([&] { return subscriber->Heard().size() >= 1; }));
    ASSERT_TRUE(pump());
    const auto values = "values published at " + std::to_string(DateTimeToTicks(PublishTimeOf(1)));
    EXPECT_EQ(subscriber->Heard(), std::vector<std::string>{values});
    ASSERT_EQ(manager_->GetSubscriptions().size(), 1u);
    EXPECT_EQ(manager_->GetSubscriptions()[0]->get_SubscriptionId(), kSubscriptionId);
    EXPECT_EQ(session_->Deleted(), std::vector<uint32_t>{});
    EndRounds();
}

// A fresh request waits the shortest keep-alive time of the subscriptions
// that monitor and that one's interval: once answers come again, the one
// still out gives way to the next by then, and a tag moves within its
// keep-alive time and one interval.
TEST_F(PublishScriptTest, AFreshRequestWaitsTheShortestKeepAliveTimeAndOneInterval) {
    session_->publish = [&](CPublishRequest&) -> std::shared_ptr<CPublishResponse> {
        throw CStatusCodeException(StatusCodes::BadTimeout);
    };
    utils::test::ManualClock clock;  // the rounds after each fault stay queued
    Monitor();
    EXPECT_EQ(manager_->FreshWaitMs(), 2100u);  // 100 ms x 20
    MonitorAnother(3, 1000);                    // 1000 ms x 20
    EXPECT_EQ(manager_->FreshWaitMs(), 2100u);
    session_->state = SessionStateClosed;
    stepped_->Join();
}

// How long the manager may leave the server without a Publish request:
// twice the longest keep-alive time (interval times keep-alive count) of the
// subscriptions it holds (a fault's wait, or the quiet before a fresh
// request with its margin) and the keep-alive task's 500 ms; 0 with none.
TEST_F(PublishScriptTest, TheLongestSilenceFollowsTheSubscriptionsHeld) {
    session_->publish = [&](CPublishRequest&) -> std::shared_ptr<CPublishResponse> {
        throw CStatusCodeException(StatusCodes::BadTimeout);
    };
    manager_ = utils::create_shared_object<CSubscriptionMgt>(session_->SharedFromThis<ISession>(),
                                                             std::weak_ptr<IUaClientApplication>());
    EXPECT_EQ(manager_->LongestSilenceMs(), 0u);
    struct Made {
        double intervalMs;
        uint32_t keepAliveCount;
        uint32_t longestSilenceMs;
    };
    std::vector<std::shared_ptr<ISubscription>> made;
    for (const Made& m : {Made{100, 20, 4500}, Made{1000, 3, 6500}, Made{250, 4, 6500}, Made{10000, 3, 60500}}) {
        CCreateSubscriptionRequest request = SubscriptionRequest(m.intervalMs);
        request.RequestedMaxKeepAliveCount = m.keepAliveCount;
        made.push_back(manager_->CreateSubscription(request, subscriber_));
        EXPECT_EQ(manager_->LongestSilenceMs(), m.longestSilenceMs) << m.intervalMs;
    }
    manager_->DeleteSubscription(made.back());
    EXPECT_EQ(manager_->LongestSilenceMs(), 6500u);
    for (const auto& subscription : made)
        manager_->SubscriptionEndedByServer(subscription->get_SubscriptionId(), StatusCodes::BadSubscriptionIdInvalid);
    EXPECT_EQ(manager_->LongestSilenceMs(), 0u);
    session_->state = SessionStateClosed;
    stepped_->Join();
}

// The subscription's life, event by event, as its table says (times in ms;
// asked after 2000 ms of quiet while requests were at the server, told
// silent after 7000 ms without an answer, taken as ended once unconfirmed
// and quiet for 6000 ms of looks at which the server answered Publish).
TEST(SubscriptionLifeTest, EachEventMovesTheLifeAsItsTableSays) {
    using State = CSubscriptionLife::State;
    // Check: requests at the server, none answered since the last look;
    // CheckHeard: answered for others.
    enum Event { Monitored, Answer, Check, CheckWithoutRequests, CheckHeard, Alive, Unconfirmed, End };
    struct Step {
        Event event;
        int64_t atMs;
        State after;
        bool told = false;    // Answer: the end of a silence; Check: asked; End: this call ended it
        bool silent = false;  // Check: told silent
        bool end = false;     // Check: taken as ended
    };
    const struct Row {
        const char* what;
        std::vector<Step> steps;
    } rows[] = {
        {"idle: nothing is watched before its items are monitored",
         {{Check, 9000, State::Idle},
          {Answer, 9000, State::Idle},
          {Monitored, 9000, State::Live},
          {Check, 11000, State::Live},
          {Check, 11001, State::Asked, true}}},
        {"quiet while no request was at the server counts from the next look",
         {{Monitored, 0, State::Live},
          {CheckWithoutRequests, 5000, State::Live},
          {Check, 7000, State::Live},
          {Check, 7001, State::Asked, true, true}}},
        {"asked, then the server says it holds it: the watch starts again; asked once per quiet period",
         {{Monitored, 0, State::Live},
          {Check, 2001, State::Asked, true},
          {Check, 4000, State::Asked},
          {Alive, 4000, State::Live},
          {Check, 6000, State::Live},
          {Check, 6001, State::Asked, true}}},
        {"asked, then an answer: live again",
         {{Monitored, 0, State::Live},
          {Check, 2001, State::Asked, true},
          {Answer, 2500, State::Live},
          {Check, 4500, State::Live},
          {Alive, 4600, State::Live}}},
        {"silent told once, its end at the next answer",
         {{Monitored, 0, State::Live},
          {Check, 2001, State::Asked, true},
          {Alive, 2001, State::Live},
          {Check, 7001, State::Asked, true, true},
          {Check, 8000, State::Asked},
          {Answer, 8000, State::Live, true},
          {Answer, 8100, State::Live}}},
        {"a question left unconfirmed, quiet while the others are answered: ended after 6000 ms of it",
         {{Monitored, 0, State::Live},
          {CheckHeard, 2001, State::Asked, true},
          {Unconfirmed, 2100, State::Live},
          {CheckHeard, 4101, State::Asked, true},
          {CheckHeard, 6000, State::Asked},
          {CheckHeard, 6001, State::Asked, false, false, true},
          {CheckHeard, 6500, State::Asked}}},
        {"a stall (nothing answered) never ends it, however long",
         {{Monitored, 0, State::Live},
          {CheckHeard, 2001, State::Asked, true},
          {Unconfirmed, 2001, State::Live},
          {Check, 7001, State::Asked, true, true},
          {Unconfirmed, 17001, State::Live},
          {Check, 60000, State::Asked, true},
          {CheckHeard, 60500, State::Asked}}},
        {"unconfirmed, then held or answered: the quiet heard starts again",
         {{Monitored, 0, State::Live},
          {CheckHeard, 2001, State::Asked, true},
          {Unconfirmed, 2001, State::Live},
          {CheckHeard, 4002, State::Asked, true},
          {Alive, 4002, State::Live},
          {CheckHeard, 6002, State::Live},
          {CheckHeard, 6003, State::Asked, true},
          {Unconfirmed, 6003, State::Live},
          {Answer, 6004, State::Live},
          {CheckHeard, 8004, State::Live},
          {CheckHeard, 8005, State::Asked, true},
          {CheckHeard, 14005, State::Asked, false, true}}},
        {"a late answer to a question that was never asked changes nothing",
         {{Monitored, 0, State::Live}, {Unconfirmed, 100, State::Live}, {CheckHeard, 9000, State::Asked, true, true}}},
        {"ended: once, and nothing after",
         {{Monitored, 0, State::Live},
          {Check, 2001, State::Asked, true},
          {End, 2001, State::Ended, true},
          {End, 2001, State::Ended},
          {Answer, 2002, State::Ended},
          {Check, 99999, State::Ended},
          {Alive, 99999, State::Ended},
          {Monitored, 99999, State::Ended}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CSubscriptionLife life;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.atMs);
            bool told = false;
            bool silent = false;
            bool end = false;
            switch (step.event) {
                case Monitored:
                    life.Monitored(step.atMs);
                    break;
                case Answer:
                    told = life.Answer(step.atMs);
                    break;
                case Check:
                case CheckWithoutRequests:
                case CheckHeard: {
                    CSubscriptionLife::Look look;
                    look.requestsAtServer = step.event != CheckWithoutRequests;
                    look.answered = step.event == CheckHeard;
                    look.askAfter = 2000;
                    look.reportAfter = 7000;
                    look.endAfter = 6000;
                    const auto verdict = life.Check(step.atMs, look);
                    told = verdict.ask;
                    silent = verdict.tellSilent;
                    end = verdict.end;
                    break;
                }
                case Alive:
                    life.Alive(step.atMs);
                    break;
                case Unconfirmed:
                    life.Unconfirmed(step.atMs);
                    break;
                case End:
                    told = life.End();
                    break;
            }
            EXPECT_EQ(life.state(), step.after);
            EXPECT_EQ(told, step.told);
            EXPECT_EQ(silent, step.silent);
            EXPECT_EQ(end, step.end);
        }
    }
}

// The Publish watch, event by event, as its table says (times in ms; the
// subscriptions' shortest keep-alive time 2000 ms with a margin of 500 ms,
// the longest 8000 ms).
TEST(PublishWatchTest, EachEventDecidesTheFreshRequestsAsItsTableSays) {
    // Look and TimedOut while rounds are open; LookClosed: none is. A due
    // request is sent (Sent) at once. Heard: the session had an answer to
    // another call. Measured: a call measured here had its answer, 10 ms
    // after it was asked.
    enum Event { Opened, Answered, Faulted, Look, LookClosed, LookUnmonitored, TimedOut, Heard, Measured };
    struct Step {
        Event event;
        int64_t atMs;
        bool due = false;
        int64_t period = -1;  // the quiet period after the step; -1: not looked at
    };
    const struct Row {
        const char* what;
        std::vector<Step> steps;
    } rows[] = {
        {"quiet for the shortest keep-alive time and its margin: a fresh request is due",
         {{Opened, 1000}, {Look, 3500, false, 2500}, {Look, 3501, true, 5000}, {Look, 3600, false, 5000}}},
        {"nothing heard from the server: the period doubles up to the longest keep-alive time",
         {{Opened, 0},
          {Look, 2501, true, 5000},
          {TimedOut, 4000, false, 5000},
          {Look, 7501, false},
          {Look, 7502, true, 8000},
          {Look, 15502, false},
          {Look, 15503, true, 8000}}},
        {"the server answered another call since the last fresh request: the period starts again, the next goes "
         "as that one times out",
         {{Opened, 0},
          {Look, 2501, true, 5000},
          {Look, 7502, true, 8000},
          {Heard, 8000},
          {TimedOut, 8100, true, 5000},
          {TimedOut, 9000, false, 5000},
          {Look, 13101, true, 8000}}},
        {"a call measured here counts as the server heard",
         {{Opened, 0}, {Look, 2501, true, 5000}, {Measured, 3000}, {TimedOut, 3100, true, 5000}}},
        {"heard before the last fresh request says nothing of it",
         {{Opened, 0}, {Heard, 2000}, {Look, 2501, true, 5000}, {TimedOut, 3000, false, 5000}}},
        {"an answer or a fault: the quiet counts from it, the period is reset",
         {{Opened, 0},
          {Look, 2501, true, 5000},
          {Answered, 3000, false, 0},
          {Look, 5500, false, 2500},
          {Look, 5501, true, 5000},
          {Faulted, 6000, false, 0},
          {Look, 8501, true, 5000}}},
        {"no round open: nothing is due, the period is reset, and the quiet counts from the next round",
         {{Opened, 0},
          {Look, 2501, true, 5000},
          {LookClosed, 9000, false, 0},
          {Opened, 9500},
          {Look, 12000, false, 2500},
          {Look, 12001, true, 5000}}},
        {"no subscription monitors: nothing is decided", {{Opened, 0}, {LookUnmonitored, 9000, false, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CPublishWatch watch;
        int64_t heardAt = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.atMs);
            CPublishWatch::Figures figures;
            figures.roundsOpen = step.event != LookClosed;
            figures.shortest = step.event == LookUnmonitored ? 0 : 2000;
            figures.margin = 500;
            figures.longest = 8000;
            figures.heardAt = heardAt;
            bool due = false;
            switch (step.event) {
                case Opened:
                    watch.Opened(step.atMs);
                    break;
                case Answered:
                    watch.Answered(step.atMs);
                    break;
                case Faulted:
                    watch.Faulted(step.atMs);
                    break;
                case Look:
                case LookClosed:
                case LookUnmonitored:
                    due = watch.Look(step.atMs, figures);
                    break;
                case TimedOut:
                    due = watch.TimedOut(step.atMs, figures);
                    break;
                case Heard:
                    heardAt = step.atMs;
                    break;
                case Measured:
                    watch.RoundTrip(step.atMs - 10, step.atMs);
                    break;
            }
            if (due)
                watch.Sent(step.atMs, figures);
            EXPECT_EQ(due, step.due);
            if (step.period >= 0) {
                EXPECT_EQ(watch.FreshPeriod(), step.period);
            }
        }
    }
}

// The margin is the shortest of the latest round trips measured; before
// any, the most a margin may be. The keep-alive task hears of the Publish
// answers once per look.
TEST(PublishWatchTest, MarginIsTheShortestOfTheLatestRoundTrips) {
    CPublishWatch watch;
    EXPECT_EQ(watch.Margin(), std::numeric_limits<int64_t>::max());
    watch.RoundTrip(100, 130);
    EXPECT_EQ(watch.Margin(), 30);
    watch.RoundTrip(200, 190);  // a clock that went back measures no time
    EXPECT_EQ(watch.Margin(), 0);
    for (int64_t i = 0; i < static_cast<int64_t>(CPublishWatch::kRoundTripsKept) - 1; ++i)
        watch.RoundTrip(1000 * i, 1000 * i + 50 + i);
    EXPECT_EQ(watch.Margin(), 0);
    watch.RoundTrip(9000, 9070);
    EXPECT_EQ(watch.Margin(), 50);

    EXPECT_FALSE(watch.AnsweredSinceLook());
    watch.Answered(10000);
    watch.Answered(10001);
    EXPECT_TRUE(watch.AnsweredSinceLook());
    EXPECT_FALSE(watch.AnsweredSinceLook());
    watch.Faulted(10002);
    EXPECT_FALSE(watch.AnsweredSinceLook());
}

// A subscription on a scripted session, created with publishing on at
// `publishingMs` and a keep-alive count of 5; Monitor makes its one item.
struct WatchedSubscription {
    explicit WatchedSubscription(double publishingMs) {
        CCreateSubscriptionRequest request;
        request.PublishingEnabled = true;
        CCreateSubscriptionResponse created;
        created.RevisedPublishingInterval = publishingMs;
        created.RevisedMaxKeepAliveCount = 5;
        subscription->ApplyCreateResponse(request, created, subscriber);
        interval = publishingMs;
    }
    void Monitor() {
        CEncodeableArray<CMonitoredItemCreateRequest> items;
        items.push_back(DataItem(CNodeId(1, 1), 1, interval));
        subscription->CreateMonitoredItems(2, items);
    }
    std::shared_ptr<ScriptedSession> session = utils::create_shared_object<ScriptedSession>();
    std::shared_ptr<CSubscription> subscription =
        utils::create_shared_object<CSubscription>(session->SharedFromThis<ISession>());
    std::shared_ptr<RecordingSubscriber> subscriber = std::make_shared<RecordingSubscriber>();
    double interval = 0;
};

// A short keep-alive time (50 ms x 5): the server's keep-alives come late
// by its timer's ticks and, on a loaded machine, by the time its process
// waits for a processor. Neither raises a question; a silence of three
// keep-alive times does, within two looks of the keep-alive task.
TEST(KeepAliveWatchTest, LateKeepAlivesOfAShortKeepAliveTimeRaiseNoQuestion) {
    using Watch = CSubscription::Watch;
    struct Row {
        const char* what;
        int64_t quietMs;  // since the last keep-alive, at the look
        Watch watch;
    };
    const Row rows[] = {
        {"on time", 250, Watch::Quiet},
        {"30 % late", 325, Watch::Quiet},
        {"30 % late, the server's process kept 200 ms from a processor", 525, Watch::Quiet},
        {"held up most of a look's period more", 740, Watch::Quiet},
        {"silent for three keep-alive times", 760, Watch::Ask},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        utils::test::ManualClock clock;
        WatchedSubscription watched(50);
        watched.Monitor();
        watched.subscription->OnPublishAnswer();
        // The round trips measured are short: the margin is the server's.
        constexpr int64_t kRoundTrip = 2 * utils::TicksPerMillisecond;
        const int64_t at = utils::now() + row.quietMs * utils::TicksPerMillisecond;
        EXPECT_EQ(watched.subscription->CheckKeepAlive(at, true, true, kRoundTrip), row.watch);
    }
}

// The shipped configurations hold their programs' publishing by the same
// rule as the tests' pool. The loads are what each program is sized for:
// the service's connections, each with its data subscriptions (one per
// cycle time) and its event subscription; the browser reads and browses
// but never subscribes.
// The keep-alive watch: a server sends at least a keep-alive within the
// keep-alive count of publishing intervals; one silent beyond that and a
// margin (one interval, at least 5 s) is reported once, and its next answer
// ends the report.
TEST(KeepAliveWatchTest, ASilentServerIsReportedOnceAfterItsKeepAliveTimeUntilItAnswers) {
    struct Interval {
        double publishingMs;
        uint32_t keepAliveCount;
        int64_t limitMs;
    };
    for (const Interval& c : {Interval{500, 5, 7500}, Interval{10000, 3, 40000}, Interval{0, 5, 0}}) {
        CCreateSubscriptionResponse created;
        created.RevisedPublishingInterval = c.publishingMs;
        created.RevisedMaxKeepAliveCount = c.keepAliveCount;
        auto subscription = utils::create_shared_object<CSubscription>(std::weak_ptr<ISession>());
        subscription->ApplyCreateResponse(CCreateSubscriptionRequest(), created, nullptr);
        EXPECT_EQ(subscription->KeepAliveTime(), c.limitMs * utils::TicksPerMillisecond) << c.publishingMs;
    }

    utils::test::ManualClock clock;
    WatchedSubscription watched(500);
    auto& subscription = watched.subscription;
    auto& subscriber = watched.subscriber;
    watched.Monitor();
    struct Step {
        const char* name;
        int64_t atMs;  // the time checked; -1: an answer comes at 9 s
        std::vector<bool> heard;
    };
    const Step steps[] = {
        {"within the keep-alive time", 7500, {}},
        {"silent beyond it", 7501, {true}},
        {"still silent: told once", 9000, {true}},
        {"an answer", -1, {true, false}},
        {"a second answer changes nothing", -1, {true, false}},
        {"silent again from the answer on", 16501, {true, false, true}},
    };
    bool answered = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.atMs < 0) {
            if (!answered)
                clock.advance_ms(9000);
            answered = true;
            subscription->OnPublishAnswer();
        } else {
            subscription->CheckKeepAlive(utils::test::ManualClock::at_ms(step.atMs));
        }
        EXPECT_EQ(subscriber->KeepAliveChanges(), step.heard);
    }
}

// Before a subscription monitors anything no Publish goes out for it, so
// there is no silence to count: the watch starts when its first items are
// made, however long that took (100,000 items take seconds).
TEST(KeepAliveWatchTest, TheWatchStartsWhenTheFirstItemsAreMonitored) {
    utils::test::ManualClock clock;
    WatchedSubscription watched(100);  // silent for 500 ms and a margin of 5 s
    auto& subscription = watched.subscription;
    auto& subscriber = watched.subscriber;
    subscription->CheckKeepAlive(utils::test::ManualClock::at_ms(5501));
    clock.advance_ms(9000);
    subscription->CheckKeepAlive(utils::test::ManualClock::at_ms(9000));
    watched.Monitor();
    subscription->CheckKeepAlive(utils::test::ManualClock::at_ms(9000 + 5500));
    EXPECT_EQ(subscriber->KeepAliveChanges(), std::vector<bool>{});
    subscription->CheckKeepAlive(utils::test::ManualClock::at_ms(9000 + 5501));
    EXPECT_EQ(subscriber->KeepAliveChanges(), std::vector<bool>{true});
}

// The bounds the README states: korvex's pool holds 50 connections with 5
// active subscriptions each while every connection's calls wait on its
// server (its reads and writes and its acknowledges, MaxCallsPerConnection
// of the same file each, and a refresh); Brennic's calls wait on threads of
// their own.
TEST(PublishPoolSizingTest, TheShippedConfigurationsCoverTheirPublishingAndWaitingCalls) {
    struct Case {
        const char* file;
        uint32_t sessions;
        uint32_t activeSubscriptionsPerSession;
        bool callsOnThePool;
    };
    const Case cases[] = {
        {"config/korvex.xml", 50, 5, true},
        {"config/brennic.xml", 8, 0, false},
    };
    const auto setting = [](const std::string& content, const char* pattern) -> uint32_t {
        std::smatch match;
        if (!std::regex_search(content, match, std::regex(pattern)))
            return 0;
        return static_cast<uint32_t>(std::stoul(match[1].str()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream file(std::string(PEXOL_SOURCE_DIR) + "/" + c.file);
        ASSERT_TRUE(file);
        std::stringstream text;
        text << file.rdbuf();
        const std::string content = text.str();
        const uint32_t maxSize = setting(content, "<ThreadPoolSettings>[\\s\\S]*?<MaxSize>\\s*(\\d+)\\s*</MaxSize>");
        const uint32_t calls = setting(content, "<MaxCallsPerConnection>\\s*(\\d+)\\s*</MaxCallsPerConnection>");
        EXPECT_EQ(calls != 0, c.callsOnThePool);
        const uint32_t targets =
            c.activeSubscriptionsPerSession == 0 ? 0 : c.sessions * (c.activeSubscriptionsPerSession + 1);
        EXPECT_GE(maxSize,
                  RequiredThreadPoolMaxSize(targets, c.sessions, calls == 0 ? 0 : KorvexCallsPerSession(calls)));
    }
    // The tests' own pool, for their largest target on one session.
    EXPECT_GE(static_cast<uint32_t>(kTestPoolMaxSize), RequiredThreadPoolMaxSize(kLargestTestPublishTarget, 1, 0));
}

// The order in which a subscription's Publish answers reach its subscriber.
// The publish tasks that asked for them run at once, so an answer read off
// the channel later may reach the subscription first.

// An arrival in DeliverInOrder's tables: message n, or with kKeepAlive a
// keep-alive that names n as the server's next number; with the numbers the
// server still holds (none: a server that lists nothing).
constexpr uint64_t kKeepAlive = uint64_t{1} << 32;

struct Arrival {
    uint64_t arrival;
    std::vector<uint32_t> listed = {};
};

std::vector<Arrival> Numbers(uint32_t first, uint32_t last, std::vector<uint32_t> listed = {}) {
    std::vector<Arrival> numbers;
    for (uint32_t n = first; n <= last; ++n)
        numbers.push_back({n, listed});
    return numbers;
}

std::vector<Arrival> Cat(std::initializer_list<std::vector<Arrival>> parts) {
    std::vector<Arrival> all;
    for (const std::vector<Arrival>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A bare message n for the tables: one notification that no one decodes.
CPublishResponse Numbered(uint64_t arrival, const std::vector<uint32_t>& listed = {}) {
    CPublishResponse response;
    response.NotificationMessage.SequenceNumber = static_cast<uint32_t>(arrival);
    if ((arrival & kKeepAlive) == 0)
        response.NotificationMessage.NotificationData.push_back(CExtensionObject());
    for (uint32_t number : listed)
        response.AvailableSequenceNumbers.push_back(number);
    return response;
}

size_t GapsGivenUp(utils::test::RecordingTraceSrv& trace) {
    size_t lines = 0;
    for (const auto& line : trace.lines())
        lines += line.text.find(L"gave up waiting for messages") != std::wstring::npos;
    return lines;
}

// The server numbers a subscription's messages from 1 on (after 0xFFFFFFFF
// comes 1). An answer waits for those numbered before it while the server
// lists them as held, however many answers follow; a number the server no
// longer lists is given up at once, and its answer, should it still come,
// comes late after the later ones. A server that lists nothing is waited
// for (the keep-alive time is the manager's). A repeated answer goes on
// once.
TEST(DeliveryOrderTest, AnswersGoOnInTheServersOrder) {
    constexpr uint32_t kLast = 0xFFFFFFFFu;
    struct Row {
        const char* what;
        std::vector<Arrival> arrivals;
        std::vector<uint64_t> delivered;
        size_t gapsGivenUp;
    };
    const Row rows[] = {
        {"in order", {{1}, {2}, {3}}, {1, 2, 3}, 0},
        {"one overtaken by two later ones", {{1}, {3}, {4}, {2}}, {1, 2, 3, 4}, 0},
        {"the first two swapped", {{2}, {1}, {3}}, {1, 2, 3}, 0},
        {"two swapped later on", {{1}, {2}, {3}, {4}, {5}, {7}, {6}, {8}}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"a server that lists nothing: a gap waits however much follows",
         Cat({{{1}}, Numbers(3, 40), {{kKeepAlive | 41}, {kKeepAlive | 41}}}),
         {1},
         0},
        {"listed: it waits however much follows, then goes on in its place",
         Cat({{{1, {1}}}, Numbers(3, 40, {2}), {{kKeepAlive | 41, {2}}, {2, {2}}}}),
         [] {
             std::vector<uint64_t> all;
             for (uint64_t n = 1; n <= 40; ++n)
                 all.push_back(n);
             return all;
         }(),
         0},
        {"no longer listed: given up at once; it comes late after all",
         {{1, {1}}, {2, {2}}, {3, {3}}, {5, {5}}, {6, {6}}, {4}},
         {1, 2, 3, 5, 6, 4},
         1},
        {"a keep-alive that overtook two answers on their way",
         {{1, {1}}, {2, {2}}, {kKeepAlive | 5, {3, 4}}, {4, {3, 4}}, {3, {3}}},
         {1, 2, 3, 4},
         0},
        {"a keep-alive that lists nothing gives up what is missing",
         {{1, {1}}, {kKeepAlive | 3}, {3, {3}}, {2}},
         {1, 3, 2},
         1},
        {"a newer list that no longer holds a number waited for",
         {{1, {1}}, {3, {2, 3}}, {kKeepAlive | 4, {3}}, {2}},
         {1, 3, 2},
         1},
        {"a keep-alive sent before the missing answer", {{1}, {3}, {kKeepAlive | 2}, {2}}, {1, 2, 3}, 0},
        {"keep-alives alone", {{kKeepAlive | 1}, {kKeepAlive | 1}, {1}}, {1}, 0},
        {"across the wrap",
         {{kKeepAlive | 0x80000000u, {0x80000000u}},
          {kKeepAlive | (kLast - 1), {kLast - 1}},
          {1, {kLast - 1, kLast, 1}},
          {kLast, {kLast - 1, kLast}},
          {kLast - 1, {kLast - 1}},
          {2, {2}}},
         {kLast - 1, kLast, 1, 2},
         2},
        {"repeats go on once", {{1}, {2}, {2}, {1}, {3}, {3}}, {1, 2, 3}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto trace = std::make_shared<utils::test::RecordingTraceSrv>(5);
        utils::set_trace_service(trace);
        CSubscription subscription{std::weak_ptr<ISession>()};
        std::vector<uint64_t> delivered;
        for (const Arrival& arrival : row.arrivals)
            subscription.DeliverInOrder(Numbered(arrival.arrival, arrival.listed), [&](const CPublishResponse& answer) {
                delivered.push_back(answer.NotificationMessage.SequenceNumber);
            });
        utils::set_trace_service(nullptr);
        EXPECT_EQ(delivered, row.delivered);
        EXPECT_EQ(GapsGivenUp(*trace), row.gapsGivenUp);
    }
}

// Message n with values for the given client handles and, if asked, one
// event; each value and the event carry n.
CPublishResponse Message(uint32_t n, std::initializer_list<uint32_t> handles, bool event = false) {
    CPublishResponse response;
    response.SubscriptionId = kSubscriptionId;
    response.NotificationMessage.SequenceNumber = n;
    response.NotificationMessage.PublishTime = PublishTimeOf(n);
    auto change = std::make_shared<CDataChangeNotification>();
    for (uint32_t handle : handles) {
        CMonitoredItemNotification item;
        item.ClientHandle = handle;
        item.Value.Value.SetDouble(n);
        change->MonitoredItems.push_back(item);
    }
    CExtensionObject data;
    data.SetEncodeable(change);
    response.NotificationMessage.NotificationData.push_back(data);
    if (event) {
        auto events = std::make_shared<CEventNotificationList>();
        CEventFieldList fields;
        fields.ClientHandle = 1000;
        CVariant number;
        number.SetDouble(n);
        fields.EventFields.push_back(number);
        events->Events.push_back(fields);
        CExtensionObject list;
        list.SetEncodeable(events);
        response.NotificationMessage.NotificationData.push_back(list);
    }
    return response;
}

// What an answer brought: "n: handles | events".
std::string Brought(const CPublishResponse& answer) {
    std::string text = std::to_string(answer.NotificationMessage.SequenceNumber) + ":";
    size_t events = 0;
    for (const CExtensionObject& data : answer.NotificationMessage.NotificationData) {
        const std::shared_ptr<IEncodeable> body = data.GetEncodeable();
        if (const auto* change = dynamic_cast<const CDataChangeNotification*>(body.get()))
            for (const CMonitoredItemNotification& item : change->MonitoredItems)
                text += " " + std::to_string(item.ClientHandle);
        if (const auto* list = dynamic_cast<const CEventNotificationList*>(body.get()))
            events += list->Events.size();
    }
    return text + " | " + std::to_string(events);
}

// An answer that comes after later ones went on brings its events and the
// values no later answer brought newer ones of; the others it would set back.
TEST(DeliveryOrderTest, ALateAnswerSetsNoValueBack) {
    CSubscription subscription{std::weak_ptr<ISession>()};
    std::vector<std::string> delivered;
    const auto arrive = [&](const CPublishResponse& response) {
        subscription.DeliverInOrder(response,
                                    [&](const CPublishResponse& answer) { delivered.push_back(Brought(answer)); });
    };
    arrive(Message(1, {1, 2}));
    subscription.DeliverInOrder(  // 2 is no longer held, or so the server says
        Numbered(kKeepAlive | 3, {1}), [&](const CPublishResponse& answer) { delivered.push_back(Brought(answer)); });
    arrive(Message(3, {1, 3}));
    arrive(Message(2, {1, 2, 4}, true));
    arrive(Message(2, {1, 2, 4}, true));  // once only
    arrive(Message(4, {2, 4}));
    EXPECT_EQ(delivered, (std::vector<std::string>{"1: 1 2 | 0", "3: 1 3 | 0", "2: 2 4 | 1", "4: 2 4 | 0"}));
}

// An answer handed over shared waits as the caller's own object, held back
// or unnumbered: a copy of an answer of thousands of events cost as much as
// decoding it. (A late answer goes on rewritten, without the values later
// ones replaced.)
TEST(DeliveryOrderTest, ASharedAnswerWaitsUncopied) {
    CSubscription subscription{std::weak_ptr<ISession>()};
    std::vector<std::pair<uint32_t, const CPublishResponse*>> delivered;
    std::vector<std::shared_ptr<const CPublishResponse>> given;
    const auto arrive = [&](uint64_t arrival) {
        given.push_back(std::make_shared<const CPublishResponse>(Numbered(arrival)));
        subscription.DeliverInOrder(given.back(), [&](const CPublishResponse& answer) {
            delivered.emplace_back(answer.NotificationMessage.SequenceNumber, &answer);
        });
    };
    // 0 goes on unnumbered; 3, 4 and then 6 to 20 wait for the ones before.
    for (const Arrival& arrival : Cat({{{0}, {3}, {4}, {1}, {2}}, Numbers(6, 20), {{5}}}))
        arrive(arrival.arrival);
    ASSERT_EQ(delivered.size(), given.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
        const auto& [sequence, answer] = delivered[i];
        EXPECT_EQ(sequence, i == 0 ? 0u : i);
        const auto same = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.get() == answer; });
        EXPECT_NE(same, given.end()) << "answer " << sequence << " was copied";
    }
}

// While an answer is with the subscriber, the subscription says whether
// later ones are due behind it: the subscriber may then hand its slow work
// on and take the next. Held back for an earlier one, an answer is not due.
TEST(DeliveryOrderTest, TheAnswerWithTheSubscriberKnowsWhetherLaterOnesAreDue) {
    CSubscription subscription{std::weak_ptr<ISession>()};
    std::vector<std::pair<uint32_t, bool>> delivered;
    for (uint64_t arrival : std::vector<uint64_t>{1, 3, 4, 2, 5})
        subscription.DeliverInOrder(Numbered(arrival), [&](const CPublishResponse& answer) {
            delivered.emplace_back(answer.NotificationMessage.SequenceNumber, subscription.HasAnswersWaiting());
        });
    EXPECT_EQ(delivered,
              (std::vector<std::pair<uint32_t, bool>>{{1, false}, {2, true}, {3, true}, {4, false}, {5, false}}));
    EXPECT_FALSE(subscription.HasAnswersWaiting());
}

// What a delivery throws reaches the caller that delivered it; the answers
// after it still go on, and so does the next.
TEST(DeliveryOrderTest, AFailedDeliveryCostsOnlyItsAnswer) {
    CSubscription subscription{std::weak_ptr<ISession>()};
    std::vector<uint64_t> delivered;
    const auto arrive = [&](uint64_t arrival) {
        subscription.DeliverInOrder(Numbered(arrival), [&](const CPublishResponse& answer) {
            delivered.push_back(answer.NotificationMessage.SequenceNumber);
            if (answer.NotificationMessage.SequenceNumber == 2)
                throw std::runtime_error("the subscriber failed");
        });
    };
    arrive(1);
    arrive(3);
    EXPECT_THROW(arrive(2), std::runtime_error);
    EXPECT_EQ(delivered, (std::vector<uint64_t>{1, 2, 3}));
    arrive(4);
    EXPECT_EQ(delivered, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// The race: 8 threads hand a subscription the answers 1 to 200,000. Each
// answer brings one event and values for an item every answer changes, for
// one of 50 items and for an item of its own, all carrying its number.
class AnswerRace {
public:
    static constexpr uint32_t kAnswers = 200'000;
    static constexpr int kThreads = 8;
    // An answer goes only as far ahead of the lowest one not handed over
    // yet, so that the subscription never has cause to give up on one
    // still on its way.
    static constexpr uint32_t kWindow = 8;
    static constexpr uint32_t kEveryAnswersItem = 7;
    static constexpr uint32_t kEventHandle = 1000;

    // Every 5003rd answer is late: its thread holds it back until a later
    // one went on.
    static bool IsLate(uint32_t n) { return n % 5003 == 2500; }
    static uint32_t OwnItem(uint32_t n) { return 100'000 + n; }

    // The server lists what it sent lately and was not acknowledged yet,
    // all but the late answers: those it no longer holds.
    static void List(CPublishResponse& answer, uint32_t newest) {
        for (uint32_t n = newest > 2 * kWindow ? newest - 2 * kWindow : 1; n <= newest; ++n)
            if (!IsLate(n))
                answer.AvailableSequenceNumbers.push_back(n);
    }
    static CPublishResponse Answer(uint32_t n) {
        CPublishResponse answer = Message(n, {kEveryAnswersItem, 10 + n % 50, OwnItem(n)}, true);
        List(answer, n);
        return answer;
    }

    // After every 16th answer the server sends a keep-alive naming the
    // next: read off the channel after that answer, it may reach the
    // subscription before it.
    static bool KeepAliveAfter(uint32_t n) { return n % 16 == 0 && !IsLate(n) && !IsLate(n + 1); }
    static CPublishResponse Arrival(uint64_t arrival) {
        if ((arrival & kKeepAlive) == 0)
            return Answer(static_cast<uint32_t>(arrival));
        CPublishResponse keepAlive = Numbered(arrival);
        keepAlive.SubscriptionId = kSubscriptionId;
        List(keepAlive, static_cast<uint32_t>(arrival) - 1);
        return keepAlive;
    }

    // What the deliveries brought. Enter and Leave go around each delivery
    // (or each call to a subscriber).
    class Log {
    public:
        void Enter() {
            if (inFlight_.fetch_add(1) > 0)
                ++overlapping_;
        }
        void Leave() { inFlight_.fetch_sub(1); }
        void Values(const CDataChangeNotification& change) {
            std::lock_guard lock(mutex_);
            for (const CMonitoredItemNotification& item : change.MonitoredItems) {
                const uint32_t value = static_cast<uint32_t>(item.Value.Value.GetDouble());
                auto [last, first] = last_.emplace(item.ClientHandle, value);
                if (!first && value <= last->second)
                    ++olderValues_;
                else
                    last->second = value;
                if (IsLate(value) && item.ClientHandle == OwnItem(value))
                    ++lateOwnValues_;
            }
        }
        void Events(const CEventNotificationList& list) {
            std::lock_guard lock(mutex_);
            for (const CEventFieldList& event : list.Events) {
                const uint32_t n = static_cast<uint32_t>(event.EventFields[0].GetDouble());
                if (n == 0 || n > kAnswers) {
                    ADD_FAILURE() << "an event of no answer: " << n;
                    continue;
                }
                ++events_[n];
                if (!IsLate(n)) {
                    outOfOrder_ += n <= lastInOrder_ ? 1 : 0;
                    lastInOrder_ = n;
                }
                if (n > maxDelivered_.load())
                    maxDelivered_.store(n);
            }
        }
        void Answer(const CPublishResponse& answer) {
            for (const CExtensionObject& data : answer.NotificationMessage.NotificationData) {
                const std::shared_ptr<IEncodeable> body = data.GetEncodeable();
                if (const auto* change = dynamic_cast<const CDataChangeNotification*>(body.get()))
                    Values(*change);
                if (const auto* list = dynamic_cast<const CEventNotificationList*>(body.get()))
                    Events(*list);
            }
        }
        uint32_t MaxDelivered() const { return maxDelivered_.load(); }

        void Check() {
            std::lock_guard lock(mutex_);
            size_t missing = 0;
            size_t repeated = 0;
            size_t late = 0;
            for (uint32_t n = 1; n <= kAnswers; ++n) {
                missing += events_[n] == 0 ? 1 : 0;
                repeated += events_[n] > 1 ? 1 : 0;
                late += IsLate(n) ? 1 : 0;
            }
            EXPECT_EQ(outOfOrder_, 0u) << "answers out of order among those in order";
            EXPECT_EQ(overlapping_.load(), 0u) << "deliveries that overlapped another";
            EXPECT_EQ(missing, 0u) << "answers held at the end (or lost)";
            EXPECT_EQ(repeated, 0u) << "answers delivered more than once";
            EXPECT_EQ(olderValues_, 0u) << "values older than one delivered before";
            // A late answer still brings the value of its own item.
            EXPECT_EQ(lateOwnValues_, late);
        }

    private:
        std::atomic<int> inFlight_{0};
        std::atomic<size_t> overlapping_{0};
        std::atomic<uint32_t> maxDelivered_{0};
        std::mutex mutex_;
        std::vector<uint32_t> events_ = std::vector<uint32_t>(kAnswers + 1, 0);
        std::unordered_map<uint32_t, uint32_t> last_;
        uint32_t lastInOrder_ = 0;
        size_t outOfOrder_ = 0;
        size_t olderValues_ = 0;
        size_t lateOwnValues_ = 0;
    };

    // Hands every answer and keep-alive over with `hand`, in an order
    // shuffled within blocks of four; false if a wait ran out of patience.
    static bool Run(const Log& log, const std::function<void(uint64_t)>& hand) {
        std::vector<uint64_t> order;
        for (uint32_t n = 1; n <= kAnswers; ++n) {
            order.push_back(n);
            if (KeepAliveAfter(n))
                order.push_back(kKeepAlive | (n + 1));
        }
        std::mt19937 random(20240611);
        for (size_t i = 0; i + 4 <= order.size(); i += 4)
            std::shuffle(order.begin() + static_cast<ptrdiff_t>(i), order.begin() + static_cast<ptrdiff_t>(i + 4),
                         random);
        std::mutex mutex;
        std::condition_variable turn;
        std::vector<char> handed(kAnswers + 2, 0);
        uint32_t lowest = 1;  // the lowest answer, not a late one, not handed over yet
        std::atomic<size_t> next{0};
        std::atomic<bool> patient{true};
        const auto work = [&] {
            for (size_t i; (i = next++) < order.size();) {
                if ((order[i] & kKeepAlive) != 0) {
                    // As far ahead as the answer before it may go.
                    const uint32_t before = static_cast<uint32_t>(order[i]) - 1;
                    std::unique_lock lock(mutex);
                    if (!turn.wait_for(lock, utils::test::kPatience, [&] { return before <= lowest + kWindow; }))
                        patient = false;
                    lock.unlock();
                    hand(order[i]);
                    continue;
                }
                const uint32_t n = static_cast<uint32_t>(order[i]);
                if (IsLate(n)) {
                    const auto until = std::chrono::steady_clock::now() + utils::test::kPatience;
                    while (log.MaxDelivered() <= n) {
                        if (std::chrono::steady_clock::now() > until) {
                            patient = false;
                            break;
                        }
                        std::this_thread::yield();
                    }
                    hand(n);
                    continue;
                }
                {
                    std::unique_lock lock(mutex);
                    if (!turn.wait_for(lock, utils::test::kPatience, [&] { return n <= lowest + kWindow; }))
                        patient = false;
                }
                hand(n);
                std::lock_guard lock(mutex);
                handed[n] = 1;
                while (lowest <= kAnswers && (handed[lowest] != 0 || IsLate(lowest)))
                    ++lowest;
                turn.notify_all();
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(work);
        for (std::thread& thread : threads)
            thread.join();
        return patient.load();
    }
};

// The SDK subscription: every answer goes on once, one at a time, those
// not late in the server's order, and no value is set back; answers handed
// over as they are and answers handed over shared alike.
TEST(DeliveryOrderTest, RacingAnswersGoOnOneAtATimeInTheServersOrder) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "copied");
        CSubscription subscription{std::weak_ptr<ISession>()};
        AnswerRace::Log log;
        const std::function<void(const CPublishResponse&)> deliver = [&](const CPublishResponse& answer) {
            log.Enter();
            log.Answer(answer);
            log.Leave();
        };
        EXPECT_TRUE(AnswerRace::Run(log, [&](uint64_t arrival) {
            if (shared)
                subscription.DeliverInOrder(std::make_shared<const CPublishResponse>(AnswerRace::Arrival(arrival)),
                                            deliver);
            else
                subscription.DeliverInOrder(AnswerRace::Arrival(arrival), deliver);
        }));
        log.Check();
    }
}

// A subscriber that tells the log what it is given.
class LoggingSubscriber : public ISubscriber {
public:
    explicit LoggingSubscriber(AnswerRace::Log& log) : log_(log) {}
    void OnDataChange(const CDataChangeNotification&) override { ADD_FAILURE() << "values without their time"; }
    void OnPublishedDataChange(const CDataChangeNotification& notification, DateTime) override {
        log_.Enter();
        log_.Values(notification);
        log_.Leave();
    }
    void OnEventNotification(const CEventNotificationList& notification) override {
        log_.Enter();
        log_.Events(notification);
        log_.Leave();
    }

private:
    AnswerRace::Log& log_;
};

// The same race through the subscription manager of a scripted session,
// as the publish rounds hand their answers over: the subscriber is called
// one at a time, in the server's order, and never given an older value.
TEST_F(PublishRoundTest, RacingAnswersReachTheSubscriberOneAtATimeInTheServersOrder) {
    session_->state = SessionStateCreated;  // no Publish goes out: the answers are the test's
    AnswerRace::Log log;
    auto subscriber = std::make_shared<LoggingSubscriber>(log);  // held weakly by the subscription
    Monitor(subscriber);
    EXPECT_TRUE(
        AnswerRace::Run(log, [&](uint64_t arrival) { manager_->HandlePublishResonse(AnswerRace::Arrival(arrival)); }));
    log.Check();
}

}  // namespace
}  // namespace Opc::Ua::Sdk::Client::test
