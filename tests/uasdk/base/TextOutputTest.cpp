// Text forms of built-in values, and the data-type defaults.
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/base/ValueTestSupport.h"
#include "tests/uasdk/base/TestEncodeable.h"
#include "uasdk/base/DataTypeBaseTypeMap.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua {
namespace {

using Test::CodeOf;

// One value with its expected text in both stream families. The value's type is hidden behind the
// two functions, so values of different types fit into one table.
struct TextCase {
    const char* name;
    // Writes the value into either family.
    std::function<void(std::ostream&)> narrow;
    // The wide counterpart, kept separate because the two families differ in more than character
    // type: byte strings are cut off at different lengths.
    std::function<void(std::wostream&)> wide;
    std::string narrowText;
    std::wstring wideText;
};

// Deduces T from the value and picks the stream operators for it at compile time. Each lambda
// keeps its own copy, so T must be copyable and the case may outlive the argument.
template <class T>
TextCase Case(const char* name, T value, std::string narrowText, std::wstring wideText) {
    return {name, [value](std::ostream& s) { s << value; }, [value](std::wostream& s) { s << value; },
            std::move(narrowText), std::move(wideText)};
}

// The first fields are one or two hex digits, to show that they are padded to a width (4, 2 and 2)
// with the fill character, while the last eight bytes are printed with leading zeros.
CGuid Guid() { return Test::MakeGuid(0xA, 0x5, 0x1F, {0x05, 0x00, 0xAB, 0x10, 0x01, 0x02, 0x03, 0xFF}); }

// Counts up from 0, so the text shows where the output stops: of 20 bytes the narrow form prints
// 16, up to f, and the wide form 8, up to 7.
CByteString Bytes(size_t count) {
    CByteString bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<uint8_t>(i));
    return bytes;
}

CNodeId StringNodeId() {
    CNodeId id;
    id.SetNamespaceIndex(2);
    id.SetString(L"Tag\u00e4");
    return id;
}

// The object's type id comes from the structure's type record: the text shows 5003, the binary
// encoding id, not 5001.
CExtensionObject TypedObject() {
    CExtensionObject object;
    object.SetEncodeable(std::make_shared<Test::CTestStructure>());
    return object;
}

// SourceTimestamp and ServerPicoseconds stay unset, so the text must show 1970.01.01 with the 5
// after it, and a server time followed by 0.
CDataValue DataValue() {
    CDataValue value;
    value.Value.SetInt32(12);
    value.StatusCode = CStatusCode(0x80AB0000);
    value.SourcePicoseconds = 5;
    // Ticks are 100 ns counted from 1970 here: 13350219301230000 / 10^7 is 1335021930.123 seconds.
    value.ServerTimestamp = DateTimeFromTicks(13350219301230000);  // 2012-04-21 15:25:30.123
    return value;
}

TEST(TextOutputTest, NarrowAndWideForms) {
    const std::vector<TextCase> cases = {
        Case("NumericNodeId", CNodeId(0, 85), "0 : 85", L"0 : 85"),
        Case("StringNodeId", StringNodeId(), "2 : Tag\xc3\xa4", L"2 : Tag\u00e4"),
        Case("NullNodeId", CNodeId(), "", L""),
        Case("ExpandedNull", CExpandedNodeId(), " : 0", L" : 0"),
        Case("ExpandedFull", CExpandedNodeId(CNodeId(1, 7), L"urn:a", 2), "1 : 7 : urn:a : 2", L"1 : 7 : urn:a : 2"),
        Case("Guid", Guid(), "   a. 5.1f.0500ab10010203ff", L"   a. 5.1f.0500ab10010203ff"),
        Case("ThreeBytes", CByteString{0x41, 0x0A, 0xFF}, "{CByteString 3 Bytes 41  a ff}",
             L"{CByteString 3 Bytes 41  a ff}"),
        Case("TwentyBytes", Bytes(20), "{CByteString 20 Bytes  0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f...}",
             L"{CByteString 20 Bytes  0  1  2  3  4  5  6  7...}"),
        Case("XmlElement", CXmlElement{'<', '/', '>'}, "{CByteString 3 Bytes 3c 2f 3e}",
             L"{CByteString 3 Bytes 3c 2f 3e}"),
        Case("Good", CStatusCode(0), "Good", L"Good"),
        Case("Bad", CStatusCode(0x80AB0000), "BadInvalidArgument, One or more arguments are invalid.",
             L"BadInvalidArgument, One or more arguments are invalid."),
        Case("BadWithDataValueInfo", CStatusCode(0x80AB0400),
             "BadInvalidArgument, One or more arguments are invalid. DataValueInfoType",
             L"BadInvalidArgument, One or more arguments are invalid. DataValueInfoType"),
        Case("GoodWithOverflow", CStatusCode(0x480), "Good DataValueInfoType Overflow",
             L"Good DataValueInfoType Overflow"),
        Case("Unknown", CStatusCode(0x81230000), "81230000, unknown status code", L"81230000, unknown status code"),
        Case("QualifiedName", CQualifiedName(3, L"Name"), "3 : Name", L"3 : Name"),
        Case("EmptyQualifiedName", CQualifiedName(), "0 : empty", L"0 : empty"),
        Case("LocalizedText", CLocalizedText(L"de", L"Gr\u00fc\u00dfe"),
             "de : Gr\xc3\xbc\xc3\x9f"
             "e",
             L"de : Gr\u00fc\u00dfe"),
        Case("TextOnly", CLocalizedText(L"", L"t"), "t", L"t"),
        Case("EmptyLocalizedText", CLocalizedText(), "", L""),
        Case("TickZero", DateTimeFromTicks(0), "1970.01.01 00:00:00.000", L"1970.01.01 00:00:00.000"),
        Case("LaterTime", DateTimeFromTicks(13350219301230000), "2012.04.21 15:25:30.123", L"2012.04.21 15:25:30.123"),
        Case("EmptyExtensionObject", CExtensionObject(), "{CExtensionObject: TypeId  : 0 }{CExtensionObject - empty}",
             L"{CExtensionObject: TypeId  : 0 }{CExtensionObject - empty}"),
        Case("TypedExtensionObject", TypedObject(),
             "{CExtensionObject: TypeId 0 : 5003 : 0 }{CExtensionObject: Type TestStructure}",
             L"{CExtensionObject: TypeId 0 : 5003 : 0 }{CExtensionObject: Type TestStructure}"),
        // The wide family has no variant text: the value part stays blank.
        Case("DataValue", DataValue(),
             "{CDataValue: Value 12, StatusCode BadInvalidArgument, One or more arguments are invalid., Source "
             "1970.01.01 00:00:00.000.5, Server 2012.04.21 15:25:30.123.0}",
             L"{CDataValue: Value , StatusCode BadInvalidArgument, One or more arguments are invalid., Source "
             L"1970.01.01 00:00:00.000.5, Server 2012.04.21 15:25:30.123.0}"),
    };
    for (const TextCase& c : cases) {
        // Fresh streams for each case, since some operators change the base of the stream they
        // write to.
        std::ostringstream narrow;
        c.narrow(narrow);
        EXPECT_EQ(narrow.str(), c.narrowText) << c.name;
        std::wostringstream wide;
        c.wide(wide);
        EXPECT_EQ(wide.str(), c.wideText) << c.name;
    }
}

TEST(TextOutputTest, BaseAndFillHandling) {
    std::ostringstream stream;
    // In hex the output would be 55 and ff. The id prints in decimal and leaves the stream that
    // way, so the caller's std::hex is lost for the 255 too.
    stream << std::hex << CNodeId(0, 85) << " " << 255;
    EXPECT_EQ(stream.str(), "0 : 85 255");  // numeric node ids switch to decimal

    std::ostringstream guid;
    guid << Guid() << " " << 255;
    EXPECT_EQ(guid.str(), "   a. 5.1f.0500ab10010203ff 255");  // back to decimal afterwards
    std::ostringstream filled;
    // The short first fields are padded with the caller's '*', and the zero-padded bytes need '0'
    // in between. The 1 in width 3 shows that '*' is back in force afterwards.
    filled << std::setfill('*') << Guid() << std::setw(3) << 1;
    EXPECT_EQ(filled.str(), "***a.*5.1f.0500ab10010203ff**1");  // every byte two digits, the caller's fill stays

    std::ostringstream time;
    // The date pads its fields with zeros whatever fill the caller has set, and then has to
    // restore it.
    time << std::setfill('*') << DateTimeFromTicks(0) << std::setw(3) << 1;
    EXPECT_EQ(time.str(), "1970.01.01 00:00:00.000**1");  // the caller's fill stays
}

TEST(TextOutputTest, VariantAndDiagnosticInfo) {
    const auto text = [](const auto& value) {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    };
    CVariant value;
    EXPECT_EQ(text(value), "empty");
    value.SetBoolean(false);
    EXPECT_EQ(text(value), "false");
    // Goes through a number: a uint8_t sent straight to the stream would print as the character
    // 'A'.
    value.SetByte(65);
    EXPECT_EQ(text(value), "65");
    // An array variant writes nothing at all, not even "empty", which is kept for a variant
    // without a value.
    value.SetContainer(BuiltInArray<int32_t>(std::vector<int32_t>{1, 2}));
    EXPECT_EQ(text(value), "");

    CDiagnosticInfo info;
    EXPECT_EQ(text(info), "{CDiagnosticInfo: empty}");
    info.NamespaceUri = 2;
    info.AdditionalInfo = L"\u00e4";
    // The argument is copied before the assignment, so the inner info holds the values set so far
    // and has no inner info of its own; no cycle arises.
    info.InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>(info);
    // SymbolicId is printed as unsigned, hence 4294967295 (2^32 - 1) beside the -1 of the other
    // unset indexes.
    EXPECT_EQ(text(info),
              "{CDiagnosticInfo: SymbolicId = '4294967295', NamespaceUri = '2', LocalizedText = '-1', Locale = '-1', "
              "AdditionalInfo = '\xc3\xa4', }");
}

TEST(DataTypeBaseTypeMapTest, LookupsAndFallbacks) {
    EXPECT_EQ(DataTypeBaseTypeMap::GetBuiltInType(CNodeId(0, 290)), BuiltInType_Double);
    EXPECT_EQ(DataTypeBaseTypeMap::GetBuiltInType(CNodeId(2, 11)), BuiltInType_Double);  // number alone
    EXPECT_EQ(DataTypeBaseTypeMap::GetBuiltInType(CNodeId(0, 862)), BuiltInType_ExtensionObject);
    EXPECT_EQ(DataTypeBaseTypeMap::GetBuiltInType(CNodeId(0, 7594)), BuiltInType_Int32);
    // A type without a simpler base gives the numeric id 0 and not a null id. The next check looks
    // at the identifier type to pin that down.
    EXPECT_EQ(DataTypeBaseTypeMap::GetBaseTypeId(862), CNodeId(0, 0));
    EXPECT_EQ(DataTypeBaseTypeMap::GetBaseTypeId(862).GetIdentifierType(), CNodeId::IdentifierNumeric);
    // The built-in type's number doubles as the numeric id of the data type in namespace 0.
    EXPECT_EQ(DataTypeBaseTypeMap::GetBaseTypeId(388), CNodeId(0, BuiltInType_NodeId));
    EXPECT_EQ(CodeOf([] { DataTypeBaseTypeMap::GetBuiltInType(StringNodeId()); }), OpcUa_BadTypeMismatch);
}

// One call of SetDefaultValue and the state of the variant after it. On an exception the variant
// is expected to be empty, so those rows carry BuiltInType_Null and ArrayKind_Scalar.
struct DefaultCase {
    const char* name;
    uint32_t dataType;
    // In OPC UA -1 is a scalar, -2 any shape, -3 a scalar or one dimension, 0 one or more
    // dimensions, and a positive rank the number of dimensions.
    int32_t valueRank;
    std::vector<uint32_t> dimensions;  // given when not empty
    uint32_t code;                     // of the exception, 0 for none
    int32_t builtInType;
    int32_t kind;
};

TEST(DataTypeBaseTypeMapTest, DefaultValues) {
    // Where the rank leaves a choice, -2 gives a scalar, -3 an array and 0 a matrix. Ranks 3 and
    // -4 empty the variant without an error. Number (26) has no concrete type: as a scalar it
    // gives an empty variant, as an array it throws. An unknown id such as 99999 falls back to an
    // extension object.
    const std::vector<DefaultCase> cases = {
        {"DurationScalar", 290, -1, {}, 0, BuiltInType_Double, ArrayKind_Scalar},
        {"UtcTimeArray", 294, 1, {}, 0, BuiltInType_DateTime, ArrayKind_Array},
        {"NumberScalarIsEmpty", 26, -1, {}, 0, BuiltInType_Null, ArrayKind_Scalar},
        {"NumberArray", 26, 1, {}, OpcUa_BadNotImplemented, BuiltInType_Null, ArrayKind_Scalar},
        {"UnknownIsExtensionObject", 99999, -2, {}, 0, BuiltInType_ExtensionObject, ArrayKind_Scalar},
        {"StatusCode", 19, -1, {}, 0, BuiltInType_StatusCode, ArrayKind_Scalar},
        {"RankThreeIsEmpty", 6, 3, {}, 0, BuiltInType_Null, ArrayKind_Scalar},
        {"RankMinusFourIsEmpty", 6, -4, {}, 0, BuiltInType_Null, ArrayKind_Scalar},
        {"Int32Matrix", 6, 0, {2, 3}, 0, BuiltInType_Int32, ArrayKind_Matrix},
        {"TwoDimensions", 12, 2, {}, 0, BuiltInType_String, ArrayKind_Matrix},
        {"ScalarOrArray", 1, -3, {}, 0, BuiltInType_Boolean, ArrayKind_Array},
        {"DiagnosticInfoScalar", 25, -1, {}, OpcUa_BadNotImplemented, BuiltInType_Null, ArrayKind_Scalar},
        {"DiagnosticInfoArray", 25, 1, {}, OpcUa_BadNotImplemented, BuiltInType_Null, ArrayKind_Scalar},
        {"NoTypeMatrix", 0, 0, {}, OpcUa_BadNotImplemented, BuiltInType_Null, ArrayKind_Scalar},
    };
    for (const DefaultCase& c : cases) {
        CVariant value;
        // An old value makes a call that changes nothing visible: every row expects the string to
        // be gone, those that throw included.
        value.SetString(L"previous");
        const BuiltInArray<uint32_t> dimensions(c.dimensions);
        const uint32_t code = CodeOf([&] {
            value.SetDefaultValue(CNodeId(0, c.dataType), c.valueRank, c.dimensions.empty() ? nullptr : &dimensions);
        });
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(value.GetBuiltInType(), c.builtInType) << c.name;
        EXPECT_EQ(value.GetArrayType(), c.kind) << c.name;
        // Only matrices carry dimensions. Int32Matrix must return its {2, 3}, while TwoDimensions
        // passes a null pointer and must report none, although its rank is 2.
        if (c.kind == ArrayKind_Matrix) {
            EXPECT_EQ(value.GetArrayDimensions(), dimensions) << c.name;
        }
    }

    CVariant value;
    value.SetDefaultValue(CNodeId(0, 290), -1);
    EXPECT_EQ(value.GetDouble(), 0.0);
    value.SetDefaultValue(CNodeId(0, 17), -1);
    EXPECT_EQ(value.GetNodeId().GetIdentifierType(), CNodeId::IdentifierNull);
    EXPECT_EQ(value.GetNodeId().GetNamespaceIndex(), 0);
    value.SetDefaultValue(CNodeId(0, 6), 0, nullptr);
    EXPECT_TRUE(value.GetArrayDimensions().empty());
    // The cast is valid only because data type 6 yields Int32 elements; GetMatrix itself returns
    // the untyped base.
    EXPECT_TRUE(static_cast<const BuiltInArray<int32_t>&>(value.GetMatrix()).empty());
    // Gives the failing call below something to clear, so that IsEmpty proves more than a fresh
    // variant would.
    value.SetString(L"x");
    EXPECT_EQ(CodeOf([&] { value.SetDefaultValue(StringNodeId(), -1); }), OpcUa_BadTypeMismatch);
    EXPECT_TRUE(value.IsEmpty());  // cleared before the lookup failed
}

}  // namespace
}  // namespace Opc::Ua
