// The channel's callback interface towards its unit: what the provider
// client and the connections hand back (connection states, read and write
// completions, keep-alive ticks) and what they ask of the host through the
// unit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/com/Activation.h"
#include "platform/host/HostChannel.h"

namespace sarvel {

// Why a connection is down and since when (local time), as its
// diagnostics counters show it; empty when not known.
struct ConnectionReason {
    std::string text;
    std::string time;
};

class IObserver {
public:
    virtual ~IObserver() = default;
    // The connection is the host's record (its address is the name).
    // `why` goes with a report that the connection is not established: the
    // host reads it while it is told.
    virtual void OnConnectionStatusChange(HostConnectionRecord* connection, BOOL connected, DWORD reason,
                                          ConnectionReason why) = 0;
    // kind 1: read results (the read list), kind 2: write results (the
    // write list). TRUE hands the records and what they point to over to
    // the unit; FALSE leaves them with the caller. `bits`, where given, is
    // the size of each read record's value: the host reads it from the
    // variable's size field when it is handed the value, so the size goes
    // with the value and not with the variable, which later values change.
    virtual BOOL OnReadWriteEvent(VARIABLESTRUCT** list, HostWriteResult** writeResults, HostReadResult** readResults,
                                  DWORD count, DWORD kind, const DWORD* bits) = 0;
    virtual DWORD GetVariableInfo(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** out, DWORD size,
                                  DWORD* buffer) = 0;
    // A sign of life of the service: only what arrived from it, never a
    // result the channel made up itself.
    virtual void OnKeepAlive(DWORD tick) = 0;
    // The call `call` ("WriteAsync") of the named connection's current
    // binding failed with `result`; when that says the service is gone
    // (IsServiceGone), the binding is made anew now rather than after the
    // keep-alive's silence.
    virtual void OnServiceCallFailed(const char* connection, const char* call, HRESULT result) = 0;
};

// Results of a call to the service that mean its process or the way to it
// is gone: it died, its connection broke, it cannot be reached or it
// answered nothing within the call time-out. Refusals
// and failures the living service reports are not among them.
bool IsServiceGone(HRESULT result);

// The channel's millisecond tick (GetTickCount) by which signs of life are
// stamped and the keep-alive's silence is measured. Tests replace it to move
// time on without waiting; null restores the system's tick.
using TickSource = DWORD (*)();
void SetTickSource(TickSource source);
DWORD ChannelTicks();

// A host variable's size field in bits. The unit's callback thread sets it
// to the size of each value just before it hands the value to the host,
// while the service's threads read it as the size the host gave: it is
// shared between threads and touched through these two only.
DWORD LoadHostBits(VARIABLESTRUCT* variable);
void StoreHostBits(VARIABLESTRUCT* variable, DWORD bits);
// The size handed with a result that carries no value (a failure, with its
// reason or without): the variable keeps the size it has, so the values
// after it reach the host whole.
inline constexpr DWORD kHostBitsKept = 0xFFFFFFFFu;

// Days since 1899-12-30 00:00 of a FILETIME taken unchanged; never below
// -0.00053688.
double FileTimeToOleDate(const FILETIME* time);

// An event of the channel's own threads (manual or automatic reset). Plain
// process memory, so it stays usable however late the library ends.
class WakeEvent {
public:
    explicit WakeEvent(bool manualReset) : m_manual(manualReset) {}
    void Set() {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_changed.notify_all();
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_set = false;
    }
    // True when set within `milliseconds` (0xFFFFFFFF: no limit).
    bool Wait(DWORD milliseconds = 0xFFFFFFFF) {
        std::unique_lock lock(m_mutex);
        const auto ready = [&] { return m_set; };
        if (milliseconds == 0xFFFFFFFF)
            m_changed.wait(lock, ready);
        else if (!m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
            return false;
        if (!m_manual)
            m_set = false;
        return true;
    }

private:
    const bool m_manual;
    bool m_set = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The multithreaded apartment for the span of a host thread's call into
// COM (the host's threads join no apartment of their own).
class ScopedMta {
public:
    ScopedMta() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ScopedMta() {
        if (m_result == S_OK || m_result == S_FALSE)
            CoUninitialize();
    }
    ScopedMta(const ScopedMta&) = delete;
    ScopedMta& operator=(const ScopedMta&) = delete;

private:
    HRESULT m_result;
};

}  // namespace sarvel
