// What the subscription tests share: a module whose resource management
// sizes its thread pool from the test configuration (publishing needs real
// pool threads), a subscriber that records what it is given, an observer
// of subscription events, and builders of monitored items.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClientTestSupport.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/ClientSubscription.h"
#include "uasdk/client/Subscription.h"
#include "uasdk/client/SubscriptionMgt.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/EventNotificationList.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/stack/UaResourceMgt.h"

namespace Opc::Ua::Sdk::Client::test {

// The largest publish target a subscription test reaches (three active
// subscriptions), on one session.
inline constexpr uint32_t kLargestTestPublishTarget = 4;
// The test configuration's pool: it must cover that target with the
// session's other tasks (RequiredThreadPoolMaxSize).
inline constexpr int32_t kTestPoolMaxSize = 12;

// Passes itself to both bases as a template argument, so they can name its factory methods
// directly. The Create methods and GetStartupTraceName are not marked override, so the compiler
// does not check a changed name or signature here against a base.
class SubscriptionModule
    : public tUaClientModuleBase<SubscriptionModule, utils::tApplication<SubscriptionModule, IUaClientApplication>> {
public:
    explicit SubscriptionModule(const std::filesystem::path& program) { set_application_name(program.wstring()); }
    // Shuts the module down while its own members, the critical section among them, still exist.
    // After a test that went through TearDown this is the second call to uninitialize, so that
    // method has to bear being repeated.
    ~SubscriptionModule() override { uninitialize(); }
    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt() { return Sdk::CreateConfigMgt<CUaClientConfigMgt>(); }
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv() { return utils::CTraceSrv::create(); }
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt() {
        std::shared_ptr<utils::IResourceMgt> resources;
        Sdk::CreateResourceMgt(resources);
        return resources;
    }
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem() { return nullptr; }
    std::wstring GetStartupTraceName() { return {}; }

    Sdk::test::ModuleCriticalSection m_csStaticDataInitAndTypeInfo;
};

class SubscriptionModuleTest : public ::testing::Test {
protected:
    // The order matters: the folders and the configuration file are on disk before the module is
    // built, and the certificate exists before initialize. ASSERT_EQ returns from this helper
    // only, so after a failed certificate initialize is skipped, the calling test goes on, and
    // TearDown still calls uninitialize.
    void StartModule() {
        std::filesystem::create_directories(folder_.folder() / "pki/trusted/certs");
        std::filesystem::create_directories(folder_.folder() / "pki/trusted/crl");
        std::string config = Sdk::test::AppConfigFile(AppSettings{});
        const std::string end = "</ClientConfiguration>";
        // Puts the pool settings in as the last child by replacing the closing tag with the
        // settings plus the same tag. If the tag is not found, find gives npos and replace throws
        // std::out_of_range, so no test runs by accident with another pool size.
        config.replace(config.find(end), end.size(),
                       "<ThreadPoolSettings><MinSize>2</MinSize><MaxSize>" + std::to_string(kTestPoolMaxSize) +
                           "</MaxSize></ThreadPoolSettings>" + end);
        folder_.write_config(config);
        module_ = std::make_unique<SubscriptionModule>(folder_.program());
        ASSERT_EQ(module_->CreateCertificate(), 0u);
        module_->initialize();
    }
    // module_ is null when a test never called StartModule or when it threw before the module was
    // built.
    void TearDown() override {
        if (module_)
            module_->uninitialize();
    }
    std::shared_ptr<IClient> MakeClient(const std::wstring& url) { return module_->CreateClient({url}); }
    std::shared_ptr<IStack> Stack() { return module_->GetStack(); }
    // An all-default result can also mean that the resource management is not a CUaResourceMgt, so
    // a test should expect a value that differs from the default.
    utils::pool_statistics Pool() {
        auto resources = std::dynamic_pointer_cast<CUaResourceMgt>(module_->GetResourceMgt());
        return resources ? resources->get_pool_statistics() : utils::pool_statistics{};
    }

    // Members are destroyed in reverse order: the module goes first, then the program folder it
    // was started from, then the root. Keep module_ last.
    TempRoot root_;
    ProgramFolder folder_;
    std::unique_ptr<SubscriptionModule> module_;
};

// What a subscriber was given: the last value and the number of values per
// client handle, every event's fields, and in order the silences, their
// ends, the publish times of the data changes, the losses and the end.
class RecordingSubscriber : public ISubscriber {
public:
    // Records values only. Unlike OnPublishedDataChange it adds no line to heard_, so Heard()
    // shows nothing of a notification that arrives this way.
    void OnDataChange(const CDataChangeNotification& notification) override {
        std::lock_guard lock(mutex_);
        Record(notification);
    }
    void OnEventNotification(const CEventNotificationList& notification) override {
        std::lock_guard lock(mutex_);
        for (const CEventFieldList& event : notification.Events)
            events_.push_back(event);
    }
    // The publish time and the values are recorded under one lock: a test
    // that has heard of the message finds its values too.
    void OnPublishedDataChange(const CDataChangeNotification& notification, DateTime publishTime) override {
        std::lock_guard lock(mutex_);
        heard_.push_back("values published at " + std::to_string(DateTimeToTicks(publishTime)));
        Record(notification);
    }
    void OnKeepAliveMissing(bool missing) override {
        std::lock_guard lock(mutex_);
        keepAlive_.push_back(missing);
        heard_.push_back(missing ? "silent" : "answers again");
    }
    void OnMessagesLost(uint32_t first, uint32_t last, DateTime publishedBy) override {
        std::lock_guard lock(mutex_);
        // Zero ticks stand for an unknown time, and the text then leaves it out: first 5, last 7
        // and time 0 give "lost 5 to 7".
        const int64_t by = DateTimeToTicks(publishedBy);
        heard_.push_back("lost " + std::to_string(first) + " to " + std::to_string(last) +
                         (by != 0 ? ", published by " + std::to_string(by) : std::string()));
    }
    void OnSubscriptionEnded(uint32_t /*subscriptionId*/, uint32_t status) override {
        // The text is "ended " and at least eight hexadecimal digits, padded with zeros: status 0
        // gives "ended 00000000". With the terminator that takes 15 of the 32 bytes.
        char text[32];
        std::snprintf(text, sizeof text, "ended %08X", status);
        std::lock_guard lock(mutex_);
        heard_.push_back(text);
    }
    // The readers return copies made under the lock, because callbacks may go on adding from pool
    // threads while the test looks at the result.
    std::vector<std::string> Heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::vector<bool> KeepAliveChanges() {
        std::lock_guard lock(mutex_);
        return keepAlive_;
    }
    size_t HandlesSeen() {
        std::lock_guard lock(mutex_);
        return counts_.size();
    }
    size_t CountOf(uint32_t handle) {
        std::lock_guard lock(mutex_);
        // Uses find rather than the index operator, which would insert a zero count and make
        // HandlesSeen report a handle that never had a value.
        auto found = counts_.find(handle);
        return found == counts_.end() ? 0 : found->second;
    }
    size_t Total() {
        std::lock_guard lock(mutex_);
        return total_;
    }
    CDataValue Last(uint32_t handle) {
        std::lock_guard lock(mutex_);
        // For an unknown handle this inserts and returns a default value. HandlesSeen is not
        // affected, as it reads counts_, but only CountOf tells whether a value really came.
        return last_[handle];
    }
    std::vector<CEventFieldList> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Drops values, counts and events, but keeps heard_ and keepAlive_, so the history of
    // silences, losses and ends runs on across a Clear.
    void Clear() {
        std::lock_guard lock(mutex_);
        counts_.clear();
        last_.clear();
        events_.clear();
        total_ = 0;
    }

private:
    // The caller must hold mutex_, and this must not lock it again, since std::mutex is not
    // recursive. A handle that occurs twice in one notification counts twice and keeps its later
    // value: handles 1, 1, 2 add two to handle 1, one to handle 2 and three to the total.
    void Record(const CDataChangeNotification& notification) {
        for (const CMonitoredItemNotification& item : notification.MonitoredItems) {
            ++counts_[item.ClientHandle];
            last_[item.ClientHandle] = item.Value;
        }
        total_ += notification.MonitoredItems.size();
    }

    std::mutex mutex_;
    std::vector<bool> keepAlive_;
    std::vector<std::string> heard_;
    std::map<uint32_t, size_t> counts_;
    std::map<uint32_t, CDataValue> last_;
    std::vector<CEventFieldList> events_;
    size_t total_ = 0;
};

// The subscription events (2100) a subscription sent: {good, requested}.
class SubscriptionEventLog : public utils::tobserver<SubscriptionEventLog>,
                             public utils::tshared_object<SubscriptionEventLog> {
public:
    void dispatch_notification_event(const utils::notification_param& param) override {
        if (param.id() != SubscriptionEventId)
            return;
        // The cast is to a reference, so an event with this id but of another class throws
        // std::bad_cast instead of being skipped.
        const auto& event = dynamic_cast<const CSubscriptionEvent&>(param);
        std::lock_guard lock(mutex_);
        // A different code fails the test but the counts are still recorded, so later checks show
        // what came.
        EXPECT_EQ(event.GetEventCode(), 3);
        events_.push_back({event.GetGoodCount(), event.GetRequestedCount()});
    }
    std::vector<std::pair<int32_t, int32_t>> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int32_t, int32_t>> events_;
};

// Both counts are multiples of the publishing interval: at 100 ms, 20 intervals are a keep-alive
// after 2 seconds of nothing to send, and 600 are a lifetime of 60 seconds. The lifetime must stay
// at least three times the keep-alive count.
inline CCreateSubscriptionRequest SubscriptionRequest(double intervalMs, bool publishingEnabled = true) {
    CCreateSubscriptionRequest request;
    request.RequestedPublishingInterval = intervalMs;
    request.RequestedLifetimeCount = 600;
    request.RequestedMaxKeepAliveCount = 20;
    request.PublishingEnabled = publishingEnabled;
    return request;
}

// A reporting data item on a node's value.
inline CMonitoredItemCreateRequest DataItem(const CNodeId& node, uint32_t clientHandle, double samplingMs) {
    CMonitoredItemCreateRequest item;
    item.ItemToMonitor.NodeId = node;
    item.ItemToMonitor.AttributeId = 13;
    item.MonitoringMode = 2;
    item.RequestedParameters.ClientHandle = clientHandle;
    item.RequestedParameters.SamplingInterval = samplingMs;
    // With room for one value and the oldest discarded, a newer sample replaces one not yet
    // published. A subscriber may therefore count fewer values than were written, but the last one
    // is the newest.
    item.RequestedParameters.QueueSize = 1;
    item.RequestedParameters.DiscardOldest = true;
    return item;
}

}  // namespace Opc::Ua::Sdk::Client::test
