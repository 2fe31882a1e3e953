// CEventSubscription: the alarm side of one connection. One OPC UA
// subscription whose monitored items are event items, one per monitored
// item the host subscribed with a SubscribeReq. The host's subscribe and
// unsubscribe requests wait in two queues until the subscription task
// creates or deletes their event items and answers them; a lost session
// forgets them all.
//
// The subscription's own lock guards the queues, the maps, the handlers and
// the created flag; it is never held across a server call, the event-type
// browse or a fired telegram.
//
// Its code: EventSubscription.cpp and EventSubscriptionNotification.cpp
// (notifications and condition refreshes).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "service/alarms/UaEventHandler.h"
#include "service/core/KorvexSubscription.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"

namespace OPCUAQDX {
class AlarmEvt;
class SubscribeReq;
class Telegram;
class UpdateRsp;
class UnsubscribeReq;
class MonitoredItem;
}  // namespace OPCUAQDX

namespace QvDAS {

class CUaEvent;
class CUaRefreshHandler;

class CEventSubscription : public CSubscription {
public:
    struct EventItemData : ItemData {
        Opc::Ua::CNodeId m_notifier;
        std::shared_ptr<OPCUAQDX::MonitoredItem> m_pMonitoredItem;
        CompiledFilters m_compiledFilters;
        SelectClauseIndex m_selectClauseIndex;
        // Ends of the running refreshes the item still waits for: one per
        // refresh the server was asked for while it existed. 1 when made
        // with no refresh running: the collection that holds events back
        // until the first refresh ends with that one's end.
        int m_refreshEndsAwaited = 1;
        // Of those, the ones an end on the Server object stood in for.
        int m_refreshEndsByServerObject = 0;
        // The item had a start or end of the running refreshes of its own.
        bool m_bOwnRefreshMarkers = false;
        // The request that made it: the item is made again with it when the
        // server ended the subscription.
        Opc::Ua::CMonitoredItemCreateRequest m_request;
    };

    using CSubscription::CSubscription;

    // The event subscription of a connection, as the connection's creation
    // point makes it (SetEventSubscriptionCreator).
    static std::shared_ptr<CSubscription> Create(DWORD readCycle, DWORD transactionId,
                                                 const std::weak_ptr<CConnection>& connection,
                                                 const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session,
                                                 const std::shared_ptr<CLifetimeGuard>& connectionGuard);

    void AddSubscribeRequest(const std::shared_ptr<OPCUAQDX::SubscribeReq>& request);
    void AddUnsubscribeRequest(const std::shared_ptr<OPCUAQDX::UnsubscribeReq>& request);

    // One notification of the server becomes at most one telegram: the
    // alarms of its events, or, while a refresh collects, nothing until the
    // notification that ends the refresh brings its UpdateRsp.
    void OnEventNotification(const Opc::Ua::CEventNotificationList& notification) override;
    // Messages of the server given up on may have held events the host
    // will never see: its diagnostics hear of the loss as of an overflow,
    // and a refresh of the service's own (request id kOwnRefreshRequest)
    // brings its alarm list back to the server's.
    void OnMessagesLost(uint32_t first, uint32_t last, Opc::Ua::DateTime publishedBy) override;
    static constexpr uint32_t kOwnRefreshRequest = 0;

    // How long a refresh the server accepted may take to end, counted from
    // the server's answer to the call. The server sends the refreshed
    // events and the end of every item's refresh with its next publish
    // answers: a minute is many publishing cycles and well above the
    // call's own time-out, so only an end that was lost is taken for one,
    // and the host still gets its answer.
    static constexpr int64_t RefreshEndTimeoutMs = 60000;

    // The host's UpdateReq: asks the server to send every condition again
    // and collects what it sends; a failed call is answered at once, a
    // refresh that does not end within RefreshEndTimeoutMs then.
    void ConditionRefresh(uint32_t requestIdentifier);
    // The refreshes still open, when `deadline` is the time-out of the
    // newest one the server accepted: their UpdateReqs are answered with
    // the image of what the server sent so far, and the host's diagnostics
    // learn that the refresh did not end.
    void EndOverdueRefresh(uint64_t deadline);
    // Sends the host the failed answer of its UpdateReq; `reason` reaches
    // the host's diagnostics.
    void AnswerRefreshFailed(uint32_t requestIdentifier, HRESULT reason);
    // The same through a connection the caller holds.
    void AnswerRefreshFailed(CConnection& connection, uint32_t requestIdentifier, HRESULT reason);
    // Consumes the refresh's start and end events of an item. A server may
    // send them only to items on its Server object: an end there also ends
    // the refresh of the items that had none of their own. Lock held.
    bool OnRefreshEvent(const std::shared_ptr<CUaEvent>& event, EventItemData& item);
    // True when no item waits for the end of its refresh. Lock held.
    bool ConditionRefreshDone();
    // The collected events as alarms, in event time: the first event of a
    // condition makes the image, later ones are changes. Lock held.
    void ProcessPendingEvents(OPCUAQDX::UpdateRsp& updateRsp, OPCUAQDX::AlarmEvt& alarmEvt);
    // Ends the collection: one UpdateRsp with its image for every refresh
    // it answers, in the order they were asked, goes into the telegram;
    // later events go into `alarmEvt`. Lock held.
    void AnswerCollectedRefreshes(OPCUAQDX::Telegram& telegram, OPCUAQDX::AlarmEvt& alarmEvt);

    // Also answers the host's requests that wait while the server refuses
    // to make the subscription again: refused with the server's reason.
    void SynchronizeWithUaServer() override;
    void OnSessionDisconnect() override;
    // Also the subscription that is made again after the server ended it:
    // then with the event types and namespaces already known.
    void CreateSubscription() override;
    void DeleteSubscription() override;
    void CreateUaMonitoredItems() override;
    void DeleteUaMonitoredItems() override;

    void CreateUaMonitoredEventItems(const OPCUAQDX::SubscribeReq& request);
    void DeleteUaMonitoredEventItems(const OPCUAQDX::UnsubscribeReq& request);

    std::shared_ptr<EventItemData> AddEventItem(uint32_t clientHandle, const Opc::Ua::CNodeId& notifier,
                                                const std::shared_ptr<OPCUAQDX::MonitoredItem>& monitoredItem);
    bool FindEventItem(uint32_t clientHandle, std::shared_ptr<EventItemData>& item);
    bool IsCreated();

    // What the received events and refreshes work with, under the lock.
    std::shared_ptr<CUaEventHandler> EventHandler();
    std::shared_ptr<CUaRefreshHandler> RefreshHandler();
    // The client handle of the host's item handle; 0 when none.
    uint32_t FindClientHandle(uint32_t hostItemHandle);
    // The client handle of the service's own item on the Server object; 0
    // when there is none.
    uint32_t MarkerClientHandle();
    size_t PendingRequests();

protected:
    bool RemakeRequest(uint32_t clientHandle, const ItemData& item,
                       Opc::Ua::CMonitoredItemCreateRequest& request) override;
    // Told to the host's alarm list: the items it was told were made are
    // gone.
    void OnItemsNotRemade(const std::map<uint32_t, uint32_t>& refused) override;
    // The channel's diagnostics and the alarm list hear that the
    // subscription is not made again yet, and why.
    void OnRemakeRefused(uint32_t ended, uint32_t refused) override;
    // The alarm list hears of the subscription as such, not by a cycle.
    uint32_t NewsReadCycle() override { return SubscriptionNews::kAlarms; }
    // The host hears of the end, and a refresh of the service's own brings
    // its alarm list back to the server's: the events of the time the
    // subscription was gone never come.
    void OnRemade(uint32_t status) override;
    // The service's own refresh, queued among the connection's refreshes.
    void ScheduleOwnRefresh(CConnection& connection);

    using CSubscription::LockConnection;
    // The connection as LockConnection gives it; when it has gone or is
    // going, what `user` serves is not sent, and the trace says so.
    std::shared_ptr<CConnection> LockConnection(CLifetimeHold& hold, const wchar_t* user);
    // New event and refresh handlers for the subscription just made on the
    // server; the refresh handler collects from now on.
    void OpenHandlers();
    // Under the lock: the collection takes the refresh into those it
    // answers; the first opens it, a later one joins it.
    void OpenRefresh(uint32_t requestIdentifier, uint64_t ticket);
    // Under the lock: the server refused the refresh of that ticket, which
    // leaves the collection; the telegram that answers the others when
    // their ends all came meanwhile, else none.
    std::shared_ptr<OPCUAQDX::Telegram> WithdrawRefresh(uint64_t ticket);
    // A refresh still open when its subscription goes or is made again can
    // never end: its UpdateReq is answered as failed (by a task, since the
    // callers may hold locks the answer must not be sent under). Lock held.
    void FailOpenRefresh();

private:
    // While the server refuses the remake, the requests waiting in the
    // queues are answered as refused, with the refusal as the reason: none
    // waits for a remake that may never come.
    void RefuseWaitingRequests();
    // Runs `answer` for every request taken from the queue, in queue order.
    template <class Request, class Answer>
    void TakeQueue(std::list<std::shared_ptr<Request>>& queue, const wchar_t* scopeName, const wchar_t* name,
                   Answer&& answer);
    // Removes the item and the host handle that leads to it; the caller
    // holds the lock.
    void ForgetItem(uint32_t clientHandle);
    // Under the lock: an item of the service's own on the Server object,
    // which brings the start and end of every refresh, when the host's
    // items have none there; false when it is not needed.
    bool AddMarkerItem(Opc::Ua::CEncodeableArray<Opc::Ua::CMonitoredItemCreateRequest>& createRequests);
    // Under the lock: the marker item goes once it is the only one left;
    // its monitored item id joins those to delete when it was made.
    void DropLoneMarkerItem(Opc::Ua::BuiltInArray<uint32_t>& toDelete);

    std::list<std::shared_ptr<OPCUAQDX::SubscribeReq>> m_subscribeRequests;
    std::list<std::shared_ptr<OPCUAQDX::UnsubscribeReq>> m_unsubscribeRequests;
    std::map<uint32_t, uint32_t> m_hostHandles;
    std::shared_ptr<CUaEventHandler> m_pEventHandler;
    std::shared_ptr<CUaRefreshHandler> m_pRefreshHandler;
    Opc::Ua::BuiltInArray<std::wstring> m_serverNamespaces;
    // A refresh was asked and the collection has not ended yet: an item
    // made meanwhile gets neither start nor end event of it.
    bool m_bRefreshOpen = false;
    // Counts the refreshes asked: the ticket of each in the collection (the
    // host may reuse its request ids).
    uint64_t m_refreshSerial = 0;
    // Counts the time-outs set and the refreshes opened, so that only the
    // time-out of the newest refresh the server accepted ends the
    // collection, and none set before a refresh opened ends that one.
    uint64_t m_refreshDeadline = 0;
    // The service's own item on the Server object (AddMarkerItem); 0: none.
    uint32_t m_markerClientHandle = 0;
};

}  // namespace QvDAS
