// Browsing a node's references: which references a description selects,
// what each result entry carries, and a browse cut at a maximum that goes
// on where it stopped.
#include <gtest/gtest.h>

#include <set>

#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/encoding/generated/ViewDescription.h"
#include "uasdk/server/BrowseHandler.h"

namespace Opc::Ua::test {
namespace {

using Sdk::Server::CBrowseHandler;

// Keeps the order of the nodes, so the tests below check the sequence of the results and not just
// their set.
std::vector<std::wstring> Names(const std::vector<std::shared_ptr<INode>>& nodes) {
    std::vector<std::wstring> names;
    for (const auto& node : nodes)
        names.push_back(node->get_BrowseName().GetName());
    return names;
}

CBrowseDescription Description(const CNodeId& nodeId, int32_t direction, uint32_t referenceType, bool subtypes,
                               uint32_t nodeClassMask, uint32_t resultMask) {
    CBrowseDescription description;
    description.NodeId = nodeId;
    description.BrowseDirection = direction;
    // Zero leaves ReferenceTypeId null, which the tests use to ask for references of any type.
    if (referenceType != 0)
        description.ReferenceTypeId = CNodeId(0, referenceType);
    description.IncludeSubtypes = subtypes;
    description.NodeClassMask = nodeClassMask;
    description.ResultMask = resultMask;
    return description;
}

// Each row browses the same source node with one combination of the filters, once with a result
// record and once without.
TEST(BrowseHandler, SelectsByDirectionReferenceTypeAndNodeClass) {
    struct Row {
        const char* name;
        int32_t direction;
        uint32_t referenceType;
        bool subtypes;
        // Zero switches this filter off. Otherwise the bits add up: 0x1 | 0x8 lets objects and
        // object types through, which selects A, D and T.
        uint32_t nodeClassMask;
        std::vector<std::wstring> expected;
    };
    // Without subtypes a reference must have exactly the given type, so HierarchicalReferences
    // alone finds nothing. With subtypes it finds A to D but not T, whose HasTypeDefinition
    // reference is not hierarchical. When both directions are browsed, the inverse D comes between
    // C and T.
    const Row rows[] = {
        {"forward, any type", 0, 0, false, 0, {L"A", L"B", L"C", L"T"}},
        {"inverse, any type", 1, 0, false, 0, {L"D"}},
        {"both, any type", 2, 0, false, 0, {L"A", L"B", L"C", L"D", L"T"}},
        {"both, Organizes", 2, Organizes, false, 0, {L"A", L"D"}},
        {"forward, Organizes", 0, Organizes, true, 0, {L"A"}},
        {"abstract super type alone", 2, HierarchicalReferences, false, 0, {}},
        {"super type with subtypes", 2, HierarchicalReferences, true, 0, {L"A", L"B", L"C", L"D"}},
        {"subtypes of a type without any", 0, HasTypeDefinition, true, 0, {L"T"}},
        {"variables", 2, 0, false, 0x2, {L"B", L"C"}},
        {"objects and object types", 2, 0, false, 0x1 | 0x8, {L"A", L"D", L"T"}},
        {"hierarchical variables", 0, HierarchicalReferences, true, 0x2, {L"B", L"C"}},
        {"methods", 2, 0, false, 0x4, {}},
    };
    SmallSpace space;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Result mask 0 asks for no optional field. The NodeId compared below is filled in all the
        // same.
        const CBrowseDescription description = Description(space.source->get_NodeId(), row.direction, row.referenceType,
                                                           row.subtypes, row.nodeClassMask, 0);
        CBrowseResult result;
        const auto nodes = space.nodeMgt->Browse(CViewDescription(), description, &result);
        EXPECT_EQ(Names(nodes), row.expected);
        // Checked with ASSERT because the loop below indexes the entries in step with the nodes.
        ASSERT_EQ(static_cast<size_t>(result.References.size()), row.expected.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(result.References[i].NodeId, CExpandedNodeId(nodes[i]->get_NodeId()));
        // Without a result record the same nodes come back.
        EXPECT_EQ(Names(space.nodeMgt->Browse(CViewDescription(), description, nullptr)), row.expected);
    }
}

// Each row states which fields its bits add to a default description, and the entry has to match
// that in the other fields too. A bit that fills a wrong or additional field is therefore caught.
TEST(BrowseHandler, ResultMaskBitsFillTheirFields) {
    SmallSpace space;
    // The entry of A (forward Organizes) with only the fields of the bits set.
    struct Row {
        uint32_t mask;
        std::function<void(CReferenceDescription&)> fill;
    };
    const Row rows[] = {
        {0x0, [](CReferenceDescription&) {}},
        {0x1, [](CReferenceDescription& e) { e.ReferenceTypeId = CNodeId(0, Organizes); }},
        {0x2, [](CReferenceDescription& e) { e.IsForward = true; }},
        {0x4, [](CReferenceDescription& e) { e.NodeClass = 1; }},
        {0x8, [](CReferenceDescription& e) { e.BrowseName = CQualifiedName(0, L"A"); }},
        {0x10, [](CReferenceDescription& e) { e.DisplayName = CLocalizedText(L"", L"A"); }},
        {0x20, [&](CReferenceDescription& e) { e.TypeDefinition = space.t->get_NodeId(); }},
        {0x3F,
         [&](CReferenceDescription& e) {
             e.ReferenceTypeId = CNodeId(0, Organizes);
             e.IsForward = true;
             e.NodeClass = 1;
             e.BrowseName = CQualifiedName(0, L"A");
             e.DisplayName = CLocalizedText(L"", L"A");
             e.TypeDefinition = space.t->get_NodeId();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        CBrowseResult result;
        // Forward Organizes selects A alone, so the single entry shows the effect of the mask and
        // nothing else.
        space.nodeMgt->Browse(CViewDescription(),
                              Description(space.source->get_NodeId(), 0, Organizes, false, 0, row.mask), &result);
        ASSERT_EQ(result.References.size(), 1);
        CReferenceDescription expected;
        // Set outside of fill because the target's NodeId is present for any mask, even 0.
        expected.NodeId = space.a->get_NodeId();
        row.fill(expected);
        const CReferenceDescription& entry = result.References[0];
        EXPECT_EQ(entry.ReferenceTypeId, expected.ReferenceTypeId);
        EXPECT_EQ(entry.IsForward, expected.IsForward);
        EXPECT_EQ(entry.NodeId, expected.NodeId);
        EXPECT_EQ(entry.BrowseName, expected.BrowseName);
        EXPECT_EQ(entry.DisplayName.GetText(), expected.DisplayName.GetText());
        EXPECT_EQ(entry.NodeClass, expected.NodeClass);
        EXPECT_EQ(entry.TypeDefinition, expected.TypeDefinition);
    }
    // An inverse reference is not forward, and a target without type
    // definition leaves the field null.
    CBrowseResult result;
    // 0x22 combines 0x20 for the type definition with 0x2 for the direction. All five references
    // come back in the order A, B, C, D, T, so index 3 is the inverse D and index 1 is B.
    space.nodeMgt->Browse(CViewDescription(), Description(space.source->get_NodeId(), 2, 0, false, 0, 0x22), &result);
    ASSERT_EQ(result.References.size(), 5);
    EXPECT_FALSE(result.References[3].IsForward);
    EXPECT_TRUE(result.References[1].TypeDefinition.GetNodeId().IsNull());
}

// Five matching children are browsed with a maximum of 2. The same handler is called again and
// again and must keep its position between the calls.
TEST(BrowseHandler, AMaximumCutsTheBrowseAndItGoesOnWhereItStopped) {
    SmallSpace space;
    auto folder = Object(0, 6000, L"Folder");
    space.nodeMgt->Register(folder);
    // A reference the description does not select lies between the others.
    for (uint32_t i = 1; i <= 5; ++i) {
        // The temporary string lives until the end of this statement, so the pointer from c_str()
        // holds for the call.
        auto child = Object(0, 6000 + i, (L"Child" + std::to_wstring(i)).c_str());
        space.nodeMgt->Register(child);
        // Placed just before Child3, where the second run begins. A position that counted only the
        // selected references would be off by one from here on, and a child would be repeated or
        // lost.
        if (i == 3)
            folder->AddReference(CNodeId(0, HasProperty), false, space.c->get_NodeId());
        folder->AddReference(CNodeId(0, Organizes), false, child->get_NodeId());
    }

    const CViewDescription view;
    const CBrowseDescription description = Description(folder->get_NodeId(), 0, Organizes, false, 0, 0x3F);
    CBrowseResult result;
    // The handler receives the addresses of view, description and result, so these have to outlive
    // it. That is why they are named locals and not temporaries as in the other tests.
    CBrowseHandler handler(space.nodeMgt, &view, &description, &result, 2, true);

    std::vector<std::wstring> seen;
    std::vector<size_t> sizes;
    std::vector<bool> finished;
    // The first run happens without asking get_Finished, since nothing has been browsed yet. Three
    // runs are enough for five children; the limit of four ends the loop if the handler never
    // reports that it has finished.
    for (int run = 0; run < 4 && (run == 0 || !handler.get_Finished()); ++run) {
        // Emptied before each run so that sizes records what this run added.
        result.References.clear();
        handler.Browse();
        sizes.push_back(static_cast<size_t>(result.References.size()));
        finished.push_back(handler.get_Finished());
        // The nodes are those of the current run, not a running total: the last run must show 1,
        // not 5.
        EXPECT_EQ(handler.get_Nodes().size(), sizes.back());
        for (const auto& entry : result.References)
            seen.push_back(entry.BrowseName.GetName());
    }
    // Five children at two per run give 2, 2 and 1, and only the run that reaches the end reports
    // finished.
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
    EXPECT_EQ(finished, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Child1", L"Child2", L"Child3", L"Child4", L"Child5"}));
    EXPECT_EQ(std::set<std::wstring>(seen.begin(), seen.end()).size(), 5u);
}

// A failed look-up is reported as a status for the browse as a whole; it does not leave a
// shortened result that looks complete.
TEST(BrowseHandler, FailuresOfTheLookUpsEndTheBrowse) {
    SmallSpace space;
    const CViewDescription view;
    CBrowseResult result;
    // A dangling target.
    space.source->AddReference(CNodeId(0, Organizes), false, CNodeId(0, 9999));
    // Direction 2 and any type select all references of the source, so the browse is certain to
    // reach the dangling one.
    const CBrowseDescription all = Description(space.source->get_NodeId(), 2, 0, false, 0, 0);
    EXPECT_EQ(StatusOf([&] { space.nodeMgt->Browse(view, all, &result); }), 0x80340000u);
    // An unknown node to browse.
    const CBrowseDescription unknown = Description(CNodeId(0, 4711), 2, 0, false, 0, 0);
    // Here the look-up of the start node fails, before any reference is considered.
    EXPECT_EQ(StatusOf([&] { space.nodeMgt->Browse(view, unknown, &result); }), 0x80340000u);
    // A handler whose namespace is gone.
    auto nodeMgt = std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 1, 10);
    CBrowseHandler handler(nodeMgt, &view, &all, &result, 10, false);
    // The handler must not keep the namespace alive. Once this owner is gone, Browse has to notice
    // it and fail with a status of its own, different from the one for an unknown node.
    nodeMgt.reset();
    EXPECT_EQ(StatusOf([&] { handler.Browse(); }), 0x80020000u);
}

}  // namespace
}  // namespace Opc::Ua::test
