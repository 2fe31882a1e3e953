// The process-wide constants and the local time zone that every
// default-constructed TimeZoneDataType takes.
#include <cstdlib>
#include <ctime>
#include <string>
#include <cwctype>

#include <gtest/gtest.h>

#include "uasdk/encoding/Constants.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

// Sets TZ for the scope and restores it after.
class ZoneScope {
public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. tzset makes the C library take up the new zone.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // A variable that was not set is removed again rather than set to an empty text, which the C
    // library would treat as a zone setting.
    ~ZoneScope() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The tm structure counts years from 1900 and months from 0, so July 2024 becomes 124 and 6.
// timegm reads the fields as UTC, so the result does not depend on the TZ in force.
std::time_t Utc(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return timegm(&fields);
}

TEST(Constants, TimeZoneIsLocalMinusUtcInMinutesWithDaylightSaving) {
    struct Case {
        const char* zone;
        std::time_t now;
        // Minutes to add to UTC to get local time. TZ texts such as "UTC-1" count the other way,
        // positive to the west, so that zone is an hour ahead and expects 60.
        int16_t offset;
        bool daylightSaving;
    } const cases[] = {
        {"Europe/Berlin", Utc(2024, 7, 15, 12, 0), 120, true},
        {"Europe/Berlin", Utc(2024, 1, 15, 12, 0), 60, false},
        // Local 00:30 on 1 January, UTC still 23:30 on 31 December of a
        // 365-day year.
        {"UTC-1", Utc(2023, 12, 31, 23, 30), 60, false},
        // Local 01:30 on 1 January after a leap year.
        {"UTC-2", Utc(2024, 12, 31, 23, 30), 120, false},
        // Behind UTC across the year end the other way.
        {"America/New_York", Utc(2025, 1, 1, 2, 0), -300, false},
        {"Asia/Kolkata", Utc(2024, 6, 1, 20, 0), 330, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ZoneScope zone(c.zone);
        int16_t offset = 0;
        // Starts as the opposite of the expected value, so a function that leaves it unwritten
        // fails. The zero offset does the same, as no case expects 0.
        bool daylightSaving = !c.daylightSaving;
        ComputeTimeZone(c.now, offset, daylightSaving);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(daylightSaving, c.daylightSaving);
    }
}

TEST(Constants, EveryDefaultTimeZoneCopiesTheOneTakenAtStart) {
    // A different zone now changes nothing: the values were taken once.
    ZoneScope zone("Asia/Kolkata");
    // Both objects are built after the zone changed. A constructor that worked out the zone itself
    // would give 330 minutes here.
    const CTimeZoneDataType first;
    const CTimeZoneDataType second;
    EXPECT_EQ(first.Offset, LocalTimeZone.Offset);
    EXPECT_EQ(first.DaylightSavingInOffset, LocalTimeZone.DaylightSavingInOffset);
    EXPECT_EQ(second.Offset, first.Offset);
    EXPECT_EQ(second.DaylightSavingInOffset, first.DaylightSavingInOffset);
}

TEST(Constants, TextsAndValuesAreTheStandardOnes) {
    EXPECT_EQ(TransportProfileUaTcp, L"http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    EXPECT_EQ(TransportProfileUaTcpLower, L"http://opcfoundation.org/ua-profile/transport/uatcp-uasc-uabinary");
    // The length is checked apart from the text: 7 characters for the scheme, 17 for the host and
    // 4 for "/ua/" make 28.
    EXPECT_EQ(UaNamespaceUriLower.size(), 28u);
    std::wstring uaNamespace = L"http://opcfoundation.org/UA/";
    for (wchar_t& c : uaNamespace)
        c = static_cast<wchar_t>(std::towlower(c));
    EXPECT_EQ(uaNamespace, UaNamespaceUriLower);
    EXPECT_EQ(SecurityPolicyBasic256Sha256Lower, L"http://opcfoundation.org/ua/securitypolicy#basic256sha256");
    EXPECT_EQ(AlgorithmRsaOaep, L"http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    EXPECT_EQ(DefaultBinaryName, CQualifiedName(0, L"Default Binary"));
    EXPECT_TRUE(NullNodeId.IsNull());
    EXPECT_EQ(NullNodeId.GetNamespaceIndex(), 0);
    EXPECT_EQ(ConditionTypeNodeId, CNodeId(0, 2782));
    EXPECT_TRUE(NullGuid.IsNull());
    EXPECT_EQ(ConditionStateTexts[0], CLocalizedText(L"en", L"Acknowledged"));
    EXPECT_EQ(ConditionStateTexts[9], CLocalizedText(L"en", L"Unsuppressed"));
}

}  // namespace
}  // namespace pexol::test::encoding
