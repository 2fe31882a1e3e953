/*
 * Gives each thread that asks for messages a queue of its own, found by thread id in one shared
 * table. The first get or peek on a thread creates and enters its queue; a post looks the queue
 * up, appends under the queue's own lock and wakes the waiter. The table lock is let go before a
 * queue's lock is taken, so a slow queue never holds up the table.
 */
#include "platform/winapi/MessageQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/winapi/Sync.h"

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<MSG> messages;
};

std::mutex g_queuesMutex;

// Static modules make their queue before this file's own statics would be
// set up, and threads may post while the process ends: never destroyed.
std::map<DWORD, std::shared_ptr<Queue>>& Queues() {
    static auto* queues = new std::map<DWORD, std::shared_ptr<Queue>>;
    return *queues;
}

// The queue leaves the table with its thread, so a later thread that gets
// the same id starts without one.
struct ThreadQueue {
    DWORD thread = GetCurrentThreadId();
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    ThreadQueue() {
        std::lock_guard lock(g_queuesMutex);
        Queues()[thread] = queue;
    }
    ~ThreadQueue() {
        std::lock_guard lock(g_queuesMutex);
        Queues().erase(thread);
    }
};

Queue& CurrentQueue() {
    thread_local ThreadQueue current;
    return *current.queue;
}

DWORD Now() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The caller must hold queue.mutex. The oldest match wins and skipped messages keep their order.
// The filter covers WM_QUIT too: with min 0x400 and max 0x4FF a queued 0x12 stays where it is.
bool Take(Queue& queue, LPMSG out, UINT min, UINT max, bool remove) {
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if ((min != 0 || max != 0) && (it->message < min || it->message > max))
            continue;
        *out = *it;
        if (remove)
            queue.messages.erase(it);
        return true;
    }
    return false;
}

}  // namespace

BOOL GetMessageW(LPMSG msg, HWND window, UINT min, UINT max) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    Queue& queue = CurrentQueue();
    std::unique_lock lock(queue.mutex);
    // The predicate both looks and removes, under the lock, so the message that ends the wait is
    // already in msg. A wake-up for a message outside the filter just waits again.
    queue.ready.wait(lock, [&] { return Take(queue, msg, min, max, true); });
    return msg->message != WM_QUIT;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT min, UINT max, UINT remove) {
    if (!msg || window) {
        SetLastError(!msg ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Queue& queue = CurrentQueue();
    std::lock_guard lock(queue.mutex);
    return Take(queue, msg, min, max, (remove & PM_REMOVE) != 0);
}

BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
    // This reference keeps the queue alive if its thread ends between the lookup and the push; the
    // message then goes away with the queue.
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard lock(g_queuesMutex);
        auto it = Queues().find(thread);
        if (it != Queues().end())
            queue = it->second;
    }
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    {
        std::lock_guard lock(queue->mutex);
        queue->messages.push_back(MSG{nullptr, message, wParam, lParam, Now(), {0, 0}});
    }
    // Notified after the lock is released, so the woken thread need not wait for it.
    queue->ready.notify_all();
    return TRUE;
}
