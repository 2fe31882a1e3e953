// CSessionSecurityDiagnostics: the node of a SessionSecurityDiagnosticsType instance. Its value is a
// SessionSecurityDiagnosticsDataType that every read assembles anew from the children of the same names, so the
// children are the only place where the data lives; the value itself is never written (BadNotImplemented).
#pragma once

#include "uasdk/model/generated/types/SessionSecurityDiagnosticsType.h"

namespace Opc::Ua {

class CSessionSecurityDiagnostics : public CSessionSecurityDiagnosticsGenerated {
public:
    explicit CSessionSecurityDiagnostics(const CAddNodesItem& item);
    ~CSessionSecurityDiagnostics() override;

    // A new SessionSecurityDiagnosticsDataType from the children, under this variable's lock and each simple child's
    // own. A missing child is BadDataUnavailable "CSessionSecurityDiagnostics missing <child>"; a child of another kind
    // or holding another structure "Invalid type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
