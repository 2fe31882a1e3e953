// CTypeBase<Base, Interface>: the type operations every ObjectType and
// VariableType node shares, between the node record and the type classes.
// It places a type in the hierarchy of its namespace (Initialize,
// Uninitialize), makes and sets up instances (CreateInstance,
// InitializeInstance) and removes them again (RemoveInstance,
// DetachInstance). What a type class adds of its own comes in through the
// virtual operations of ITypeSetUp and the hooks of IType; the work itself
// does not depend on the class and lives in TypeBase.cpp.
//
// None of these operations locks the type node: a type's data does not
// change after Initialize. The instance operations lock the instance.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/Node.h"

namespace Opc::Ua {

class CAddNodesItem;

// The set-up operations a type class adds behind the type interface. The
// generated classes override them: the map with their own, the children
// steps by running their base class's step first and then, for a node of
// their instance class, their own child adders; DeleteChildren by deleting
// their own children first and then running the base class's.
class ITypeSetUp {
public:
    // The type's symbolic names for its members; null when it has none.
    virtual const SymbolicNameMap* GetSymbolicNameMap() = 0;
    virtual void CreateDeclarationChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                                           const CAddNodesItem& item) = 0;
    virtual void CreateChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                                const CAddNodesItem& item) = 0;
    virtual void DeleteChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                                bool detachReferences, bool deleteChildren) = 0;

protected:
    ~ITypeSetUp() = default;
};

// The standard folder a root type of each family hangs under.
template <class Interface>
struct TypeFolderOf;
template <>
struct TypeFolderOf<IObjectType> {
    static constexpr uint32_t value = 88;  // ObjectTypes
};
template <>
struct TypeFolderOf<IVariableType> {
    static constexpr uint32_t value = 89;  // VariableTypes
};
template <>
struct TypeFolderOf<IDataType> {
    static constexpr uint32_t value = 90;  // DataTypes
};
template <>
struct TypeFolderOf<IReferenceType> {
    static constexpr uint32_t value = 91;  // ReferenceTypes
};

// Removes, through the namespace, the reference every target of the node's
// references holds back to it. Targets the namespace does not know are
// skipped; the node's own references stay for the caller to delete.
void DetachNodeReferences(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node);

// The work of the type operations that does not depend on the type class.
namespace TypeCore {

// Register; the HasSubtype pair with the super type, or for a root the
// Organizes pair with the family's folder (BadNodeIdUnknown when the folder
// is missing); CreateTypeMembers inside the type's registration position
// when it has a symbolic-name map.
void Initialize(IType& type, ITypeSetUp& setUp, const std::shared_ptr<INode>& self, const std::shared_ptr<INodeMgt>& ns,
                uint32_t folderId);
// Unregister; the HasSubtype pair goes, or for a root only the folder's
// forward Organizes (the type's own inverse one stays).
void Uninitialize(IType& type, const std::shared_ptr<INode>& self, const std::shared_ptr<INodeMgt>& ns,
                  uint32_t folderId);
void InitializeInstance(IType& type, ITypeSetUp& setUp, const std::shared_ptr<INode>& instance,
                        const CAddNodesItem& item, const std::shared_ptr<INodeMgt>& ns, bool declaration);
bool IsSubtypeOf(IType& type, const CNodeId& typeId);
// instanceClass: the NodeClass of the family's instances (1 Object,
// 2 Variable), whose lock is held meanwhile; other nodes are left alone.
// 0: any node, unlocked (the DataType and ReferenceType families).
void RemoveInstance(IType& type, ITypeSetUp& setUp, int32_t instanceClass, const std::shared_ptr<INodeMgt>& ns,
                    const std::shared_ptr<INode>& instance, bool detachReferences, bool deleteChildren);
void DetachInstance(int32_t instanceClass, const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance,
                    bool detachReferences);

}  // namespace TypeCore

// The NodeClass of the instances a type family makes; 0 for the families
// that make none.
template <class Interface>
struct InstanceClassOf {
    static constexpr int32_t value = 0;
};
template <>
struct InstanceClassOf<IObjectType> {
    static constexpr int32_t value = 1;
};
template <>
struct InstanceClassOf<IVariableType> {
    static constexpr int32_t value = 2;
};

template <class Base, class Interface>
class CTypeBase : public CNode<Base, Interface>, public ITypeSetUp {
public:
    // The nine values of a type node (CNode's explicit-values form).
    using CNode<Base, Interface>::CNode;
    ~CTypeBase() override = default;

    // Nothing: the generated classes create their instance declarations.
    void CreateTypeMembers(const std::shared_ptr<INodeMgt>&) override {}
    void Initialize(const std::shared_ptr<INodeMgt>& ns) override {
        TypeCore::Initialize(*this, *this, Self(), ns, TypeFolderOf<Interface>::value);
    }
    void Uninitialize(const std::shared_ptr<INodeMgt>& ns) override {
        TypeCore::Uninitialize(*this, Self(), ns, TypeFolderOf<Interface>::value);
    }
    // NewInstance, then InitializeInstance; empty when NewInstance makes
    // nothing. A failing set-up drops the new node and passes on.
    std::shared_ptr<INode> CreateInstance(const CAddNodesItem& item, const std::shared_ptr<INodeMgt>& ns,
                                          bool declaration) override {
        std::shared_ptr<INode> node = this->NewInstance(item);
        if (node)
            this->InitializeInstance(node, item, ns, declaration);
        return node;
    }
    void InitializeInstance(const std::shared_ptr<INode>& instance, const CAddNodesItem& item,
                            const std::shared_ptr<INodeMgt>& ns, bool declaration) override {
        TypeCore::InitializeInstance(*this, *this, instance, item, ns, declaration);
    }
    void DeclarationChildrenHook(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {}
    void ChildrenHook(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {}
    void OnInstanceCreated(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&) override {}
    bool IsSubtypeOf(const CNodeId& typeId) override { return TypeCore::IsSubtypeOf(*this, typeId); }
    void RemoveInstance(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance,
                        bool detachReferences, bool deleteChildren) override {
        TypeCore::RemoveInstance(*this, *this, InstanceClassOf<Interface>::value, ns, instance, detachReferences,
                                 deleteChildren);
    }
    void DetachInstance(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance,
                        bool detachReferences) override {
        TypeCore::DetachInstance(InstanceClassOf<Interface>::value, ns, instance, detachReferences);
    }

    const SymbolicNameMap* GetSymbolicNameMap() override { return nullptr; }
    void CreateDeclarationChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                                   const CAddNodesItem&) override {
        this->DeclarationChildrenHook(ns, node);
    }
    void CreateChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                        const CAddNodesItem&) override {
        this->ChildrenHook(ns, node);
    }
    void DeleteChildren(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>&, bool, bool) override {}

private:
    std::shared_ptr<INode> Self() { return this->template SharedFromThis<INode>(); }
};

}  // namespace Opc::Ua
