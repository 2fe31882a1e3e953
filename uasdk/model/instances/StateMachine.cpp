#include "uasdk/model/instances/StateMachine.h"

namespace Opc::Ua {

CStateMachine::CStateMachine(const CAddNodesItem& item) : CStateMachineGenerated(item) {}

CStateMachine::~CStateMachine() = default;

}  // namespace Opc::Ua
