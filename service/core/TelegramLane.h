// The one way a connection's alarm telegrams take to the channel: every
// telegram is delivered after those handed on before it, whichever thread
// hands it on. A caller either waits for its own telegram's delivery and
// its result (DeliverInTurn), or, when more of the server's answers wait
// behind it, hands it on and goes back to converting the next answer while
// a drainer on another thread delivers it (HandOn). At most `bound`
// telegrams wait, so a slow channel slows the converting thread rather than
// filling memory.
//
// A thread that waits on the lane delivers the waiting telegrams itself
// whenever no drainer does: a drainer that never comes (the connection
// going away before its task could hold it) keeps no caller waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/Remote.h"

namespace OPCUAQDX {
class Telegram;
}

namespace QvDAS {

class CTelegramLane {
public:
    struct Telegram {
        DWORD transactionId = 0;
        std::shared_ptr<OPCUAQDX::Telegram> telegram;
        HRESULT errorCode = S_OK;
    };
    // Delivers one telegram to the channel; never throws.
    using Deliver = std::function<HRESULT(const Telegram&)>;
    // Starts Drain on another thread.
    using StartDrainer = std::function<void()>;

    static constexpr size_t DefaultBound = 4;

    CTelegramLane(Deliver deliver, StartDrainer startDrainer, size_t bound = DefaultBound);
    CTelegramLane(const CTelegramLane&) = delete;
    CTelegramLane& operator=(const CTelegramLane&) = delete;

    // Returns once the telegram is delivered, with the delivery's result.
    HRESULT DeliverInTurn(Telegram telegram);
    // Returns once the telegram waits in the lane (at once unless `bound`
    // wait already).
    void HandOn(Telegram telegram);
    // The drainer's work: delivers what waits until nothing does; returns
    // at once while another thread delivers.
    void Drain();

private:
    struct Outcome {
        bool done = false;
        HRESULT result = E_FAIL;
    };
    struct Entry {
        Telegram telegram;
        Outcome* outcome;  // the waiting caller's, or null
    };

    // Under the lock, with no other thread delivering: delivers in order
    // until `until` is done (null: until nothing waits). True when
    // telegrams are left that need a drainer started.
    bool DeliverWaiting(std::unique_lock<std::mutex>& lock, const Outcome* until);

    const Deliver m_deliver;
    const StartDrainer m_startDrainer;
    const size_t m_bound;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_waiting;
    // Delivered telegrams handed on: let go by the thread that made them, at
    // its next HandOn, so the drainer never frees what another thread
    // allocated.
    std::vector<std::shared_ptr<OPCUAQDX::Telegram>> m_delivered;
    bool m_delivering = false;
    bool m_drainerStarted = false;
};

}  // namespace QvDAS
