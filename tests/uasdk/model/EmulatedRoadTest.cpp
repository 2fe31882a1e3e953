// Namespace 0 on the road the emulated information model takes: got once,
// added as index 0, then PrepareTypes, CreateTypes with the event-type flag
// only, CreateInstances and CreateViews. What the model relies on after it:
// the event types under EventTypes with the standard's hierarchy, the Server
// object and the modelling rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tests/uasdk/model/generated/StandardTypeTable.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/nodes/IType.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Fetches namespace 0 for a model, builds its content in a fixed order and then reads it back by
// following references and asking subtype questions. Expected ancestry is computed from the
// generated type table, so the built nodes are checked against data rather than against each
// other. The namespace object is shared by all callers while one holds it, so the fixture removes
// the types after each test before its pointers go. The last test does the same by hand, without
// the fixture, to show when a fresh object appears.
enum : uint32_t {
    BaseEventTypeId = 2041,
    ServerObject = 2253,
    ServerTypeId = 2004,
    ModellingRulesFolder = 2996,
    EventTypesFolder = 3048,
};

CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

// Each standard type with its super types up the standard's hierarchy,
// itself first.
std::map<uint32_t, std::vector<uint32_t>> StandardChains() {
    std::map<uint32_t, uint32_t> super;
    // Rows outside the standard get no entry, so they have no chain and no test expects anything
    // of them.
    for (const StandardTypeRow& row : StandardTypes)
        if (row.inStandard)
            super[row.nodeId] = row.superType;
    std::map<uint32_t, std::vector<uint32_t>> chains;
    for (const auto& [id, first] : super) {
        std::vector<uint32_t>& chain = chains[id];
        // With 2130 under 2041 and 2041 under 58, the chain of 2130 begins 2130, 2041, 58. An id
        // without a row is still pushed, then ends the walk. The count guards operator[], which
        // would otherwise insert that id into the map being iterated.
        for (uint32_t at = id; at != 0; at = super.count(at) ? super[at] : 0)
            chain.push_back(at);
    }
    return chains;
}

class EmulatedRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ns0 = GetNamespace0(model);
        model->AddNamespace(ns0);
        ns0->PrepareTypes();
        ns0->CreateTypes(0x10);
        ns0->CreateInstances();
        ns0->CreateViews();
    }
    // The mask 0x1F includes the 0x10 that SetUp passed. This runs before the members are
    // destroyed, while the namespace is still held.
    void TearDown() override { ns0->RemoveTypes(0x1F); }

    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0;
};

TEST_F(EmulatedRoadTest, NamespaceZeroIsOneObjectWhileHeldAndAddedAtIndexZero) {
    EXPECT_EQ(ns0->get_NamespaceIndex(), 0);
    EXPECT_EQ(model->GetNamespaceAt(0), std::static_pointer_cast<INamespace>(ns0));
    // Another caller with another model gets the same namespace 0.
    auto other = std::make_shared<TestInformationModel>();
    EXPECT_EQ(GetNamespace0(other), ns0);
    EXPECT_EQ(GetNamespace0(model), ns0);
}

TEST_F(EmulatedRoadTest, EventTypesOrganizesBaseEventTypeOnceAndTheEventTypesFollowTheStandardHierarchy) {
    std::shared_ptr<INode> folder = ns0->FindNode(Ns0(EventTypesFolder));
    EXPECT_EQ(ReferenceTargets(*folder, Organizes, false), std::vector<uint32_t>{BaseEventTypeId});

    const std::map<uint32_t, std::vector<uint32_t>> chains = StandardChains();
    std::vector<uint32_t> eventTypes;
    // A chain starts with the type itself, so BaseEventType counts as one of the 31.
    for (const auto& [id, chain] : chains)
        if (std::count(chain.begin(), chain.end(), BaseEventTypeId) != 0)
            eventTypes.push_back(id);
    // Fatal on purpose: with an empty list the loop below would pass without checking anything.
    ASSERT_EQ(eventTypes.size(), 31u);

    for (uint32_t id : eventTypes) {
        SCOPED_TRACE(id);
        auto type = std::dynamic_pointer_cast<IType>(ns0->TryFindNode(Ns0(id)));
        ASSERT_TRUE(type);
        EXPECT_EQ(type->get_NodeClass(), 8);
        // Against every event type and every type on the way up, the answer
        // of the standard's hierarchy.
        for (const auto& [other, otherChain] : chains) {
            // True for the type itself and its ancestors, false for siblings and descendants: 2130
            // asked about 2041 gives true, 2041 asked about 2130 gives false.
            const bool standard = std::count(chains.at(id).begin(), chains.at(id).end(), other) != 0;
            if (standard || std::count(eventTypes.begin(), eventTypes.end(), other) != 0) {
                EXPECT_EQ(type->IsSubtypeOf(Ns0(other)), standard) << "of " << other;
            }
        }
    }
}

TEST_F(EmulatedRoadTest, TheServerObjectAndTheSixRuleObjectsAreThere) {
    std::shared_ptr<INode> server = ns0->FindNode(Ns0(ServerObject));
    EXPECT_EQ(server->get_BrowseName(), CQualifiedName(0, L"Server"));
    EXPECT_EQ(ReferenceTargets(*server, HasTypeDefinition, false), std::vector<uint32_t>{ServerTypeId});
    EXPECT_EQ(ReferenceTargets(*ns0->FindNode(Ns0(85)), Organizes, false), std::vector<uint32_t>{ServerObject});

    std::shared_ptr<INode> rules = ns0->FindNode(Ns0(ModellingRulesFolder));
    EXPECT_EQ(ReferenceTargets(*rules, Organizes, false), (std::vector<uint32_t>{78, 80, 83, 79, 11510, 11508}));
    for (uint32_t rule : {78u, 80u, 83u, 79u, 11510u, 11508u}) {
        std::shared_ptr<INode> object = ns0->FindNode(Ns0(rule));
        EXPECT_EQ(object->get_NodeClass(), 1) << rule;
        // The inverse direction must lead back to the folder, and to no second one.
        EXPECT_EQ(ReferenceTargets(*object, Organizes, true), std::vector<uint32_t>{ModellingRulesFolder}) << rule;
    }
}

TEST(EmulatedRoad, ANewNamespaceZeroOnceTheLastHolderLetGo) {
    auto model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> first = GetNamespace0(model);
    first->CreateTypes(0);
    // A weak pointer watches without holding, so expiry proves that neither the model nor the
    // created types still own the namespace.
    std::weak_ptr<CNamespace0> gone = first;
    first->RemoveTypes(0x1F);
    first.reset();
    EXPECT_TRUE(gone.expired());

    std::shared_ptr<CNamespace0> second = GetNamespace0(model);
    // CreateTypes has not run on this object, so state found here would have leaked from the
    // first.
    EXPECT_FALSE(second->FoldersCreated());
    EXPECT_EQ(second->TryFindNode(Ns0(84)), nullptr);
}

}  // namespace
}  // namespace Opc::Ua::test
