// CStateMachine: the node of a StateMachineType instance. What the generated
// class CStateMachineGenerated lacks, its states, transitions and method handling, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/StateMachineType.h"

namespace Opc::Ua {

class CStateMachine : public CStateMachineGenerated {
public:
    explicit CStateMachine(const CAddNodesItem& item);
    ~CStateMachine() override;
};

}  // namespace Opc::Ua
