// CSubscriptionDiagnosticsArray: the node of a SubscriptionDiagnosticsArrayType instance. What the generated
// class CSubscriptionDiagnosticsArrayGenerated lacks, its array value, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/SubscriptionDiagnosticsArrayType.h"

namespace Opc::Ua {

class CSubscriptionDiagnosticsArray : public CSubscriptionDiagnosticsArrayGenerated {
public:
    explicit CSubscriptionDiagnosticsArray(const CAddNodesItem& item);
    ~CSubscriptionDiagnosticsArray() override;
};

}  // namespace Opc::Ua
