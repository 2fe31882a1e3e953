// Namespace objects: namespace 0 and its standard folders, the steps that
// hand type creation to a library, the supported services of the handler
// parts, own URI and index, and a second namespace served through the
// information model.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/nodes/RegistrationPosition.h"
#include "uasdk/stack/ServiceList.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Numeric id in namespace 0 that the tests expect twice: as the type definition of every standard
// folder, and as the one subtype of node 58.
constexpr uint32_t FolderTypeId = 61;

// The model is never given the namespace here, so `ns0` is its only lasting owner and resetting it
// must end its life. The second `GetNamespace0` then has to start from nothing: no folders, and
// new ids counting up from 100000.
TEST_F(Namespace0Test, GetNamespace0IsSharedWhileHeldAndMadeAnewAfterwards) {
    ns0 = GetNamespace0(model);
    EXPECT_EQ(GetNamespace0(model), ns0);
    ns0->CreateTypes(0);
    ASSERT_TRUE(ns0->TryFindNode(CNodeId(0, 84)));
    // Has to come before `ns0.reset()`: the type singletons are released against a namespace whose
    // folders still exist. TearDown repeats the release for the second namespace and makes its
    // folders first.
    ReleaseTypes();

    // A weak pointer watches the first namespace without holding it. Comparing raw addresses would
    // prove nothing, since the second namespace may be allocated in the same place.
    std::weak_ptr<CNamespace0> first = ns0;
    ns0.reset();
    EXPECT_TRUE(first.expired());
    ns0 = GetNamespace0(model);
    EXPECT_FALSE(ns0->FoldersCreated());
    EXPECT_EQ(ns0->TryFindNode(CNodeId(0, 84)), nullptr);
    EXPECT_EQ(ns0->NewNodeId(), CNodeId(0, 100000));
    EXPECT_EQ(ns0->NewNodeId(), CNodeId(0, 100001));
}

// Round 0 makes the folders, round 1 repeats the call and must find the same nodes, and round 2
// follows a Reset and must find new ones. Names, type definitions and parents have to match the
// table in every round.
TEST_F(Namespace0Test, CreateTypesMakesTheStandardFoldersOnce) {
    ns0 = GetNamespace0(model, library);
    // Each link is listed from both ends, so a missing inverse reference fails as well. Root 84
    // organizes 86, 85 and 87, for example, and each of those three names 84 as its parent. The
    // order inside `organizes` counts, because whole vectors are compared.
    const struct {
        uint32_t id;
        const wchar_t* name;
        std::vector<uint32_t> organizes;  // forward, in creation order
        std::vector<uint32_t> parents;
    } folders[] = {
        {84, L"Root", {86, 85, 87}, {}},   {86, L"Types", {91, 90, 89, 88, 3048}, {84}},
        {91, L"ReferenceTypes", {}, {86}}, {90, L"DataTypes", {}, {86}},
        {89, L"VariableTypes", {}, {86}},  {88, L"ObjectTypes", {58}, {86}},
        {3048, L"EventTypes", {}, {86}},   {85, L"Objects", {}, {84}},
        {87, L"Views", {}, {84}},
    };
    // Made anew, the folders would look the same: their identity tells.
    std::map<uint32_t, std::shared_ptr<INode>> firstMade;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            ns0->Reset();
            EXPECT_FALSE(ns0->FoldersCreated());
            EXPECT_EQ(ns0->TryFindNode(CNodeId(0, 84)), nullptr);
        }
        // The argument 0 selects no type group, so only the folders and the two base types are
        // made. The library must stay uncalled through all three rounds, which the last check
        // confirms.
        ns0->CreateTypes(0);
        EXPECT_TRUE(ns0->FoldersCreated());
        for (const auto& folder : folders) {
            SCOPED_TRACE(folder.name);
            std::shared_ptr<INode> node = ns0->FindNode(CNodeId(0, folder.id));
            if (round == 0)
                firstMade[folder.id] = node;
            // The map holds shared pointers, so the nodes of round 0 stay alive after the Reset
            // and a new node cannot reuse an old address. Equality is expected for rounds 0 and 1,
            // inequality for round 2.
            EXPECT_EQ(node == firstMade[folder.id], round < 2);
            EXPECT_EQ(node->get_BrowseName(), CQualifiedName(0, folder.name));
            EXPECT_EQ(node->get_NodeClass(), 1);
            EXPECT_EQ(Targets(*node, HasTypeDefinition, false), std::vector<uint32_t>{FolderTypeId});
            // After a Reset BaseObjectType stays where it was first linked.
            if (round < 2 || folder.id != 88) {
                EXPECT_EQ(Targets(*node, Organizes, false), folder.organizes);
            }
            // Checked without the exception made above: folder 88 is still linked to its parent 86
            // after a Reset, even though its own forward list is not compared then.
            EXPECT_EQ(Targets(*node, Organizes, true), folder.parents);
        }
    }
    // The types themselves, registered by the first CreateTypes.
    EXPECT_TRUE(CBaseObjectType::CurrentInstance());
    EXPECT_TRUE(CFolderType::IsRegistered());
    EXPECT_TRUE(library->calls.empty());
}

// The position is opened by the constructor of the scope object and closed by its destructor, so
// the inner block sets how long it stays open. The question is put through the `INodeMgt`
// interface, as calling code would do.
TEST_F(Namespace0Test, TheNamespaceAnswersWhetherItsNodeManagementHasAPositionOpen) {
    ns0 = GetNamespace0(model);
    INodeMgt& ns = *ns0;
    SymbolicNameMap names;
    EXPECT_FALSE(IsPositionOpen(ns));
    {
        CPositionScope position(ns, Object(0, 1, L"Type"), &names);
        EXPECT_TRUE(IsPositionOpen(ns));
    }
    EXPECT_FALSE(IsPositionOpen(ns));
}

// The node found under id 58 must be the very singleton that `CurrentInstance` returns, not a
// copy. Reference type 45, HasSubtype in OPC UA, is checked forward from 58 to 61 and inverse from
// 61 to 58.
TEST_F(Namespace0Test, BaseObjectTypeAndFolderTypeAreRegistered) {
    ns0 = GetNamespace0(model);
    ns0->CreateTypes(0);
    std::shared_ptr<INode> base = ns0->FindNode(CNodeId(0, 58));
    std::shared_ptr<INode> folderType = ns0->FindNode(CNodeId(0, FolderTypeId));
    EXPECT_EQ(base, std::shared_ptr<INode>(CBaseObjectType::CurrentInstance()));
    EXPECT_EQ(Targets(*base, 45, false), std::vector<uint32_t>{FolderTypeId});
    EXPECT_EQ(Targets(*folderType, 45, true), std::vector<uint32_t>{58});
}

TEST_F(Namespace0Test, TheLibraryCreatesTheGroupsInFolderOrderAndRemovesThemBackwards) {
    ns0 = GetNamespace0(model, library);
    // From here on, a call that passes another namespace is recorded with a suffix and no longer
    // equals the expected text.
    library->expected = ns0;
    // The rows run in order on one namespace and depend on it: the first creates the folders that
    // the later removals, instances and views need. The argument is a bit mask. 0x31 is 0x10, 0x01
    // and 0x20; the first two yield the event and data types, while 0x20 yields no call. Creation
    // follows folder order whatever the order of the bits, and removal runs the other way.
    const struct {
        const char* name;
        std::function<void()> step;
        std::vector<std::wstring> calls;
    } rows[] = {
        {"CreateTypes(0x1F)",
         [&] { ns0->CreateTypes(0x1F); },
         {L"CreateReferenceTypes ReferenceTypes", L"CreateDataTypes DataTypes", L"CreateVariableTypes VariableTypes",
          L"CreateObjectTypes ObjectTypes", L"CreateEventTypes EventTypes"}},
        {"RemoveTypes(0x1F)",
         [&] { ns0->RemoveTypes(0x1F); },
         {L"RemoveEventTypes EventTypes", L"RemoveObjectTypes ObjectTypes", L"RemoveVariableTypes VariableTypes",
          L"RemoveDataTypes DataTypes", L"RemoveReferenceTypes ReferenceTypes"}},
        {"CreateTypes(0x10 | 0x01 | 0x20)",
         [&] { ns0->CreateTypes(0x31); },
         {L"CreateDataTypes DataTypes", L"CreateEventTypes EventTypes"}},
        {"RemoveTypes(0x0A)",
         [&] { ns0->RemoveTypes(0x0A); },
         {L"RemoveObjectTypes ObjectTypes", L"RemoveReferenceTypes ReferenceTypes"}},
        {"CreateInstances", [&] { ns0->CreateInstances(); }, {L"CreateInstances Objects"}},
        {"CreateViews", [&] { ns0->CreateViews(); }, {L"CreateViews Views"}},
        {"trace scopes only",
         [&] {
             // These three steps must leave the library uncalled, so the expected list of this row
             // is empty.
             ns0->PrepareTypes();
             ns0->RemoveInstances();
             ns0->RemoveViews();
         },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared before each step, so that a row sees its own calls and not those of the rows
        // before it.
        library->calls.clear();
        row.step();
        EXPECT_EQ(library->calls, row.calls);
    }
}

// No `CreateTypes` runs first, so there is no folder to hand to the library. Each step must fail
// with 0x80340000, BadNodeIdUnknown in OPC UA, before it reaches the library. `RemoveTypes` stands
// apart from the loop because it takes an argument and does not fit the member pointer type.
TEST_F(Namespace0Test, StepsBeforeTheFoldersExistFailWithoutCallingTheLibrary) {
    ns0 = GetNamespace0(model, library);
    for (auto step : {&INamespace::CreateInstances, &INamespace::CreateViews}) {
        EXPECT_EQ(StatusOf([&] { ((*ns0).*step)(); }), 0x80340000u);
    }
    EXPECT_EQ(StatusOf([&] { ns0->RemoveTypes(0x10); }), 0x80340000u);
    EXPECT_TRUE(library->calls.empty());
}

TEST_F(Namespace0Test, StepsTraceTheirScopes) {
    pexol::test::ScopedRecordingTrace trace;
    ns0 = GetNamespace0(model, library);
    ns0->CreateTypes(0x10);
    ns0->CreateViews();
    std::vector<std::wstring> scopes;
    // `rfind` with position 0 is a prefix test: it keeps the lines that begin with "> ". The tag
    // filter drops lines other components write, so the comparison does not depend on them.
    // `CreateTypes` yields two scopes, the one of `CNamespace0` followed by the one of
    // `CNamespaceRoot`.
    for (const auto& line : trace->lines())
        if (line.text.rfind(L"> ", 0) == 0 && line.tag == utils::TraceTagLibrary)
            scopes.push_back(line.text);
    // CreateViews has always traced under the name of CreateInstances.
    EXPECT_EQ(scopes, (std::vector<std::wstring>{L"> CNamespace0::CreateTypes\n", L"> CNamespaceRoot::CreateTypes\n",
                                                 L"> CNamespaceRoot::CreateInstances\n"}));
}

TEST_F(Namespace0Test, TypeTablesJoinServiceMessagesAndStructuresOnce) {
    ns0 = GetNamespace0(model);
    DataTypeTableRef types = nullptr;
    EnumTypeTableRef enums = nullptr;
    ns0->GetTypeTables(&types, &enums);
    EXPECT_EQ(enums, EnumTypeTable);
    // The joined table is the service table without its last element, followed by the complete
    // data type table, which gives 72 + 122 + 1 = 195 entries.
    std::vector<const EncodeableTypeDescriptor*> expected(std::begin(ServiceTypeTable), std::end(ServiceTypeTable) - 1);
    expected.insert(expected.end(), std::begin(DataTypeTable), std::end(DataTypeTable));
    ASSERT_EQ(expected.size(), 72u + 122u + 1u);
    // `types` is a bare pointer without a length, so the number of entries read comes from
    // `expected`. A table that is too short would be read past its end, which is why the size is
    // asserted first.
    EXPECT_EQ(std::vector<const EncodeableTypeDescriptor*>(types, types + expected.size()), expected);

    // The same list for a later namespace 0.
    std::weak_ptr<CNamespace0> first = ns0;
    ns0.reset();
    ASSERT_TRUE(first.expired());
    ns0 = GetNamespace0(model);
    DataTypeTableRef again = nullptr;
    // A null pointer for the table that is not wanted is accepted. The next check compares
    // addresses, so the later namespace must return the same joined array and not an equal copy.
    ns0->GetTypeTables(&again, nullptr);
    EXPECT_EQ(again, types);

    // Other namespaces answer the tables they were made with.
    auto own = OwnNamespace::Make(model, L"urn:test:one");
    // Both variables still hold non-null tables from the calls above, so finding null afterwards
    // proves that the call wrote them. `OwnNamespace` passes null for both tables to its base.
    own->GetTypeTables(&types, &enums);
    EXPECT_EQ(types, nullptr);
    EXPECT_EQ(enums, nullptr);
}

TEST(NamespaceBase, SupportedServicesAreTheServiceNumbersOfItsHandlers) {
// Turns each entry of the service list into a name and number pair. The expected mask is thus
// built from the same numbers the stack uses, and the literal masks below pin those numbers down.
#define PEXOL_SERVICE_NUMBER(number, name, request, response) {#name, number},
    const std::map<std::string, unsigned> numbers = {PEXOL_UA_SERVICE_LIST(PEXOL_SERVICE_NUMBER)};
#undef PEXOL_SERVICE_NUMBER
    // Service number n becomes bit n. The shifted 1 is 64 bits wide, so a number above 31 would
    // also fit.
    uint64_t expected = 0;
    for (const char* name : {"Browse", "BrowseNext", "TranslateBrowsePathsToNodeIds", "RegisterNodes",
                             "UnregisterNodes", "Read", "HistoryRead", "Write", "HistoryUpdate", "Call",
                             "CreateMonitoredItems", "SetMonitoringMode", "SetTriggering", "DeleteMonitoredItems"})
        expected |= uint64_t{1} << numbers.at(name);

    auto model = std::make_shared<TestInformationModel>();
    auto ns = OwnNamespace::Make(model, L"urn:test:one");
    EXPECT_EQ(ns->GetSupportedServices(), expected);
    EXPECT_EQ(ns->GetSupportedServices(), 0x3BF3E000u);
    EXPECT_EQ(ns->GetSupportedServices() & (uint64_t{1} << numbers.at("ModifyMonitoredItems")), 0u);
    // Each cast picks the method of that part by static type, so one object gives a different mask
    // for each. The masks do not overlap: 0x3E000 is bits 13 to 17, 0xF00000 bits 20 to 23, and
    // 0x3A000000 bits 25, 27, 28 and 29. Together with bit 24 for Call they make 0x3BF3E000.
    EXPECT_EQ(static_cast<CNamespace_View&>(*ns).GetSupportedServices(), 0x3E000u);
    EXPECT_EQ(static_cast<CNamespace_Attribute&>(*ns).GetSupportedServices(), 0xF00000u);
    EXPECT_EQ(static_cast<CNamespace_MonitoredItems_DA&>(*ns).GetSupportedServices(), 0x3A000000u);
}

TEST(NamespaceBase, PartsTraceTheirConstructionAndDestruction) {
    pexol::test::ScopedRecordingTrace trace;
    auto model = std::make_shared<TestInformationModel>();
    // The returned pointer is dropped at once, so the namespace is destroyed at the end of this
    // statement and both halves of the trace are there to read. The lines are not filtered: any
    // further trace output fails the test.
    OwnNamespace::Make(model, L"urn:test:one");
    std::vector<std::wstring> lines;
    for (const auto& line : trace->lines())
        lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::wstring>{
                         L"++ct++: CNamespaceRoot\n", L"++ct++: CNamespace_View\n", L"++ct++: CNamespace_Attribute\n",
                         L"++ct++: CNamespace_MonitoredItems_DA\n", L"++ct++: CNamespace_Method\n",
                         L"++ct++: CNamespaceBase\n", L"--dt--: CNamespaceBase\n", L"--dt--: CNamespace_Method\n",
                         L"--dt--: CNamespace_MonitoredItems_DA\n", L"--dt--: CNamespace_Attribute\n",
                         L"--dt--: CNamespace_View\n", L"--dt--: CNamespaceRoot\n"}));
}

// `ns` is never added to the model, so an answer about its own URI or index can only come from
// itself. The lookup counter shows when the model was asked.
TEST(NamespaceBase, OwnUriAndIndexAreAnsweredWithoutTheModel) {
    auto model = std::make_shared<TestInformationModel>();
    auto other = OwnNamespace::Make(model, L"urn:test:other");
    auto ns = OwnNamespace::Make(model, L"urn:test:one");
    model->AddNamespace(other);
    ns->set_NamespaceIndex(3);
    // The first index set is kept: after 3, setting 5 has no effect.
    ns->set_NamespaceIndex(5);
    EXPECT_EQ(ns->get_NamespaceIndex(), 3);

    EXPECT_EQ(ns->GetNamespaceIndex(L"urn:test:one"), 3);
    EXPECT_EQ(ns->GetNamespaceUri(3), L"urn:test:one");
    EXPECT_EQ(ns->get_NamespaceUri(), L"urn:test:one");
    EXPECT_EQ(model->uriLookups, 0);
    // A foreign URI or index goes to the model, where `other` sits at 0 as the first namespace
    // added. These two questions raise the counter from 0 to 2.
    EXPECT_EQ(ns->GetNamespaceIndex(L"urn:test:other"), 0);
    EXPECT_EQ(ns->GetNamespaceUri(0), L"urn:test:other");
    EXPECT_EQ(model->uriLookups, 2);
    // No namespace has this URI, so the model throws its invalid argument error, and `ns` lets it
    // through to the caller.
    EXPECT_EQ(StatusOf([&] { ns->GetNamespaceIndex(L"urn:test:none"); }), 0x80AB0000u);
}

TEST_F(Namespace0Test, ASecondNamespaceServesItsOwnNodesAndReachesNamespace0ThroughTheModel) {
    ns0 = GetNamespace0(model);
    auto ownLibrary = std::make_shared<RecordingLibrary>();
    auto ns1 = OwnNamespace::Make(model, L"urn:test:one", ownLibrary);
    ownLibrary->expected = ns1;
    // The order matters: the model gives out indexes by position, so namespace 0 has to be added
    // first to get 0, and `ns1` then gets 1.
    model->AddNamespace(ns0);
    model->AddNamespace(ns1);
    ns0->CreateTypes(0);

    // Its own nodes: ids from 1 on, found and removed through the model.
    auto pump = Object(1, 0, L"Pump");
    // The node arrives with numeric id 0 and is given one on registration. The node management of
    // `ns1` starts at 1, so the first id is 1.
    ns1->Register(pump);
    EXPECT_EQ(pump->get_NodeId(), CNodeId(1, 1));
    EXPECT_EQ(model->FindNode(CNodeId(1, 1)), pump);
    // Namespace 0 is asked for a foreign id and reaches the node through the model. The next check
    // shows that the pump was not also stored in namespace 0 under the same number.
    EXPECT_EQ(ns0->FindNode(CNodeId(1, 1)), pump);
    EXPECT_EQ(ns0->TryFindNode(CNodeId(0, 1)), nullptr);
    model->Unregister(pump);
    EXPECT_EQ(ns1->TryFindNode(CNodeId(1, 1)), nullptr);

    // Namespace-0 ids go on to namespace 0, its folders included.
    auto valve = Object(0, 5000, L"Valve");
    // The valve brings its own id, which is kept. Index 0 in that id sends the registration on to
    // namespace 0, although `ns1` was called.
    ns1->Register(valve);
    EXPECT_EQ(ns0->FindNode(CNodeId(0, 5000)), valve);
    EXPECT_EQ(ns1->FindNode(CNodeId(0, 85))->get_BrowseName().GetName(), L"Objects");
    // The folders passed to the library belong to namespace 0, while the namespace passed is
    // `ns1`. Without the `CreateTypes(0)` on `ns0` above there would be no folders to find.
    ns1->CreateTypes(TypeGroup_ObjectTypes);
    ns1->CreateInstances();
    EXPECT_EQ(ownLibrary->calls,
              (std::vector<std::wstring>{L"CreateObjectTypes ObjectTypes", L"CreateInstances Objects"}));
    ns1->Unregister(valve);
    EXPECT_EQ(ns0->TryFindNode(CNodeId(0, 5000)), nullptr);
    // Only indexes 0 and 1 are taken, so index 2 leads to no namespace. The expected 0x80330000
    // differs from the 0x80340000 reported when a standard folder is missing.
    EXPECT_EQ(StatusOf([&] { ns1->FindNode(CNodeId(2, 1)); }), 0x80330000u);
}

}  // namespace
}  // namespace Opc::Ua::test
