// CBaseObjectType: the ObjectType BaseObjectType (ns=0;i=58), root of every
// object and event type class and the type of plain Objects. Its singleton
// is made on first use and kept until ReleaseInstance; the object types
// derived from it are made after it and name it as their super type.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/nodes/IInstance.h"
#include "uasdk/nodes/TypeBase.h"

namespace Opc::Ua {

class CAddNode;

class CBaseObjectType : public CTypeBase<CBaseObjectType, IObjectType> {
public:
    // NodeId ns=0;i=58, browse name 0:"BaseObjectType".
    CBaseObjectType();
    // The nine values of a derived type's node.
    CBaseObjectType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                    const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                    const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask);
    ~CBaseObjectType() override;

    // The singleton, made and initialised in ns on first use. A failing
    // Initialize leaves no singleton and nothing registered.
    static std::shared_ptr<CBaseObjectType> Instance(const std::shared_ptr<INodeMgt>& ns);
    // The singleton as it is: empty while it is not made.
    static std::shared_ptr<CBaseObjectType> CurrentInstance();
    // Uninitialize in ns, then the singleton is emptied; nothing when it is
    // not made.
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns);
    // An instance of the singleton as it is (this never makes it:
    // BadInvalidState while it does not exist). The record is a builder
    // record; other items reach the type operation of the same name, which
    // makes the same node.
    static std::shared_ptr<IObject> CreateInstance(const CAddNode& record, const std::shared_ptr<INodeMgt>& ns,
                                                   bool declaration);
    using CTypeBase::CreateInstance;

    // The root: no super type.
    std::shared_ptr<IType> GetSuperType() override;
    // A CObject made from the record.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) override;

    // Every object type answers true; setting it is not supported.
    bool get_IsAbstract() const override;
    void set_IsAbstract(bool isAbstract) override;
    // The end of every method dispatch chain: BadNotImplemented.
    void CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                    const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) override;
    void CallTypeMethod(const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                        BuiltInArray<CVariant>& outputArguments) override;

    // IsAbstract (8) beside the common attributes.
    bool IsAttributeValid(uint32_t attributeId) const override;
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;

private:
    static std::shared_ptr<CBaseObjectType> TypeInstance;
};

}  // namespace Opc::Ua
