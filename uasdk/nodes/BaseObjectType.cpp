/*
 * Supplies the root ObjectType node, its singleton and the CObject nodes made from it. Instance
 * fills TypeInstance on first use, while CreateInstance and CurrentInstance take that slot as they
 * find it, so Instance has to run before objects are created. The method-call functions and the
 * IsAbstract setter end in a not-implemented error, which is what a derived type gets when it does
 * not override them.
 */
#include "uasdk/nodes/BaseObjectType.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/Object.h"
#include "uasdk/nodes/TypeSingleton.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

std::shared_ptr<CBaseObjectType> CBaseObjectType::TypeInstance;

CBaseObjectType::CBaseObjectType() : CBaseObjectType(0, 58, 0, L"BaseObjectType", L"", L"", L"", L"", 0) {}

CBaseObjectType::CBaseObjectType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                                 const wchar_t* browseName, const wchar_t* displayNameLocale,
                                 const wchar_t* displayNameText, const wchar_t* descriptionLocale,
                                 const wchar_t* descriptionText, uint32_t writeMask)
    : CTypeBase(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale, displayNameText,
                descriptionLocale, descriptionText, writeMask) {}

CBaseObjectType::~CBaseObjectType() = default;

std::shared_ptr<CBaseObjectType> CBaseObjectType::Instance(const std::shared_ptr<INodeMgt>& ns) {
    if (TypeInstance)
        return TypeInstance;
    // No other type has to exist first, as this one is a root; a derived type's Instance has to
    // make its super type before itself.
    return TypeSingleton::Install(TypeInstance, TypeSingleton::Construct<CBaseObjectType>(), ns);
}

std::shared_ptr<CBaseObjectType> CBaseObjectType::CurrentInstance() { return TypeInstance; }

void CBaseObjectType::ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) { TypeSingleton::Release(TypeInstance, ns); }

std::shared_ptr<IObject> CBaseObjectType::CreateInstance(const CAddNode& record, const std::shared_ptr<INodeMgt>& ns,
                                                         bool declaration) {
    // The cast gives an empty pointer when the node made is not an IObject, so a caller should
    // test the result.
    return std::dynamic_pointer_cast<IObject>(
        TypeSingleton::CreateInstance(CurrentInstance(), record, ns, declaration));
}

std::shared_ptr<IType> CBaseObjectType::GetSuperType() { return {}; }

std::shared_ptr<INode> CBaseObjectType::NewInstance(const CAddNodesItem& item) {
    // SharedFromThis supplies the owning pointer; wrapping the raw pointer as well would set up a
    // second owner.
    auto* object = new CObject(item);
    return object->SharedFromThis<INode>();
}

bool CBaseObjectType::get_IsAbstract() const { return true; }

void CBaseObjectType::set_IsAbstract(bool) { RaiseNotImplemented(); }

// The output arguments are left as they came in, because the error is raised before anything is
// written.
void CBaseObjectType::CallMethod(const std::shared_ptr<INode>&, const CQualifiedName&, const BuiltInArray<CVariant>&,
                                 BuiltInArray<CVariant>&) {
    RaiseNotImplemented();
}

void CBaseObjectType::CallTypeMethod(const CQualifiedName&, const BuiltInArray<CVariant>&, BuiltInArray<CVariant>&) {
    RaiseNotImplemented();
}

bool CBaseObjectType::IsAttributeValid(uint32_t attributeId) const {
    // Lists IsAbstract as valid to match ReadAttribute, which answers it; other ids are judged by
    // the base.
    return attributeId == AttributeIds::IsAbstract || CTypeBase::IsAttributeValid(attributeId);
}

void CBaseObjectType::ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    NodeMutexGuard guard(this);
    // The test comes under the lock, which then covers the base read too. IsAbstract is taken from
    // the getter, so a derived override of it would show in the answer.
    if (attributeId != AttributeIds::IsAbstract) {
        CTypeBase::ReadAttribute(attributeId, timestampsToReturn, value);
        return;
    }
    value.Value.SetBoolean(get_IsAbstract());
    NodeCore::FinishAttributeRead(*this, attributeId, timestampsToReturn, value);
}

}  // namespace Opc::Ua
