// ConditionType, AcknowledgeableConditionType and AlarmConditionType: the
// declarations under their type nodes with the ids of their maps, the
// children of new conditions and alarms (Optional ones only where the
// type's declaration says Mandatory), the method arguments, and the method
// dispatch against conditions that record the operations they are asked
// for.
#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/model/EventModelTest.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/model/child-operations/SetModellingRule.h"
#include "uasdk/model/event-dispatch/ConditionMethodDispatch.h"
#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"
#include "uasdk/model/generated/events/AlarmConditionType.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/model/instances/ShelvedStateMachine.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/nodes/Method.h"

namespace Opc::Ua::test {
namespace {

// The names stand in the order in which a new condition lists its children after the event fields.
// The tests compare whole vectors, so a swapped pair fails as surely as a missing name.
// ConditionRefresh is left out because only the type has it.
const Names ConditionChildren = {L"ConditionClassId", L"ConditionClassName", L"ConditionName", L"BranchId",
                                 L"Retain",           L"EnabledState",       L"Quality",       L"LastSeverity",
                                 L"Comment",          L"ClientUserId",       L"Disable",       L"Enable",
                                 L"AddComment"};

// Gives an empty list both for a null method and for one without an InputArguments property.
// Callers therefore check the size before they index the result.
std::vector<CArgument> ArgumentsOf(const std::shared_ptr<CMethod>& method) {
    if (!method || !method->InputArguments)
        return {};
    return method->InputArguments->BeginValueUpdate().CurrentValue();
}

// An alarm that notes the condition operations the dispatch calls.
class RecordingAlarm : public CAlarmCondition {
public:
    using CAlarmCondition::CAlarmCondition;

    // Holds the calls in the order they arrive. One alarm serves many cases, so the tests clear
    // this before each dispatch.
    Names calls;
    // Holds the value of the latest call that carried arguments. Clearing the call list does not
    // reset it, and neither Disable nor Enable touches it.
    CByteString eventId;
    CLocalizedText comment;

    // The override does not call the base class, so a dispatched call leaves its name here and
    // changes no condition state. The same holds for the other overrides of this class.
    void Disable() override { calls.push_back(L"Disable"); }
    void Enable() override { calls.push_back(L"Enable"); }
    void OnAddCommentCall(const CByteString& id, const CLocalizedText& text) override { Note(L"AddComment", id, text); }
    void OnAcknowledgeCall(const CByteString& id, const CLocalizedText& text) override {
        Note(L"Acknowledge", id, text);
    }
    void OnConfirmCall(const CByteString& id, const CLocalizedText& text) override { Note(L"Confirm", id, text); }

private:
    // Notes the name and both arguments together, so after a call the last entry of the list and
    // the stored arguments belong to the same operation.
    void Note(const wchar_t* call, const CByteString& id, const CLocalizedText& text) {
        calls.push_back(call);
        eventId = id;
        comment = text;
    }
};

// A condition, not acknowledgeable, that notes the same.
class RecordingCondition : public CCondition {
public:
    using CCondition::CCondition;
    // Stays empty throughout the dispatch test: the one case aimed at this object is turned down
    // before it reaches an operation.
    Names calls;
    void Disable() override { calls.push_back(L"Disable"); }
};

CVariant ByteString(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> data(bytes);
    CByteString value;
    value.Set(data.size(), data.data());
    CVariant variant;
    variant.SetByteString(value);
    return variant;
}

// The locale is fixed to "en", so a test that compares the delivered comment has to build its
// expected text with "en" as well.
CVariant Text(const wchar_t* text) {
    CVariant variant;
    variant.SetLocalizedText(CLocalizedText(L"en", text));
    return variant;
}

// Serves the negative cases: a String stands where the method expects a ByteString EventId.
CVariant String(const wchar_t* text) {
    CVariant variant;
    variant.SetString(text);
    return variant;
}

class ConditionTypesTest : public EventModelTest {
protected:
    // Constructs the instance straight from an event record instead of through the type's
    // CreateInstance, which would return the plain condition class and not the recording one. The
    // word "template" in the call is required because Instance is a template parameter.
    template <class Instance>
    std::shared_ptr<Instance> Recording(uint32_t id) {
        return (new Instance(*EventRecord(id)))->template SharedFromThisAs<Instance>();
    }
    // Gives the interface that has CallMethod and CallTypeMethod. The cast yields null for a type
    // that is not an object type.
    static std::shared_ptr<IObjectType> ObjectType(const std::shared_ptr<IType>& type) {
        return std::dynamic_pointer_cast<IObjectType>(type);
    }
};

// Reads the type node itself, not an instance. It compares the ids, names and rules of the
// children first, then the nodes one level below them, then the method arguments, and last the
// sizes of the static maps.
TEST_F(ConditionTypesTest, ConditionTypeDeclaresItsFieldsChildrenMethodsAndArgumentsUnderItsIds) {
    std::shared_ptr<CConditionType> type = CConditionType::CurrentInstance();
    ASSERT_TRUE(type);
    // The expected ids follow the order of declaration, not numeric order. After the event fields
    // come 11112 and 11113, then 9009, and Disable (9028) stands before Enable (9027).
    std::vector<uint32_t> expected = Range(3865, 3873);
    for (uint32_t id : {11112, 11113, 9009, 9010, 3874, 9011, 9020, 9022, 9024, 9026, 9028, 9027, 9029, 3875})
        expected.push_back(id);
    EXPECT_EQ(Numbers(ChildIds(*type)), expected);
    EXPECT_EQ(ChildNames(*type), Join({EventFields, ConditionChildren, {L"ConditionRefresh"}}));
    // Each child must have exactly one rule. A missing rule or a second one makes the vectors
    // differ just as a wrong one does.
    for (const std::shared_ptr<INode>& declaration : Children(*type))
        EXPECT_EQ(Rules(*declaration), std::vector<uint32_t>{Mandatory}) << declaration->get_NodeId().GetNumeric();

    // EnabledState has what TwoStateVariableType gives its nodes: its
    // mandatory Id; the map names all eight state-variable children.
    EXPECT_EQ(Numbers(ChildIds(*Node(9011))), std::vector<uint32_t>{9012});
    // The position in this array yields the expected id, 9012 + i: Id is 9012, TrueState at index
    // 6 is 9018 and FalseState is 9019. Reordering the names breaks the check.
    const wchar_t* const stateChildren[] = {
        L"Id",        L"Name",      L"Number", L"EffectiveDisplayName", L"TransitionTime", L"EffectiveTransitionTime",
        L"TrueState", L"FalseState"};
    for (uint32_t i = 0; i < std::size(stateChildren); ++i)
        EXPECT_EQ(CConditionType::SymbolicNameMap.at(std::wstring(L"ConditionType_EnabledState_") + stateChildren[i]),
                  9012 + i);
    // Each of these variables has one child, whose id is the variable's own plus one, as with 9020
    // and 9021.
    const struct {
        uint32_t variable;
        uint32_t sourceTimestamp;
    } variables[] = {{9020, 9021}, {9022, 9023}, {9024, 9025}};
    for (const auto& v : variables) {
        EXPECT_EQ(Numbers(ChildIds(*Node(v.variable))), std::vector<uint32_t>{v.sourceTimestamp}) << v.variable;
        EXPECT_TRUE(Rules(*Node(v.sourceTimestamp)).empty()) << v.sourceTimestamp;
    }

    // The argument properties: AccessLevel 3, no rule, no description.
    const struct {
        std::shared_ptr<CMethod> method;
        uint32_t property;
        std::vector<std::wstring> names;
        std::vector<uint32_t> dataTypes;
        std::vector<std::wstring> texts;
    } methods[] = {
        {type->m_AddComment,
         9030,
         {L"EventId", L"Comment"},
         {15, 21},
         {L"The identifier for the event to comment.", L"The comment to add to the condition."}},
        {type->m_ConditionRefresh,
         3876,
         {L"SubscriptionId"},
         {288},
         {L"The identifier for the suscription to refresh."}},
    };
    for (const auto& m : methods) {
        // The assertion leaves the test at once, so the lines below can follow both pointers
        // without a further check.
        ASSERT_TRUE(m.method && m.method->InputArguments) << m.property;
        const auto& property = m.method->InputArguments;
        EXPECT_EQ(property->get_NodeId(), Ns0(m.property));
        EXPECT_EQ(property->get_AccessLevel(), 3) << m.property;
        EXPECT_EQ(property->get_DataType(), Ns0(296)) << m.property;
        // The property holds an array of arguments and so has rank 1, while each argument in it is
        // a scalar with rank -1.
        EXPECT_EQ(property->get_ValueRank(), 1) << m.property;
        EXPECT_TRUE(Rules(*property).empty()) << m.property;
        EXPECT_EQ(property->get_Description(), CLocalizedText()) << m.property;
        const std::vector<CArgument> arguments = ArgumentsOf(m.method);
        // Must come before the loop: with more arguments than the row has names, the index would
        // run past the end of the expected vectors.
        ASSERT_EQ(arguments.size(), m.names.size()) << m.property;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            EXPECT_EQ(arguments[i].Name, m.names[i]);
            EXPECT_EQ(arguments[i].DataType, Ns0(m.dataTypes[i]));
            EXPECT_EQ(arguments[i].ValueRank, -1);
            EXPECT_EQ(arguments[i].Description, CLocalizedText(L"", m.texts[i]));
        }
    }
    // The size catches entries that no other line looks up. It adds up as 23 children, eight
    // children of EnabledState, three SourceTimestamps and two InputArguments properties, 36 in
    // all.
    EXPECT_EQ(CConditionType::SymbolicNameMap.size(), 36u);
    // Equals the nine event fields plus the ten variables among the condition's children. The
    // methods are not counted, which agrees with GetChild finding no AddComment on an instance.
    EXPECT_EQ(CConditionType::ChildAccessorMap.size(), 19u);
    EXPECT_EQ(CConditionType::SymbolicNameMap.at(L"ConditionType_Disable"), 9028u);
    EXPECT_EQ(CConditionType::SymbolicNameMap.at(L"ConditionType_Enable"), 9027u);
}

// Passes a child record for Retain along with the condition's own record. The node made for Retain
// must take its id and access level from that record, while the other children come from the
// type's declarations.
TEST_F(ConditionTypesTest, ANewConditionGetsTheFieldsAndThirteenChildrenAndTakesAChildRecord) {
    auto retain = std::make_shared<CAddVariable>(Ns0(6100), Ns0(HasProperty), 0, 6150, 0, L"Retain", L"", L"", L"", L"",
                                                 0, 3, -1.0, false);
    retain->Attributes().DataType = Ns0(1);
    // SpecifiedAttributes tells which attributes a record supplies, and 0x10 is the bit for
    // DataType, set on the line before. The |= keeps the bits that are already there.
    retain->Attributes().SpecifiedAttributes |= 0x10;
    std::unique_ptr<CAddObject> record = EventRecord(6100, L"Condition");
    record->AddChildRecord(retain);
    std::shared_ptr<CCondition> condition = CConditionType::CreateInstance(*record, ns, false);
    ASSERT_TRUE(condition);
    // The type declares ConditionRefresh as Mandatory too, yet the instance does not get it.
    EXPECT_EQ(ChildNames(*condition), Join({EventFields, ConditionChildren}));

    auto madeRetain = std::dynamic_pointer_cast<CBaseVariable>(condition->get_Retain());
    ASSERT_TRUE(madeRetain);
    EXPECT_EQ(madeRetain->get_NodeId(), Ns0(6150));
    // The 3 comes from the caller's record. BranchId had no record and shows 1, so the two lines
    // together prove that the record was used and not a default.
    EXPECT_EQ(madeRetain->get_AccessLevel(), 3);
    EXPECT_EQ(std::dynamic_pointer_cast<CBaseVariable>(condition->get_BranchId())->get_AccessLevel(), 1);

    // Modelling rules belong to the declarations under the type and are not carried over to the
    // children of an instance.
    for (const std::shared_ptr<INode>& child : Children(*condition))
        EXPECT_TRUE(Rules(*child).empty()) << child->get_NodeId().GetNumeric();
    EXPECT_EQ(ArgumentsOf(condition->get_AddComment()).size(), 2u);
    // Comparing shared pointers compares addresses, so the lookup by name must return the very
    // node the getter returns, not an equal copy.
    EXPECT_EQ(condition->GetChild(L"Comment"), std::shared_ptr<INode>(condition->get_Comment()));
    EXPECT_EQ(condition->GetChild(L"ClientUserId"), std::shared_ptr<INode>(condition->get_ClientUserId()));
    // The method exists and its getter returns it, but GetChild does not find methods by name.
    // Code that needs a method has to use the getter.
    EXPECT_TRUE(condition->get_AddComment());
    EXPECT_FALSE(condition->GetChild(L"AddComment"));
    EXPECT_FALSE(condition->GetChild(L"ConditionRefresh"));
    // Each condition variable carries its SourceTimestamp.
    for (const std::shared_ptr<INode>& variable : std::vector<std::shared_ptr<INode>>{
             condition->get_Quality(), condition->get_LastSeverity(), condition->get_Comment()})
        EXPECT_EQ(ChildNames(*variable), Names{L"SourceTimestamp"});

    // Removing the condition must also unregister its children, which is checked on the id that
    // the caller chose for Retain.
    CConditionType::CurrentInstance()->RemoveInstance(ns, condition, true, true);
    EXPECT_FALSE(Registered(Ns0(6150)));
}

// Creates two conditions from the same type, one before and one after the rule of ConfirmedState
// is changed. The difference between their children shows that the rule is read when an instance
// is created.
TEST_F(ConditionTypesTest, AnAcknowledgeableConditionGetsConfirmedStateOnlyOnceItsDeclarationIsMandatory) {
    std::shared_ptr<CAcknowledgeableConditionType> type = CAcknowledgeableConditionType::CurrentInstance();
    ASSERT_TRUE(type);
    EXPECT_EQ(Numbers(ChildIds(*type)).back(), 9113u);
    EXPECT_EQ(type->m_Acknowledge->InputArguments->get_NodeId(), Ns0(9112));
    EXPECT_EQ(Rules(*type->m_ConfirmedState), std::vector<uint32_t>{Optional});
    EXPECT_EQ(Rules(*type->m_Confirm), std::vector<uint32_t>{Optional});
    // Twenty-two more than the 36 of ConditionType: two state variables with eight children each
    // give 18, and two methods with their InputArguments give 4.
    EXPECT_EQ(CAcknowledgeableConditionType::SymbolicNameMap.size(), 58u);
    EXPECT_EQ(CAcknowledgeableConditionType::ChildAccessorMap.size(), 21u);

    // A record of the caller does not make an Optional child either.
    std::unique_ptr<CAddObject> record = EventRecord(6200);
    // Built like a valid child record, so that the Optional rule is the only thing left to keep
    // the child from being made.
    auto confirmed = std::make_shared<CAddVariable>(Ns0(6200), Ns0(HasComponent), 0, 6250, 0, L"ConfirmedState", L"",
                                                    L"", L"", L"", 0, 3, -1.0, false);
    confirmed->Attributes().DataType = Ns0(21);
    confirmed->Attributes().SpecifiedAttributes |= 0x10;
    record->AddChildRecord(confirmed);
    std::shared_ptr<CAcknowledgeableCondition> condition =
        CAcknowledgeableConditionType::CreateInstance(*record, ns, false);
    ASSERT_TRUE(condition);
    EXPECT_EQ(ChildNames(*condition), Join({EventFields, ConditionChildren, {L"AckedState", L"Acknowledge"}}));
    EXPECT_FALSE(condition->get_ConfirmedState());
    EXPECT_FALSE(condition->get_Confirm());
    // The id in the unused record must not be registered either; otherwise a node without a place
    // under the condition would remain.
    EXPECT_FALSE(Registered(Ns0(6250)));
    const std::vector<CArgument> arguments = ArgumentsOf(condition->get_Acknowledge());
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].Name, L"EventId");
    EXPECT_EQ(arguments[1].Name, L"Comment");
    type->RemoveInstance(ns, condition, true, true);
    EXPECT_FALSE(Registered(Ns0(6200)));

    // Changes the declaration under the type, so it affects conditions created from here on. The
    // one made above had no ConfirmedState and is already removed.
    SetModellingRule(type->m_ConfirmedState, Mandatory);
    std::shared_ptr<CAcknowledgeableCondition> next =
        CAcknowledgeableConditionType::CreateInstance(*EventRecord(6201), ns, false);
    ASSERT_TRUE(next);
    // ConfirmedState takes its place between AckedState and Acknowledge, in declaration order.
    // Confirm is still missing because its own rule remains Optional.
    EXPECT_EQ(ChildNames(*next),
              Join({EventFields, ConditionChildren, {L"AckedState", L"ConfirmedState", L"Acknowledge"}}));
    EXPECT_EQ(next->GetChild(L"ConfirmedState"), std::shared_ptr<INode>(next->get_ConfirmedState()));
}

// Sets the type against an instance. The type holds a full shelving machine although its rule is
// Optional, while a new alarm gets none.
TEST_F(ConditionTypesTest, ANewAlarmHasItsMandatoryChildrenAndTheTypeItsShelvingMachine) {
    pexol::test::ScopedRecordingTrace trace;
    // Made again so the trace sees the type's registrations.
    ReleaseAll();
    MakeAll();
    // Fetched only after the types were made again, so that the checks look at the type whose
    // registration the trace recorded.
    std::shared_ptr<CAlarmConditionType> type = CAlarmConditionType::CurrentInstance();
    ASSERT_TRUE(type && type->m_ShelvingState);
    EXPECT_EQ(type->m_ShelvingState->get_NodeId(), Ns0(9178));
    EXPECT_EQ(Targets(*type->m_ShelvingState, HasTypeDefinition), std::vector<uint32_t>{2929});
    EXPECT_EQ(Rules(*type->m_ShelvingState), std::vector<uint32_t>{Optional});
    auto shelving = std::dynamic_pointer_cast<CShelvedStateMachine>(type->m_ShelvingState);
    ASSERT_TRUE(shelving);
    // UnshelveTime gets its id from the map. The three methods checked next do not, so their ids
    // lie at 100000 or above, and a trace line reports each path that was not found.
    EXPECT_EQ(shelving->get_UnshelveTime()->get_NodeId(), Ns0(9189));
    for (const std::shared_ptr<CMethod>& method :
         {shelving->get_Unshelve(), shelving->get_OneShotShelve(), shelving->get_TimedShelve()}) {
        ASSERT_TRUE(method);
        EXPECT_GE(method->get_NodeId().GetNumeric(), 100000u) << method->get_NodeId().GetNumeric();
        bool traced = false;
        const std::wstring line = L"Position 'AlarmConditionType_ShelvingState', BrowsePath not found for '" +
                                  method->get_BrowseName().GetName() + L"'";
        // A line counts when it contains the text anywhere, so whatever else the trace puts around
        // the message does not matter. One match is enough.
        for (const auto& entry : trace->lines())
            traced |= entry.text.find(line) != std::wstring::npos;
        EXPECT_TRUE(traced) << std::string(line.begin(), line.end());
    }
    EXPECT_EQ(CAlarmConditionType::SymbolicNameMap.size(), 92u);
    // Six more than the 21 of the acknowledgeable type: ActiveState, InputNode, SuppressedState,
    // ShelvingState, SuppressedOrShelved and MaxTimeShelved.
    EXPECT_EQ(CAlarmConditionType::ChildAccessorMap.size(), 27u);

    std::shared_ptr<CAlarmCondition> alarm = CAlarmConditionType::CreateInstance(*EventRecord(6300), ns, false);
    ASSERT_TRUE(alarm);
    EXPECT_EQ(ChildNames(*alarm),
              Join({EventFields,
                    ConditionChildren,
                    {L"AckedState", L"Acknowledge", L"ActiveState", L"InputNode", L"SuppressedOrShelved"}}));
    // All four are Optional children. ConfirmedState comes from the acknowledgeable type, so the
    // rule is respected for inherited declarations too.
    for (const wchar_t* absent : {L"SuppressedState", L"ShelvingState", L"MaxTimeShelved", L"ConfirmedState"})
        EXPECT_FALSE(alarm->GetChild(absent)) << std::string(absent, absent + std::wcslen(absent));
    EXPECT_FALSE(alarm->get_ShelvingState());
    type->RemoveInstance(ns, alarm, true, true);
    EXPECT_FALSE(Registered(Ns0(6300)));
}

// Sends calls through the types' CallMethod and checks two things for each: the outcome, and which
// operation reached the object. A rejected call must leave the list of calls empty.
TEST_F(ConditionTypesTest, TheDispatchAnswersTheConditionMethodsByExactName) {
    auto alarm = Recording<RecordingAlarm>(6400);
    auto condition = Recording<RecordingCondition>(6401);
    auto conditionType = ObjectType(CConditionType::CurrentInstance());
    auto acknowledgeableType = ObjectType(CAcknowledgeableConditionType::CurrentInstance());
    auto alarmType = ObjectType(CAlarmConditionType::CurrentInstance());
    ASSERT_TRUE(conditionType && acknowledgeableType && alarmType);
    const CVariant eventId = ByteString({1, 2, 3});
    // An empty outcome means success; otherwise it is a status in hex or the text "Invalid type"
    // for an argument of the wrong type. The rows show that only the name part of the method is
    // compared, with case: Disable in namespace 2 works, disable in namespace 0 does not.
    const struct {
        const char* what;
        std::shared_ptr<IObjectType> type;
        std::shared_ptr<INode> object;
        CQualifiedName method;
        std::vector<CVariant> inputs;
        std::string outcome;
        Names calls;
    } cases[] = {
        {"Enable on a non-condition", conditionType, parent, {0, L"Enable"}, {}, Hex(BadTypeMismatch), {}},
        {"Acknowledge on a plain condition",
         acknowledgeableType,
         condition,
         {0, L"Acknowledge"},
         {eventId, Text(L"ok")},
         Hex(BadTypeMismatch),
         {}},
        {"lower-case disable", conditionType, alarm, {0, L"disable"}, {}, Hex(BadNotImplemented), {}},
        {"Disable in namespace 2", conditionType, alarm, {2, L"Disable"}, {}, "", {L"Disable"}},
        {"Enable", conditionType, alarm, {0, L"Enable"}, {}, "", {L"Enable"}},
        {"AddComment", conditionType, alarm, {0, L"AddComment"}, {eventId, Text(L"seen")}, "", {L"AddComment"}},
        {"AddComment with a String EventId",
         conditionType,
         alarm,
         {0, L"AddComment"},
         {String(L"1"), Text(L"x")},
         "Invalid type",
         {}},
        {"AddComment with one argument",
         conditionType,
         alarm,
         {0, L"AddComment"},
         {eventId},
         Hex(BadArgumentsMissing),
         {}},
        {"Acknowledge on an alarm",
         alarmType,
         alarm,
         {0, L"Acknowledge"},
         {eventId, Text(L"ok")},
         "",
         {L"Acknowledge"}},
        {"Confirm on an alarm", alarmType, alarm, {0, L"Confirm"}, {eventId, Text(L"ok")}, "", {L"Confirm"}},
        {"Acknowledge with one argument",
         alarmType,
         alarm,
         {0, L"Acknowledge"},
         {eventId},
         Hex(BadArgumentsMissing),
         {}},
        {"Acknowledge without a comment",
         alarmType,
         alarm,
         {0, L"Acknowledge"},
         {eventId, CVariant()},
         "Invalid type",
         {}},
        {"lower-case acknowledge",
         alarmType,
         alarm,
         {0, L"acknowledge"},
         {eventId, Text(L"ok")},
         Hex(BadNotImplemented),
         {}},
        {"Disable through the alarm's chain", alarmType, alarm, {0, L"Disable"}, {}, "", {L"Disable"}},
        {"Unshelve on the alarm itself", alarmType, alarm, {0, L"Unshelve"}, {}, Hex(BadNotImplemented), {}},
    };
    for (const auto& c : cases) {
        // All rows share this alarm, so a call left over from the row before would spoil the
        // comparison.
        alarm->calls.clear();
        BuiltInArray<CVariant> inputs;
        inputs.assign(c.inputs.begin(), c.inputs.end());
        BuiltInArray<CVariant> outputs;
        EXPECT_EQ(Outcome([&] { c.type->CallMethod(c.object, c.method, inputs, outputs); }), c.outcome) << c.what;
        EXPECT_EQ(alarm->calls, c.calls) << c.what;
        // Checked after every row, so a call that lands on the wrong object is noticed as well.
        EXPECT_TRUE(condition->calls.empty()) << c.what;
    }
    // The arguments reach the operation as given.
    alarm->calls.clear();
    BuiltInArray<CVariant> inputs;
    inputs.push_back(eventId);
    // No row above uses the text "checked", so finding it on the alarm proves that this call
    // delivered it and not an earlier one.
    inputs.push_back(Text(L"checked"));
    BuiltInArray<CVariant> outputs;
    alarmType->CallMethod(alarm, {0, L"Acknowledge"}, inputs, outputs);
    EXPECT_EQ(alarm->eventId, eventId.GetByteString());
    EXPECT_EQ(alarm->comment, CLocalizedText(L"en", L"checked"));
}

// Walks the table of model classes instead of naming the alarm types, and sends the same valid
// Acknowledge through each of them to a single recording alarm.
TEST_F(ConditionTypesTest, EveryAlarmTypeAcknowledgesThroughTheAcknowledgeableDispatch) {
    auto alarm = Recording<RecordingAlarm>(6500);
    BuiltInArray<CVariant> inputs;
    inputs.push_back(ByteString({7}));
    inputs.push_back(Text(L"ok"));
    std::size_t alarmTypes = 0;
    for (const ModelClassRow& row : ModelClasses()) {
        std::shared_ptr<IType> type = row.current();
        // Skips classes that have no current type and those that do not derive from node 2915.
        if (!type || !type->IsSubtypeOf(Ns0(2915)))
            continue;
        ++alarmTypes;
        alarm->calls.clear();
        BuiltInArray<CVariant> outputs;
        ObjectType(type)->CallMethod(alarm, {0, L"Acknowledge"}, inputs, outputs);
        EXPECT_EQ(alarm->calls, Names{L"Acknowledge"}) << row.typeClass;
        // The same arguments without an object: the type-level call recognises no operation to run
        // and answers BadNotImplemented.
        EXPECT_EQ(Outcome([&] {
                      ObjectType(type)->CallTypeMethod({0, L"Acknowledge"}, inputs, outputs);
                  }),
                  Hex(BadNotImplemented))
            << row.typeClass;
    }
    // Without this count the loop would also pass if it matched nothing. Another alarm type in the
    // table means raising the number.
    EXPECT_EQ(alarmTypes, 14u);
}

// Uses a real alarm and calls its method node, not the type's dispatch. Errors therefore come back
// in the result, as one overall status and one status per argument.
TEST_F(ConditionTypesTest, AnAlarmsOwnAcknowledgeMethodChecksItsArgumentsAndReachesTheAlarm) {
    std::shared_ptr<CAlarmCondition> alarm = CAlarmConditionType::CreateInstance(*EventRecord(6600), ns, false);
    ASSERT_TRUE(alarm && alarm->get_Acknowledge());
    // The first two rows end in the same overall status. Only the result of the first argument
    // tells them apart: BadTypeMismatch comes from the type check, the other from the alarm's
    // operation.
    const struct {
        const char* what;
        std::vector<CVariant> inputs;
        uint32_t status;
        uint32_t firstArgument;  // its result; 0 when none is given
    } cases[] = {
        // The alarm's own operation answers: it never reported this EventId.
        {"ByteString and LocalizedText", {ByteString({1}), Text(L"ok")}, 0x80AB0000, 0x80AB0000},
        {"a String EventId", {String(L"1"), Text(L"ok")}, 0x80AB0000, BadTypeMismatch},
        {"one argument", {ByteString({1})}, BadArgumentsMissing, 0},
    };
    for (const auto& c : cases) {
        CCallMethodRequest request;
        request.ObjectId = alarm->get_NodeId();
        request.MethodId = alarm->get_Acknowledge()->get_NodeId();
        request.InputArguments.assign(c.inputs.begin(), c.inputs.end());
        CCallMethodResult result;
        alarm->get_Acknowledge()->Call(ns, request, result);
        EXPECT_EQ(Hex(result.StatusCode), Hex(c.status)) << c.what;
        // A 0 in the row skips this part, so for the call with too few arguments only the overall
        // status is checked.
        if (c.firstArgument != 0) {
            ASSERT_FALSE(result.InputArgumentResults.empty()) << c.what;
            EXPECT_EQ(Hex(result.InputArgumentResults[0].GetCode()), Hex(c.firstArgument)) << c.what;
        }
    }
}

// Arguments are checked before the call is answered with BadNotImplemented. An unknown name gets
// that same answer, so the rows with wrong or missing arguments are the ones that prove a method
// was recognised.
TEST_F(ConditionTypesTest, TypeLevelCallsCheckTheirArgumentsAndAreNotImplemented) {
    auto conditionType = ObjectType(CConditionType::CurrentInstance());
    auto acknowledgeableType = ObjectType(CAcknowledgeableConditionType::CurrentInstance());
    ASSERT_TRUE(conditionType && acknowledgeableType);
    const CVariant eventId = ByteString({1});
    // ConditionRefresh with an Int32 gives "Invalid type" on the acknowledgeable type as well,
    // which shows that a name it does not handle is passed on to the base type.
    const struct {
        const char* what;
        std::shared_ptr<IObjectType> type;
        const wchar_t* method;
        std::vector<CVariant> inputs;
        std::string outcome;
    } cases[] = {
        {"ConditionRefresh UInt32", conditionType, L"ConditionRefresh", {UInt32(1)}, Hex(BadNotImplemented)},
        {"ConditionRefresh Int32", conditionType, L"ConditionRefresh", {Int32(1)}, "Invalid type"},
        {"ConditionRefresh without argument", conditionType, L"ConditionRefresh", {}, Hex(BadArgumentsMissing)},
        {"Disable", conditionType, L"Disable", {}, Hex(BadNotImplemented)},
        {"Enable", conditionType, L"Enable", {}, Hex(BadNotImplemented)},
        {"AddComment", conditionType, L"AddComment", {eventId, Text(L"x")}, Hex(BadNotImplemented)},
        {"AddComment with a String EventId", conditionType, L"AddComment", {String(L"1"), Text(L"x")}, "Invalid type"},
        {"Acknowledge", acknowledgeableType, L"Acknowledge", {eventId, Text(L"x")}, Hex(BadNotImplemented)},
        {"Acknowledge with an Int32 EventId",
         acknowledgeableType,
         L"Acknowledge",
         {Int32(1), Text(L"x")},
         "Invalid type"},
        {"Confirm with one argument", acknowledgeableType, L"Confirm", {eventId}, Hex(BadArgumentsMissing)},
        {"ConditionRefresh through the acknowledgeable type",
         acknowledgeableType,
         L"ConditionRefresh",
         {Int32(1)},
         "Invalid type"},
        {"an unknown name", acknowledgeableType, L"Unshelve", {}, Hex(BadNotImplemented)},
    };
    for (const auto& c : cases) {
        BuiltInArray<CVariant> inputs;
        inputs.assign(c.inputs.begin(), c.inputs.end());
        BuiltInArray<CVariant> outputs;
        // The method name is placed in namespace 0 here, and there is no object argument, so the
        // outcome is all there is to compare.
        EXPECT_EQ(Outcome([&] { c.type->CallTypeMethod({0, c.method}, inputs, outputs); }), c.outcome) << c.what;
    }
}

}  // namespace
}  // namespace Opc::Ua::test
