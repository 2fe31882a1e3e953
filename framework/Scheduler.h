#pragma once

#include "framework/SharedObject.h"
#include "framework/Task.h"
#include "framework/ThreadPool.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace utils {

class scheduler;

// Wraps a cyclic task so that it puts itself back into the scheduler after
// each run, sorted in by the inner task's new due time.
class cyclic_task : public scheduled_task, public tshared_object<cyclic_task> {
public:
    cyclic_task(std::shared_ptr<scheduled_task> inner, std::weak_ptr<scheduler> owner);

    void operator()() override;
    int32_t get_state() const override { return m_inner->get_state(); }
    int64_t get_due_time() const override { return m_inner->get_due_time(); }

private:
    std::shared_ptr<scheduled_task> m_inner;
    std::weak_ptr<scheduler> m_scheduler;
};

// Runs scheduled tasks on the thread pool when they are due. Its loop is
// itself a task that occupies one pool worker for the scheduler's life; a
// due task that no worker can take stays first and is retried at once.
// Once a minute it releases pool workers the minute's load did not need.
// Lock order: the scheduler's mutex before the pool's lock.
//
// The constructor asks for its weak self-reference before anyone holds a
// strong one, so a scheduler is never deleted: after stop it stays, empty,
// until the process ends. Hold it through SharedFromThis.
class scheduler : public task, public tshared_object<scheduler, _Ref_count<scheduler>, std::mutex> {
public:
    static constexpr int64_t ShrinkPeriodMs = 60000;

    // Starts the loop on the pool; std::system_error when no worker can be
    // had for it.
    explicit scheduler(thread_pool& pool);

    void add_task(const std::shared_ptr<scheduled_task>& work);
    // Ends the loop and drops the tasks not yet run; later add_task calls
    // drop their tasks. Tasks already handed to the pool run to their end.
    void stop();

    void operator()() override { schedule(); }
    void schedule();
    bool shrink_pool();

    // How many idle workers the shrink pass releases, given the statistics
    // of the previous pass and of this one.
    static uint32_t shrink_count(const pool_statistics& previous, const pool_statistics& current);

private:
    void insert(const std::shared_ptr<scheduled_task>& work);

    thread_pool* m_pool;
    std::multimap<int64_t, std::shared_ptr<scheduled_task>> m_tasks;
    std::atomic<bool> m_stopping{false};
    std::condition_variable m_wake;
    std::condition_variable m_loop;
    bool m_started = false;
    bool m_finished = false;
    bool m_failure_reported = false;
    pool_statistics m_last_statistics;
};

}  // namespace utils
