// CBaseDataType: the node class of DataType nodes. Every DataType node is
// abstract as far as anybody asks; the flag its setter stores is not read.
// The type operations (IType) come with the type classes built on it.
#pragma once

#include <cstdint>
#include <string>

#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/Node.h"

namespace Opc::Ua {

class CBaseDataType : public CNode<CBaseDataType, IDataType> {
public:
    CBaseDataType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                  const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                  const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask)
        : CNode(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale, displayNameText,
                descriptionLocale, descriptionText, writeMask) {}
    ~CBaseDataType() override = default;

    bool get_IsAbstract() const override { return true; }
    // No lock: used while the type node is built, before it is shared.
    void set_IsAbstract(bool isAbstract) override { m_isAbstract = isAbstract; }

    // Sets both parts of the DisplayName: the types whose browse name is set
    // after construction name themselves with it (the constructor's display
    // text fallback ran while the browse name was still empty).
    void SetDisplayNameText(const std::wstring& locale, const std::wstring& text);

    // 8 IsAbstract; the others as every node.
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;

private:
    bool m_isAbstract = false;
};

}  // namespace Opc::Ua
