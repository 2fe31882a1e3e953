/*
 * Keeps the one shared PropertyType node, made on demand and dropped by its release method;
 * creation, installation and release go through the TypeSingleton helpers.
 */
#include "uasdk/nodes/PropertyType.h"

#include "uasdk/nodes/TypeSingleton.h"

namespace Opc::Ua {

std::shared_ptr<CPropertyType> CPropertyType::TypeInstance;

CPropertyType::CPropertyType() : CBaseVariableType(0, 68, 0, L"PropertyType", L"", L"", L"", L"", 0, false) {}

CPropertyType::~CPropertyType() = default;

std::shared_ptr<CPropertyType> CPropertyType::Instance(const std::shared_ptr<INodeMgt>& ns) {
    if (TypeInstance)
        return TypeInstance;
    // GetSuperType merely reads the BaseVariableType singleton and would answer empty if it had
    // not been made by then.
    CBaseVariableType::Instance(ns);
    return TypeSingleton::Install(TypeInstance, TypeSingleton::Construct<CPropertyType>(), ns);
}

std::shared_ptr<CPropertyType> CPropertyType::CurrentInstance() { return TypeInstance; }

void CPropertyType::ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) { TypeSingleton::Release(TypeInstance, ns); }

std::shared_ptr<IType> CPropertyType::GetSuperType() { return CBaseVariableType::CurrentInstance(); }

}  // namespace Opc::Ua
