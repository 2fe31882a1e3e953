// One message queue per thread; posting is safe from any thread and lands in
// the queue of the thread that created the window.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/Wnd.h"
#include "platform/ui/internal/Window.h"

namespace {

// The mutex guards messages, quit and exitCode, and ready is signalled after a message or a quit
// is added. Quitting is a flag and not a queued message, so messages waiting in the queue can
// still be delivered first.
struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<MSG> messages;
    bool quit = false;
    int exitCode = 0;
};

std::mutex& QueuesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::thread::id, std::shared_ptr<Queue>>& Queues() {
    static std::map<std::thread::id, std::shared_ptr<Queue>> queues;
    return queues;
}

// Creates the queue on first use, so a message posted before the thread first reads its queue is
// kept. The shared pointer lets a poster go on using the queue after the thread has ended and
// dropped it from the table.
std::shared_ptr<Queue> QueueOf(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(QueuesMutex());
    auto& slot = Queues()[thread];
    if (!slot)
        slot = std::make_shared<Queue>();
    return slot;
}

// The queue leaves the table with its thread.
struct ThreadQueue {
    std::shared_ptr<Queue> queue = QueueOf(std::this_thread::get_id());
    ~ThreadQueue() {
        std::lock_guard<std::mutex> lock(QueuesMutex());
        Queues().erase(std::this_thread::get_id());
    }
};

Queue& CurrentQueue() {
    // Built on a thread's first call and destroyed at thread exit, which removes the table entry.
    thread_local ThreadQueue current;
    return *current.queue;
}

DWORD Now() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Matches(const MSG& msg, HWND hWnd, UINT low, UINT high) {
    if (hWnd && msg.hwnd != hWnd)
        return false;
    if (low == 0 && high == 0)
        return true;
    return msg.message >= low && msg.message <= high;
}

// The caller holds queue.mutex. The first match in posting order is copied out, and it stays
// queued unless remove is set.
bool Take(Queue& queue, LPMSG out, HWND hWnd, UINT low, UINT high, bool remove) {
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (!Matches(*it, hWnd, low, high))
            continue;
        *out = *it;
        if (remove)
            queue.messages.erase(it);
        return true;
    }
    // Quit is reported only when no queued message matches, whatever the filter is. Removing it
    // clears the flag, so it is reported once.
    if (queue.quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.exitCode), 0, Now(), {0, 0}};
        if (remove)
            queue.quit = false;
        return true;
    }
    return false;
}

}  // namespace

BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::thread::id owner;
    if (!ui::detail::OwnerThread(hWnd, owner))
        return FALSE;
    // QueueOf releases the table lock before the queue is locked, so the two locks are not held
    // together here.
    std::shared_ptr<Queue> queue = QueueOf(owner);
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->messages.push_back(MSG{hWnd, message, wParam, lParam, Now(), {0, 0}});
    }
    queue->ready.notify_all();
    return TRUE;
}

void PostQuitMessage(int nExitCode) {
    Queue& queue = CurrentQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.quit = true;
        queue.exitCode = nExitCode;
    }
    queue.ready.notify_all();
}

BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    Queue& queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    return Take(queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
}

BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    Queue& queue = CurrentQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    // Take doubles as the wait condition: it runs under the lock and has already filled lpMsg when
    // the wait ends.
    queue.ready.wait(lock, [&] { return Take(queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true); });
    return lpMsg->message != WM_QUIT;
}
