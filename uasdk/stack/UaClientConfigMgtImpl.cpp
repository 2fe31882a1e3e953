/*
 * Fills a client configuration record from the "ClientConfiguration" section of the XML file and
 * hands out that record or a copy of its per-call limits. ReadApplicationConfiguration makes the
 * record on the first read and passes it to ReadClientApplicationConfiguration, which walks two
 * tables of key and field pairs and reads the remaining settings one by one. The getters work on
 * the same shared record, so they give nothing useful before the first read. The object's mutex is
 * taken again in nested calls and must therefore stay recursive.
 */
#include "uasdk/stack/UaClientConfigMgtImpl.h"

#include "framework/Trace.h"
#include "uasdk/stack/ClientConfiguration.h"

namespace Opc::Ua::Sdk::Client {
namespace {

// One row ties an XPath key to the int32_t member it fills, so a further plain integer setting
// needs only a row in one of the tables below and no code.
struct IntKey {
    const wchar_t* key;
    // A pointer to member, not to a value: the tables are constants and the record is supplied at
    // the time of reading.
    int32_t CClientConfiguration::*field;
};

// Read in this order after the session counts; each is set when found.
constexpr IntKey kLimits[] = {
    {L"//ClientConfiguration/CltMaxSessionCount", &CClientConfiguration::CltMaxSessionCount},
    {L"//ClientConfiguration/CltMaxSubscriptionCount", &CClientConfiguration::CltMaxSubscriptionCount},
    {L"//ClientConfiguration/CltMaxSubscriptionItemsCount", &CClientConfiguration::CltMaxSubscriptionItemsCount},
    {L"//ClientConfiguration/CltMaxNodesPerRead", &CClientConfiguration::CltMaxNodesPerRead},
    {L"//ClientConfiguration/CltMaxNodesPerHistoryReadData", &CClientConfiguration::CltMaxNodesPerHistoryReadData},
    {L"//ClientConfiguration/CltMaxNodesPerHistoryReadEvents", &CClientConfiguration::CltMaxNodesPerHistoryReadEvents},
    {L"//ClientConfiguration/CltMaxNodesPerWrite", &CClientConfiguration::CltMaxNodesPerWrite},
    {L"//ClientConfiguration/CltMaxNodesPerHistoryUpdateData", &CClientConfiguration::CltMaxNodesPerHistoryUpdateData},
    {L"//ClientConfiguration/CltMaxNodesPerHistoryUpdateEvents",
     &CClientConfiguration::CltMaxNodesPerHistoryUpdateEvents},
    {L"//ClientConfiguration/CltMaxNodesPerMethodCall", &CClientConfiguration::CltMaxNodesPerMethodCall},
    {L"//ClientConfiguration/CltMaxNodesPerBrowse", &CClientConfiguration::CltMaxNodesPerBrowse},
    {L"//ClientConfiguration/CltMaxNodesPerRegisterNodes", &CClientConfiguration::CltMaxNodesPerRegisterNodes},
    {L"//ClientConfiguration/CltMaxNodesPerTranslateBrowsePathsToNodeIds",
     &CClientConfiguration::CltMaxNodesPerTranslateBrowsePathsToNodeIds},
    {L"//ClientConfiguration/CltMaxNodesPerNodeManagement", &CClientConfiguration::CltMaxNodesPerNodeManagement},
    {L"//ClientConfiguration/CltMaxMonitoredItemsPerCall", &CClientConfiguration::CltMaxMonitoredItemsPerCall},
};

// Read after CltDefaultTimeoutHint. Nothing here copies that default into a hint whose key is
// absent; it is left to whoever uses the record to combine the two.
constexpr IntKey kTimeoutHints[] = {
    {L"//ClientConfiguration/FindServersTimeoutHint", &CClientConfiguration::FindServersTimeoutHint},
    {L"//ClientConfiguration/GetEndpointsTimeoutHint", &CClientConfiguration::GetEndpointsTimeoutHint},
    {L"//ClientConfiguration/RegisterServerTimeoutHint", &CClientConfiguration::RegisterServerTimeoutHint},
    {L"//ClientConfiguration/CreateSessionTimeoutHint", &CClientConfiguration::CreateSessionTimeoutHint},
    {L"//ClientConfiguration/ActivateSessionTimeoutHint", &CClientConfiguration::ActivateSessionTimeoutHint},
    {L"//ClientConfiguration/CloseSessionTimeoutHint", &CClientConfiguration::CloseSessionTimeoutHint},
    {L"//ClientConfiguration/CancelTimeoutHint", &CClientConfiguration::CancelTimeoutHint},
    {L"//ClientConfiguration/AddNodesTimeoutHint", &CClientConfiguration::AddNodesTimeoutHint},
    {L"//ClientConfiguration/AddReferencesTimeoutHint", &CClientConfiguration::AddReferencesTimeoutHint},
    {L"//ClientConfiguration/DeleteNodesTimeoutHint", &CClientConfiguration::DeleteNodesTimeoutHint},
    {L"//ClientConfiguration/DeleteReferencesTimeoutHint", &CClientConfiguration::DeleteReferencesTimeoutHint},
    {L"//ClientConfiguration/BrowseTimeoutHint", &CClientConfiguration::BrowseTimeoutHint},
    {L"//ClientConfiguration/BrowseNextTimeoutHint", &CClientConfiguration::BrowseNextTimeoutHint},
    {L"//ClientConfiguration/TranslateBrowsePathsToNodeIdsTimeoutHint",
     &CClientConfiguration::TranslateBrowsePathsToNodeIdsTimeoutHint},
    {L"//ClientConfiguration/RegisterNodesTimeoutHint", &CClientConfiguration::RegisterNodesTimeoutHint},
    {L"//ClientConfiguration/UnregisterNodesTimeoutHint", &CClientConfiguration::UnregisterNodesTimeoutHint},
    {L"//ClientConfiguration/QueryFirstTimeoutHint", &CClientConfiguration::QueryFirstTimeoutHint},
    {L"//ClientConfiguration/QueryNextTimeoutHint", &CClientConfiguration::QueryNextTimeoutHint},
    {L"//ClientConfiguration/ReadTimeoutHint", &CClientConfiguration::ReadTimeoutHint},
    {L"//ClientConfiguration/HistoryReadTimeoutHint", &CClientConfiguration::HistoryReadTimeoutHint},
    {L"//ClientConfiguration/WriteTimeoutHint", &CClientConfiguration::WriteTimeoutHint},
    {L"//ClientConfiguration/HistoryUpdateTimeoutHint", &CClientConfiguration::HistoryUpdateTimeoutHint},
    {L"//ClientConfiguration/CallTimeoutHint", &CClientConfiguration::CallTimeoutHint},
    {L"//ClientConfiguration/CreateMonitoredItemsTimeoutHint", &CClientConfiguration::CreateMonitoredItemsTimeoutHint},
    {L"//ClientConfiguration/ModifyMonitoredItemsTimeoutHint", &CClientConfiguration::ModifyMonitoredItemsTimeoutHint},
    {L"//ClientConfiguration/SetMonitoringModeTimeoutHint", &CClientConfiguration::SetMonitoringModeTimeoutHint},
    {L"//ClientConfiguration/SetTriggeringTimeoutHint", &CClientConfiguration::SetTriggeringTimeoutHint},
    {L"//ClientConfiguration/DeleteMonitoredItemsTimeoutHint", &CClientConfiguration::DeleteMonitoredItemsTimeoutHint},
    {L"//ClientConfiguration/CreateSubscriptionTimeoutHint", &CClientConfiguration::CreateSubscriptionTimeoutHint},
    {L"//ClientConfiguration/ModifySubscriptionTimeoutHint", &CClientConfiguration::ModifySubscriptionTimeoutHint},
    {L"//ClientConfiguration/SetPublishingModeTimeoutHint", &CClientConfiguration::SetPublishingModeTimeoutHint},
    {L"//ClientConfiguration/PublishTimeoutHint", &CClientConfiguration::PublishTimeoutHint},
    {L"//ClientConfiguration/RepublishTimeoutHint", &CClientConfiguration::RepublishTimeoutHint},
    {L"//ClientConfiguration/TransferSubscriptionsTimeoutHint",
     &CClientConfiguration::TransferSubscriptionsTimeoutHint},
    {L"//ClientConfiguration/DeleteSubscriptionsTimeoutHint", &CClientConfiguration::DeleteSubscriptionsTimeoutHint},
};

}  // namespace

// Replaces the base class's step for the application settings; ReadConfiguration calls it after
// the stack settings and the secured application have been read.
void CUaClientConfigMgtImpl::ReadApplicationConfiguration() {
    utils::TraceScope scope(L"CUaClientConfigMgtImpl::ReadApplicationConfiguration", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    // An existing record is kept and written into again, so pointers handed out earlier see the
    // newly read values, and a list whose key has gone keeps its former content.
    if (!m_applicationConfiguration)
        m_applicationConfiguration = std::make_shared<CClientConfiguration>();
    // The member has the general configuration type. If it already holds a record of another kind,
    // the cast gives null and no client setting is read.
    if (auto client = std::dynamic_pointer_cast<CClientConfiguration>(m_applicationConfiguration))
        ReadClientApplicationConfiguration(*client);
}

// Also callable with a record of the caller's own, since it touches only the settings passed in
// and not the member.
void CUaClientConfigMgtImpl::ReadClientApplicationConfiguration(CClientConfiguration& settings) {
    utils::TraceScope scope(L"CUaClientConfigMgtImpl::ReadClientApplicationConfiguration", utils::TraceTagLibrary);
    // Already held when the call comes from ReadApplicationConfiguration; locking again works
    // because the mutex is recursive.
    std::lock_guard lock(object_mutex());
    read_application_part(L"//ClientConfiguration", settings);
    // The list is replaced as a whole, not appended to, and only when the file gives at least one
    // entry; otherwise the previous list stays.
    read_list(L"//ClientConfiguration/AvailableClientProfiles/*", settings.AvailableClientProfiles);
    // The member access binds before ".*", so this reads limit.field first and then picks that
    // member of settings. For the row of CltMaxNodesPerRead it fills settings.CltMaxNodesPerRead.
    for (const IntKey& limit : kLimits)
        read_int(limit.key, settings.*limit.field);
    // The fields are 64 bits wide but the reader delivers 32-bit integers, so the largest value
    // the file can give is 2147483647.
    read_int64(L"//ClientConfiguration/SessionTimeout", settings.SessionTimeout);
    read_int64(L"//ClientConfiguration/SubscriptionLifetime", settings.SubscriptionLifetime);
    read_list(L"//ClientConfiguration/DiscoveryRegistration/DiscoveryUrls/*", settings.DiscoveryUrls);
    read_int(L"//ClientConfiguration/CltDefaultTimeoutHint", settings.CltDefaultTimeoutHint);
    for (const IntKey& hint : kTimeoutHints)
        read_int(hint.key, settings.*hint.field);
}

// Returns the live record and not a copy. The lock covers only the fetching of the pointer, not
// later use of the fields.
std::shared_ptr<CClientConfiguration> CUaClientConfigMgtImpl::get_ClientConfiguration() {
    std::lock_guard lock(object_mutex());
    return std::dynamic_pointer_cast<CClientConfiguration>(m_applicationConfiguration);
}

// Builds a new record on each call, so a caller may change it freely, and must call again to see
// limits that were read later.
std::shared_ptr<OperationLimits> CUaClientConfigMgtImpl::get_OperationLimits() {
    auto limits = std::make_shared<OperationLimits>();
    std::shared_ptr<CClientConfiguration> client = get_ClientConfiguration();
    // Before the first read, or with a configuration of another kind, the caller gets a record
    // with the limits OperationLimits starts with, never null.
    if (!client)
        return limits;
    // Only the twelve per-call limits are copied. The session, subscription and item counts of the
    // same table have no counterpart set here. A limit added to the table reaches callers of this
    // method only if it gets a line here too.
    limits->MaxNodesPerRead = client->CltMaxNodesPerRead;
    limits->MaxNodesPerHistoryReadData = client->CltMaxNodesPerHistoryReadData;
    limits->MaxNodesPerHistoryReadEvents = client->CltMaxNodesPerHistoryReadEvents;
    limits->MaxNodesPerWrite = client->CltMaxNodesPerWrite;
    limits->MaxNodesPerHistoryUpdateData = client->CltMaxNodesPerHistoryUpdateData;
    limits->MaxNodesPerHistoryUpdateEvents = client->CltMaxNodesPerHistoryUpdateEvents;
    limits->MaxNodesPerMethodCall = client->CltMaxNodesPerMethodCall;
    limits->MaxNodesPerBrowse = client->CltMaxNodesPerBrowse;
    limits->MaxNodesPerRegisterNodes = client->CltMaxNodesPerRegisterNodes;
    limits->MaxNodesPerTranslateBrowsePathsToNodeIds = client->CltMaxNodesPerTranslateBrowsePathsToNodeIds;
    limits->MaxNodesPerNodeManagement = client->CltMaxNodesPerNodeManagement;
    limits->MaxMonitoredItemsPerCall = client->CltMaxMonitoredItemsPerCall;
    return limits;
}

}  // namespace Opc::Ua::Sdk::Client
