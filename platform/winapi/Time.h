// System time as Windows gives it (FILETIME, SYSTEMTIME, tick counts) and the
// conversions between FILETIME and Unix time.
#pragma once

#include <cstdint>

#include "platform/winapi/WinTypes.h"

namespace winapi {

// 100-ns ticks from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
inline constexpr int64_t kTicksPerSecond = 10000000;

uint64_t FileTimeToUInt64(const FILETIME& ft);
FILETIME UInt64ToFileTime(uint64_t ticks);
// 100-ns ticks since 1970 (negative before it).
int64_t FileTimeToUnixTicks(const FILETIME& ft);
FILETIME UnixTicksToFileTime(int64_t ticks_since_1970);
// Whole seconds since 1970, rounding toward the past.
int64_t FileTimeToUnixSeconds(const FILETIME& ft);
FILETIME UnixSecondsToFileTime(int64_t seconds_since_1970);

}  // namespace winapi

void GetSystemTimeAsFileTime(LPFILETIME time);
void GetSystemTime(LPSYSTEMTIME time);
// The time of the system's time zone (TZ), to the millisecond.
void GetLocalTime(LPSYSTEMTIME time);
// Milliseconds since an arbitrary start (the steady clock); the 32-bit form
// wraps after 49.7 days as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// UTC calendar fields <-> FILETIME. FALSE (ERROR_INVALID_PARAMETER) for a
// FILETIME beyond 0x7FFFFFFFFFFFFFFF or fields out of range; wDayOfWeek is
// ignored on input and filled on output.
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
