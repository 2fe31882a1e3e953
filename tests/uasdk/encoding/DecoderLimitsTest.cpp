// Hostile bytes against the SDK decoder: array lengths and nesting depths a
// peer chooses are refused with a status code before they cost memory or
// stack, and types a variant cannot hold are encoding errors.

#include <gtest/gtest.h>

#include <functional>

#include "tests/uasdk/encoding/EncodingTestSupport.h"
#include "tests/uasdk/encoding/TestStructure.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Variant.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

Bytes Repeat(const Bytes& unit, int times, const Bytes& tail = {}) {
    Bytes bytes;
    for (int i = 0; i < times; ++i)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

struct HostileCase {
    const char* name;
    Bytes bytes;
    std::function<void(IDecoder&)> read;
    uint32_t expected;
};

void ReadVariant(IDecoder& d) {
    CVariant v;
    d.ReadVariant(&v, nullptr);
}

// Limits of this stack: 1000 array elements, 20 levels.
TEST(DecoderLimitsTest, HostileLengthsAndDepthsAreRefused) {
    RunningStack stack(1000, 20);
    const Bytes maxLength = {0xFF, 0xFF, 0xFF, 0x7F};
    const HostileCase cases[] = {
        {"Int32 array of 2^31-1", maxLength,
         [](IDecoder& d) {
             BuiltInArray<int32_t> a;
             d.ReadInt32Array(&a, nullptr);
         },
         OpcUa_BadEncodingLimitsExceeded},
        {"variant array of 2^31-1 variants", Bytes{0x98, 0xFF, 0xFF, 0xFF, 0x7F}, ReadVariant,
         OpcUa_BadEncodingLimitsExceeded},
        {"variant matrix of 2^31-1 strings", Bytes{0xCC, 0xFF, 0xFF, 0xFF, 0x7F}, ReadVariant,
         OpcUa_BadEncodingLimitsExceeded},
        // Int32 matrix of two elements whose dimensions say 2 x 2, and one
        // whose dimensions multiply past 2^31 back to 2 in 32 bits.
        {"matrix dimensions that miss elements",
         Bytes{0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}, ReadVariant,
         OpcUa_BadDecodingError},
        {"matrix dimensions whose product wraps",
         Bytes{0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0x80}, ReadVariant,
         OpcUa_BadDecodingError},
        {"one more than the limit", Bytes{0xE9, 0x03, 0, 0},
         [](IDecoder& d) {
             BuiltInArray<std::wstring> a;
             d.ReadStringArray(&a, nullptr);
         },
         OpcUa_BadEncodingLimitsExceeded},
        {"at the limit, the stream ends early", Bytes{0xE8, 0x03, 0, 0, 0, 0, 0},
         [](IDecoder& d) {
             BuiltInArray<CDataValue> a;
             d.ReadDataValueArray(&a, nullptr);
         },
         OpcUa_BadDecodingError},
        {"Double array longer than the bytes left", Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         [](IDecoder& d) {
             BuiltInArray<double> a;
             d.ReadDoubleArray(&a, nullptr);
         },
         OpcUa_BadDecodingError},
        {"data value cut short after its value", Bytes{0x0F, 0x06, 1, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0},
         [](IDecoder& d) {
             CDataValue v;
             d.ReadDataValue(&v, nullptr);
         },
         OpcUa_BadDecodingError},
        {"structure array of 2^31-1", maxLength,
         [](IDecoder& d) {
             CEncodeableArray<CTestInner> a;
             d.ReadEncodeableArray(&a, &CTestInner::Type, nullptr);
         },
         OpcUa_BadEncodingLimitsExceeded},
        {"enumeration array of 2^31-1", maxLength,
         [](IDecoder& d) {
             CEnumeratedArray<TestColor> a;
             d.ReadEnumeratedArray(&a, nullptr);
         },
         OpcUa_BadEncodingLimitsExceeded},
        {"10000 variant arrays nested", Repeat({0x98, 1, 0, 0, 0}, 10000, {0}), ReadVariant,
         OpcUa_BadEncodingLimitsExceeded},
        {"10000 data values nested in variants", Repeat({0x17, 0x01}, 10000, {0}), ReadVariant,
         OpcUa_BadEncodingLimitsExceeded},
        {"20 variant arrays nested: one too deep", Repeat({0x98, 1, 0, 0, 0}, 20, {0}), ReadVariant,
         OpcUa_BadEncodingLimitsExceeded},
        {"19 variant arrays nested", Repeat({0x98, 1, 0, 0, 0}, 19, {0}), ReadVariant, 0},
        {"scalar Variant", Bytes{0x18, 0x06, 1, 0, 0, 0}, ReadVariant, OpcUa_BadEncodingError},
        {"scalar DiagnosticInfo", Bytes{0x19, 0x00}, ReadVariant, OpcUa_BadEncodingError},
        {"type 26", Bytes{0x1A}, ReadVariant, OpcUa_BadEncodingError},
        {"array of DiagnosticInfo", Bytes{0x99, 0, 0, 0, 0}, ReadVariant, OpcUa_BadEncodingError},
        {"array of no type", Bytes{0x80, 0, 0, 0, 0}, ReadVariant, OpcUa_BadEncodingError},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThrownStatus([&] { SdkDecode(c.bytes, c.read, uastack::DefaultContext()); }), c.expected);
    }
}

// Shaped as generated structures are: a copy constructor of its own and no
// move, so a vector that grows copies each element, with all it holds.
class CCountedInner : public CTestInner {
public:
    static inline int copies = 0;
    CCountedInner() = default;
    CCountedInner(const CCountedInner& other) : CTestInner(other) { ++copies; }
    CCountedInner& operator=(const CCountedInner& other) {
        CTestInner::operator=(other);
        ++copies;
        return *this;
    }
    ~CCountedInner() override = default;
};

// An array of structures its bytes can hold is read in place: none of its
// elements is copied while the array grows (a notification of thousands of
// events was copied about twice over). One whose length the bytes cannot
// back still fails before it costs memory.
TEST(DecoderLimitsTest, StructuresOfAnArrayAreReadInPlace) {
    RunningStack stack(1000, 20);
    for (const uint32_t count : {1u, 17u, 100u, 1000u}) {
        SCOPED_TRACE(count);
        Bytes bytes = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), 0, 0};
        for (uint32_t i = 0; i < count; ++i) {
            const Bytes item = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 2, 16, 0, 0, 0};
            bytes.insert(bytes.end(), item.begin(), item.end());
            const std::string name = "item of the array";
            bytes.insert(bytes.end(), name.begin(), name.begin() + 16);
        }
        CEncodeableArray<CCountedInner> array;
        CCountedInner::copies = 0;
        SdkDecode(bytes, [&](IDecoder& d) { d.ReadEncodeableArray(&array, &CTestInner::Type, nullptr); });
        EXPECT_EQ(CCountedInner::copies, 0);
        ASSERT_EQ(array.size(), static_cast<int32_t>(count));
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(array[i].Id, i);
        EXPECT_EQ(array[count - 1].Name.GetText(), L"item of the arra");
    }
    CEncodeableArray<CCountedInner> claimed;
    EXPECT_EQ(ThrownStatus([&] {
                  SdkDecode(Bytes{0xE8, 0x03, 0, 0, 1, 0, 0, 0, 0},
                            [&](IDecoder& d) { d.ReadEncodeableArray(&claimed, &CTestInner::Type, nullptr); });
              }),
              OpcUa_BadDecodingError);
    EXPECT_LE(claimed.capacity(), 16u);
}

// A variant array is read into the variant itself: when its bytes fail,
// the variant is left empty, not holding part of the array or its old value.
TEST(DecoderLimitsTest, VariantWhoseArrayFailsIsLeftEmpty) {
    const Bytes cases[] = {
        {0x8A, 3, 0, 0, 0, 0, 0, 0xC0, 0x3F, 0, 0, 0, 0x40},                 // Float array, 2 of 3
        {0x8C, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 5, 0, 0, 0, 'b'},                // String array, cut
        {0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0},  // 2 elements, dimensions [3]
    };
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(Hex(bytes));
        CVariant v;
        v.SetInt32(5);
        EXPECT_EQ(ThrownStatus([&] { SdkDecode(bytes, [&](IDecoder& d) { d.ReadVariant(&v, nullptr); }); }),
                  OpcUa_BadDecodingError);
        EXPECT_TRUE(v.IsEmpty());
    }
}

TEST(DecoderLimitsTest, EncodingByteFormsAndTheWriterSide) {
    // 0x46: the matrix bit without the array bit is a scalar.
    CVariant v;
    SdkDecode(Bytes{0x46, 5, 0, 0, 0}, [&](IDecoder& d) { d.ReadVariant(&v, nullptr); });
    EXPECT_EQ(v.GetArrayType(), ArrayKind_Scalar);
    EXPECT_EQ(v.GetInt32(), 5);

    // Picoseconds without time stamps, and the SDK's DateTime 0 on the wire.
    CDataValue picoseconds;
    picoseconds.SourcePicoseconds = 5;
    picoseconds.ServerPicoseconds = 7;
    EXPECT_EQ(Hex(SdkEncode([&](IEncoder& e, int32_t* size) { e.WriteDataValue(&picoseconds, nullptr, size); })),
              "3005000700");
    CDataValue read;
    SdkDecode(Bytes{0x04, 0, 0, 0, 0, 0, 0, 0, 0}, [&](IDecoder& d) { d.ReadDataValue(&read, nullptr); });
    EXPECT_EQ(DateTimeToTicks(read.SourceTimestamp), -116444736000000000LL);

    // A value built deeper than the limit is refused when written, too.
    RunningStack stack(1000, 20);
    CVariant deep;
    deep.SetInt32(1);
    for (int i = 0; i < 30; ++i) {
        CVariant outer;
        outer.SetContainer(BuiltInArray<CVariant>{deep});
        deep = std::move(outer);
    }
    EXPECT_EQ(
        ThrownStatus([&] { SdkEncode([&](IEncoder& e, int32_t* size) { e.WriteVariant(&deep, nullptr, size); }); }),
        OpcUa_BadEncodingLimitsExceeded);

    // A variant of a type it cannot hold: the encoding byte is written first.
    CVariant diagnostics;
    diagnostics.SetContainer(BuiltInArray<CDiagnosticInfo>(1));
    EXPECT_EQ(ThrownStatus(
                  [&] { SdkEncode([&](IEncoder& e, int32_t* size) { e.WriteVariant(&diagnostics, nullptr, size); }); }),
              OpcUa_BadEncodingError);
}

}  // namespace
}  // namespace pexol::test::encoding
