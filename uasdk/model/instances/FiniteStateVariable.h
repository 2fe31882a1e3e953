// CFiniteStateVariable: the node of a FiniteStateVariableType instance. What the generated
// class CFiniteStateVariableGenerated lacks, its state and transition values, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/FiniteStateVariableType.h"

namespace Opc::Ua {

class CFiniteStateVariable : public CFiniteStateVariableGenerated {
public:
    explicit CFiniteStateVariable(const CAddNodesItem& item);
    ~CFiniteStateVariable() override;
};

}  // namespace Opc::Ua
