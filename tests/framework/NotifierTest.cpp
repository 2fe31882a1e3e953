/*
 * Checks the delivery of notifications from a notifier to its observers, both directly and through
 * tasks. notify calls the observers one after the other on the calling thread, from a copy of the
 * list and without holding the lock. notify_async copies the parameter into a task and hands it to
 * the process-wide resource management, which must be set beforehand. The tests replace that with
 * one that merely keeps the tasks, to run them by hand, or with one that has a real pool.
 */
#include "framework/Notifier.h"

#include "framework/SharedObject.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/framework/PoolThreadMark.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace utils::test {
namespace {

class Source : public tnotifier<Source>, public tshared_object<Source> {};

// Records what it receives, in order. The vectors are guarded by m_lock because dispatch may run
// on a pool thread; tests that notify directly read them without it.
class Sink : public tobserver<Sink>, public tshared_object<Sink> {
public:
    void dispatch_notification_event(const notification_param& p) override {
        {
            std::lock_guard lock(m_lock);
            ids.push_back(p.id());
            // Plain parameters add no value, so values can be shorter than ids and the indexes of
            // the two need not match.
            if (auto* with_value = dynamic_cast<const notification_param_int*>(&p))
                values.push_back(with_value->value());
            senders.push_back(p.sender());
            pool_thread.push_back(on_pool_thread());
        }
        // Runs after the lock is released, so the hook may block or call count() on this sink
        // without a deadlock.
        if (on_dispatch)
            on_dispatch(p);
        // Opened last, so whoever waits on the gate finds the records complete. A hook that throws
        // leaves it closed.
        delivered.open();
    }
    size_t count() {
        std::lock_guard lock(m_lock);
        return ids.size();
    }

    std::function<void(const notification_param&)> on_dispatch;
    std::mutex m_lock;
    std::vector<int32_t> ids;
    std::vector<int32_t> values;
    // Weak on purpose: a strong pointer kept here would hold the notifier alive, and the test that
    // destroys it before its task runs would fail.
    std::vector<std::weak_ptr<INotifier>> senders;
    std::vector<bool> pool_thread;
    Gate delivered;
};

class NotifierTest : public testing::Test {
protected:
    std::shared_ptr<Source> source = create_shared_object<Source>();
    std::shared_ptr<Sink> sink = create_shared_object<Sink>();
};

TEST_F(NotifierTest, ObserverAddedTwiceGetsTwoCallsAndOneRemovalRemovesBoth) {
    ASSERT_TRUE(sink->subscribe(source));
    // The sink is already listed through subscribe. The list does not filter duplicates, so one
    // notify now makes two calls.
    source->add_observer(sink);
    source->notify(notification_param(7, source));
    EXPECT_EQ(sink->ids, (std::vector<int32_t>{7, 7}));
    EXPECT_EQ(source->observer_count(), 2u);

    ASSERT_TRUE(sink->unsubscribe(source));
    EXPECT_FALSE(source->has_observers());
    source->notify(notification_param(8, source));
    EXPECT_EQ(sink->count(), 2u);
}

TEST_F(NotifierTest, ExpiredObserverIsSkippedButStaysListed) {
    auto other = create_shared_object<Sink>();
    other->subscribe(source);
    sink->subscribe(source);
    std::weak_ptr<IObserver> gone = other;
    other.reset();

    source->notify(notification_param(1, source));
    EXPECT_EQ(sink->count(), 1u);
    EXPECT_TRUE(source->has_observers());
    EXPECT_EQ(source->observer_count(), 2u);
    source->remove_observer(gone);  // identity of a dead observer still matches
    EXPECT_EQ(source->observer_count(), 1u);
}

TEST_F(NotifierTest, EnabledFlagGuardsOnlyCanNotify) {
    EXPECT_TRUE(source->notifications_enabled());
    EXPECT_FALSE(source->can_notify());  // nobody listens
    sink->subscribe(source);
    EXPECT_TRUE(source->can_notify());
    source->suppress_notifications();
    EXPECT_FALSE(source->notifications_enabled());
    EXPECT_FALSE(source->can_notify());
    source->notify(notification_param(3, source));  // still delivered
    EXPECT_EQ(sink->count(), 1u);
    source->remove_all_observers();
    EXPECT_FALSE(source->has_observers());
}

TEST_F(NotifierTest, SubscribeToNothingFails) {
    EXPECT_FALSE(sink->subscribe(nullptr));
    EXPECT_FALSE(sink->unsubscribe(nullptr));
}

TEST_F(NotifierTest, ObserversRunWithoutTheNotifiersLock) {
    // The observer waits for another thread that needs the notifier's lock;
    // were notify to hold it, that thread could not finish in time.
    std::atomic<bool> other_thread_got_lock{false};
    sink->on_dispatch = [&](const notification_param&) {
        // launch::async forces a second thread; a deferred call would not start on its own, and
        // wait_for would never report it ready.
        auto other = std::async(std::launch::async, [&] { return source->has_observers(); });
        other_thread_got_lock = other.wait_for(kPatience) == std::future_status::ready;
    };
    sink->subscribe(source);
    source->notify(notification_param(1, source));
    EXPECT_TRUE(other_thread_got_lock);
}

TEST_F(NotifierTest, ObserverMayChangeTheListWhileNotified) {
    auto second = create_shared_object<Sink>();
    // Runs in the first observer's call and empties the list while notify is still going through
    // its observers.
    sink->on_dispatch = [&](const notification_param&) {
        sink->unsubscribe(source);
        second->unsubscribe(source);
    };
    sink->subscribe(source);
    second->subscribe(source);
    source->notify(notification_param(1, source));
    // The copy taken before the calls still reaches the second observer.
    EXPECT_EQ(second->count(), 1u);
    EXPECT_FALSE(source->has_observers());
}

TEST_F(NotifierTest, ObserverExceptionStopsTheNotification) {
    auto second = create_shared_object<Sink>();
    // The sink is subscribed first, so its exception leaves notify before the second observer's
    // turn.
    sink->on_dispatch = [](const notification_param&) { throw std::runtime_error("observer failed"); };
    sink->subscribe(source);
    second->subscribe(source);
    EXPECT_THROW(source->notify(notification_param(1, source)), std::runtime_error);
    EXPECT_EQ(second->count(), 0u);
}

TEST(NotificationParam, IntValueMovesOutAndCopiesKeepTheType) {
    notification_param_int a(101, std::weak_ptr<INotifier>(), 5);
    std::shared_ptr<notification_param> c = a.copy();
    ASSERT_NE(dynamic_cast<notification_param_int*>(c.get()), nullptr);
    EXPECT_EQ(c->id(), 101);
    EXPECT_EQ(static_cast<notification_param_int&>(*c).value(), 5);

    notification_param_int b(std::move(a));
    EXPECT_EQ(b.value(), 5);
    // Moving takes the value out and leaves -1 behind, for construction here and for assignment
    // below.
    EXPECT_EQ(a.value(), -1);
    notification_param_int d;
    d = std::move(b);
    EXPECT_EQ(d.value(), 5);
    EXPECT_EQ(b.value(), -1);
}

// A parameter class that forgets to override copy.
class ForgetfulParam : public notification_param {
public:
    using notification_param::notification_param;
};

// Resource management that keeps what it is asked to schedule.
class CapturingResourceMgt : public IResourceMgt {
public:
    void initialize(const application_ref&) override {}
    void uninitialize(const application_ref&) override {}
    int32_t get_state() override { return 64; }
    void execute_task(const std::shared_ptr<task>&) override {}
    // Tasks are held and not run, so a test decides when, how often and after which events each
    // one is called.
    void schedule_task(const std::shared_ptr<scheduled_task>& work) override { scheduled.push_back(work); }
    std::vector<std::shared_ptr<scheduled_task>> scheduled;
};

TEST_F(NotifierTest, AsyncNotificationWithoutResourceManagementIsDropped) {
    ASSERT_EQ(resource_mgt(), nullptr);
    sink->subscribe(source);
    // The copy check would throw for this class, so the absence of an exception shows that the
    // notification is dropped before anything is copied.
    source->notify_async(ForgetfulParam(1, source));  // not even looked at
    EXPECT_EQ(sink->count(), 0u);
}

TEST_F(NotifierTest, AsyncNotificationRefusesACopyOfAnotherType) {
    auto resources = std::make_shared<CapturingResourceMgt>();
    // Succeeds only if no other resource management is alive. The local pointer is the owner, so
    // the slot is free again when the test ends.
    ASSERT_TRUE(set_resource_mgt(resources));
    try {
        // The inherited copy() builds a plain notification_param, so the type of the copy differs
        // from that of the original and the notification is refused on the caller's thread.
        source->notify_async(ForgetfulParam(1, source));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "_create_async_task - notification_param.copy returns invalid type");
    }
    EXPECT_TRUE(resources->scheduled.empty());
}

TEST_F(NotifierTest, AsyncTaskRunsOnceAndNotAfterItsNotifierIsGone) {
    // Has to exist before notify_async is called, since the task takes its due time from the
    // clock. The clock is not moved, so the task is due at once, at Start.
    ManualClock clock;
    auto resources = std::make_shared<CapturingResourceMgt>();
    ASSERT_TRUE(set_resource_mgt(resources));
    sink->subscribe(source);

    source->notify_async(notification_param_int(300, source, 64));
    source->notify_async(notification_param_int(300, source, 16));
    ASSERT_EQ(resources->scheduled.size(), 2u);
    auto& first = *resources->scheduled[0];
    EXPECT_EQ(first.get_state(), task_state_once);
    EXPECT_EQ(first.get_due_time(), ManualClock::Start);
    first();
    // The second call does nothing: the task is done after the first one, and 64 is recorded only
    // once.
    first();
    EXPECT_EQ(first.get_state(), task_state_done);
    EXPECT_EQ(sink->values, (std::vector<int32_t>{64}));

    // The test held the last strong pointer. The waiting task does not keep its notifier alive, so
    // running it delivers nothing, yet it still ends up done.
    source.reset();
    (*resources->scheduled[1])();
    EXPECT_EQ(sink->count(), 1u);
    EXPECT_EQ(resources->scheduled[1]->get_state(), task_state_done);
}

TEST_F(NotifierTest, AsyncNotificationArrivesOnAPoolThread) {
    auto resources = std::make_shared<ResourceMgtDouble>(1, 4, 1);
    ASSERT_TRUE(set_resource_mgt(resources));
    sink->subscribe(source);
    notification_param_int state(101, source, 1);
    source->notify_async(state);
    state.set_value(99);  // the task delivers its own copy
    // Stops the test if nothing arrives in time, as senders[0] and pool_thread[0] below would
    // otherwise index empty vectors.
    ASSERT_TRUE(sink->delivered.wait());
    std::lock_guard lock(sink->m_lock);
    EXPECT_EQ(sink->ids, (std::vector<int32_t>{101}));
    EXPECT_EQ(sink->values, (std::vector<int32_t>{1}));
    EXPECT_EQ(sink->senders[0].lock(), std::shared_ptr<INotifier>(source));
    EXPECT_TRUE(sink->pool_thread[0]);
}

}  // namespace
}  // namespace utils::test
