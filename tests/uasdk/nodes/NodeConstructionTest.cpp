// Nodes built from AddNodes records and from explicit values, the dump
// text, and the attributes of ReferenceType and DataType nodes.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/ObjectAttributes.h"
#include "uasdk/encoding/generated/ReferenceNode.h"

namespace Opc::Ua::test {
namespace {

// Pins where a new node gets its first values from. With an AddNodes record a field counts only if
// its bit is set in the specified attributes, and with explicit values an empty display text is
// replaced by the browse name. Type nodes are then read through the attribute interface, where a
// DataType reports itself abstract whatever was stored. The dump is checked to give the same text
// on narrow and wide streams.
TEST(NodeConstruction, FromAnAddNodesRecordByItsSpecifiedAttributes) {
    struct Row {
        const char* name;
        std::optional<uint32_t> specified;  // none: the record carries no attributes
        CLocalizedText displayName;
        CLocalizedText description;
        uint32_t writeMask;
    };
    const CLocalizedText given(L"en", L"Tank level");
    const CLocalizedText givenDescription(L"en", L"Level of the tank");
    const CLocalizedText fromBrowseName(L"", L"Level");
    // The first two rows differ on purpose: a record without attributes leaves the display name
    // empty, while attributes with no bit set make the browse name stand in, with an empty locale.
    const Row rows[] = {
        {"no attributes", std::nullopt, CLocalizedText(), CLocalizedText(), 0},
        {"attributes without bits", 0, fromBrowseName, CLocalizedText(), 0},
        {"display name", 0x40, given, CLocalizedText(), 0},
        {"description", 0x20, fromBrowseName, givenDescription, 0},
        {"write mask", 0x100000, fromBrowseName, CLocalizedText(), 0x64},
        {"user write mask bit is not read", 0x200000, fromBrowseName, CLocalizedText(), 0},
        {"all three", 0x100060, given, givenDescription, 0x64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CAddNodesItem item;
        // The namespace URI and the server index 5 must not influence the result, which is the
        // plain id 2:1234.
        item.RequestedNewNodeId = CExpandedNodeId(CNodeId(2, 1234), L"urn:ignored", 5);
        item.BrowseName = CQualifiedName(2, L"Level");
        if (row.specified) {
            CObjectAttributes attributes;
            // All the fields below are filled in every row that has attributes, so the bits alone
            // decide what is taken. 0x100060 is 0x100000 plus 0x40 plus 0x20 and selects write
            // mask, display name and description together.
            attributes.SpecifiedAttributes = *row.specified;
            attributes.DisplayName = given;
            attributes.Description = givenDescription;
            attributes.WriteMask = 0x64;
            attributes.UserWriteMask = 0x7;
            item.NodeAttributes.AttachEncodeable(attributes);
        }
        auto node = MakeNode<TestObject>(item);
        EXPECT_EQ(node->get_NodeId(), CNodeId(2, 1234));
        EXPECT_EQ(node->get_BrowseName(), CQualifiedName(2, L"Level"));
        EXPECT_EQ(node->get_DisplayName(), row.displayName);
        EXPECT_EQ(node->get_Description(), row.description);
        EXPECT_EQ(node->get_WriteMask(), row.writeMask);
        EXPECT_TRUE(node->GetReferences().empty());
    }
}

// A structure of another kind is no error and counts as no attributes at all. The fallback to the
// browse name therefore does not apply either, and the display name stays empty.
TEST(NodeConstruction, RecordWithAnotherStructureAsAttributesCarriesNone) {
    CAddNodesItem item;
    item.BrowseName = CQualifiedName(2, L"Level");
    item.NodeAttributes.AttachEncodeable(CReferenceNode());
    auto node = MakeNode<TestObject>(item);
    EXPECT_EQ(node->get_DisplayName(), CLocalizedText());
}

// Only the text falls back. A given locale is kept, so "en" with an empty or null text becomes
// "en" with "Aggregates", and with both names empty the result is the null text.
TEST(NodeConstruction, FromExplicitValuesTheDisplayTextDefaultsToTheBrowseName) {
    struct Row {
        const char* name;
        const wchar_t* browseName;
        const wchar_t* locale;
        const wchar_t* text;
        CLocalizedText expected;
    };
    const Row rows[] = {
        {"empty text", L"Aggregates", L"", L"", CLocalizedText(L"", L"Aggregates")},
        {"empty text keeps the locale", L"Aggregates", L"en", L"", CLocalizedText(L"en", L"Aggregates")},
        {"null text", L"Aggregates", L"en", nullptr, CLocalizedText(L"en", L"Aggregates")},
        {"given text", L"Aggregates", L"", L"Aggregate", CLocalizedText(L"", L"Aggregate")},
        {"given text, empty browse name", L"", L"", L"Boolean", CLocalizedText(L"", L"Boolean")},
        {"both empty", L"", L"", L"", CLocalizedText()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The values go in by position: node id and browse name, the locale and text of the
        // display name, those of the description, and the write mask last.
        auto node = MakeNode<TestReferenceType>(uint16_t{0}, 44u, uint16_t{0}, row.browseName, row.locale, row.text,
                                                L"de", L"Beschreibung", 0x4u);
        EXPECT_EQ(node->get_NodeId(), CNodeId(0, 44));
        EXPECT_EQ(node->get_BrowseName(), CQualifiedName(0, row.browseName));
        EXPECT_EQ(node->get_DisplayName(), row.expected);
        EXPECT_EQ(node->get_Description(), CLocalizedText(L"de", L"Beschreibung"));
        EXPECT_EQ(node->get_WriteMask(), 0x4u);
    }
}

TEST(NodeConstruction, DataTypeNamedAfterConstructionGetsItsDisplayName) {
    auto node = MakeTypeNode<TestDataType>(1, L"");
    EXPECT_EQ(node->get_DisplayName(), CLocalizedText());
    node->set_BrowseName(CQualifiedName(0, L"Boolean"));
    node->SetDisplayNameText(L"", L"Boolean");
    EXPECT_EQ(node->get_DisplayName(), CLocalizedText(L"", L"Boolean"));
    // The setter stores what it is given. Unlike the constructor it does not replace an empty text
    // by the browse name, which is "Boolean" at this point.
    node->SetDisplayNameText(L"en", L"");
    EXPECT_EQ(node->get_DisplayName(), CLocalizedText(L"en", L""));
}

// Both flags start as false and are set to true, so the reads below cannot pass on default values.
TEST(NodeConstruction, ReferenceTypeAttributes) {
    auto node = MakeTypeNode<TestReferenceType>(47, L"HasComponent");
    EXPECT_FALSE(node->get_IsAbstract());
    EXPECT_FALSE(node->get_Symmetric());
    node->set_IsAbstract(true);
    node->set_Symmetric(true);
    node->set_InverseName(CLocalizedText(L"", L"ComponentOf"));
    node->set_InverseName(node->get_InverseName());  // its own: nothing changes
    EXPECT_EQ(node->get_InverseName(), CLocalizedText(L"", L"ComponentOf"));

    struct Row {
        uint32_t attributeId;
        // The number of the built-in type: 1 is Boolean and 21 is LocalizedText, which also
        // selects the getter used below.
        int32_t type;
    };
    for (const Row& row : {Row{8, 1}, Row{9, 1}, Row{10, 21}}) {
        SCOPED_TRACE(row.attributeId);
        CDataValue value;
        // Starts as a bad status, so a Good afterwards proves that the read wrote it.
        value.StatusCode = 0x80000000;
        node->ReadAttribute(row.attributeId, TimestampsToReturn_Neither, value);
        EXPECT_EQ(value.StatusCode.GetCode(), 0u);
        ASSERT_EQ(value.Value.GetBuiltInType(), row.type);
        if (row.type == 1)
            EXPECT_TRUE(value.Value.GetBoolean());
        else
            EXPECT_EQ(value.Value.GetLocalizedText(), CLocalizedText(L"", L"ComponentOf"));
    }
    // Attribute 3 is common to all node classes. Reading it here shows that the ReferenceType's
    // own handling still lets the common attributes through.
    CDataValue other;
    node->ReadAttribute(3, TimestampsToReturn_Neither, other);
    EXPECT_EQ(other.Value.GetQualifiedName(), CQualifiedName(0, L"HasComponent"));
}

TEST(NodeConstruction, DataTypesAnswerAbstractWhateverTheFlag) {
    auto node = MakeTypeNode<TestDataType>(11, L"Double");
    // The setter accepts the value without throwing, yet neither the getter nor a read of
    // attribute 8 may reflect it.
    node->set_IsAbstract(false);
    EXPECT_TRUE(node->get_IsAbstract());
    CDataValue value;
    node->ReadAttribute(8, TimestampsToReturn_Neither, value);
    EXPECT_EQ(value.StatusCode.GetCode(), 0u);
    EXPECT_TRUE(value.Value.GetBoolean());
}

// An empty browse name is printed as the word "empty", so the dump never ends in a bare colon. The
// last row has a letter outside ASCII to exercise the text conversion.
TEST(NodeDump, NodeIdAndBrowseNameInBothWidths) {
    struct Row {
        const wchar_t* browseName;
        const char* expected;
    };
    for (const Row& row : {Row{L"Level", "{Node 2 : 1234, 2 : Level}"}, Row{L"", "{Node 2 : 1234, 2 : empty}"},
                           Row{L"Füllstand", "{Node 2 : 1234, 2 : Füllstand}"}}) {
        SCOPED_TRACE(row.expected);
        CAddNodesItem item;
        item.RequestedNewNodeId = CNodeId(2, 1234);
        item.BrowseName = CQualifiedName(2, row.browseName);
        auto node = MakeNode<TestObject>(item);
        std::ostringstream narrow;
        node->Dump(narrow);
        EXPECT_EQ(narrow.str(), row.expected);
        std::wostringstream wide;
        node->Dump(wide);
        // The expected text is held once as UTF-8 and converted for the wide stream, so both
        // outputs are measured against the same row.
        EXPECT_EQ(wide.str(), Utf8ToWide(row.expected));
    }
}

}  // namespace
}  // namespace Opc::Ua::test
