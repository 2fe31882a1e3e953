// CSessionSecurityDiagnostics: the node of a SessionSecurityDiagnosticsType instance. What the generated
// class CSessionSecurityDiagnosticsGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/SessionSecurityDiagnosticsType.h"

namespace Opc::Ua {

class CSessionSecurityDiagnostics : public CSessionSecurityDiagnosticsGenerated {
public:
    explicit CSessionSecurityDiagnostics(const CAddNodesItem& item);
    ~CSessionSecurityDiagnostics() override;
};

}  // namespace Opc::Ua
