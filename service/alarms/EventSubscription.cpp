/*
 * Carries the host's alarm subscriptions to an OPC UA server as event monitored items. Requests
 * are queued under the object lock and a scheduled task serves them: TakeQueue hands them out one
 * by one while the subscription is live. The create and delete steps prepare their server call
 * under the lock and send it without the lock. m_items is keyed by client handle, and
 * m_hostHandles leads from the host's item id to that handle, so the two must change together. An
 * extra marker item watches the Server object for refresh events when no host item does. Answers
 * return to the host as telegrams through the connection.
 */
#include "service/alarms/EventSubscription.h"

#include "service/texts/SubscriptionNews.h"

#include <exception>
#include <utility>
#include <vector>

#include "framework/ServicePrint.h"
#include "service/alarms/Telegrams.h"
#include "service/alarms/UaEventTypeHandler.h"
#include "service/alarms/UaRefreshHandler.h"
#include "service/core/NodeText.h"
#include "service/texts/SubscriptionNews.h"
#include "service/texts/TagMapper.h"
#include "service/texts/Telegram.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

namespace QvDAS {
namespace {

constexpr uint32_t kEventNotifierAttribute = 12;
// The OPC UA monitoring mode in which the server sends notifications, not just collects them.
constexpr int32_t kReporting = 2;
constexpr int32_t kTimestampsBoth = 2;
// The largest value the 32-bit field can hold. It is a request: the server may settle on a smaller
// queue.
constexpr uint32_t kUnboundedQueue = 0xFFFFFFFF;
// The selector of MapNodeIdToServer for the host's namespace table.
constexpr uint32_t kHostNamespaces = 3;
// The numeric id of the standard Server object in namespace 0.
constexpr uint32_t kServerObject = 2253;

// The top two bits of a status code give its severity: 00 good, 01 uncertain, 10 bad. An uncertain
// code such as 0x40000000 is therefore neither bad nor good for these two tests.
bool IsBad(uint32_t status) { return (status & 0x80000000u) != 0; }
bool IsGood(uint32_t status) { return (status & 0xC0000000u) == 0; }

// The notifier of a host monitored item in the server's numbering; unmapped
// when the mapping fails (traced by the connection).
CNodeId NotifierOf(const OPCUAQDX::MonitoredItem& item, CConnection& connection) {
    // The namespace index comes from the item's own field and replaces whatever the text gave. It
    // must be set before the mapping, which translates it from the host's numbering.
    CNodeId nodeId;
    QvTagMapper::ParseItemName(item.NotifierNode, nodeId);
    nodeId.SetNamespaceIndex(static_cast<uint16_t>(item.NamespaceIndex));
    connection.MapNodeIdToServer(nodeId, kHostNamespaces);
    return nodeId;
}

}  // namespace

std::shared_ptr<CSubscription> CEventSubscription::Create(DWORD readCycle, DWORD transactionId,
                                                          const std::weak_ptr<CConnection>& connection,
                                                          const std::shared_ptr<ISession>& session,
                                                          const std::shared_ptr<CLifetimeGuard>& connectionGuard) {
    return (new CEventSubscription(readCycle, transactionId, connection, session, connectionGuard))->SharedFromThis();
}

// Adds a trace to the one-argument form. An empty result tells the caller to leave without
// sending; the user text serves just to name that caller.
std::shared_ptr<CConnection> CEventSubscription::LockConnection(CLifetimeHold& hold, const wchar_t* user) {
    std::shared_ptr<CConnection> connection = LockConnection(hold);
    if (!connection)
        TracePrint(L"%ls: the connection is gone or going, nothing is sent", user);
    return connection;
}

// ---- queues ----------------------------------------------------------------------

void CEventSubscription::AddSubscribeRequest(const std::shared_ptr<OPCUAQDX::SubscribeReq>& request) {
    const ServiceTraceScope scope(L"CEventSubscription::AddSubscribeRequest");
    TracePrint(L"  AddSubscribeRequest: nItems=%u \n", static_cast<unsigned>(request->Items.size()));
    {
        const utils::ObjectLock lock(object_mutex());
        m_subscribeRequests.push_back(request);
    }
    // Scheduled after the request is in the queue and the lock is released: a run that starts at
    // once then finds the request and need not wait.
    ScheduleSubscriptionTask();
}

void CEventSubscription::AddUnsubscribeRequest(const std::shared_ptr<OPCUAQDX::UnsubscribeReq>& request) {
    const ServiceTraceScope scope(L"CEventSubscription::AddUnsubscribeRequest");
    TracePrint(L"  AddUnsubscribeRequest: nItems=%u \n", static_cast<unsigned>(request->ItemIds.size()));
    {
        const utils::ObjectLock lock(object_mutex());
        m_unsubscribeRequests.push_back(request);
    }
    // The same order as for subscribe requests: queue first, then schedule outside the lock.
    ScheduleSubscriptionTask();
}

// Serves one queue. The queue is touched under the lock alone, while the answer function runs
// without it, because it calls the server and locks the connection.
template <class Request, class Answer>
void CEventSubscription::TakeQueue(std::list<std::shared_ptr<Request>>& queue, const wchar_t* scopeName,
                                   const wchar_t* name, Answer&& answer) {
    const ServiceTraceScope scope(scopeName);
    std::list<std::shared_ptr<Request>> requests;
    {
        const utils::ObjectLock lock(object_mutex());
        if (queue.empty())
            return;
        // Taking the whole list in one swap leaves an empty queue behind, so requests that arrive
        // during the server calls wait for a later run.
        requests.swap(queue);
    }
    TracePrint(L"> CEventSubscription::%ls...\n", name);
    // Example: A, B and C are taken and D is queued meanwhile. If the subscription ends while A is
    // answered, B finds it no longer live, and the queue becomes B, C, D.
    for (auto request = requests.begin(); request != requests.end(); ++request) {
        bool live = false;
        {
            // The state is asked again before each request, since the answer to the previous one
            // may have found that the subscription ended.
            const utils::ObjectLock lock(object_mutex());
            live = m_life.Now() == SubscriptionLife::State::Live;
            // The server ended the subscription on the way: the requests
            // left wait, ahead of any queued since, for the one made again.
            if (!live)
                queue.splice(queue.begin(), requests, request, requests.end());
        }
        if (!live)
            break;
        answer(**request);
    }
    size_t items = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        items = m_items.size();
    }
    // Requests put back have left this list, so its size is the number that was answered.
    TracePrint(L"< CEventSubscription::%ls: nRequests=%lu  nItems=%u\n", name,
               static_cast<unsigned long>(requests.size()), static_cast<unsigned>(items));
}

// The queue's requests go one at a time to CreateUaMonitoredEventItems, which answers the host
// itself.
void CEventSubscription::CreateUaMonitoredItems() {
    TakeQueue(m_subscribeRequests, L"CEventSubscription::CreateUaMonitoredItems", L"CreateUaMonitoredItems",
              [this](const OPCUAQDX::SubscribeReq& request) { CreateUaMonitoredEventItems(request); });
}

void CEventSubscription::DeleteUaMonitoredItems() {
    TakeQueue(m_unsubscribeRequests, L"CEventSubscription::DeleteUaMonitoredItems", L"DeleteUaMonitoredItems",
              [this](const OPCUAQDX::UnsubscribeReq& request) { DeleteUaMonitoredEventItems(request); });
}

// Both sizes are read under one lock, so the sum belongs to a single moment.
size_t CEventSubscription::PendingRequests() {
    const utils::ObjectLock lock(object_mutex());
    return m_subscribeRequests.size() + m_unsubscribeRequests.size();
}

// ---- the OPC UA subscription -------------------------------------------------------

void CEventSubscription::CreateSubscription() {
    bool remaking = false;
    {
        // A task run with nothing to subscribe (one of several scheduled for
        // requests that an earlier run already served) would otherwise make
        // a subscription, browse every event type and delete it again.
        const utils::ObjectLock lock(object_mutex());
        // Kept from before the base class call, which may change the state that tells a remake
        // from a first creation.
        remaking = IsRemaking();
        if (m_subscribeRequests.empty() && !remaking) {
            TracePrint(L"CEventSubscription::CreateSubscription: no subscribe request is waiting.\n");
            return;
        }
    }
    // Called without the lock held here. What came of it is read afterwards from the life state.
    CSubscription::CreateSubscription();
    std::shared_ptr<ISession> session;
    bool created = false;
    {
        const utils::ObjectLock lock(object_mutex());
        // The session is copied together with the state, because the browse below works on it
        // without the lock.
        created = m_life.Holds();
        session = m_pSession;
    }
    // A remake reuses m_serverNamespaces from the first creation. If it failed, the handlers are
    // left as they are.
    if (remaking) {
        // The same server: its event types and namespaces are known. The
        // refresh open on the ended subscription can never end.
        if (created)
            OpenHandlers();
        return;
    }
    if (created) {
        // A failed browse leaves the model with fewer server types, which
        // costs only filters by those types; without the handlers below
        // every later event and request of this subscription would fail.
        try {
            CUaEventTypeHandler(session).Browse();
        } catch (const std::exception& e) {
            TraceErrorPrintf(L"CEventSubscription::CreateSubscription: the event types were not browsed (%hs)",
                             e.what());
        } catch (...) {
            TraceErrorPrintf(L"CEventSubscription::CreateSubscription: the event types were not browsed!");
        }
        // Stays empty when the session gives no table. The handlers are opened all the same, with
        // that empty table.
        CUaEventHandler::NamespaceTable namespaces;
        try {
            if (session)
                namespaces = session->get_NodeMapper()->get_ServerNamespaces();
        } catch (const std::exception& e) {
            TraceErrorPrintf(L"CEventSubscription::CreateSubscription: no server namespaces (%hs)", e.what());
        }
        // Stored before OpenHandlers, which builds the event handler from it, and kept for a later
        // remake.
        const utils::ObjectLock lock(object_mutex());
        m_serverNamespaces = namespaces;
    }
    OpenHandlers();
}

// The refresh still open is failed first, while its handler exists; then both handlers are
// replaced. The server namespaces must be in place before the call.
void CEventSubscription::OpenHandlers() {
    const utils::ObjectLock lock(object_mutex());
    FailOpenRefresh();
    m_pEventHandler = std::make_shared<CUaEventHandler>(m_serverNamespaces);
    m_pRefreshHandler = std::make_shared<CUaRefreshHandler>();
}

// The base class ends the subscription first, then this class drops what belonged to it. The
// request queues are not touched, so requests that still wait survive.
void CEventSubscription::DeleteSubscription() {
    CSubscription::DeleteSubscription();
    const utils::ObjectLock lock(object_mutex());
    FailOpenRefresh();
    m_pEventHandler.reset();
    m_pRefreshHandler.reset();
    m_hostHandles.clear();
    m_markerClientHandle = 0;
    m_serverNamespaces.clear();
}

void CEventSubscription::OnSessionDisconnect() {
    {
        const utils::ObjectLock lock(object_mutex());
        // Asked before the base class handles the disconnect, while the state still tells whether
        // items were held. If none were, the queued requests stay and wait.
        if (HoldsServerItems()) {
            m_hostHandles.clear();
            m_subscribeRequests.clear();
            m_unsubscribeRequests.clear();
        }
        // Zero means no marker item, so the next create call may add a fresh one.
        m_markerClientHandle = 0;
    }
    CSubscription::OnSessionDisconnect();
}

// ---- event items -------------------------------------------------------------------

void CEventSubscription::CreateUaMonitoredEventItems(const OPCUAQDX::SubscribeReq& request) {
    // The connection takes its own lock to map namespaces and holds it when
    // it tells this subscription of a session loss: the notifiers are mapped
    // before this subscription's lock is taken.
    std::vector<CNodeId> notifiers;
    {
        // The connection is held for this block alone and is released before the subscription's
        // own lock is taken.
        CLifetimeHold hold;
        std::shared_ptr<CConnection> connection = LockConnection(hold, L"CreateUaMonitoredEventItems");
        if (!connection)
            return;
        // One notifier is stored per request item, in the same order, so notifiers[i] below
        // belongs to request.Items[i].
        for (const auto& item : request.Items)
            notifiers.push_back(NotifierOf(*item, *connection));
    }

    std::shared_ptr<ISubscription> subscription;
    uint32_t subscriptionId = 0;
    CEncodeableArray<CMonitoredItemCreateRequest> createRequests;
    // 0 for an item refused before it reached the server.
    std::vector<uint32_t> clientHandles;
    bool markerAdded = false;
    {
        const utils::ObjectLock lock(object_mutex());
        subscription = m_pUaSubscription;
        // Read together with the pointer, so that an end found later is told for the subscription
        // this call went to, even if another has taken its place.
        subscriptionId = HeldId();
        if (!subscription || !m_pEventHandler)
            return;
        TracePrint(L"> CreateUaMonitoredEventItems...\n");
        for (size_t i = 0; i < request.Items.size(); ++i) {
            const std::shared_ptr<OPCUAQDX::MonitoredItem>& monitoredItem = request.Items[i];
            const uint32_t clientHandle = NextClientHandle();
            CEventFilter eventFilter;
            m_pEventHandler->SetSelectClauses(*monitoredItem, eventFilter);
            // The item is filed before the server is called, so that its client handle can already
            // be looked up when a first event arrives ahead of the create answer.
            std::shared_ptr<EventItemData> item = AddEventItem(clientHandle, notifiers[i], monitoredItem);
            try {
                // The where clause is built from the compiled filters, so the conversion has to
                // come first. The index is made from the select clauses sent to the server, so
                // both describe the same fields.
                m_pEventHandler->ConvertFilters(*monitoredItem, item->m_compiledFilters);
                CUaEventHandler::IndexSelectClauses(eventFilter.SelectClauses, item->m_selectClauseIndex);
                m_pEventHandler->BuildWhereClause(item->m_compiledFilters, eventFilter);
            } catch (const std::exception& e) {
                // A host filter without an OPC UA form: the item is refused
                // rather than monitored without the filter the host asked for.
                TraceErrorPrintf(L"CreateUaMonitoredEventItems: the filters of item %lu cannot be converted (%hs)",
                                 static_cast<unsigned long>(monitoredItem->ItemId), e.what());
                ForgetItem(clientHandle);
                // The zero keeps this list as long as the request's item list, although nothing is
                // sent for the item.
                clientHandles.push_back(0);
                continue;
            }
            TracePrint(L". WhereClause:");
            CUaEventHandler::TraceWhereClause(eventFilter.WhereClause);

            CMonitoredItemCreateRequest create;
            create.ItemToMonitor.NodeId = notifiers[i];
            create.ItemToMonitor.AttributeId = kEventNotifierAttribute;
            create.MonitoringMode = kReporting;
            create.RequestedParameters.ClientHandle = clientHandle;
            // Events are reported as they occur and not sampled, so no interval is asked for.
            create.RequestedParameters.SamplingInterval = 0.0;
            create.RequestedParameters.QueueSize = kUnboundedQueue;
            // With this setting a full queue keeps the oldest events.
            create.RequestedParameters.DiscardOldest = false;
            if (eventFilter.SelectClauses.size() > 0 || eventFilter.WhereClause.Elements.size() > 0)
                create.RequestedParameters.Filter.SetEncodeable(std::make_shared<CEventFilter>(eventFilter));
            // A copy is kept for RemakeRequest, which sends it again with the same client handle,
            // so the key in m_items stays right.
            item->m_request = create;
            createRequests.push_back(create);
            // Example: the second of three items is refused, giving the handles 11, 0, 13 but two
            // create requests. With the marker added, the outcomes are those of 11, 13 and the
            // marker.
            clientHandles.push_back(clientHandle);
        }
        // Last in the call, so the host's items keep their places.
        markerAdded = AddMarkerItem(createRequests);
    }

    // Preset to failure, so an item for which the server returns no result counts as refused and
    // not as made.
    std::vector<std::pair<uint32_t, uint32_t>> outcome(createRequests.size(), {StatusCodes::BadInternalError, 0});
    if (!createRequests.empty()) {
        try {
            // Sent without the object lock, so other threads are not held up during the network
            // call. The items may change meanwhile, hence the new lookup below.
            std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> results =
                subscription->CreateMonitoredItems(kTimestampsBoth, createRequests);
            for (size_t i = 0; results && i < outcome.size() && i < static_cast<size_t>(results->size()); ++i)
                outcome[i] = {(*results)[i].StatusCode, (*results)[i].MonitoredItemId};
        } catch (const CStatusCodeException& e) {
            TraceWarning(
                L"CEventSubscription::CreateUaMonitoredEventItems: an OPC UA exception was caught! "
                L"(status=0x%lx)",
                e.GetStatusCode());
            // An exception concerns the call as a whole, so its status is given to all items, the
            // marker included.
            for (auto& entry : outcome)
                entry = {e.GetStatusCode(), 0};
        }
    }
    // Items refused because the server no longer holds the subscription
    // are kept: the subscription is made again with them, by the next run
    // of this task, once the end is told (below, when they hold their
    // status).
    const auto ofEndedSubscription = [](uint32_t status) { return status == StatusCodes::BadSubscriptionIdInvalid; };
    // One such status is enough, even when other items got a different one.
    const bool ended = std::any_of(outcome.begin(), outcome.end(), [&](const std::pair<uint32_t, uint32_t>& entry) {
        return ofEndedSubscription(entry.first);
    });

    auto response = std::make_shared<OPCUAQDX::SubscribeRsp>();
    response->RequestId = request.RequestId;
    // Zero stands for the request as a whole; refusals are told item by item in ItemResults, in
    // the order of the request.
    response->Result = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        size_t sent = 0;
        for (uint32_t clientHandle : clientHandles) {
            if (clientHandle == 0) {
                response->ItemResults.push_back(OPCUAQDX::Response::kFailed);
                continue;
            }
            // The outcome is consumed before the item is looked up. An item that vanished during
            // the call would otherwise leave its result to the next one and shift all that follow.
            const auto [status, monitoredItemId] = outcome[sent++];
            std::shared_ptr<EventItemData> item;
            if (!FindEventItem(clientHandle, item)) {
                response->ItemResults.push_back(OPCUAQDX::Response::kFailed);
                continue;
            }
            item->m_status = CStatusCode(status);
            const std::wstring nodeText = FormatNodeIdText(item->m_notifier);
            // An uncertain status counts as made here, since just the bad severity is turned away.
            if (!IsBad(status)) {
                item->m_monitoredItemId = monitoredItemId;
                response->ItemResults.push_back(0);
                TracePrint(L"  CreateUaMonitoredEventItems: status=0x%02lx itemId=%lu nodeId=%ls\n",
                           static_cast<unsigned long>(status), static_cast<unsigned long>(monitoredItemId),
                           nodeText.c_str());
            } else if (ofEndedSubscription(status)) {
                // The host hears success although the item has no server identifier yet, because
                // the remake will send its stored request.
                response->ItemResults.push_back(0);
                TracePrint(L"  CreateUaMonitoredEventItems: nodeId=%ls is made with the subscription again\n",
                           nodeText.c_str());
            } else {
                // A refused item leaves both maps, so the host may subscribe the same id again and
                // gets a new handle.
                ForgetItem(clientHandle);
                response->ItemResults.push_back(OPCUAQDX::Response::kFailed);
                TracePrint(L"  CreateUaMonitoredEventItems: status=0x%02lx nodeId=%ls\n",
                           static_cast<unsigned long>(status), nodeText.c_str());
            }
        }
        std::shared_ptr<EventItemData> marker;
        if (markerAdded && FindEventItem(m_markerClientHandle, marker)) {
            // The marker was appended last, so its outcome is the last one. This holds just when
            // the marker was added by this call, which markerAdded ensures.
            const auto [status, monitoredItemId] = outcome.back();
            marker->m_status = CStatusCode(status);
            marker->m_monitoredItemId = monitoredItemId;
            if (IsBad(status) && !ofEndedSubscription(status)) {
                // Without it a server that brackets its refreshes on the
                // Server object alone lets them end only by their time-out.
                TraceWarning(
                    L"CreateUaMonitoredEventItems: the Server object refused the item for refreshes "
                    L"(status=0x%08lx)",
                    static_cast<unsigned long>(status));
                ForgetItem(m_markerClientHandle);
                m_markerClientHandle = 0;
            } else {
                // Also reached when the subscription has ended: the marker is kept with identifier
                // 0 and waits for the remake like the host's items.
                TracePrint(L"  CreateUaMonitoredEventItems: refreshes on the Server object: itemId=%lu\n",
                           static_cast<unsigned long>(monitoredItemId));
            }
        }
        // When the server refused every item of the host, the subscription
        // goes with this task run, and the marker item with it.
        BuiltInArray<uint32_t> unused;
        DropLoneMarkerItem(unused);
    }
    if (ended)
        TellIfEnded(StatusCodes::BadSubscriptionIdInvalid, subscriptionId);
    {
        CLifetimeHold hold;
        // The answer goes out after the object lock is released, as the connection takes a lock of
        // its own. If it can no longer be locked, the answer is dropped.
        if (std::shared_ptr<CConnection> connection = LockConnection(hold))
            connection->Fire_QdaTelegram(TransactionId(), TelegramOf(response));
    }
    TracePrint(L"< CreateUaMonitoredEventItems \n");
}

void CEventSubscription::DeleteUaMonitoredEventItems(const OPCUAQDX::UnsubscribeReq& request) {
    if (request.ItemIds.empty())
        return;
    {
        CLifetimeHold hold;
        // A check alone: the hold ends with this block, and the connection is locked afresh for
        // the answer.
        if (!LockConnection(hold, L"DeleteUaMonitoredEventItems"))
            return;
    }
    std::shared_ptr<ISubscription> subscription;
    uint32_t subscriptionId = 0;
    BuiltInArray<uint32_t> toDelete;
    {
        const utils::ObjectLock lock(object_mutex());
        subscription = m_pUaSubscription;
        subscriptionId = HeldId();
        if (!subscription)
            return;
        TracePrint(L"> DeleteUaMonitoredEventItems...\n");
        for (size_t i = 0; i < request.ItemIds.size(); ++i) {
            // An id that is unknown or was already removed is skipped. For the ids 7, 7 the first
            // removes the item and its host handle, and the second finds nothing.
            const auto host = m_hostHandles.find(request.ItemIds[i]);
            if (host == m_hostHandles.end())
                continue;
            const uint32_t clientHandle = host->second;
            std::shared_ptr<EventItemData> item;
            if (!FindEventItem(clientHandle, item))
                continue;
            // Items without a good status are forgotten here but not named to the server. One that
            // awaits a remake, for instance, has no identifier there yet.
            if (IsGood(item->m_status.GetCode())) {
                toDelete.push_back(item->m_monitoredItemId);
                TracePrint(L"  . Item#%u: monitoredItemId=%lu ", static_cast<unsigned>(i),
                           static_cast<unsigned long>(item->m_monitoredItemId));
            }
            // Forgotten before the server is asked, so a failing delete call does not bring the
            // item back.
            ForgetItem(clientHandle);
        }
        // Example: the host item 11 and the marker 12 are left. Once 11 is forgotten the marker
        // stands alone, and its identifier joins the same delete call.
        DropLoneMarkerItem(toDelete);
    }
    if (toDelete.empty())
        return;

    // The call takes the identifiers out of the list.
    const size_t sent = toDelete.size();
    // These statuses serve the trace alone, as the items are already out of both maps. The preset
    // covers results the server leaves out.
    std::vector<uint32_t> statuses(sent, StatusCodes::BadInternalError);
    try {
        std::shared_ptr<BuiltInArray<CStatusCode>> results = subscription->DeleteMonitoredItems(toDelete);
        for (size_t j = 0; results && j < statuses.size() && j < results->size(); ++j)
            statuses[j] = (*results)[j].GetCode();
    } catch (const CStatusCodeException& e) {
        TraceWarning(L"CEventSubscription::DeleteUaMonitoredEventItems: an OPC UA exception was caught! (status=0x%lx)",
                     e.GetStatusCode());
        // Lets the subscription learn of its end when the status says so; the identifier from
        // before the call names which one is meant.
        TellIfEnded(e.GetStatusCode(), subscriptionId);
        for (auto& status : statuses)
            status = e.GetStatusCode();
    }
    for (size_t j = 0; j < statuses.size(); ++j)
        TracePrint(L"  . Item#%u: status=0x%lx ", static_cast<unsigned>(j), static_cast<unsigned long>(statuses[j]));

    auto response = std::make_shared<OPCUAQDX::UnsubscribeRsp>();
    response->RequestId = request.RequestId;
    response->Result = 0;
    {
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = LockConnection(hold))
            connection->Fire_QdaTelegram(TransactionId(), TelegramOf(response));
    }
    TracePrint(L"< DeleteUaMonitoredEventItems: %u items deleted (SubscriptionId=%lu)\n", static_cast<unsigned>(sent),
               static_cast<unsigned long>(SubscriptionId()));
}

std::shared_ptr<CEventSubscription::EventItemData> CEventSubscription::AddEventItem(
    uint32_t clientHandle, const CNodeId& notifier, const std::shared_ptr<OPCUAQDX::MonitoredItem>& monitoredItem) {
    auto item = std::make_shared<EventItemData>();
    item->m_notifier = notifier;
    item->m_pMonitoredItem = monitoredItem;
    const utils::ObjectLock lock(object_mutex());
    // An item that joins during an open refresh is not counted among those whose end that refresh
    // awaits. One added while none is open has one end to wait for.
    item->m_refreshEndsAwaited = m_bRefreshOpen ? 0 : 1;
    m_items[clientHandle] = item;
    // If the host uses an id again, it now leads to the newer item, while the older one stays in
    // m_items under its own handle.
    m_hostHandles[monitoredItem->ItemId] = clientHandle;
    return item;
}

// False both for an unknown handle and for an entry of another item type. Handle 0 stands for no
// item and must not be used as a key.
bool CEventSubscription::FindEventItem(uint32_t clientHandle, std::shared_ptr<EventItemData>& item) {
    const utils::ObjectLock lock(object_mutex());
    const auto found = m_items.find(clientHandle);
    if (found == m_items.end())
        return false;
    item = std::dynamic_pointer_cast<EventItemData>(found->second);
    return item != nullptr;
}

// Takes no lock itself: the caller must hold the object lock, since both maps change here.
void CEventSubscription::ForgetItem(uint32_t clientHandle) {
    const auto found = m_items.find(clientHandle);
    if (found == m_items.end())
        return;
    // The host handle goes with its item unless a newer item took it over.
    if (auto item = std::dynamic_pointer_cast<EventItemData>(found->second)) {
        // Example: id 7 was subscribed as handle 11 and again as 12. Forgetting 11 finds 7 leading
        // to 12 and leaves that entry alone. The comparison also shields a host item whose id
        // equals the one in the marker's placeholder.
        const auto host = m_hostHandles.find(item->m_pMonitoredItem->ItemId);
        if (host != m_hostHandles.end() && host->second == clientHandle)
            m_hostHandles.erase(host);
    }
    m_items.erase(found);
}

// The caller holds the object lock and has filed its items already. No marker is added when one
// exists, when no item is left, or when an item already listens on the Server object.
bool CEventSubscription::AddMarkerItem(CEncodeableArray<CMonitoredItemCreateRequest>& createRequests) {
    if (m_markerClientHandle != 0 || m_items.empty())
        return false;
    for (const auto& [clientHandle, entry] : m_items) {
        auto item = std::dynamic_pointer_cast<EventItemData>(entry);
        if (item && item->m_notifier == CNodeId(0, kServerObject))
            return false;
    }
    // No host filter: whatever else came through would match none.
    static const auto noHostItem = std::make_shared<OPCUAQDX::MonitoredItem>();
    const uint32_t clientHandle = NextClientHandle();
    auto item = std::make_shared<EventItemData>();
    item->m_notifier = CNodeId(0, kServerObject);
    item->m_pMonitoredItem = noHostItem;
    // It ends the refresh of others and holds none open by itself.
    item->m_refreshEndsAwaited = 0;
    CEventFilter eventFilter;
    // Set up by the same method as for the host's items, so the marker's events carry the fields
    // in a layout the handler knows.
    m_pEventHandler->SetSelectClauses(*noHostItem, eventFilter);
    CUaEventHandler::IndexSelectClauses(eventFilter.SelectClauses, item->m_selectClauseIndex);
    // Restricts the item to the refresh events, so that it does not bring in the Server object's
    // other events a second time.
    eventFilter.WhereClause = CUaEventHandler::RefreshMarkersOnly();
    m_items[clientHandle] = item;
    m_markerClientHandle = clientHandle;

    CMonitoredItemCreateRequest create;
    create.ItemToMonitor.NodeId = item->m_notifier;
    create.ItemToMonitor.AttributeId = kEventNotifierAttribute;
    create.MonitoringMode = kReporting;
    create.RequestedParameters.ClientHandle = clientHandle;
    create.RequestedParameters.SamplingInterval = 0.0;
    create.RequestedParameters.QueueSize = kUnboundedQueue;
    create.RequestedParameters.DiscardOldest = false;
    create.RequestedParameters.Filter.SetEncodeable(std::make_shared<CEventFilter>(eventFilter));
    // Kept for a remake, as with the host's items.
    item->m_request = create;
    createRequests.push_back(create);
    return true;
}

// Called with the object lock held. It acts just when the marker is the sole item left; with
// marker handle 0 the lookup fails and nothing happens. The caller decides what becomes of the
// identifier put in the list.
void CEventSubscription::DropLoneMarkerItem(BuiltInArray<uint32_t>& toDelete) {
    std::shared_ptr<EventItemData> marker;
    if (m_items.size() != 1 || !FindEventItem(m_markerClientHandle, marker))
        return;
    // A marker without a good status has nothing to delete on the server and is just forgotten.
    if (IsGood(marker->m_status.GetCode()))
        toDelete.push_back(marker->m_monitoredItemId);
    ForgetItem(m_markerClientHandle);
    m_markerClientHandle = 0;
}

// Zero when there is no marker item.
uint32_t CEventSubscription::MarkerClientHandle() {
    const utils::ObjectLock lock(object_mutex());
    return m_markerClientHandle;
}

bool CEventSubscription::IsCreated() {
    const utils::ObjectLock lock(object_mutex());
    // One being made again holds its items: their removal waits for it.
    return HoldsServerItems();
}

bool CEventSubscription::RemakeRequest(uint32_t, const ItemData& item, CMonitoredItemCreateRequest& request) {
    // An entry of another item type yields false and leaves the request unset.
    const auto* event = dynamic_cast<const EventItemData*>(&item);
    if (!event)
        return false;
    request = event->m_request;
    return true;
}

void CEventSubscription::OnItemsNotRemade(const std::map<uint32_t, uint32_t>& refused) {
    SubscriptionNews news;
    news.readCycle = SubscriptionNews::kAlarms;
    {
        const utils::ObjectLock lock(object_mutex());
        for (const auto& [clientHandle, status] : refused) {
            TraceWarning(L"CEventSubscription: item %lu was not made again (status=0x%08lx)",
                         static_cast<unsigned long>(clientHandle), static_cast<unsigned long>(status));
            // The service's own item on the Server object is none of the
            // host's alarms.
            if (clientHandle == m_markerClientHandle) {
                // With the handle at zero, a later create call can try for a marker again.
                m_markerClientHandle = 0;
            } else {
                // Example: two host items and the marker are refused. The status of the lower
                // client handle is reported, with a count of 2. If the marker alone is refused,
                // the status stays 0 and the host gets no news.
                if (news.remakeRefused == 0)
                    news.remakeRefused = status;
                ++news.tagsRead;
            }
            // Runs for the marker too, after the comparison above, which needs its handle.
            ForgetItem(clientHandle);
        }
    }
    // The host was told these items were made: its alarm list hears that
    // they are gone, and why (no retry: the server refused the items
    // themselves, and the host subscribes them again).
    if (news.remakeRefused != 0)
        FireNews(news, static_cast<HRESULT>(StatusCodes::BadDataLost));
}

void CEventSubscription::OnRemakeRefused(uint32_t ended, uint32_t refused) {
    CSubscription::OnRemakeRefused(ended, refused);
    // The alarm list hears it in its own lane, as the data tags show bad:
    // no event reaches it until the subscription is made again, and the
    // refresh that follows the remake then sets its rows right.
    CLifetimeHold hold;
    // The telegram holds an empty alarm event; the status travels beside it as the result code.
    if (std::shared_ptr<CConnection> connection = LockConnection(hold, L"CEventSubscription::OnRemakeRefused"))
        connection->Fire_QdaTelegram(TransactionId(), TelegramOf(std::make_shared<OPCUAQDX::AlarmEvt>()),
                                     static_cast<HRESULT>(refused));
}

void CEventSubscription::SynchronizeWithUaServer() {
    // The base class runs first, because whether the subscription was refused is known from its
    // state afterwards.
    CSubscription::SynchronizeWithUaServer();
    RefuseWaitingRequests();
}

void CEventSubscription::RefuseWaitingRequests() {
    std::list<std::shared_ptr<OPCUAQDX::SubscribeReq>> subscribes;
    std::list<std::shared_ptr<OPCUAQDX::UnsubscribeReq>> unsubscribes;
    uint32_t refusal = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        // In any other state the requests stay queued, to be served once the subscription is live.
        if (m_life.Now() != SubscriptionLife::State::Refused)
            return;
        refusal = m_life.RefusedStatus();
        // Swapped out under the lock, so that each request is refused once and the answers are
        // built and sent without the lock.
        subscribes.swap(m_subscribeRequests);
        unsubscribes.swap(m_unsubscribeRequests);
    }
    if (subscribes.empty() && unsubscribes.empty())
        return;
    TraceWarning(
        L"CEventSubscription: %lu subscribe and %lu unsubscribe requests refused, the subscription is not made "
        L"again yet (status=0x%08lx)",
        static_cast<unsigned long>(subscribes.size()), static_cast<unsigned long>(unsubscribes.size()),
        static_cast<unsigned long>(refusal));
    // All refusals share one telegram, with one response per request and the subscribe requests
    // first.
    auto telegram = NewTelegram();
    for (const auto& request : subscribes) {
        auto response = std::make_shared<OPCUAQDX::SubscribeRsp>();
        response->RequestId = request->RequestId;
        response->Result = OPCUAQDX::Response::kFailed;
        // One failure per item of the request, so the host can match the results by position. A
        // request with three items gets three entries.
        response->ItemResults.assign(request->Items.size(), OPCUAQDX::Response::kFailed);
        telegram->Functions.push_back(response);
    }
    for (const auto& request : unsubscribes) {
        auto response = std::make_shared<OPCUAQDX::UnsubscribeRsp>();
        response->RequestId = request->RequestId;
        response->Result = OPCUAQDX::Response::kFailed;
        telegram->Functions.push_back(response);
    }
    CLifetimeHold hold;
    // If the connection can no longer be locked, the refusals are dropped with a trace; the
    // requests have already left the queues.
    if (std::shared_ptr<CConnection> connection = LockConnection(hold, L"CEventSubscription::RefuseWaitingRequests"))
        connection->Fire_QdaTelegram(TransactionId(), telegram, static_cast<HRESULT>(refusal));
}

// The returned pointer shares ownership, so a caller may go on using the handler after
// DeleteSubscription has let go of it. It is empty while no handlers are open.
std::shared_ptr<CUaEventHandler> CEventSubscription::EventHandler() {
    const utils::ObjectLock lock(object_mutex());
    return m_pEventHandler;
}

// Shares ownership in the same way. After a remake, callers must ask again to get the new handler.
std::shared_ptr<CUaRefreshHandler> CEventSubscription::RefreshHandler() {
    const utils::ObjectLock lock(object_mutex());
    return m_pRefreshHandler;
}

uint32_t CEventSubscription::FindClientHandle(uint32_t hostItemHandle) {
    const utils::ObjectLock lock(object_mutex());
    const auto found = m_hostHandles.find(hostItemHandle);
    // Zero tells that the host id is unknown or its item was forgotten.
    return found == m_hostHandles.end() ? 0 : found->second;
}

}  // namespace QvDAS
