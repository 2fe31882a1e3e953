// Member creation of the generated model classes: the declarations a type
// makes under its node, the children an instance gets, the rule of the
// Optional creators, the records the adders pass on, the modelling rule of
// declarations and the argument properties of methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/MethodAttributes.h"
#include "uasdk/encoding/generated/ObjectAttributes.h"
#include "uasdk/model/child-operations/SetModellingRule.h"
#include "uasdk/model/instances/ServerStatus.h"
#include "uasdk/model/members/Members.h"
#include "uasdk/model/generated/types/AnalogItemType.h"
#include "uasdk/model/generated/types/FileType.h"
#include "uasdk/model/generated/types/ServerStatusType.h"
#include "uasdk/model/generated/types/ServerType.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/RegistrationPosition.h"

namespace Opc::Ua::test {
namespace {

// Checks which child nodes the generated model types declare and create. A test makes a type with
// Instance, which puts the type's declaration nodes into the namespace, then hands a creation
// record to CreateInstance or to one of the type's adders, and reads the outcome back through node
// lookups, references and member pointers. The fixture's namespace ns is the state these steps
// share, so a type has to exist before its declarations are looked up, and the tests request ids
// from separate number ranges. Other tests work one level lower, on the records built from a
// MemberSpec, on SetModellingRule and on the path that names new nodes.
constexpr uint32_t MandatoryShared = 79;

// Builds the record of a variable under node 5000. In the OPC UA attribute mask 0x10 is the
// DataType bit, so the value and its bit are set together.
std::unique_ptr<CAddVariable> AnalogRecord(uint32_t id) {
    auto record = std::make_unique<CAddVariable>(Ns0(5000), Ns0(HasComponent), 0, id, 0, L"Level", L"", L"", L"", L"",
                                                 0, 3, -1.0, false);
    record->Attributes().DataType = Ns0(11);
    record->Attributes().SpecifiedAttributes |= 0x10;
    return record;
}

// The object counterpart of AnalogRecord, with the name left to the caller and no attribute
// changed after construction.
std::unique_ptr<CAddObject> ObjectRecord(uint32_t id, const wchar_t* name) {
    return std::make_unique<CAddObject>(Ns0(5000), Ns0(HasComponent), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
}

// The targets of the node's references of that type and direction, in the
// node's order.
std::vector<CNodeId> Targets(INode& node, uint32_t referenceType, bool isInverse = false) {
    // Keeps the node's order and any duplicates, so one comparison with Ids checks the targets,
    // their number and their order, and fails on a reference too many.
    std::vector<CNodeId> targets;
    for (const CReferenceNode& reference : node.GetReferences())
        if (reference.ReferenceTypeId == Ns0(referenceType) && reference.IsInverse == isInverse)
            targets.push_back(reference.TargetId.GetNodeId());
    return targets;
}

// Turns plain numbers into namespace 0 ids, to be compared with the result of Targets.
std::vector<CNodeId> Ids(std::initializer_list<uint32_t> ids) {
    std::vector<CNodeId> result;
    for (uint32_t id : ids)
        result.push_back(Ns0(id));
    return result;
}

// Reads the list through a value update but sets nothing on it. The vector is returned by value,
// so it stays usable after the update object has gone out of scope.
std::vector<CArgument> ArgumentsOf(const std::shared_ptr<CMethod::ArgumentsProperty>& property) {
    auto update = property->BeginValueUpdate();
    return update.CurrentValue();
}

// Adds nothing to ModelTypeTest; it gives these tests a suite name of their own.
class MemberTest : public ModelTypeTest {};

TEST_F(MemberTest, AnalogItemTypeDeclaresItsBaseMembersThenItsOwnWithTheTablesValues) {
    std::shared_ptr<CAnalogItemType> type = CAnalogItemType::Instance(ns);
    // The two members of the base come first, then the type's own three. The order is not that of
    // the ids: 2370 stands before 2369.
    EXPECT_EQ(Targets(*type, HasProperty), Ids({3774, 3775, 2370, 2369, 2371}));
    const std::wstring standard = L"A description for the ";
    // One row for each declaration, in the same order as the targets above. The last three
    // descriptions share the prefix in standard, while the first two are written out in full.
    const struct {
        uint32_t id;
        const wchar_t* name;
        uint32_t dataType;
        uint32_t rule;
        std::wstring description;
    } rows[] = {
        {3774, L"Definition", 12, Optional,
         L"A vendor-specific, human readable string that specifies how the value of this DataItem is calculated."},
        {3775, L"ValuePrecision", 11, Optional,
         L"The maximum precision that the server can maintain for the item based on restrictions in the target "
         L"environment."},
        {2370, L"InstrumentRange", 884, Optional, standard + L"InstrumentRange Property."},
        {2369, L"EURange", 884, Mandatory, standard + L"EURange Property."},
        {2371, L"EngineeringUnits", 887, Optional, standard + L"EngineeringUnits Property."},
    };
    for (const auto& row : rows) {
        // The cast gives null for an id that is unknown as a variable, and the assertion then ends
        // the test before the pointer is used.
        auto node = std::dynamic_pointer_cast<CBaseVariable>(ns->FindNode(Ns0(row.id)));
        ASSERT_TRUE(node) << row.id;
        EXPECT_EQ(node->get_BrowseName().GetName(), row.name);
        // Comparing the whole list means exactly one forward rule: a second one beside the
        // expected rule would fail too.
        EXPECT_EQ(Targets(*node, HasModellingRule), Ids({row.rule})) << row.name;
        EXPECT_EQ(node->get_AccessLevel(), 1) << row.name;
        EXPECT_EQ(node->get_MinimumSamplingInterval(), -1.0) << row.name;
        EXPECT_FALSE(node->get_Historizing()) << row.name;
        EXPECT_EQ(node->get_WriteMask(), 0u) << row.name;
        EXPECT_EQ(node->get_DataType(), Ns0(row.dataType)) << row.name;
        EXPECT_EQ(node->get_ValueRank(), -1) << row.name;
        EXPECT_EQ(node->get_Description(), CLocalizedText(L"", row.description)) << row.name;
        EXPECT_EQ(node->get_DisplayName(), CLocalizedText(L"", row.name)) << row.name;
        EXPECT_EQ(Targets(*node, HasTypeDefinition), Ids({68})) << row.name;
        // The single reference back leads to 2368 for the two base members as well, so the type
        // has declarations of its own for them instead of sharing those of the base.
        EXPECT_EQ(Targets(*node, HasProperty, true), Ids({2368})) << row.name;
    }
    // Compares addresses, not values: the type's member pointer and the namespace must hold the
    // same node.
    EXPECT_EQ(std::shared_ptr<INode>(type->m_EURange), ns->FindNode(Ns0(2369)));
    // The DataItemType part of the object holds the node's own Definition,
    // not DataItemType's (2366).
    EXPECT_EQ(std::shared_ptr<INode>(type->m_Definition), ns->FindNode(Ns0(3774)));
}

// Runs the same creation with the declaration argument false and true and expects the same single
// child both times. Optional members are not made by CreateInstance for a record without child
// records.
TEST_F(MemberTest, ANewAnalogItemGetsEURangeOnlyAsInstanceAndAsDeclaration) {
    CAnalogItemType::Instance(ns);
    uint32_t id = 7000;
    for (bool declaration : {false, true}) {
        // The id is raised before use, so the two items ask for 7001 and 7002 and do not meet in
        // the namespace.
        std::shared_ptr<CAnalogItem> item = CAnalogItemType::CreateInstance(*AnalogRecord(++id), ns, declaration);
        ASSERT_TRUE(item);
        std::vector<CNodeId> children = Targets(*item, HasProperty);
        // Has to stop the test on failure, because the next line reads children[0].
        ASSERT_EQ(children.size(), 1u) << declaration;
        auto euRange = std::dynamic_pointer_cast<CBaseVariable>(ns->FindNode(children[0]));
        ASSERT_TRUE(euRange);
        EXPECT_EQ(std::shared_ptr<CBaseVariable>(item->m_EURange), euRange);
        EXPECT_EQ(euRange->get_BrowseName().GetName(), L"EURange");
        EXPECT_EQ(euRange->get_Description(), CLocalizedText(L"", L"A description for the EURange Property."));
        // The type's EURange declaration carries the Mandatory rule, but the item's EURange must
        // not take it over, not even when the item is made with declaration set to true.
        EXPECT_TRUE(Targets(*euRange, HasModellingRule).empty());
        EXPECT_EQ(euRange->get_AccessLevel(), 1);
        EXPECT_EQ(euRange->get_DataType(), Ns0(884));
        // The members that were not made must be null pointers, which is how callers can tell them
        // from existing ones.
        EXPECT_EQ(item->m_InstrumentRange, nullptr);
        EXPECT_EQ(item->m_EngineeringUnits, nullptr);
        EXPECT_EQ(item->m_Definition, nullptr);
        EXPECT_EQ(item->m_ValuePrecision, nullptr);
        // The lookup by browse name has to reach the same node as the member pointer and the
        // reference.
        EXPECT_EQ(item->GetChild(L"EURange"), std::shared_ptr<INode>(euRange));
    }
}

// An optional child is made when the flag is set or when the type's declaration has a forward
// reference to the Mandatory node. The extra reference is a HasComponent, not a HasModellingRule,
// which shows that target and direction decide here and that the reference need not be a modelling
// rule.
TEST_F(MemberTest, AnOptionalChildIsMadeByTheFlagOrAForwardReferenceOfItsDeclarationToMandatory) {
    std::shared_ptr<CAnalogItemType> type = CAnalogItemType::Instance(ns);
    // Says which reference the case adds to the type's own InstrumentRange declaration before it
    // calls the adder.
    enum Extra { None, ForwardToMandatory, InverseToMandatory };
    const struct {
        const char* name;
        bool flag;
        Extra extra;
        bool childRecord;
        bool made;
    } cases[] = {
        {"flag 1", true, None, false, true},
        {"flag 0, the declaration refers to Optional only", false, None, false, false},
        {"flag 0, a forward HasComponent of the declaration to 78", false, ForwardToMandatory, false, true},
        {"flag 0, an inverse reference of the declaration to 78", false, InverseToMandatory, false, false},
        {"flag 0, a child record of the name", false, None, true, false},
    };
    uint32_t id = 7100;
    for (const auto& c : cases) {
        // Each case gets a fresh item, so a child made by one case cannot be mistaken for the
        // result of the next.
        std::shared_ptr<CAnalogItem> item = CAnalogItemType::CreateInstance(*AnalogRecord(++id), ns, false);
        ASSERT_TRUE(item);
        const bool inverse = c.extra == InverseToMandatory;
        // Changes the declaration held by the type, which the later cases use as well, so the
        // reference is taken off again at the end of the loop body.
        if (c.extra != None)
            type->m_InstrumentRange->AddReference(Ns0(HasComponent), inverse, CExpandedNodeId(Ns0(Mandatory)));
        CAddVariable record(item->get_NodeId(), Ns0(HasComponent), 0, 0, 0, L"Level", L"", L"", L"", L"", 0, 3, -1.0,
                            false);
        // A child record of the right name does not cause the creation by itself: with the flag at
        // false the adder still returns null.
        if (c.childRecord)
            record.AddChildRecord(PropertyRecord(item->get_NodeId(), L"InstrumentRange", ++id));
        std::shared_ptr<CBaseVariable> made = type->AddInstrumentRange(ns, item, &record, c.flag);
        EXPECT_EQ(made != nullptr, c.made) << c.name;
        // The returned pointer and the item's member must agree in both outcomes, so both are null
        // when nothing was made.
        EXPECT_EQ(item->m_InstrumentRange, made) << c.name;
        if (made) {
            EXPECT_EQ(made->get_BrowseName().GetName(), L"InstrumentRange") << c.name;
        }
        // Must repeat the type, direction and target used for adding. If the forward reference
        // stayed, the following inverse case would find it and make a child that its row does not
        // expect.
        if (c.extra != None)
            type->m_InstrumentRange->DeleteReference(Ns0(HasComponent), inverse, CExpandedNodeId(Ns0(Mandatory)));
    }
}

// Looks at the records before any node is made from them. The second value of a MemberSpec picks
// the kind of record: 2 gives a CAddVariable, 1 a CAddObject and 4 a CAddMethod.
TEST_F(MemberTest, TheDefaultRecordsCarryTheDeclarationsValuesAndTheFixedIdOnlyOutsideAPosition) {
    // Of these values the test finds 294 again as the DataType, -1 as the ValueRank and 2257 as
    // the requested id.
    const MemberSpec startTime{L"StartTime", 2,    HasComponent, 294, -1,      Mandatory,
                               nullptr,      2257, nullptr,      0,   nullptr, 0};
    const MemberSpec object{L"Thing", 1, HasComponent, 0, 0, Mandatory, nullptr, 2256, nullptr, 0, nullptr, 0};
    const MemberSpec method{L"Do", 4, HasComponent, 0, 0, Optional, nullptr, 0, nullptr, 0, nullptr, 0};
    std::shared_ptr<CObject> instance = MakeObject(6000, L"Instance");

    auto variable =
        std::dynamic_pointer_cast<CAddVariable>(Members::ChildRecord(startTime, *ns, instance.get(), nullptr));
    ASSERT_TRUE(variable);
    const CVariableAttributes& attributes = variable->Attributes();
    // In the OPC UA attribute mask this is AccessLevel 0x1, DataType 0x10, Historizing 0x200,
    // MinimumSamplingInterval 0x1000, ValueRank 0x80000 and WriteMask 0x100000. The Description
    // bit 0x20 is not among them, which fits the empty text checked below.
    EXPECT_EQ(attributes.SpecifiedAttributes, 0x181211u);
    EXPECT_EQ(attributes.AccessLevel, 1);
    EXPECT_EQ(attributes.MinimumSamplingInterval, -1.0);
    EXPECT_FALSE(attributes.Historizing);
    EXPECT_EQ(attributes.WriteMask, 0u);
    EXPECT_EQ(attributes.DataType, Ns0(294));
    EXPECT_EQ(attributes.ValueRank, -1);
    EXPECT_EQ(attributes.Description, CLocalizedText());
    // The parent of the record is taken from the instance passed in, here the object 6000.
    EXPECT_EQ(variable->ParentNodeId.GetNodeId(), Ns0(6000));
    EXPECT_EQ(variable->ReferenceTypeId, Ns0(HasComponent));
    EXPECT_EQ(variable->BrowseName.GetName(), L"StartTime");
    EXPECT_EQ(variable->RequestedNewNodeId.GetNodeId(), Ns0(2257));

    auto objectRecord =
        std::dynamic_pointer_cast<CAddObject>(Members::ChildRecord(object, *ns, instance.get(), nullptr));
    ASSERT_TRUE(objectRecord);
    // WriteMask 0x100000 and EventNotifier 0x80; an object has none of the variable's value
    // attributes.
    EXPECT_EQ(objectRecord->Attributes().SpecifiedAttributes, 0x100080u);
    auto methodRecord =
        std::dynamic_pointer_cast<CAddMethod>(Members::ChildRecord(method, *ns, instance.get(), nullptr));
    ASSERT_TRUE(methodRecord);
    // WriteMask 0x100000 and Executable 0x100.
    EXPECT_EQ(methodRecord->Attributes().SpecifiedAttributes, 0x100100u);
    // The method's spec has 0 as its fixed id, and that becomes a null id instead of a request for
    // node 0.
    EXPECT_TRUE(methodRecord->RequestedNewNodeId.GetNodeId().IsNull());

    // Inside a type's position the map names the children.
    SymbolicNameMap names;
    // Holds the position open until the end of the test, so both calls below run inside it.
    CPositionScope position(*ns, MakeObject(6001, L"T"), &names);
    // The same spec asked for 2257 above. Inside the position the id stays null, although the map
    // is empty, so the position itself is what turns the fixed id off.
    EXPECT_TRUE(Members::ChildRecord(startTime, *ns, instance.get(), nullptr)->RequestedNewNodeId.GetNodeId().IsNull());
    EXPECT_TRUE(Members::ChildRecord(object, *ns, instance.get(), nullptr)->RequestedNewNodeId.GetNodeId().IsNull());
}

// A child record counts only if it is a variable record with exactly the name EURange. Otherwise
// the adder behaves as if there were no child record and works from the declaration.
TEST_F(MemberTest, AnAdderUsesOnlyAChildRecordOfTheExactNameAndKindAndKeepsItAsItIs) {
    std::shared_ptr<CAnalogItemType> type = CAnalogItemType::Instance(ns);
    enum Child { NoChild, ObjectUnderTheName, OtherCase, Variable };
    const struct {
        const char* name;
        Child child;
        bool used;
    } cases[] = {
        {"no child record", NoChild, false},
        {"an object record under the name", ObjectUnderTheName, false},
        {"a variable record whose name differs in case", OtherCase, false},
        {"a variable record of the name", Variable, true},
    };
    uint32_t id = 7200;
    for (const auto& c : cases) {
        std::shared_ptr<CAnalogItem> item = CAnalogItemType::CreateInstance(*AnalogRecord(++id), ns, false);
        ASSERT_TRUE(item);
        CAddVariable record(item->get_NodeId(), Ns0(HasComponent), 0, 0, 0, L"Level", L"", L"", L"", L"", 0, 3, -1.0,
                            false);
        // Taken in every case, also in the one without a child record, so that the id comparison
        // below always has a number that an unused record would not pass on.
        const uint32_t requested = ++id;
        std::shared_ptr<CAddVariable> own;
        // The name matches but the kind does not, so neither this record nor its requested id may
        // be used.
        if (c.child == ObjectUnderTheName)
            record.AddChildRecord(std::make_shared<CAddObject>(item->get_NodeId(), Ns0(HasComponent), 0, requested, 0,
                                                               L"EURange", L"", L"", L"", L"", 0, 0));
        if (c.child == OtherCase || c.child == Variable) {
            own = PropertyRecord(item->get_NodeId(), c.child == Variable ? L"EURange" : L"EuRange", requested);
            // The record is shared with the parent record, not moved into it, because its contents
            // are checked again after the call.
            record.AddChildRecord(own);
        }
        // Remembers the mask before the call, to show later that the adder did not write to the
        // caller's record.
        const uint32_t ownBits = own ? own->Attributes().SpecifiedAttributes : 0;
        std::shared_ptr<CBaseVariable> made = type->AddEURange(ns, item, &record, true);
        ASSERT_TRUE(made) << c.name;
        // Compares two truths: the node has the requested id exactly when the row says that the
        // child record was used.
        EXPECT_EQ(made->get_NodeId() == Ns0(requested), c.used) << c.name;
        // The child record's own values (UInt32, AccessLevel 3), else the
        // declaration's.
        EXPECT_EQ(made->get_DataType(), Ns0(c.used ? 7 : 884)) << c.name;
        EXPECT_EQ(made->get_AccessLevel(), c.used ? 3 : 1) << c.name;
        // The description comes from the declaration even when the child record is used and has
        // none. Together with the check on the record below, this means the text reaches the node
        // without being written into the record.
        EXPECT_EQ(made->get_Description(), CLocalizedText(L"", L"A description for the EURange Property.")) << c.name;
        // CreateInstance has already given the item an EURange. For the used record the new node
        // has another id, so the member must now point to the newer node.
        EXPECT_EQ(item->m_EURange, made) << c.name;
        if (own) {
            EXPECT_EQ(own->Attributes().SpecifiedAttributes, ownBits) << c.name;
            EXPECT_EQ(own->Attributes().Description, CLocalizedText()) << c.name;
            EXPECT_EQ(own->RequestedNewNodeId.GetNodeId(), Ns0(requested)) << c.name;
        }
    }
}

// The earlier forward rules are replaced by the new one, whatever their number. With Optional and
// MandatoryShared before and a call with Mandatory, one reference to Mandatory is left.
TEST_F(MemberTest, SetModellingRuleLeavesExactlyOneForwardRuleAndEveryOtherReference) {
    // The last row uses a rule id with no node behind it: the reference is still set, so the
    // target need not exist.
    const struct {
        const char* name;
        std::vector<uint32_t> before;  // forward HasModellingRule targets
        std::vector<uint32_t> calls;
        uint32_t expected;
    } cases[] = {
        {"none", {}, {Mandatory}, Mandatory},
        {"Optional, then Mandatory", {Optional}, {Mandatory}, Mandatory},
        {"two earlier rules", {Optional, MandatoryShared}, {Mandatory}, Mandatory},
        {"twice the same", {}, {Mandatory, Mandatory}, Mandatory},
        {"a rule that names no node", {}, {4242}, 4242},
    };
    for (const auto& c : cases) {
        // The node is made anew for each case, so no reference from an earlier row is counted.
        std::shared_ptr<CObject> node = MakeObject(6100, L"Declaration");
        // A rule reference in the inverse direction. It has the type that SetModellingRule
        // replaces, so it would be lost if the direction were not looked at.
        node->AddReference(Ns0(HasModellingRule), true, CExpandedNodeId(Ns0(6200)));
        node->AddReference(Ns0(HasTypeDefinition), false, CExpandedNodeId(Ns0(58)));
        node->AddReference(Ns0(HasComponent), true, CExpandedNodeId(Ns0(5000)));
        for (uint32_t rule : c.before)
            node->AddReference(Ns0(HasModellingRule), false, CExpandedNodeId(Ns0(rule)));
        // Two calls with the same rule must end with one reference, not two.
        for (uint32_t rule : c.calls)
            SetModellingRule(node, rule);
        EXPECT_EQ(Targets(*node, HasModellingRule), Ids({c.expected})) << c.name;
        EXPECT_EQ(Targets(*node, HasModellingRule, true), Ids({6200})) << c.name;
        EXPECT_EQ(Targets(*node, HasTypeDefinition), Ids({58})) << c.name;
        EXPECT_EQ(Targets(*node, HasComponent, true), Ids({5000})) << c.name;
    }
}

// The rule and the description belong to the method declaration. Its argument properties have
// neither, unlike the property declarations of the analog item type.
TEST_F(MemberTest, AMethodDeclarationHasItsArgumentPropertiesWithoutRuleOrDescription) {
    std::shared_ptr<CFileType> type = CFileType::Instance(ns);
    std::shared_ptr<CMethod> read = type->m_Read;
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get_NodeId(), Ns0(11585));
    EXPECT_EQ(Targets(*read, HasModellingRule), Ids({Mandatory}));
    EXPECT_EQ(read->get_Description(), CLocalizedText(L"", L"A description for the Read Method."));
    // The input list comes before the output list.
    EXPECT_EQ(Targets(*read, HasProperty), Ids({11586, 11587}));

    // Each expected argument is a tuple of name, data type id and description.
    const struct {
        std::shared_ptr<CMethod::ArgumentsProperty> property;
        uint32_t id;
        const wchar_t* browseName;
        std::vector<std::tuple<std::wstring, uint32_t, std::wstring>> arguments;
    } lists[] = {
        {read->InputArguments,
         11586,
         L"InputArguments",
         {{L"FileHandle", 7, L"A description for the FileHandle inputargument."},
          {L"Length", 6, L"A description for the Length inputargument."}}},
        {read->OutputArguments,
         11587,
         L"OutputArguments",
         {{L"Data", 15, L"A description for the Data outputargument."}}},
    };
    for (const auto& list : lists) {
        ASSERT_TRUE(list.property) << list.id;
        EXPECT_EQ(list.property->get_NodeId(), Ns0(list.id));
        EXPECT_EQ(list.property->get_BrowseName().GetName(), list.browseName);
        // Argument properties have level 3, while the property declarations checked above have 1.
        EXPECT_EQ(list.property->get_AccessLevel(), 3) << list.id;
        EXPECT_EQ(list.property->get_DataType(), Ns0(296)) << list.id;
        // In OPC UA a rank of 1 is an array of one dimension; the arguments inside it are scalars
        // with rank -1.
        EXPECT_EQ(list.property->get_ValueRank(), 1) << list.id;
        EXPECT_EQ(list.property->get_Description(), CLocalizedText()) << list.id;
        EXPECT_TRUE(Targets(*list.property, HasModellingRule).empty()) << list.id;
        std::vector<CArgument> arguments = ArgumentsOf(list.property);
        // Must end the test on a difference, since the loop reads both lists with the same index.
        ASSERT_EQ(arguments.size(), list.arguments.size()) << list.id;
        for (size_t i = 0; i < arguments.size(); ++i) {
            EXPECT_EQ(arguments[i].Name, std::get<0>(list.arguments[i]));
            EXPECT_EQ(arguments[i].DataType, Ns0(std::get<1>(list.arguments[i])));
            EXPECT_EQ(arguments[i].ValueRank, -1);
            EXPECT_EQ(arguments[i].Description, CLocalizedText(L"", std::get<2>(list.arguments[i])));
            EXPECT_TRUE(arguments[i].ArrayDimensions.empty());
        }
    }

    // An instance's Read gets the same arguments, and no rule.
    std::shared_ptr<CFile> file = CFileType::CreateInstance(*ObjectRecord(7300, L"File"), ns, false);
    // Checked from left to right, so a null file or method stops the evaluation before it is used.
    ASSERT_TRUE(file && file->m_Read && file->m_Read->InputArguments);
    EXPECT_TRUE(Targets(*file->m_Read, HasModellingRule).empty());
    EXPECT_EQ(ArgumentsOf(file->m_Read->InputArguments).size(), 2u);
    EXPECT_EQ(file->m_Read->InputArguments->get_AccessLevel(), 3);
}

// The path of open positions must be unwound when a creation throws. Otherwise the next registered
// node would be named as if it stood under the file that was never finished.
TEST_F(MemberTest, ACreationThatThrowsMidwayLeavesTheRegistrationPathAsItWas) {
    CFileType::Instance(ns);
    SymbolicNameMap names{{L"T_X", 4242}};
    // Opens T as the place under which the creation and the later registration happen.
    CPositionScope position(*ns, MakeObject(6300, L"T"), &names);
    // The node framework refuses a MinimumSamplingInterval other than -1.0,
    // so the fourth child of the file throws while the file's path element
    // is open.
    auto record = ObjectRecord(7400, L"File");
    auto openCount = PropertyRecord(Ns0(7400), L"OpenCount");
    // This one value makes the creation fail, after the file itself has already been added to the
    // path.
    openCount->Attributes().MinimumSamplingInterval = 100.0;
    record->AddChildRecord(std::move(openCount));
    EXPECT_ANY_THROW(CFileType::CreateInstance(*record, ns, false));
    // Asks for no id, so Register has to find one by name. T and X give the key T_X and with it
    // 4242; with File still on the path the key would be another one and the map would have no
    // entry for it.
    std::shared_ptr<CObject> next = MakeObject(0, L"X");
    ns->Register(next);
    EXPECT_EQ(next->get_NodeId(), Ns0(4242));
}

// Calls the two helpers directly with a null node. Both must return null and write a line, even
// though the spec says Mandatory.
TEST_F(MemberTest, ACreationFunctionThatYieldsNoNodeSkipsTheChildWithAnErrorLine) {
    pexol::test::ScopedRecordingTrace trace;
    const MemberSpec spec{L"Gone", 2, HasProperty, 7, -1, Mandatory, nullptr, 0, nullptr, 0, nullptr, 0};
    EXPECT_EQ(Members::Declared<CBaseVariable>(spec, std::shared_ptr<CBaseVariable>()), nullptr);
    EXPECT_EQ(Members::Made<CBaseVariable>(spec, std::shared_ptr<CBaseVariable>()), nullptr);
    int errors = 0;
    // Adds 1 for each line of level 0 that names the child. The total of 2 below means one line
    // from each call.
    for (const auto& line : trace->lines())
        errors += line.level == 0 && line.text.find(L"Gone") != std::wstring::npos;
    EXPECT_EQ(errors, 2);
}

// The same member gets different ids in its two roles: StartTime is 3074 as the type's declaration
// and 2257 below the Server object.
TEST_F(MemberTest, TheServerTypesDeclarationsTakeTheMapsIdsAndTheServerObjectsChildrenTheFixedOnes) {
    // Started before the types are made, so the check at the end also covers what their creation
    // writes.
    pexol::test::ScopedRecordingTrace trace;
    // Comes first because the folder members of other types are made through FolderType.
    CFolderType::Instance(ns, true);
    std::shared_ptr<CServerType> type = CServerType::Instance(ns);
    std::shared_ptr<CServer> server = CServerType::CreateInstance(*ObjectRecord(2253, L"Server"), ns, false);
    // The later lines go through two levels of member pointers, so each level is checked here in
    // order.
    ASSERT_TRUE(type && server && server->m_ServerStatus && server->m_ServerStatus->m_StartTime);
    std::shared_ptr<INode> declared = ns->FindNode(Ns0(3074));
    std::shared_ptr<INode> serverStartTime = ns->FindNode(Ns0(2257));
    EXPECT_NE(declared, serverStartTime);
    EXPECT_EQ(declared, std::shared_ptr<INode>(type->m_ServerStatus->m_StartTime));
    EXPECT_EQ(serverStartTime, std::shared_ptr<INode>(server->m_ServerStatus->m_StartTime));
    // The children of the status node 2256 have their fixed ids too, and the last two do not
    // follow on from the others.
    EXPECT_EQ(Targets(*ns->FindNode(Ns0(2256)), HasComponent), Ids({2257, 2258, 2259, 2260, 2992, 2993}));
    // No line of level 1 may appear. The text is copied into a narrow string because the test's
    // message stream takes that.
    for (const auto& line : trace->lines())
        EXPECT_NE(line.level, 1) << std::string(line.text.begin(), line.text.end());
}

}  // namespace
}  // namespace Opc::Ua::test
