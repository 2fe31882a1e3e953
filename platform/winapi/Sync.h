// Threads' error codes, critical sections, events and waits, with the
// Windows semantics (critical sections are recursive; auto-reset events
// release one waiter and reset).
#pragma once

#include <type_traits>

#include "platform/winapi/WinTypes.h"

// ---- Last error (per thread) ---------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD error);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
void Sleep(DWORD milliseconds);

// ---- Critical sections -------------------------------------------------------
// The storage of a recursive mutex; Initialize/DeleteCriticalSection make and
// end it. Never copied or moved while initialised.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- Events and waits --------------------------------------------------------
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Named events are shared inside this process: a second CreateEvent with the
// same name returns a new handle to the same event and sets
// ERROR_ALREADY_EXISTS.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
// The name may be wide, narrow or NULL.
template <class Name>
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, Name name) {
    if constexpr (std::is_convertible_v<Name, LPCSTR> && !std::is_null_pointer_v<Name>) {
        return CreateEventA(attributes, manual_reset, initial_state, name);
    } else if constexpr (std::is_convertible_v<Name, LPCWSTR> && !std::is_null_pointer_v<Name>) {
        return CreateEventW(attributes, manual_reset, initial_state, name);
    } else {
        static_assert(std::is_integral_v<Name> || std::is_null_pointer_v<Name>, "event name must be text or NULL");
        return CreateEventW(attributes, manual_reset, initial_state, nullptr);
    }
}
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// WAIT_OBJECT_0 + index of the first signalled handle (wait_all: when all are
// at once), WAIT_TIMEOUT, or WAIT_FAILED with GetLastError.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
