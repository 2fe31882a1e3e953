// A server's subscription service for the service's data subscriptions in
// this process.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "tests/service/alarms/SessionDoubles.h"

namespace QvDAS::test {

// A server that accepts the subscription and every item; `creating` runs
// while a creation call is on its way.
// Each subscription made gets the next id, from 5; `refuseSubscriptions`
// makes that many of the next ones fail as an unreachable server does.
// What was asked is kept: the subscriptions' requests and each call's items.
class AcceptingSubscriptions final : public ISubscriptionMgt, public ISubscription {
public:
    std::function<void()> creating;
    int refuseSubscriptions = 0;
    // The next creation of items fails with this status, when set.
    uint32_t refuseItems = 0;
    std::vector<CCreateSubscriptionRequest> subscriptionsAsked;
    std::vector<CEncodeableArray<CMonitoredItemCreateRequest>> itemsAsked;
    // The ends callers told (SubscriptionEndedByServer): id and status.
    std::vector<std::pair<uint32_t, uint32_t>> endsTold;
    // The publishing interval it revises every request to; the lifetime
    // counts asked by modifications, each granted.
    double revisedInterval = 1000;
    std::vector<uint32_t> lifetimesAsked;

    std::shared_ptr<ISubscription> CreateSubscription(const CCreateSubscriptionRequest& request,
                                                      const std::shared_ptr<ISubscriber>&) override {
        subscriptionsAsked.push_back(request);
        if (refuseSubscriptions > 0) {
            --refuseSubscriptions;
            throw CStatusCodeException(0x80050000, "no answer");
        }
        ++id_;
        lifetime_ = request.RequestedLifetimeCount;
        return std::shared_ptr<ISubscription>(std::shared_ptr<ISubscription>{}, this);
    }
    void SubscriptionEndedByServer(uint32_t subscriptionId, uint32_t status) override {
        endsTold.emplace_back(subscriptionId, status);
    }
    void DeleteSubscription(const std::shared_ptr<ISubscription>&) override {}
    void DeleteAllSubscriptions() override {}
    uint32_t get_SubscriptionId() override { return id_; }
    double get_RevisedPublishingInterval() override { return revisedInterval; }
    uint32_t get_RevisedLifetimeCount() override { return lifetime_; }
    uint32_t get_RevisedMaxKeepAliveCount() override { return 5; }
    std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override {
        itemsAsked.push_back(items);
        if (creating)
            creating();
        if (const uint32_t status = std::exchange(refuseItems, 0))
            throw CStatusCodeException(status, "refused");
        auto results = std::make_shared<CEncodeableArray<CMonitoredItemCreateResult>>(items.size());
        for (size_t i = 0; i < static_cast<size_t>(items.size()); ++i)
            (*results)[i].MonitoredItemId = static_cast<uint32_t>(100 + i);
        return results;
    }
    std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) override {
        auto results = std::make_shared<BuiltInArray<CStatusCode>>(ids.size());
        ids.clear();
        return results;
    }

    void ModifyLifetime(uint32_t count) override {
        lifetimesAsked.push_back(count);
        lifetime_ = count;
    }

private:
    uint32_t id_ = 4;
    uint32_t lifetime_ = 60;
};

}  // namespace QvDAS::test
