/*
 * Passes the creation item on to the generated base and adds no behaviour.
 */
#include "uasdk/model/instances/FiniteStateVariable.h"

namespace Opc::Ua {

CFiniteStateVariable::CFiniteStateVariable(const CAddNodesItem& item) : CFiniteStateVariableGenerated(item) {}

CFiniteStateVariable::~CFiniteStateVariable() = default;

}  // namespace Opc::Ua
