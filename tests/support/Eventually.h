#pragma once
// Waiting in a test for what another thread or process brings about: poll
// until it is there, up to one patience for every test. The patience only
// bounds a failing wait (a wait that succeeds ends at once), so it is set
// for a loaded machine running many test processes.

#include <chrono>
#include <thread>

inline constexpr std::chrono::seconds kTestPatience{60};

namespace pexol::test {

// Polls condition until it returns want or the period has passed; the
// condition's last answer.
template <class Condition>
bool PollUntil(Condition& condition, bool want, std::chrono::steady_clock::duration period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (static_cast<bool>(condition()) != want) {
        if (std::chrono::steady_clock::now() > end)
            return !want;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return want;
}

}  // namespace pexol::test

// Waits until condition holds: false when it did not within kTestPatience.
template <class Condition>
bool Eventually(Condition condition) {
    return pexol::test::PollUntil(condition, true, kTestPatience);
}

// For what must not happen for a while: true when condition held every
// time it was asked during the period.
template <class Condition>
bool HoldsThroughout(Condition condition, std::chrono::steady_clock::duration period) {
    return pexol::test::PollUntil(condition, false, period);
}
