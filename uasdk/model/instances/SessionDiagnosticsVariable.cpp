/*
 * Assembles one session's diagnostics on each read: who the client is, what the session currently
 * holds, and how often each service was called. GetValue gives StructMembers::Assemble a callback
 * that visits the children in turn and copies each into the member of the same name. The counting
 * itself happens elsewhere, by writing the children, so this code keeps no state. One missing
 * child fails the whole read instead of leaving a gap.
 */
#include "uasdk/model/instances/SessionDiagnosticsVariable.h"

#include "uasdk/encoding/generated/SessionDiagnosticsDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CSessionDiagnosticsVariable::CSessionDiagnosticsVariable(const CAddNodesItem& item)
    : CSessionDiagnosticsVariableGenerated(item) {}

CSessionDiagnosticsVariable::~CSessionDiagnosticsVariable() = default;

CVariant CSessionDiagnosticsVariable::GetValue() {
    return StructMembers::Assemble<CSessionDiagnosticsDataType>(
        *this, "CSessionDiagnosticsVariable", [this](StructMembers::Reader& read, CSessionDiagnosticsDataType& value) {
            PEXOL_SAME_NAMED_MEMBER(read, value, SessionId);
            PEXOL_SAME_NAMED_MEMBER(read, value, SessionName);
            // ClientDescription is a structure rather than a plain value, so its child must hold
            // exactly that structure type or the read ends with "Invalid type".
            PEXOL_SAME_NAMED_MEMBER(read, value, ClientDescription);
            PEXOL_SAME_NAMED_MEMBER(read, value, ServerUri);
            PEXOL_SAME_NAMED_MEMBER(read, value, EndpointUrl);
            // An array of locale names, copied as a list, where the neighbouring members are
            // single values.
            PEXOL_SAME_NAMED_MEMBER(read, value, LocaleIds);
            PEXOL_SAME_NAMED_MEMBER(read, value, ActualSessionTimeout);
            PEXOL_SAME_NAMED_MEMBER(read, value, MaxResponseMessageSize);
            PEXOL_SAME_NAMED_MEMBER(read, value, ClientConnectionTime);
            PEXOL_SAME_NAMED_MEMBER(read, value, ClientLastContactTime);
            // These three are plain numbers for what the session has at present, so they go down
            // as well as up.
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentSubscriptionsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentMonitoredItemsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentPublishRequestsInQueue);
            // A service counter structure with a total and an error count, whereas
            // UnauthorizedRequestCount below is a plain number; the two children are not
            // interchangeable in type.
            PEXOL_SAME_NAMED_MEMBER(read, value, TotalRequestCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, UnauthorizedRequestCount);
            // From here to the end there is one service counter per service, each holding total
            // and failed calls.
            PEXOL_SAME_NAMED_MEMBER(read, value, ReadCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, HistoryReadCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, WriteCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, HistoryUpdateCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CallCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CreateMonitoredItemsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, ModifyMonitoredItemsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, SetMonitoringModeCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, SetTriggeringCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DeleteMonitoredItemsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CreateSubscriptionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, ModifySubscriptionCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, SetPublishingModeCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, PublishCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, RepublishCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, TransferSubscriptionsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DeleteSubscriptionsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, AddNodesCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, AddReferencesCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DeleteNodesCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DeleteReferencesCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, BrowseCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, BrowseNextCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, TranslateBrowsePathsToNodeIdsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, QueryFirstCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, QueryNextCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, RegisterNodesCount);
            // A counter added to the structure needs its own line in this list; without one it
            // would keep its default whatever its child holds.
            PEXOL_SAME_NAMED_MEMBER(read, value, UnregisterNodesCount);
        });
}

}  // namespace Opc::Ua
