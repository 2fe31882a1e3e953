#include "uasdk/model/instances/SessionSecurityDiagnosticsArray.h"

namespace Opc::Ua {

CSessionSecurityDiagnosticsArray::CSessionSecurityDiagnosticsArray(const CAddNodesItem& item)
    : CSessionSecurityDiagnosticsArrayGenerated(item) {}

CSessionSecurityDiagnosticsArray::~CSessionSecurityDiagnosticsArray() = default;

}  // namespace Opc::Ua
