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
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/Clock.h"
#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "uasdk/client/Subscription.h"
#include "uasdk/client/SubscriptionLife.h"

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
    double get_RevisedPublishingInterval() override;
    uint32_t get_RevisedLifetimeCount() override;
    uint32_t get_RevisedMaxKeepAliveCount() override;
    std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
        int32_t timestampsToReturn, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override;
    std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) override;
    void ModifyLifetime(uint32_t requestedLifetimeCount) override;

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

    // The subscription's life at the server and its watch (CSubscriptionLife
    // says how): a Publish answer for it came (OnPublishAnswer), or the time
    // `now` (the scheduler's clock) is looked at (CheckKeepAlive). The
    // subscriber is told a silence longer than KeepAliveTime (its keep-alive
    // count of publishing intervals, within which the server sends at least
    // a keep-alive, and a margin of one interval, at least 5 s) once, and
    // its end at the next answer. CheckKeepAlive says Ask when the server is
    // to be asked whether it still holds the subscription: quiet beyond its
    // keep-alive count of intervals and WatchMargin while
    // `requestsAtServer`; the answer goes to QuestionAnswered (`held`: its
    // message came, or BadMessageNotAvailable), or ends it. It says End when
    // a question left it unconfirmed and it stayed quiet for
    // kUnconfirmedKeepAlives keep-alive times (at most its lifetime) of
    // looks at which the server answered Publish requests (`answered`).
    enum class Watch { Quiet, Ask, End };
    static constexpr int64_t kUnconfirmedKeepAlives = 3;
    void OnPublishAnswer();
    Watch CheckKeepAlive(int64_t now, bool requestsAtServer = false, bool answered = false, int64_t margin = 0);
    // The margin a server's answer gets beyond its keep-alive time: what a
    // server's timer keeps, half the keep-alive time and one publishing
    // interval (its timer ticks by intervals; node-opcua's keep-alives come
    // some 30 % late), or `roundTrip` if longer; at most one keep-alive time,
    // and never less than the keep-alive task's period (a short keep-alive's
    // margin would be eaten by a server process waiting for a processor,
    // and one shorter than the time between two looks is none anyway).
    static constexpr int64_t kWatchMarginFloor = 500 * utils::TicksPerMillisecond;
    int64_t WatchMargin(int64_t roundTrip);
    void QuestionAnswered(bool held);
    CSubscriptionLife::State LifeState();
    // The number of the message the lane delivers next: the one a
    // question asks for.
    uint32_t NextSequenceNumber();
    int64_t KeepAliveTime();
    // The revised publishing interval, and that times the revised keep-alive
    // count, in ticks.
    int64_t PublishingIntervalTicks();
    int64_t KeepAliveCountTicks();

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
    // for the ones before it as long as the server may still send them, and
    // that is for the server to say: each answer lists the numbers it still
    // holds (AvailableSequenceNumbers, sent after its own message).
    // - A missing number that an answer sent after it no longer lists is
    //   gone: the lane gives up on it at once.
    // - A listed one is on its way or was lost on the wire. It is waited for
    //   while a Publish round that may carry it is outstanding: one sent
    //   before the request the answer showing the gap came for (`round`, the
    //   newest such round, as the manager numbers them; the server answers
    //   its requests oldest first). Once none is (TakeMissingToAsk), the manager
    //   asks the server for it (Republish) and hands the message over in
    //   its place (DeliverRepublished), or gives up on it (GiveUpMissing).
    // - A server that has never listed a number says nothing either way: its
    //   gap waits at most one keep-alive time (CheckMissing).
    // Each gap given up on is traced and told to the subscriber
    // (OnMessagesLost) in its place in the lane. A keep-alive numbered 0
    // says nothing; a message numbered 0 goes on as it came (traced).
    //
    // An answer of a gap given up on may still come: it goes on late,
    // through the same lane, with all its events but only the values of
    // items no answer delivered since brought a newer value for. An answer
    // that went on already (among them one whose Republish answer came
    // first), or that belongs to a gap given up on long ago (more than
    // kGapsKept gaps or kLateHorizon answers back), is dropped with a trace
    // line.
    static constexpr size_t kGapsKept = 16;
    static constexpr uint64_t kLateHorizon = uint64_t{1} << 20;
    //
    // An answer that must wait is kept as a copy, unless the caller hands
    // it over shared: then the lane keeps the caller's own, which saves
    // copying every value and event it holds. `received` is called once
    // for a message the lane had not had before, with its number, before
    // anything is delivered: the number to acknowledge.
    using Received = std::function<void(uint32_t)>;
    void DeliverInOrder(const CPublishResponse& response, const std::function<void(const CPublishResponse&)>& deliver,
                        uint64_t round = 0, const Received& received = nullptr);
    void DeliverInOrder(const std::shared_ptr<const CPublishResponse>& response,
                        const std::function<void(const CPublishResponse&)>& deliver, uint64_t round = 0,
                        const Received& received = nullptr);
    // The message a Republish brought: in its place, saying nothing of
    // what the server holds.
    void DeliverRepublished(const std::shared_ptr<const CPublishResponse>& response,
                            const std::function<void(const CPublishResponse&)>& deliver,
                            const Received& received = nullptr);
    // The listed numbers no round started up to `lowestOpenRound` (exclusive)
    // is still out to carry: each returned once, to be asked for.
    std::vector<uint32_t> TakeMissingToAsk(uint64_t lowestOpenRound);
    // The server could not bring message `first` again: the listed run up
    // to `last` it began is given up on with it, told as one loss. False,
    // giving up nothing, when `first` is no longer missing.
    bool GiveUpMissing(uint32_t first, uint32_t last, const std::function<void(const CPublishResponse&)>& deliver);
    // A gap of a server that lists nothing, older than its keep-alive time
    // at `now` (the scheduler's clock), is given up on.
    void CheckMissing(int64_t now, const std::function<void(const CPublishResponse&)>& deliver);
    // The server no longer holds the subscription (`status` says why): the
    // answers held back behind a gap go on in their order, the gaps
    // themselves untold (the end covers them), then the subscriber hears
    // OnSubscriptionEnded(id, status), in the lane. Nothing is delivered or
    // asked for after that. True for the call that ended it: m_life decides
    // (IsEnded answers from it), the lane follows. `superseded`, asked in
    // the lane before the subscriber is told: whether the subscriber holds
    // another subscription of this id now, so that the end is no news to
    // it.
    bool End(uint32_t status, const std::function<void(const CPublishResponse&)>& deliver,
             std::function<bool()> superseded = nullptr);
    // The receiver of its notifications.
    std::weak_ptr<ISubscriber> Subscriber();
    bool IsEnded();
    // The manager's count of Publish rounds sent when it took the
    // subscription in: a BadNoSubscription to an earlier round says
    // nothing of it (the server may have answered while it had none).
    void SetCreatedAtRound(uint64_t round) { m_createdAtRound.store(round); }
    uint64_t CreatedAtRound() const { return m_createdAtRound.load(); }

private:
    // What arrives in the lane: an answer, a republished message, or
    // nothing (a decision of the lane's own).
    struct Arrival {
        const CPublishResponse* response = nullptr;
        std::shared_ptr<const CPublishResponse> shared;
        // Whether the answer's AvailableSequenceNumbers speak (not for a
        // republished message).
        bool listed = false;
        uint64_t round = 0;
    };
    // Takes the arrival in and delivers what is due; `decide` runs first,
    // under m_orderLock.
    void Arrive(const Arrival& arrival, const std::function<void(const CPublishResponse&)>& deliver,
                const Received& received, const std::function<void()>& decide = nullptr);
    // With m_orderLock held: what the server's list says of the missing
    // numbers before position `until`.
    void TakeList(const CPublishResponse& response, uint64_t until, uint64_t round);
    // An answer in the delivery lane. Its position is its sequence number
    // counted on from the first without wrapping round.
    // Lost: no answer, the news of a gap given up on, [first, last].
    // Ended: the news of the end, its status in `first`.
    enum class Lane { InOrder, Late, Unnumbered, Lost, Ended };
    struct Queued {
        uint64_t position = 0;
        Lane lane = Lane::InOrder;
        std::shared_ptr<const CPublishResponse> response;
        uint32_t first = 0;
        uint32_t last = 0;
        // Lost: the server published the lost messages no later than this.
        DateTime publishedBy{};
    };
    // What the lane has to trace, written once m_orderLock is let go.
    struct LaneNote {
        enum Kind { GaveUp, Late, Dropped, Unnumbered, AfterEnd } kind;
        uint32_t first;
        uint32_t last;
        size_t held;
    };
    // With m_orderLock held: the answers that are due go to m_due; the gaps
    // the lane has given up on go there too, as news.
    void MoveDue(std::vector<LaneNote>& notes);
    void GiveUp(uint64_t position, std::vector<LaneNote>& notes);
    // With m_orderLock held: the sequence number at a position ahead.
    uint32_t SequenceAt(uint64_t position) const;
    uint64_t PositionOf(uint32_t sequence) const;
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
    // As created: a modification keeps them.
    uint32_t m_maxNotificationsPerPublish = 0;
    uint8_t m_priority = 0;
    uint32_t m_goodCount = 0;
    uint32_t m_requestedCount = 0;
    CSubscriptionLife m_life;
    std::atomic<uint64_t> m_createdAtRound{0};
    // DeliverInOrder's state, under its own lock (never held while delivering).
    std::mutex m_orderLock;
    uint32_t m_nextSequence = 1;  // the number delivered next
    uint64_t m_nextPosition = uint64_t{1} << 40;
    std::vector<Queued> m_heldBack;  // by position
    std::deque<Queued> m_due;        // in delivery order
    size_t m_lateDue = 0;            // of m_due
    // The position after the newest number an arrival showed to exist.
    uint64_t m_seenUntil = uint64_t{1} << 40;
    // Each rise of m_seenUntil beyond m_nextPosition with the publish time
    // of the answer that brought it, oldest first: the first entry beyond
    // a lost number bounds the time the server published it.
    std::deque<std::pair<uint64_t, DateTime>> m_seenAt;
    // Whether the server has ever listed a number it holds.
    bool m_listsKnown = false;
    // A missing number before this position that is neither held nor
    // waited for is gone.
    uint64_t m_decidedUntil = 0;
    // The missing numbers the server lists, by position: the newest round
    // started when the gap showed, and whether the manager asks for it.
    struct Waiting {
        uint64_t round = 0;
        bool asked = false;
    };
    std::map<uint64_t, Waiting> m_waiting;
    // When a gap of a server that lists nothing showed; 0: none open.
    int64_t m_unlistedSince = 0;
    // That gap outlived the keep-alive time.
    bool m_unlistedExpired = false;
    // The gaps given up on, [first, end) positions, oldest first.
    std::deque<std::pair<uint64_t, uint64_t>> m_gaps;
    bool m_delivering = false;
    // The server ended the subscription: the lane takes nothing more. The
    // lane's copy of m_life's end, under its own lock: set once, by the End
    // that ended the life.
    bool m_ended = false;
    // Asked before the end is told (End).
    std::function<bool()> m_endSuperseded;
    // The lane's owner only: per client handle the position of the newest
    // answer that brought it a value, kept while an answer may come late.
    std::unordered_map<uint32_t, uint64_t> m_newest;
};

}  // namespace Opc::Ua::Sdk::Client
