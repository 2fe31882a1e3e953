#include "uasdk/model/instances/SamplingIntervalDiagnosticsArray.h"

namespace Opc::Ua {

CSamplingIntervalDiagnosticsArray::CSamplingIntervalDiagnosticsArray(const CAddNodesItem& item)
    : CSamplingIntervalDiagnosticsArrayGenerated(item) {}

CSamplingIntervalDiagnosticsArray::~CSamplingIntervalDiagnosticsArray() = default;

}  // namespace Opc::Ua
