// The redundancy, namespace, file and lock types as namespace 0 holds them:
// the declarations under each type node with their NodeIds, the children
// new instances get, child lookup, and the file and lock methods, which
// this server does not implement.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/model/generated/types/AddressSpaceFileType.h"
#include "uasdk/model/generated/types/FileType.h"
#include "uasdk/model/generated/types/LockType.h"
#include "uasdk/model/generated/types/ServerRedundancyType.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

using namespace Sdk::Server;

// Checks namespace 0 by reading nodes back through their numeric ids and comparing names,
// attributes and reference targets with tables written out in the tests. The fixture makes the
// types, and two tests also call CreateInstances before they look at nested declarations or the
// Server object. FileMethods is the shared table: it is compared with FileType as it stands and,
// shifted by an offset, with the file declarations that repeat the same children. Later tests
// create files and locks from records without children, so their members take fixed default ids.
// The recorded trace, running since before the types are made, reveals an id that was given twice.
enum : uint32_t { HasModellingRule = 37, Mandatory = 78, ObjectsFolder = 85 };

// The tables can hold bare numbers because every id compared here lies in namespace index 0.
CNodeId Id(uint32_t id) { return CNodeId(0, id); }

// Keeps the order in which the node lists its references and keeps duplicates, so comparing the
// result with a literal list checks order, completeness and uniqueness at once. Just the numeric
// part of the target is returned. For node 11575 and HasProperty the result is {11576, 11577,
// 11578, 11579}.
std::vector<uint32_t> Targets(INode& node, uint32_t referenceType, bool isInverse = false) {
    std::vector<uint32_t> targets;
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Id(referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return targets;
}

// The cast is to a reference, so a property of another class ends the test with std::bad_cast
// instead of giving null. The list is returned by value, and callers may index it after the
// temporaries of the expression are gone.
std::vector<CArgument> ArgumentsOf(INode& property) {
    auto& arguments = dynamic_cast<CMethod::ArgumentsProperty&>(property);
    return arguments.BeginValueUpdate().CurrentValue();
}

// A record for an object below the Objects folder, without child records.
std::unique_ptr<CAddObject> ObjectRecord(uint32_t id, const wchar_t* name) {
    return std::make_unique<CAddObject>(Id(ObjectsFolder), Id(HasComponent), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
}

// A variable declaration: its node, browse name, DataType and ValueRank.
struct VariableRow {
    uint32_t id;
    const wchar_t* name;
    // Numeric id of the DataType node, for example 1 for Boolean or 12 for String.
    uint32_t dataType;
    // -1 is a scalar, 1 an array of one dimension.
    int32_t valueRank;
};

// GoogleTest makes a new fixture object for each test, so each one starts with its own model and
// trace. The type nodes are different: their classes hold them as singletons, which is why they
// must be removed by hand at the end.
class FileNamespaceRedundancyTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ns0 = GetNamespace0(model);
        // The mask must match the one in TearDown, so that the types made here are the ones
        // removed there.
        ns0->CreateTypes(0x1F);
    }
    // Runs after a failed ASSERT in the test body too. Types left behind would still be the
    // current singletons when the next test builds its own namespace.
    void TearDown() override { ns0->RemoveTypes(0x1F); }

    // An unknown id leaves through an exception, not through a null result. The null checks after
    // a cast of this result therefore catch a node of the wrong class.
    std::shared_ptr<INode> Node(uint32_t id) { return ns0->FindNode(Id(id)); }
    // The array size is deduced, so a plain table can be passed and walked by a range loop. A
    // failed ASSERT in here leaves this helper alone: the remaining rows go unchecked, but the
    // calling test carries on.
    template <size_t N>
    void ExpectVariables(const VariableRow (&rows)[N]) {
        for (const VariableRow& row : rows) {
            auto node = std::dynamic_pointer_cast<CBaseVariable>(Node(row.id));
            ASSERT_TRUE(node) << row.id;
            EXPECT_EQ(node->get_BrowseName().GetName(), row.name);
            EXPECT_EQ(node->get_DataType(), Id(row.dataType)) << row.name;
            EXPECT_EQ(node->get_ValueRank(), row.valueRank) << row.name;
        }
    }
    // FindNode answers an unknown id with BadNodeIdUnknown.
    bool Exists(uint32_t id) {
        // Just this one status counts as absent. A lookup that fails in some other way reads as
        // present, so EXPECT_FALSE on the result cannot pass by accident.
        return StatusOf([&] { ns0->FindNode(Id(id)); }) != 0x80340000u;
    }

    // Records from before namespace 0's types are made.
    pexol::test::ScopedRecordingTrace trace;
    // Declared after the trace and before ns0. Members are destroyed in reverse, so the namespace
    // pointer goes first and the trace outlives both.
    std::shared_ptr<TestInformationModel> model = std::make_shared<TestInformationModel>();
    std::shared_ptr<CNamespace0> ns0;
};

using ArgumentRow = std::tuple<std::wstring, uint32_t>;

// The FileType table: the node of each declaration, then per method its
// argument properties with their elements.
struct MethodRow {
    const wchar_t* name;
    uint32_t id;
    // Each row of the table has one, so the tests look it up without testing for 0 as they do for
    // outputId.
    uint32_t inputId;
    // Argument name and numeric DataType id, in call order, since the comparison goes by index.
    std::vector<ArgumentRow> input;
    uint32_t outputId;  // 0: none
    std::vector<ArgumentRow> output;
};

// Built on the first call and then shared by the tests as a constant. Row order matters: it is the
// order expected of the HasComponent references. Ids run on from method to input to output
// property, so Open takes 11580 to 11582, Close, which has no output, 11583 and 11584, and Read
// starts at 11585.
const std::vector<MethodRow>& FileMethods() {
    static const std::vector<MethodRow> rows = {
        {L"Open", 11580, 11581, {{L"Mode", 3}}, 11582, {{L"FileHandle", 7}}},
        {L"Close", 11583, 11584, {{L"FileHandle", 7}}, 0, {}},
        {L"Read", 11585, 11586, {{L"FileHandle", 7}, {L"Length", 6}}, 11587, {{L"Data", 15}}},
        {L"Write", 11588, 11589, {{L"FileHandle", 7}, {L"Data", 15}}, 0, {}},
        {L"GetPosition", 11590, 11591, {{L"FileHandle", 7}}, 11592, {{L"Position", 9}}},
        {L"SetPosition", 11593, 11594, {{L"FileHandle", 7}, {L"Position", 9}}, 0, {}},
    };
    return rows;
}

// Stands outside the fixture, so the namespace comes in as a parameter. The parameter way is the
// word that closes each argument's description, not a direction that changes the checks. A failed
// ASSERT returns to the caller, which goes on with its next property.
void ExpectArgumentProperty(INode& method, uint32_t id, const wchar_t* browseName, const std::wstring& way,
                            const std::vector<ArgumentRow>& expected, INodeMgt& ns) {
    // Adds the property id to each failure below, as the same helper runs for many methods.
    SCOPED_TRACE(std::to_wstring(id));
    auto property = std::dynamic_pointer_cast<CBaseVariable>(ns.FindNode(Id(id)));
    ASSERT_TRUE(property);
    EXPECT_EQ(property->get_BrowseName().GetName(), browseName);
    // The inverse list must hold this method and nothing else. A property shared between
    // FileType's Open and the Open of a file declaration would show two owners here.
    EXPECT_EQ(Targets(*property, HasProperty, true), std::vector<uint32_t>{method.get_NodeId().GetNumeric()});
    // 3 is the read bit 1 plus the write bit 2, unlike the file's own properties, which have 1.
    EXPECT_EQ(property->get_AccessLevel(), 3);
    // 296 is the Argument structure, and the rank of 1 below makes the value a list of them even
    // when a method has a single argument.
    EXPECT_EQ(property->get_DataType(), Id(296));
    EXPECT_EQ(property->get_ValueRank(), 1);
    // Argument properties carry no modelling rule, while the four file properties are marked
    // Mandatory.
    EXPECT_TRUE(Targets(*property, HasModellingRule).empty());
    // The property itself has no description; the texts sit in the single arguments.
    EXPECT_EQ(property->get_Description(), CLocalizedText());
    std::vector<CArgument> arguments = ArgumentsOf(*property);
    // Must stop here on a mismatch, because the loop indexes expected by the position in
    // arguments.
    ASSERT_EQ(arguments.size(), expected.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& name = std::get<0>(expected[i]);
        EXPECT_EQ(arguments[i].Name, name);
        EXPECT_EQ(arguments[i].DataType, Id(std::get<1>(expected[i])));
        EXPECT_EQ(arguments[i].ValueRank, -1);
        EXPECT_TRUE(arguments[i].ArrayDimensions.empty());
        // For Mode of Open the text is "A description for the Mode inputargument."
        EXPECT_EQ(arguments[i].Description, CLocalizedText(L"", L"A description for the " + name + L" " + way + L"."));
    }
}

// Goes from the properties to the type node and then to the methods, so a wrong list on the type
// can be told apart from a wrong child.
TEST_F(FileNamespaceRedundancyTypesTest, FileTypesDeclarationsCarryTheTablesIdsAndArguments) {
    const struct {
        uint32_t id;
        const wchar_t* name;
        uint32_t dataType;
        const wchar_t* description;
    } properties[] = {
        {11576, L"Size", 9, L"The size of the file in bytes."},
        {11577, L"Writeable", 1, L"Whether the file is writeable."},
        {11578, L"UserWriteable", 1, L"Whether the file is writeable by the current user."},
        {11579, L"OpenCount", 5, L"The current number of open file handles."},
    };
    for (const auto& row : properties) {
        auto node = std::dynamic_pointer_cast<CBaseVariable>(Node(row.id));
        ASSERT_TRUE(node) << row.id;
        EXPECT_EQ(node->get_BrowseName().GetName(), row.name);
        EXPECT_EQ(node->get_DataType(), Id(row.dataType)) << row.name;
        EXPECT_EQ(node->get_ValueRank(), -1) << row.name;
        // Read only, even for Writeable: that property tells about the file and does not itself
        // take a value from a client.
        EXPECT_EQ(node->get_AccessLevel(), 1) << row.name;
        EXPECT_EQ(node->get_Description(), CLocalizedText(L"", row.description)) << row.name;
        // Exactly one rule, so a second modelling rule reference would fail as well as a missing
        // one.
        EXPECT_EQ(Targets(*node, HasModellingRule), std::vector<uint32_t>{Mandatory}) << row.name;
    }
    std::shared_ptr<INode> type = Node(11575);
    EXPECT_EQ(Targets(*type, HasProperty), (std::vector<uint32_t>{11576, 11577, 11578, 11579}));
    // The gaps between these ids are the argument properties, which hang below their methods and
    // must not appear as components of the type.
    EXPECT_EQ(Targets(*type, HasComponent), (std::vector<uint32_t>{11580, 11583, 11585, 11588, 11590, 11593}));

    for (const MethodRow& row : FileMethods()) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<INode> method = Node(row.id);
        ASSERT_TRUE(method);
        EXPECT_EQ(method->get_BrowseName().GetName(), row.name);
        EXPECT_EQ(method->get_Description(),
                  CLocalizedText(L"", std::wstring(L"A description for the ") + row.name + L" Method."));
        // Input comes before output because the references are compared in order. Open expects
        // {11581, 11582}, Close just {11584}.
        std::vector<uint32_t> argumentIds{row.inputId};
        if (row.outputId != 0)
            argumentIds.push_back(row.outputId);
        EXPECT_EQ(Targets(*method, HasProperty), argumentIds);
        ExpectArgumentProperty(*method, row.inputId, L"InputArguments", L"inputargument", row.input, *ns0);
        if (row.outputId != 0)
            ExpectArgumentProperty(*method, row.outputId, L"OutputArguments", L"outputargument", row.output, *ns0);
        // Ties the member pointer to the address space: it is null exactly for the methods without
        // an output property, such as Close, Write and SetPosition.
        EXPECT_EQ(std::dynamic_pointer_cast<CMethod>(method)->OutputArguments == nullptr, row.outputId == 0);
    }
}

TEST_F(FileNamespaceRedundancyTypesTest, NamespaceFileDeclarationsHaveTheFileChildrenUnderTheirOwnIdsOnce) {
    // The instances must exist before the checks at the end, so that the ids they take count in
    // the 11717 range and any double registration is in the trace.
    ns0->CreateInstances();
    // Each file declaration's ids run in the FileType order above, offset
    // from FileType's 11576; ExportNamespace (the 20th id) is not made.
    const struct {
        uint32_t type;
        // 0 means that the type node itself holds the children and there is no declaration to look
        // up.
        uint32_t declaration;
        const wchar_t* name;
        // The id of Size, from which the other children's ids follow.
        uint32_t firstChild;
    } files[] = {
        {11645, 11675, L"AddressSpaceFile", 11676},
        {11616, 11624, L"NamespaceFile", 11625},
        {11595, 0, nullptr, 11596},  // AddressSpaceFileType's own node
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.type);
        // Starts with the type node and is replaced by the declaration where the row has one.
        std::shared_ptr<INode> holder = Node(file.type);
        if (file.declaration != 0) {
            holder = Node(file.declaration);
            ASSERT_TRUE(holder);
            EXPECT_EQ(holder->get_BrowseName().GetName(), file.name);
            // The declarations are AddressSpaceFileType objects, not plain FileType ones.
            EXPECT_EQ(Targets(*holder, HasTypeDefinition), std::vector<uint32_t>{11595});
            // 80 is the Optional rule, in contrast to the Mandatory children inside.
            EXPECT_EQ(Targets(*holder, HasModellingRule), std::vector<uint32_t>{80});
            EXPECT_EQ(holder->get_Description(), CLocalizedText(L"", L"A file containing the nodes of the namespace."));
            // FileType's children use 19 ids, 11576 to 11594, so the next one would be
            // ExportNamespace: 11676 + 19 = 11695 for the first row.
            EXPECT_FALSE(Exists(file.firstChild + 19));  // no ExportNamespace
        }
        // For the first row 11676 - 11576 = 100, so Open moves from 11580 to 11680 and its input
        // arguments from 11581 to 11681. For the type's own row the offset is 20.
        const uint32_t offset = file.firstChild - 11576;
        std::vector<uint32_t> properties{11576 + offset, 11577 + offset, 11578 + offset, 11579 + offset};
        EXPECT_EQ(Targets(*holder, HasProperty), properties);
        std::vector<uint32_t> methods;
        for (const MethodRow& row : FileMethods()) {
            methods.push_back(row.id + offset);
            std::shared_ptr<INode> method = Node(row.id + offset);
            ASSERT_TRUE(method) << row.name;
            EXPECT_EQ(method->get_BrowseName().GetName(), row.name);
            std::vector<uint32_t> arguments{row.inputId + offset};
            if (row.outputId != 0)
                arguments.push_back(row.outputId + offset);
            EXPECT_EQ(Targets(*method, HasProperty), arguments) << row.name;
            // The contents are compared for the input arguments; output properties are covered
            // here by their ids in the list above.
            ExpectArgumentProperty(*method, row.inputId + offset, L"InputArguments", L"inputargument", row.input, *ns0);
        }
        // 11596 + 19, the id that the two declarations leave unused. It comes last in the
        // component list.
        if (file.declaration == 0)
            methods.push_back(11615);  // the type's own Optional ExportNamespace
        EXPECT_EQ(Targets(*holder, HasComponent), methods);
    }
    // The fixed ids of a file's default records (11717 on) are never taken
    // by a declaration; no id is given twice while namespace 0 is built.
    for (uint32_t id = 11717; id <= 11736; ++id)
        EXPECT_FALSE(Exists(id)) << id;
    // Level 1 is where Register reports an id that moves from one node to another. The trace is
    // older than SetUp, so making the types is covered too.
    for (const auto& line : trace->lines())
        EXPECT_NE(line.level, 1) << std::string(line.text.begin(), line.text.end());
}

TEST_F(FileNamespaceRedundancyTypesTest, RedundancyTypesDeclareTheirOwnChildrenAfterTheirBases) {
    ns0->CreateInstances();
    const struct {
        uint32_t type;
        // In the order of creation, not sorted: type 2036 lists 3188 before 2037.
        std::vector<uint32_t> properties;
    } types[] = {
        {2034, {2035}},
        {2036, {3188, 2037, 2038}},
        {2039, {3189, 2040}},
        {11945, {11946, 11947, 11948}},
    };
    // A subtype's list holds its own nodes and not those of its base, so 11945 begins with 11946
    // and does not repeat 3189.
    for (const auto& type : types)
        EXPECT_EQ(Targets(*Node(type.type), HasProperty), type.properties) << type.type;
    const VariableRow network[] = {
        {11946, L"RedundancySupport", 851, -1},
        {11947, L"ServerUriArray", 12, 1},
        {11948, L"ServerNetworkGroups", 11944, 1},
    };
    ExpectVariables(network);
    EXPECT_EQ(Node(11947)->get_Description(), CLocalizedText(L"", L"A list of servers in the same redundant set."));
    EXPECT_EQ(Node(11948)->get_Description(),
              CLocalizedText(L"", L"A description for the ServerNetworkGroups Property."));
    // Compares node objects: the network type has a RedundancySupport of its own and does not
    // share the one under 2039 or under 2034.
    EXPECT_NE(Node(11946), Node(3189));
    EXPECT_NE(Node(11946), Node(2035));

    // ServerType's ServerRedundancy declaration and the Server object's
    // ServerRedundancy each have one RedundancySupport, the object's found
    // by name.
    std::shared_ptr<CServerType> serverType = CServerType::Instance(ns0);
    ASSERT_TRUE(serverType && serverType->m_ServerRedundancy);
    // The declaration sits inside ServerType, so a count of two would mean that the child was made
    // twice for one object.
    EXPECT_EQ(Targets(*serverType->m_ServerRedundancy, HasProperty).size(), 1u);
    auto server = std::dynamic_pointer_cast<CServer>(Node(2253));
    ASSERT_TRUE(server && server->m_ServerRedundancy);
    std::shared_ptr<CServerRedundancy> redundancy = server->m_ServerRedundancy;
    // The id of this child is not fixed by the test. It is read from the reference and then has to
    // agree with what the lookup by name returns.
    const std::vector<uint32_t> supports = Targets(*redundancy, HasProperty);
    ASSERT_EQ(supports.size(), 1u);
    std::shared_ptr<INode> support = redundancy->GetChild(L"RedundancySupport");
    ASSERT_TRUE(support);
    EXPECT_EQ(support->get_NodeId(), Id(supports[0]));
    // The reference, the lookup and the member must all lead to the same node.
    EXPECT_EQ(support, std::shared_ptr<INode>(redundancy->m_RedundancySupport));
}

TEST_F(FileNamespaceRedundancyTypesTest, NamespaceMetadataPropertiesHaveTheirRanksAndClasses) {
    const VariableRow rows[] = {
        {11620, L"IsNamespaceSubset", 1, -1},
        {11621, L"StaticNodeIdIdentifierTypes", 256, 1},
        {11622, L"StaticNumericNodeIdRange", 291, 1},
        {11623, L"StaticStringNodeIdPattern", 12, 1},
    };
    // DataTypes are Boolean, IdType, NumericRange and String; the last three properties are lists.
    ExpectVariables(rows);
    // The C++ class has to agree with the rank: a scalar Boolean needs CSimpleVariable, a list of
    // strings CArrayVariable.
    EXPECT_TRUE(std::dynamic_pointer_cast<CSimpleVariable<bool>>(Node(11620)));
    EXPECT_TRUE(std::dynamic_pointer_cast<CArrayVariable<std::wstring>>(Node(11623)));
    // The identifier types hold a list of IdType values, as their rank says.
    auto identifierTypes = std::dynamic_pointer_cast<CArrayVariable<int32_t>>(Node(11621));
    ASSERT_TRUE(identifierTypes);
    // Enumeration values travel as Int32, hence the element type; in IdType 0 is a numeric and 1 a
    // string identifier.
    const BuiltInArray<int32_t> numericAndString{0, 1};
    CVariant value;
    value.SetContainer(numericAndString);
    identifierTypes->SetValue(value, 0);
    // Compare gives 0 for equal contents, so both values must come back in the same order.
    EXPECT_EQ(identifierTypes->GetValue().GetContainer().Compare(numericAndString), 0);
}

TEST_F(FileNamespaceRedundancyTypesTest, InstancesGetTheirChildrenAndLookUpOnlyVariablesAndObjects) {
    // The record lists no children, so the file falls back to the default child records and their
    // fixed ids.
    std::shared_ptr<CFile> file = CFileType::CreateInstance(*ObjectRecord(7300, L"File"), ns0, false);
    ASSERT_TRUE(file);
    const struct {
        const wchar_t* name;
        std::shared_ptr<INode> child;
        // The default ids keep FileType's spacing, shifted by 11717 - 11576 = 141: Open is 11580 +
        // 141 = 11721, and Close follows at 11724 because Open's two argument properties lie
        // between.
        uint32_t requested;
    } children[] = {
        {L"Size", file->m_Size, 11717},
        {L"Writeable", file->m_Writeable, 11718},
        {L"UserWriteable", file->m_UserWriteable, 11719},
        {L"OpenCount", file->m_OpenCount, 11720},
        {L"Open", file->m_Open, 11721},
        {L"Close", file->m_Close, 11724},
        {L"Read", file->m_Read, 11726},
        {L"Write", file->m_Write, 11729},
        {L"GetPosition", file->m_GetPosition, 11731},
        {L"SetPosition", file->m_SetPosition, 11734},
    };
    for (const auto& c : children) {
        ASSERT_TRUE(c.child) << c.name;
        EXPECT_EQ(c.child->get_BrowseName().GetName(), c.name);
        EXPECT_EQ(c.child->get_NodeId(), Id(c.requested)) << c.name;
        // Modelling rules belong to declarations and must not be copied to an instance.
        EXPECT_TRUE(Targets(*c.child, HasModellingRule).empty()) << c.name;
    }
    for (const auto& property : {file->m_Size, file->m_Writeable, file->m_UserWriteable, file->m_OpenCount})
        EXPECT_EQ(property->get_AccessLevel(), 1) << property->get_BrowseName().GetName();
    EXPECT_EQ(file->m_OpenCount->get_DataType(), Id(5));
    EXPECT_EQ(file->m_OpenCount->get_ValueRank(), -1);
    EXPECT_EQ(file->m_Open->get_Description(), CLocalizedText(L"", L"A description for the Open Method."));
    ASSERT_TRUE(file->m_Open->InputArguments && file->m_Open->OutputArguments);
    EXPECT_EQ(ArgumentsOf(*file->m_Open->InputArguments)[0].Name, L"Mode");
    EXPECT_EQ(ArgumentsOf(*file->m_Open->OutputArguments)[0].Name, L"FileHandle");
    EXPECT_FALSE(file->m_Close->OutputArguments);
    EXPECT_EQ(file->GetChild(L"Size"), std::shared_ptr<INode>(file->m_Size));
    // The method exists as a member and a component, yet the lookup by name leaves methods out.
    EXPECT_EQ(file->GetChild(L"Open"), nullptr);
    // Names are compared with their case.
    EXPECT_EQ(file->GetChild(L"size"), nullptr);

    std::shared_ptr<CAddressSpaceFile> addressSpaceFile =
        CAddressSpaceFileType::CreateInstance(*ObjectRecord(7400, L"AddressSpaceFile"), ns0, false);
    ASSERT_TRUE(addressSpaceFile && addressSpaceFile->m_Size && addressSpaceFile->m_SetPosition);
    // ExportNamespace is Optional in the type, so a record that does not list it gives an instance
    // without it. That leaves the six FileType methods counted below.
    EXPECT_FALSE(addressSpaceFile->m_ExportNamespace);
    EXPECT_EQ(Targets(*addressSpaceFile, HasComponent).size(), 6u);
    // A child inherited from FileType is found through the subtype's instance as well.
    EXPECT_EQ(addressSpaceFile->GetChild(L"OpenCount"), std::shared_ptr<INode>(addressSpaceFile->m_OpenCount));

    std::shared_ptr<CLock> lock = CLockType::CreateInstance(*ObjectRecord(7500, L"Lock"), ns0, false);
    ASSERT_TRUE(lock && lock->m_Lock && lock->m_Unlock);
    EXPECT_EQ(lock->m_Lock->get_BrowseName().GetName(), L"Lock");
    EXPECT_EQ(lock->m_Unlock->get_BrowseName().GetName(), L"Unlock");
    // Lock takes and returns nothing, so neither argument property is made.
    EXPECT_FALSE(lock->m_Lock->InputArguments || lock->m_Lock->OutputArguments);
    EXPECT_EQ(lock->m_Lock->get_Description(), CLocalizedText(L"", L"A description for the Lock Method."));
    for (const wchar_t* name : {L"Lock", L"Unlock", L""})
        EXPECT_EQ(lock->GetChild(name), nullptr) << name;
}

TEST_F(FileNamespaceRedundancyTypesTest, ASecondFileFromDefaultRecordsTakesTheFirstsIdsWithAWarning) {
    std::shared_ptr<CFile> first = CFileType::CreateInstance(*ObjectRecord(7300, L"First"), ns0, false);
    // Marks where the trace stands between the two creations, so that each warning can be put down
    // to the first or the second file.
    const size_t before = trace->lines().size();
    std::shared_ptr<CFile> second = CFileType::CreateInstance(*ObjectRecord(7301, L"Second"), ns0, false);
    ASSERT_TRUE(first && second && first->m_Open && second->m_Open);
    EXPECT_EQ(first->m_Open->get_NodeId(), Id(11721));
    // The first node keeps its id although the namespace no longer leads to it; the next line
    // shows that the later node answers the lookup.
    EXPECT_EQ(second->m_Open->get_NodeId(), Id(11721));
    EXPECT_EQ(Node(11721), std::shared_ptr<INode>(second->m_Open));
    std::vector<std::wstring> warnings;
    const auto lines = trace->lines();
    // Goes by index because the position of a line, not its text, tells which creation wrote it.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].level == 1) {
            EXPECT_GE(i, before) << "the first file's children took ids already held";
            warnings.push_back(lines[i].text);
        }
    // One line per child with a fixed id; Open is the fifth.
    ASSERT_EQ(warnings.size(), 10u);
    EXPECT_EQ(warnings[4], L"WARNING: Register, node id 11721 of namespace 0 held by 'Open' is given to 'Open'\n");
}

TEST_F(FileNamespaceRedundancyTypesTest, EveryFileAndLockMethodAnswersNotImplemented) {
    std::shared_ptr<CAddressSpaceFile> file =
        CAddressSpaceFileType::CreateInstance(*ObjectRecord(7400, L"File"), ns0, false);
    std::shared_ptr<CLock> lock = CLockType::CreateInstance(*ObjectRecord(7500, L"Lock"), ns0, false);
    std::shared_ptr<CAddressSpaceFileType> fileType = CAddressSpaceFileType::Instance(ns0);
    std::shared_ptr<CLockType> lockType = CLockType::Instance(ns0);
    // Checked before the lambdas run, since they use all four pointers without a test of their
    // own.
    ASSERT_TRUE(file && lock && fileType && lockType);
    // The output parameters start at 0 and are captured by reference, so the checks at the end can
    // tell whether a refused call wrote to them.
    uint32_t handle = 0;
    uint64_t position = 0;
    CByteString data;
    // The same operations on the file type, the file, the lock type and the lock.
    const std::function<void()> calls[] = {
        [&] { fileType->Open(1, handle); },
        [&] { fileType->Close(handle); },
        [&] { fileType->Read(handle, 10, data); },
        [&] { fileType->Write(handle, data); },
        [&] { fileType->GetPosition(handle, position); },
        [&] { fileType->SetPosition(handle, position); },
        [&] { fileType->ExportNamespace(); },
        [&] { file->Open(1, handle); },
        [&] { file->Close(handle); },
        [&] { file->Read(handle, 10, data); },
        [&] { file->Write(handle, data); },
        [&] { file->GetPosition(handle, position); },
        [&] { file->SetPosition(handle, position); },
        [&] { file->ExportNamespace(); },
        [&] { lockType->Lock(); },
        [&] { lockType->Unlock(); },
        [&] { lock->Lock(); },
        [&] { lock->Unlock(); },
    };
    // The index printed on failure finds the call: 0 to 6 are the file type, 7 to 13 the file, 14
    // and 15 the lock type, 16 and 17 the lock.
    for (size_t i = 0; i < std::size(calls); ++i)
        EXPECT_EQ(StatusOf(calls[i]), 0x80400000u) << i;
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(position, 0u);
}

}  // namespace
}  // namespace Opc::Ua::test
