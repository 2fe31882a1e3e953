// Client::CSubscription: the client side of one OPC UA subscription. It
// keeps the values the server revised, creates and deletes monitored items
// and counts how many of them the server accepted; its observers (the
// subscription manager) hear when that count becomes non-zero or returns
// to zero. Per-item records stay with the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "uasdk/client/Subscription.h"

namespace Opc::Ua {
class CCreateSubscriptionResponse;
}

namespace Opc::Ua {
class CPublishResponse;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Client {

class ISession;

// Monitoring states.
inline constexpr int32_t MonitoringStateInitial = 0;
inline constexpr int32_t MonitoringStateMonitoring = 1;
inline constexpr int32_t MonitoringStateStopped = 3;

class CSubscription : public ISubscription,
                      public ISubscriber,
                      public utils::tobserver<CSubscription>,
                      public utils::tnotifier<CSubscription>,
                      public utils::tshared_object<CSubscription> {
public:
    explicit CSubscription(std::weak_ptr<ISession> session);
    ~CSubscription() override;

    uint32_t get_SubscriptionId() override { return m_subscriptionId; }
    double get_RevisedPublishingInterval() override { return m_revisedPublishingInterval; }
    uint32_t get_RevisedLifetimeCount() override { return m_revisedLifetimeCount; }
    uint32_t get_RevisedMaxKeepAliveCount() override { return m_revisedMaxKeepAliveCount; }
    std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t timestampsToReturn, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override;
    std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) override;

    void OnDataChange(const CDataChangeNotification& notification) override;
    void OnPublishedDataChange(const CDataChangeNotification& notification, DateTime publishTime) override;
    void OnEventNotification(const CEventNotificationList& notification) override;

    // The subscription observes nothing.
    void dispatch_notification_event(const utils::notification_param&) override {}

    void ApplyCreateResponse(const CCreateSubscriptionRequest& request, const CCreateSubscriptionResponse& response,
                             const std::shared_ptr<ISubscriber>& subscriber);
    // Accepted items not deleted since.
    uint32_t GetMonitoredItemCount();
    uint32_t GetRequestedMonitoredItemCount();
    int32_t GetMonitoringState();
    // Tells the observers later, on a pool thread.
    void FireSubscriptionEvent(int32_t eventCode, int32_t goodCount, int32_t requestedCount);

    // The keep-alive watch: a Publish answer for this subscription came
    // (OnPublishAnswer), or the time `now` (the scheduler's clock) is
    // checked against the last answer (CheckKeepAlive). A subscription is
    // silent for too long after its keep-alive count of publishing
    // intervals (the server sends at least a keep-alive within it) and a
    // margin of one interval, at least 5 s.
    // The subscriber hears each change of that state once.
    void OnPublishAnswer();
    void CheckKeepAlive(int64_t now);
    int64_t KeepAliveTime();

    // Hands the notifications of a Publish answer to `deliver` in the
    // order of the server's sequence numbers, one answer at a time. The
    // answers of one subscription come back on the publish tasks that asked
    // for them, several at once, and one read off the channel later may get
    // here first: an answer waits for those numbered before it while they
    // can still be on their way, that is until two later answers came; one
    // older than those delivered already is delivered at once.
    void DeliverInOrder(const CPublishResponse& response, const std::function<void(const CPublishResponse&)>& deliver);

private:
    // With m_orderLock held (let go while delivering): `arrived` first when
    // given, then the waiting answers that are due.
    void DeliverWaiting(std::unique_lock<std::mutex>& lock, const CPublishResponse* arrived,
                        const std::function<void(const CPublishResponse&)>& deliver);
    std::shared_ptr<ISession> LockSession();
    // Called without the lock: a subscriber that is gone loses the
    // notification.
    std::shared_ptr<ISubscriber> LockSubscriber();

    std::weak_ptr<ISession> m_session;
    std::weak_ptr<ISubscriber> m_subscriber;
    int32_t m_monitoringState = MonitoringStateInitial;
    uint32_t m_subscriptionId = 0;
    bool m_publishingEnabled = false;
    double m_revisedPublishingInterval = 0;
    uint32_t m_revisedLifetimeCount = 0;
    uint32_t m_revisedMaxKeepAliveCount = 0;
    uint32_t m_goodCount = 0;
    uint32_t m_requestedCount = 0;
    int64_t m_lastAnswer = 0;
    bool m_answersMissing = false;
    // DeliverInOrder's state, under its own lock (never held while delivering).
    std::mutex m_orderLock;
    uint32_t m_nextSequence = 0;  // the number delivered next; 0: none seen yet
    std::vector<std::shared_ptr<const CPublishResponse>> m_waiting;
    bool m_delivering = false;
    uint32_t m_answersSinceGap = 0;
};

}  // namespace Opc::Ua::Sdk::Client
