#pragma once

#include "framework/Clock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace utils {

// A unit of work run by the thread pool.
class task {
public:
    virtual ~task() = default;
    virtual void operator()() = 0;
};

// States of a scheduled task.
enum : int32_t {
    task_state_done = 0,
    task_state_once = 1,
    task_state_cyclic = 2,
};

// A task that says when it is due (a point of utils::now()) and whether it
// runs once or cyclically. Its due time must not change while the
// scheduler holds it; a cyclic task may change it while it runs.
class scheduled_task : public task {
public:
    virtual int32_t get_state() const = 0;
    virtual int64_t get_due_time() const = 0;
};

// A cyclic task that calls a member function of an object it holds only
// weakly, every period milliseconds counted from the previous due time.
// It ends when the object is gone, when the function throws or, for
// R = bool, when the function returns false.
template <class R, class T>
class tmem_fun_scheduled_task : public scheduled_task {
public:
    using member_function = R (T::*)();

    tmem_fun_scheduled_task(std::weak_ptr<T> object, member_function function, int64_t period_ms, bool run_now)
        : m_function(function),
          m_object(std::move(object)),
          m_period(period_ms),
          m_due_time(now() + (run_now ? 0 : period_ms * TicksPerMillisecond)) {}

    void operator()() override {
        if (m_state == task_state_done)
            return;
        try {
            std::shared_ptr<T> object = m_object.lock();
            if (!object) {
                m_state = task_state_done;
                return;
            }
            if constexpr (std::is_same_v<R, bool>) {
                if (!((*object).*m_function)())
                    m_state = task_state_done;
            } else {
                ((*object).*m_function)();
            }
            if (m_state == task_state_cyclic)
                m_due_time = m_due_time + m_period * TicksPerMillisecond;
            else
                m_state = task_state_done;
        } catch (...) {
            // A failing periodic call ends the cycle; the caller has no one
            // to report to.
            m_state = task_state_done;
        }
    }

    int32_t get_state() const override { return m_state; }
    int64_t get_due_time() const override { return m_due_time; }

private:
    member_function m_function;
    std::weak_ptr<T> m_object;
    std::atomic<int32_t> m_state{task_state_cyclic};
    int64_t m_period;
    std::atomic<int64_t> m_due_time;
};

}  // namespace utils
