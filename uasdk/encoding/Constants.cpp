/*
 * Defines the shared URIs, names, node ids and condition texts, and works out the local time zone.
 * LocalTimeZone is the one zone object that DefaultTimeZone computes from the clock; other zones
 * copy its two fields, so it has to be built before them. Within this file, objects of equal
 * priority are built in the order they are written.
 */
#include "uasdk/encoding/Constants.h"

// Built ahead of every other static object of the program: static objects of
// other files (the default stack configuration, time zones of static
// structures) read these while they are built.
#define PEXOL_CONSTANT __attribute__((init_priority(101)))

namespace Opc::Ua {

const std::wstring TransportProfileUaTcp PEXOL_CONSTANT =
    L"http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
const std::wstring TransportProfileHttps PEXOL_CONSTANT =
    L"http://opcfoundation.org/UA-Profile/Transport/https-uabinary";
// Comparison of std::wstring is case-sensitive, so the Lower constants match only text that has
// been put in lower case first.
const std::wstring TransportProfileUaTcpLower PEXOL_CONSTANT =
    L"http://opcfoundation.org/ua-profile/transport/uatcp-uasc-uabinary";
// The schemes end with the colon and leave out the slashes.
const std::wstring SchemeOpcTcp PEXOL_CONSTANT = L"opc.tcp:";
const std::wstring SchemeHttps PEXOL_CONSTANT = L"https:";
const std::wstring SecurityPolicyBasic128Rsa15 PEXOL_CONSTANT =
    L"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15";
const std::wstring SecurityPolicyNoneLower PEXOL_CONSTANT = L"http://opcfoundation.org/ua/securitypolicy#none";
const std::wstring SecurityPolicyBasic128Rsa15Lower PEXOL_CONSTANT =
    L"http://opcfoundation.org/ua/securitypolicy#basic128rsa15";
const std::wstring SecurityPolicyBasic256Lower PEXOL_CONSTANT = L"http://opcfoundation.org/ua/securitypolicy#basic256";
const std::wstring SecurityPolicyBasic256Sha256Lower PEXOL_CONSTANT =
    L"http://opcfoundation.org/ua/securitypolicy#basic256sha256";
const std::wstring AlgorithmRsa15 PEXOL_CONSTANT = L"http://www.w3.org/2001/04/xmlenc#rsa-1_5";
const std::wstring AlgorithmRsaOaep PEXOL_CONSTANT = L"http://www.w3.org/2001/04/xmlenc#rsa-oaep";
const std::wstring AlgorithmRsaSha1 PEXOL_CONSTANT = L"http://www.w3.org/2000/09/xmldsig#rsa-sha1";
const std::wstring AlgorithmRsaSha256 PEXOL_CONSTANT = L"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const std::wstring StoreTypeDirectory PEXOL_CONSTANT = L"Directory";
const std::wstring StoreTypeWindows PEXOL_CONSTANT = L"Windows";
const std::wstring UaNamespaceUriLower PEXOL_CONSTANT = L"http://opcfoundation.org/ua/";
const CQualifiedName DefaultBinaryName PEXOL_CONSTANT(0, L"Default Binary");

const CNodeId NullNodeId PEXOL_CONSTANT;
const CNodeId ConditionTypeNodeId PEXOL_CONSTANT(0, 2782);
const CGuid NullGuid PEXOL_CONSTANT;

// The entries are in alphabetical order and are reached by position, from 0 for Acknowledged to 9
// for Unsuppressed. A new text in the middle shifts the later ones, and ConditionStateTextCount
// must keep up.
const CLocalizedText ConditionStateTexts[ConditionStateTextCount] PEXOL_CONSTANT = {
    {L"en", L"Acknowledged"}, {L"en", L"Active"},       {L"en", L"Confirmed"},  {L"en", L"Disabled"},
    {L"en", L"Enabled"},      {L"en", L"Inactive"},     {L"en", L"Suppressed"}, {L"en", L"Unacknowledged"},
    {L"en", L"Unconfirmed"},  {L"en", L"Unsuppressed"},
};

const CTimeZoneDataType LocalTimeZone PEXOL_CONSTANT;

namespace {

// Takes the year as tm_year holds it: 100 is 2000 and gives 366, while 0 is 1900 and gives 365.
int DaysInYear(int yearsSince1900) {
    const int year = yearsSince1900 + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 366 : 365;
}

}  // namespace

// Breaks the same instant down as UTC and as local time and takes the difference in minutes,
// positive east of UTC. The offset already contains any daylight saving in force at that instant.
void ComputeTimeZone(std::time_t now, int16_t& offset, bool& daylightSavingInOffset) {
    std::tm utc{};
    std::tm local{};
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    // Days between the two breakdowns; across a year end the year step is
    // the length of the earlier year.
    int days = local.tm_yday - utc.tm_yday;
    // With UTC at 23:30 on 31 December 2023 and local time at 00:30 on 1 January 2024, days is 0 -
    // 364 + 365 = 1, and the offset (24 + 0 - 23) * 60 = 60. The other branch mirrors this for
    // zones west of UTC.
    if (local.tm_year > utc.tm_year)
        days += DaysInYear(utc.tm_year);
    else if (local.tm_year < utc.tm_year)
        days -= DaysInYear(local.tm_year);
    const int minutes = (days * 24 + (local.tm_hour - utc.tm_hour)) * 60 + (local.tm_min - utc.tm_min);
    offset = static_cast<int16_t>(minutes);
    // tm_isdst is negative when the information is not available, which counts as no daylight
    // saving.
    daylightSavingInOffset = local.tm_isdst > 0;
}

void DefaultTimeZone(CTimeZoneDataType& zone) {
    // The address tells the master object from the rest; without this test LocalTimeZone would
    // only copy its own fields onto itself.
    if (&zone == &LocalTimeZone) {
        ComputeTimeZone(std::time(nullptr), zone.Offset, zone.DaylightSavingInOffset);
        return;
    }
    // Other zones take the stored values without asking the clock again.
    zone.Offset = LocalTimeZone.Offset;
    zone.DaylightSavingInOffset = LocalTimeZone.DaylightSavingInOffset;
}

}  // namespace Opc::Ua
