// CSessionSecurityDiagnosticsArray: the node of a SessionSecurityDiagnosticsArrayType instance. What the generated
// class CSessionSecurityDiagnosticsArrayGenerated lacks, its array value, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/SessionSecurityDiagnosticsArrayType.h"

namespace Opc::Ua {

class CSessionSecurityDiagnosticsArray : public CSessionSecurityDiagnosticsArrayGenerated {
public:
    explicit CSessionSecurityDiagnosticsArray(const CAddNodesItem& item);
    ~CSessionSecurityDiagnosticsArray() override;
};

}  // namespace Opc::Ua
