// The limit alarms (plain, exclusive and non-exclusive, with their level,
// rate-of-change and deviation kinds) and the discrete alarms (off-normal,
// system off-normal, trip): the ids of their name maps against the
// standard's runs, the declarations under each type node, the children of
// new alarms with the optional limits and states decided by the type's
// declarations, their removal, and their method calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/uasdk/model/EventModelTest.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/model/child-operations/SetModellingRule.h"
#include "uasdk/model/event-dispatch/ConditionMethodDispatch.h"
#include "uasdk/model/generated/events/AlarmConditionType.h"
#include "uasdk/model/generated/events/DiscreteAlarmType.h"
#include "uasdk/model/generated/events/ExclusiveDeviationAlarmType.h"
#include "uasdk/model/generated/events/ExclusiveLimitAlarmType.h"
#include "uasdk/model/generated/events/LimitAlarmType.h"
#include "uasdk/model/generated/events/NonExclusiveLimitAlarmType.h"
#include "uasdk/model/generated/events/OffNormalAlarmType.h"
#include "uasdk/model/generated/events/NonExclusiveDeviationAlarmType.h"
#include "uasdk/model/generated/events/NonExclusiveLevelAlarmType.h"
#include "uasdk/model/generated/events/NonExclusiveRateOfChangeAlarmType.h"
#include "uasdk/model/generated/events/TripAlarmType.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/TypeBase.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {
namespace {

// This is the status the adders and CreateInstance are expected to fail with when a declaration
// member of the type is null; StatusOf hands it back for comparison.
constexpr uint32_t UnexpectedError = 0x80010000;
constexpr uint32_t ExclusiveLimitStateMachineType = 9318;
constexpr uint32_t FiniteStateVariableType = 2760;
constexpr uint32_t TwoStateVariableType = 8995;

using Keys = std::vector<std::wstring>;

// A state variable's key and its eight sub-keys.
Keys StateKeys(const std::wstring& state) {
    // The result has nine entries, the bare state key first and then its sub-keys. The order is
    // part of the contract: ExpectedMap pairs keys with ids by position, so moving one suffix here
    // would shift the expected ids of each state built with this helper.
    Keys keys{state};
    for (const wchar_t* sub : {L"_Id", L"_Name", L"_Number", L"_EffectiveDisplayName", L"_TransitionTime",
                               L"_EffectiveTransitionTime", L"_TrueState", L"_FalseState"})
        keys.push_back(state + sub);
    return keys;
}

// Joins the parts in the order given and drops nothing, so a key that appears twice stays twice.
// Callers mix the results of other key functions with plain brace lists, which is why the
// parameter is a list of whole vectors.
Keys Concat(std::initializer_list<Keys> parts) {
    Keys all;
    for (const Keys& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The 92 key suffixes every alarm's map starts with, in filling order.
Keys AlarmKeys() {
    // The parts add up as 14 + 9 + 13 + 9 + 9 + 4 + 9 + 1 + 9 + 15 = 92. Counting from 1, Disable
    // is entry 31, Enable 32, InputNode 68 and
    // ShelvingState_LastTransition_EffectiveTransitionTime 89. The id tables below break their
    // runs at just these entries, so a key inserted here has to be matched in all of them.
    return Concat(
        {{L"EventId", L"EventType", L"SourceNode", L"SourceName", L"Time", L"ReceiveTime", L"LocalTime", L"Message",
          L"Severity", L"ConditionClassId", L"ConditionClassName", L"ConditionName", L"BranchId", L"Retain"},
         StateKeys(L"EnabledState"),
         {L"Quality", L"Quality_SourceTimestamp", L"LastSeverity", L"LastSeverity_SourceTimestamp", L"Comment",
          L"Comment_SourceTimestamp", L"ClientUserId", L"Disable", L"Enable", L"AddComment",
          L"AddComment_InputArguments", L"ConditionRefresh", L"ConditionRefresh_InputArguments"},
         StateKeys(L"AckedState"),
         StateKeys(L"ConfirmedState"),
         {L"Acknowledge", L"Acknowledge_InputArguments", L"Confirm", L"Confirm_InputArguments"},
         StateKeys(L"ActiveState"),
         {L"InputNode"},
         StateKeys(L"SuppressedState"),
         {L"ShelvingState", L"ShelvingState_CurrentState", L"ShelvingState_CurrentState_Id",
          L"ShelvingState_CurrentState_Name", L"ShelvingState_CurrentState_Number",
          L"ShelvingState_CurrentState_EffectiveDisplayName", L"ShelvingState_LastTransition",
          L"ShelvingState_LastTransition_Id", L"ShelvingState_LastTransition_Name",
          L"ShelvingState_LastTransition_Number", L"ShelvingState_LastTransition_TransitionTime",
          L"ShelvingState_LastTransition_EffectiveTransitionTime", L"ShelvingState_UnshelveTime",
          L"SuppressedOrShelved", L"MaxTimeShelved"}});
}

// 92 alarm keys and four limits make 96. The limits run from the highest to the lowest, and the
// ids follow that order: 11124 is HighHighLimit and 11125 is HighLimit.
Keys LimitKeys() { return Concat({AlarmKeys(), {L"HighHighLimit", L"HighLimit", L"LowLimit", L"LowLowLimit"}}); }

// Twelve LimitState keys follow the 96 limit keys, giving 108. The whole LastTransition branch is
// listed although no node is expected for it: the name map holds its ids, while the LimitState
// declaration has CurrentState as its sole child.
Keys ExclusiveKeys() {
    return Concat(
        {LimitKeys(),
         {L"LimitState", L"LimitState_CurrentState", L"LimitState_CurrentState_Id", L"LimitState_CurrentState_Name",
          L"LimitState_CurrentState_Number", L"LimitState_CurrentState_EffectiveDisplayName",
          L"LimitState_LastTransition", L"LimitState_LastTransition_Id", L"LimitState_LastTransition_Name",
          L"LimitState_LastTransition_Number", L"LimitState_LastTransition_TransitionTime",
          L"LimitState_LastTransition_EffectiveTransitionTime"}});
}

// Four states of nine keys each follow the 96 limit keys, so the total is 96 + 36 = 132.
Keys NonExclusiveKeys() {
    return Concat({LimitKeys(), StateKeys(L"HighHighState"), StateKeys(L"HighState"), StateKeys(L"LowState"),
                   StateKeys(L"LowLowState")});
}

// Ids from runs of (first, last), both included, in filling order.
std::vector<uint32_t> Runs(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
    // A run of one id is written with first equal to last, and a run whose first is above its last
    // adds nothing. The loop ends by stepping past last, so last must stay below the largest
    // uint32_t value.
    std::vector<uint32_t> ids;
    for (const auto& [first, last] : runs)
        for (uint32_t id = first; id <= last; ++id)
            ids.push_back(id);
    return ids;
}

// Builds the map a type should hold by joining prefix, underscore and key, and pairing the result
// with the id at the same index. TripAlarmType and NormalState, for example, give
// TripAlarmType_NormalState. Pairing stops at the shorter list without complaint, so a caller has
// to check that the lengths agree, as the name map test does before it calls this.
SymbolicNameMap ExpectedMap(const std::wstring& prefix, const Keys& keys, const std::vector<uint32_t>& ids) {
    SymbolicNameMap map;
    for (std::size_t i = 0; i < keys.size() && i < ids.size(); ++i)
        map[prefix + L"_" + keys[i]] = ids[i];
    return map;
}

// A subtype's ids: the base class's ids below 11000 moved by the distance
// of the type ids, the rest from the subtype's own row of exceptions.
std::vector<uint32_t> Shifted(const std::vector<uint32_t>& base, uint32_t offset, const std::vector<uint32_t>& band) {
    // With offset 141, LimitState moves from 9455 to 9596, while 11128, 11129, 11130, 11469 and
    // 11470 are replaced in turn by 11131, 11132, 11133, 11471 and 11472. The band must therefore
    // have as many entries as the base has ids from 11000 up: five for ExclusiveIds, four for
    // NonExclusiveIds. A band that is too short yields 0, which then shows up as a mismatch in the
    // map comparison.
    std::vector<uint32_t> ids;
    std::size_t next = 0;
    for (uint32_t id : base)
        ids.push_back(id < 11000 ? id + offset : (next < band.size() ? band[next++] : 0));
    return ids;
}

// Works on its own copy of the list, so the result of Shifted can be passed straight in. The added
// id lands at the end and belongs to the SetpointNode key, which the matching key list also
// appends last.
std::vector<uint32_t> With(std::vector<uint32_t> ids, uint32_t last) {
    ids.push_back(last);
    return ids;
}

// The runs cover 96 entries, in step with LimitKeys. The order is that of the keys and not of the
// numbers: 9236 comes before 9235 because Disable is filled before Enable, 11123 sits alone at
// InputNode, and the closing run 11124 to 11127 holds the four limits.
const std::vector<uint32_t> LimitIds = Runs({{6116, 6124},
                                             {11121, 11122},
                                             {9217, 9218},
                                             {6125, 6125},
                                             {9219, 9234},
                                             {9236, 9236},
                                             {9235, 9235},
                                             {9237, 9238},
                                             {6126, 6127},
                                             {9239, 9269},
                                             {11123, 11123},
                                             {9270, 9289},
                                             {11467, 11467},
                                             {9290, 9290},
                                             {9316, 9317},
                                             {11124, 11127}});
// These 108 ids match ExclusiveKeys. The limits, 9478 to 9481, stand before LimitState although
// their numbers are higher. LimitState and its first ten sub-keys take 9455 to 9465, and
// LastTransition_EffectiveTransitionTime takes 11470. This list is also the base that Shifted
// turns into the level, rate-of-change and deviation lists, so an error here spreads to all three.
const std::vector<uint32_t> ExclusiveIds = Runs({{9342, 9350},
                                                 {11128, 11129},
                                                 {9351, 9369},
                                                 {9371, 9371},
                                                 {9370, 9370},
                                                 {9372, 9406},
                                                 {11130, 11130},
                                                 {9407, 9426},
                                                 {11469, 11469},
                                                 {9427, 9427},
                                                 {9453, 9454},
                                                 {9478, 9481},
                                                 {9455, 9465},
                                                 {11470, 11470}});
// These 132 ids match NonExclusiveKeys. The last run, 10020 to 10055, holds the 36 entries of the
// four states, so HighHighState is 10020 and LowLowState_FalseState is 10055. Shifted derives the
// three non-exclusive subtypes from this list.
const std::vector<uint32_t> NonExclusiveIds = Runs({{9907, 9915},
                                                    {11140, 11141},
                                                    {9916, 9934},
                                                    {9936, 9936},
                                                    {9935, 9935},
                                                    {9937, 9971},
                                                    {11142, 11142},
                                                    {9972, 9991},
                                                    {11477, 11477},
                                                    {9992, 9992},
                                                    {10018, 10019},
                                                    {10056, 10059},
                                                    {10020, 10055}});

// The discrete family's runs: entries 1-9, 10-11, 12-30, Disable, Enable,
// 33-67, InputNode, 69-88, 89, 90, 91-92, then NormalState if any.
std::vector<uint32_t> DiscreteRuns(const uint32_t (&starts)[11], uint32_t normalState) {
    // The run lengths are fixed and add up to 92, the length of AlarmKeys; a caller supplies just
    // the eleven first ids. A start of 10533 at index 2 stands for 10533 to 10551. Disable and
    // Enable have separate starts because their ids descend in some types (10553, 10552) and
    // ascend in SystemOffNormalAlarmType (11784, 11785).
    std::vector<uint32_t> ids = Runs({{starts[0], starts[0] + 8},
                                      {starts[1], starts[1] + 1},
                                      {starts[2], starts[2] + 18},
                                      {starts[3], starts[3]},
                                      {starts[4], starts[4]},
                                      {starts[5], starts[5] + 34},
                                      {starts[6], starts[6]},
                                      {starts[7], starts[7] + 19},
                                      {starts[8], starts[8]},
                                      {starts[9], starts[9]},
                                      {starts[10], starts[10] + 1}});
    // Zero means the type has no NormalState, as with DiscreteAlarmType. Any other value becomes
    // entry 93 and pairs with the NormalState key appended after AlarmKeys.
    if (normalState != 0)
        ids.push_back(normalState);
    return ids;
}

// One row of expectations per alarm type. The keys and ids are parallel lists that must have equal
// length, and the tests loop over these rows, so a new alarm type gets most of its coverage from a
// row added to AlarmClasses.
struct AlarmClass {
    const wchar_t* browseName;
    Keys keys;
    std::vector<uint32_t> ids;
    // Written as a plain number and not taken from the lists, so that it checks three things
    // independently: the length of keys, the length of ids and the count reported by the model
    // class row.
    std::size_t symbolicNames;
    // The figures equal the number of keys without an underscore less the six method keys
    // (Disable, Enable, AddComment, ConditionRefresh, Acknowledge, Confirm). AlarmKeys has 33 such
    // keys, giving 27 for DiscreteAlarmType; four limits raise that to 31, and LimitState makes it
    // 32.
    std::size_t childAccessors;
    Keys ownChildren;  // the children a new alarm has beyond AlarmConditionType's
};

// The table is built on the first call and kept for the rest of the run, so the returned reference
// stays valid. Own children are listed with those of the base class first, as in LimitState before
// SetpointNode, because the creation test compares them in that order. The types with optional
// limits or states have them in the keys but not among the own children.
const std::vector<AlarmClass>& AlarmClasses() {
    static const std::vector<AlarmClass> classes = {
        {L"LimitAlarmType", LimitKeys(), LimitIds, 96, 31, {}},
        {L"ExclusiveLimitAlarmType", ExclusiveKeys(), ExclusiveIds, 108, 32, {L"LimitState"}},
        {L"ExclusiveLevelAlarmType",
         ExclusiveKeys(),
         Shifted(ExclusiveIds, 141, {11131, 11132, 11133, 11471, 11472}),
         108,
         32,
         {L"LimitState"}},
        {L"ExclusiveRateOfChangeAlarmType",
         ExclusiveKeys(),
         Shifted(ExclusiveIds, 282, {11134, 11135, 11136, 11473, 11474}),
         108,
         32,
         {L"LimitState"}},
        {L"ExclusiveDeviationAlarmType",
         Concat({ExclusiveKeys(), {L"SetpointNode"}}),
         With(Shifted(ExclusiveIds, 423, {11137, 11138, 11139, 11475, 11476}), 9905),
         109,
         33,
         {L"LimitState", L"SetpointNode"}},
        {L"NonExclusiveLimitAlarmType", NonExclusiveKeys(), NonExclusiveIds, 132, 35, {}},
        {L"NonExclusiveLevelAlarmType",
         NonExclusiveKeys(),
         Shifted(NonExclusiveIds, 154, {11143, 11144, 11145, 11478}),
         132,
         35,
         {}},
        {L"NonExclusiveRateOfChangeAlarmType",
         NonExclusiveKeys(),
         Shifted(NonExclusiveIds, 308, {11146, 11147, 11148, 11479}),
         132,
         35,
         {}},
        {L"NonExclusiveDeviationAlarmType",
         Concat({NonExclusiveKeys(), {L"SetpointNode"}}),
         With(Shifted(NonExclusiveIds, 462, {11149, 11150, 11151, 11480}), 10522),
         133,
         36,
         {L"SetpointNode"}},
        {L"DiscreteAlarmType",
         AlarmKeys(),
         DiscreteRuns({10524, 11152, 10533, 10553, 10552, 10554, 11154, 10589, 11481, 10609, 10635}, 0),
         92,
         27,
         {}},
        {L"OffNormalAlarmType",
         Concat({AlarmKeys(), {L"NormalState"}}),
         DiscreteRuns({10638, 11155, 10647, 10667, 10666, 10668, 11157, 10703, 11482, 10723, 10749}, 11158),
         93,
         28,
         {L"NormalState"}},
        {L"SystemOffNormalAlarmType",
         Concat({AlarmKeys(), {L"NormalState"}}),
         DiscreteRuns({11754, 11763, 11765, 11784, 11785, 11786, 11821, 11822, 11842, 11843, 11848}, 11850),
         93,
         28,
         {L"NormalState"}},
        {L"TripAlarmType",
         Concat({AlarmKeys(), {L"NormalState"}}),
         DiscreteRuns({10752, 11159, 10761, 10781, 10780, 10782, 11161, 10817, 11483, 10837, 10863}, 11162),
         93,
         28,
         {L"NormalState"}},
    };
    return classes;
}

// Another namespace with index 0 that records the nodes it unregisters.
class RecordingNodeMgt : public Sdk::Server::CNumericNodeMgt {
public:
    RecordingNodeMgt() : CNumericNodeMgt(nullptr, 100000, 0xFFFFFFFF) { set_NamespaceIndex(0); }
    // The id is noted before the base class does its work, so the list shows the order in which
    // removal was asked for, with nodes at all depths mixed together. Readers who want the direct
    // children have to filter it.
    void Unregister(const std::shared_ptr<INode>& node) override {
        unregistered.push_back(node->get_NodeId());
        CNumericNodeMgt::Unregister(node);
    }
    std::vector<CNodeId> unregistered;
};

// A trip alarm that notes what the acknowledgement brings it.
class RecordingTripAlarm : public CTripAlarm {
public:
    using CTripAlarm::CTripAlarm;
    // The override does not pass the call on to CTripAlarm. What the test sees is therefore just
    // the arguments as they arrived, with no effect of the normal acknowledgement on the alarm's
    // state.
    void OnAcknowledgeCall(const CByteString& id, const CLocalizedText& text) override {
        calls.push_back(L"Acknowledge");
        eventId = id;
        comment = text;
    }
    std::vector<std::wstring> calls;
    CByteString eventId;
    CLocalizedText comment;
};

class LimitAndDiscreteAlarmsTest : public EventModelTest {
protected:
    // Throws when no row has that browse name, so that a misspelt name in a test table ends the
    // test with a clear message and no reference has to be returned for a missing row.
    static const ModelClassRow& Row(const std::wstring& browseName) {
        for (const ModelClassRow& row : ModelClasses())
            if (browseName == row.browseName)
                return row;
        throw std::logic_error("no model class of that browse name");
    }
    // The cast to a reference throws std::bad_cast if the type does not implement ITypeSetUp, so a
    // wrong type cannot slip through as an empty map. The map is returned by reference and belongs
    // to the type.
    static const SymbolicNameMap& MapOf(const std::shared_ptr<IType>& type) {
        return *dynamic_cast<ITypeSetUp&>(*type).GetSymbolicNameMap();
    }
    // Creates the alarm through the type's current instance, which is the path that decides about
    // optional children. The child record, if given, is attached before creation so that the type
    // finds it there. Without a node manager of its own the alarm goes to the fixture's ns. The
    // result is null if the created node is not an alarm condition, so callers assert it; they
    // also pass a different id for each alarm.
    std::shared_ptr<CAlarmCondition> NewAlarm(const std::wstring& type, uint32_t id,
                                              const std::shared_ptr<CAddNodesItem>& child = nullptr,
                                              const std::shared_ptr<INodeMgt>& where = nullptr) {
        std::unique_ptr<CAddObject> record = EventRecord(id, L"Alarm");
        if (child)
            record->AddChildRecord(child);
        return std::dynamic_pointer_cast<CAlarmCondition>(
            Row(type).current()->CreateInstance(*record, where ? where : ns, false));
    }
    // The children AlarmConditionType's chain gives every alarm.
    Names AlarmChildren() {
        // The inherited children are taken from a real alarm of the base type, so the expected
        // lists follow AlarmConditionType and hold no copy of its children. If creation yields
        // null, the list is empty.
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(L"AlarmConditionType", 5900);
        return alarm ? ChildNames(*alarm) : Names{};
    }
    // Keeps both orders and appends the second list to the first, which matters because the
    // results are compared as sequences.
    static Names Plus(const Names& first, const Names& more) {
        Names all = first;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    // For LimitState and Object the text is "A description for the LimitState Object." The kind
    // has to be the node's role: Object, Property or Variable.
    static std::wstring Description(const std::wstring& child, const wchar_t* kind) {
        return L"A description for the " + child + L" " + kind + L".";
    }
    // A scalar Property of that data type, readable only, with its text.
    static void ExpectProperty(const std::shared_ptr<INode>& node, uint32_t dataType, const std::wstring& name,
                               uint8_t accessLevel = 1) {
        // A failed ASSERT leaves just this helper and not the calling test, so the test goes on
        // with its next step. The narrow copy of the name is there for the failure message.
        auto variable = std::dynamic_pointer_cast<CBaseVariable>(node);
        ASSERT_TRUE(variable) << std::string(name.begin(), name.end());
        EXPECT_EQ(variable->get_BrowseName(), CQualifiedName(0, name));
        EXPECT_EQ(variable->get_DataType(), Ns0(dataType));
        EXPECT_EQ(variable->get_ValueRank(), -1);
        EXPECT_EQ(variable->get_AccessLevel(), accessLevel);
        EXPECT_EQ(variable->get_MinimumSamplingInterval(), -1.0);
        EXPECT_EQ(variable->get_Description(), CLocalizedText(L"", Description(name, L"Property")));
        EXPECT_EQ(Targets(*variable, HasTypeDefinition), std::vector<uint32_t>{68});
        // The modelling rule belongs to the declaration on the type node. A child of an alarm
        // instance must not carry it over, while the declarations are checked elsewhere for
        // exactly one rule.
        EXPECT_TRUE(Rules(*variable).empty());
    }
    // LimitState below an alarm: the state machine with CurrentState only.
    void ExpectLimitState(const std::shared_ptr<INode>& node) {
        ASSERT_TRUE(node);
        EXPECT_EQ(Targets(*node, HasTypeDefinition), std::vector<uint32_t>{ExclusiveLimitStateMachineType});
        EXPECT_EQ(node->get_Description(), CLocalizedText(L"", Description(L"LimitState", L"Object")));
        // The exact list is the real check here: it fails both when CurrentState is absent and
        // when LastTransition has been created along with it.
        EXPECT_EQ(ChildNames(*node), Names{L"CurrentState"});
        std::shared_ptr<INode> current = ChildNamed(*node, L"CurrentState");
        ASSERT_TRUE(current);
        EXPECT_EQ(Targets(*current, HasTypeDefinition), std::vector<uint32_t>{FiniteStateVariableType});
    }
};

TEST_F(LimitAndDiscreteAlarmsTest, TheNameMapsHoldTheStandardsIdsRunByRun) {
    for (const AlarmClass& c : AlarmClasses()) {
        const std::string name(c.browseName, c.browseName + std::wcslen(c.browseName));
        // Both lengths are asserted before the maps are compared, because ExpectedMap would cut
        // the longer list short and hide a missing key or id.
        ASSERT_EQ(c.keys.size(), c.symbolicNames) << name;
        ASSERT_EQ(c.ids.size(), c.symbolicNames) << name;
        const ModelClassRow& row = Row(c.browseName);
        // Comparing whole maps catches extra and misspelt keys as well as wrong ids. The looser
        // checks that follow concern the figures in the model class row.
        EXPECT_EQ(MapOf(row.current()), ExpectedMap(c.browseName, c.keys, c.ids)) << name;
        EXPECT_EQ(row.symbolicNames(), c.symbolicNames) << name;
        EXPECT_EQ(row.childAccessors(), c.childAccessors) << name;
    }
    // The ids the standard names outright, among them the exception rows.
    const struct {
        const wchar_t* type;
        const wchar_t* key;
        uint32_t id;
    } named[] = {
        {L"LimitAlarmType", L"LimitAlarmType_EventId", 6116},
        {L"LimitAlarmType", L"LimitAlarmType_Disable", 9236},
        {L"LimitAlarmType", L"LimitAlarmType_Enable", 9235},
        {L"ExclusiveLimitAlarmType", L"ExclusiveLimitAlarmType_LimitState", 9455},
        {L"ExclusiveLimitAlarmType", L"ExclusiveLimitAlarmType_LimitState_LastTransition_EffectiveTransitionTime",
         11470},
        {L"ExclusiveLevelAlarmType", L"ExclusiveLevelAlarmType_LimitState", 9596},
        {L"ExclusiveLevelAlarmType", L"ExclusiveLevelAlarmType_InputNode", 11133},
        {L"ExclusiveRateOfChangeAlarmType", L"ExclusiveRateOfChangeAlarmType_HighHighLimit", 9760},
        {L"ExclusiveDeviationAlarmType", L"ExclusiveDeviationAlarmType_SetpointNode", 9905},
        {L"NonExclusiveLimitAlarmType", L"NonExclusiveLimitAlarmType_Disable", 9936},
        {L"NonExclusiveLimitAlarmType", L"NonExclusiveLimitAlarmType_Enable", 9935},
        {L"NonExclusiveLevelAlarmType", L"NonExclusiveLevelAlarmType_HighHighState", 10174},
        {L"NonExclusiveRateOfChangeAlarmType", L"NonExclusiveRateOfChangeAlarmType_LowLowState_FalseState", 10363},
        {L"NonExclusiveDeviationAlarmType", L"NonExclusiveDeviationAlarmType_SetpointNode", 10522},
        {L"SystemOffNormalAlarmType", L"SystemOffNormalAlarmType_NormalState", 11850},
        {L"TripAlarmType", L"TripAlarmType_NormalState", 11162},
        {L"DiscreteAlarmType", L"DiscreteAlarmType_Disable", 10553},
        {L"DiscreteAlarmType", L"DiscreteAlarmType_Enable", 10552},
        {L"SystemOffNormalAlarmType", L"SystemOffNormalAlarmType_Disable", 11784},
        {L"SystemOffNormalAlarmType", L"SystemOffNormalAlarmType_Enable", 11785},
    };
    // These ids are written out by hand, so they also test the arithmetic of the helpers.
    // HighHighLimit of the rate-of-change type, for instance, is 9478 + 282 = 9760, and the last
    // LowLowState entry of the non-exclusive one is 10055 + 308 = 10363.
    for (const auto& n : named) {
        const SymbolicNameMap& map = MapOf(Row(n.type).current());
        const auto found = map.find(n.key);
        // Asserted before the iterator is used, since reading through end() would be undefined.
        ASSERT_NE(found, map.end()) << std::string(n.key, n.key + std::wcslen(n.key));
        EXPECT_EQ(found->second, n.id) << std::string(n.key, n.key + std::wcslen(n.key));
    }
    // SetpointNode belongs to the deviation subtype. Its key must not appear in the map of the
    // base type, even under the base type's own prefix.
    EXPECT_FALSE(MapOf(Row(L"NonExclusiveLimitAlarmType").current()).count(L"NonExclusiveLimitAlarmType_SetpointNode"));
}

TEST_F(LimitAndDiscreteAlarmsTest, EachTypeNodeHoldsItsOwnDeclarationsUnderItsOwnIds) {
    for (const AlarmClass& c : AlarmClasses()) {
        const std::string name(c.browseName, c.browseName + std::wcslen(c.browseName));
        const ModelClassRow& row = Row(c.browseName);
        const SymbolicNameMap& map = MapOf(row.current());
        // The direct declarations are the map's top-level keys, each under
        // this type's id: nothing of a subtype lands on its base's node.
        std::vector<uint32_t> expected;
        // An underscore marks an entry below another child, so LimitState is kept and
        // LimitState_CurrentState is left out. The lookup with at() throws if the type's map lacks
        // the key, which ends the test.
        for (const std::wstring& key : c.keys)
            if (key.find(L'_') == std::wstring::npos)
                expected.push_back(map.at(std::wstring(c.browseName) + L"_" + key));
        std::shared_ptr<INode> type = Node(row.nodeId);
        ASSERT_TRUE(type) << name;
        std::vector<uint32_t> held = Numbers(ChildIds(*type));
        // The order of the references on the type node need not be the filling order of the map,
        // so both lists are sorted. The comparison still notices a child held twice.
        std::sort(held.begin(), held.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(held, expected) << name;
    }
    const struct {
        uint32_t type;
        const wchar_t* child;
        uint32_t id;
        uint32_t rule;
        uint32_t typeDefinition;
    } declarations[] = {
        {2955, L"HighLimit", 11125, Optional, 68},
        {9341, L"LimitState", 9455, Mandatory, ExclusiveLimitStateMachineType},
        {9482, L"LimitState", 9596, Mandatory, ExclusiveLimitStateMachineType},
        {9764, L"SetpointNode", 9905, Mandatory, 68},
        {10060, L"HighHighState", 10174, Optional, TwoStateVariableType},
        {10368, L"SetpointNode", 10522, Mandatory, 68},
        {10637, L"NormalState", 11158, Mandatory, 68},
        {11753, L"NormalState", 11850, Mandatory, 68},
        {10751, L"NormalState", 11162, Mandatory, 68},
    };
    // Each row is looked up by name under the type node, then its id, its single modelling rule
    // and its single type definition are checked. The limits and the four states are declared
    // optional, while LimitState, SetpointNode and NormalState are mandatory; the creation tests
    // below depend on that difference.
    for (const auto& d : declarations) {
        std::shared_ptr<INode> declaration = ChildNamed(*Node(d.type), d.child);
        ASSERT_TRUE(declaration) << d.id;
        EXPECT_EQ(declaration->get_NodeId(), Ns0(d.id));
        EXPECT_EQ(Rules(*declaration), std::vector<uint32_t>{d.rule}) << d.id;
        EXPECT_EQ(Targets(*declaration, HasTypeDefinition), std::vector<uint32_t>{d.typeDefinition}) << d.id;
    }
    // The LimitState declarations: CurrentState under the map's id, no
    // LastTransition although the map names it.
    const struct {
        uint32_t limitState;
        uint32_t currentState;
        uint32_t lastTransition;
        uint32_t lastEffectiveTime;
    } limitStates[] = {
        {9455, 9456, 9461, 11470}, {9596, 9597, 9602, 11472}, {9737, 9738, 9743, 11474}, {9878, 9879, 9884, 11476}};
    // The rows follow the same offsets as Shifted. From 9455, 9456 and 9461 the offset 141 gives
    // 9596, 9597 and 9602, and the offsets 282 and 423 give the other two rows. The ids in the
    // last column come from the band lists.
    for (const auto& l : limitStates) {
        std::shared_ptr<INode> limitState = Node(l.limitState);
        ASSERT_TRUE(limitState) << l.limitState;
        EXPECT_EQ(Numbers(ChildIds(*limitState)), std::vector<uint32_t>{l.currentState}) << l.limitState;
        // Having an id in the name map does not mean a node exists. LastTransition and its
        // effective time must be absent from the address space as well as from the children of
        // LimitState.
        EXPECT_FALSE(Registered(Ns0(l.lastTransition))) << l.limitState;
        EXPECT_FALSE(Registered(Ns0(l.lastEffectiveTime))) << l.limitState;
    }
}

TEST_F(LimitAndDiscreteAlarmsTest, ANewAlarmHasItsMandatoryChildrenAndNoOptionalLimitOrState) {
    const Names alarmChildren = AlarmChildren();
    ASSERT_FALSE(alarmChildren.empty());
    const Names optional = {L"HighHighLimit", L"HighLimit", L"LowLimit", L"LowLowLimit",
                            L"HighHighState", L"HighState", L"LowState", L"LowLowState"};
    uint32_t id = 6100;
    for (const AlarmClass& c : AlarmClasses()) {
        const std::string name(c.browseName, c.browseName + std::wcslen(c.browseName));
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(c.browseName, ++id);
        ASSERT_TRUE(alarm) << name;
        // The full list is compared in order, the inherited children first and then the type's
        // own. An optional limit or state created by mistake would fail here as well as in the
        // loop below.
        EXPECT_EQ(ChildNames(*alarm), Plus(alarmChildren, c.ownChildren)) << name;
        for (const std::wstring& child : c.ownChildren) {
            std::shared_ptr<INode> made = ChildNamed(*alarm, child);
            ASSERT_TRUE(made) << name;
            // The name lookup on the alarm and the lookup through its references must end at the
            // same node. A child linked in one way and not the other would otherwise go unnoticed.
            EXPECT_EQ(alarm->GetChild(child), made) << name;
            if (child == L"LimitState")
                ExpectLimitState(made);
            else
                ExpectProperty(made, 17, child);
        }
        // All eight names are tried on each class, including classes that do not declare them, so
        // an exclusive alarm is also shown to have no HighHighState.
        for (const std::wstring& child : optional)
            EXPECT_FALSE(alarm->GetChild(child)) << name;
        // Looking at the first entry is enough, because in the rows that have NormalState it is
        // the sole own child.
        if (c.ownChildren.empty() || c.ownChildren.front() != L"NormalState") {
            EXPECT_FALSE(alarm->GetChild(L"NormalState")) << name;
        }
    }
}

TEST_F(LimitAndDiscreteAlarmsTest, AnOptionalLimitOrStateIsMadeOnceItsDeclarationIsMandatory) {
    const Names alarmChildren = AlarmChildren();
    const struct {
        const wchar_t* type;
        // A function, so that the declaration is fetched from the current type instance when its
        // case runs and not when the table is built.
        std::function<std::shared_ptr<INode>()> declaration;
        const wchar_t* child;
        Names extra;  // the new alarm's children beyond AlarmConditionType's
    } cases[] = {
        {L"LimitAlarmType",
         [] { return CLimitAlarmType::CurrentInstance()->m_HighLimit; },
         L"HighLimit",
         {L"HighLimit"}},
        {L"NonExclusiveLimitAlarmType",
         [] { return CNonExclusiveLimitAlarmType::CurrentInstance()->m_LowState; },
         L"LowState",
         {L"LowState"}},
        {L"NonExclusiveLevelAlarmType",
         [] { return CNonExclusiveLevelAlarmType::CurrentInstance()->m_HighHighState; },
         L"HighHighState",
         {L"HighHighState"}},
        {L"NonExclusiveRateOfChangeAlarmType",
         [] { return CNonExclusiveRateOfChangeAlarmType::CurrentInstance()->m_HighState; },
         L"HighState",
         {L"HighState"}},
        {L"NonExclusiveDeviationAlarmType",
         [] { return CNonExclusiveDeviationAlarmType::CurrentInstance()->m_LowLowState; },
         L"LowLowState",
         {L"LowLowState", L"SetpointNode"}},
    };
    uint32_t id = 6200;
    for (const auto& c : cases) {
        const std::string name(c.type, c.type + std::wcslen(c.type));
        std::shared_ptr<INode> declaration = c.declaration();
        ASSERT_TRUE(declaration) << name;
        // This changes the declaration held by the shared type instance, not a copy. The alarm
        // created next must react to it, and the changed rule is still in force in the following
        // cases and in the check after the loop.
        SetModellingRule(declaration, Mandatory);
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(c.type, ++id);
        ASSERT_TRUE(alarm) << name;
        // The extra children show the order of creation: in the deviation alarm the inherited
        // LowLowState comes before SetpointNode, which the subtype adds itself.
        EXPECT_EQ(ChildNames(*alarm), Plus(alarmChildren, c.extra)) << name;
        std::shared_ptr<INode> made = alarm->GetChild(c.child);
        ASSERT_TRUE(made) << name;
        EXPECT_EQ(ChildNamed(*alarm, c.child), made) << name;
        EXPECT_TRUE(Rules(*made).empty()) << name;
        // The limit is a Property and the states are two-state variables, so they differ in type
        // definition and in the wording of the description.
        if (std::wstring(c.type) == L"LimitAlarmType") {
            ExpectProperty(made, 11, c.child);
        } else {
            EXPECT_EQ(Targets(*made, HasTypeDefinition), std::vector<uint32_t>{TwoStateVariableType}) << name;
            EXPECT_EQ(made->get_Description(), CLocalizedText(L"", Description(c.child, L"Variable"))) << name;
        }
    }
    // A subtype decides by its own declaration, not by its base's.
    std::shared_ptr<CAlarmCondition> exclusive = NewAlarm(L"ExclusiveLimitAlarmType", ++id);
    ASSERT_TRUE(exclusive);
    // HighLimit on LimitAlarmType was made mandatory by the first case and still is. The exclusive
    // alarm has no HighLimit even so, because its own type's declaration is still optional.
    EXPECT_FALSE(exclusive->GetChild(L"HighLimit"));
    EXPECT_EQ(ChildNames(*exclusive), Plus(alarmChildren, {L"LimitState"}));
}

TEST_F(LimitAndDiscreteAlarmsTest, TheAddersFlagDecidesWithoutTheDeclaration) {
    auto limit = std::dynamic_pointer_cast<CLimitAlarm>(NewAlarm(L"LimitAlarmType", 6300));
    auto nonExclusive =
        std::dynamic_pointer_cast<CNonExclusiveLimitAlarm>(NewAlarm(L"NonExclusiveLimitAlarmType", 6301));
    ASSERT_TRUE(limit && nonExclusive);
    std::shared_ptr<CLimitAlarmType> limitType = CLimitAlarmType::CurrentInstance();
    std::shared_ptr<CNonExclusiveLimitAlarmType> nonExclusiveType = CNonExclusiveLimitAlarmType::CurrentInstance();

    // With the flag false, the optional declaration decides: the adder returns null and leaves the
    // alarm's member empty. With the flag true, the same call on the same alarm creates the node,
    // although the declaration has not changed.
    EXPECT_FALSE(limitType->AddLowLimit(ns, limit, nullptr, false));
    EXPECT_FALSE(limit->get_LowLimit());
    std::shared_ptr<CBaseVariable> lowLimit = limitType->AddLowLimit(ns, limit, nullptr, true);
    ASSERT_TRUE(lowLimit);
    ExpectProperty(lowLimit, 11, L"LowLimit");
    // The returned node, the alarm's member and the child found by name must be one and the same
    // object.
    EXPECT_EQ(limit->get_LowLimit(), lowLimit);
    EXPECT_EQ(ChildNamed(*limit, L"LowLimit"), std::shared_ptr<INode>(lowLimit));

    std::shared_ptr<CTwoStateVariable> highHigh = nonExclusiveType->AddHighHighState(ns, nonExclusive, nullptr, true);
    ASSERT_TRUE(highHigh);
    EXPECT_EQ(nonExclusive->get_HighHighState(), highHigh);
    EXPECT_EQ(Targets(*highHigh, HasTypeDefinition), std::vector<uint32_t>{TwoStateVariableType});
}

TEST_F(LimitAndDiscreteAlarmsTest, AMissingDeclarationIsAnUnexpectedErrorUnlessTheFlagIsSet) {
    std::shared_ptr<CLimitAlarmType> limitType = CLimitAlarmType::CurrentInstance();
    std::shared_ptr<CNonExclusiveLimitAlarmType> nonExclusiveType = CNonExclusiveLimitAlarmType::CurrentInstance();
    const struct {
        const wchar_t* type;
        // The two adders take different alarm classes and return different node classes. The
        // wrapper brings them to one signature so that both cases can share the loop; the downcast
        // in each lambda matches the type named in its row.
        std::function<std::shared_ptr<INode>(const std::shared_ptr<CAlarmCondition>&, bool)> add;
    } cases[] = {
        {L"LimitAlarmType",
         [&](const std::shared_ptr<CAlarmCondition>& alarm, bool flag) -> std::shared_ptr<INode> {
             return limitType->AddLowLowLimit(ns, std::dynamic_pointer_cast<CLimitAlarm>(alarm), nullptr, flag);
         }},
        {L"NonExclusiveLimitAlarmType",
         [&](const std::shared_ptr<CAlarmCondition>& alarm, bool flag) -> std::shared_ptr<INode> {
             return nonExclusiveType->AddHighState(ns, std::dynamic_pointer_cast<CNonExclusiveLimitAlarm>(alarm),
                                                   nullptr, flag);
         }},
    };
    uint32_t id = 6400;
    for (const auto& c : cases) {
        const std::string name(c.type, c.type + std::wcslen(c.type));
        // The alarm has to be made while the declarations are still in place, because creating one
        // without them is itself expected to fail further down.
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(c.type, ++id);
        ASSERT_TRUE(alarm) << name;
        // The declaration goes; the type is left as if set up without it.
        std::shared_ptr<CBaseVariable> savedLimit = limitType->m_LowLowLimit;
        // Both declarations are saved and cleared in both cases, whichever of them the case is
        // about, which keeps the save and restore steps the same.
        std::shared_ptr<CTwoStateVariable> savedState = nonExclusiveType->m_HighState;
        limitType->m_LowLowLimit.reset();
        nonExclusiveType->m_HighState.reset();
        // From here to the restore the checks are EXPECT and not ASSERT, since leaving the test
        // early would skip putting the declarations back. The first check calls the adder alone;
        // the next one shows that the same error comes out of creating a whole alarm.
        EXPECT_EQ(StatusOf([&] { c.add(alarm, false); }), UnexpectedError) << name;
        EXPECT_EQ(StatusOf([&] { NewAlarm(c.type, ++id); }), UnexpectedError) << name;
        // With the flag set the declaration is not needed, so the adder makes the child on the
        // same alarm on which it has just failed.
        std::shared_ptr<INode> made = c.add(alarm, true);
        EXPECT_TRUE(made) << name;
        // The type instance is shared, so the saved nodes are put back before the next case;
        // otherwise its alarm could not be created.
        limitType->m_LowLowLimit = savedLimit;
        nonExclusiveType->m_HighState = savedState;
    }
}

TEST_F(LimitAndDiscreteAlarmsTest, AChildRecordOfTheCallerIsUsedUnchanged) {
    const struct {
        const wchar_t* type;
        const wchar_t* child;
        uint32_t alarmId;
        uint32_t childId;
    } cases[] = {
        {L"ExclusiveLimitAlarmType", L"LimitState", 6500, 700},
        {L"ExclusiveDeviationAlarmType", L"SetpointNode", 6501, 701},
        {L"NonExclusiveDeviationAlarmType", L"SetpointNode", 6502, 702},
        {L"TripAlarmType", L"NormalState", 6503, 703},
        {L"OffNormalAlarmType", L"NormalState", 6504, 704},
    };
    for (const auto& c : cases) {
        const std::string name(c.type, c.type + std::wcslen(c.type));
        std::shared_ptr<CAddNodesItem> record;
        const bool isObject = std::wstring(c.child) == L"LimitState";
        if (isObject) {
            // The record names the alarm as parent and gives the child an id in namespace 1. That
            // id makes the caller's node recognisable later, as the type's own child would not be
            // created with it.
            record = std::make_shared<CAddObject>(Ns0(c.alarmId), Ns0(HasComponent), 1, c.childId, 0, c.child, L"", L"",
                                                  L"", L"", 0, 0);
        } else {
            // The 3 is the access level, chosen to differ from the 1 that ExpectProperty assumes
            // by default. Reading back 3 shows that the caller's record was used and not one made
            // by the type.
            auto variable = std::make_shared<CAddVariable>(Ns0(c.alarmId), Ns0(HasProperty), 1, c.childId, 0, c.child,
                                                           L"", L"", L"", L"", 0, 3, -1.0, false);
            variable->Attributes().DataType = Ns0(17);
            // Flags DataType as given in the attribute mask. The bit is added with an OR so that
            // the flags the constructor set remain.
            variable->Attributes().SpecifiedAttributes |= 0x10;
            record = variable;
        }
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(c.type, c.alarmId, record);
        ASSERT_TRUE(alarm) << name;
        std::shared_ptr<INode> made = alarm->GetChild(c.child);
        ASSERT_TRUE(made) << name;
        EXPECT_EQ(made->get_NodeId(), CNodeId(1, c.childId)) << name;
        // The child must be registered with the node manager of namespace 1, the one in its id,
        // although the alarm itself is created in ns.
        EXPECT_EQ(model->one->TryFindNode(CNodeId(1, c.childId)), made) << name;
        if (isObject) {
            // The record brings no children of its own, yet CurrentState is expected below the
            // caller's object. The type therefore still completes the state machine it was given.
            ExpectLimitState(made);
        } else {
            ExpectProperty(made, 17, c.child, 3);
        }
    }
}

TEST_F(LimitAndDiscreteAlarmsTest, RemovalTakesTheOwnChildrenFirstThenTheInheritedOnesAndEmptiesTheMembers) {
    const struct {
        const wchar_t* type;
        Names first;  // the children removed before the inherited ones
    } cases[] = {
        {L"TripAlarmType", {L"NormalState"}},
        {L"ExclusiveDeviationAlarmType", {L"SetpointNode", L"LimitState"}},
        {L"ExclusiveLevelAlarmType", {L"LimitState"}},
        {L"NonExclusiveDeviationAlarmType", {L"SetpointNode"}},
    };
    uint32_t id = 6600;
    for (const auto& c : cases) {
        const std::string name(c.type, c.type + std::wcslen(c.type));
        // A separate node manager for each case means its list holds the nodes of this one alarm
        // and nothing from earlier ones.
        auto other = std::make_shared<RecordingNodeMgt>();
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(c.type, ++id, nullptr, other);
        ASSERT_TRUE(alarm) << name;
        // The nodes are collected before the removal, because afterwards they can be found neither
        // through the alarm nor through the node manager. Holding them here also keeps them alive
        // for the checks at the end.
        const std::vector<std::shared_ptr<INode>> children = [&] {
            std::vector<std::shared_ptr<INode>> found;
            for (const CNodeId& child : ChildIds(*alarm))
                found.push_back(other->TryFindNode(child));
            return found;
        }();
        const Names names = [&] {
            Names all;
            // A child that is not registered still gets an entry, so that names and children keep
            // the same indexes; the loop that builds the order depends on it.
            for (const auto& child : children)
                all.push_back(child ? child->get_BrowseName().GetName() : L"(not registered)");
            return all;
        }();
        auto* setUp = dynamic_cast<ITypeSetUp*>(Row(c.type).current().get());
        ASSERT_NE(setUp, nullptr) << name;
        setUp->DeleteChildren(other, alarm, true, true);

        // The direct children in the order they went.
        Names order;
        // The recorded list also contains nodes below the direct children, such as parts of the
        // state variables. Matching by node id drops those and leaves the direct children in the
        // order they were unregistered.
        for (const CNodeId& gone : other->unregistered)
            for (std::size_t i = 0; i < children.size(); ++i)
                if (children[i] && children[i]->get_NodeId() == gone)
                    order.push_back(names[i]);
        // A child that was not registered or not removed has no entry in the order, so the sizes
        // differ and the test stops here. The iterator arithmetic and the use of the child
        // pointers below rest on that.
        ASSERT_EQ(order.size(), names.size()) << name;
        // Removal runs from the subtype back to its base, the reverse of creation: SetpointNode
        // goes before LimitState, whereas the new deviation alarm has LimitState first.
        EXPECT_EQ(Names(order.begin(), order.begin() + c.first.size()), c.first) << name;
        // The last nine to go must be the event fields in their own order, which shows that the
        // base event type removes its children after all the types derived from it.
        EXPECT_EQ(Names(order.end() - 9, order.end()), EventFields) << name;
        for (const auto& child : children)
            EXPECT_FALSE(other->TryFindNode(child->get_NodeId())) << name;
        // The alarm object is still alive, held by the test. Its members must have been emptied
        // too, or it would keep pointing at nodes that have been unregistered; the sample takes
        // the type's own children and four inherited ones.
        for (const std::wstring& child : Plus(c.first, {L"EventId", L"ActiveState", L"AckedState", L"EnabledState"}))
            EXPECT_FALSE(alarm->GetChild(child)) << name;
    }

    // A node of another class loses nothing, not even the inherited children.
    const struct {
        const wchar_t* type;
        const wchar_t* other;
    } strangers[] = {
        {L"TripAlarmType", L"DiscreteAlarmType"},
        {L"TripAlarmType", L"SystemOffNormalAlarmType"},
        {L"ExclusiveLimitAlarmType", L"LimitAlarmType"},
        {L"NonExclusiveLimitAlarmType", L"ExclusiveLimitAlarmType"},
    };
    // The pairs cover a base class and sibling classes given to a type they do not belong to. They
    // do share ancestors with it, so a type that checked the class just for its own children would
    // still strip the inherited ones, and the empty list rules that out.
    for (const auto& s : strangers) {
        const std::string name(s.type, s.type + std::wcslen(s.type));
        auto other = std::make_shared<RecordingNodeMgt>();
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(s.other, ++id, nullptr, other);
        ASSERT_TRUE(alarm) << name;
        dynamic_cast<ITypeSetUp&>(*Row(s.type).current()).DeleteChildren(other, alarm, true, true);
        EXPECT_TRUE(other->unregistered.empty()) << name;
        EXPECT_TRUE(alarm->GetChild(L"EventId")) << name;
    }
}

TEST_F(LimitAndDiscreteAlarmsTest, UnshelveOnAnyOfTheAlarmsIsNotImplemented) {
    uint32_t id = 6700;
    const BuiltInArray<CVariant> inputs;
    for (const AlarmClass& c : AlarmClasses()) {
        const std::string name(c.browseName, c.browseName + std::wcslen(c.browseName));
        std::shared_ptr<CAlarmCondition> alarm = NewAlarm(c.browseName, ++id);
        // The methods are called through the IObjectType interface, so the cast is asserted
        // together with the alarm.
        auto type = std::dynamic_pointer_cast<IObjectType>(Row(c.browseName).current());
        ASSERT_TRUE(alarm && type) << name;
        BuiltInArray<CVariant> outputs;
        // The call is tried both on an alarm and on the type itself, and both must report the same
        // status. The outputs are new for each class and must stay empty after the two failures.
        EXPECT_EQ(StatusOf([&] { type->CallMethod(alarm, CQualifiedName(0, L"Unshelve"), inputs, outputs); }),
                  BadNotImplemented)
            << name;
        EXPECT_EQ(StatusOf([&] { type->CallTypeMethod(CQualifiedName(0, L"Unshelve"), inputs, outputs); }),
                  BadNotImplemented)
            << name;
        EXPECT_TRUE(outputs.empty()) << name;
    }
}

TEST_F(LimitAndDiscreteAlarmsTest, AcknowledgeOnATripAlarmReachesTheAlarm) {
    // The alarm is constructed directly because NewAlarm would produce the class the type creates
    // and not the recording one. The shared pointer is taken from the object itself, and the
    // record just has to live until the end of this statement.
    auto alarm = (new RecordingTripAlarm(*EventRecord(6800, L"Trip")))->SharedFromThisAs<RecordingTripAlarm>();
    std::vector<uint8_t> bytes = {7, 8};
    CByteString eventId;
    eventId.Set(bytes.size(), bytes.data());
    // The arguments are positional: the event id first, then the comment. Both values are
    // distinctive, so a swapped or defaulted argument would show in the recorded members.
    BuiltInArray<CVariant> inputs(2);
    inputs[0].SetByteString(eventId);
    inputs[1].SetLocalizedText(CLocalizedText(L"en", L"seen"));
    BuiltInArray<CVariant> outputs;
    std::shared_ptr<CTripAlarmType> type = CTripAlarmType::CurrentInstance();
    // Called without StatusOf, so an exception fails the test on its own.
    type->CallMethod(alarm, CQualifiedName(0, L"Acknowledge"), inputs, outputs);
    // The comparison with a list of one entry also proves that the alarm was reached exactly once.
    EXPECT_EQ(alarm->calls, std::vector<std::wstring>{L"Acknowledge"});
    EXPECT_EQ(alarm->eventId, eventId);
    EXPECT_EQ(alarm->comment, CLocalizedText(L"en", L"seen"));
}

}  // namespace
}  // namespace Opc::Ua::test
