// CSessionDiagnosticsVariable: the node of a SessionDiagnosticsVariableType instance. Its value is a
// SessionDiagnosticsDataType that every read assembles anew from the children of the same names, so the children are
// the only place where the data lives; the value itself is never written (BadNotImplemented).
#pragma once

#include "uasdk/model/generated/types/SessionDiagnosticsVariableType.h"

namespace Opc::Ua {

class CSessionDiagnosticsVariable : public CSessionDiagnosticsVariableGenerated {
public:
    explicit CSessionDiagnosticsVariable(const CAddNodesItem& item);
    ~CSessionDiagnosticsVariable() override;

    // A new SessionDiagnosticsDataType from the children, under this variable's lock and each simple child's own. A
    // missing child is BadDataUnavailable "CSessionDiagnosticsVariable missing <child>"; a child of another kind or
    // holding another structure "Invalid type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
