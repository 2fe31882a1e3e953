// CPropertyType: the VariableType PropertyType (ns=0;i=68), the type of
// every Property. Its singleton is made after BaseVariableType's, its super
// type.
#pragma once

#include <memory>

#include "uasdk/nodes/BaseVariableType.h"

namespace Opc::Ua {

class CPropertyType : public CBaseVariableType {
public:
    // NodeId ns=0;i=68, browse name 0:"PropertyType", not abstract.
    CPropertyType();
    ~CPropertyType() override;

    // BaseVariableType first, then this singleton, made and initialised in
    // ns on first use.
    static std::shared_ptr<CPropertyType> Instance(const std::shared_ptr<INodeMgt>& ns);
    static std::shared_ptr<CPropertyType> CurrentInstance();
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns);

    // The BaseVariableType singleton as it is; never made here.
    std::shared_ptr<IType> GetSuperType() override;

private:
    static std::shared_ptr<CPropertyType> TypeInstance;
};

}  // namespace Opc::Ua
