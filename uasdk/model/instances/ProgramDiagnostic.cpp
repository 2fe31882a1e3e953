/*
 * Builds the diagnostic structure on demand: GetValue hands StructMembers::Assemble a callback
 * that copies one child after another into a fresh value. The class name passed along is the
 * prefix of the error text for a missing child.
 */
#include "uasdk/model/instances/ProgramDiagnostic.h"

#include "uasdk/encoding/generated/ProgramDiagnosticDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CProgramDiagnostic::CProgramDiagnostic(const CAddNodesItem& item) : CProgramDiagnosticGenerated(item) {}

CProgramDiagnostic::~CProgramDiagnostic() = default;

CVariant CProgramDiagnostic::GetValue() {
    return StructMembers::Assemble<CProgramDiagnosticDataType>(
        *this, "CProgramDiagnostic", [this](StructMembers::Reader& read, CProgramDiagnosticDataType& value) {
            // The macro uses one name for both child and structure member; where the two differ,
            // read must be called directly with getter, child name and target.
            PEXOL_SAME_NAMED_MEMBER(read, value, CreateSessionId);
            PEXOL_SAME_NAMED_MEMBER(read, value, CreateClientName);
            PEXOL_SAME_NAMED_MEMBER(read, value, InvocationCreationTime);
            PEXOL_SAME_NAMED_MEMBER(read, value, LastTransitionTime);
            PEXOL_SAME_NAMED_MEMBER(read, value, LastMethodCall);
            PEXOL_SAME_NAMED_MEMBER(read, value, LastMethodSessionId);
            PEXOL_SAME_NAMED_MEMBER(read, value, LastMethodInputArguments);
            PEXOL_SAME_NAMED_MEMBER(read, value, LastMethodOutputArguments);
            PEXOL_SAME_NAMED_MEMBER(read, value, LastMethodCallTime);
            PEXOL_SAME_NAMED_MEMBER(read, value, LastMethodReturnStatus);
        });
}

}  // namespace Opc::Ua
