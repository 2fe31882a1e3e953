#pragma once
// Settling the scheduler in a test that moves the manual clock.

#include "tests/framework/FrameworkTestSupport.h"

namespace utils::test {

// Waits until the scheduler of `resources` has handed over every task due
// by the clock's time now and each has ended: a task of its own due now
// runs after them, and then only the scheduler's loop holds a worker of
// the pool (`busy` counts the pool's busy workers). For a test that moves
// the manual clock and then looks at what the due tasks did.
template <class BusyCount>
bool SettleScheduler(IResourceMgt& resources, BusyCount busy) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    resources.schedule_task(make_task([ran] { *ran = true; }, now()));
    return Eventually([&] { return ran->load(); }) && Eventually([&] { return busy() == 1u; });
}

}  // namespace utils::test
