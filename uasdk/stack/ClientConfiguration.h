#pragma once

#include "uasdk/stack/ApplicationConfiguration.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Opc::Ua::Sdk::Client {

// The client settings (section "ClientConfiguration"): the application
// part, limits, session and subscription lifetimes (100-ns units),
// discovery URLs and the time-out hints in milliseconds. A per-service
// hint of -1 is none: the call then takes CltDefaultTimeoutHint, which is
// bounded when no configuration names one, so that no call of a hung
// server waits for the stack's network time-out.
class CClientConfiguration : public CApplicationConfiguration {
public:
    ~CClientConfiguration() override = default;

    std::vector<std::wstring> AvailableClientProfiles;
    int32_t CltMaxSessionCount = -1;
    int64_t SessionTimeout = 3600000;
    int32_t CltMaxSubscriptionCount = -1;
    int64_t SubscriptionLifetime = 3600000;
    int32_t CltMaxSubscriptionItemsCount = -1;
    int32_t CltMaxNodesPerRead = -1;
    int32_t CltMaxNodesPerHistoryReadData = -1;
    int32_t CltMaxNodesPerHistoryReadEvents = -1;
    int32_t CltMaxNodesPerWrite = -1;
    int32_t CltMaxNodesPerHistoryUpdateData = -1;
    int32_t CltMaxNodesPerHistoryUpdateEvents = -1;
    int32_t CltMaxNodesPerMethodCall = -1;
    int32_t CltMaxNodesPerBrowse = -1;
    int32_t CltMaxNodesPerRegisterNodes = -1;
    int32_t CltMaxNodesPerTranslateBrowsePathsToNodeIds = -1;
    int32_t CltMaxNodesPerNodeManagement = -1;
    int32_t CltMaxMonitoredItemsPerCall = -1;
    std::vector<std::wstring> DiscoveryUrls;
    int32_t CltDefaultTimeoutHint = 10000;
    int32_t FindServersTimeoutHint = -1;
    int32_t GetEndpointsTimeoutHint = -1;
    int32_t RegisterServerTimeoutHint = -1;
    int32_t CreateSessionTimeoutHint = -1;
    int32_t ActivateSessionTimeoutHint = -1;
    int32_t CloseSessionTimeoutHint = -1;
    int32_t CancelTimeoutHint = -1;
    int32_t AddNodesTimeoutHint = -1;
    int32_t AddReferencesTimeoutHint = -1;
    int32_t DeleteNodesTimeoutHint = -1;
    int32_t DeleteReferencesTimeoutHint = -1;
    int32_t BrowseTimeoutHint = -1;
    int32_t BrowseNextTimeoutHint = -1;
    int32_t TranslateBrowsePathsToNodeIdsTimeoutHint = -1;
    int32_t RegisterNodesTimeoutHint = -1;
    int32_t UnregisterNodesTimeoutHint = -1;
    int32_t QueryFirstTimeoutHint = -1;
    int32_t QueryNextTimeoutHint = -1;
    int32_t ReadTimeoutHint = -1;
    int32_t HistoryReadTimeoutHint = -1;
    int32_t WriteTimeoutHint = -1;
    int32_t HistoryUpdateTimeoutHint = -1;
    int32_t CallTimeoutHint = -1;
    int32_t CreateMonitoredItemsTimeoutHint = -1;
    int32_t ModifyMonitoredItemsTimeoutHint = -1;
    int32_t SetMonitoringModeTimeoutHint = -1;
    int32_t SetTriggeringTimeoutHint = -1;
    int32_t DeleteMonitoredItemsTimeoutHint = -1;
    int32_t CreateSubscriptionTimeoutHint = -1;
    int32_t ModifySubscriptionTimeoutHint = -1;
    int32_t SetPublishingModeTimeoutHint = -1;
    int32_t PublishTimeoutHint = -1;
    int32_t RepublishTimeoutHint = -1;
    int32_t TransferSubscriptionsTimeoutHint = -1;
    int32_t DeleteSubscriptionsTimeoutHint = -1;
};

}  // namespace Opc::Ua::Sdk::Client
