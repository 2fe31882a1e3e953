// Attribute reads of nodes reached by browse paths, through a node
// management that stands in for a namespace.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/AttributeOperand.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/nodes/PropertyHandler.h"

namespace Opc::Ua::test {
namespace {

// Answers every path with one node (or none) and keeps the paths asked for.
class FakeNodeMgt : public INodeMgt {
public:
    // Set by the test before the read. Null means that the path leads nowhere.
    std::shared_ptr<INode> reached;
    std::vector<CBrowsePath> paths;

    // Stores the path before answering, so tests can also check the paths of failed lookups.
    // Pointer and status agree: a node comes with 0, null with a bad code. The path itself has no
    // influence on the answer.
    std::shared_ptr<INode> TranslateBrowsePath(const CBrowsePath& path, CBrowsePathResult& result) override {
        paths.push_back(path);
        result.StatusCode = reached ? 0 : 0x806F0000;
        return reached;
    }

    // The remaining operations raise, so a handler that went beyond TranslateBrowsePath would fail
    // the test.
    uint16_t GetNamespaceIndex(const std::wstring&) override { RaiseNotImplemented(); }
    uint16_t get_NamespaceIndex() override { RaiseNotImplemented(); }
    void set_NamespaceIndex(uint16_t) override { RaiseNotImplemented(); }
    std::wstring GetNamespaceUri(uint16_t) override { RaiseNotImplemented(); }
    std::wstring get_NamespaceUri() override { RaiseNotImplemented(); }
    CNodeId NewNodeId() override { RaiseNotImplemented(); }
    std::vector<std::shared_ptr<INode>> Browse(const CViewDescription&, const CBrowseDescription&,
                                               CBrowseResult*) override {
        RaiseNotImplemented();
    }
    std::shared_ptr<INode> FindNode(const CNodeId&) override { RaiseNotImplemented(); }
    std::shared_ptr<INode> TryFindNode(const CNodeId&) override { RaiseNotImplemented(); }
    void Register(const std::shared_ptr<INode>&) override { RaiseNotImplemented(); }
    void Unregister(const std::shared_ptr<INode>&) override { RaiseNotImplemented(); }
    void PushPosition(const std::shared_ptr<INode>&, const SymbolicNameMap*) override { RaiseNotImplemented(); }
    void PopPosition() override { RaiseNotImplemented(); }
    void AddPathElement(const std::shared_ptr<INode>&) override { RaiseNotImplemented(); }
    void RemovePathElement(const std::shared_ptr<INode>&) override { RaiseNotImplemented(); }
    void Reset() override { RaiseNotImplemented(); }
};

CAddNodesItem Record(uint32_t id, const wchar_t* browseName) {
    CAddNodesItem item;
    item.RequestedNewNodeId = CNodeId(2, id);
    item.BrowseName = CQualifiedName(2, browseName);
    return item;
}

// The start node is the one whose properties are accessed; variable and object are the two
// candidates for nodeMgt.reached. Their ids 1, 2 and 3 in namespace 2 tell them apart in the
// checks.
struct Fixture {
    FakeNodeMgt nodeMgt;
    std::shared_ptr<TestObject> start = MakeNode<TestObject>(Record(1, L"Alarm"));
    std::shared_ptr<TestVariable> variable = MakeNode<TestVariable>(Record(2, L"Severity"));
    std::shared_ptr<TestObject> object = MakeNode<TestObject>(Record(3, L"Limits"));

    Fixture() {
        CVariant severity;
        // A UInt32 of 500, so the value differs from that of an untouched variable and can be read
        // back with GetUInt32.
        severity.SetUInt32(500);
        variable->SetValue(severity, 0);
    }

    // What the read handed to the callback; none when it was not called.
    std::optional<CVariant> ReadByBrowsePath(std::vector<CQualifiedName> names, uint32_t attributeId) {
        CSimpleAttributeOperand operand;
        operand.BrowsePath = names;
        operand.AttributeId = attributeId;
        std::optional<CVariant> read;
        // The lambdas hold references to operand and read, so this works only because the visitor
        // and its callback run before AccessProperties returns.
        start->AccessProperties(
            [&](IPropertyHandler& handler) {
                // Copies the value out of the callback, as the test looks at it after the node has
                // been left again. An optional keeps "not called" apart from "called with an empty
                // value".
                handler.ReadByBrowsePath(operand, [&](const CVariant& value) { read = value; });
            },
            nodeMgt);
        return read;
    }
};

TEST(PropertyHandler, BrowsePathBecomesARelativePathOverAnyReference) {
    Fixture f;
    f.nodeMgt.reached = f.variable;
    // The result is dropped on purpose; only the path that reached the node management matters
    // here.
    f.ReadByBrowsePath({CQualifiedName(0, L"EnabledState"), CQualifiedName(2, L"Id")}, 13);
    ASSERT_EQ(f.nodeMgt.paths.size(), 1u);
    const CBrowsePath& path = f.nodeMgt.paths[0];
    EXPECT_EQ(path.StartingNode, CNodeId(2, 1));
    // An ASSERT, because the loop below indexes two elements.
    ASSERT_EQ(path.RelativePath.Elements.size(), 2);
    const CQualifiedName names[] = {CQualifiedName(0, L"EnabledState"), CQualifiedName(2, L"Id")};
    for (size_t i = 0; i < 2; ++i) {
        const CRelativePathElement& element = path.RelativePath.Elements[i];
        // A null reference type, forward and without subtypes, is how the handler writes "any
        // reference" for an operand that gives names only.
        EXPECT_TRUE(element.ReferenceTypeId.IsNull());
        EXPECT_FALSE(element.IsInverse);
        EXPECT_FALSE(element.IncludeSubtypes);
        EXPECT_EQ(element.TargetName, names[i]);
    }
}

TEST(PropertyHandler, ReadsTheValueOfAVariableOrTheAttributeOfAnyNode) {
    struct Row {
        const char* name;
        int target;  // 0 none, 1 the variable, 2 the object
        uint32_t attributeId;
        // None where no value is expected, so the value check is skipped for those rows.
        std::optional<uint32_t> expectedUInt32;  // the value handed over
        bool called;
    };
    // Attribute 13, the value, is read from the variable (500) but gives no callback for the
    // object. Attribute 6, the write mask, works on the object as well. A path that leads nowhere
    // gives no callback with either attribute, rather than an empty value.
    const Row rows[] = {
        {"value of a variable", 1, 13, 500u, true},
        {"value of an object is not read", 2, 13, std::nullopt, false},
        {"nothing reached", 0, 13, std::nullopt, false},
        {"write mask of an object", 2, 6, 0x20u, true},
        {"nothing reached, other attribute", 0, 6, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fixture for each row, so neither the write mask nor the recorded paths carry over.
        Fixture f;
        f.object->set_WriteMask(0x20);
        // The branches have different pointer types, so they are converted to shared_ptr<INode> to
        // give the conditional operator a common type.
        f.nodeMgt.reached = row.target == 1   ? std::shared_ptr<INode>(f.variable)
                            : row.target == 2 ? std::shared_ptr<INode>(f.object)
                                              : nullptr;
        const std::optional<CVariant> read = f.ReadByBrowsePath({CQualifiedName(2, L"X")}, row.attributeId);
        EXPECT_EQ(read.has_value(), row.called);
        if (row.expectedUInt32) {
            EXPECT_EQ(read->GetUInt32(), *row.expectedUInt32);
        }
    }
}

TEST(PropertyHandler, AttributeOperandPathIsUsedAsItIs) {
    Fixture f;
    f.nodeMgt.reached = f.object;
    CAttributeOperand operand;
    CRelativePathElement element;
    // Reference type, direction and subtypes are set opposite to what a names-only operand
    // produces, so a handler that rebuilt the path instead of passing it on would be noticed.
    element.ReferenceTypeId = CNodeId(0, 47);
    element.IsInverse = true;
    element.IncludeSubtypes = true;
    element.TargetName = CQualifiedName(2, L"Limits");
    operand.BrowsePath.Elements.push_back(element);
    operand.AttributeId = 3;
    std::optional<CVariant> read;
    f.start->AccessProperties(
        [&](IPropertyHandler& handler) {
            handler.ReadByRelativePath(operand, [&](const CVariant& value) { read = value; });
        },
        f.nodeMgt);
    ASSERT_TRUE(read.has_value());
    // The browse name of the reached object: attribute 3 is read from the node the path leads to,
    // not from the start node, which is called "Alarm".
    EXPECT_EQ(read->GetQualifiedName(), CQualifiedName(2, L"Limits"));
    ASSERT_EQ(f.nodeMgt.paths.size(), 1u);
    // The operand carries no starting node; the handler adds the id of the node whose properties
    // are accessed.
    EXPECT_EQ(f.nodeMgt.paths[0].StartingNode, CNodeId(2, 1));
    ASSERT_EQ(f.nodeMgt.paths[0].RelativePath.Elements.size(), 1);
    const CRelativePathElement& asked = f.nodeMgt.paths[0].RelativePath.Elements[0];
    EXPECT_EQ(asked.ReferenceTypeId, CNodeId(0, 47));
    EXPECT_TRUE(asked.IsInverse);
    EXPECT_TRUE(asked.IncludeSubtypes);
}

TEST(PropertyHandler, NodeStaysLockedWhileTheVisitorRunsAndExceptionsPass) {
    Fixture f;
    f.nodeMgt.reached = f.variable;
    // Asks from another thread, because a try by the thread that already owns the node's lock
    // would not show whether others are kept out. The get() at the end waits for the answer, so no
    // probe is left running.
    auto lockedElsewhere = [&] {
        return std::async(std::launch::async,
                          [&] {
                              const bool got = f.start->object_mutex().try_lock();
                              // If the try succeeds, the lock is given back on the same thread, as
                              // a mutex requires. Otherwise the probe itself would leave the node
                              // locked.
                              if (got)
                                  f.start->object_mutex().unlock();
                              return !got;
                          })
            .get();
    };
    bool lockedDuringVisit = false;
    CSimpleAttributeOperand operand;
    operand.AttributeId = 13;
    try {
        f.start->AccessProperties(
            [&](IPropertyHandler& handler) {
                // Asked before the read, since the callback throws and nothing after it in the
                // visitor would run.
                lockedDuringVisit = lockedElsewhere();
                handler.ReadByBrowsePath(operand, [](const CVariant&) { ThrowStatusCode(0x80020000); });
            },
            f.nodeMgt);
        // Reached only if the exception was swallowed on its way through the handler or
        // AccessProperties.
        ADD_FAILURE() << "the callback's exception did not pass";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80020000u);
    }
    EXPECT_TRUE(lockedDuringVisit);
    // The lock has to be free again after the exception as well, so its release must not depend on
    // a normal return from the visitor.
    EXPECT_FALSE(lockedElsewhere());
}

}  // namespace
}  // namespace Opc::Ua::test
