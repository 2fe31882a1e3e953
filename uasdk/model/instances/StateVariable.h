// CStateVariable: the node of a StateVariableType instance. What the generated
// class CStateVariableGenerated lacks, its state and transition values, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/StateVariableType.h"

namespace Opc::Ua {

class CStateVariable : public CStateVariableGenerated {
public:
    explicit CStateVariable(const CAddNodesItem& item);
    ~CStateVariable() override;
};

}  // namespace Opc::Ua
