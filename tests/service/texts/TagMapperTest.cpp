// The tag-address text: a table of addresses parsed and built back, long
// input, and a comparison with the regular expression that defines it;
// and the GUID text the item names use.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "service/texts/GuidText.h"
#include "service/texts/TagMapper.h"

namespace {

// Checks QvTagMapper on addresses made of a quoted item, a quoted "type;rank" pair and an index
// part. Parse fills the members of the mapper, and Build makes an address from such values again;
// each AddressCase lists both results, and the rebuilt text may differ from the input where
// blanks, line ends or out-of-range numbers were normalised. Beyond the tables, random texts are
// judged by OracleParse, a second reading of the format based on std::regex. The GUID test at the
// end is independent of the mapper.
struct AddressCase {
    const wchar_t* address;
    const wchar_t* item;
    int32_t dataType, valueRank;
    const wchar_t* indexText;
    std::vector<int32_t> indexes;
    const wchar_t* builtBack;
};

// Build receives IndexText, not IndexList, so index parts such as [1,,2] and [99999999999] come
// back unchanged, while type and rank are written from the numbers already limited to 32 bits.
const AddressCase kAddressCases[] = {
    {L"\"ns=2;s=Line1.Speed\",\"10;-1\",0",
     L"ns=2;s=Line1.Speed",
     10,
     -1,
     L"0",
     {},
     L"\"ns=2;s=Line1.Speed\",\"10;-1\",0"},
    {L"\"i=85\",\"1;2\",[3]", L"i=85", 1, 2, L"[3]", {3}, L"\"i=85\",\"1;2\",[3]"},
    {L"\"i=85\",\"1;2\",[1,2]", L"i=85", 1, 2, L"[1,2]", {1, 2}, L"\"i=85\",\"1;2\",[1,2]"},
    {L"\"i=85\",\"1;2\",[1,,2]", L"i=85", 1, 2, L"[1,,2]", {1, 2}, L"\"i=85\",\"1;2\",[1,,2]"},
    {L"\"i=85\",\"1;2\",[[ 1, -2 ]]", L"i=85", 1, 2, L"[[ 1, -2 ]]", {1, -2}, L"\"i=85\",\"1;2\",[[ 1, -2 ]]"},
    // A piece without digits reads as 0; what follows the digits is ignored.
    {L"\"i=85\",\"1;2\",[a,7x]", L"i=85", 1, 2, L"[a,7x]", {0, 7}, L"\"i=85\",\"1;2\",[a,7x]"},
    // Blanks before the first quote and after the item's comma.
    {L" \t\"s=a\",  \"0;0\",0", L"s=a", 0, 0, L"0", {}, L"\"s=a\",\"0;0\",0"},
    // The item runs to the last quote that starts a valid tail.
    {L"\"x\",\"1;2\",0\",\"3;4\",[7]", L"x\",\"1;2\",0", 3, 4, L"[7]", {7}, L"\"x\",\"1;2\",0\",\"3;4\",[7]"},
    {L"\"ns=2;s=a\"b,c\",\"0;-1\",0", L"ns=2;s=a\"b,c", 0, -1, L"0", {}, L"\"ns=2;s=a\"b,c\",\"0;-1\",0"},
    // The index part ends at the line end.
    {L"\"s=a\",\"0;-1\",[1]\nrest", L"s=a", 0, -1, L"[1]", {1}, L"\"s=a\",\"0;-1\",[1]"},
    // Out-of-range numbers read as the nearest 32-bit value.
    {L"\"s=a\",\"99999999999;-99999999999\",[99999999999]",
     L"s=a",
     INT32_MAX,
     INT32_MIN,
     L"[99999999999]",
     {INT32_MAX},
     L"\"s=a\",\"2147483647;-2147483648\",[99999999999]"},
};

// An index part must be exactly 0 or open with a bracket and hold at least one piece, which rules
// out [], 3 and a 0 after a blank. The type takes no sign, though the rank may. Blanks may precede
// the first quote, but no other character may, and the item cannot contain a line end.
const wchar_t* const kRejectedAddresses[] = {
    L"\"i=85\",\"1;2\",[]",
    L"\"i=85\",\"1;2\",3",
    L"\"i=85\",\"1;2\", 0",
    L"\"i=85\",\"-1;2\",0",
    L"\"i=85\",\"1;2\",",
    L"\"i=85\",\"1;\",0",
    L"\"i=85\",\"1\",0",
    L"\"\",\"1;2\",0",
    L"i=85,\"1;2\",0",
    L"\"i=\n85\",\"1;2\",0",
    L"\"i=85\",\"1;2\",\n0",
    L"x\"i=85\",\"1;2\",0",
    L"",
};

TEST(TagMapperTest, ParsesTheTableAndBuildsItBack) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(testing::Message() << "address: " << testing::PrintToString(std::wstring(c.address)));
        // A new mapper for each row is required: an index of 0 leaves IndexList alone, so with a
        // shared one the rows that expect an empty list would see the previous row's numbers.
        QvTagMapper mapper;
        ASSERT_TRUE(mapper.Parse(c.address));
        EXPECT_EQ(mapper.Item, c.item);
        EXPECT_EQ(mapper.DataType, c.dataType);
        EXPECT_EQ(mapper.ValueRank, c.valueRank);
        EXPECT_EQ(mapper.IndexText, c.indexText);
        EXPECT_EQ(mapper.IndexList, c.indexes);
        EXPECT_EQ(QvTagMapper::Build(mapper.Item, mapper.DataType, mapper.ValueRank, mapper.IndexText), c.builtBack);
    }
}

TEST(TagMapperTest, RejectsTheMalformedAddresses) {
    for (const wchar_t* address : kRejectedAddresses) {
        QvTagMapper mapper;
        EXPECT_FALSE(mapper.Parse(address)) << testing::PrintToString(std::wstring(address));
    }
}

// After an index of 0, IndexList says nothing about the new address, so code that reuses a mapper
// has to look at IndexText first. A failing parse is not free of effects either: [] clears the
// list before it is refused.
TEST(TagMapperTest, IndexZeroLeavesTheListAsItWas) {
    QvTagMapper mapper;
    ASSERT_TRUE(mapper.Parse(L"\"s=a\",\"0;-1\",[4,5]"));
    ASSERT_TRUE(mapper.Parse(L"\"s=b\",\"0;-1\",0"));
    EXPECT_EQ(mapper.IndexList, (std::vector<int32_t>{4, 5}));
    EXPECT_FALSE(mapper.Parse(L"\"s=c\",\"0;-1\",[]"));
    EXPECT_TRUE(mapper.IndexList.empty());
}

TEST(TagMapperTest, BuildWritesTheExample) {
    EXPECT_EQ(QvTagMapper::Build(L"ns=2;s=Line1.Speed", 0, -1, L"0"), L"\"ns=2;s=Line1.Speed\",\"0;-1\",0");
}

// Each of the million quotes is a possible end of the item, so a matcher that recursed for every
// candidate could exhaust the stack.
TEST(TagMapperTest, LongAddressesParseWithoutDeepRecursion) {
    const std::wstring item = L"s=" + std::wstring(1'000'000, L'"');
    QvTagMapper mapper;
    // Empty pieces are skipped, so 100,000 commas followed by 5 give a list with one number.
    ASSERT_TRUE(mapper.Parse(L"\"" + item + L"\",\"1;-1\",[" + std::wstring(100'000, L',') + L"5]"));
    EXPECT_EQ(mapper.Item, item);
    EXPECT_EQ(mapper.IndexList, std::vector<int32_t>{5});
    EXPECT_FALSE(mapper.Parse(std::wstring(1'000'000, L'"')));
    // Here the quotes and numbers are in order and the address fails on its index part, x, after a
    // very long item.
    EXPECT_FALSE(mapper.Parse(L"\"" + std::wstring(1'000'000, L' ') + L"\",\"1;-1\",x"));
}

// The format's definition: the pattern applied by std::regex and the index
// rules read with the C library.
struct AddressOracle {
    bool ok = false;
    std::wstring item, indexText;
    long long dataType = 0, valueRank = 0;
    std::vector<int32_t> indexes;
};

AddressOracle OracleParse(const std::wstring& address) {
    // The greedy first group makes the item run to the last quote that still leaves a valid tail.
    // The dot stops at line ends but \s does not, and there is no end anchor, so text after the
    // index part's line is ignored.
    static const std::wregex pattern(LR"re(^\s*"(.+)",\s*"(\d+);([-]?\d+)",(.+))re");
    AddressOracle o;
    std::wsmatch m;
    if (!std::regex_search(address, m, pattern))
        return o;
    o.item = m[1];
    // Type and rank are not limited to 32 bits here as the indexes are. That holds as long as the
    // random parts form numbers of a few digits.
    o.dataType = std::wcstoll(m.str(2).c_str(), nullptr, 10);
    o.valueRank = std::wcstoll(m.str(3).c_str(), nullptr, 10);
    o.indexText = m[4];
    if (o.indexText == L"0") {
        o.ok = true;
        return o;
    }
    if (o.indexText[0] != L'[')
        return o;
    std::wstring list = o.indexText;
    // For a text of brackets alone, find_first_not_of returns npos and everything is erased. The
    // next line then gets npos + 1, which is 0, and erases nothing more.
    list.erase(0, list.find_first_not_of(L"[]"));
    list.erase(list.find_last_not_of(L"[]") + 1);
    size_t start = 0;
    // An empty list passes through once: comma and start are both 0, no piece is added, start
    // becomes 1 and the loop ends, so the address is refused for having no indexes.
    while (start <= list.size()) {
        size_t comma = list.find(L',', start);
        if (comma == std::wstring::npos)
            comma = list.size();
        if (comma > start) {
            // wcstoll skips leading blanks, stops at the first character that is no digit and
            // yields 0 when there are none: "7x" gives 7 and "a" gives 0.
            const long long v = std::wcstoll(list.substr(start, comma - start).c_str(), nullptr, 10);
            o.indexes.push_back(static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)));
        }
        start = comma + 1;
    }
    o.ok = !o.indexes.empty();
    return o;
}

TEST(TagMapperTest, AcceptsExactlyWhatThePatternAccepts) {
    // Each row offers choices for one position of the address, in order. Valid pieces are repeated
    // so that they are drawn more often.
    const std::vector<std::vector<std::wstring>> parts = {
        {L"", L"", L" ", L"\n", L"x"},
        {L"\"", L"\"", L"\"", L""},
        {L"s=a", L"s=a", L"", L"\"", L"a\",\"1;2\",0", L"x\ny", L" "},
        {L"\",", L"\",", L"\"", L","},
        {L"", L"", L" ", L"\n"},
        {L"\"", L"\"", L""},
        {L"1", L"12", L"-1", L""},
        {L";", L";", L""},
        {L"-1", L"5", L"-", L""},
        {L"\",", L"\",", L"\""},
        {L"0", L"0", L"[1]", L"[1,2]", L"[]", L"[,]", L" 0", L"3", L"[a]", L"", L"\n0"},
        {L"", L"", L"\n", L"\"", L",\"1;2\",0"},
    };
    const std::vector<std::wstring> extras = {L"\"", L",", L";", L" ", L"\n", L"[", L"]", L"1"};
    std::mt19937 random(54321);
    int accepted = 0;
    for (int round = 0; round < 40000; ++round) {
        std::wstring text;
        for (const auto& choices : parts)
            text += choices[random() % choices.size()];
        // About a third of the texts get one stray character at any position, the end included,
        // which reaches malformed shapes the rows do not form.
        if (random() % 3 == 0)
            text.insert(random() % (text.size() + 1), extras[random() % extras.size()]);
        const AddressOracle expected = OracleParse(text);
        QvTagMapper mapper;
        const bool ok = mapper.Parse(text);
        ASSERT_EQ(ok, expected.ok) << testing::PrintToString(text);
        if (!ok)
            continue;
        ++accepted;
        ASSERT_EQ(mapper.Item, expected.item) << testing::PrintToString(text);
        ASSERT_EQ(mapper.DataType, expected.dataType);
        ASSERT_EQ(mapper.ValueRank, expected.valueRank);
        ASSERT_EQ(mapper.IndexText, expected.indexText) << testing::PrintToString(text);
        // With an index of 0 the parser does not set the list, so there is nothing to compare.
        if (expected.indexText != L"0") {
            ASSERT_EQ(mapper.IndexList, expected.indexes);
        }
    }
    // The parts are chosen so that a fair share of the texts is accepted.
    EXPECT_GT(accepted, 200);
}

TEST(GuidTextTest, WritesUpperCaseWithoutBracesAndReadsEitherCase) {
    // The first three fields are written as numbers with the highest digit first, the eight bytes
    // in array order, with a hyphen after the second.
    const GUID guid{0x0123ABCD, 0x4567, 0x89EF, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};
    std::wstring text;
    ASSERT_TRUE(GuidToText(guid, text));
    EXPECT_EQ(text, L"0123ABCD-4567-89EF-A0B1-C2D3E4F50617");
    GUID back{};
    ASSERT_TRUE(TextToGuid(L"0123abcd-4567-89ef-a0b1-c2d3e4f50617", back));
    EXPECT_TRUE(back == guid);
    for (const wchar_t* bad : {L"{0123ABCD-4567-89EF-A0B1-C2D3E4F50617}", L"0123ABCD-4567-89EF-A0B1-C2D3E4F5061",
                               L"0123ABCD-4567-89EF-A0B1-C2D3E4F5061G", L"0123ABCD 4567-89EF-A0B1-C2D3E4F50617", L""}) {
        EXPECT_FALSE(TextToGuid(bad, back)) << testing::PrintToString(std::wstring(bad));
    }
    // The explicit length keeps the zero in the string, which makes 36 units. The length is
    // therefore right, and the zero itself has to be refused as a digit.
    EXPECT_FALSE(TextToGuid(std::wstring(L"0123ABCD-4567-89EF-A0B1-C2D3E4F5061\0", 36), back));
}

}  // namespace
