// CSessionDiagnosticsVariable: the node of a SessionDiagnosticsVariableType instance. What the generated
// class CSessionDiagnosticsVariableGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/SessionDiagnosticsVariableType.h"

namespace Opc::Ua {

class CSessionDiagnosticsVariable : public CSessionDiagnosticsVariableGenerated {
public:
    explicit CSessionDiagnosticsVariable(const CAddNodesItem& item);
    ~CSessionDiagnosticsVariable() override;
};

}  // namespace Opc::Ua
