#include "framework/ThreadPool.h"

#include "framework/Trace.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/framework/PoolThreadMark.h"

#include <gtest/gtest.h>

#include <system_error>

namespace utils::test {
namespace {

// Runs until its gate opens; counts how many have started.
struct Blocker {
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> on_pool{0};

    std::shared_ptr<task> make() {
        return make_task([this] {
            on_pool += on_pool_thread();
            ++started;
            gate.wait();
        });
    }
    bool wait_started(int n) {
        return Eventually([&] { return started >= n; });
    }
};

int error_code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), std::generic_category());
        return e.code().value();
    }
    return 0;
}

struct LimitsCase {
    uint32_t min, max, ratio;
    uint32_t want_max, want_ratio;  // when constructed
    int error;                      // errno value thrown, 0 when none
};

TEST(ThreadPool, ConstructionClampsLimitsOrRefusesThem) {
    const LimitsCase cases[] = {
        {0, 0, 0, 0, 0, 0},             // the resource manager's empty pool
        {0, 5000, 1, 1000, 1, 0},       // at most 1000 threads
        {1, 4, 0, 4, 1, 0},             // ratio at least 1
        {1, 4, 10, 4, 3, 0},            // ratio at most max - min
        {3, 3, 2, 3, 0, 0},             // no room to grow: ratio 0
        {5, 2, 1, 0, 0, EINVAL},        // max below min
        {1500, 2000, 1, 0, 0, EINVAL},  // min above the cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << "-" << c.max << "-" << c.ratio);
        if (c.error) {
            EXPECT_EQ(error_code_of([&] { thread_pool pool(c.min, c.max, c.ratio); }), c.error);
            continue;
        }
        thread_pool pool(c.min, c.max, c.ratio);
        pool_statistics s = pool.statistics(false);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.max, c.want_max);
        EXPECT_EQ(s.ratio, c.want_ratio);
        EXPECT_EQ(s.workers, c.min);
        EXPECT_EQ(s.busy, 0u);
    }
}

TEST(ThreadPool, EmptyPoolRefusesWork) {
    thread_pool pool(0, 0, 0);
    bool ran = false;
    EXPECT_EQ(error_code_of([&] { pool.execute(make_task([&] { ran = true; })); }), EAGAIN);
    EXPECT_FALSE(ran);
    EXPECT_EQ(pool.statistics(false).workers, 0u);
}

TEST(ThreadPool, GrowsByRatioUpToMaxAndFailsHandOverWhenFull) {
    Blocker blocker;
    thread_pool pool(1, 4, 1);
    pool.execute(blocker.make());
    pool.execute(blocker.make());  // no idle worker: grows by one
    ASSERT_TRUE(blocker.wait_started(2));
    EXPECT_EQ(pool.statistics(false).workers, 2u);

    uint32_t min = 1, max = 4, ratio = 3;
    pool.resize(min, max, ratio);
    EXPECT_EQ(ratio, 3u);

    // Two busy workers, ratio 3: grows by max - workers = 2, not by 3, and
    // the new worker runs the task at once.
    pool.execute(blocker.make());
    ASSERT_TRUE(blocker.wait_started(3));
    pool_statistics s = pool.statistics(false);
    EXPECT_EQ(s.workers, 4u);
    EXPECT_EQ(s.busy, 3u);

    pool.execute(blocker.make());
    ASSERT_TRUE(blocker.wait_started(4));
    // At the maximum with every worker busy: the hand-over fails, nothing queues.
    bool ran = false;
    EXPECT_EQ(error_code_of([&] { pool.execute(make_task([&] { ran = true; })); }), EAGAIN);

    blocker.gate.open();
    ASSERT_TRUE(Eventually([&] { return pool.statistics(false).busy == 0; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(blocker.on_pool, 4);
    pool.execute(make_task([] {}));  // a worker is free again
}

TEST(ThreadPool, IdleWorkersAreReusedInsteadOfGrowing) {
    thread_pool pool(0, 8, 1);
    for (int i = 0; i < 20; ++i) {
        Gate done;
        pool.execute(make_task([&] { done.open(); }));
        ASSERT_TRUE(done.wait());
        ASSERT_TRUE(Eventually([&] { return pool.statistics(false).busy == 0; }));
    }
    EXPECT_EQ(pool.statistics(false).workers, 1u);
}

TEST(ThreadPool, ResizeAppliesLimitsAndReleasesIdleWorkers) {
    auto trace = std::make_shared<RecordingTraceSrv>();
    set_trace_service(trace);

    thread_pool pool(4, 8, 1);
    uint32_t min = 1, max = 8, ratio = 1;
    pool.resize(min, max, ratio);
    EXPECT_EQ(pool.statistics(false).workers, 1u);  // idle workers above the new min go at once
    EXPECT_EQ(trace->count(L"INFO: thread_pool::resize min-max-ratio 4-8-1 --> 1-8-1\n"), 1u);

    // Unchanged values: no trace, nothing changes.
    size_t lines = trace->lines().size();
    pool.resize(min, max, ratio);
    EXPECT_EQ(trace->lines().size(), lines);
    EXPECT_EQ(pool.statistics(false).workers, 1u);

    // A max below the busy count stays at the busy count.
    Blocker blocker;
    for (int i = 0; i < 3; ++i)
        pool.execute(blocker.make());
    ASSERT_TRUE(blocker.wait_started(3));
    min = 2, max = 2, ratio = 5;
    pool.resize(min, max, ratio);
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(min, 2u);
    EXPECT_EQ(ratio, 1u);
    blocker.gate.open();
}

TEST(ThreadPool, ClearStopsEveryWorkerAndResizeRevivesThePool) {
    int started_before = pool_threads_started();
    int ended_before = pool_threads_ended();
    {
        thread_pool pool(3, 6, 1);
        pool.execute(make_task([] {}));
        pool.clear(true);
        EXPECT_EQ(pool.statistics(false).workers, 0u);
        EXPECT_EQ(pool_threads_started() - started_before, 3);
        EXPECT_EQ(pool_threads_ended() - ended_before, 3);
        EXPECT_EQ(error_code_of([&] { pool.execute(make_task([] {})); }), EAGAIN);

        uint32_t min = 1, max = 6, ratio = 1;
        pool.resize(min, max, ratio);
        Gate ran;
        pool.execute(make_task([&] { ran.open(); }));
        EXPECT_TRUE(ran.wait());
    }
    // Start and end hooks ran once on every thread the pool ever had.
    EXPECT_EQ(pool_threads_started() - started_before, 4);
    EXPECT_EQ(pool_threads_ended() - ended_before, 4);
    EXPECT_EQ(pool_thread_restarts(), 0);
}

TEST(ThreadPool, StatisticsTrackPeaksUntilReset) {
    thread_pool pool(2, 4, 1);
    Blocker blocker;
    pool.execute(blocker.make());
    pool.execute(blocker.make());
    pool.execute(blocker.make());
    ASSERT_TRUE(blocker.wait_started(3));
    blocker.gate.open();
    ASSERT_TRUE(Eventually([&] { return pool.statistics(false).busy == 0; }));

    pool_statistics s = pool.statistics(true);
    EXPECT_EQ(s.workers, 3u);
    EXPECT_EQ(s.peak_busy, 3u);
    EXPECT_EQ(s.peak_idle, 3u);
    s = pool.statistics(false);
    EXPECT_EQ(s.peak_busy, 0u);
    EXPECT_EQ(s.peak_idle, 3u);
}

TEST(ThreadPool, TaskExceptionLeavesTheWorkerUsable) {
    auto trace = std::make_shared<RecordingTraceSrv>();
    set_trace_service(trace);
    thread_pool pool(1, 1, 0);
    pool.execute(make_task([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(trace->wait_for_count(L"ERROR: thread_pool: task ended with exception: boom\n", 1));
    ASSERT_TRUE(Eventually([&] { return pool.statistics(false).busy == 0; }));
    Gate ran;
    pool.execute(make_task([&] { ran.open(); }));
    EXPECT_TRUE(ran.wait());
}

// A task may drop the last reference to the pool it runs on: its worker
// goes on running after the pool is gone and must not touch what the pool
// freed (the sanitizer build catches that); it still runs its end hook.
TEST(ThreadPool, TaskMayReleaseItsOwnPool) {
    auto pool = std::make_shared<thread_pool>(1, 1, 1);
    const int ended = pool_threads_ended();
    Gate release;
    std::atomic<bool> released{false};
    pool->execute(make_task([owned = pool, &release, &released]() mutable {
        release.wait();
        owned.reset();
        released = true;
    }));
    pool.reset();
    release.open();
    ASSERT_TRUE(Eventually([&] { return released.load(); }));
    EXPECT_TRUE(Eventually([&] { return pool_threads_ended() == ended + 1; }));
}

}  // namespace
}  // namespace utils::test
