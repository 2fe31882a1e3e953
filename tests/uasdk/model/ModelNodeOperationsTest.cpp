// Operations the model's nodes share: the node class of the DataType and
// ReferenceType families, HasReference on them, the answer of the method
// operations no class implements, and what an event or condition says about
// being reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"
#include "uasdk/model/generated/events/AlarmConditionType.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/generated/events/DialogConditionType.h"
#include "uasdk/model/generated/events/ExclusiveLimitAlarmType.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"
#include "uasdk/model/instances/BaseEvent.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/model/library/DataTypes.h"
#include "uasdk/model/library/FolderType.h"
#include "uasdk/model/generated/types/AddressSpaceFileType.h"
#include "uasdk/model/generated/types/FileType.h"
#include "uasdk/model/generated/types/LockType.h"
#include "uasdk/model/generated/types/ProgramStateMachineType.h"
#include "uasdk/model/generated/types/ReferenceTypes.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/model/generated/types/ShelvedStateMachineType.h"
#include "uasdk/model/generated/types/TypeLists.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

using CCounterType =
    tBuiltInType<tBuiltInType<tBuiltInType<tBuiltInType<tBuiltInType<CBaseDataType, 26, 0>, 27, 0>, 28, 0>, 7, 0>, 289,
                 0>;

// Fixture for tests that build type nodes directly. It registers the three folder objects on top
// of what TypeTest sets up and removes the type lists after each test. The type classes also hand
// out their node through CurrentInstance(), which takes no namespace, so nodes made by one test
// must be taken out before the next one builds its own.
class ModelNodeTest : public TypeTest {
protected:
    void SetUp() override {
        TypeTest::SetUp();
        ns->Register(MakeObject(90, L"DataTypes"));
        ns->Register(MakeObject(91, L"ReferenceTypes"));
        ns->Register(MakeObject(3048, L"EventTypes"));
    }
    void TearDown() override {
        // These calls take ns, so they run before the base TearDown. All five families are removed
        // whichever of them the test created.
        RemoveEventTypesList(ns);
        RemoveObjectTypesList(ns);
        RemoveVariableTypesList(ns);
        RemoveDataTypesList(ns);
        RemoveReferenceTypesList(ns);
        TypeTest::TearDown();
    }
};

// Checks the node class both through the getter and through an attribute read, for nodes made by
// Instance() and for nodes built from the encoding tables.
TEST_F(ModelNodeTest, DataTypesAreNodeClass64AndReferenceTypes32) {
    // Both nodes must exist before the table below is initialised. Its FindNode rows look them up
    // by the same TypeId, and the loop dereferences the result without a null check.
    CreateStructureDataType(ns, 0, *DataTypeTable[0]);
    CreateEnumerationDataType(ns, 0, *EnumTypeTable[0]);
    // CCounterType stands for the nested tBuiltInType case: five levels on top of CBaseDataType
    // must still answer 64, like the base class itself.
    const struct {
        std::shared_ptr<INode> node;
        int32_t nodeClass;
    } cases[] = {
        {CBaseDataType::Instance(ns), 64},
        {CStructureType::Instance(ns), 64},
        {CEnumerationDataType::Instance(ns), 64},
        {CCounterType::Instance(ns), 64},
        {ns->FindNode(Ns0(DataTypeTable[0]->TypeId)), 64},
        {ns->FindNode(Ns0(EnumTypeTable[0]->TypeId)), 64},
        {CReferencesType::Instance(ns), 32},
        {CHasSubtypeType::Instance(ns), 32},
        {CHasConditionType::Instance(ns), 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node->get_BrowseName().GetName());
        EXPECT_EQ(c.node->get_NodeClass(), c.nodeClass);
        // Attribute 2 is NodeClass in OPC UA. The value comes back as an Int32 and has to agree
        // with the getter.
        CDataValue value;
        c.node->ReadAttribute(2, 3, value);
        EXPECT_EQ(value.Value.GetInt32(), c.nodeClass);
    }
}

TEST_F(ModelNodeTest, HasReferenceMatchesTheReferenceTypeByIdentity) {
    // Has to come first: CurrentInstance() below takes no namespace to build from, and the node
    // needs its subtype references in place.
    CreateReferenceTypesList(ns);
    std::shared_ptr<INode> hasChild = CHasChildType::CurrentInstance();
    const CExpandedNodeId aggregates(Ns0(44));
    // HasChild refers forward to Aggregates (44) with HasSubtype. Asking with 33 gives false
    // although HasSubtype descends from it, so no type hierarchy is walked. A null type matches
    // whatever the reference type is, but the direction still counts: the same query with inverse
    // set gives false.
    const struct {
        const char* name;
        CNodeId type;
        bool inverse;
        bool expected;
    } rows[] = {
        {"its own type", Ns0(HasSubtype), false, true},
        {"a super type of it", Ns0(33), false, false},
        {"a subtype of it", Ns0(47), false, false},
        {"any type", CNodeId(), false, true},
        {"any type, the other direction", CNodeId(), true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hasChild->HasReference(row.type, row.inverse, aggregates), row.expected);
    }
}

// Runs each method twice, on an instance through CallMethod and on the type node through
// CallTypeMethod, and compares the status codes.
TEST_F(ModelNodeTest, MethodOperationsNoClassImplementsAnswerBadNotImplemented) {
    using TypeOf = std::function<std::shared_ptr<CBaseObjectType>()>;
    // Inputs of the types the methods take, so only the operation answers.
    const auto inputs = [](std::initializer_list<std::function<void(CVariant&)>> setters) {
        // Sized from the list up front, then filled in order, so the position of a setter is the
        // position of the argument. Two setters give in[0] and in[1].
        BuiltInArray<CVariant> in(setters.size());
        size_t i = 0;
        for (const auto& set : setters)
            set(in[i++]);
        return in;
    };
    // Shared by Acknowledge and Confirm, which both take an EventId and a comment. The EventId is
    // an empty ByteString.
    const BuiltInArray<CVariant> eventIdAndComment =
        inputs({[](CVariant& v) { v.SetByteString(CByteString()); },
                [](CVariant& v) { v.SetLocalizedText(CLocalizedText(L"en", L"comment")); }});
    const struct {
        // A function rather than a pointer, so that building the table creates no type node. The
        // types are made inside the loop, after FolderType; calling Instance() here would reverse
        // that order.
        TypeOf type;
        const wchar_t* method;
        BuiltInArray<CVariant> in;
        // What the instance's operation answers; the type node answers
        // BadNotImplemented in every row.
        uint32_t onInstance = 0x80400000u;
    } cases[] = {
        {[&] { return CServerType::Instance(ns); }, L"GetMonitoredItems",
         inputs({[](CVariant& v) { v.SetUInt32(1); }})},
        {[&] { return CFileType::Instance(ns); }, L"Open", inputs({[](CVariant& v) { v.SetByte(1); }})},
        {[&] { return CFileType::Instance(ns); }, L"SetPosition",
         inputs({[](CVariant& v) { v.SetUInt32(1); }, [](CVariant& v) { v.SetUInt64(2); }})},
        {[&] { return CAddressSpaceFileType::Instance(ns); }, L"ExportNamespace", {}},
        {[&] { return CLockType::Instance(ns); }, L"Lock", {}},
        {[&] { return CProgramStateMachineType::Instance(ns); }, L"Start", {}},
        {[&] { return CShelvedStateMachineType::Instance(ns); }, L"TimedShelve",
         inputs({[](CVariant& v) { v.SetDouble(5000.0); }})},
        {[&] { return CDialogConditionType::Instance(ns); }, L"Respond", inputs({[](CVariant& v) { v.SetInt32(1); }})},
        // The conditions' own operations on a bare node: no EventId to
        // compare with, no ConfirmedState to set.
        {[&] { return CAcknowledgeableConditionType::Instance(ns); }, L"Acknowledge", eventIdAndComment, 0x80760000u},
        {[&] { return CAlarmConditionType::Instance(ns); }, L"Confirm", eventIdAndComment, 0x80400000u},
    };
    // As the namespace does: FolderType first, the types' folder members
    // are made through it.
    CFolderType::Instance(ns, true);
    for (const auto& c : cases) {
        std::shared_ptr<CBaseObjectType> type = c.type();
        SCOPED_TRACE(type->get_BrowseName().GetName() + L"." + c.method);
        CAddObject record(Ns0(5000), Ns0(HasComponent), 0, 6100, 0, L"Instance", L"", L"", L"", L"", 0, 0);
        std::shared_ptr<INode> instance = type->NewInstance(record);
        BuiltInArray<CVariant> out;
        // Rows that leave out the last field expect the default 0x80400000. Acknowledge is the one
        // row with another code, 0x80760000, and its type call still has to give 0x80400000.
        EXPECT_EQ(StatusOf([&] { type->CallMethod(instance, CQualifiedName(0, c.method), c.in, out); }), c.onInstance);
        EXPECT_EQ(StatusOf([&] { type->CallTypeMethod(CQualifiedName(0, c.method), c.in, out); }), 0x80400000u);
        // Both calls were handed the same array, so this one check shows that neither left an
        // output behind.
        EXPECT_EQ(out.size(), 0u);
    }
}

// A node of class Node made from a record, not registered.
template <class Node>
std::shared_ptr<Node> Make(uint32_t id, const wchar_t* name) {
    CAddObject record(CNodeId(), CNodeId(), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
    // Ownership comes from SharedFromThisAs on the new object, so the raw pointer must not be
    // wrapped in a second shared_ptr. The template keyword is required because Node is a dependent
    // type.
    return (new Node(record))->template SharedFromThisAs<Node>();
}

// Builds a variable with null parent and reference ids and sets its value afterwards, since the
// value is not part of the record. It serves as the Id of a two-state variable in the condition
// test.
std::shared_ptr<CVariable> BooleanVariable(uint32_t id, bool value) {
    CAddVariable record(CNodeId(), CNodeId(), 0, id, 0, L"Id", L"", L"", L"", L"", 0, 1, -1.0, false);
    auto variable = (new CVariable(record))->SharedFromThisAs<CVariable>();
    CVariant boolean;
    boolean.SetBoolean(value);
    SetVariableValue(variable, boolean);
    return variable;
}

TEST_F(ModelNodeTest, AConditionIsReportedWhileItIsEnabled) {
    // An event always is, and it has no source until one is given.
    auto event = Make<CBaseEvent>(6200, L"Event");
    EXPECT_TRUE(event->IsReportable());
    EXPECT_EQ(event->GetSourceObject(), nullptr);

    // Held as CCondition pointers so that the same steps run on the base class and on two classes
    // derived from it.
    const std::vector<std::shared_ptr<CCondition>> conditions = {
        Make<CCondition>(6201, L"Condition"), Make<CDialogCondition>(6202, L"Dialog"),
        Make<CAcknowledgeableCondition>(6203, L"Acknowledgeable")};
    for (const std::shared_ptr<CCondition>& condition : conditions) {
        SCOPED_TRACE(condition->get_BrowseName().GetName());
        // Without its EnabledState the state is unknown; without that
        // state's Id the two-state variable says so.
        EXPECT_EQ(StatusOf([&] { condition->IsReportable(); }), 0x80760000u);
        CAddVariable stateRecord(CNodeId(), CNodeId(), 0, 6300, 0, L"EnabledState", L"", L"", L"", L"", 0, 1, -1.0,
                                 false);
        // The state is attached with m_Id still unset, which moves the failure one step on, from
        // 0x80760000 to 0x809E0000.
        condition->m_EnabledState = (new CTwoStateVariable(stateRecord))->SharedFromThisAs<CTwoStateVariable>();
        EXPECT_EQ(StatusOf([&] { condition->IsReportable(); }), 0x809E0000u);

        // Each pass puts a new Id variable in place of the last. Going true, false, true shows
        // that the answer follows the current Id in both directions: after a pass that gave true,
        // an Id of false must give false at once.
        for (bool enabled : {true, false, true}) {
            condition->m_EnabledState->m_Id = BooleanVariable(6301, enabled);
            EXPECT_EQ(condition->IsReportable(), enabled);
            EXPECT_EQ(condition->GetEnabledStateValue(), enabled);
        }
    }
}

}  // namespace
}  // namespace Opc::Ua::test
