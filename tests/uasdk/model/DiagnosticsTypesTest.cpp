// The session, subscription and sampling-interval diagnostics types: the
// declarations namespace 0 makes below them, checked against the standard's
// own namespace 0, and the children a new instance of each gets.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/uasdk/model/generated/StandardDeclarationTable.h"
#include "tests/uasdk/model/TypeTestSupport.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/encoding/generated/ServiceCounterDataType.h"
#include "uasdk/model/instances/SamplingIntervalDiagnostics.h"
#include "uasdk/model/instances/SessionDiagnosticsVariable.h"
#include "uasdk/model/instances/SessionSecurityDiagnostics.h"
#include "uasdk/model/instances/SubscriptionDiagnostics.h"
#include "uasdk/model/instances/SessionSecurityDiagnosticsArray.h"
#include "uasdk/model/instances/SubscriptionDiagnosticsArray.h"
#include "uasdk/model/generated/types/SamplingIntervalDiagnosticsType.h"
#include "uasdk/model/generated/types/SessionDiagnosticsArrayType.h"
#include "uasdk/model/generated/types/SessionDiagnosticsVariableType.h"
#include "uasdk/model/generated/types/SessionSecurityDiagnosticsType.h"
#include "uasdk/model/generated/types/SubscriptionDiagnosticsType.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Keeps the order in which the node lists its references. The declaration test compares the result
// with a table in order, so sorting or removing duplicates here would hide mistakes.
std::vector<CNodeId> ForwardTargets(INode& node, uint32_t referenceType) {
    std::vector<CNodeId> targets;
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Ns0(referenceType) && !reference.IsInverse)
            targets.push_back(reference.TargetId.GetNodeId());
    return targets;
}

// The counterpart for the way up. A node with one parent gives a list of one, so comparing with a
// one-element list checks both which parent it is and that there is no second.
std::vector<CNodeId> InverseTargets(INode& node, uint32_t referenceType) {
    std::vector<CNodeId> targets;
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Ns0(referenceType) && reference.IsInverse)
            targets.push_back(reference.TargetId.GetNodeId());
    return targets;
}

std::vector<CNodeId> Ids(const std::vector<uint32_t>& ids) {
    std::vector<CNodeId> result;
    for (uint32_t id : ids)
        result.push_back(Ns0(id));
    return result;
}

// Cuts each wide character down to a char, which is right for ASCII names alone. It serves the
// failure messages, where gtest needs a narrow string.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The declarations of each type in table order, by the ids its map gives.
struct DeclaredType {
    const wchar_t* name;
    uint32_t nodeId;
    std::vector<uint32_t> declarations;
};

// The order matters, because the test compares each list with the type's references as they stand.
// It is not the numeric order: 8888 comes between 2177 and 2179, and 3050 between 2204 and 2205.
// The lengths are 31, 43, 9 and 2, which the walk over the nodes adds up again. An id added here
// changes that sum as well.
const std::vector<DeclaredType>& DeclaredTypes() {
    static const std::vector<DeclaredType> types = {
        {L"SubscriptionDiagnosticsType", 2172, {2173, 2174, 2175, 2176, 2177, 8888, 2179, 2180, 2181, 2182, 2183,
                                                2184, 2185, 2186, 2187, 2188, 2189, 2190, 2191, 2998, 2193, 8889,
                                                8890, 8891, 8892, 8893, 8894, 8895, 8896, 8897, 8902}},
        {L"SessionDiagnosticsVariableType", 2197, {2198, 2199, 2200, 2201,  2202, 2203, 2204, 3050, 2205, 2206, 2207,
                                                   2208, 2209, 8900, 11892, 2217, 2218, 2219, 2220, 2221, 2222, 2223,
                                                   2224, 2225, 2226, 2227,  2228, 2229, 2230, 2231, 2232, 2233, 2234,
                                                   2235, 2236, 2237, 2238,  2239, 2240, 2241, 2242, 2730, 2731}},
        {L"SessionSecurityDiagnosticsType", 2244, {2245, 2246, 2247, 2248, 2249, 2250, 2251, 2252, 3058}},
        {L"SessionsDiagnosticsSummaryType", 2026, {2027, 2028}},
    };
    return types;
}

class DiagnosticsDeclarationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ns0 = GetNamespace0(model);
        // TearDown passes the same 0x1F to RemoveTypes. The two masks have to change together, or
        // types made here would be left over after the test.
        ns0->CreateTypes(0x1F);
    }
    void TearDown() override { ns0->RemoveTypes(0x1F); }

    // Declared before ns0, so it is initialized first and destroyed last; SetUp obtains ns0 from
    // it.
    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0;
};

TEST_F(DiagnosticsDeclarationTest, EveryDeclarationHasTheStandardsIdDataTypeAndRankInTableOrder) {
    const std::wstring generic = L"A description for the ";
    for (const DeclaredType& type : DeclaredTypes()) {
        std::shared_ptr<INode> typeNode = ns0->FindNode(Ns0(type.nodeId));
        ASSERT_TRUE(typeNode) << Narrow(type.name);
        EXPECT_EQ(typeNode->get_BrowseName().GetName(), type.name);
        // Compares order and number as well as the ids. It is an ASSERT because the checks below
        // take the table's ids for the type's children, and would report confusing failures if
        // they were not.
        ASSERT_EQ(ForwardTargets(*typeNode, HasComponent), Ids(type.declarations)) << Narrow(type.name);
        for (uint32_t id : type.declarations) {
            auto node = std::dynamic_pointer_cast<CBaseVariable>(ns0->FindNode(Ns0(id)));
            ASSERT_TRUE(node) << id;
            const std::wstring name = node->get_BrowseName().GetName();
            const std::string where = Narrow(type.name) + "." + Narrow(name);
            // The key is the type's name, an underscore and the member's name, such as
            // SessionSecurityDiagnosticsType_SecurityMode. The inner parentheses are needed:
            // type.name is a plain pointer, so the wide string has to be built first for the outer
            // plus to compile.
            const StandardDeclarationRow* standard = FindStandardDeclaration(type.name + (L"_" + name));
            ASSERT_TRUE(standard) << where;
            // The id has now been found in two ways, through the type's references and through the
            // name in the generated table. Both have to agree, so a declaration with the right id
            // but another member's name is caught.
            EXPECT_EQ(standard->nodeId, id) << where;
            EXPECT_EQ(standard->nodeClass, 2) << where;
            EXPECT_EQ(node->get_DataType(), Ns0(standard->dataType)) << where;
            EXPECT_EQ(node->get_ValueRank(), standard->valueRank) << where;
            // Comparing whole lists also requires that there is exactly one type definition, one
            // modelling rule and one parent, not merely that the expected one is among them.
            EXPECT_EQ(ForwardTargets(*node, HasTypeDefinition), Ids({standard->typeDefinition})) << where;
            EXPECT_EQ(ForwardTargets(*node, HasModellingRule), Ids({standard->rule})) << where;
            EXPECT_EQ(InverseTargets(*node, HasComponent), Ids({type.nodeId})) << where;
            EXPECT_EQ(node->get_AccessLevel(), 1) << where;
            EXPECT_EQ(node->get_MinimumSamplingInterval(), -1.0) << where;
            EXPECT_FALSE(node->get_Historizing()) << where;
            EXPECT_EQ(node->get_WriteMask(), 0u) << where;
            EXPECT_EQ(node->get_DisplayName(), CLocalizedText(L"", name)) << where;
            // The two declarations of the summary type 2026 have descriptions of their own, which
            // are checked at the end of this test.
            if (type.nodeId != 2026) {
                EXPECT_EQ(node->get_Description(), CLocalizedText(L"", generic + name + L" Variable.")) << where;
            }
        }
    }

    // Spot values the way the standard's documents give them.
    const struct {
        uint32_t id;
        const wchar_t* name;
        uint32_t dataType;
        int32_t valueRank;
    } spots[] = {
        {2176, L"PublishingInterval", 11, -1},  // Double, not Duration
        {2203, L"LocaleIds", 295, 1},
        {2204, L"ActualSessionTimeout", 290, -1},
        {11892, L"UnauthorizedRequestCount", 7, -1},
        {2238, L"BrowseCount", 871, -1},
        {2247, L"ClientUserIdHistory", 12, 1},
        {2251, L"SecurityMode", 302, -1},
        {3058, L"ClientCertificate", 15, -1},
        {2027, L"SessionDiagnosticsArray", 865, 1},
        {2028, L"SessionSecurityDiagnosticsArray", 868, 1},
    };
    // These values are written out by hand, so they still catch a mistake that the generated table
    // and the nodes have in common.
    for (const auto& spot : spots) {
        auto node = std::dynamic_pointer_cast<CBaseVariable>(ns0->FindNode(Ns0(spot.id)));
        ASSERT_TRUE(node) << spot.id;
        EXPECT_EQ(node->get_BrowseName().GetName(), spot.name);
        EXPECT_EQ(node->get_DataType(), Ns0(spot.dataType)) << spot.id;
        EXPECT_EQ(node->get_ValueRank(), spot.valueRank) << spot.id;
    }
    // The casts check the C++ class behind the node, which DataType and ValueRank do not show.
    // LocaleIds has rank 1 and has to be an array variable, while SecurityMode has to be an
    // enumeration variable and not a plain number.
    EXPECT_TRUE(std::dynamic_pointer_cast<CEncodeableVariable<CServiceCounterDataType>>(ns0->FindNode(Ns0(2238))));
    EXPECT_TRUE(std::dynamic_pointer_cast<CEnumVariable>(ns0->FindNode(Ns0(2251))));
    EXPECT_TRUE(std::dynamic_pointer_cast<CArrayVariable<std::wstring>>(ns0->FindNode(Ns0(2203))));
    // The summary's two declarations are instances of the array types.
    EXPECT_TRUE(std::dynamic_pointer_cast<CSessionDiagnosticsArray>(ns0->FindNode(Ns0(2027))));
    EXPECT_TRUE(std::dynamic_pointer_cast<CSessionSecurityDiagnosticsArray>(ns0->FindNode(Ns0(2028))));
    EXPECT_EQ(ns0->FindNode(Ns0(2027))->get_Description(),
              CLocalizedText(L"", L"A list of diagnostics for each active session."));
    EXPECT_EQ(ns0->FindNode(Ns0(2028))->get_Description(),
              CLocalizedText(L"", L"A list of security related diagnostics for each active session."));
}

TEST_F(DiagnosticsDeclarationTest, NoNodeBelowTheTypesTakesACounterIdOrIsRegisteredTwice) {
    // Every node below the four types, reached along the forward
    // hierarchical references that the declarations hang by.
    std::set<uint32_t> seen;
    // Works as a stack: the node added last is expanded first. The order does not matter, since
    // the checks look at single nodes and at the totals.
    std::vector<std::shared_ptr<INode>> pending;
    for (const DeclaredType& type : DeclaredTypes())
        pending.push_back(ns0->FindNode(Ns0(type.nodeId)));
    size_t reached = 0;
    while (!pending.empty()) {
        std::shared_ptr<INode> node = pending.back();
        pending.pop_back();
        for (uint32_t referenceType : {HasComponent, HasProperty})
            for (const CNodeId& target : ForwardTargets(*node, referenceType)) {
                // The set below stores the numeric part alone, which identifies a node just within
                // one namespace. A target outside namespace 0 therefore ends the test before it
                // can be mixed up with another id.
                ASSERT_EQ(target.GetNamespaceIndex(), 0) << Narrow(node->get_BrowseName().GetName());
                // insert reports false in second when the id is already in the set, that is, when
                // a node was reached by two paths or twice from the same parent.
                EXPECT_TRUE(seen.insert(target.GetNumeric()).second) << target.GetNumeric();
                std::shared_ptr<INode> child = ns0->FindNode(target);
                ASSERT_TRUE(child) << target.GetNumeric();
                // One parent only: a second registration under the same id
                // would leave the registered node with another parent.
                EXPECT_EQ(InverseTargets(*child, referenceType), std::vector<CNodeId>{node->get_NodeId()})
                    << target.GetNumeric();
                ++reached;
                pending.push_back(child);
            }
    }
    // 85 nodes in all, the sum of the four declaration lists. The walk goes on below each
    // declaration, so this number also says that the declarations have no children of their own,
    // the two arrays of the summary type included.
    EXPECT_EQ(reached, 31u + 43u + 9u + 2u);
    // Every id is one the maps give, none drawn from the namespace's counter.
    std::set<uint32_t> declared;
    for (const DeclaredType& type : DeclaredTypes())
        declared.insert(type.declarations.begin(), type.declarations.end());
    // The sum above could be right with one id wrong and another missing, so the ids are compared
    // as sets too.
    EXPECT_EQ(seen, declared);
}

// New instances in a namespace of their own (create flag 0).
class DiagnosticsInstanceTest : public ModelTypeTest {
protected:
    std::unique_ptr<CAddVariable> Record(const wchar_t* name, uint32_t dataType) {
        // The id is raised before it is used, so the first record asks for 7001 and later ones in
        // the same test for the numbers after it. The record hangs the new node under the
        // fixture's parent by HasComponent.
        auto record = std::make_unique<CAddVariable>(parent->get_NodeId(), Ns0(HasComponent), 0, ++id, 0, name, L"",
                                                     L"", L"", L"", 0, 1, -1.0, false);
        record->Attributes().DataType = Ns0(dataType);
        // Setting DataType goes together with setting the bit 0x10 in SpecifiedAttributes; the
        // child record built by hand further down does the same.
        record->Attributes().SpecifiedAttributes |= 0x10;
        return record;
    }

    // How many of the standard's declaration names of the type the instance
    // answers with a child of its own.
    template <class Instance>
    size_t MadeChildren(const std::shared_ptr<Instance>& instance, const wchar_t* typeName) {
        // Starts from the children the instance really has. A child with a name the standard does
        // not list fails in the loop, and a missing one shows in the count the caller compares, so
        // both directions are covered.
        size_t made = 0;
        for (const CNodeId& target : ForwardTargets(*instance, HasComponent)) {
            std::shared_ptr<INode> child = ns->FindNode(target);
            const std::wstring name = child->get_BrowseName().GetName();
            EXPECT_TRUE(FindStandardDeclaration(typeName + (L"_" + name))) << Narrow(name);
            // The child has to be reachable in two ways with the same result: by reference through
            // the namespace, and by name through the instance.
            EXPECT_EQ(instance->GetChild(name), child) << Narrow(name);
            // Declarations below a type carry a modelling rule, as the test above checks; the
            // nodes made from them for an instance must not.
            EXPECT_TRUE(ForwardTargets(*child, HasModellingRule).empty()) << Narrow(name);
            EXPECT_EQ(child->get_Description(), CLocalizedText(L"", L"A description for the " + name + L" Variable."))
                << Narrow(name);
            made += child != nullptr;
        }
        return made;
    }

    // Starts well away from the id 7500 that one test asks for and from the counter ids, which
    // begin at 100000, so requested ids and assigned ids do not meet.
    uint32_t id = 7000;
};

TEST_F(DiagnosticsInstanceTest, ANewInstanceGetsEveryMemberOfItsType) {
    auto session = CSessionDiagnosticsVariableType::CreateInstance(*Record(L"Session", 865), ns, false);
    auto security = CSessionSecurityDiagnosticsType::CreateInstance(*Record(L"Security", 868), ns, false);
    auto subscription = CSubscriptionDiagnosticsType::CreateInstance(*Record(L"Subscription", 874), ns, false);
    auto sampling = CSamplingIntervalDiagnosticsType::CreateInstance(*Record(L"Sampling", 856), ns, false);
    // The pointers are dereferenced from here on, so a single null ends the test.
    ASSERT_TRUE(session && security && subscription && sampling);

    EXPECT_EQ(MadeChildren(session, L"SessionDiagnosticsVariableType"), 43u);
    EXPECT_EQ(MadeChildren(security, L"SessionSecurityDiagnosticsType"), 9u);
    EXPECT_EQ(MadeChildren(subscription, L"SubscriptionDiagnosticsType"), 31u);
    // The sampling type is not in DeclaredTypes, so its four members are checked here and not by
    // the declaration tests.
    EXPECT_EQ(MadeChildren(sampling, L"SamplingIntervalDiagnosticsType"), 4u);

    // The members the instance objects hold.
    EXPECT_TRUE(session->m_SessionId && session->m_UnregisterNodesCount && session->m_LocaleIds);
    EXPECT_TRUE(security->m_SessionId && security->m_ClientCertificate);
    EXPECT_TRUE(subscription->m_SessionId && subscription->m_EventQueueOverFlowCount &&
                subscription->m_MonitoringQueueOverflowCount);
    ASSERT_TRUE(sampling->m_SamplingInterval);
    // This interval has data type 290, while PublishingInterval of the subscription type is
    // declared with 11. The two are not interchangeable although both hold an interval.
    EXPECT_EQ(sampling->m_SamplingInterval->get_DataType(), Ns0(290));
    EXPECT_EQ(sampling->m_SamplingInterval->get_BrowseName().GetName(), L"SamplingInterval");

    // The member pointer has a more general type than the node behind it, so the cast is what
    // shows that the counter's structure is stored and not a bare variable.
    auto browseCount = std::dynamic_pointer_cast<CEncodeableVariable<CServiceCounterDataType>>(session->m_BrowseCount);
    ASSERT_TRUE(browseCount);
    EXPECT_EQ(browseCount->get_BrowseName().GetName(), L"BrowseCount");
    EXPECT_EQ(browseCount->get_Description(), CLocalizedText(L"", L"A description for the BrowseCount Variable."));
    EXPECT_EQ(browseCount->get_DataType(), Ns0(871));
    EXPECT_EQ(browseCount->get_AccessLevel(), 1);
    // Instance children take counter ids: no standard id is asked for below
    // a type's own instance.
    EXPECT_GE(browseCount->get_NodeId().GetNumeric(), 100000u);
    // The same question for other kinds of value: the class has to match the member's data type,
    // down to a single byte for Priority.
    EXPECT_TRUE(std::dynamic_pointer_cast<CEnumVariable>(security->m_SecurityMode));
    EXPECT_TRUE(std::dynamic_pointer_cast<CSimpleVariable<CByteString>>(security->m_ClientCertificate));
    EXPECT_TRUE(std::dynamic_pointer_cast<CSimpleVariable<unsigned char>>(subscription->m_Priority));
}

TEST_F(DiagnosticsInstanceTest, AChildRecordOfTheCreationRecordIsUsedAsItIsAndKeepsTheGenericDescription) {
    std::unique_ptr<CAddVariable> record = Record(L"Session", 865);
    const uint32_t requested = 7500;
    // The child's parent is the id the outer record asks for. That node does not exist yet, but it
    // will have this id by the time the child is linked to it.
    auto endpoint = std::make_shared<CAddVariable>(record->RequestedNewNodeId.GetNodeId(), Ns0(HasComponent), 0,
                                                   requested, 0, L"EndpointUrl", L"", L"Endpoint", L"en",
                                                   L"Where the client connected", 0, 3, -1.0, false);
    endpoint->Attributes().DataType = Ns0(12);
    endpoint->Attributes().SpecifiedAttributes |= 0x10;
    // The pointer is shared with the record, so the test can still look at endpoint after the
    // instance has been made.
    record->AddChildRecord(endpoint);

    auto session = CSessionDiagnosticsVariableType::CreateInstance(*record, ns, false);
    ASSERT_TRUE(session && session->m_EndpointUrl);
    std::shared_ptr<CBaseVariable> made = session->m_EndpointUrl;
    EXPECT_EQ(made->get_NodeId(), Ns0(requested));
    // The record gives the locale "en", but the node's display name comes back with an empty one;
    // just the text is taken over.
    EXPECT_EQ(made->get_DisplayName(), CLocalizedText(L"", L"Endpoint"));
    EXPECT_EQ(made->get_AccessLevel(), 3);  // the record's own, not the declaration's
    // The record's own text, "Where the client connected", gives way to the generic description,
    // unlike the id, the display text and the access level, which come from the record.
    EXPECT_EQ(made->get_Description(), CLocalizedText(L"", L"A description for the EndpointUrl Variable."));
    // Creating the instance must leave the caller's record as it was, with the id it asked for.
    EXPECT_EQ(endpoint->RequestedNewNodeId.GetNodeId(), Ns0(requested));
    EXPECT_EQ(session->GetChild(L"EndpointUrl"), std::shared_ptr<INode>(made));
    // The other 42 members still come from the default records.
    EXPECT_EQ(MadeChildren(session, L"SessionDiagnosticsVariableType"), 43u);
}

TEST_F(DiagnosticsInstanceTest, AnInstanceDeclarationGetsTheMembersTooAndNamesMatchExactly) {
    // The last argument is true here and false in the other tests. The members come out the same,
    // and MadeChildren also requires that they have no modelling rule in this case.
    auto security = CSessionSecurityDiagnosticsType::CreateInstance(*Record(L"Security", 868), ns, true);
    ASSERT_TRUE(security);
    EXPECT_EQ(MadeChildren(security, L"SessionSecurityDiagnosticsType"), 9u);
    EXPECT_EQ(security->GetChild(L"SecurityMode"), std::shared_ptr<INode>(security->m_SecurityMode));
    // The lookup by name respects case. BrowseCount is a member of the session diagnostics type,
    // not of this one, so it gives null as well.
    EXPECT_EQ(security->GetChild(L"securitymode"), nullptr);
    EXPECT_EQ(security->GetChild(L"BrowseCount"), nullptr);
}

TEST_F(DiagnosticsInstanceTest, AnArrayTypesInstanceHasNoChildren) {
    // An ASSERT returns from the function it stands in, here the lambda, so a failed creation ends
    // that one check and the other array types are still tested. The parameter is auto because the
    // three instances have different classes.
    auto childless = [](const auto& node) {
        ASSERT_TRUE(node);
        const std::string name = Narrow(node->get_BrowseName().GetName());
        EXPECT_TRUE(ForwardTargets(*node, HasComponent).empty()) << name;
        EXPECT_TRUE(ForwardTargets(*node, HasProperty).empty()) << name;
        EXPECT_EQ(node->GetChild(L"SessionId"), nullptr) << name;
    };
    // The records use the same data types, 865, 868 and 874, as those of the single instances
    // above. What makes an array childless is therefore the type that creates it, not the data
    // type in the record.
    childless(CSessionDiagnosticsArrayType::CreateInstance(*Record(L"Sessions", 865), ns, false));
    childless(CSessionSecurityDiagnosticsArrayType::CreateInstance(*Record(L"Securities", 868), ns, false));
    childless(CSubscriptionDiagnosticsArrayType::CreateInstance(*Record(L"Subscriptions", 874), ns, false));
}

}  // namespace
}  // namespace Opc::Ua::test
