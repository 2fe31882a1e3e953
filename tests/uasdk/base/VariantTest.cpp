/*
 * Exercises CVariant from the outside: storing and reading built-in types, copying, moving,
 * comparing, text output, duration conversion and very deep nesting. Tables drive much of it.
 * ScalarCases feeds the parameterized tests, StorageCases feeds the copy, move and vector tests,
 * and the getter tables let loops call a typed getter by its type id. A case holds setter lambdas,
 * so a test can build equal variants independently instead of copying one from another. Errors are
 * read through CodeOf, where 0 means that nothing was thrown. The tables are constant and shared;
 * the variants are local to a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/base/ValueTestSupport.h"
#include "tests/uasdk/base/RecordingTrace.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua {
namespace {

// Goes through the stream operator, so the expected strings in the tables pin the exact narrow
// output, spaces included.
std::string Text(const CVariant& value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

using Test::CodeOf;

// One typed scalar getter per built-in type 1..23, indexed by type id.
const std::vector<std::function<void(const CVariant&)>>& ScalarGetters() {
    // Slot 0 is a null function, because type ids start at 1; calling it would throw
    // std::bad_function_call. Loops over this table must start at 1, and the order of the entries
    // must follow the type ids.
    static const std::vector<std::function<void(const CVariant&)>> getters = {
        nullptr,
        [](const CVariant& v) { v.GetBoolean(); },
        [](const CVariant& v) { v.GetSByte(); },
        [](const CVariant& v) { v.GetByte(); },
        [](const CVariant& v) { v.GetInt16(); },
        [](const CVariant& v) { v.GetUInt16(); },
        [](const CVariant& v) { v.GetInt32(); },
        [](const CVariant& v) { v.GetUInt32(); },
        [](const CVariant& v) { v.GetInt64(); },
        [](const CVariant& v) { v.GetUInt64(); },
        [](const CVariant& v) { v.GetFloat(); },
        [](const CVariant& v) { v.GetDouble(); },
        [](const CVariant& v) { v.GetString(); },
        [](const CVariant& v) { v.GetDateTime(); },
        [](const CVariant& v) { v.GetGuid(); },
        [](const CVariant& v) { v.GetByteString(); },
        [](const CVariant& v) { v.GetXmlElement(); },
        [](const CVariant& v) { v.GetNodeId(); },
        [](const CVariant& v) { v.GetExpandedNodeId(); },
        [](const CVariant& v) { v.GetStatusCode(); },
        [](const CVariant& v) { v.GetQualifiedName(); },
        [](const CVariant& v) { v.GetLocalizedText(); },
        [](const CVariant& v) { v.GetExtensionObject(); },
        [](const CVariant& v) { v.GetDataValue(); },
    };
    return getters;
}

// One typed array getter per built-in type 1..24, indexed by type id.
const std::vector<std::function<size_t(const CVariant&)>>& ArrayGetters() {
    // Returning the size forces the lambda to use the array it got and gives the caller something
    // to check. This table runs one slot further than ScalarGetters, to the Variant type, which
    // has an array getter here but no scalar one.
    static const std::vector<std::function<size_t(const CVariant&)>> getters = {
        nullptr,
        [](const CVariant& v) { return v.GetBooleanArray().size(); },
        [](const CVariant& v) { return v.GetSByteArray().size(); },
        [](const CVariant& v) { return v.GetByteArray().size(); },
        [](const CVariant& v) { return v.GetInt16Array().size(); },
        [](const CVariant& v) { return v.GetUInt16Array().size(); },
        [](const CVariant& v) { return v.GetInt32Array().size(); },
        [](const CVariant& v) { return v.GetUInt32Array().size(); },
        [](const CVariant& v) { return v.GetInt64Array().size(); },
        [](const CVariant& v) { return v.GetUInt64Array().size(); },
        [](const CVariant& v) { return v.GetFloatArray().size(); },
        [](const CVariant& v) { return v.GetDoubleArray().size(); },
        [](const CVariant& v) { return v.GetStringArray().size(); },
        [](const CVariant& v) { return v.GetDateTimeArray().size(); },
        [](const CVariant& v) { return v.GetGuidArray().size(); },
        [](const CVariant& v) { return v.GetByteStringArray().size(); },
        [](const CVariant& v) { return v.GetXmlElementArray().size(); },
        [](const CVariant& v) { return v.GetNodeIdArray().size(); },
        [](const CVariant& v) { return v.GetExpandedNodeIdArray().size(); },
        [](const CVariant& v) { return v.GetStatusCodeArray().size(); },
        [](const CVariant& v) { return v.GetQualifiedNameArray().size(); },
        [](const CVariant& v) { return v.GetLocalizedTextArray().size(); },
        [](const CVariant& v) { return v.GetExtensionObjectArray().size(); },
        [](const CVariant& v) { return v.GetDataValueArray().size(); },
        [](const CVariant& v) { return v.GetVariantArray().size(); },
    };
    return getters;
}

// The fields are picked to show padding in the text: Data2 of 0x5 comes out as " 5" with a space,
// while the bytes of Data4 are zero-filled, as in "0001".
CGuid SampleGuid() { return Test::MakeGuid(0x12345678, 0x5, 0xabcd, {0, 1, 2, 3, 4, 5, 6, 0xff}); }

// The type id stays at its default, and the three-byte body is what the case's check looks for.
CExtensionObject BinaryExtensionObject() {
    CExtensionObject object;
    object.SetBinaryBody(std::make_shared<CByteString>(CByteString{1, 2, 3}));
    return object;
}

// Value must hold something. Comparing two DataValues whose Value is empty throws BadTypeMismatch,
// as CompareOfEmptyValuesThrows shows, and the table expects a copy to compare as 0.
CDataValue SampleDataValue() {
    CDataValue value;
    value.Value.SetInt32(7);
    return value;
}

// One row of the scalar table: how to store a value, how to recognise it again, and what Compare
// and the text output must give for it.
struct ScalarCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and use
    // only characters that gtest accepts there.
    const char* name;
    // Also the index of the row's own getter in ScalarGetters, which is how the mismatch test
    // knows which getter to leave out.
    int32_t builtInType;
    std::function<void(CVariant&)> set;
    // Checks the value through the type's own getter.
    std::function<void(const CVariant&)> check;
    // Compare of a copy with its source: 0, except where the rules say otherwise.
    int32_t copyCompare;
    // Non-ASCII characters are expected as UTF-8, so U+00FC appears as the bytes c3 bc.
    std::string text;
};

// Covers type ids 1 to 23, with Float and Double appearing twice because NaN follows its own rule:
// a copy of it compares as 1, not 0. The expected String text is split before its last "e" because
// a hex escape takes in as many hex digits as follow, so \x9f and "e" in one literal would merge.
// A new row is picked up by both parameterized tests.
const std::vector<ScalarCase>& ScalarCases() {
    static const std::vector<ScalarCase> cases = {
        {"Boolean", 1, [](CVariant& v) { v.SetBoolean(true); }, [](const CVariant& v) { EXPECT_TRUE(v.GetBoolean()); },
         0, "true"},
        {"SByte", 2, [](CVariant& v) { v.SetSByte(-5); }, [](const CVariant& v) { EXPECT_EQ(v.GetSByte(), -5); }, 0,
         "-5"},
        {"Byte", 3, [](CVariant& v) { v.SetByte(200); }, [](const CVariant& v) { EXPECT_EQ(v.GetByte(), 200); }, 0,
         "200"},
        {"Int16", 4, [](CVariant& v) { v.SetInt16(-300); }, [](const CVariant& v) { EXPECT_EQ(v.GetInt16(), -300); }, 0,
         "-300"},
        {"UInt16", 5, [](CVariant& v) { v.SetUInt16(60000); },
         [](const CVariant& v) { EXPECT_EQ(v.GetUInt16(), 60000); }, 0, "60000"},
        {"Int32", 6, [](CVariant& v) { v.SetInt32(std::numeric_limits<int32_t>::min()); },
         [](const CVariant& v) { EXPECT_EQ(v.GetInt32(), std::numeric_limits<int32_t>::min()); }, 0, "-2147483648"},
        {"UInt32", 7, [](CVariant& v) { v.SetUInt32(0xFFFFFFFFu); },
         [](const CVariant& v) { EXPECT_EQ(v.GetUInt32(), 0xFFFFFFFFu); }, 0, "4294967295"},
        {"Int64", 8, [](CVariant& v) { v.SetInt64(-9000000000); },
         [](const CVariant& v) { EXPECT_EQ(v.GetInt64(), -9000000000); }, 0, "-9000000000"},
        {"UInt64", 9, [](CVariant& v) { v.SetUInt64(0xFFFFFFFFFFFFFFFFull); },
         [](const CVariant& v) { EXPECT_EQ(v.GetUInt64(), 0xFFFFFFFFFFFFFFFFull); }, 0, "18446744073709551615"},
        {"Float", 10, [](CVariant& v) { v.SetFloat(1.5f); }, [](const CVariant& v) { EXPECT_EQ(v.GetFloat(), 1.5f); },
         0, "1.5"},
        {"Double", 11, [](CVariant& v) { v.SetDouble(2.25); },
         [](const CVariant& v) { EXPECT_EQ(v.GetDouble(), 2.25); }, 0, "2.25"},
        {"DoubleNaN", 11, [](CVariant& v) { v.SetDouble(std::numeric_limits<double>::quiet_NaN()); },
         [](const CVariant& v) { EXPECT_TRUE(std::isnan(v.GetDouble())); }, 1, "nan"},
        {"FloatNaN", 10, [](CVariant& v) { v.SetFloat(std::numeric_limits<float>::quiet_NaN()); },
         [](const CVariant& v) { EXPECT_TRUE(std::isnan(v.GetFloat())); }, 1, "nan"},
        {"String", 12, [](CVariant& v) { v.SetString(L"Gr\u00fc\u00dfe"); },
         [](const CVariant& v) { EXPECT_EQ(v.GetString(), L"Gr\u00fc\u00dfe"); }, 0,
         "Gr\xc3\xbc\xc3\x9f"
         "e"},
        {"DateTime", 13, [](CVariant& v) { v.SetDateTime(DateTimeFromTicks(0)); },
         [](const CVariant& v) { EXPECT_EQ(DateTimeToTicks(v.GetDateTime()), 0); }, 0, "1970.01.01 00:00:00.000"},
        {"Guid", 14, [](CVariant& v) { v.SetGuid(SampleGuid()); },
         [](const CVariant& v) { EXPECT_EQ(v.GetGuid(), SampleGuid()); }, 0, "12345678. 5.abcd.00010203040506ff"},
        {"ByteString", 15,
         [](CVariant& v) {
             // 0x0A shows that bytes below 0x10 are padded with a space rather than a zero: the
             // text has " a" after the separating space.
             v.SetByteString(CByteString{0x41, 0x0A, 0xFF});
         },
         [](const CVariant& v) {
             // The extra parentheses keep the preprocessor from splitting the macro argument at
             // the commas inside the braces.
             EXPECT_EQ(v.GetByteString(), (CByteString{0x41, 0x0A, 0xFF}));
         },
         0, "{CByteString 3 Bytes 41  a ff}"},
        {"XmlElement", 16,
         [](CVariant& v) {
             // The element is given as raw bytes, and its text is the same hex dump as for a
             // ByteString: '<' is 3c, 'a' is 61.
             v.SetXmlElement(CXmlElement{'<', 'a', '/', '>'});
         },
         [](const CVariant& v) { EXPECT_EQ(v.GetXmlElement().size(), 4u); }, 0, "{CByteString 4 Bytes 3c 61 2f 3e}"},
        {"NodeId", 17, [](CVariant& v) { v.SetNodeId(CNodeId(2, 300)); },
         [](const CVariant& v) { EXPECT_EQ(v.GetNodeId(), CNodeId(2, 300)); }, 0, "2 : 300"},
        {"ExpandedNodeId", 18, [](CVariant& v) { v.SetExpandedNodeId(CExpandedNodeId(CNodeId(0, 85), L"urn:x", 3)); },
         [](const CVariant& v) { EXPECT_EQ(v.GetExpandedNodeId().GetServerIndex(), 3u); }, 0, "0 : 85 : urn:x : 3"},
        {"StatusCode", 19, [](CVariant& v) { v.SetStatusCode(CStatusCode(0x80AB0000)); },
         [](const CVariant& v) { EXPECT_EQ(v.GetStatusCode().GetCode(), 0x80AB0000u); }, 0,
         "BadInvalidArgument, One or more arguments are invalid."},
        {"QualifiedName", 20, [](CVariant& v) { v.SetQualifiedName(CQualifiedName(1, L"Name")); },
         [](const CVariant& v) { EXPECT_EQ(v.GetQualifiedName().GetName(), L"Name"); }, 0, "1 : Name"},
        {"LocalizedText", 21, [](CVariant& v) { v.SetLocalizedText(CLocalizedText(L"en", L"Hello")); },
         [](const CVariant& v) { EXPECT_EQ(v.GetLocalizedText().GetText(), L"Hello"); }, 0, "en : Hello"},
        // Two ExtensionObjects are never equal, not even a copy and its source.
        {"ExtensionObject", 22, [](CVariant& v) { v.SetExtensionObject(BinaryExtensionObject()); },
         [](const CVariant& v) { EXPECT_EQ(v.GetExtensionObject().GetBinaryBody()->size(), 3u); }, -1,
         "{CExtensionObject: TypeId  : 0 }{CExtensionObject - empty}"},
        {"DataValue", 23, [](CVariant& v) { v.SetDataValue(SampleDataValue()); },
         [](const CVariant& v) { EXPECT_EQ(v.GetDataValue().Value.GetInt32(), 7); }, 0,
         "{CDataValue: Value 7, StatusCode Good, Source 1970.01.01 00:00:00.000.0, Server 1970.01.01 "
         "00:00:00.000.0}"},
    };
    return cases;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ScalarCase.
// Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ScalarCase& c, std::ostream* stream) { *stream << c.name; }

// Carries no state of its own; it only binds the tests below to a ScalarCase parameter.
class VariantScalarTest : public testing::TestWithParam<ScalarCase> {};

// Takes one value through its whole life. The row's check is repeated after each transfer, so a
// value that is lost or altered shows up at the step that caused it.
TEST_P(VariantScalarTest, SetGetCopyMoveCompareAndText) {
    const ScalarCase& c = GetParam();
    CVariant value;
    c.set(value);
    EXPECT_EQ(value.GetBuiltInType(), c.builtInType);
    EXPECT_EQ(value.GetArrayType(), ArrayKind_Scalar);
    // The ranks expected in these tests are -1 for a scalar, 1 for an array and 0 for a matrix.
    EXPECT_EQ(value.GetValueRank(), -1);
    EXPECT_TRUE(value.GetArrayDimensions().empty());
    c.check(value);
    EXPECT_EQ(Text(value), c.text);

    const CVariant copy(value);
    c.check(copy);
    // Compares the exact result, not just its sign: NaN rows expect 1 and the ExtensionObject row
    // expects -1, even though the copy holds the same content.
    EXPECT_EQ(copy.Compare(value), c.copyCompare);
    EXPECT_EQ(Text(copy), c.text);

    CVariant assigned;
    // Gives the target a value of its own first, so the assignment has to replace something
    // instead of filling an empty variant.
    assigned.SetInt32(1);
    assigned = value;
    c.check(assigned);

    CVariant moved(std::move(assigned));
    c.check(moved);
    // A moved-from variant must be empty. This is stricter than the valid but unspecified state
    // that standard library types usually promise.
    EXPECT_TRUE(assigned.IsEmpty());
    CVariant moveAssigned;
    // The string makes MoveAssign replace a value of another type, except in the String row, where
    // the types match.
    moveAssigned.SetString(L"old");
    moveAssigned.MoveAssign(moved);
    c.check(moveAssigned);
    EXPECT_TRUE(moved.IsEmpty());
}

TEST_P(VariantScalarTest, EveryOtherGetterThrowsInvalidTypeAndChangesNothing) {
    const ScalarCase& c = GetParam();
    CVariant value;
    c.set(value);
    // Starts at 1 to step over the null slot of the getter table.
    for (int32_t type = 1; type <= BuiltInType_DataValue; ++type) {
        if (type == c.builtInType)
            continue;
        // A getter that wrongly answered would make CodeOf return 0, which differs from the
        // expected code; the streamed type id then names the getter.
        EXPECT_EQ(CodeOf([&] { ScalarGetters()[type](value); }), OpcUa_BadTypeMismatch) << type;
    }
    // Nothing is skipped here, because a scalar does not answer even the array getter of its own
    // type: an Int32 scalar refuses GetInt32Array.
    for (int32_t type = 1; type <= BuiltInType_Variant; ++type)
        EXPECT_EQ(CodeOf([&] { ArrayGetters()[type](value); }), OpcUa_BadTypeMismatch) << type;
    EXPECT_EQ(CodeOf([&] { value.GetMatrix(); }), OpcUa_BadTypeMismatch);
    // Runs after all the refused calls, to show that a failed getter neither converts nor clears
    // the value.
    EXPECT_EQ(value.GetBuiltInType(), c.builtInType);
    c.check(value);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, VariantScalarTest, testing::ValuesIn(ScalarCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VariantTest, InvalidTypeMessageIsTheStatusTextAndTheDetailGoesToTheTrace) {
    // Must be in place before the getter throws, since the lines it collects are examined
    // afterwards.
    pexol::test::ScopedRecordingTrace trace;
    CVariant value;
    value.SetInt32(1);
    try {
        value.GetDouble();
        // Reached only if GetDouble returns normally; it records the failure and leaves the test.
        FAIL();
    } catch (const CInvalidTypeException& e) {
        // CodeOf sees only the CStatusCodeException base, so this test catches the narrower class
        // to pin the type that is thrown as well as its code.
        EXPECT_EQ(e.GetStatusCode(), 0x80740000u);
        EXPECT_STREQ(e.what(),
                     "The value supplied for the attribute is not of the same type as the attribute's value.");
    }
    const auto lines = trace->lines();
    // An ASSERT, not an EXPECT, because the next check indexes lines[0] and must not run on an
    // empty list.
    ASSERT_EQ(lines.size(), 1u);
    // The trace line carries the same text as what(), then the code in hex and the detail "Invalid
    // type", which the exception message itself leaves out.
    EXPECT_EQ(lines[0].text,
              L"EXCEPTION: The value supplied for the attribute is not of the same type as the "
              L"attribute's value. (0x80740000), Invalid type\n");
}

// Pairs each array type with all the array getters, so related types are kept apart too: an array
// of Byte does not answer as an array of SByte.
TEST(VariantTest, ArrayGetterOfEachTypeAndTheOthersThrow) {
    for (int32_t type = 1; type <= BuiltInType_Variant; ++type) {
        CVariant value;
        if (type == BuiltInType_Variant)
            value.SetContainer(BuiltInArray<CVariant>(std::vector<CVariant>(2)));
        else
            value.SetDefaultValue(CNodeId(0, static_cast<uint32_t>(type)), 1);
        // Stops the test if the setup produced another type, since the remaining checks would then
        // be meaningless.
        ASSERT_EQ(value.GetBuiltInType(), type);
        EXPECT_EQ(value.GetValueRank(), 1);
        // The one dimension is reported as 0 for the two-element Variant array as well as for the
        // empty ones, so the element count has to come from the array's size and not from here.
        EXPECT_EQ(value.GetArrayDimensions(), BuiltInArray<uint32_t>(std::vector<uint32_t>{0}));
        EXPECT_EQ(ArrayGetters()[type](value), type == BuiltInType_Variant ? 2u : 0u);
        for (int32_t other = 1; other <= BuiltInType_Variant; ++other) {
            if (other != type) {
                EXPECT_EQ(CodeOf([&] { ArrayGetters()[other](value); }), OpcUa_BadTypeMismatch);
            }
        }
        // ScalarGetters ends at DataValue; without this guard the Variant round would index past
        // the end of the vector.
        if (type <= BuiltInType_DataValue) {
            EXPECT_EQ(CodeOf([&] { ScalarGetters()[type](value); }), OpcUa_BadTypeMismatch);
        }
        EXPECT_EQ(CodeOf([&] { value.GetMatrix(); }), OpcUa_BadTypeMismatch);
        EXPECT_EQ(Text(value), "");  // arrays have no narrow text
    }
}

TEST(VariantTest, MatrixKeepsItsDimensionsAndOnlyMatrixGettersAnswer) {
    BuiltInMatrix<int32_t> matrix;
    // The elements are stored flat and the shape is set separately; 2 by 3 matches the six values.
    matrix.assign({1, 2, 3, 4, 5, 6});
    matrix.SetDimensions(BuiltInArray<uint32_t>(std::vector<uint32_t>{2, 3}));
    CVariant value;
    value.SetContainer(matrix);
    matrix.SetDimensions(BuiltInArray<uint32_t>(std::vector<uint32_t>{6}));  // the variant holds its own copy

    EXPECT_EQ(value.GetArrayType(), ArrayKind_Matrix);
    EXPECT_EQ(value.GetValueRank(), 0);
    EXPECT_EQ(value.GetArrayDimensions(), BuiltInArray<uint32_t>(std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(value.GetMatrix().GetBuiltInType(), BuiltInType_Int32);
    // The element type matches, but a matrix does not pass for a one-dimensional array. The next
    // check is the reverse: the right shape with the wrong element type.
    EXPECT_EQ(CodeOf([&] { value.GetInt32Array(); }), OpcUa_BadTypeMismatch);
    EXPECT_EQ(CodeOf([&] { value.GetVariantMatrix(); }), OpcUa_BadTypeMismatch);

    const CVariant copy(value);
    EXPECT_EQ(copy.Compare(value), 0);
    EXPECT_EQ(copy.GetArrayDimensions(), value.GetArrayDimensions());

    CVariant variants;
    // A matrix that was never given a shape is accepted and reports no dimensions.
    variants.SetContainer(BuiltInMatrix<CVariant>());
    EXPECT_EQ(variants.GetVariantMatrix().GetDimensionCount(), 0u);
}

TEST(VariantTest, SettingAScalarOverAnArrayFreesTheArray) {
    CVariant value;
    value.SetContainer(BuiltInArray<std::wstring>(std::vector<std::wstring>{L"a", L"b"}));
    value.SetDouble(3.0);
    EXPECT_EQ(value.GetArrayType(), ArrayKind_Scalar);
    EXPECT_EQ(value.GetDouble(), 3.0);
}

// The argument may refer to storage inside the variant being changed, so a setter has to take the
// new value before it releases the old one.
TEST(VariantTest, ValuesTakenFromThemselvesSurvive) {
    CVariant value;
    value.SetNodeId(CNodeId(3, 7));
    value.SetNodeId(value.GetNodeId());
    EXPECT_EQ(value.GetNodeId(), CNodeId(3, 7));

    value.SetContainer(BuiltInArray<int32_t>(std::vector<int32_t>{1, 2}));
    value.SetContainer(value.GetInt32Array());
    EXPECT_EQ(value.GetInt32Array().size(), 2u);

    // A variant assigned from a variant nested inside it.
    value.SetContainer(BuiltInArray<CVariant>(std::vector<CVariant>(1)));
    value.GetVariantArray()[0].SetString(L"inner");
    // Here the nested value is first copied into a temporary, so it no longer depends on the array
    // that the assignment releases.
    value = CVariant(value.GetVariantArray()[0]);
    EXPECT_EQ(value.GetString(), L"inner");
    value.SetContainer(BuiltInArray<CVariant>(std::vector<CVariant>(1)));
    value.GetVariantArray()[0].SetString(L"inner");
    // The harder form: the source is an element of the array that the target owns. Its content
    // must be taken out before that array is destroyed, because the element goes with it.
    value.MoveAssign(value.GetVariantArray()[0]);
    EXPECT_EQ(value.GetString(), L"inner");

    value = value;  // NOLINT: self-assignment keeps the value
    EXPECT_EQ(value.GetString(), L"inner");
}

// Values the variant holds in itself and values on the heap, strings on
// both sides of what std::wstring keeps without a buffer (3 characters).
struct StorageCase {
    // Shown through SCOPED_TRACE, so a failure inside the nested loops names its case.
    const char* name;
    std::function<void(CVariant&)> set;
};

// Uses a string identifier, unlike the numeric NodeId in ScalarCases, so that a copy has text to
// duplicate.
CNodeId TextNodeId() {
    CNodeId id;
    id.SetNamespaceIndex(2);
    id.SetString(L"Pump.Speed");
    return id;
}

// Users of this table expect two variants built by the same setter to compare as 0. That rules out
// NaN and ExtensionObject values, which never compare equal, and DataValues with an empty Value,
// for which Compare throws.
const std::vector<StorageCase>& StorageCases() {
    static const std::vector<StorageCase> cases = {
        {"Int32", [](CVariant& v) { v.SetInt32(-7); }},
        {"Guid", [](CVariant& v) { v.SetGuid(SampleGuid()); }},
        {"EmptyString", [](CVariant& v) { v.SetString(L""); }},
        {"StringOf3", [](CVariant& v) { v.SetString(L"abc"); }},
        {"StringOf4", [](CVariant& v) { v.SetString(L"abcd"); }},
        {"StringOf17", [](CVariant& v) { v.SetString(L"v0000000000000002"); }},
        {"NodeIdOfText", [](CVariant& v) { v.SetNodeId(TextNodeId()); }},
        {"ByteString",
         [](CVariant& v) {
             v.SetByteString(CByteString{1, 2, 3});
         }},
        {"QualifiedName", [](CVariant& v) { v.SetQualifiedName(CQualifiedName(1, L"Name")); }},
        {"DataValueOfString",
         [](CVariant& v) {
             CDataValue value;
             value.Value.SetString(L"inner text");
             v.SetDataValue(value);
         }},
        {"StringArray",
         [](CVariant& v) {
             v.SetContainer(
                 BuiltInArray<std::wstring>(std::vector<std::wstring>{L"a", L"", L"a text past the buffer"}));
         }},
        {"FloatArray",
         [](CVariant& v) {
             v.SetContainer(BuiltInArray<float>(std::vector<float>{1.5f, 2.5f}));
         }},
        {"VariantArray",
         [](CVariant& v) {
             v.SetContainer(BuiltInArray<CVariant>(std::vector<CVariant>(2)));
             // The elements are filled after SetContainer, through the array that the variant
             // itself now holds.
             v.GetVariantArray()[0].SetInt32(1);
             v.GetVariantArray()[1].SetString(L"nested text");
         }},
        {"Int32Matrix",
         [](CVariant& v) {
             BuiltInMatrix<int32_t> matrix;
             matrix.assign({1, 2, 3, 4});
             matrix.SetDimensions(BuiltInArray<uint32_t>(std::vector<uint32_t>{2, 2}));
             v.SetContainer(matrix);
         }},
    };
    return cases;
}

// Tries all pairs of the 14 storage cases, 196 in total, so a value of one kind replaces one of
// every listed kind, including its own.
TEST(VariantTest, InlineAndHeapValuesCopyMoveAndReplaceEachOther) {
    for (const StorageCase& from : StorageCases()) {
        SCOPED_TRACE(from.name);
        // Built by the setter and not copied from source, so it stays a sound yardstick even if a
        // copy were to share or damage the source's storage.
        CVariant reference;
        from.set(reference);
        CVariant source;
        from.set(source);

        CVariant copy(source);
        EXPECT_EQ(copy.Compare(reference), 0);
        CVariant moved(std::move(copy));
        EXPECT_TRUE(copy.IsEmpty());
        EXPECT_EQ(moved.Compare(reference), 0);

        for (const StorageCase& to : StorageCases()) {
            SCOPED_TRACE(to.name);
            CVariant assigned;
            to.set(assigned);
            assigned = source;
            EXPECT_EQ(assigned.Compare(reference), 0);

            // A spare copy to move from; source itself must stay intact for the next round.
            CVariant taken(source);
            CVariant target;
            to.set(target);
            target.MoveAssign(taken);
            EXPECT_TRUE(taken.IsEmpty());
            EXPECT_EQ(target.Compare(reference), 0);
            // Assigning an empty variant is how a held value is cleared.
            target = CVariant();
            EXPECT_TRUE(target.IsEmpty());
        }
        // By now source has been copied 29 times: once before the loop and twice for each of the
        // 14 targets.
        EXPECT_EQ(source.Compare(reference), 0);
    }
}

TEST(VariantTest, CopiesOfStringsAndStringArraysAreTheirOwn) {
    // The lengths 3, 4 and 300 fall on both sides of the three-character limit named above
    // StorageCase.
    for (const std::wstring& text : {std::wstring(L"abc"), std::wstring(L"abcd"), std::wstring(300, L'x')}) {
        SCOPED_TRACE(text.size());
        CVariant source;
        source.SetString(text);
        CVariant copy(source);
        // Appending through the returned reference edits the copy in place, and would show in
        // source if they shared a buffer. For "abc" it also takes the string from 3 to 4
        // characters.
        copy.GetString() += L"!";
        EXPECT_EQ(source.GetString(), text);
        EXPECT_EQ(copy.GetString(), text + L"!");

        // A value taken from the variant it replaces.
        source.SetString(source.GetString());
        EXPECT_EQ(source.GetString(), text);
    }

    CVariant strings;
    strings.SetContainer(BuiltInArray<std::wstring>(std::vector<std::wstring>{L"ab", L"a text past the buffer"}));
    CVariant copy(strings);
    // Changes one element and then the length, to show that neither the strings nor the array are
    // shared with the original.
    copy.GetStringArray()[0] += L"c";
    copy.GetStringArray().push_back(L"more");
    EXPECT_EQ(strings.GetStringArray(),
              BuiltInArray<std::wstring>(std::vector<std::wstring>{L"ab", L"a text past the buffer"}));
    strings.SetContainer(strings.GetStringArray());
    EXPECT_EQ(strings.GetStringArray().size(), 2u);
    CVariant moved(std::move(copy));
    EXPECT_EQ(moved.GetStringArray(),
              BuiltInArray<std::wstring>(std::vector<std::wstring>{L"abc", L"a text past the buffer", L"more"}));
}

// A vector of variants moves every element each time it grows.
TEST(VariantTest, VariantsKeepTheirValuesThroughAGrowingVector) {
    // No reserve call, so the vector reallocates several times on the way to 300. std::vector
    // moves its elements only if their move constructor is noexcept and copies them otherwise; the
    // values must survive either way.
    std::vector<CVariant> values;
    for (int i = 0; i < 300; ++i) {
        const StorageCase& c = StorageCases()[static_cast<size_t>(i) % StorageCases().size()];
        // The reference from emplace_back is used at once, because the next growth may invalidate
        // it.
        c.set(values.emplace_back());
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // Repeats the index rule of the filling loop to find the expected value: element 299 gives
        // 299 % 14 = 5, the StringOf17 case.
        const StorageCase& c = StorageCases()[i % StorageCases().size()];
        SCOPED_TRACE(c.name);
        CVariant expected;
        c.set(expected);
        EXPECT_EQ(values[i].Compare(expected), 0);
    }
}

// One comparison rule: two setters and the expected sign of the first value against the second.
struct CompareCase {
    const char* name;
    std::function<void(CVariant&)> a;
    std::function<void(CVariant&)> b;
    int32_t sign;  // of a.Compare(b)
};

TEST(VariantTest, CompareRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Several rows catch shortcuts. Subtracting 1 from the Int32 minimum would overflow, and 1 <<
    // 63 read as signed would be negative. NaN gives 1 from either side, so Compare is no valid
    // sort order for it. Type ids decide before values: Int32 (6) is below Double (11), though
    // 1000 exceeds -1. U+1F600 starts with the UTF-16 unit D83D and so sorts below FFFD, although
    // its code point is higher.
    const std::vector<CompareCase> cases = {
        {"Int32MinBelowOne", [](CVariant& v) { v.SetInt32(std::numeric_limits<int32_t>::min()); },
         [](CVariant& v) { v.SetInt32(1); }, -1},
        {"UInt32MaxAboveZero", [](CVariant& v) { v.SetUInt32(0xFFFFFFFF); }, [](CVariant& v) { v.SetUInt32(0); }, 1},
        {"UInt64ByUnsignedValue", [](CVariant& v) { v.SetUInt64(1ull << 63); }, [](CVariant& v) { v.SetUInt64(1); }, 1},
        {"SByteSigned", [](CVariant& v) { v.SetSByte(-1); }, [](CVariant& v) { v.SetSByte(1); }, -1},
        {"ByteUnsigned", [](CVariant& v) { v.SetByte(255); }, [](CVariant& v) { v.SetByte(1); }, 1},
        {"NaNAboveNumber", [nan](CVariant& v) { v.SetDouble(nan); }, [](CVariant& v) { v.SetDouble(1e300); }, 1},
        {"NumberAgainstNaN", [](CVariant& v) { v.SetDouble(1.0); }, [nan](CVariant& v) { v.SetDouble(nan); }, 1},
        {"TypesByIdAlone", [](CVariant& v) { v.SetInt32(1000); }, [](CVariant& v) { v.SetDouble(-1.0); }, -1},
        {"ScalarBeforeArray", [](CVariant& v) { v.SetInt32(9); },
         [](CVariant& v) { v.SetContainer(BuiltInArray<int32_t>()); }, -1},
        {"ArraysByElements",
         [](CVariant& v) {
             v.SetContainer(BuiltInArray<int32_t>(std::vector<int32_t>{1, 2}));
         },
         [](CVariant& v) {
             // The first two elements match, so length decides: the shorter array is lower even
             // though the extra element is 0.
             v.SetContainer(BuiltInArray<int32_t>(std::vector<int32_t>{1, 2, 0}));
         },
         -1},
        {"StringsInUtf16Order", [](CVariant& v) { v.SetString(L"\U0001F600"); },
         [](CVariant& v) { v.SetString(L"\uFFFD"); }, -1},
        {"ExtensionObjectsNeverEqual", [](CVariant& v) { v.SetExtensionObject(CExtensionObject()); },
         [](CVariant& v) { v.SetExtensionObject(CExtensionObject()); }, -1},
        {"EmptyBeforeAnyValue", [](CVariant&) {}, [](CVariant& v) { v.SetBoolean(false); }, -1},
    };
    for (const CompareCase& c : cases) {
        CVariant a;
        CVariant b;
        c.a(a);
        c.b(b);
        const int32_t result = a.Compare(b);
        // Reduces the result to -1, 0 or 1, so a result of 5 becomes 1 - 0 = 1; only the sign
        // counts in this table.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.name;
    }
}

// One empty side is allowed and sorts first, as EmptyBeforeAnyValue shows; two empty sides are an
// error.
TEST(VariantTest, CompareOfEmptyValuesThrows) {
    EXPECT_EQ(CodeOf([] { CVariant().Compare(CVariant()); }), OpcUa_BadTypeMismatch);
    CVariant a;
    CVariant b;
    // These variants are not empty themselves, but the Value inside each DataValue is, and the
    // same error comes out of the nested comparison.
    a.SetDataValue(CDataValue());
    b.SetDataValue(CDataValue());
    EXPECT_EQ(CodeOf([&] { a.Compare(b); }), OpcUa_BadTypeMismatch);
}

TEST(VariantTest, VariantToDuration) {
    // Returns the result as a count of 100-nanosecond ticks, 10000 to the millisecond.
    const auto duration = [](double milliseconds) {
        CVariant value;
        value.SetDouble(milliseconds);
        return VariantToDuration(value);
    };
    // The fraction of a millisecond is dropped before scaling: 1500.9 becomes 1500, times 10000 is
    // 15000000. Dropping goes toward zero, so -2.5 becomes -2 and gives -20000, not -30000.
    EXPECT_EQ(duration(1500.9), 15000000);
    EXPECT_EQ(duration(-2.5), -20000);
    EXPECT_EQ(CodeOf([&] { duration(std::numeric_limits<double>::quiet_NaN()); }), OpcUa_BadOutOfRange);
    EXPECT_EQ(CodeOf([&] { duration(std::numeric_limits<double>::infinity()); }), OpcUa_BadOutOfRange);
    // 1e16 still fits in 64 bits as milliseconds, but 1e16 * 10000 = 1e20 ticks is beyond the
    // signed maximum of about 9.2e18.
    EXPECT_EQ(CodeOf([&] { duration(1e16); }), OpcUa_BadOutOfRange);

    // Only a scalar Double is accepted. Another type or an array gives BadNotSupported, while a
    // Double with an unusable value gives BadOutOfRange.
    CVariant single;
    single.SetFloat(1500);
    EXPECT_EQ(CodeOf([&] { VariantToDuration(single); }), OpcUa_BadNotSupported);
    CVariant array;
    array.SetContainer(BuiltInArray<double>(std::vector<double>{1.0}));
    EXPECT_EQ(CodeOf([&] { VariantToDuration(array); }), OpcUa_BadNotSupported);
}

// Remote data decides how deep values nest; a hundred thousand levels must
// neither crash the destructor nor overflow the stack when copied, compared
// or written.
TEST(VariantTest, DeeplyNestedArraysAreReleasedAndRefusedBeyondTheLimit) {
    CVariant root;
    // Walks down into the storage owned by root, so root must not be moved or reassigned while the
    // chain is being built.
    CVariant* level = &root;
    for (int i = 0; i < 100000; ++i) {
        level->SetContainer(BuiltInArray<CVariant>(std::vector<CVariant>(1)));
        level = &level->GetVariantArray()[0];
    }
    level->SetInt32(1);

    EXPECT_EQ(CodeOf([&] { CVariant copy(root); }), OpcUa_BadEncodingLimitsExceeded);
    // Comparing root with itself is refused as well, so identity is no shortcut past the depth
    // limit.
    EXPECT_EQ(CodeOf([&] { root.Compare(root); }), OpcUa_BadEncodingLimitsExceeded);
    CVariant target;
    target.SetInt32(5);
    EXPECT_EQ(CodeOf([&] { target = root; }), OpcUa_BadEncodingLimitsExceeded);
    EXPECT_EQ(target.GetInt32(), 5);  // a failed copy leaves the target as it was
    // Moving does not walk the levels, so it succeeds where copying is refused. The whole chain is
    // then released when moved goes out of scope.
    CVariant moved(std::move(root));
    EXPECT_TRUE(root.IsEmpty());
}

// Unlike copying, text output does not throw on deep nesting; it writes "..." in place of the
// Value at which it stops.
TEST(VariantTest, DeeplyNestedDataValuesAreWrittenCutAndReleased) {
    CVariant root;
    CVariant* level = &root;
    for (int i = 0; i < 100000; ++i) {
        level->SetDataValue(CDataValue());
        level = &level->GetDataValue().Value;
    }
    level->SetInt32(1);
    const std::string text = Text(root);
    EXPECT_NE(text.find("{CDataValue: Value ...,"), std::string::npos);
    EXPECT_EQ(CodeOf([&] { CVariant copy(root); }), OpcUa_BadEncodingLimitsExceeded);
}

// Each round adds an array and a DataValue, so 100 rounds give 200 nested values of alternating
// kinds. The limit has to admit these and still refuse the 100000 levels of the tests above.
TEST(VariantTest, NestingWithinTheLimitCopiesAndCompares) {
    CVariant root;
    CVariant* level = &root;
    for (int i = 0; i < 100; ++i) {
        level->SetContainer(BuiltInArray<CVariant>(std::vector<CVariant>(1)));
        level = &level->GetVariantArray()[0];
        level->SetDataValue(CDataValue());
        level = &level->GetDataValue().Value;
    }
    level->SetString(L"deep");
    CVariant copy(root);
    EXPECT_EQ(copy.Compare(root), 0);
}

}  // namespace
}  // namespace Opc::Ua
