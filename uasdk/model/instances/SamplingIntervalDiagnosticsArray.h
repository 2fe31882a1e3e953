// CSamplingIntervalDiagnosticsArray: the node of a SamplingIntervalDiagnosticsArrayType instance. A read answers one
// default SamplingIntervalDiagnosticsDataType, never the list that SetValue stored; nothing in the system reads these
// variables.
#pragma once

#include "uasdk/model/generated/types/SamplingIntervalDiagnosticsArrayType.h"

namespace Opc::Ua {

class CSamplingIntervalDiagnosticsArray : public CSamplingIntervalDiagnosticsArrayGenerated {
public:
    explicit CSamplingIntervalDiagnosticsArray(const CAddNodesItem& item);
    ~CSamplingIntervalDiagnosticsArray() override;

    // One default SamplingIntervalDiagnosticsDataType as a scalar ExtensionObject.
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
