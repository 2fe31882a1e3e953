#include "uasdk/client/ClientSubscription.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "framework/Clock.h"
#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/CreateSubscriptionResponse.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Client {
namespace {

// Beyond the keep-alive count, a busy server or network gets this much
// (or one interval, if longer) before its silence counts.
constexpr double kKeepAliveMarginMs = 5000;

}  // namespace
namespace {
constexpr int32_t kCountChanged = 3;

bool IsBad(uint32_t code) { return (code & 0x80000000u) != 0; }

}  // namespace

CSubscription::CSubscription(std::weak_ptr<ISession> session) : m_session(std::move(session)) {}

CSubscription::~CSubscription() { utils::TraceDestruction(L"%s", L"CSubscription"); }

std::shared_ptr<ISession> CSubscription::LockSession() {
    std::shared_ptr<ISession> session = m_session.lock();
    if (!session)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the session no longer exists");
    return session;
}

void CSubscription::ApplyCreateResponse(const CCreateSubscriptionRequest& request,
                                        const CCreateSubscriptionResponse& response,
                                        const std::shared_ptr<ISubscriber>& subscriber) {
    std::lock_guard lock(object_mutex());
    m_subscriptionId = response.SubscriptionId;
    m_revisedPublishingInterval = response.RevisedPublishingInterval;
    m_revisedLifetimeCount = response.RevisedLifetimeCount;
    m_revisedMaxKeepAliveCount = response.RevisedMaxKeepAliveCount;
    m_publishingEnabled = request.PublishingEnabled;
    m_subscriber = subscriber;
    m_lastAnswer = utils::now();
}

int64_t CSubscription::KeepAliveTime() {
    std::lock_guard lock(object_mutex());
    if (m_revisedPublishingInterval <= 0)
        return 0;
    const double intervalMs = m_revisedPublishingInterval;
    const double marginMs = std::max(intervalMs, kKeepAliveMarginMs);
    return static_cast<int64_t>((intervalMs * static_cast<double>(m_revisedMaxKeepAliveCount) + marginMs) *
                                static_cast<double>(utils::TicksPerMillisecond));
}

void CSubscription::OnPublishAnswer() {
    bool recovered = false;
    {
        std::lock_guard lock(object_mutex());
        m_lastAnswer = utils::now();
        recovered = m_answersMissing;
        m_answersMissing = false;
    }
    if (!recovered)
        return;
    if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber())
        subscriber->OnKeepAliveMissing(false);
}

namespace {
// How far `sequence` lies after `next`, sequence numbers wrapping at 2^32
// (0 is never used): below 2^31 it is ahead, else behind.
uint32_t Ahead(uint32_t sequence, uint32_t next) { return sequence - next; }
// The number after `sequence`: 0 is skipped.
uint32_t After(uint32_t sequence) { return sequence == 0xFFFFFFFFu ? 1 : sequence + 1; }
constexpr uint32_t kBehind = 0x80000000u;
}  // namespace

void CSubscription::DeliverInOrder(const CPublishResponse& response,
                                   const std::function<void(const CPublishResponse&)>& deliver) {
    const uint32_t sequence = response.NotificationMessage.SequenceNumber;
    const bool notifications = response.NotificationMessage.NotificationData.size() > 0;
    std::unique_lock lock(m_orderLock);
    bool now = false;  // this answer is delivered at once, from the caller's object
    if (notifications) {
        if (m_nextSequence == 0)
            m_nextSequence = sequence;
        if (Ahead(sequence, m_nextSequence) >= kBehind) {
            // Older than what went on already (a late or repeated answer):
            // holding it back would change nothing.
            lock.unlock();
            deliver(response);
            return;
        }
        if (sequence == m_nextSequence && !m_delivering) {
            now = true;
        } else {
            m_waiting.push_back(std::make_shared<CPublishResponse>(response));
            if (sequence != m_nextSequence)
                ++m_answersSinceGap;
        }
    } else if (!m_waiting.empty()) {
        ++m_answersSinceGap;  // a keep-alive: also a later answer
    }
    if (m_delivering)
        return;
    m_delivering = true;
    try {
        DeliverWaiting(lock, now ? &response : nullptr, deliver);
    } catch (...) {
        // What a delivery threw ends this round only: the next answer
        // delivers again.
        if (!lock.owns_lock())
            lock.lock();
        m_delivering = false;
        throw;
    }
    m_delivering = false;
}

void CSubscription::DeliverWaiting(std::unique_lock<std::mutex>& lock, const CPublishResponse* arrived,
                                   const std::function<void(const CPublishResponse&)>& deliver) {
    bool now = arrived != nullptr;
    for (;;) {
        if (now) {
            now = false;
            m_nextSequence = After(m_nextSequence);
            m_answersSinceGap = 0;
            lock.unlock();
            deliver(*arrived);
            lock.lock();
            continue;
        }
        if (m_waiting.empty())
            break;
        auto first = std::min_element(m_waiting.begin(), m_waiting.end(), [&](const auto& a, const auto& b) {
            return Ahead(a->NotificationMessage.SequenceNumber, m_nextSequence) <
                   Ahead(b->NotificationMessage.SequenceNumber, m_nextSequence);
        });
        const uint32_t firstSequence = (*first)->NotificationMessage.SequenceNumber;
        if (firstSequence != m_nextSequence) {
            // The ones before it can no longer be on their way: go on
            // without them.
            if (m_answersSinceGap < 2)
                break;
            m_nextSequence = firstSequence;
        }
        std::shared_ptr<const CPublishResponse> next = *first;
        m_waiting.erase(first);
        m_nextSequence = After(m_nextSequence);
        m_answersSinceGap = 0;
        lock.unlock();
        deliver(*next);
        lock.lock();
    }
}

void CSubscription::CheckKeepAlive(int64_t now) {
    const int64_t limit = KeepAliveTime();
    {
        std::lock_guard lock(object_mutex());
        // Only a subscription that monitors has Publish requests going out
        // for it: before, its server has not been asked for anything.
        if (m_answersMissing || limit <= 0 || m_monitoringState != MonitoringStateMonitoring ||
            now - m_lastAnswer <= limit)
            return;
        m_answersMissing = true;
    }
    if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber())
        subscriber->OnKeepAliveMissing(true);
}

uint32_t CSubscription::GetMonitoredItemCount() {
    std::lock_guard lock(object_mutex());
    return m_goodCount;
}

uint32_t CSubscription::GetRequestedMonitoredItemCount() {
    std::lock_guard lock(object_mutex());
    return m_requestedCount;
}

int32_t CSubscription::GetMonitoringState() {
    std::lock_guard lock(object_mutex());
    return m_monitoringState;
}

std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CSubscription::CreateMonitoredItems(
    int32_t timestampsToReturn, const CEncodeableArray<CMonitoredItemCreateRequest>& items) {
    utils::TraceScope scope(L"CSubscription::CreateMonitoredItems", utils::TraceTagLibrary);
    std::shared_ptr<ISvcSetMonitoredItem> set = LockSession()->get_SvcSetMonitoredItem();
    CCreateMonitoredItemsRequest request;
    request.SubscriptionId = m_subscriptionId;
    request.TimestampsToReturn = timestampsToReturn;
    request.ItemsToCreate = items;
    std::shared_ptr<CCreateMonitoredItemsResponse> response = set->CreateMonitoredItems(request);
    if (IsBad(response->ResponseHeader.ServiceResult))
        throw CStatusCodeException(response->ResponseHeader.ServiceResult);
    auto results = std::make_shared<CEncodeableArray<CMonitoredItemCreateResult>>(std::move(response->Results));
    if (results->size() != items.size()) {
        scope.step(0, L"Server returned invalid number of results.\n");
        throw CStatusCodeException(StatusCodes::BadInvalidArgument);
    }
    uint32_t good = 0;
    for (const CMonitoredItemCreateResult& result : *results)
        good += IsGoodStatusCode(result.StatusCode) ? 1 : 0;
    bool fire = false;
    int32_t goodCount = 0;
    int32_t requestedCount = 0;
    if (good > 0) {
        std::lock_guard lock(object_mutex());
        m_goodCount += good;
        m_requestedCount += static_cast<uint32_t>(items.size());
        if (m_monitoringState != MonitoringStateMonitoring && m_publishingEnabled) {
            m_monitoringState = MonitoringStateMonitoring;
            // Publish requests for it go out from now on: the server's
            // silence counts from here, not from before its items were made
            // (many thousand items take seconds).
            m_lastAnswer = utils::now();
            fire = true;
        }
        goodCount = static_cast<int32_t>(m_goodCount);
        requestedCount = static_cast<int32_t>(m_requestedCount);
    }
    if (fire)
        FireSubscriptionEvent(kCountChanged, goodCount, requestedCount);
    return results;
}

std::shared_ptr<BuiltInArray<CStatusCode>> CSubscription::DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) {
    utils::TraceScope scope(L"CSubscription::DeleteMonitoredItems", utils::TraceTagLibrary);
    std::shared_ptr<ISvcSetMonitoredItem> set = LockSession()->get_SvcSetMonitoredItem();
    CDeleteMonitoredItemsRequest request;
    request.SubscriptionId = m_subscriptionId;
    request.MonitoredItemIds = std::move(ids);
    ids.clear();
    const size_t requested = request.MonitoredItemIds.size();
    std::shared_ptr<CDeleteMonitoredItemsResponse> response = set->DeleteMonitoredItems(request);
    if (IsBad(response->ResponseHeader.ServiceResult))
        throw CStatusCodeException(response->ResponseHeader.ServiceResult);
    auto results = std::make_shared<BuiltInArray<CStatusCode>>(std::move(response->Results));
    if (results->size() != requested) {
        scope.step(0, L"Server returned invalid number of results.\n");
        throw CStatusCodeException(StatusCodes::BadInvalidArgument);
    }
    uint32_t good = 0;
    for (const CStatusCode& result : *results)
        good += result.IsGood() ? 1 : 0;
    bool fire = false;
    int32_t requestedCount = 0;
    if (good > 0) {
        std::lock_guard lock(object_mutex());
        // A server that confirms more deletions than it ever accepted
        // items must not wrap the counts round.
        m_goodCount -= std::min(good, m_goodCount);
        m_requestedCount -= std::min(good, m_requestedCount);
        if (m_monitoringState != MonitoringStateStopped && m_goodCount == 0) {
            m_monitoringState = MonitoringStateStopped;
            fire = true;
        }
        requestedCount = static_cast<int32_t>(m_requestedCount);
    }
    if (fire)
        FireSubscriptionEvent(kCountChanged, 0, requestedCount);
    return results;
}

void CSubscription::FireSubscriptionEvent(int32_t eventCode, int32_t goodCount, int32_t requestedCount) {
    CSubscriptionEvent event(WeakFromThis<utils::INotifier>(), WeakFromThis<ISubscription>(), eventCode, goodCount,
                             requestedCount);
    notify_async(event);
}

std::shared_ptr<ISubscriber> CSubscription::LockSubscriber() {
    std::lock_guard lock(object_mutex());
    return m_subscriber.lock();
}

void CSubscription::OnDataChange(const CDataChangeNotification& notification) {
    if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber())
        subscriber->OnDataChange(notification);
}

void CSubscription::OnPublishedDataChange(const CDataChangeNotification& notification, DateTime publishTime) {
    if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber())
        subscriber->OnPublishedDataChange(notification, publishTime);
}

void CSubscription::OnEventNotification(const CEventNotificationList& notification) {
    if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber())
        subscriber->OnEventNotification(notification);
}

}  // namespace Opc::Ua::Sdk::Client
