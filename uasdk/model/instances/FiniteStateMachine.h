// CFiniteStateMachine: the node of a FiniteStateMachineType instance. What the generated
// class CFiniteStateMachineGenerated lacks, its states, transitions and method handling, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/FiniteStateMachineType.h"

namespace Opc::Ua {

class CFiniteStateMachine : public CFiniteStateMachineGenerated {
public:
    explicit CFiniteStateMachine(const CAddNodesItem& item);
    ~CFiniteStateMachine() override;
};

}  // namespace Opc::Ua
