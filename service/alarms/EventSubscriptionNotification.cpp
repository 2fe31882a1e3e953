// The event subscription's notifications and condition refreshes: what the
// server sends becomes the host's alarm telegrams, and the host's request
// for the alarm image is answered from the events a refresh makes the
// server send again.
#include <atomic>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "framework/Clock.h"
#include "framework/ResourceMgt.h"
#include "framework/ServicePrint.h"
#include "service/alarms/EventSubscription.h"
#include "service/alarms/Telegrams.h"
#include "service/alarms/UaEvent.h"
#include "service/alarms/UaRefreshHandler.h"
#include "service/core/NodeText.h"
#include "service/texts/SubscriptionNews.h"
#include "service/texts/Telegram.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/EventNotificationList.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;

namespace QvDAS {
namespace {

constexpr uint32_t kRefreshStartEventType = 2787;
constexpr uint32_t kRefreshEndEventType = 2788;
constexpr uint32_t kConditionType = 2782;
constexpr uint32_t kConditionRefreshMethod = 3875;
constexpr uint32_t kEventQueueOverflowEventType = 3035;
constexpr uint32_t kServerObject = 2253;
constexpr int32_t kNoOrder = 0x7FFFFFFF;
// Reasons the host's diagnostics read with a telegram.
constexpr HRESULT kRefreshNotEnded = static_cast<HRESULT>(StatusCodes::BadTimeout);
constexpr HRESULT kNoSubscription = static_cast<HRESULT>(StatusCodes::BadNoSubscription);
constexpr HRESULT kEventsLost = static_cast<HRESULT>(StatusCodes::BadDataLost);

bool IsGood(uint32_t status) { return (status & 0xC0000000u) == 0; }

// A refused ConditionRefresh as the reason the host reads: the server's
// status, or E_FAIL for one that is not Bad.
HRESULT RefusedRefresh(uint32_t status) { return (status & 0x80000000u) != 0 ? static_cast<HRESULT>(status) : E_FAIL; }

bool IsEventType(const std::shared_ptr<CUaEvent>& event, uint32_t typeId) {
    CNodeId eventType;
    return event->get_EventType(eventType) && eventType == CNodeId(0, typeId);
}

// Whether a field list that does not match the select clauses is the
// server's news of its queue's overflow: some servers send that event with
// one field, the overflow type's NodeId, whatever was selected.
bool HoldsEventType(const CEventFieldList& fields, uint32_t typeId) {
    const CNodeId type(0, typeId);
    for (const CVariant& value : fields.EventFields)
        if (value.GetBuiltInType() == BuiltInType_NodeId && value.GetArrayType() == ArrayKind_Scalar &&
            value.GetNodeId() == type)
            return true;
    return false;
}

const OPCUAQDX::AttributeMapping& MappingOf(const OPCUAQDX::MonitoredItem& item) {
    static const OPCUAQDX::AttributeMapping none;
    return item.Mapping ? *item.Mapping : none;
}

// The alarm item handle of the matched host filter of lowest order, the
// first of equal orders; -1 when none matched.
int32_t ChooseAlarmItemHandle(const std::shared_ptr<CUaEvent>& event, const CEventSubscription::EventItemData& item) {
    int32_t handle = -1;
    int32_t bestOrder = kNoOrder;
    for (const auto& [key, compiled] : item.m_compiledFilters) {
        bool matched = false;
        try {
            matched = CUaEventHandler::MatchesFilter(event, compiled);
        } catch (const std::exception& e) {
            // A field of a type the filter cannot compare fails this filter
            // only: the other events of the notification still come.
            TracePrint(L"ChooseAlarmItemHandle: host filter %lu cannot test the event (%hs)",
                       static_cast<unsigned long>(key), e.what());
        }
        if (!matched)
            continue;
        const auto host = item.m_pMonitoredItem->Filters.find(key);
        if (host == item.m_pMonitoredItem->Filters.end() || !host->second)
            continue;
        const auto order = static_cast<int32_t>(host->second->Order);
        if (order < bestOrder) {
            bestOrder = order;
            handle = static_cast<int32_t>(host->second->FilterId);
        }
    }
    return handle;
}

// Runs `work` once on the subscription, if it still exists, when due: the
// end of an overdue refresh, the failed answer of one whose subscription
// went.
class CRefreshTask : public utils::scheduled_task {
public:
    CRefreshTask(std::weak_ptr<CEventSubscription> subscription, int64_t dueTime,
                 std::function<void(CEventSubscription&)> work)
        : m_subscription(std::move(subscription)), m_dueTime(dueTime), m_work(std::move(work)) {}

    void operator()() override {
        m_state = utils::task_state_done;
        if (std::shared_ptr<CEventSubscription> subscription = m_subscription.lock())
            m_work(*subscription);
    }
    int32_t get_state() const override { return m_state; }
    int64_t get_due_time() const override { return m_dueTime; }

private:
    std::weak_ptr<CEventSubscription> m_subscription;
    const int64_t m_dueTime;
    const std::function<void(CEventSubscription&)> m_work;
    std::atomic<int32_t> m_state{utils::task_state_once};
};

}  // namespace

void CEventSubscription::AnswerRefreshFailed(uint32_t requestIdentifier, HRESULT reason) {
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold, L"CSubscription::ConditionRefresh");
    if (!connection)
        return;
    AnswerRefreshFailed(*connection, requestIdentifier, reason);
}

void CEventSubscription::AnswerRefreshFailed(CConnection& connection, uint32_t requestIdentifier, HRESULT reason) {
    auto response = std::make_shared<OPCUAQDX::UpdateRsp>();
    response->RequestId = requestIdentifier;
    response->Result = OPCUAQDX::Response::kFailed;
    auto telegram = NewTelegram();
    telegram->Functions.push_back(response);
    connection.Fire_QdaTelegram(TransactionId(), telegram, reason);
}

void CEventSubscription::FailOpenRefresh() {
    if (!m_bRefreshOpen)
        return;
    m_bRefreshOpen = false;
    if (!m_pRefreshHandler || !m_pRefreshHandler->IsCollecting())
        return;
    std::vector<uint32_t> requestIdentifiers;
    for (const CUaRefreshHandler::Request& request : m_pRefreshHandler->GetRequests()) {
        requestIdentifiers.push_back(request.requestIdentifier);
        TraceWarning(L"CSubscription::ConditionRefresh: the subscription went before the refresh ended (request=%lu)",
                     static_cast<unsigned long>(request.requestIdentifier));
    }
    m_pRefreshHandler->StopRefresh();
    utils::GetResourceMgt()->schedule_task(std::make_shared<CRefreshTask>(
        SharedFromThisAs<CEventSubscription>(), utils::now(), [requestIdentifiers](CEventSubscription& subscription) {
            for (const uint32_t requestIdentifier : requestIdentifiers)
                subscription.AnswerRefreshFailed(requestIdentifier, kNoSubscription);
        }));
}

void CEventSubscription::OnEventNotification(const CEventNotificationList& notification) {
    const ServiceTraceScope scope(L"CSubscription::OnEventNotification");
    // The connection's guard before this subscription's lock, as everywhere
    // else here: the guard is held over the fired telegram.
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold);
    std::shared_ptr<OPCUAQDX::Telegram> telegram;
    HRESULT reason = S_OK;
    std::shared_ptr<Opc::Ua::Sdk::Client::ISubscription> uaSubscription;
    {
        const utils::ObjectLock lock(object_mutex());
        uaSubscription = m_pUaSubscription;
        TracePrint(L"  .  nEvents=%u  (SubscriptionID=%lu)\n", static_cast<unsigned>(notification.Events.size()),
                   static_cast<unsigned long>(m_life.Id()));
        auto alarmEvt = std::make_shared<OPCUAQDX::AlarmEvt>();
        const bool sendsAlarms = connection && !connection->IsOwnLocalServer();
        for (const CEventFieldList& fields : notification.Events) {
            std::shared_ptr<EventItemData> item;
            if (!FindEventItem(fields.ClientHandle, item) || !m_pEventHandler)
                continue;
            // Every clause this item selected has a name of its own, so the
            // index counts them. Values that do not match the clauses say
            // nothing by position: read as fields they would make a row of
            // whatever stood there.
            const size_t selected = item->m_selectClauseIndex.size();
            const bool matchesClauses = static_cast<size_t>(fields.EventFields.size()) == selected;
            if (!matchesClauses && !HoldsEventType(fields, kEventQueueOverflowEventType)) {
                TraceWarning(
                    L"CSubscription::OnEventNotification: the server sent %u event fields for the %u select clauses "
                    L"of '%ls', the event is dropped (SubscriptionID=%lu)",
                    static_cast<unsigned>(fields.EventFields.size()), static_cast<unsigned>(selected),
                    FormatNodeIdText(item->m_notifier).c_str(), static_cast<unsigned long>(m_life.Id()));
                continue;
            }
            std::shared_ptr<CUaEvent> event;
            if (matchesClauses) {
                event = std::make_shared<CUaEvent>(fields.EventFields, item->m_selectClauseIndex, m_serverNamespaces);
                if (OnRefreshEvent(event, *item))
                    continue;
            }
            if (!event || IsEventType(event, kEventQueueOverflowEventType)) {
                // The server dropped events of this item before they were
                // sent: alarms the host will never see.
                TraceWarning(
                    L"CSubscription::OnEventNotification: the server's event queue of '%ls' overflowed, "
                    L"events were lost (SubscriptionID=%lu)",
                    FormatNodeIdText(item->m_notifier).c_str(), static_cast<unsigned long>(m_life.Id()));
                reason = kEventsLost;
                continue;
            }
            const int32_t alarmItemHandle = ChooseAlarmItemHandle(event, *item);
            if (alarmItemHandle <= 0)
                continue;
            if (m_pRefreshHandler && m_pRefreshHandler->IsCollecting()) {
                m_pRefreshHandler->AddEvent(event, fields, static_cast<uint32_t>(alarmItemHandle));
                continue;
            }
            auto alarm = std::make_shared<OPCUAQDX::Alarm>();
            alarm->FilterId = static_cast<uint32_t>(alarmItemHandle);
            event->get_ConditionState();
            // Converted even when not sent: the condition memory follows
            // every event.
            if (m_pEventHandler->UaEventToPexol(event, MappingOf(*item->m_pMonitoredItem), alarm) && sendsAlarms)
                alarmEvt->Alarms.push_back(alarm);
        }
        const bool collecting = m_pRefreshHandler && m_pRefreshHandler->IsCollecting();
        if (collecting)
            TracePrint(L"  .  nPendingEvents=%lu  (SubscriptionID=%lu)\n",
                       static_cast<unsigned long>(m_pRefreshHandler->GetEventCount()),
                       static_cast<unsigned long>(m_life.Id()));
        if (!connection)
            return;
        telegram = NewTelegram();
        if (collecting && ConditionRefreshDone())
            AnswerCollectedRefreshes(*telegram, *alarmEvt);
        // A loss is told with a telegram, if need be one without alarms.
        if (!alarmEvt->Alarms.empty() || (FAILED(reason) && telegram->Functions.empty()))
            telegram->Functions.push_back(alarmEvt);
    }
    if (telegram->Functions.empty())
        return;
    // With more answers waiting the telegram goes its way while the next
    // one is converted; the lane keeps them in order.
    if (uaSubscription && uaSubscription->HasAnswersWaiting())
        connection->HandOnQdaTelegram(TransactionId(), telegram, reason);
    else
        connection->Fire_QdaTelegram(TransactionId(), telegram, reason);
}

void CEventSubscription::OnMessagesLost(uint32_t first, uint32_t last, DateTime /*publishedBy*/) {
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold);
    uint32_t subscriptionId = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        subscriptionId = m_life.Id();
    }
    TraceWarning(
        L"CSubscription::OnMessagesLost: the server's messages %lu to %lu never came, events were lost "
        L"(SubscriptionID=%lu)",
        static_cast<unsigned long>(first), static_cast<unsigned long>(last),
        static_cast<unsigned long>(subscriptionId));
    if (!connection)
        return;
    // Told in the lane, after the alarms before the gap.
    auto telegram = NewTelegram();
    telegram->Functions.push_back(std::make_shared<OPCUAQDX::AlarmEvt>());
    connection->Fire_QdaTelegram(TransactionId(), telegram, kEventsLost);
    ScheduleOwnRefresh(*connection);
}

void CEventSubscription::ScheduleOwnRefresh(CConnection& connection) {
    // The refresh calls the server: not on the delivering thread, which
    // the refreshed events need, and in its turn among the connection's
    // refreshes, as the host's are.
    connection.ScheduleCall(std::make_shared<CQueuedCallTask>(
        std::make_shared<CRefreshTask>(
            SharedFromThisAs<CEventSubscription>(), utils::now(),
            [](CEventSubscription& subscription) { subscription.ConditionRefresh(kOwnRefreshRequest); }),
        CRequestTask::Lane::Refresh));
}

void CEventSubscription::OnRemade(uint32_t status) {
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold, L"CEventSubscription::OnRemade");
    if (!connection)
        return;
    // Told as the data subscriptions tell theirs: a record for no tag.
    SubscriptionNews news;
    news.readCycle = SubscriptionNews::kAlarms;
    news.ended = status;
    FireNews(news, kEventsLost);
    ScheduleOwnRefresh(*connection);
}

void CEventSubscription::ConditionRefresh(uint32_t requestIdentifier) {
    // Held over the call, however long the server takes, and the answer.
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold, L"CSubscription::ConditionRefresh");
    if (!connection)
        return;
    uint32_t subscriptionId = 0;
    uint64_t ticket = 0;
    bool opened = false;
    {
        // The collection opens before the call: the server may publish the
        // refreshed events before its answer to the call has been read, and
        // events taken as ordinary ones would be missing from the image.
        const utils::ObjectLock lock(object_mutex());
        subscriptionId = m_life.Id();
        ticket = ++m_refreshSerial;
        opened = m_pRefreshHandler != nullptr;
        if (opened)
            OpenRefresh(requestIdentifier, ticket);
    }
    CVariant argument;
    argument.SetUInt32(subscriptionId);
    // Without a session the connection answers BadServerNotConnected.
    const uint32_t status =
        connection->Call(CNodeId(0, kConditionType), CNodeId(0, kConditionRefreshMethod), {argument});
    TracePrint(L"CSubscription::ConditionRefresh: SubscriptionID=%lu statusCode=0x%lx\n",
               static_cast<unsigned long>(subscriptionId), static_cast<unsigned long>(status));
    // The server no longer holds the subscription: its manager ends it, and
    // this object makes it again when told.
    if (subscriptionId != 0)
        TellIfEnded(status, subscriptionId);
    bool answerFailed = !opened;
    uint64_t deadline = 0;
    std::shared_ptr<OPCUAQDX::Telegram> othersAnswered;
    {
        const utils::ObjectLock lock(object_mutex());
        // Still owed its answer: the collection has not ended during the
        // call (its image answered this request with the others), and the
        // request was not answered as failed because its subscription went.
        const bool owed = opened && m_pRefreshHandler && m_pRefreshHandler->HoldsRequest(ticket);
        if (!opened) {
            // Without a subscription nothing could ever answer the request.
            TraceWarning(L"CSubscription::ConditionRefresh: the subscription is gone (request=%lu)",
                         static_cast<unsigned long>(requestIdentifier));
        } else if (owed && IsGood(status)) {
            // Answered by the notification that completes the collection,
            // or else by the time-out of the newest refresh in it.
            deadline = ++m_refreshDeadline;
        } else if (owed) {
            answerFailed = true;
            othersAnswered = WithdrawRefresh(ticket);
            // The refreshes it joined lost their time-out when it opened:
            // theirs is counted again from now.
            if (!othersAnswered && m_bRefreshOpen)
                deadline = ++m_refreshDeadline;
        }
    }
    if (deadline != 0)
        utils::GetResourceMgt()->schedule_task(std::make_shared<CRefreshTask>(
            SharedFromThisAs<CEventSubscription>(), utils::now() + RefreshEndTimeoutMs * utils::TicksPerMillisecond,
            [deadline](CEventSubscription& subscription) { subscription.EndOverdueRefresh(deadline); }));
    if (othersAnswered)
        connection->Fire_QdaTelegram(TransactionId(), othersAnswered);
    if (!answerFailed)
        return;
    if (opened)
        TraceWarning(L"CSubscription::ConditionRefresh: the server refused the refresh (status=0x%08lx, request=%lu)",
                     static_cast<unsigned long>(status), static_cast<unsigned long>(requestIdentifier));
    // Through the connection still held: the final release, should it have
    // begun during the call, lets no new user in.
    AnswerRefreshFailed(*connection, requestIdentifier, opened ? RefusedRefresh(status) : kNoSubscription);
}

void CEventSubscription::OpenRefresh(uint32_t requestIdentifier, uint64_t ticket) {
    // A refresh is ended by its own end or its own time-out only: the
    // time-out still set for one before it, whose end came or which this
    // one joins, ends nothing from now on. This one's is set once the
    // server accepted it.
    ++m_refreshDeadline;
    const bool joins = m_bRefreshOpen && m_pRefreshHandler->IsCollecting();
    if (joins) {
        // The server sends every condition again for this refresh as well,
        // after the end of the one before or in its place: what is
        // collected stays, and the collection waits for one more end of
        // every item before its image answers both.
        m_pRefreshHandler->JoinRefresh(requestIdentifier, ticket);
    } else {
        m_pRefreshHandler->StartRefresh(requestIdentifier, ticket);
        m_bRefreshOpen = true;
    }
    for (auto& [clientHandle, entry] : m_items) {
        auto item = std::dynamic_pointer_cast<EventItemData>(entry);
        if (!item)
            continue;
        // The service's own item on the Server object ends the refresh of
        // others; it holds none open by itself.
        const int awaited = IsGood(item->m_status.GetCode()) && clientHandle != m_markerClientHandle ? 1 : 0;
        if (joins) {
            item->m_refreshEndsAwaited += awaited;
        } else {
            item->m_refreshEndsAwaited = awaited;
            item->m_refreshEndsByServerObject = 0;
            item->m_bOwnRefreshMarkers = false;
        }
    }
}

std::shared_ptr<OPCUAQDX::Telegram> CEventSubscription::WithdrawRefresh(uint64_t ticket) {
    m_pRefreshHandler->DropRequest(ticket);
    // The server sends no end for a refresh it refused.
    for (auto& [clientHandle, entry] : m_items) {
        auto item = std::dynamic_pointer_cast<EventItemData>(entry);
        if (item && item->m_refreshEndsAwaited > 0 && IsGood(item->m_status.GetCode()) &&
            clientHandle != m_markerClientHandle)
            --item->m_refreshEndsAwaited;
    }
    if (m_pRefreshHandler->GetRequests().empty()) {
        // No refresh waits for the collection any more.
        m_pRefreshHandler->StopRefresh();
        m_bRefreshOpen = false;
        return nullptr;
    }
    // The ends of the others may all have come during the call.
    if (!ConditionRefreshDone())
        return nullptr;
    auto telegram = NewTelegram();
    auto alarmEvt = std::make_shared<OPCUAQDX::AlarmEvt>();
    AnswerCollectedRefreshes(*telegram, *alarmEvt);
    if (!alarmEvt->Alarms.empty())
        telegram->Functions.push_back(alarmEvt);
    return telegram;
}

void CEventSubscription::EndOverdueRefresh(uint64_t deadline) {
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold);
    std::shared_ptr<OPCUAQDX::Telegram> telegram = NewTelegram();
    {
        const utils::ObjectLock lock(object_mutex());
        if (!m_bRefreshOpen || deadline != m_refreshDeadline || !m_pRefreshHandler ||
            !m_pRefreshHandler->IsCollecting())
            return;
        // The server accepted the refresh and sent what it sent: that is the
        // image, better than the host's rows of before. The host's
        // diagnostics learn that its end never came.
        TraceWarning(
            L"CSubscription::ConditionRefresh: the refresh did not end within %lld ms (no RefreshEndEvent came), "
            L"the image is made of the %lu events the server sent (request=%lu)",
            static_cast<long long>(RefreshEndTimeoutMs), static_cast<unsigned long>(m_pRefreshHandler->GetEventCount()),
            static_cast<unsigned long>(m_pRefreshHandler->GetRequestIdentifier()));
        auto alarmEvt = std::make_shared<OPCUAQDX::AlarmEvt>();
        AnswerCollectedRefreshes(*telegram, *alarmEvt);
        if (!alarmEvt->Alarms.empty())
            telegram->Functions.push_back(alarmEvt);
    }
    if (connection && !telegram->Functions.empty())
        connection->Fire_QdaTelegram(TransactionId(), telegram, kRefreshNotEnded);
}

void CEventSubscription::AnswerCollectedRefreshes(OPCUAQDX::Telegram& telegram, OPCUAQDX::AlarmEvt& alarmEvt) {
    const utils::ObjectLock lock(object_mutex());
    OPCUAQDX::UpdateRsp image;
    ProcessPendingEvents(image, alarmEvt);
    for (const CUaRefreshHandler::Request& request : m_pRefreshHandler->GetRequests()) {
        auto updateRsp = std::make_shared<OPCUAQDX::UpdateRsp>();
        updateRsp->RequestId = request.requestIdentifier;
        updateRsp->Result = 0;
        updateRsp->Alarms = image.Alarms;
        telegram.Functions.push_back(updateRsp);
    }
    m_pRefreshHandler->StopRefresh();
    m_bRefreshOpen = false;
    // An end that still comes finds nothing open.
    for (auto& [clientHandle, entry] : m_items)
        if (auto item = std::dynamic_pointer_cast<EventItemData>(entry)) {
            item->m_refreshEndsAwaited = 0;
            item->m_refreshEndsByServerObject = 0;
        }
}

bool CEventSubscription::OnRefreshEvent(const std::shared_ptr<CUaEvent>& event, EventItemData& item) {
    CNodeId eventType;
    if (!event->get_EventType(eventType))
        return false;
    const wchar_t* received = nullptr;
    bool end = false;
    if (eventType == CNodeId(0, kRefreshStartEventType)) {
        received = L"RefreshStartEvent";
    } else if (eventType == CNodeId(0, kRefreshEndEventType)) {
        received = L"RefreshEndEvent";
        end = true;
    } else {
        return false;
    }
    TracePrint(L"CSubscription: received %ls for '%ls'\n", received, FormatNodeIdText(item.m_notifier).c_str());
    if (!item.m_bOwnRefreshMarkers) {
        // The item has markers of its own after all: it waits for its own
        // ends, also those an end on the Server object stood in for.
        item.m_bOwnRefreshMarkers = true;
        item.m_refreshEndsAwaited += item.m_refreshEndsByServerObject;
        item.m_refreshEndsByServerObject = 0;
    }
    if (!end)
        return true;
    if (item.m_refreshEndsAwaited > 0)
        --item.m_refreshEndsAwaited;
    if (item.m_notifier == CNodeId(0, kServerObject))
        for (auto& [clientHandle, entry] : m_items)
            if (auto other = std::dynamic_pointer_cast<EventItemData>(entry);
                other && !other->m_bOwnRefreshMarkers && other->m_refreshEndsAwaited > 0) {
                --other->m_refreshEndsAwaited;
                ++other->m_refreshEndsByServerObject;
            }
    return true;
}

bool CEventSubscription::ConditionRefreshDone() {
    const utils::ObjectLock lock(object_mutex());
    int pending = 0;
    for (const auto& [clientHandle, entry] : m_items) {
        auto item = std::dynamic_pointer_cast<EventItemData>(entry);
        if (item && item->m_refreshEndsAwaited > 0)
            ++pending;
    }
    if (pending == 0) {
        TracePrint(L"ConditionRefreshDone: Refresh terminated. (SubscriptionID=%lu)\n",
                   static_cast<unsigned long>(m_life.Id()));
        return true;
    }
    TracePrint(L"ConditionRefreshDone: Refresh in progress (nItemsPending = %d / %ld) (SubscriptionID=%lu)\n", pending,
               static_cast<long>(m_items.size()), static_cast<unsigned long>(m_life.Id()));
    return false;
}

void CEventSubscription::ProcessPendingEvents(OPCUAQDX::UpdateRsp& updateRsp, OPCUAQDX::AlarmEvt& alarmEvt) {
    const utils::ObjectLock lock(object_mutex());
    TracePrint(L"> CEventSubscription::ProcessPendingEvents...\n");
    if (m_pEventHandler && m_pRefreshHandler) {
        m_pEventHandler->ClearConditionStates();
        try {
            for (const CUaRefreshHandler::Record* record : m_pRefreshHandler->GetRecordsInTimeOrder()) {
                std::shared_ptr<EventItemData> item;
                if (!FindEventItem(record->clientHandle, item))
                    continue;
                auto event =
                    std::make_shared<CUaEvent>(record->fieldValues, item->m_selectClauseIndex, m_serverNamespaces);
                event->get_ConditionState();
                CNodeId conditionId;
                const bool hasCondition = event->get_ConditionId(conditionId);
                auto alarm = std::make_shared<OPCUAQDX::Alarm>();
                alarm->FilterId = record->alarmItemHandle;
                const OPCUAQDX::AttributeMapping& mapping = MappingOf(*item->m_pMonitoredItem);
                // A branch's event is no image of its condition: the
                // conversion passes it over.
                if (hasCondition && !CUaEventHandler::IsBranchEvent(*event) &&
                    !m_pEventHandler->IsConditionKnown(conditionId)) {
                    m_pEventHandler->UaRefreshEventToPexol(event, mapping, alarm);
                    updateRsp.Alarms.push_back(alarm);
                    m_pEventHandler->RememberConditionState(event);
                } else if (m_pEventHandler->UaEventToPexol(event, mapping, alarm)) {
                    alarmEvt.Alarms.push_back(alarm);
                }
            }
        } catch (const CStatusCodeException& e) {
            TraceWarning(
                L"CEventSubscription::ProcessPendingEvents: an OPC UA exception was caught! (status=0x%lx) (%hs)",
                static_cast<unsigned long>(e.GetStatusCode()), e.what());
        } catch (const std::exception& e) {
            TraceErrorPrintf(L"CEventSubscription::ProcessPendingEvents: an exception was caught! (%hs)", e.what());
        } catch (...) {
            TraceErrorPrintf(L"CEventSubscription::ProcessPendingEvents: an exception was caught! ");
        }
    }
    TracePrint(L"< CEventSubscription::ProcessPendingEvents: %lu PendingAlarms, %lu Alarms\n",
               static_cast<unsigned long>(updateRsp.Alarms.size()), static_cast<unsigned long>(alarmEvt.Alarms.size()));
}

}  // namespace QvDAS
