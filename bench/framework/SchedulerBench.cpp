// Throughput of the scheduler and latency of the pool's hand-over.

#include "framework/Clock.h"
#include "framework/Scheduler.h"
#include "framework/SharedObject.h"
#include "framework/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace utils;

class CountingTask : public scheduled_task {
public:
    CountingTask(std::atomic<int64_t>& done, int64_t due) : m_done(done), m_due(due) {}
    void operator()() override { m_done.fetch_add(1, std::memory_order_release); }
    int32_t get_state() const override { return task_state_once; }
    int64_t get_due_time() const override { return m_due; }

private:
    std::atomic<int64_t>& m_done;
    int64_t m_due;
};

// Tasks per second from add_task to the end of their run, batches of
// already-due tasks, on a pool of the given maximum.
void BM_SchedulerThroughput(benchmark::State& state) {
    const int64_t batch = 1000;
    thread_pool pool(2, static_cast<uint32_t>(state.range(0)), 1);
    auto sched = create_shared_object<scheduler>(pool);
    std::atomic<int64_t> done{0};
    int64_t expected = 0;
    for (auto _ : state) {
        int64_t due = now();
        for (int64_t i = 0; i < batch; ++i)
            sched->add_task(std::make_shared<CountingTask>(done, due));
        expected += batch;
        while (done.load(std::memory_order_acquire) < expected)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    state.SetItemsProcessed(state.iterations() * batch);
    sched->stop();
    pool.clear(true);
}
BENCHMARK(BM_SchedulerThroughput)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// From execute to the start of the task on a warm idle worker.
class SignalTask : public task {
public:
    void operator()() override {
        started = std::chrono::steady_clock::now();
        std::lock_guard lock(m_lock);
        m_ran = true;
        m_cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(m_lock);
        m_cv.wait(lock, [this] { return m_ran; });
        m_ran = false;
    }
    std::chrono::steady_clock::time_point started;

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_ran = false;
};

void BM_HandOverLatency(benchmark::State& state) {
    thread_pool pool(1, 4, 1);
    auto work = std::make_shared<SignalTask>();
    for (auto _ : state) {
        auto before = std::chrono::steady_clock::now();
        pool.execute(work);
        work->wait();
        state.SetIterationTime(std::chrono::duration<double>(work->started - before).count());
        // Let the worker get back to the idle list before the next round.
        while (pool.statistics(false).busy != 0)
            std::this_thread::yield();
    }
    pool.clear(true);
}
BENCHMARK(BM_HandOverLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// From add_task of a due task to the start of its run.
void BM_ScheduleLatency(benchmark::State& state) {
    thread_pool pool(2, 4, 1);
    auto sched = create_shared_object<scheduler>(pool);
    for (auto _ : state) {
        auto work = std::make_shared<SignalTask>();
        class Due : public scheduled_task {
        public:
            explicit Due(std::shared_ptr<SignalTask> t) : m_task(std::move(t)) {}
            void operator()() override { (*m_task)(); }
            int32_t get_state() const override { return task_state_once; }
            int64_t get_due_time() const override { return 0; }
            std::shared_ptr<SignalTask> m_task;
        };
        auto before = std::chrono::steady_clock::now();
        sched->add_task(std::make_shared<Due>(work));
        work->wait();
        state.SetIterationTime(std::chrono::duration<double>(work->started - before).count());
        while (pool.statistics(false).busy != 1)
            std::this_thread::yield();
    }
    sched->stop();
    pool.clear(true);
}
BENCHMARK(BM_ScheduleLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
