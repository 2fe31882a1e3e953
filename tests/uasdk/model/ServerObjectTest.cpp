// The Server object as the type library makes it at start-up, and the
// declarations of the types it is made of: NodeIds against the standard's
// (StandardServerTable, generated from tools/gen_model/standard-ns0.json),
// attributes and descriptions against the member tables, and the Optional
// children that only a declaration carrying the Mandatory rule brings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/uasdk/model/generated/StandardServerTable.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/SignedSoftwareCertificate.h"
#include "uasdk/model/instances/BuildInfoVar.h"
#include "uasdk/model/instances/ServerDiagnosticsSummary.h"
#include "uasdk/model/instances/ServerStatus.h"
#include "uasdk/model/instances/SessionSecurityDiagnosticsArray.h"
#include "uasdk/model/instances/SubscriptionDiagnosticsArray.h"
#include "uasdk/model/library/Folder.h"
#include "uasdk/model/generated/types/OperationLimitsType.h"
#include "uasdk/model/generated/types/ServerCapabilitiesType.h"
#include "uasdk/model/generated/types/ServerDiagnosticsType.h"
#include "uasdk/model/generated/types/ServerRedundancyType.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/model/generated/types/SessionDiagnosticsArrayType.h"
#include "uasdk/model/generated/types/SessionsDiagnosticsSummaryType.h"
#include "uasdk/model/generated/types/VendorServerInfoType.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Ids in namespace 0. The first is a reference type, Mandatory and Optional are the rule objects
// it points to, and the last two are objects in the Server tree. The enum is unscoped with a
// uint32_t base, so its values pass to Id() and Targets() and compare with GetNumeric() results
// without casts.
enum : uint32_t {
    HasModellingRule = 37,
    Mandatory = 78,
    Optional = 80,
    ServerObject = 2253,
    ModellingRulesFolder = 2996,
};
// Signed to match NodeRow::nodeClass, which is compared directly with get_NodeClass().
enum : int32_t { ObjectClass = 1, VariableClass = 2, MethodClass = 4 };

// Builds a NodeId with namespace index 0. Targets() and Children() return bare numbers, so Id() is
// also the way back from such a number to a node that FindNode can look up.
CNodeId Id(uint32_t id) { return CNodeId(0, id); }

// Picks the references of exactly one type and one direction. A subtype of the reference type does
// not count. Order and duplicates are kept, so comparing the result with a one-element vector
// proves that there is exactly one such reference, not just that the expected one is among them.
std::vector<uint32_t> Targets(INode& node, uint32_t referenceType, bool isInverse) {
    std::vector<uint32_t> targets;
    // Only the numeric part of each target survives, so a target's namespace index is not checked
    // by callers of this helper.
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Id(referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return targets;
}

// The children by HasComponent and HasProperty, in reference order.
std::vector<uint32_t> Children(INode& node) {
    std::vector<uint32_t> children;
    // One pass tests for both reference types. Two Targets() calls would group components and
    // properties apart and lose the mixed order that the ServerType test compares. Organizes
    // references are not followed, which is why the rule objects below the ModellingRules folder
    // are not part of the Server tree that Tree() collects.
    for (const CReferenceNode& reference : node.GetReferences())
        if (!reference.IsInverse &&
            (reference.ReferenceTypeId == Id(HasComponent) || reference.ReferenceTypeId == Id(HasProperty)))
            children.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return children;
}

// Converts one wide character to one char, which suits the plain ASCII names and descriptions in
// the tables of this file. It serves failure messages, and the description check so that a
// mismatch prints as ordinary text.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Every node below root with its path of browse names joined by "_", root's
// own name first.
std::map<std::wstring, std::shared_ptr<INode>> Tree(INodeMgt& ns, uint32_t root) {
    // Keyed by path, so there is one entry per path: if two siblings had the same browse name, the
    // later one would replace the earlier.
    std::map<std::wstring, std::shared_ptr<INode>> tree;
    // A std::function rather than auto, because the lambda calls itself and needs a name it can
    // capture by reference.
    std::function<void(const std::shared_ptr<INode>&, const std::wstring&)> walk =
        [&](const std::shared_ptr<INode>& node, const std::wstring& path) {
            for (uint32_t child : Children(*node)) {
                std::shared_ptr<INode> found = ns.FindNode(Id(child));
                // The path grows by one browse name per level. For node 2262 it ends in
                // "_ServerStatus_BuildInfo_ProductUri", since 2262 hangs below 2260, which hangs
                // below 2256, which hangs below the Server object.
                const std::wstring childPath = path + L"_" + found->get_BrowseName().GetName();
                tree[childPath] = found;
                // Goes depth first into the child just stored. The recursion ends at nodes without
                // components or properties.
                walk(found, childPath);
            }
        };
    std::shared_ptr<INode> top = ns.FindNode(Id(root));
    // The root gives only the first part of each path. It is not entered in the map itself, so
    // sets built from a tree hold descendants only.
    walk(top, top->get_BrowseName().GetName());
    return tree;
}

// Taking the array by reference lets the compiler deduce N, so the generated tables need no
// separate row count and a pointer cannot be passed by mistake. If a path came twice, the last row
// would win.
template <std::size_t N>
std::map<std::wstring, uint32_t> Standard(const StandardPathRow (&rows)[N]) {
    std::map<std::wstring, uint32_t> table;
    for (const StandardPathRow& row : rows)
        table[row.path] = row.nodeId;
    return table;
}

// Casting the address gives null on a mismatch, where casting the reference would throw. A class
// derived from T passes too. Every instantiation has the same signature, so its address fits the
// isClass column of NodeRow.
template <class T>
bool Is(INode& node) {
    return dynamic_cast<T*>(&node) != nullptr;
}

// One node of the Server object. Objects have dataType 0; a null
// description is the standard form "A description for the <name> Variable.".
struct NodeRow {
    // The number the node must have in ns0, and the key by which the row finds its node.
    uint32_t id;
    // Points to an instantiation of Is<T>, so a row can name the C++ class its node must have
    // without the table depending on that type.
    bool (*isClass)(INode&);
    // The node that holds this one, by HasProperty or HasComponent according to typeDefinition.
    uint32_t parent;
    // Used three times: as the expected browse name, as part of the standard description, and as
    // the label on failures.
    const wchar_t* browseName;
    int32_t nodeClass;
    // Also decides the kind of parent link: rows with 68 are held by HasProperty, all others by
    // HasComponent.
    uint32_t typeDefinition;
    uint32_t dataType;
    // -1 on the scalar variables and 1 on the arrays. Object rows have 0 here, which is never
    // compared.
    int32_t valueRank;
    const wchar_t* description;
};

// Must list each node below the Server object, because the first test compares the ids of this
// table with the ids of the tree in both directions. A new child in the model therefore needs a
// row here. The order of the rows does not matter, as they are gathered into a set and then
// checked one by one.
const NodeRow ServerTree[] = {
    {2254, &Is<CArrayVariable<std::wstring>>, 2253, L"ServerArray", VariableClass, 68, 12, 1,
     L"The list of server URIs used by the server."},
    {2255, &Is<CArrayVariable<std::wstring>>, 2253, L"NamespaceArray", VariableClass, 68, 12, 1,
     L"The list of namespace URIs used by the server."},
    {2256, &Is<CServerStatus>, 2253, L"ServerStatus", VariableClass, 2138, 862, -1,
     L"The current status of the server."},
    {2257, &Is<CSimpleVariable<DateTime>>, 2256, L"StartTime", VariableClass, 63, 294, -1, nullptr},
    {2258, &Is<CSimpleVariable<DateTime>>, 2256, L"CurrentTime", VariableClass, 63, 294, -1, nullptr},
    {2259, &Is<CEnumVariable>, 2256, L"State", VariableClass, 63, 852, -1, nullptr},
    {2260, &Is<CBuildInfoVar>, 2256, L"BuildInfo", VariableClass, 3051, 338, -1, nullptr},
    {2262, &Is<CSimpleVariable<std::wstring>>, 2260, L"ProductUri", VariableClass, 63, 12, -1, nullptr},
    {2263, &Is<CSimpleVariable<std::wstring>>, 2260, L"ManufacturerName", VariableClass, 63, 12, -1, nullptr},
    {2261, &Is<CSimpleVariable<std::wstring>>, 2260, L"ProductName", VariableClass, 63, 12, -1, nullptr},
    {2264, &Is<CSimpleVariable<std::wstring>>, 2260, L"SoftwareVersion", VariableClass, 63, 12, -1, nullptr},
    {2265, &Is<CSimpleVariable<std::wstring>>, 2260, L"BuildNumber", VariableClass, 63, 12, -1, nullptr},
    {2266, &Is<CSimpleVariable<DateTime>>, 2260, L"BuildDate", VariableClass, 63, 294, -1, nullptr},
    {2992, &Is<CSimpleVariable<uint32_t>>, 2256, L"SecondsTillShutdown", VariableClass, 63, 7, -1, nullptr},
    {2993, &Is<CSimpleVariable<CLocalizedText>>, 2256, L"ShutdownReason", VariableClass, 63, 21, -1, nullptr},
    {2267, &Is<CSimpleVariable<unsigned char>>, 2253, L"ServiceLevel", VariableClass, 68, 3, -1,
     L"A value indicating the level of service the server can provide. 255 indicates the best."},
    {2994, &Is<CSimpleVariable<bool>>, 2253, L"Auditing", VariableClass, 68, 1, -1,
     L"A flag indicating whether the server is currently generating audit events."},
    {2268, &Is<CServerCapabilities>, 2253, L"ServerCapabilities", ObjectClass, 2013, 0, 0,
     L"Describes capabilities supported by the server."},
    {2269, &Is<CArrayVariable<std::wstring>>, 2268, L"ServerProfileArray", VariableClass, 68, 12, 1,
     L"A list of profiles supported by the server."},
    {2271, &Is<CArrayVariable<std::wstring>>, 2268, L"LocaleIdArray", VariableClass, 68, 295, 1,
     L"A list of locales supported by the server."},
    {2272, &Is<CSimpleVariable<double>>, 2268, L"MinSupportedSampleRate", VariableClass, 68, 290, -1,
     L"The minimum sampling interval supported by the server."},
    {2735, &Is<CSimpleVariable<unsigned short>>, 2268, L"MaxBrowseContinuationPoints", VariableClass, 68, 5, -1,
     L"The maximum number of continuation points for Browse operations per session."},
    {2736, &Is<CSimpleVariable<unsigned short>>, 2268, L"MaxQueryContinuationPoints", VariableClass, 68, 5, -1,
     L"The maximum number of continuation points for Query operations per session."},
    {2737, &Is<CSimpleVariable<unsigned short>>, 2268, L"MaxHistoryContinuationPoints", VariableClass, 68, 5, -1,
     L"The maximum number of continuation points for ReadHistory operations per session."},
    {3704, &Is<CEncodeableArrayVariable<CSignedSoftwareCertificate>>, 2268, L"SoftwareCertificates", VariableClass, 68,
     344, 1, L"The software certificates owned by the server."},
    {2996, &Is<CFolder>, 2268, L"ModellingRules", ObjectClass, 61, 0, 0,
     L"A folder for the modelling rules supported by the server."},
    {2997, &Is<CFolder>, 2268, L"AggregateFunctions", ObjectClass, 61, 0, 0,
     L"A folder for the real time aggregates supported by the server."},
    {2274, &Is<CServerDiagnostics>, 2253, L"ServerDiagnostics", ObjectClass, 2020, 0, 0,
     L"Reports diagnostics about the server."},
    {2275, &Is<CServerDiagnosticsSummary>, 2274, L"ServerDiagnosticsSummary", VariableClass, 2150, 859, -1,
     L"A summary of server level diagnostics."},
    {2276, &Is<CSimpleVariable<uint32_t>>, 2275, L"ServerViewCount", VariableClass, 63, 7, -1, nullptr},
    {2277, &Is<CSimpleVariable<uint32_t>>, 2275, L"CurrentSessionCount", VariableClass, 63, 7, -1, nullptr},
    {2278, &Is<CSimpleVariable<uint32_t>>, 2275, L"CumulatedSessionCount", VariableClass, 63, 7, -1, nullptr},
    {2279, &Is<CSimpleVariable<uint32_t>>, 2275, L"SecurityRejectedSessionCount", VariableClass, 63, 7, -1, nullptr},
    {3705, &Is<CSimpleVariable<uint32_t>>, 2275, L"RejectedSessionCount", VariableClass, 63, 7, -1, nullptr},
    {2281, &Is<CSimpleVariable<uint32_t>>, 2275, L"SessionTimeoutCount", VariableClass, 63, 7, -1, nullptr},
    {2282, &Is<CSimpleVariable<uint32_t>>, 2275, L"SessionAbortCount", VariableClass, 63, 7, -1, nullptr},
    {2284, &Is<CSimpleVariable<uint32_t>>, 2275, L"PublishingIntervalCount", VariableClass, 63, 7, -1, nullptr},
    {2285, &Is<CSimpleVariable<uint32_t>>, 2275, L"CurrentSubscriptionCount", VariableClass, 63, 7, -1, nullptr},
    {2286, &Is<CSimpleVariable<uint32_t>>, 2275, L"CumulatedSubscriptionCount", VariableClass, 63, 7, -1, nullptr},
    {2287, &Is<CSimpleVariable<uint32_t>>, 2275, L"SecurityRejectedRequestsCount", VariableClass, 63, 7, -1, nullptr},
    {2288, &Is<CSimpleVariable<uint32_t>>, 2275, L"RejectedRequestsCount", VariableClass, 63, 7, -1, nullptr},
    {2290, &Is<CSubscriptionDiagnosticsArray>, 2274, L"SubscriptionDiagnosticsArray", VariableClass, 2171, 874, 1,
     L"A list of diagnostics for each active subscription."},
    {3706, &Is<CSessionsDiagnosticsSummary>, 2274, L"SessionsDiagnosticsSummary", ObjectClass, 2026, 0, 0,
     L"A summary of session level diagnostics."},
    {3707, &Is<CSessionDiagnosticsArray>, 3706, L"SessionDiagnosticsArray", VariableClass, 2196, 865, 1,
     L"A list of diagnostics for each active session."},
    {3708, &Is<CSessionSecurityDiagnosticsArray>, 3706, L"SessionSecurityDiagnosticsArray", VariableClass, 2243, 868, 1,
     L"A list of security related diagnostics for each active session."},
    {2294, &Is<CSimpleVariable<bool>>, 2274, L"EnabledFlag", VariableClass, 68, 1, -1,
     L"If TRUE the diagnostics collection is enabled."},
    {2295, &Is<CVendorServerInfo>, 2253, L"VendorServerInfo", ObjectClass, 2033, 0, 0,
     L"Server information provided by the vendor."},
    {2296, &Is<CServerRedundancy>, 2253, L"ServerRedundancy", ObjectClass, 2034, 0, 0,
     L"Describes the redundancy capabilities of the server."},
    {3709, &Is<CEnumVariable>, 2296, L"RedundancySupport", VariableClass, 68, 851, -1,
     L"Indicates what style of redundancy is supported by the server."},
};

// Optional children the Server object does not get, with the ids the
// standard gives them.
const uint32_t AbsentFromServer[] = {11715, 11492, 2289, 11702, 11703, 11704};

// Builds the types and instances of namespace 0 anew for each test. googletest makes a new fixture
// object per test, and the tests that add a Mandatory rule to a declaration change ns0, so they
// must not share it with others.
class ServerObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ns0 = GetNamespace0(model);
        // Types come before instances, because the instances take their children from the
        // declarations below the types.
        ns0->CreateTypes(0x1F);
        ns0->CreateInstances();
    }
    // Takes away what SetUp made, with the same argument as CreateTypes, so the next test can
    // create the types again.
    void TearDown() override { ns0->RemoveTypes(0x1F); }

    // A node management of its own, as another namespace of the server.
    static std::shared_ptr<CNumericNodeMgt> OtherNamespace() {
        auto other = std::make_shared<CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
        // Index 0 as in ns0, although this is a separate object with nodes of its own. Thus Id()
        // and the numeric helpers apply to its nodes as well.
        other->set_NamespaceIndex(0);
        return other;
    }
    // The smallest record these tests need: a numeric id and a name. Both leading NodeIds are null
    // and the remaining texts and numbers are empty or zero, so what the new object has as
    // children comes from its type, not from the request.
    static CAddObject Record(uint32_t id, const wchar_t* name) {
        return CAddObject(CNodeId(), CNodeId(), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
    }

    // Initialised with the fixture, so it is ready when SetUp hands it to GetNamespace0. Declared
    // before ns0, it is also released after it.
    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0;
};

// Checks the tree in three steps: each path found must have the standard's id, the ids found must
// be those of ServerTree, and each node must match its row. The first step alone would accept a
// missing node, and the second alone would not notice two nodes with swapped ids.
TEST_F(ServerObjectTest, EveryNodeBelowTheServerHasItsStandardIdAndItsRowsAttributes) {
    // May hold more paths than the tree, since the standard also lists Optional children. Paths
    // without a node are not reported here; AbsentFromServer and the set comparison cover that
    // side.
    const std::map<std::wstring, uint32_t> standard = Standard(StandardServerObject);
    const std::map<std::wstring, std::shared_ptr<INode>> tree = Tree(*ns0, ServerObject);

    // Each node's id is the one the standard gives its path.
    std::set<uint32_t> made;
    for (const auto& [path, node] : tree) {
        const auto entry = standard.find(path);
        // ASSERT rather than EXPECT, because the next line dereferences the iterator.
        ASSERT_NE(entry, standard.end()) << Narrow(path) << " is no path of the standard's Server object";
        EXPECT_EQ(node->get_NodeId(), Id(entry->second)) << Narrow(path);
        made.insert(node->get_NodeId().GetNumeric());
    }

    // The rows are the whole tree.
    std::set<uint32_t> expected;
    for (const NodeRow& row : ServerTree)
        expected.insert(row.id);
    // Fails for a node without a row as well as for a row without a node.
    EXPECT_EQ(made, expected);

    for (const NodeRow& row : ServerTree) {
        // Adds the browse name to each failure inside this iteration, since most of the checks
        // below do not say which row they belong to.
        SCOPED_TRACE(Narrow(row.browseName));
        std::shared_ptr<INode> node = ns0->FindNode(Id(row.id));
        EXPECT_EQ(node->get_BrowseName(), CQualifiedName(0, row.browseName));
        EXPECT_EQ(node->get_NodeClass(), row.nodeClass);
        EXPECT_TRUE(row.isClass(*node)) << typeid(*node).name();
        // The one-element vector also rules out a second type definition.
        EXPECT_EQ(Targets(*node, HasTypeDefinition, false), std::vector<uint32_t>{row.typeDefinition});
        // Both kinds of inverse link are collected, so the sum below proves a single parent
        // whichever kind it is. ServerArray (2254, type 68) must then have owners {2253} and no
        // parents, while ServerStatus (2256, type 2138) must have parents {2253} and no owners.
        const std::vector<uint32_t> parents = Targets(*node, HasComponent, true);
        const std::vector<uint32_t> owners = Targets(*node, HasProperty, true);
        EXPECT_EQ(parents.size() + owners.size(), 1u);
        EXPECT_EQ(row.typeDefinition == 68 ? owners : parents, std::vector<uint32_t>{row.parent});
        // Instances carry no modelling rule.
        EXPECT_TRUE(Targets(*node, HasModellingRule, false).empty());
        // A null in the row selects the generated form. The BuildInfo row, for example, expects "A
        // description for the BuildInfo Variable."
        const std::wstring description = row.description
                                             ? row.description
                                             : std::wstring(L"A description for the ") + row.browseName + L" Variable.";
        EXPECT_EQ(Narrow(node->get_Description().GetText()), Narrow(description));
        EXPECT_EQ(node->get_Description().GetLocale(), L"");
        // Objects have no data type, value rank or access level, so the zeros in their rows are
        // skipped.
        if (row.nodeClass == VariableClass) {
            auto variable = std::dynamic_pointer_cast<CBaseVariable>(node);
            ASSERT_TRUE(variable);
            EXPECT_EQ(variable->get_DataType(), Id(row.dataType));
            EXPECT_EQ(variable->get_ValueRank(), row.valueRank);
            // The same for each variable of the tree, hence no column in NodeRow.
            EXPECT_EQ(variable->get_AccessLevel(), 1);
        }
    }

    // Looks through the whole namespace by id and not only below the Server object, so a node that
    // was made but never linked would be found too. TryFindNode is used because here a missing
    // node is the expected result.
    for (uint32_t id : AbsentFromServer)
        EXPECT_FALSE(ns0->TryFindNode(Id(id))) << id;
    const auto server = std::dynamic_pointer_cast<CServer>(ns0->FindNode(Id(ServerObject)));
    ASSERT_TRUE(server);
    // The getters must agree with the ids above: the two Optional children of ServerType are empty
    // on the Server object.
    EXPECT_FALSE(server->get_Namespaces());
    EXPECT_FALSE(server->get_GetMonitoredItems());
}

// Looks at the type's own declarations, where Optional children do exist as nodes, in contrast to
// the Server object made from them.
TEST_F(ServerObjectTest, ServerTypeDeclaresElevenChildrenWithTheirRulesAndGetMonitoredItemsArguments) {
    std::shared_ptr<INode> serverType = ns0->FindNode(Id(2004));
    // The order of the rows matters: their ids are collected into a vector and compared with the
    // type's children in reference order.
    const struct {
        uint32_t id;
        const wchar_t* browseName;
        uint32_t rule;
    } declarations[] = {
        {2005, L"ServerArray", Mandatory},       {2006, L"NamespaceArray", Mandatory},
        {2007, L"ServerStatus", Mandatory},      {2008, L"ServiceLevel", Mandatory},
        {2742, L"Auditing", Mandatory},          {2009, L"ServerCapabilities", Mandatory},
        {2010, L"ServerDiagnostics", Mandatory}, {2011, L"VendorServerInfo", Mandatory},
        {2012, L"ServerRedundancy", Mandatory},  {11527, L"Namespaces", Optional},
        {11489, L"GetMonitoredItems", Optional},
    };
    std::vector<uint32_t> ids;
    for (const auto& declaration : declarations) {
        ids.push_back(declaration.id);
        std::shared_ptr<INode> node = ns0->FindNode(Id(declaration.id));
        EXPECT_EQ(node->get_BrowseName(), CQualifiedName(0, declaration.browseName));
        // Each declaration has exactly one rule. This is the reference that decides whether an
        // instance gets the child.
        EXPECT_EQ(Targets(*node, HasModellingRule, false), std::vector<uint32_t>{declaration.rule})
            << Narrow(declaration.browseName);
    }
    // Comparing vectors checks number, ids and order at once, so an additional declaration below
    // ServerType fails here even though the loop above would not see it.
    EXPECT_EQ(Children(*serverType), ids);

    auto method = std::dynamic_pointer_cast<CMethod>(ns0->FindNode(Id(11489)));
    // All three pointers are dereferenced below, so the test stops here if one is empty.
    ASSERT_TRUE(method && method->InputArguments && method->OutputArguments);
    EXPECT_EQ(method->get_NodeClass(), MethodClass);
    EXPECT_EQ(method->get_Description().GetText(), L"A description for the GetMonitoredItems Method.");
    EXPECT_EQ(method->InputArguments->get_NodeId(), Id(11490));
    EXPECT_EQ(method->OutputArguments->get_NodeId(), Id(11491));
    // Both tables share one unnamed struct type. The data type is left out because it is 7 for all
    // three arguments; the value rank separates the single SubscriptionId (-1) from the two handle
    // lists (1).
    const struct {
        const wchar_t* name;
        int32_t valueRank;
        const wchar_t* description;
    } inputs[] = {{L"SubscriptionId", -1, L"A description for the SubscriptionId inputargument."}},
      outputs[] = {{L"ServerHandles", 1, L"A description for the ServerHandles outputargument."},
                   {L"ClientHandles", 1, L"A description for the ClientHandles outputargument."}};
    // Copied into locals, so the checks that follow do not depend on how long the object returned
    // by BeginValueUpdate lives.
    const std::vector<CArgument> input = method->InputArguments->BeginValueUpdate().CurrentValue();
    const std::vector<CArgument> output = method->OutputArguments->BeginValueUpdate().CurrentValue();
    // The sizes must be settled before input[0], output[0] and output[1] are read.
    ASSERT_EQ(input.size(), std::size(inputs));
    ASSERT_EQ(output.size(), std::size(outputs));
    // The row is taken as auto because its struct type has no name to write here.
    const auto expect = [](const CArgument& argument, const auto& row) {
        EXPECT_EQ(argument.Name, row.name);
        EXPECT_EQ(argument.DataType, Id(7));
        EXPECT_EQ(argument.ValueRank, row.valueRank);
        EXPECT_EQ(argument.Description.GetText(), row.description);
    };
    expect(input[0], inputs[0]);
    expect(output[0], outputs[0]);
    expect(output[1], outputs[1]);

    // The type-level operation is there only to be answered.
    BuiltInArray<CVariant> arguments(1);
    // One UInt32 value, matching the single input argument declared above.
    arguments[0].SetUInt32(1);
    BuiltInArray<CVariant> results;
    try {
        CServerType::CurrentInstance()->CallTypeMethod(CQualifiedName(0, L"GetMonitoredItems"), arguments, results);
        // Reached only when the call returns normally. The macro records the failure without
        // throwing, so the handler below does not run for it.
        ADD_FAILURE() << "no exception";
    } catch (const CStatusCodeException& e) {
        // Only this exact code counts as the expected answer. An exception of another type would
        // leave the test and be reported by googletest as a failure.
        EXPECT_EQ(e.GetStatusCode(), 0x80400000u);
    }
}

// Compares the trees below four types with the standard, pools their ids, and then proves that the
// Server object reuses none of them. ServerArray, for example, is 2005 below ServerType and 2254
// below the Server object.
TEST_F(ServerObjectTest, TheDeclarationTreesKeepTheStandardsIdsApartFromTheServerObject) {
    const std::map<std::wstring, uint32_t> standard = Standard(StandardServerDeclarations);
    std::set<uint32_t> declared;
    for (uint32_t type : {2004u, 2013u, 2138u, 2020u}) {
        const auto tree = Tree(*ns0, type);
        // Without this check a type with no children would pass, because the loop over its tree
        // would not run at all.
        EXPECT_FALSE(tree.empty()) << type;
        for (const auto& [path, node] : tree) {
            const auto entry = standard.find(path);
            ASSERT_NE(entry, standard.end()) << Narrow(path) << " is no declaration of the standard";
            EXPECT_EQ(node->get_NodeId(), Id(entry->second)) << Narrow(path);
            declared.insert(node->get_NodeId().GetNumeric());
        }
    }
    // Below ServerType: the Optional declarations' own children are left out
    // as on instances, so neither OperationLimits nor its properties appear.
    EXPECT_TRUE(declared.count(11516) == 0 && declared.count(11517) == 0);
    // The summary below ServerDiagnosticsType skips 3123, as the standard does.
    EXPECT_TRUE(declared.count(3122) && declared.count(3124) && !declared.count(3123));

    // The instance's nodes must be its own. If a declaration were linked below the Server object
    // instead of a new node, its id would be found in the pooled set.
    for (const auto& [path, node] : Tree(*ns0, ServerObject))
        EXPECT_EQ(declared.count(node->get_NodeId().GetNumeric()), 0u) << Narrow(path);
}

// Makes the same type twice, before and after one declaration gets the Mandatory rule, so the
// difference between the two objects can only come from that rule.
TEST_F(ServerObjectTest, AnOptionalPropertyComesOnlyWhereItsDeclarationIsMadeMandatory) {
    // Each instance in a namespace of its own: the default records of both
    // would request the same NodeIds.
    auto before = OtherNamespace();
    // The final false asks for an instance and not for a declaration.
    auto capabilities = CServerCapabilitiesType::CreateInstance(Record(30000, L"Before"), before, false);
    ASSERT_TRUE(capabilities);
    EXPECT_FALSE(capabilities->get_MaxArrayLength());

    // The rule is added in ns0, where the type's declarations live, although the new object is
    // made in another namespace. Nothing here takes away the rule the declaration already had, so
    // the added Mandatory reference must be enough by itself. Objects made earlier are not
    // touched.
    ns0->FindNode(Id(11549))->AddReference(Id(HasModellingRule), false, CExpandedNodeId(Id(Mandatory)));
    auto after = OtherNamespace();
    capabilities = CServerCapabilitiesType::CreateInstance(Record(30001, L"After"), after, false);
    ASSERT_TRUE(capabilities);
    // Typed as the base class, since the checks need only attributes that all variables share.
    std::shared_ptr<CBaseVariable> maxArrayLength = capabilities->get_MaxArrayLength();
    ASSERT_TRUE(maxArrayLength);
    EXPECT_EQ(maxArrayLength->get_Description().GetText(),
              L"The maximum length for an array value supported by the server.");
    EXPECT_EQ(maxArrayLength->get_DataType(), Id(7));
    EXPECT_EQ(maxArrayLength->get_AccessLevel(), 1);
    // The property must belong to the new object, 30001, and not to the type or to the object made
    // before.
    EXPECT_EQ(Targets(*maxArrayLength, HasProperty, true), std::vector<uint32_t>{30001});
    // The getter and the lookup by name must return the same node, not two equal ones.
    EXPECT_EQ(capabilities->GetChild(L"MaxArrayLength"), maxArrayLength);
    // Only one declaration was changed, so its Optional neighbours must still be missing.
    EXPECT_FALSE(capabilities->get_MaxStringLength());
    EXPECT_FALSE(capabilities->get_OperationLimits());

    auto limitsNamespace = OtherNamespace();
    auto limits = COperationLimitsType::CreateInstance(Record(30002, L"Limits"), limitsNamespace, false);
    ASSERT_TRUE(limits);
    // Covers children of any name. The loop below then asks for each limit by name, to show that
    // GetChild returns nothing for a declared child that was not made.
    EXPECT_TRUE(Children(*limits).empty());
    for (const wchar_t* name :
         {L"MaxNodesPerRead", L"MaxNodesPerHistoryReadData", L"MaxNodesPerHistoryReadEvents", L"MaxNodesPerWrite",
          L"MaxNodesPerHistoryUpdateData", L"MaxNodesPerHistoryUpdateEvents", L"MaxNodesPerMethodCall",
          L"MaxNodesPerBrowse", L"MaxNodesPerRegisterNodes", L"MaxNodesPerTranslateBrowsePathsToNodeIds",
          L"MaxNodesPerNodeManagement", L"MaxMonitoredItemsPerCall"})
        EXPECT_FALSE(limits->GetChild(name)) << Narrow(name);
}

// Checks the links in both directions: the folder lists the six rules in this order, and each rule
// names the folder as its only organiser. The six include 78 and 80, the Mandatory and Optional
// rules used throughout these tests.
TEST_F(ServerObjectTest, TheRuleObjectsHangBelowTheServersModellingRulesFolder) {
    EXPECT_EQ(Targets(*ns0->FindNode(Id(ModellingRulesFolder)), Organizes, false),
              (std::vector<uint32_t>{78, 80, 83, 79, 11510, 11508}));
    for (uint32_t rule : {78u, 80u, 83u, 79u, 11510u, 11508u})
        EXPECT_EQ(Targets(*ns0->FindNode(Id(rule)), Organizes, true), std::vector<uint32_t>{ModellingRulesFolder});
}

// Looks up children by browse name, first on the Server object of ns0 and then on a second Server
// whose two Optional children exist. The second half is needed because on the first Server a
// missing method would prove nothing.
TEST_F(ServerObjectTest, GetChildFindsTheVariablesAndObjectsButNoMethod) {
    auto server = std::dynamic_pointer_cast<CServer>(ns0->FindNode(Id(ServerObject)));
    ASSERT_TRUE(server);
    const struct {
        const wchar_t* name;
        uint32_t id;  // 0: not made
    } children[] = {{L"ServerArray", 2254},       {L"NamespaceArray", 2255},
                    {L"ServerStatus", 2256},      {L"ServiceLevel", 2267},
                    {L"Auditing", 2994},          {L"ServerCapabilities", 2268},
                    {L"ServerDiagnostics", 2274}, {L"VendorServerInfo", 2295},
                    {L"ServerRedundancy", 2296},  {L"Namespaces", 0}};
    for (const auto& child : children) {
        // Comparing the shared pointers compares addresses, so the result must be the very node
        // that ns0 holds under that id.
        std::shared_ptr<INode> found = server->GetChild(child.name);
        if (child.id == 0)
            EXPECT_FALSE(found) << Narrow(child.name);
        else
            EXPECT_EQ(found, ns0->FindNode(Id(child.id))) << Narrow(child.name);
    }
    // The lookup is case-sensitive: a lower-case first letter is enough to miss "ServerArray".
    EXPECT_FALSE(server->GetChild(L"serverArray"));

    // With both Optional declarations made Mandatory a new Server gets both
    // children; GetChild finds Namespaces but still not the method.
    for (uint32_t declaration : {11527u, 11489u})
        ns0->FindNode(Id(declaration))->AddReference(Id(HasModellingRule), false, CExpandedNodeId(Id(Mandatory)));
    // A separate namespace again, so the second Server's children do not ask for ids that the
    // first one already holds.
    auto other = OtherNamespace();
    auto second = CServerType::CreateInstance(Record(30010, L"Server"), other, false);
    // Both children must be there before the lookups. The getter of the method is not empty, so
    // the empty result of GetChild at the end shows that the lookup leaves methods out, not that
    // the method was never made.
    ASSERT_TRUE(second && second->get_Namespaces() && second->get_GetMonitoredItems());
    std::shared_ptr<INode> namespaces = second->GetChild(L"Namespaces");
    ASSERT_TRUE(namespaces);
    EXPECT_EQ(namespaces->get_BrowseName(), CQualifiedName(0, L"Namespaces"));
    EXPECT_FALSE(second->GetChild(L"GetMonitoredItems"));
}

}  // namespace
}  // namespace Opc::Ua::test
