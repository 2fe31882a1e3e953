// Client::CSubscription: the client side of one OPC UA subscription. It
// keeps the values the server revised, creates and deletes monitored items
// and counts how many of them the server accepted; its observers (the
// subscription manager) hear when that count becomes non-zero or returns
// to zero. Per-item records stay with the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "uasdk/client/Subscription.h"

namespace Opc::Ua {
class CCreateSubscriptionResponse;
}

namespace Opc::Ua {
class CPublishResponse;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Client {

class ISession;

// Monitoring states.
inline constexpr int32_t MonitoringStateInitial = 0;
inline constexpr int32_t MonitoringStateMonitoring = 1;
inline constexpr int32_t MonitoringStateStopped = 3;

class CSubscription : public ISubscription,
                      public ISubscriber,
                      public utils::tobserver<CSubscription>,
                      public utils::tnotifier<CSubscription>,
                      public utils::tshared_object<CSubscription> {
public:
    explicit CSubscription(std::weak_ptr<ISession> session);
    ~CSubscription() override;

    uint32_t get_SubscriptionId() override { return m_subscriptionId; }
    bool HasAnswersWaiting() override;
    double get_RevisedPublishingInterval() override { return m_revisedPublishingInterval; }
    uint32_t get_RevisedLifetimeCount() override { return m_revisedLifetimeCount; }
    uint32_t get_RevisedMaxKeepAliveCount() override { return m_revisedMaxKeepAliveCount; }
    std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t timestampsToReturn, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override;
    std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) override;

    void OnDataChange(const CDataChangeNotification& notification) override;
    void OnPublishedDataChange(const CDataChangeNotification& notification, DateTime publishTime) override;
    void OnEventNotification(const CEventNotificationList& notification) override;

    // The subscription observes nothing.
    void dispatch_notification_event(const utils::notification_param&) override {}

    void ApplyCreateResponse(const CCreateSubscriptionRequest& request, const CCreateSubscriptionResponse& response,
                             const std::shared_ptr<ISubscriber>& subscriber);
    // Accepted items not deleted since.
    uint32_t GetMonitoredItemCount();
    uint32_t GetRequestedMonitoredItemCount();
    int32_t GetMonitoringState();
    // Tells the observers later, on a pool thread.
    void FireSubscriptionEvent(int32_t eventCode, int32_t goodCount, int32_t requestedCount);

    // The keep-alive watch: a Publish answer for this subscription came
    // (OnPublishAnswer), or the time `now` (the scheduler's clock) is
    // checked against the last answer (CheckKeepAlive). A subscription is
    // silent for too long after its keep-alive count of publishing
    // intervals (the server sends at least a keep-alive within it) and a
    // margin of one interval, at least 5 s.
    // The subscriber hears each change of that state once.
    void OnPublishAnswer();
    void CheckKeepAlive(int64_t now);
    int64_t KeepAliveTime();

    // Hands the notifications of a Publish answer to `deliver`, one answer
    // at a time and in the order of the server's sequence numbers. The
    // answers of one subscription come back on the publish tasks that asked
    // for them, several at once, and one read off the channel later may get
    // here first.
    //
    // One delivery lane per subscription: a caller that finds it idle
    // delivers its own answer and whatever is due meanwhile, until nothing
    // is; the others only leave their answer in it. `deliver` is called
    // without a lock, never for two answers at once, and may be given the
    // answers other callers left. What it throws goes to the caller whose
    // call delivered, after the answers due behind it went on; the lane
    // stays usable. Answers that are due wait for the lane only; their
    // number is not bounded (it grows only while the subscriber takes
    // longer over an answer than the server takes to publish the next).
    //
    // The server numbers a subscription's messages from 1 (0 is never used,
    // after 0xFFFFFFFF comes 1). An answer numbered beyond the next waits
    // for the ones before it while they can still be on their way, until
    // - more than kHeldBackBound answers wait: the lane gives up on the
    //   missing numbers before the first waiting one; or
    // - a keep-alive (which a server sends only after a keep-alive time
    //   without news) names a later number as the server's next, and an
    //   answer that may have been this subscription's was lost since the
    //   lane last gave up on one (a Publish that ended without its answer
    //   while the subscription existed): the lane gives up on every missing
    //   number before it.
    //   The Publish rounds hand their answers over at once, so a keep-alive
    //   read off the channel after a long answer often comes first; with no
    //   answer lost, the missing ones are on their way. Such a keep-alive
    //   counts as an answer that waits.
    // `answersLost` counts those losses since the subscription was made
    // (NoteAnswerLost; AnswersLost): a loss before, or of another
    // subscription's answer, says nothing of this one's gaps.
    // Each gap given up on is traced and told to the subscriber
    // (OnMessagesLost) in its place in the lane. The bound is several times
    // the Publish requests a session keeps in flight (its active
    // subscriptions + 1), so only an answer that is lost, or stuck far
    // longer than its fellows, costs a gap. A keep-alive numbered 0 says nothing; a message numbered
    // 0 goes on as it came (traced).
    //
    // An answer of a gap given up on may still come: it goes on late,
    // through the same lane, with all its events but only the values of
    // items no answer delivered since brought a newer value for. An answer
    // that went on already, or that belongs to a gap given up on long ago
    // (more than kGapsKept gaps or kLateHorizon answers back), is dropped
    // with a trace line. No Republish is sent.
    static constexpr size_t kHeldBackBound = 16;
    static constexpr size_t kGapsKept = 16;
    static constexpr uint64_t kLateHorizon = uint64_t{1} << 20;
    //
    // An answer that must wait is kept as a copy, unless the caller hands
    // it over shared: then the lane keeps the caller's own, which saves
    // copying every value and event it holds.
    void DeliverInOrder(const CPublishResponse& response, const std::function<void(const CPublishResponse&)>& deliver,
                        uint64_t answersLost = 0);
    void DeliverInOrder(const std::shared_ptr<const CPublishResponse>& response,
                        const std::function<void(const CPublishResponse&)>& deliver, uint64_t answersLost = 0);

    // A Publish answer that may have been this subscription's was lost.
    void NoteAnswerLost() { ++m_answersLost; }
    uint64_t AnswersLost() const { return m_answersLost.load(); }

private:
    // `shared` is the response itself when the caller shares it, else null.
    void DeliverInOrder(const CPublishResponse& response, const std::shared_ptr<const CPublishResponse>& shared,
                        const std::function<void(const CPublishResponse&)>& deliver, uint64_t answersLost);
    // An answer in the delivery lane. Its position is its sequence number
    // counted on from the first without wrapping round.
    // Lost: no answer, the news of a gap given up on, [first, last].
    enum class Lane { InOrder, Late, Unnumbered, Lost };
    struct Queued {
        uint64_t position = 0;
        Lane lane = Lane::InOrder;
        std::shared_ptr<const CPublishResponse> response;
        uint32_t first = 0;
        uint32_t last = 0;
    };
    // What the lane has to trace, written once m_orderLock is let go.
    struct LaneNote {
        enum Kind { GaveUp, Late, Dropped, Unnumbered } kind;
        uint32_t first;
        uint32_t last;
        size_t held;
    };
    // With m_orderLock held: the answers that are due go to m_due; the gaps
    // before position `until` (a keep-alive's next number), and the first
    // gap while more than kHeldBackBound answers and keep-alives wait, are
    // given up on.
    void MoveDue(uint64_t until, uint32_t untilSequence, std::vector<LaneNote>& notes);
    void GiveUp(uint64_t position, uint32_t sequence, std::vector<LaneNote>& notes);
    // Whether `position` lies in a gap given up on and still kept; takes it
    // out of the gap.
    bool TakeFromGap(uint64_t position);
    // The lane's owner only, without the lock: hands `answer` on.
    void DeliverQueued(const CPublishResponse& answer, uint64_t position, Lane lane, bool track,
                       const std::function<void(const CPublishResponse&)>& deliver);
    void TraceNotes(const std::vector<LaneNote>& notes);
    std::shared_ptr<ISession> LockSession();
    // Called without the lock: a subscriber that is gone loses the
    // notification.
    std::shared_ptr<ISubscriber> LockSubscriber();

    std::weak_ptr<ISession> m_session;
    std::weak_ptr<ISubscriber> m_subscriber;
    int32_t m_monitoringState = MonitoringStateInitial;
    uint32_t m_subscriptionId = 0;
    bool m_publishingEnabled = false;
    double m_revisedPublishingInterval = 0;
    uint32_t m_revisedLifetimeCount = 0;
    uint32_t m_revisedMaxKeepAliveCount = 0;
    uint32_t m_goodCount = 0;
    uint32_t m_requestedCount = 0;
    int64_t m_lastAnswer = 0;
    bool m_answersMissing = false;
    std::atomic<uint64_t> m_answersLost{0};
    // DeliverInOrder's state, under its own lock (never held while delivering).
    std::mutex m_orderLock;
    uint32_t m_nextSequence = 1;  // the number delivered next
    uint64_t m_nextPosition = uint64_t{1} << 40;
    std::vector<Queued> m_heldBack;  // by position, at most kHeldBackBound after each arrival
    std::deque<Queued> m_due;        // in delivery order
    size_t m_lateDue = 0;            // of m_due
    // The furthest next number keep-alives named while answers before it
    // were missing and none was known lost, and how many such keep-alives
    // came; 0 when none waits.
    uint64_t m_keepAliveAhead = 0;
    uint32_t m_keepAliveSequence = 0;
    size_t m_keepAlivesWaiting = 0;
    // m_answersLost when the lane last gave up on a gap.
    uint64_t m_answersLostSeen = 0;
    // The gaps given up on, [first, end) positions, oldest first.
    std::deque<std::pair<uint64_t, uint64_t>> m_gaps;
    bool m_delivering = false;
    // The lane's owner only: per client handle the position of the newest
    // answer that brought it a value, kept while an answer may come late.
    std::unordered_map<uint32_t, uint64_t> m_newest;
};

}  // namespace Opc::Ua::Sdk::Client
