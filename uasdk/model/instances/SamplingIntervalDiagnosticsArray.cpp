/*
 * Answers every read with a newly made default structure, built under the node's lock without
 * looking at any child or stored value.
 */
#include "uasdk/model/instances/SamplingIntervalDiagnosticsArray.h"

#include <memory>

#include "uasdk/encoding/generated/SamplingIntervalDiagnosticsDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CSamplingIntervalDiagnosticsArray::CSamplingIntervalDiagnosticsArray(const CAddNodesItem& item)
    : CSamplingIntervalDiagnosticsArrayGenerated(item) {}

CSamplingIntervalDiagnosticsArray::~CSamplingIntervalDiagnosticsArray() = default;

CVariant CSamplingIntervalDiagnosticsArray::GetValue() {
    NodeMutexGuard guard(this);
    // Made anew per call, so no two reads start from the same object.
    return StructMembers::AsValue(std::make_shared<CSamplingIntervalDiagnosticsDataType>());
}

}  // namespace Opc::Ua
