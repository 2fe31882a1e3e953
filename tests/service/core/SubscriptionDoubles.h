// A server's subscription service for the service's data subscriptions in
// this process.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "tests/service/alarms/SessionDoubles.h"

namespace QvDAS::test {

// A server that accepts the subscription and every item; `creating` runs
// while a creation call is on its way.
// Each subscription made gets the next id, from 5; `refuseSubscriptions`
// makes that many of the next ones fail with `refusal` (as an unreachable
// server does, by default). What was asked is kept: the subscriptions'
// requests and each call's items, with the id they were asked on.
class AcceptingSubscriptions final : public ISubscriptionMgt, public ISubscription {
public:
    std::function<void()> creating;
    int refuseSubscriptions = 0;
    uint32_t refusal = 0x80050000;
    // The next lifetime modification fails with this status, when set.
    uint32_t refuseLifetime = 0;
    // An end told by a caller is told back to the subscriber at once, as
    // the subscription manager does when it ends the subscription.
    bool echoEnds = false;
    // What LongestSilenceMs answers.
    uint32_t longestSilence = 0;
    // The subscription id each items call was asked on.
    std::vector<uint32_t> itemsOn;
    // The next creation of items fails with this status, when set.
    uint32_t refuseItems = 0;
    // The next this many creations of items refuse every item with
    // `itemRefusal`, the call itself answered.
    int refuseEveryItem = 0;
    uint32_t itemRefusal = 0x80DB0000;  // BadTooManyMonitoredItems
    // The next this many lifetime modifications fail with `refusal`.
    int refuseLifetimes = 0;
    // The subscriptions deleted.
    int deleted = 0;
    std::vector<CCreateSubscriptionRequest> subscriptionsAsked;
    std::vector<CEncodeableArray<CMonitoredItemCreateRequest>> itemsAsked;
    // The ends callers told (SubscriptionEndedByServer): id and status.
    std::vector<std::pair<uint32_t, uint32_t>> endsTold;
    // The publishing interval it revises every request to; the lifetime
    // counts asked by modifications, each granted.
    double revisedInterval = 1000;
    std::vector<uint32_t> lifetimesAsked;

    std::shared_ptr<ISubscription> CreateSubscription(const CCreateSubscriptionRequest& request,
                                                      const std::shared_ptr<ISubscriber>& subscriber) override {
        subscriptionsAsked.push_back(request);
        if (refuseSubscriptions > 0) {
            --refuseSubscriptions;
            throw CStatusCodeException(refusal, "refused");
        }
        ++id_;
        lifetime_ = request.RequestedLifetimeCount;
        subscriber_ = subscriber;
        return std::shared_ptr<ISubscription>(std::shared_ptr<ISubscription>{}, this);
    }
    void SubscriptionEndedByServer(uint32_t subscriptionId, uint32_t status) override {
        endsTold.emplace_back(subscriptionId, status);
        if (echoEnds)
            if (std::shared_ptr<ISubscriber> subscriber = subscriber_.lock())
                subscriber->OnSubscriptionEnded(subscriptionId, status);
    }
    uint32_t LongestSilenceMs() override { return longestSilence; }
    void DeleteSubscription(const std::shared_ptr<ISubscription>&) override { ++deleted; }
    void DeleteAllSubscriptions() override {}
    uint32_t get_SubscriptionId() override { return id_; }
    double get_RevisedPublishingInterval() override { return revisedInterval; }
    uint32_t get_RevisedLifetimeCount() override { return lifetime_; }
    uint32_t get_RevisedMaxKeepAliveCount() override { return 5; }
    std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override {
        itemsAsked.push_back(items);
        itemsOn.push_back(id_);
        if (creating)
            creating();
        if (const uint32_t status = std::exchange(refuseItems, 0))
            throw CStatusCodeException(status, "refused");
        auto results = std::make_shared<CEncodeableArray<CMonitoredItemCreateResult>>(items.size());
        const bool refuseAll = refuseEveryItem > 0;
        if (refuseAll)
            --refuseEveryItem;
        for (size_t i = 0; i < static_cast<size_t>(items.size()); ++i) {
            (*results)[i].MonitoredItemId = refuseAll ? 0 : static_cast<uint32_t>(100 + i);
            if (refuseAll)
                (*results)[i].StatusCode = itemRefusal;
        }
        return results;
    }
    std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) override {
        auto results = std::make_shared<BuiltInArray<CStatusCode>>(ids.size());
        ids.clear();
        return results;
    }

    void ModifyLifetime(uint32_t count) override {
        lifetimesAsked.push_back(count);
        if (const uint32_t status = std::exchange(refuseLifetime, 0))
            throw CStatusCodeException(status, "refused");
        if (refuseLifetimes > 0) {
            --refuseLifetimes;
            throw CStatusCodeException(refusal, "refused");
        }
        lifetime_ = count;
    }

private:
    uint32_t id_ = 4;
    uint32_t lifetime_ = 60;
    std::weak_ptr<ISubscriber> subscriber_;
};

// A server holding any number of subscriptions, each its own, granting
// every interval, keep-alive count and lifetime asked. What its manager
// says of its silence is `silence` of the intervals of the subscriptions
// it holds (0 when unset).
class SubscriptionServer final : public ISubscriptionMgt {
public:
    struct Held final : ISubscription {
        uint32_t id = 0;
        double interval = 0;
        uint32_t lifetime = 0;
        uint32_t get_SubscriptionId() override { return id; }
        double get_RevisedPublishingInterval() override { return interval; }
        uint32_t get_RevisedLifetimeCount() override { return lifetime; }
        uint32_t get_RevisedMaxKeepAliveCount() override { return 5; }
        std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
            int32_t, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override {
            return std::make_shared<CEncodeableArray<CMonitoredItemCreateResult>>(items.size());
        }
        std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) override {
            auto results = std::make_shared<BuiltInArray<CStatusCode>>(ids.size());
            ids.clear();
            return results;
        }
        void ModifyLifetime(uint32_t count) override { lifetime = count; }
    };

    std::function<uint32_t(const std::vector<double>&)> silence;
    std::vector<std::shared_ptr<Held>> held;

    std::shared_ptr<ISubscription> CreateSubscription(const CCreateSubscriptionRequest& request,
                                                      const std::shared_ptr<ISubscriber>&) override {
        auto made = std::make_shared<Held>();
        made->id = ++lastId_;
        made->interval = std::max(request.RequestedPublishingInterval, 50.0);
        made->lifetime = request.RequestedLifetimeCount;
        held.push_back(made);
        return made;
    }
    void DeleteSubscription(const std::shared_ptr<ISubscription>& subscription) override {
        std::erase_if(held, [&](const auto& h) { return h == subscription; });
    }
    void DeleteAllSubscriptions() override { held.clear(); }
    uint32_t LongestSilenceMs() override {
        std::vector<double> intervals;
        for (const auto& h : held)
            intervals.push_back(h->interval);
        return silence ? silence(intervals) : 0;
    }

private:
    uint32_t lastId_ = 0;
};

}  // namespace QvDAS::test
