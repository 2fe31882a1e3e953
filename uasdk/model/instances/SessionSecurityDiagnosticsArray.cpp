/*
 * Makes a new default structure for each read, so that callers do not share one object, and wraps
 * it under the node's lock; no child is consulted, so none can be reported missing.
 */
#include "uasdk/model/instances/SessionSecurityDiagnosticsArray.h"

#include <memory>

#include "uasdk/encoding/generated/SessionSecurityDiagnosticsDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CSessionSecurityDiagnosticsArray::CSessionSecurityDiagnosticsArray(const CAddNodesItem& item)
    : CSessionSecurityDiagnosticsArrayGenerated(item) {}

CSessionSecurityDiagnosticsArray::~CSessionSecurityDiagnosticsArray() = default;

CVariant CSessionSecurityDiagnosticsArray::GetValue() {
    NodeMutexGuard guard(this);
    return StructMembers::AsValue(std::make_shared<CSessionSecurityDiagnosticsDataType>());
}

}  // namespace Opc::Ua
