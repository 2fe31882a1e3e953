/*
 * Checks the value semantics of small built-in types: comparison of byte strings, buffers handed
 * to and from the C stack, moves that leave the source empty, GUID text and the bit fields of a
 * status code. Each test builds its own values, so no shared state or order links them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/uastack/opcua_memory.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/Guid.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/StatusCode.h"

namespace Opc::Ua {
namespace {

TEST(ByteString, CompareIsLexicographicOnUnsignedBytes) {
    struct Case {
        CByteString a, b;
        int expected;
    };
    // The first differing byte decides before the length does, so {FF} is above {01 02}; a proper
    // prefix is below the longer string. {80} against {7F} would come out as -128 < 127 if bytes
    // were compared as signed.
    const Case cases[] = {
        {{}, {}, 0},
        {{}, {0x00}, -1},
        {{0x01, 0x02}, {0x01, 0x02, 0x00}, -1},
        {{0xFF}, {0x01, 0x02}, 1},
        {{0x80}, {0x7F}, 1},
        {{0x01, 0x02}, {0x01, 0x02}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Compare(c.b), c.expected);
        EXPECT_EQ(c.b.Compare(c.a), -c.expected);
    }
}

TEST(ByteString, SetReplacesTheContents) {
    CByteString bytes{9, 9, 9, 9};
    const uint8_t source[] = {1, 2, 3};
    bytes.Set(sizeof source, source);
    EXPECT_EQ(bytes, (CByteString{1, 2, 3}));
    bytes.Set(0, nullptr);
    EXPECT_TRUE(bytes.empty());
}

TEST(ByteString, DetachHandsOverAStackHeapBlock) {
    CByteString bytes{1, 2, 3};
    uint8_t* data = nullptr;
    int32_t length = 0;
    bytes.DetachBuffer(data, length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(data, "\x01\x02\x03", 3), 0);
    EXPECT_TRUE(bytes.empty());
    // The detached block belongs to the caller now and must go back to the stack's own allocator,
    // not to delete or free.
    OpcUa_Memory_Free(data);

    bytes.DetachBuffer(data, length);
    // An empty byte string detaches as a null pointer with length -1, not 0, and overwrites the
    // stale pointer left from the first call.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, -1);
}

TEST(ByteString, AttachOfNothingLeavesItEmpty) {
    CByteString bytes{1};
    uint8_t* data = nullptr;
    int32_t length = -1;
    bytes.AttachStackBuffer(data, length);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(length, -1);
}

TEST(ByteString, MovesLeaveTheSourceEmpty) {
    CXmlElement xml{'<', 'a', '/', '>'};
    CXmlElement moved(std::move(xml));
    EXPECT_EQ(moved.size(), 4u);
    EXPECT_TRUE(xml.empty());  // NOLINT: checking the moved-from state
    // The copy is held through a base pointer, as the owner of a polymorphic value would hold it.
    // The reference cast below throws std::bad_cast if the object is not a CXmlElement.
    const std::unique_ptr<CByteString> held = std::make_unique<CXmlElement>(moved);
    EXPECT_EQ(dynamic_cast<CXmlElement&>(*held).GetBuiltInType(), 16);
}

TEST(Guid, NullCreateAndText) {
    CGuid guid;
    EXPECT_TRUE(guid.IsNull());
    guid.Create();
    EXPECT_FALSE(guid.IsNull());
    CGuid other;
    other.Create();
    EXPECT_NE(guid, other);
    guid.Clear();
    EXPECT_TRUE(guid.IsNull());

    const CGuid known(GUID{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}});
    EXPECT_EQ(known.ToString(), L"0123ABCD-4567-89EF-FEDC-BA9876543210");
    const CGuid same(known);
    EXPECT_EQ(known.Compare(known), 0);
    EXPECT_EQ(known.Compare(same), 0);
}

TEST(StatusCode, LimitBitsAndSeverity) {
    CStatusCode code(0x00000380);
    code.SetLimitBits(0x200);
    // SetLimitBits swaps the two bits under 0x300 and also sets 0x400: 0x380 without 0x300 is
    // 0x080, and with 0x200 and 0x400 it becomes 0x680.
    EXPECT_EQ(code.GetCode(), 0x00000680u);
    CStatusCode keeps(0x00000880);  // bit 11 and the overflow bit stay
    // Only the bits under 0x300 are taken from the argument, here 0x100, so the high bits cannot
    // reach the severity: 0x880 + 0x100 + 0x400 = 0xD80.
    keeps.SetLimitBits(0xFFFFF100);
    EXPECT_EQ(keeps.GetCode(), 0x00000D80u);

    const CStatusCode low(0x40920100);
    EXPECT_EQ(low.GetLimitBits(), 0x100u);
    EXPECT_TRUE(low.IsUncertain());
    EXPECT_FALSE(CStatusCode(0x80000000).IsUncertain());
    EXPECT_TRUE(CStatusCode(0xC0000000).IsUncertain());  // bit 30 alone decides

    const struct {
        uint32_t code;
        bool good;
    } goodness[] = {{0, true}, {0x00300000, true}, {0x3FFFFFFF, true}, {0x40000000, false}, {0x80000000, false}};
    for (const auto& row : goodness)
        EXPECT_EQ(IsGoodStatusCode(row.code), row.good) << std::hex << row.code;
}

TEST(LocalizedText, MoveTakesBothStrings) {
    CLocalizedText source(L"de", L"Druck");
    CLocalizedText target(std::move(source));
    EXPECT_EQ(target.GetLocale(), L"de");
    EXPECT_EQ(target.GetText(), L"Druck");
    EXPECT_EQ(source, CLocalizedText());  // NOLINT: checking the moved-from state
}

}  // namespace
}  // namespace Opc::Ua
