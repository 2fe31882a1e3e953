// The event types beside the condition and alarm families: DialogCondition,
// the system, model-change, queue-overflow and progress event types and the
// transition event types. Their type nodes' declarations under the ids of
// their maps, the children of new events in order, what removal takes and
// in which order, ProgressEventType's own form of children, and the method
// calls: Respond on dialog conditions, BadNotImplemented everywhere else.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/model/EventModelTest.h"
#include "tests/uasdk/model/generated/StandardDeclarationTable.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/model/event-dispatch/ConditionMethodDispatch.h"
#include "uasdk/model/generated/events/BaseModelChangeEventType.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/generated/events/DeviceFailureEventType.h"
#include "uasdk/model/generated/events/DialogConditionType.h"
#include "uasdk/model/generated/events/EventQueueOverflowEventType.h"
#include "uasdk/model/generated/events/GeneralModelChangeEventType.h"
#include "uasdk/model/generated/events/ProgramTransitionEventType.h"
#include "uasdk/model/generated/events/ProgressEventType.h"
#include "uasdk/model/generated/events/RefreshEndEventType.h"
#include "uasdk/model/generated/events/RefreshRequiredEventType.h"
#include "uasdk/model/generated/events/RefreshStartEventType.h"
#include "uasdk/model/generated/events/SemanticChangeEventType.h"
#include "uasdk/model/generated/events/SystemEventType.h"
#include "uasdk/model/generated/events/SystemStatusChangeEventType.h"
#include "uasdk/model/generated/events/TransitionEventType.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/instances/ProgressEvent.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypeBase.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

using Names = std::vector<std::wstring>;
using Ids = std::vector<uint32_t>;

// Kept in the order in which a new event gets these nine children, because the tests compare whole
// vectors: a swapped pair fails as surely as a missing name. The same order holds on removal,
// where this group comes last.
const Names EventFields = {L"EventId",     L"EventType", L"SourceNode", L"SourceName", L"Time",
                           L"ReceiveTime", L"LocalTime", L"Message",    L"Severity"};
// ConditionType's instance children (ConditionRefresh has none).
const Names ConditionChildren = {L"ConditionClassId", L"ConditionClassName", L"ConditionName", L"BranchId",
                                 L"Retain",           L"EnabledState",       L"Quality",       L"LastSeverity",
                                 L"Comment",          L"ClientUserId",       L"Disable",       L"Enable",
                                 L"AddComment"};
// DialogConditionType's own eight children. They follow the event fields and the condition
// children when an event is made and come first when it is removed.
const Names DialogChildren = {L"DialogState", L"Prompt",         L"ResponseOptionSet", L"DefaultResponse",
                              L"OkResponse",  L"CancelResponse", L"LastResponse",      L"Respond"};

// Concatenates the groups in the order given and keeps duplicates, so a child expected twice would
// really be listed twice. The tables use it to write creation order and removal order from the
// same groups.
Names Join(std::initializer_list<Names> parts) {
    Names joined;
    for (const Names& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Both ends are included: IdRun(3653, 3661) gives nine ids, one for each event field. The count is
// unsigned, so last must not lie more than one below first, or it wraps to a huge size; last equal
// to first - 1 gives an empty run.
Ids IdRun(uint32_t first, uint32_t last) {
    // The parentheses matter: they ask for that many elements, which iota then fills. Braces would
    // make a vector holding the count as its one element.
    Ids ids(last - first + 1);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// Appends single ids to a copy of a run, for types whose own declarations are not numbered right
// after the inherited ones. The two arguments select this overload; the one for names takes a
// single list of lists.
Ids Join(const Ids& head, std::initializer_list<uint32_t> tail) {
    Ids joined = head;
    joined.insert(joined.end(), tail);
    return joined;
}

// An argument with the right element type but the wrong rank: two Int32 values in an array where
// Respond takes one scalar. It shows that the check looks at more than the element type.
CVariant Int32Array() {
    BuiltInArray<int32_t> values;
    values.resize(2);
    CVariant variant;
    variant.SetContainer(values);
    return variant;
}

// Status codes in the text form in which Outcome reports a failed call. They are compared as
// strings because the same table column also holds plain messages such as "Invalid type".
const std::string NotImplemented = "0x80400000";
const std::string TypeMismatch = "0x80740000";
const std::string ArgumentsMissing = "0x80760000";

// A node management that notes the browse names of what it unregisters.
class RemovalRecordingNodeMgt : public Sdk::Server::CNumericNodeMgt {
public:
    using CNumericNodeMgt::CNumericNodeMgt;
    // Notes the id before handing the node on, so the list follows the order of the calls. Ids are
    // kept instead of names because many events here have children with the same browse names;
    // RemovedOf turns them back into names.
    void Unregister(const std::shared_ptr<INode>& node) override {
        removed.push_back(node->get_NodeId());
        // The base class must still do the real work, since the tests afterwards look the children
        // up and expect them to be gone.
        CNumericNodeMgt::Unregister(node);
    }
    // Grows through a whole test, also with anything unregistered while events are made. A test
    // therefore clears it, or notes its size, just before the step it measures.
    std::vector<CNodeId> removed;
};

// A dialog condition that notes the condition operation it is asked for.
class RecordingDialog : public CDialogCondition {
public:
    using CDialogCondition::CDialogCondition;
    // Does not call the base class, so the call ends normally here and the test can tell that this
    // very override was reached.
    void Enable() override { calls.push_back(L"Enable"); }
    // Notes the call first and then forwards it. The base operation ends in BadNotImplemented, so
    // a note made after it would be lost when that error is thrown.
    void OnRespondCall(int32_t selectedResponse) override {
        calls.push_back(L"Respond");
        CDialogCondition::OnRespondCall(selectedResponse);
    }
    Names calls;
};

// One event type of these families, made through its class.
struct EventClass {
    const char* name;
    uint32_t typeId;
    // The last argument chooses between a declaration (true) and an ordinary instance (false).
    std::function<std::shared_ptr<INode>(const CAddNode&, const std::shared_ptr<INodeMgt>&, bool)> create;
    // A function, not a stored pointer: the type object is looked up when a test asks for it, so
    // the table entry does not hold on to one that has since been released and made again.
    std::shared_ptr<IType> (*type)();
    std::size_t (*mapEntries)();
    std::size_t (*accessorEntries)();
};

// Turns a type class into a table row, so that one loop can run over unrelated classes. Type must
// offer a static CreateInstance, CurrentInstance, SymbolicNameMap and ChildAccessorMap. The name
// and id are passed by hand, which lets the first test check the id against the type node itself.
template <class Type>
EventClass Class(const char* name, uint32_t typeId) {
    // The values must stand in the order of EventClass's fields. The last three lambdas capture
    // nothing, which is what lets them convert to plain function pointers; everything they need
    // comes from the template parameter.
    return {name,
            typeId,
            [](const CAddNode& record, const std::shared_ptr<INodeMgt>& ns, bool declaration) {
                return std::shared_ptr<INode>(Type::CreateInstance(record, ns, declaration));
            },
            []() -> std::shared_ptr<IType> { return Type::CurrentInstance(); },
            [] { return Type::SymbolicNameMap.size(); },
            [] { return Type::ChildAccessorMap.size(); }};
}

class OtherEventTypesTest : public EventModelTest {
protected:
    // Points both inherited members at the one recorder before a test body runs, so that events
    // made through ns are also unregistered through it. They are assigned in the body because a
    // constructor cannot initialize members of its base class in its initializer list.
    OtherEventTypesTest() {
        // Ids handed out by this node management start at 100000, above every standard id in the
        // tables. The tests rely on that gap to tell a generated id from a standard one.
        recording = std::make_shared<RemovalRecordingNodeMgt>(model, 100000, 0xFFFFFFFF);
        nodeMgt = recording;
        ns = recording;
    }

    // Which of the children (id to browse name) the node management
    // unregistered, in its order.
    Names RemovedOf(const std::map<CNodeId, std::wstring>& children) {
        // Walks the recorder's list, not the map, so the result keeps the order of removal. Ids
        // outside the map, such as the event itself or nodes below its children, are skipped. A
        // child unregistered twice would appear twice and fail the comparison.
        Names removed;
        for (const CNodeId& id : recording->removed)
            if (children.count(id))
                removed.push_back(children.at(id));
        return removed;
    }
    // Gives null when the type is missing or is not an object type, so callers assert on the
    // result before calling methods through it.
    static std::shared_ptr<IObjectType> ObjectType(const std::shared_ptr<IType>& type) {
        return std::dynamic_pointer_cast<IObjectType>(type);
    }

    // The same object as ns, kept under its own class so that tests can reach the list of removed
    // ids.
    std::shared_ptr<RemovalRecordingNodeMgt> recording;
};

// Compares each type node's children with a fixed list of ids, in order, and then the sizes of the
// class's two static maps. The checks on Respond at the end go one level deeper, to the argument
// node below a method.
TEST_F(OtherEventTypesTest, EachTypeNodeDeclaresItsChildrenUnderTheIdsOfItsMap) {
    const struct {
        EventClass type;
        Ids declarations;  // 0: an id of the node management
        // Can exceed the number of children, as the map also names nodes below them, such as
        // DialogConditionType_Respond_InputArguments. For ProgressEventType it is smaller: 9
        // entries for 11 children, because Context and Progress have none.
        std::size_t mapEntries;
        // One entry for each child of an instance that is not a method. DialogConditionType: 9
        // event fields, 13 condition children and 8 of its own make 30; without Respond, Disable,
        // Enable and AddComment 26 remain.
        std::size_t accessorEntries;
    } cases[] = {
        {Class<CSystemEventType>("SystemEventType", 2130), IdRun(3653, 3661), 9, 9},
        {Class<CDeviceFailureEventType>("DeviceFailureEventType", 2131), IdRun(3662, 3670), 9, 9},
        {Class<CSystemStatusChangeEventType>("SystemStatusChangeEventType", 11446), Join(IdRun(11447, 11455), {11696}),
         10, 10},
        {Class<CRefreshStartEventType>("RefreshStartEventType", 2787), IdRun(3969, 3977), 9, 9},
        {Class<CRefreshEndEventType>("RefreshEndEventType", 2788), IdRun(3978, 3986), 9, 9},
        {Class<CRefreshRequiredEventType>("RefreshRequiredEventType", 2789), IdRun(3987, 3995), 9, 9},
        {Class<CBaseModelChangeEventType>("BaseModelChangeEventType", 2132), IdRun(3671, 3679), 9, 9},
        {Class<CGeneralModelChangeEventType>("GeneralModelChangeEventType", 2133), Join(IdRun(3680, 3688), {2134}), 10,
         10},
        {Class<CSemanticChangeEventType>("SemanticChangeEventType", 2738), Join(IdRun(3689, 3697), {2739}), 10, 10},
        {Class<CEventQueueOverflowEventType>("EventQueueOverflowEventType", 3035), IdRun(3191, 3199), 9, 9},
        {Class<CProgressEventType>("ProgressEventType", 11436), Join(IdRun(11437, 11445), {0, 0}), 9, 11},
        {Class<CTransitionEventType>("TransitionEventType", 2311), Join(IdRun(3737, 3745), {2774, 2775, 2776}), 25, 12},
        {Class<CProgramTransitionEventType>("ProgramTransitionEventType", 2378),
         Join(IdRun(3782, 3790), {3801, 3791, 3796, 2379}), 26, 13},
        {Class<CDialogConditionType>("DialogConditionType", 2830),
         Join(IdRun(4188, 4196), {11114, 11115, 9033, 9034, 4197, 9035, 9044, 9046, 9048, 9050, 9052,
                                  9051,  9053,  4198, 9055, 2831, 9064, 9065, 9066, 9067, 9068, 9069}),
         53, 26},
    };
    for (const auto& c : cases) {
        std::shared_ptr<IType> type = c.type.type();
        ASSERT_TRUE(type) << c.type.name;
        EXPECT_EQ(type->get_NodeId(), Ns0(c.type.typeId)) << c.type.name;
        Ids ids = Numbers(ChildIds(*type));
        // A generated id becomes 0 only where the table has 0, so ProgressEventType's last two ids
        // match. A standard id in such a place, or a generated id anywhere else, stays as it is
        // and fails the comparison. Both sizes bound the loop, so lists of different length reach
        // the comparison below and are reported there.
        for (std::size_t i = 0; i < ids.size() && i < c.declarations.size(); ++i)
            if (c.declarations[i] == 0 && ids[i] >= 100000)
                ids[i] = 0;
        EXPECT_EQ(ids, c.declarations) << c.type.name;
        // Exactly one modelling rule is expected on each declaration; a second one would fail as
        // well as a missing one.
        for (const std::shared_ptr<INode>& declaration : Children(*type))
            EXPECT_EQ(Rules(*declaration), Ids{Mandatory}) << c.type.name;
        EXPECT_EQ(c.type.mapEntries(), c.mapEntries) << c.type.name;
        EXPECT_EQ(c.type.accessorEntries(), c.accessorEntries) << c.type.name;
    }
    // Ties a name to its number, which the sizes above cannot do. Message is the eighth event
    // field, and the eighth id of the run from 3978 to 3986 is 3985.
    EXPECT_EQ(CRefreshEndEventType::SymbolicNameMap.at(L"RefreshEndEventType_Message"), 3985u);
    EXPECT_EQ(CDialogConditionType::SymbolicNameMap.at(L"DialogConditionType_Prompt"), 2831u);
    EXPECT_EQ(CDialogConditionType::SymbolicNameMap.at(L"DialogConditionType_DialogState"), 9055u);
    // A node below Respond, so it is missing from the list of declarations, which holds direct
    // children; its id follows Respond's 9069.
    EXPECT_EQ(CDialogConditionType::SymbolicNameMap.at(L"DialogConditionType_Respond_InputArguments"), 9070u);
    // Disable is entered before Enable and has the higher id.
    EXPECT_EQ(CDialogConditionType::SymbolicNameMap.at(L"DialogConditionType_Disable"), 9052u);
    EXPECT_EQ(CDialogConditionType::SymbolicNameMap.at(L"DialogConditionType_Enable"), 9051u);
    auto respond = std::dynamic_pointer_cast<CMethod>(Node(9069));
    ASSERT_TRUE(respond && respond->InputArguments);
    EXPECT_EQ(respond->InputArguments->get_NodeId(), Ns0(9070));
    // Copied into a vector of its own, because the update object is a temporary that is gone at
    // the end of this statement.
    const std::vector<CArgument> arguments = respond->InputArguments->BeginValueUpdate().CurrentValue();
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0].Name, L"SelectedResponse");
    EXPECT_EQ(arguments[0].DataType, Ns0(6));
    // A value rank of -1 means a scalar, in line with the Int32 array being refused when Respond
    // is called.
    EXPECT_EQ(arguments[0].ValueRank, -1);
    EXPECT_EQ(arguments[0].Description, CLocalizedText(L"", L"The response to the dialog condition."));
}

// Context and Progress have no entry in the class's map. The test shows what follows from that:
// both get ids from the node management, and registering the type leaves a trace line for each
// missing path.
TEST_F(OtherEventTypesTest, ProgressEventTypesOwnDeclarationsTakeCounterIdsWithTheMissingPathTraced) {
    // Must stand before the release and rebuild below, since it can record only what is traced
    // while it exists.
    pexol::test::ScopedRecordingTrace trace;
    // Made again so the trace sees its registration.
    CProgressEventType::ReleaseInstance(ns);
    CProgressEventType::Instance(ns);
    // Fetched after the rebuild, so the two members checked next belong to the new type object.
    std::shared_ptr<CProgressEventType> type = CProgressEventType::CurrentInstance();
    ASSERT_TRUE(type && type->m_Context && type->m_Progress);
    const std::vector<std::shared_ptr<INode>> declarations = {type->m_Context, type->m_Progress};
    for (const std::shared_ptr<INode>& declaration : declarations) {
        const std::wstring name = declaration->get_BrowseName().GetName();
        // The standard numbers both; the map leaves them out on purpose.
        const std::wstring key = L"ProgressEventType_" + name;
        // The table of the standard does know the key, which proves the name is spelled correctly.
        // Without this, the count of 0 in the map would also pass for a misspelled key.
        const StandardDeclarationRow* standard = FindStandardDeclaration(key);
        ASSERT_TRUE(standard);
        EXPECT_EQ(standard->nodeId, name == L"Context" ? 12502u : 12503u);
        EXPECT_EQ(CProgressEventType::SymbolicNameMap.count(key), 0u);
        EXPECT_GE(declaration->get_NodeId().GetNumeric(), 100000u) << "no map id";
        EXPECT_EQ(Rules(*declaration), Ids{Mandatory});
        // Access level 3 is the read bit (1) plus the write bit (2).
        EXPECT_EQ(std::dynamic_pointer_cast<CBaseVariable>(declaration)->get_AccessLevel(), 3);
        // All three pieces must occur in the same line; spread over several lines they do not
        // count. The quote after the name makes the match end there, so a longer name that merely
        // starts the same does not pass.
        bool traced = false;
        for (const auto& line : trace->lines())
            traced |= line.text.find(L"Position 'ProgressEventType'") != std::wstring::npos &&
                      line.text.find(L"BrowsePath not found") != std::wstring::npos &&
                      line.text.find(name + L"'") != std::wstring::npos;
        EXPECT_TRUE(traced) << "no trace line for the path of the declaration";
    }
}

// Removal works from the most derived class down: each class takes its own children and then
// leaves the rest to its base. ProgramTransitionEventType thus removes IntermediateResult, then
// Transition, FromState and ToState, then the event fields, though it made them in the reverse
// order of groups.
TEST_F(OtherEventTypesTest, ANewEventGetsItsChildrenInOrderAndRemovalTakesThemOwnFirst) {
    const struct {
        EventClass type;
        Names children;
        Names removal;
    } cases[] = {
        {Class<CSystemEventType>("SystemEventType", 2130), EventFields, EventFields},
        {Class<CDeviceFailureEventType>("DeviceFailureEventType", 2131), EventFields, EventFields},
        {Class<CSystemStatusChangeEventType>("SystemStatusChangeEventType", 11446),
         Join({EventFields, {L"SystemState"}}), Join({{L"SystemState"}, EventFields})},
        {Class<CRefreshRequiredEventType>("RefreshRequiredEventType", 2789), EventFields, EventFields},
        {Class<CBaseModelChangeEventType>("BaseModelChangeEventType", 2132), EventFields, EventFields},
        {Class<CGeneralModelChangeEventType>("GeneralModelChangeEventType", 2133), Join({EventFields, {L"Changes"}}),
         Join({{L"Changes"}, EventFields})},
        {Class<CSemanticChangeEventType>("SemanticChangeEventType", 2738), Join({EventFields, {L"Changes"}}),
         Join({{L"Changes"}, EventFields})},
        {Class<CEventQueueOverflowEventType>("EventQueueOverflowEventType", 3035), EventFields, EventFields},
        // Context and Progress are removed as every other class removes its
        // own children: none of the eleven stays registered.
        {Class<CProgressEventType>("ProgressEventType", 11436), Join({EventFields, {L"Context", L"Progress"}}),
         Join({{L"Context", L"Progress"}, EventFields})},
        {Class<CTransitionEventType>("TransitionEventType", 2311),
         Join({EventFields, {L"Transition", L"FromState", L"ToState"}}),
         Join({{L"Transition", L"FromState", L"ToState"}, EventFields})},
        {Class<CProgramTransitionEventType>("ProgramTransitionEventType", 2378),
         Join({EventFields, {L"Transition", L"FromState", L"ToState", L"IntermediateResult"}}),
         Join({{L"IntermediateResult", L"Transition", L"FromState", L"ToState"}, EventFields})},
        {Class<CDialogConditionType>("DialogConditionType", 2830),
         Join({EventFields, ConditionChildren, DialogChildren}),
         Join({DialogChildren, ConditionChildren, EventFields})},
    };
    // Raised before each use, so the first event gets 7001. After the creation id still names the
    // current event, which the last check of the loop needs.
    uint32_t id = 7000;
    for (const auto& c : cases) {
        std::shared_ptr<INode> event = c.type.create(*EventRecord(++id), ns, false);
        ASSERT_TRUE(event) << c.type.name;
        EXPECT_EQ(ChildNames(*event), c.children) << c.type.name;
        auto instance = std::dynamic_pointer_cast<IInstance>(event);
        ASSERT_TRUE(instance) << c.type.name;
        // Methods are children of the event but cannot be fetched through GetChild, so for these
        // four names null is the expected answer.
        for (const std::wstring& name : c.children)
            EXPECT_EQ(instance->GetChild(name) != nullptr,
                      name != L"Respond" && name != L"Disable" && name != L"Enable" && name != L"AddComment")
                << c.type.name;

        // Ids and names are gathered while the children are still attached; after the removal the
        // event cannot be relied on to list them.
        const std::vector<CNodeId> ids = ChildIds(*event);
        std::map<CNodeId, std::wstring> children;
        for (const std::shared_ptr<INode>& child : Children(*event))
            children[child->get_NodeId()] = child->get_BrowseName().GetName();
        // Drops what earlier cases left in the list, so that it holds this removal alone.
        recording->removed.clear();
        c.type.type()->RemoveInstance(ns, event, true, true);
        EXPECT_EQ(RemovedOf(children), c.removal) << c.type.name;
        // Complements the order check: that one proves the calls were made, this one that the
        // nodes can no longer be found.
        for (const CNodeId& child : ids)
            EXPECT_FALSE(Find(child)) << c.type.name << ": " << child.GetNumeric() << " still registered";
        EXPECT_FALSE(Registered(Ns0(id))) << c.type.name;
    }
}

// Looks at children that belong to the event classes themselves and checks the attributes each
// class sets on them when it makes an instance.
TEST_F(OtherEventTypesTest, TheOwnChildrenOfANewEventCarryTheirTypesRanksAndAccess) {
    const struct {
        EventClass type;
        const wchar_t* child;
        uint32_t dataType;
        // -1 for a scalar, 1 for an array of one dimension.
        int32_t valueRank;
        uint8_t accessLevel;
        // Set where the C++ class of the variable matters as well; nullptr leaves the function
        // empty.
        std::function<bool(const std::shared_ptr<INode>&)> isOfItsClass;
    } cases[] = {
        {Class<CSystemStatusChangeEventType>("SystemStatusChangeEventType", 11446), L"SystemState", 852, -1, 1,
         [](const auto& n) { return std::dynamic_pointer_cast<CEnumVariable>(n) != nullptr; }},
        {Class<CGeneralModelChangeEventType>("GeneralModelChangeEventType", 2133), L"Changes", 877, 1, 1, nullptr},
        {Class<CSemanticChangeEventType>("SemanticChangeEventType", 2738), L"Changes", 897, 1, 1, nullptr},
        {Class<CProgressEventType>("ProgressEventType", 11436), L"Context", 24, -1, 3,
         [](const auto& n) { return std::dynamic_pointer_cast<CVariable>(n) != nullptr; }},
        {Class<CProgressEventType>("ProgressEventType", 11436), L"Progress", 5, -1, 3, nullptr},
        {Class<CProgramTransitionEventType>("ProgramTransitionEventType", 2378), L"IntermediateResult", 24, -1, 1,
         [](const auto& n) { return std::dynamic_pointer_cast<CVariable>(n) != nullptr; }},
        {Class<CDialogConditionType>("DialogConditionType", 2830), L"Prompt", 21, -1, 1, nullptr},
        {Class<CDialogConditionType>("DialogConditionType", 2830), L"ResponseOptionSet", 21, 1, 1, nullptr},
        {Class<CDialogConditionType>("DialogConditionType", 2830), L"LastResponse", 6, -1, 1, nullptr},
        {Class<CDialogConditionType>("DialogConditionType", 2830), L"DialogState", 21, -1, 1, nullptr},
    };
    uint32_t id = 7100;
    for (const auto& c : cases) {
        std::shared_ptr<INode> event = c.type.create(*EventRecord(++id), ns, false);
        ASSERT_TRUE(event) << c.type.name;
        auto child = std::dynamic_pointer_cast<CBaseVariable>(ChildNamed(*event, c.child));
        ASSERT_TRUE(child) << c.type.name;
        EXPECT_EQ(child->get_DataType(), Ns0(c.dataType)) << c.type.name;
        EXPECT_EQ(child->get_ValueRank(), c.valueRank) << c.type.name;
        EXPECT_EQ(child->get_AccessLevel(), c.accessLevel) << c.type.name;
        // A child of an instance carries no modelling rule, whereas the same child on the type
        // node has Mandatory.
        EXPECT_TRUE(Rules(*child).empty()) << c.type.name;
        // The accessor must return the very node found by browsing, not an equal one, hence the
        // comparison of pointers. The conversion gives both sides the same pointer type.
        EXPECT_EQ(std::dynamic_pointer_cast<IInstance>(event)->GetChild(c.child), std::shared_ptr<INode>(child));
        // Calling an empty std::function throws std::bad_function_call, so it is tested first.
        if (c.isOfItsClass) {
            EXPECT_TRUE(c.isOfItsClass(child)) << c.type.name;
        }
    }
}

// Each record asks for a child with a chosen id in namespace 1 and read-only access. Whether the
// child shows these values tells whether the class took the record or made the child its own way.
TEST_F(OtherEventTypesTest, AProgressEventIgnoresTheCallersChildRecordsWhereOthersUseThem) {
    const struct {
        EventClass type;
        const wchar_t* child;
        bool used;
    } cases[] = {
        {Class<CProgressEventType>("ProgressEventType", 11436), L"Context", false},
        {Class<CProgressEventType>("ProgressEventType", 11436), L"Progress", false},
        {Class<CGeneralModelChangeEventType>("GeneralModelChangeEventType", 2133), L"Changes", true},
        {Class<CTransitionEventType>("TransitionEventType", 2311), L"FromState", true},
        {Class<CDialogConditionType>("DialogConditionType", 2830), L"DefaultResponse", true},
    };
    uint32_t id = 7200;
    for (const auto& c : cases) {
        // A record asking for a node of namespace 1, read-only.
        const uint32_t asked = 500 + id;
        // The parent id + 1 is the number the event itself gets in the next statement. In the
        // first case id is 7200, so the event becomes 7201 and the child asks for 7700; the next
        // case gets 7202 and 7701, so no two cases collide.
        auto supplied = std::make_shared<CAddVariable>(Ns0(id + 1), Ns0(HasProperty), 1, asked, 0, c.child, L"", L"",
                                                       L"", L"", 0, 1, -1.0, false);
        std::unique_ptr<CAddObject> record = EventRecord(++id);
        // Has to be added before the event is made, as the children are created along with it.
        record->AddChildRecord(supplied);
        std::shared_ptr<INode> event = c.type.create(*record, ns, false);
        ASSERT_TRUE(event) << c.type.name;
        auto child = std::dynamic_pointer_cast<CBaseVariable>(ChildNamed(*event, c.child));
        ASSERT_TRUE(child) << c.type.name;
        // Comparing with the flag tests both directions: a record that should be ignored but is
        // used fails too.
        EXPECT_EQ(child->get_NodeId() == CNodeId(1, asked), c.used) << c.type.name;
        // Asks namespace 1's own node management, so an ignored record must not have left a stray
        // node there either.
        EXPECT_EQ(model->one->TryFindNode(CNodeId(1, asked)) != nullptr, c.used) << c.type.name;
        if (!c.used) {
            EXPECT_EQ(child->get_NodeId().GetNamespaceIndex(), 0) << c.type.name;
            // Still readable and writable although the record asked for 1, so nothing but the
            // class's own value was used.
            EXPECT_EQ(child->get_AccessLevel(), 3) << c.type.name;
        }
    }
}

// Making a declaration runs through the whole chain of classes, and a child added at two levels
// would show up twice. Counts, distinct names and the list of removals together rule that out.
TEST_F(OtherEventTypesTest, ADeclarationGetsEachChildOnce) {
    const struct {
        EventClass type;
        // DialogConditionType has 30 here but 31 on its type node, which also declares
        // ConditionRefresh.
        std::size_t children;
    } cases[] = {
        {Class<CSystemStatusChangeEventType>("SystemStatusChangeEventType", 11446), 10},
        {Class<CGeneralModelChangeEventType>("GeneralModelChangeEventType", 2133), 10},
        {Class<CSemanticChangeEventType>("SemanticChangeEventType", 2738), 10},
        {Class<CProgressEventType>("ProgressEventType", 11436), 11},
        {Class<CTransitionEventType>("TransitionEventType", 2311), 12},
        {Class<CProgramTransitionEventType>("ProgramTransitionEventType", 2378), 13},
        {Class<CDialogConditionType>("DialogConditionType", 2830), 30},
    };
    uint32_t id = 7300;
    for (const auto& c : cases) {
        // The size is noted and the list is not cleared, because only growth during this one
        // creation matters.
        const std::size_t before = recording->removed.size();
        std::shared_ptr<INode> declaration = c.type.create(*EventRecord(++id), ns, true);
        ASSERT_TRUE(declaration) << c.type.name;
        const Names names = ChildNames(*declaration);
        EXPECT_EQ(names.size(), c.children) << c.type.name;
        // A set keeps each name once, so equal sizes mean that no name is repeated. The total
        // alone would miss one child doubled while another is absent.
        EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size()) << c.type.name;
        // Nothing made and dropped on the way.
        EXPECT_EQ(recording->removed.size(), before) << c.type.name;
    }
}

// Each node here is of a class further up the chain than the type asked to remove its children.
// Such a type must take nothing, not even the event fields that both classes share.
TEST_F(OtherEventTypesTest, RemovalByAClassOfTheChainLeavesANodeOfAnotherClassWhole) {
    auto systemEvent = CSystemEventType::CreateInstance(*EventRecord(7400), ns, false);
    auto transitionEvent = CTransitionEventType::CreateInstance(*EventRecord(7401), ns, false);
    auto modelChange = CBaseModelChangeEventType::CreateInstance(*EventRecord(7402), ns, false);
    auto condition = CConditionType::CreateInstance(*EventRecord(7403), ns, false);
    ASSERT_TRUE(systemEvent && transitionEvent && modelChange && condition);
    const struct {
        const char* type;
        // The type whose DeleteChildren is called; node is of one of its base classes.
        std::shared_ptr<IType> remover;
        std::shared_ptr<INode> node;
    } cases[] = {
        {"DeviceFailureEventType on a SystemEvent", CDeviceFailureEventType::CurrentInstance(), systemEvent},
        {"SystemStatusChangeEventType on a SystemEvent", CSystemStatusChangeEventType::CurrentInstance(), systemEvent},
        {"ProgramTransitionEventType on a TransitionEvent", CProgramTransitionEventType::CurrentInstance(),
         transitionEvent},
        {"GeneralModelChangeEventType on a BaseModelChangeEvent", CGeneralModelChangeEventType::CurrentInstance(),
         modelChange},
        {"DialogConditionType on a Condition", CDialogConditionType::CurrentInstance(), condition},
    };
    for (const auto& c : cases) {
        const std::vector<CNodeId> ids = ChildIds(*c.node);
        // Without children the checks below would pass without testing anything.
        ASSERT_FALSE(ids.empty()) << c.type;
        recording->removed.clear();
        // Calls the step for the children directly, without the rest of RemoveInstance. The cast
        // to a reference throws std::bad_cast if the type lacks this interface, so no null check
        // is needed.
        dynamic_cast<ITypeSetUp&>(*c.remover).DeleteChildren(ns, c.node, true, true);
        EXPECT_TRUE(recording->removed.empty()) << c.type;
        for (const CNodeId& child : ids)
            EXPECT_TRUE(Find(child)) << c.type;
    }
}

// The inputs are checked before the operation runs: a wrong type or a missing argument is reported
// as such, and only a valid call gets as far as BadNotImplemented. The method name's namespace
// index plays no part, as 0 and 2 end alike.
TEST_F(OtherEventTypesTest, RespondTakesOneScalarInt32AndIsNotImplemented) {
    auto dialog = CDialogConditionType::CreateInstance(*EventRecord(7500), ns, false);
    auto condition = CConditionType::CreateInstance(*EventRecord(7501), ns, false);
    auto event = CBaseEventType::CreateInstance(*EventRecord(7502), ns, false);
    ASSERT_TRUE(dialog && condition && event);
    // Every call goes through this one type, also those on a plain condition or event. For these
    // the object does not fit the type, which gives the type mismatch.
    std::shared_ptr<IObjectType> type = ObjectType(CDialogConditionType::CurrentInstance());
    ASSERT_TRUE(type);
    const struct {
        const char* call;
        std::shared_ptr<INode> object;  // null: on the type node
        CQualifiedName method;
        std::vector<CVariant> inputs;
        std::string outcome;
    } cases[] = {
        {"Respond, Int32", dialog, CQualifiedName(0, L"Respond"), {Int32(2)}, NotImplemented},
        {"Respond, namespace 2", dialog, CQualifiedName(2, L"Respond"), {Int32(2)}, NotImplemented},
        {"Respond, UInt32", dialog, CQualifiedName(0, L"Respond"), {UInt32(2)}, "Invalid type"},
        {"Respond, Int32 array", dialog, CQualifiedName(0, L"Respond"), {Int32Array()}, "Invalid type"},
        {"Respond, empty variant", dialog, CQualifiedName(0, L"Respond"), {CVariant()}, "Invalid type"},
        {"Respond, no input", dialog, CQualifiedName(0, L"Respond"), {}, ArgumentsMissing},
        {"respond (ConditionType's dispatch)", dialog, CQualifiedName(0, L"respond"), {Int32(2)}, NotImplemented},
        {"Respond on a condition", condition, CQualifiedName(0, L"Respond"), {Int32(2)}, TypeMismatch},
        {"Enable on a condition", condition, CQualifiedName(0, L"Enable"), {}, TypeMismatch},
        {"Enable on an event", event, CQualifiedName(0, L"Enable"), {}, TypeMismatch},
        {"Respond on the type, Int32", nullptr, CQualifiedName(0, L"Respond"), {Int32(2)}, NotImplemented},
        {"Respond on the type, UInt32", nullptr, CQualifiedName(0, L"Respond"), {UInt32(2)}, "Invalid type"},
        {"Respond on the type, no input", nullptr, CQualifiedName(0, L"Respond"), {}, ArgumentsMissing},
        {"ConditionRefresh on the type", nullptr, CQualifiedName(0, L"ConditionRefresh"), {UInt32(1)}, NotImplemented},
    };
    for (const auto& c : cases) {
        // New for each call, so the check that it stays empty concerns this call alone.
        BuiltInArray<CVariant> outputs;
        const std::string outcome = Outcome([&] {
            if (c.object)
                type->CallMethod(c.object, c.method, BuiltInArray<CVariant>(c.inputs), outputs);
            else
                type->CallTypeMethod(c.method, BuiltInArray<CVariant>(c.inputs), outputs);
        });
        EXPECT_EQ(outcome, c.outcome) << c.call;
        EXPECT_TRUE(outputs.empty()) << c.call;
    }
}

TEST_F(OtherEventTypesTest, RespondReachesTheDialogConditionsOperation) {
    // Made directly, because CreateInstance would not make the recording class.
    auto dialog = (new RecordingDialog(*EventRecord(7600)))->SharedFromThisAs<RecordingDialog>();
    std::shared_ptr<IObjectType> type = ObjectType(CDialogConditionType::CurrentInstance());
    ASSERT_TRUE(type);
    BuiltInArray<CVariant> outputs;
    // The error comes from the base operation to which the override forwards, so it does not mean
    // that the call went astray; the note checked below proves that it arrived.
    EXPECT_EQ(Outcome([&] {
                  type->CallMethod(dialog, CQualifiedName(0, L"Respond"), BuiltInArray<CVariant>({Int32(1)}), outputs);
              }),
              NotImplemented);
    // Compares the whole list, so a second dispatch of the same call would fail too.
    EXPECT_EQ(dialog->calls, Names{L"Respond"});
}

// Enable belongs to ConditionType, so this shows that DialogConditionType passes methods it does
// not handle itself on to its base.
TEST_F(OtherEventTypesTest, EnableOnADialogConditionReachesItsEnable) {
    auto dialog = (new RecordingDialog(*EventRecord(7610)))->SharedFromThisAs<RecordingDialog>();
    std::shared_ptr<IObjectType> type = ObjectType(CDialogConditionType::CurrentInstance());
    ASSERT_TRUE(type);
    BuiltInArray<CVariant> outputs;
    EXPECT_EQ(Outcome([&] { type->CallMethod(dialog, CQualifiedName(0, L"Enable"), {}, outputs); }), "");
    EXPECT_EQ(dialog->calls, Names{L"Enable"});
}

// DialogConditionType is left out because it answers some of these calls differently. The other
// types must give the same result for known and unknown methods, both on an event and on the type
// node.
TEST_F(OtherEventTypesTest, EveryOtherCallEndsInNotImplemented) {
    const EventClass classes[] = {
        Class<CSystemEventType>("SystemEventType", 2130),
        Class<CDeviceFailureEventType>("DeviceFailureEventType", 2131),
        Class<CSystemStatusChangeEventType>("SystemStatusChangeEventType", 11446),
        Class<CRefreshStartEventType>("RefreshStartEventType", 2787),
        Class<CRefreshEndEventType>("RefreshEndEventType", 2788),
        Class<CRefreshRequiredEventType>("RefreshRequiredEventType", 2789),
        Class<CBaseModelChangeEventType>("BaseModelChangeEventType", 2132),
        Class<CGeneralModelChangeEventType>("GeneralModelChangeEventType", 2133),
        Class<CSemanticChangeEventType>("SemanticChangeEventType", 2738),
        Class<CEventQueueOverflowEventType>("EventQueueOverflowEventType", 3035),
        Class<CProgressEventType>("ProgressEventType", 11436),
        Class<CTransitionEventType>("TransitionEventType", 2311),
        Class<CProgramTransitionEventType>("ProgramTransitionEventType", 2378),
    };
    const struct {
        const wchar_t* method;
        std::vector<CVariant> inputs;
    } calls[] = {
        {L"Respond", {Int32(1)}},
        {L"Enable", {}},
        {L"Acknowledge", {}},
        {L"ConditionRefresh", {UInt32(1)}},
        {L"NoSuchMethod", {UInt32(1), Int32(2)}},
    };
    uint32_t id = 7700;
    for (const EventClass& c : classes) {
        // One event serves all the calls for its class, as none of them is expected to change it.
        std::shared_ptr<INode> event = c.create(*EventRecord(++id), ns, false);
        std::shared_ptr<IObjectType> type = ObjectType(c.type());
        ASSERT_TRUE(event && type) << c.name;
        for (const auto& call : calls) {
            BuiltInArray<CVariant> outputs;
            EXPECT_EQ(Outcome([&] {
                          type->CallMethod(event, CQualifiedName(0, call.method), BuiltInArray<CVariant>(call.inputs),
                                           outputs);
                      }),
                      NotImplemented)
                << c.name;
            // The same call without an object, as made on the type node. It shares outputs with
            // the call above, so the check below covers both.
            EXPECT_EQ(Outcome([&] {
                          type->CallTypeMethod(CQualifiedName(0, call.method), BuiltInArray<CVariant>(call.inputs),
                                               outputs);
                      }),
                      NotImplemented)
                << c.name;
            EXPECT_TRUE(outputs.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace Opc::Ua::test
