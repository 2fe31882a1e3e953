// CSubscriptionDiagnosticsArray: the node of a SubscriptionDiagnosticsArrayType instance. A read answers one default
// SubscriptionDiagnosticsDataType, never the list that SetValue stored; nothing in the system reads these variables.
#pragma once

#include "uasdk/model/generated/types/SubscriptionDiagnosticsArrayType.h"

namespace Opc::Ua {

class CSubscriptionDiagnosticsArray : public CSubscriptionDiagnosticsArrayGenerated {
public:
    explicit CSubscriptionDiagnosticsArray(const CAddNodesItem& item);
    ~CSubscriptionDiagnosticsArray() override;

    // One default SubscriptionDiagnosticsDataType as a scalar ExtensionObject.
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
