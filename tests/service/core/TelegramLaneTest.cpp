// A connection's telegram lane: telegrams handed on and telegrams waited
// for reach the channel one at a time, each thread's in the order it gave
// them, none lost or doubled, a waiting caller gets its own telegram's
// result, and no caller waits for a drainer that never comes. Then the
// connection's own lane with its drainers on the pool, the channel letting
// go of the connection while telegrams still stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "framework/ResourceMgt.h"
#include "platform/atl/Atl.h"
#include "service/core/IAlarmManager.h"
#include "service/core/KorvexConnection.h"
#include "service/core/TelegramLane.h"
#include "service/texts/Telegram.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/service/core/AlarmSideDouble.h"
#include "tests/service/core/ProviderSinks.h"

namespace QvDAS {
namespace {

using namespace std::chrono_literals;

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

// A subscription with a burst of the server's answers waiting hands each
// telegram on and fires the last of the burst, while the connection's state
// telegrams are fired from another thread; the channel lets go of the
// connection partway. Each thread's telegrams reach the channel once, in
// order, with none missing before the last one delivered; the release waits
// for the drainers on the pool, and nothing runs on the connection after it.
TEST(TelegramLane, AConnectionReleasedWhileItsTelegramsStreamDeliversThemOnceAndInOrder) {
    constexpr uint32_t kRounds = 24;
    constexpr uint32_t kTelegrams = 300;
    constexpr DWORD kStateTelegram = 0x10000;
    auto pool = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    ASSERT_TRUE(utils::set_resource_mgt(pool));
    SetAlarmManagerCreator(&test::CreateCurrentAlarmSide);
    std::mt19937 shuffle(7);
    for (uint32_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        test::CurrentAlarmSide() = std::make_shared<test::AlarmSideDouble>();
        provider_test::ConnectionSink sink;
        ATL::CComObject<CConnection>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        ATL::CComPtr<IConnection> connection(object);
        object->SetRegistration(L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(connection, static_cast<IConnectionCallback*>(&sink), IID_IConnectionCallback, &cookie),
                  S_OK);
        const std::weak_ptr<CConnection> weak = object->WeakFromThis();
        const std::shared_ptr<CLifetimeGuard> guard = object->LifetimeGuard();
        // Each telegram under a hold of its own, as each answer of the
        // server is converted under one.
        const auto whileAlive = [&](const std::function<void(CConnection&)>& use) {
            CLifetimeHold hold;
            const std::shared_ptr<CConnection> alive = LockWhileAlive(weak, guard, hold);
            if (alive)
                use(*alive);
            return alive != nullptr;
        };
        const uint32_t burstSeed = shuffle();
        std::thread subscription([&] {
            std::mt19937 bursts(burstSeed);
            uint32_t waiting = 0;
            for (DWORD id = 1; id <= kTelegrams; ++id) {
                if (waiting == 0)
                    waiting = bursts() % 24;
                const bool handOn = waiting-- > 0 && id < kTelegrams;
                const bool alive = whileAlive([&](CConnection& c) {
                    const auto telegram = std::make_shared<OPCUAQDX::Telegram>();
                    if (handOn)
                        c.HandOnQdaTelegram(id, telegram);
                    else
                        c.Fire_QdaTelegram(id, telegram);
                });
                if (!alive)
                    return;
            }
        });
        std::thread states([&] {
            for (DWORD id = kStateTelegram + 1;
                 whileAlive([&](CConnection& c) { c.Fire_QdaTelegram(id, std::make_shared<OPCUAQDX::Telegram>()); });
                 ++id) {
            }
        });
        const size_t releasedAfter = 1 + shuffle() % (kTelegrams - 50);
        EXPECT_TRUE(sink.WaitFor([&] { return sink.dataChanges.size() >= releasedAfter; }, 60s));
        // The channel's last reference.
        connection.Release();
        subscription.join();
        states.join();

        DWORD lastOfSubscription = 0;
        DWORD lastOfStates = kStateTelegram;
        const std::vector<DWORD> received = sink.Locked([&] {
            std::vector<DWORD> ids;
            for (const provider_test::Delivery& delivery : sink.dataChanges)
                ids.push_back(delivery.transaction);
            return ids;
        });
        for (const DWORD id : received) {
            DWORD& last = id > kStateTelegram ? lastOfStates : lastOfSubscription;
            if (id != last + 1) {
                ADD_FAILURE() << "telegram " << id << " after " << last << ": delivered twice, out of order or "
                              << "after one that never came";
                break;
            }
            last = id;
        }
    }
    SetAlarmManagerCreator(nullptr);
    test::CurrentAlarmSide().reset();
}

}  // namespace
}  // namespace QvDAS
