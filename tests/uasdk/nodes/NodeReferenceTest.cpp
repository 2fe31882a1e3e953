// The reference list of a node: matching, removal, first targets, visits.
#include <gtest/gtest.h>

#include <vector>

#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/encoding/generated/AddNodesItem.h"

namespace Opc::Ua::test {
namespace {

// Pins the rules of a node's reference list, which accepts duplicates and does not keep its order
// on removal. Deleting treats a null type and a null target as wildcards, while the lookup does so
// for the type only, and both insist on the direction. The first-target query looks at the type
// alone. The targets are bare ids with no nodes behind them, since the list does not need them to
// exist.
const CNodeId HasComponent(0, 47);
const CNodeId HasProperty(0, 46);
const CNodeId Organizes(0, 35);

// Leaves the namespace URI and the server index at their defaults, which is what sets these
// targets apart from the remote ones used below.
CExpandedNodeId Target(uint32_t id) { return CExpandedNodeId(CNodeId(2, id)); }

std::shared_ptr<TestObject> MakeObject() {
    CAddNodesItem item;
    item.RequestedNewNodeId = CNodeId(2, 1);
    item.BrowseName = CQualifiedName(2, L"Owner");
    return MakeNode<TestObject>(item);
}

// Holds just the three fields that the matching rules use, so whole lists can be compared in one
// expectation.
struct Ref {
    CNodeId type;
    bool inverse;
    CExpandedNodeId target;
};

// Returns copies, so a result stays usable after the node's list has been changed.
std::vector<Ref> ListOf(INode& node) {
    std::vector<Ref> refs;
    for (const CReferenceNode& r : node.GetReferences())
        refs.push_back({r.ReferenceTypeId, r.IsInverse, r.TargetId});
    return refs;
}

// Lives in the same namespace as Ref, which is how the comparison of two vectors finds it.
bool operator==(const Ref& a, const Ref& b) {
    return a.type == b.type && a.inverse == b.inverse && a.target == b.target;
}

TEST(NodeReferences, DeleteWithNullTypeAndNullTargetRemovesEveryMatchOfThatDirection) {
    auto node = MakeObject();
    // Matches stand first, in the middle (twice in a row) and last.
    node->AddReference(HasComponent, false, Target(10));
    node->AddReference(HasProperty, true, Target(11));
    node->AddReference(Organizes, false, Target(12));
    node->AddReference(HasProperty, false, Target(13));
    node->AddReference(HasComponent, true, Target(14));
    node->AddReference(HasComponent, false, Target(15));

    // With the last record moved into each gap, 15 takes the place of 10 and is a match itself, so
    // that place has to be tested again before 14 settles there. Then 13 takes the place of 12 and
    // goes as well, which leaves 14 and 11 in that order.
    EXPECT_TRUE(node->DeleteReference(CNodeId(), false, CExpandedNodeId()));
    const std::vector<Ref> expected = {{HasComponent, true, Target(14)}, {HasProperty, true, Target(11)}};
    EXPECT_EQ(ListOf(*node), expected);  // the last records took the gaps
    // The result tells whether anything was removed. No forward reference is left, so the same
    // call now answers false.
    EXPECT_FALSE(node->DeleteReference(CNodeId(), false, CExpandedNodeId()));
    EXPECT_TRUE(node->DeleteReference(CNodeId(), true, CExpandedNodeId()));
    EXPECT_TRUE(ListOf(*node).empty());
}

TEST(NodeReferences, DeleteMatchesTypeDirectionAndTarget) {
    struct Row {
        const char* name;
        CNodeId type;
        bool inverse;
        CExpandedNodeId target;
        bool removed;
        size_t left;
    };
    // Each list starts with four references, two of them equal. The three matching rows take both
    // copies of target 20 and leave two. The target is compared with its server index, so id 20 on
    // server 1 is a different target.
    const Row rows[] = {
        {"exact match removes the duplicate pair", HasComponent, false, Target(20), true, 2},
        {"null type, exact target", CNodeId(), false, Target(20), true, 2},
        {"type and any target", HasComponent, false, CExpandedNodeId(), true, 2},
        {"other direction", HasComponent, true, Target(20), false, 4},
        {"other type", Organizes, false, Target(20), false, 4},
        {"other target", HasComponent, false, Target(21), false, 4},
        {"same node id on another server", HasComponent, false, CExpandedNodeId(CNodeId(2, 20), L"", 1), false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new node per row, because a deletion changes the list the next row would start from.
        auto node = MakeObject();
        node->AddReference(HasComponent, false, Target(20));
        node->AddReference(HasProperty, false, Target(22));
        node->AddReference(HasComponent, false, Target(20));  // no duplicate check
        // Survives the row that names only the type, since the direction has no wildcard.
        node->AddReference(HasComponent, true, Target(23));
        EXPECT_EQ(ListOf(*node).size(), 4u);
        EXPECT_EQ(node->DeleteReference(row.type, row.inverse, row.target), row.removed);
        EXPECT_EQ(ListOf(*node).size(), row.left);
    }
}

TEST(NodeReferences, HasReferenceComparesTypeDirectionAndExpandedTarget) {
    auto node = MakeObject();
    // Even the least specific question gets false from an empty list.
    EXPECT_FALSE(node->HasReference(CNodeId(), false, CExpandedNodeId()));  // empty list
    // Carries both a URI and a server index, so that the rows below can change one part at a time
    // and show that each takes part in the comparison.
    const CExpandedNodeId remote(CNodeId(2, 30), L"urn:other", 3);
    node->AddReference(HasComponent, false, remote);
    struct Row {
        const char* name;
        CNodeId type;
        bool inverse;
        CExpandedNodeId target;
        bool expected;
    };
    const Row rows[] = {
        {"all equal", HasComponent, false, remote, true},
        {"null type matches any", CNodeId(), false, remote, true},
        {"other type", HasProperty, false, remote, false},
        {"other direction", HasComponent, true, remote, false},
        {"node id alone", HasComponent, false, CExpandedNodeId(CNodeId(2, 30)), false},
        {"other namespace URI", HasComponent, false, CExpandedNodeId(CNodeId(2, 30), L"urn:else", 3), false},
        {"other server index", HasComponent, false, CExpandedNodeId(CNodeId(2, 30), L"urn:other", 4), false},
        {"null target is no wildcard", HasComponent, false, CExpandedNodeId(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(node->HasReference(row.type, row.inverse, row.target), row.expected);
    }
}

// The inverse reference to 41 is added before the forward one to 42, so getting 41 shows that list
// order decides and direction does not. Without a match the answer is a null id and not an error,
// also after the list was emptied.
TEST(NodeReferences, FirstTargetIgnoresDirection) {
    auto node = MakeObject();
    EXPECT_EQ(node->GetFirstTarget(HasComponent), CExpandedNodeId());
    node->AddReference(HasProperty, false, Target(40));
    node->AddReference(HasComponent, true, Target(41));
    node->AddReference(HasComponent, false, Target(42));
    EXPECT_EQ(node->GetFirstTarget(HasComponent), Target(41));
    EXPECT_EQ(node->GetFirstTarget(Organizes), CExpandedNodeId());
    node->DeleteAllReferences();
    EXPECT_TRUE(ListOf(*node).empty());
    EXPECT_EQ(node->GetFirstTarget(HasProperty), CExpandedNodeId());
}

// Notes the targets in the order of the visit, which makes both the starting point and the
// stopping point visible to the test.
class CollectingVisitor : public IReferenceVisitor {
public:
    explicit CollectingVisitor(size_t stopAfter) : m_stopAfter(stopAfter) {}
    bool Visit(const CReferenceNode& reference) override {
        seen.push_back(reference.TargetId.GetNodeId().GetNumeric());
        // True ends the visit. The entry has just been added, so the size is at least 1 here and a
        // limit of 0 never stops.
        return seen.size() == m_stopAfter;
    }
    std::vector<uint32_t> seen;

private:
    size_t m_stopAfter;
};

TEST(NodeReferences, VisitStartsAtTheIndexAndStopsWhenTheVisitorSaysSo) {
    auto node = MakeObject();
    for (uint32_t id = 50; id < 54; ++id)
        node->AddReference(HasComponent, false, Target(id));
    struct Row {
        uint32_t start;
        size_t stopAfter;
        std::vector<uint32_t> seen;
    };
    // With start 1 and a limit of 2 the visit begins at 51 and ends after 52, so the stopping
    // reference is itself seen. A start equal to the list size or beyond it visits nothing and
    // raises no error.
    const Row rows[] = {
        {0, 0, {50, 51, 52, 53}}, {2, 0, {52, 53}}, {0, 1, {50}}, {1, 2, {51, 52}}, {4, 0, {}}, {100, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "start " << row.start << ", stop after " << row.stopAfter);
        CollectingVisitor visitor(row.stopAfter);
        node->VisitReferences(visitor, row.start);
        EXPECT_EQ(visitor.seen, row.seen);
    }
}

}  // namespace
}  // namespace Opc::Ua::test
