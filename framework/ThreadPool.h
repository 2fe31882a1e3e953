#pragma once

#include "framework/Task.h"
#include "framework/TimedMutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace utils {

class thread_pool;
class pool_element;

// Snapshot of a pool's sizes and of its peaks since the last reset.
struct pool_statistics {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t ratio = 0;
    uint32_t workers = 0;
    uint32_t busy = 0;
    uint32_t peak_busy = 0;
    uint32_t peak_idle = 0;
};

// Function object a worker thread runs: the element's loop.
template <class T>
struct fo_caller {
    T* element;
    void operator()() const { element->run(); }
};

// One worker of the pool.
class pool_element {
public:
    explicit pool_element(thread_pool* owner) : m_owner(owner) {}
    ~pool_element();
    pool_element(const pool_element&) = delete;
    pool_element& operator=(const pool_element&) = delete;

    thread_pool* owner() const { return m_owner; }

private:
    friend class thread_pool;
    friend struct fo_caller<pool_element>;

    void start();
    void run();
    void hand_over(const std::shared_ptr<task>& work);
    void request_stop();
    void join();

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    bool m_ready = false;
    std::shared_ptr<task> m_slot;
    thread_pool* m_owner;
};

// The pool of worker threads. It never queues: execute hands the task to
// an idle worker at once, growing the pool by ratio workers when none is
// idle, and fails when the pool is at its maximum (at most 1000).
// Lock order: the pool's lock before a worker's lock.
class thread_pool {
public:
    static constexpr uint32_t MaxThreads = 1000;

    // Throws std::system_error (invalid argument) when max is below min.
    thread_pool(uint32_t min, uint32_t max, uint32_t ratio);
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // Throws std::system_error (resource unavailable, try again) when the
    // pool is stopping or no worker can be had.
    void execute(const std::shared_ptr<task>& work);
    bool enlarge(uint32_t n);
    void free_idle(uint32_t n);
    // Applies new limits and writes the corrected values back.
    void resize(uint32_t& min, uint32_t& max, uint32_t& ratio);
    void clear(bool join);
    pool_statistics statistics(bool reset);

    // Process-wide hooks every worker thread runs when it starts and when
    // it ends (the service puts each thread into COM's multithreaded
    // apartment with them). Null leaves the hook in place.
    using thread_hook = void (*)(pool_element&);
    static void set_thread_start_hook(thread_hook hook);
    static void set_thread_end_hook(thread_hook hook);

private:
    friend class pool_element;

    uint32_t busy_count() const { return m_workers.size() - m_idle.size(); }
    uint32_t room() const;
    void reset_peaks();
    void return_to_pool(pool_element* element);

    uint32_t m_min;
    uint32_t m_max;
    uint32_t m_ratio;
    std::list<pool_element> m_workers;
    std::vector<pool_element*> m_idle;
    uint32_t m_peak_busy = 0;
    uint32_t m_peak_idle = 0;
    std::atomic<bool> m_stopping{false};
    recursive_timed_mutex m_lock;
};

}  // namespace utils
