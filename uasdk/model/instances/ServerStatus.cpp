/*
 * Puts the server's times, state, build information and shutdown details together into one
 * structure at the moment of the read. CurrentTime is no exception: it is the child's value, not a
 * clock reading taken here.
 */
#include "uasdk/model/instances/ServerStatus.h"

#include "uasdk/encoding/generated/ServerStatusDataType.h"
#include "uasdk/model/instances/BuildInfoVar.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CServerStatus::CServerStatus(const CAddNodesItem& item) : CServerStatusGenerated(item) {}

CServerStatus::~CServerStatus() = default;

CVariant CServerStatus::GetValue() {
    return StructMembers::Assemble<CServerStatusDataType>(
        *this, "CServerStatus", [this](StructMembers::Reader& read, CServerStatusDataType& value) {
            PEXOL_SAME_NAMED_MEMBER(read, value, StartTime);
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentTime);
            PEXOL_SAME_NAMED_MEMBER(read, value, State);
            // This member is itself a structure nested in the status, unlike its simple
            // neighbours; the BuildInfoVar.h include serves it.
            PEXOL_SAME_NAMED_MEMBER(read, value, BuildInfo);
            PEXOL_SAME_NAMED_MEMBER(read, value, SecondsTillShutdown);
            PEXOL_SAME_NAMED_MEMBER(read, value, ShutdownReason);
        });
}

}  // namespace Opc::Ua
