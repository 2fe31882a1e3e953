#pragma once
// OLE automation dates to and from the calendar, and their en-US text.

#include <string>

#include "platform/com/ComTypes.h"

namespace com {
// The range the platform accepts: 100-01-01 to 9999-12-31 23:59:59.999.
constexpr double kMinOleDate = -657434.0;
constexpr double kOleDateEnd = 2958466.0;  // 10000-01-01, excluded

struct CalendarTime {
    int year, month, day, hour, minute, second, millisecond;
    int dayOfWeek;  // 0 = Sunday
};

// Rounds to the millisecond; false outside the accepted range.
bool OleDateToCalendar(double date, CalendarTime& out) noexcept;
// False for fields out of range (month 13, day 32, hour 24 ...).
bool CalendarToOleDate(const CalendarTime& in, double& date) noexcept;
// "M/D/YYYY h:mm:ss AM": the date alone at midnight, the time alone on
// 1899-12-30 (day 0).
bool OleDateToText(double date, std::wstring& text);
// Reads that form, and also "YYYY-MM-DD[ hh:mm[:ss]]" and a time alone.
bool TextToOleDate(const std::wstring& text, double& date);
}  // namespace com
