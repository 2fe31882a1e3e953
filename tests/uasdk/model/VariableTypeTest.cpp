// The framework's variable types and the creators of properties and data
// variables: what a new variable is linked to, what its type answers, and
// how it is detached again.
#include <gtest/gtest.h>

#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/Range.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua::test {
namespace {

// Checks the variable type singletons and the creators CreateProperty and CreateDataVariable
// against the small namespace that TypeTest sets up. The usual path is a builder record, then a
// creator, then Count, which looks at a link from both ends because the forward and the inverse
// reference are separate entries. Making a variable or a type also makes the type singletons it
// needs, so tests fetch those with CurrentInstance afterwards. TypeTest releases the singletons
// after each test, subtypes first, so every test begins without them.
TEST_F(TypeTest, PropertyTypeIsMadeBelowBaseVariableType) {
    std::shared_ptr<CPropertyType> property = CPropertyType::Instance(ns);
    std::shared_ptr<CBaseVariableType> base = CBaseVariableType::CurrentInstance();
    ASSERT_TRUE(base);
    EXPECT_EQ(Count(*variableTypes, Organizes, false, Ns0(62)), 1);
    EXPECT_EQ(Count(*base, Organizes, true, Ns0(VariableTypesFolder)), 1);
    EXPECT_EQ(Count(*base, HasSubtype, false, Ns0(68)), 1);
    EXPECT_EQ(Count(*property, HasSubtype, true, Ns0(62)), 1);
    EXPECT_EQ(Count(*variableTypes, Organizes, false, Ns0(68)), 0);
    EXPECT_EQ(property->get_NodeClass(), 16);

    // Releasing the root keeps its own way back to the folder.
    CPropertyType::ReleaseInstance(ns);
    CBaseVariableType::ReleaseInstance(ns);
    // The local pointer still holds the released type, so its references can be read here. The
    // folder's entry for 62 and the type's own entry for 68 are gone.
    EXPECT_EQ(Count(*variableTypes, Organizes, false, Ns0(62)), 0);
    EXPECT_EQ(Count(*base, Organizes, true, Ns0(VariableTypesFolder)), 1);
    EXPECT_EQ(Count(*base, HasSubtype, false, Ns0(68)), 0);
}

// Three types go through the same checks. BaseVariableType is fetched with CurrentInstance, since
// making PropertyType has already made it.
TEST_F(TypeTest, VariableTypesAnswerTheirOwnAttributesAndRefuseWritingThem) {
    std::shared_ptr<IVariableType> property = CPropertyType::Instance(ns);
    std::shared_ptr<IVariableType> base = CBaseVariableType::CurrentInstance();
    std::shared_ptr<IVariableType> dataVariable = CBaseDataVariableType::Instance(ns);
    const struct {
        IVariableType* type;
        bool isAbstract;
    } cases[] = {{base.get(), true}, {property.get(), false}, {dataVariable.get(), false}};
    for (const auto& c : cases) {
        CDataValue value;
        // The answer to attribute 8 is compared with isAbstract, which is true for the base type
        // alone.
        c.type->ReadAttribute(8, 3, value);
        EXPECT_EQ(value.StatusCode, 0u);
        EXPECT_EQ(value.Value.GetBoolean(), c.isAbstract) << c.type->get_BrowseName().GetName();
        // Being valid and being writable are separate answers: all five ids are valid, yet a write
        // to each is refused.
        for (uint32_t attribute : {8u, 13u, 14u, 15u, 16u}) {
            EXPECT_TRUE(c.type->IsAttributeValid(attribute));
            EXPECT_EQ(c.type->WriteAttribute(attribute, CDataValue()), 0x80350000u) << attribute;
        }
        EXPECT_FALSE(c.type->IsAttributeValid(17));
        // The setter fails with a different status from the one WriteAttribute returns.
        EXPECT_EQ(StatusOf([&] { c.type->set_IsAbstract(false); }), 0x80400000u);
    }

    CDataValue rank;
    base->ReadAttribute(15, 2, rank);
    EXPECT_EQ(rank.Value.GetInt32(), 0);
    // Attribute 15 comes back with a server time and no source time, while attribute 13, read with
    // the same second argument, has a source time even though its value is empty.
    EXPECT_NE(DateTimeToTicks(rank.ServerTimestamp), 0);
    EXPECT_EQ(DateTimeToTicks(rank.SourceTimestamp), 0);
    CDataValue value;
    base->ReadAttribute(13, 2, value);
    EXPECT_TRUE(value.Value.IsEmpty());
    EXPECT_NE(DateTimeToTicks(value.SourceTimestamp), 0);
    CDataValue name;
    base->ReadAttribute(3, 3, name);
    EXPECT_EQ(name.Value.GetQualifiedName().GetName(), L"BaseVariableType");
}

TEST_F(TypeTest, APropertyIsLinkedUnderItsParentAlikeForDeclarationsAndInstances) {
    for (bool declaration : {true, false}) {
        auto record = PropertyRecord(parent->get_NodeId(), L"Count");
        auto made = CreateProperty<CSimpleVariable<uint32_t>>(*record, ns, declaration);
        // The record asks for no id, so the namespace picks one and the test must read it back.
        // Both rounds share one parent; counting by this id keeps the first round's property out
        // of the second round's count.
        const CNodeId id = made->get_NodeId();
        EXPECT_EQ(ns->FindNode(id), std::shared_ptr<INode>(made));
        EXPECT_EQ(Count(*parent, HasProperty, false, id), 1);
        const std::list<CReferenceNode> references = made->GetReferences();
        // Exactly two references are allowed, the type definition and the way back to the parent.
        // A modelling rule is not the creator's work even for a declaration:
        // TestBaseType::CreateTypeMembers adds it afterwards.
        ASSERT_EQ(references.size(), 2u) << declaration;
        EXPECT_EQ(Count(*made, HasTypeDefinition, false, Ns0(68)), 1);
        EXPECT_EQ(Count(*made, HasProperty, true, parent->get_NodeId()), 1);
        EXPECT_EQ(made->get_BrowseName().GetName(), L"Count");
        EXPECT_EQ(made->get_DataType(), Ns0(7));
    }
}

TEST_F(TypeTest, OnlyAggregatingAndOrganizingParentsGetTheWayBack) {
    const struct {
        uint32_t referenceType;
        int inverse;
    } cases[] = {{HasProperty, 1}, {HasComponent, 1}, {Organizes, 1}, {HasNotifier, 0}, {HasTypeDefinition, 0}};
    for (const auto& c : cases) {
        auto record = PropertyRecord(parent->get_NodeId(), L"Child", 0, c.referenceType);
        auto made = CreateProperty<CSimpleVariable<uint32_t>>(*record, ns, false);
        // The parent gets its forward reference in all five cases; only the inverse one depends on
        // the type. HasNotifier, for example, gives 1 here and 0 in the next check.
        EXPECT_EQ(Count(*parent, c.referenceType, false, made->get_NodeId()), 1) << c.referenceType;
        EXPECT_EQ(Count(*made, c.referenceType, true, parent->get_NodeId()), c.inverse) << c.referenceType;
    }
    // A parent the namespace does not know gives no reference at all.
    auto orphan = CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(Ns0(4999), L"Orphan"), ns, false);
    // The one reference left is the type definition; the variable is still made and registered.
    EXPECT_EQ(orphan->GetReferences().size(), 1u);
    EXPECT_TRUE(Registered(orphan->get_NodeId()));
}

// A string value is given to a Boolean variable. The record asks for id 6000 because the throwing
// call returns no node whose id could be looked up.
TEST_F(TypeTest, AValueOfAnotherTypeLeavesNoPropertyBehind) {
    CAddVariable record(parent->get_NodeId(), Ns0(HasProperty), 0, 6000, 0, L"Enabled", L"", L"", L"", L"", 0, 3, -1.0,
                        false);
    record.Attributes().Value.SetString(L"yes");
    record.Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
    EXPECT_THROW(CreateProperty<CSimpleVariable<bool>>(record, ns, false), CInvalidTypeException);
    EXPECT_FALSE(Registered(Ns0(6000)));
    // The parent starts without references, so an empty list shows that the failed creation did
    // not link it.
    EXPECT_TRUE(parent->GetReferences().empty());
}

TEST_F(TypeTest, DetachInstanceRemovesTheParentsReferenceOnlyWhenAsked) {
    std::shared_ptr<CPropertyType> type = CPropertyType::Instance(ns);
    for (bool detach : {false, true}) {
        auto made = CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(parent->get_NodeId(), L"P"), ns, false);
        // The variable loses its own references in both rounds, but the flag decides about the
        // parent's: with false the parent still points at it, with true it does not. Neither round
        // unregisters the node.
        type->DetachInstance(ns, made, detach);
        EXPECT_TRUE(made->GetReferences().empty());
        EXPECT_EQ(Count(*parent, HasProperty, false, made->get_NodeId()), detach ? 0 : 1);
        EXPECT_TRUE(Registered(made->get_NodeId()));
    }
    auto removed = CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(parent->get_NodeId(), L"R"), ns, false);
    // Unlike DetachInstance, this also takes the node out of the namespace.
    type->RemoveInstance(ns, removed, true, true);
    EXPECT_FALSE(Registered(removed->get_NodeId()));
    EXPECT_EQ(Count(*parent, HasProperty, false, removed->get_NodeId()), 0);
    // Only variables are removed by a variable type.
    type->RemoveInstance(ns, parent, true, true);
    // The parent is an object, so the call above leaves it registered.
    EXPECT_TRUE(Registered(parent->get_NodeId()));
}

TEST_F(TypeTest, ADataVariableIsOfBaseDataVariableType) {
    auto record = PropertyRecord(parent->get_NodeId(), L"Level", 0, HasComponent);
    auto made = CreateDataVariable<CSimpleVariable<double>>(*record, ns, false);
    EXPECT_EQ(Count(*made, HasTypeDefinition, false, Ns0(63)), 1);
    EXPECT_EQ(Count(*made, HasComponent, true, parent->get_NodeId()), 1);
    // Nothing here asked for the type by name; CreateDataVariable made it, and its supertype with
    // it.
    std::shared_ptr<CBaseDataVariableType> type = CBaseDataVariableType::CurrentInstance();
    ASSERT_TRUE(type);
    EXPECT_EQ(Count(*CBaseVariableType::CurrentInstance(), HasSubtype, false, Ns0(63)), 1);
    // Its own instances are plain variables.
    auto plain = static_cast<IType&>(*type).CreateInstance(*record, ns, false);
    // The same record serves for a second node, as it carries no id of its own. The cast shows
    // that the type made a CVariable.
    EXPECT_NE(std::dynamic_pointer_cast<CVariable>(plain), nullptr);
    EXPECT_EQ(Count(*plain, HasTypeDefinition, false, Ns0(63)), 1);
    // The framework's variable types make none.
    EXPECT_EQ(static_cast<IType&>(*CPropertyType::Instance(ns)).CreateInstance(*record, ns, false), nullptr);
    // A plain variable answers BaseVariableType as its type definition.
    EXPECT_EQ(made->GetTypeDefinition(), std::shared_ptr<IType>(CBaseVariableType::CurrentInstance()));
}

// Every kind of value class goes through both creators.
template <class V>
class CreatorTest : public TypeTest {};
using ValueClasses = ::testing::Types<CSimpleVariable<bool>, CSimpleVariable<std::wstring>, CSimpleVariable<int32_t>,
                                      CArrayVariable<std::wstring>, CEncodeableVariable<CRange>,
                                      CEncodeableArrayVariable<CArgument>, CEnumVariable, CVariable>;
// Runs the test below once for each of the eight classes, each time with a new fixture.
TYPED_TEST_SUITE(CreatorTest, ValueClasses);

// Members are reached through this-> or TypeTest:: because the base class depends on the template
// parameter, and plain names would not be found there.
TYPED_TEST(CreatorTest, MakesARegisteredVariableOfTheType) {
    CAddVariable record(this->parent->get_NodeId(), Ns0(HasProperty), 0, 0, 0, L"Value", L"", L"", L"", L"", 0, 3, -1.0,
                        false);
    std::shared_ptr<TypeParam> property = CreateProperty<TypeParam>(record, this->ns, true);
    // This reuses the record, HasProperty reference included, yet the type definition becomes 63
    // and not 68: the creator chooses it, not the reference type.
    std::shared_ptr<TypeParam> variable = CreateDataVariable<TypeParam>(record, this->ns, false);
    EXPECT_EQ(TypeTest::Count(*property, HasTypeDefinition, false, Ns0(68)), 1);
    EXPECT_EQ(TypeTest::Count(*variable, HasTypeDefinition, false, Ns0(63)), 1);
    EXPECT_TRUE(this->Registered(property->get_NodeId()));
    EXPECT_TRUE(this->Registered(variable->get_NodeId()));
}

}  // namespace
}  // namespace Opc::Ua::test
