// CServerDiagnosticsSummary: the node of a ServerDiagnosticsSummaryType instance. What the generated
// class CServerDiagnosticsSummaryGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/ServerDiagnosticsSummaryType.h"

namespace Opc::Ua {

class CServerDiagnosticsSummary : public CServerDiagnosticsSummaryGenerated {
public:
    explicit CServerDiagnosticsSummary(const CAddNodesItem& item);
    ~CServerDiagnosticsSummary() override;
};

}  // namespace Opc::Ua
