// Language abbreviations: the stem the host's language module names use.
#include <gtest/gtest.h>

#include <string>

#include "platform/winapi/Locale.h"
#include "platform/winapi/Sync.h"

namespace {

// Asks GetLocaleInfoW for LOCALE_SABBREVLANGNAME, first over a table of decimal locale ids, then
// in the ways the call is sized or refused. Each refusal returns 0 and is read back through
// GetLastError at once, before another call can replace the code.
TEST(LocaleTest, AbbreviationsOfTheModuleLanguages) {
    struct Case {
        LCID locale;
        const wchar_t* abbreviation;
    };
    const Case cases[] = {{1033, L"ENU"}, {2057, L"ENG"}, {1036, L"FRA"}, {1031, L"DEU"},
                          {1040, L"ITA"}, {1034, L"ESP"}, {1049, L"RUS"}, {2052, L"CHS"},
                          {1028, L"CHT"}, {1042, L"KOR"}, {1041, L"JPN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        wchar_t buffer[16] = {};
        // The count takes in the terminating NUL, so three letters give 4.
        EXPECT_EQ(GetLocaleInfoW(c.locale, LOCALE_SABBREVLANGNAME, buffer, 16), 4);
        EXPECT_EQ(std::wstring(buffer), c.abbreviation);
    }
}

TEST(LocaleTest, SizesAndRefusals) {
    wchar_t buffer[16] = {L'x'};
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
    // Three characters would hold ENU but not its NUL, and that is refused, not cut short.
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SABBREVLANGNAME, buffer, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfoW(0x7777, LOCALE_SABBREVLANGNAME, buffer, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetLocaleInfoW(1033, 0x1001, buffer, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

}  // namespace
