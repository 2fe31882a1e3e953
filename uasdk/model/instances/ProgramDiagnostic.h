// CProgramDiagnostic: the node of a ProgramDiagnosticType instance. Its value is a ProgramDiagnosticDataType that every
// read assembles anew from the children of the same names, so the children are the only place where the data lives; the
// value itself is never written (BadNotImplemented). The two argument lists are taken element by element from their
// children's arrays of Argument structures.
#pragma once

#include "uasdk/model/generated/types/ProgramDiagnosticType.h"

namespace Opc::Ua {

class CProgramDiagnostic : public CProgramDiagnosticGenerated {
public:
    explicit CProgramDiagnostic(const CAddNodesItem& item);
    ~CProgramDiagnostic() override;

    // A new ProgramDiagnosticDataType from the children, under this variable's lock and each simple child's own. A
    // missing child is BadDataUnavailable "CProgramDiagnostic missing <child>"; a child of another kind or holding
    // another structure "Invalid type".
    CVariant GetValue() override;
};

}  // namespace Opc::Ua
