#include "uasdk/client/ClientSubscription.h"

#include <algorithm>
#include <exception>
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
#include "uasdk/encoding/generated/DataChangeNotification.h"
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
// The number after `sequence`: 0 is skipped.
uint32_t After(uint32_t sequence) { return sequence == 0xFFFFFFFFu ? 1 : sequence + 1; }
// How far `sequence` lies after `next`, sequence numbers wrapping at 2^32:
// negative when behind.
int64_t Ahead(uint32_t sequence, uint32_t next) { return static_cast<int32_t>(sequence - next); }

std::shared_ptr<const CDataChangeNotification> DataChange(const CExtensionObject& data) {
    if (data.GetEncoding() != CExtensionObject::EncodingEncodeable)
        return nullptr;
    return std::dynamic_pointer_cast<const CDataChangeNotification>(data.GetEncodeable());
}
}  // namespace

bool CSubscription::HasAnswersWaiting() {
    std::lock_guard lock(m_orderLock);
    return !m_due.empty();
}

void CSubscription::DeliverInOrder(const CPublishResponse& response,
                                   const std::function<void(const CPublishResponse&)>& deliver, uint64_t answersLost) {
    DeliverInOrder(response, nullptr, deliver, answersLost);
}

void CSubscription::DeliverInOrder(const std::shared_ptr<const CPublishResponse>& response,
                                   const std::function<void(const CPublishResponse&)>& deliver, uint64_t answersLost) {
    DeliverInOrder(*response, response, deliver, answersLost);
}

void CSubscription::DeliverInOrder(const CPublishResponse& response,
                                   const std::shared_ptr<const CPublishResponse>& shared,
                                   const std::function<void(const CPublishResponse&)>& deliver, uint64_t answersLost) {
    const auto keep = [&] { return shared ? shared : std::make_shared<const CPublishResponse>(response); };
    const uint32_t sequence = response.NotificationMessage.SequenceNumber;
    const bool notifications = response.NotificationMessage.NotificationData.size() > 0;
    std::vector<LaneNote> notes;
    std::unique_lock lock(m_orderLock);
    // The caller's answer when it is the next and the lane idle: delivered
    // first, from the caller's object.
    bool mine = false;
    const uint64_t position = m_nextPosition + Ahead(sequence, m_nextSequence);
    // A keep-alive names the server's next number: the answers before it
    // wait, counted against the bound, until the session tells a loss.
    if (!notifications && sequence != 0 && position > m_nextPosition) {
        if (position > m_keepAliveAhead) {
            m_keepAliveAhead = position;
            m_keepAliveSequence = sequence;
        }
        ++m_keepAlivesWaiting;
    }
    if (answersLost != m_answersLostSeen && m_keepAliveAhead > m_nextPosition) {
        m_answersLostSeen = answersLost;
        MoveDue(m_keepAliveAhead, m_keepAliveSequence, notes);
    }
    if (!notifications) {
        MoveDue(0, 0, notes);
    } else if (sequence == 0) {
        notes.push_back({LaneNote::Unnumbered, 0, 0, 0});
        m_due.push_back({0, Lane::Unnumbered, keep()});
    } else if (position < m_nextPosition) {
        if (TakeFromGap(position)) {
            notes.push_back({LaneNote::Late, sequence, sequence, 0});
            m_due.push_back({position, Lane::Late, keep()});
            ++m_lateDue;
        } else {
            notes.push_back({LaneNote::Dropped, sequence, sequence, 0});
        }
    } else if (position == m_nextPosition && m_due.empty() && !m_delivering) {
        mine = true;
        m_nextPosition += Ahead(After(m_nextSequence), m_nextSequence);
        m_nextSequence = After(m_nextSequence);
        MoveDue(0, 0, notes);
    } else {
        auto at = std::lower_bound(m_heldBack.begin(), m_heldBack.end(), position,
                                   [](const Queued& held, uint64_t p) { return held.position < p; });
        if (at != m_heldBack.end() && at->position == position) {
            notes.push_back({LaneNote::Dropped, sequence, sequence, 0});
        } else {
            m_heldBack.insert(at, {position, Lane::InOrder, keep()});
            MoveDue(0, 0, notes);
        }
    }
    // An answer of a gap given up on long ago can no longer be told from
    // a repeated one.
    while (!m_gaps.empty() && (m_gaps.size() > kGapsKept || m_nextPosition - m_gaps.front().second > kLateHorizon))
        m_gaps.pop_front();
    if (m_delivering || (!mine && m_due.empty())) {
        lock.unlock();
        TraceNotes(notes);
        return;
    }
    m_delivering = true;
    bool track = !m_gaps.empty() || m_lateDue > 0;
    lock.unlock();
    TraceNotes(notes);

    // The lane is this caller's until nothing is due.
    std::exception_ptr failure;
    const auto attempt = [&](const CPublishResponse* answer, const Queued& queued) {
        try {
            if (queued.lane != Lane::Lost) {
                DeliverQueued(*answer, queued.position, queued.lane, track, deliver);
            } else if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber()) {
                subscriber->OnMessagesLost(queued.first, queued.last);
            }
        } catch (...) {
            // The first failure goes to the caller once the lane is idle;
            // the lane goes on.
            if (!failure)
                failure = std::current_exception();
            else
                utils::TraceError(L"Subscription %u: delivering message %u failed as well.\n", m_subscriptionId,
                                  answer ? answer->NotificationMessage.SequenceNumber : queued.first);
        }
    };
    if (mine)
        attempt(&response, {position, Lane::InOrder, nullptr});
    lock.lock();
    while (!m_due.empty()) {
        Queued next = std::move(m_due.front());
        m_due.pop_front();
        if (next.lane == Lane::Late)
            --m_lateDue;
        track = next.lane == Lane::Late || !m_gaps.empty() || m_lateDue > 0;
        lock.unlock();
        attempt(next.response.get(), next);
        next.response.reset();
        lock.lock();
    }
    m_delivering = false;
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
}

void CSubscription::MoveDue(uint64_t until, uint32_t untilSequence, std::vector<LaneNote>& notes) {
    for (;;) {
        size_t due = 0;
        while (due < m_heldBack.size() && m_heldBack[due].position == m_nextPosition) {
            m_due.push_back(std::move(m_heldBack[due]));
            ++due;
            m_nextPosition += Ahead(After(m_nextSequence), m_nextSequence);
            m_nextSequence = After(m_nextSequence);
        }
        m_heldBack.erase(m_heldBack.begin(), m_heldBack.begin() + static_cast<ptrdiff_t>(due));
        if (m_keepAliveAhead <= m_nextPosition) {
            m_keepAliveAhead = 0;
            m_keepAlivesWaiting = 0;
        }
        const bool overBound = m_heldBack.size() + m_keepAlivesWaiting > kHeldBackBound;
        if (!m_heldBack.empty() && (overBound || m_heldBack.front().position < until)) {
            const Queued& first = m_heldBack.front();
            GiveUp(first.position, first.response->NotificationMessage.SequenceNumber, notes);
        } else if (until > m_nextPosition) {
            GiveUp(until, untilSequence, notes);
        } else if (overBound && m_keepAliveAhead > m_nextPosition) {
            GiveUp(m_keepAliveAhead, m_keepAliveSequence, notes);
        } else {
            return;
        }
    }
}

void CSubscription::GiveUp(uint64_t position, uint32_t sequence, std::vector<LaneNote>& notes) {
    // The last number given up on: the one before `sequence`, 0 skipped.
    const uint32_t last = sequence == 1 ? 0xFFFFFFFFu : sequence - 1;
    notes.push_back({LaneNote::GaveUp, m_nextSequence, last, m_heldBack.size()});
    m_due.push_back({position, Lane::Lost, nullptr, m_nextSequence, last});
    if (!m_gaps.empty() && m_gaps.back().second == m_nextPosition)
        m_gaps.back().second = position;
    else
        m_gaps.emplace_back(m_nextPosition, position);
    m_nextPosition = position;
    m_nextSequence = sequence;
}

bool CSubscription::TakeFromGap(uint64_t position) {
    for (auto gap = m_gaps.begin(); gap != m_gaps.end(); ++gap) {
        if (position < gap->first || position >= gap->second)
            continue;
        const std::pair<uint64_t, uint64_t> after(position + 1, gap->second);
        gap->second = position;
        if (gap->first == gap->second)
            gap = m_gaps.erase(gap);
        else
            ++gap;
        if (after.first != after.second)
            m_gaps.insert(gap, after);
        return true;
    }
    return false;
}

void CSubscription::DeliverQueued(const CPublishResponse& answer, uint64_t position, Lane lane, bool track,
                                  const std::function<void(const CPublishResponse&)>& deliver) {
    if (lane == Lane::Unnumbered) {
        deliver(answer);
        return;
    }
    if (!track) {
        // No answer can come late: nothing to keep.
        if (!m_newest.empty())
            std::unordered_map<uint32_t, uint64_t>().swap(m_newest);
        deliver(answer);
        return;
    }
    if (lane == Lane::InOrder) {
        for (const CExtensionObject& data : answer.NotificationMessage.NotificationData) {
            if (std::shared_ptr<const CDataChangeNotification> change = DataChange(data)) {
                for (const CMonitoredItemNotification& item : change->MonitoredItems) {
                    uint64_t& newest = m_newest[item.ClientHandle];
                    newest = std::max(newest, position);
                }
            }
        }
        deliver(answer);
        return;
    }
    // Late: without the values a later answer replaced.
    CPublishResponse late;
    late.ResponseHeader = answer.ResponseHeader;
    late.SubscriptionId = answer.SubscriptionId;
    late.NotificationMessage.SequenceNumber = answer.NotificationMessage.SequenceNumber;
    late.NotificationMessage.PublishTime = answer.NotificationMessage.PublishTime;
    for (const CExtensionObject& data : answer.NotificationMessage.NotificationData) {
        std::shared_ptr<const CDataChangeNotification> change = DataChange(data);
        if (!change) {
            late.NotificationMessage.NotificationData.push_back(data);
            continue;
        }
        auto kept = std::make_shared<CDataChangeNotification>();
        const bool diagnostics = change->DiagnosticInfos.size() == static_cast<size_t>(change->MonitoredItems.size());
        for (size_t i = 0; i < static_cast<size_t>(change->MonitoredItems.size()); ++i) {
            const CMonitoredItemNotification& item = change->MonitoredItems[i];
            auto newest = m_newest.find(item.ClientHandle);
            if (newest != m_newest.end() && newest->second > position)
                continue;
            kept->MonitoredItems.push_back(item);
            if (diagnostics)
                kept->DiagnosticInfos.push_back(change->DiagnosticInfos[i]);
        }
        for (const CMonitoredItemNotification& item : kept->MonitoredItems) {
            uint64_t& newest = m_newest[item.ClientHandle];
            newest = std::max(newest, position);
        }
        if (kept->MonitoredItems.empty())
            continue;
        CExtensionObject values;
        values.SetEncodeable(kept);
        late.NotificationMessage.NotificationData.push_back(std::move(values));
    }
    if (late.NotificationMessage.NotificationData.size() > 0)
        deliver(late);
}

void CSubscription::TraceNotes(const std::vector<LaneNote>& notes) {
    for (const LaneNote& note : notes) {
        switch (note.kind) {
            case LaneNote::GaveUp:
                utils::TraceWarning(L"Subscription %u gave up waiting for messages %u to %u (%u answers held back).\n",
                                    m_subscriptionId, note.first, note.last, static_cast<uint32_t>(note.held));
                break;
            case LaneNote::Late:
                utils::TraceInfo(
                    L"Subscription %u: message %u came after later ones; it brings no value they replaced.\n",
                    m_subscriptionId, note.first);
                break;
            case LaneNote::Dropped:
                utils::TraceWarning(
                    L"Subscription %u dropped message %u: it came already, or belongs to a gap given up on too long "
                    L"ago.\n",
                    m_subscriptionId, note.first);
                break;
            case LaneNote::Unnumbered:
                utils::TraceWarning(L"Subscription %u: a message without a sequence number goes on as it came.\n",
                                    m_subscriptionId);
                break;
        }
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
