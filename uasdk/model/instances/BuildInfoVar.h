// CBuildInfoVar: the node of a BuildInfoType instance. What the generated
// class CBuildInfoVarGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/BuildInfoVarType.h"

namespace Opc::Ua {

class CBuildInfoVar : public CBuildInfoVarGenerated {
public:
    explicit CBuildInfoVar(const CAddNodesItem& item);
    ~CBuildInfoVar() override;
};

}  // namespace Opc::Ua
