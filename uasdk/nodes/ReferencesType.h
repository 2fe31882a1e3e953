// CReferencesType: the node class of ReferenceType nodes. Beside the node
// record it keeps IsAbstract, Symmetric and InverseName, which the type
// classes set right after construction, before the node is shared: their
// setters take no lock. The type operations (IType) come with the type
// classes built on it.
#pragma once

#include <cstdint>

#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/Node.h"

namespace Opc::Ua {

class CReferencesType : public CNode<CReferencesType, IReferenceType> {
public:
    CReferencesType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                    const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                    const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask)
        : CNode(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale, displayNameText,
                descriptionLocale, descriptionText, writeMask) {}
    ~CReferencesType() override = default;

    bool get_IsAbstract() const override { return m_isAbstract; }
    void set_IsAbstract(bool isAbstract) override { m_isAbstract = isAbstract; }
    bool get_Symmetric() const override { return m_symmetric; }
    void set_Symmetric(bool symmetric) override { m_symmetric = symmetric; }
    const CLocalizedText& get_InverseName() const override { return m_inverseName; }
    // Given the node's own InverseName, changes nothing.
    void set_InverseName(const CLocalizedText& inverseName) override;

    // 8 IsAbstract, 9 Symmetric, 10 InverseName; the others as every node.
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;

private:
    bool m_isAbstract = false;
    bool m_symmetric = false;
    CLocalizedText m_inverseName;
};

}  // namespace Opc::Ua
