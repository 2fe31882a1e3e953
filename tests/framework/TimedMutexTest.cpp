/*
 * Checks the rules callers of a recursive timed mutex rely on: one owner may hold it several
 * times, other threads stay out until the last hold is gone, timed attempts give up, and a thread
 * without a hold may not release it. Since the owner can re-enter, exclusion is tested from a
 * second thread, through std::async whose get() waits for the answer. Two tests run real
 * contention, one looking for a lost wake-up and one for lost updates.
 */
#include "framework/TimedMutex.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace utils::test {
namespace {

// Asks from another thread whether the lock is free for it, releasing it
// again when it was.
bool free_for_other_thread(recursive_timed_mutex& m) {
    // On the caller's own thread try_lock would succeed whenever the caller is the owner, so
    // launch::async forces a separate thread.
    return std::async(std::launch::async,
                      [&m] {
                          if (!m.try_lock())
                              return false;
                          m.unlock();
                          return true;
                      })
        .get();
}

TEST(TimedMutex, OwnerTakesItAgainAndOthersWaitUntilEveryHoldIsReleased) {
    recursive_timed_mutex m;
    m.lock();
    ASSERT_TRUE(m.try_lock());
    ASSERT_TRUE(m.try_lock_for(std::chrono::milliseconds(1)));
    // Three holds were taken above, so the check runs with 3, 2 and 1 of them left and must fail
    // each time.
    for (int held = 3; held > 0; --held) {
        SCOPED_TRACE(held);
        EXPECT_FALSE(free_for_other_thread(m));
        m.unlock();
    }
    EXPECT_TRUE(free_for_other_thread(m));
}

TEST(TimedMutex, TimedWaitGivesUpWhileAnotherThreadHoldsIt) {
    recursive_timed_mutex m;
    std::lock_guard held(m);
    const auto [for_result, until_result] = std::async(std::launch::async, [&m] {
                                                const bool a = m.try_lock_for(std::chrono::milliseconds(1));
                                                // The deadline has already come when it is passed,
                                                // so this is a wait of no length.
                                                const bool b = m.try_lock_until(recursive_timed_mutex::clock::now());
                                                return std::pair(a, b);
                                            }).get();
    EXPECT_FALSE(for_result);
    EXPECT_FALSE(until_result);
}

// Timed waiters that give up as the lock is released must not take the
// wake-up from a waiter without a time, which would then wait for ever.
TEST(TimedMutex, UntimedWaiterGetsTheLockWhileTimedWaitersComeAndGo) {
    recursive_timed_mutex m;
    m.lock();
    std::atomic<bool> stop{false};
    std::vector<std::thread> timed;
    for (int i = 0; i < 3; ++i)
        timed.emplace_back([&] {
            while (!stop)
                if (m.try_lock_for(std::chrono::microseconds(50)))
                    m.unlock();
        });
    std::atomic<bool> got{false};
    std::thread untimed([&] {
        m.lock();
        got = true;
        m.unlock();
    });
    m.unlock();
    EXPECT_TRUE(Eventually([&] { return got.load(); }));
    // The timed threads leave their loop only on this flag, so it must be set before they are
    // joined.
    stop = true;
    untimed.join();
    for (auto& t : timed)
        t.join();
}

// Under the thread checker this also shows that every way in orders the
// guarded data.
TEST(TimedMutex, GuardsDataAcrossThreadsWhicheverWayTheyLock) {
    recursive_timed_mutex m;
    long counter = 0;
    constexpr int kRounds = 2000;
    auto by_lock = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::lock_guard lock(m);
            ++counter;
        }
    };
    auto by_timed_lock = [&] {
        // The index advances only after a successful lock, so a timeout is retried and each thread
        // adds exactly 2000, giving 6000 in total.
        for (int i = 0; i < kRounds;) {
            std::unique_lock lock(m, std::defer_lock);
            if (!lock.try_lock_for(std::chrono::microseconds(10)))
                continue;
            ++counter;
            ++i;
        }
    };
    auto by_try_lock = [&] {
        for (int i = 0; i < kRounds;) {
            std::unique_lock lock(m, std::try_to_lock);
            if (!lock.owns_lock()) {
                std::this_thread::yield();
                continue;
            }
            ++counter;
            ++i;
        }
    };
    std::thread a(by_lock), b(by_timed_lock), c(by_try_lock);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 3 * kRounds);
}

TEST(TimedMutex, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
    recursive_timed_mutex m;
    auto error_of_unlock = [&m] {
        try {
            m.unlock();
        } catch (const std::system_error& e) {
            return e.code();
        }
        // An unlock that goes through yields the zero code, which differs from
        // operation_not_permitted and so fails the comparison.
        return std::error_code();
    };
    EXPECT_EQ(error_of_unlock(), std::errc::operation_not_permitted);
    m.lock();
    // Now the mutex is held, but by the main thread, so the release is refused for the other
    // thread.
    EXPECT_EQ(std::async(std::launch::async, error_of_unlock).get(), std::errc::operation_not_permitted);
    m.unlock();
}

}  // namespace
}  // namespace utils::test
