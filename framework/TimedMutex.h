#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace utils {

// A recursive mutex whose wait can end after a time. It replaces
// std::recursive_timed_mutex, whose timed wait libstdc++ builds on
// pthread_mutex_clocklock: a thread checker that does not know that call
// sees the unlock of a mutex it never saw locked and loses the ordering the
// lock gives. This one is made of a plain mutex and a condition variable,
// which every checker follows.
class recursive_timed_mutex {
public:
    using clock = std::chrono::steady_clock;

    recursive_timed_mutex() = default;
    recursive_timed_mutex(const recursive_timed_mutex&) = delete;
    recursive_timed_mutex& operator=(const recursive_timed_mutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        return try_lock_until(clock::now() + std::chrono::ceil<clock::duration>(timeout));
    }
    bool try_lock_until(clock::time_point deadline);

private:
    // True when the calling thread may take the lock now; takes it then.
    // The caller holds m_state.
    bool acquire(std::thread::id self);

    std::mutex m_state;
    std::condition_variable m_released;
    std::thread::id m_owner;
    uint32_t m_depth = 0;
};

}  // namespace utils
