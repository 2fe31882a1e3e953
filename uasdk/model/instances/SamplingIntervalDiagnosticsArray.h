// CSamplingIntervalDiagnosticsArray: the node of a SamplingIntervalDiagnosticsArrayType instance. What the generated
// class CSamplingIntervalDiagnosticsArrayGenerated lacks, its array value, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/SamplingIntervalDiagnosticsArrayType.h"

namespace Opc::Ua {

class CSamplingIntervalDiagnosticsArray : public CSamplingIntervalDiagnosticsArrayGenerated {
public:
    explicit CSamplingIntervalDiagnosticsArray(const CAddNodesItem& item);
    ~CSamplingIntervalDiagnosticsArray() override;
};

}  // namespace Opc::Ua
