// The members of namespace 0 as the type library builds it: the declarations
// below ServerType and the Server object's tree keep NodeIds of their own,
// and method declarations carry their argument properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Numeric ids in namespace 0. The enum is unscoped with a uint32_t base, so its values pass
// directly as the reference type of Targets and as elements of the expected vectors.
enum : uint32_t { HasModellingRule = 37, Mandatory = 78 };

CNodeId Id(uint32_t id) { return CNodeId(0, id); }

// Collects the targets of the node's own references with exactly this type and direction; subtypes
// of the type do not match. The order of GetReferences() is kept and duplicates stay in, so
// comparing with a vector checks order and count too. The namespace index of a target is dropped.
std::vector<uint32_t> Targets(INode& node, uint32_t referenceType, bool isInverse) {
    std::vector<uint32_t> targets;
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Id(referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return targets;
}

class Namespace0MembersTest : public ::testing::Test {
protected:
    void SetUp() override { ns0 = GetNamespace0(model); }
    // Uses the same mask, 0x1F, that the tests pass to CreateTypes, so the two have to change
    // together.
    void TearDown() override { ns0->RemoveTypes(0x1F); }

    // Declared before ns0, so it is destroyed after it.
    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0;
};

TEST_F(Namespace0MembersTest, ServerTypesStatusDeclarationAndTheServerObjectsStatusAreTwoTrees) {
    // Has to be in place before the types are created, because the lines they trace are checked at
    // the end.
    pexol::test::ScopedRecordingTrace trace;
    ns0->CreateTypes(0x1F);
    ns0->CreateInstances();

    // For the first row, 2007 must have 2004 as its single parent and the six listed children in
    // that order; 3074 must then be named StartTime and point back to 2007 alone. The loop takes
    // children[0] as StartTime, so that id must stay first.
    const struct {
        uint32_t status;
        uint32_t statusParent;
        std::vector<uint32_t> children;  // StartTime first
    } trees[] = {
        {2007, 2004, {3074, 3075, 3076, 3077, 3084, 3085}},  // ServerType's declaration
        {2256, 2253, {2257, 2258, 2259, 2260, 2992, 2993}},  // the Server object's
    };
    for (const auto& tree : trees) {
        std::shared_ptr<INode> status = ns0->FindNode(Id(tree.status));
        EXPECT_EQ(status->get_BrowseName().GetName(), L"ServerStatus");
        EXPECT_EQ(Targets(*status, HasComponent, true), std::vector<uint32_t>{tree.statusParent});
        EXPECT_EQ(Targets(*status, HasComponent, false), tree.children);
        std::shared_ptr<INode> startTime = ns0->FindNode(Id(tree.children[0]));
        EXPECT_EQ(startTime->get_BrowseName().GetName(), L"StartTime");
        EXPECT_EQ(Targets(*startTime, HasComponent, true), std::vector<uint32_t>{tree.status});
    }
    // Compares the node pointers: the two StartTime ids must lead to different objects.
    EXPECT_NE(ns0->FindNode(Id(3074)), ns0->FindNode(Id(2257)));
    // The declaration has its rule; the Server object's child none.
    EXPECT_EQ(Targets(*ns0->FindNode(Id(2007)), HasModellingRule, false), std::vector<uint32_t>{Mandatory});
    EXPECT_TRUE(Targets(*ns0->FindNode(Id(2256)), HasModellingRule, false).empty());
    // A single traced line containing this text fails the test. The wide text is narrowed only for
    // the failure message.
    for (const auto& line : trace->lines())
        EXPECT_EQ(line.text.find(L"is given to"), std::wstring::npos)
            << std::string(line.text.begin(), line.text.end());
}

TEST_F(Namespace0MembersTest, FileTypesReadDeclarationTakesAHandleAndALength) {
    ns0->CreateTypes(0x1F);
    auto read = std::dynamic_pointer_cast<CMethod>(ns0->FindNode(Id(11585)));
    // The cast gives null when the node is absent or is not a method, so the test stops here
    // before anything is dereferenced.
    ASSERT_TRUE(read && read->InputArguments);
    EXPECT_EQ(read->get_BrowseName().GetName(), L"Read");
    const auto& input = read->InputArguments;
    EXPECT_EQ(input->get_NodeId(), Id(11586));
    // Access level 3 is the CurrentRead and CurrentWrite bits together, 1 + 2.
    EXPECT_EQ(input->get_AccessLevel(), 3);
    // 296 is the Argument data type, and the value rank of 1 below makes the value a
    // one-dimensional array of it.
    EXPECT_EQ(input->get_DataType(), Id(296));
    EXPECT_EQ(input->get_ValueRank(), 1);
    EXPECT_TRUE(Targets(*input, HasModellingRule, false).empty());
    // Kept in a vector of its own, because the object returned by BeginValueUpdate() is a
    // temporary that ends with this statement.
    std::vector<CArgument> arguments = input->BeginValueUpdate().CurrentValue();
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].Name, L"FileHandle");
    // DataType 7 is UInt32 for the handle; 6, expected for the length, is Int32.
    EXPECT_EQ(arguments[0].DataType, Id(7));
    EXPECT_EQ(arguments[1].Name, L"Length");
    EXPECT_EQ(arguments[1].DataType, Id(6));
}

}  // namespace
}  // namespace Opc::Ua::test
