// The creation records: what each builder's constructor stores and marks
// specified, the attribute record it owns, its child records with their
// lookup and re-parenting, and what its destruction releases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/MethodAttributes.h"
#include "uasdk/encoding/generated/ObjectAttributes.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/AddNode.h"

namespace Opc::Ua::test {
namespace {

const CNodeId kParent(2, 1000);
const CNodeId kHasComponent(0, 47);
const CNodeId kHasProperty(0, 46);

// The fixed arguments are a write mask of 0, access level 3, a sampling interval of -1 and no
// historizing. Tests that expect the mask 0x101201 or the default values rely on them.
std::unique_ptr<CAddVariable> Variable(const wchar_t* browseName, const wchar_t* displayLocale = L"",
                                       const wchar_t* displayText = L"", const wchar_t* descriptionLocale = L"",
                                       const wchar_t* descriptionText = L"") {
    return std::make_unique<CAddVariable>(kParent, kHasProperty, 2, 1001, 2, browseName, displayLocale, displayText,
                                          descriptionLocale, descriptionText, 0, 3, -1.0, false);
}

// A plain CAddNode has an empty extension object, so the cast gives null and the helper throws
// instead of returning a reference to nothing. The reference belongs to the builder and must not
// be used after the builder is gone.
const CNodeAttributes& AttributesOf(const CAddNode& builder) {
    const auto* attributes = dynamic_cast<const CNodeAttributes*>(builder.NodeAttributes.GetEncodeable().get());
    if (attributes == nullptr)
        throw std::logic_error("builder without attributes");
    return *attributes;
}

TEST(AddNode, KindsMarkWhatTheyWereGivenAndCallersMayAddMore) {
    struct Row {
        const char* name;
        std::function<std::unique_ptr<CAddNode>()> build;
        int32_t nodeClass;
        uint32_t specified;
        CLocalizedText displayName;
        CLocalizedText description;
        uint32_t attributesEncodingId;  // the standard binary encoding id of the record's structure
    };
    // The base mask of a variable, 0x101201, is 0x1 for AccessLevel, 0x200 for Historizing, 0x1000
    // for MinimumSamplingInterval and 0x100000 for WriteMask. A description adds 0x20, giving
    // 0x101221, and a display name adds 0x40, giving 0x101241. Only the text decides: a locale
    // without text adds no bit, and the locale is not stored either.
    const Row rows[] = {
        {"variable with empty texts: AccessLevel, Historizing, MinimumSamplingInterval, WriteMask",
         [] { return Variable(L"Level"); }, 2, 0x101201, CLocalizedText(), CLocalizedText(), 357},
        {"variable after DataType and ValueRank are set",
         [] {
             auto builder = Variable(L"Level");
             builder->Attributes().DataType = CNodeId(0, 11);
             builder->Attributes().ValueRank = -1;
             // The bits are combined with those of the constructor; a plain assignment would lose
             // the four already there. 0x101201 | 0x10 | 0x80000 is 0x181211.
             builder->Attributes().SpecifiedAttributes |= 0x10 | 0x80000;
             return builder;
         },
         2, 0x181211, CLocalizedText(), CLocalizedText(), 357},
        {"variable with a description", [] { return Variable(L"Level", L"", L"", L"en", L"Tank level"); }, 2, 0x101221,
         CLocalizedText(), CLocalizedText(L"en", L"Tank level"), 357},
        {"display text without locale sets the text only", [] { return Variable(L"Level", L"", L"Level 1"); }, 2,
         0x101241, CLocalizedText(L"", L"Level 1"), CLocalizedText(), 357},
        {"a locale without text specifies nothing", [] { return Variable(L"Level", L"de", L"", L"de", L""); }, 2,
         0x101201, CLocalizedText(), CLocalizedText(), 357},
        {"null texts count as empty", [] { return Variable(nullptr, nullptr, nullptr, nullptr, nullptr); }, 2, 0x101201,
         CLocalizedText(), CLocalizedText(), 357},
        {"object: WriteMask and EventNotifier",
         [] {
             return std::make_unique<CAddObject>(kParent, kHasComponent, 2, 1002, 2, L"Motor", L"", L"", L"", L"", 0,
                                                 uint8_t{0});
         },
         1, 0x100080, CLocalizedText(), CLocalizedText(), 354},
        {"method: WriteMask and Executable",
         [] {
             // Executable is given as false and is still marked: 0x100000 for WriteMask, 0x100 for
             // Executable and 0x40 for the display name make 0x100140. The mark says that a value
             // was supplied, not that it is true.
             return std::make_unique<CAddMethod>(kParent, kHasComponent, 2, 1003, 2, L"Start", L"en", L"Start", L"",
                                                 L"", 0, false);
         },
         4, 0x100140, CLocalizedText(L"en", L"Start"), CLocalizedText(), 360},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto builder = row.build();
        EXPECT_EQ(builder->NodeClass, row.nodeClass);
        const CNodeAttributes& attributes = AttributesOf(*builder);
        EXPECT_EQ(attributes.SpecifiedAttributes, row.specified);
        EXPECT_EQ(attributes.DisplayName, row.displayName);
        EXPECT_EQ(attributes.Description, row.description);
        // The write mask is 0 in every row although its bit is set in every expected mask, so zero
        // counts as a given value. UserWriteMask is 0 as well, but its bit, 0x40000, stays clear.
        EXPECT_EQ(attributes.WriteMask, 0u);
        EXPECT_EQ(attributes.UserWriteMask, 0u);
        EXPECT_EQ(builder->NodeAttributes.GetEncoding(), CExtensionObject::EncodingEncodeable);
        // The extension object takes its type id from the structure it holds, so a builder that
        // stored the wrong kind of attributes would be caught here even if the common fields
        // agreed.
        EXPECT_EQ(builder->NodeAttributes.GetTypeId().GetNodeId(), CNodeId(0, row.attributesEncodingId));
        EXPECT_TRUE(builder->TypeDefinition.GetNodeId().IsNull());
    }
}

TEST(AddNode, KindValuesAreStoredAsGiven) {
    // The write mask, access level, interval and historizing flag all differ from those of the
    // Variable helper, so a constructor that ignored an argument and kept a default would be
    // noticed.
    const CAddVariable variable(kParent, kHasProperty, 2, 1001, 2, L"Level", L"", L"", L"", L"", 0x60, 1, 250.0, true);
    EXPECT_EQ(variable.Attributes().WriteMask, 0x60u);
    EXPECT_EQ(variable.Attributes().AccessLevel, 1);
    EXPECT_EQ(variable.Attributes().MinimumSamplingInterval, 250.0);
    EXPECT_TRUE(variable.Attributes().Historizing);
    EXPECT_EQ(variable.Attributes().UserAccessLevel, 0);
    EXPECT_TRUE(variable.Attributes().Value.IsEmpty());
    // The pointer reaches the record the extension object holds.
    EXPECT_EQ(variable.NodeAttributes.GetEncodeable().get(), &variable.Attributes());

    const CAddObject object(kParent, kHasComponent, 2, 1002, 2, L"Motor", L"", L"", L"", L"", 0, 5);
    EXPECT_EQ(object.Attributes().EventNotifier, 5);
    const CAddMethod method(kParent, kHasComponent, 2, 1003, 2, L"Start", L"", L"", L"", L"", 0, true);
    EXPECT_TRUE(method.Attributes().Executable);
    // Executable is true and UserExecutable still false: the constructor does not copy the one
    // into the other. The same holds for AccessLevel and UserAccessLevel above.
    EXPECT_FALSE(method.Attributes().UserExecutable);
}

TEST(AddNode, RecordFieldsFromTheConstructorArguments) {
    struct Row {
        const char* name;
        uint16_t requestedNamespace;
        uint32_t requestedId;
        CNodeId expected;
    };
    const Row rows[] = {
        {"numeric id", 3, 1234, CNodeId(3, 1234)},
        {"id 0 gives the null NodeId whatever the namespace", 3, 0, CNodeId()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The requested id uses namespace 3 and the browse name namespace 4, so a mix-up of the
        // two arguments would show in the checks below.
        const CAddNode builder(kParent, kHasComponent, row.requestedNamespace, row.requestedId, 4, L"Pump", 1);
        const CNodeId& requested = builder.RequestedNewNodeId.GetNodeId();
        EXPECT_EQ(requested.IsNull(), row.expected.IsNull());
        EXPECT_EQ(requested.GetIdentifierType(), row.expected.GetIdentifierType());
        // For the null id only its being null and its identifier type are compared. The full
        // comparison is left to the numeric row, so this test does not settle which namespace a
        // null id carries.
        if (!row.expected.IsNull()) {
            EXPECT_EQ(requested, row.expected);
        }
        EXPECT_EQ(builder.ParentNodeId, CExpandedNodeId(kParent, L"", 0));
        EXPECT_EQ(builder.ReferenceTypeId, kHasComponent);
        EXPECT_EQ(builder.BrowseName, CQualifiedName(4, L"Pump"));
        EXPECT_EQ(builder.NodeClass, 1);
        // A plain builder carries no attributes.
        EXPECT_TRUE(builder.NodeAttributes.IsEmpty());
        EXPECT_TRUE(builder.GetChildRecords().empty());
    }
}

TEST(AddNode, SetCommonAttributesOnAnyRecord) {
    CObjectAttributes attributes;
    // A bit set beforehand must survive: 0x80 with 0x40 for the display name, 0x20 for the
    // description and 0x100000 for the write mask gives 0x1000e0. The description has a text but
    // no locale, which is enough to mark it.
    attributes.SpecifiedAttributes = 0x80;
    CAddNode::SetCommonAttributes(attributes, L"de", L"Pumpe", L"", L"Pumpe 1", 0x4);
    EXPECT_EQ(attributes.SpecifiedAttributes, 0x1000e0u);
    EXPECT_EQ(attributes.DisplayName, CLocalizedText(L"de", L"Pumpe"));
    EXPECT_EQ(attributes.Description, CLocalizedText(L"", L"Pumpe 1"));
    EXPECT_EQ(attributes.WriteMask, 0x4u);
}

// Builders holding child records: "Level" a variable, "Motor" an object,
// "Start" a method, "Plain" a bare AddNodesItem; another builder holds an
// object under the name "Level".
class AddNodeChildren : public testing::Test {
protected:
    void SetUp() override {
        // A child is stored under its browse name, so the name has to be set before
        // AddChildRecord; a bare item has no constructor arguments to bring one.
        plain->BrowseName = CQualifiedName(2, L"Plain");
        // This parent differs from every other in node, namespace URI and server index, so the
        // re-parenting test starts with a child whose old parent is plainly not the new one.
        plain->ParentNodeId = CExpandedNodeId(CNodeId(7, 7), L"urn:elsewhere", 3);
        parent.AddChildRecord(level);
        parent.AddChildRecord(motor);
        parent.AddChildRecord(start);
        parent.AddChildRecord(plain);
        objectNamedLevel.AddChildRecord(
            std::make_shared<CAddObject>(kParent, kHasComponent, 2, 0, 2, L"Level", L"", L"", L"", L"", 0, uint8_t{0}));
    }

    CAddObject parent{CNodeId(), kHasComponent, 2, 0, 2, L"Tank", L"", L"", L"", L"", 0, uint8_t{0}};
    CAddObject objectNamedLevel{CNodeId(), kHasComponent, 2, 0, 2, L"Tank", L"", L"", L"", L"", 0, uint8_t{0}};
    CAddObject empty{CNodeId(), kHasComponent, 2, 0, 2, L"Tank", L"", L"", L"", L"", 0, uint8_t{0}};
    // The fixture keeps its own pointer to each child besides the one in parent. The tests can
    // therefore compare a found record by identity, and a replaced child stays valid until the
    // fixture ends.
    std::shared_ptr<CAddVariable> level = Variable(L"Level");
    std::shared_ptr<CAddObject> motor =
        std::make_shared<CAddObject>(kParent, kHasComponent, 2, 0, 2, L"Motor", L"", L"", L"", L"", 0, uint8_t{0});
    std::shared_ptr<CAddMethod> start =
        std::make_shared<CAddMethod>(kParent, kHasComponent, 2, 0, 2, L"Start", L"", L"", L"", L"", 0, true);
    std::shared_ptr<CAddNodesItem> plain = std::make_shared<CAddNodesItem>();
};

TEST_F(AddNodeChildren, FindersAnswerOnlyTheExactNameAndKind) {
    enum Finder { FindVariable, FindObject, FindMethod };
    // The finders accept any AddNodesItem, but only a builder has child records. This item checks
    // that they find out the real class first and answer with null instead of assuming a builder.
    const CAddNodesItem bareItem;
    struct Row {
        const char* name;
        Finder finder;
        const CAddNodesItem* record;
        std::wstring browseName;
        std::shared_ptr<CAddNodesItem> expected;  // null: empty answer
    };
    const Row rows[] = {
        {"variable under its exact name", FindVariable, &parent, L"Level", level},
        {"object stored under that name", FindVariable, &objectNamedLevel, L"Level", nullptr},
        {"name that differs in case", FindVariable, &parent, L"level", nullptr},
        {"name that is a prefix", FindVariable, &parent, L"Lev", nullptr},
        {"name that extends it", FindVariable, &parent, L"Levels", nullptr},
        {"null record", FindVariable, nullptr, L"Level", nullptr},
        {"record that is no builder", FindVariable, &bareItem, L"Level", nullptr},
        {"builder without child records", FindVariable, &empty, L"Level", nullptr},
        {"bare item stored as a child", FindVariable, &parent, L"Plain", nullptr},
        {"object", FindObject, &parent, L"Motor", motor},
        {"object asked, variable stored", FindObject, &parent, L"Level", nullptr},
        {"method", FindMethod, &parent, L"Start", start},
        {"method asked, object stored", FindMethod, &parent, L"Motor", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<CAddNodesItem> found;
        // The three finders return different pointer types; storing the result as a CAddNodesItem
        // pointer lets one comparison serve them all. It compares addresses, so an equal copy of
        // the record would not pass.
        switch (row.finder) {
            case FindVariable:
                found = CAddNode::FindChildVariable(row.record, row.browseName);
                break;
            case FindObject:
                found = CAddNode::FindChildObject(row.record, row.browseName);
                break;
            case FindMethod:
                found = CAddNode::FindChildMethod(row.record, row.browseName);
                break;
        }
        EXPECT_EQ(found, row.expected);
    }
    // The map lookup underneath answers any record, of any kind.
    EXPECT_EQ(CAddNode::FindChildByBrowseName(parent, L"Plain"), plain);
    // Case already matters in the map itself, so the finders inherit this rule and do not need a
    // check of their own.
    EXPECT_EQ(CAddNode::FindChildByBrowseName(parent, L"plain"), nullptr);
}

TEST_F(AddNodeChildren, ReparentingPointsEveryChildAtTheNewNode) {
    const CNodeId made(2, 5000);
    CAddNode::ReparentChildRecords(parent, made);
    // The loop covers all four children, among them the bare item, so re-parenting must not depend
    // on a child being a builder.
    for (const auto& [name, child] : parent.GetChildRecords()) {
        // The wide name is narrowed character by character for the message, which is enough for
        // the plain ASCII names used here.
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(child->ParentNodeId.GetNodeId(), made);
    }
    // The loop compares only the node id; here the whole expanded id is compared, with an empty
    // URI and server index 0.
    EXPECT_EQ(level->ParentNodeId, CExpandedNodeId(made, L"", 0));
    // Records of other builders stay where they were.
    EXPECT_EQ(CAddNode::FindChildObject(&objectNamedLevel, L"Level")->ParentNodeId, CExpandedNodeId(kParent));
}

TEST_F(AddNodeChildren, ARecordReplacesTheOneStoredUnderItsNameAndNullIsRefused) {
    auto other = Variable(L"Level");
    std::shared_ptr<CAddVariable> replacement = std::move(other);
    parent.AddChildRecord(replacement);
    EXPECT_EQ(CAddNode::FindChildVariable(&parent, L"Level"), replacement);
    // The count stays at the four children of SetUp, so the new record took the place of the old
    // one and was not stored beside it.
    EXPECT_EQ(parent.GetChildRecords().size(), 4u);

    // The exception is caught by hand because its status code has to be looked at. If nothing is
    // thrown, ADD_FAILURE reports it, and the count below shows that the refused call left the
    // children as they were.
    try {
        parent.AddChildRecord(nullptr);
        ADD_FAILURE() << "a null record was taken";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80AB0000u);  // BadInvalidArgument
    }
    EXPECT_EQ(parent.GetChildRecords().size(), 4u);
}

// A child record that looks, while it is destroyed, whether its builder's
// attribute record still exists.
class WatchingChild : public CAddNodesItem {
public:
    // The weak pointer lets the child watch the attributes without keeping them alive, which would
    // spoil the result. The flag is held by reference, so it must outlive the child.
    WatchingChild(std::weak_ptr<IEncodeable> builderAttributes, bool& attributesAliveAtDestruction)
        : m_builderAttributes(std::move(builderAttributes)), m_alive(attributesAliveAtDestruction) {
        BrowseName = CQualifiedName(2, L"Watcher");
    }
    // The answer is recorded while the builder is being torn down: true means that the attributes
    // still had an owner when this child went.
    ~WatchingChild() override { m_alive = !m_builderAttributes.expired(); }

private:
    std::weak_ptr<IEncodeable> m_builderAttributes;
    bool& m_alive;
};

TEST(AddNode, DestructionReleasesTheChildRecordsBeforeTheAttributes) {
    // It starts as false, so the check after the block also fails if the child is never destroyed,
    // not just if it goes after the attributes.
    bool attributesAlive = false;
    std::weak_ptr<IEncodeable> attributes;
    std::shared_ptr<CAddVariable> keptByACreator = Variable(L"Kept");
    {
        auto builder = Variable(L"Tank");
        attributes = builder->NodeAttributes.GetEncodeable();
        // The builder is the only owner of this child, so the child's destructor runs as part of
        // the builder's at the end of the block. The second child has another owner and must
        // survive it.
        builder->AddChildRecord(std::make_shared<WatchingChild>(attributes, attributesAlive));
        builder->AddChildRecord(keptByACreator);
    }
    EXPECT_TRUE(attributesAlive);
    // Nothing else owns the attribute record, so it ends with its builder; a leaked reference
    // would keep the weak pointer alive.
    EXPECT_TRUE(attributes.expired());
    // A child record a creator holds outlives the builder.
    ASSERT_EQ(keptByACreator.use_count(), 1);
    EXPECT_EQ(keptByACreator->BrowseName, CQualifiedName(2, L"Kept"));
}

}  // namespace
}  // namespace Opc::Ua::test
