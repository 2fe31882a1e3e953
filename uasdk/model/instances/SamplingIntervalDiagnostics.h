// CSamplingIntervalDiagnostics: the node of a SamplingIntervalDiagnosticsType instance. What the generated
// class CSamplingIntervalDiagnosticsGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/SamplingIntervalDiagnosticsType.h"

namespace Opc::Ua {

class CSamplingIntervalDiagnostics : public CSamplingIntervalDiagnosticsGenerated {
public:
    explicit CSamplingIntervalDiagnostics(const CAddNodesItem& item);
    ~CSamplingIntervalDiagnostics() override;
};

}  // namespace Opc::Ua
