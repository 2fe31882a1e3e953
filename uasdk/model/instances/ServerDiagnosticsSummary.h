// CServerDiagnosticsSummary: the node of a ServerDiagnosticsSummaryType instance. Its value is a
// ServerDiagnosticsSummaryDataType that every read assembles anew from the children of the same names, so the children
// are the only place where the data lives; the value itself is never written (BadNotImplemented).
#pragma once

#include "uasdk/model/generated/types/ServerDiagnosticsSummaryType.h"

namespace Opc::Ua {

class CServerDiagnosticsSummary : public CServerDiagnosticsSummaryGenerated {
public:
    explicit CServerDiagnosticsSummary(const CAddNodesItem& item);
    ~CServerDiagnosticsSummary() override;

    // A new ServerDiagnosticsSummaryDataType from the children, under this variable's lock and each simple child's own.
    // A missing child is BadDataUnavailable "CServerDiagnosticsSummary missing <child>"; a child of another kind or
    // holding another structure "Invalid type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
