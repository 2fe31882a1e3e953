// The subscription base without a server: client handles, the rule that
// only one synchronisation waits at a time, and a synchronisation of a
// subscription that has no session.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/ResourceMgt.h"
#include "framework/Task.h"
#include "service/core/KorvexSubscription.h"
#include "tests/service/core/RecordingResources.h"
#include "tests/support/Eventually.h"

namespace QvDAS {
namespace {

using namespace std::chrono_literals;

class ProbeSubscription final : public CSubscription {
public:
    ProbeSubscription() : CSubscription(1000, 7, {}, nullptr) {}
    void CreateUaMonitoredItems() override { ++created; }
    void DeleteUaMonitoredItems() override {}
    void SetLastClientHandle(uint32_t value) { m_dwLastClientHandle = value; }
    std::mutex& SyncMutex() { return m_syncMutex; }
    int32_t Waiting() const { return m_nTasksWaiting; }
    int created = 0;
};

std::shared_ptr<ProbeSubscription> MakeProbe() {
    return std::static_pointer_cast<ProbeSubscription>((new ProbeSubscription())->SharedFromThis());
}

TEST(SubscriptionTest, ClientHandlesCountFromOneAndSkipZeroAfterAWrap) {
    struct Case {
        uint32_t last;
        std::vector<uint32_t> handles;
    };
    for (const Case& c : {Case{0, {1, 2, 3}}, Case{41, {41, 42}}, Case{0xFFFFFFFFu, {0xFFFFFFFFu, 1, 2}}}) {
        auto probe = MakeProbe();
        probe->SetLastClientHandle(c.last);
        std::vector<uint32_t> handles;
        for (size_t i = 0; i < c.handles.size(); ++i)
            handles.push_back(probe->NextClientHandle());
        EXPECT_EQ(handles, c.handles) << c.last;
    }
}

TEST(SubscriptionTest, AChangeWhileASynchronisationWaitsSchedulesNoFurtherTask) {
    auto resources = std::make_shared<RecordingResources>();
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    auto probe = MakeProbe();

    probe->ScheduleSubscriptionTask();
    EXPECT_EQ(resources->scheduled.size(), 1u);

    // One synchronisation runs (holding the mutex), a second one waits.
    std::unique_lock running(probe->SyncMutex());
    std::thread waiting([&] { probe->SynchronizeWithUaServer(); });
    ASSERT_TRUE(Eventually([&] { return probe->Waiting() != 0; }));
    probe->ScheduleSubscriptionTask();
    probe->ScheduleSubscriptionTask();
    EXPECT_EQ(resources->scheduled.size(), 1u);
    running.unlock();
    waiting.join();

    // The waiting one found no session: it stopped at the warning, and a
    // change after it schedules again.
    EXPECT_EQ(probe->created, 0);
    probe->ScheduleSubscriptionTask();
    EXPECT_EQ(resources->scheduled.size(), 2u);

    // A task of a subscription that is gone does nothing.
    probe.reset();
    for (const auto& task : resources->scheduled)
        (*task)();
}

}  // namespace
}  // namespace QvDAS
