// The ReferenceType and DataType nodes of namespace 0: the classes made
// from the registry and the built-in DataType template, linked along the
// type tree, with the attributes the type families answer and refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/encoding/EnumTypeDescriptor.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/EnumValueType.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/model/library/DataTypes.h"
#include "uasdk/model/generated/types/ReferenceTypes.h"
#include "uasdk/model/generated/types/TypeLists.h"

namespace Opc::Ua::test {
namespace {

using CNumberType = tBuiltInType<CBaseDataType, 26, 0>;
using CIntegerType = tBuiltInType<CNumberType, 27, 0>;
using CUIntegerType = tBuiltInType<CIntegerType, 28, 0>;
using CSByteType = tBuiltInType<CIntegerType, 2, 0>;
using CByteType = tBuiltInType<CUIntegerType, 3, 0>;
using CUInt32Type = tBuiltInType<CUIntegerType, 7, 0>;
using CUInt64Type = tBuiltInType<CUIntegerType, 9, 0>;
using CDoubleType = tBuiltInType<CNumberType, 11, 0>;
using CByteStringType = tBuiltInType<CBaseDataType, 15, 0>;
using CImageType = tBuiltInType<CByteStringType, 30, 0>;
using CImageBMPType = tBuiltInType<CImageType, 2000, 0>;
using CCounterType = tBuiltInType<CUInt32Type, 289, 0>;
using CDurationType = tBuiltInType<CDoubleType, 290, 0>;

// The two roots hang under these folders by a forward Organizes reference: the tests look for one
// from 90 to node 24, the root of the DataTypes, and one from 91 to node 31, the root of the
// ReferenceTypes.
constexpr uint32_t DataTypesFolder = 90;
constexpr uint32_t ReferenceTypesFolder = 91;

// Every ReferenceType class, leaves last; Instance makes the super types on
// the way.
std::vector<std::shared_ptr<IReferenceType>> MakeReferenceTypes(const std::shared_ptr<INodeMgt>& ns) {
    // A braced list is evaluated from left to right, so a type listed after its super type finds
    // it already made. The vector holds shared pointers to the nodes, which lets the caller
    // compare them with what the namespace has registered.
    return {CReferencesType::Instance(ns),
            CNonHierarchicalReferencesType::Instance(ns),
            CHierarchicalReferencesType::Instance(ns),
            CHasChildType::Instance(ns),
            COrganizesType::Instance(ns),
            CHasEventSourceType::Instance(ns),
            CHasModellingRuleType::Instance(ns),
            CHasEncodingType::Instance(ns),
            CHasDescriptionType::Instance(ns),
            CHasTypeDefinitionType::Instance(ns),
            CGeneratesEventType::Instance(ns),
            CAlwaysGeneratesEventType::Instance(ns),
            CAggregatesType::Instance(ns),
            CHasSubtypeType::Instance(ns),
            CHasPropertyType::Instance(ns),
            CHasComponentType::Instance(ns),
            CHasNotifierType::Instance(ns),
            CHasOrderedComponentType::Instance(ns),
            CFromStateType::Instance(ns),
            CToStateType::Instance(ns),
            CHasCauseType::Instance(ns),
            CHasEffectType::Instance(ns),
            CHasSubStateMachineType::Instance(ns),
            CHasHistoricalConfigurationType::Instance(ns),
            CHasTrueSubStateType::Instance(ns),
            CHasFalseSubStateType::Instance(ns),
            CHasConditionType::Instance(ns)};
}

// Subtypes go before the types they derive from: Counter, then UInt32, UInteger, Integer, Number
// and last BaseDataType. TearDown runs this after every test, also for types the test did not
// make, so releasing an absent instance has to be harmless. A new alias above that a test
// instantiates needs a line here, ahead of its super type's.
void ReleaseDataTypes(const std::shared_ptr<INodeMgt>& ns) {
    CDurationType::ReleaseInstance(ns);
    CCounterType::ReleaseInstance(ns);
    CImageBMPType::ReleaseInstance(ns);
    CImageType::ReleaseInstance(ns);
    CByteStringType::ReleaseInstance(ns);
    CDoubleType::ReleaseInstance(ns);
    CUInt64Type::ReleaseInstance(ns);
    CUInt32Type::ReleaseInstance(ns);
    CByteType::ReleaseInstance(ns);
    CSByteType::ReleaseInstance(ns);
    CUIntegerType::ReleaseInstance(ns);
    CIntegerType::ReleaseInstance(ns);
    CNumberType::ReleaseInstance(ns);
    CStructureType::ReleaseInstance(ns);
    CEnumerationDataType::ReleaseInstance(ns);
    CBaseDataType::ReleaseInstance(ns);
}

// The made types are reached through static CurrentInstance calls and not through the fixture, so
// they would outlast a test if TearDown did not release them. SetUp and TearDown therefore have to
// mirror each other, or one test's nodes show up in the next one's counts.
class DataAndReferenceTypeTest : public TypeTest {
protected:
    void SetUp() override {
        TypeTest::SetUp();
        // The folders are registered before a test makes its first type, so that the root types
        // have a parent node to be linked to.
        ns->Register(dataTypes);
        ns->Register(referenceTypes);
    }
    void TearDown() override {
        // The lists are removed even where a test made none or has removed them itself, so removal
        // has to stand being repeated. The single releases then take the aliases made one by one.
        // The base class comes last because the calls before it still use ns.
        RemoveReferenceTypesList(ns);
        RemoveDataTypesList(ns);
        ReleaseDataTypes(ns);
        TypeTest::TearDown();
    }

    // The node the single inverse HasSubtype of node leads to; null for none.
    std::shared_ptr<INode> SuperTypeNode(INode& node) {
        std::shared_ptr<INode> found;
        for (const CReferenceNode& reference : node.GetReferences()) {
            if (reference.ReferenceTypeId == Ns0(HasSubtype) && reference.IsInverse) {
                // A second inverse HasSubtype is reported but does not stop the walk; the later
                // target then replaces the earlier one in found.
                EXPECT_FALSE(found) << "two super types";
                found = ns->FindNode(reference.TargetId.GetNodeId());
            }
        }
        return found;
    }
    // The browse names met walking the inverse HasSubtype references up.
    std::vector<std::wstring> ChainUp(const std::shared_ptr<INode>& start) {
        std::vector<std::wstring> names;
        // The start node's own name comes first, and a null start gives an empty list. The walk
        // ends at the node without an inverse HasSubtype, which is BaseDataType or References in
        // these trees. It relies on the references forming no cycle.
        for (std::shared_ptr<INode> node = start; node; node = SuperTypeNode(*node))
            names.push_back(node->get_BrowseName().GetName());
        return names;
    }
    // Returns the whole CDataValue and not just the value inside, so that a test can look at its
    // StatusCode as well.
    static CDataValue Read(INode& node, uint32_t attributeId) {
        CDataValue value;
        node.ReadAttribute(attributeId, 3, value);
        return value;
    }

    // Default member initializers run while the fixture is constructed, so both folders exist
    // before SetUp registers them. Keeping them as members lets the tests count the references the
    // types add to them.
    std::shared_ptr<CObject> dataTypes = MakeObject(DataTypesFolder, L"DataTypes");
    std::shared_ptr<CObject> referenceTypes = MakeObject(ReferenceTypesFolder, L"ReferenceTypes");
};

TEST_F(DataAndReferenceTypeTest, TheReferenceTypesAreTwentySevenNodesAlongTheTree) {
    std::vector<std::shared_ptr<IReferenceType>> made = MakeReferenceTypes(ns);
    int registered = 0;
    // Compares pointers, not just ids: a type counts when the node registered under its id is the
    // very object Instance returned. A second object registered in its place would bring the sum
    // below 27.
    for (const auto& type : made)
        registered += ns->TryFindNode(type->get_NodeId()) == type;
    EXPECT_EQ(registered, 27);
    // Many of the Instance calls pass through the root on their way, yet the folder must hold one
    // reference to it and not one for each call.
    EXPECT_EQ(Count(*referenceTypes, Organizes, false, Ns0(31)), 1);
    EXPECT_EQ(ChainUp(CHasOrderedComponentType::CurrentInstance()),
              (std::vector<std::wstring>{L"HasOrderedComponent", L"HasComponent", L"Aggregates", L"HasChild",
                                         L"HierarchicalReferences", L"References"}));

    // The first check needs more than one step up, since four types lie between
    // HasOrderedComponent and References. The second asks HasComponent about its own id in
    // namespace 0, so a type counts as a subtype of itself.
    EXPECT_TRUE(CHasOrderedComponentType::CurrentInstance()->IsSubtypeOf(Ns0(33)));
    EXPECT_TRUE(CHasComponentType::CurrentInstance()->IsSubtypeOf(Ns0(47)));
    EXPECT_FALSE(CHasComponentType::CurrentInstance()->IsSubtypeOf(Ns0(35)));
    EXPECT_FALSE(CAlwaysGeneratesEventType::CurrentInstance()->IsSubtypeOf(Ns0(41)));
}

TEST_F(DataAndReferenceTypeTest, TheListsMakeEachNodeOnceAndReleaseThemAll) {
    // The registered nodes of each family among the namespace-0 ids.
    auto count = [this] {
        std::pair<int, int> counts;
        // An id without a node gives null, and casting null gives null again, so gaps in the range
        // add nothing. Nodes with ids above 10000 are not seen by this count.
        for (uint32_t id = 1; id <= 10000; ++id) {
            std::shared_ptr<INode> node = ns->TryFindNode(Ns0(id));
            counts.first += std::dynamic_pointer_cast<IReferenceType>(node) != nullptr;
            counts.second += std::dynamic_pointer_cast<IDataType>(node) != nullptr;
        }
        return counts;
    };
    // The second run calls both create functions while the nodes of the first still exist. The
    // counts and the single references must come out the same, so creating a list again has to
    // neither add nodes nor link them twice.
    for (int run = 0; run < 2; ++run) {
        CreateReferenceTypesList(ns);
        CreateDataTypesList(ns);
        EXPECT_EQ(count(), std::make_pair(27, 45)) << run;
        EXPECT_EQ(Count(*dataTypes, Organizes, false, Ns0(24)), 1);
        EXPECT_EQ(Count(*referenceTypes, Organizes, false, Ns0(31)), 1);
        // The alias has to name the same template instantiation that CreateDataTypesList uses.
        // CurrentInstance belongs to the class, so an alias with another base or id would have no
        // instance here and the dereference would fail.
        EXPECT_EQ(Count(*CNumberType::CurrentInstance(), HasSubtype, false, Ns0(27)), 1);
    }
    RemoveReferenceTypesList(ns);
    RemoveDataTypesList(ns);
    EXPECT_EQ(count(), std::make_pair(0, 0));
    // Removing the list has to clear the class's current instance as well as the registration, or
    // a later Instance call could meet a node that is no longer in the namespace.
    EXPECT_EQ(CCounterType::CurrentInstance(), nullptr);
}

TEST_F(DataAndReferenceTypeTest, ReferenceTypesAnswerTheirThreeAttributesAndRefuseWrites) {
    // The returned vector is dropped at once. The nodes stay alive without it, as the
    // CurrentInstance calls in the table below depend on.
    MakeReferenceTypes(ns);
    const struct {
        std::shared_ptr<IReferenceType> type;
        bool isAbstract;
        bool symmetric;
        const wchar_t* inverseName;
    } cases[] = {
        {CReferencesType::CurrentInstance(), true, true, L""},
        {CHierarchicalReferencesType::CurrentInstance(), true, false, L"HierarchicalReferences"},
        {CHasChildType::CurrentInstance(), false, false, L"ChildOf"},
        {CAggregatesType::CurrentInstance(), false, false, L"AggregatedBy"},
        {CHasSubtypeType::CurrentInstance(), false, false, L"HasSupertype"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type->get_BrowseName().GetName());
        EXPECT_EQ(Read(*c.type, 8).Value.GetBoolean(), c.isAbstract);
        EXPECT_EQ(Read(*c.type, 9).Value.GetBoolean(), c.symmetric);
        CLocalizedText inverse = Read(*c.type, 10).Value.GetLocalizedText();
        EXPECT_EQ(inverse.GetLocale(), L"");
        EXPECT_EQ(inverse.GetText(), c.inverseName);
        for (uint32_t id : {8u, 9u, 10u})
            EXPECT_TRUE(c.type->IsAttributeValid(id));
        // The neighbouring id 7 is refused, which shows that the answers for 8 to 10 do not come
        // from a check that accepts everything.
        EXPECT_FALSE(c.type->IsAttributeValid(7));
        CDataValue text;
        text.Value.SetLocalizedText(CLocalizedText(L"", L"x"));
        // The two refusals carry different codes. Attribute 4 gets 0x803B0000, while attribute 8
        // gets 0x80350000 although IsAttributeValid(8) has just answered true. Being valid
        // therefore does not mean being writable, and callers that compare codes depend on the
        // difference.
        EXPECT_EQ(c.type->WriteAttribute(4, text), 0x803B0000u);
        CDataValue flag;
        flag.Value.SetBoolean(true);
        EXPECT_EQ(c.type->WriteAttribute(8, flag), 0x80350000u);
    }

    // ReferenceTypes make no instances: nothing is registered.
    CAddObject record(Ns0(5000), Ns0(Organizes), 0, 6001, 0, L"X", L"", L"", L"", L"", 0, 0);
    // The record asks for id 6001, so the test can check that nothing was registered under it,
    // besides the null result.
    EXPECT_EQ(CHasSubtypeType::CurrentInstance()->CreateInstance(record, ns, false), nullptr);
    EXPECT_FALSE(Registered(Ns0(6001)));
}

TEST_F(DataAndReferenceTypeTest, DataTypesAreMadeRootFirstAndNestAlongTheTree) {
    // A model of its own that logs its calls, which makes the order of registration visible; the
    // finished tree could not show it.
    auto model = std::make_shared<RecordingModel>();
    model->Add(dataTypes);
    CCounterType::Instance(model);
    std::vector<std::wstring> registered;
    // rfind with position 0 can match at the start alone, so this is a prefix test. The prefix
    // "Register " is nine characters long and substr(9) leaves the node's name: "Register Number"
    // gives "Number".
    for (const std::wstring& call : model->calls())
        if (call.rfind(L"Register ", 0) == 0)
            registered.push_back(call.substr(9));
    EXPECT_EQ(registered,
              (std::vector<std::wstring>{L"BaseDataType", L"Number", L"Integer", L"UInteger", L"UInt32", L"Counter"}));
    EXPECT_EQ(CCounterType::CurrentInstance()->get_DisplayName().GetText(), L"Counter");
    // CurrentInstance takes no namespace, so a class has one current instance at a time. Those
    // made in model have to go before the same classes are made in ns.
    ReleaseDataTypes(model);

    // Few calls are enough, because Instance makes the super types too: Byte brings UInteger,
    // Integer, Number and BaseDataType, and Duration then adds just Double between itself and
    // Number.
    CByteType::Instance(ns);
    CDurationType::Instance(ns);
    CImageBMPType::Instance(ns);
    CStructureType::Instance(ns);
    CEnumerationDataType::Instance(ns);
    EXPECT_EQ(ChainUp(CByteType::CurrentInstance()),
              (std::vector<std::wstring>{L"Byte", L"UInteger", L"Integer", L"Number", L"BaseDataType"}));
    EXPECT_EQ(ChainUp(CDurationType::CurrentInstance()),
              (std::vector<std::wstring>{L"Duration", L"Double", L"Number", L"BaseDataType"}));
    EXPECT_EQ(ChainUp(CImageBMPType::CurrentInstance()),
              (std::vector<std::wstring>{L"ImageBMP", L"Image", L"ByteString", L"BaseDataType"}));
    EXPECT_EQ(ChainUp(CStructureType::CurrentInstance()), (std::vector<std::wstring>{L"Structure", L"BaseDataType"}));
    EXPECT_EQ(ChainUp(CEnumerationDataType::CurrentInstance()),
              (std::vector<std::wstring>{L"Enumeration", L"BaseDataType"}));
    // The same folder object also served the recording model above. A count of 1 therefore shows
    // too that releasing those types left no extra reference behind.
    EXPECT_EQ(Count(*dataTypes, Organizes, false, Ns0(24)), 1);

    EXPECT_TRUE(CUInt64Type::Instance(ns)->IsSubtypeOf(Ns0(27)));
    EXPECT_TRUE(CUInt64Type::CurrentInstance()->IsSubtypeOf(Ns0(26)));
    EXPECT_TRUE(CByteType::CurrentInstance()->IsSubtypeOf(Ns0(27)));
    // SByte derives from Integer directly, beside UInteger (28) and not below it. UInt64 in
    // contrast passes 28 and 27 on its way to Number (26).
    EXPECT_FALSE(CSByteType::Instance(ns)->IsSubtypeOf(Ns0(28)));
}

TEST_F(DataAndReferenceTypeTest, DataTypesReadAbstractThoughTheAttributeIsNotListedAsValid) {
    for (const std::shared_ptr<IDataType>& type :
         std::vector<std::shared_ptr<IDataType>>{CBaseDataType::Instance(ns), CNumberType::Instance(ns),
                                                 CCounterType::Instance(ns), CStructureType::Instance(ns)}) {
        SCOPED_TRACE(type->get_BrowseName().GetName());
        CDataValue value = Read(*type, 8);
        EXPECT_EQ(value.StatusCode, 0u);
        // True for all four types, Counter included, so the answer does not single out the types
        // near the root.
        EXPECT_TRUE(value.Value.GetBoolean());
        EXPECT_FALSE(type->IsAttributeValid(8));
        CDataValue text;
        text.Value.SetLocalizedText(CLocalizedText(L"", L"x"));
        EXPECT_EQ(type->WriteAttribute(4, text), 0x803B0000u);
        // The value sent is a LocalizedText, where the ReferenceType test sends a Boolean to the
        // same attribute. Both get 0x80350000, so the code does not depend on sending a value of
        // the wrong kind.
        EXPECT_EQ(type->WriteAttribute(8, text), 0x80350000u);
    }
    CAddObject record(Ns0(5000), Ns0(Organizes), 0, 6002, 0, L"X", L"", L"", L"", L"", 0, 0);
    EXPECT_EQ(CCounterType::CurrentInstance()->CreateInstance(record, ns, false), nullptr);
    EXPECT_FALSE(Registered(Ns0(6002)));
}

TEST_F(DataAndReferenceTypeTest, TableDataTypesHangUnderStructureAndEnumerationWithTheirValues) {
    // The two parents are made before the table is worked through, since its nodes are linked
    // below Structure or Enumeration.
    CStructureType::Instance(ns);
    CEnumerationDataType::Instance(ns);
    CreateTableDataTypes(ns, StackDataTypeTable, StackEnumTypeTable);

    std::shared_ptr<INode> buildInfo = ns->FindNode(Ns0(338));
    EXPECT_EQ(buildInfo->get_BrowseName().GetName(), L"BuildInfo");
    EXPECT_EQ(buildInfo->get_DisplayName().GetText(), L"BuildInfo");
    EXPECT_EQ(ChainUp(buildInfo), (std::vector<std::wstring>{L"BuildInfo", L"Structure", L"BaseDataType"}));

    std::shared_ptr<INode> securityMode = ns->FindNode(Ns0(302));
    EXPECT_EQ(ChainUp(securityMode),
              (std::vector<std::wstring>{L"MessageSecurityMode", L"Enumeration", L"BaseDataType"}));
    EXPECT_EQ(Count(*securityMode, HasProperty, false, Ns0(7595)), 1);
    auto strings = std::dynamic_pointer_cast<CArrayVariable<CLocalizedText>>(ns->FindNode(Ns0(7595)));
    ASSERT_TRUE(strings);
    EXPECT_EQ(strings->get_BrowseName().GetName(), L"EnumStrings");
    EXPECT_EQ(strings->get_DataType(), Ns0(21));
    EXPECT_EQ(strings->get_ValueRank(), 1);
    std::vector<std::wstring> names;
    for (const CLocalizedText& name : strings->BeginValueUpdate().CurrentValue())
        names.push_back(name.GetText());
    // The position in EnumStrings is the enumeration value: Sign stands at index 2 because its
    // value is 2. That works as long as the values run on from 0; the next test covers those that
    // do not.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Invalid", L"None", L"Sign", L"SignAndEncrypt"}));
}

TEST_F(DataAndReferenceTypeTest, EnumValuesStandInWhenTheValuesLeaveARunFromZero) {
    CEnumerationDataType::Instance(ns);
    // NodeClass begins 0, 1, 2, 4. The step from 2 to 4 breaks the run, so a position no longer
    // tells the value and each entry carries its own: index 3 holds Value 4, Method.
    CreateEnumerationDataType(ns, 0, EnumType_NodeClass);
    auto values = std::dynamic_pointer_cast<CEncodeableArrayVariable<CEnumValueType>>(ns->FindNode(Ns0(12650)));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->get_BrowseName().GetName(), L"EnumValues");
    EXPECT_EQ(values->get_DataType(), Ns0(7594));
    {
        auto scope = values->BeginValueUpdate();
        ASSERT_GE(scope.CurrentValue().size(), 4u);
        EXPECT_EQ(scope.CurrentValue()[3].Value, 4);
        EXPECT_EQ(scope.CurrentValue()[3].DisplayName.GetText(), L"Method");
        EXPECT_EQ(scope.CurrentValue()[3].Description.GetText(), L"");
    }

    // A first value other than 0 leaves the run too; a repeat or a step
    // down does not.
    static constexpr EnumValueDescriptor Repeated[] = {{"A", 0}, {"B", 1}, {"C", 1}, {"D", 2}, {nullptr, 0}};
    static constexpr EnumValueDescriptor Down[] = {{"A", 0}, {"B", 1}, {"C", 0}, {nullptr, 0}};
    // An entry with a null name ends a list and is not counted, so Repeated with its five entries
    // yields four strings. This list consists of the end mark alone.
    static constexpr EnumValueDescriptor Empty[] = {{nullptr, 0}};
    // The two numbers are the ids the loop below asks for as TypeId and PropertyId; they differ
    // between the records so that the cases do not meet in the namespace.
    const EnumTypeDescriptor repeated{"Repeated", Repeated, 8001, 8101};
    const EnumTypeDescriptor down{"Down", Down, 8002, 8102};
    const EnumTypeDescriptor empty{"Empty", Empty, 8003, 8103};
    const struct {
        const EnumTypeDescriptor* record;
        const wchar_t* property;  // null: none
        std::size_t count;
    } cases[] = {{&EnumType_NamingRuleType, L"EnumValues", 3},
                 {&repeated, L"EnumStrings", 4},
                 {&down, L"EnumStrings", 3},
                 {&empty, nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record->TypeName);
        CreateEnumerationDataType(ns, 0, *c.record);
        EXPECT_TRUE(Registered(Ns0(c.record->TypeId)));
        // TryFindNode is used because one case expects no node. The type itself is registered in
        // every case, so an enumeration without values still gets its DataType and lacks just the
        // property.
        std::shared_ptr<INode> property = ns->TryFindNode(Ns0(c.record->PropertyId));
        if (c.property == nullptr) {
            EXPECT_EQ(property, nullptr);
            continue;
        }
        ASSERT_TRUE(property);
        EXPECT_EQ(property->get_BrowseName().GetName(), c.property);
        // The C++ class of the variable decides which branch counts. If neither cast fits, count
        // stays 0 and the comparison fails, since the cases that get here expect 3 or 4.
        std::size_t count = 0;
        if (auto strings = std::dynamic_pointer_cast<CArrayVariable<CLocalizedText>>(property))
            count = strings->BeginValueUpdate().CurrentValue().size();
        else if (auto values = std::dynamic_pointer_cast<CEncodeableArrayVariable<CEnumValueType>>(property))
            count = values->BeginValueUpdate().CurrentValue().size();
        EXPECT_EQ(count, c.count);
    }
}

// Ids without a name give an empty string and not null, which building the std::wstring relies on.
// Node 24 is one of them although it is a DataType with a browse name, so an empty answer does not
// mean that the node does not exist.
TEST(BuiltInTypeNameTest, NamesTheBuiltInTypesOnly) {
    const struct {
        uint32_t id;
        const wchar_t* name;
    } cases[] = {{0, L""},          {1, L"Boolean"},   {22, L""},           {24, L""},   {29, L""},
                 {28, L"UInteger"}, {289, L"Counter"}, {2003, L"ImagePNG"}, {2004, L""}, {521, L"ContinuationPoint"}};
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(CBaseDataType::GetBuiltInTypeName(c.id)), c.name) << c.id;
}

}  // namespace
}  // namespace Opc::Ua::test
