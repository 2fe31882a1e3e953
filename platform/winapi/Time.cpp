/*
 * Reads the host clocks as Windows time records and converts between FILETIME, SYSTEMTIME and Unix
 * time. FILETIME ticks are the common form: wall-clock time is shifted from the 1970 to the 1601
 * epoch, then split into whole days and milliseconds of the day for the calendar fields. A pair of
 * integer formulas, with 1601-01-01 as day 0, maps days to dates and back. No state is kept
 * between calls, and the two calendar conversions report failure through SetLastError.
 */
#include "platform/winapi/Time.h"

#include <chrono>
#include <ctime>

#include "platform/winapi/Sync.h"

namespace winapi {

uint64_t FileTimeToUInt64(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

FILETIME UInt64ToFileTime(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// The subtraction is done unsigned so that it wraps instead of overflowing; read as signed, tick 0
// (1601) gives -116444736000000000.
int64_t FileTimeToUnixTicks(const FILETIME& ft) {
    return static_cast<int64_t>(FileTimeToUInt64(ft) - static_cast<uint64_t>(kFileTimeUnixEpoch));
}

FILETIME UnixTicksToFileTime(int64_t ticks_since_1970) {
    return UInt64ToFileTime(static_cast<uint64_t>(ticks_since_1970) + static_cast<uint64_t>(kFileTimeUnixEpoch));
}

int64_t FileTimeToUnixSeconds(const FILETIME& ft) {
    int64_t ticks = FileTimeToUnixTicks(ft);
    int64_t seconds = ticks / kTicksPerSecond;
    // Division truncates toward zero, so a negative remainder needs one second less: -1 tick gives
    // 0 and then -1, while -10000000 ticks stay at -1.
    return ticks % kTicksPerSecond < 0 ? seconds - 1 : seconds;
}

FILETIME UnixSecondsToFileTime(int64_t seconds_since_1970) {
    // The product must fit int64_t, which holds for about 922 billion seconds either side of 1970.
    return UnixTicksToFileTime(seconds_since_1970 * kTicksPerSecond);
}

}  // namespace winapi

namespace {

// Days since 1601-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here, and (153 * month + 2) / 5 gives the days before it: April, month 1,
    // gives 31.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1601-01-01, era is 4 and doe is 306: 584388 + 306 - 719468 + 134774 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;  // 1970 -> 1601 base
}

void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
    int64_t z = days - 134774 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. The last term keeps day 146096, the leap day
    // ending an era, in year 399 instead of 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME time) {
    auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    *time = winapi::UnixTicksToFileTime(
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since_1970).count());
}

void GetSystemTime(LPSYSTEMTIME time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t seconds = winapi::FileTimeToUnixSeconds(now);
    const time_t t = static_cast<time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    // The zone's offset at this moment, whole seconds.
    const int64_t offset = static_cast<int64_t>(local.tm_gmtoff);
    // FileTimeToSystemTime knows no zones, so the ticks themselves are moved. A negative offset
    // wraps as unsigned and the sum still subtracts it.
    const uint64_t shifted = winapi::FileTimeToUInt64(now) + static_cast<uint64_t>(offset * winapi::kTicksPerSecond);
    const FILETIME localTime = winapi::UInt64ToFileTime(shifted);
    FileTimeToSystemTime(&localTime, time);
}

ULONGLONG GetTickCount64() {
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
    if (!file_time || !system_time || (file_time->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t ticks = winapi::FileTimeToUInt64(*file_time);
    // Anything below a millisecond is dropped: 19999 ticks count as 1 ms.
    uint64_t ms_total = ticks / 10000;
    int64_t days = static_cast<int64_t>(ms_total / 86400000);
    uint64_t ms_of_day = ms_total % 86400000;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    // Windows' SYSTEMTIME ends with the year 30827; the last FILETIMEs lie
    // beyond it.
    if (y > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    system_time->wYear = static_cast<WORD>(y);
    system_time->wMonth = static_cast<WORD>(m);
    system_time->wDay = static_cast<WORD>(d);
    system_time->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    system_time->wHour = static_cast<WORD>(ms_of_day / 3600000);
    system_time->wMinute = static_cast<WORD>(ms_of_day / 60000 % 60);
    system_time->wSecond = static_cast<WORD>(ms_of_day / 1000 % 60);
    system_time->wMilliseconds = static_cast<WORD>(ms_of_day % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME file_time) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. The bool from IsLeap adds the 29th of
    // February.
    if (!st || !file_time || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > kDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear)) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    // The year check keeps days from being negative, and even the end of 30827 stays below 2^63
    // ticks.
    uint64_t ms = static_cast<uint64_t>(days) * 86400000 + st->wHour * 3600000ull + st->wMinute * 60000ull +
                  st->wSecond * 1000ull + st->wMilliseconds;
    *file_time = winapi::UInt64ToFileTime(ms * 10000);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    uint64_t x = winapi::FileTimeToUInt64(*a), y = winapi::FileTimeToUInt64(*b);
    // Compared rather than subtracted, since a 64-bit difference would not fit LONG.
    return x < y ? -1 : x > y ? 1 : 0;
}
