/*
 * Converts DateTime ticks, counted from 1970, to seconds, calendar fields, FILETIME, wire ticks
 * and OLE dates. The 1601-based forms share one pair of offset helpers that stop at the 64-bit
 * edges instead of overflowing. The FILETIME pair lets zero and negative counts through unshifted,
 * and the OLE date is built on that form, so it inherits this treatment of unset times.
 */
#include "uasdk/base/DateTime.h"

#include <limits>

#include "framework/Clock.h"

namespace Opc::Ua {
namespace {

constexpr int64_t kFileTimeOf1899_12_30 = 94353120000000000;
constexpr double kTicksPerDay = 864000000000.0;
constexpr double kLowestOleDate = -0.00053688;

// Adds the 1601 offset; a sum beyond the 64-bit range stays at its edge
// instead of wrapping into the past.
int64_t AddEpochOffset(int64_t ticks) {
    // Tested before the sum is made, because signed overflow is undefined behaviour.
    if (ticks > std::numeric_limits<int64_t>::max() - TicksFrom1601To1970)
        return std::numeric_limits<int64_t>::max();
    return ticks + TicksFrom1601To1970;
}

// Mirrors AddEpochOffset at the lower edge: a count too small for the shift becomes the 64-bit
// minimum.
int64_t SubtractEpochOffset(int64_t ticks) {
    if (ticks < std::numeric_limits<int64_t>::min() + TicksFrom1601To1970)
        return std::numeric_limits<int64_t>::min();
    return ticks - TicksFrom1601To1970;
}

}  // namespace

DateTime DateTimeNow() { return std::chrono::time_point_cast<DateTimeTicks>(std::chrono::system_clock::now()); }

int64_t DateTimeToSeconds(DateTime time) { return DateTimeToTicks(time) / utils::TicksPerSecond; }

bool DateTimeToCalendar(DateTime time, std::tm& calendar, int32_t& milliseconds) {
    const int64_t ticks = DateTimeToTicks(time);
    int64_t seconds = ticks / utils::TicksPerSecond;
    int64_t rest = ticks % utils::TicksPerSecond;
    // Division truncates toward zero, so tick -1 gives second 0 and rest -1; stepping back makes
    // it second -1 with 9999999 ticks left, which is 999 ms.
    if (rest < 0) {
        --seconds;
        rest += utils::TicksPerSecond;
    }
    calendar = std::tm{};
    milliseconds = 0;
    const std::time_t whole = static_cast<std::time_t>(seconds);
    if (::gmtime_r(&whole, &calendar) == nullptr) {
        calendar = std::tm{};
        return false;
    }
    milliseconds = static_cast<int32_t>(rest / utils::TicksPerMillisecond);
    return true;
}

int64_t DateTimeToFileTime(DateTime time) {
    const int64_t ticks = DateTimeToTicks(time);
    return ticks > 0 ? AddEpochOffset(ticks) : ticks;
}

DateTime FileTimeToDateTime(int64_t fileTime) {
    return DateTimeFromTicks(fileTime > 0 ? SubtractEpochOffset(fileTime) : fileTime);
}

int64_t DateTimeToWireTicks(DateTime time) { return AddEpochOffset(DateTimeToTicks(time)); }

DateTime WireTicksToDateTime(int64_t wireTicks) { return DateTimeFromTicks(SubtractEpochOffset(wireTicks)); }

double DateTimeToOleDate(DateTime time) {
    const int64_t fileTime = DateTimeToFileTime(time);
    if (fileTime <= 0)  // all of these lie far below the lowest date
        return kLowestOleDate;
    // 1970-01-02 00:00 has FILETIME 116445600000000000; less the 1899 offset that is
    // 22092480000000000 ticks, or day 25570.
    const double days = static_cast<double>(fileTime - kFileTimeOf1899_12_30) / kTicksPerDay;
    return days < kLowestOleDate ? kLowestOleDate : days;
}

}  // namespace Opc::Ua
