// CBaseDataType: the DataType BaseDataType (ns=0;i=24), root of every
// DataType node class. Every DataType node answers IsAbstract true, as far
// as anybody asks; the flag its constructors and SetIsAbstract store is
// read by nothing. DataType nodes make no instances.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/TypeBase.h"

namespace Opc::Ua {

struct EnumTypeDescriptor;

class CBaseDataType : public CTypeBase<CBaseDataType, IDataType> {
public:
    // NodeId ns=0;i=24, browse name 0:"BaseDataType"; its flag is set.
    CBaseDataType();
    // The nine values of a derived type's node; its flag is clear.
    CBaseDataType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                  const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                  const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask)
        : CTypeBase(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale, displayNameText,
                    descriptionLocale, descriptionText, writeMask) {}
    ~CBaseDataType() override;

    // The singleton, made and initialised in ns on first use (under the
    // DataTypes folder). A failing Initialize leaves no singleton.
    static std::shared_ptr<CBaseDataType> Instance(const std::shared_ptr<INodeMgt>& ns);
    static std::shared_ptr<CBaseDataType> CurrentInstance();
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns);

    // The browse name of a built-in DataType by its namespace-0 id; the
    // empty string for any other id.
    static const wchar_t* GetBuiltInTypeName(uint32_t numericId);

    // Initialize in ns, then the property that lists the enumeration's
    // values: EnumStrings (LocalizedText array) when the values run 0, 1,
    // 2, ... without a gap upwards (a repeat or a step down keeps that
    // form), else EnumValues (EnumValueType array). Its NodeId is the
    // descriptor's property id in this node's namespace. An empty value
    // list makes no property.
    void CreateEnumProperties(const std::shared_ptr<INodeMgt>& ns, const EnumTypeDescriptor& descriptor);

    // The root: no super type.
    std::shared_ptr<IType> GetSuperType() override;
    // DataTypes have no instances.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) override;

    bool get_IsAbstract() const override { return true; }
    // No lock: used while the type node is built, before it is shared.
    void set_IsAbstract(bool isAbstract) override { m_isAbstract = isAbstract; }

    // Sets both parts of the DisplayName: the types whose browse name is set
    // after construction name themselves with it (the constructor's display
    // text fallback ran while the browse name was still empty).
    void SetDisplayNameText(const std::wstring& locale, const std::wstring& text);

    // 8 IsAbstract; the others as every node. IsAttributeValid stays the
    // node's: 8 is answered though not listed as valid.
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;

private:
    static std::shared_ptr<CBaseDataType> TypeInstance;
    bool m_isAbstract = false;
};

}  // namespace Opc::Ua
