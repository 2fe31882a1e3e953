// The service's OPC UA subscriptions on a connection's session. The base
// owns the OPC UA subscription and its item table and brings the server in
// line with the changes a derived class queued, on a scheduler thread; the
// data subscription monitors the host variables of one read cycle and
// turns their data changes into results for the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/SharedObject.h"
#include "service/core/KorvexConnection.h"
#include "service/core/SubscriptionLife.h"
#include "service/texts/SubscriptionNews.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/StatusCode.h"
#include "uasdk/client/Subscription.h"

namespace Opc::Ua::Sdk::Client {
class ISession;
}

namespace Opc::Ua {
class CReadRequest;
class CMonitoredItemCreateRequest;
class CMonitoredItemNotification;
}  // namespace Opc::Ua

namespace QvDAS {

// The lifetime count korvex asks of the server for a subscription: the
// server ends one that got no Publish request for that many publishing
// intervals, so it must outlast the longest time korvex may leave the
// server without one (`silence`) and then reconnect (the reconnect
// period), one interval more, and be at least three keep-alive counts.
// Intervals and times in ms.
uint32_t ChooseLifetimeCount(double publishingInterval, uint32_t keepAliveCount, double silence,
                             uint32_t reconnectPeriod);
// The longest time korvex may leave the server without a Publish request
// when the subscription manager does not say: the Publish call waits for
// the slowest subscription's keep-alive time (`longestInterval` times the
// keep-alive count) with the manager's margin (one interval, at least
// 5 s), and for its time-out beyond that.
double FallbackSilenceMs(double longestInterval, uint32_t keepAliveCount, uint32_t publishTimeout);
// What the host is told of a subscription (`what`) the server ended with
// `ended` while its remake is refused with `refused`.
std::wstring RemakeRefusalText(const std::wstring& what, uint32_t ended, uint32_t refused);

class CSubscription : public utils::tshared_object<CSubscription>, public Opc::Ua::Sdk::Client::ISubscriber {
public:
    struct ItemData {
        virtual ~ItemData() = default;
        uint32_t m_monitoredItemId = 0;
        Opc::Ua::CStatusCode m_status{0x80000000};
    };

    CSubscription(DWORD readCycle, DWORD transactionId, const std::weak_ptr<CConnection>& connection,
                  const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session,
                  const std::shared_ptr<CLifetimeGuard>& connectionGuard = nullptr);
    ~CSubscription() override;
    CSubscription(const CSubscription&) = delete;
    CSubscription& operator=(const CSubscription&) = delete;

    void OnDataChange(const Opc::Ua::CDataChangeNotification& notification) override;
    void OnEventNotification(const Opc::Ua::CEventNotificationList& notification) override;
    // The server no longer holds the OPC UA subscription `subscriptionId`:
    // when that is the one held, the next synchronisation makes it again
    // with the items it had (their requests and client handles as they
    // were), then repairs what the end lost (OnRemade). An end of one no
    // longer held is ignored.
    void OnSubscriptionEnded(uint32_t subscriptionId, uint32_t status) override;
    // Brings the server in line with the subscription's life and queues:
    // makes it (again) when it has none, asks for its lifetime, makes the
    // ended one's items again, then the queued changes. See SubscriptionLife.h.
    virtual void SynchronizeWithUaServer();
    virtual void OnSessionDisconnect();
    virtual void CreateSubscription();
    virtual void DeleteSubscription();
    // A subscription of the connection was made or deleted: how long korvex
    // may leave the server without a Publish request changed, and with it
    // the lifetime this one needs. The next synchronisation asks for it.
    void AskLifetimeAgain();
    // What the subscription's life is now (SubscriptionLife.h).
    SubscriptionLife::State LifeState();
    virtual void CreateUaMonitoredItems() = 0;
    virtual void DeleteUaMonitoredItems() = 0;

    // Queues one synchronisation unless one already waits for its turn: a
    // waiting one sees every change queued before it starts.
    void ScheduleSubscriptionTask();
    bool IsEmpty();
    bool HasValidItem();
    bool IsSessionActive();
    std::shared_ptr<Opc::Ua::Sdk::Client::ISubscriptionMgt> GetSubscriptionMgt();
    uint32_t NextClientHandle();
    uint32_t SubscriptionId();
    // A connection that had to open a new session hands it to the
    // subscriptions it keeps, so that they do not wait on the closed one.
    void UseSession(const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session);
    std::shared_ptr<Opc::Ua::Sdk::Client::ISession> Session();
    DWORD TransactionId();
    DWORD ReadCycle();

    // A failed remake is tried again after this long (as an activation).
    static constexpr int64_t RemakeRetryMs = 10000;

protected:
    // The connection while it lives, `hold` then keeping it from being
    // released: its count is COM's, which a weak reference cannot hold.
    std::shared_ptr<CConnection> LockConnection(CLifetimeHold& hold) {
        return LockWhileAlive(m_pConnection, m_connectionGuard, hold);
    }
    // Under the object lock: the server holds (or held, and it is being
    // made again) an OPC UA subscription with this object's items.
    bool HoldsServerItems() const { return m_life.HoldsServerItems(); }
    // Under the object lock: a remake is under way.
    bool IsRemaking() const { return m_life.Now() == SubscriptionLife::State::BeingRemade; }
    // Under the object lock: the subscription the server holds now, 0: none.
    uint32_t HeldId() const { return m_life.Holds() ? m_life.Id() : 0; }
    // A call naming the OPC UA subscription `id` (0: the one held now)
    // failed with `status`: when that says the server no longer holds it,
    // the life ends here at once (a synchronisation makes it again) and the
    // subscription manager hears so and drops it too; its own tell of the
    // end then names an id no longer held. Without the object lock.
    void TellIfEnded(uint32_t status, uint32_t id = 0);
    // The subscription `subscription` made on the server is held from now
    // on (a double of a server in tests makes its own this way).
    void HoldSubscription(const std::shared_ptr<Opc::Ua::Sdk::Client::ISubscription>& subscription);
    // Under the object lock: the request that makes the item again on a
    // new subscription, as it was first made; false: it is not made again.
    virtual bool RemakeRequest(uint32_t /*clientHandle*/, const ItemData& /*item*/,
                               Opc::Ua::CMonitoredItemCreateRequest& /*request*/) {
        return false;
    }
    // Items the server refused when they were made again (client handle to
    // status); their status is set already. Without the object lock.
    virtual void OnItemsNotRemade(const std::map<uint32_t, uint32_t>& /*refused*/) {}
    // The subscription that the server ended with `status` was made again:
    // what it may have lost is repaired. Without the object lock.
    virtual void OnRemade(uint32_t /*status*/) {}
    // The subscription the server ended with `ended` could not be made
    // again (`refused`); it is tried again after RemakeRetryMs. The host
    // hears of it (a record for no tag, SubscriptionNews); derived classes
    // add what their side shows. Without the object lock.
    virtual void OnRemakeRefused(uint32_t ended, uint32_t refused);
    // The record for no tag that tells the channel of this subscription;
    // `readCycle` as SubscriptionNews names it.
    void FireNews(const SubscriptionNews& news, HRESULT code);
    // How SubscriptionNews names this subscription: its read cycle.
    virtual uint32_t NewsReadCycle() { return ReadCycle(); }
    // The server refused the lifetime count korvex needs (`refused`): it
    // keeps the subscription `grantedMs` without a Publish request, korvex
    // may wait `neededMs`. The host hears of it once per refusal; it is
    // asked again after RemakeRetryMs. Without the object lock.
    void OnLifetimeRefused(uint32_t refused, uint32_t grantedMs, uint32_t neededMs);

    std::mutex m_syncMutex;
    std::atomic<int32_t> m_nTasksWaiting{0};
    DWORD m_dwTransactionId;
    DWORD m_dwReadCycle;
    std::map<uint32_t, std::shared_ptr<ItemData>> m_items;
    uint32_t m_dwLastClientHandle = 0;
    std::shared_ptr<Opc::Ua::Sdk::Client::ISession> m_pSession;
    std::weak_ptr<CConnection> m_pConnection;
    // The OPC UA subscription while the life holds one (SubscriptionLife).
    std::shared_ptr<Opc::Ua::Sdk::Client::ISubscription> m_pUaSubscription;
    // The subscription's life: its one owner is this class, which moves it
    // under the object lock; derived classes only ask it.
    SubscriptionLife m_life;
    const std::shared_ptr<CLifetimeGuard> m_connectionGuard;

private:
    // Holding m_syncMutex, the life ended or refused: the remake starts,
    // the items of the ended subscription waiting to be made again.
    void BeginRemake();
    // Holding m_syncMutex, a remake holding its new subscription: the items
    // of the ended one on it. The life moves on as the server answers
    // (Remade, NotMade, or an end sign); the status of the end repaired
    // when it was, else 0.
    uint32_t RemakeUaMonitoredItems();
    // One synchronisation after RemakeRetryMs, unless one is due already
    // (`dueAt`, the due time of the one scheduled, 0: none).
    void ScheduleRetry(int64_t& dueAt, const wchar_t* what);
    // Under the object lock: the end of the subscription `id` with `status`
    // (SubscriptionLife::EndTold); true when that was the one held.
    bool EndHeld(uint32_t id, uint32_t status);
    // Holding m_syncMutex: the lifetime count this subscription needs now,
    // asked for when it differs from the one asked before.
    void KeepLifetime();
    // The lifetime count needed at the server's interval and keep-alive
    // count, from what the subscription manager says of its silence.
    uint32_t NeededLifetime(double interval, uint32_t keepAliveCount);
    // The other subscriptions of the connection ask for their lifetimes
    // again (AskLifetimeAgain).
    void TellLifetimesChanged();

    // The due time of the retry of a refused remake (utils::now); 0: none
    // is scheduled.
    int64_t m_retryAt = 0;
    // The lifetime count asked for last; and whether it is to be reckoned
    // again (the subscription was made, or the connection's changed).
    uint32_t m_lifetimeAsked = 0;
    bool m_lifetimeToCheck = false;
    // While the server refuses the lifetime: the status of its refusal (the
    // host was told of it), and the due time of the next ask (utils::now;
    // 0: none scheduled). The ask waits for it, as a refused remake does.
    uint32_t m_lifetimeRefused = 0;
    int64_t m_lifetimeRetryAt = 0;
    // Made since the lifetime was last traced.
    bool m_lifetimeFresh = false;
};

class CDataSubscription : public CSubscription {
public:
    using CSubscription::CSubscription;

    // What the host was handed last of an item's server value, from the
    // lane or a read: a value is handed once, whatever way and order it
    // comes (AlreadyHanded).
    struct Handed {
        // False: nothing handed yet, or a bad mark or an error since, which
        // the same value then repairs.
        bool valid = false;
        Opc::Ua::CDataValue value;
        // m_handSerial when it was handed.
        uint64_t serial = 0;
        // Set: a read answered at this server time gave it, at readAt
        // (utils::now).
        Opc::Ua::DateTime readAnswered{};
        int64_t readAt = 0;
    };
    struct ValueItemData : ItemData {
        Handed m_handed;
    };
    struct ScalarItemData : ValueItemData {
        std::shared_ptr<CVariable> m_pVariable;
    };
    struct ArrayItemData : ValueItemData {
        Opc::Ua::CNodeId m_nodeId;
        std::list<std::shared_ptr<CVariable>> m_variables;
    };
    using VariableMap = std::map<uint32_t, std::shared_ptr<CVariable>>;

    void AddUaMonitoredItems(const VariableList& variables);
    void RemoveUaMonitoredItems(const VariableList& variables);

    void OnDataChange(const Opc::Ua::CDataChangeNotification& notification) override;
    // Messages the server queued while it was silent can come after the
    // read that ended the silence: for the items that read covered, the
    // values of a message published before its answer, and values the
    // server stamped before it, are older than the ones it gave and are
    // dropped.
    void OnPublishedDataChange(const Opc::Ua::CDataChangeNotification& notification,
                               Opc::Ua::DateTime publishTime) override;
    // A silent server shows every variable bad; when it answers again the
    // values are read once, since unchanged ones would not be sent again.
    void OnKeepAliveMissing(bool missing) override;
    // Messages the server no longer holds: the changes they carried never
    // come, so the items are read once, queued among the connection's
    // calls, and the host gets what the read gave with a record for no tag
    // (client handle 0, BadDataLost) that tells the loss.
    // `publishedBy` before the answer time of the read that ended a silence:
    // that read gave what the lost messages held.
    void OnMessagesLost(uint32_t first, uint32_t last, Opc::Ua::DateTime publishedBy) override;
    // The read after the loss `serial`, on the queued call's thread.
    void ReadAfterLoss(uint64_t serial);
    void OnSessionDisconnect() override;
    void CreateUaMonitoredItems() override;
    void DeleteUaMonitoredItems() override;

protected:
    bool RemakeRequest(uint32_t clientHandle, const ItemData& item,
                       Opc::Ua::CMonitoredItemCreateRequest& request) override;
    void OnItemsNotRemade(const std::map<uint32_t, uint32_t>& refused) override;
    // The values of the time the subscription was gone are read again, as
    // after lost messages; the loss's record tells the end as well.
    void OnRemade(uint32_t status) override;
    // The tags of the items waiting to be made again show bad with the
    // reason, beside the base's record.
    void OnRemakeRefused(uint32_t ended, uint32_t refused) override;

private:
    // Opens a read of the items after a loss and queues it among the
    // connection's calls; `ended`: the status of the subscription's end
    // when that is the loss.
    void StartLossRead(uint32_t ended, Opc::Ua::DateTime publishedBy = {});
    // Under the object lock: one entry of the read per item the server
    // accepted and one change per entry, in the same order; returns the
    // first client handle the read does not cover.
    uint32_t CollectItemsToRead(Opc::Ua::CReadRequest& request, Opc::Ua::CDataChangeNotification& changes);
    // What a read of the items' values came to: `read` with the server's
    // time of its answer, or the status of its failure.
    struct ReadOutcome {
        bool read = false;
        uint32_t failure = 0;
        Opc::Ua::DateTime answered{};
    };
    // The values of the changes' items from the server, put into them.
    ReadOutcome ReadItemValues(Opc::Ua::CReadRequest& request, Opc::Ua::CDataChangeNotification& changes,
                               const wchar_t* label);
    // Where values come from: the publish lane, a read (answered at the
    // server's time `answered`, sent when m_handSerial was `sent`), or a
    // mark of korvex's own (the bad values of a silence).
    struct Source {
        enum class Kind { Lane, Read, Mark } kind = Kind::Lane;
        Opc::Ua::DateTime answered{};
        uint64_t sent = 0;
    };
    // Under the object lock: whether the host has the change's value
    // already, or one that makes it stale. A value with a source time is
    // judged against the last one handed for its item, unless a bad mark
    // or an error came between:
    // - the same sample (the same source time, value and status) is never
    //   handed twice, whichever of the lane and the reads brings it;
    // - a read's value older than one the lane handed while the read was
    //   on its way came before it;
    // - while a read's value stands (at most kHeldBackTime), the lane's
    //   older values are ones the server held back, unless the server
    //   stamped them at or after the read's answer (a value going back in
    //   time, sampled after the read).
    // A value without a source time, or one as old with another value or
    // status (servers that stamp several values alike), is news.
    bool AlreadyHanded(const ValueItemData& item, const Opc::Ua::CMonitoredItemNotification& change,
                       const Source& source) const;
    // Under the object lock: moves the changes the host has already
    // (AlreadyHanded) from `changes` to `handed`, when given.
    void DropHanded(Opc::Ua::CDataChangeNotification& changes, const Source& source,
                    Opc::Ua::CDataChangeNotification* handed = nullptr);
    // Under the object lock: the results of the changes the host does not
    // have yet (AlreadyHanded), behind those not yet fired, `loss` first
    // when given. Values newer than a loss (the publish lane's, a read's
    // after a silence) count for the reads after a loss that are under
    // way: those leave their items out.
    void QueueResults(const Opc::Ua::CDataChangeNotification& notification, bool newer, const Source& source,
                      const tagVARIABLERESULT* loss = nullptr);
    // Fires the queued results one call at a time, in order; returns at
    // once while another thread fires them, which then fires these too.
    void FireQueued();
    void DeliverChanges(const Opc::Ua::CDataChangeNotification& notification, bool newer, const Source& source);
    // Under the object lock: the items' last values are forgotten: the host
    // was shown them bad.
    void ForgetHanded(const std::set<uint32_t>& clientHandles);
    // The host variables an item serves.
    static VariableList VariablesOf(const ItemData& item);
    void CreateUaScalarItems(VariableMap& variables);
    void CreateUaArrayItems(VariableMap& variables);
    void DeleteUaScalarItems(const VariableMap& variables);
    void DeleteUaArrayItems(const VariableMap& variables);
    void AddScalarItem(uint32_t clientHandle, const std::shared_ptr<CVariable>& variable);
    void AddArrayItem(uint32_t clientHandle, const Opc::Ua::CNodeId& nodeId);
    void AddArrayVariable(uint32_t clientHandle, const std::shared_ptr<CVariable>& variable);
    bool FindArrayItem(uint32_t clientHandle, std::shared_ptr<ArrayItemData>& item);
    size_t CountResults(const Opc::Ua::CDataChangeNotification& notification);
    using ItemMap = decltype(m_items);
    // Under the object lock: the item of a client handle (end: none), `last`
    // the one found before in the same notification.
    ItemMap::iterator FindItem(uint32_t clientHandle, ItemMap::iterator& last);
    // The failures with their handles; `reasons`, a text of korvex's own
    // for some of them (a namespace the server lacks).
    void FireErrors(const std::map<DWORD, uint32_t>& errors, const std::map<DWORD, std::wstring>& reasons,
                    const wchar_t* label);
    void DeleteItems(std::vector<uint32_t>& ids, const wchar_t* label);

    VariableMap m_varsToAdd;
    VariableMap m_varsToRemove;
    std::map<uint32_t, uint32_t> m_monitoredVars;
    std::map<Opc::Ua::CNodeId, uint32_t> m_monitoredArrays;
    // Taken from m_varsToAdd by a creation that has not settled them yet.
    std::set<uint32_t> m_varsInCreation;
    // The server's time of the answer of the read that ended the last
    // silence, until a message published, or a value stamped, at or after
    // it comes, or a minute has passed since m_rereadAt (utils::now);
    // unset: nothing older is expected. That read covered the items with
    // client handles below m_firstUnreadHandle: those made later, or still
    // being made when it was sent, were not read.
    Opc::Ua::DateTime m_rereadTime{};
    int64_t m_rereadAt = 0;
    uint32_t m_firstUnreadHandle = 0;
    // Items that read left out: their values came from the lane.
    std::set<uint32_t> m_rereadSkipped;
    // A read after a loss under way. `delivered`: the client handles whose
    // values came since the loss (from the lane, or the read that ended a
    // silence). Those are newer than what the lost messages held, and what
    // the server has beyond them comes after them in the lane; the read
    // leaves them out. When the loss came while the values of a read after
    // a silence stood (m_rereadTime set), that read's answer time and the
    // items it covered: the first message the lane brings after the loss
    // tells whether the lost ones were published before that read (then
    // it gave their values, `covered`) or after it.
    struct LossRead {
        std::set<uint32_t> delivered;
        Opc::Ua::DateTime readAnswered{};
        uint32_t firstUnread = 0;
        std::set<uint32_t> readSkipped;
        enum class Verdict { Unknown, Covered, After } verdict = Verdict::Unknown;
    };
    std::map<uint64_t, LossRead> m_lossReads;
    // Counts the values handed to the host (Handed::serial).
    uint64_t m_handSerial = 0;
    // The end of the subscription a read after a loss repairs, by serial.
    std::map<uint64_t, uint32_t> m_lossEndings;
    uint64_t m_lossSerial = 0;

    // The result arrays of data changes, kept for the next ones: a change
    // of many items then takes an array already in memory instead of a new
    // one from the heap of whichever publish thread brings it, where it
    // would stay behind after the change (every such thread keeps its own
    // peak). Its own lock, taken last.
    class ResultArrays {
    public:
        struct Array {
            tagVARIABLERESULT* results = nullptr;
            size_t capacity = 0;
        };
        ResultArrays() = default;
        ResultArrays(const ResultArrays&) = delete;
        ResultArrays& operator=(const ResultArrays&) = delete;
        ~ResultArrays();
        // An array of at least `count` cleared records.
        Array Take(size_t count);
        // The first `used` records' values are cleared; the array is kept
        // or, beyond the few kept, freed.
        void Give(Array array, size_t used);

    private:
        std::mutex m_mutex;
        std::vector<Array> m_kept;
    };
    ResultArrays m_resultArrays;

    // Results to be fired, in the order they were made; `m_firing` while a
    // thread fires them. Under the object lock.
    struct QueuedResults {
        ResultArrays::Array array;
        size_t count;
        DWORD transactionId;
    };
    std::deque<QueuedResults> m_toFire;
    bool m_firing = false;
};

// Makes the subscription of a connection's alarm side. The event
// subscription lives above the data-access core (it needs the alarm side's
// event filters and emulated model), so the core knows it only through its
// CSubscription base and this creation point, which the service program
// fills once before its class objects are registered. While none is set (a
// test of the core alone), connections have no event subscription: the
// telegram variable registers with a warning.
using EventSubscriptionCreator = std::shared_ptr<CSubscription> (*)(
    DWORD readCycle, DWORD transactionId, const std::weak_ptr<CConnection>& connection,
    const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session,
    const std::shared_ptr<CLifetimeGuard>& connectionGuard);
void SetEventSubscriptionCreator(EventSubscriptionCreator creator);
std::shared_ptr<CSubscription> MakeEventSubscription(DWORD readCycle, DWORD transactionId,
                                                     const std::weak_ptr<CConnection>& connection,
                                                     const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session,
                                                     const std::shared_ptr<CLifetimeGuard>& connectionGuard);

}  // namespace QvDAS
