/*
 * Parses index range texts with CNumericRange and checks the bounds, the single-index flag and the
 * element count that come out. Texts that break the grammar must throw CStatusCodeException from
 * the constructor, and asking a span for its one index must throw as well, with a different code.
 */
#include "uasdk/base/NumericRange.h"

#include <gtest/gtest.h>

#include <vector>

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

struct Bounds {
    uint32_t low, high;
    bool single;
};

struct ValidCase {
    const wchar_t* text;
    std::vector<Bounds> dimensions;
    uint64_t elements;
};

TEST(NumericRange, ValidTexts) {
    // The element count is the sum over the dimensions, not their product: "1,0:3" gives 1 + 4 =
    // 5. The last row spans 2^32 elements, one more than 32 bits can count.
    const ValidCase cases[] = {
        {L"", {}, 0},
        {L"0", {{0, 0, true}}, 1},
        {L"3:7", {{3, 7, false}}, 5},
        {L"1,0:3", {{1, 1, true}, {0, 3, false}}, 5},
        {L" 2 : 4 ", {{2, 4, false}}, 3},
        {L"2:4,7", {{2, 4, false}, {7, 7, true}}, 4},
        {L"4294967295", {{4294967295u, 4294967295u, true}}, 1},
        {L"0:4294967295", {{0, 4294967295u, false}}, 4294967296u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        const CNumericRange range(c.text);
        ASSERT_EQ(range.GetDimensionCount(), c.dimensions.size());
        for (uint32_t d = 0; d < c.dimensions.size(); ++d) {
            // Starts at 1 so that a GetBounds that writes nothing fails on the rows whose bounds
            // are 0.
            uint32_t low = 1, high = 1;
            range.GetBounds(d, low, high);
            EXPECT_EQ(low, c.dimensions[d].low);
            EXPECT_EQ(high, c.dimensions[d].high);
            EXPECT_EQ(range.IsSingleIndex(d), c.dimensions[d].single);
        }
        EXPECT_EQ(range.GetElementCount(), c.elements);
    }
}

TEST(NumericRange, MalformedTextsFailWithIndexRangeInvalid) {
    // A span needs low < high, so "4:4" fails, and 4294967296 is one above the largest uint32_t.
    const wchar_t* const texts[] = {
        L"4:4", L"5:2", L"2:",   L"0:",         L"2x",           L"1:2:3", L"1:2x", L"x",   L",1",
        L"1,",  L"1, ", L"1,,2", L"4294967296", L"1:4294967296", L" ",     L"-1",   L"2 4",
    };
    for (const wchar_t* text : texts) {
        try {
            CNumericRange range(text);
            ADD_FAILURE() << testing::PrintToString(std::wstring(text)) << " parsed";
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), 0x80360000u) << testing::PrintToString(std::wstring(text));
        }
    }
}

TEST(NumericRange, IndexOnlyOfSingleIndexDimensions) {
    const CNumericRange single(L"6");
    EXPECT_EQ(single.GetIndex(0), 6u);
    const CNumericRange span(L"3:7");
    try {
        (void)span.GetIndex(0);
        ADD_FAILURE() << "nothing thrown";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80AB0000u);
    }
}

}  // namespace
}  // namespace Opc::Ua
