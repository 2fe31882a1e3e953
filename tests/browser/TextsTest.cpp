// The browser's user texts: the trace information the browser object
// returns, status texts from the channel's language modules, and the
// module rule with its fall-back to English.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser/NodeBrowser.h"
#include "browser/OpcUaResLib.h"
#include "browser/TraceInformation.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/winapi/Text.h"
#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using QvUaBrowser::BuildTraceInformation;

// Item k of an (n, 1) array of VARIANT as text.
std::wstring Item(SAFEARRAY* array, LONG k) {
    LONG indices[2] = {k, 0};
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(SafeArrayGetElement(array, indices, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    std::wstring text = value.vt == VT_BSTR ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : L"";
    VariantClear(&value);
    return text;
}

TEST(TraceInformationTest, TimeSeverityAndMessageInAThreeByOneArray) {
    const SYSTEMTIME utc = {2021, 3, 4, 4, 5, 6, 7, 8};
    struct Case {
        int severity;
        const wchar_t* word;
    };
    const Case cases[] = {
        {1, L"Warning"}, {2, L"Error"}, {3, L"Information"}, {0, L"Unknown Message"}, {4, L"Unknown Message"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.severity);
        SAFEARRAY* array = BuildTraceInformation(utc, c.severity, L"Get Server EndPoints Succeeded.");
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(SafeArrayGetDim(array), 2u);
        LONG upper = 0;
        SafeArrayGetUBound(array, 1, &upper);
        EXPECT_EQ(upper, 2);
        SafeArrayGetUBound(array, 2, &upper);
        EXPECT_EQ(upper, 0);
        EXPECT_EQ(Item(array, 0), L"2021-03-04 05:06:07.008");
        EXPECT_EQ(Item(array, 1), c.word);
        EXPECT_EQ(Item(array, 2), L"Get Server EndPoints Succeeded.");
        SafeArrayDestroy(array);
    }
    // The year is not zero-filled.
    SAFEARRAY* array = BuildTraceInformation({987, 12, 0, 31, 23, 59, 59, 999}, 3, L"");
    EXPECT_EQ(Item(array, 0), L"987-12-31 23:59:59.999");
    SafeArrayDestroy(array);
}

TEST(TraceInformationTest, TheVariantFormTakesTheCurrentTime) {
    VARIANT info;
    VariantInit(&info);
    QvUaBrowser::TraceInformation(&info, 2, L"Discovery of Ua Servers Failed.");
    ASSERT_EQ(info.vt, VT_ARRAY | VT_VARIANT);
    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXPECT_EQ(Item(info.parray, 0).substr(0, 4), std::to_wstring(now.wYear));
    EXPECT_EQ(Item(info.parray, 2), L"Discovery of Ua Servers Failed.");
    VariantClear(&info);
}

// The channel's English and German language modules in a folder of their own.
class LanguageModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        fs::copy_file(PEXOL_LNG_ENU, folder_ / "SarvelENU.LNG");
        fs::copy_file(PEXOL_LNG_DEU, folder_ / "SarvelDEU.LNG");
    }
    std::wstring Base() const { return (folder_ / "Sarvel").wstring(); }

    TempRoot root_;
    fs::path folder_ = fs::path(root_.path()) / "bin";
};

TEST_F(LanguageModuleTest, StatusCodesByExactCode) {
    struct Case {
        uint32_t code;
        unsigned textId;
    };
    const Case cases[] = {{0x80050000u, 60001}, {0x80050001u, 60000}, {0x800A0000u, 60002}, {0x80250000u, 60003},
                          {0x80AF0000u, 60004}, {0x80330000u, 60005}, {0x90010000u, 60006}, {0x80AC0000u, 60007},
                          {0x80130000u, 70001}, {0x801A0000u, 70008}, {0x80220000u, 70013}, {0x804F0000u, 70015},
                          {0x801F0000u, 70017}, {0x80C60000u, 70023}, {0x80340000u, 60000}, {0u, 60000}};
    TheResLib().SetBasePath(Base());
    COpcUaResLib english;
    english.SetBasePath(Base());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(QvUaBrowser::StatusCodeTextId(c.code), c.textId);
        std::wstring expected;
        ASSERT_TRUE(english.LoadStringForLanguage(1033, c.textId, expected));
        std::wstring text;
        EXPECT_TRUE(QvUaBrowser::StatusCodeText(c.code, text));
        EXPECT_EQ(text, expected);
    }
    std::wstring text;
    QvUaBrowser::StatusCodeText(0x80050000u, text);
    EXPECT_EQ(text, L"The communication with the server failed.");
    TheResLib().FreeModules();
}

// A tag request that failed says what happened, with the status it met: a
// folder id that is no node id which part of it, a connection lost how it
// went, never "does the node exist" for a node that may well exist.
TEST_F(LanguageModuleTest, AFailedTagRequestSaysWhatHappenedWithItsStatus) {
    const std::wstring browsed = L"The OPC UA server cannot be browsed. ";
    const std::wstring invalid = L"The node identifier is not valid. ";
    const std::wstring lost = L"The connection to the server was lost. ";
    struct Case {
        uint32_t code;
        const wchar_t* node;
        std::wstring said;
    };
    const Case cases[] = {
        {0x80330000u, L"i=abc",
         browsed + L"(i=abc). " + invalid +
             L"The value after i= (abc) is not a number from 0 to 4294967295. (0x80330000)"},
        {0x80330000u, L"i=4294967296",
         browsed + L"(i=4294967296). " + invalid +
             L"The value after i= (4294967296) is not a number from 0 to 4294967295. (0x80330000)"},
        {0x80330000u, L"ns=65536;s=A",
         browsed + L"(ns=65536;s=A). " + invalid + L"Its namespace index 65536 is above 65535. (0x80330000)"},
        {0x80330000u, L"Dynamic",
         browsed + L"(Dynamic). " + invalid +
             L"It does not begin with i=, s=, g= or b=, nor with ns=<index>; before one of them. (0x80330000)"},
        {0x80330000u, L"ns=1;g=xyz",
         browsed + L"(ns=1;g=xyz). " + invalid +
             L"The value after g= (xyz) is not a GUID of 8-4-4-4-12 hexadecimal digits. (0x80330000)"},
        {0x80330000u, L"b=abc",
         browsed + L"(b=abc). " + invalid + L"The value after b= (abc) is not base64. (0x80330000)"},
        // It begins as a node id; what it lacks is the identifier.
        {0x80330000u, L"s=", browsed + L"(s=). " + invalid + L"The identifier after s= is empty. (0x80330000)"},
        {0x80330000u, L"ns=2;i=",
         browsed + L"(ns=2;i=). " + invalid + L"The identifier after i= is empty. (0x80330000)"},
        {0x80330000u, L"g=\nX", browsed + L"(g=\nX). " + invalid + L"The identifier after g= is empty. (0x80330000)"},
        {0x80330000u, L"ns=;s=",
         browsed + L"(ns=;s=). " + invalid +
             L"It does not begin with i=, s=, g= or b=, nor with ns=<index>; before one of them. (0x80330000)"},
        {0x80330000u, L"x=",
         browsed + L"(x=). " + invalid +
             L"It does not begin with i=, s=, g= or b=, nor with ns=<index>; before one of them. (0x80330000)"},
        // A node id the server itself finds invalid is only that.
        {0x80330000u, L"ns=1;s=Dynamic", browsed + L"(ns=1;s=Dynamic). The node identifier is not valid. (0x80330000)"},
        {0x80AE0000u, L"ns=1;s=Dynamic",
         browsed + L"(ns=1;s=Dynamic). " + lost + L"The server closed the connection before it answered. (0x80AE0000)"},
        {0x80860000u, L"ns=1;s=Dynamic",
         browsed + L"(ns=1;s=Dynamic). " + lost + L"The server closed the connection before it answered. (0x80860000)"},
        {0x80AF0000u, L"ns=1;s=Dynamic",
         browsed + L"(ns=1;s=Dynamic). " + lost + L"The communication with the server failed. (0x80AF0000)"},
        {0x80050000u, L"ns=1;s=Dynamic",
         browsed + L"(ns=1;s=Dynamic). " + lost + L"The communication with the server failed. (0x80050000)"},
        {0x800A0000u, L"ns=1;s=Dynamic",
         browsed + L"(ns=1;s=Dynamic). The server did not answer in time. (0x800A0000)"},
    };
    TheResLib().SetBasePath(Base());
    TheResLib().SetLanguage(1033);
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.node));
        EXPECT_EQ(QvUaBrowser::BrowseFailureText(c.code, c.node), c.said);
    }
    TheResLib().FreeModules();
}

TEST_F(LanguageModuleTest, TheCurrentLanguageFallsBackToEnglishAndAMissingModuleIsNotRetried) {
    COpcUaResLib library;
    library.SetBasePath(Base());
    std::wstring text;
    // German is there (the name's case does not matter: ".lng" finds ".LNG").
    library.SetLanguage(1031);
    ASSERT_TRUE(library.LoadString(60002, text));
    EXPECT_EQ(text, L"Der Server hat nicht rechtzeitig geantwortet.");
    // French is not: English stands in.
    library.SetLanguage(1036);
    ASSERT_TRUE(library.LoadString(60002, text));
    EXPECT_EQ(text, L"The server did not answer in time.");
    EXPECT_FALSE(library.LoadStringForLanguage(1036, 60002, text));
    EXPECT_EQ(text, L"");
    // A module that turns up later is not looked for again.
    fs::copy_file(folder_ / "SarvelDEU.LNG", folder_ / "SarvelFRA.lng");
    ASSERT_TRUE(library.LoadString(60002, text));
    EXPECT_EQ(text, L"The server did not answer in time.");
    COpcUaResLib fresh;
    fresh.SetBasePath(Base());
    fresh.SetLanguage(1036);
    ASSERT_TRUE(fresh.LoadString(60002, text));
    EXPECT_EQ(text, L"Der Server hat nicht rechtzeitig geantwortet.");
}

TEST_F(LanguageModuleTest, MissingTextsAndMissingModules) {
    COpcUaResLib library;
    library.SetBasePath(Base());
    std::wstring text = L"x";
    // A number no module holds.
    EXPECT_FALSE(library.LoadString(59999, text));
    EXPECT_EQ(text, L"");
    // No module at all: every text is empty.
    COpcUaResLib nowhere;
    nowhere.SetBasePath((folder_ / "missing" / "Sarvel").wstring());
    EXPECT_FALSE(nowhere.LoadString(60000, text));
    EXPECT_EQ(text, L"");
    // Every browser text is shipped in English.
    for (unsigned id : {50000u, 50005u, 50006u, 50007u, 60000u, 60006u, 60007u, 70001u, 70023u}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(library.LoadStringForLanguage(1033, id, text));
        EXPECT_TRUE(library.LoadStringForLanguage(1031, id, text));
    }
}

// Without its modules a message still says which text it was, and where
// the modules were looked for.
TEST_F(LanguageModuleTest, AMissingModuleGivesTheTextNumberAndTheFileLookedFor) {
    COpcUaResLib nowhere;
    const std::wstring base = (folder_ / "missing" / "Sarvel").wstring();
    nowhere.SetBasePath(base);
    nowhere.SetLanguage(1031);
    EXPECT_EQ(nowhere.TextOrId(50000), L"[50000]");
    EXPECT_EQ(nowhere.MissingModulesText(), L"\nLanguage module not found: " + base + L"DEU.lng" +
                                                L"\nLanguage module not found: " + base + L"ENU.lng");

    // English standing in for a missing language finds every text.
    COpcUaResLib library;
    library.SetBasePath(Base());
    library.SetLanguage(1036);
    std::wstring english;
    ASSERT_TRUE(library.LoadStringForLanguage(1033, 50000, english));
    EXPECT_EQ(library.TextOrId(50000), english);
    EXPECT_EQ(library.TextOrId(59999), L"[59999]");
    EXPECT_EQ(library.MissingModulesText(), L"");
}

}  // namespace
