// Untyped variables made from records and holding any value, and
// structure-valued variables with a DataType of their own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/uastack/opcua_statuscodes.h"
#include "tests/uasdk/nodes/VariableTestSupport.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/nodes/StructVariable.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

const CNodeId kDouble(0, 11);

// A record for DataType Double with the given bits among DataType (0x10),
// ValueRank (0x80000), ArrayDimensions (0x2) and Value (0x200000).
std::unique_ptr<CAddVariable> DoubleRecord(uint32_t specified, int32_t valueRank,
                                           BuiltInArray<uint32_t> dimensions = {}) {
    auto record = LevelRecord();
    CVariableAttributes& attributes = record->Attributes();
    attributes.DataType = kDouble;
    attributes.ValueRank = valueRank;
    attributes.ArrayDimensions = dimensions;
    // The attributes are filled in on each call, whether or not their bit is given. A row without
    // the bit thus shows that SpecifiedAttributes decides and not the content of the field.
    attributes.Value.SetString(L"given");
    // Added with OR, so the bits that LevelRecord has already set are kept.
    attributes.SpecifiedAttributes |= specified;
    return record;
}

// A typed default value needs both DataType and ValueRank, and a given Value takes precedence over
// it. Rank -1 gives the scalar 0.0, rank 1 an empty array, and rank 2 with dimensions a matrix.
// With only one of the two bits the value stays empty.
TEST(Variable, ValueFromTheRecordsDataTypeRankAndValue) {
    constexpr uint32_t DataType = 0x10;
    constexpr uint32_t ValueRank = 0x80000;
    constexpr uint32_t Dimensions = 0x2;
    constexpr uint32_t Value = 0x200000;
    struct Row {
        const char* name;
        uint32_t specified;
        int32_t valueRank;
        std::function<bool(const CVariant&)> holds;
        CNodeId dataType;
    };
    const Row rows[] = {
        {"Double scalar", DataType | ValueRank, -1,
         [](const CVariant& v) { return v.GetBuiltInType() == 11 && v.GetDouble() == 0.0; }, kDouble},
        {"Double array", DataType | ValueRank, 1, [](const CVariant& v) { return v.GetDoubleArray().empty(); },
         kDouble},
        {"Double matrix with dimensions", DataType | ValueRank | Dimensions, 2,
         [](const CVariant& v) {
             // With dimensions {0, 0} the value reports rank 0, not the 2 of the record. The
             // comparison at the end of the loop then expects 0 from the variable too.
             return v.GetValueRank() == 0 && v.GetArrayDimensions() == BuiltInArray<uint32_t>{0, 0};
         },
         kDouble},
        {"ValueRank without DataType", ValueRank, -1, [](const CVariant& v) { return v.IsEmpty(); }, CNodeId()},
        {"DataType alone", DataType, -1, [](const CVariant& v) { return v.IsEmpty(); }, kDouble},
        {"a given Value replaces the default", DataType | ValueRank | Value, -1,
         [](const CVariant& v) { return v.GetString() == L"given"; }, kDouble},
        {"a given Value alone", Value, -1, [](const CVariant& v) { return v.GetString() == L"given"; }, CNodeId()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The dimensions are passed for each row but count only where the row sets bit 0x2.
        const auto record = DoubleRecord(row.specified, row.valueRank, {0, 0});
        const auto variable = MakeVariable<CVariable>(*record);
        EXPECT_TRUE(row.holds(variable->GetValue()));
        // Null for rows without the DataType bit, although the record's field holds kDouble.
        EXPECT_EQ(variable->get_DataType(), row.dataType);
        // The rank comes from the value held, not from the record's ValueRank, so the two cannot
        // disagree.
        EXPECT_EQ(variable->get_ValueRank(), variable->GetValue().GetValueRank());
    }
}

// An untyped variable has no shape of its own: rank and dimensions follow whatever value was
// stored last, so the setters for them are refused.
TEST(Variable, TakesAnyValueAndRefusesShapeSetters) {
    const auto variable = MakeVariable<CVariable>(*LevelRecord());
    CVariant scalar;
    scalar.SetInt32(5);
    variable->SetValue(scalar, OpcUa_Good);
    EXPECT_EQ(variable->get_ValueRank(), -1);
    EXPECT_TRUE(variable->get_ArrayDimensions().empty());

    CVariant texts;
    texts.SetContainer(BuiltInArray<std::wstring>{L"low", L"high"});
    variable->SetValue(texts, 0x40000000);
    EXPECT_EQ(variable->get_ValueRank(), 1);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(variable->GetValue().GetStringArray(), (BuiltInArray<std::wstring>{L"low", L"high"}));
    CDataValue read;
    variable->ReadAttribute(13, 3, read);
    EXPECT_EQ(read.StatusCode.GetCode(), 0x40000000u);

    // Rank 1 and dimension 2 describe the two texts already stored. The setters are refused even
    // when they would change nothing.
    EXPECT_EQ(CodeOf([&] { variable->set_ValueRank(1); }), OpcUa_BadNotImplemented);
    EXPECT_EQ(CodeOf([&] { variable->set_ArrayDimensions({2}); }), OpcUa_BadNotImplemented);
    // The lock taken by the refused setter is free again.
    EXPECT_TRUE(variable->object_mutex().try_lock());
    // A successful try_lock owns the mutex, and it must be given back before the variable is
    // destroyed.
    variable->object_mutex().unlock();
}

// A structure variable starts with an empty extension object as a scalar, so it has a value type
// before anything is stored. Plain values are refused on both paths, by SetValue and by an
// attribute write.
TEST(StructVariable, EmptyStructureOwnDataTypeAndNoValueToStore) {
    const auto variable = MakeVariable<CStructVariable>(*LevelRecord());
    const CVariant value = variable->GetValue();
    EXPECT_EQ(value.GetBuiltInType(), 22);
    EXPECT_EQ(value.GetValueRank(), -1);
    EXPECT_TRUE(value.GetExtensionObject().IsEmpty());
    EXPECT_TRUE(value.GetExtensionObject().GetTypeId().GetNodeId().IsNull());
    EXPECT_EQ(variable->get_ValueRank(), -1);

    CVariant number;
    number.SetInt32(5);
    EXPECT_EQ(CodeOf([&] { variable->SetValue(number, OpcUa_Good); }), OpcUa_BadNotImplemented);
    EXPECT_EQ(CodeOf([&] { variable->set_ValueRank(-1); }), OpcUa_BadNotImplemented);
    EXPECT_EQ(CodeOf([&] { variable->set_ArrayDimensions({}); }), OpcUa_BadNotImplemented);
    CDataValue written;
    written.Value = number;
    // The same refusal arrives as a returned status here, whereas SetValue throws it.
    EXPECT_EQ(variable->WriteAttribute(13, written), OpcUa_BadNotImplemented);

    variable->set_DataType(CNodeId(0, 862));
    EXPECT_EQ(variable->get_DataType(), CNodeId(0, 862));
    // The qualified call bypasses the override and reads the base's own field. It stays null
    // because the setter stored the type in the derived class.
    EXPECT_TRUE(variable->CBaseVariable::get_DataType().IsNull());
}

TEST(StructVariable, RecordsDataTypeLandsInItsOwnFieldAndAValueIsRefused) {
    // Only the DataType bit is given, so the text in the record's Value is ignored and the
    // variable can be made.
    auto record = DoubleRecord(0x10, -1);
    const auto variable = MakeVariable<CStructVariable>(*record);
    EXPECT_EQ(variable->get_DataType(), kDouble);
    EXPECT_TRUE(variable->CBaseVariable::get_DataType().IsNull());

    // Adding the Value bit makes the same text count, and creation itself fails with the code that
    // SetValue gives.
    record = DoubleRecord(0x10 | 0x200000, -1);
    EXPECT_EQ(CodeOf([&] { MakeVariable<CStructVariable>(*record); }), OpcUa_BadNotImplemented);
}

}  // namespace
}  // namespace Opc::Ua::test
