/*
 * Converts between OLE dates (days as a double), calendar fields and en-US text, using day counts
 * from 1970 as the common ground. Dates going out pass through Split, which rounds to milliseconds
 * for the calendar and to seconds for text. Dates coming in, parsed text included, end in
 * CalendarToOleDate, which holds the range checks. The text parser therefore checks little more
 * than form.
 */
#include "platform/com/OleDate.h"

#include <cmath>
#include <cstdio>
#include <cwctype>

namespace com {
namespace {
// 1899-12-30 counted from 1970-01-01.
constexpr long long kOleEpochFromUnix = -25569;

// Days from 1970-01-01 to a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) noexcept {
    // Years are counted from March, so that a leap day comes last and does not shift the other
    // months. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 gives the days before month n counted from March: 0, 31, 61 and so on.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same shift and March-based year.
void CivilFromDays(long long z, int& y, int& m, int& d) noexcept {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing. The last term matters on the final day of an era:
    // for doe 146096 it gives 145999 / 365 = 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// The month must be 1 to 12, as it indexes the table directly.
int DaysInMonth(int y, int m) noexcept {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

// A cursor over text it refers to but does not copy, so the string must outlive it. A failed Take
// or TakeWord leaves the position alone; a failed sequence of calls has to be undone with Rewind.
class Reader {
public:
    explicit Reader(const std::wstring& t) : text_(t) {}
    void SkipSpaces() {
        while (pos_ < text_.size() && std::iswspace(text_[pos_]))
            ++pos_;
    }
    bool Number(int& value, int maxDigits) {
        int digits = 0;
        value = 0;
        // Stops at maxDigits and leaves further digits unread: "12345" with a limit of 4 gives
        // 1234, and the 5 then fails whatever is expected next.
        while (pos_ < text_.size() && text_[pos_] >= L'0' && text_[pos_] <= L'9' && digits < maxDigits) {
            value = value * 10 + (text_[pos_] - L'0');
            ++pos_;
            ++digits;
        }
        return digits > 0;
    }
    bool Take(wchar_t c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool TakeWord(const wchar_t* word) {
        size_t i = 0;
        while (word[i]) {
            // The text is upper-cased but the word is not, so callers must pass it in capitals.
            if (pos_ + i >= text_.size() || std::towupper(text_[pos_ + i]) != static_cast<wint_t>(word[i]))
                return false;
            ++i;
        }
        pos_ += i;
        return true;
    }
    bool AtEnd() const { return pos_ == text_.size(); }
    size_t Position() const { return pos_; }
    void Rewind(size_t p) { pos_ = p; }

private:
    const std::wstring& text_;
    size_t pos_ = 0;
};

// "h:mm[:ss] [AM|PM]" or 24-hour.
bool ReadTime(Reader& r, CalendarTime& t) {
    // Held in locals so that t changes on success alone. Minutes, seconds and 24-hour values are
    // not range-checked here; CalendarToOleDate does that.
    int h = 0, mi = 0, s = 0;
    if (!r.Number(h, 2) || !r.Take(L':') || !r.Number(mi, 2))
        return false;
    if (r.Take(L':') && !r.Number(s, 2))
        return false;
    r.SkipSpaces();
    if (r.TakeWord(L"AM")) {
        if (h < 1 || h > 12)
            return false;
        // 12 AM is hour 0 and 12 PM stays 12: "12:05 AM" is 0:05, "1:30 PM" is 13:30.
        if (h == 12)
            h = 0;
    } else if (r.TakeWord(L"PM")) {
        if (h < 1 || h > 12)
            return false;
        if (h != 12)
            h += 12;
    }
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return true;
}
}  // namespace

namespace {
// Splits into days since 1970 and the time of day in `perDay` steps, rounded.
bool Split(double date, long long perDay, CalendarTime& out) noexcept {
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(date >= kMinOleDate && date < kOleDateEnd))
        return false;
    // The integer part counts days (towards zero), the fraction is the time
    // of that day whatever the sign.
    double whole = std::trunc(date);
    long long steps = std::llround(std::fabs(date - whole) * static_cast<double>(perDay));
    if (steps >= perDay) {
        steps -= perDay;
        whole += date < 0 ? -1 : 1;
    }
    const long long days = static_cast<long long>(whole) + kOleEpochFromUnix;
    CivilFromDays(days, out.year, out.month, out.day);
    // Rounding can push the last day out of range: 2958465.999999 in whole seconds comes to
    // 10000-01-01.
    if (out.year > 9999)
        return false;
    // The remainder is negative before 1970, hence the + 7. Day -25569 (1899-12-30) gives -5 + 7 +
    // 4 = 6, a Saturday.
    out.dayOfWeek = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    const long long ms = steps * (86400000 / perDay);
    out.hour = static_cast<int>(ms / 3600000);
    out.minute = static_cast<int>(ms / 60000 % 60);
    out.second = static_cast<int>(ms / 1000 % 60);
    out.millisecond = static_cast<int>(ms % 1000);
    return true;
}
}  // namespace

bool OleDateToCalendar(double date, CalendarTime& out) noexcept { return Split(date, 86400000, out); }

bool CalendarToOleDate(const CalendarTime& in, double& date) noexcept {
    // The month is tested before DaysInMonth is called, which relies on it.
    if (in.year < 100 || in.year > 9999 || in.month < 1 || in.month > 12 || in.day < 1 ||
        in.day > DaysInMonth(in.year, in.month) || in.hour < 0 || in.hour > 23 || in.minute < 0 || in.minute > 59 ||
        in.second < 0 || in.second > 59 || in.millisecond < 0 || in.millisecond > 999)
        return false;
    // Moves the origin from 1970 to 1899-12-30, so 1970-01-01 becomes 25569.
    const long long days =
        DaysFromCivil(in.year, static_cast<unsigned>(in.month), static_cast<unsigned>(in.day)) - kOleEpochFromUnix;
    const double fraction = ((in.hour * 60.0 + in.minute) * 60.0 + in.second + in.millisecond / 1000.0) / 86400.0;
    // Before 1899-12-30 the time still counts forward: -1.25 is 12-29 06:00.
    date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

bool OleDateToText(double date, std::wstring& text) {
    CalendarTime t{};
    // The text shows whole seconds.
    if (!Split(date, 86400, t))
        return false;
    wchar_t buffer[64];
    const bool dayZero = t.year == 1899 && t.month == 12 && t.day == 30;
    const bool midnight = t.hour == 0 && t.minute == 0 && t.second == 0;
    // Hours 0 and 12 both show as 12, told apart by AM and PM.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    const wchar_t* half = t.hour < 12 ? L"AM" : L"PM";
    // Day zero is tested before midnight, so 0.0 gives "12:00:00 AM" and not a bare date.
    if (dayZero)
        std::swprintf(buffer, 64, L"%d:%02d:%02d %ls", hour12, t.minute, t.second, half);
    else if (midnight)
        std::swprintf(buffer, 64, L"%d/%d/%d", t.month, t.day, t.year);
    else
        std::swprintf(buffer, 64, L"%d/%d/%d %d:%02d:%02d %ls", t.month, t.day, t.year, hour12, t.minute, t.second,
                      half);
    text = buffer;
    return true;
}

bool TextToOleDate(const std::wstring& text, double& date) {
    Reader r(text);
    // Starts at day zero, midnight, so a time alone yields a pure fraction and a date alone yields
    // a whole number.
    CalendarTime t{1899, 12, 30, 0, 0, 0, 0, 0};
    r.SkipSpaces();
    const size_t start = r.Position();
    int a = 0, b = 0, c = 0;
    bool haveDate = false;
    if (r.Number(a, 4)) {
        if (r.Take(L'/') && r.Number(b, 2) && r.Take(L'/') && r.Number(c, 4)) {
            t.month = a;
            t.day = b;
            t.year = c;
            haveDate = true;
        } else {
            // The first number is ambiguous, so each form starts over from the same place: "10:30"
            // is tried as M/D/Y, then as Y-M-D, and is finally left for ReadTime.
            r.Rewind(start);
            r.Number(a, 4);
            if (r.Take(L'-') && r.Number(b, 2) && r.Take(L'-') && r.Number(c, 2)) {
                t.year = a;
                t.month = b;
                t.day = c;
                haveDate = true;
            } else {
                r.Rewind(start);
            }
        }
    }
    r.SkipSpaces();
    if (haveDate)
        r.Take(L'T');
    if (!r.AtEnd() && !ReadTime(r, t))
        return false;
    r.SkipSpaces();
    // Refuses trailing text, and also blank input, where nothing was read past the leading spaces.
    if (!r.AtEnd() || (!haveDate && r.Position() == start))
        return false;
    // Dates such as 2/30/2024, or a year written as 24, are turned down here, leaving date
    // unchanged.
    return CalendarToOleDate(t, date);
}
}  // namespace com
