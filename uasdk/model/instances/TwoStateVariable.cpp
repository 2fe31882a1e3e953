#include "uasdk/model/instances/TwoStateVariable.h"

namespace Opc::Ua {

CTwoStateVariable::CTwoStateVariable(const CAddNodesItem& item) : CTwoStateVariableGenerated(item) {}

CTwoStateVariable::~CTwoStateVariable() = default;

}  // namespace Opc::Ua
