// Instances made from a type: the set-up steps in their order, the children
// each class of the chain adds, child records the item carries, the child
// lookup, and the default type definitions of plain objects.
#include <gtest/gtest.h>

#include "tests/uasdk/model/TypeTestSupport.h"

namespace Opc::Ua::test {
namespace {

// Makes a plain item under the given parent, by HasComponent and with no child records of its own.
// The tests find the node again under Ns0(id), so each item made within one test needs a different
// id.
std::unique_ptr<CAddObject> ObjectRecord(const CNodeId& parent, uint32_t id) {
    return std::make_unique<CAddObject>(parent, Ns0(HasComponent), 0, id, 0, L"Thing", L"", L"", L"", L"", 0, 0);
}

// Only the first step depends on the flag, and only the most derived class logs it. Both later
// steps then run base class first, so a derived class can count on its base's children being
// there.
TEST_F(TypeTest, CreateInstanceRunsTheChildrenStepOfTheFlagThenOnInstanceCreatedUpThenDown) {
    std::shared_ptr<TestSubType> type = TestSubType::Instance(ns);
    const struct {
        bool declaration;
        const wchar_t* step;
    } cases[] = {{true, L"TestSubType.CreateDeclarationChildren"}, {false, L"TestSubType.CreateChildren"}};
    // Raised before use, so the two passes make nodes 6001 and 6002 and the second does not meet
    // the first one's registration.
    uint32_t id = 6000;
    for (const auto& c : cases) {
        // Emptied on each pass; otherwise the second comparison would still hold the five entries
        // of the first.
        SetUpLog().clear();
        auto record = ObjectRecord(parent->get_NodeId(), ++id);
        // The cast selects the interface's CreateInstance. TestSubType also has a static creator
        // of that name, which would be chosen without it.
        std::shared_ptr<INode> made = static_cast<IType&>(*type).CreateInstance(*record, ns, c.declaration);
        ASSERT_NE(std::dynamic_pointer_cast<TestSub>(made), nullptr);
        EXPECT_EQ(SetUpLog(),
                  (std::vector<std::wstring>{c.step, L"TestBaseType.AddChildren", L"TestSubType.AddChildren",
                                             L"TestBaseType.OnInstanceCreated", L"TestSubType.OnInstanceCreated"}));
        EXPECT_EQ(ns->FindNode(Ns0(id)), made);
        EXPECT_EQ(Count(*made, HasTypeDefinition, false, Ns0(7001)), 1);
        // The link to the parent is checked from both ends: a forward reference at the parent
        // here, the inverse one at the new node next.
        EXPECT_EQ(Count(*parent, HasComponent, false, Ns0(id)), 1);
        EXPECT_EQ(Count(*made, HasComponent, true, parent->get_NodeId()), 1);
    }
}

TEST_F(TypeTest, EachClassOfTheChainAddsItsChildrenOnceAndOptionalOnesOnlyByRule) {
    std::shared_ptr<TestSubType> type = TestSubType::Instance(ns);
    auto record = ObjectRecord(parent->get_NodeId(), 6001);
    auto made = std::dynamic_pointer_cast<TestSub>(static_cast<IType&>(*type).CreateInstance(*record, ns, false));
    ASSERT_TRUE(made && made->a);
    // A (Mandatory, from the base class) once; B (Optional) not at all.
    int properties = 0;
    // Counts forward HasProperty references whatever their target, so a second A under another id
    // would raise the sum to 2 and be noticed.
    for (const CReferenceNode& reference : made->GetReferences())
        properties += reference.ReferenceTypeId == Ns0(HasProperty) && !reference.IsInverse;
    EXPECT_EQ(properties, 1);
    EXPECT_EQ(made->b, nullptr);
    EXPECT_EQ(made->a->get_BrowseName().GetName(), L"A");
    EXPECT_EQ(Count(*made->a, HasProperty, true, Ns0(6001)), 1);
    EXPECT_EQ(made->GetTypeDefinition(), std::shared_ptr<IType>(type));
    // Through the event interface alike: the most derived class's type.
    EXPECT_EQ(static_cast<IEvent&>(*made).get_Type(), std::shared_ptr<IType>(type));

    // The rows cover a child that was made, one the class knows but did not make, an unknown name
    // and an empty name. The last three must all give null rather than throw.
    const struct {
        const wchar_t* name;
        std::shared_ptr<INode> expected;
    } children[] = {{L"A", made->a}, {L"B", nullptr}, {L"Z", nullptr}, {L"", nullptr}};
    for (const auto& c : children)
        EXPECT_EQ(made->GetChild(c.name), c.expected) << c.name;

    // The type's own declaration of B asking for it makes it.
    type->declarationB->AddReference(Ns0(HasModellingRule), false, Ns0(Mandatory));
    // The rule is read from the declaration while the instance is being made, so the reference
    // just added takes effect with the same type object that left B out of 6001.
    auto second = std::dynamic_pointer_cast<TestSub>(
        static_cast<IType&>(*type).CreateInstance(*ObjectRecord(parent->get_NodeId(), 6002), ns, false));
    ASSERT_TRUE(second && second->b);
    EXPECT_EQ(second->GetChild(L"B"), second->b);
}

TEST_F(TypeTest, TheClassesOwnCreatorMakesItsTypeAndHandsOutItsInstanceClass) {
    auto record = ObjectRecord(parent->get_NodeId(), 6005);
    // No type instance is asked for beforehand: the creator has to make it, which the
    // CurrentInstance check below confirms. The result is already a TestSub, so no cast is needed.
    std::shared_ptr<TestSub> made = TestSubType::CreateInstance(*record, ns, false);
    ASSERT_TRUE(made);
    EXPECT_TRUE(TestSubType::CurrentInstance());
    EXPECT_EQ(Count(*made, HasTypeDefinition, false, Ns0(7001)), 1);
    // The base class's creator makes a node of its own type.
    std::shared_ptr<TestBase> base = TestBaseType::CreateInstance(*ObjectRecord(parent->get_NodeId(), 6006), ns, false);
    // Has to come before the cast check, because a null base would also give a null TestSub and
    // pass there.
    ASSERT_TRUE(base);
    EXPECT_EQ(std::dynamic_pointer_cast<TestSub>(base), nullptr);
    EXPECT_EQ(Count(*base, HasTypeDefinition, false, Ns0(7000)), 1);
}

TEST_F(TypeTest, AChildRecordTheItemCarriesIsUsedUnderTheNewNode) {
    std::shared_ptr<TestBaseType> type = TestBaseType::Instance(ns);
    auto record = ObjectRecord(parent->get_NodeId(), 6010);
    // Made for another parent: the set-up points it at the new node.
    record->AddChildRecord(std::shared_ptr<CAddNodesItem>(PropertyRecord(Ns0(4999), L"A", 6011)));
    // A must take the id of the carried record, 6011, and its inverse reference must lead to 6010
    // instead of the 4999 the record was made with.
    auto made = std::dynamic_pointer_cast<TestBase>(static_cast<IType&>(*type).CreateInstance(*record, ns, false));
    ASSERT_TRUE(made && made->a);
    EXPECT_EQ(made->a->get_NodeId(), Ns0(6011));
    EXPECT_EQ(Count(*made->a, HasProperty, true, Ns0(6010)), 1);
    EXPECT_EQ(Count(*made, HasProperty, false, Ns0(6011)), 1);
}

TEST_F(TypeTest, ChildrenOfADeclarationAreNamedByTheTypesMap) {
    std::shared_ptr<TestSubType> type = TestSubType::Instance(ns);
    // The key is a path joined by underscores, here ending in the item's name Thing and the
    // child's name A. The scope receives a pointer to this map, so the map is declared first and
    // is destroyed last.
    SymbolicNameMap names{{L"Parent_Thing_A", 6501}};
    CPositionScope position(*ns, parent, &names);
    CAddObject record(parent->get_NodeId(), Ns0(HasComponent), 0, 6500, 0, L"Thing", L"", L"", L"", L"", 0, 0);
    auto made = std::dynamic_pointer_cast<TestSub>(static_cast<IType&>(*type).CreateInstance(record, ns, true));
    ASSERT_TRUE(made && made->a);
    EXPECT_EQ(made->a->get_NodeId(), Ns0(6501));
}

TEST_F(TypeTest, RemoveInstanceUnlinksAndUnregistersObjectsOnly) {
    std::shared_ptr<TestSubType> type = TestSubType::Instance(ns);
    auto record = ObjectRecord(parent->get_NodeId(), 6020);
    // This pointer keeps the node alive after its removal, which is why its references can still
    // be read once the namespace no longer finds it.
    std::shared_ptr<INode> made = static_cast<IType&>(*type).CreateInstance(*record, ns, false);
    SetUpLog().clear();
    type->RemoveInstance(ns, made, true, true);
    // The most derived class's children go first.
    EXPECT_EQ(SetUpLog(),
              (std::vector<std::wstring>{L"TestSubType.DeleteOwnChildren", L"TestBaseType.DeleteOwnChildren"}));
    EXPECT_FALSE(Registered(Ns0(6020)));
    EXPECT_EQ(Count(*parent, HasComponent, false, Ns0(6020)), 0);
    EXPECT_TRUE(made->GetReferences().empty());
    // A variable is not an instance of an object type.
    auto variable = CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(parent->get_NodeId(), L"V"), ns, false);
    // The call has to leave a variable alone without throwing, and the node stays registered.
    type->RemoveInstance(ns, variable, true, true);
    EXPECT_TRUE(Registered(variable->get_NodeId()));
}

TEST_F(TypeTest, PlainObjectsAreOfBaseObjectTypeOnceItExists) {
    CAddObject record(parent->get_NodeId(), Ns0(Organizes), 0, 6030, 0, L"Plain", L"", L"", L"", L"", 0, 0);
    // Without the type node both creators must fail with the same status. They must also leave
    // nothing behind under 6030, since the same record is used again below.
    EXPECT_EQ(StatusOf([&] { CBaseObjectType::CreateInstance(record, ns, false); }), 0x80AF0000u);
    EXPECT_EQ(StatusOf([&] { CFolderType::CreateInstance(record, ns, false); }), 0x80AF0000u);
    EXPECT_FALSE(Registered(Ns0(6030)));

    std::shared_ptr<CBaseObjectType> root = CBaseObjectType::Instance(ns);
    std::shared_ptr<IObject> plain = CBaseObjectType::CreateInstance(record, ns, false);
    ASSERT_TRUE(plain);
    EXPECT_NE(std::dynamic_pointer_cast<CObject>(plain), nullptr);
    EXPECT_EQ(Count(*plain, HasTypeDefinition, false, Ns0(58)), 1);
    EXPECT_EQ(Count(*plain, Organizes, true, parent->get_NodeId()), 1);
    EXPECT_EQ(plain->GetTypeDefinition(), std::shared_ptr<IType>(root));

    CDataValue value;
    root->ReadAttribute(8, 3, value);
    EXPECT_TRUE(value.Value.GetBoolean());
    // The type node refuses to have its abstract flag changed, and refuses both ways of calling a
    // method on it, all with one status.
    EXPECT_EQ(StatusOf([&] { root->set_IsAbstract(false); }), 0x80400000u);
    BuiltInArray<CVariant> out;
    EXPECT_EQ(StatusOf([&] { root->CallTypeMethod(CQualifiedName(0, L"Start"), {}, out); }), 0x80400000u);
    EXPECT_EQ(StatusOf([&] { root->CallMethod(plain, CQualifiedName(0, L"Start"), {}, out); }), 0x80400000u);

    CBaseObjectType::ReleaseInstance(ns);
    // The local root still owns the type object here, so the null answer comes from the release
    // itself and not from the object having been destroyed.
    EXPECT_EQ(plain->GetTypeDefinition(), nullptr);
}

}  // namespace
}  // namespace Opc::Ua::test
