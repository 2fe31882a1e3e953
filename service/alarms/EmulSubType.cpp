/*
 * Builds an object-type node that remembers its base type. Create hands the node out already
 * owned, and GetSuperType then lets a caller climb from subtype to subtype.
 */
#include "service/alarms/EmulSubType.h"

#include <utility>

#include "framework/SharedObject.h"

namespace QvDAS {

CEmulSubType::CEmulSubType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                           const std::wstring& name, std::shared_ptr<Opc::Ua::IObjectType> baseType)
    : CBaseObjectType(namespaceIndex, numericId, browseNameNamespaceIndex, name.c_str(), L"", L"", L"", L"", 0),
      m_baseType(std::move(baseType)) {}

CEmulSubType::~CEmulSubType() = default;

std::shared_ptr<CEmulSubType> CEmulSubType::Create(uint16_t namespaceIndex, uint32_t numericId,
                                                   uint16_t browseNameNamespaceIndex, const std::wstring& name,
                                                   std::shared_ptr<Opc::Ua::IObjectType> baseType) {
    // The node's own count block takes the first reference.
    auto* made = new CEmulSubType(namespaceIndex, numericId, browseNameNamespaceIndex, name, std::move(baseType));
    return made->SharedFromThisAs<CEmulSubType>();
}

// Ownership is shared: a subtype keeps its base type alive, and through it the subtypes further up
// the chain.
std::shared_ptr<Opc::Ua::IType> CEmulSubType::GetSuperType() { return m_baseType; }

}  // namespace QvDAS
