#include "uasdk/model/instances/ServerDiagnosticsSummary.h"

namespace Opc::Ua {

CServerDiagnosticsSummary::CServerDiagnosticsSummary(const CAddNodesItem& item)
    : CServerDiagnosticsSummaryGenerated(item) {}

CServerDiagnosticsSummary::~CServerDiagnosticsSummary() = default;

}  // namespace Opc::Ua
