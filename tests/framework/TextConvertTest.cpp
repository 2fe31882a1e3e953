// Cutting trace texts: never a split character, never a lone '%' that the
// formatter would read as a conversion.

#include <gtest/gtest.h>

#include "framework/TextConvert.h"

namespace {

TEST(TextCut, Utf8FormatsKeepWholeCharactersAndNoLonePercent) {
    struct Case {
        std::string text;
        size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},  // within the limit: untouched, even "%"-ended
        {"ab%", 3, "ab%"},
        {"abcd%", 4, "abcd"},
        {"ab%d", 3, "ab"},                // the cut leaves "ab%": the lone '%' goes
        {"a%%d", 3, "a%%"},               // an escaped '%' stays
        {"a\xC3\xA4%d", 3, "a\xC3\xA4"},  // cut after a whole two-byte character
        {"ab\xC3\xA4x", 3, "ab"},         // never half of one
        {"%\xE2\x82\xAC", 3, ""},         // the split character goes, then the lone '%'
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        utils::CutUtf8Format(text, c.limit);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(TextCut, WideFormatsDropALonePercentLeftByTheCut) {
    std::wstring format = L"ab%%%d";
    utils::CutFormat(format, 5);
    EXPECT_EQ(format, L"ab%%");
    format = L"ab%d";
    utils::CutFormat(format, 4);
    EXPECT_EQ(format, L"ab%d");
}

}  // namespace
