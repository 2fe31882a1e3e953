/*
 * Links type nodes and their instances into a namespace and takes them out again, keeping the
 * references on both sides in step. The TypeCore functions do the work for the type class
 * template, which passes itself in twice: as the type and as the set-up steps a derived class may
 * override. A new node is registered first, then linked, then given its children, because children
 * find their parent through the namespace. Removal runs under the instance's lock: references go
 * first, then the children if asked for, then the registration.
 */
#include "uasdk/nodes/TypeBase.h"

#include <list>

#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/Object.h"
#include "uasdk/nodes/RegistrationPosition.h"

namespace Opc::Ua {

namespace {

// Numeric ids in namespace 0; Ns0 turns them into node ids, so Ns0(HasSubtype) is id 45 of
// namespace 0.
constexpr uint32_t Organizes = 35;
constexpr uint32_t HasTypeDefinition = 40;
constexpr uint32_t HasSubtype = 45;
constexpr uint32_t HasProperty = 46;
constexpr uint32_t HasComponent = 47;

CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

// The parent an instance hangs under; empty when the record names none or
// the namespace cannot find it (a failed lookup only means no parent).
std::shared_ptr<INode> FindParent(INodeMgt& ns, const CAddNodesItem& item) {
    const CNodeId& parentId = item.ParentNodeId.GetNodeId();
    if (parentId.IsNull())
        return {};
    try {
        return ns.FindNode(parentId);
    } catch (...) {
        return {};
    }
}

// Only these reference types give the child its way back to the parent.
bool HasInverseToParent(const CNodeId& referenceTypeId) {
    return referenceTypeId == Ns0(HasComponent) || referenceTypeId == Ns0(Organizes) ||
           referenceTypeId == Ns0(HasProperty);
}

// Holds the lock of an instance of the family while it is removed; refuses
// a node of another class.
class InstanceLock {
public:
    // A node that is not of the class asked for, or a class other than 0, 1 and 2, leaves the
    // guard unaccepted and holding nothing, so callers must check accepted() before they touch the
    // node.
    InstanceLock(int32_t instanceClass, INode& instance) {
        if (instanceClass == 0) {
            m_accepted = true;
        } else if (instanceClass == 1) {
            if (auto* object = dynamic_cast<CObject*>(&instance))
                Hold(object->object_mutex());
        } else if (instanceClass == 2) {
            if (auto* variable = dynamic_cast<CBaseVariable*>(&instance))
                Hold(variable->object_mutex());
        }
    }
    ~InstanceLock() {
        if (m_mutex != nullptr)
            m_mutex->unlock();
    }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool accepted() const { return m_accepted; }

private:
    // The mutex has to be recursive: RemoveInstance holds it while the type's DetachInstance locks
    // the same instance again on the same thread.
    void Hold(std::recursive_mutex& mutex) {
        mutex.lock();
        m_mutex = &mutex;
        m_accepted = true;
    }

    std::recursive_mutex* m_mutex = nullptr;
    bool m_accepted = false;
};

}  // namespace

void DetachNodeReferences(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node) {
    // Works on a copy of the list, so changes to the node's references during the loop cannot
    // disturb it.
    const std::list<CReferenceNode> references = node->GetReferences();
    const CExpandedNodeId self(node->get_NodeId());
    for (const CReferenceNode& reference : references) {
        std::shared_ptr<INode> target;
        try {
            target = ns->FindNode(reference.TargetId.GetNodeId());
        } catch (const CStatusCodeException&) {
            continue;  // not registered: nothing there refers back
        }
        if (target)
            target->DeleteReference(reference.ReferenceTypeId, !reference.IsInverse, self);
    }
}

namespace TypeCore {

void Initialize(IType& type, ITypeSetUp& setUp, const std::shared_ptr<INode>& self, const std::shared_ptr<INodeMgt>& ns,
                uint32_t folderId) {
    // Nothing is rolled back here: when a later step throws, the registration and the links made
    // so far stay, and TypeSingleton::Initialize takes them back.
    ns->Register(self);
    const CExpandedNodeId selfId(type.get_NodeId());
    if (std::shared_ptr<IType> super = type.GetSuperType()) {
        super->AddReference(Ns0(HasSubtype), false, selfId);
        type.AddReference(Ns0(HasSubtype), true, CExpandedNodeId(super->get_NodeId()));
    } else {
        std::shared_ptr<INode> folder = ns->FindNode(Ns0(folderId));
        folder->AddReference(Ns0(Organizes), false, selfId);
        type.AddReference(Ns0(Organizes), true, CExpandedNodeId(folder->get_NodeId()));
    }
    if (const SymbolicNameMap* names = setUp.GetSymbolicNameMap()) {
        CPositionScope position(*ns, self, names);
        type.CreateTypeMembers(ns);
    } else {
        type.CreateTypeMembers(ns);
    }
}

void Uninitialize(IType& type, const std::shared_ptr<INode>& self, const std::shared_ptr<INodeMgt>& ns,
                  uint32_t folderId) {
    // The super type comes from the type itself, not from a lookup of this node, so the links can
    // still be removed after unregistering.
    ns->Unregister(self);
    const CExpandedNodeId selfId(type.get_NodeId());
    if (std::shared_ptr<IType> super = type.GetSuperType()) {
        super->DeleteReference(Ns0(HasSubtype), false, selfId);
        type.DeleteReference(Ns0(HasSubtype), true, CExpandedNodeId(super->get_NodeId()));
    } else {
        ns->FindNode(Ns0(folderId))->DeleteReference(Ns0(Organizes), false, selfId);
    }
}

void InitializeInstance(IType& type, ITypeSetUp& setUp, const std::shared_ptr<INode>& instance,
                        const CAddNodesItem& item, const std::shared_ptr<INodeMgt>& ns, bool declaration) {
    if (!instance)
        return;
    // Must come before the children are made: their records name this node as parent, and
    // FindParent finds it only once it is registered.
    ns->Register(instance);
    instance->AddReference(Ns0(HasTypeDefinition), false, CExpandedNodeId(type.get_NodeId()));
    if (std::shared_ptr<INode> parent = FindParent(*ns, item)) {
        // A parent that was found gets the forward reference for any reference type; the inverse
        // on the child depends on the type. Without a parent the instance stays registered but
        // unlinked.
        parent->AddReference(item.ReferenceTypeId, false, CExpandedNodeId(instance->get_NodeId()));
        if (HasInverseToParent(item.ReferenceTypeId))
            instance->AddReference(item.ReferenceTypeId, true, CExpandedNodeId(item.ParentNodeId.GetNodeId()));
    }
    {
        CPathElementScope element(*ns, instance);
        // Children made next hang under the new node.
        if (auto* builder = dynamic_cast<const CAddNode*>(&item))
            CAddNode::ReparentChildRecords(*builder, instance->get_NodeId());
        if (declaration)
            setUp.CreateDeclarationChildren(ns, instance, item);
        else
            setUp.CreateChildren(ns, instance, item);
    }
    // Runs after the path element is closed and the children exist. Only the direct super type is
    // called from here, before the type itself.
    if (std::shared_ptr<IType> super = type.GetSuperType())
        super->OnInstanceCreated(ns, instance);
    type.OnInstanceCreated(ns, instance);
}

// A type counts as a subtype of itself. With C below B below A, asking C for A compares C, then B,
// then A and returns true; an unrelated id runs up to the root, which has no super type, and
// returns false.
bool IsSubtypeOf(IType& type, const CNodeId& typeId) {
    if (typeId == type.get_NodeId())
        return true;
    std::shared_ptr<IType> super = type.GetSuperType();
    return super && super->IsSubtypeOf(typeId);
}

void RemoveInstance(IType& type, ITypeSetUp& setUp, int32_t instanceClass, const std::shared_ptr<INodeMgt>& ns,
                    const std::shared_ptr<INode>& instance, bool detachReferences, bool deleteChildren) {
    if (!instance)
        return;
    // Held until the function returns, after Unregister. The caller's pointer must therefore keep
    // the instance alive, since the guard unlocks a mutex inside it.
    InstanceLock lock(instanceClass, *instance);
    if (!lock.accepted())
        return;
    // Goes through the virtual operation, so a type class that overrides DetachInstance takes part
    // in the removal.
    type.DetachInstance(ns, instance, detachReferences);
    if (deleteChildren)
        setUp.DeleteChildren(ns, instance, detachReferences, deleteChildren);
    ns->Unregister(instance);
}

void DetachInstance(int32_t instanceClass, const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance,
                    bool detachReferences) {
    if (!instance)
        return;
    InstanceLock lock(instanceClass, *instance);
    if (!lock.accepted())
        return;
    // Must precede DeleteAllReferences, because the targets are found through the instance's own
    // references. Without detachReferences the targets keep their references to the instance.
    if (detachReferences)
        DetachNodeReferences(ns, instance);
    instance->DeleteAllReferences();
}

}  // namespace TypeCore

}  // namespace Opc::Ua
