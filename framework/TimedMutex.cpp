#include "framework/TimedMutex.h"

#include <system_error>

namespace utils {

bool recursive_timed_mutex::acquire(std::thread::id self) {
    if (m_depth != 0 && m_owner != self)
        return false;
    // The same limit std::recursive_mutex has, rather than a wrapped count
    // that would free the lock while its owner still holds it.
    if (m_depth == UINT32_MAX)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    m_owner = self;
    ++m_depth;
    return true;
}

void recursive_timed_mutex::lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock state(m_state);
    m_released.wait(state, [&] { return acquire(self); });
}

bool recursive_timed_mutex::try_lock() {
    std::lock_guard state(m_state);
    return acquire(std::this_thread::get_id());
}

bool recursive_timed_mutex::try_lock_until(clock::time_point deadline) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock state(m_state);
    return m_released.wait_until(state, deadline, [&] { return acquire(self); });
}

void recursive_timed_mutex::unlock() {
    {
        std::lock_guard state(m_state);
        if (m_depth == 0 || m_owner != std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
        if (--m_depth != 0)
            return;
        m_owner = std::thread::id();
    }
    // Every waiter is woken: one whose time ran out as it was chosen would
    // otherwise swallow the wake-up a waiter without a time needs.
    m_released.notify_all();
}

}  // namespace utils
