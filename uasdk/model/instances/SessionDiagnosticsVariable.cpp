#include "uasdk/model/instances/SessionDiagnosticsVariable.h"

namespace Opc::Ua {

CSessionDiagnosticsVariable::CSessionDiagnosticsVariable(const CAddNodesItem& item)
    : CSessionDiagnosticsVariableGenerated(item) {}

CSessionDiagnosticsVariable::~CSessionDiagnosticsVariable() = default;

}  // namespace Opc::Ua
