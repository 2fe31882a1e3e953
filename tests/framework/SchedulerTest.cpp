/*
 * Drives the scheduler with a clock moved by hand and checks which tasks run, how often and in
 * what order. The usual path is to queue tasks, advance the clock and call settle, after which the
 * due tasks are done and results can be compared exactly. Weak pointers show when the scheduler
 * lets go of a task, and recorded trace lines show its passes and failures. Tests outside the
 * fixture build a pool of their own where its size matters.
 */
#include "framework/Scheduler.h"

#include "framework/Trace.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/framework/PoolThreadMark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utils::test {
namespace {

// A scheduler on a pool of at most two workers: the loop holds one, so
// tasks run one after the other and their order is the scheduler's.
class SchedulerTest : public testing::Test {
protected:
    void SetUp() override {
        set_trace_service(trace);
        sched = create_shared_object<scheduler>(pool);
    }
    void TearDown() override {
        // The scheduler is stopped before its pool is cleared, as its loop occupies a worker until
        // then.
        sched->stop();
        pool.clear(true);
    }

    // Returns once every task due before now has run and the worker is back.
    void settle() {
        // The marker task is queued behind those already due, and one worker serves them in turn,
        // so an open gate means they have finished. The gate opens while the marker still holds
        // that worker, hence the second wait until only the loop is busy.
        Gate done;
        sched->add_task(make_task([&] { done.open(); }, now()));
        ASSERT_TRUE(done.wait());
        ASSERT_TRUE(Eventually([&] { return pool.statistics(false).busy == 1; }));
    }

    void record(const std::string& label) {
        std::lock_guard lock(m_lock);
        order.push_back(label);
    }

    ManualClock clock;
    std::shared_ptr<RecordingTraceSrv> trace = std::make_shared<RecordingTraceSrv>(2);
    thread_pool pool{1, 2, 1};
    std::shared_ptr<scheduler> sched;
    std::mutex m_lock;
    std::vector<std::string> order;
};

struct OrderCase {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> tasks;  // label, due (ms from start), in adding order
    std::vector<std::string> expected;
};

TEST_F(SchedulerTest, RunsTasksInDueTimeOrder) {
    const OrderCase cases[] = {
        {"equal due times keep the adding order", {{"A", 10}, {"B", 10}, {"C", 30}}, {"A", "B", "C"}},
        {"added latest first", {{"C", 30}, {"B", 20}, {"A", 10}}, {"A", "B", "C"}},
        {"a due time in the past runs first", {{"late", 50}, {"past", -5}}, {"past", "late"}},
        {"ties placed after earlier equals",
         {{"B1", 20}, {"A", 10}, {"B2", 20}, {"C", 40}, {"B3", 20}},
         {"A", "B1", "B2", "B3", "C"}},
    };
    // The clock is not reset between cases, so due times are offset by the time already advanced:
    // in the third case base is 200, which puts "past" at 195 and "late" at 250.
    int64_t base = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        order.clear();
        for (const auto& [label, due] : c.tasks)
            sched->add_task(make_task([this, label = label] { record(label); }, ManualClock::at_ms(base + due)));
        clock.advance_ms(100);
        base += 100;
        settle();
        EXPECT_EQ(order, c.expected);
    }
}

// Calls counted per object; stops (returns false) after a given call.
class Counter : public tshared_object<Counter> {
public:
    explicit Counter(int stop_after = 0, int64_t overrun_ms = 0) : m_stop_after(stop_after), m_overrun(overrun_ms) {}
    bool tick() {
        int n = ++calls;
        // The time is taken before the simulated overrun moves the clock, so a run that starts at
        // 1000 and ends at 3500 records 1000.
        at.push_back(now());
        if (n == 1 && m_overrun)
            ManualClock::advance_ms(m_overrun);
        // With stop_after 0 the counter never asks to end; with 5, calls 1 to 4 return true and
        // the fifth returns false.
        return m_stop_after == 0 || n < m_stop_after;
    }
    void tick_void() { tick(); }

    std::atomic<int> calls{0};
    std::vector<int64_t> at;  // written by one worker at a time

private:
    int m_stop_after;
    int64_t m_overrun;
};

struct CyclicCase {
    const char* name;
    int64_t period_ms;
    bool run_now;
    int stop_after;
    int64_t advance_ms;
    int expected_calls;
};

TEST_F(SchedulerTest, CyclicMemberTasksRunEveryPeriodUntilTheyEnd) {
    // With a period of 20 the runs fall due 20, 40 and 60 after creation: advancing 15 reaches
    // none, advancing 70 reaches three. With run_now the first is due at 0, so advancing 5 gives
    // one.
    const CyclicCase cases[] = {
        {"first run one period after creation", 20, false, 0, 15, 0},
        {"run_now: due at creation", 20, true, 0, 5, 1},
        {"due times step by the period", 20, false, 0, 70, 3},
        {"false on the 5th call ends it", 20, false, 5, 1000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto counter = create_shared_object<Counter>(c.stop_after);
        sched->add_task(
            std::make_shared<tmem_fun_scheduled_task<bool, Counter>>(counter, &Counter::tick, c.period_ms, c.run_now));
        clock.advance_ms(c.advance_ms);
        settle();
        EXPECT_EQ(counter->calls, c.expected_calls);
        clock.advance_ms(1000);  // an ended task stays ended
        settle();
        if (c.stop_after) {
            EXPECT_EQ(counter->calls, c.stop_after);
        }
    }
}

TEST_F(SchedulerTest, OverrunningCyclicTaskCatchesUpFromItsDueTimes) {
    // Period 1 s, the first run takes 2.5 s: due again at once for 2 s and
    // 3 s, then waits for 4 s.
    auto counter = create_shared_object<Counter>(0, 2500);
    sched->add_task(std::make_shared<tmem_fun_scheduled_task<bool, Counter>>(counter, &Counter::tick, 1000, false));
    clock.advance_ms(1000);
    // The first run moves the clock itself. Settling too early could queue the marker task at
    // 1000, ahead of the catch-up runs due at 2000 and 3000, so three calls are awaited first.
    ASSERT_TRUE(Eventually([&] { return counter->calls >= 3; }));
    settle();
    ASSERT_EQ(counter->calls, 3);
    EXPECT_EQ(counter->at,
              (std::vector<int64_t>{ManualClock::at_ms(1000), ManualClock::at_ms(3500), ManualClock::at_ms(3500)}));
    // 3500 plus 500 reaches the due time 4000; a period counted from the end of the overrun would
    // give 4500 and no fourth call here.
    clock.advance_ms(500);
    settle();
    EXPECT_EQ(counter->calls, 4);
}

TEST_F(SchedulerTest, MemberTaskOfDestroyedObjectIsDroppedUncalled) {
    auto counter = create_shared_object<Counter>();
    std::weak_ptr<Counter> watch = counter;
    auto work = std::make_shared<tmem_fun_scheduled_task<void, Counter>>(counter, &Counter::tick_void, 20, false);
    std::weak_ptr<scheduled_task> task_watch = work;
    sched->add_task(work);
    work.reset();
    counter.reset();
    EXPECT_TRUE(watch.expired());  // the task never held its object
    clock.advance_ms(100);
    settle();
    EXPECT_TRUE(Eventually([&] { return task_watch.expired(); }));
}

TEST_F(SchedulerTest, CyclicWrapperIsNotWrappedAgain) {
    auto counter = create_shared_object<Counter>();
    auto inner = std::make_shared<tmem_fun_scheduled_task<bool, Counter>>(counter, &Counter::tick, 20, false);
    // The task is handed over already wrapped. Its runs fall due at 20 and 40, which the clock
    // passes on reaching 30 and 50.
    sched->add_task(create_shared_object<cyclic_task>(inner, sched));
    clock.advance_ms(30);
    settle();
    clock.advance_ms(20);
    settle();
    EXPECT_EQ(counter->calls, 2);  // a second wrapper would have doubled the second run
}

TEST_F(SchedulerTest, DueTaskNoWorkerCanTakeWaitsFirstInLine) {
    const std::wstring failure = L"ERROR: scheduler::schedule - failed to get a thread element\n\n";
    Gate release, blocking;
    // Together with the loop this task fills the pool's two workers until release opens, so the
    // next due task finds none.
    sched->add_task(make_task(
        [&] {
            blocking.open();
            release.wait();
        },
        now()));
    ASSERT_TRUE(blocking.wait());
    std::atomic<bool> ran{false};
    sched->add_task(make_task([&] { ran = true; }, ManualClock::at_ms(10)));
    clock.advance_ms(20);
    // The loop found no worker: reported once for the whole series of retries.
    ASSERT_TRUE(trace->wait_for_count(failure, 1));
    EXPECT_FALSE(ran);
    release.open();
    ASSERT_TRUE(Eventually([&] { return ran.load(); }));
    ASSERT_TRUE(Eventually([&] { return pool.statistics(false).busy == 1; }));
    settle();
    EXPECT_EQ(trace->count(failure), 1u);
}

TEST_F(SchedulerTest, StopDropsPendingAndLaterTasks) {
    auto pending = make_task([] {}, ManualClock::at_ms(5000));
    std::weak_ptr<scheduled_task> pending_watch = pending;
    sched->add_task(pending);
    // From here the scheduler holds the only strong reference, so the weak one tells when the task
    // is dropped.
    pending.reset();
    EXPECT_FALSE(pending_watch.expired());

    sched->stop();
    EXPECT_TRUE(pending_watch.expired());
    ASSERT_TRUE(Eventually([&] { return pool.statistics(false).busy == 0; }));  // the loop left its worker

    auto late = make_task([] {}, now());
    std::weak_ptr<scheduled_task> late_watch = late;
    sched->add_task(late);
    late.reset();
    EXPECT_TRUE(late_watch.expired());
}

TEST(Scheduler, NeedsAWorkerForItsLoop) {
    // A pool with a maximum of 0 has no thread for the loop, so creation throws instead of
    // yielding a scheduler that runs nothing.
    thread_pool pool(0, 0, 0);
    try {
        create_shared_object<scheduler>(pool);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
}

TEST(Scheduler, LoopRunsOnAPoolWorker) {
    thread_pool pool(0, 3, 1);
    auto sched = create_shared_object<scheduler>(pool);
    EXPECT_EQ(pool.statistics(false).busy, 1u);
    Gate ran;
    std::atomic<bool> on_pool{false};
    sched->add_task(make_task([&] {
        on_pool = on_pool_thread();
        ran.open();
    }));
    ASSERT_TRUE(ran.wait());
    EXPECT_TRUE(on_pool);
    sched->stop();
    pool.clear(true);
}

struct ShrinkCase {
    const char* name;
    pool_statistics previous, current;  // min, max, ratio, workers, busy, peak busy, peak idle
    uint32_t expected;
};

TEST(Scheduler, ShrinkKeepsPeakBusyPlusRatioAndAtLeastMin) {
    // Workers kept are peak busy plus ratio, but at least min: 3 + 1 lets 6 of 10 go, while a min
    // of 8 lets only 2 go. None go when the peak fell from the previous minute's, or when peak
    // idle does not exceed ratio. In the last case 2 + 3 exceeds the 4 workers, and the unsigned
    // result must be 0, not wrap around.
    const ShrinkCase cases[] = {
        {"peak busy 3 of 10", {2, 20, 1, 10, 0, 3, 7}, {2, 20, 1, 10, 1, 3, 7}, 6},
        {"peak busy 9 of 10", {2, 20, 1, 10, 0, 9, 1}, {2, 20, 1, 10, 1, 9, 1}, 0},
        {"load fell since last minute", {2, 20, 1, 10, 0, 5, 5}, {2, 20, 1, 10, 1, 3, 7}, 0},
        {"never below min", {8, 20, 1, 10, 0, 1, 9}, {8, 20, 1, 10, 1, 1, 9}, 2},
        {"peak idle within ratio", {0, 20, 3, 10, 0, 1, 3}, {0, 20, 3, 10, 1, 1, 3}, 0},
        {"more spare than workers", {0, 20, 5, 4, 0, 0, 4}, {0, 20, 3, 4, 0, 2, 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scheduler::shrink_count(c.previous, c.current), c.expected);
    }
}

TEST(Scheduler, ReleasesIdleWorkersOnceAMinute) {
    ManualClock clock;
    auto trace = std::make_shared<RecordingTraceSrv>(3);
    set_trace_service(trace);
    // The loop, a burst of four, then idle.
    thread_pool big(1, 8, 1);
    auto own = create_shared_object<scheduler>(big);
    Gate release;
    std::atomic<int> running{0};
    // The four tasks wait on one gate so that they overlap and need four workers beside the
    // loop's.
    for (int i = 0; i < 4; ++i)
        big.execute(make_task([&] {
            ++running;
            release.wait();
        }));
    ASSERT_TRUE(Eventually([&] { return running == 4; }));
    release.open();
    ASSERT_TRUE(Eventually([&] { return big.statistics(false).busy == 1; }));
    ASSERT_EQ(big.statistics(false).workers, 5u);

    const std::wstring pass_end = L"< scheduler::shrink_pool\n";
    // The trace keeps earlier lines, so n is the total of passes so far. A pass may still hold its
    // worker when its end line is recorded, hence the wait for busy as well.
    auto minute = [&](size_t n) {
        clock.advance_ms(scheduler::ShrinkPeriodMs);
        ASSERT_TRUE(trace->wait_for_count(pass_end, n));
        ASSERT_TRUE(Eventually([&] { return big.statistics(false).busy == 1; }));
    };
    // Minute 1 saw the burst (peak busy 5); minute 2's peak is lower than
    // minute 1's; minute 3 is as quiet as minute 2: keep its peak busy (the
    // loop and the shrink pass) plus one spare.
    minute(1);
    EXPECT_EQ(big.statistics(false).workers, 5u);
    minute(2);
    EXPECT_EQ(big.statistics(false).workers, 5u);
    minute(3);
    EXPECT_EQ(big.statistics(false).workers, 3u);
    EXPECT_EQ(trace->count(L"  * scheduler::shrink_pool - shrink pool by 2 elements\n"), 1u);
    own->stop();
    big.clear(true);
}

}  // namespace
}  // namespace utils::test
