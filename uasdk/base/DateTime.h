// DateTime: a point of the system clock in 100-ns ticks since 1970-01-01
// 00:00:00 UTC (tick 0, the default, marks unset timestamps). The OPC UA
// wire form and FILETIME count from 1601-01-01 instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <ratio>

namespace Opc::Ua {

using DateTimeTicks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
using DateTime = std::chrono::time_point<std::chrono::system_clock, DateTimeTicks>;

// 100-ns ticks from 1601-01-01 to 1970-01-01.
inline constexpr int64_t TicksFrom1601To1970 = 116444736000000000;

inline DateTime DateTimeFromTicks(int64_t ticks) { return DateTime(DateTimeTicks(ticks)); }
inline int64_t DateTimeToTicks(DateTime time) { return time.time_since_epoch().count(); }
DateTime DateTimeNow();

// Whole seconds, truncated toward zero (tick -1 is second 0).
int64_t DateTimeToSeconds(DateTime time);

// UTC calendar fields as gmtime gives them (years since 1900, month 0..11,
// day 1..31, hour, minute, second) and the milliseconds within the second.
// Times before 1970 count back from the earlier second, so the milliseconds
// are never negative. False (fields zeroed) beyond what the calendar holds.
bool DateTimeToCalendar(DateTime time, std::tm& calendar, int32_t& milliseconds);

// FILETIME ticks (since 1601). A tick count of 0 or below is given back
// unchanged, so the unset DateTime becomes FILETIME 0; FileTimeToDateTime
// undoes it (a FILETIME of 0 or below is taken unchanged).
int64_t DateTimeToFileTime(DateTime time);
DateTime FileTimeToDateTime(int64_t fileTime);

// OPC UA wire ticks (since 1601), with no special case: tick 0 is sent as
// 1970-01-01 and a wire 0 reads as 1601-01-01.
int64_t DateTimeToWireTicks(DateTime time);
DateTime WireTicksToDateTime(int64_t wireTicks);

// Days since 1899-12-30 00:00 as a VT_DATE holds them, from the FILETIME
// above; anything below -0.00053688 is raised to it, so every DateTime up to
// 1970-01-01 00:00:00 gives -0.00053688.
double DateTimeToOleDate(DateTime time);

}  // namespace Opc::Ua
