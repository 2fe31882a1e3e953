#include "uasdk/model/instances/ProgramDiagnostic.h"

namespace Opc::Ua {

CProgramDiagnostic::CProgramDiagnostic(const CAddNodesItem& item) : CProgramDiagnosticGenerated(item) {}

CProgramDiagnostic::~CProgramDiagnostic() = default;

}  // namespace Opc::Ua
