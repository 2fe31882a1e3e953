// CSubscriptionDiagnostics: the node of a SubscriptionDiagnosticsType instance. What the generated
// class CSubscriptionDiagnosticsGenerated lacks, its structured value, assembled from its children, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/SubscriptionDiagnosticsType.h"

namespace Opc::Ua {

class CSubscriptionDiagnostics : public CSubscriptionDiagnosticsGenerated {
public:
    explicit CSubscriptionDiagnostics(const CAddNodesItem& item);
    ~CSubscriptionDiagnostics() override;
};

}  // namespace Opc::Ua
