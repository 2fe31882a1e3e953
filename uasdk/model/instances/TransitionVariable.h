// CTransitionVariable: the node of a TransitionVariableType instance. What the generated
// class CTransitionVariableGenerated lacks, its state and transition values, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/TransitionVariableType.h"

namespace Opc::Ua {

class CTransitionVariable : public CTransitionVariableGenerated {
public:
    explicit CTransitionVariable(const CAddNodesItem& item);
    ~CTransitionVariable() override;
};

}  // namespace Opc::Ua
