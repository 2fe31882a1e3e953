#include "uasdk/model/instances/SessionSecurityDiagnostics.h"

namespace Opc::Ua {

CSessionSecurityDiagnostics::CSessionSecurityDiagnostics(const CAddNodesItem& item)
    : CSessionSecurityDiagnosticsGenerated(item) {}

CSessionSecurityDiagnostics::~CSessionSecurityDiagnostics() = default;

}  // namespace Opc::Ua
