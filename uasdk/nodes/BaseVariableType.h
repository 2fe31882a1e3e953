// CBaseVariableType: the VariableType BaseVariableType (ns=0;i=62), root of
// every variable type class and the type of plain Variables. Beside the
// node it keeps the default Value, DataType, ValueRank and ArrayDimensions
// of its instances and IsAbstract, all set while the type is built and
// read-only afterwards: the accessors take no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/nodes/TypeBase.h"

namespace Opc::Ua {

class CBaseVariableType : public CTypeBase<CBaseVariableType, IVariableType> {
public:
    // NodeId ns=0;i=62, browse name 0:"BaseVariableType", abstract.
    CBaseVariableType();
    // The nine values of a derived type's node and its IsAbstract.
    CBaseVariableType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                      const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                      const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask,
                      bool isAbstract);
    ~CBaseVariableType() override;

    // The singleton, made and initialised in ns on first use. A failing
    // Initialize leaves no singleton and nothing registered.
    static std::shared_ptr<CBaseVariableType> Instance(const std::shared_ptr<INodeMgt>& ns);
    static std::shared_ptr<CBaseVariableType> CurrentInstance();
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns);

    // The root: no super type.
    std::shared_ptr<IType> GetSuperType() override;
    // Empty: the framework's variable types make no instances themselves.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) override;

    bool get_IsAbstract() const override;
    // BadNotImplemented.
    void set_IsAbstract(bool isAbstract) override;
    const CVariant& get_Value() const override;
    void set_Value(const CVariant& value) override;
    const CNodeId& get_DataType() const override;
    void set_DataType(const CNodeId& dataType) override;
    int32_t get_ValueRank() const override;
    void set_ValueRank(int32_t valueRank) override;
    const BuiltInArray<uint32_t>& get_ArrayDimensions() const override;
    void set_ArrayDimensions(const BuiltInArray<uint32_t>& arrayDimensions) override;

    // The common attributes, IsAbstract (8) and Value, DataType, ValueRank,
    // ArrayDimensions (13 to 16). None of the type's own attributes can be
    // written (BadAttributeIdInvalid).
    bool IsAttributeValid(uint32_t attributeId) const override;
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;

private:
    static std::shared_ptr<CBaseVariableType> TypeInstance;

    CVariant m_value;
    CNodeId m_dataType;
    int32_t m_valueRank = 0;
    BuiltInArray<uint32_t> m_arrayDimensions;
    bool m_isAbstract;
};

}  // namespace Opc::Ua
