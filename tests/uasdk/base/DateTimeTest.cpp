/*
 * Checks the conversions between DateTime, a count of 100-nanosecond ticks from 1970, and
 * FILETIME, wire ticks, OLE dates, whole seconds and calendar fields. Expected values come from
 * fixed tables and from the Windows and COM conversions of the same instant. The formats treat
 * tick 0 and negative ticks differently, so the edge cases sit there.
 */
#include "uasdk/base/DateTime.h"

#include <gtest/gtest.h>

#include "platform/com/OleDate.h"
#include "platform/winapi/Time.h"

namespace Opc::Ua {
namespace {

// Counts above 0 are shifted by the 116444736000000000 ticks between 1601 and 1970, so tick 1
// becomes 116444736000000001. 0 and negative counts pass unchanged in both directions.
TEST(DateTime, FileTimeOfTicks) {
    const struct {
        int64_t ticks;
        int64_t fileTime;
    } cases[] = {
        {0, 0},
        {-5, -5},
        {1, 116444736000000001},
        {-116444736000000000, -116444736000000000},
        {17092512000000000, 133537248000000000},  // 2024-03-01 00:00:00 UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        const DateTime time = DateTimeFromTicks(c.ticks);
        EXPECT_EQ(DateTimeToFileTime(time), c.fileTime);
        EXPECT_EQ(FileTimeToDateTime(c.fileTime), time);
    }
}

TEST(DateTime, AgreesWithThePlatformsFileTimeAndCalendar) {
    for (int64_t ticks : {int64_t{1}, int64_t{10000000}, int64_t{17094816123456789}, DateTimeToTicks(DateTimeNow())}) {
        SCOPED_TRACE(ticks);
        const FILETIME platform = winapi::UnixTicksToFileTime(ticks);
        EXPECT_EQ(DateTimeToFileTime(DateTimeFromTicks(ticks)),
                  static_cast<int64_t>(winapi::FileTimeToUInt64(platform)));
        SYSTEMTIME fields;
        ASSERT_TRUE(FileTimeToSystemTime(&platform, &fields));
        std::tm calendar;
        // Starts at a value no clock yields, so a conversion that left it unset would fail the
        // comparison below.
        int32_t milliseconds = -1;
        ASSERT_TRUE(DateTimeToCalendar(DateTimeFromTicks(ticks), calendar, milliseconds));
        EXPECT_EQ(calendar.tm_year + 1900, fields.wYear);
        EXPECT_EQ(calendar.tm_mon + 1, fields.wMonth);
        EXPECT_EQ(calendar.tm_mday, fields.wDay);
        EXPECT_EQ(calendar.tm_hour, fields.wHour);
        EXPECT_EQ(calendar.tm_min, fields.wMinute);
        EXPECT_EQ(calendar.tm_sec, fields.wSecond);
        EXPECT_EQ(milliseconds, fields.wMilliseconds);
    }
}

TEST(DateTime, WireTicksCountFrom1601WithoutNullCase) {
    // The constant is 116444736000000000 in hex: tick 0 gets the full offset here, while
    // DateTimeToFileTime returns 0 for it.
    EXPECT_EQ(DateTimeToWireTicks(DateTime()), 0x019DB1DED53E8000);
    EXPECT_EQ(WireTicksToDateTime(0), DateTimeFromTicks(-116444736000000000));
    const DateTime now = DateTimeNow();
    EXPECT_EQ(WireTicksToDateTime(DateTimeToWireTicks(now)), now);
    // A time after 1970 has the same count on the wire and as FILETIME.
    EXPECT_EQ(DateTimeToWireTicks(now), DateTimeToFileTime(now));
}

TEST(DateTime, OleDateIsClampedAtTheLowEnd) {
    // Ticks 0, -1 and INT64_MIN share one floor value instead of a day number near 25569, which is
    // 1970-01-01. Above that, a day is 864000000000 ticks, so 432000000000 gives 25569.5.
    const struct {
        int64_t ticks;
        double oleDate;
    } cases[] = {
        {0, -0.00053688}, {-1, -0.00053688}, {INT64_MIN, -0.00053688}, {432000000000, 25569.5}, {864000000000, 25570.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(DateTimeToOleDate(DateTimeFromTicks(c.ticks)), c.oleDate) << c.ticks;

    // The COM runtime's own calendar conversion agrees: 2024-03-01 06:00.
    double platform = 0;
    ASSERT_TRUE(com::CalendarToOleDate({2024, 3, 1, 6, 0, 0, 0, 0}, platform));
    EXPECT_DOUBLE_EQ(DateTimeToOleDate(DateTimeFromTicks(17092512000000000 + 216000000000)), platform);
}

TEST(DateTime, SecondsTruncateAndCalendarNeverGoesNegative) {
    EXPECT_EQ(DateTimeToSeconds(DateTimeFromTicks(-1)), 0);
    // Rounding goes toward zero: 1.0000001 seconds before 1970 gives -1, where rounding down would
    // give -2.
    EXPECT_EQ(DateTimeToSeconds(DateTimeFromTicks(-10000001)), -1);
    EXPECT_EQ(DateTimeToSeconds(DateTimeFromTicks(25999999)), 2);

    std::tm calendar;
    int32_t milliseconds = -1;
    ASSERT_TRUE(DateTimeToCalendar(DateTime(), calendar, milliseconds));
    EXPECT_EQ(calendar.tm_year, 70);
    EXPECT_EQ(calendar.tm_mon, 0);
    EXPECT_EQ(calendar.tm_mday, 1);
    EXPECT_EQ(calendar.tm_hour + calendar.tm_min + calendar.tm_sec + milliseconds, 0);

    // Half a second before 1970: 1969-12-31 23:59:59.500.
    ASSERT_TRUE(DateTimeToCalendar(DateTimeFromTicks(-5000000), calendar, milliseconds));
    // Unlike DateTimeToSeconds, the calendar rounds down, so the milliseconds stay positive.
    // tm_year counts from 1900, which makes 69 the year 1969.
    EXPECT_EQ(calendar.tm_year, 69);
    EXPECT_EQ(calendar.tm_sec, 59);
    EXPECT_EQ(milliseconds, 500);
}

}  // namespace
}  // namespace Opc::Ua
