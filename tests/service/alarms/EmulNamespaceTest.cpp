// The two node classes of the emulated model: the namespace that keeps a
// server URI's types and the type node of a server's event type.
#include <gtest/gtest.h>

#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/EmulNamespace.h"
#include "service/alarms/EmulSubType.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/nodes/IType.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::CNodeId;
using Opc::Ua::IObjectType;

// Checks a namespace and its type nodes first on their own, then linked into the model. The early
// cases create their nodes directly and never call AddNamespace, so they set the index by hand.
// The last case takes its index from the model and adds references to standard nodes, which would
// stay for later cases, so it runs in a process of its own.
const std::wstring U = L"urn:pexol:test:emulated-namespace";

TEST(EmulNamespace, KeepsItsUriAndTheFirstIndexItIsGiven) {
    auto model = CEmulInfoModel::GetInstance();
    auto ns = CEmulNamespace::Create(model, U);
    EXPECT_EQ(ns->get_NamespaceUri(), U);
    // The value read before an index has been set.
    EXPECT_EQ(ns->get_NamespaceIndex(), 0xFFFF);
    ns->set_NamespaceIndex(1);
    // Has no effect: the first index stays, and with it the node ids built on it.
    ns->set_NamespaceIndex(2);
    EXPECT_EQ(ns->get_NamespaceIndex(), 1);
    EXPECT_EQ(ns->GetNamespaceIndex(U), 1);
    // Other URIs are the model's to answer.
    EXPECT_EQ(ns->GetNamespaceIndex(Opc::Ua::OpcUaNamespaceUri), 0);
}

TEST(EmulNamespace, FindsOnlyWhatWasRegisteredAndHandsOtherNamespacesToTheModel) {
    auto model = CEmulInfoModel::GetInstance();
    auto ns = CEmulNamespace::Create(model, U);
    ns->set_NamespaceIndex(1);
    // The index is given twice, for the node id and for the browse name; the null at the end means
    // no base type.
    auto type = CEmulSubType::Create(1, 40, 1, L"Registered", nullptr);
    ns->Register(type);

    EXPECT_EQ(ns->TryFindNode(CNodeId(1, 40)), type);
    EXPECT_EQ(ns->FindNode(CNodeId(1, 40)), type);
    EXPECT_EQ(ns->TryFindNode(CNodeId(1, 41)), nullptr);
    // BadNodeIdUnknown: FindNode throws for an id that TryFindNode answers with null.
    EXPECT_EQ(StatusOf([&] { ns->FindNode(CNodeId(1, 41)); }), 0x80340000u);
    // Nothing of namespace 0 was registered here, so the result has to be the model's own node.
    EXPECT_EQ(ns->FindNode(Ns0(AlarmConditionTypeId)), model->FindNode(Ns0(AlarmConditionTypeId)));

    ns->Reset();
    EXPECT_EQ(ns->TryFindNode(CNodeId(1, 40)), nullptr);
}

TEST(EmulSubType, ShowsItsBrowseNameAndIsAbstract) {
    auto type = CEmulSubType::Create(2, 5001, 2, L"MyAlarm", nullptr);
    EXPECT_EQ(type->get_NodeId(), CNodeId(2, 5001));
    EXPECT_EQ(type->get_BrowseName(), Opc::Ua::CQualifiedName(2, L"MyAlarm"));
    EXPECT_EQ(type->get_DisplayName().GetText(), L"MyAlarm");
    EXPECT_EQ(type->get_Description().GetText(), L"");
    EXPECT_EQ(type->get_WriteMask(), 0u);
    // NodeClass ObjectType. The 8 passed to ReadAttribute below is a different number, the
    // attribute id of IsAbstract.
    EXPECT_EQ(type->get_NodeClass(), 8);
    Opc::Ua::CDataValue value;
    type->ReadAttribute(8, 3, value);
    EXPECT_EQ(value.StatusCode.GetCode(), 0u);
    EXPECT_TRUE(value.Value.GetBoolean());
    EXPECT_EQ(type->GetSuperType(), nullptr);
}

TEST(EmulSubType, RegisteredBelowItsBaseOrElseUnderTheObjectTypesFolder) {
    InAFreshProcess([&] {
        auto model = CEmulInfoModel::GetInstance();
        auto ns = CEmulNamespace::Create(model, U);
        // Has to come before the types are created, because it assigns the index their node ids
        // are built with. In a fresh model that is 1, the first after the standard namespace.
        model->AddNamespace(ns);
        const uint16_t index = ns->get_NamespaceIndex();
        ASSERT_EQ(index, 1);
        auto alarm = std::dynamic_pointer_cast<IObjectType>(model->FindNode(Ns0(AlarmConditionTypeId)));
        ASSERT_TRUE(alarm);

        auto below = CEmulSubType::Create(index, 10, index, L"Below", alarm);
        // Makes the type known to the model through its namespace and links it both ways: a
        // forward HasSubtype on the alarm type, an inverse one on the new type.
        below->Initialize(ns);
        EXPECT_EQ(model->FindNode(CNodeId(index, 10)), below);
        EXPECT_EQ(below->GetSuperType(), alarm);
        EXPECT_EQ(CountOf(Targets(*alarm, HasSubtype, false), CNodeId(index, 10)), 1);
        EXPECT_EQ(Targets(*below, HasSubtype, true), std::vector<CNodeId>{Ns0(AlarmConditionTypeId)});

        // Without a base, Initialize links the type to the folder by Organizes instead of
        // HasSubtype.
        auto alone = CEmulSubType::Create(index, 11, index, L"Alone", nullptr);
        alone->Initialize(ns);
        std::shared_ptr<Opc::Ua::INode> folder = model->FindNode(Ns0(ObjectTypesFolder));
        EXPECT_EQ(CountOf(Targets(*folder, Organizes, false), CNodeId(index, 11)), 1);
        EXPECT_EQ(Targets(*alone, Organizes, true), std::vector<CNodeId>{Ns0(ObjectTypesFolder)});
        // A type counts as a subtype of itself, even without a base. Lying in the folder gives it
        // no ancestor, so the standard types checked next all answer false.
        EXPECT_TRUE(alone->IsSubtypeOf(CNodeId(index, 11)));
        for (uint32_t standard : {BaseObjectTypeId, BaseEventTypeId, AlarmConditionTypeId})
            EXPECT_FALSE(alone->IsSubtypeOf(Ns0(standard))) << standard;
    });
}

}  // namespace
}  // namespace QvDAS::test
