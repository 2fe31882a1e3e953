// The variable attributes through the attribute interface: access rights on
// the Value, write-mask bits and refused setters, defaults, creation
// records that cannot be held, index-range reads and writes, timestamps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/nodes/VariableTestSupport.h"
#include "uasdk/base/NumericRange.h"
#include "uasdk/nodes/Object.h"
#include "uasdk/nodes/StructVariable.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

using utils::test::ManualClock;

// Drives variable nodes through attribute ids and value objects and compares status codes, stored
// values and timestamps. Most tests walk a table: a row supplies the input and the expected
// outcome, the loop builds a new variable from a creation record, and reads follow writes to show
// what was really stored. Refusals matter as much as successes, so the state left behind by a
// refused call is checked too. Where timestamps are compared, a ManualClock must be alive before
// the read, because the expected ticks are its Start value.
constexpr int32_t kSource = 0;
// Passed as the timestamps argument of a read. Server and Both fill the server timestamp, Source
// and Both the source timestamp, and Neither leaves both at 0 ticks.
constexpr int32_t kServer = 1;
constexpr int32_t kBoth = 2;
constexpr int32_t kNeither = 3;

// A CVariable holding Int32 5 with the given AccessLevel.
std::shared_ptr<CVariable> Int32Variable(uint8_t accessLevel, uint32_t writeMask = 0) {
    auto record = LevelRecord(writeMask, accessLevel);
    record->Attributes().Value.SetInt32(5);
    // A record's attribute counts only when its bit is set here. The bit is added with OR so that
    // the attributes LevelRecord already specified stay specified.
    record->Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
    return MakeVariable<CVariable>(*record);
}

// The status travels with the value: a successful write stores both, and a later read returns this
// status as its own. The default 0 is Good.
CDataValue Written(const CVariant& value, uint32_t status = 0) {
    CDataValue written;
    written.Value = value;
    written.StatusCode = status;
    return written;
}

CVariant Int32(int32_t value) {
    CVariant variant;
    variant.SetInt32(value);
    return variant;
}

// Bit 0x01 of the AccessLevel decides reading and bit 0x02 writing, independently of each other.
// For example 0x13 has both low bits and allows both, whatever the higher bits say.
TEST(BaseVariable, ValueNeedsCurrentReadToReadAndCurrentWriteToWrite) {
    struct Row {
        uint8_t accessLevel;
        uint32_t read;
        uint32_t write;
    };
    const Row rows[] = {
        {0x00, OpcUa_BadNotReadable, OpcUa_BadNotWritable},
        {0x01, OpcUa_Good, OpcUa_BadNotWritable},
        // Write-only: the value stays hidden.
        {0x02, OpcUa_BadNotReadable, OpcUa_Good},
        {0x03, OpcUa_Good, OpcUa_Good},
        // History bits take nothing away from the current rights.
        {0x07, OpcUa_Good, OpcUa_Good},
        {0x13, OpcUa_Good, OpcUa_Good},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "AccessLevel " << int{row.accessLevel});
        const auto variable = Int32Variable(row.accessLevel);

        CDataValue read;
        // A marker of another type shows that a refused ReadAttribute changes only the status and
        // leaves the caller's Value alone. The ranged ReadValue differs: there a refusal empties
        // the Value, as the index-range test further down expects.
        read.Value.SetString(L"untouched");
        variable->ReadAttribute(13, kNeither, read);
        EXPECT_EQ(read.StatusCode.GetCode(), row.read);
        if (row.read == OpcUa_Good)
            EXPECT_EQ(read.Value.GetInt32(), 5);
        else
            EXPECT_EQ(read.Value.GetString(), L"untouched");

        // The index-range read follows the same rule.
        CDataValue ranged;
        // The stored Int32 is a scalar, so index 2 can never deliver data. A readable variable
        // therefore answers BadIndexRangeNoData, while an unreadable one must answer
        // BadNotReadable, which shows that the access check comes before the range is applied.
        variable->ReadValue(CNumericRange(L"2"), kNeither, ranged);
        EXPECT_EQ(ranged.StatusCode.GetCode(),
                  row.read == OpcUa_Good ? OpcUa_BadIndexRangeNoData : OpcUa_BadNotReadable);

        // The non-zero status makes the write traceable: it must come back from the next read
        // instead of Good.
        EXPECT_EQ(variable->WriteAttribute(13, Written(Int32(9), 0x40000000)), row.write);
        const bool stored = row.write == OpcUa_Good;
        // GetValue looks at the stored value without the access check, so the write-only level
        // 0x02 can be verified as well.
        EXPECT_EQ(variable->GetValue().GetInt32(), stored ? 9 : 5);
        if (stored && row.read == OpcUa_Good) {
            variable->ReadAttribute(13, kNeither, read);
            EXPECT_EQ(read.StatusCode.GetCode(), 0x40000000u);
        }
    }
}

// Each row sets the write mask, writes one attribute and checks both the answer and the attribute
// afterwards. The mask decides first: UserAccessLevel gives BadNotWritable with its bit clear and
// BadNotImplemented with it set. Past the mask, a value of the wrong type gives BadTypeMismatch.
// ArrayDimensions stays an invalid id for writing even with the mask 0x3FFFFF, although it can be
// read.
TEST(BaseVariable, WritesOfTheOtherVariableAttributes) {
    struct Row {
        const char* name;
        uint32_t attributeId;
        uint32_t writeMask;
        std::function<void(CVariant&)> value;
        uint32_t result;
        // Checks the attribute after the write. A refused row must still show the starting value,
        // such as AccessLevel 3 or MinimumSamplingInterval -1.
        std::function<bool(CVariable&)> after;
    };
    // The starting data type differs from the NodeId 11 that the rows write, so a stored write and
    // a refused one cannot look alike.
    const CNodeId int16Type(0, 4);
    const auto keepsDataType = [](CVariable& v) { return v.get_DataType() == CNodeId(0, 4); };
    const Row rows[] = {
        {"DataType as a String", 14, 0x10, [](CVariant& v) { v.SetString(L"i=11"); }, OpcUa_BadTypeMismatch,
         keepsDataType},
        {"DataType as a NodeId", 14, 0x10, [](CVariant& v) { v.SetNodeId(CNodeId(0, 11)); }, OpcUa_Good,
         [](CVariable& v) { return v.get_DataType() == CNodeId(0, 11); }},
        {"DataType, mask bit clear", 14, 0, [](CVariant& v) { v.SetNodeId(CNodeId(0, 11)); }, OpcUa_BadNotWritable,
         keepsDataType},
        {"ValueRank", 15, 0x80000, [](CVariant& v) { v.SetInt32(1); }, OpcUa_BadNotImplemented,
         [](CVariable& v) { return v.get_ValueRank() == -1; }},
        {"ArrayDimensions", 16, 0x3FFFFF, [](CVariant& v) { v.SetUInt32(2); }, OpcUa_BadAttributeIdInvalid,
         [](CVariable& v) { return v.get_ArrayDimensions().empty(); }},
        {"AccessLevel", 17, 0x1, [](CVariant& v) { v.SetByte(1); }, OpcUa_Good,
         [](CVariable& v) { return v.get_AccessLevel() == 1; }},
        {"AccessLevel as an Int32", 17, 0x1, [](CVariant& v) { v.SetInt32(1); }, OpcUa_BadTypeMismatch,
         [](CVariable& v) { return v.get_AccessLevel() == 3; }},
        {"AccessLevel, mask bit clear", 17, 0, [](CVariant& v) { v.SetByte(1); }, OpcUa_BadNotWritable,
         [](CVariable& v) { return v.get_AccessLevel() == 3; }},
        {"UserAccessLevel, mask bit set", 18, 0x10000, [](CVariant& v) { v.SetByte(1); }, OpcUa_BadNotImplemented,
         [](CVariable& v) { return v.get_UserAccessLevel() == 3; }},
        {"UserAccessLevel, mask bit clear", 18, 0, [](CVariant& v) { v.SetByte(1); }, OpcUa_BadNotWritable,
         [](CVariable& v) { return v.get_UserAccessLevel() == 3; }},
        {"MinimumSamplingInterval -1", 19, 0x1000, [](CVariant& v) { v.SetDouble(-1.0); }, OpcUa_Good,
         [](CVariable& v) { return v.get_MinimumSamplingInterval() == -1.0; }},
        {"MinimumSamplingInterval 1000", 19, 0x1000, [](CVariant& v) { v.SetDouble(1000.0); }, OpcUa_BadNotImplemented,
         [](CVariable& v) { return v.get_MinimumSamplingInterval() == -1.0; }},
        {"Historizing", 20, 0x200, [](CVariant& v) { v.SetBoolean(true); }, OpcUa_Good,
         [](CVariable& v) { return v.get_Historizing(); }},
        {"Historizing, mask bit clear", 20, 0, [](CVariant& v) { v.SetBoolean(true); }, OpcUa_BadNotWritable,
         [](CVariable& v) { return !v.get_Historizing(); }},
        // The common attributes still go to the node core.
        {"DisplayName", 4, 0x40, [](CVariant& v) { v.SetLocalizedText(CLocalizedText(L"en", L"Pegel")); }, OpcUa_Good,
         [](CVariable& v) { return v.get_DisplayName() == CLocalizedText(L"en", L"Pegel"); }},
        {"DisplayName as a String", 4, 0x40, [](CVariant& v) { v.SetString(L"Pegel"); }, OpcUa_BadTypeMismatch,
         [](CVariable& v) { return v.get_DisplayName() == CLocalizedText(L"", L"Level"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new variable for each row keeps a successful write, such as AccessLevel 1, from
        // changing the starting state of the next row.
        auto record = LevelRecord(row.writeMask);
        record->Attributes().DataType = int16Type;
        record->Attributes().SpecifiedAttributes |= NodeAttributesMask_DataType;
        const auto variable = MakeVariable<CVariable>(*record);
        CDataValue written;
        row.value(written.Value);
        EXPECT_EQ(variable->WriteAttribute(row.attributeId, written), row.result);
        EXPECT_TRUE(row.after(*variable));
    }
}

TEST(BaseVariable, NewVariableDefaultsThroughTheAttributeInterface) {
    // A record without attributes: every variable attribute is the default.
    const CAddNode record(CNodeId(2, 1000), CNodeId(0, 47), 2, 1234, 2, L"Level", 2);
    const auto variable = MakeVariable<CVariable>(record);
    struct Row {
        uint32_t attributeId;
        std::function<bool(const CVariant&)> holds;
    };
    // The defaults are not all zero: ValueRank and MinimumSamplingInterval are -1, and both access
    // levels are 3, so a new variable can be read and written. DataType is a null NodeId and the
    // Value is empty, yet reading them is still Good.
    const Row rows[] = {
        {13, [](const CVariant& v) { return v.IsEmpty(); }},
        {14, [](const CVariant& v) { return v.GetNodeId().IsNull(); }},
        {15, [](const CVariant& v) { return v.GetInt32() == -1; }},
        {16, [](const CVariant& v) { return v.GetUInt32Array().empty(); }},
        {17, [](const CVariant& v) { return v.GetByte() == 3; }},
        {18, [](const CVariant& v) { return v.GetByte() == 3; }},
        {19, [](const CVariant& v) { return v.GetDouble() == -1.0; }},
        {20, [](const CVariant& v) { return !v.GetBoolean().value; }},
        {2, [](const CVariant& v) { return v.GetInt32() == 2; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "attribute " << row.attributeId);
        EXPECT_TRUE(variable->IsAttributeValid(row.attributeId));
        CDataValue read;
        variable->ReadAttribute(row.attributeId, kNeither, read);
        EXPECT_EQ(read.StatusCode.GetCode(), OpcUa_Good);
        EXPECT_TRUE(row.holds(read.Value));
    }
    // Ids on both sides of the variable attributes are refused. 21 and 22 are the executable flags
    // of method nodes, so a variable must not claim them.
    for (uint32_t invalid : {7u, 8u, 12u, 21u, 22u})
        EXPECT_FALSE(variable->IsAttributeValid(invalid)) << invalid;
    CDataValue read;
    // Reading an invalid id reports the error in the status of the result; the call itself does
    // not throw.
    variable->ReadAttribute(21, kNeither, read);
    EXPECT_EQ(read.StatusCode.GetCode(), OpcUa_BadAttributeIdInvalid);
}

// An attribute the variable cannot hold makes its construction fail instead of being dropped
// silently. For MinimumSamplingInterval only -1 is accepted, so 0 is refused just like 100.
TEST(BaseVariable, RecordsWithAttributesAVariableCannotHold) {
    struct Row {
        const char* name;
        // A function rather than a finished record, because the records are owned by unique_ptr
        // and each row adjusts its own copy before handing it over.
        std::function<std::unique_ptr<CAddVariable>()> record;
        uint32_t thrown;
    };
    const Row rows[] = {
        {"UserAccessLevel specified",
         [] {
             auto record = LevelRecord();
             record->Attributes().UserAccessLevel = 1;
             // Without this bit the value 1 would not count as specified, and the row would not
             // reach the refusal it is meant to show.
             record->Attributes().SpecifiedAttributes |= NodeAttributesMask_UserAccessLevel;
             return record;
         },
         OpcUa_BadNotImplemented},
        {"MinimumSamplingInterval 100", [] { return LevelRecord(0, 3, 100.0); }, OpcUa_BadNotImplemented},
        {"MinimumSamplingInterval 0", [] { return LevelRecord(0, 3, 0.0); }, OpcUa_BadNotImplemented},
        {"MinimumSamplingInterval -1", [] { return LevelRecord(0, 3, -1.0); }, OpcUa_Good},
        {"MinimumSamplingInterval 100, bit clear",
         [] {
             // The unsupported 100.0 stays in the record and only its bit is removed. Construction
             // then succeeds, which shows that the bit, not the stored number, decides whether the
             // attribute is looked at.
             auto record = LevelRecord(0, 3, 100.0);
             record->Attributes().SpecifiedAttributes &= ~uint32_t{NodeAttributesMask_MinimumSamplingInterval};
             return record;
         },
         OpcUa_Good},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto record = row.record();
        // CodeOf turns the outcome into a status code, with Good standing for a construction that
        // throws nothing, so accepted and refused records share one comparison.
        EXPECT_EQ(CodeOf([&] { MakeVariable<CVariable>(*record); }), row.thrown);
    }
}

TEST(BaseVariable, ClearAccessLevelBitsKeepsOnlyTheKnownBitsNotCleared) {
    struct Row {
        uint8_t accessLevel;
        uint8_t bits;
        uint8_t left;
    };
    // Clearing also drops bits outside the known ones. 0x13 without 0x02 would be 0x11, but 0x10
    // is not kept and 0x01 remains. 0x0F without 0x0A leaves 0x05, and clearing a bit that is not
    // set, as in 0x01 without 0x02, changes nothing.
    const Row rows[] = {{0x03, 0x02, 0x01}, {0x13, 0x02, 0x01}, {0x0F, 0x0A, 0x05}, {0x01, 0x02, 0x01}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int{row.accessLevel} << " without " << int{row.bits});
        const auto variable = Int32Variable(row.accessLevel);
        ClearAccessLevelBits(variable, row.bits);
        EXPECT_EQ(variable->get_AccessLevel(), row.left);
    }
    // Not a variable: nothing to clear, nothing thrown.
    const CAddObject object(CNodeId(2, 1000), CNodeId(0, 47), 2, 1, 2, L"Tank", L"", L"", L"", L"", 0, 0);
    ClearAccessLevelBits(MakeVariable<CObject>(object), 2);
    ClearAccessLevelBits(nullptr, 2);
}

TEST(BaseVariable, IndexRangeReadsAndWrites) {
    // Holds the time at Start so the timestamps can be compared for equality. It has to live as
    // long as the reads below.
    ManualClock clock;
    const int64_t now = ManualClock::Start;
    struct Row {
        const char* name;
        std::function<std::shared_ptr<CBaseVariable>()> variable;
        const wchar_t* range;
        int32_t timestamps;
        uint32_t status;
        std::function<bool(const CVariant&)> value;
    };
    const auto plain = [] { return MakeVariable<CStructVariable>(*LevelRecord()); };
    // Returns a factory instead of a variable. The access level is captured by value because the
    // factory runs later in the loop, when this call has long returned.
    const auto array = [](uint8_t accessLevel) {
        return [accessLevel]() -> std::shared_ptr<CBaseVariable> {
            auto record = LevelRecord(0, accessLevel);
            // Four elements, indexes 0 to 3. Range 2 gives {12}, 1:9 is cut at the end to {11, 12,
            // 13}, and 4 starts just past the last element, so there is no data.
            record->Attributes().Value.SetContainer(BuiltInArray<int32_t>{10, 11, 12, 13});
            record->Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
            return MakeVariable<CVariable>(*record);
        };
    };
    const auto empty = [](const CVariant& v) { return v.IsEmpty(); };
    // One element still comes back as an array of one, not as a scalar. A span may run past the
    // end but may not start there, and a range with two dimensions does not fit a flat array. An
    // empty range means the whole Value.
    const Row rows[] = {
        {"plain variable, Source", plain, L"2", kSource, OpcUa_BadIndexRangeNoData, empty},
        {"plain variable, Server", plain, L"2", kServer, OpcUa_BadIndexRangeNoData, empty},
        {"plain variable, Both", plain, L"2", kBoth, OpcUa_BadIndexRangeNoData, empty},
        {"plain variable, Neither", plain, L"2", kNeither, OpcUa_BadIndexRangeNoData, empty},
        {"scalar value", [] { return Int32Variable(3); }, L"0", kBoth, OpcUa_BadIndexRangeNoData, empty},
        {"array value, one element", array(1), L"2", kBoth, OpcUa_Good,
         [](const CVariant& v) { return v.GetInt32Array() == BuiltInArray<int32_t>{12}; }},
        {"array value, a span past the end", array(1), L"1:9", kBoth, OpcUa_Good,
         [](const CVariant& v) {
             return v.GetInt32Array() == BuiltInArray<int32_t>{11, 12, 13};
         }},
        {"array value, start past the end", array(1), L"4", kBoth, OpcUa_BadIndexRangeNoData, empty},
        {"array value, two dimensions", array(1), L"0,1", kBoth, OpcUa_BadIndexRangeNoData, empty},
        {"array value, write only", array(2), L"2", kBoth, OpcUa_BadNotReadable, empty},
        {"array value, empty range", array(1), L"", kBoth, OpcUa_Good,
         [](const CVariant& v) { return v.GetInt32Array().size() == 4; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto variable = row.variable();
        CDataValue read;
        // Leftovers from an earlier use of the same object. A failed ranged read must empty the
        // Value, and every read must reset the picoseconds to 0.
        read.Value.SetString(L"stale");
        read.SourcePicoseconds = 7;
        variable->ReadValue(CNumericRange(row.range), row.timestamps, read);
        EXPECT_EQ(read.StatusCode.GetCode(), row.status);
        EXPECT_TRUE(row.value(read.Value));
        // The timestamps depend only on what was asked, not on the status, so rows ending in
        // BadIndexRangeNoData or BadNotReadable carry them too.
        const bool server = row.timestamps == kServer || row.timestamps == kBoth;
        const bool source = row.timestamps == kSource || row.timestamps == kBoth;
        EXPECT_EQ(DateTimeToTicks(read.ServerTimestamp), server ? now : 0);
        EXPECT_EQ(DateTimeToTicks(read.SourceTimestamp), source ? now : 0);
        EXPECT_EQ(read.SourcePicoseconds, 0);
    }
}

// A write with a range is refused even where reading that range would make sense. Levels without
// bit 0x02, here 1 and 0x11, fail first with BadNotWritable; the others get as far as
// BadOutOfRange. In either case the value 5 must survive.
TEST(BaseVariable, IndexRangeWritesStoreNothing) {
    struct Row {
        uint8_t accessLevel;
        uint32_t result;
    };
    const Row rows[] = {{1, OpcUa_BadNotWritable},
                        {2, OpcUa_BadOutOfRange},
                        {3, OpcUa_BadOutOfRange},
                        {7, OpcUa_BadOutOfRange},
                        {0x11, OpcUa_BadNotWritable}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "AccessLevel " << int{row.accessLevel});
        const auto variable = Int32Variable(row.accessLevel);
        EXPECT_EQ(variable->WriteValue(CNumericRange(L"0"), Written(Int32(9))), row.result);
        EXPECT_EQ(variable->GetValue().GetInt32(), 5);
    }
    // An empty range is a write of the whole Value.
    const auto variable = Int32Variable(3);
    EXPECT_EQ(variable->WriteValue(CNumericRange(L""), Written(Int32(9))), OpcUa_Good);
    EXPECT_EQ(variable->GetValue().GetInt32(), 9);
}

// The Value has a source timestamp, given even when the read is refused. Other attributes have
// only a server timestamp, so AccessLevel read with Both fills one of the two, and with Source
// fills none.
TEST(BaseVariable, AttributeReadsAnswerTheRequestedTimestampsAlsoWhenRefused) {
    ManualClock clock;
    const auto variable = Int32Variable(2);  // Value not readable
    struct Row {
        uint32_t attributeId;
        int32_t timestamps;
        uint32_t status;
        bool server;
        bool source;
    };
    const Row rows[] = {
        {13, kBoth, OpcUa_BadNotReadable, true, true},
        {13, kSource, OpcUa_BadNotReadable, false, true},
        {13, kNeither, OpcUa_BadNotReadable, false, false},
        {17, kBoth, OpcUa_Good, true, false},
        {17, kSource, OpcUa_Good, false, false},
        {15, kServer, OpcUa_Good, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "attribute " << row.attributeId << ", timestamps " << row.timestamps);
        CDataValue read;
        variable->ReadAttribute(row.attributeId, row.timestamps, read);
        EXPECT_EQ(read.StatusCode.GetCode(), row.status);
        EXPECT_EQ(DateTimeToTicks(read.ServerTimestamp), row.server ? ManualClock::Start : 0);
        EXPECT_EQ(DateTimeToTicks(read.SourceTimestamp), row.source ? ManualClock::Start : 0);
    }
}

}  // namespace
}  // namespace Opc::Ua::test
