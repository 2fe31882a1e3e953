// The interfaces of type nodes: the operations every type answers (IType)
// and those of the four type families. The namespace argument of the type
// operations is the node management of the namespace the type lives in.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/Variant.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua {

class CAddNodesItem;

class IType : public INode {
public:
    // The type's own instance declarations.
    virtual void CreateTypeMembers(const std::shared_ptr<INodeMgt>& ns) = 0;
    // Registers the type and links it into the type hierarchy, then
    // CreateTypeMembers.
    virtual void Initialize(const std::shared_ptr<INodeMgt>& ns) = 0;
    virtual void Uninitialize(const std::shared_ptr<INodeMgt>& ns) = 0;
    // Empty while the super type node does not exist, and for the roots.
    virtual std::shared_ptr<IType> GetSuperType() = 0;
    // An unregistered node of the instance class.
    virtual std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) = 0;
    // NewInstance, then InitializeInstance.
    virtual std::shared_ptr<INode> CreateInstance(const CAddNodesItem& item, const std::shared_ptr<INodeMgt>& ns,
                                                  bool declaration) = 0;
    virtual void InitializeInstance(const std::shared_ptr<INode>& instance, const CAddNodesItem& item,
                                    const std::shared_ptr<INodeMgt>& ns, bool declaration) = 0;
    virtual void DeclarationChildrenHook(const std::shared_ptr<INodeMgt>& ns,
                                         const std::shared_ptr<INode>& instance) = 0;
    virtual void ChildrenHook(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance) = 0;
    virtual void OnInstanceCreated(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance) = 0;
    // The type itself or, through the super types, one of them.
    virtual bool IsSubtypeOf(const CNodeId& typeId) = 0;
    virtual void RemoveInstance(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance,
                                bool detachReferences, bool deleteChildren) = 0;
    virtual void DetachInstance(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& instance,
                                bool detachReferences) = 0;
};

class IObjectType : public IType {
public:
    virtual bool get_IsAbstract() const = 0;
    virtual void set_IsAbstract(bool isAbstract) = 0;
    // A method called on an object of the type, dispatched by its browse
    // name.
    virtual void CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                            const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) = 0;
    // A method called on the type node itself.
    virtual void CallTypeMethod(const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                                BuiltInArray<CVariant>& outputArguments) = 0;
};

class IVariableType : public IType {
public:
    virtual bool get_IsAbstract() const = 0;
    virtual void set_IsAbstract(bool isAbstract) = 0;
    virtual const CVariant& get_Value() const = 0;
    virtual void set_Value(const CVariant& value) = 0;
    virtual const CNodeId& get_DataType() const = 0;
    virtual void set_DataType(const CNodeId& dataType) = 0;
    virtual int32_t get_ValueRank() const = 0;
    virtual void set_ValueRank(int32_t valueRank) = 0;
    virtual const BuiltInArray<uint32_t>& get_ArrayDimensions() const = 0;
    virtual void set_ArrayDimensions(const BuiltInArray<uint32_t>& arrayDimensions) = 0;
};

class IReferenceType : public IType {
public:
    virtual bool get_IsAbstract() const = 0;
    virtual void set_IsAbstract(bool isAbstract) = 0;
    virtual bool get_Symmetric() const = 0;
    virtual void set_Symmetric(bool symmetric) = 0;
    virtual const CLocalizedText& get_InverseName() const = 0;
    virtual void set_InverseName(const CLocalizedText& inverseName) = 0;
};

class IDataType : public IType {
public:
    virtual bool get_IsAbstract() const = 0;
    virtual void set_IsAbstract(bool isAbstract) = 0;
};

}  // namespace Opc::Ua
