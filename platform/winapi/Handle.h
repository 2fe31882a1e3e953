// Kernel objects behind HANDLE values: events now, other waitable objects
// (threads, processes) as later layers add them. Handles are small numbers
// looked up in a table, so a stale or made-up handle fails with
// ERROR_INVALID_HANDLE instead of touching freed memory.
#pragma once

#include <functional>
#include <memory>

#include "platform/winapi/WinTypes.h"

namespace winapi {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Both are called with the kernel lock held (see ChangeKernelState).
    virtual bool IsSignalled() const { return false; }
    // A wait on this object has just been satisfied (auto-reset events reset).
    virtual void OnWaitSatisfied() {}
};

// Enters a new handle for `object`; CloseHandle removes it.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object behind `handle`, or null.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// Runs `change` under the lock every waitable object's state lives under,
// then wakes the waiters to look again.
void ChangeKernelState(const std::function<void()>& change);

}  // namespace winapi
