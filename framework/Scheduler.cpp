#include "framework/Scheduler.h"

#include "framework/Clock.h"
#include "framework/Trace.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace utils {
namespace {

constexpr int64_t kIdleWaitTicks = 10 * TicksPerSecond;
constexpr int kHandOverTries = 3;

// How long the loop may sleep for a span of the clock. A replaced clock is
// polled, so that moving it forward takes effect without waking the loop.
// A task due far ahead is waited for in idle spans: the loop looks again
// when one ends, and its span in nanoseconds cannot overflow.
std::chrono::nanoseconds wait_span(int64_t ticks) {
    std::chrono::nanoseconds span(std::min(ticks, kIdleWaitTicks) * 100);
    if (clock_source_replaced())
        span = std::min<std::chrono::nanoseconds>(span, std::chrono::milliseconds(1));
    return span;
}

}  // namespace

// ---- cyclic_task ----------------------------------------------------------

cyclic_task::cyclic_task(std::shared_ptr<scheduled_task> inner, std::weak_ptr<scheduler> owner)
    : m_inner(std::move(inner)), m_scheduler(std::move(owner)) {}

void cyclic_task::operator()() {
    if (m_inner->get_state() != task_state_done)
        (*m_inner)();
    if (m_inner->get_state() != task_state_cyclic)
        return;
    if (std::shared_ptr<scheduler> owner = m_scheduler.lock())
        owner->add_task(SharedFromThis());
}

// ---- scheduler ------------------------------------------------------------

scheduler::scheduler(thread_pool& pool) : m_pool(&pool) {
    m_last_statistics = pool.statistics(false);
    add_task(std::make_shared<tmem_fun_scheduled_task<bool, scheduler>>(WeakFromThis(), &scheduler::shrink_pool,
                                                                        ShrinkPeriodMs, false));
    std::shared_ptr<scheduler> self = SharedFromThis();
    std::unique_lock lock(object_mutex());
    m_pool->execute(self);
    m_loop.wait(lock, [this] { return m_started; });
}

void scheduler::add_task(const std::shared_ptr<scheduled_task>& work) {
    if (!work)
        return;
    if (work->get_state() != task_state_cyclic || std::dynamic_pointer_cast<cyclic_task>(work)) {
        insert(work);
        return;
    }
    insert(create_shared_object<cyclic_task>(work, WeakFromThis()));
}

void scheduler::insert(const std::shared_ptr<scheduled_task>& work) {
    {
        std::lock_guard lock(object_mutex());
        if (m_stopping)
            return;
        // A task due now with none due before it goes to a worker straight
        // away: waking the loop to hand it over costs a thread switch, which
        // a request answered through the scheduler pays on every call. Under
        // the lock, as the loop hands over, so that tasks keep their order.
        const int64_t at = now();
        if (work->get_due_time() <= at && (m_tasks.empty() || m_tasks.begin()->first > at)) {
            try {
                m_pool->execute(work);
                return;
            } catch (const std::exception&) {
                // No worker free now: the loop retries it in line.
            }
        }
        // A multimap places an equal due time after the ones already there.
        m_tasks.emplace(work->get_due_time(), work);
    }
    m_wake.notify_all();
}

void scheduler::stop() {
    m_stopping = true;
    std::multimap<int64_t, std::shared_ptr<scheduled_task>> dropped;
    {
        std::unique_lock lock(object_mutex());
        if (m_started) {
            m_wake.notify_all();
            m_loop.wait(lock, [this] { return m_finished; });
        }
        dropped.swap(m_tasks);
    }
    // Released without the lock: a task's destructor may call add_task.
}

void scheduler::schedule() {
    {
        std::lock_guard lock(object_mutex());
        m_started = true;
    }
    m_loop.notify_all();

    std::vector<std::shared_ptr<scheduled_task>> handed;
    bool saturated = false;
    while (!m_stopping) {
        // While the pool is saturated the loop retries at once; let the
        // workers that are about to return get the processor.
        if (saturated)
            std::this_thread::yield();
        std::unique_lock lock(object_mutex());
        int64_t wait = kIdleWaitTicks;
        if (!m_tasks.empty())
            wait = m_tasks.begin()->first - now();
        if (wait > 0) {
            size_t count = m_tasks.size();
            int64_t first = m_tasks.empty() ? 0 : m_tasks.begin()->first;
            m_wake.wait_for(lock, wait_span(wait), [&] {
                return m_stopping || m_tasks.size() != count || (count && m_tasks.begin()->first != first);
            });
        }
        saturated = false;
        while (!m_stopping && !m_tasks.empty() && m_tasks.begin()->first <= now()) {
            auto node = m_tasks.extract(m_tasks.begin());
            bool handed_over = false;
            for (int attempt = 0; attempt < kHandOverTries && !m_stopping; ++attempt) {
                try {
                    m_pool->execute(node.mapped());
                    handed_over = true;
                    break;
                } catch (const std::exception&) {
                    // Counted as a failed try; the series is reported below.
                }
            }
            if (handed_over) {
                m_failure_reported = false;
                handed.push_back(std::move(node.mapped()));
                continue;
            }
            m_tasks.insert(m_tasks.begin(), std::move(node));
            if (!m_stopping && !m_failure_reported) {
                TraceError(L"scheduler::schedule - failed to get a thread element\n");
                m_failure_reported = true;
            }
            saturated = true;
            break;
        }
        lock.unlock();
        // Our references to handed-over tasks go without the lock: the last
        // one may run a destructor that calls add_task.
        handed.clear();
    }
    {
        std::lock_guard lock(object_mutex());
        m_finished = true;
    }
    m_loop.notify_all();
}

uint32_t scheduler::shrink_count(const pool_statistics& previous, const pool_statistics& current) {
    if (previous.peak_busy > current.peak_busy || current.peak_idle <= current.ratio)
        return 0;
    int64_t spare = int64_t(current.workers) - current.peak_busy - current.ratio;
    int64_t above_min = int64_t(current.workers) - current.min;
    return uint32_t(std::max<int64_t>(0, std::min(spare, above_min)));
}

bool scheduler::shrink_pool() {
    TraceScope scope(L"scheduler::shrink_pool", TraceTagSdk);
    pool_statistics previous;
    {
        std::lock_guard lock(object_mutex());
        if (m_stopping)
            return false;
        previous = m_last_statistics;
    }
    pool_statistics current = m_pool->statistics(true);
    if (uint32_t n = shrink_count(previous, current); n > 0) {
        scope.step(2, L"shrink pool by %d elements\n", static_cast<int>(n));
        m_pool->free_idle(n);
    }
    std::lock_guard lock(object_mutex());
    m_last_statistics = current;
    return !m_stopping;
}

}  // namespace utils
