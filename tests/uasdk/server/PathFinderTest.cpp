// Translating browse paths: elements matched by reference type, direction
// and target name, the statuses of paths that reach nothing, and
// references that lead nowhere.
#include <gtest/gtest.h>

#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"

namespace Opc::Ua::test {
namespace {

constexpr uint32_t BadNothingToDo = 0x800F0000u;
constexpr uint32_t BadNoMatch = 0x806F0000u;
constexpr uint32_t BadBrowseNameInvalid = 0x80600000u;
constexpr uint32_t BadNodeIdUnknown = 0x80340000u;

// One element of a relative path in short form. Leaving out targetNamespace means namespace 0.
struct Step {
    uint32_t referenceType;  // 0: any
    bool isInverse;
    bool subtypes;
    const wchar_t* target;
    uint16_t targetNamespace = 0;
};

// For a reference type of 0 the element's ReferenceTypeId is left unset, which is how a path asks
// for references of any type. CNodeId(0, 0) is not written explicitly.
CBrowsePath Path(const CNodeId& start, const std::vector<Step>& steps) {
    CBrowsePath path;
    path.StartingNode = start;
    for (const Step& step : steps) {
        CRelativePathElement element;
        if (step.referenceType != 0)
            element.ReferenceTypeId = CNodeId(0, step.referenceType);
        element.IsInverse = step.isInverse;
        element.IncludeSubtypes = step.subtypes;
        element.TargetName = CQualifiedName(step.targetNamespace, step.target);
        path.RelativePath.Elements.push_back(element);
    }
    return path;
}

// The rows come in pairs that differ in one field, so a failure points at the rule that broke. B
// hangs on a HasComponent reference: asking for HierarchicalReferences misses it with
// IncludeSubtypes false and reaches it with true. In the row where the second element misses, A is
// reached but Y is not, and no partial result is reported.
TEST(PathFinder, FollowsElementsByTypeDirectionAndName) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        uint32_t status;
        const wchar_t* reached;  // null: none
    };
    const Row rows[] = {
        {"empty path", {}, BadNothingToDo, nullptr},
        {"any type, forward", {{0, false, false, L"A"}}, 0, L"A"},
        {"any type, forward, misses inverse", {{0, false, false, L"D"}}, BadNoMatch, nullptr},
        {"any type, inverse", {{0, true, false, L"D"}}, 0, L"D"},
        {"any type, inverse, misses forward", {{0, true, false, L"A"}}, BadNoMatch, nullptr},
        {"exact type", {{HasComponent, false, false, L"B"}}, 0, L"B"},
        {"other type", {{HasProperty, false, false, L"B"}}, BadNoMatch, nullptr},
        {"super type without subtypes", {{HierarchicalReferences, false, false, L"B"}}, BadNoMatch, nullptr},
        {"super type with subtypes", {{HierarchicalReferences, false, true, L"B"}}, 0, L"B"},
        {"two elements", {{Organizes, false, false, L"A"}, {HasComponent, false, false, L"X"}}, 0, L"X"},
        {"second element misses",
         {{Organizes, false, false, L"A"}, {HasComponent, false, false, L"Y"}},
         BadNoMatch,
         nullptr},
        {"name of another namespace", {{0, false, false, L"A", 1}}, BadNoMatch, nullptr},
    };
    SmallSpace space;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CBrowsePath path = Path(space.source->get_NodeId(), row.steps);
        CBrowsePathResult result;
        // TranslateBrowsePath must clear the targets it is given. Without that, this leftover
        // entry would break the empty check of the rows that reach nothing and the count of 1 in
        // the others.
        result.Targets.emplace_back();  // left from an earlier use
        const std::shared_ptr<INode> reached = space.nodeMgt->TranslateBrowsePath(path, result);
        EXPECT_EQ(result.StatusCode, row.status);
        if (row.reached == nullptr) {
            EXPECT_EQ(reached, nullptr);
            EXPECT_TRUE(result.Targets.empty());
            continue;
        }
        ASSERT_NE(reached, nullptr);
        EXPECT_EQ(reached->get_BrowseName().GetName(), row.reached);
        ASSERT_EQ(result.Targets.size(), 1);
        EXPECT_EQ(result.Targets[0].TargetId, CExpandedNodeId(reached->get_NodeId()));
        // The largest UInt32 is OPC UA's way of saying that the whole path was followed and no
        // element remains.
        EXPECT_EQ(result.Targets[0].RemainingPathIndex, 0xFFFFFFFFu);
    }
}

// Two targets of the source are now named A. The returned node is the first match, space.a, while
// result.Targets lists both in the order their references were added, with 5100 at index 1.
TEST(PathFinder, EveryMatchOfTheLastElementIsATarget) {
    SmallSpace space;
    auto second = Object(0, 5100, L"A");
    space.nodeMgt->Register(second);
    space.source->AddReference(CNodeId(0, Organizes), false, second->get_NodeId());
    CBrowsePathResult result;
    const auto reached =
        space.nodeMgt->TranslateBrowsePath(Path(space.source->get_NodeId(), {{0, false, false, L"A"}}), result);
    EXPECT_EQ(reached, space.a);
    ASSERT_EQ(result.Targets.size(), 2);
    EXPECT_EQ(result.Targets[1].TargetId, CExpandedNodeId(second->get_NodeId()));
}

// The second path ends at its first element, as nothing is called Nothing, and following it would
// give BadNoMatch. The refusal still wins, so the names of all elements are checked before any
// reference is followed.
TEST(PathFinder, ATargetNameMissingAnywhereIsRefused) {
    SmallSpace space;
    CBrowsePathResult result;
    for (const auto& steps : {std::vector<Step>{{0, false, false, L""}},
                              std::vector<Step>{{0, false, false, L"Nothing"}, {0, false, false, L""}}}) {
        // The refusal is thrown and not stored in result.StatusCode, unlike a path that merely
        // finds no match.
        EXPECT_EQ(
            StatusOf([&] { space.nodeMgt->TranslateBrowsePath(Path(space.source->get_NodeId(), steps), result); }),
            BadBrowseNameInvalid);
    }
}

// Id 9999 is never registered, so the first reference dangles. It must not stop the search: Found
// is still reached through the second reference, with status 0. When nothing matches, as for Lost,
// the dangling reference decides the status, which becomes BadNodeIdUnknown instead of BadNoMatch.
TEST(PathFinder, AReferenceThatLeadsNowhereIsReportedAndTheSearchGoesOn) {
    SmallSpace space;
    auto start = Object(0, 7000, L"Start");
    auto found = Object(0, 7001, L"Found");
    space.nodeMgt->Register(start);
    space.nodeMgt->Register(found);
    start->AddReference(CNodeId(0, Organizes), false, CNodeId(0, 9999));
    start->AddReference(CNodeId(0, Organizes), false, found->get_NodeId());

    CBrowsePathResult result;
    EXPECT_EQ(space.nodeMgt->TranslateBrowsePath(Path(start->get_NodeId(), {{0, false, false, L"Found"}}), result),
              found);
    EXPECT_EQ(result.StatusCode, 0u);

    EXPECT_EQ(space.nodeMgt->TranslateBrowsePath(Path(start->get_NodeId(), {{0, false, false, L"Lost"}}), result),
              nullptr);
    EXPECT_EQ(result.StatusCode, BadNodeIdUnknown);

    // An unknown starting node is the caller's failure.
    EXPECT_EQ(StatusOf([&] {
                  // Thrown to the caller, whereas the dangling reference above only set the status
                  // in the result.
                  space.nodeMgt->TranslateBrowsePath(Path(CNodeId(0, 4711), {{0, false, false, L"A"}}), result);
              }),
              BadNodeIdUnknown);
}

}  // namespace
}  // namespace Opc::Ua::test
