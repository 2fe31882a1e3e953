// The tag property sheet as the host opens it: the channel library loaded
// and started for configuration, ChnEditVariable called with the host's
// record of a tag while the scripted user works the sheet.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/ScriptedUser.h"
#include "platform/ui/UiError.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"
#include "service/texts/TagMapper.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/support/UiScreens.h"

namespace {

using channeltest::ChannelFolder;

enum : UINT {
    kNodeId = 9120,
    kDataType = 9121,
    kScalar = 9122,
    kArray = 9123,
    kIndex = 9124,
    kHint = 9125,
    kApply = 12321,
};
constexpr int kDoubleRow = 8;

std::wstring TextOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

std::wstring WindowText(HWND window) {
    CString text;
    CWnd::FromHandle(window)->GetWindowText(text);
    return text.str();
}

// The text a message number has in a shipped module.
std::wstring Shipped(const char* module, UINT id) { return winapi::Utf8ToWide(channeltest::Message(module, id, " ")); }

// What the sheet shows, read while it is open (the focus inside its page).
struct Shown {
    bool okEnabled = false;
    std::wstring nodeId, index, dataType, hint;
    bool indexEnabled = false;
    int scalar = -1, array = -1;
    ui::EditBalloon nodeBalloon, indexBalloon;
    std::wstring ok, cancel, help;
    bool applyVisible = true;

    static Shown Now() {
        Shown shown;
        HWND page = ::GetParent(::GetFocus());
        HWND sheet = ::GetParent(page);
        auto item = [&](UINT id) { return ::GetDlgItem(page, static_cast<int>(id)); };
        shown.okEnabled = ::IsWindowEnabled(::GetDlgItem(sheet, IDOK));
        shown.nodeId = WindowText(item(kNodeId));
        shown.index = WindowText(item(kIndex));
        shown.indexEnabled = ::IsWindowEnabled(item(kIndex));
        shown.hint = WindowText(item(kHint));
        auto* combo = static_cast<CComboBox*>(CWnd::FromHandle(item(kDataType)));
        CString type;
        if (combo->GetCurSel() >= 0)
            combo->GetLBText(combo->GetCurSel(), type);
        shown.dataType = type.str();
        shown.scalar = static_cast<int>(::SendMessage(item(kScalar), BM_GETCHECK, 0, 0));
        shown.array = static_cast<int>(::SendMessage(item(kArray), BM_GETCHECK, 0, 0));
        shown.nodeBalloon = ui::GetEditBalloon(item(kNodeId));
        shown.indexBalloon = ui::GetEditBalloon(item(kIndex));
        shown.ok = WindowText(::GetDlgItem(sheet, IDOK));
        shown.cancel = WindowText(::GetDlgItem(sheet, IDCANCEL));
        shown.help = WindowText(::GetDlgItem(sheet, IDHELP));
        shown.applyVisible = ::IsWindowVisible(::GetDlgItem(sheet, static_cast<int>(kApply)));
        return shown;
    }
};

class TagSheet : public ::testing::Test {
protected:
    void SetUp() override {
        folder.LoadForConfiguration(table, error);
        if (HasFatalFailure())
            return;
        std::strcpy(connection.szName, "PLC1");
        variable.pszName = name.data();
        variable.pConnection = &connection;
        variable.pBinary = &binary;
    }
    void TearDown() override { FreeTexts(); }
    void FreeTexts() {
        for (BSTR* text : {&binary.bstrItem, &binary.bstrNumbers, &binary.bstrAddress, &binary.bstrDimensions}) {
            SysFreeString(*text);
            *text = nullptr;
        }
    }
    // The record as the host's conversion fills it from a stored text.
    void Store(const char* address) {
        FreeTexts();
        ASSERT_TRUE(table.pfnConvertVariableToBinary(0, &binary, address, &error)) << address;
    }
    // Runs the sheet with the user's steps (each failed step fails the
    // test) and returns what ChnEditVariable answered.
    BOOL Edit(DWORD reset = 0) {
        ui::ScriptedUser::Scope scope(user);
        const BOOL result = table.pfnEditVariable(0, reinterpret_cast<DWORD_PTR>(&variable), reset, &error);
        for (const std::wstring& failure : user.Failures())
            ADD_FAILURE() << winapi::WideToUtf8(failure);
        EXPECT_TRUE(user.Done()) << winapi::WideToUtf8(ui::GetLastUiError());
        return result;
    }
    // Looks at the sheet now (the focus goes to the node id, which changes
    // nothing of it).
    void Look(Shown& shown) {
        user.Click(kNodeId).Call([&shown] { shown = Shown::Now(); });
    }

    ChannelFolder folder;
    ChannelEntryPoints table{};
    ChannelErrorRecord error{};
    ui::ScriptedUser user;
    std::string name = "Level";
    HostConnectionRecord connection{};
    VariableBinaryRecord binary{};
    VARIABLESTRUCT variable{};
};

// The words of a refused node id name its fault; a text without a letter
// the page knows gets the general form.
TEST_F(TagSheet, NodeIdsAreCheckedAsTheyAreTyped) {
    Store("\"s=Start\",\"11;-1\",0");
    const std::wstring general = Shipped("SarvelENU.LNG", 70613);
    const std::wstring number = L"i= takes a number from 0 to 4294967295.";
    const std::wstring notANumber = L"Node id: the value after i= is not a number; " + number;
    const std::wstring tooLarge = L"Node id: the number after i= is above 4294967295; " + number;
    const std::wstring guid =
        L"g= takes a GUID written as 8-4-4-4-12 hexadecimal digits, as 72962B91-FA75-4AE6-8D28-B404DC7DAF63.";
    const std::wstring notAGuid = L"Node id: the value after g= is not a GUID; " + guid;
    const std::wstring base64 =
        L"b= takes base64 of 1 to 254 UTF-16 units: groups of 4 of A-Z, a-z, 0-9, + and /, with = or == only at "
        L"the end.";
    const std::wstring notBase64 = L"Node id: the value after b= is not base64; " + base64;
    const std::wstring text =
        L"s= takes 1 to 254 UTF-16 units (a character beyond the Basic Multilingual Plane, such as an emoji, counts "
        L"2).";
    // Each letter's empty value names what that letter takes.
    auto empty = [](wchar_t letter, const std::wstring& form) {
        return winapi::FormatW(L"Node id: the value after %lc= is empty; ", letter) + form;
    };
    const struct {
        std::wstring typed;
        std::wstring message;  // empty: accepted
    } cases[] = {
        {L"s=Demo", L""},
        {L"i=85", L""},
        {L"i=4294967295", L""},
        {L"g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", L""},
        {L"b=AQIDBA==", L""},
        {L"s=" + std::wstring(238, L'x'), L""},
        {L"ns=2;s=Demo", general},  // the namespace is the host's to give
        {L"S=Demo", general},
        {L"x=1", general},
        {L"s", general},
        {L" s=Demo", L"Node id: it begins with 1 blank; a node id begins with s=, i=, g= or b=."},
        {L"s=", empty(L's', text)},
        {L"i=", empty(L'i', number)},
        {L"g=", empty(L'g', guid)},
        {L"b=", empty(L'b', base64)},
        // The hint's forms, as the service reads them at registration.
        {L"i=abc", notANumber},
        {L"i=12x", notANumber},
        {L"i=-1", notANumber},
        {L"i=4294967296", tooLarge},
        {L"i=99999999999999999999999", tooLarge},
        {L"g=not-a-guid", notAGuid},
        {L"g=72962B91-FA75-4AE6-8D28-B404DC7DAF6Z", notAGuid},
        {L"b=AQI", notBase64},
        {L"b=A=AA", notBase64},
    };
    std::vector<Shown> seen(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        user.Type(kNodeId, cases[i].typed).Call([&seen, i] { seen[i] = Shown::Now(); });
    user.Click(IDCANCEL);
    EXPECT_TRUE(Edit());

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(winapi::WideToUtf8(cases[i].typed));
        const bool accepted = cases[i].message.empty();
        EXPECT_EQ(seen[i].nodeId, cases[i].typed);
        EXPECT_EQ(seen[i].okEnabled, accepted);
        EXPECT_EQ(seen[i].nodeBalloon.shown, !accepted);
        if (!accepted) {
            EXPECT_EQ(seen[i].nodeBalloon.title, L"Error");
            EXPECT_EQ(seen[i].nodeBalloon.text, cases[i].message);
            EXPECT_EQ(seen[i].nodeBalloon.icon, TTI_ERROR);
        }
    }
    // Cancel wrote nothing.
    EXPECT_EQ(TextOf(binary.bstrItem), L"s=Start");
    EXPECT_EQ(TextOf(binary.bstrAddress), L"\"s=Start\",\"11;-1\",0");
}

// The edit holds the longest node id the check takes, counted in UTF-16
// units as the channel's conversion counts it: what the sheet takes, typed
// or pasted, is stored and read back whole through the channel's real
// conversion; a longer one is refused with words and never cut and stored.
TEST_F(TagSheet, LongNodeIdsAreStoredWholeOrRefusedWithWords) {
    const std::wstring face = L"\U0001F600";  // two UTF-16 units
    auto faces = [](int count) { return winapi::Utf8ToWide(channeltest::Emoji(count)); };
    const std::wstring tooLong =
        L"Node id: the value after s= is longer than 254 UTF-16 units; s= takes 1 to 254 UTF-16 units (a character "
        L"beyond the Basic Multilingual Plane, such as an emoji, counts 2).";
    const std::wstring notANumber =
        L"Node id: the value after i= is not a number; i= takes a number from 0 to 4294967295.";
    const std::wstring manyLines =
        L"Node id: the pasted text has more than one line; nothing was pasted, as a node id is one line.";
    const std::wstring leading = L"Node id: it begins with %zu blank%ls; a node id begins with s=, i=, g= or b=.";
    const std::wstring trailing = L"Node id: it ends with %zu blank%ls, kept as part of the identifier after s=.";
    enum How { kTyped, kPasted, kShiftInsert };
    const struct {
        const char* what;
        How how;
        std::wstring given;  // typed or on the clipboard
        std::wstring shown;  // what the edit holds then
        bool accepted;
        std::wstring said;  // the balloon's text (empty: none); a warning where accepted
    } cases[] = {
        {"249 characters", kTyped, L"s=" + std::wstring(249, L'x'), L"s=" + std::wstring(249, L'x'), true, L""},
        {"250 characters", kTyped, L"s=" + std::wstring(250, L'x'), L"s=" + std::wstring(250, L'x'), true, L""},
        {"254 characters", kTyped, L"s=" + std::wstring(254, L'x'), L"s=" + std::wstring(254, L'x'), true, L""},
        {"255 characters", kTyped, L"s=" + std::wstring(255, L'x'), L"s=" + std::wstring(254, L'x'), false, tooLong},
        {"300 characters", kTyped, L"s=" + std::wstring(300, L'7'), L"s=" + std::wstring(254, L'7'), false, tooLong},
        {"125 emoji", kTyped, L"s=" + faces(125), L"s=" + faces(125), true, L""},
        {"127 emoji", kTyped, L"s=" + faces(127), L"s=" + faces(127), true, L""},
        {"128 emoji", kTyped, L"s=" + faces(128), L"s=" + faces(127), false, tooLong},
        {"255 units with a pair", kTyped, L"s=" + std::wstring(253, L'x') + face, L"s=" + std::wstring(253, L'x'),
         false, tooLong},
        {"254 characters pasted", kPasted, L"s=" + std::wstring(254, L'x'), L"s=" + std::wstring(254, L'x'), true, L""},
        {"255 characters pasted", kPasted, L"s=" + std::wstring(255, L'x'), L"s=Start", false, tooLong},
        {"127 emoji pasted", kShiftInsert, L"s=" + faces(127), L"s=" + faces(127), true, L""},
        {"128 emoji pasted", kShiftInsert, L"s=" + faces(128), L"s=Start", false, tooLong},
        {"a refused paste", kPasted, L"i=12x", L"i=12x", false, notANumber},
        // The edit would keep the first line alone: a paste of more is
        // refused whole; a line break that ends the text leaves nothing out.
        {"two lines pasted", kPasted, L"s=Demo\r\ns=Other", L"s=Start", false, manyLines},
        {"a line break within pasted", kShiftInsert, L"s=De\nmo", L"s=Start", false, manyLines},
        {"a line and its break pasted", kPasted, L"s=Demo\r\n", L"s=Demo", true, L""},
        // Blanks brought along are named: before the letter they make no
        // node id; after a string they are part of it, and said.
        {"leading blanks pasted", kPasted, L"  s=Demo", L"  s=Demo", false,
         winapi::FormatW(leading.c_str(), size_t{2}, L"s")},
        {"a leading tab pasted", kShiftInsert, L"\ti=85", L"\ti=85", false,
         winapi::FormatW(leading.c_str(), size_t{1}, L"")},
        {"trailing blanks pasted", kPasted, L"s=Demo  ", L"s=Demo  ", true,
         winapi::FormatW(trailing.c_str(), size_t{2}, L"s")},
        {"a trailing blank typed", kTyped, L"s=Demo ", L"s=Demo ", true,
         winapi::FormatW(trailing.c_str(), size_t{1}, L"")},
        {"a number with a blank after it", kPasted, L"i=85 ", L"i=85 ", true, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store("\"s=Start\",\"11;-1\",0");
        Shown shown;
        if (c.how == kTyped)
            user.Type(kNodeId, c.given);
        else
            user.Paste(kNodeId, c.given, c.how == kShiftInsert);
        user.Call([&shown] { shown = Shown::Now(); });
        // A disabled OK takes no click.
        user.Click(c.accepted ? IDOK : IDCANCEL);
        EXPECT_TRUE(Edit());

        EXPECT_EQ(shown.nodeId, c.shown);
        EXPECT_EQ(shown.okEnabled, c.accepted);
        EXPECT_EQ(shown.nodeBalloon.shown, !c.said.empty());
        if (!c.said.empty()) {
            EXPECT_EQ(shown.nodeBalloon.text, c.said);
            EXPECT_EQ(shown.nodeBalloon.icon, c.accepted ? TTI_WARNING : TTI_ERROR);
        }
        // The host's conversion writes the record back whole, and the text
        // reads back as the node id given; Cancel leaves the one before.
        const std::wstring item = c.accepted ? c.shown : L"s=Start";
        EXPECT_EQ(TextOf(binary.bstrItem), item);
        char stored[kChannelTextBufferSize + 1] = {};
        ASSERT_TRUE(table.pfnConvertVariableToString(0, stored, &binary, &error)) << error.szText;
        EXPECT_EQ(winapi::Utf8ToWide(stored), L"\"" + item + L"\",\"11;-1\",0");
        Store(stored);
        EXPECT_EQ(TextOf(binary.bstrItem), item);
    }
}

// A paste the edit has no room for leaves the text as it was, and the
// refusal ends with a paste or a text typed over the whole; a paste into
// the index is checked as a whole.
TEST_F(TagSheet, PastedTextsAreCheckedAsTyped) {
    Store("\"s=Start\",\"11;-1\",0");
    ui::EditBalloon indexBalloon;
    user.Paste(kNodeId, L"s=" + std::wstring(300, L'x'))
        .ExpectText(kNodeId, L"s=Start")
        .ExpectEnabled(IDOK, false)
        .Paste(kNodeId, L"s=Pasted")
        .ExpectEnabled(IDOK, true)
        .Click(kArray)
        .Paste(kIndex, L"1.5")
        .ExpectText(kIndex, L"1.5")
        .ExpectEnabled(IDOK, false)
        .Paste(kIndex, L"0,1")
        .ExpectEnabled(IDOK, true)
        .Paste(kIndex, std::wstring(241, L'1'))
        .ExpectText(kIndex, L"0,1")
        .ExpectEnabled(IDOK, false)
        .Call([&indexBalloon] { indexBalloon = Shown::Now().indexBalloon; })
        .Paste(kIndex, L"0,1")
        .ExpectEnabled(IDOK, true)
        .Click(IDOK);
    EXPECT_TRUE(Edit());
    EXPECT_EQ(TextOf(binary.bstrItem), L"s=Pasted");
    EXPECT_EQ(TextOf(binary.bstrDimensions), L"[0,1]");
    EXPECT_TRUE(indexBalloon.shown);
    EXPECT_EQ(indexBalloon.text.rfind(L"The index takes at most 240 characters.", 0), 0u)
        << winapi::WideToUtf8(indexBalloon.text);
}

// A text the edit refused stays refused until it is typed anew.
TEST_F(TagSheet, ANodeIdCutByTheEditStaysRefusedUntilTypedAnew) {
    Store("\"s=Start\",\"11;-1\",0");
    user.Type(kNodeId, L"s=" + std::wstring(260, L'x'))
        .ExpectEnabled(IDOK, false)
        .Type(kNodeId, L"s=Demo")
        .ExpectEnabled(IDOK, true)
        .Click(IDOK);
    EXPECT_TRUE(Edit());
    EXPECT_EQ(TextOf(binary.bstrItem), L"s=Demo");
}

TEST_F(TagSheet, TheIndexIsCheckedAsItIsTyped) {
    Store("\"s=Demo\",\"11;-1\",[0]");
    const std::wstring form =
        L"Each index is a whole number from 0 to 2147483647; the dimensions are separated by commas, as 0 or 0,1.";
    const struct {
        std::wstring typed;
        std::wstring shown;    // what the edit holds after
        std::wstring message;  // empty: none
        bool accepted;
    } cases[] = {
        {L"0,1", L"0,1", L"", true},
        {L",1", L",1", Shipped("SarvelENU.LNG", 70614), false},
        {L"0,,1", L"0,,1", Shipped("SarvelENU.LNG", 70616), false},
        {L"0,", L"0,", Shipped("SarvelENU.LNG", 70615), false},
        {L"", L"", L"", false},
        {L"12", L"12", L"", true},
        {L"2147483647,0", L"2147483647,0", L"", true},
        // Too large for an index.
        {L"99999999999", L"99999999999", form, false},
        {L"0,2147483648", L"0,2147483648", form, false},
        // Characters other than digits and commas do not appear; the
        // refusal holds for what follows them, so 1.5 is never 15.
        {L"1.5", L"15", form, false},
        {L"-1", L"1", form, false},
        {L"1a,b2x", L"1,2", form, false},
        // Erased and typed anew, the index is taken.
        {L"\b3", L"3", L"", true},
    };
    std::vector<Shown> seen(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        user.Type(kIndex, cases[i].typed).Call([&seen, i] { seen[i] = Shown::Now(); });
    user.Click(IDCANCEL);
    EXPECT_TRUE(Edit());

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(winapi::WideToUtf8(cases[i].typed));
        EXPECT_EQ(seen[i].index, cases[i].shown);
        EXPECT_EQ(seen[i].okEnabled, cases[i].accepted);
        EXPECT_EQ(seen[i].indexBalloon.shown, !cases[i].message.empty());
        if (!cases[i].message.empty()) {
            EXPECT_EQ(seen[i].indexBalloon.title, L"Error");
            EXPECT_EQ(seen[i].indexBalloon.text, cases[i].message);
            EXPECT_EQ(seen[i].indexBalloon.icon, TTI_ERROR);
        }
    }
}

// OK after a refused index stores nothing: the button stays disabled.
TEST_F(TagSheet, ARefusedIndexIsNeverStored) {
    Store("\"s=Demo\",\"11;-1\",[0]");
    user.Type(kIndex, L"1.5").ExpectEnabled(IDOK, false).Click(IDCANCEL);
    EXPECT_TRUE(Edit());
    EXPECT_EQ(TextOf(binary.bstrDimensions), L"[0]");
}

TEST_F(TagSheet, OkWritesThePartsAndTheAddressText) {
    const struct {
        bool array;
        const wchar_t* index;
        const wchar_t* dimensions;
        std::vector<int32_t> indexList;
    } cases[] = {
        {true, L"2", L"[2]", {2}},
        {false, nullptr, L"0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.array ? "array" : "scalar");
        Store("\"i=85\",\"1;-1\",[7]");
        user.Type(kNodeId, L"s=Demo").ChooseRow(kDataType, kDoubleRow);
        if (c.array)
            user.Click(kArray).Type(kIndex, c.index);
        else
            user.Click(kScalar).ExpectText(kIndex, L"0").ExpectEnabled(kIndex, false);
        user.Click(IDOK);
        EXPECT_TRUE(Edit());

        const std::wstring address = std::wstring(L"\"s=Demo\",\"11;-1\",") + c.dimensions;
        EXPECT_EQ(TextOf(binary.bstrItem), L"s=Demo");
        EXPECT_EQ(TextOf(binary.bstrDimensions), c.dimensions);
        EXPECT_EQ(TextOf(binary.bstrNumbers), L"11;-1");
        EXPECT_EQ(binary.dwN, 11u);
        EXPECT_EQ(static_cast<int32_t>(binary.dwM), -1);
        EXPECT_EQ(TextOf(binary.bstrAddress), address);

        // The text reads back as the same node, type and index, and is the
        // text the host then stores.
        QvTagMapper mapper;
        ASSERT_TRUE(mapper.Parse(address));
        EXPECT_EQ(mapper.Item, L"s=Demo");
        EXPECT_EQ(mapper.DataType, 11);
        EXPECT_EQ(mapper.IndexList, c.indexList);
        char stored[kChannelTextBufferSize + 1] = {};
        ASSERT_TRUE(table.pfnConvertVariableToString(0, stored, &binary, &error));
        EXPECT_EQ(winapi::Utf8ToWide(stored), address);
    }
}

TEST_F(TagSheet, StoredAddressesAreShownAsTheyRead) {
    const struct {
        const char* what;
        const wchar_t* dimensions;
        DWORD type;
        int scalar, array;
        const wchar_t* index;
        const wchar_t* dataType;
    } cases[] = {
        {"array of two dimensions", L"[0,1]", 11, 0, 1, L"0,1", L"Double"},
        {"no closing bracket", L"[5", 10, 1, 0, L"0", L"Float"},
        {"type outside the table", L"0", 21, 1, 0, L"0", L"Boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store("\"s=Demo\",\"11;-1\",0");
        SysFreeString(binary.bstrDimensions);
        binary.bstrDimensions = SysAllocString(c.dimensions);
        binary.dwN = c.type;
        Shown shown;
        Look(shown);
        user.Click(IDCANCEL);
        EXPECT_TRUE(Edit());
        EXPECT_EQ(shown.nodeId, L"s=Demo");
        EXPECT_EQ(shown.scalar, c.scalar);
        EXPECT_EQ(shown.array, c.array);
        EXPECT_EQ(shown.index, c.index);
        EXPECT_EQ(shown.indexEnabled, c.array == 1);
        EXPECT_EQ(shown.dataType, c.dataType);
        EXPECT_TRUE(shown.okEnabled);
        EXPECT_EQ(shown.hint, Shipped("SarvelENU.LNG", 70617));
    }
}

TEST_F(TagSheet, TheResetFlagStartsFromAnEmptyNodeId) {
    Store("\"s=Demo\",\"11;-1\",[3]");
    Shown shown;
    Look(shown);
    user.Click(IDCANCEL);
    EXPECT_TRUE(Edit(1));

    EXPECT_EQ(shown.nodeId, L"");
    EXPECT_FALSE(shown.okEnabled);
    EXPECT_EQ(shown.index, L"3");  // the dimensions stay
    EXPECT_EQ(shown.dataType, L"Double");
    EXPECT_EQ(binary.bstrItem, nullptr);
    EXPECT_EQ(binary.bstrAddress, nullptr);
}

TEST_F(TagSheet, WithoutARecordTheSheetOpensAndWritesNothing) {
    variable.pBinary = nullptr;
    Shown shown;
    Look(shown);
    user.Type(kNodeId, L"s=Demo").Click(kArray).Type(kIndex, L"1").Click(IDOK);
    EXPECT_TRUE(Edit());
    EXPECT_EQ(shown.nodeId, L"");
    EXPECT_EQ(binary.bstrItem, nullptr);
}

TEST_F(TagSheet, ASecondSheetIsRefusedWhileOneIsOpen) {
    Store("\"s=Demo\",\"11;-1\",0");
    BOOL nested = TRUE;
    ChannelErrorRecord nestedError{};
    user.Call([&] { nested = table.pfnEditVariable(0, reinterpret_cast<DWORD_PTR>(&variable), 0, &nestedError); });
    user.Type(kNodeId, L"i=85").Click(IDOK);
    EXPECT_TRUE(Edit());
    EXPECT_FALSE(nested);
    EXPECT_STREQ(nestedError.pszSource, "src\\CHNUNIT");
    EXPECT_EQ(std::string(nestedError.szText), channeltest::Message("SarvelENU.LNG", 34012, " "));
    // The open sheet went on and wrote.
    EXPECT_EQ(TextOf(binary.bstrItem), L"i=85");
}

TEST_F(TagSheet, ButtonsHelpAndALanguageChangeWhileOpen) {
    EXPECT_TRUE(host::SetInstallationFolder(PEXOL_HOST_FOLDER));
    const std::string helpLog = folder.root().File("host/pexol50.log");
    Store("\"s=Demo\",\"11;-1\",0");
    Shown english, german;
    Look(english);
    user.Call([&] {
        DWORD language = 1031;
        ChannelErrorRecord changeError{};
        EXPECT_TRUE(table.pfnChangeLanguage(&language, &changeError));
    });
    Look(german);
    user.Click(IDHELP).Click(IDCANCEL);
    EXPECT_TRUE(Edit());

    EXPECT_FALSE(english.applyVisible);
    EXPECT_EQ(english.ok, Shipped("SarvelENU.LNG", 40001));
    EXPECT_EQ(english.cancel, L"Cancel");
    EXPECT_EQ(english.help, L"Help");
    EXPECT_EQ(german.cancel, L"Abbrechen");
    EXPECT_EQ(german.help, L"Hilfe");
    EXPECT_EQ(german.ok, Shipped("SarvelDEU.LNG", 40001));
    EXPECT_EQ(german.hint, Shipped("SarvelDEU.LNG", 70617));
    EXPECT_NE(german.hint, english.hint);
    std::ifstream in(helpLog);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find(" 0 0 1 5\n"), std::string::npos) << logged;
}

// Pictures through the Qt front end: the sheet with an array of two
// dimensions of Double, the balloon of a node id with a namespace, the
// balloon that refuses the index 1.5, and those of a number, a GUID and a
// base64 text the service could not read, each naming its fault.
TEST_F(TagSheet, Screenshots) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "tag-address");
    PEXOL_SKIP_WITHOUT_QT(screens);
    const char* names[] = {"tag-address-array",          "tag-address-error",        "tag-address-index-refused",
                           "tag-address-number-refused", "tag-address-guid-refused", "tag-address-base64-refused",
                           "tag-address-paste-refused"};
    for (const char* file : names)
        std::filesystem::remove(screens.folder + "/" + file + ".png");
    Store("\"s=Demo\",\"1;-1\",0");
    SIZE size{};
    bool okEnabled = true;
    Shown number, guid, base64;
    user.Type(kNodeId, L"s=Demo").ChooseRow(kDataType, kDoubleRow).Click(kArray).Type(kIndex, L"0,1");
    user.Call([&] { size = testsupport::WindowSize(::GetParent(::GetParent(::GetFocus()))); });
    user.Screenshot(L"tag-address-array");
    user.Type(kNodeId, L"ns=2;s=Demo").Call([&] { okEnabled = Shown::Now().okEnabled; });
    user.Screenshot(L"tag-address-error");
    user.Type(kNodeId, L"s=Demo").Type(kIndex, L"1.5").Screenshot(L"tag-address-index-refused");
    user.Type(kIndex, L"0,1").Type(kNodeId, L"i=abc").Call([&] { number = Shown::Now(); });
    user.Screenshot(L"tag-address-number-refused");
    user.Type(kNodeId, L"g=not-a-guid").Call([&] { guid = Shown::Now(); });
    user.Screenshot(L"tag-address-guid-refused");
    user.Type(kNodeId, L"b=AQI").Call([&] { base64 = Shown::Now(); });
    user.Screenshot(L"tag-address-base64-refused");
    user.Paste(kNodeId, L"s=" + std::wstring(300, L'x')).Screenshot(L"tag-address-paste-refused").Click(IDCANCEL);
    EXPECT_TRUE(Edit());

    EXPECT_FALSE(okEnabled);
    for (const Shown* refused : {&number, &guid, &base64}) {
        EXPECT_FALSE(refused->okEnabled);
        EXPECT_TRUE(refused->nodeBalloon.shown);
        EXPECT_EQ(refused->nodeBalloon.icon, TTI_ERROR);
    }
    ASSERT_EQ(user.Screenshots().size(), 7u);
    ui::qt::PngImage array, balloon, refused;
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/tag-address-array.png", size, &array));
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/tag-address-error.png", size, &balloon));
    EXPECT_NE(array.pixels, balloon.pixels);
    ASSERT_TRUE(
        testsupport::PngOfSize(*screens.probe, screens.folder + "/tag-address-index-refused.png", size, &refused));
    EXPECT_NE(refused.pixels, array.pixels);
}

}  // namespace
