// A namespace with the standard type folders, and two small model classes
// built the way the generated ones are: TestBaseType (an object type below
// BaseObjectType, one Mandatory property "A") and TestSubType below it (one
// Optional property "B"), with their instance classes TestBase and TestSub.
// The types log their set-up steps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/uasdk/model/generated/ModelClassTable.h"
#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/model/library/Folder.h"
#include "uasdk/model/library/FolderType.h"
#include "uasdk/model/library/InstanceClass.h"
#include "uasdk/model/library/TypeClass.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseDataVariableType.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/IEvent.h"
#include "uasdk/nodes/PropertyType.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/VariableCreation.h"
#include "uasdk/server/NumericNodeMgt.h"

namespace Opc::Ua::test {

// Beside the reference types of the node management tests.
enum : uint32_t {
    HasModellingRule = 37,
    HasSubtype = 45,
    HasNotifier = 48,
    Mandatory = 78,
    Optional = 80,
    ObjectTypesFolder = 88,
    VariableTypesFolder = 89,
};

inline CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

// The steps the test types went through, in order.
inline std::vector<std::wstring>& SetUpLog() {
    static std::vector<std::wstring> log;
    return log;
}

// An Object made from a builder record, not registered.
inline std::shared_ptr<CObject> MakeObject(uint32_t id, const wchar_t* name) {
    CAddObject record(CNodeId(), CNodeId(), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
    return (new CObject(record))->SharedFromThisAs<CObject>();
}

// A UInt32 property record under parent, without a requested NodeId
// unless id is given.
inline std::unique_ptr<CAddVariable> PropertyRecord(const CNodeId& parent, const wchar_t* name, uint32_t id = 0,
                                                    uint32_t referenceType = HasProperty) {
    auto record = std::make_unique<CAddVariable>(parent, Ns0(referenceType), 0, id, 0, name, L"", L"", L"", L"", 0, 3,
                                                 -1.0, false);
    record->Attributes().DataType = Ns0(7);
    record->Attributes().SpecifiedAttributes |= 0x10;
    return record;
}

class TestBase;
class TestSub;

// The child adder of the model: the item's own record for the child when it
// carries one, else the default record under the instance.
inline std::shared_ptr<INode> AddProperty(const std::shared_ptr<INodeMgt>& ns, INode& instance,
                                          const CAddNodesItem& item, const wchar_t* name) {
    if (std::shared_ptr<CAddVariable> own = CAddNode::FindChildVariable(&item, name))
        return CreateProperty<CSimpleVariable<uint32_t>>(*own, ns, false);
    return CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(instance.get_NodeId(), name), ns, false);
}

class TestBaseType : public tTypeClass<TestBaseType, CBaseObjectType, TestBase> {
public:
    TestBaseType() : TestBaseType(0, 7000, 0, L"TestBaseType", L"", L"", L"", L"", 0) {}
    TestBaseType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                 const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                 const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask)
        : tTypeClass(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale,
                     displayNameText, descriptionLocale, descriptionText, writeMask) {}

    static inline int fills = 0;
    static void FillSymbolicNameMap() {
        ++fills;
        SymbolicNameMap[L"TestBaseType_A"] = 7101;
    }
    static void FillChildAccessorMap();

    void CreateTypeMembers(const std::shared_ptr<INodeMgt>& ns) override {
        declarationA = CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(get_NodeId(), L"A"), ns, true);
        declarationA->AddReference(Ns0(HasModellingRule), false, Ns0(Mandatory));
    }
    void AddChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<TestBase>& instance,
                     const CAddNodesItem& item);
    void DeleteOwnChildren(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<TestBase>&, bool, bool) {
        SetUpLog().push_back(L"TestBaseType.DeleteOwnChildren");
    }
    void OnInstanceCreated(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {
        SetUpLog().push_back(L"TestBaseType.OnInstanceCreated");
    }
    // TestSubType's too.
    void Uninitialize(const std::shared_ptr<INodeMgt>& ns) override {
        SetUpLog().push_back(L"Uninitialize " + get_BrowseName().GetName());
        tTypeClass::Uninitialize(ns);
    }

    std::shared_ptr<CSimpleVariable<uint32_t>> declarationA;
};

class TestSubType : public tTypeClass<TestSubType, TestBaseType, TestSub> {
public:
    TestSubType() : tTypeClass(0, 7001, 0, L"TestSubType", L"", L"", L"", L"", 0) {}

    static void FillSymbolicNameMap() { SymbolicNameMap[L"TestSubType_B"] = 7202; }
    static void FillChildAccessorMap();

    void CreateTypeMembers(const std::shared_ptr<INodeMgt>& ns) override {
        declarationB = CreateProperty<CSimpleVariable<uint32_t>>(*PropertyRecord(get_NodeId(), L"B"), ns, true);
        declarationB->AddReference(Ns0(HasModellingRule), false, Ns0(Optional));
    }
    void CreateDeclarationChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                                   const CAddNodesItem& item) override {
        SetUpLog().push_back(L"TestSubType.CreateDeclarationChildren");
        tTypeClass::CreateDeclarationChildren(ns, node, item);
    }
    void CreateChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                        const CAddNodesItem& item) override {
        SetUpLog().push_back(L"TestSubType.CreateChildren");
        tTypeClass::CreateChildren(ns, node, item);
    }
    void AddChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<TestSub>& instance,
                     const CAddNodesItem& item);
    void DeleteOwnChildren(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<TestSub>&, bool, bool) {
        SetUpLog().push_back(L"TestSubType.DeleteOwnChildren");
    }
    void OnInstanceCreated(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {
        SetUpLog().push_back(L"TestSubType.OnInstanceCreated");
    }

    std::shared_ptr<CSimpleVariable<uint32_t>> declarationB;
};

// An event, as far as its type goes.
class TestBase : public tInstanceClass<TestBase, CObject, TestBaseType>, public IEvent {
public:
    explicit TestBase(const CAddNodesItem& item) : tInstanceClass(item) {}
    bool ApplyFilter(const std::shared_ptr<INodeMgt>&, const CEventFilter&, CEventFieldList&, bool) override {
        return false;
    }
    std::shared_ptr<IType> get_Type() override { return GetTypeDefinition(); }
    void GetFieldValue(const CSimpleAttributeOperand&, CVariant&) override {}

    std::shared_ptr<INode> a;
};

class TestSub : public tInstanceClass<TestSub, TestBase, TestSubType> {
public:
    explicit TestSub(const CAddNodesItem& item) : tInstanceClass(item) {}
    std::shared_ptr<INode> b;
};

inline void TestBaseType::FillChildAccessorMap() {
    ChildAccessorMap[L"A"] = [](TestBase& instance) { return instance.a; };
}

inline void TestSubType::FillChildAccessorMap() {
    ChildAccessorMap[L"A"] = [](TestSub& instance) { return instance.a; };
    ChildAccessorMap[L"B"] = [](TestSub& instance) { return instance.b; };
}

inline void TestBaseType::AddChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<TestBase>& instance,
                                      const CAddNodesItem& item) {
    SetUpLog().push_back(L"TestBaseType.AddChildren");
    instance->a = AddProperty(ns, *instance, item, L"A");
}

inline void TestSubType::AddChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<TestSub>& instance,
                                     const CAddNodesItem& item) {
    SetUpLog().push_back(L"TestSubType.AddChildren");
    // B is Optional: the adder passes the flag 0.
    instance->b =
        TypeClassCore::MakesOptionalChild(false, declarationB) ? AddProperty(ns, *instance, item, L"B") : nullptr;
}

// Namespace 0 with the ObjectTypes and VariableTypes folders and an object
// to hang instances under. Every type singleton the tests make is released
// at the end, subtypes first.
class TypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        nodeMgt->set_NamespaceIndex(0);
        ns->Register(objectTypes);
        ns->Register(variableTypes);
        ns->Register(parent);
        SetUpLog().clear();
    }
    void TearDown() override {
        TestSubType::ReleaseInstance(ns);
        TestBaseType::ReleaseInstance(ns);
        CFolderType::ReleaseInstance(ns);
        CBaseObjectType::ReleaseInstance(ns);
        CPropertyType::ReleaseInstance(ns);
        CBaseDataVariableType::ReleaseInstance(ns);
        CBaseVariableType::ReleaseInstance(ns);
    }

    bool Registered(const CNodeId& id) { return ns->TryFindNode(id) != nullptr; }
    // How many references of the node match.
    static int Count(INode& node, uint32_t referenceType, bool isInverse, const CNodeId& target) {
        int count = 0;
        for (const CReferenceNode& reference : node.GetReferences())
            count += reference.ReferenceTypeId == Ns0(referenceType) && reference.IsInverse == isInverse &&
                     reference.TargetId.GetNodeId() == target;
        return count;
    }

    std::shared_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    std::shared_ptr<INodeMgt> ns = nodeMgt;
    std::shared_ptr<CObject> objectTypes = MakeObject(ObjectTypesFolder, L"ObjectTypes");
    std::shared_ptr<CObject> variableTypes = MakeObject(VariableTypesFolder, L"VariableTypes");
    std::shared_ptr<CObject> parent = MakeObject(5000, L"Parent");
};

// TypeTest for the generated model classes: every singleton of the class
// table is released at the end as well, subtypes first.
class ModelTypeTest : public TypeTest {
protected:
    void TearDown() override {
        const auto& rows = ModelClasses();
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            row->release(ns);
        TypeTest::TearDown();
    }
};

}  // namespace Opc::Ua::test

namespace Opc::Ua {

// Instantiated once, in InstanceCreationTest.cpp, as a model class's own
// source file does.
extern template class tTypeClass<test::TestBaseType, CBaseObjectType, test::TestBase>;
extern template class tTypeClass<test::TestSubType, test::TestBaseType, test::TestSub>;
extern template class tInstanceClass<test::TestBase, CObject, test::TestBaseType>;
extern template class tInstanceClass<test::TestSub, test::TestBase, test::TestSubType>;

}  // namespace Opc::Ua
