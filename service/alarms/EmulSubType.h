// CEmulSubType: the type node that stands for one event type a server
// defines itself. It exists only inside the emulated information model, so
// that a server's event type is found as a type node whose super types lead,
// through the server's other subtypes, up to a standard event type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/nodes/BaseObjectType.h"

namespace QvDAS {

class CEmulSubType : public Opc::Ua::CBaseObjectType {
public:
    // DisplayName and Description are left empty: the node framework shows
    // the browse name's text. The base type may be empty; such a subtype
    // hangs under the ObjectTypes folder.
    CEmulSubType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                 const std::wstring& name, std::shared_ptr<Opc::Ua::IObjectType> baseType);
    ~CEmulSubType() override;

    // A new subtype holding its first reference.
    static std::shared_ptr<CEmulSubType> Create(uint16_t namespaceIndex, uint32_t numericId,
                                                uint16_t browseNameNamespaceIndex, const std::wstring& name,
                                                std::shared_ptr<Opc::Ua::IObjectType> baseType);

    // The base type given at construction; empty when none was.
    std::shared_ptr<Opc::Ua::IType> GetSuperType() override;

private:
    std::shared_ptr<Opc::Ua::IObjectType> m_baseType;
};

}  // namespace QvDAS
