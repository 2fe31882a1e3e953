// The life of the type singletons: made on first use after their super
// types and linked into the hierarchy once, released once, made again with
// the same maps; the factory hook; FolderType's late registration; and a
// failing Initialize that leaves nothing behind.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/uasdk/model/TypeTestSupport.h"
#include "uasdk/nodes/RegistrationPosition.h"

namespace Opc::Ua::test {
namespace {

// Takes small chains of types through Instance, CurrentInstance and ReleaseInstance and checks the
// namespace after each step. A class holds its instance, its factory hook and its maps in static
// members, so these outlast any one namespace and must be released with the namespace in which the
// nodes were registered. Links are mostly checked from both ends, since each node keeps its own
// half of a reference. AsNode converts a typed pointer to an INode pointer, so that the
// comparisons with FindNode are about identity.
std::shared_ptr<INode> AsNode(const std::shared_ptr<INode>& node) { return node; }

TEST_F(TypeTest, InstanceMakesTheSuperTypesFirstAndLinksEachTypeOnce) {
    std::shared_ptr<TestSubType> sub = TestSubType::Instance(ns);
    std::shared_ptr<TestBaseType> base = TestBaseType::CurrentInstance();
    std::shared_ptr<CBaseObjectType> root = CBaseObjectType::CurrentInstance();
    ASSERT_TRUE(base && root);
    // Asking for the sub type alone must have registered all three types of the chain.
    EXPECT_EQ(ns->FindNode(Ns0(58)), AsNode(root));
    EXPECT_EQ(ns->FindNode(Ns0(7000)), AsNode(base));
    EXPECT_EQ(ns->FindNode(Ns0(7001)), AsNode(sub));

    // The root hangs under its folder, the others under their super type.
    EXPECT_EQ(Count(*objectTypes, Organizes, false, Ns0(58)), 1);
    EXPECT_EQ(Count(*root, Organizes, true, Ns0(ObjectTypesFolder)), 1);
    EXPECT_EQ(Count(*root, HasSubtype, false, Ns0(7000)), 1);
    EXPECT_EQ(Count(*base, HasSubtype, true, Ns0(58)), 1);
    EXPECT_EQ(Count(*base, HasSubtype, false, Ns0(7001)), 1);
    EXPECT_EQ(Count(*sub, HasSubtype, true, Ns0(7000)), 1);
    EXPECT_EQ(Count(*base, Organizes, true, Ns0(ObjectTypesFolder)) + Count(*sub, Organizes, true, Ns0(88)), 0);
    EXPECT_EQ(Count(*objectTypes, Organizes, false, Ns0(7000)) + Count(*objectTypes, Organizes, false, Ns0(7001)), 0);

    // Each type's declarations took their ids from its own map.
    EXPECT_EQ(base->declarationA->get_NodeId(), Ns0(7101));
    EXPECT_EQ(sub->declarationB->get_NodeId(), Ns0(7202));
    EXPECT_EQ(Count(*sub, HasProperty, false, Ns0(7202)), 1);
    // A registration position is opened on the node manager while a type is set up; it must be
    // closed again when Instance returns.
    EXPECT_FALSE(IsPositionOpen(*nodeMgt));

    // A second call hands out the same node and touches no namespace.
    auto other = std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    // This manager has neither folders nor types. Instance must return the existing node before it
    // looks anything up or registers anything here.
    other->set_NamespaceIndex(0);
    EXPECT_EQ(TestSubType::Instance(other), sub);
    EXPECT_EQ(other->TryFindNode(Ns0(7001)), nullptr);
    EXPECT_EQ(Count(*base, HasSubtype, false, Ns0(7001)), 1);
}

TEST_F(TypeTest, TheChainIsRegisteredRootFirstEachTypeBeforeItsMembers) {
    auto model = std::make_shared<RecordingModel>();
    // The root types need their folders, so these are put into the model before the first type is
    // made.
    model->Add(objectTypes);
    model->Add(variableTypes);
    TestSubType::Instance(model);
    std::vector<std::wstring> registered;
    for (const std::wstring& call : model->calls())
        if (call.rfind(L"Register ", 0) == 0)
            registered.push_back(call.substr(9));
    // Property A needs PropertyType, so the variable types are made in the middle of
    // TestBaseType's setup, after that type is registered and before A is. B finds PropertyType
    // already made.
    EXPECT_EQ(registered, (std::vector<std::wstring>{L"BaseObjectType", L"TestBaseType", L"BaseVariableType",
                                                     L"PropertyType", L"A", L"TestSubType", L"B"}));
    // The nodes live in this model and not in the fixture's namespace, so they are released here,
    // sub types before their super types.
    TestSubType::ReleaseInstance(model);
    TestBaseType::ReleaseInstance(model);
    CPropertyType::ReleaseInstance(model);
    CBaseVariableType::ReleaseInstance(model);
    CBaseObjectType::ReleaseInstance(model);
}

TEST_F(TypeTest, IsSubtypeOfFollowsTheChainUp) {
    std::shared_ptr<TestSubType> sub = TestSubType::Instance(ns);
    // Registers FolderType (61), so that the case tests a real sibling below BaseObjectType and
    // not just an unknown id.
    CFolderType::Instance(ns, true);
    const struct {
        uint32_t id;
        // A type counts as a subtype of itself, hence true for 7001. 7202 is the id of a
        // declaration of the type and not part of the chain.
        bool expected;
    } cases[] = {{7001, true}, {7000, true}, {58, true}, {61, false}, {7202, false}};
    for (const auto& c : cases)
        EXPECT_EQ(sub->IsSubtypeOf(Ns0(c.id)), c.expected) << c.id;
    EXPECT_FALSE(TestBaseType::CurrentInstance()->IsSubtypeOf(Ns0(7001)));
}

TEST_F(TypeTest, ReleaseUninitialisesOnceAndLeavesTheRootsOwnOrganizes) {
    std::shared_ptr<TestSubType> sub = TestSubType::Instance(ns);
    std::shared_ptr<TestBaseType> base = TestBaseType::CurrentInstance();
    std::shared_ptr<CBaseObjectType> root = CBaseObjectType::CurrentInstance();
    // Drops the entries written while the types were made, so that the log shows the releases
    // alone.
    SetUpLog().clear();

    TestSubType::ReleaseInstance(ns);
    // The second call finds no instance, so the log must still hold a single entry.
    TestSubType::ReleaseInstance(ns);
    EXPECT_EQ(SetUpLog(), std::vector<std::wstring>{L"Uninitialize TestSubType"});
    EXPECT_EQ(TestSubType::CurrentInstance(), nullptr);
    EXPECT_FALSE(Registered(Ns0(7001)));
    EXPECT_EQ(Count(*base, HasSubtype, false, Ns0(7001)), 0);
    EXPECT_EQ(Count(*sub, HasSubtype, true, Ns0(7000)), 0);
    // The holder's copy lives on; its declarations stay where they are.
    EXPECT_EQ(sub->get_NodeId(), Ns0(7001));
    EXPECT_TRUE(Registered(Ns0(7202)));

    CBaseObjectType::ReleaseInstance(ns);
    EXPECT_EQ(Count(*objectTypes, Organizes, false, Ns0(58)), 0);
    // Only the folder's half of the link is removed. The released root keeps its own inverse
    // reference, unlike the sub type above, which loses both halves.
    EXPECT_EQ(Count(*root, Organizes, true, Ns0(ObjectTypesFolder)), 1);
    EXPECT_EQ(base->GetSuperType(), nullptr);
    EXPECT_EQ(CBaseObjectType::CurrentInstance(), nullptr);
}

TEST_F(TypeTest, ReleasingANeverMadeClassOnlyDropsItsHook) {
    // This hook yields no node, so an attempt to make the type during the release could not go
    // unnoticed.
    TestSubType::TypeFactoryHook = []() -> std::shared_ptr<IType> { return {}; };
    TestSubType::ReleaseInstance(ns);
    CBaseVariableType::ReleaseInstance(ns);
    EXPECT_EQ(TestSubType::TypeFactoryHook, nullptr);
    EXPECT_TRUE(SetUpLog().empty());
    EXPECT_EQ(TestSubType::CurrentInstance(), nullptr);
    // Releasing a sub type must not bring its super type into being either.
    EXPECT_EQ(TestBaseType::CurrentInstance(), nullptr);
    EXPECT_EQ(Count(*objectTypes, Organizes, false, Ns0(58)), 0);
}

TEST_F(TypeTest, AfterReleaseInstanceMakesANewNodeWithTheSameMaps) {
    std::shared_ptr<TestSubType> first = TestSubType::Instance(ns);
    // The maps are copied, because they are static and will be filled again by the second Instance
    // call.
    const SymbolicNameMap symbols = TestSubType::SymbolicNameMap;
    const auto accessors = TestSubType::ChildAccessorMap;
    const int fills = TestBaseType::fills;
    TestSubType::ReleaseInstance(ns);
    TestBaseType::ReleaseInstance(ns);

    std::shared_ptr<TestSubType> second = TestSubType::Instance(ns);
    // `first` is still held, so the new node cannot have been given the same address.
    EXPECT_NE(second, first);
    // The fill function runs once more with the new instance. It writes the same keys again, which
    // is why the maps below compare equal.
    EXPECT_EQ(TestBaseType::fills, fills + 1);
    EXPECT_EQ(TestSubType::SymbolicNameMap, symbols);
    EXPECT_EQ(TestSubType::ChildAccessorMap, accessors);
    EXPECT_EQ(ns->FindNode(Ns0(7001)), AsNode(second));
    EXPECT_EQ(second->declarationB->get_NodeId(), Ns0(7202));
    EXPECT_EQ(second->GetSuperType(), std::shared_ptr<IType>(TestBaseType::CurrentInstance()));
}

TEST_F(TypeTest, AFactoryHookMakesTheNodeAndANodeOfAnotherClassIsRefused) {
    TestSubType::TypeFactoryHook = []() -> std::shared_ptr<IType> {
        return TypeSingleton::Construct<CBaseObjectType>();
    };
    // 0x80740000 is BadTypeMismatch: the node the hook returns must be of the class that was asked
    // for. The refused node is neither kept by the class nor registered.
    EXPECT_EQ(StatusOf([&] { TestSubType::Instance(ns); }), 0x80740000u);
    EXPECT_EQ(TestSubType::CurrentInstance(), nullptr);
    EXPECT_FALSE(Registered(Ns0(7001)));

    TestSubType::TypeFactoryHook = []() -> std::shared_ptr<IType> {
        SetUpLog().push_back(L"hook");
        return TypeSingleton::Construct<TestSubType>();
    };
    std::shared_ptr<TestSubType> made = TestSubType::Instance(ns);
    // One entry shows that the hook ran, and that it ran only once.
    EXPECT_EQ(SetUpLog(), std::vector<std::wstring>{L"hook"});
    EXPECT_EQ(ns->FindNode(Ns0(7001)), AsNode(made));
    TestSubType::ReleaseInstance(ns);
    EXPECT_EQ(TestSubType::TypeFactoryHook, nullptr);
}

TEST_F(TypeTest, FolderTypeIsMadeFirstAndRegisteredOnceWhenAsked) {
    // With false the type is made but neither registered nor linked, and its super type is not
    // made, so this works before BaseObjectType exists.
    std::shared_ptr<CFolderType> made = CFolderType::Instance(ns, false);
    ASSERT_TRUE(made);
    EXPECT_FALSE(CFolderType::IsRegistered());
    EXPECT_FALSE(Registered(Ns0(61)));
    EXPECT_EQ(CBaseObjectType::CurrentInstance(), nullptr);

    // The standard folders are FolderType instances made at this point.
    CAddObject record(parent->get_NodeId(), Ns0(Organizes), 0, 85, 0, L"Objects", L"", L"", L"", L"", 0, 0);
    // The folder gets its type definition 61 although no node with that id can be found in the
    // namespace yet.
    std::shared_ptr<CFolder> objects = CFolderType::CreateInstance(record, ns, false);
    ASSERT_TRUE(objects);
    EXPECT_EQ(ns->FindNode(Ns0(85)), AsNode(objects));
    EXPECT_EQ(Count(*objects, HasTypeDefinition, false, Ns0(61)), 1);
    EXPECT_EQ(objects->GetTypeDefinition(), std::shared_ptr<IType>(made));

    // The super type has to exist before the late registration, which links FolderType below it.
    // The two calls that follow must leave just one such link.
    std::shared_ptr<CBaseObjectType> root = CBaseObjectType::Instance(ns);
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(CFolderType::Instance(ns, true), made);
    EXPECT_TRUE(CFolderType::IsRegistered());
    EXPECT_EQ(ns->FindNode(Ns0(61)), AsNode(made));
    EXPECT_EQ(Count(*root, HasSubtype, false, Ns0(61)), 1);
    EXPECT_EQ(Count(*made, HasSubtype, true, Ns0(58)), 1);

    CFolderType::ReleaseInstance(ns);
    EXPECT_FALSE(Registered(Ns0(61)));
    EXPECT_EQ(Count(*root, HasSubtype, false, Ns0(61)), 0);
    // After the release the folder no longer finds its type, even though `made` still holds the
    // node.
    EXPECT_EQ(objects->GetTypeDefinition(), nullptr);

    // With true from the start, a single call makes, registers and links the new instance.
    std::shared_ptr<CFolderType> again = CFolderType::Instance(ns, true);
    EXPECT_NE(again, made);
    EXPECT_EQ(ns->FindNode(Ns0(61)), AsNode(again));
    EXPECT_EQ(Count(*root, HasSubtype, false, Ns0(61)), 1);
}

TEST_F(TypeTest, ReleasingAnUnregisteredFolderTypeTouchesNoNamespace) {
    std::shared_ptr<CFolderType> made = CFolderType::Instance(ns, false);
    // Nothing to find: the folder it would look into is gone.
    ns->Unregister(objectTypes);
    // An instance that was never registered has no link to undo, so the release must only clear
    // the class's pointer and look up nothing.
    CFolderType::ReleaseInstance(ns);
    EXPECT_EQ(CFolderType::CurrentInstance(), nullptr);
    EXPECT_NE(CFolderType::Instance(ns, false), made);
}

// An object type whose member creation fails after its first declaration
// while `fail` is set.
class FailingType : public tTypeClass<FailingType, CBaseObjectType, void> {
public:
    FailingType() : tTypeClass(0, 7300, 0, L"FailingType", L"", L"", L"", L"", 0) {}
    // Static because the node is created inside Instance, so the test has no object to set it on
    // beforehand.
    static inline bool fail = true;
    // The key is the type's name and the member's name joined by an underscore; it gives the
    // property X the id 7301.
    static void FillSymbolicNameMap() { SymbolicNameMap[L"FailingType_X"] = 7301; }
    void CreateTypeMembers(const std::shared_ptr<INodeMgt>& ns) override {
        // The property is made before the exception is thrown, so that the failed setup has a
        // member to take back as well as the type.
        x = CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(get_NodeId(), L"X"), ns, true);
        if (fail)
            throw std::runtime_error("member creation failed");
    }
    std::shared_ptr<INode> x;
};

TEST_F(TypeTest, AFailingInitializeLeavesNothingRegisteredAndARetryWorks) {
    // Made in advance, so that the root is not part of the failing call and its references can be
    // counted afterwards.
    std::shared_ptr<CBaseObjectType> root = CBaseObjectType::Instance(ns);
    FailingType::fail = true;
    EXPECT_THROW(FailingType::Instance(ns), std::runtime_error);
    EXPECT_EQ(FailingType::CurrentInstance(), nullptr);
    EXPECT_FALSE(Registered(Ns0(7300)));
    // X had already been created when the exception came, so its absence shows that the members
    // are taken back too.
    EXPECT_FALSE(Registered(Ns0(7301)));
    EXPECT_EQ(Count(*root, HasSubtype, false, Ns0(7300)), 0);
    // An exception must close the position as well, or the retry would start inside the one left
    // over.
    EXPECT_FALSE(IsPositionOpen(*nodeMgt));

    FailingType::fail = false;
    std::shared_ptr<FailingType> made = FailingType::Instance(ns);
    EXPECT_EQ(ns->FindNode(Ns0(7300)), AsNode(made));
    EXPECT_EQ(ns->FindNode(Ns0(7301)), made->x);
    EXPECT_EQ(Count(*root, HasSubtype, false, Ns0(7300)), 1);
    // The fixture cannot know this class, which is local to this file, so the test releases it
    // itself.
    FailingType::ReleaseInstance(ns);
}

TEST_F(TypeTest, ARootWithoutItsFolderIsNotKeptAndARetryWorks) {
    ns->Unregister(variableTypes);
    // 0x80340000 is BadNodeIdUnknown: the root type cannot find the VariableTypes folder it has to
    // hang under.
    EXPECT_EQ(StatusOf([&] { CBaseVariableType::Instance(ns); }), 0x80340000u);
    EXPECT_EQ(CBaseVariableType::CurrentInstance(), nullptr);
    EXPECT_FALSE(Registered(Ns0(62)));
    // Its subtype does not come into being either.
    EXPECT_EQ(StatusOf([&] { CPropertyType::Instance(ns); }), 0x80340000u);
    EXPECT_EQ(CPropertyType::CurrentInstance(), nullptr);

    ns->Register(variableTypes);
    // Making PropertyType makes its super type along the way. The counts of 1 below show that the
    // two failed attempts left no link behind.
    std::shared_ptr<CPropertyType> property = CPropertyType::Instance(ns);
    std::shared_ptr<CBaseVariableType> base = CBaseVariableType::CurrentInstance();
    ASSERT_TRUE(base);
    EXPECT_EQ(Count(*variableTypes, Organizes, false, Ns0(62)), 1);
    EXPECT_EQ(Count(*base, Organizes, true, Ns0(VariableTypesFolder)), 1);
    EXPECT_EQ(Count(*base, HasSubtype, false, Ns0(68)), 1);
}

}  // namespace
}  // namespace Opc::Ua::test
