/*
 * Each threading model pairs a way of counting references with lock types, so code written against
 * a model gets its thread behaviour at compile time. One model counts atomically and names a
 * recursive mutex as its locks, one counts atomically with empty locks, and one uses plain
 * arithmetic with empty locks. The scope guard at the end takes either kind of lock, since both
 * offer the same Lock and Unlock calls.
 */
#pragma once
// Threading models of ATL objects: how the reference count changes and
// which lock guards the object.

#include <atomic>
#include <mutex>

#include "platform/com/ComTypes.h"

namespace ATL {

// Re-entrant, as the platform's critical sections are.
class CComCriticalSection {
public:
    HRESULT Init() noexcept { return S_OK; }
    HRESULT Term() noexcept { return S_OK; }
    HRESULT Lock() {
        m_mutex.lock();
        return S_OK;
    }
    HRESULT Unlock() {
        m_mutex.unlock();
        return S_OK;
    }

private:
    std::recursive_mutex m_mutex;
};

class CComAutoCriticalSection : public CComCriticalSection {};

class CComFakeCriticalSection {
public:
    HRESULT Init() noexcept { return S_OK; }
    HRESULT Term() noexcept { return S_OK; }
    HRESULT Lock() noexcept { return S_OK; }
    HRESULT Unlock() noexcept { return S_OK; }
};

class CComMultiThreadModelNoCS {
public:
    // fetch_add gives the count before the change, so 1 is added to return the new one: from 2
    // this stores and returns 3.
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
    // From 1 this returns 0, and of several racing threads just one gets that 0.
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
    typedef CComFakeCriticalSection AutoCriticalSection;
    typedef CComFakeCriticalSection CriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* p) noexcept { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG Decrement(LONG* p) noexcept { return CComMultiThreadModelNoCS::Decrement(p); }
    typedef CComAutoCriticalSection AutoCriticalSection;
    typedef CComCriticalSection CriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComSingleThreadModel {
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++*p); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--*p); }
    typedef CComFakeCriticalSection AutoCriticalSection;
    typedef CComFakeCriticalSection CriticalSection;
    typedef CComSingleThreadModel ThreadModelNoCS;
};

typedef CComMultiThreadModel CComObjectThreadModel;
typedef CComMultiThreadModel CComGlobalsThreadModel;

// Holds a lock for a scope.
template <class TLock>
class CComCritSecLock {
public:
    explicit CComCritSecLock(TLock& cs, bool bInitialLock = true) : m_cs(cs), m_bLocked(false) {
        if (bInitialLock)
            Lock();
    }
    ~CComCritSecLock() {
        if (m_bLocked)
            Unlock();
    }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;
    HRESULT Lock() {
        m_cs.Lock();
        m_bLocked = true;
        return S_OK;
    }
    // The flag is cleared so that the destructor does not unlock a second time.
    void Unlock() {
        m_bLocked = false;
        m_cs.Unlock();
    }

private:
    // Not owned: the lock must outlive the guard.
    TLock& m_cs;
    bool m_bLocked;
};

}  // namespace ATL
