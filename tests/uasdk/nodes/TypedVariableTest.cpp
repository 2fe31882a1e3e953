// Variables with a native value of a fixed type: the exact type test of
// SetValue, the structure forms, the enumeration's own DataType, rank and
// dimension setters, index ranges on arrays, and the time-zone default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/nodes/VariableTestSupport.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/encoding/generated/AxisInformation.h"
#include "uasdk/encoding/generated/EUInformation.h"
#include "uasdk/encoding/generated/ServiceCounterDataType.h"
#include "uasdk/encoding/generated/StatusResult.h"
#include "uasdk/encoding/generated/NetworkGroupDataType.h"
#include "uasdk/encoding/generated/RedundantServerDataType.h"
#include "uasdk/encoding/generated/SignedSoftwareCertificate.h"
#include "uasdk/encoding/generated/EnumValueType.h"
#include "uasdk/encoding/generated/SamplingIntervalDiagnosticsDataType.h"
#include "uasdk/encoding/generated/SessionDiagnosticsDataType.h"
#include "uasdk/encoding/generated/SessionSecurityDiagnosticsDataType.h"
#include "uasdk/encoding/generated/SubscriptionDiagnosticsDataType.h"
#include "uasdk/encoding/generated/ModelChangeStructureDataType.h"
#include "uasdk/encoding/generated/SemanticChangeStructureDataType.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/Range.h"
#include "uasdk/encoding/generated/TimeZoneDataType.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

// A status that differs from OpcUa_Good, so tests can tell whether a write replaced the stored
// status or left it alone.
constexpr uint32_t Uncertain = 0x40000000;

// Builds the variable from the level record without setting a value on it, so it starts with the
// default of its class. Access level 3 allows reading and writing.
template <class V>
std::shared_ptr<V> Make(uint8_t accessLevel = 3) {
    return MakeVariable<V>(*LevelRecord(0, accessLevel));
}

CArgument Argument(const std::wstring& name) {
    CArgument argument;
    argument.Name = name;
    return argument;
}

CRange Range(double low, double high) {
    CRange range;
    range.Low = low;
    range.High = high;
    return range;
}

// Wraps the bodies in argument order and accepts mixed types, which the refusal test uses to slip
// a Range in among Arguments. Called without arguments, it gives an empty array, not an empty
// variant.
template <class... Bodies>
CVariant ObjectArray(const Bodies&... bodies) {
    BuiltInArray<CExtensionObject> objects;
    (objects.push_back(TypedValue::Wrap(bodies)), ...);
    CVariant value;
    value.SetContainer(objects);
    return value;
}

CVariant Object(const CExtensionObject& object) {
    CVariant value;
    value.SetExtensionObject(object);
    return value;
}

// The C++ type picks the built-in type, so the exact type of the argument matters: int32_t{7} and
// uint32_t{7} give different variants.
template <class T>
CVariant Scalar(const T& v) {
    CVariant value;
    TypedValue::Put(value, v);
    return value;
}

template <class T>
CVariant Array(const BuiltInArray<T>& elements) {
    CVariant value;
    value.SetContainer(elements);
    return value;
}

// What a value holds, structure bodies included, for before/after checks.
std::string Describe(const CVariant& value) {
    std::ostringstream text;
    auto body = [&](const CExtensionObject& object) {
        // An object without a decoded body gives null here. Both casts then fail and the text is
        // "other", the same as for a structure of any further type.
        const auto held = object.IsEmpty() ? nullptr : object.GetEncodeable();
        if (const auto* range = dynamic_cast<const CRange*>(held.get()))
            text << "Range(" << range->Low << "," << range->High << ")";
        else if (const auto* argument = dynamic_cast<const CArgument*>(held.get()))
            text << "Argument(" << std::string(argument->Name.begin(), argument->Name.end()) << ")";
        else
            text << "other";
    };
    // The kind is tested before the matching getter is called. List elements are joined without a
    // separator, so Arguments a and b give "Argument(a)Argument(b)" and an empty list gives an
    // empty string.
    if (TypedValue::Holds(value, BuiltInType_ExtensionObject, ArrayKind_Scalar))
        body(value.GetExtensionObject());
    else if (TypedValue::Holds(value, BuiltInType_ExtensionObject, ArrayKind_Array))
        for (const CExtensionObject& object : value.GetExtensionObjectArray())
            body(object);
    else
        text << value;
    return text.str();
}

// GetValue returns the variant only, so the stored status is fetched by reading attribute 13, the
// value, as a data value.
uint32_t ValueStatus(CBaseVariable& variable) {
    CDataValue read;
    variable.ReadAttribute(13, TimestampsToReturn_Neither, read);
    return read.StatusCode.GetCode();
}

TEST(TypedVariable, SetValueRefusesAnythingButItsExactTypeAndKeepsValueAndStatus) {
    // Has a body of raw bytes and no decoded structure, so there is no object whose type could be
    // compared.
    CExtensionObject encodedOnly;
    encodedOnly.SetBinaryBody(std::make_shared<CByteString>(CByteString{1, 2, 3}));
    struct Row {
        const char* name;
        std::shared_ptr<CBaseVariable> variable;
        CVariant good;
        CVariant bad;
        uint32_t code;
    };
    // A wrong built-in type or a scalar in place of an array gives BadTypeMismatch, and so does a
    // single structure of another type or one still encoded. BadInvalidArgument is for an empty
    // ExtensionObject and for a list with a wrong element. In that list the Range follows two
    // valid Arguments, so a variable that stored elements while checking them would lose "old".
    const Row rows[] = {
        {"UInt32 given an Int32", Make<CSimpleVariable<uint32_t>>(), Scalar(uint32_t{7}), Scalar(int32_t{7}),
         OpcUa_BadTypeMismatch},
        {"UInt32 given nothing", Make<CSimpleVariable<uint32_t>>(), Scalar(uint32_t{7}), CVariant(),
         OpcUa_BadTypeMismatch},
        {"String given a String array", Make<CSimpleVariable<std::wstring>>(), Scalar(std::wstring(L"on")),
         Array(BuiltInArray<std::wstring>{L"off"}), OpcUa_BadTypeMismatch},
        {"enumeration given a UInt32", Make<CEnumVariable>(), Scalar(int32_t{2}), Scalar(uint32_t{2}),
         OpcUa_BadTypeMismatch},
        {"enumeration given an Int32 array", Make<CEnumVariable>(), Scalar(int32_t{2}), Array(BuiltInArray<int32_t>{2}),
         OpcUa_BadTypeMismatch},
        {"Boolean array given a Boolean", Make<CArrayVariable<bool>>(), Array(BuiltInArray<Boolean>{true}),
         Scalar(true), OpcUa_BadTypeMismatch},
        {"Range given an empty ExtensionObject", Make<CEncodeableVariable<CRange>>(),
         Object(TypedValue::Wrap(Range(1, 2))), Object(CExtensionObject()), OpcUa_BadInvalidArgument},
        {"Range given an Argument", Make<CEncodeableVariable<CRange>>(), Object(TypedValue::Wrap(Range(1, 2))),
         Object(TypedValue::Wrap(Argument(L"x"))), OpcUa_BadTypeMismatch},
        {"Range given encoded bytes only", Make<CEncodeableVariable<CRange>>(), Object(TypedValue::Wrap(Range(1, 2))),
         Object(encodedOnly), OpcUa_BadTypeMismatch},
        {"Argument list given two Arguments and a Range", Make<CEncodeableArrayVariable<CArgument>>(),
         ObjectArray(Argument(L"old")), ObjectArray(Argument(L"a"), Argument(L"b"), Range(0, 1)),
         OpcUa_BadInvalidArgument},
        {"Argument list given one Argument", Make<CEncodeableArrayVariable<CArgument>>(), ObjectArray(Argument(L"old")),
         Object(TypedValue::Wrap(Argument(L"a"))), OpcUa_BadTypeMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives the variable a known value and the status Uncertain. The refused write below
        // passes Good, so a status stored before the type test would show.
        row.variable->SetValue(row.good, Uncertain);
        const std::string before = Describe(row.variable->GetValue());
        // Subscribed after the good write, so whatever it receives can only come from the refused
        // one.
        const auto recorder = utils::create_shared_object<Recorder>();
        ASSERT_TRUE(recorder->subscribe(row.variable));
        // CodeOf takes status-code exceptions only: anything else fails the test.
        EXPECT_EQ(CodeOf([&] { row.variable->SetValue(row.bad, OpcUa_Good); }), row.code);
        EXPECT_EQ(Describe(row.variable->GetValue()), before);
        EXPECT_EQ(ValueStatus(*row.variable), Uncertain);
        EXPECT_TRUE(recorder->received().empty());
        recorder->unsubscribe(row.variable);
    }
}

// One scalar type: a value in, the same value out, the caller's status.
template <class T>
void ExpectScalarRoundTrip(const T& value, int32_t builtInType) {
    // Takes a fresh variable, checks its default, then writes once. T selects the class and
    // builtInType is what the variable has to report for it, so a wrong mapping fails before any
    // value is written.
    const auto variable = Make<CSimpleVariable<T>>();
    const CVariant initial = variable->GetValue();
    EXPECT_EQ(initial.GetBuiltInType(), builtInType);
    EXPECT_EQ(initial.GetArrayType(), ArrayKind_Scalar);
    // Compare gives 0 for equal values; the expected default is a value-initialised T, such as 0,
    // false or an empty string.
    EXPECT_EQ(initial.Compare(Scalar(T())), 0) << "default value";
    const auto recorder = utils::create_shared_object<Recorder>();
    ASSERT_TRUE(recorder->subscribe(variable));
    variable->SetValue(Scalar(value), Uncertain);
    EXPECT_EQ(variable->GetValue().Compare(Scalar(value)), 0);
    EXPECT_EQ(variable->get_ValueRank(), -1);
    const auto received = recorder->received();
    ASSERT_EQ(received.size(), 1u);
    // 13 is the attribute id of the value: the single notification names what changed and carries
    // the new value along with the caller's status.
    EXPECT_EQ(received[0].id, 13);
    EXPECT_EQ(received[0].change.Value.Compare(Scalar(value)), 0);
    EXPECT_EQ(received[0].change.StatusCode.GetCode(), Uncertain);
    recorder->unsubscribe(variable);
}

TEST(TypedVariable, EveryScalarTypeRoundTripsAndNotifiesOnce) {
    // Several numbers need the full width or the sign of their type: 200 does not fit a signed
    // byte, 60000 exceeds 32767, 4000000000 exceeds the Int32 maximum and 1 << 40 needs more than
    // 32 bits. A detour through a narrower or signed type would change them.
    ExpectScalarRoundTrip(true, BuiltInType_Boolean);
    ExpectScalarRoundTrip(uint8_t{200}, BuiltInType_Byte);
    ExpectScalarRoundTrip(uint16_t{60000}, BuiltInType_UInt16);
    ExpectScalarRoundTrip(int32_t{-5}, BuiltInType_Int32);
    ExpectScalarRoundTrip(uint32_t{4000000000u}, BuiltInType_UInt32);
    ExpectScalarRoundTrip(uint64_t{1} << 40, BuiltInType_UInt64);
    ExpectScalarRoundTrip(2.5, BuiltInType_Double);
    ExpectScalarRoundTrip(std::wstring(L"Pumpe \u00e4"), BuiltInType_String);
    ExpectScalarRoundTrip(DateTimeFromTicks(133'000'000'000'000'000), BuiltInType_DateTime);
    // Includes a zero byte, so handling the content as a terminated string would cut it short.
    ExpectScalarRoundTrip(CByteString{0, 255}, BuiltInType_ByteString);
    ExpectScalarRoundTrip(CNodeId(3, 77), BuiltInType_NodeId);
    ExpectScalarRoundTrip(CQualifiedName(2, L"Level"), BuiltInType_QualifiedName);
    ExpectScalarRoundTrip(CLocalizedText(L"de", L"Pegel"), BuiltInType_LocalizedText);
}

TEST(TypedVariable, RecordValueOfTheWrongTypeStopsTheVariable) {
    auto record = LevelRecord();
    record->Attributes().Value = Scalar(int32_t{1});
    // The value counts only when its bit is set in the mask; assigning the field alone would leave
    // the variable at its default.
    record->Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
    // An Int32 is not converted to Double, although it would fit. The exception leaves the
    // creation, so no variable comes into being.
    EXPECT_EQ(CodeOf([&] { MakeVariable<CSimpleVariable<double>>(*record); }), OpcUa_BadTypeMismatch);
    // The same record suits an Int32 variable, which shows that the type was the reason for the
    // refusal and not the record.
    EXPECT_EQ(MakeVariable<CSimpleVariable<int32_t>>(*record)->GetValue().GetInt32(), 1);
}

TEST(TypedVariable, EnumerationAnswersItsOwnDataType) {
    auto record = LevelRecord();
    record->Attributes().Value = Scalar(int32_t{3});
    record->Attributes().DataType = CNodeId(0, 852);
    // Adds both bits to those LevelRecord has already set, so its other attributes stay in force.
    record->Attributes().SpecifiedAttributes |= NodeAttributesMask_Value | NodeAttributesMask_DataType;
    const auto variable = MakeVariable<CEnumVariable>(*record);
    EXPECT_EQ(variable->get_DataType(), CNodeId(0, 852));
    EXPECT_EQ(variable->GetValue().GetBuiltInType(), BuiltInType_Int32);
    EXPECT_EQ(variable->GetValue().GetInt32(), 3);
    variable->set_DataType(CNodeId(0, 302));
    EXPECT_EQ(variable->get_DataType(), CNodeId(0, 302));
    // The qualified call bypasses the override and shows the base still holding the DataType of
    // the record. The enumeration keeps its own copy, and its setter changes only that one.
    EXPECT_EQ(variable->CBaseVariable::get_DataType(), CNodeId(0, 852));
}

TEST(TypedVariable, StructureListTakesEmptyAndFullArrays) {
    const auto variable = Make<CEncodeableArrayVariable<CArgument>>();
    // Starts from one element and the status Uncertain, so that both the emptying and the filling
    // below are visible changes.
    variable->SetValue(ObjectArray(Argument(L"old")), Uncertain);
    const auto recorder = utils::create_shared_object<Recorder>();
    ASSERT_TRUE(recorder->subscribe(variable));

    variable->SetValue(ObjectArray(), OpcUa_Good);
    // Writing an empty list removes the old element and the value stays an array. The test expects
    // the Good passed with it not to be stored and no notification to be sent.
    EXPECT_EQ(Describe(variable->GetValue()), "");
    EXPECT_EQ(variable->GetValue().GetArrayType(), ArrayKind_Array);
    EXPECT_EQ(ValueStatus(*variable), Uncertain);
    EXPECT_TRUE(recorder->received().empty());

    variable->SetValue(ObjectArray(Argument(L"a"), Argument(L"b"), Argument(L"c")), OpcUa_Good);
    EXPECT_EQ(Describe(variable->GetValue()), "Argument(a)Argument(b)Argument(c)");
    EXPECT_EQ(ValueStatus(*variable), OpcUa_Good);
    // The recorder has listened since before the empty write, so the count of one covers both
    // writes and belongs to the three elements.
    const auto received = recorder->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(Describe(received[0].change.Value), "Argument(a)Argument(b)Argument(c)");
    recorder->unsubscribe(variable);
}

TEST(TypedVariable, StructureValueIsACopyOfTheBody) {
    const auto variable = Make<CEncodeableVariable<CRange>>();
    EXPECT_EQ(Describe(variable->GetValue()), "Range(0,0)");
    CRange range = Range(-1, 9);
    variable->SetValue(Object(TypedValue::Wrap(range)), OpcUa_Good);
    // Changed only after the write. The variable must still answer 9, so it cannot be sharing this
    // structure.
    range.High = 100;
    EXPECT_EQ(Describe(variable->GetValue()), "Range(-1,9)");
}

// A structure variable starts with the structure's default and takes one
// back; a structure list starts empty and keeps the elements it is given.
template <class... Structures>
void ExpectStructureVariables() {
    // Takes a default-constructed body only to deduce the structure type T; the fold expressions
    // at the end call both lambdas once for each listed structure.
    auto scalar = [](auto body) {
        using T = decltype(body);
        const auto variable = Make<CEncodeableVariable<T>>();
        // BodyAs looks for a body of exactly this structure, so a new variable must already hold
        // one and not an empty ExtensionObject.
        EXPECT_TRUE(TypedValue::BodyAs<T>(variable->GetValue().GetExtensionObject())) << typeid(T).name();
        variable->SetValue(Object(TypedValue::Wrap(body)), OpcUa_Good);
        EXPECT_EQ(variable->get_ValueRank(), -1);
    };
    auto list = [](auto body) {
        using T = decltype(body);
        const auto variable = Make<CEncodeableArrayVariable<T>>();
        EXPECT_TRUE(variable->GetValue().GetExtensionObjectArray().empty()) << typeid(T).name();
        // Two elements, so that the check of index 1 below proves more than the first one was
        // kept.
        variable->SetValue(ObjectArray(body, body), OpcUa_Good);
        const CVariant value = variable->GetValue();
        // Protects the index below. A failed ASSERT returns from the lambda only, so the remaining
        // structures are still tested and the type name tells which one failed.
        ASSERT_EQ(value.GetExtensionObjectArray().size(), 2u) << typeid(T).name();
        EXPECT_TRUE(TypedValue::BodyAs<T>(value.GetExtensionObjectArray()[1]));
    };
    (scalar(Structures()), ...);
    (list(Structures()), ...);
}

TEST(TypedVariable, EveryStructureOfTheModelHasItsVariables) {
    // Both forms, single and list, are made for the types of either call, so a structure that
    // lacks something one of the templates needs already fails to compile.
    ExpectStructureVariables<CApplicationDescription, CAxisInformation, CEUInformation, CRange, CServiceCounterDataType,
                             CStatusResult, CTimeZoneDataType>();
    ExpectStructureVariables<CArgument, CAxisInformation, CNetworkGroupDataType, CRedundantServerDataType,
                             CSignedSoftwareCertificate, CEnumValueType, CSamplingIntervalDiagnosticsDataType,
                             CSessionDiagnosticsDataType, CSessionSecurityDiagnosticsDataType,
                             CSubscriptionDiagnosticsDataType, CModelChangeStructureDataType,
                             CSemanticChangeStructureDataType>();
}

TEST(TypedVariable, RankAndDimensionsSetters) {
    const BuiltInArray<uint32_t> one{5};
    const BuiltInArray<uint32_t> two{2, 3};
    const BuiltInArray<uint32_t> none;
    // One call with the code expected from scalar variables and the code expected from array
    // variables; OpcUa_Good stands for a call that throws nothing.
    struct Case {
        const char* name;
        std::function<void(IVariable&)> call;
        uint32_t scalar;
        uint32_t array;
    };
    // A scalar accepts only the rank it already has, -1. Rank 1 is refused by both groups, even by
    // the arrays that answer 1. Dimensions are accepted only by arrays and only with exactly one
    // entry: {5} passes, while {2, 3} and the empty list do not.
    const Case cases[] = {
        {"ValueRank -1", [](IVariable& v) { v.set_ValueRank(-1); }, OpcUa_Good, OpcUa_BadInvalidArgument},
        {"ValueRank 1", [](IVariable& v) { v.set_ValueRank(1); }, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {"one dimension", [&](IVariable& v) { v.set_ArrayDimensions(one); }, OpcUa_BadInvalidArgument, OpcUa_Good},
        {"two dimensions", [&](IVariable& v) { v.set_ArrayDimensions(two); }, OpcUa_BadInvalidArgument,
         OpcUa_BadInvalidArgument},
        {"an empty list", [&](IVariable& v) { v.set_ArrayDimensions(none); }, OpcUa_BadInvalidArgument,
         OpcUa_BadInvalidArgument},
    };
    const std::pair<const char*, std::shared_ptr<IVariable>> scalars[] = {
        {"Double", Make<CSimpleVariable<double>>()},
        {"Range", Make<CEncodeableVariable<CRange>>()},
        {"enumeration", Make<CEnumVariable>()},
    };
    const std::pair<const char*, std::shared_ptr<IVariable>> arrays[] = {
        {"Boolean array", Make<CArrayVariable<bool>>()},
        {"Argument list", Make<CEncodeableArrayVariable<CArgument>>()},
    };
    // The variables are shared by the cases, so an accepted call that changed the rank or
    // dimensions would also disturb the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, variable] : scalars) {
            SCOPED_TRACE(name);
            EXPECT_EQ(CodeOf([&] { c.call(*variable); }), c.scalar);
            EXPECT_EQ(variable->get_ValueRank(), -1);
        }
        for (const auto& [name, variable] : arrays) {
            SCOPED_TRACE(name);
            EXPECT_EQ(CodeOf([&] { c.call(*variable); }), c.array);
            EXPECT_EQ(variable->get_ValueRank(), 1);
            // Stays empty even after the accepted {5}: the call succeeds, but the given length is
            // not reported back.
            EXPECT_TRUE(variable->get_ArrayDimensions().empty());
        }
    }
    // No list at all is accepted by both.
    Make<CSimpleVariable<double>>()->set_ArrayDimensions(nullptr);
    // A null argument means no list, unlike the empty list refused above. Both calls pass simply
    // by not throwing.
    Make<CArrayVariable<bool>>()->set_ArrayDimensions(nullptr);
}

// The length of five, with indexes 0 to 4, is what the ranges in the two tests below are measured
// against.
const BuiltInArray<std::wstring> kFive{L"a", L"b", L"c", L"d", L"e"};

// Fills the array even at levels without CurrentRead or CurrentWrite: SetValue is not bound by the
// access level, only ReadValue and WriteValue are.
std::shared_ptr<CArrayVariable<std::wstring>> Texts(uint8_t accessLevel = 3) {
    const auto variable = Make<CArrayVariable<std::wstring>>(accessLevel);
    variable->SetValue(Array(kFive), OpcUa_Good);
    return variable;
}

TEST(TypedVariable, StringArrayReadByIndexRange) {
    struct Row {
        const wchar_t* range;
        uint8_t accessLevel;
        uint32_t status;
        BuiltInArray<std::wstring> elements;
    };
    // Both bounds are included, so 1:3 gives b, c and d. A range that starts inside is cut at the
    // end, so 4:9 gives e alone, while 7 starts beyond the last index 4 and finds no data. Two
    // dimensions do not suit a one-dimensional array and are invalid, not merely empty.
    const Row rows[] = {
        {L"1:3", 3, OpcUa_Good, {L"b", L"c", L"d"}},
        {L"4:9", 3, OpcUa_Good, {L"e"}},
        {L"2", 1, OpcUa_Good, {L"c"}},
        {L"7", 3, OpcUa_BadIndexRangeNoData, {}},
        {L"0:1,0:1", 3, OpcUa_BadIndexRangeInvalid, {}},
        // Reading needs CurrentRead: a write-only value is not readable.
        {L"1:3", 2, OpcUa_BadNotReadable, {}},
    };
    for (const Row& row : rows) {
        // The ranges consist of digits and punctuation, so copying the wide characters one by one
        // to a narrow string loses nothing.
        SCOPED_TRACE(testing::Message() << std::string(row.range, row.range + std::wcslen(row.range)) << " level "
                                        << int{row.accessLevel});
        const auto variable = Texts(row.accessLevel);
        CDataValue read;
        variable->ReadValue(CNumericRange(row.range), TimestampsToReturn_Both, read);
        EXPECT_EQ(read.StatusCode.GetCode(), row.status);
        // An empty list marks the rows where the read fails; those must deliver no value at all,
        // not an empty array.
        if (row.elements.empty()) {
            EXPECT_TRUE(read.Value.IsEmpty());
        } else {
            EXPECT_EQ(read.Value.GetStringArray(), row.elements);
        }
        // Both timestamps are asked for, and the source time is expected for refused reads as
        // well.
        EXPECT_NE(DateTimeToTicks(read.SourceTimestamp), 0);
    }
}

TEST(TypedVariable, StringArrayWrittenByIndexRange) {
    struct Row {
        const wchar_t* range;
        uint8_t accessLevel;
        CVariant source;
        uint32_t result;
        BuiltInArray<std::wstring> after;
    };
    const CVariant two = Array(BuiltInArray<std::wstring>{L"X", L"Y"});
    // Writing stops at the end of the range, the source or the array, whichever comes first. 2:4
    // covers three places, but two elements come in, so X and Y go to 2 and 3 and e stays. 4:9 has
    // room for X only and Y is dropped. The array never grows, and refused rows keep kFive.
    const Row rows[] = {
        {L"2:4", 3, two, OpcUa_Good, {L"a", L"b", L"X", L"Y", L"e"}},
        {L"3:9", 3, two, OpcUa_Good, {L"a", L"b", L"c", L"X", L"Y"}},
        {L"4:9", 3, two, OpcUa_Good, {L"a", L"b", L"c", L"d", L"X"}},
        // Writing needs CurrentWrite; a history bit beside it does not matter.
        {L"2:4", 7, two, OpcUa_Good, {L"a", L"b", L"X", L"Y", L"e"}},
        {L"2:4", 1, two, OpcUa_BadNotWritable, kFive},
        {L"7:8", 3, two, OpcUa_BadIndexRangeNoData, kFive},
        {L"0:1,0:1", 3, two, OpcUa_BadIndexRangeInvalid, kFive},
        {L"2:4", 3, Array(BuiltInArray<int32_t>{1, 2}), OpcUa_BadTypeMismatch, kFive},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::string(row.range, row.range + std::wcslen(row.range)) << " level "
                                        << int{row.accessLevel});
        const auto variable = Texts(row.accessLevel);
        const auto recorder = utils::create_shared_object<Recorder>();
        ASSERT_TRUE(recorder->subscribe(variable));
        CDataValue written;
        written.Value = row.source;
        written.StatusCode = Uncertain;
        uint32_t result = 0;
        // Failures arrive in two ways: a wrong element type is thrown, the other codes are
        // returned. CodeOf gives 0 when nothing is thrown.
        EXPECT_EQ(CodeOf([&] { result = variable->WriteValue(CNumericRange(row.range), written); }),
                  row.result == OpcUa_BadTypeMismatch ? row.result : 0u);
        // After a throw, result still has its initial 0 and says nothing, so it is compared only
        // for the rows that return.
        if (row.result != OpcUa_BadTypeMismatch) {
            EXPECT_EQ(result, row.result);
        }
        EXPECT_EQ(variable->GetValue().GetStringArray(), row.after);
        const bool changed = row.result == OpcUa_Good;
        // A refused write keeps the Good that Texts stored, not the Uncertain sent with the new
        // elements.
        EXPECT_EQ(ValueStatus(*variable), changed ? Uncertain : uint32_t{OpcUa_Good});
        const auto received = recorder->received();
        ASSERT_EQ(received.size(), changed ? 1u : 0u);
        if (changed) {
            // The notification carries the whole array after the write, not just the elements
            // inside the range.
            EXPECT_EQ(received[0].change.Value.GetStringArray(), row.after);
        }
        recorder->unsubscribe(variable);
    }
}

TEST(TypedVariable, TimeZoneDefaultIsTheZoneAtProgramStart) {
    const char* saved = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may become invalid when setenv changes the
    // variable. The pointer itself is later used only as a flag for whether TZ was set.
    const std::string restore = saved ? saved : "";
    // A zone five hours off whatever the process started with.
    setenv("TZ", LocalTimeZone.Offset == 300 ? "XYZ+5" : "XYZ-5", 1);
    // Makes the C library take over the new TZ. POSIX counts hours west of Greenwich as positive,
    // so XYZ-5 is 300 minutes ahead and XYZ+5 is 300 behind; a process that started at 300 gets
    // the second, so the offsets differ in either case.
    tzset();
    int16_t offsetNow = 0;
    bool daylightNow = false;
    ComputeTimeZone(std::time(nullptr), offsetNow, daylightNow);
    // Made while the other zone is in force; a default computed at this moment would carry the
    // offset of the test zone.
    const auto variable = Make<CEncodeableVariable<CTimeZoneDataType>>();
    // The environment is restored before the first ASSERT, so a failure cannot leave the test zone
    // to later tests. TZ is removed if it was not set, since an empty TZ is not the same as none.
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // Without a real difference between the two offsets, the comparison below would pass whichever
    // zone the variable had used.
    ASSERT_NE(offsetNow, LocalTimeZone.Offset) << "the test zone did not take";
    const CVariant value = variable->GetValue();
    const auto zone = std::dynamic_pointer_cast<CTimeZoneDataType>(value.GetExtensionObject().GetEncodeable());
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->Offset, LocalTimeZone.Offset);
    EXPECT_EQ(zone->DaylightSavingInOffset, LocalTimeZone.DaylightSavingInOffset);
}

}  // namespace
}  // namespace Opc::Ua::test
