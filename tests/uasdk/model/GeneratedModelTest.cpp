// The generated model classes: every type node as the data table gives it
// and linked below its super type, the class each type's NewInstance makes,
// the name maps after the types are made (and made again), the child lookup
// by browse name, the typed creators, and the stand-in operations of the
// event and condition classes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/model/ModelClassesTest.h"
#include "tests/uasdk/model/generated/ModelClassTable.h"
#include "tests/uasdk/model/ObjectTypeOrder.h"
#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/encoding/generated/EventFieldList.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"
#include "uasdk/model/generated/events/BaseConditionClassType.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"
#include "uasdk/model/generated/events/DialogConditionType.h"
#include "uasdk/model/generated/events/DiscreteAlarmType.h"
#include "uasdk/model/generated/events/ExclusiveDeviationAlarmType.h"
#include "uasdk/model/generated/events/TripAlarmType.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/model/instances/BaseEvent.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/generated/types/AddressSpaceFileType.h"
#include "uasdk/model/generated/types/BuildInfoVarType.h"
#include "uasdk/model/generated/types/LockType.h"
#include "uasdk/model/generated/types/ModellingRuleType.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/model/generated/types/StateType.h"
#include "uasdk/model/generated/types/VendorServerInfoType.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/nodes/RegistrationPosition.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

// Runs most checks as loops over ModelClasses(), whose rows give the ids, names and class
// functions of one type each. MakeAll brings the type singletons into being in the fixture's
// namespace, and CurrentInstance and the name maps are read after that. Instances come in two
// kinds: typed creators register a node and link it to its type, while MakeInstance gives a bare
// node to which a test attaches just the children it needs. Bare nodes let the lookup and the
// event operations be tested for missing members, which they answer with null or a status
// exception.
constexpr uint32_t BadNotImplemented = 0x80400000;
constexpr uint32_t BadDataUnavailable = 0x809E0000;

// The parent is object 5000, so the test with a second namespace registers an object of that id
// there before it creates from such a record.
std::unique_ptr<CAddObject> ObjectRecord(uint32_t id, const wchar_t* name = L"Thing") {
    return std::make_unique<CAddObject>(Ns0(5000), Ns0(HasComponent), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
}

// Not registered in any namespace. Tests assign the result straight to a member of a bare
// instance, which is enough for GetChild to find it.
std::shared_ptr<CBaseVariable> MakeVariable(uint32_t id, const wchar_t* name) {
    auto record = PropertyRecord(Ns0(5000), name, id);
    return (new CVariable(*record))->SharedFromThisAs<CBaseVariable>();
}

// A node of an instance class made directly, never set up.
template <class Instance>
std::shared_ptr<Instance> MakeInstance(uint32_t id) {
    auto record = ObjectRecord(id);
    // The template keyword is required because the type depends on Instance; without it the angle
    // bracket would be parsed as less-than.
    return (new Instance(*record))->template SharedFromThisAs<Instance>();
}

// Adds nothing to its base and just gives these tests a suite name of their own.
class ModelTest : public ModelClassesTest {};

TEST_F(ModelTest, EveryTypeNodeHasTheTablesIdNameAndSuperTypeAndHangsBelowIt) {
    MakeAll();
    // Guards the loops over this table: with rows missing they would still pass, but on fewer
    // classes.
    ASSERT_EQ(ModelClasses().size(), 96u);
    for (const ModelClassRow& row : ModelClasses()) {
        std::shared_ptr<IType> type = row.current();
        ASSERT_TRUE(type) << row.typeClass;
        EXPECT_EQ(type->get_NodeId(), Ns0(row.nodeId)) << row.typeClass;
        EXPECT_EQ(type->get_BrowseName().GetName(), row.browseName) << row.typeClass;
        EXPECT_EQ(type->get_BrowseName().GetNamespaceIndex(), 0) << row.typeClass;
        // The namespace must hold the very object that the class returns as its singleton, not a
        // second node with the same id.
        EXPECT_EQ(ns->TryFindNode(Ns0(row.nodeId)), std::shared_ptr<INode>(type)) << row.typeClass;
        std::shared_ptr<IType> super = type->GetSuperType();
        ASSERT_TRUE(super) << row.typeClass;
        EXPECT_EQ(super->get_NodeId(), Ns0(row.superTypeId)) << row.typeClass;
        // The subtype link is counted from both ends, once forward at the super type and once
        // inverse at the type. Exactly 1 also rules out a link added twice.
        EXPECT_EQ(Count(*super, HasSubtype, false, Ns0(row.nodeId)), 1) << row.typeClass;
        EXPECT_EQ(Count(*type, HasSubtype, true, Ns0(row.superTypeId)), 1) << row.typeClass;
        EXPECT_TRUE(type->IsSubtypeOf(Ns0(row.superTypeId))) << row.typeClass;
    }
    // The class name and the browse name differ for this type, so its row is confirmed by literal
    // values.
    EXPECT_EQ(CBuildInfoVarType::CurrentInstance()->get_NodeId(), Ns0(3051));
    EXPECT_EQ(CBuildInfoVarType::CurrentInstance()->get_BrowseName().GetName(), L"BuildInfoType");
}

// MakeAll is left out on purpose of the order check: a type that already exists is returned as it
// is and would not appear in the recorded list.
TEST_F(ModelTest, AClassMakesItsSuperTypesFirstAndEachOnce) {
    auto model = std::make_shared<ObjectTypeOrder>();
    // This model starts empty, so both type folders are registered before the first type is made.
    model->Register(MakeObject(ObjectTypesFolder, L"ObjectTypes"));
    model->Register(MakeObject(VariableTypesFolder, L"VariableTypes"));
    CExclusiveDeviationAlarmType::Instance(model);
    // The state machine types are made on first use by the declarations
    // that are nodes of them.
    EXPECT_EQ(model->made,
              (std::vector<std::wstring>{L"BaseObjectType", L"BaseEventType", L"ConditionType",
                                         L"AcknowledgeableConditionType", L"AlarmConditionType", L"StateMachineType",
                                         L"FiniteStateMachineType", L"ShelvedStateMachineType", L"StateType",
                                         L"TransitionType", L"LimitAlarmType", L"ExclusiveLimitAlarmType",
                                         L"ExclusiveLimitStateMachineType", L"ExclusiveDeviationAlarmType"}));
    // Goes backwards through the table, including rows for types this test never made. The base
    // types released by hand come after it, with BaseVariableType last because the property and
    // data variable types are its subtypes.
    const auto& rows = ModelClasses();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        row->release(model);
    CBaseObjectType::ReleaseInstance(model);
    CPropertyType::ReleaseInstance(model);
    CBaseDataVariableType::ReleaseInstance(model);
    CBaseVariableType::ReleaseInstance(model);
}

TEST_F(ModelTest, NewInstanceMakesExactlyTheInstanceClassOfEachType) {
    MakeAll();
    // Raised before each use, so the first node gets 20001 and no two share an id.
    uint32_t id = 20000;
    for (const ModelClassRow& row : ModelClasses()) {
        auto record = ObjectRecord(++id);
        std::shared_ptr<INode> made = row.current()->NewInstance(*record);
        ASSERT_TRUE(made) << row.typeClass;
        // Asks for the exact class, and prints the real one on failure because the base pointer
        // alone would not tell.
        EXPECT_TRUE(row.isInstanceClass(*made)) << row.typeClass << " made " << typeid(*made).name();
        EXPECT_EQ(made->get_NodeId(), Ns0(id)) << row.typeClass;
        // Nothing but the node: no registration, no reference.
        EXPECT_EQ(ns->TryFindNode(Ns0(id)), nullptr) << row.typeClass;
        EXPECT_TRUE(made->GetReferences().empty()) << row.typeClass;
    }
    // The three framework classes of the same list.
    CFolderType::Instance(ns, true);
    // The type_info objects are held by reference since they cannot be copied.
    const struct {
        std::shared_ptr<IType> type;
        const std::type_info& made;
    } framework[] = {{CBaseObjectType::CurrentInstance(), typeid(CObject)},
                     {CBaseDataVariableType::Instance(ns), typeid(CVariable)},
                     {CFolderType::CurrentInstance(), typeid(CFolder)}};
    for (const auto& f : framework) {
        std::shared_ptr<INode> made = f.type->NewInstance(*ObjectRecord(++id));
        ASSERT_TRUE(made);
        // typeid of the dereferenced pointer gives the dynamic class, so a derived class would not
        // pass for its base.
        EXPECT_EQ(typeid(*made), f.made) << f.made.name();
    }
    // One item twice: two nodes.
    auto record = ObjectRecord(30000);
    // Both temporary pointers live until the comparison is done, so the two nodes cannot share an
    // address through reuse of freed memory.
    EXPECT_NE(CServerType::CurrentInstance()->NewInstance(*record),
              CServerType::CurrentInstance()->NewInstance(*record));
}

TEST_F(ModelTest, TheMapsHoldTheTablesEntriesAndASecondMakingChangesNothing) {
    // Adds up the entries of each group of classes, keyed by whether the row is in the event
    // group. The first number counts symbolic names, the second child accessors; the map starts
    // each pair at zero.
    const auto totals = [] {
        std::map<bool, std::pair<std::size_t, std::size_t>> sums;
        for (const ModelClassRow& row : ModelClasses()) {
            sums[row.eventGroup].first += row.symbolicNames();
            sums[row.eventGroup].second += row.childAccessors();
        }
        return sums;
    };
    MakeAll();
    auto first = totals();
    // The explicit size_t makes the pair's type equal to the one stored in the map.
    EXPECT_EQ(first[false], std::make_pair(std::size_t{707}, std::size_t{338}));
    EXPECT_EQ(first[true], std::make_pair(std::size_t{1831}, std::size_t{644}));
    // The maps are static and outlive the type nodes, so making the types again could add entries
    // or lose them. Equal totals show that it does neither.
    ReleaseAll();
    MakeAll();
    EXPECT_EQ(totals(), first);

    const struct {
        const SymbolicNameMap& map;
        // Type name and browse path joined by underscores, so nested children such as Open's
        // InputArguments have one flat key.
        const wchar_t* key;
        uint32_t id;
    } entries[] = {
        {CAddressSpaceFileType::SymbolicNameMap, L"AddressSpaceFileType_Size", 11596},
        {CServerType::SymbolicNameMap, L"ServerType_ServerStatus", 2007},
        {CModellingRuleType::SymbolicNameMap, L"ModellingRuleType_NamingRule", 111},
        {CServerType::SymbolicNameMap, L"ServerType_Namespaces_AddressSpaceFile_Open_InputArguments", 11534},
    };
    for (const auto& e : entries) {
        auto found = e.map.find(e.key);
        // Must end the test on a miss, because the next line dereferences the iterator.
        ASSERT_NE(found, e.map.end()) << e.key;
        EXPECT_EQ(found->second, e.id) << e.key;
    }
    // The inherited members are keyed by the subtype's own name only.
    EXPECT_EQ(CAddressSpaceFileType::SymbolicNameMap.count(L"FileType_Size"), 0u);
    // Compares addresses: the node hands out the static map itself, not a copy.
    EXPECT_EQ(CAddressSpaceFileType::CurrentInstance()->GetSymbolicNameMap(), &CAddressSpaceFileType::SymbolicNameMap);

    // The server object's map of its own is a different map, and stays
    // empty through the making.
    auto server = MakeInstance<CServer>(21100);
    const SymbolicNameMap* own = server->GetInstanceSymbolicNameMap();
    EXPECT_EQ(own, &CServer::InstanceSymbolicNameMap);
    EXPECT_NE(own, &CServerType::SymbolicNameMap);
    EXPECT_TRUE(own->empty());
}

TEST_F(ModelTest, UnderASubtypesPositionADeclarationTakesTheSubtypesIdOrACounterId) {
    MakeAll();
    std::shared_ptr<CAddressSpaceFileType> type = CAddressSpaceFileType::CurrentInstance();
    // While this object lives, a declaration without an id of its own is looked up under the
    // type's name: Size becomes AddressSpaceFileType_Size, which the map gives as 11596. The type,
    // not FileType, decides the id.
    CPositionScope position(*ns, type, type->GetSymbolicNameMap());
    // Started after MakeAll, so lookups made while building the types do not count among the
    // misses.
    pexol::test::ScopedRecordingTrace trace;
    const struct {
        const wchar_t* name;
        bool fromMap;
    } cases[] = {{L"Size", true}, {L"NotAMember", false}};
    for (const auto& c : cases) {
        // No id is passed here, unlike in MakeVariable; that is what sends the creator to the
        // position's map.
        auto record = PropertyRecord(type->get_NodeId(), c.name);
        auto made = CreateProperty<CSimpleVariable<uint32_t>>(*record, ns, true);
        ASSERT_TRUE(made) << c.name;
        // Compares two truth values: Size must have the mapped id and NotAMember must not.
        EXPECT_EQ(made->get_NodeId() == Ns0(11596), c.fromMap) << c.name;
        // A name missing from the map still gets a usable id, not the null one.
        EXPECT_NE(made->get_NodeId(), CNodeId()) << c.name;
    }
    // Only the name the map lacks is reported, once, at level 5.
    std::vector<std::wstring> misses;
    for (const auto& line : trace->lines()) {
        // Other trace lines are skipped, so the count below covers just the failed lookups.
        if (line.text.find(L"BrowsePath not found") == std::wstring::npos)
            continue;
        misses.push_back(line.text);
        EXPECT_EQ(line.level, 5);
    }
    // Stops before misses[0] is read from an empty list.
    ASSERT_EQ(misses.size(), 1u);
    EXPECT_NE(misses[0].find(L"Position 'AddressSpaceFileType', BrowsePath not found for 'NotAMember'"),
              std::wstring::npos)
        << misses[0];
}

TEST_F(ModelTest, GetChildFindsExactlyTheNamedChildrenOfTheChainAndNeverAMethod) {
    MakeAll();
    // The nodes are bare, and each gets at most one child by hand. A name that the class knows but
    // whose member is unset can thus be told from one that is found.
    auto trip = MakeInstance<CTripAlarm>(21001);
    trip->m_Severity = MakeVariable(21002, L"Severity");
    auto discrete = MakeInstance<CDiscreteAlarm>(21003);
    discrete->m_Severity = MakeVariable(21004, L"Severity");
    auto event = MakeInstance<CBaseEvent>(21005);
    event->m_EventId = MakeVariable(21006, L"EventId");
    auto server = MakeInstance<CServer>(21007);
    server->m_ServerArray = MakeVariable(21008, L"ServerArray");
    // Left without children: Acknowledge must give null because it is a method, AckedState because
    // nothing was made.
    auto acknowledgeable = MakeInstance<CAcknowledgeableCondition>(21009);

    const struct {
        std::shared_ptr<IInstance> node;
        const wchar_t* name;
        std::shared_ptr<INode> expected;
    } cases[] = {
        {trip, L"Severity", trip->m_Severity},
        {trip, L"NormalState", nullptr},  // in the map, not made
        {discrete, L"NormalState", nullptr},
        {discrete, L"Severity", discrete->m_Severity},
        {acknowledgeable, L"Acknowledge", nullptr},
        {acknowledgeable, L"AckedState", nullptr},
        {event, L"EventId", event->m_EventId},
        {event, L"eventid", nullptr},
        {event, L"EventId ", nullptr},
        {event, L"", nullptr},
        {server, L"GetMonitoredItems", nullptr},
        {server, L"ServerArray", server->m_ServerArray},
    };
    // Pointers are compared, so a hit must return the assigned node itself. The rows with changed
    // case, a trailing blank or an empty name show that the match is exact.
    for (const auto& c : cases)
        EXPECT_EQ(c.node->GetChild(c.name), c.expected) << typeid(*c.node).name() << " " << c.name;

    // Classes without children answer no name, whatever name any class knows.
    std::set<std::wstring> names;
    // Gathers names from two large classes, one event and one object type, to have many real child
    // names to try on the childless classes. The set drops those that both know.
    for (const auto& [key, value] : CTripAlarmType::ChildAccessorMap)
        names.insert(key);
    for (const auto& [key, value] : CServerType::ChildAccessorMap)
        names.insert(key);
    // Added by hand because the accessor map of CLockType is empty and could not supply them.
    names.insert(L"Lock");
    names.insert(L"Unlock");
    std::shared_ptr<IInstance> empties[] = {MakeInstance<CLock>(21010), MakeInstance<CVendorServerInfo>(21011),
                                            MakeInstance<CBaseConditionClass>(21012)};
    for (const auto& node : empties)
        for (const std::wstring& name : names)
            EXPECT_EQ(node->GetChild(name), nullptr) << typeid(*node).name() << " " << name;
    EXPECT_TRUE(CLockType::ChildAccessorMap.empty());
    // An empty accessor map is no sign of an unmade type: the symbolic names of the same class are
    // filled.
    EXPECT_FALSE(CLockType::SymbolicNameMap.empty());
}

TEST_F(ModelTest, AConditionVariableWithoutItsSourceTimestampRefusesTheLookup) {
    MakeAll();
    auto variable = MakeInstance<CConditionVariable>(21020);
    // The missing member is an error here, where other classes answer null for a child that was
    // not made.
    try {
        variable->GetChild(L"SourceTimestamp");
        // Reached when the lookup returns normally, which must count as a failure.
        ADD_FAILURE() << "no exception";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), BadDataUnavailable);
    }
    variable->m_SourceTimestamp = MakeVariable(21021, L"SourceTimestamp");
    EXPECT_EQ(variable->GetChild(L"SourceTimestamp"), variable->m_SourceTimestamp);
    // With the member set, a name that does not match gives null again and no exception.
    EXPECT_EQ(variable->GetChild(L"sourceTimestamp"), nullptr);
}

TEST_F(ModelTest, TheTypeDefinitionIsTheSingletonAsItIs) {
    CFolderType::Instance(ns, true);
    // No MakeAll before it: the creator itself has to make ServerType, which the CurrentInstance
    // call below then returns.
    auto server = CServerType::CreateInstance(*ObjectRecord(21030, L"Server"), ns, false);
    ASSERT_TRUE(server);
    EXPECT_EQ(typeid(*server), typeid(CServer));
    EXPECT_EQ(server->GetTypeDefinition(), std::shared_ptr<IType>(CServerType::CurrentInstance()));
    EXPECT_EQ(Count(*server, HasTypeDefinition, false, Ns0(2004)), 1);
    // The instance is still alive here. Its type definition becomes null because it is taken from
    // the class's singleton at each call and not kept in the node.
    CServerType::ReleaseInstance(ns);
    EXPECT_EQ(server->GetTypeDefinition(), nullptr);
}

TEST_F(ModelTest, TheTypedCreatorRegistersItsTypeOnceOverTwoNamespaces) {
    auto second = std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    // Both managers serve index 0, so the same Ns0 ids can be looked up in either.
    second->set_NamespaceIndex(0);
    second->Register(MakeObject(5000, L"Parent"));
    std::shared_ptr<CState> first = CStateType::CreateInstance(*ObjectRecord(21040, L"One"), ns, false);
    // The type already exists from the line above, so this call creates just the instance and puts
    // no type node into the second namespace.
    std::shared_ptr<CState> other = CStateType::CreateInstance(*ObjectRecord(21041, L"Two"), second, false);
    ASSERT_TRUE(first && other);
    EXPECT_NE(ns->TryFindNode(Ns0(2307)), nullptr);
    EXPECT_EQ(second->TryFindNode(Ns0(2307)), nullptr);
    // A second registration of the type would show up as another subtype link at BaseObjectType.
    EXPECT_EQ(Count(*CBaseObjectType::CurrentInstance(), HasSubtype, false, Ns0(2307)), 1);
    EXPECT_EQ(first->GetTypeDefinition(), other->GetTypeDefinition());
    // The instance went to the namespace passed to its creator, although its type lives in the
    // first one.
    EXPECT_EQ(ns->TryFindNode(Ns0(21041)), nullptr);
}

TEST_F(ModelTest, AnEventAnswersTheFilterThroughItsTypeAndItsOperationsByWhatTheNodeLacks) {
    MakeAll();
    auto alarm = MakeInstance<CAlarmCondition>(21050);
    // The cast selects get_Type of the event interface, which must lead to the same singleton as
    // the class.
    EXPECT_EQ(static_cast<IEvent&>(*alarm).get_Type(), std::shared_ptr<IType>(CAlarmConditionType::CurrentInstance()));
    CEventFilter filter;
    CEventFieldList fields;
    // A default filter sets no condition, so even an event without fields passes.
    EXPECT_TRUE(alarm->ApplyFilter(ns, filter, fields, true));
    // A default select clause (no browse path, no ConditionType) names no
    // field of any event.
    CVariant value;
    CSimpleAttributeOperand clause;
    alarm->GetFieldValue(clause, value);
    EXPECT_TRUE(value.IsEmpty());

    // Bare nodes: each operation answers by what the node lacks; only
    // Respond, which no dialog condition takes, is not implemented.
    auto dialog = MakeInstance<CDialogCondition>(21051);
    const CByteString eventId;
    const CLocalizedText comment;
    // One bare alarm gives different statuses, depending on which missing part each operation
    // meets first. The text in what names that part and appears in the failure message.
    const struct {
        const char* what;
        std::function<void()> call;
        uint32_t status;
    } calls[] = {
        {"OnAcknowledgeCall: no EventId", [&] { alarm->OnAcknowledgeCall(eventId, comment); }, 0x80760000},
        {"OnConfirmCall: no ConfirmedState", [&] { alarm->OnConfirmCall(eventId, comment); }, BadNotImplemented},
        {"OnRespondCall", [&] { dialog->OnRespondCall(0); }, BadNotImplemented},
        {"Unshelve: no ShelvingState", [&] { alarm->Unshelve(); }, BadNotImplemented},
        {"OneShotShelve: not active", [&] { alarm->OneShotShelve(); }, 0x80BF0000},
        {"TimedShelve: no ShelvingState", [&] { alarm->TimedShelve(10000000); }, BadNotImplemented},
    };
    // Each call has to throw. Just status exceptions are caught, so one of another type leaves the
    // loop and fails the test.
    for (const auto& c : calls) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), c.status) << c.what;
        }
    }
}

}  // namespace
}  // namespace Opc::Ua::test
