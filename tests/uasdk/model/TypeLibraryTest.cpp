// The type library of namespace 0 (CVoDavuzoz) over namespace 0 of a test
// information model: its lists against the standard's namespace-0 types,
// making nothing twice, the release order, the Server object and the
// modelling-rule objects, and namespace 0 built and reset with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/model/ObjectTypeOrder.h"
#include "tests/uasdk/model/generated/StandardTypeTable.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/model/generated/events/BaseEventType.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"
#include "uasdk/model/generated/events/ExclusiveDeviationAlarmType.h"
#include "uasdk/model/library/Namespace0TypeLibrary.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/model/generated/types/TypeLists.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/TypeSingleton.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Builds namespace 0 through its type library and reads the outcome back by node lookups and
// reference walks. The fixture supplies a model and an ns0 without types; a test then calls
// CreateTypes with a bit mask, or one list of the library directly, and the helpers turn a node's
// references into plain numeric ids to compare. The type nodes are singletons held by their
// classes, not by the namespace, so they would outlive a test if TearDown did not release them.
// The last two tests do without the fixture because they compare trace lines of construction and
// destruction.
enum : uint32_t {
    HasSubtype = 45,
    BaseObjectTypeId = 58,
    PropertyTypeId = 68,
    ObjectsFolder = 85,
    ObjectTypesFolder = 88,
    ModellingRulesFolder = 2996,
    EventTypesFolder = 3048,
    BaseEventTypeId = 2041,
    FirstOwnId = 100000,
};

CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

// These are the OPC UA NodeClass bits for ObjectType (8), VariableType (16), ReferenceType (32)
// and DataType (64). Objects (1) and variables (2) fall outside, so folders, the Server object and
// declarations do not enter the type counts.
bool IsTypeNodeClass(int32_t nodeClass) {
    return nodeClass == 8 || nodeClass == 16 || nodeClass == 32 || nodeClass == 64;
}

// The target ids of the node's references of that type and direction.
std::vector<uint32_t> Targets(INode& node, uint32_t referenceType, bool isInverse) {
    // The result keeps the order of GetReferences and keeps duplicates, so a link made twice shows
    // up as a repeated id. Only the numeric part of the target is kept, while the reference type
    // is compared with its namespace.
    std::vector<uint32_t> targets;
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Ns0(referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return targets;
}

// The super type's id by the inverse HasSubtype reference; 0 for none.
uint32_t SuperTypeOf(INode& node) {
    // More than one super type is reported as a non-fatal failure, and the first one is still
    // returned so the caller's own comparison runs too.
    std::vector<uint32_t> supers = Targets(node, HasSubtype, true);
    EXPECT_LE(supers.size(), 1u) << "two super types";
    return supers.empty() ? 0 : supers.front();
}

// Works only on a real array: std::size counts the closing null entry, which is taken off again. A
// table that has decayed to a pointer would not compile here.
template <class Table>
std::size_t Entries(const Table& table) {
    return std::size(table) - 1;  // the null entry
}

class TypeLibraryTest : public ::testing::Test {
protected:
    // No type is created here, so each test picks its own mask, or fills another namespace
    // instead.
    void SetUp() override { ns0 = GetNamespace0(model); }
    // Every singleton the tests made is released while the folders are there.
    void TearDown() override {
        // Releasing a root type also removes the link from its folder, so the folders have to be
        // there. They are missing after a test that never called CreateTypes on ns0, such as the
        // alarm type test; mask 0 brings the folders back without the type lists.
        if (!ns0->FoldersCreated())
            ns0->CreateTypes(0);
        // The full mask is used whatever the test made: releasing a class that has no instance
        // only drops its factory hook.
        ns0->RemoveTypes(0x1F);
    }

    // The registered type nodes of namespace 0 below the namespace's own ids.
    std::vector<std::shared_ptr<INode>> RegisteredTypes() {
        // Probes the ids 1 to 99999 one by one, so the list is in ascending id order. It holds the
        // shared pointers themselves; comparing two such lists therefore compares node identity,
        // and a node replaced by an equal one would be noticed.
        std::vector<std::shared_ptr<INode>> types;
        for (uint32_t id = 1; id < FirstOwnId; ++id)
            if (std::shared_ptr<INode> node = ns0->TryFindNode(Ns0(id)); node && IsTypeNodeClass(node->get_NodeClass()))
                types.push_back(node);
        return types;
    }
    // Finds any node of namespace 0, not just folders; the tests also pass it 61, the id of
    // FolderType.
    std::shared_ptr<INode> Folder(uint32_t id) { return ns0->FindNode(Ns0(id)); }

    // Made by the initializer because SetUp already needs it. Being declared before ns0, it is
    // also destroyed after ns0.
    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0;
};

// Works by exclusion: first every row of the standard's table is looked up, then every entry of
// the four data type tables, and then the total of registered types must equal the two counts
// together. The second CreateTypes is measured against that same list.
TEST_F(TypeLibraryTest, CreateTypesMakesTheStandardTypesAndATableDataTypePerRecord) {
    ns0->CreateTypes(0x1F);

    // The standard's types as the extract has them; where the model differs
    // the difference is a listed deviation.
    int deviations = 0;
    for (const StandardTypeRow& row : StandardTypes) {
        SCOPED_TRACE(row.browseName);
        std::shared_ptr<INode> node = ns0->TryFindNode(Ns0(row.nodeId));
        // A missing node ends the whole test here, since the lines below dereference it.
        ASSERT_TRUE(node);
        EXPECT_EQ(node->get_BrowseName(), CQualifiedName(0, row.browseName));
        EXPECT_EQ(node->get_NodeClass(), row.nodeClass);
        // The super type is compared with the one the model is meant to have, not with the
        // standard's; where the two differ, the next line counts it.
        EXPECT_EQ(SuperTypeOf(*node), row.modelSuperType);
        // Adds at most 1 per row, also when a row is both absent from the standard and has another
        // super type.
        deviations += !row.inStandard || row.superType != row.modelSuperType;
    }
    EXPECT_EQ(deviations, 3);  // UInteger, OperationLimitsType, LockType

    // A DataType node per record of the stack's and the SDK's tables.
    std::size_t tableTypes = 0;
    // The table comes in by value and so decays to a pointer, which is why the loop runs to the
    // null entry instead of using a size. tableTypes is counted up in the loop header and goes on
    // across the four calls.
    auto expectTable = [&](auto table, uint32_t superType) {
        for (; *table != nullptr; ++table, ++tableTypes) {
            SCOPED_TRACE((*table)->TypeName);
            std::shared_ptr<INode> node = ns0->TryFindNode(Ns0((*table)->TypeId));
            // Within the lambda this leaves only the lambda. The remaining tables are still
            // checked, but the count stays short and the total below fails as well.
            ASSERT_TRUE(node);
            EXPECT_EQ(node->get_BrowseName().GetName(), Utf8ToWide((*table)->TypeName));
            EXPECT_EQ(node->get_NodeClass(), 64);
            EXPECT_EQ(SuperTypeOf(*node), superType);
        }
    };
    // Records become subtypes of Structure (22), enumerations subtypes of Enumeration (29).
    expectTable(StackDataTypeTable, 22);
    expectTable(DataTypeTable, 22);
    expectTable(StackEnumTypeTable, 29);
    expectTable(EnumTypeTable, 29);
    // The literals add up to 155. A table entry added or removed has to be followed here by hand.
    EXPECT_EQ(tableTypes, 7u + 122u + 3u + 23u);

    // Nothing else.
    const std::vector<std::shared_ptr<INode>> made = RegisteredTypes();
    // This also needs the two groups to be disjoint: a type present both in the standard's rows
    // and in a table would be counted twice on the right but found once on the left.
    EXPECT_EQ(made.size(), std::size(StandardTypes) + tableTypes);

    // A second run makes nothing twice and links nothing twice.
    ns0->CreateTypes(0x1F);
    EXPECT_EQ(RegisteredTypes(), made);
    // Targets keeps duplicates, so a subtype linked to Structure a second time would push this
    // count above the number of table entries.
    EXPECT_EQ(Targets(*ns0->FindNode(Ns0(22)), HasSubtype, false).size(),
              Entries(StackDataTypeTable) + Entries(DataTypeTable));
    EXPECT_EQ(Targets(*Folder(ObjectTypesFolder), Organizes, false), std::vector<uint32_t>{BaseObjectTypeId});
    // FolderType is worth its own check because it can be made before its super type and linked to
    // it only later; the second run must not repeat that late link.
    EXPECT_EQ(Targets(*Folder(61), HasSubtype, true), std::vector<uint32_t>{BaseObjectTypeId});
    // The one exception: each CreateEventTypes adds its Organizes again.
    EXPECT_EQ(Targets(*Folder(EventTypesFolder), Organizes, false),
              (std::vector<uint32_t>{BaseEventTypeId, BaseEventTypeId}));
}

// The nodes made from the tables are not singletons of a class, so RemoveTypes has nothing to
// release for them and they stay registered.
TEST_F(TypeLibraryTest, RemoveTypesReleasesEverySingletonAndLeavesTheTableDataTypes) {
    ns0->CreateTypes(0x1F);
    ns0->RemoveTypes(0x1F);
    std::vector<std::wstring> left;
    for (const std::shared_ptr<INode>& node : RegisteredTypes())
        left.push_back(node->get_BrowseName().GetName());
    EXPECT_EQ(left.size(), Entries(StackDataTypeTable) + Entries(DataTypeTable) + Entries(StackEnumTypeTable) +
                               Entries(EnumTypeTable));
    // One example of each kind: BaseDataType (24) is a singleton and is gone, BuildInfo (338)
    // comes from a table and stays.
    EXPECT_EQ(ns0->TryFindNode(Ns0(24)), nullptr);
    EXPECT_TRUE(ns0->TryFindNode(Ns0(338)));
    // The classes' own static instances are checked as well, because a node missing from the
    // namespace does not prove that its class has let go of it.
    EXPECT_FALSE(CBaseEventType::CurrentInstance());
    EXPECT_FALSE(CServerType::CurrentInstance());
    EXPECT_FALSE(CFolderType::CurrentInstance());
    EXPECT_TRUE(Targets(*Folder(ObjectTypesFolder), Organizes, false).empty());
}

TEST_F(TypeLibraryTest, AnAlarmTypeMakesItsSuperTypesFirst) {
    auto order = std::make_shared<ObjectTypeOrder>();
    // The root types look up their folder to hang below it, so the ObjectTypes and VariableTypes
    // folders are registered by hand before the first Instance call in this otherwise empty
    // namespace.
    CAddObject folder(CNodeId(), CNodeId(), 0, ObjectTypesFolder, 0, L"ObjectTypes", L"", L"", L"", L"", 0, 0);
    order->Register((new CObject(folder))->SharedFromThisAs<INode>());
    CAddObject variableFolder(CNodeId(), CNodeId(), 0, 89, 0, L"VariableTypes", L"", L"", L"", L"", 0, 0);
    order->Register((new CObject(variableFolder))->SharedFromThisAs<INode>());
    // One call for the most derived type pulls in the whole chain. A type is recorded before its
    // declarations are made, which is why StateMachineType follows AlarmConditionType and still
    // precedes LimitAlarmType.
    CExclusiveDeviationAlarmType::Instance(order);
    // The state machine types are made on first use by the declarations
    // that are nodes of them.
    EXPECT_EQ(order->made,
              (std::vector<std::wstring>{L"BaseObjectType", L"BaseEventType", L"ConditionType",
                                         L"AcknowledgeableConditionType", L"AlarmConditionType", L"StateMachineType",
                                         L"FiniteStateMachineType", L"ShelvedStateMachineType", L"StateType",
                                         L"TransitionType", L"LimitAlarmType", L"ExclusiveLimitAlarmType",
                                         L"ExclusiveLimitStateMachineType", L"ExclusiveDeviationAlarmType"}));
    // The singletons are registered in `order`, so they are released there before TearDown goes
    // over ns0. BaseObjectType goes last, as the root of both the event types and the other object
    // types.
    RemoveEventTypesList(order);
    RemoveObjectTypesList(order);
    RemoveVariableTypesList(order);
    CBaseObjectType::ReleaseInstance(order);
}

TEST_F(TypeLibraryTest, CreateEventTypesAddsItsOrganizesOnEveryCallButMakesNoNodeTwice) {
    // Mask 0 gives just the folders, so the event types found below come from the direct library
    // calls.
    ns0->CreateTypes(0);
    std::shared_ptr<CVoDavuzoz> library = CreateVoDavuzoz();
    std::shared_ptr<INode> eventTypes = Folder(EventTypesFolder);
    const std::size_t referencesBefore = eventTypes->GetReferences().size();

    library->CreateEventTypes(ns0, eventTypes);
    // Exactly one new reference on the folder: only the root of the event types is linked to it,
    // not the types below that root.
    EXPECT_EQ(eventTypes->GetReferences().size(), referencesBefore + 1);
    EXPECT_EQ(Targets(*eventTypes, Organizes, false), std::vector<uint32_t>{BaseEventTypeId});
    EXPECT_TRUE(ns0->TryFindNode(Ns0(9002)));
    // BaseEventType keeps the HasSubtype pair as its only way up.
    EXPECT_TRUE(Targets(*ns0->FindNode(Ns0(BaseEventTypeId)), Organizes, true).empty());
    const std::vector<std::shared_ptr<INode>> made = RegisteredTypes();

    library->CreateEventTypes(ns0, eventTypes);
    EXPECT_EQ(Targets(*eventTypes, Organizes, false), (std::vector<uint32_t>{BaseEventTypeId, BaseEventTypeId}));
    EXPECT_EQ(RegisteredTypes(), made);
}

// A ConditionVariableType that counts its releases.
class CountedConditionVariableType : public CConditionVariableType {
public:
    // Static, so that the count can still be read once the counted node has been released.
    static inline int uninitialized = 0;
    void Uninitialize(const std::shared_ptr<INodeMgt>& ns) override {
        ++uninitialized;
        CConditionVariableType::Uninitialize(ns);
    }
};

// Both Remove functions release this type. Whichever runs first must uninitialize it, and the
// other must find it already gone; the table runs both orders through the same steps.
TEST_F(TypeLibraryTest, ConditionVariableTypeIsReleasedOnceByWhicheverListComesFirst) {
    ns0->CreateTypes(0);
    std::shared_ptr<CVoDavuzoz> library = CreateVoDavuzoz();
    using Remove = void (CVoDavuzoz::*)(const ILibrary::Namespace&, const ILibrary::Folder&);
    const struct {
        const char* order;
        Remove first;
        Remove second;
    } orders[] = {{"variable types first", &CVoDavuzoz::RemoveVariableTypes, &CVoDavuzoz::RemoveEventTypes},
                  {"event types first", &CVoDavuzoz::RemoveEventTypes, &CVoDavuzoz::RemoveVariableTypes}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.order);
        // Cleared for each round, since the static count would otherwise carry the 1 of the first
        // round into the second.
        CountedConditionVariableType::uninitialized = 0;
        // Set again in each round and before the lists run: releasing the type drops the hook, and
        // the hook matters only at the moment the node is made.
        CConditionVariableType::TypeFactoryHook = [] {
            return std::shared_ptr<IType>(TypeSingleton::Construct<CountedConditionVariableType>());
        };
        library->CreateVariableTypes(ns0, Folder(89));
        library->CreateEventTypes(ns0, Folder(EventTypesFolder));
        // Proves that the hook supplied the node. With an ordinary ConditionVariableType the
        // counts below would stay 0 and say nothing about the release.
        ASSERT_TRUE(std::dynamic_pointer_cast<CountedConditionVariableType>(ns0->FindNode(Ns0(9002))));

        ((*library).*order.first)(ns0, {});
        EXPECT_EQ(CountedConditionVariableType::uninitialized, 1);
        EXPECT_EQ(ns0->TryFindNode(Ns0(9002)), nullptr);
        ((*library).*order.second)(ns0, {});
        EXPECT_EQ(CountedConditionVariableType::uninitialized, 1);
        EXPECT_FALSE(CConditionVariableType::CurrentInstance());
    }
}

// The six rule objects as the standard numbers them, with the NamingRule
// each has.
const struct RuleCase {
    // The rows stand in the order in which CreateModellingRules links the objects to the folder,
    // and a later test relies on that order.
    uint32_t id;
    const wchar_t* name;
    uint32_t namingRuleId;
    // Values of the standard's NamingRuleType: 1 Mandatory, 2 Optional, 3 Constraint.
    // MandatoryShared therefore has 1 like Mandatory, and both placeholders have 3.
    int32_t namingRule;
} Rules[] = {{78, L"Mandatory", 112, 1},
             {80, L"Optional", 113, 2},
             {83, L"ExposesItsArray", 114, 3},
             {79, L"MandatoryShared", 116, 1},
             {11510, L"MandatoryPlaceholder", 11511, 3},
             {11508, L"OptionalPlaceholder", 11509, 3}};

// The rule object with its NamingRule property, below parent (0: none).
void ExpectRuleObject(INodeMgt& ns, const RuleCase& rule, uint32_t parent) {
    SCOPED_TRACE(rule.name);
    std::shared_ptr<INode> object = ns.TryFindNode(Ns0(rule.id));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->get_NodeClass(), 1);
    EXPECT_EQ(object->get_BrowseName(), CQualifiedName(0, rule.name));
    EXPECT_EQ(Targets(*object, HasTypeDefinition, false), std::vector<uint32_t>{BaseObjectTypeId});
    // Whole lists are compared, so a second parent fails as well as a wrong one, and parent 0
    // demands that there is no Organizes link at all.
    EXPECT_EQ(Targets(*object, Organizes, true), parent == 0 ? std::vector<uint32_t>{} : std::vector{parent});
    EXPECT_EQ(Targets(*object, HasProperty, false), std::vector<uint32_t>{rule.namingRuleId});

    // The cast gives null both for a missing node and for a node of another class, so one
    // assertion covers the two cases.
    auto property = std::dynamic_pointer_cast<CBaseVariable>(ns.TryFindNode(Ns0(rule.namingRuleId)));
    ASSERT_TRUE(property);
    EXPECT_EQ(property->get_BrowseName(), CQualifiedName(0, L"NamingRule"));
    EXPECT_EQ(Targets(*property, HasTypeDefinition, false), std::vector<uint32_t>{PropertyTypeId});
    EXPECT_EQ(Targets(*property, HasProperty, true), std::vector<uint32_t>{rule.id});
    // The data type is NamingRuleType (120), the value rank -1 means a scalar, and access level 1
    // means readable but not writable.
    EXPECT_EQ(property->get_DataType(), Ns0(120));
    EXPECT_EQ(property->get_ValueRank(), -1);
    EXPECT_EQ(property->get_AccessLevel(), 1);
    CDataValue value;
    // Attribute 13 is Value. Reading it through ReadAttribute tests the path with a status code,
    // which is checked before the number is.
    property->ReadAttribute(13, 3, value);
    EXPECT_EQ(value.StatusCode, 0u);
    EXPECT_EQ(value.Value.GetInt32(), rule.namingRule);
}

TEST_F(TypeLibraryTest, CreateInstancesMakesTheServerObjectAndTheRuleObjects) {
    ns0->CreateTypes(0x1F);
    ns0->CreateInstances();
    std::shared_ptr<INode> server = ns0->FindNode(Ns0(2253));
    EXPECT_EQ(server->get_BrowseName(), CQualifiedName(0, L"Server"));
    EXPECT_EQ(server->get_DisplayName().GetText(), L"Server");
    EXPECT_EQ(Targets(*server, HasTypeDefinition, false), std::vector<uint32_t>{2004});
    EXPECT_EQ(Targets(*server, Organizes, true), std::vector<uint32_t>{ObjectsFolder});
    // The complete list is compared: the Server object is the only node organized by the Objects
    // folder, so the rule objects must not end up there.
    EXPECT_EQ(Targets(*Folder(ObjectsFolder), Organizes, false), std::vector<uint32_t>{2253});
    for (const RuleCase& rule : Rules) {
        std::shared_ptr<INode> object = ns0->FindNode(Ns0(rule.id));
        EXPECT_EQ(Targets(*object, HasTypeDefinition, false), std::vector<uint32_t>{BaseObjectTypeId});
        // Here the value is read through IVariable and GetVariableValue, a different way from the
        // ReadAttribute call in ExpectRuleObject.
        auto property = std::dynamic_pointer_cast<IVariable>(ns0->FindNode(Ns0(rule.namingRuleId)));
        ASSERT_TRUE(property);
        EXPECT_EQ(GetVariableValue(property).GetInt32(), rule.namingRule) << rule.name;
    }

    // The steps that do nothing leave the namespace as it is.
    const std::size_t references = Folder(ObjectsFolder)->GetReferences().size();
    // Asking for an id uses it up. If this gives 100007, say, the request after the empty steps
    // must give 100008; a larger number would mean that one of them had taken an id.
    const CNodeId next = ns0->NewNodeId();
    ns0->RemoveInstances();
    ns0->CreateViews();
    ns0->RemoveViews();
    EXPECT_TRUE(ns0->TryFindNode(Ns0(2253)));
    EXPECT_EQ(Folder(ObjectsFolder)->GetReferences().size(), references);
    EXPECT_EQ(ns0->NewNodeId(), CNodeId(0, next.GetNumeric() + 1));
}

TEST_F(TypeLibraryTest, RuleObjectsHangBelowTheModellingRulesFolderOnlyWhereItExists) {
    // The types are made in ns0 beforehand because the managers below have no ObjectTypes or
    // VariableTypes folder for a root type to hang under. The rule objects can still refer to
    // them, as the instances belong to the classes.
    ns0->CreateTypes(0x0C);
    for (bool withFolder : {false, true}) {
        SCOPED_TRACE(withFolder);
        // A fresh manager for each round, so the same fixed ids can be registered again and
        // nothing is left over from the round without the folder.
        auto nodeMgt = std::make_shared<CNumericNodeMgt>(nullptr, FirstOwnId, 0xFFFFFFFF);
        nodeMgt->set_NamespaceIndex(0);
        if (withFolder) {
            CAddObject folder(CNodeId(), CNodeId(), 0, ModellingRulesFolder, 0, L"ModellingRules", L"", L"", L"", L"",
                              0, 0);
            nodeMgt->Register((new CObject(folder))->SharedFromThisAs<INode>());
        }
        CVoDavuzoz::CreateModellingRules(nodeMgt);
        for (const RuleCase& rule : Rules)
            ExpectRuleObject(*nodeMgt, rule, withFolder ? uint32_t{ModellingRulesFolder} : 0u);
        if (withFolder) {
            // The folder's links must follow the order of Rules, not the order of the ids: 83
            // comes before 79, and 11510 before 11508.
            EXPECT_EQ(Targets(*nodeMgt->FindNode(Ns0(ModellingRulesFolder)), Organizes, false),
                      (std::vector<uint32_t>{78, 80, 83, 79, 11510, 11508}));
        }
    }
}

TEST_F(TypeLibraryTest, ResetLeavesTheSingletonsAndTheNextCreateTypesMakesTheFoldersAgain) {
    ns0->CreateTypes(0x1F);
    // Holding the old root keeps its address in use, so the later comparison with the new root
    // cannot match by chance.
    std::shared_ptr<INode> root = Folder(84);
    ns0->Reset();
    EXPECT_FALSE(ns0->FoldersCreated());
    EXPECT_EQ(ns0->TryFindNode(Ns0(84)), nullptr);
    EXPECT_EQ(ns0->TryFindNode(Ns0(BaseEventTypeId)), nullptr);
    // The counter for new ids starts over at 100000 after Reset.
    EXPECT_EQ(ns0->NewNodeId(), CNodeId(0, FirstOwnId));

    // The singletons live on in their classes, so the lists find them made
    // and register nothing again.
    ns0->CreateTypes(0x1F);
    EXPECT_TRUE(ns0->FoldersCreated());
    EXPECT_NE(Folder(84), root);
    EXPECT_TRUE(CBaseEventType::CurrentInstance());
    // The instance exists in its class yet is not in the namespace: Reset dropped the
    // registration, and Instance returns an existing node without registering it.
    EXPECT_EQ(ns0->TryFindNode(Ns0(BaseEventTypeId)), nullptr);
}

TEST(TypeLibrary, Namespace0MakesItsLibraryFirstAndReleasesItLast) {
    pexol::test::ScopedRecordingTrace trace;
    auto model = std::make_shared<TestInformationModel>();
    // The returned pointer is dropped at the end of this statement, so the destruction lines are
    // already recorded when the trace is read.
    GetNamespace0(model);
    std::vector<std::wstring> lines;
    // Other classes may trace during the same call, so only the lines of these three are kept, in
    // the order they came.
    for (const auto& line : trace->lines())
        if (line.text.find(L"CVoDavuzoz") != std::wstring::npos ||
            line.text.find(L"CNamespace0") != std::wstring::npos ||
            line.text.find(L"CNamespaceRoot") != std::wstring::npos)
            lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"++ct++: CVoDavuzoz\n", L"++ct++: CNamespaceRoot\n",
                                                L"++ct++: CNamespace0\n", L"--dt--: CNamespace0\n",
                                                L"--dt--: CNamespaceRoot\n", L"--dt--: CVoDavuzoz\n"}));
}

TEST(TypeLibrary, TracesItsConstructionAndDestruction) {
    pexol::test::ScopedRecordingTrace trace;
    // The library lives only for this statement. The trace is compared unfiltered, so making a
    // library must trace nothing besides its own two lines.
    CreateVoDavuzoz();
    std::vector<std::wstring> lines;
    for (const auto& line : trace->lines())
        lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"++ct++: CVoDavuzoz\n", L"--dt--: CVoDavuzoz\n"}));
}

}  // namespace
}  // namespace Opc::Ua::test
