#include "framework/ThreadPool.h"

#include "framework/Trace.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <system_error>

namespace utils {
namespace {

std::atomic<thread_pool::thread_hook> g_start_hook{nullptr};
std::atomic<thread_pool::thread_hook> g_end_hook{nullptr};

[[noreturn]] void throw_generic(std::errc code) { throw std::system_error(std::make_error_code(code)); }

// The worker of this thread, when a task it ran released the worker's own
// pool: kept here, so that the thread may finish its loop and its end hook
// on it, and destroyed when the thread ends.
std::list<pool_element>& released_with_pool() {
    thread_local std::list<pool_element> released;
    return released;
}

void call_hook(const std::atomic<thread_pool::thread_hook>& hook, pool_element& element) {
    if (auto function = hook.load(std::memory_order_acquire))
        function(element);
}

}  // namespace

// ---- pool_element ---------------------------------------------------------

pool_element::~pool_element() {
    request_stop();
    join();
}

void pool_element::start() {
    if (m_thread.joinable())
        throw_generic(std::errc::device_or_resource_busy);
    m_thread = std::thread(fo_caller<pool_element>{this});
}

void pool_element::run() {
    std::unique_lock lock(m_lock);
    call_hook(g_start_hook, *this);
    m_ready = true;
    m_wake.notify_all();
    while (!m_stop) {
        m_wake.wait(lock, [this] { return m_slot || m_stop; });
        std::shared_ptr<task> work = std::move(m_slot);
        m_slot.reset();
        if (!m_stop && work) {
            lock.unlock();
            try {
                (*work)();
            } catch (const std::exception& e) {
                // An escaping exception would end the process; the worker
                // stays usable.
                TraceError(L"thread_pool: task ended with exception: %hs", e.what());
            } catch (...) {
                TraceError(L"thread_pool: task ended with unknown exception");
            }
            work.reset();
            // Back to the pool without the element's lock: a hand-over that
            // holds the pool lock may be waiting for it.
            if (!m_stop)
                m_owner->return_to_pool(this);
            lock.lock();
        }
    }
    lock.unlock();
    call_hook(g_end_hook, *this);
}

void pool_element::hand_over(const std::shared_ptr<task>& work) {
    std::unique_lock lock(m_lock);
    m_slot = work;
    // The worker finds the task in its slot even if it has not waited yet;
    // the hand-over still waits until the thread runs, so the start hook
    // has run before execute returns.
    m_wake.wait(lock, [this] { return m_ready; });
    m_wake.notify_all();
}

void pool_element::request_stop() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
}

void pool_element::join() {
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // destroyed by its own thread as that ends
    else
        m_thread.join();
}

// ---- thread_pool ----------------------------------------------------------

thread_pool::thread_pool(uint32_t min, uint32_t max, uint32_t ratio) : m_min(min), m_max(max), m_ratio(ratio) {
    TraceConstruction(L"thread_pool: min-max-ratio %d-%d-%d", min, max, ratio);
    m_max = std::min(m_max, MaxThreads);
    // Compared after the cap, so a min above 1000 cannot leave max - min
    // negative.
    if (m_max < m_min)
        throw_generic(std::errc::invalid_argument);
    m_ratio = std::min(std::max(m_ratio, 1u), m_max - m_min);
    enlarge(m_min);
}

thread_pool::~thread_pool() {
    TraceDestruction(L"thread_pool");
    clear(true);
}

uint32_t thread_pool::room() const {
    uint32_t workers = m_workers.size();
    return m_max > workers ? m_max - workers : 0;
}

void thread_pool::reset_peaks() {
    m_peak_busy = busy_count();
    m_peak_idle = m_idle.size();
}

void thread_pool::execute(const std::shared_ptr<task>& work) {
    // Waits for the lock in steps of at most 1 ms, giving up when the pool
    // is stopping, so that execute never blocks a clearing pool.
    std::unique_lock lock(m_lock, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(1))) {
        if (m_stopping)
            throw_generic(std::errc::resource_unavailable_try_again);
    }
    if (m_stopping)
        throw_generic(std::errc::resource_unavailable_try_again);
    if (m_idle.empty() && m_workers.size() < m_max) {
        uint32_t k = std::min(m_ratio, room());
        if (k > 0)
            enlarge(k);
    }
    if (m_idle.empty())
        throw_generic(std::errc::resource_unavailable_try_again);
    pool_element* element = m_idle.front();
    m_idle.erase(m_idle.begin());
    element->hand_over(work);
    m_peak_busy = std::max(m_peak_busy, busy_count());
}

bool thread_pool::enlarge(uint32_t n) {
    if (m_stopping)
        return false;
    std::lock_guard lock(m_lock);
    n = std::min(n, room());
    if (n == 0)
        return false;
    uint32_t old_count = m_workers.size();
    TraceInfo(L"thread_pool::enlarge %d --> %d", old_count, old_count + n);
    for (uint32_t i = 0; i < n; ++i) {
        pool_element& element = m_workers.emplace_back(this);
        try {
            element.start();
        } catch (...) {
            m_workers.pop_back();
            reset_peaks();
            throw;
        }
        m_idle.push_back(&element);
    }
    reset_peaks();
    return true;
}

void thread_pool::free_idle(uint32_t n) {
    std::lock_guard lock(m_lock);
    n = std::min<uint32_t>(n, m_idle.size());
    if (n == 0)
        return;
    TraceInfo(L"thread_pool::free_idle, current size %d, current idle %d, release %d elements",
              static_cast<int>(m_workers.size()), static_cast<int>(m_idle.size()), static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
        pool_element* element = m_idle.back();
        element->request_stop();
        element->join();
        m_workers.remove_if([element](const pool_element& e) { return &e == element; });
        m_idle.pop_back();
    }
    reset_peaks();
}

void thread_pool::resize(uint32_t& min, uint32_t& max, uint32_t& ratio) {
    std::lock_guard lock(m_lock);
    m_stopping = false;
    max = std::min(max, MaxThreads);
    max = std::max(max, busy_count());
    if (max < min)
        min = max;
    ratio = std::max(ratio, 1u);
    ratio = std::min(ratio, max - min);
    if (min != m_min || max != m_max || ratio != m_ratio) {
        TraceInfo(L"thread_pool::resize min-max-ratio %d-%d-%d --> %d-%d-%d", m_min, m_max, m_ratio, min, max, ratio);
        m_min = min;
        m_max = max;
        m_ratio = ratio;
    }
    uint32_t workers = m_workers.size();
    if (workers < m_min)
        enlarge(m_min - workers);
    else if (workers > m_min)
        free_idle(workers - m_min);
}

void thread_pool::clear(bool join) {
    TraceInfo(L"thread_pool::clear");
    m_stopping = true;
    {
        std::lock_guard lock(m_lock);
        for (pool_element& element : m_workers)
            element.request_stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::list<pool_element> stopped;
    {
        std::lock_guard lock(m_lock);
        m_idle.clear();
        if (join)
            stopped.splice(stopped.end(), m_workers);
    }
    // Joined without the pool lock: a task still running may ask the pool
    // for its statistics before it ends.
    for (auto it = stopped.begin(); it != stopped.end();) {
        const auto next = std::next(it);
        if (it->m_thread.get_id() == std::this_thread::get_id()) {
            // A task of this very worker is releasing the pool: the worker
            // returns into its loop afterwards and must still be there.
            std::list<pool_element>& kept = released_with_pool();
            kept.splice(kept.end(), stopped, it);
        } else {
            it->join();
        }
        it = next;
    }
}

pool_statistics thread_pool::statistics(bool reset) {
    std::lock_guard lock(m_lock);
    pool_statistics s;
    s.min = m_min;
    s.max = m_max;
    s.ratio = m_ratio;
    s.workers = m_workers.size();
    s.busy = busy_count();
    s.peak_busy = m_peak_busy;
    s.peak_idle = m_peak_idle;
    if (reset)
        reset_peaks();
    return s;
}

void thread_pool::return_to_pool(pool_element* element) {
    std::unique_lock lock(m_lock, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(1))) {
        if (m_stopping)
            return;
    }
    if (m_stopping)
        return;
    // Kept in address order, so execute takes the lowest worker and
    // free_idle releases the highest ones first.
    std::less<pool_element*> before;
    if (std::is_sorted(m_idle.begin(), m_idle.end(), before)) {
        m_idle.insert(std::lower_bound(m_idle.begin(), m_idle.end(), element, before), element);
    } else {
        m_idle.insert(m_idle.begin(), element);
        std::sort(m_idle.begin(), m_idle.end(), before);
    }
    m_peak_idle = std::max<uint32_t>(m_peak_idle, m_idle.size());
}

void thread_pool::set_thread_start_hook(thread_hook hook) {
    if (hook)
        g_start_hook.store(hook, std::memory_order_release);
}

void thread_pool::set_thread_end_hook(thread_hook hook) {
    if (hook)
        g_end_hook.store(hook, std::memory_order_release);
}

}  // namespace utils
