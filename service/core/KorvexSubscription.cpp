#include "service/core/KorvexSubscription.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "framework/Clock.h"
#include "framework/ResourceMgt.h"
#include "framework/Trace.h"
#include "platform/com/ComError.h"
#include "platform/com/TaskMemory.h"
#include "framework/ServicePrint.h"
#include "service/core/NodeText.h"
#include "service/texts/SubscriptionNews.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/client/Session.h"
#include "uasdk/client/SessionInvoke.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/encoding/generated/MonitoredItemNotification.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ReadValueId.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

namespace QvDAS {
namespace {

const wchar_t* const kTag = L"Korvex    ";
constexpr int32_t kReporting = 2;
constexpr int32_t kTimestampsBoth = 2;
constexpr uint32_t kNotCreated = 0x80000000;
// The channel shows it as quality 0x18, communication failure.
// Trace lines per element stop after this many.
constexpr size_t kTraceLimit = 20;
// Monitored items asked for in one call.
constexpr size_t kCreateChunk = 1000;
// Messages a server held back during a silence answer the Publish requests
// that follow it at once. Beyond this time after the read that ended the
// silence nothing more is dropped, so that a server clock set back then
// holds no value back for longer.
constexpr int64_t kHeldBackTime = 60 * utils::TicksPerSecond;

bool IsGoodStatus(uint32_t status) { return (status & 0xC0000000u) == 0; }

// Whether a server gave the time: one that gives none sends 0, which reads
// as 1601, or leaves it unset (1970).
bool IsSet(DateTime time) { return time > DateTime{}; }

// Runs one synchronisation of a subscription that may be gone by then.
class CSubscriptionTask : public CScheduledTask {
public:
    explicit CSubscriptionTask(int64_t dueTime = 0) : CScheduledTask(utils::task_state_once) { m_dueTime = dueTime; }
    void Execute() override {
        m_state = utils::task_state_done;
        std::shared_ptr<CSubscription> subscription = m_pSubscription.lock();
        if (!subscription)
            return;
        try {
            subscription->SynchronizeWithUaServer();
        } catch (const CStatusCodeException& e) {
            TraceWarning(L"CSubscriptionTask: an OPC UA exception was caught!: StatusCode=0x%lx ", e.GetStatusCode());
        } catch (...) {
            TraceErrorPrintf(L"CSubscriptionTask: an exception was caught!");
        }
    }
    std::weak_ptr<CSubscription> m_pSubscription;
};

void MakeItemCreateRequest(CMonitoredItemCreateRequest& request, const CNodeId& nodeId, uint32_t clientHandle,
                           const std::wstring& indexRange) {
    request.ItemToMonitor.NodeId = nodeId;
    request.ItemToMonitor.AttributeId = AttributeIds::Value;
    request.ItemToMonitor.IndexRange = indexRange;
    request.MonitoringMode = kReporting;
    request.RequestedParameters.ClientHandle = clientHandle;
    request.RequestedParameters.SamplingInterval = -1.0;
    request.RequestedParameters.QueueSize = 1;
    request.RequestedParameters.DiscardOldest = false;
}

// The status and monitored-item id of every request: the response's, or
// the exception's status with id 0 for all of them.
std::vector<std::pair<uint32_t, uint32_t>> SendCreateRequests(
    ISubscription& subscription, const CEncodeableArray<CMonitoredItemCreateRequest>& items, const wchar_t* warning) {
    std::vector<std::pair<uint32_t, uint32_t>> outcome(items.size(), {StatusCodes::BadInternalError, 0});
    try {
        std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> response =
            subscription.CreateMonitoredItems(kTimestampsBoth, items);
        for (size_t i = 0; i < outcome.size(); ++i)
            if (response && i < static_cast<size_t>(response->size()))
                outcome[i] = {(*response)[i].StatusCode, (*response)[i].MonitoredItemId};
    } catch (const CStatusCodeException& e) {
        TraceWarning(warning, e.GetStatusCode());
        for (auto& entry : outcome)
            entry = {e.GetStatusCode(), 0};
    }
    return outcome;
}

EventSubscriptionCreator g_eventSubscriptionCreator = nullptr;

// What korvex asks of every subscription besides its interval.
constexpr uint32_t kKeepAliveCount = 5;
// The Publish call's time-out beyond the keep-alive time when the session
// tells none.
constexpr uint32_t kPublishTimeoutMs = 10000;
// A lifetime of fewer than this many keep-alive counts lets a server end a
// subscription after a few missed keep-alives.
constexpr uint32_t kLifetimeKeepAlives = 3;
// The subscription manager's margin beyond a keep-alive time: at least
// this, else one publishing interval.
constexpr double kKeepAliveMarginMs = 5000;

}  // namespace

uint32_t ChooseLifetimeCount(double publishingInterval, uint32_t keepAliveCount, double silence,
                             uint32_t reconnectPeriod) {
    // A server revises an interval of 0 (the alarm side asks for it) to its
    // fastest; the count is then reckoned at 1 ms, which is never short.
    const double interval = std::max(publishingInterval, 1.0);
    const double patience = std::max(silence, interval * keepAliveCount) + reconnectPeriod;
    const double intervals = std::ceil(patience / interval);
    const double least = static_cast<double>(kLifetimeKeepAlives) * std::max<uint32_t>(keepAliveCount, 1);
    // One interval more: the server counts from its last answer, korvex from
    // the request before it.
    const double count = std::max(intervals + 1, least);
    return count >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
}

double FallbackSilenceMs(double longestInterval, uint32_t keepAliveCount, uint32_t publishTimeout) {
    const double interval = std::max(longestInterval, 0.0);
    return interval * keepAliveCount + std::max(interval, kKeepAliveMarginMs) + publishTimeout;
}

void SetEventSubscriptionCreator(EventSubscriptionCreator creator) { g_eventSubscriptionCreator = creator; }

std::shared_ptr<CSubscription> MakeEventSubscription(DWORD readCycle, DWORD transactionId,
                                                     const std::weak_ptr<CConnection>& connection,
                                                     const std::shared_ptr<ISession>& session,
                                                     const std::shared_ptr<CLifetimeGuard>& connectionGuard) {
    if (!g_eventSubscriptionCreator)
        return nullptr;
    return g_eventSubscriptionCreator(readCycle, transactionId, connection, session, connectionGuard);
}

// ---- CSubscription -------------------------------------------------------------

CSubscription::CSubscription(DWORD readCycle, DWORD transactionId, const std::weak_ptr<CConnection>& connection,
                             const std::shared_ptr<ISession>& session,
                             const std::shared_ptr<CLifetimeGuard>& connectionGuard)
    : m_dwTransactionId(transactionId),
      m_dwReadCycle(readCycle),
      m_pSession(session),
      m_pConnection(connection),
      m_connectionGuard(connectionGuard) {}

CSubscription::~CSubscription() = default;

void CSubscription::OnDataChange(const CDataChangeNotification&) {}

void CSubscription::OnEventNotification(const CEventNotificationList&) {}

void CSubscription::OnSubscriptionEnded(uint32_t subscriptionId, uint32_t status) {
    {
        const utils::ObjectLock lock(object_mutex());
        // Told of one this object no longer holds (an end still queued in
        // the lane when another was made, or one korvex took already from
        // a call's refusal): nothing to make again.
        if (!EndHeld(subscriptionId, status))
            return;
    }
    TraceWarning(L"CSubscription #%lu: the server ended the subscription (status=0x%08lx): it is made again",
                 static_cast<unsigned long>(subscriptionId), static_cast<unsigned long>(status));
    ScheduleSubscriptionTask();
}

bool CSubscription::EndHeld(uint32_t id, uint32_t status) {
    if (id == 0 || !m_life.EndTold(id, status))
        return false;
    m_pUaSubscription.reset();
    return true;
}

void CSubscription::TellIfEnded(uint32_t status, uint32_t id) {
    if (status != StatusCodes::BadSubscriptionIdInvalid)
        return;
    bool ended = false;
    {
        const utils::ObjectLock lock(object_mutex());
        if (id == 0)
            id = HeldId();
        ended = EndHeld(id, status);
    }
    if (id == 0)
        return;
    if (ended)
        TraceWarning(
            L"CSubscription #%lu: the server no longer holds the subscription (status=0x%08lx): it is made "
            L"again",
            static_cast<unsigned long>(id), static_cast<unsigned long>(status));
    try {
        GetSubscriptionMgt()->SubscriptionEndedByServer(id, status);
    } catch (const CStatusCodeException& e) {
        TraceWarning(L"CSubscription #%lu: the end of the subscription was not told (status=0x%lx)",
                     static_cast<unsigned long>(id), static_cast<unsigned long>(e.GetStatusCode()));
    }
    if (ended)
        ScheduleSubscriptionTask();
}

void CSubscription::HoldSubscription(const std::shared_ptr<ISubscription>& subscription) {
    const uint32_t id = subscription ? subscription->get_SubscriptionId() : 0;
    const utils::ObjectLock lock(object_mutex());
    if (m_life.Now() == SubscriptionLife::State::Absent)
        m_life.Make();
    if (m_life.Made(id))
        m_pUaSubscription = subscription;
}

SubscriptionLife::State CSubscription::LifeState() {
    const utils::ObjectLock lock(object_mutex());
    return m_life.Now();
}

void CSubscription::AskLifetimeAgain() {
    {
        const utils::ObjectLock lock(object_mutex());
        if (!m_life.Holds())
            return;
        m_lifetimeToCheck = true;
    }
    ScheduleSubscriptionTask();
}

void CSubscription::TellLifetimesChanged() {
    std::vector<std::shared_ptr<CSubscription>> others;
    {
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = LockConnection(hold))
            others = connection->Subscriptions();
    }
    for (const std::shared_ptr<CSubscription>& other : others)
        if (other.get() != this)
            other->AskLifetimeAgain();
}

void CSubscription::BeginRemake() {
    const utils::ObjectLock lock(object_mutex());
    const bool ended = m_life.Now() == SubscriptionLife::State::Ended;
    if (!m_life.Make())
        return;
    if (!ended)
        return;
    TraceInfoPrintf(L"CSubscription::BeginRemake: the ended subscription's items are made again (status=0x%08lx)\n",
                    static_cast<unsigned long>(m_life.EndStatus()));
    // Items refused because the subscription was gone already are made too,
    // and those of a remake that an end cut short (never made).
    for (auto& [c, item] : m_items)
        if ((item->m_status.GetCode() & 0x80000000u) == 0 ||
            item->m_status.GetCode() == StatusCodes::BadSubscriptionIdInvalid ||
            item->m_status.GetCode() == kNotCreated) {
            item->m_status = CStatusCode(kNotCreated);
            item->m_monitoredItemId = 0;
            m_life.ToRemake().insert(c);
        }
}

uint32_t CSubscription::RemakeUaMonitoredItems() {
    const utils::TraceScope scope(L"CSubscription::RemakeUaMonitoredItems", kTag);
    std::shared_ptr<ISubscription> subscription;
    CEncodeableArray<CMonitoredItemCreateRequest> requests;
    uint32_t id = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        if (!IsRemaking() || !m_life.Holds() || !m_pUaSubscription)
            return 0;
        subscription = m_pUaSubscription;
        id = m_life.Id();
        for (uint32_t c : m_life.ToRemake()) {
            auto found = m_items.find(c);
            CMonitoredItemCreateRequest request;
            if (found != m_items.end() && RemakeRequest(c, *found->second, request))
                requests.push_back(request);
        }
    }
    std::map<uint32_t, uint32_t> refused;
    std::vector<std::pair<uint32_t, uint32_t>> outcome;
    outcome.reserve(static_cast<size_t>(requests.size()));
    uint32_t failure = 0;
    try {
        // In parts, as the items were first made.
        for (size_t first = 0; first < static_cast<size_t>(requests.size()); first += kCreateChunk) {
            const size_t count = std::min(kCreateChunk, static_cast<size_t>(requests.size()) - first);
            CEncodeableArray<CMonitoredItemCreateRequest> part(count);
            for (size_t i = 0; i < count; ++i)
                part[i] = requests[first + i];
            std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> response =
                subscription->CreateMonitoredItems(kTimestampsBoth, part);
            for (size_t i = 0; i < count; ++i)
                outcome.push_back(response && i < static_cast<size_t>(response->size())
                                      ? std::pair{(*response)[i].StatusCode, (*response)[i].MonitoredItemId}
                                      : std::pair{static_cast<uint32_t>(StatusCodes::BadInternalError), 0u});
        }
    } catch (const CStatusCodeException& e) {
        failure = e.GetStatusCode();
        TraceWarning(L"CSubscription::RemakeUaMonitoredItems: an OPC UA exception was caught! (status=0x%lx)",
                     static_cast<unsigned long>(failure));
    }
    // Items the server refused for the subscription's end: the end sign.
    const bool endSign = failure == StatusCodes::BadSubscriptionIdInvalid ||
                         std::any_of(outcome.begin(), outcome.end(), [](const auto& entry) {
                             return entry.first == StatusCodes::BadSubscriptionIdInvalid;
                         });
    if (endSign) {
        TellIfEnded(StatusCodes::BadSubscriptionIdInvalid, id);
        return 0;
    }
    uint32_t repaired = 0;
    uint32_t ended = 0;
    bool toldBefore = false;
    {
        const utils::ObjectLock lock(object_mutex());
        // Ended meanwhile: the items wait for the next subscription.
        if (!IsRemaking() || m_life.Id() != id)
            return 0;
        // A server that makes none of the items (all its monitored items
        // taken) refused the remake as a whole: the subscription would be
        // deleted for want of items, and the tags would stay without values.
        if (failure == 0 && !outcome.empty() &&
            std::none_of(outcome.begin(), outcome.end(), [](const auto& entry) { return IsGoodStatus(entry.first); }))
            failure = outcome.front().first;
        if (failure != 0) {
            // Not made: tried again on the same subscription after the retry
            // period, which the server still holds.
            ended = m_life.EndStatus();
            toldBefore = m_life.RefusedStatus() == failure;
            m_life.NotMade(failure);
        }
    }
    if (failure != 0) {
        if (!toldBefore)
            OnRemakeRefused(ended, failure);
        return 0;
    }
    {
        const utils::ObjectLock lock(object_mutex());
        if (!IsRemaking() || m_life.Id() != id)
            return 0;
        for (size_t i = 0; i < outcome.size(); ++i) {
            const uint32_t c = requests[i].RequestedParameters.ClientHandle;
            auto found = m_items.find(c);
            if (found == m_items.end())
                continue;
            const auto [itemStatus, itemId] = outcome[i];
            found->second->m_status = CStatusCode(itemStatus);
            if (IsGoodStatus(itemStatus))
                found->second->m_monitoredItemId = itemId;
            else
                refused.emplace(c, itemStatus);
        }
        TraceInfoPrintf(L"CSubscription::RemakeUaMonitoredItems: %u items made again on subscription #%lu, %u refused",
                        static_cast<unsigned>(outcome.size() - refused.size()), static_cast<unsigned long>(id),
                        static_cast<unsigned>(refused.size()));
        repaired = m_life.EndStatus();
        m_life.Remade();
    }
    if (!refused.empty())
        OnItemsNotRemade(refused);
    return repaired;
}

void CSubscription::ScheduleRetry(int64_t& dueAt, const wchar_t* what) {
    const int64_t due = utils::now() + RemakeRetryMs * utils::TicksPerMillisecond;
    {
        const utils::ObjectLock lock(object_mutex());
        if (dueAt != 0)
            return;
        dueAt = due;
    }
    TraceWarning(L"CSubscription: %ls, tried again in %lld ms", what, static_cast<long long>(RemakeRetryMs));
    std::shared_ptr<utils::IResourceMgt> resources = utils::GetResourceMgt();
    if (!resources)
        throw std::runtime_error("Resource management is not available.");
    auto task = std::make_shared<CSubscriptionTask>(due);
    task->m_pSubscription = WeakFromThis();
    resources->schedule_task(task);
}

void CSubscription::FireNews(const SubscriptionNews& news, HRESULT code) {
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold);
    if (!connection)
        return;
    tagVARIABLERESULT record{};
    record.dwClientHandle = 0;
    record.ErrorCode = code;
    VariantInit(&record.vaData);
    PutSubscriptionNews(news, record.vaData);
    record.ftTimeStamp = FileTimeNow();
    connection->Fire_OnDataChange(TransactionId(), 1, &record);
    VariantClear(&record.vaData);
}

void CSubscription::OnRemakeRefused(uint32_t ended, uint32_t refused) {
    SubscriptionNews news;
    news.readCycle = NewsReadCycle();
    news.ended = ended;
    news.remakeRefused = refused;
    news.retryMs = static_cast<uint32_t>(RemakeRetryMs);
    FireNews(news, static_cast<HRESULT>(StatusCodes::BadDataLost));
}

void CSubscription::OnLifetimeRefused(uint32_t refused, uint32_t grantedMs, uint32_t neededMs) {
    SubscriptionNews news;
    news.readCycle = NewsReadCycle();
    news.lifetimeRefused = refused;
    news.lifetimeMs = grantedMs;
    news.silenceMs = neededMs;
    news.retryMs = static_cast<uint32_t>(RemakeRetryMs);
    FireNews(news, static_cast<HRESULT>(StatusCodes::BadDataLost));
}

uint32_t CSubscription::SubscriptionId() {
    const utils::ObjectLock lock(object_mutex());
    return m_life.Id();
}

void CSubscription::UseSession(const std::shared_ptr<ISession>& session) {
    const utils::ObjectLock lock(object_mutex());
    if (session)
        m_pSession = session;
}

std::shared_ptr<ISession> CSubscription::Session() {
    const utils::ObjectLock lock(object_mutex());
    return m_pSession;
}

DWORD CSubscription::TransactionId() {
    const utils::ObjectLock lock(object_mutex());
    return m_dwTransactionId;
}

DWORD CSubscription::ReadCycle() {
    const utils::ObjectLock lock(object_mutex());
    return m_dwReadCycle;
}

bool CSubscription::IsEmpty() {
    const utils::ObjectLock lock(object_mutex());
    return m_items.empty();
}

bool CSubscription::HasValidItem() {
    const utils::ObjectLock lock(object_mutex());
    // One refused because the server no longer held the subscription waits
    // for the told end: it is made again with the subscription.
    for (const auto& [handle, item] : m_items)
        if ((item->m_status.GetCode() & 0x80000000u) == 0 ||
            item->m_status.GetCode() == StatusCodes::BadSubscriptionIdInvalid)
            return true;
    return false;
}

// The session is asked after the lock: it takes its own, and its manager
// is made (and takes its lock) on the first ask.
bool CSubscription::IsSessionActive() {
    std::shared_ptr<ISession> session;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_pSession;
    }
    return session && session->get_SessionState() == SessionStateActivated;
}

std::shared_ptr<ISubscriptionMgt> CSubscription::GetSubscriptionMgt() {
    std::shared_ptr<ISession> session;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_pSession;
    }
    std::shared_ptr<ISubscriptionMgt> management;
    if (session)
        management = session->get_SubscriptionMgt();
    if (!management)
        throw CStatusCodeException(StatusCodes::BadInternalError, "SDK error: ISubscriptionMgt not available.");
    return management;
}

uint32_t CSubscription::NextClientHandle() {
    const utils::ObjectLock lock(object_mutex());
    if (m_dwLastClientHandle == 0)
        m_dwLastClientHandle = 1;
    return m_dwLastClientHandle++;
}

void CSubscription::ScheduleSubscriptionTask() {
    ++m_nTasksWaiting;
    const int32_t waiting = --m_nTasksWaiting;
    if (waiting > 0) {
        TracePrint(L"CSubscription::ScheduleSubscriptionTask: no need to schedule a new task (nTasksWaiting=%ld)",
                   static_cast<long>(waiting));
        return;
    }
    std::shared_ptr<utils::IResourceMgt> resources = utils::GetResourceMgt();
    if (!resources)
        throw std::runtime_error("Resource management is not available.");
    auto task = std::make_shared<CSubscriptionTask>();
    task->m_pSubscription = WeakFromThis();
    resources->schedule_task(task);
}

void CSubscription::SynchronizeWithUaServer() {
    ++m_nTasksWaiting;
    const std::lock_guard sync(m_syncMutex);
    --m_nTasksWaiting;
    const utils::TraceScope scope(L"CSubscription::SynchronizeWithUaServer", kTag);
    TracePrint(L"> CSubscription::SynchronizeWithUaServer  (SubscriptionId=%lu)\n", SubscriptionId());
    if (!IsSessionActive()) {
        // A subscription made while the connection had no session shows -1.
        int32_t state = -1;
        std::shared_ptr<ISession> session;
        {
            const utils::ObjectLock lock(object_mutex());
            session = m_pSession;
        }
        if (session)
            state = session->get_SessionState();
        TraceWarning(L"CSubscription::SynchronizeWithUaServer: session is NOT active! (state=%d)\n", state);
        return;
    }
    uint32_t remade = 0;
    bool endedAgain = false;
    // An end sign during the remake starts it again from the subscription,
    // once at once; a second one waits for the retry, as a refusal does.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SubscriptionLife::State state = SubscriptionLife::State::Absent;
        bool retryDue = true;
        {
            const utils::ObjectLock lock(object_mutex());
            state = m_life.Now();
            retryDue = m_retryAt == 0 || utils::now() >= m_retryAt;
            if (retryDue)
                m_retryAt = 0;
        }
        // A refused remake, or one the server ended twice in a row, waits
        // for its retry, whatever else asks for a synchronisation: no
        // request follows the failed one at once.
        if ((state == SubscriptionLife::State::Refused || state == SubscriptionLife::State::Ended) && !retryDue)
            break;
        if (state == SubscriptionLife::State::Ended || state == SubscriptionLife::State::Refused)
            BeginRemake();
        bool held = false;
        {
            const utils::ObjectLock lock(object_mutex());
            held = m_life.Holds();
        }
        if (!held)
            CreateSubscription();
        KeepLifetime();
        remade = RemakeUaMonitoredItems();
        const utils::ObjectLock lock(object_mutex());
        endedAgain = m_life.Now() == SubscriptionLife::State::Ended;
        if (!endedAgain)
            break;
    }
    SubscriptionLife::State state = LifeState();
    if (state == SubscriptionLife::State::Live) {
        CreateUaMonitoredItems();
        // An end the creation found leaves the removals queued for the
        // subscription made again.
        if (LifeState() == SubscriptionLife::State::Live)
            DeleteUaMonitoredItems();
        state = LifeState();
        if (state == SubscriptionLife::State::Live && !HasValidItem()) {
            size_t count = 0;
            uint32_t id = 0;
            {
                const utils::ObjectLock lock(object_mutex());
                count = m_items.size();
                id = m_life.Id();
            }
            TracePrint(L". CSubscription #%lu: NO valid item! (nItems=%lu)  \n", id, static_cast<unsigned long>(count));
            DeleteSubscription();
            TellLifetimesChanged();
        }
    }
    // A remake that failed waits, as a failed activation does. An end the
    // items' changes found was told, and its synchronisation is queued.
    if (state == SubscriptionLife::State::Refused || (endedAgain && state == SubscriptionLife::State::Ended))
        ScheduleRetry(m_retryAt, L"the subscription was not made again");
    if (remade != 0)
        OnRemade(remade);
    TracePrint(L"< CSubscription::SynchronizeWithUaServer\n");
}

void CSubscription::CreateSubscription() {
    const ServiceTraceScope scope(L"CSubscription::CreateSubscription");
    CCreateSubscriptionRequest request;
    {
        const utils::ObjectLock lock(object_mutex());
        request.RequestedPublishingInterval = static_cast<double>(m_dwReadCycle);
        if (m_life.Now() == SubscriptionLife::State::Absent)
            m_life.Make();
    }
    uint32_t failure = 0;
    try {
        request.RequestedLifetimeCount = NeededLifetime(request.RequestedPublishingInterval, kKeepAliveCount);
        request.RequestedMaxKeepAliveCount = kKeepAliveCount;
        request.MaxNotificationsPerPublish = 0;
        request.PublishingEnabled = true;
        request.Priority = 1;
        std::shared_ptr<ISubscription> subscription =
            GetSubscriptionMgt()->CreateSubscription(request, SharedFromThis<ISubscriber>());
        if (!subscription)
            throw CStatusCodeException(StatusCodes::BadInternalError, "SDK error: CreateSubscription failed.");
        const uint32_t id = subscription->get_SubscriptionId();
        {
            // Held before anything else is asked of it: an end the server
            // gives from here on names an id this object holds.
            const utils::ObjectLock lock(object_mutex());
            if (!m_life.Made(id))
                throw CStatusCodeException(StatusCodes::BadInternalError, "SDK error: no subscription id.");
            m_pUaSubscription = subscription;
            m_lifetimeAsked = request.RequestedLifetimeCount;
            m_lifetimeToCheck = true;
            // A new subscription's lifetime is asked for at once.
            m_lifetimeRetryAt = 0;
            m_lifetimeFresh = true;
        }
        TraceInfoPrintf(L"  CreateUaSubscription: SubscriptionId = %lu", id);
    } catch (const CStatusCodeException& e) {
        failure = e.GetStatusCode();
        TraceErrorPrintf(L"CSubscription::CreateUaSubscription: an OPC UA exception was caught! (status=0x%lx)",
                         static_cast<unsigned long>(failure));
    }
    if (failure != 0) {
        uint32_t ended = 0;
        uint32_t before = 0;
        bool refused = false;
        {
            const utils::ObjectLock lock(object_mutex());
            ended = m_life.EndStatus();
            before = m_life.RefusedStatus();
            refused = IsRemaking();
            m_life.NotMade(failure);
        }
        // Told when the refusal starts or its reason changes; the retries
        // that find the same say nothing more.
        if (refused && before != failure)
            OnRemakeRefused(ended, failure);
        return;
    }
    TellLifetimesChanged();
}

uint32_t CSubscription::NeededLifetime(double interval, uint32_t keepAliveCount) {
    uint32_t silence = 0;
    try {
        silence = GetSubscriptionMgt()->LongestSilenceMs();
    } catch (const CStatusCodeException&) {
        // Reckoned below.
    }
    double patience = silence;
    if (silence == 0) {
        // The Publish call waits beyond the slowest keep-alive time for the
        // configured hint.
        std::shared_ptr<ISession> session = Session();
        uint32_t publishTimeout = kPublishTimeoutMs;
        if (auto client = std::dynamic_pointer_cast<CClientSession>(session))
            if (const int32_t hint = client->GetTimeoutHint<CPublishRequest>(); hint > 0)
                publishTimeout = static_cast<uint32_t>(hint);
        double longest = interval;
        {
            CLifetimeHold hold;
            if (std::shared_ptr<CConnection> connection = LockConnection(hold))
                longest = std::max(longest, static_cast<double>(connection->LongestReadCycle()));
        }
        patience = FallbackSilenceMs(longest, keepAliveCount, publishTimeout);
    }
    return ChooseLifetimeCount(interval, keepAliveCount, patience, SessionReconnectPeriodMs);
}

void CSubscription::KeepLifetime() {
    std::shared_ptr<ISubscription> subscription;
    uint32_t asked = 0;
    bool fresh = false;
    {
        const utils::ObjectLock lock(object_mutex());
        if (!m_lifetimeToCheck || !m_life.Holds() || !m_pUaSubscription)
            return;
        // A refused lifetime is asked again at the retry's pace, whatever
        // else asks for a synchronisation meanwhile.
        if (m_lifetimeRetryAt != 0 && utils::now() < m_lifetimeRetryAt)
            return;
        m_lifetimeRetryAt = 0;
        m_lifetimeToCheck = false;
        fresh = std::exchange(m_lifetimeFresh, false);
        subscription = m_pUaSubscription;
        asked = m_lifetimeAsked;
    }
    // Reckoned at the server's own interval and keep-alive count, and at
    // what the subscription manager says now that it holds this one.
    const double interval = subscription->get_RevisedPublishingInterval();
    const uint32_t keepAlives = subscription->get_RevisedMaxKeepAliveCount();
    const uint32_t id = subscription->get_SubscriptionId();
    if (interval <= 0)
        return;
    const uint32_t needed = NeededLifetime(interval, keepAlives);
    bool changed = false;
    if (needed != asked) {
        try {
            subscription->ModifyLifetime(needed);
            changed = true;
        } catch (const CStatusCodeException& e) {
            const uint32_t status = e.GetStatusCode();
            TraceWarning(L"CSubscription #%lu: the lifetime count %lu was not granted (status=0x%08lx)",
                         static_cast<unsigned long>(id), static_cast<unsigned long>(needed),
                         static_cast<unsigned long>(status));
            if (status == StatusCodes::BadSubscriptionIdInvalid) {
                TellIfEnded(status, id);
                return;
            }
            // The server keeps the lifetime it granted before, which may be
            // shorter than korvex's silence: asked again after the retry
            // period, the host told once per refusal.
            bool tell = false;
            {
                const utils::ObjectLock lock(object_mutex());
                m_lifetimeToCheck = true;
                tell = m_lifetimeRefused != status;
                m_lifetimeRefused = status;
            }
            ScheduleRetry(m_lifetimeRetryAt, L"the lifetime count was not granted");
            if (tell)
                OnLifetimeRefused(
                    status,
                    static_cast<uint32_t>(std::min(
                        static_cast<double>(subscription->get_RevisedLifetimeCount()) * interval, 4294967295.0)),
                    static_cast<uint32_t>(std::min(static_cast<double>(needed) * interval, 4294967295.0)));
            return;
        }
        const utils::ObjectLock lock(object_mutex());
        m_lifetimeAsked = needed;
        m_lifetimeRefused = 0;
    }
    const uint32_t granted = subscription->get_RevisedLifetimeCount();
    // Once per make or change, where the shipped trace shows it: what a
    // server's silence toward a subscription may cost is read here.
    if (changed || fresh)
        TraceWarning(
            L"CSubscription #%lu: lifetime count asked %lu, granted %lu, at %g ms and keep-alive count %lu "
            L"(%lu ms without a Publish request)",
            static_cast<unsigned long>(id), static_cast<unsigned long>(changed ? needed : asked),
            static_cast<unsigned long>(granted), interval, static_cast<unsigned long>(keepAlives),
            static_cast<unsigned long>(static_cast<double>(granted) * interval));
    if (granted < needed)
        TraceWarning(
            L"CSubscription #%lu: the server keeps the subscription for %lu publishing intervals of %g ms "
            L"without a Publish request, fewer than the %lu korvex may wait",
            static_cast<unsigned long>(id), static_cast<unsigned long>(granted), interval,
            static_cast<unsigned long>(needed));
}

void CSubscription::DeleteSubscription() {
    const utils::TraceScope scope(L"CSubscription::DeleteSubscription", kTag);
    std::shared_ptr<ISubscription> subscription;
    uint32_t id = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        subscription = m_pUaSubscription;
        id = m_life.Id();
    }
    if (subscription) {
        try {
            GetSubscriptionMgt()->DeleteSubscription(subscription);
            TracePrint(L"DeleteUaSubscription: OPC UA Subscription was deleted (SubscriptionId=%lu)\n", id);
        } catch (const CStatusCodeException& e) {
            TraceWarning(L"CSubscription::DeleteUaSubscription: an OPC UA exception was caught! (status=0x%lx)",
                         e.GetStatusCode());
        }
    }
    {
        const utils::ObjectLock lock(object_mutex());
        m_pUaSubscription.reset();
        m_life.Deleted();
        m_retryAt = 0;
        m_lifetimeRetryAt = 0;
        m_lifetimeRefused = 0;
        TraceInfoPrintf(L"CSubscription::DeleteUaSubscription: SubscriptionId = %lu\n", id);
    }
}

void CSubscription::OnSessionDisconnect() {
    const utils::ObjectLock lock(object_mutex());
    if (!HoldsServerItems()) {
        m_life.SessionLost();
        return;
    }
    TraceInfoPrintf(L"CSubscription::OnSessionDisconnect: reset subscription #%lu \n", m_life.Id());
    m_life.SessionLost();
    m_retryAt = 0;
    m_lifetimeRetryAt = 0;
    m_lifetimeRefused = 0;
    m_pUaSubscription.reset();
    m_items.clear();
}

// ---- CDataSubscription: queues ----------------------------------------------------

void CDataSubscription::AddUaMonitoredItems(const VariableList& variables) {
    const ServiceTraceScope scope(L"CSubscription::AddUaMonitoredItems");
    TracePrint(L"  AddUaMonitoredItems: nVars=%u \n", static_cast<unsigned>(variables.size()));
    {
        const utils::ObjectLock lock(object_mutex());
        for (const auto& variable : variables) {
            const DWORD h = variable->m_dwHandle;
            // A removal still queued is taken back first: its item is still
            // on the server, and the variable must stay read.
            if (m_varsToRemove.erase(h) != 0)
                continue;
            // A variable whose item is being made right now is neither
            // queued nor monitored yet: queuing it again would give it a
            // second item.
            if (m_monitoredVars.count(h) != 0 || m_varsInCreation.count(h) != 0)
                TraceWarning(L"cannot add variable #%u: it is already monitored by subscription#%u.", h, m_life.Id());
            else
                m_varsToAdd[h] = variable;
        }
    }
    TraceInfoPrintf(L"CSubscription::AddUaMonitoredItems: ScheduleTask");
    ScheduleSubscriptionTask();
}

void CDataSubscription::RemoveUaMonitoredItems(const VariableList& variables) {
    const ServiceTraceScope scope(L"CSubscription::RemoveUaMonitoredItems");
    TracePrint(L"  RemoveUaMonitoredItems: nVars=%u \n", static_cast<unsigned>(variables.size()));
    {
        const utils::ObjectLock lock(object_mutex());
        for (const auto& variable : variables) {
            const DWORD h = variable->m_dwHandle;
            // An addition still queued is taken back first: its item was
            // never made, and the variable must not be read.
            if (m_varsToAdd.erase(h) != 0)
                continue;
            // Removed while its item is being made: the removal waits in the
            // queue and takes the item away once it exists.
            if (m_varsInCreation.count(h) != 0)
                m_varsToRemove[h] = variable;
            else if (m_monitoredVars.count(h) == 0)
                TraceWarning(L"cannot remove variable #%u: it is NOT monitored by subscription#%u.", h, m_life.Id());
            else
                m_varsToRemove[h] = variable;
        }
    }
    TraceInfoPrintf(L"CSubscription::RemoveUaMonitoredItems: ScheduleTask");
    ScheduleSubscriptionTask();
}

// ---- CDataSubscription: item table -------------------------------------------------

void CDataSubscription::AddScalarItem(uint32_t clientHandle, const std::shared_ptr<CVariable>& variable) {
    const utils::ObjectLock lock(object_mutex());
    auto item = std::make_shared<ScalarItemData>();
    item->m_pVariable = variable;
    m_items[clientHandle] = item;
    m_monitoredVars[variable->m_dwHandle] = clientHandle;
}

void CDataSubscription::AddArrayItem(uint32_t clientHandle, const CNodeId& nodeId) {
    const utils::ObjectLock lock(object_mutex());
    auto item = std::make_shared<ArrayItemData>();
    item->m_nodeId = nodeId;
    m_items[clientHandle] = item;
    m_monitoredArrays[nodeId] = clientHandle;
}

void CDataSubscription::AddArrayVariable(uint32_t clientHandle, const std::shared_ptr<CVariable>& variable) {
    const utils::ObjectLock lock(object_mutex());
    std::shared_ptr<ArrayItemData> item;
    if (!FindArrayItem(clientHandle, item))
        return;
    item->m_variables.push_back(variable);
    m_monitoredVars[variable->m_dwHandle] = clientHandle;
}

bool CDataSubscription::FindArrayItem(uint32_t clientHandle, std::shared_ptr<ArrayItemData>& item) {
    const utils::ObjectLock lock(object_mutex());
    auto found = m_items.find(clientHandle);
    item = found == m_items.end() ? nullptr : std::dynamic_pointer_cast<ArrayItemData>(found->second);
    return item != nullptr;
}

// Servers report a subscription's items mostly in the order they were
// created, which is the order of their client handles: the entry after the
// last one found is tried before the tree is searched.
CDataSubscription::ItemMap::iterator CDataSubscription::FindItem(uint32_t clientHandle, ItemMap::iterator& last) {
    if (last != m_items.end() && ++last != m_items.end() && last->first == clientHandle)
        return last;
    last = m_items.find(clientHandle);
    return last;
}

size_t CDataSubscription::CountResults(const CDataChangeNotification& notification) {
    const utils::ObjectLock lock(object_mutex());
    size_t count = 0;
    auto last = m_items.end();
    for (const CMonitoredItemNotification& change : notification.MonitoredItems) {
        auto found = FindItem(change.ClientHandle, last);
        if (found == m_items.end())
            continue;
        if (auto* array = dynamic_cast<ArrayItemData*>(found->second.get()))
            count += array->m_variables.size();
        else
            ++count;
    }
    return count;
}

// ---- CDataSubscription: synchronisation ------------------------------------------------

void CDataSubscription::CreateUaMonitoredItems() {
    const utils::TraceScope scope(L"CSubscription::CreateUaMonitoredItems", kTag);
    VariableMap variables;
    {
        const utils::ObjectLock lock(object_mutex());
        if (m_varsToAdd.empty())
            return;
        TracePrint(L"> CSubscription::CreateUaMonitoredItems...\n");
        variables.swap(m_varsToAdd);
        for (const auto& [handle, variable] : variables)
            m_varsInCreation.insert(handle);
    }
    // Settled or not, the variables leave the creation whatever way it ends.
    struct CreationEnd {
        CDataSubscription& self;
        std::vector<uint32_t> handles;
        ~CreationEnd() {
            const utils::ObjectLock lock(self.object_mutex());
            for (uint32_t h : handles)
                self.m_varsInCreation.erase(h);
        }
    } creationEnd{*this, {}};
    for (const auto& [handle, variable] : variables)
        creationEnd.handles.push_back(handle);
    const size_t queued = variables.size();
    {
        // The connection takes its own lock to map namespaces, and it holds
        // that lock when it tells this subscription of a session loss: the
        // mapping is done here, before this subscription's lock is taken.
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = LockConnection(hold))
            for (const auto& [handle, variable] : variables)
                connection->MapVariableNodeId(*variable);
    }
    CreateUaScalarItems(variables);
    CreateUaArrayItems(variables);
    {
        // Those no pass took (the subscription ended on the way) wait for
        // the next synchronisation, unless taken back meanwhile.
        const utils::ObjectLock lock(object_mutex());
        for (const auto& [handle, variable] : variables)
            if (m_monitoredVars.count(handle) == 0 && m_varsToRemove.erase(handle) == 0)
                m_varsToAdd.emplace(handle, variable);
    }
    TracePrint(L"< CSubscription::CreateUaMonitoredItems: nItems=%lu\n", static_cast<unsigned long>(queued));
}

void CDataSubscription::FireErrors(const std::map<DWORD, uint32_t>& errors,
                                   const std::map<DWORD, std::wstring>& reasons, const wchar_t* label) {
    if (errors.empty())
        return;
    tagVARIABLERESULT* results = BuildErrorResults(errors, reasons);
    HRESULT hr = E_FAIL;
    CLifetimeHold hold;
    if (std::shared_ptr<CConnection> connection = LockConnection(hold))
        hr = connection->Fire_OnDataChange(m_dwTransactionId, static_cast<DWORD>(errors.size()), results);
    TracePrint(L"%ls: Fire_OnDataChange: nErrors=%lu  hr=0x%02lx\n", label, static_cast<unsigned long>(errors.size()),
               static_cast<unsigned long>(hr));
    FreeResults(results, errors.size());
}

void CDataSubscription::CreateUaScalarItems(VariableMap& variables) {
    const utils::TraceScope scope(L"CSubscription::CreateUaScalarItems", kTag);
    std::shared_ptr<ISubscription> subscription;
    uint32_t subscriptionId = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        subscription = m_pUaSubscription;
        subscriptionId = HeldId();
        if (variables.empty() || !subscription || m_pConnection.expired())
            return;
        TracePrint(L"> CreateUaScalarItems...\n");
    }
    // The variables leave `variables` as they settle; the ones left fall
    // back to whole-array items.
    VariableList queued;
    queued.reserve(variables.size());
    for (const auto& [handle, variable] : variables)
        queued.push_back(variable);
    std::map<DWORD, uint32_t> errors;
    std::map<DWORD, std::wstring> reasons;
    // The items are made kCreateChunk at a time: the requests and answers of
    // all of them at once would cost several times their item table while
    // they are on their way, memory the process keeps.
    for (size_t first = 0; first < queued.size(); first += kCreateChunk) {
        const size_t count = std::min(kCreateChunk, queued.size() - first);
        CEncodeableArray<CMonitoredItemCreateRequest> requests(count);
        {
            const utils::ObjectLock lock(object_mutex());
            for (size_t i = 0; i < count; ++i) {
                const std::shared_ptr<CVariable>& variable = queued[first + i];
                const uint32_t c = NextClientHandle();
                MakeItemCreateRequest(requests[i], variable->ServerNodeId(), c, variable->IndexRangeText());
                AddScalarItem(c, variable);
            }
        }
        const auto outcome =
            SendCreateRequests(*subscription, requests,
                               L"CSubscription::CreateUaScalarItems: an OPC UA exception was caught! (status=0x%lx)");
        if (!outcome.empty())
            TellIfEnded(outcome.front().first, subscriptionId);
        const utils::ObjectLock lock(object_mutex());
        for (size_t i = 0; i < count; ++i) {
            const unsigned position = static_cast<unsigned>(first + i);
            const uint32_t c = requests[i].RequestedParameters.ClientHandle;
            auto found = m_items.find(c);
            auto item = found == m_items.end() ? nullptr : std::dynamic_pointer_cast<ScalarItemData>(found->second);
            if (!item)
                continue;
            const auto [status, id] = outcome[i];
            const std::shared_ptr<CVariable> variable = item->m_pVariable;
            const DWORD h = variable->m_dwHandle;
            item->m_status = status;
            if (IsGoodStatus(status)) {
                item->m_monitoredItemId = id;
            } else if (!variable->m_indices.empty()) {
                m_items.erase(found);
                m_monitoredVars.erase(h);
                TracePrint(L"  . Item#%u: cannot be monitored with IndexRange: status=0x%lx  var=%hs", position, status,
                           variable->m_address.c_str());
                continue;
            } else if (status != StatusCodes::BadSubscriptionIdInvalid) {
                errors.emplace(h, status);
                reasons.emplace(h, variable->NamespaceReason());
            }
            // Refused for the subscription's end: made again with it.
            variables.erase(h);
            TracePrint(L"  . Item#%u: %ls  handle=%lu  status=0x%lx  indexRange='%ls'", position,
                       FormatNodeIdText(requests[i].ItemToMonitor.NodeId).c_str(), c, status,
                       requests[i].ItemToMonitor.IndexRange.c_str());
        }
    }
    FireErrors(errors, reasons, L"CSubscription::CreateUaScalarItems");
    TracePrint(L"< CSubscription::CreateUaScalarItems: nItems=%lu\n", static_cast<unsigned long>(queued.size()));
}

void CDataSubscription::CreateUaArrayItems(VariableMap& variables) {
    const utils::TraceScope scope(L"CSubscription::CreateUaArrayItems", kTag);
    CEncodeableArray<CMonitoredItemCreateRequest> requests;
    std::shared_ptr<ISubscription> subscription;
    uint32_t subscriptionId = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        subscription = m_pUaSubscription;
        subscriptionId = HeldId();
        if (variables.empty() || !subscription || m_pConnection.expired())
            return;
        TracePrint(L"> CSubscription::CreateUaArrayItems...\n");
        size_t added = 0;
        for (const auto& [handle, variable] : variables) {
            auto found = m_monitoredArrays.find(variable->m_nodeId);
            if (found == m_monitoredArrays.end()) {
                const uint32_t c = NextClientHandle();
                AddArrayItem(c, variable->m_nodeId);
                AddArrayVariable(c, variable);
                TracePrint(L"  . monitor new OPC UA array: item handle=%lu  nodeId= %ls  ", c,
                           FormatNodeIdText(variable->m_nodeId).c_str());
                TracePrint(L"  . add array var: handle=%lu  %hs", handle, variable->m_address.c_str());
            } else {
                AddArrayVariable(found->second, variable);
                if (added++ < kTraceLimit)
                    TracePrint(L"  . add array var: item handle=%lu  var handle=%lu  %hs", found->second, handle,
                               variable->m_address.c_str());
            }
        }
        for (const auto& [nodeId, c] : m_monitoredArrays) {
            std::shared_ptr<ArrayItemData> item;
            if (!FindArrayItem(c, item) || item->m_status.GetCode() != kNotCreated || item->m_variables.empty())
                continue;
            CMonitoredItemCreateRequest request;
            const CNodeId serverNodeId = item->m_variables.front()->ServerNodeId();
            MakeItemCreateRequest(request, serverNodeId, c, L"");
            requests.push_back(request);
            TracePrint(L"  . SetMonitoredItemCreateRequest: item handle=%lu  serverNodeId= %ls  ", c,
                       FormatNodeIdText(serverNodeId).c_str());
        }
    }
    const auto outcome = SendCreateRequests(
        *subscription, requests, L"CSubscription::CreateUaArrayItems: an OPC UA exception was caught! (status=0x%lx)");
    if (!outcome.empty())
        TellIfEnded(outcome.front().first, subscriptionId);
    std::map<DWORD, uint32_t> errors;
    std::map<DWORD, std::wstring> reasons;
    {
        const utils::ObjectLock lock(object_mutex());
        for (size_t i = 0; i < static_cast<size_t>(requests.size()); ++i) {
            const uint32_t c = requests[i].RequestedParameters.ClientHandle;
            std::shared_ptr<ArrayItemData> item;
            if (!FindArrayItem(c, item))
                continue;
            const auto [status, id] = outcome[i];
            item->m_status = status;
            if (IsGoodStatus(status))
                item->m_monitoredItemId = id;
            else if (status != StatusCodes::BadSubscriptionIdInvalid)
                for (const auto& variable : item->m_variables) {
                    errors.emplace(variable->m_dwHandle, status);
                    reasons.emplace(variable->m_dwHandle, variable->NamespaceReason());
                }
            if (i < kTraceLimit)
                TracePrint(L"  . ArrayItem#%u: %ls  handle=%lu  status=0x%lx", static_cast<unsigned>(i),
                           FormatNodeIdText(item->m_nodeId).c_str(), c, status);
        }
    }
    FireErrors(errors, reasons, L"CSubscription::CreateUaArrayItems");
    TracePrint(L" < CSubscription::CreateUaArrayItems: nItems=%lu\n", static_cast<unsigned long>(requests.size()));
}

void CDataSubscription::DeleteUaMonitoredItems() {
    const utils::TraceScope scope(L"CSubscription::DeleteUaMonitoredItems", kTag);
    VariableMap scalars;
    VariableMap arrays;
    size_t queued = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        if (m_varsToRemove.empty())
            return;
        queued = m_varsToRemove.size();
        for (const auto& [handle, variable] : m_varsToRemove) {
            // A variable that fell back to a whole-array item is found by
            // its array node.
            const bool inArray = !variable->m_indices.empty() && m_monitoredArrays.count(variable->m_nodeId) != 0;
            (inArray ? arrays : scalars)[handle] = variable;
        }
        m_varsToRemove.clear();
    }
    DeleteUaScalarItems(scalars);
    DeleteUaArrayItems(arrays);
    TracePrint(L"< CSubscription::DeleteUaMonitoredItems: nItems=%lu\n", static_cast<unsigned long>(queued));
}

void CDataSubscription::DeleteItems(std::vector<uint32_t>& ids, const wchar_t* label) {
    std::shared_ptr<ISubscription> subscription;
    uint32_t subscriptionId = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        subscription = m_pUaSubscription;
        subscriptionId = m_life.Id();
    }
    if (ids.empty() || !subscription)
        return;
    const size_t count = ids.size();
    try {
        BuiltInArray<uint32_t> request(ids.begin(), ids.end());
        subscription->DeleteMonitoredItems(request);
    } catch (const CStatusCodeException& e) {
        TraceWarning(L"%ls: an OPC UA exception was caught! (status=0x%lx", label, e.GetStatusCode());
        TellIfEnded(e.GetStatusCode(), subscriptionId);
    }
    TracePrint(L" < %ls: %u items deleted (SubscriptionId=%lu)\n", label, static_cast<unsigned>(count), subscriptionId);
}

void CDataSubscription::DeleteUaScalarItems(const VariableMap& variables) {
    const utils::TraceScope scope(L"CSubscription::DeleteUaScalarItems", kTag);
    std::vector<uint32_t> ids;
    {
        const utils::ObjectLock lock(object_mutex());
        if (variables.empty() || !m_pUaSubscription)
            return;
        TracePrint(L"> CSubscription::DeleteUaScalarItems...\n");
        size_t erased = 0;
        for (const auto& [h, variable] : variables) {
            auto monitored = m_monitoredVars.find(h);
            if (monitored == m_monitoredVars.end())
                continue;
            auto found = m_items.find(monitored->second);
            if (found == m_items.end())
                continue;
            if (IsGoodStatus(found->second->m_status.GetCode()))
                ids.push_back(found->second->m_monitoredItemId);
            if (erased++ < kTraceLimit)
                TracePrint(L"  . erase item: monitoredItemId=%lu  itemClientHandle=%lu  NodeId=%ls",
                           found->second->m_monitoredItemId, found->first, variable->ToString().c_str());
            m_items.erase(found);
            m_monitoredVars.erase(monitored);
        }
    }
    DeleteItems(ids, L"CSubscription::DeleteUaScalarItems");
}

void CDataSubscription::DeleteUaArrayItems(const VariableMap& variables) {
    const utils::TraceScope scope(L"CSubscription::DeleteUaArrayItems", kTag);
    std::vector<uint32_t> ids;
    {
        const utils::ObjectLock lock(object_mutex());
        if (variables.empty() || !m_pUaSubscription)
            return;
        TracePrint(L"> CSubscription::DeleteUaArrayItems...\n");
        for (const auto& [h, variable] : variables) {
            auto monitored = m_monitoredVars.find(h);
            if (monitored == m_monitoredVars.end())
                continue;
            const uint32_t c = monitored->second;
            std::shared_ptr<ArrayItemData> item;
            if (FindArrayItem(c, item)) {
                auto entry = std::find_if(item->m_variables.begin(), item->m_variables.end(),
                                          [h = h](const auto& v) { return v->m_dwHandle == h; });
                if (entry != item->m_variables.end())
                    item->m_variables.erase(entry);
                if (item->m_variables.empty()) {
                    if (IsGoodStatus(item->m_status.GetCode()))
                        ids.push_back(item->m_monitoredItemId);
                    m_items.erase(c);
                    m_monitoredArrays.erase(item->m_nodeId);
                }
            }
            m_monitoredVars.erase(monitored);
        }
    }
    DeleteItems(ids, L"CSubscription::DeleteUaArrayItems");
}

// ---- CDataSubscription: notifications -------------------------------------------------

namespace {
// Result arrays kept: a publish round hands over one change while the
// next may already be converted.
constexpr size_t kKeptResultArrays = 2;
}  // namespace

CDataSubscription::ResultArrays::~ResultArrays() {
    for (const Array& array : m_kept)
        FreeResults(array.results, 0);
}

CDataSubscription::ResultArrays::Array CDataSubscription::ResultArrays::Take(size_t count) {
    Array taken;
    {
        const std::lock_guard lock(m_mutex);
        // The smallest that is large enough.
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->capacity >= count && (best == m_kept.end() || it->capacity < best->capacity))
                best = it;
        if (best != m_kept.end()) {
            taken = *best;
            m_kept.erase(best);
        }
    }
    if (taken.results == nullptr)
        return Array{AllocVariableResults(count), std::max<size_t>(count, 1)};
    std::memset(static_cast<void*>(taken.results), 0, sizeof(tagVARIABLERESULT) * std::max<size_t>(count, 1));
    return taken;
}

void CDataSubscription::ResultArrays::Give(Array array, size_t used) {
    if (array.results == nullptr)
        return;
    for (size_t i = 0; i < used; ++i)
        VariantClear(&array.results[i].vaData);
    {
        const std::lock_guard lock(m_mutex);
        if (m_kept.size() < kKeptResultArrays) {
            m_kept.push_back(array);
            return;
        }
        // The largest are kept: a smaller one is never enough for the
        // changes a larger one was made for.
        auto smallest = std::min_element(m_kept.begin(), m_kept.end(),
                                         [](const Array& a, const Array& b) { return a.capacity < b.capacity; });
        if (smallest->capacity < array.capacity)
            std::swap(*smallest, array);
    }
    FreeResults(array.results, 0);
}

void CDataSubscription::OnDataChange(const CDataChangeNotification& notification) {
    DeliverChanges(notification, true, Source{});
}

void CDataSubscription::DeliverChanges(const CDataChangeNotification& notification, bool newer, const Source& source) {
    const ServiceTraceScope scope(L"CSubscription::OnDataChange");
    if (notification.MonitoredItems.empty())
        return;
    {
        const utils::ObjectLock lock(object_mutex());
        QueueResults(notification, newer, source);
    }
    FireQueued();
}

namespace {
// Two values alike: both empty, or equal as CVariant::Compare has it (an
// ExtensionObject or a NaN never is).
bool SameValue(const CVariant& a, const CVariant& b) {
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    try {
        return a.Compare(b) == 0;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

bool CDataSubscription::AlreadyHanded(const ValueItemData& item, const CMonitoredItemNotification& change,
                                      const Source& source) const {
    const Handed& last = item.m_handed;
    if (source.kind == Source::Kind::Mark || !last.valid)
        return false;
    const CDataValue& value = change.Value;
    const DateTime stamped = value.SourceTimestamp;
    const DateTime lastStamped = last.value.SourceTimestamp;
    // Without source times nothing tells one sample from another.
    if (!IsSet(stamped) || !IsSet(lastStamped))
        return false;
    if (stamped == lastStamped)
        return value.StatusCode.GetCode() == last.value.StatusCode.GetCode() &&
               SameValue(value.Value, last.value.Value);
    if (stamped > lastStamped)
        return false;
    if (source.kind == Source::Kind::Read)
        return last.serial > source.sent;
    if (!IsSet(last.readAnswered))
        return false;
    const int64_t since = utils::now() - last.readAt;
    return since >= 0 && since <= kHeldBackTime &&
           !(IsSet(value.ServerTimestamp) && value.ServerTimestamp >= last.readAnswered);
}

void CDataSubscription::DropHanded(CDataChangeNotification& changes, const Source& source,
                                   CDataChangeNotification* handed) {
    auto last = m_items.end();
    auto kept = changes.MonitoredItems.begin();
    for (auto it = changes.MonitoredItems.begin(); it != changes.MonitoredItems.end(); ++it) {
        auto found = FindItem(it->ClientHandle, last);
        const auto* item = found == m_items.end() ? nullptr : dynamic_cast<const ValueItemData*>(found->second.get());
        if (item && AlreadyHanded(*item, *it, source)) {
            if (handed)
                handed->MonitoredItems.push_back(*it);
            continue;
        }
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    }
    changes.MonitoredItems.erase(kept, changes.MonitoredItems.end());
}

void CDataSubscription::ForgetHanded(const std::set<uint32_t>& clientHandles) {
    for (uint32_t c : clientHandles)
        if (auto found = m_items.find(c); found != m_items.end())
            if (auto* item = dynamic_cast<ValueItemData*>(found->second.get()))
                item->m_handed.valid = false;
}

void CDataSubscription::QueueResults(const CDataChangeNotification& notification, bool newer, const Source& source,
                                     const tagVARIABLERESULT* loss) {
    const size_t first = loss ? 1 : 0;
    const size_t n = first + CountResults(notification);
    const ResultArrays::Array array = m_resultArrays.Take(n);
    tagVARIABLERESULT* results = array.results;
    if (loss) {
        results[0] = *loss;
        VariantInit(&results[0].vaData);
        VariantCopy(&results[0].vaData, &loss->vaData);
    }
    size_t k = first;
    int missing = 0;
    size_t handed = 0;
    auto last = m_items.end();
    for (const CMonitoredItemNotification& change : notification.MonitoredItems) {
        auto found = FindItem(change.ClientHandle, last);
        if (found == m_items.end()) {
            ++missing;
            continue;
        }
        if (newer)
            for (auto& [serial, loss] : m_lossReads)
                loss.delivered.insert(change.ClientHandle);
        // One cast per kind: a cast costs name comparisons, on every value.
        ItemData* data = found->second.get();
        auto* scalar = dynamic_cast<ScalarItemData*>(data);
        auto* array = scalar ? nullptr : dynamic_cast<ArrayItemData*>(data);
        if (ValueItemData* item = scalar ? static_cast<ValueItemData*>(scalar) : array) {
            if (AlreadyHanded(*item, change, source)) {
                ++handed;
                continue;
            }
            Handed& record = item->m_handed;
            record.valid = source.kind != Source::Kind::Mark;
            record.value = change.Value;
            record.serial = ++m_handSerial;
            // Only a read's value is measured by its time here (below).
            const bool read = source.kind == Source::Kind::Read;
            record.readAnswered = read ? source.answered : DateTime{};
            record.readAt = read ? utils::now() : 0;
        }
        if (scalar) {
            const CVariable& variable = *scalar->m_pVariable;
            results[k].dwClientHandle = variable.m_dwHandle;
            if (variable.m_indices.empty())
                DataValueToResult(change.Value, results[k]);
            else
                ElementResultAt(change.Value, 0, results[k]);
            if (k < kTraceLimit)
                TraceVarResult(variable, k, results[k]);
            ++k;
        } else if (array) {
            for (const auto& variable : array->m_variables) {
                results[k].dwClientHandle = variable->m_dwHandle;
                ElementResultByIndexList(change.Value, variable->m_indices, results[k]);
                if (k < kTraceLimit)
                    TraceVarResult(*variable, k, results[k]);
                ++k;
            }
        }
    }
    if (missing > 0)
        TracePrint(L"  . %d item handles were not found!", missing);
    if (handed > 0) {
        TracePrint(L"  . %u values the host had already were left out", static_cast<unsigned>(handed));
        // Nothing left to tell (a loss's record is told all the same).
        if (k == 0) {
            m_resultArrays.Give(array, 0);
            return;
        }
    }
    m_toFire.push_back({array, k, m_dwTransactionId});
}

void CDataSubscription::FireQueued() {
    utils::ObjectLock lock(object_mutex());
    if (m_firing)
        return;
    m_firing = true;
    std::exception_ptr failure;
    while (!m_toFire.empty()) {
        const QueuedResults next = m_toFire.front();
        m_toFire.pop_front();
        lock.unlock();
        try {
            CLifetimeHold hold;
            if (std::shared_ptr<CConnection> connection = LockConnection(hold))
                connection->Fire_OnDataChange(next.transactionId, static_cast<DWORD>(next.count), next.array.results);
        } catch (...) {
            // The results after it are still fired; the first failure goes
            // to the caller.
            if (!failure)
                failure = std::current_exception();
        }
        m_resultArrays.Give(next.array, next.count);
        lock.lock();
    }
    m_firing = false;
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
}

void CDataSubscription::OnPublishedDataChange(const CDataChangeNotification& notification, DateTime publishTime) {
    CDataChangeNotification newer;
    size_t dropped = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        // The first message after a loss that came while a read's values
        // stood: the lost ones were published before it.
        if (IsSet(publishTime))
            for (auto& [serial, loss] : m_lossReads)
                if (IsSet(loss.readAnswered) && loss.verdict == LossRead::Verdict::Unknown)
                    loss.verdict =
                        publishTime < loss.readAnswered ? LossRead::Verdict::Covered : LossRead::Verdict::After;
        // Client handles that went round since the read no longer tell which
        // items it covered.
        const uint32_t next = std::max<uint32_t>(m_dwLastClientHandle, 1);
        const int64_t since = utils::now() - m_rereadAt;
        if (IsSet(m_rereadTime) && (next < m_firstUnreadHandle || since < 0 || since > kHeldBackTime))
            m_rereadTime = DateTime{};
        if (IsSet(m_rereadTime)) {
            // A value the server had before it answered the read is one the
            // read gave or an older one: so are all of a message it published
            // before, and any value it stamped before.
            const bool before = IsSet(publishTime) && publishTime < m_rereadTime;
            const auto older = [&](const CMonitoredItemNotification& change) {
                const DateTime stamped = change.Value.ServerTimestamp;
                return change.ClientHandle < m_firstUnreadHandle && m_rereadSkipped.count(change.ClientHandle) == 0 &&
                       (before || (IsSet(stamped) && stamped < m_rereadTime));
            };
            bool caughtUp = IsSet(publishTime) && !before;
            for (const CMonitoredItemNotification& change : notification.MonitoredItems) {
                if (older(change))
                    ++dropped;
                else if (IsSet(change.Value.ServerTimestamp) && change.Value.ServerTimestamp >= m_rereadTime)
                    caughtUp = true;
            }
            if (dropped > 0) {
                for (const CMonitoredItemNotification& change : notification.MonitoredItems)
                    if (!older(change))
                        newer.MonitoredItems.push_back(change);
                TracePrint(L"CSubscription #%lu: %u values older than the read that ended the silence dropped.",
                           static_cast<unsigned long>(m_life.Id()), static_cast<unsigned>(dropped));
            }
            // What the server held back came before anything newer than the
            // read: from here on nothing older is expected.
            if (caughtUp)
                m_rereadTime = DateTime{};
        }
    }
    OnDataChange(dropped > 0 ? newer : notification);
}

uint32_t CDataSubscription::CollectItemsToRead(CReadRequest& request, CDataChangeNotification& changes) {
    uint32_t firstUnread = std::max<uint32_t>(m_dwLastClientHandle, 1);
    for (const auto& [c, item] : m_items) {
        if (!IsGoodStatus(item->m_status.GetCode())) {
            // Being made now: the server may report it before this read is
            // answered.
            if (item->m_status.GetCode() == kNotCreated)
                firstUnread = std::min(firstUnread, c);
            continue;
        }
        CReadValueId node;
        node.AttributeId = AttributeIds::Value;
        if (auto* scalar = dynamic_cast<ScalarItemData*>(item.get())) {
            node.NodeId = scalar->m_pVariable->ServerNodeId();
            node.IndexRange = scalar->m_pVariable->IndexRangeText();
        } else if (auto* array = dynamic_cast<ArrayItemData*>(item.get()); array && !array->m_variables.empty()) {
            node.NodeId = array->m_variables.front()->ServerNodeId();
        } else {
            continue;
        }
        request.NodesToRead.push_back(node);
        CMonitoredItemNotification change;
        change.ClientHandle = c;
        changes.MonitoredItems.push_back(change);
    }
    return firstUnread;
}

CDataSubscription::ReadOutcome CDataSubscription::ReadItemValues(CReadRequest& request,
                                                                 CDataChangeNotification& changes,
                                                                 const wchar_t* label) {
    std::shared_ptr<ISession> session = Session();
    std::shared_ptr<CReadResponse> response;
    ReadOutcome outcome;
    outcome.failure = StatusCodes::BadServerNotConnected;
    if (session) {
        request.TimestampsToReturn = 2;
        try {
            response = session->get_SvcSetAttribute()->Read(request);
        } catch (const CStatusCodeException& e) {
            outcome.failure = e.GetStatusCode();
            TraceWarning(L"%ls: an OPC UA exception was caught! (status=0x%lx)", label,
                         static_cast<unsigned long>(outcome.failure));
        }
    }
    if (!response)
        return outcome;
    if (response->Results.size() != static_cast<size_t>(request.NodesToRead.size())) {
        outcome.failure = StatusCodes::BadUnexpectedError;
        return outcome;
    }
    for (size_t i = 0; i < static_cast<size_t>(response->Results.size()); ++i)
        changes.MonitoredItems[i].Value = response->Results[i];
    outcome.read = true;
    outcome.failure = 0;
    outcome.answered = response->ResponseHeader.Timestamp;
    return outcome;
}

void CDataSubscription::OnKeepAliveMissing(bool missing) {
    const utils::TraceScope scope(L"CSubscription::OnKeepAliveMissing", kTag);
    CDataChangeNotification notification;
    CReadRequest request;
    uint32_t firstUnread = 0;
    Source source{missing ? Source::Kind::Mark : Source::Kind::Read};
    {
        const utils::ObjectLock lock(object_mutex());
        firstUnread = CollectItemsToRead(request, notification);
        source.sent = m_handSerial;
        if (missing)
            for (CMonitoredItemNotification& change : notification.MonitoredItems) {
                change.Value.StatusCode = StatusCodes::BadNoCommunication;
                change.Value.SourceTimestamp = DateTimeNow();
                change.Value.ServerTimestamp = change.Value.SourceTimestamp;
            }
    }
    TraceWarning(missing ? L"CSubscription #%lu: the server sends no answers: %u items shown bad."
                         : L"CSubscription #%lu: the server answers again: %u items read.",
                 static_cast<unsigned long>(SubscriptionId()),
                 static_cast<unsigned>(notification.MonitoredItems.size()));
    if (notification.MonitoredItems.empty())
        return;
    if (!missing) {
        // Without the read the values stay bad, and the next message brings
        // the newest there is, whenever it was published.
        const ReadOutcome outcome = ReadItemValues(request, notification, L"CSubscription::OnKeepAliveMissing");
        {
            const utils::ObjectLock lock(object_mutex());
            m_rereadTime = outcome.read && IsSet(outcome.answered) ? outcome.answered : DateTime{};
            m_firstUnreadHandle = firstUnread;
            m_rereadSkipped.clear();
            m_rereadAt = utils::now();
        }
        if (!outcome.read)
            return;
        source.answered = outcome.answered;
    }
    // The values read are newer than any lost message's: a read after a
    // loss under way leaves these items out.
    DeliverChanges(notification, !missing, source);
}

namespace {
// The read after a loss, queued among the connection's calls: it runs when
// its turn comes, on the subscription if that still exists.
class CLossReadTask final : public utils::scheduled_task {
public:
    CLossReadTask(std::weak_ptr<CDataSubscription> subscription, uint64_t serial)
        : m_subscription(std::move(subscription)), m_serial(serial) {}
    void operator()() override {
        m_state = utils::task_state_done;
        if (std::shared_ptr<CDataSubscription> subscription = m_subscription.lock())
            subscription->ReadAfterLoss(m_serial);
    }
    int32_t get_state() const override { return m_state; }
    int64_t get_due_time() const override { return 0; }

private:
    const std::weak_ptr<CDataSubscription> m_subscription;
    const uint64_t m_serial;
    std::atomic<int32_t> m_state{utils::task_state_once};
};
}  // namespace

void CDataSubscription::OnMessagesLost(uint32_t first, uint32_t last, DateTime publishedBy) {
    TraceWarning(
        L"CSubscription::OnMessagesLost: the server's messages %lu to %lu never came, values were lost and are "
        L"read again (SubscriptionID=%lu)",
        static_cast<unsigned long>(first), static_cast<unsigned long>(last),
        static_cast<unsigned long>(SubscriptionId()));
    StartLossRead(0, publishedBy);
}

void CDataSubscription::StartLossRead(uint32_t ended, DateTime publishedBy) {
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold);
    if (!connection)
        return;
    uint64_t serial = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        // Opened here, in the lane: what the lane delivers from now on came
        // after the lost messages.
        serial = ++m_lossSerial;
        LossRead loss;
        if (IsSet(m_rereadTime)) {
            loss.readAnswered = m_rereadTime;
            loss.firstUnread = m_firstUnreadHandle;
            loss.readSkipped = m_rereadSkipped;
            // The lost messages came before that read's answer: no message
            // of the lane is needed to tell it, nor waited for.
            if (IsSet(publishedBy) && publishedBy < m_rereadTime)
                loss.verdict = LossRead::Verdict::Covered;
        }
        m_lossReads.emplace(serial, std::move(loss));
        if (ended != 0)
            m_lossEndings.emplace(serial, ended);
    }
    // The read waits on the server: not on the delivering thread, whose
    // lane would wait with it, and in its turn among the connection's reads.
    try {
        connection->ScheduleCall(std::make_shared<CQueuedCallTask>(
            std::make_shared<CLossReadTask>(SharedFromThisAs<CDataSubscription>(), serial),
            CRequestTask::Lane::Values));
    } catch (...) {
        const utils::ObjectLock lock(object_mutex());
        m_lossReads.erase(serial);
        m_lossEndings.erase(serial);
        throw;
    }
}

bool CDataSubscription::RemakeRequest(uint32_t clientHandle, const ItemData& item,
                                      CMonitoredItemCreateRequest& request) {
    if (const auto* scalar = dynamic_cast<const ScalarItemData*>(&item)) {
        MakeItemCreateRequest(request, scalar->m_pVariable->ServerNodeId(), clientHandle,
                              scalar->m_pVariable->IndexRangeText());
        return true;
    }
    if (const auto* array = dynamic_cast<const ArrayItemData*>(&item); array && !array->m_variables.empty()) {
        MakeItemCreateRequest(request, array->m_variables.front()->ServerNodeId(), clientHandle, L"");
        return true;
    }
    return false;
}

void CDataSubscription::OnItemsNotRemade(const std::map<uint32_t, uint32_t>& refused) {
    std::map<DWORD, uint32_t> errors;
    std::map<DWORD, std::wstring> reasons;
    {
        const utils::ObjectLock lock(object_mutex());
        for (const auto& [c, status] : refused) {
            auto found = m_items.find(c);
            if (found == m_items.end())
                continue;
            if (auto* item = dynamic_cast<ValueItemData*>(found->second.get()))
                item->m_handed.valid = false;
            for (const auto& variable : VariablesOf(*found->second)) {
                errors.emplace(variable->m_dwHandle, status);
                reasons.emplace(variable->m_dwHandle, variable->NamespaceReason());
            }
        }
    }
    FireErrors(errors, reasons, L"CSubscription::RemakeUaMonitoredItems");
}

VariableList CDataSubscription::VariablesOf(const ItemData& item) {
    VariableList variables;
    if (const auto* scalar = dynamic_cast<const ScalarItemData*>(&item))
        variables.push_back(scalar->m_pVariable);
    else if (const auto* array = dynamic_cast<const ArrayItemData*>(&item))
        variables.assign(array->m_variables.begin(), array->m_variables.end());
    return variables;
}

void CDataSubscription::OnRemade(uint32_t status) { StartLossRead(status); }

std::wstring RemakeRefusalText(const std::wstring& what, uint32_t ended, uint32_t refused) {
    const auto name = [](uint32_t status) {
        if (FindStatusCodeEntry(status) != nullptr)
            return std::wstring(GetStatusCodeName(status));
        wchar_t hex[16];
        swprintf(hex, sizeof hex / sizeof hex[0], L"0x%08X", static_cast<unsigned>(status));
        return std::wstring(hex);
    };
    return what + L" was ended by the server (" + name(ended) + L") and could not be made again: " + name(refused) +
           L"; tried again in " + std::to_wstring(CSubscription::RemakeRetryMs / 1000) + L" s";
}

void CDataSubscription::OnRemakeRefused(uint32_t ended, uint32_t refused) {
    CSubscription::OnRemakeRefused(ended, refused);
    std::map<DWORD, uint32_t> errors;
    std::map<DWORD, std::wstring> reasons;
    {
        const utils::ObjectLock lock(object_mutex());
        const std::wstring reason = RemakeRefusalText(
            L"the subscription of read cycle " + std::to_wstring(m_dwReadCycle) + L" ms", ended, refused);
        ForgetHanded(m_life.ToRemake());
        for (uint32_t c : m_life.ToRemake()) {
            auto found = m_items.find(c);
            if (found == m_items.end())
                continue;
            for (const auto& variable : VariablesOf(*found->second)) {
                errors.emplace(variable->m_dwHandle, refused);
                reasons.emplace(variable->m_dwHandle, reason);
            }
        }
    }
    FireErrors(errors, reasons, L"CSubscription::OnRemakeRefused");
}

void CDataSubscription::ReadAfterLoss(uint64_t serial) {
    const utils::TraceScope scope(L"CSubscription::ReadAfterLoss", kTag);
    CDataChangeNotification read;
    CReadRequest request;
    uint32_t firstUnread = 0;
    // The items left out, and those the lane renewed while the read was on
    // its way: their tags had newer values.
    CDataChangeNotification newer;
    std::set<uint32_t> notRead;
    Source source{Source::Kind::Read};
    {
        const utils::ObjectLock lock(object_mutex());
        auto open = m_lossReads.find(serial);
        if (open == m_lossReads.end())
            return;
        source.sent = m_handSerial;
        const LossRead& loss = open->second;
        CReadRequest all;
        CDataChangeNotification allItems;
        firstUnread = CollectItemsToRead(all, allItems);
        // Items whose values came after the loss, or that the read after the
        // silence gave when the lost messages were published before it,
        // need no read: their values would reach the host twice.
        const bool covered = loss.verdict == LossRead::Verdict::Covered;
        for (size_t i = 0; i < static_cast<size_t>(allItems.MonitoredItems.size()); ++i) {
            const uint32_t c = allItems.MonitoredItems[i].ClientHandle;
            const bool readGave = covered && c < loss.firstUnread && loss.readSkipped.count(c) == 0;
            if (loss.delivered.count(c) != 0 || readGave) {
                newer.MonitoredItems.push_back(allItems.MonitoredItems[i]);
                notRead.insert(c);
                continue;
            }
            request.NodesToRead.push_back(all.NodesToRead[i]);
            read.MonitoredItems.push_back(allItems.MonitoredItems[i]);
        }
        // Nothing monitored, nothing the lost messages could have held; an
        // end of the subscription is told all the same.
        if (read.MonitoredItems.empty() && newer.MonitoredItems.empty() && m_lossEndings.count(serial) == 0) {
            m_lossReads.erase(open);
            return;
        }
    }
    ReadOutcome outcome;
    outcome.read = read.MonitoredItems.empty();
    try {
        if (!outcome.read)
            outcome = ReadItemValues(request, read, L"CSubscription::ReadAfterLoss");
    } catch (...) {
        // Traced here; told with the loss all the same.
        HResultOfCurrentException(L"CSubscription::ReadAfterLoss");
        outcome.failure = StatusCodes::BadUnexpectedError;
    }
    {
        const utils::ObjectLock lock(object_mutex());
        auto open = m_lossReads.find(serial);
        if (open == m_lossReads.end())
            return;
        const std::set<uint32_t> delivered = std::move(open->second.delivered);
        m_lossReads.erase(open);
        SubscriptionNews news;
        news.readCycle = m_dwReadCycle;
        if (auto ending = m_lossEndings.find(serial); ending != m_lossEndings.end()) {
            news.ended = ending->second;
            m_lossEndings.erase(ending);
        }
        CDataChangeNotification shown;
        if (outcome.read && !read.MonitoredItems.empty()) {
            // Items left out of the read: what comes for them is not
            // measured against it.
            std::set<uint32_t> skipped = std::move(notRead);
            for (const CMonitoredItemNotification& change : read.MonitoredItems) {
                if (delivered.count(change.ClientHandle) != 0) {
                    skipped.insert(change.ClientHandle);
                    newer.MonitoredItems.push_back(change);
                } else {
                    shown.MonitoredItems.push_back(change);
                }
            }
            // Values the host has already (another read of the same outage
            // gave them, or the lane did while this one was on its way).
            source.answered = outcome.answered;
            DropHanded(shown, source, &newer);
            // Messages the server published before the read's answer may
            // still come behind it: for the items shown here, what they
            // hold is older than the read.
            m_rereadTime = IsSet(outcome.answered) ? outcome.answered : DateTime{};
            m_firstUnreadHandle = firstUnread;
            m_rereadSkipped = std::move(skipped);
            m_rereadAt = utils::now();
        }
        const uint32_t shownTags = static_cast<uint32_t>(CountResults(shown));
        const uint32_t newerTags = static_cast<uint32_t>(CountResults(newer));
        TraceWarning(
            L"CSubscription #%lu: values lost: %u of %u items read again, %u tags had newer values "
            L"(status=0x%lx)",
            static_cast<unsigned long>(m_life.Id()), static_cast<unsigned>(shown.MonitoredItems.size()),
            static_cast<unsigned>(read.MonitoredItems.size()), static_cast<unsigned>(newerTags),
            static_cast<unsigned long>(outcome.failure));
        // The loss itself, for no tag: the read cycle, the tags read again,
        // those that had newer values already, or the read's failure when
        // it gave nothing, so that the host tells which values were renewed
        // or why not, and the end of the subscription when that was the
        // loss.
        tagVARIABLERESULT loss{};
        loss.dwClientHandle = 0;
        loss.ErrorCode = static_cast<HRESULT>(StatusCodes::BadDataLost);
        VariantInit(&loss.vaData);
        news.tagsRead = outcome.read ? shownTags : 0;
        news.tagsNewer = newerTags;
        news.readFailed = outcome.read ? 0 : outcome.failure;
        PutSubscriptionNews(news, loss.vaData);
        loss.ftTimeStamp = FileTimeNow();
        QueueResults(shown, false, source, &loss);
        VariantClear(&loss.vaData);
    }
    FireQueued();
}

void CDataSubscription::OnSessionDisconnect() {
    const utils::ObjectLock lock(object_mutex());
    // The next session's messages are not measured against this one's read.
    m_rereadTime = DateTime{};
    m_rereadSkipped.clear();
    // A read after a loss still under way finds its loss gone: the
    // session's items are, and so is its lane.
    m_lossReads.clear();
    m_lossEndings.clear();
    if (HoldsServerItems()) {
        m_varsToAdd.clear();
        m_varsToRemove.clear();
        m_monitoredVars.clear();
        m_monitoredArrays.clear();
    }
    CSubscription::OnSessionDisconnect();
}

}  // namespace QvDAS
