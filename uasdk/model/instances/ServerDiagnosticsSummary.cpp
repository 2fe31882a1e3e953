/*
 * Gathers the server-wide session, subscription and request counters into one structure when the
 * variable is read. Nothing is counted or cached here: whoever maintains a counter writes its
 * child variable, and the next GetValue picks it up.
 */
#include "uasdk/model/instances/ServerDiagnosticsSummary.h"

#include "uasdk/encoding/generated/ServerDiagnosticsSummaryDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CServerDiagnosticsSummary::CServerDiagnosticsSummary(const CAddNodesItem& item)
    : CServerDiagnosticsSummaryGenerated(item) {}

CServerDiagnosticsSummary::~CServerDiagnosticsSummary() = default;

CVariant CServerDiagnosticsSummary::GetValue() {
    return StructMembers::Assemble<CServerDiagnosticsSummaryDataType>(
        *this, "CServerDiagnosticsSummary",
        [this](StructMembers::Reader& read, CServerDiagnosticsSummaryDataType& value) {
            PEXOL_SAME_NAMED_MEMBER(read, value, ServerViewCount);
            // Current counts can fall again, cumulated ones only grow; each is read from its own
            // child, and neither is worked out from the other.
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentSessionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CumulatedSessionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, SecurityRejectedSessionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, RejectedSessionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, SessionTimeoutCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, SessionAbortCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentSubscriptionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CumulatedSubscriptionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, PublishingIntervalCount);
            // Security rejections and rejections overall are copied as they stand, with no sum or
            // comparison, so keeping the pair consistent is up to the code that writes the
            // children.
            PEXOL_SAME_NAMED_MEMBER(read, value, SecurityRejectedRequestsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, RejectedRequestsCount);
        });
}

}  // namespace Opc::Ua
