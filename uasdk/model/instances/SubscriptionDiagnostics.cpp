#include "uasdk/model/instances/SubscriptionDiagnostics.h"

namespace Opc::Ua {

CSubscriptionDiagnostics::CSubscriptionDiagnostics(const CAddNodesItem& item)
    : CSubscriptionDiagnosticsGenerated(item) {}

CSubscriptionDiagnostics::~CSubscriptionDiagnostics() = default;

}  // namespace Opc::Ua
