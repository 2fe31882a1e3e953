// CSessionSecurityDiagnosticsArray: the node of a SessionSecurityDiagnosticsArrayType instance. A read answers one
// default SessionSecurityDiagnosticsDataType, never the list that SetValue stored; nothing in the system reads these
// variables.
#pragma once

#include "uasdk/model/generated/types/SessionSecurityDiagnosticsArrayType.h"

namespace Opc::Ua {

class CSessionSecurityDiagnosticsArray : public CSessionSecurityDiagnosticsArrayGenerated {
public:
    explicit CSessionSecurityDiagnosticsArray(const CAddNodesItem& item);
    ~CSessionSecurityDiagnosticsArray() override;

    // One default SessionSecurityDiagnosticsDataType as a scalar ExtensionObject.
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
