#include "uasdk/model/instances/FiniteStateMachine.h"

namespace Opc::Ua {

CFiniteStateMachine::CFiniteStateMachine(const CAddNodesItem& item) : CFiniteStateMachineGenerated(item) {}

CFiniteStateMachine::~CFiniteStateMachine() = default;

}  // namespace Opc::Ua
