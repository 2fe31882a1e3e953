/*
 * Forwards the creation item to the generated base; reading and writing the variable stay entirely
 * with that base.
 */
#include "uasdk/model/instances/FiniteTransitionVariable.h"

namespace Opc::Ua {

CFiniteTransitionVariable::CFiniteTransitionVariable(const CAddNodesItem& item)
    : CFiniteTransitionVariableGenerated(item) {}

CFiniteTransitionVariable::~CFiniteTransitionVariable() = default;

}  // namespace Opc::Ua
