/*
 * Checks how framework components find and watch each other, and who keeps them alive. A component
 * reaches another through IFwkComponent, casts it to INotifier and subscribes; notifications then
 * arrive in its dispatch method. Neither a subscription nor the process-wide resource management
 * slot owns what it refers to, so both tests drop the last shared pointer and look at what
 * remains.
 */
#include "framework/FwkComponentImpl.h"

#include "framework/ResourceMgt.h"
#include "tests/framework/FrameworkTestSupport.h"

#include <gtest/gtest.h>

namespace utils::test {
namespace {

// Counts destroyed components for the whole process, so tests compare it with a value taken at
// their start.
std::atomic<int> g_released{0};

class Component : public tfwk_component<Component, IFwkComponent> {
public:
    ~Component() override { ++g_released; }
    void initialize(const application_ref&) override { m_state = fwk_state_active; }
    void uninitialize(const application_ref&) override { m_state = fwk_state_inactive; }
    int32_t get_state() override {
        ObjectLock lock(object_mutex());
        return m_state;
    }
    void dispatch_notification_event(const notification_param& p) override {
        ObjectLock lock(object_mutex());
        received.push_back(p.id());
    }

    // How a component watches another it found through the application.
    bool watch(const std::shared_ptr<IFwkComponent>& other) {
        // A cross-cast between two interfaces of the same object; it gives null, and watch false,
        // if the other component is no notifier or is null itself.
        auto notifier = std::dynamic_pointer_cast<INotifier>(other);
        return notifier && subscribe(notifier);
    }

    std::vector<int32_t> received;

private:
    int32_t m_state = fwk_state_inactive;
};

std::shared_ptr<IFwkComponent> make_component() { return create_shared_object<Component>(); }

TEST(FwkComponent, ComponentsWatchEachOtherThroughTheirInterfaces) {
    int before = g_released;
    {
        std::shared_ptr<IFwkComponent> config = make_component();
        std::shared_ptr<IFwkComponent> trace = make_component();
        auto* watcher = dynamic_cast<Component*>(trace.get());
        ASSERT_TRUE(watcher->watch(config));

        auto sender = dynamic_cast<Component*>(config.get());
        sender->notify(notification_param_int(101, sender->SharedFromThis(), 1));
        EXPECT_EQ(watcher->received, (std::vector<int32_t>{101}));

        trace->initialize(nullptr);
        EXPECT_EQ(trace->get_state(), fwk_state_active);
        // This was the last owner, so the watcher pointer dangles from here on and must not be
        // used again.
        trace.reset();  // gone without unsubscribing: skipped from now on
        EXPECT_EQ(g_released, before + 1);
        sender->notify(notification_param(101, sender->SharedFromThis()));
        EXPECT_TRUE(sender->has_observers());
    }
    EXPECT_EQ(g_released, before + 2);
}

TEST(FwkComponent, ProcessWideResourceManagementKeepsTheFirstLivingOne) {
    // Needs a process in which no earlier test has left a living resource management behind.
    EXPECT_EQ(resource_mgt(), nullptr);
    auto first = std::make_shared<ResourceMgtDouble>(0, 2, 1);
    auto second = std::make_shared<ResourceMgtDouble>(0, 2, 1);
    EXPECT_TRUE(set_resource_mgt(first));
    EXPECT_FALSE(set_resource_mgt(second));
    EXPECT_EQ(resource_mgt(), first);
    // Losing its owner empties the slot, and only then is the second one accepted.
    first.reset();
    EXPECT_EQ(resource_mgt(), nullptr);
    EXPECT_TRUE(set_resource_mgt(second));
    EXPECT_EQ(resource_mgt(), second);
}

}  // namespace
}  // namespace utils::test
