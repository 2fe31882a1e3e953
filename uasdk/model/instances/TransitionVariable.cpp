#include "uasdk/model/instances/TransitionVariable.h"

namespace Opc::Ua {

CTransitionVariable::CTransitionVariable(const CAddNodesItem& item) : CTransitionVariableGenerated(item) {}

CTransitionVariable::~CTransitionVariable() = default;

}  // namespace Opc::Ua
