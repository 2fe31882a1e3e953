/*
 * Supplies the singleton of the plain data variable type and makes its CVariable instances.
 * Instance sees to the super type before it makes its own node, and the static TypeInstance is the
 * state that the three singleton functions share.
 */
#include "uasdk/nodes/BaseDataVariableType.h"

#include "uasdk/nodes/TypeSingleton.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua {

std::shared_ptr<CBaseDataVariableType> CBaseDataVariableType::TypeInstance;

CBaseDataVariableType::CBaseDataVariableType()
    : CBaseVariableType(0, 63, 0, L"BaseDataVariableType", L"", L"", L"", L"", 0, false) {}

CBaseDataVariableType::CBaseDataVariableType(uint16_t namespaceIndex, uint32_t numericId,
                                             uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
                                             const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                                             const wchar_t* descriptionLocale, const wchar_t* descriptionText,
                                             uint32_t writeMask, bool isAbstract)
    : CBaseVariableType(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale,
                        displayNameText, descriptionLocale, descriptionText, writeMask, isAbstract) {}

CBaseDataVariableType::~CBaseDataVariableType() = default;

std::shared_ptr<CBaseDataVariableType> CBaseDataVariableType::Instance(const std::shared_ptr<INodeMgt>& ns) {
    if (TypeInstance)
        return TypeInstance;
    // GetSuperType reads the BaseVariableType singleton as it is and does not make it. Without
    // this call the new type could be initialised while its super type is still empty.
    CBaseVariableType::Instance(ns);
    return TypeSingleton::Install(TypeInstance, TypeSingleton::Construct<CBaseDataVariableType>(), ns);
}

std::shared_ptr<CBaseDataVariableType> CBaseDataVariableType::CurrentInstance() { return TypeInstance; }

void CBaseDataVariableType::ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) {
    TypeSingleton::Release(TypeInstance, ns);
}

std::shared_ptr<IType> CBaseDataVariableType::GetSuperType() { return CBaseVariableType::CurrentInstance(); }

std::shared_ptr<INode> CBaseDataVariableType::NewInstance(const CAddNodesItem& item) {
    // The raw pointer is not wrapped in a shared_ptr here: SharedFromThis hands out the node's own
    // ownership, and a second, separate owner would delete the node twice.
    auto* variable = new CVariable(item);
    return variable->SharedFromThis<INode>();
}

}  // namespace Opc::Ua
