// Node removal through the node management, and the owner lookup.
#include <gtest/gtest.h>

#include "tests/uasdk/nodes/MethodTestSupport.h"
#include "uasdk/nodes/NodeRemoval.h"

namespace Opc::Ua::test {
namespace {

// Trace lines that hold the text.
size_t LinesWith(utils::test::RecordingTraceSrv& trace, const std::wstring& text) {
    // Counts lines and not occurrences: a line that holds the text twice adds one.
    size_t count = 0;
    for (const auto& line : trace.lines())
        count += line.text.find(text) != std::wstring::npos;
    return count;
}

using NodeRemoval = MethodSpace;

// Detaching and deleting children are both asked for, so the silent trace shows that neither is
// attempted on an empty pointer.
TEST_F(NodeRemoval, AnEmptyPointerDoesNothing) {
    auto trace = Trace();
    CHelper::_deleteNode(ns, nullptr, true, true);
    EXPECT_TRUE(trace->lines().empty());
}

TEST_F(NodeRemoval, AMethodTakesItsArgumentPropertiesOnlyWhenChildrenAreDeleted) {
    for (bool deleteChildren : {false, true}) {
        SCOPED_TRACE(deleteChildren);
        // The flag adds 0 or 1 to the id, so the two rounds use 6400 and 6401 and do not collide.
        auto removed = MakeMethod(6400 + deleteChildren, L"Configure", DeviceId, true);
        // AddArguments only hands the property back, so the method's own members are filled here.
        removed->InputArguments = AddArguments(*removed, L"InputArguments", {Definition(6)});
        removed->OutputArguments = AddArguments(*removed, L"OutputArguments", {Definition(6)});
        // The ids are noted before the removal because the lookups afterwards need them.
        const CNodeId input = removed->InputArguments->get_NodeId();
        const CNodeId output = removed->OutputArguments->get_NodeId();
        // Without this check the round that deletes children could pass with properties that were
        // never registered.
        ASSERT_TRUE(Registered(input) && Registered(output));

        CHelper::_deleteNode(ns, removed, true, deleteChildren);
        EXPECT_FALSE(Registered(removed->get_NodeId()));
        // The local pointer keeps the method alive after its removal, so its id and its emptied
        // list can still be read.
        EXPECT_TRUE(removed->GetReferences().empty());
        EXPECT_FALSE(device->HasReference(Ns0(HasComponent), false, removed->get_NodeId()));
        EXPECT_EQ(Registered(input), !deleteChildren);
        EXPECT_EQ(Registered(output), !deleteChildren);
    }
}

// The method's own references are dropped in either mode. Without detaching, the device keeps a
// forward reference whose target id no longer leads to a node.
TEST_F(NodeRemoval, WithoutDetachTheReferencesOthersHoldStay) {
    CHelper::_deleteNode(ns, method, false, false);
    EXPECT_FALSE(Registered(method->get_NodeId()));
    EXPECT_TRUE(method->GetReferences().empty());
    EXPECT_TRUE(device->HasReference(Ns0(HasComponent), false, method->get_NodeId()));
}

TEST_F(NodeRemoval, AnInstanceIsRemovedByItsTypeAndDetachedFromTheNodesThatHoldIt) {
    // Sets up the type for this namespace before an instance is created from it. TearDown releases
    // it.
    CBaseObjectType::Instance(ns);
    CAddObject record(Ns0(DeviceId), Ns0(HasComponent), 0, 6500, 0, L"Pump", L"", L"", L"", L"", 0, 0);
    std::shared_ptr<IObject> pump = CBaseObjectType::CreateInstance(record, ns, false);
    // Creating the instance has already linked it to its parent. Asserting that keeps the later
    // check for the missing reference from passing for no reason.
    ASSERT_TRUE(device->HasReference(Ns0(HasComponent), false, Ns0(6500)));

    CHelper::_deleteNode(ns, pump, true, true);
    EXPECT_FALSE(Registered(Ns0(6500)));
    EXPECT_FALSE(device->HasReference(Ns0(HasComponent), false, Ns0(6500)));
    EXPECT_TRUE(pump->GetReferences().empty());
}

// A node that cannot be removed is reported in the trace and not by an exception, and it stays
// registered. The device carries a HasTypeDefinition reference from SetUp and still counts as
// having no type definition, so the reference alone is not enough.
TEST_F(NodeRemoval, NodesNothingCanRemoveStayWithAnErrorLine) {
    auto trace = Trace();
    const struct {
        const char* name;
        std::shared_ptr<INode> node;
        const wchar_t* line;
    } cases[] = {
        {"a type node", deviceType, L"ERROR: CHelper::_deleteNode, unknown node type\n"},
        {"an instance without type definition", device,
         L"ERROR: CHelper::_deleteNode, instance without type definition\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CHelper::_deleteNode(ns, c.node, true, true);
        // Both cases write to the same trace, and their different texts keep the two counts apart.
        EXPECT_EQ(trace->count(c.line), 1u);
        EXPECT_TRUE(Registered(c.node->get_NodeId()));
    }
    // Detaching was asked for, yet the failed removal must leave the device's references alone.
    EXPECT_TRUE(device->HasReference(Ns0(HasComponent), false, method->get_NodeId()));
}

TEST_F(NodeRemoval, TheOwnerIsTheOneObjectHoldingTheNodeByHasComponent) {
    ns->Register(Object(0, 6601, L"Second"));
    ns->Register(Variable(0, 6602, L"Holder"));
    ns->Register(Variable(0, 6610, L"Shared"));
    ns->Register(Variable(0, 6611, L"Ordered"));
    ns->Register(Variable(0, 6612, L"Property"));
    ns->Register(Variable(0, 6613, L"InVariable"));
    // Two objects hold 6610, which makes its owner ambiguous.
    Link(DeviceId, HasComponent, 6610);
    Link(6601, HasComponent, 6610);
    // HasOrderedComponent is a subtype of HasComponent, yet it does not make an owner: the lookup
    // wants the exact reference type.
    Link(DeviceId, HasOrderedComponent, 6611);
    Link(DeviceId, HasProperty, 6612);
    // The reference type fits here, but the holder is a variable and not an object.
    Link(6602, HasComponent, 6613);

    // Both sides are converted to the same pointer type, so the comparison is about the identity
    // of the node.
    EXPECT_EQ(std::shared_ptr<INode>(GetOwnerObject(ns, method)), std::shared_ptr<INode>(device));

    auto trace = Trace();
    const struct {
        const char* name;
        std::shared_ptr<INode> node;
        const wchar_t* message;
    } failures[] = {
        {"only a HasOrderedComponent owner", ns->FindNode(Ns0(6611)), L"missing owner object"},
        {"only a HasProperty owner", ns->FindNode(Ns0(6612)), L"missing owner object"},
        {"owned by a variable", ns->FindNode(Ns0(6613)), L"missing owner object"},
        {"an empty node", nullptr, L"missing owner object"},
        {"two HasComponent owners", ns->FindNode(Ns0(6610)), L"too many owner objects"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Four of the cases share one message, so the count is compared with its value just before
        // the call and not with a fixed number.
        const size_t before = LinesWith(*trace, c.message);
        // The status code is the same for all five failures. Only the trace line tells a missing
        // owner from too many.
        EXPECT_EQ(StatusOf([&] { GetOwnerObject(ns, c.node); }), 0x80010000u);
        EXPECT_EQ(LinesWith(*trace, c.message), before + 1);
    }
}

}  // namespace
}  // namespace Opc::Ua::test
