// BaseEventType and the member pattern every event type follows: the type
// node's declarations, the children of a new event (from default records
// or from the caller's child records), their removal, the forwarding
// method calls, the condition classes and ConditionVariableType, and the
// declarations of all 36 event-model type nodes together.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/uasdk/model/EventModelTest.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/model/generated/events/AlarmConditionType.h"
#include "uasdk/model/generated/events/BaseConditionClassType.h"
#include "uasdk/model/generated/events/BaseEventType.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"
#include "uasdk/model/generated/events/DeviceFailureEventType.h"
#include "uasdk/model/generated/events/ProcessConditionClassType.h"
#include "uasdk/model/generated/events/SystemEventType.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/model/instances/BaseEvent.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/nodes/TypeBase.h"

namespace Opc::Ua::test {
namespace {

// Creates events, conditions and condition variables through their type classes and compares the
// resulting children with expected tables, names and counts. A record goes in with the wanted id
// and perhaps child records; the type supplies the children the caller left out, and the tests
// read them back through the node's references. The fixture makes every type beforehand, which is
// why CurrentInstance and the type nodes can be used at once. Tests ask for ids in the 6000s,
// while ids the node management picks itself start at 100000, so the two do not meet. Removal goes
// through the type again, for the whole instance or for its children alone.
constexpr uint32_t BaseEventTypeId = 2041;
constexpr uint32_t PropertyType = 68;

// BaseEventType's fields as its table gives them.
const struct Field {
    // Row order is part of the expectation: tests pair row i with child i, and rely on LocalTime
    // being index 6 and Severity index 8.
    const wchar_t* name;
    // The id of the declaration below the type node. The field of a new event gets an id of its
    // own instead.
    uint32_t declaration;
    uint32_t dataType;
    const wchar_t* description;
} Fields[] = {
    {L"EventId", 2042, 15, L"A globally unique identifier for the event."},
    {L"EventType", 2043, 17, L"The identifier for the event type."},
    {L"SourceNode", 2044, 17, L"The source of the event."},
    {L"SourceName", 2045, 12, L"A description of the source of the event."},
    {L"Time", 2046, 294, L"When the event occurred."},
    {L"ReceiveTime", 2047, 294, L"When the server received the event from the underlying system."},
    {L"LocalTime", 3190, 8912, L"Information about the local time where the event originated."},
    {L"Message", 2050, 21, L"A localized description of the event."},
    {L"Severity", 2051, 5, L"Indicates how urgent an event is."},
};

class EventBaseTest : public EventModelTest {
protected:
    // Without a child the record carries no child records and every field comes from defaults. The
    // final false asks for an ordinary instance; true would ask for a declaration. The record dies
    // on return, after the event has been made from it.
    std::shared_ptr<CBaseEvent> NewEvent(uint32_t id, const std::shared_ptr<CAddNodesItem>& child = nullptr) {
        std::unique_ptr<CAddObject> record = EventRecord(id);
        if (child)
            record->AddChildRecord(child);
        return CBaseEventType::CreateInstance(*record, ns, false);
    }
    std::shared_ptr<IType> BaseEventTypeNode() { return CBaseEventType::CurrentInstance(); }
};

TEST_F(EventBaseTest, TheTypeNodeDeclaresTheNineFieldsAsMandatoryProperties) {
    std::shared_ptr<INode> type = Node(BaseEventTypeId);
    std::vector<uint32_t> expected;
    for (const Field& field : Fields)
        expected.push_back(field.declaration);
    EXPECT_EQ(Numbers(ChildIds(*type)), expected);
    // ChildIds accepts components as well as properties, so the same list from HasProperty alone
    // shows that no child is a component.
    EXPECT_EQ(Targets(*type, HasProperty), expected);
    for (const Field& field : Fields) {
        auto declaration = std::dynamic_pointer_cast<CBaseVariable>(Node(field.declaration));
        ASSERT_TRUE(declaration) << field.declaration;
        EXPECT_EQ(declaration->get_BrowseName(), CQualifiedName(0, field.name));
        EXPECT_EQ(declaration->get_DataType(), Ns0(field.dataType)) << field.declaration;
        EXPECT_EQ(declaration->get_ValueRank(), -1) << field.declaration;
        EXPECT_EQ(declaration->get_Description(), CLocalizedText(L"", field.description)) << field.declaration;
        EXPECT_EQ(Targets(*declaration, HasTypeDefinition), std::vector<uint32_t>{PropertyType});
        EXPECT_EQ(Rules(*declaration), std::vector<uint32_t>{Mandatory}) << field.declaration;
    }
}

TEST_F(EventBaseTest, ANewEventGetsTheNineFieldsFromDefaultRecords) {
    std::shared_ptr<CBaseEvent> event = NewEvent(6000);
    ASSERT_TRUE(event);
    EXPECT_EQ(ChildNames(*event), EventFields);
    const std::vector<std::shared_ptr<INode>> children = Children(*event);
    // Fatal because the loop indexes Fields with the child's position; a tenth child would read
    // past the table.
    ASSERT_EQ(children.size(), std::size(Fields));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Field& field = Fields[i];
        auto child = std::dynamic_pointer_cast<CBaseVariable>(children[i]);
        ASSERT_TRUE(child) << i;
        EXPECT_EQ(child->get_DataType(), Ns0(field.dataType)) << i;
        EXPECT_EQ(child->get_ValueRank(), -1) << i;
        EXPECT_EQ(child->get_AccessLevel(), 1) << i;
        EXPECT_EQ(child->get_MinimumSamplingInterval(), -1.0) << i;
        EXPECT_FALSE(child->get_Historizing()) << i;
        EXPECT_EQ(child->get_Description(), CLocalizedText(L"", field.description)) << i;
        // Modelling rules belong to the declarations below the type node, where each field is
        // Mandatory; the copies in an event carry none.
        EXPECT_TRUE(Rules(*child).empty()) << i;
        // A NodeId of the node management: no type's map names it.
        EXPECT_GE(child->get_NodeId().GetNumeric(), 100000u) << i;
        // The accessor map names each field.
        EXPECT_EQ(event->GetChild(field.name), children[i]) << i;
    }
    // Converting to INode compares the same base pointer as in the child list, so the typed
    // getters must return the very nodes that the references lead to.
    EXPECT_EQ(std::shared_ptr<INode>(event->get_LocalTime()), children[6]);
    EXPECT_EQ(std::shared_ptr<INode>(event->get_Severity()), children[8]);
}

TEST_F(EventBaseTest, AChildRecordOfTheCallerIsUsedUnchanged) {
    // The record names 6001 as parent before that event exists, so the id must match the one given
    // to NewEvent below. Namespace 1, id 500 and access level 3 all differ from what a default
    // record yields, which makes the caller's record recognisable afterwards.
    auto severity = std::make_shared<CAddVariable>(Ns0(6001), Ns0(HasProperty), 1, 500, 0, L"Severity", L"", L"", L"",
                                                   L"", 0, 3, -1.0, false);
    severity->Attributes().DataType = Ns0(5);
    // DataType was assigned directly, so its bit has to be set as well; or-ing keeps the bits
    // already there.
    severity->Attributes().SpecifiedAttributes |= 0x10;
    std::shared_ptr<CBaseEvent> event = NewEvent(6001, severity);
    ASSERT_TRUE(event);
    EXPECT_EQ(ChildNames(*event), EventFields);

    auto made = std::dynamic_pointer_cast<CBaseVariable>(event->get_Severity());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->get_NodeId(), CNodeId(1, 500));
    // The namespace index is 1, so the node is registered with the model's second node management
    // and not with ns.
    EXPECT_EQ(model->one->TryFindNode(CNodeId(1, 500)), std::shared_ptr<INode>(made));
    EXPECT_EQ(made->get_AccessLevel(), 3);
    // The record left the description empty, and the type's own text appears in its place.
    EXPECT_EQ(made->get_Description(), CLocalizedText(L"", L"Indicates how urgent an event is."));
    // The other eight as without the record.
    const std::vector<std::shared_ptr<INode>> children = Children(*event);
    // Stops before Severity, the last child. Adding to i instead of subtracting from size() avoids
    // unsigned wrap-around on an empty list.
    for (std::size_t i = 0; i + 1 < children.size(); ++i) {
        auto child = std::dynamic_pointer_cast<CBaseVariable>(children[i]);
        ASSERT_TRUE(child) << i;
        EXPECT_EQ(child->get_NodeId().GetNamespaceIndex(), 0) << i;
        EXPECT_EQ(child->get_AccessLevel(), 1) << i;
        EXPECT_EQ(child->get_MinimumSamplingInterval(), -1.0) << i;
    }
}

TEST_F(EventBaseTest, RemovalTakesTheFieldsAwayAndEmptiesTheMembers) {
    std::shared_ptr<CBaseEvent> event = NewEvent(6002);
    ASSERT_TRUE(event);
    // Taken before the removal, since afterwards the event can no longer be relied on to list its
    // children.
    const std::vector<CNodeId> ids = ChildIds(*event);
    ASSERT_EQ(ids.size(), 9u);
    BaseEventTypeNode()->RemoveInstance(ns, event, true, true);
    EXPECT_FALSE(Registered(Ns0(6002)));
    for (const CNodeId& id : ids)
        EXPECT_FALSE(Find(id)) << id.GetNumeric();
    // The local pointer keeps the event object alive after it is unregistered, so its emptied
    // members can still be read.
    EXPECT_FALSE(event->get_EventId());
    EXPECT_FALSE(event->get_LocalTime());
    EXPECT_FALSE(event->get_Severity());
}

TEST_F(EventBaseTest, RemovalSkipsAMissingFieldAndIgnoresANodeOfAnotherClass) {
    std::shared_ptr<CBaseEvent> event = NewEvent(6003);
    ASSERT_TRUE(event);
    const std::vector<CNodeId> ids = ChildIds(*event);
    auto* setUp = dynamic_cast<ITypeSetUp*>(BaseEventTypeNode().get());
    ASSERT_NE(setUp, nullptr);

    // A node of another class: nothing of the event is touched.
    setUp->DeleteChildren(ns, parent, true, true);
    for (const CNodeId& id : ids)
        EXPECT_TRUE(Find(id)) << id.GetNumeric();

    // LocalTime's member lost: the other eight go, LocalTime stays.
    event->m_LocalTime.reset();
    setUp->DeleteChildren(ns, event, true, true);
    // For index 6 both sides are true, for the other eight both are false.
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(Find(ids[i]) != nullptr, i == 6) << Fields[i].name;
}

TEST_F(EventBaseTest, EveryMethodCallEndsInNotImplementedAlongEachForwarder) {
    std::shared_ptr<CBaseEvent> event = NewEvent(6004);
    // The temporary record lives until the end of the full expression, long enough for
    // CreateInstance to read it.
    auto alarm = CAlarmConditionType::CreateInstance(*EventRecord(6005, L"Alarm"), ns, false);
    auto conditionClass = CProcessConditionClassType::CreateInstance(*EventRecord(6006, L"Class"), ns, false);
    ASSERT_TRUE(event && alarm && conditionClass);
    // The alarm's chain answers Acknowledge and ConditionRefresh itself,
    // and counts their arguments first.
    const struct {
        const char* form;
        std::shared_ptr<IType> type;
        // The object need not be of the row's type: both event subtypes are called with the plain
        // event, as the call only passes along their chain.
        std::shared_ptr<INode> object;
        // Rows that leave this out expect BadNotImplemented; only the alarm row overrides it.
        uint32_t answered = BadNotImplemented;
    } cases[] = {
        {"BaseEventType", CBaseEventType::CurrentInstance(), event},
        {"SystemEventType (nested)", CSystemEventType::CurrentInstance(), event},
        {"DeviceFailureEventType (deep)", CDeviceFailureEventType::CurrentInstance(), event},
        {"BaseConditionClassType", CBaseConditionClassType::CurrentInstance(), conditionClass},
        {"ProcessConditionClassType (nested)", CProcessConditionClassType::CurrentInstance(), conditionClass},
        {"AlarmConditionType (to the acknowledgeable condition)", CAlarmConditionType::CurrentInstance(), alarm,
         BadArgumentsMissing},
    };
    // Left empty so that the alarm's methods stop at the argument count and never reach any real
    // work.
    const BuiltInArray<CVariant> inputs;
    for (const auto& c : cases) {
        auto type = std::dynamic_pointer_cast<IObjectType>(c.type);
        ASSERT_TRUE(type) << c.form;
        BuiltInArray<CVariant> outputs;
        EXPECT_EQ(StatusOf([&] { type->CallMethod(c.object, CQualifiedName(0, L"Acknowledge"), inputs, outputs); }),
                  c.answered)
            << c.form;
        // The expected status is fixed here, not taken from the row: a name that the alarm's chain
        // does not know must also run through to the end.
        EXPECT_EQ(StatusOf([&] { type->CallMethod(c.object, CQualifiedName(0, L"NoSuchMethod"), inputs, outputs); }),
                  BadNotImplemented)
            << c.form;
        EXPECT_EQ(StatusOf([&] { type->CallTypeMethod(CQualifiedName(0, L"ConditionRefresh"), inputs, outputs); }),
                  c.answered)
            << c.form;
        // The outputs are fresh for each row and shared by its three calls, so none of the failed
        // calls may have added to them.
        EXPECT_TRUE(outputs.empty()) << c.form;
    }
}

TEST_F(EventBaseTest, ASubtypeWithoutChildrenDeclaresTheFieldsUnderItsOwnIds) {
    EXPECT_EQ(Numbers(ChildIds(*Node(2130))),
              (std::vector<uint32_t>{3653, 3654, 3655, 3656, 3657, 3658, 3659, 3660, 3661}));
    EXPECT_EQ(ChildNames(*Node(2130)), EventFields);
    // Nine entries, the same number as the declarations: the map lists the subtype's own ids and
    // not BaseEventType's 2042 and following.
    EXPECT_EQ(CSystemEventType::SymbolicNameMap.size(), 9u);
    EXPECT_EQ(CSystemEventType::SymbolicNameMap.at(L"SystemEventType_EventId"), 3653u);
    // Its events get the fields from BaseEventType's members.
    auto event = CSystemEventType::CreateInstance(*EventRecord(6010), ns, false);
    ASSERT_TRUE(event);
    EXPECT_EQ(ChildNames(*event), EventFields);
}

TEST_F(EventBaseTest, AnEventDeclarationGetsEachChildOnce) {
    const struct {
        const char* type;
        // The type classes return different pointer types; the common signature converts each to
        // INode so that one loop can handle them all.
        std::function<std::shared_ptr<INode>(const CAddObject&)> make;
        // Direct children only, the nine event fields included: ConditionType's 22 are those 9 and
        // 13 more, and AlarmConditionType has 5 beyond that.
        std::size_t children;
    } cases[] = {
        {"BaseEventType", [&](const CAddObject& r) { return CBaseEventType::CreateInstance(r, ns, true); }, 9},
        {"SystemEventType", [&](const CAddObject& r) { return CSystemEventType::CreateInstance(r, ns, true); }, 9},
        {"ConditionType", [&](const CAddObject& r) { return CConditionType::CreateInstance(r, ns, true); }, 22},
        {"AlarmConditionType", [&](const CAddObject& r) { return CAlarmConditionType::CreateInstance(r, ns, true); },
         27},
    };
    uint32_t id = 6020;
    for (const auto& c : cases) {
        // The increment comes first, giving 6021 to 6024. Each case needs its own id because the
        // earlier declarations stay registered.
        std::shared_ptr<INode> declaration = c.make(*EventRecord(++id));
        ASSERT_TRUE(declaration) << c.type;
        const Names names = ChildNames(*declaration);
        EXPECT_EQ(names.size(), c.children) << c.type;
        // The count alone would accept a duplicate standing in for a missing child; the set of
        // names rules that out.
        EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size()) << c.type;
        // Even with the declaration flag set, the children get no modelling rule here, unlike
        // those below the type node.
        for (const std::shared_ptr<INode>& child : Children(*declaration))
            EXPECT_TRUE(child && Rules(*child).empty()) << c.type;
    }
}

TEST_F(EventBaseTest, ConditionVariableTypeDeclaresSourceTimestampAndItsNodesCarryIt) {
    auto declaration = std::dynamic_pointer_cast<CBaseVariable>(Node(9003));
    ASSERT_TRUE(declaration);
    EXPECT_EQ(Numbers(ChildIds(*Node(9002))), std::vector<uint32_t>{9003});
    EXPECT_EQ(declaration->get_BrowseName(), CQualifiedName(0, L"SourceTimestamp"));
    EXPECT_EQ(declaration->get_DataType(), Ns0(294));
    EXPECT_EQ(Rules(*declaration), std::vector<uint32_t>{Mandatory});
    EXPECT_EQ(Targets(*Node(9002), HasProperty), std::vector<uint32_t>{9003});

    // The record has no child records, so SourceTimestamp has to come from the type's defaults.
    CAddVariable record(Ns0(5000), Ns0(HasComponent), 0, 6030, 0, L"Quality", L"", L"", L"", L"", 0, 3, -1.0, false);
    record.Attributes().DataType = Ns0(19);
    record.Attributes().SpecifiedAttributes |= 0x10;
    std::shared_ptr<CConditionVariable> variable = CConditionVariableType::CreateInstance(record, ns, false);
    ASSERT_TRUE(variable);
    EXPECT_EQ(ChildNames(*variable), Names{L"SourceTimestamp"});
    auto timestamp = std::dynamic_pointer_cast<CBaseVariable>(variable->get_SourceTimestamp());
    ASSERT_TRUE(timestamp);
    EXPECT_EQ(timestamp->get_DataType(), Ns0(294));
    // The variable itself was given access level 3; its child does not take that over.
    EXPECT_EQ(timestamp->get_AccessLevel(), 1);
    EXPECT_EQ(timestamp->get_Description(), CLocalizedText(L"", L"A description for the SourceTimestamp Property."));
    EXPECT_TRUE(Rules(*timestamp).empty());
    EXPECT_EQ(variable->GetChild(L"SourceTimestamp"), std::shared_ptr<INode>(timestamp));

    // Removing the children removes SourceTimestamp and empties the
    // member. A removal repeated after that (the first one failed part-way)
    // finds nothing of the variable's own left: the variable still leaves
    // whole, without the accessor's BadDataUnavailable.
    CConditionVariableType::CurrentInstance()->DeleteChildren(ns, variable, true, true);
    EXPECT_FALSE(Registered(timestamp->get_NodeId()));
    // Read through the member, because the getter fails with BadDataUnavailable once the member is
    // empty.
    EXPECT_FALSE(variable->m_SourceTimestamp);
    EXPECT_NO_THROW(CConditionVariableType::CurrentInstance()->RemoveInstance(ns, variable, true, true));
    EXPECT_FALSE(Registered(Ns0(6030)));
}

// A condition whose Quality lost its SourceTimestamp earlier is still
// removed with every child it has left: nothing stays half removed.
TEST_F(EventBaseTest, AConditionVariableWithoutSourceTimestampDoesNotStopItsConditionsRemoval) {
    auto condition = CConditionType::CreateInstance(*EventRecord(6035, L"Condition"), ns, false);
    ASSERT_TRUE(condition && condition->get_Quality());
    std::vector<CNodeId> left;
    // A std::function captured by reference can call itself by name, which a lambda held in an
    // auto variable cannot. Every child is dereferenced, so the walk needs each referenced child
    // to be registered.
    std::function<void(INode&)> collect = [&](INode& node) {
        for (const std::shared_ptr<INode>& child : Children(node)) {
            left.push_back(child->get_NodeId());
            collect(*child);
        }
    };
    // Comes before the walk, so that the list holds only nodes still present. Collected earlier,
    // it would include SourceTimestamp, whose absence at the end would prove nothing about the
    // condition's removal.
    CConditionVariableType::CurrentInstance()->DeleteChildren(ns, condition->get_Quality(), true, true);
    collect(*condition);
    // An empty list would let the final loop pass unchecked.
    ASSERT_FALSE(left.empty());
    EXPECT_NO_THROW(CConditionType::CurrentInstance()->RemoveInstance(ns, condition, true, true));
    EXPECT_FALSE(Registered(Ns0(6035)));
    for (const CNodeId& id : left)
        EXPECT_FALSE(Registered(id)) << id.GetNumeric();
}

TEST_F(EventBaseTest, AConditionClassHasNoChildrenAndNoNames) {
    const std::shared_ptr<IType> classes[] = {CBaseConditionClassType::CurrentInstance(),
                                              CProcessConditionClassType::CurrentInstance()};
    uint32_t id = 6040;
    for (const std::shared_ptr<IType>& type : classes) {
        ASSERT_TRUE(type);
        // Narrows the wide name character by character, which is enough for the plain ASCII type
        // names used in failure messages.
        const std::string name(type->get_BrowseName().GetName().begin(), type->get_BrowseName().GetName().end());
        EXPECT_TRUE(ChildIds(*type).empty()) << name;
        std::shared_ptr<INode> instance = type->CreateInstance(*EventRecord(++id, L"Class"), ns, false);
        ASSERT_TRUE(instance) << name;
        EXPECT_TRUE(ChildIds(*instance).empty()) << name;
        auto asInstance = std::dynamic_pointer_cast<IInstance>(instance);
        ASSERT_TRUE(asInstance) << name;
        // An event field, the condition variable's child and the empty name: each must give an
        // empty pointer and not an exception.
        for (const wchar_t* child : {L"EventId", L"SourceTimestamp", L""})
            EXPECT_FALSE(asInstance->GetChild(child)) << name;
        type->RemoveInstance(ns, instance, true, true);
        // Here id still holds the value incremented for this instance.
        EXPECT_FALSE(Registered(Ns0(id))) << name;
    }
    EXPECT_TRUE(CBaseConditionClassType::SymbolicNameMap.empty());
    EXPECT_TRUE(CProcessConditionClassType::ChildAccessorMap.empty());
}

TEST_F(EventBaseTest, TheEventModelsTypeNodesHoldEachDeclarationOnceUnderTheIdsOfTheirMaps) {
    // The declarations the data leaves out of the maps, by path below the
    // type: they register under ids of the node management.
    const std::set<std::wstring> shelving = {L"ShelvingState_Unshelve", L"ShelvingState_OneShotShelve",
                                             L"ShelvingState_TimedShelve", L"ShelvingState_TimedShelve_InputArguments"};
    const std::set<std::wstring> progress = {L"Context", L"Progress"};

    std::size_t direct = 0;
    std::size_t eventTypes = 0;
    // Lives across all types, so an id used by two different types fails just like one repeated
    // within a single type.
    std::set<CNodeId> seen;
    for (const ModelClassRow& row : ModelClasses()) {
        if (!row.eventGroup)
            continue;
        std::shared_ptr<IType> type = row.current();
        ASSERT_TRUE(type) << row.typeClass;
        // Node 9002 is ConditionVariableType, and 11163 to 11166 are the condition classes. Taking
        // these 5 from the 36 types leaves the 31 that must derive from BaseEventType.
        const bool isEvent = row.nodeId != 9002 && (row.nodeId < 11163 || row.nodeId > 11166);
        EXPECT_EQ(type->IsSubtypeOf(Ns0(BaseEventTypeId)), isEvent) << row.typeClass;
        eventTypes += isEvent;
        const SymbolicNameMap& map = *dynamic_cast<ITypeSetUp&>(*type).GetSymbolicNameMap();
        // The map goes from names to ids; the walk needs the opposite question, whether an id is
        // listed.
        std::set<uint32_t> mapIds;
        for (const auto& entry : map)
            mapIds.insert(entry.second);
        // One branch builds an empty set, so the whole expression yields a temporary copy. Binding
        // it to a const reference keeps it alive for the rest of the iteration.
        const std::set<std::wstring>& unmapped =
            std::wstring(row.browseName) == L"ProgressEventType"
                ? progress
                : (map.count(std::wstring(row.browseName) + L"_ShelvingState") ? shelving : std::set<std::wstring>{});
        std::set<std::wstring> counted;
        // Builds paths in the form of the sets above: ShelvingState, then
        // ShelvingState_TimedShelve, then ShelvingState_TimedShelve_InputArguments.
        std::function<void(INode&, const std::wstring&)> walk = [&](INode& node, const std::wstring& path) {
            for (const std::shared_ptr<INode>& child : Children(node)) {
                // A failure here leaves only this call of the lambda; the outer loop goes on to
                // the next type.
                ASSERT_TRUE(child) << row.typeClass;
                const std::wstring childPath =
                    path.empty() ? child->get_BrowseName().GetName() : path + L"_" + child->get_BrowseName().GetName();
                const CNodeId& id = child->get_NodeId();
                EXPECT_TRUE(seen.insert(id).second) << row.typeClass << ": " << id.GetNumeric() << " twice";
                if (!mapIds.count(id.GetNumeric()))
                    counted.insert(childPath);
                // Descends whether or not the id was mapped, since a mapped parent such as
                // ShelvingState can have unmapped children.
                walk(*child, childPath);
            }
        };
        // Adds the first level only, so 743 leaves out the deeper nodes that the walk visits.
        direct += ChildIds(*type).size();
        walk(*type, L"");
        // Equality works both ways: an unexpected unmapped node fails, and so does an expected one
        // that is absent or has since entered the map.
        EXPECT_EQ(counted, unmapped) << row.typeClass;
    }
    EXPECT_EQ(eventTypes, 31u);
    EXPECT_EQ(direct, 743u);
}

}  // namespace
}  // namespace Opc::Ua::test
