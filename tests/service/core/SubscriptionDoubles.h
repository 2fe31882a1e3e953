// A server's subscription service for the service's data subscriptions in
// this process.
#pragma once

#include <functional>
#include <memory>

#include "tests/service/alarms/SessionDoubles.h"

namespace QvDAS::test {

// A server that accepts the subscription and every item; `creating` runs
// while a creation call is on its way.
class AcceptingSubscriptions final : public ISubscriptionMgt, public ISubscription {
public:
    std::function<void()> creating;

    std::shared_ptr<ISubscription> CreateSubscription(const CCreateSubscriptionRequest&,
                                                      const std::shared_ptr<ISubscriber>&) override {
        return std::shared_ptr<ISubscription>(std::shared_ptr<ISubscription>{}, this);
    }
    void DeleteSubscription(const std::shared_ptr<ISubscription>&) override {}
    void DeleteAllSubscriptions() override {}
    uint32_t get_SubscriptionId() override { return 5; }
    double get_RevisedPublishingInterval() override { return 1000; }
    uint32_t get_RevisedLifetimeCount() override { return 60; }
    uint32_t get_RevisedMaxKeepAliveCount() override { return 5; }
    std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override {
        if (creating)
            creating();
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
};

}  // namespace QvDAS::test
