// Base64 as the standard writes it, and the errors of text that is none.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/Base64.h"

namespace {

// The last case covers the two symbols beyond letters and digits: the bits of FB FF BF split into
// 62, 63, 62, 63, written "+/+/", and the lone 00 becomes "AA==".
TEST(Base64Test, EncodesAndDecodesAsTheStandardSays) {
    struct Case {
        std::vector<uint8_t> bytes;
        const wchar_t* text;
    } cases[] = {
        {{}, L""},      {{'a', 'b', 'c'}, L"YWJj"}, {{1, 2}, L"AQI="},
        {{1}, L"AQ=="}, {{1, 2, 3}, L"AQID"},       {{0xFB, 0xFF, 0xBF, 0x00}, L"+/+/AA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        // Two stray bytes to start with show that decoding replaces the vector's content instead
        // of appending to it; the empty text must leave it empty.
        std::vector<uint8_t> decoded{9, 9};
        Base64Decode(c.text, decoded);
        EXPECT_EQ(decoded, c.bytes) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(Base64Test, DecodingStopsAtPaddingAndRejectsBadText) {
    std::vector<uint8_t> bytes;
    Base64Decode(L"AQ=A", bytes);  // what follows a "=" second to last is ignored
    EXPECT_EQ(bytes, std::vector<uint8_t>{1});
    // The first text has three characters, not a multiple of four. The last has eight, so its
    // length passes and the bad character sits in the second group, after "AQID".
    struct Case {
        const wchar_t* text;
        const char* message;
    } cases[] = {
        {L"AQI", "Non-Valid base64!"},
        {L"A=AA", "Invalid Padding in Base 64!"},
        {L"====", "Invalid Padding in Base 64!"},
        {L"AQ#D", "Non-Valid Character in Base 64!"},
        {L"AQID\u00e9AAA", "Non-Valid Character in Base 64!"},
    };
    for (const Case& c : cases) {
        try {
            Base64Decode(c.text, bytes);
            ADD_FAILURE() << "no error for " << testing::PrintToString(std::wstring(c.text));
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
