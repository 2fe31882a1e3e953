#include "uasdk/model/instances/StateVariable.h"

namespace Opc::Ua {

CStateVariable::CStateVariable(const CAddNodesItem& item) : CStateVariableGenerated(item) {}

CStateVariable::~CStateVariable() = default;

}  // namespace Opc::Ua
