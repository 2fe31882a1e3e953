// A connection's telegram lane: telegrams handed on and telegrams waited
// for reach the channel one at a time, each thread's in the order it gave
// them, none lost or doubled, a waiting caller gets its own telegram's
// result, and no caller waits for a drainer that never comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "service/core/TelegramLane.h"
#include "service/texts/Telegram.h"

namespace QvDAS {
namespace {

// A telegram numbered by its thread (high half) and its place in that
// thread's sequence (low half).
CTelegramLane::Telegram Numbered(uint32_t thread, uint32_t place) {
    return {(thread << 16) | place, std::make_shared<OPCUAQDX::Telegram>(), S_OK};
}

// What the channel received, in order, and whether two deliveries ever
// overlapped.
struct Channel {
    std::mutex mutex;
    std::vector<DWORD> received;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    HRESULT Deliver(const CTelegramLane::Telegram& telegram) {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::yield();
        {
            std::lock_guard lock(mutex);
            received.push_back(telegram.transactionId);
        }
        inside.fetch_sub(1);
        // Each telegram's own result, so a caller can tell its own.
        return static_cast<HRESULT>(telegram.transactionId);
    }
};

TEST(TelegramLane, ManyThreadsHandingOnAndWaitingKeepTheirOrderAndLoseNothing) {
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kEach = 300;
    Channel channel;
    std::mutex drainersMutex;
    std::vector<std::thread> drainers;
    std::unique_ptr<CTelegramLane> lane;
    lane = std::make_unique<CTelegramLane>(
        [&](const CTelegramLane::Telegram& telegram) { return channel.Deliver(telegram); },
        [&] {
            std::lock_guard lock(drainersMutex);
            drainers.emplace_back([&] { lane->Drain(); });
        },
        3);
    std::atomic<int> wrongResults{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 1; t <= kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 shuffle(t);
            for (uint32_t place = 1; place <= kEach; ++place) {
                // Handed on mostly, as a busy subscription does; now and
                // then waited for, as an answer to the host is.
                if (shuffle() % 4 != 0) {
                    lane->HandOn(Numbered(t, place));
                } else {
                    const CTelegramLane::Telegram telegram = Numbered(t, place);
                    if (lane->DeliverInTurn(telegram) != static_cast<HRESULT>(telegram.transactionId))
                        ++wrongResults;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The last handed-on telegrams may still be with a drainer.
    for (;;) {
        std::vector<std::thread> started;
        {
            std::lock_guard lock(drainersMutex);
            started.swap(drainers);
        }
        if (started.empty())
            break;
        for (std::thread& drainer : started)
            drainer.join();
    }

    EXPECT_FALSE(channel.overlapped) << "two telegrams were delivered at once";
    EXPECT_EQ(wrongResults, 0) << "a waiting caller got another telegram's result";
    ASSERT_EQ(channel.received.size(), kThreads * kEach) << "telegrams lost or doubled";
    std::vector<uint32_t> last(kThreads + 1, 0);
    for (DWORD id : channel.received) {
        const uint32_t thread = id >> 16;
        const uint32_t place = id & 0xFFFF;
        EXPECT_EQ(place, last[thread] + 1) << "thread " << thread << " out of order";
        last[thread] = place;
    }
}

TEST(TelegramLane, WithoutADrainerTheCallersDeliverThemselvesAndTheBoundHolds) {
    constexpr size_t kBound = 4;
    Channel channel;
    int drainersAsked = 0;
    CTelegramLane lane([&](const CTelegramLane::Telegram& telegram) { return channel.Deliver(telegram); },
                       [&] { ++drainersAsked; }, kBound);
    // The drainer asked for never runs (its connection went first): a
    // producer at the bound delivers what waits itself, so it never waits
    // for nothing and never holds more than the bound.
    for (uint32_t place = 1; place <= 10; ++place) {
        lane.HandOn(Numbered(1, place));
        EXPECT_LE(place - channel.received.size(), kBound) << "after telegram " << place;
    }
    EXPECT_EQ(drainersAsked, 1) << "a drainer already asked for is not asked for again";
    // A caller waiting for its own telegram delivers the ones before it.
    const CTelegramLane::Telegram last = Numbered(1, 11);
    EXPECT_EQ(lane.DeliverInTurn(last), static_cast<HRESULT>(last.transactionId));
    ASSERT_EQ(channel.received.size(), 11u);
    for (uint32_t place = 1; place <= 11; ++place)
        EXPECT_EQ(channel.received[place - 1], Numbered(1, place).transactionId);
}

TEST(TelegramLane, ATelegramTheDeliveryBringsAboutOnItsOwnThreadGoesStraightOn) {
    std::vector<DWORD> received;
    std::unique_ptr<CTelegramLane> lane;
    lane = std::make_unique<CTelegramLane>(
        [&](const CTelegramLane::Telegram& telegram) {
            received.push_back(telegram.transactionId);
            // The channel's answer to the first makes the second on this
            // thread: waiting behind the first would wait for ever.
            if (telegram.transactionId == 1) {
                EXPECT_EQ(lane->DeliverInTurn(Numbered(0, 2)), S_OK);
            }
            return S_OK;
        },
        [] {});
    EXPECT_EQ(lane->DeliverInTurn(Numbered(0, 1)), S_OK);
    EXPECT_EQ(received, (std::vector<DWORD>{1, 2}));
}

}  // namespace
}  // namespace QvDAS
