/*
 * Answers a read by handing StructMembers::Assemble a callback that copies the children one by one
 * into a new structure; Assemble holds this node's lock while the callback runs and wraps the
 * result, so the first child that fails ends the read with no value.
 */
#include "uasdk/model/instances/SessionSecurityDiagnostics.h"

#include "uasdk/encoding/generated/SessionSecurityDiagnosticsDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CSessionSecurityDiagnostics::CSessionSecurityDiagnostics(const CAddNodesItem& item)
    : CSessionSecurityDiagnosticsGenerated(item) {}

CSessionSecurityDiagnostics::~CSessionSecurityDiagnostics() = default;

CVariant CSessionSecurityDiagnostics::GetValue() {
    return StructMembers::Assemble<CSessionSecurityDiagnosticsDataType>(
        *this, "CSessionSecurityDiagnostics",
        [this](StructMembers::Reader& read, CSessionSecurityDiagnosticsDataType& value) {
            // Expands to read(get_SessionId(), "SessionId", (value).SessionId): one name picks the
            // accessor, the error text and the member, so it must exist under the same spelling in
            // the node and in the structure.
            PEXOL_SAME_NAMED_MEMBER(read, value, SessionId);
            PEXOL_SAME_NAMED_MEMBER(read, value, ClientUserIdOfSession);
            PEXOL_SAME_NAMED_MEMBER(read, value, ClientUserIdHistory);
            PEXOL_SAME_NAMED_MEMBER(read, value, AuthenticationMechanism);
            PEXOL_SAME_NAMED_MEMBER(read, value, Encoding);
            PEXOL_SAME_NAMED_MEMBER(read, value, TransportProtocol);
            PEXOL_SAME_NAMED_MEMBER(read, value, SecurityMode);
            PEXOL_SAME_NAMED_MEMBER(read, value, SecurityPolicyUri);
            PEXOL_SAME_NAMED_MEMBER(read, value, ClientCertificate);
        });
}

}  // namespace Opc::Ua
