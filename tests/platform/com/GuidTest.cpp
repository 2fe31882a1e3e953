/*
 * Converts one sample GUID to text and back through both call pairs, then checks refusals,
 * interface identifiers and freshly made values. Text that does not parse must give an error and
 * leave the output as it was.
 */
#include <gtest/gtest.h>

#include "LeakCheck.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

namespace {

constexpr GUID kSample = {0x7F9FCFE5, 0x7C81, 0x4794, {0x87, 0xD3, 0x83, 0x69, 0x6C, 0xDE, 0xE6, 0x3C}};

TEST(Guid, TextBothWays) {
    TaskMemoryLeakCheck leaks;
    wchar_t text[39];
    ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_STREQ(text, L"{7F9FCFE5-7C81-4794-87D3-83696CDEE63C}");
    // The text is 38 characters plus a NUL, so this buffer size is one short; text must survive
    // the failed call, since later checks still use it.
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &allocated), S_OK);
    EXPECT_STREQ(allocated, text);
    CoTaskMemFree(allocated);

    GUID back{};
    ASSERT_EQ(IIDFromString(L"{7f9fcfe5-7c81-4794-87d3-83696cdee63c}", &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, kSample));
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, kSample));
    // A null string is accepted and means the null GUID; back held the sample until now, so the
    // next check proves it was overwritten.
    EXPECT_EQ(IIDFromString(nullptr, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, IID_NULL));
}

TEST(Guid, MalformedTextIsRefused) {
    const wchar_t* bad[] = {
        L"",
        L"7F9FCFE5-7C81-4794-87D3-83696CDEE63C",     // no braces
        L"{7F9FCFE5-7C81-4794-87D3-83696CDEE63C",    // unclosed
        L"{7F9FCFE5-7C81-4794-87D383696CDEE63C}",    // missing dash
        L"{7F9FCFE5-7C81-4794-87D3-83696CDEE63G}",   // not hex
        L"{7F9FCFE5-7C81-4794-87D3-83696CDEE63C}x",  // trailing text
        L"{7F9FCFE5-7C81-4794-87D3-83696CDEE63}",    // short
    };
    for (const wchar_t* text : bad) {
        // Set again for each text, so that a partly parsed value would show as a difference.
        GUID g = kSample;
        EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG) << text;
        EXPECT_TRUE(IsEqualGUID(g, kSample)) << "left untouched: " << text;
    }
}

TEST(Guid, UuidOfFollowsTheExactInterface) {
    EXPECT_TRUE(IsEqualIID(__uuidof(IUnknown), IID_IUnknown));
    EXPECT_TRUE(IsEqualIID(__uuidof(IClassFactory), IID_IClassFactory));
    EXPECT_FALSE(IsEqualIID(__uuidof(IClassFactory), IID_IUnknown));
}

TEST(Guid, NewGuidsAreVersionFourAndDistinct) {
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_FALSE(IsEqualGUID(a, b));
    // The version is the top four bits of Data3: 0x4794 would give 4.
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

}  // namespace
