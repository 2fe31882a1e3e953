// The data item, option set, aggregate, history and transparent redundancy
// types: the declarations under each type node with the NodeIds of its map,
// the children a new instance gets, and the child lookup of their instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/model/ModelClassesTest.h"
#include "uasdk/model/generated/types/AggregateConfigurationType.h"
#include "uasdk/model/generated/types/AggregateFunctionType.h"
#include "uasdk/model/generated/types/AnalogItemType.h"
#include "uasdk/model/generated/types/ArrayItemType.h"
#include "uasdk/model/generated/types/CubeItemType.h"
#include "uasdk/model/generated/types/DataItemType.h"
#include "uasdk/model/generated/types/DiscreteItemType.h"
#include "uasdk/model/generated/types/HistoricalDataConfigurationType.h"
#include "uasdk/model/generated/types/HistoryServerCapabilitiesType.h"
#include "uasdk/model/generated/types/ImageItemType.h"
#include "uasdk/model/generated/types/MultiStateDiscreteType.h"
#include "uasdk/model/generated/types/MultiStateValueDiscreteType.h"
#include "uasdk/model/generated/types/NDimensionArrayItemType.h"
#include "uasdk/model/generated/types/OptionSetType.h"
#include "uasdk/model/generated/types/TransparentRedundancyType.h"
#include "uasdk/model/generated/types/TwoStateDiscreteType.h"
#include "uasdk/model/generated/types/XYArrayItemType.h"
#include "uasdk/model/generated/types/YArrayItemType.h"
#include "uasdk/nodes/BaseVariable.h"

namespace Opc::Ua::test {
namespace {

using Names = std::vector<std::wstring>;

// Decides what counts as a child throughout these tests. Inverse references are left out so that a
// node's parent is not taken for its child, which would also send the recursive walk below back
// upwards.
bool IsChildReference(const CReferenceNode& reference) {
    return !reference.IsInverse &&
           (reference.ReferenceTypeId == Ns0(HasProperty) || reference.ReferenceTypeId == Ns0(HasComponent));
}

// The forward HasProperty and HasComponent targets of the node, in its order.
std::vector<uint32_t> ChildIds(INode& node) {
    // Keeps the order of the references, and callers compare whole vectors, so the order in which
    // children are added is part of what is tested. Only the numeric part of each id is kept.
    std::vector<uint32_t> ids;
    for (const CReferenceNode& reference : node.GetReferences())
        if (IsChildReference(reference))
            ids.push_back(reference.TargetId.GetNodeId().GetNumeric());
    return ids;
}

// Makes the item for a variable under Ns0(5000). It has no child records, so the children an
// instance ends up with come from its type.
std::unique_ptr<CAddVariable> VariableRecord(uint32_t id) {
    auto record = std::make_unique<CAddVariable>(Ns0(5000), Ns0(HasComponent), 0, id, 0, L"Item", L"", L"", L"", L"", 0,
                                                 3, -1.0, false);
    record->Attributes().DataType = Ns0(11);
    // Or-ed in so that the bits the constructor has already set stay set.
    record->Attributes().SpecifiedAttributes |= 0x10;
    return record;
}

std::unique_ptr<CAddObject> ObjectRecord(uint32_t id) {
    return std::make_unique<CAddObject>(Ns0(5000), Ns0(HasComponent), 0, id, 0, L"Thing", L"", L"", L"", L"", 0, 0);
}

// Gives the creators of all variable types one signature that returns INode, so they can stand as
// function pointers in a table. The temporary record lives until the call has returned, and the
// false flag asks for an instance instead of a declaration.
template <class Type>
std::shared_ptr<INode> NewVariable(const std::shared_ptr<INodeMgt>& ns, uint32_t id) {
    return Type::CreateInstance(*VariableRecord(id), ns, false);
}

// The same wrapper for object types. It is separate because their creators take an object record
// and not a variable record.
template <class Type>
std::shared_ptr<INode> NewObject(const std::shared_ptr<INodeMgt>& ns, uint32_t id) {
    return Type::CreateInstance(*ObjectRecord(id), ns, false);
}

// Makes all types before each test, so a test may change a declaration or release the types
// without affecting the next one. The helpers read children through the references and the
// namespace, not through the members of the classes.
class ItemTypesTest : public ModelClassesTest {
protected:
    void SetUp() override {
        ModelClassesTest::SetUp();
        MakeAll();
    }

    std::shared_ptr<INode> Node(uint32_t id) { return ns->FindNode(Ns0(id)); }

    // Looks up every child by its id and uses the result at once, so each child reference has to
    // lead to a registered node. The names come in the order of ChildIds.
    Names ChildNames(INode& node) {
        Names names;
        for (uint32_t id : ChildIds(node))
            names.push_back(Node(id)->get_BrowseName().GetName());
        return names;
    }

    // Returns the first child of that name that is a variable. An object child of the same name is
    // passed over, and null means that none was found.
    std::shared_ptr<CBaseVariable> ChildVariable(INode& node, const wchar_t* name) {
        for (uint32_t id : ChildIds(node))
            if (auto child = std::dynamic_pointer_cast<CBaseVariable>(Node(id));
                child && child->get_BrowseName().GetName() == name)
                return child;
        return nullptr;
    }
};

// Listed in the order the declarations are added, not by number, since one test compares it as a
// vector. Another uses it as the set of ids an instance's children must not have.
const std::vector<uint32_t> HistoryCapabilityIds = {2331, 2332,  11268, 11269, 2334,  2335,  2336, 2337,
                                                    2338, 11278, 11279, 11280, 11501, 11270, 11172};

TEST_F(ItemTypesTest, EachTypeNodeDeclaresItsChainsMembersUnderTheIdsOfItsMap) {
    // A type declares its inherited members again under ids of its own: DataItemType has 2366 and
    // 2367, while AnalogItemType starts with 3774 and 3775 for the same two. Range includes both
    // ends, so ArrayItemType has seven declarations, 12022 to 12028, and YArrayItemType eight, one
    // more for its axis.
    const struct {
        uint32_t type;
        std::vector<uint32_t> declarations;
    } types[] = {
        {2365, {2366, 2367}},                                                     // DataItemType
        {2368, {3774, 3775, 2370, 2369, 2371}},                                   // AnalogItemType
        {2372, {3776, 3777}},                                                     // DiscreteItemType
        {2373, {3778, 3779, 2374, 2375}},                                         // TwoStateDiscreteType
        {2376, {3780, 3781, 2377}},                                               // MultiStateDiscreteType
        {11238, {11239, 11240, 11241, 11461}},                                    // MultiStateValueDiscreteType
        {12021, Range(12022, 12028)},                                             // ArrayItemType
        {12029, Range(12030, 12037)},                                             // YArrayItemType
        {12038, Range(12039, 12046)},                                             // XYArrayItemType
        {12047, Range(12048, 12056)},                                             // ImageItemType
        {12057, Range(12058, 12067)},                                             // CubeItemType
        {12068, Range(12069, 12076)},                                             // NDimensionArrayItemType
        {11487, {11488, 11701}},                                                  // OptionSetType
        {11187, Range(11188, 11191)},                                             // AggregateConfigurationType
        {2340, {}},                                                               // AggregateFunctionType
        {2318, {3059, 11876, 2323, 2324, 2325, 2326, 2327, 2328, 11499, 11500}},  // HistoricalDataConfigurationType
        {2330, HistoryCapabilityIds},                                             // HistoryServerCapabilitiesType
        {2036, {3188, 2037, 2038}},                                               // TransparentRedundancyType
    };
    for (const auto& t : types) {
        std::shared_ptr<INode> type = Node(t.type);
        ASSERT_TRUE(type) << t.type;
        EXPECT_EQ(ChildIds(*type), t.declarations) << t.type;
    }
    // The AggregateConfiguration declaration was set up as an instance: its
    // four properties carry the map's ids and no rule.
    std::shared_ptr<INode> configuration = Node(3059);
    EXPECT_EQ(ChildNames(*configuration),
              (Names{L"TreatUncertainAsBad", L"PercentDataBad", L"PercentDataGood", L"UseSlopedExtrapolation"}));
    EXPECT_EQ(ChildIds(*configuration), Range(11168, 11171));
    for (uint32_t id : Range(11168, 11171)) {
        // One forward HasModellingRule reference is enough to set this, whatever rule it leads to.
        bool hasRule = false;
        for (const CReferenceNode& reference : Node(id)->GetReferences())
            hasRule |= reference.ReferenceTypeId == Ns0(HasModellingRule) && !reference.IsInverse;
        EXPECT_FALSE(hasRule) << id;
    }
    // Agrees with the empty list for 2340 above: a type with no declarations has no ids to map.
    EXPECT_TRUE(CAggregateFunctionType::SymbolicNameMap.empty());

    // Only variable types are listed, which is why the cast to IVariableType in the loop can be
    // used without a check.
    const struct {
        std::shared_ptr<IType> type;
        bool isAbstract;
    } abstracts[] = {
        {CDataItemType::CurrentInstance(), false},    {CAnalogItemType::CurrentInstance(), false},
        {CDiscreteItemType::CurrentInstance(), true}, {CTwoStateDiscreteType::CurrentInstance(), false},
        {CArrayItemType::CurrentInstance(), true},    {CXYArrayItemType::CurrentInstance(), false},
        {CYArrayItemType::CurrentInstance(), false},  {CCubeItemType::CurrentInstance(), false},
        {COptionSetType::CurrentInstance(), false},   {CNDimensionArrayItemType::CurrentInstance(), false},
    };
    for (const auto& a : abstracts) {
        ASSERT_TRUE(a.type);
        EXPECT_EQ(std::dynamic_pointer_cast<IVariableType>(a.type)->get_IsAbstract(), a.isAbstract)
            << a.type->get_NodeId().GetNumeric();
    }
}

TEST_F(ItemTypesTest, TheDeclarationsCarryTheirDataTypesRanksRulesAndTexts) {
    const std::wstring standard = L"A description for the ";
    // The same member can differ from type to type, so the rows go by id and not by name:
    // EngineeringUnits is Optional as 2371 under AnalogItemType but Mandatory as 12026 under
    // ArrayItemType.
    const struct {
        uint32_t id;
        uint32_t dataType;
        int32_t valueRank;
        uint32_t rule;
        std::wstring description;
    } rows[] = {
        {2371, 887, -1, Optional, standard + L"EngineeringUnits Property."},    // AnalogItemType's
        {12026, 887, -1, Mandatory, standard + L"EngineeringUnits Property."},  // ArrayItemType's
        {12028, 12077, -1, Mandatory, standard + L"AxisScaleType Property."},
        {12046, 12079, -1, Mandatory, standard + L"XAxisDefinition Property."},  // XYArrayItemType's
        {12037, 12079, -1, Mandatory, standard + L"XAxisDefinition Property."},  // YArrayItemType's
        {12076, 12079, 1, Mandatory, standard + L"AxisDefinition Property."},
        {2377, 21, 1, Mandatory, standard + L"EnumStrings Property."},
        {11241, 7594, 1, Mandatory, standard + L"EnumValues Property."},
        {11488, 21, 1, Mandatory, standard + L"OptionSetValues Property."},
        {11701, 1, 1, Optional, standard + L"BitMask Property."},
        {2328, 890, -1, Optional, standard + L"ExceptionDeviationFormat Property."},
        {2037, 12, -1, Mandatory, L"The ID of the server that is currently in use."},
        {2038, 853, 1, Mandatory, L"A list of servers in the same redundant set."},
    };
    for (const auto& row : rows) {
        // The cast tests two things at once, that the id is registered and that its node is a
        // variable.
        auto node = std::dynamic_pointer_cast<CBaseVariable>(Node(row.id));
        ASSERT_TRUE(node) << row.id;
        EXPECT_EQ(node->get_DataType(), Ns0(row.dataType)) << row.id;
        EXPECT_EQ(node->get_ValueRank(), row.valueRank) << row.id;
        EXPECT_EQ(node->get_Description(), CLocalizedText(L"", row.description)) << row.id;
        // All rules are collected before comparing, so a missing rule, a wrong one and a second
        // one beside the right one each make the test fail.
        std::vector<uint32_t> rules;
        for (const CReferenceNode& reference : node->GetReferences())
            if (reference.ReferenceTypeId == Ns0(HasModellingRule) && !reference.IsInverse)
                rules.push_back(reference.TargetId.GetNodeId().GetNumeric());
        EXPECT_EQ(rules, std::vector<uint32_t>{row.rule}) << row.id;
    }
}

TEST_F(ItemTypesTest, NoDeclarationBelowTheseTypesHasACounterIdOrAnIdTwice) {
    // Has to exist before the types are made again, because SetUp made them before recording
    // started. It stays in scope until its lines are read at the end.
    pexol::test::ScopedRecordingTrace trace;
    // Made again so the trace sees every registration.
    ReleaseAll();
    MakeAll();
    const struct {
        uint32_t type;
        const std::map<std::wstring, uint32_t>* map;
    } types[] = {
        {2365, &CDataItemType::SymbolicNameMap},
        {2368, &CAnalogItemType::SymbolicNameMap},
        {2372, &CDiscreteItemType::SymbolicNameMap},
        {2373, &CTwoStateDiscreteType::SymbolicNameMap},
        {2376, &CMultiStateDiscreteType::SymbolicNameMap},
        {11238, &CMultiStateValueDiscreteType::SymbolicNameMap},
        {12021, &CArrayItemType::SymbolicNameMap},
        {12029, &CYArrayItemType::SymbolicNameMap},
        {12038, &CXYArrayItemType::SymbolicNameMap},
        {12047, &CImageItemType::SymbolicNameMap},
        {12057, &CCubeItemType::SymbolicNameMap},
        {12068, &CNDimensionArrayItemType::SymbolicNameMap},
        {11487, &COptionSetType::SymbolicNameMap},
        {11187, &CAggregateConfigurationType::SymbolicNameMap},
        {2340, &CAggregateFunctionType::SymbolicNameMap},
        {2318, &CHistoricalDataConfigurationType::SymbolicNameMap},
        {2330, &CHistoryServerCapabilitiesType::SymbolicNameMap},
        {2036, &CTransparentRedundancyType::SymbolicNameMap},
    };
    // Shared by all types, so an id used under two different types is caught too. The two sets
    // inside the loop start empty for each type.
    std::set<uint32_t> seen;
    for (const auto& t : types) {
        std::set<uint32_t> mapIds;
        for (const auto& [name, id] : *t.map)
            mapIds.insert(id);
        std::set<uint32_t> declared;
        // A std::function, because the lambda calls itself through the captured name. It goes
        // below the direct children: under 2318 it reaches declaration 3059 and from there the
        // four properties 11168 to 11171, which must be in the map of 2318 as well.
        std::function<void(INode&)> walk = [&](INode& node) {
            for (uint32_t id : ChildIds(node)) {
                // An id handed out by a counter would not be in the map, so this is the check that
                // finds a declaration whose name path missed its entry.
                EXPECT_TRUE(mapIds.count(id)) << t.type << ": " << id << " is not in the type's map";
                EXPECT_TRUE(seen.insert(id).second) << t.type << ": " << id << " registered twice";
                declared.insert(id);
                walk(*Node(id));
            }
        };
        walk(*Node(t.type));
        // Every entry of the map named a declaration that was made.
        EXPECT_EQ(declared, mapIds) << t.type;
    }
    // No registration below these types missed its map (the event types
    // have paths without ids of their own).
    for (const auto& t : types) {
        // The quotes on both sides make the whole name match, so a line about YArrayItemType is
        // not taken for one about ArrayItemType.
        const std::wstring position = L"Position '" + Node(t.type)->get_BrowseName().GetName() + L"'";
        // Both texts have to be in the same line. A missed path under some other type is allowed
        // and does not fail the test.
        for (const auto& line : trace->lines())
            EXPECT_FALSE(line.text.find(L"BrowsePath not found") != std::wstring::npos &&
                         line.text.find(position) != std::wstring::npos)
                << std::string(line.text.begin(), line.text.end());
    }
}

TEST_F(ItemTypesTest, ANewInstanceGetsItsMandatoryChildrenOnly) {
    // Four of the seven members ArrayItemType declares. The types derived from it add their axis
    // definitions after these, so the list serves as the common start of their rows.
    const Names arrayItem = {L"EURange", L"EngineeringUnits", L"Title", L"AxisScaleType"};
    // Takes the list by value, so the shared arrayItem stays as it is for the rows that follow.
    auto plus = [](Names names, std::initializer_list<const wchar_t*> more) {
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    // Fifteen names for the fifteen ids in HistoryCapabilityIds: this type has no optional member,
    // so an instance gets everything that is declared.
    const Names capabilities = {
        L"AccessHistoryDataCapability", L"AccessHistoryEventsCapability", L"MaxReturnDataValues",
        L"MaxReturnEventValues",        L"InsertDataCapability",          L"ReplaceDataCapability",
        L"UpdateDataCapability",        L"DeleteRawCapability",           L"DeleteAtTimeCapability",
        L"InsertEventCapability",       L"ReplaceEventCapability",        L"UpdateEventCapability",
        L"DeleteEventCapability",       L"InsertAnnotationCapability",    L"AggregateFunctions"};
    // The make column holds instances of the two wrapper templates. CArrayItemType is among them
    // although its type node is abstract, as its creator makes a node all the same.
    const struct {
        const char* name;
        std::shared_ptr<INode> (*make)(const std::shared_ptr<INodeMgt>&, uint32_t);
        Names children;
    } cases[] = {
        {"DataItem", NewVariable<CDataItemType>, {}},
        {"AnalogItem", NewVariable<CAnalogItemType>, {L"EURange"}},
        {"ArrayItem", NewVariable<CArrayItemType>, arrayItem},
        {"YArrayItem", NewVariable<CYArrayItemType>, plus(arrayItem, {L"XAxisDefinition"})},
        {"XYArrayItem", NewVariable<CXYArrayItemType>, plus(arrayItem, {L"XAxisDefinition"})},
        {"ImageItem", NewVariable<CImageItemType>, plus(arrayItem, {L"XAxisDefinition", L"YAxisDefinition"})},
        {"CubeItem", NewVariable<CCubeItemType>,
         plus(arrayItem, {L"XAxisDefinition", L"YAxisDefinition", L"ZAxisDefinition"})},
        {"NDimensionArrayItem", NewVariable<CNDimensionArrayItemType>, plus(arrayItem, {L"AxisDefinition"})},
        {"TwoStateDiscrete", NewVariable<CTwoStateDiscreteType>, {L"FalseState", L"TrueState"}},
        {"MultiStateDiscrete", NewVariable<CMultiStateDiscreteType>, {L"EnumStrings"}},
        {"MultiStateValueDiscrete", NewVariable<CMultiStateValueDiscreteType>, {L"EnumValues", L"ValueAsText"}},
        {"OptionSet", NewVariable<COptionSetType>, {L"OptionSetValues"}},
        {"AggregateConfiguration",
         NewObject<CAggregateConfigurationType>,
         {L"TreatUncertainAsBad", L"PercentDataBad", L"PercentDataGood", L"UseSlopedExtrapolation"}},
        {"AggregateFunction", NewObject<CAggregateFunctionType>, {}},
        {"HistoricalDataConfiguration",
         NewObject<CHistoricalDataConfigurationType>,
         {L"AggregateConfiguration", L"Stepped"}},
        {"HistoryServerCapabilities", NewObject<CHistoryServerCapabilitiesType>, capabilities},
        {"TransparentRedundancy",
         NewObject<CTransparentRedundancyType>,
         {L"RedundancySupport", L"CurrentServerId", L"RedundantServerArray"}},
    };
    // Raised before each use, so the first case is 30001. The nodes made after the loop go on
    // counting from there and do not meet an id already used.
    uint32_t id = 30000;
    for (const auto& c : cases) {
        std::shared_ptr<INode> node = c.make(ns, ++id);
        ASSERT_TRUE(node) << c.name;
        EXPECT_EQ(ChildNames(*node), c.children) << c.name;
    }

    // What the children are made of.
    std::shared_ptr<INode> valueDiscrete = NewVariable<CMultiStateValueDiscreteType>(ns, ++id);
    EXPECT_EQ(ChildVariable(*valueDiscrete, L"EnumValues")->get_ValueRank(), 1);
    EXPECT_EQ(ChildVariable(*valueDiscrete, L"EnumValues")->get_DataType(), Ns0(7594));
    std::shared_ptr<INode> array = NewVariable<CArrayItemType>(ns, ++id);
    EXPECT_EQ(ChildVariable(*array, L"AxisScaleType")->get_DataType(), Ns0(12077));
    std::shared_ptr<INode> redundancy = NewObject<CTransparentRedundancyType>(ns, ++id);
    std::shared_ptr<CBaseVariable> servers = ChildVariable(*redundancy, L"RedundantServerArray");
    EXPECT_EQ(servers->get_DataType(), Ns0(853));
    EXPECT_EQ(servers->get_ValueRank(), 1);
    EXPECT_EQ(servers->get_Description(), CLocalizedText(L"", L"A list of servers in the same redundant set."));
    EXPECT_EQ(ChildVariable(*redundancy, L"CurrentServerId")->get_Description(),
              CLocalizedText(L"", L"The ID of the server that is currently in use."));
    std::shared_ptr<INode> history = NewObject<CHistoricalDataConfigurationType>(ns, ++id);
    std::shared_ptr<INode> configuration;
    // Searched by hand because ChildVariable only returns variables, and the
    // AggregateConfiguration child is an object.
    for (uint32_t child : ChildIds(*history))
        if (Node(child)->get_BrowseName().GetName() == L"AggregateConfiguration")
            configuration = Node(child);
    ASSERT_TRUE(configuration);
    // The child must be of its own instance class and have its own four properties, so creating
    // the outer object also has to set up the inner one completely.
    EXPECT_TRUE(std::dynamic_pointer_cast<CAggregateConfigurationObject>(configuration));
    EXPECT_EQ(ChildNames(*configuration),
              (Names{L"TreatUncertainAsBad", L"PercentDataBad", L"PercentDataGood", L"UseSlopedExtrapolation"}));
    std::shared_ptr<INode> capabilitiesNode = NewObject<CHistoryServerCapabilitiesType>(ns, ++id);
    // The children of an instance need ids of their own. Taking one from the type's map would
    // clash with the declaration already registered under the type node.
    for (uint32_t child : ChildIds(*capabilitiesNode))
        EXPECT_EQ(std::count(HistoryCapabilityIds.begin(), HistoryCapabilityIds.end(), child), 0) << child;
}

TEST_F(ItemTypesTest, BitMaskIsMadeOnceItsDeclarationRefersToMandatory) {
    std::shared_ptr<COptionSetType> type = COptionSetType::CurrentInstance();
    ASSERT_TRUE(type && type->m_BitMask);
    // The declaration already refers to Optional and keeps that reference. The added Mandatory one
    // is enough to have the child made.
    type->m_BitMask->AddReference(Ns0(HasModellingRule), false, CExpandedNodeId(Ns0(Mandatory)));
    auto optionSet = std::dynamic_pointer_cast<COptionSet>(NewVariable<COptionSetType>(ns, 31000));
    ASSERT_TRUE(optionSet);
    // BitMask comes after OptionSetValues, in the order in which the type adds its members.
    EXPECT_EQ(ChildNames(*optionSet), (Names{L"OptionSetValues", L"BitMask"}));
    ASSERT_TRUE(optionSet->m_BitMask);
    EXPECT_EQ(optionSet->m_BitMask->get_ValueRank(), 1);
    // The lookup has to return the very node held in the member, not an equal one. The conversion
    // to INode only gives both sides the same pointer type.
    EXPECT_EQ(optionSet->GetChild(L"BitMask"), std::shared_ptr<INode>(optionSet->m_BitMask));
}

TEST_F(ItemTypesTest, GetChildServesTheNamesOfTheInstancesOwnChain) {
    auto analog = std::dynamic_pointer_cast<CAnalogItem>(NewVariable<CAnalogItemType>(ns, 32001));
    ASSERT_TRUE(analog);
    // ValuePrecision is Optional: the adder with the flag set makes it.
    std::shared_ptr<CBaseVariable> precision =
        CAnalogItemType::CurrentInstance()->AddValuePrecision(ns, analog, nullptr, true);
    // Made after the instance itself, so the lookup below also shows that a child added later is
    // found by its name.
    ASSERT_TRUE(precision);
    auto data = std::dynamic_pointer_cast<CDataItem>(NewVariable<CDataItemType>(ns, 32002));
    ASSERT_TRUE(data);
    auto function = std::dynamic_pointer_cast<CAggregateFunction>(NewObject<CAggregateFunctionType>(ns, 32003));
    ASSERT_TRUE(function);

    EXPECT_EQ(analog->GetChild(L"ValuePrecision"), std::shared_ptr<INode>(precision));
    EXPECT_EQ(analog->GetChild(L"EURange"), std::shared_ptr<INode>(analog->m_EURange));
    EXPECT_EQ(analog->GetChild(L"InstrumentRange"), nullptr);  // in the map, not made
    // Title belongs to the array item types, which are not in the chain of an analog item, so the
    // name is unknown here and gives null.
    EXPECT_EQ(analog->GetChild(L"Title"), nullptr);
    // Lookup goes from a class to its bases and not the other way: EURange is added by
    // AnalogItemType, so a plain data item does not know it.
    EXPECT_EQ(data->GetChild(L"EURange"), nullptr);

    // An aggregate function answers no name any of these classes knows.
    std::set<std::wstring> names;
    for (const auto* map : {&CHistoricalDataConfigurationType::ChildAccessorMap})
        for (const auto& [name, accessor] : *map)
            names.insert(name);
    for (const auto& [name, accessor] : CCubeItemType::ChildAccessorMap)
        names.insert(name);
    // Names that occur in several maps are merged by the set, so each is asked for once. The
    // accessors are not used, only the keys.
    for (const auto& [name, accessor] : CHistoryServerCapabilitiesType::ChildAccessorMap)
        names.insert(name);
    // The empty name is no key to rely on finding in the maps, so it is added by hand to have it
    // asked for as well.
    names.insert(L"");
    for (const std::wstring& name : names)
        EXPECT_EQ(function->GetChild(name), nullptr) << std::string(name.begin(), name.end());
    // The reason for the null answers above: this type brings no accessor of its own.
    EXPECT_TRUE(CAggregateFunctionType::ChildAccessorMap.empty());
}

}  // namespace
}  // namespace Opc::Ua::test
