#include "platform/winapi/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace winapi;

TEST(Text, RoundTripsKeepEveryCharacter) {
    const std::vector<std::wstring> texts = {
        L"", L"plain", L"\u00e4\u00f6\u00fc \u20ac", L"\U0001F600", L"a\U00010000b\U0010FFFFc", L"\uFFFF\uE000",
    };
    for (const auto& text : texts) {
        std::string utf8 = WideToUtf8(text);
        std::u16string utf16 = WideToUtf16(text);
        EXPECT_EQ(Utf8ToWide(utf8), text);
        EXPECT_EQ(Utf16ToWide(utf16), text);
        EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
        EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
        std::string bytes = WideToUtf16LeBytes(text);
        EXPECT_EQ(bytes.size(), utf16.size() * 2);
        EXPECT_EQ(Utf16LeBytesToWide(bytes.data(), bytes.size()), text);
    }
}

TEST(Text, CharactersOutsideTheBmpAreSurrogatePairs) {
    EXPECT_EQ(WideToUtf16(L"\U0001F600"), u"\xD83D\xDE00");
    EXPECT_EQ(WideToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToWide(u"\xD83D\xDE00"), L"\U0001F600");
    EXPECT_EQ(WideToUtf16LeBytes(L"A\U0001F600"), std::string("A\0\x3D\xD8\x00\xDE", 6));
}

TEST(Text, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::wstring want;
    };
    const std::vector<Case> cases = {
        {"\xFF", L"\uFFFD"},
        {"a\xC3", L"a\uFFFD"},  // cut off at the end
        {"a\xE2\x82"
         "b",
         L"a\uFFFD"
         "b"},                                              // cut off in the middle: one replacement
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80x", L"\uFFFDx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.in), c.want) << c.in;
        EXPECT_EQ(Utf8ToUtf16(c.in), WideToUtf16(c.want)) << c.in;
    }
}

TEST(Text, LoneSurrogatesSurviveUtf16ButNotUtf8) {
    std::u16string lone = u"\xD800x\xDC00";
    std::wstring wide = Utf16ToWide(lone);
    EXPECT_EQ(wide, std::wstring(L"\xD800x\xDC00"));
    EXPECT_EQ(WideToUtf16(wide), lone);
    EXPECT_EQ(WideToUtf8(wide), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf16(std::wstring(1, static_cast<wchar_t>(0x110000))), u"\xFFFD");
}

TEST(Text, OrderAndLengthAreThoseOfUtf16) {
    // A character outside the BMP sorts by its lead surrogate: below U+E000.
    EXPECT_LT(Utf16Compare(L"\U0001F600", L"\uE000"), 0);
    EXPECT_LT(Utf16Compare(L"\U0001F600", L"\uFFFF"), 0);
    EXPECT_GT(Utf16Compare(L"\U0001F600", L"\uD7FF"), 0);
    EXPECT_GT(Utf16Compare(L"\uFF21", L"\U00010000"), 0);
    EXPECT_LT(Utf16Compare(L"\U00010000", L"\U00010001"), 0);
    EXPECT_EQ(Utf16Compare(L"a\U0001F600", L"a\U0001F600"), 0);
    EXPECT_LT(Utf16Compare(L"ab", L"abc"), 0);
    EXPECT_GT(Utf16Compare(L"abc", L"ab"), 0);
    // After a common start the order is still UTF-16's, whatever the start.
    EXPECT_LT(Utf16Compare(L"Load.12", L"Load.2"), 0);
    EXPECT_LT(Utf16Compare(L"Load.😀", L"Load."), 0);
    EXPECT_GT(Utf16Compare(L"Load.퟿", L"Load.퟾"), 0);
    EXPECT_GT(Utf16Compare(std::wstring(L"Load.") + static_cast<wchar_t>(-1), L"Load.a"), 0);
    EXPECT_EQ(Utf16Length(L"a\U0001F600\u00e4"), 4u);
    EXPECT_EQ(Utf16Length(L""), 0u);
}

}  // namespace
