// The whole model's checks that need every event, condition and alarm
// class's members: the counter ids go to exactly the declarations the data
// leaves without a map entry, and the event-type list's type nodes hold
// their direct declarations.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "tests/uasdk/model/ModelClassTable.h"
#include "tests/uasdk/model/StandardNodeTable.h"
#include "tests/uasdk/model/WholeModelTest.h"

namespace Opc::Ua::test {
namespace {

TEST_F(WholeModel, CounterIdsGoToExactlyTheDeclarationsWithoutAMapEntry) {
    std::multiset<std::wstring> numbered;
    for (const std::shared_ptr<INode>& node : nodes)
        if (node->get_NodeId().GetNumeric() >= FirstCounterId)
            numbered.insert(DeclarationPath(*node));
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
        for (const CReferenceNode& reference : type->GetReferences())
            declarations += !reference.IsInverse && (reference.ReferenceTypeId == CNodeId(0, HasComponent) ||
                                                     reference.ReferenceTypeId == CNodeId(0, HasProperty));
    }
    EXPECT_EQ(types, 36u);
    EXPECT_EQ(declarations, 743u);
}

}  // namespace
}  // namespace Opc::Ua::test
