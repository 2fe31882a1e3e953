/*
 * Keeps the client's side of one subscription: the parameters the server granted, the counts of
 * its monitored items, the watch over the server's silence and the order in which published
 * messages reach the subscriber. ApplyCreateResponse fills in the id and the revised values that
 * the other methods compute with. Publish answers, republished messages, refusals, timeouts and
 * the end all run through Arrive, which sorts them under m_orderLock, has MoveDue and GiveUp queue
 * what is due, and lets one thread at a time deliver it with the lock released. The parameters,
 * counts and m_life are guarded by object_mutex() instead, and the subscriber's methods are called
 * with neither lock held by this code.
 */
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
#include "uasdk/encoding/generated/ModifySubscriptionRequest.h"
#include "uasdk/encoding/generated/ModifySubscriptionResponse.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Client {
namespace {

// Beyond the keep-alive count, a busy server or network gets this much
// (or one interval, if longer) before its silence counts.
constexpr double kKeepAliveMarginMs = 5000;

}  // namespace
namespace {
// Event code sent when monitoring starts or stops. A change of the counts that leaves the
// monitoring state as it was sends nothing.
constexpr int32_t kCountChanged = 3;

// The top bit marks a bad status. An uncertain one such as 0x40000000 passes, so callers go on
// with the response.
bool IsBad(uint32_t code) { return (code & 0x80000000u) != 0; }

}  // namespace

// The session is held weakly, so a subscription doesn't keep it alive; calls that need the server
// go through LockSession.
CSubscription::CSubscription(std::weak_ptr<ISession> session) : m_session(std::move(session)) {}

CSubscription::~CSubscription() { utils::TraceDestruction(L"%s", L"CSubscription"); }

std::shared_ptr<ISession> CSubscription::LockSession() {
    std::shared_ptr<ISession> session = m_session.lock();
    // Callers can use the result without a null check, and it keeps the session alive for the
    // length of their call.
    if (!session)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the session no longer exists");
    return session;
}

// The response carries just the revised timing, so publishing flag, notification limit and
// priority are taken from the request; ModifyLifetime needs the last two again later. All are set
// under one lock, so that no reader pairs a new interval with an old count. The subscriber is kept
// weakly: its owner must keep it alive.
void CSubscription::ApplyCreateResponse(const CCreateSubscriptionRequest& request,
                                        const CCreateSubscriptionResponse& response,
                                        const std::shared_ptr<ISubscriber>& subscriber) {
    std::lock_guard lock(object_mutex());
    m_subscriptionId = response.SubscriptionId;
    m_revisedPublishingInterval = response.RevisedPublishingInterval;
    m_revisedLifetimeCount = response.RevisedLifetimeCount;
    m_revisedMaxKeepAliveCount = response.RevisedMaxKeepAliveCount;
    m_publishingEnabled = request.PublishingEnabled;
    m_maxNotificationsPerPublish = request.MaxNotificationsPerPublish;
    m_priority = request.Priority;
    m_subscriber = subscriber;
}

double CSubscription::get_RevisedPublishingInterval() {
    std::lock_guard lock(object_mutex());
    return m_revisedPublishingInterval;
}

uint32_t CSubscription::get_RevisedLifetimeCount() {
    std::lock_guard lock(object_mutex());
    return m_revisedLifetimeCount;
}

uint32_t CSubscription::get_RevisedMaxKeepAliveCount() {
    std::lock_guard lock(object_mutex());
    return m_revisedMaxKeepAliveCount;
}

// Changes the lifetime count alone. The service sets all timing parameters at once, so the present
// values of the others are sent along; left out, they would be reset to the request's defaults.
void CSubscription::ModifyLifetime(uint32_t requestedLifetimeCount) {
    utils::TraceScope scope(L"CSubscription::ModifyLifetime", utils::TraceTagLibrary);
    CModifySubscriptionRequest request;
    {
        // The lock covers the copying and not the service call below, which waits for the server
        // and would hold up each reader of the parameters.
        std::lock_guard lock(object_mutex());
        request.SubscriptionId = m_subscriptionId;
        request.RequestedPublishingInterval = m_revisedPublishingInterval;
        request.RequestedMaxKeepAliveCount = m_revisedMaxKeepAliveCount;
        request.MaxNotificationsPerPublish = m_maxNotificationsPerPublish;
        request.Priority = m_priority;
    }
    request.RequestedLifetimeCount = requestedLifetimeCount;
    std::shared_ptr<CModifySubscriptionResponse> response =
        LockSession()->get_SvcSetSubscription()->ModifySubscription(request);
    // On failure the stored values stay as they were, still those the server last granted.
    if (IsBad(response->ResponseHeader.ServiceResult))
        throw CStatusCodeException(response->ResponseHeader.ServiceResult);
    {
        std::lock_guard lock(object_mutex());
        // The server may revise interval and keep-alive count along with the lifetime, so all
        // three are taken over; the watch computes its limits from them.
        m_revisedPublishingInterval = response->RevisedPublishingInterval;
        m_revisedLifetimeCount = response->RevisedLifetimeCount;
        m_revisedMaxKeepAliveCount = response->RevisedMaxKeepAliveCount;
    }
    scope.step(5, L"subscription '%u': lifetime count %u, publishing interval %g ms.\n", request.SubscriptionId,
               response->RevisedLifetimeCount, response->RevisedPublishingInterval);
}

std::weak_ptr<ISubscriber> CSubscription::Subscriber() {
    std::lock_guard lock(object_mutex());
    return m_subscriber;
}

// How long silence may last before the subscriber is told, in ticks. With an interval of 1000 ms
// and a keep-alive count of 10 it is 10000 + 5000 = 15000 ms; with 10000 ms and a count of 3 the
// margin is one interval, giving 30000 + 10000 = 40000 ms. Without a positive interval it is 0.
int64_t CSubscription::KeepAliveTime() {
    std::lock_guard lock(object_mutex());
    if (m_revisedPublishingInterval <= 0)
        return 0;
    const double intervalMs = m_revisedPublishingInterval;
    const double marginMs = std::max(intervalMs, kKeepAliveMarginMs);
    return static_cast<int64_t>((intervalMs * static_cast<double>(m_revisedMaxKeepAliveCount) + marginMs) *
                                static_cast<double>(utils::TicksPerMillisecond));
}

int64_t CSubscription::PublishingIntervalTicks() {
    std::lock_guard lock(object_mutex());
    return static_cast<int64_t>(m_revisedPublishingInterval * static_cast<double>(utils::TicksPerMillisecond));
}

// The bare keep-alive time, without the margin that KeepAliveTime adds: 10000 ms for an interval
// of 1000 ms and a count of 10.
int64_t CSubscription::KeepAliveCountTicks() {
    std::lock_guard lock(object_mutex());
    return static_cast<int64_t>(m_revisedPublishingInterval * static_cast<double>(m_revisedMaxKeepAliveCount) *
                                static_cast<double>(utils::TicksPerMillisecond));
}

// Restarts the silence watch. The subscriber hears of it only when m_life reports a recovery, not
// at each answer, and after the lock is released, since LockSubscriber takes the same mutex.
void CSubscription::OnPublishAnswer() {
    bool recovered = false;
    {
        std::lock_guard lock(object_mutex());
        recovered = m_life.Answer(utils::now());
    }
    if (!recovered)
        return;
    if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber())
        subscriber->OnKeepAliveMissing(false);
}

// Gathers the limits for m_life.Check and acts on its verdict. The silence is told to the
// subscriber from here, while asking the server or ending the subscription is left to the caller
// through the returned value.
CSubscription::Watch CSubscription::CheckKeepAlive(int64_t now, bool requestsAtServer, bool answered, int64_t margin) {
    // These helpers lock object_mutex() themselves, so their values are fetched before the lock
    // below is taken.
    const int64_t report = KeepAliveTime();
    const int64_t keepAlive = KeepAliveCountTicks();
    const int64_t askAfter = keepAlive + WatchMargin(margin);
    CSubscriptionLife::Verdict verdict;
    {
        std::lock_guard lock(object_mutex());
        // Only a subscription that monitors has Publish requests going out
        // for it: before, its server has not been asked for anything.
        if (m_monitoringState != MonitoringStateMonitoring)
            return Watch::Quiet;
        CSubscriptionLife::Look look;
        look.requestsAtServer = requestsAtServer;
        look.answered = answered;
        look.askAfter = askAfter;
        look.reportAfter = report;
        look.endAfter = kUnconfirmedKeepAlives * keepAlive;
        // The server drops a subscription whose lifetime has run out, so there is no point in
        // waiting longer than that. An interval of 1000 ms and a lifetime count of 30 cap endAfter
        // at 30000 ms; a lifetime of 0 sets no cap.
        const auto lifetime =
            static_cast<int64_t>(m_revisedPublishingInterval * static_cast<double>(m_revisedLifetimeCount) *
                                 static_cast<double>(utils::TicksPerMillisecond));
        if (lifetime > 0)
            look.endAfter = std::min(look.endAfter, lifetime);
        verdict = m_life.Check(now, look);
    }
    if (verdict.tellSilent)
        if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber())
            subscriber->OnKeepAliveMissing(true);
    // The end outranks the question: once the subscription is given up, asking the server about it
    // would serve nothing.
    return verdict.end ? Watch::End : verdict.ask ? Watch::Ask : Watch::Quiet;
}

// Extra time past the keep-alive before the server is asked. With an interval of 1000 ms, a
// keep-alive of 10000 ms and a round trip of 200 ms it is max(200, 1000 + 5000) = 6000 ms. It is
// held to one keep-alive time at most, except that kWatchMarginFloor wins where it is larger.
int64_t CSubscription::WatchMargin(int64_t roundTrip) {
    const int64_t keepAlive = KeepAliveCountTicks();
    const int64_t interval = PublishingIntervalTicks();
    return std::max(std::clamp<int64_t>(std::max(roundTrip, interval + keepAlive / 2), 0, keepAlive),
                    kWatchMarginFloor);
}

// Takes the outcome of the question that CheckKeepAlive asked for with Watch::Ask. Unlike
// OnPublishAnswer it tells the subscriber nothing.
void CSubscription::QuestionAnswered(bool held) {
    std::lock_guard lock(object_mutex());
    if (held)
        m_life.Alive(utils::now());
    else
        m_life.Unconfirmed(utils::now());
}

CSubscriptionLife::State CSubscription::LifeState() {
    std::lock_guard lock(object_mutex());
    return m_life.state();
}

uint32_t CSubscription::NextSequenceNumber() {
    std::lock_guard lock(m_orderLock);
    return m_nextSequence;
}

namespace {
// The number after `sequence`: 0 is skipped.
uint32_t After(uint32_t sequence) { return sequence == 0xFFFFFFFFu ? 1 : sequence + 1; }
// How far `sequence` lies after `next`, sequence numbers wrapping at 2^32:
// negative when behind.
int64_t Ahead(uint32_t sequence, uint32_t next) { return static_cast<int32_t>(sequence - next); }

// Null for a body that was not decoded and for other kinds of notification, such as events;
// callers pass those on unfiltered.
std::shared_ptr<const CDataChangeNotification> DataChange(const CExtensionObject& data) {
    if (data.GetEncoding() != CExtensionObject::EncodingEncodeable)
        return nullptr;
    return std::dynamic_pointer_cast<const CDataChangeNotification>(data.GetEncodeable());
}
}  // namespace

// Counts neither the message being delivered at this moment, which has left the queue, nor those
// held back behind a missing one.
bool CSubscription::HasAnswersWaiting() {
    std::lock_guard lock(m_orderLock);
    return !m_due.empty();
}

// The caller keeps ownership: the answer is delivered straight from its object when possible and
// copied only if it has to wait.
void CSubscription::DeliverInOrder(const CPublishResponse& response,
                                   const std::function<void(const CPublishResponse&)>& deliver, uint64_t round,
                                   const Received& received) {
    Arrive({&response, nullptr, true, round}, deliver, received);
}

// With a shared answer, waiting costs a reference and no copy.
void CSubscription::DeliverInOrder(const std::shared_ptr<const CPublishResponse>& response,
                                   const std::function<void(const CPublishResponse&)>& deliver, uint64_t round,
                                   const Received& received) {
    Arrive({response.get(), response, true, round}, deliver, received);
}

// The message is not marked as listed, so its available sequence numbers are not read as the
// server's present list; TakeList would otherwise drop numbers that are still waited for.
void CSubscription::DeliverRepublished(const std::shared_ptr<const CPublishResponse>& response,
                                       const std::function<void(const CPublishResponse&)>& deliver,
                                       const Received& received) {
    Arrive({response.get(), response, false, 0}, deliver, received);
}

// Hands out the missing numbers to be asked for again, in ascending order. A number is held back
// while a round as old as the one that listed it is still open, as its message may yet arrive by
// itself: with entries of rounds 4 and 6 and a lowest open round of 6, just the first is returned.
// The asked mark keeps the next call from returning it again.
std::vector<uint32_t> CSubscription::TakeMissingToAsk(uint64_t lowestOpenRound) {
    std::vector<uint32_t> ask;
    std::lock_guard lock(m_orderLock);
    for (auto& [position, waiting] : m_waiting) {
        if (waiting.asked || waiting.round >= lowestOpenRound)
            continue;
        waiting.asked = true;
        ask.push_back(SequenceAt(position));
    }
    return ask;
}

// Stops waiting for the numbers first to last, both included. With 7 and 8 waited for and 9 held
// back, giving up 7 to 8 queues one loss and then message 9. Returns false, changing nothing, when
// `first` is no longer waited for or the range is reversed.
bool CSubscription::GiveUpMissing(uint32_t first, uint32_t last,
                                  const std::function<void(const CPublishResponse&)>& deliver) {
    bool gaveUp = false;
    // The empty arrival brings no message: Arrive just runs the decision under m_orderLock and
    // then delivers what it has set free. The lambda may refer to local variables, because Arrive
    // runs it before returning.
    Arrive({}, deliver, nullptr, [&] {
        const uint64_t from = PositionOf(first);
        const uint64_t to = PositionOf(last);
        // The message came meanwhile (the server, whose acknowledgement it
        // had, dropped it): its refusal says nothing of the rest.
        if (from < m_nextPosition || to < from || m_waiting.count(from) == 0)
            return;
        gaveUp = true;
        bool waited = false;
        for (auto waiting = m_waiting.lower_bound(from); waiting != m_waiting.end() && waiting->first <= to;) {
            waiting = m_waiting.erase(waiting);
            waited = true;
        }
        // Whatever else is missing before it was decided by the server's
        // list already.
        if (waited)
            m_decidedUntil = std::max(m_decidedUntil, to + 1);
    });
    return gaveUp;
}

// Gives up by time for a server that has not listed its available numbers: what is still missing
// one keep-alive time after TakeList started the clock counts as lost.
void CSubscription::CheckMissing(int64_t now, const std::function<void(const CPublishResponse&)>& deliver) {
    const int64_t keepAlive = KeepAliveCountTicks();
    {
        std::lock_guard lock(m_orderLock);
        if (m_unlistedSince == 0 || m_unlistedExpired || now - m_unlistedSince < keepAlive)
            return;
    }
    Arrive({}, deliver, nullptr, [&] {
        // Checked again, because the lock was released in between and the missing message may have
        // arrived, which stops the clock.
        if (m_unlistedSince != 0 && now - m_unlistedSince >= keepAlive)
            m_unlistedExpired = true;
    });
}

// Returns true for the one call that ends the subscription and false for later ones. When another
// thread is delivering, that thread tells the subscriber, so this can return before
// OnSubscriptionEnded was called.
bool CSubscription::End(uint32_t status, const std::function<void(const CPublishResponse&)>& deliver,
                        std::function<bool()> superseded) {
    // The life decides, once; the lane follows from here only. The watch
    // stops before the lane tells the end, so no question or silence of it
    // is raised after.
    {
        std::lock_guard lock(object_mutex());
        if (!m_life.End())
            return false;
    }
    Arrive({}, deliver, nullptr, [&] {
        m_ended = true;
        m_endSuperseded = std::move(superseded);
        // What came is delivered; what is missing is no longer waited for.
        for (Queued& held : m_heldBack)
            m_due.push_back(std::move(held));
        // The held messages went out in order of position, but the holes between them are dropped
        // without a report: OnMessagesLost is not called for them.
        m_heldBack.clear();
        m_waiting.clear();
        m_gaps.clear();
        m_seenAt.clear();
        m_unlistedSince = 0;
        // Queued last, so the subscriber gets the remaining messages before the end. The entry has
        // no message, and its `first` carries the status instead of a sequence number.
        m_due.push_back({0, Lane::Ended, nullptr, status, 0});
    });
    return true;
}

// Asks m_life and not the lane, so it can be true while the last messages are still being
// delivered.
bool CSubscription::IsEnded() {
    std::lock_guard lock(object_mutex());
    return m_life.state() == CSubscriptionLife::State::Ended;
}

// The reverse of PositionOf. Both need m_orderLock, since they measure from the pair
// m_nextPosition and m_nextSequence, which must change together.
uint32_t CSubscription::SequenceAt(uint64_t position) const {
    return m_nextSequence + static_cast<uint32_t>(position - m_nextPosition);
}

// Positions are 64-bit and go on growing where sequence numbers wrap, so they can be sorted and
// compared. With 7 next at position 1007, number 9 lies at 1009 and number 5 at 1005. The skipped
// 0 keeps a position of its own: with 0xFFFFFFFF at 100, number 1 lies at 102. This holds for
// distances below 2^31.
uint64_t CSubscription::PositionOf(uint32_t sequence) const {
    return m_nextPosition + static_cast<uint64_t>(Ahead(sequence, m_nextSequence));
}

// Uses the server's list of numbers it can still send to decide the fate of those missing before
// `until`. Once a list with entries was seen, an empty one counts too and means that nothing can
// be had again.
void CSubscription::TakeList(const CPublishResponse& response, uint64_t until, uint64_t round) {
    const BuiltInArray<uint32_t>& available = response.AvailableSequenceNumbers;
    if (available.size() > 0)
        m_listsKnown = true;
    if (until <= m_nextPosition)
        return;
    // Relies on m_heldBack being sorted by position, which Arrive keeps up by inserting at the
    // lower bound.
    const auto held = [&](uint64_t position) {
        auto at = std::lower_bound(m_heldBack.begin(), m_heldBack.end(), position,
                                   [](const Queued& queued, uint64_t p) { return queued.position < p; });
        return at != m_heldBack.end() && at->position == position;
    };
    if (!m_listsKnown) {
        // Nothing to go by but time.
        if (m_unlistedSince != 0)
            return;
        // Walks over held messages that follow on without a hole; what remains is the first number
        // neither delivered nor held. The clock starts only if that number lies before `until`,
        // and a running clock is not restarted.
        uint64_t first = m_nextPosition;
        for (const Queued& queued : m_heldBack) {
            if (queued.position != first)
                break;
            first += static_cast<uint64_t>(Ahead(After(SequenceAt(first)), SequenceAt(first)));
        }
        if (first < until)
            m_unlistedSince = utils::now();
        return;
    }
    std::vector<uint64_t> listed;
    // Numbers before the next one are already delivered or given up, and those from `until` on are
    // not decided by this answer. 0 is no sequence number.
    for (uint32_t sequence : available) {
        const uint64_t position = PositionOf(sequence);
        if (sequence != 0 && position >= m_nextPosition && position < until)
            listed.push_back(position);
    }
    std::sort(listed.begin(), listed.end());
    // A number the server no longer lists is gone, whatever was hoped.
    for (auto waiting = m_waiting.begin(); waiting != m_waiting.end() && waiting->first < until;) {
        if (std::binary_search(listed.begin(), listed.end(), waiting->first))
            ++waiting;
        else
            waiting = m_waiting.erase(waiting);
    }
    // emplace leaves an existing entry alone, so a number listed again keeps its first round and
    // its asked mark and is not asked for twice.
    for (uint64_t position : listed)
        if (!held(position))
            m_waiting.emplace(position, Waiting{round, false});
    // Below this position each missing number is now either waited for or gone. Say 5 is next and
    // message 9 arrives listing 6 and 9: 6 is waited for, and 5, 7 and 8 are gone. MoveDue reports
    // 5 as lost at once; when 6 arrives it goes out, then the loss of 7 to 8, then 9.
    m_decidedUntil = std::max(m_decidedUntil, until);
    m_unlistedSince = 0;
    m_unlistedExpired = false;
}

// Sorts in one arrival, or runs one decision, and then delivers all that is due unless another
// thread is already doing so. In that case it returns at once and the other thread delivers the
// message. The same holds for a call made from inside a delivery, which therefore only queues. A
// failure of a delivery is thrown to the caller who ran it, which need not be the one who brought
// the message.
void CSubscription::Arrive(const Arrival& arrival, const std::function<void(const CPublishResponse&)>& deliver,
                           const Received& received, const std::function<void()>& decide) {
    std::vector<LaneNote> notes;
    std::unique_lock lock(m_orderLock);
    if (decide)
        decide();
    // The caller's answer when it is the next and the lane idle: delivered
    // first, from the caller's object.
    bool mine = false;
    // A message the lane had not had: its number is acknowledged.
    bool fresh = false;
    uint64_t position = 0;
    uint32_t sequence = 0;
    if (m_ended) {
        // What comes after the end has no subscription to go to.
        if (arrival.response != nullptr && arrival.response->NotificationMessage.NotificationData.size() > 0)
            notes.push_back({LaneNote::AfterEnd, arrival.response->NotificationMessage.SequenceNumber, 0, 0});
    } else if (const CPublishResponse* response = arrival.response) {
        // A queued message outlives this call, so an answer the caller didn't share must be
        // copied.
        const auto keep = [&] {
            return arrival.shared ? arrival.shared : std::make_shared<const CPublishResponse>(*response);
        };
        sequence = response->NotificationMessage.SequenceNumber;
        const bool notifications = response->NotificationMessage.NotificationData.size() > 0;
        position = PositionOf(sequence);
        if (sequence != 0) {
            // A message shows its own number to exist, a keep-alive those
            // before the one it names.
            const uint64_t seen = notifications ? PositionOf(After(sequence)) : position;
            // Only an answer beyond the next number shows numbers missing.
            if (seen > m_seenUntil && position > m_nextPosition)
                m_seenAt.emplace_back(seen, response->NotificationMessage.PublishTime);
            m_seenUntil = std::max(m_seenUntil, seen);
            if (arrival.listed)
                TakeList(*response, position, arrival.round);
        }
        if (!notifications) {
            // A keep-alive brings nothing to deliver.
        } else if (sequence == 0) {
            // Without a number it has no place in the order and can't be recognised as repeated;
            // it is queued at once and not acknowledged.
            notes.push_back({LaneNote::Unnumbered, 0, 0, 0});
            m_due.push_back({0, Lane::Unnumbered, keep()});
        } else if (position < m_nextPosition) {
            // Behind the next number, a message is welcome only if it fills a gap given up on.
            // TakeFromGap removes it from the gap, so a second copy is dropped.
            if (TakeFromGap(position)) {
                notes.push_back({LaneNote::Late, sequence, sequence, 0});
                m_due.push_back({position, Lane::Late, keep()});
                ++m_lateDue;
                fresh = true;
            } else {
                notes.push_back({LaneNote::Dropped, sequence, sequence, 0});
            }
        } else {
            auto at = std::lower_bound(m_heldBack.begin(), m_heldBack.end(), position,
                                       [](const Queued& held, uint64_t p) { return held.position < p; });
            if (at != m_heldBack.end() && at->position == position) {
                notes.push_back({LaneNote::Dropped, sequence, sequence, 0});
            } else {
                fresh = true;
                m_waiting.erase(position);
                // An empty queue and an idle lane mean that nothing earlier is still to be
                // delivered, so the answer can skip the queue and needs no copy.
                if (position == m_nextPosition && m_due.empty() && !m_delivering) {
                    mine = true;
                    // The position goes first: PositionOf measures from the old m_nextSequence,
                    // and with the order reversed the position would not advance.
                    m_nextPosition = PositionOf(After(m_nextSequence));
                    m_nextSequence = After(m_nextSequence);
                } else {
                    // This also takes the next message while the lane is busy; MoveDue below then
                    // moves it straight on to m_due.
                    m_heldBack.insert(at, {position, Lane::InOrder, keep()});
                }
            }
        }
    }
    MoveDue(notes);
    // An answer of a gap given up on long ago can no longer be told from
    // a repeated one.
    while (!m_gaps.empty() && (m_gaps.size() > kGapsKept || m_nextPosition - m_gaps.front().second > kLateHorizon))
        m_gaps.pop_front();
    // True when there is nothing for this caller to deliver: another thread has the lane, or
    // neither its own answer nor the queue holds anything. The lane is claimed under the same
    // lock, so two threads can't both start delivering.
    const bool idle = m_delivering || (!mine && m_due.empty());
    m_delivering = m_delivering || !idle;
    // Read while locked. As long as a late message is possible, DeliverQueued must note which
    // message brought each item's newest value.
    bool track = !m_gaps.empty() || m_lateDue > 0;
    lock.unlock();
    TraceNotes(notes);
    // Called for held-back and late messages too, before their delivery: it stands for having the
    // message here, not for the subscriber having seen it.
    if (fresh && received)
        received(sequence);
    if (idle)
        return;

    // The lane is this caller's until nothing is due.
    std::exception_ptr failure;
    // Catches whatever a delivery throws: an exception leaving here would keep m_delivering set,
    // and no later message would go out.
    const auto attempt = [&](const CPublishResponse* answer, const Queued& queued) {
        try {
            if (queued.lane == Lane::Ended) {
                // A subscriber that holds another subscription of the same id
                // now (the server gave it out again) knew of this end before
                // it made that one: told now, it would forget the new one.
                if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber();
                    subscriber && !(m_endSuperseded && m_endSuperseded()))
                    subscriber->OnSubscriptionEnded(m_subscriptionId, queued.first);
            } else if (queued.lane != Lane::Lost) {
                DeliverQueued(*answer, queued.position, queued.lane, track, deliver);
            } else if (std::shared_ptr<ISubscriber> subscriber = LockSubscriber()) {
                subscriber->OnMessagesLost(queued.first, queued.last, queued.publishedBy);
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
    // Comes before the queue, since MoveDue queued the messages that follow this one.
    if (mine)
        attempt(arrival.response, {position, Lane::InOrder, nullptr});
    lock.lock();
    // The queue is looked at again under the lock after each delivery, so messages that other
    // threads added meanwhile go out here as well.
    while (!m_due.empty()) {
        Queued next = std::move(m_due.front());
        m_due.pop_front();
        if (next.lane == Lane::Late)
            --m_lateDue;
        // Determined anew for each entry, because gaps may have opened or closed while the lock
        // was released.
        track = next.lane == Lane::Late || !m_gaps.empty() || m_lateDue > 0;
        lock.unlock();
        attempt(next.response.get(), next);
        // Lets go of the message before locking again, so that freeing a large one doesn't hold up
        // arriving answers.
        next.response.reset();
        lock.lock();
    }
    // Cleared under the same lock that found the queue empty. An arrival either gets its message
    // into the queue in time for the loop above or finds the lane free and delivers by itself.
    m_delivering = false;
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
}

// Moves held messages to m_due as far as they follow on, turns decided gaps into losses and
// repeats until it meets a number that may still come. Needs m_orderLock. After the end it does
// nothing, as End has emptied the lane.
void CSubscription::MoveDue(std::vector<LaneNote>& notes) {
    if (m_ended)
        return;
    for (;;) {
        size_t due = 0;
        // Takes the unbroken run at the front: with 7 next and 7, 8 and 10 held, 7 and 8 go out
        // and 10 stays.
        while (due < m_heldBack.size() && m_heldBack[due].position == m_nextPosition) {
            m_due.push_back(std::move(m_heldBack[due]));
            ++due;
            m_nextPosition = PositionOf(After(m_nextSequence));
            m_nextSequence = After(m_nextSequence);
        }
        m_heldBack.erase(m_heldBack.begin(), m_heldBack.begin() + static_cast<ptrdiff_t>(due));
        m_waiting.erase(m_waiting.begin(), m_waiting.lower_bound(m_nextPosition));
        m_seenUntil = std::max(m_seenUntil, m_nextPosition);
        // Only numbers from the next one on can still be given up on.
        while (!m_seenAt.empty() && m_seenAt.front().first <= m_nextPosition)
            m_seenAt.pop_front();
        // The next number is the first one not known to exist, so the clock for unlisted numbers
        // stops; a later hole gets its full waiting time.
        if (m_nextPosition == m_seenUntil) {
            // Nothing is missing.
            m_unlistedSince = 0;
            m_unlistedExpired = false;
            return;
        }
        if (m_waiting.count(m_nextPosition) != 0 || (m_nextPosition >= m_decidedUntil && !m_unlistedExpired))
            return;
        // Gone: the gap runs to what is held, waited for or not decided.
        uint64_t end = m_seenUntil;
        // Each bound lies beyond m_nextPosition here, so GiveUp moves forward every time and the
        // loop comes to an end.
        if (!m_heldBack.empty())
            end = std::min(end, m_heldBack.front().position);
        if (!m_waiting.empty())
            end = std::min(end, m_waiting.begin()->first);
        // When time has run out no list is needed, and the gap may reach past what the lists have
        // decided.
        if (!m_unlistedExpired)
            end = std::min(end, m_decidedUntil);
        GiveUp(end, notes);
    }
}

// Skips the numbers from the next one up to, but not including, `position` and makes that the
// next. Needs m_orderLock and a position beyond m_nextPosition.
void CSubscription::GiveUp(uint64_t position, std::vector<LaneNote>& notes) {
    const uint32_t sequence = SequenceAt(position);
    // The last number given up on: the one before `sequence`, 0 skipped.
    const uint32_t last = sequence == 1 ? 0xFFFFFFFFu : sequence - 1;
    notes.push_back({LaneNote::GaveUp, m_nextSequence, last, m_heldBack.size()});
    // The first answer that showed the last of them to exist was published
    // after them.
    DateTime publishedBy{};
    for (const auto& [seen, published] : m_seenAt)
        if (seen >= position) {
            publishedBy = published;
            break;
        }
    // The loss takes its turn in the queue, so the subscriber hears of it after the messages
    // before the gap and before those behind it.
    m_due.push_back({position, Lane::Lost, nullptr, m_nextSequence, last, publishedBy});
    // Gaps are half-open ranges, and adjoining ones are joined: if 5 was given up on while 6 was
    // waited for and 6 is given up on later, [5, 6) grows to [5, 7). That keeps m_gaps short,
    // whose length Arrive limits to kGapsKept.
    if (!m_gaps.empty() && m_gaps.back().second == m_nextPosition)
        m_gaps.back().second = position;
    else
        m_gaps.emplace_back(m_nextPosition, position);
    m_nextPosition = position;
    m_nextSequence = sequence;
}

// Cuts one position out of the gap that holds it and says whether there was one. From [5, 9),
// position 6 leaves [5, 6) and [7, 9), while position 5 leaves [6, 9) alone.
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
        // `gap` now points behind the shortened or erased range, so inserting here keeps m_gaps in
        // ascending order, which Arrive needs to drop the oldest from the front.
        if (after.first != after.second)
            m_gaps.insert(gap, after);
        return true;
    }
    return false;
}

// Passes on one message, leaving out of a late one the values that a later message has already
// replaced. m_newest is used without a lock, because just the one thread that has the lane gets
// here.
void CSubscription::DeliverQueued(const CPublishResponse& answer, uint64_t position, Lane lane, bool track,
                                  const std::function<void(const CPublishResponse&)>& deliver) {
    if (lane == Lane::Unnumbered) {
        deliver(answer);
        return;
    }
    // Swapping with an empty map gives back its memory, which clear() need not do.
    if (!track) {
        // No answer can come late: nothing to keep.
        if (!m_newest.empty())
            std::unordered_map<uint32_t, uint64_t>().swap(m_newest);
        deliver(answer);
        return;
    }
    // Notes for each client handle the position of the message that brought its newest value, so
    // that a late message can be compared with it.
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
    // Only what delivery needs is carried over; the late answer's list of available numbers stays
    // empty.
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
        // Diagnostics belong to the values by index, so they are kept only if there is one for
        // each value; otherwise the filtering would pair them wrongly.
        const bool diagnostics = change->DiagnosticInfos.size() == static_cast<size_t>(change->MonitoredItems.size());
        for (size_t i = 0; i < static_cast<size_t>(change->MonitoredItems.size()); ++i) {
            const CMonitoredItemNotification& item = change->MonitoredItems[i];
            auto newest = m_newest.find(item.ClientHandle);
            // If message 8 brought a value for handle 42, late message 6 loses its value for 42
            // but keeps that for 43. The comparison is strict, so several values of one item
            // within the same message all stay.
            if (newest != m_newest.end() && newest->second > position)
                continue;
            kept->MonitoredItems.push_back(item);
            if (diagnostics)
                kept->DiagnosticInfos.push_back(change->DiagnosticInfos[i]);
        }
        // Late values are noted as well: if 7 and then 5 arrive late, 5 must not overwrite what 7
        // brought.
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
    // Nothing is delivered if later messages have replaced all of it.
    if (late.NotificationMessage.NotificationData.size() > 0)
        deliver(late);
}

// Called after m_orderLock is released: the notes are gathered under the lock and written here, so
// that slow trace output doesn't hold up the lane.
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
            case LaneNote::AfterEnd:
                utils::TraceInfo(L"Subscription %u dropped message %u: the server had ended the subscription.\n",
                                 m_subscriptionId, note.first);
                break;
            case LaneNote::Unnumbered:
                utils::TraceWarning(L"Subscription %u: a message without a sequence number goes on as it came.\n",
                                    m_subscriptionId);
                break;
        }
    }
}

uint32_t CSubscription::GetMonitoredItemCount() {
    std::lock_guard lock(object_mutex());
    return m_goodCount;
}

// Includes items the server refused in a call where at least one was accepted: 8 good out of 10
// add 8 to the good count and 10 to this one. Deleting those 8 leaves 0 and 2.
uint32_t CSubscription::GetRequestedMonitoredItemCount() {
    std::lock_guard lock(object_mutex());
    return m_requestedCount;
}

int32_t CSubscription::GetMonitoringState() {
    std::lock_guard lock(object_mutex());
    return m_monitoringState;
}

// Creates the items on the server and starts the keep-alive watch with the first accepted one.
// Single items may fail without an exception, so the caller has to look at each result.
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
    // Results belong to the requested items by index, so a differing number can't be assigned. The
    // counts are left unchanged then.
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
        // Only the step into monitoring raises the event, and only with publishing enabled;
        // further items just raise the counts.
        if (m_monitoringState != MonitoringStateMonitoring && m_publishingEnabled) {
            m_monitoringState = MonitoringStateMonitoring;
            // Publish requests for it go out from now on: the server's
            // silence counts from here, not from before its items were made
            // (many thousand items take seconds).
            m_life.Monitored(utils::now());
            fire = true;
        }
        goodCount = static_cast<int32_t>(m_goodCount);
        requestedCount = static_cast<int32_t>(m_requestedCount);
    }
    // Sent after the lock is released, with the counts copied while it was held, so that they
    // match each other.
    if (fire)
        FireSubscriptionEvent(kCountChanged, goodCount, requestedCount);
    return results;
}

// Takes over the array: `ids` is empty afterwards, even when the call throws. A caller who needs
// the ids again must keep a copy.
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
        // The last accepted item is gone, so the state goes to stopped; from then on
        // CheckKeepAlive stays quiet, until new items start the monitoring again.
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

// The event refers to this subscription weakly, so a pending notification doesn't prolong its
// life.
void CSubscription::FireSubscriptionEvent(int32_t eventCode, int32_t goodCount, int32_t requestedCount) {
    CSubscriptionEvent event(WeakFromThis<utils::INotifier>(), WeakFromThis<ISubscription>(), eventCode, goodCount,
                             requestedCount);
    notify_async(event);
}

// The lock is released on return, so the callers run the subscriber's code without it, while the
// returned pointer keeps the subscriber alive for the call. Null once its owner has let it go.
std::shared_ptr<ISubscriber> CSubscription::LockSubscriber() {
    std::lock_guard lock(object_mutex());
    return m_subscriber.lock();
}

// Without a living subscriber the notification is dropped silently; the same goes for the two
// methods below.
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
