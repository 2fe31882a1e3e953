// CReferencesType: the ReferenceType References (ns=0;i=31), root of every
// ReferenceType node class. Beside the node record it keeps IsAbstract,
// Symmetric and InverseName, which the type classes set in their
// constructors, before the node is shared: their setters take no lock.
// ReferenceTypes make no instances.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/TypeBase.h"

namespace Opc::Ua {

class CReferencesType : public CTypeBase<CReferencesType, IReferenceType> {
public:
    // NodeId ns=0;i=31, browse name 0:"References": abstract, symmetric,
    // no inverse name.
    CReferencesType();
    // The nine values of a derived type's node; all three flags clear.
    CReferencesType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                    const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                    const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask)
        : CTypeBase(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale, displayNameText,
                    descriptionLocale, descriptionText, writeMask) {}
    ~CReferencesType() override;

    // The singleton, made and initialised in ns on first use (under the
    // ReferenceTypes folder). A failing Initialize leaves no singleton.
    static std::shared_ptr<CReferencesType> Instance(const std::shared_ptr<INodeMgt>& ns);
    static std::shared_ptr<CReferencesType> CurrentInstance();
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns);

    // The root: no super type.
    std::shared_ptr<IType> GetSuperType() override;
    // ReferenceTypes have no instances.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) override;

    bool get_IsAbstract() const override { return m_isAbstract; }
    void set_IsAbstract(bool isAbstract) override { m_isAbstract = isAbstract; }
    bool get_Symmetric() const override { return m_symmetric; }
    void set_Symmetric(bool symmetric) override { m_symmetric = symmetric; }
    const CLocalizedText& get_InverseName() const override { return m_inverseName; }
    // Given the node's own InverseName, changes nothing.
    void set_InverseName(const CLocalizedText& inverseName) override;

    // 1 to 6 and 8 to 10.
    bool IsAttributeValid(uint32_t attributeId) const override;
    // 8 IsAbstract, 9 Symmetric, 10 InverseName; the others as every node.
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;

private:
    static std::shared_ptr<CReferencesType> TypeInstance;
    bool m_isAbstract = false;
    bool m_symmetric = false;
    CLocalizedText m_inverseName;
};

}  // namespace Opc::Ua
