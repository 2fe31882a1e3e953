// The conversions between the host's texts and the channel's binary records,
// through the loaded library.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/ChannelFolder.h"

namespace {

using channeltest::ChannelFolder;
using channeltest::Message;

// Narrows by cutting each UTF-16 unit to one char, so the result compares correctly only for ASCII
// texts, which is what the cases expect back. A null BSTR reads as an empty string, so a
// comparison with "" does not tell null from empty.
std::string Text(BSTR text) {
    std::wstring wide = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    return std::string(wide.begin(), wide.end());
}

// The tests call the conversions through the function table that SetUp fills, and a test's calls
// share one error record. A refusal therefore has to be checked, and thereby cleared, before the
// next call that may be refused.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fatal on failure, because the test bodies call through the table's pointers without
        // checking them; a fatal failure in SetUp keeps the body from running.
        ASSERT_TRUE(folder.Load(table));
        ChannelUnitCaps caps{};
        ASSERT_TRUE(table.pfnGetCaps(0, &caps, &error));
    }
    // `detail`: what the message adds (the field a connection text has wrong).
    void ExpectRefused(UINT id, const std::string& what, const std::string& detail = " ") {
        // The expected words are built from the language file by message id, so a case names only
        // the id and what is put into the message. A message with nothing to add is still given a
        // single blank, hence the default detail.
        EXPECT_STREQ(error.pszSource, "src\\CHNUNIT") << what;
        EXPECT_EQ(std::string(error.szText), Message("SarvelENU.LNG", id, detail.c_str())) << what;
        // Cleared so that a later refusal that sets no error cannot pass on the words left by this
        // one.
        error = {};
    }
    // Zeroes the whole record after freeing, so a second call would only pass null to
    // SysFreeString, which ignores it.
    static void Free(ConnectionBinaryRecord& r) {
        SysFreeString(r.bstrServer);
        SysFreeString(r.bstrMarker);
        r = {};
    }
    // Nulls just the four strings and leaves the numeric fields as they are. The loop runs over
    // the fields' addresses because the pointers in the record itself must be reset, not copies of
    // them.
    static void Free(VariableBinaryRecord& r) {
        for (BSTR* text : {&r.bstrItem, &r.bstrNumbers, &r.bstrAddress, &r.bstrDimensions}) {
            SysFreeString(*text);
            *text = nullptr;
        }
    }

    ChannelFolder folder;
    ChannelEntryPoints table{};
    ChannelErrorRecord error{};
};

// Takes a text to a record and back. The text that comes back has one fixed spacing, "; " between
// the parts, so it equals the input only where the input was already written that way; the second
// case goes in without blanks and comes back with them.
TEST_F(ConversionTest, ConnectionTextsBothWays) {
    struct Case {
        std::string text;
        UINT refused;        // 0: converts
        std::string server;  // the record's server part
        std::array<DWORD, 4> numbers;
        std::string back;         // the text built from the record
        std::string wrong = " ";  // refused: what the message says is wrong
    };
    // The refused time-outs lie one below their limits: 29999 against 30000 and 9999 against
    // 10000. The literal with \xff is split in two because a hexadecimal escape would otherwise
    // swallow the following "c1" as more digits.
    const Case cases[] = {
        {"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
         0,
         "opc.tcp://plc1:4840,1,1,0",
         {10000, 30000, 10000, 0},
         "opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0"},
        {"opc.tcp://plc1:4840,3,8,1,user,OPCUA_PWD_7;<UA2>;20000;60000;15000;1",
         0,
         "opc.tcp://plc1:4840,3,8,1,user,OPCUA_PWD_7",
         {20000, 60000, 15000, 1},
         "opc.tcp://plc1:4840,3,8,1,user,OPCUA_PWD_7; <UA2>; 20000; 60000; 15000; 1"},
        {"opc.tcp://h:1", 34010, "", {}, ""},  // 13 characters
        {"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 29999; 10000; 0",
         34010,
         "",
         {},
         "",
         " Wrong: the browse time-out (at least 30000 ms)."},
        {"opc.tcp://plc1:4840,1,1,0; <UA2>; 9999; 30000; 10000; 0",
         34010,
         "",
         {},
         "",
         " Wrong: the call time-out (at least 10000 ms)."},
        {"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 2",
         34010,
         "",
         {},
         "",
         " Wrong: the write-without-index switch (0 or 1)."},
        {"opc.tcp://plc1:4840,5,1,0; <UA2>; 10000; 30000; 10000; 0",
         34010,
         "",
         {},
         "",
         " Wrong: the security mode (0 to 3)."},
        {"this is no connection text at all",
         34010,
         "",
         {},
         "",
         " Wrong: the server part (URL, security mode, security policy and user token type, separated by commas)."},
        {"opc.tcp://pl\xff"
         "c1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0",
         34010,
         "",
         {},
         ""},  // not UTF-8
    };
    for (const Case& c : cases) {
        ConnectionBinaryRecord record{};
        const BOOL converted = table.pfnConvertConnectionToBinary(0, &record, c.text.c_str(), &error);
        // BOOL is an int, so comparing it with a bool demands exactly 1 for success, not just any
        // nonzero value.
        EXPECT_EQ(converted, c.refused == 0) << c.text;
        if (c.refused) {
            ExpectRefused(c.refused, c.text, c.wrong);
            // The record started zeroed, so null here shows that a refused text leaves no server
            // string behind; the loop goes on without freeing the record.
            EXPECT_EQ(record.bstrServer, nullptr) << c.text;
            continue;
        }
        EXPECT_EQ(Text(record.bstrServer), c.server);
        EXPECT_EQ(Text(record.bstrMarker), "<UA2>");
        // The order is call, browse, connection, then the switch. The second case has four
        // different values (20000, 60000, 15000, 1), so swapped fields show there; in the first,
        // call and connection time-out are both 10000 and a swap of these would go unnoticed.
        EXPECT_EQ((std::array<DWORD, 4>{record.dwCallTimeout, record.dwBrowseTimeout, record.dwConnectionTimeout,
                                        record.dwWriteWithoutIndex}),
                  c.numbers);
        char text[kChannelTextBufferSize];
        // Filled with a visible character so that a missing terminating zero is not hidden by
        // memory that happens to be zero.
        std::memset(text, '#', sizeof text);
        EXPECT_TRUE(table.pfnConvertConnectionToString(0, text, &record, &error));
        EXPECT_EQ(std::string(text), c.back);
        Free(record);
    }
    // The text passed with the null record is the first case's, which converts, so the refusal can
    // only be due to the record.
    ConnectionBinaryRecord* none = nullptr;
    EXPECT_FALSE(table.pfnConvertConnectionToBinary(0, none, cases[0].text.c_str(), &error));
    ExpectRefused(34010, "no record");
}

TEST_F(ConversionTest, ConnectionRecordsThatCannotBeWritten) {
    struct Case {
        std::wstring server;
        std::wstring marker;
        BOOL result;
        UINT refused;
        std::string text;
    };
    // The counts in the remarks take server and marker together: 19 characters of server part, 232
    // x and 5 for the marker make 256, and one more x makes 257. Up to that limit a server part
    // that cannot be parsed still gives TRUE, with an empty text; beyond it, the call is refused.
    const Case cases[] = {
        {L"", L"<UA2>", FALSE, 34011, ""},
        {L"opc.tcp://h:1,1,1,0" + std::wstring(232, L'x'), L"<UA2>", TRUE, 0, ""},       // 256 characters, unparsable
        {L"opc.tcp://h:1,1,1,0" + std::wstring(233, L'x'), L"<UA2>", FALSE, 34011, ""},  // 257
        {L"no server part", L"<UA2>", TRUE, 0, ""},
        {L"opc.tcp://h:1,1,1,0", L"<UA2>", TRUE, 0, "opc.tcp://h:1,1,1,0; <UA2>; 10000; 30000; 10000; 0"},
    };
    for (const Case& c : cases) {
        // SysAllocStringLen with length 0 gives an empty but non-null string, so the first case
        // tests an empty server part, not a null one.
        ConnectionBinaryRecord record{SysAllocStringLen(c.server.data(), static_cast<UINT>(c.server.size())),
                                      SysAllocString(c.marker.c_str()),
                                      10000,
                                      30000,
                                      10000,
                                      0};
        char text[kChannelTextBufferSize];
        // Prefilled so that an expected empty text proves the conversion wrote it; an untouched
        // buffer would still read "old".
        std::strcpy(text, "old");
        EXPECT_EQ(table.pfnConvertConnectionToString(0, text, &record, &error), c.result) << c.server.size();
        if (c.refused) {
            ExpectRefused(c.refused, std::to_string(c.server.size()));
        } else {
            EXPECT_EQ(std::string(text), c.text);
        }
        Free(record);
    }
}

TEST_F(ConversionTest, TagAddressesBothWays) {
    // Comes to 4201 characters: 2100 digits, 2099 commas and the two brackets.
    std::string manyIndexes = "[";
    for (int i = 0; i < 2100; ++i)
        manyIndexes += (i ? ",7" : "7");
    manyIndexes += "]";
    struct Case {
        std::string text;
        UINT refused;  // 0: converts
        std::string item, numbers, dimensions;
        DWORD n, m, raw;
        VARTYPE kind;
        BOOL backResult;
        std::string back;
    };
    // In the first case "11;-1" gives n = 11 and m = -1, held as a DWORD with all bits set, while
    // the numbers text gains a blank, "11; -1", that is gone again when written back. The raw name
    // has no numbers or dimensions, so it is written back with "0;0" and nothing after the last
    // comma.
    const Case cases[] = {
        {"\"ns=2;s=Level\",\"11;-1\",0", 0, "ns=2;s=Level", "11; -1", "0", 11, static_cast<DWORD>(-1), 0, 0, TRUE,
         "\"ns=2;s=Level\",\"11;-1\",0"},
        {"\"ns=3;i=1001\",\"6;1\",[2,3]", 0, "ns=3;i=1001", "6; 1", "[2,3]", 6, 1, 0, 0, TRUE,
         "\"ns=3;i=1001\",\"6;1\",[2,3]"},
        {"RAW_OPC_CHN", 0, "RAW_OPC_CHN", "", "", 0, 0, 1, 2, TRUE, "\"RAW_OPC_CHN\",\"0;0\","},
        {"", 34002, "", "", "", 0, 0, 0, 2, FALSE, ""},
        {"ns=2;s=Level", 34002, "", "", "", 0, 0, 0, 2, FALSE, ""},
        {"\"ns=2;s=Level\",\"x;-1\",0", 34002, "", "", "", 0, 0, 0, 2, FALSE, ""},
        {"\"ns=2;s=Level\",\"11;-1\",[]", 34002, "", "", "", 0, 0, 0, 2, FALSE, ""},
        {"\"a\xff\",\"11;-1\",0", 34010, "", "", "", 0, 0, 0, 0, FALSE, ""},
        // More than the host's text buffer takes when written back.
        {"\"ns=2;s=A\",\"6;1\"," + manyIndexes, 0, "ns=2;s=A", "6; 1", manyIndexes, 6, 1, 0, 0, FALSE, ""},
    };
    for (const Case& c : cases) {
        VariableBinaryRecord record{};
        record.dwRaw = 0;
        const BOOL converted = table.pfnConvertVariableToBinary(0, &record, c.text.c_str(), &error);
        EXPECT_EQ(converted, c.refused == 0) << c.text;
        if (c.refused) {
            ExpectRefused(c.refused, c.text);
            if (c.refused == 34002) {
                EXPECT_EQ(record.wAddressKind, 2) << c.text;  // reset before the refusal
            }
            // Needed after a refusal too, as strings may have been set before it; those never set
            // are still null from the initialiser.
            Free(record);
            continue;
        }
        EXPECT_EQ(Text(record.bstrItem), c.item) << c.text;
        EXPECT_EQ(Text(record.bstrNumbers), c.numbers) << c.text;
        EXPECT_EQ(Text(record.bstrDimensions), c.dimensions) << c.text;
        // The address keeps the input exactly as given, unlike the numbers text with its added
        // blank; a raw tag has none.
        EXPECT_EQ(Text(record.bstrAddress), c.raw ? "" : c.text) << c.text;
        EXPECT_EQ(record.dwN, c.n) << c.text;
        EXPECT_EQ(record.dwM, c.m) << c.text;
        EXPECT_EQ(record.dwRaw, c.raw) << c.text;
        EXPECT_EQ(record.wAddressKind, c.kind) << c.text;
        EXPECT_EQ(record.dwLimit, 127u) << c.text;
        char text[kChannelTextBufferSize];
        std::strcpy(text, "old");
        EXPECT_EQ(table.pfnConvertVariableToString(0, text, &record, &error), c.backResult) << c.text;
        if (c.backResult) {
            EXPECT_EQ(std::string(text), c.back);
        } else {
            // Only the first 20 characters label the failure, since the long address would flood
            // the output.
            ExpectRefused(34002, "written back: " + c.text.substr(0, 20));
            EXPECT_STREQ(text, "old");  // nothing written past the host's buffer
        }
        Free(record);
    }
}

// Every node id the tag sheet takes, up to the longest one (254 UTF-16
// units after the letter, an emoji counting 2, a namespace not counted),
// is read and written back whole, both from a stored text and from the
// record the sheet writes; a longer one is refused both ways with words,
// so Cancel on it and OK on a shorter one never fail.
TEST_F(ConversionTest, NodeIdsUpToTheLongestGoBothWaysWhole) {
    using channeltest::Emoji;
    const std::string tooLong =
        " Wrong: the node id's identifier is longer than 254 UTF-16 units (a character beyond the Basic Multilingual "
        "Plane, such as an emoji, counts 2).";
    // The prefix up to "s=" or "b=" does not count. At 2 units each, 127 emoji make exactly 254
    // and fit, while 126 emoji and 3 characters make 255 and do not.
    const struct {
        const char* what;
        std::string item;
        bool fits;
    } cases[] = {
        {"249 characters", "s=" + std::string(249, 'x'), true},
        {"250 characters", "s=" + std::string(250, 'x'), true},
        {"254 characters", "s=" + std::string(254, 'x'), true},
        {"255 characters", "s=" + std::string(255, 'x'), false},
        {"125 emoji", "s=" + Emoji(125), true},
        {"127 emoji", "s=" + Emoji(127), true},
        {"126 emoji and 3 characters", "s=" + Emoji(126) + "xyz", false},
        {"128 emoji", "s=" + Emoji(128), false},
        {"254 characters in namespace 65535", "ns=65535;s=" + std::string(254, 'x'), true},
        {"255 characters in namespace 2", "ns=2;s=" + std::string(255, 'x'), false},
        {"252 base64 characters", "b=" + std::string(248, 'A') + "AA==", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From the stored text, and back.
        const std::string address = "\"" + c.item + "\",\"12;-1\",0";
        VariableBinaryRecord record{};
        EXPECT_EQ(table.pfnConvertVariableToBinary(0, &record, address.c_str(), &error), c.fits);
        if (c.fits) {
            // One byte longer than the host's buffer and zeroed, so the text still ends in a zero
            // if the conversion fills all of the host's size.
            char text[kChannelTextBufferSize + 1] = {};
            EXPECT_TRUE(table.pfnConvertVariableToString(0, text, &record, &error));
            EXPECT_EQ(std::string(text), address);
        } else {
            ExpectRefused(34002, c.what, tooLong);
        }
        Free(record);

        // From the record as the tag sheet writes it on OK.
        const std::wstring item = winapi::Utf8ToWide(c.item);
        // The address string stays null here, so the text expected below has to be built from the
        // item, numbers and dimensions.
        VariableBinaryRecord sheet{};
        sheet.bstrItem = SysAllocString(item.c_str());
        sheet.bstrNumbers = SysAllocString(L"11;-1");
        sheet.bstrDimensions = SysAllocString(L"0");
        sheet.dwN = 11;
        sheet.dwM = static_cast<DWORD>(-1);
        char text[kChannelTextBufferSize + 1] = {};
        EXPECT_EQ(table.pfnConvertVariableToString(0, text, &sheet, &error), c.fits);
        if (c.fits) {
            EXPECT_EQ(std::string(text), "\"" + c.item + "\",\"11;-1\",0");
        } else {
            ExpectRefused(34002, c.what, tooLong);
        }
        Free(sheet);
    }
}

TEST_F(ConversionTest, MemberAddressesFromTheBaseTag) {
    struct Case {
        const char* baseItem;
        const char* targetName;
        const char* item;
    };
    // With a base item and a dotted name, ".Speed" is appended to the item. Without a base item,
    // the target's own name is cut to "Plant.Motor". A name without a dot adds nothing, so the
    // base item is taken over as it is, even when empty.
    const Case cases[] = {
        {"ns=2;s=Motor", "Plant.Motor.Speed", "ns=2;s=Motor.Speed"},  // the part after the last dot
        {"", "Plant.Motor.Speed", "Plant.Motor"},                     // the name up to the last dot
        {"ns=2;s=Motor", "Speed", "ns=2;s=Motor"},
        {"", "Speed", ""},
    };
    for (const Case& c : cases) {
        VariableBinaryRecord baseRecord{}, targetRecord{};
        const std::wstring item(c.baseItem, c.baseItem + std::strlen(c.baseItem));
        baseRecord.bstrItem = SysAllocString(item.c_str());
        baseRecord.bstrNumbers = SysAllocString(L"6; -1");
        targetRecord.dwRaw = 1;  // kept by the reset
        VARIABLESTRUCT base{}, target{};
        base.pBinary = &baseRecord;
        target.pBinary = &targetRecord;
        target.pszName = const_cast<char*>(c.targetName);
        EXPECT_TRUE(table.pfnBuildVariableAddress(0, &base, &target, 0, &error)) << c.targetName;
        EXPECT_EQ(Text(targetRecord.bstrItem), c.item) << c.targetName;
        EXPECT_EQ(Text(targetRecord.bstrNumbers), "6; -1");
        EXPECT_EQ(targetRecord.wAddressKind, 0);
        EXPECT_EQ(targetRecord.dwRaw, 1u);
        // Both records are freed separately, so the target must hold its own copies of the
        // strings; sharing the base's numbers text would free it twice.
        Free(baseRecord);
        Free(targetRecord);
    }
    // This target has no binary record either, so the missing base has to be refused before the
    // target's record is touched.
    VARIABLESTRUCT lone{};
    EXPECT_FALSE(table.pfnBuildVariableAddress(0, nullptr, &lone, 0, &error));
    ExpectRefused(34002, "no base");
}

}  // namespace
