#include "service/core/TelegramLane.h"

#include <algorithm>
#include <utility>

namespace QvDAS {

namespace {

// The lane whose telegram this thread is delivering: a telegram the channel's
// answer brings about on the same thread goes straight on, as it did
// before there was a lane, rather than wait behind the one that brought it.
thread_local const CTelegramLane* t_delivering = nullptr;

}  // namespace

CTelegramLane::CTelegramLane(Deliver deliver, StartDrainer startDrainer, size_t bound)
    : m_deliver(std::move(deliver)), m_startDrainer(std::move(startDrainer)), m_bound(std::max<size_t>(bound, 1)) {}

HRESULT CTelegramLane::DeliverInTurn(Telegram telegram) {
    if (t_delivering == this)
        return m_deliver(telegram);
    Outcome outcome;
    bool start = false;
    {
        std::unique_lock lock(m_mutex);
        m_waiting.push_back({std::move(telegram), &outcome});
        while (!outcome.done) {
            if (!m_delivering)
                start = DeliverWaiting(lock, &outcome);
            else
                m_changed.wait(lock);
        }
    }
    if (start)
        m_startDrainer();
    return outcome.result;
}

void CTelegramLane::HandOn(Telegram telegram) {
    if (t_delivering == this) {
        m_deliver(telegram);
        return;
    }
    bool start = false;
    std::vector<std::shared_ptr<OPCUAQDX::Telegram>> delivered;
    {
        std::unique_lock lock(m_mutex);
        delivered.swap(m_delivered);
        while (m_waiting.size() >= m_bound) {
            if (!m_delivering)
                DeliverWaiting(lock, nullptr);
            else
                m_changed.wait(lock);
        }
        m_waiting.push_back({std::move(telegram), nullptr});
        if (!m_delivering && !m_drainerStarted) {
            m_drainerStarted = true;
            start = true;
        }
    }
    if (start)
        m_startDrainer();
}

void CTelegramLane::Drain() {
    std::unique_lock lock(m_mutex);
    m_drainerStarted = false;
    if (!m_delivering)
        DeliverWaiting(lock, nullptr);
}

bool CTelegramLane::DeliverWaiting(std::unique_lock<std::mutex>& lock, const Outcome* until) {
    m_delivering = true;
    while (!m_waiting.empty() && !(until && until->done)) {
        Entry next = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        HRESULT result = E_FAIL;
        const CTelegramLane* outer = std::exchange(t_delivering, this);
        try {
            result = m_deliver(next.telegram);
        } catch (...) {
            // The next telegram goes all the same.
        }
        t_delivering = outer;
        lock.lock();
        if (next.outcome) {
            next.outcome->result = result;
            next.outcome->done = true;
        } else {
            m_delivered.push_back(std::move(next.telegram.telegram));
        }
        m_changed.notify_all();
    }
    m_delivering = false;
    m_changed.notify_all();
    // A caller that stopped at its own telegram leaves the later ones to a
    // drainer, unless one is on its way.
    if (m_waiting.empty() || m_drainerStarted)
        return false;
    m_drainerStarted = true;
    return true;
}

}  // namespace QvDAS
