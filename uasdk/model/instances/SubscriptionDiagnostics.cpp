/*
 * Produces the diagnostics of one subscription as a snapshot structure. GetValue passes a callback
 * to StructMembers::Assemble, which locks this node, creates the structure, lets the callback fill
 * it through a Reader and wraps it as an ExtensionObject. The Reader locks a simple child only
 * while reading it, so a writer whose changes to several counters must be seen together has to
 * hold this node's lock throughout.
 */
#include "uasdk/model/instances/SubscriptionDiagnostics.h"

#include "uasdk/encoding/generated/SubscriptionDiagnosticsDataType.h"
#include "uasdk/model/instances/StructMembers.h"

namespace Opc::Ua {

CSubscriptionDiagnostics::CSubscriptionDiagnostics(const CAddNodesItem& item)
    : CSubscriptionDiagnosticsGenerated(item) {}

CSubscriptionDiagnostics::~CSubscriptionDiagnostics() = default;

CVariant CSubscriptionDiagnostics::GetValue() {
    // The callback captures this because the get_ accessors belong to the node; the capture stays
    // valid since Assemble runs the callback before it returns.
    return StructMembers::Assemble<CSubscriptionDiagnosticsDataType>(
        *this, "CSubscriptionDiagnostics",
        [this](StructMembers::Reader& read, CSubscriptionDiagnosticsDataType& value) {
            PEXOL_SAME_NAMED_MEMBER(read, value, SessionId);
            PEXOL_SAME_NAMED_MEMBER(read, value, SubscriptionId);
            PEXOL_SAME_NAMED_MEMBER(read, value, Priority);
            PEXOL_SAME_NAMED_MEMBER(read, value, PublishingInterval);
            PEXOL_SAME_NAMED_MEMBER(read, value, MaxKeepAliveCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, MaxLifetimeCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, MaxNotificationsPerPublish);
            PEXOL_SAME_NAMED_MEMBER(read, value, PublishingEnabled);
            PEXOL_SAME_NAMED_MEMBER(read, value, ModifyCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, EnableCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DisableCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, RepublishRequestCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, RepublishMessageRequestCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, RepublishMessageCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, TransferRequestCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, TransferredToAltClientCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, TransferredToSameClientCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, PublishRequestCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DataChangeNotificationsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, EventNotificationsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, NotificationsCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, LatePublishRequestCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentKeepAliveCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, CurrentLifetimeCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, UnacknowledgedMessageCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DiscardedMessageCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, MonitoredItemCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, DisabledMonitoredItemCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, MonitoringQueueOverflowCount);
            PEXOL_SAME_NAMED_MEMBER(read, value, NextSequenceNumber);
            // The spelling with a capital F must match the accessor and the structure member,
            // unlike MonitoringQueueOverflowCount above. As the last of 31 members it also shows
            // how a failure ends: without this child the 30 members already filled are dropped and
            // the read raises "CSubscriptionDiagnostics missing EventQueueOverFlowCount".
            PEXOL_SAME_NAMED_MEMBER(read, value, EventQueueOverFlowCount);
        });
}

}  // namespace Opc::Ua
