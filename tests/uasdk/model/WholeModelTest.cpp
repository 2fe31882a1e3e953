// Namespace 0 built whole (every type group, then the instances) against
// the standard's extract: every registered node the extract names is what
// the extract says, or differs only as deviations.json lists; nothing is
// filed over another node; the nodes that take counter ids are exactly the
// declarations the data leaves without a map entry; the event-type list's
// type nodes hold their direct declarations.
#include "tests/uasdk/model/WholeModelTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/uasdk/model/generated/ModelClassTable.h"
#include "tests/uasdk/model/generated/StandardNodeTable.h"

namespace Opc::Ua::test {

using namespace Sdk::Server;

namespace {

// Builds namespace 0 once for the whole suite and compares the result with generated tables.
// SetUpTestSuite leaves the namespace, the logged problems and the list of registered nodes in
// static members, which the tests only read. DeclarationPath turns a node into a readable path so
// that nodes with counter ids can be matched by name. TearDownTestSuite takes the model apart
// again.
constexpr uint32_t HasSubtypeId = 45;
constexpr uint32_t HasModellingRuleId = 37;

// An id of 0 in a row means that no target may exist: 0 gives an empty list, 78 gives {78}.
// Comparing whole lists also catches extra or doubled references.
std::vector<uint32_t> Expected(uint32_t id) { return id == 0 ? std::vector<uint32_t>{} : std::vector{id}; }

}  // namespace

void WholeModel::SetUpTestSuite() {
    model = std::make_shared<TestInformationModel>();
    ns0 = GetNamespace0(model);
    model->AddNamespace(ns0);
    // Recording starts just before the build and ends after the lines are copied, so problems
    // holds messages of the build alone.
    trace = std::make_unique<pexol::test::ScopedRecordingTrace>();
    ns0->CreateTypes(0x1F);
    ns0->CreateInstances();
    for (const auto& line : (*trace)->lines())
        if (line.level <= 1)
            problems.push_back(line.text);
    trace.reset();
    // The counter hands out ids in turn: every node it numbered lies below
    // the next one it would give.
    const uint32_t next = ns0->NewNodeId().GetNumeric();
    // Ids without a node are skipped, so the list is in ascending order of id.
    for (uint32_t id = 1; id < next; ++id)
        if (std::shared_ptr<INode> node = ns0->TryFindNode(CNodeId(0, id)))
            nodes.push_back(node);
}

void WholeModel::TearDownTestSuite() {
    // The node pointers are static and would otherwise outlive the model. The namespace and the
    // model are reset last because the calls between still need them.
    nodes.clear();
    ns0->RemoveTypes(0x1F);
    model->RemoveNamespaces();
    ns0.reset();
    model.reset();
}

// Climbs inverse HasComponent and HasProperty references, putting each parent's name in front,
// until it meets a node of class 8 or 16. A property A directly below TestBaseType would give
// TestBaseType_A. When the climb fails, the reason stands in brackets before the path, so it shows
// up in the comparison. The limit of 16 steps ends a circular chain.
std::wstring WholeModel::DeclarationPath(INode& node) {
    std::wstring path = node.get_BrowseName().GetName();
    std::shared_ptr<INode> at = ns0->TryFindNode(node.get_NodeId());
    for (int depth = 0; at && depth < 16; ++depth) {
        std::vector<uint32_t> parents = ReferenceTargets(*at, HasComponent, true);
        for (uint32_t parent : ReferenceTargets(*at, HasProperty, true))
            parents.push_back(parent);
        // Parents of both reference types count together, so one of each makes two and the path is
        // not unique.
        if (parents.size() != 1)
            return L"(" + std::to_wstring(parents.size()) + L" parents) " + path;
        at = ns0->TryFindNode(CNodeId(0, parents.front()));
        if (!at)
            return L"(parent not registered) " + path;
        path = at->get_BrowseName().GetName() + L"_" + path;
        const int32_t nodeClass = at->get_NodeClass();
        if (nodeClass == 8 || nodeClass == 16)
            return path;
    }
    return L"(no type above) " + path;
}

// Comparing with an empty list, rather than testing for emptiness, prints the logged lines on
// failure.
TEST_F(WholeModel, BuildsWithoutErrorsOrReplacedNodes) { EXPECT_EQ(problems, std::vector<std::wstring>{}); }

TEST_F(WholeModel, EveryNodeTheExtractNamesIsAsTheExtractSaysButForTheListedDeviations) {
    size_t checked = 0;
    size_t deviated = 0;
    for (const StandardNodeRow& row : StandardNodes) {
        std::shared_ptr<INode> node = ns0->TryFindNode(CNodeId(0, row.nodeId));
        // A row the model has no node for is no failure; the count at the end keeps too many from
        // being skipped.
        if (!node)
            continue;
        SCOPED_TRACE(std::to_string(row.nodeId));
        ++checked;
        deviated += row.deviated;
        EXPECT_EQ(node->get_BrowseName(), CQualifiedName(0, row.browseName));
        // Unchecked means there is nothing to compare, unlike 0, which Expected reads as none.
        if (row.nodeClass != Unchecked) {
            EXPECT_EQ(static_cast<uint32_t>(node->get_NodeClass()), row.nodeClass);
        }
        if (row.typeDefinition != Unchecked) {
            EXPECT_EQ(ReferenceTargets(*node, HasTypeDefinition, false), Expected(row.typeDefinition));
        }
        // The rule is compared for every node found, so a row with 0 requires that there is no
        // modelling rule.
        EXPECT_EQ(ReferenceTargets(*node, HasModellingRuleId, false), Expected(row.rule));
        if (row.parent != Unchecked && row.reference != Unchecked) {
            EXPECT_EQ(ReferenceTargets(*node, row.reference, true), std::vector<uint32_t>{row.parent})
                << "reference type " << row.reference;
            std::shared_ptr<INode> parent = ns0->TryFindNode(CNodeId(0, row.parent));
            // A missing parent ends the whole test, not just this row.
            ASSERT_TRUE(parent) << "parent " << row.parent;
            const std::vector<uint32_t> down = ReferenceTargets(*parent, row.reference, false);
            // The parent must name the child exactly once, so a missing and a doubled forward
            // reference both fail.
            EXPECT_EQ(std::count(down.begin(), down.end(), row.nodeId), 1);
        } else if (row.parent != Unchecked) {
            // Only the parent is known: some hierarchical reference leads here.
            std::shared_ptr<INode> parent = ns0->TryFindNode(CNodeId(0, row.parent));
            ASSERT_TRUE(parent) << "parent " << row.parent;
            bool found = false;
            // A forward reference of any type is enough here.
            for (const CReferenceNode& reference : parent->GetReferences())
                found |= !reference.IsInverse && reference.TargetId.GetNodeId() == node->get_NodeId();
            EXPECT_TRUE(found) << "no reference from " << row.parent;
        }
    }
    // The model makes most of what the extract names.
    EXPECT_GT(checked, std::size(StandardNodes) / 2);
    EXPECT_GT(deviated, 0u);
}

TEST_F(WholeModel, CounterIdsGoToExactlyTheDeclarationsWithoutAMapEntry) {
    std::multiset<std::wstring> numbered;
    for (const std::shared_ptr<INode>& node : nodes)
        if (node->get_NodeId().GetNumeric() >= FirstCounterId)
            numbered.insert(DeclarationPath(*node));
    // Multisets keep duplicates: two nodes with the same path need two entries in the table.
    // Missing and surplus paths both fail.
    EXPECT_EQ(numbered, std::multiset<std::wstring>(std::begin(UnmappedDeclarations), std::end(UnmappedDeclarations)));
}

TEST_F(WholeModel, TheEventTypeNodesHoldTheirDirectDeclarations) {
    size_t types = 0;
    size_t declarations = 0;
    for (const ModelClassRow& row : ModelClasses()) {
        if (!row.eventGroup)
            continue;
        std::shared_ptr<INode> type = ns0->TryFindNode(CNodeId(0, row.nodeId));
        ASSERT_TRUE(type) << row.nodeId;
        ++types;
        // Only forward references of the type node itself are counted, so members of its members
        // and inherited ones held by a supertype do not add to the sum.
        declarations += ReferenceTargets(*type, HasComponent, false).size();
        declarations += ReferenceTargets(*type, HasProperty, false).size();
    }
    EXPECT_EQ(types, 36u);
    EXPECT_EQ(declarations, 743u);
}

}  // namespace Opc::Ua::test
