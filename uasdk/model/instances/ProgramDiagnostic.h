// CProgramDiagnostic: the node of a ProgramDiagnosticType instance. What the generated
// class CProgramDiagnosticGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/ProgramDiagnosticType.h"

namespace Opc::Ua {

class CProgramDiagnostic : public CProgramDiagnosticGenerated {
public:
    explicit CProgramDiagnostic(const CAddNodesItem& item);
    ~CProgramDiagnostic() override;
};

}  // namespace Opc::Ua
