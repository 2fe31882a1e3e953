// Client subscriptions: ISubscriptionMgt, the session's subscription
// manager; ISubscription, one OPC UA subscription with its monitored
// items; ISubscriber, the user's receiver of its notifications; and the
// subscription's event (notification 2100).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Notifier.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/StatusCode.h"

namespace Opc::Ua {
template <class T>
class CEncodeableArray;
class CCreateSubscriptionRequest;
class CDataChangeNotification;
class CEventNotificationList;
class CMonitoredItemCreateRequest;
class CMonitoredItemCreateResult;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Client {

inline constexpr int32_t SubscriptionEventId = 2100;

// Called on the publish threads, without any SDK lock held.
class ISubscriber {
public:
    virtual ~ISubscriber() = default;
    virtual void OnDataChange(const CDataChangeNotification& notification) = 0;
    virtual void OnEventNotification(const CEventNotificationList& notification) = 0;
    // The server sent no Publish answer for the subscription, not even a
    // keep-alive, for longer than its keep-alive time (true); the first
    // answer after that (false). Called on a pool thread, outside every
    // lock of the SDK.
    virtual void OnKeepAliveMissing(bool /*missing*/) {}
    // The delivery lane gave up waiting for the server's messages `first`
    // to `last` (sequence numbers, 0 skipped): their notifications may never
    // come. Told in the lane, after the answers before the gap and before
    // those after it. `publishedBy`: the server published them no later
    // than this, by its clock (the publish time of an answer that showed
    // them to exist); unset when no answer said.
    virtual void OnMessagesLost(uint32_t /*first*/, uint32_t /*last*/, DateTime /*publishedBy*/) {}
    // The data changes of one notification message with the time the
    // server published it, by the server's clock (a server that sends none
    // sends 0, which reads as 1601). The publish pipeline calls this one; a
    // subscriber that has no use for the time gets the changes through
    // OnDataChange.
    virtual void OnPublishedDataChange(const CDataChangeNotification& notification, DateTime /*publishTime*/) {
        OnDataChange(notification);
    }
    // The server no longer holds the subscription: it answered a Publish
    // with BadNoSubscription while the subscription was held, refused a
    // call naming it with BadSubscriptionIdInvalid, or told its end in a
    // StatusChangeNotification (`status`: BadTimeout when its lifetime ran
    // out). The manager has forgotten it: no Publish is sent for it and none
    // of its messages is waited for any more. The subscriber makes it again.
    // Told once per subscription, in its delivery lane: after every message
    // of it delivered so far and those held back behind a gap (the gap is
    // not told as a loss: the end covers it); nothing of it comes after.
    // On a pool thread (the publish round or the caller that saw the sign),
    // outside every lock of the SDK. `subscriptionId` names the server's
    // subscription that ended: a subscriber that has made another since
    // leaves the new one alone.
    virtual void OnSubscriptionEnded(uint32_t /*subscriptionId*/, uint32_t /*status*/) {}
};

class ISubscription {
public:
    virtual uint32_t get_SubscriptionId() = 0;
    virtual double get_RevisedPublishingInterval() = 0;
    virtual uint32_t get_RevisedLifetimeCount() = 0;
    virtual uint32_t get_RevisedMaxKeepAliveCount() = 0;
    // One result per item, in request order.
    virtual std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t timestampsToReturn, const CEncodeableArray<CMonitoredItemCreateRequest>& items) = 0;
    // One status per id, in order; the ids are moved into the request, so
    // the caller's array is empty afterwards.
    virtual std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) = 0;
    // Asks the server for another lifetime count, the publishing interval
    // and keep-alive count as it revised them; the values it revises then
    // are the subscription's. Throws CStatusCodeException on failure.
    virtual void ModifyLifetime(uint32_t requestedLifetimeCount) = 0;
    // True while answers of the server wait to be delivered behind the one
    // a subscriber is handling: it may hand its slow work on and take the
    // next.
    virtual bool HasAnswersWaiting() { return false; }
    virtual ~ISubscription() = default;
};

class ISubscriptionMgt {
public:
    virtual ~ISubscriptionMgt() = default;
    // The request is sent unchanged; the subscription keeps the subscriber
    // weakly.
    virtual std::shared_ptr<ISubscription> CreateSubscription(const CCreateSubscriptionRequest& request,
                                                              const std::shared_ptr<ISubscriber>& subscriber) = 0;
    virtual void DeleteSubscription(const std::shared_ptr<ISubscription>& subscription) = 0;
    virtual void DeleteAllSubscriptions() = 0;
    // A call naming the subscription was refused with
    // BadSubscriptionIdInvalid (`status`): the server no longer holds it. It
    // is ended as a Publish answer would end it (ISubscriber::
    // OnSubscriptionEnded, once; on the caller's thread unless its lane is
    // busy delivering on another); one the manager no longer holds is left
    // alone.
    virtual void SubscriptionEndedByServer(uint32_t /*subscriptionId*/, uint32_t /*status*/) {}
    // The longest time, in milliseconds, the manager may leave the server
    // without a Publish request while the session lives and the network
    // carries, for the subscriptions it holds now; it changes when one is
    // made, modified or deleted. A subscription's lifetime must cover it.
    // 0 while the manager holds none.
    virtual uint32_t LongestSilenceMs() { return 0; }
};

// Sent when a subscription's count of accepted monitored items becomes
// non-zero or returns to zero.
class CSubscriptionEvent : public utils::notification_param {
public:
    CSubscriptionEvent(std::weak_ptr<utils::INotifier> sender, std::weak_ptr<ISubscription> subscription,
                       int32_t eventCode, int32_t goodCount, int32_t requestedCount)
        : utils::notification_param(SubscriptionEventId, std::move(sender)),
          m_subscription(std::move(subscription)),
          m_eventCode(eventCode),
          m_goodCount(goodCount),
          m_requestedCount(requestedCount) {}
    std::shared_ptr<utils::notification_param> copy() const override {
        return std::make_shared<CSubscriptionEvent>(*this);
    }

    const std::weak_ptr<ISubscription>& GetSubscription() const { return m_subscription; }
    int32_t GetEventCode() const { return m_eventCode; }
    int32_t GetGoodCount() const { return m_goodCount; }
    int32_t GetRequestedCount() const { return m_requestedCount; }

private:
    std::weak_ptr<ISubscription> m_subscription;
    int32_t m_eventCode;
    int32_t m_goodCount;
    int32_t m_requestedCount;
};

}  // namespace Opc::Ua::Sdk::Client
