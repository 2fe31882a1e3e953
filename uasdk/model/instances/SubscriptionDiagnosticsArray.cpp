#include "uasdk/model/instances/SubscriptionDiagnosticsArray.h"

namespace Opc::Ua {

CSubscriptionDiagnosticsArray::CSubscriptionDiagnosticsArray(const CAddNodesItem& item)
    : CSubscriptionDiagnosticsArrayGenerated(item) {}

CSubscriptionDiagnosticsArray::~CSubscriptionDiagnosticsArray() = default;

}  // namespace Opc::Ua
