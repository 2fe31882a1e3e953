/*
 * Answers each read with its own newly made default structure, wrapped under the node's lock;
 * unlike CSubscriptionDiagnostics it copies nothing from children, so the members keep what the
 * structure's constructor gives them.
 */
#include "uasdk/model/instances/SubscriptionDiagnosticsArray.h"

#include <memory>

#include "uasdk/encoding/generated/SubscriptionDiagnosticsDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CSubscriptionDiagnosticsArray::CSubscriptionDiagnosticsArray(const CAddNodesItem& item)
    : CSubscriptionDiagnosticsArrayGenerated(item) {}

CSubscriptionDiagnosticsArray::~CSubscriptionDiagnosticsArray() = default;

CVariant CSubscriptionDiagnosticsArray::GetValue() {
    NodeMutexGuard guard(this);
    return StructMembers::AsValue(std::make_shared<CSubscriptionDiagnosticsDataType>());
}

}  // namespace Opc::Ua
