// The lock of the service's COM objects (the channel provider and its
// connections) and the check that no call leaves for the channel while the
// calling thread holds one. A call to the channel may wait for the channel,
// which may itself be calling into that object on another thread, and a
// remote call has no time-out: a lock held across it can stop the object
// for good.
#pragma once

#include <mutex>

namespace QvDAS {

// A recursive mutex that counts, per thread, the object locks held.
class CObjectMutex {
public:
    void lock();
    bool try_lock();
    void unlock();

    // How many locks of the service's objects the calling thread holds
    // (a recursive lock counts each time it was taken).
    static int HeldByThisThread();

private:
    std::recursive_mutex m_mutex;
};

// Before a call that leaves for the channel or waits for another process:
// a violation when the calling thread holds an object lock. Checked in
// debug builds, where PEXOL_CHECK_OBJECT_LOCKS is set to a value other
// than "0" (the test binaries set it, for themselves and the programs they
// start), or once a test switched it on; elsewhere it costs a load.
void CheckNoObjectLockHeld(const wchar_t* call);

// What a violation does: by default it is traced and the process aborts.
// A test may take the violations instead (null restores the default).
using ObjectLockViolation = void (*)(const wchar_t* call, int held);
void SetObjectLockViolation(ObjectLockViolation handler);
void EnableObjectLockCheck(bool enabled);

}  // namespace QvDAS
