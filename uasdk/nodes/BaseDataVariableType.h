// CBaseDataVariableType: the VariableType BaseDataVariableType (ns=0;i=63),
// the type of plain data variables and the base of the model's data
// variable types. Its instances are CVariable nodes.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/nodes/BaseVariableType.h"

namespace Opc::Ua {

class CBaseDataVariableType : public CBaseVariableType {
public:
    // NodeId ns=0;i=63, browse name 0:"BaseDataVariableType", not abstract.
    CBaseDataVariableType();
    // The nine values of a derived type's node and its IsAbstract.
    CBaseDataVariableType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                          const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                          const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask,
                          bool isAbstract);
    ~CBaseDataVariableType() override;

    // BaseVariableType first, then this singleton, made and initialised in
    // ns on first use.
    static std::shared_ptr<CBaseDataVariableType> Instance(const std::shared_ptr<INodeMgt>& ns);
    static std::shared_ptr<CBaseDataVariableType> CurrentInstance();
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns);

    // The BaseVariableType singleton as it is; never made here.
    std::shared_ptr<IType> GetSuperType() override;
    // A CVariable made from the record.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) override;

private:
    static std::shared_ptr<CBaseDataVariableType> TypeInstance;
};

}  // namespace Opc::Ua
