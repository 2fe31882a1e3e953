/*
 * Keeps a last-error code per thread and builds recursive locks, events and waits on the C++
 * standard library. A handle is a number that a locked table maps to a shared kernel object;
 * setting or waiting first looks the object up, then works on the object without the table. One
 * process-wide mutex guards the signalled states and one condition variable wakes sleeping
 * waiters, which recheck their own objects. A state change must go through ChangeKernelState, or a
 * waiter may sleep through it.
 */
#include "platform/winapi/Sync.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/winapi/Handle.h"
#include "platform/winapi/Text.h"

namespace {

thread_local DWORD t_last_error = 0;

std::mutex& KernelMutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& KernelChanged() {
    static std::condition_variable changed;
    return changed;
}

// Holds one reference per open handle. `next` starts at 1 and only grows, so a new handle is not
// null and a closed number is not handed out again.
struct HandleTable {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<winapi::KernelObject>> objects;
    uintptr_t next = 1;
};
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Has no lock of its own: the waits read and reset it, and SetEventState sets it, with the kernel
// mutex held.
class Event : public winapi::KernelObject {
public:
    Event(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled_(signalled) {}
    bool IsSignalled() const override { return signalled_; }
    // Runs under the same hold of the kernel mutex as the check that found the event signalled, so
    // one signal of an auto-reset event releases a single waiter.
    void OnWaitSatisfied() override {
        if (!manual_reset_)
            signalled_ = false;
    }
    void Set(bool signalled) { signalled_ = signalled; }

private:
    bool manual_reset_;
    bool signalled_;
};

// Named events of this process; an entry lives as long as a handle does.
struct NamedEvents {
    std::mutex mutex;
    std::map<std::wstring, std::weak_ptr<Event>> events;
};
NamedEvents& Named() {
    static NamedEvents named;
    return named;
}

// Valid only between InitializeCriticalSection and DeleteCriticalSection. The launder is needed
// because the mutex was constructed inside a plain byte array.
std::recursive_mutex& MutexOf(LPCRITICAL_SECTION section) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(std::recursive_mutex) <= 16);

}  // namespace

namespace winapi {

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    // The first handle is 1 * 4 = 4, the next 8, then 12.
    uintptr_t id = table.next++ * 4;  // Windows handles are multiples of four
    table.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

// Returns a shared reference taken under the lock, so the object survives even if its handle is
// closed right afterwards. An unknown handle gives null; setting the error is left to the caller.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

// `change` runs with the kernel mutex held, and that mutex is not recursive, so it must not wait
// or call this function again. All waiters are notified because they share one condition variable
// whatever objects they wait for.
void ChangeKernelState(const std::function<void()>& change) {
    {
        std::lock_guard lock(KernelMutex());
        change();
    }
    KernelChanged().notify_all();
}

}  // namespace winapi

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void InitializeCriticalSection(LPCRITICAL_SECTION section) { new (section->opaque) std::recursive_mutex(); }
// The spin count is ignored.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
    InitializeCriticalSection(section);
    return TRUE;
}
void EnterCriticalSection(LPCRITICAL_SECTION section) { MutexOf(section).lock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return MutexOf(section).try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(LPCRITICAL_SECTION section) { MutexOf(section).unlock(); }
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    using Mutex = std::recursive_mutex;
    MutexOf(section).~Mutex();
}

// The security attributes are ignored. Success also sets the last error, so a caller can test it
// for ERROR_ALREADY_EXISTS without reading a stale code.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return winapi::AddHandle(std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
    }
    NamedEvents& named = Named();
    // Held from lookup to AddHandle, so two threads creating the same name cannot each make an
    // event.
    std::lock_guard lock(named.mutex);
    // A new name and one whose event has ended both give null here; the entry is then filled with
    // a fresh event.
    std::shared_ptr<Event> event = named.events[name].lock();
    if (event) {
        // The existing event keeps its reset mode and state; the arguments of this call have no
        // effect on it.
        SetLastError(ERROR_ALREADY_EXISTS);
    } else {
        event = std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE);
        named.events[name] = event;
        SetLastError(ERROR_SUCCESS);
    }
    return winapi::AddHandle(event);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
    if (!name)
        return CreateEventW(attributes, manual_reset, initial_state, nullptr);
    return CreateEventW(attributes, manual_reset, initial_state, winapi::Utf8ToWide(name).c_str());
}

namespace {

// A handle to another kind of object fails the cast and is refused like an unknown one.
BOOL SetEventState(HANDLE handle, bool signalled) {
    auto event = std::dynamic_pointer_cast<Event>(winapi::FindHandle(handle));
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    winapi::ChangeKernelState([&] { event->Set(signalled); });
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Holding the objects keeps them alive should another thread close a handle
    // while this one waits.
    std::vector<std::shared_ptr<winapi::KernelObject>> objects;
    for (DWORD i = 0; i < count; ++i) {
        objects.push_back(winapi::FindHandle(handles[i]));
        if (!objects.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    // Fixed once, so wake-ups meant for other waiters do not lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Held from the check until the condition variable releases it while going to sleep, so a
    // signal cannot slip in between unnoticed.
    std::unique_lock lock(KernelMutex());
    for (;;) {
        // Nothing is reset until all objects are signalled at the same moment; a partial match
        // leaves them untouched for other waiters.
        if (wait_all) {
            bool all = true;
            for (const auto& o : objects)
                all = all && o->IsSignalled();
            if (all) {
                for (const auto& o : objects)
                    o->OnWaitSatisfied();
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins, and only that object is reset. Later ones stay
            // signalled for the next wait.
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->IsSignalled()) {
                    objects[i]->OnWaitSatisfied();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        if (milliseconds == INFINITE) {
            KernelChanged().wait(lock);
        } else if (KernelChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
            milliseconds = 0;  // one last look, then time out
        }
    }
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<winapi::KernelObject> object;
    {
        HandleTable& table = Handles();
        std::lock_guard lock(table.mutex);
        auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Ends only this handle's reference. Another handle to the same named event, or a wait in
        // progress, keeps the object alive.
        object = std::move(it->second);
        table.objects.erase(it);
    }
    // The object may end here, outside the table's lock.
    object.reset();
    return TRUE;
}
