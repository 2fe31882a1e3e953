#include "service/core/ObjectMutex.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/ServicePrint.h"

namespace QvDAS {
namespace {

thread_local int t_held = 0;

enum CheckState : int { kUndecided = -1, kOff = 0, kOn = 1 };
std::atomic<int> g_check{kUndecided};
std::atomic<ObjectLockViolation> g_violation{nullptr};

bool CheckOn() {
    int state = g_check.load(std::memory_order_relaxed);
    if (state == kUndecided) {
#ifndef NDEBUG
        state = kOn;
#else
        const char* setting = std::getenv("PEXOL_CHECK_OBJECT_LOCKS");
        state = setting != nullptr && *setting != '\0' && std::strcmp(setting, "0") != 0 ? kOn : kOff;
#endif
        int expected = kUndecided;
        if (!g_check.compare_exchange_strong(expected, state))
            state = expected;
    }
    return state == kOn;
}

[[noreturn]] void AbortOnViolation(const wchar_t* call, int held) {
    TraceErrorPrintf(L"%ls called while its thread holds %d object lock(s)\n", call, held);
    std::fprintf(stderr, "korvex: %ls called while its thread holds %d object lock(s)\n", call, held);
    std::abort();
}

}  // namespace

void CObjectMutex::lock() {
    m_mutex.lock();
    ++t_held;
}

bool CObjectMutex::try_lock() {
    if (!m_mutex.try_lock())
        return false;
    ++t_held;
    return true;
}

void CObjectMutex::unlock() {
    --t_held;
    m_mutex.unlock();
}

int CObjectMutex::HeldByThisThread() { return t_held; }

void CheckNoObjectLockHeld(const wchar_t* call) {
    if (t_held == 0 || !CheckOn())
        return;
    if (ObjectLockViolation handler = g_violation.load())
        handler(call, t_held);
    else
        AbortOnViolation(call, t_held);
}

void SetObjectLockViolation(ObjectLockViolation handler) { g_violation = handler; }

void EnableObjectLockCheck(bool enabled) { g_check = enabled ? kOn : kOff; }

}  // namespace QvDAS
