// CProgramStateMachine: the node of a ProgramStateMachineType instance. It
// runs as any finite state machine; its operations Start, Suspend, Resume,
// Halt and Reset are the generated part's and answer BadNotImplemented, as
// no program stands behind the machine.
#pragma once

#include "uasdk/model/generated/types/ProgramStateMachineType.h"

namespace Opc::Ua {

class CProgramStateMachine : public CProgramStateMachineGenerated {
public:
    explicit CProgramStateMachine(const CAddNodesItem& item);
    ~CProgramStateMachine() override;
};

}  // namespace Opc::Ua
