// CFiniteTransitionVariable: the node of a FiniteTransitionVariableType instance. What the generated
// class CFiniteTransitionVariableGenerated lacks, its state and transition values, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/FiniteTransitionVariableType.h"

namespace Opc::Ua {

class CFiniteTransitionVariable : public CFiniteTransitionVariableGenerated {
public:
    explicit CFiniteTransitionVariable(const CAddNodesItem& item);
    ~CFiniteTransitionVariable() override;
};

}  // namespace Opc::Ua
