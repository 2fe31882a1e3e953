/*
 * Forwards the creation item to the generated base and adds no state or behaviour.
 */
#include "uasdk/model/instances/ProgramStateMachine.h"

namespace Opc::Ua {

CProgramStateMachine::CProgramStateMachine(const CAddNodesItem& item) : CProgramStateMachineGenerated(item) {}

CProgramStateMachine::~CProgramStateMachine() = default;

}  // namespace Opc::Ua
