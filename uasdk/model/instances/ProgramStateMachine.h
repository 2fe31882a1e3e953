// CProgramStateMachine: the node of a ProgramStateMachineType instance. What the generated
// class CProgramStateMachineGenerated lacks, its states, transitions and method handling, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/ProgramStateMachineType.h"

namespace Opc::Ua {

class CProgramStateMachine : public CProgramStateMachineGenerated {
public:
    explicit CProgramStateMachine(const CAddNodesItem& item);
    ~CProgramStateMachine() override;
};

}  // namespace Opc::Ua
