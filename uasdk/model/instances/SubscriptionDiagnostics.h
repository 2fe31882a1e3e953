// CSubscriptionDiagnostics: the node of a SubscriptionDiagnosticsType instance. Its value is a
// SubscriptionDiagnosticsDataType that every read assembles anew from the children of the same names, so the children
// are the only place where the data lives; the value itself is never written (BadNotImplemented).
#pragma once

#include "uasdk/model/generated/types/SubscriptionDiagnosticsType.h"

namespace Opc::Ua {

class CSubscriptionDiagnostics : public CSubscriptionDiagnosticsGenerated {
public:
    explicit CSubscriptionDiagnostics(const CAddNodesItem& item);
    ~CSubscriptionDiagnostics() override;

    // A new SubscriptionDiagnosticsDataType from the children, under this variable's lock and each simple child's own.
    // A missing child is BadDataUnavailable "CSubscriptionDiagnostics missing <child>"; a child of another kind or
    // holding another structure "Invalid type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
