#include "uasdk/model/instances/ShelvedStateMachine.h"

namespace Opc::Ua {

CShelvedStateMachine::CShelvedStateMachine(const CAddNodesItem& item) : CShelvedStateMachineGenerated(item) {}

CShelvedStateMachine::~CShelvedStateMachine() = default;

}  // namespace Opc::Ua
