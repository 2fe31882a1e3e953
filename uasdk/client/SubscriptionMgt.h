// CSubscriptionMgt: a session's subscriptions and its publish pipeline.
// It creates and deletes subscriptions on the server, keeps their client
// objects by id, and keeps Publish requests in flight: one more than the
// subscriptions that have accepted monitored items, capped by what the
// server said it can hold. Each request is a CPublishTask on the thread
// pool that blocks its worker until the answer comes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "framework/Clock.h"
#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "uasdk/client/PublishWatch.h"
#include "uasdk/client/Subscription.h"

namespace Opc::Ua {
template <class T>
class CEncodeableArray;
class CPublishRequest;
class CPublishResponse;
class CSubscriptionAcknowledgement;
}  // namespace Opc::Ua

namespace utils {
class TraceScope;
}

namespace Opc::Ua::Sdk::Client {

class CSubscription;
class ISession;
class IUaClientApplication;

// The thread pool's MaxSize a process needs so that its periodic work
// always finds a worker. Each outstanding Publish blocks one worker, and so
// does each call a program runs on a pool task while it waits for the
// server; a due task that finds no free worker waits in the scheduler. So
// the pool must hold, beside the publish targets of all sessions: the
// scheduler's loop, one notification delivery at a time, and per session
// its check (the keep-alive watch waits on nothing itself; the calls it
// starts, its questions and the deletion of a subscription it takes as
// ended, wait on the server one at a time in the manager's call lane), its
// reconnect, one synchronisation task, one Republish (a
// round that has ended asks for the messages it finds missing, while the
// request that took its place is out already) and the calls that may wait on
// its server at once (`callsPerSession`: for korvex KorvexCallsPerSession; 0
// for a program whose calls wait on threads of its own). A fresh request
// sent beside requests whose answers seem lost (no answer at all for a
// keep-alive time) takes the Republish's place: while no answer comes no
// round ends to ask again, and a round that times out meanwhile starts no
// replacement, the fresh request being out beyond the target.
inline constexpr uint32_t RequiredThreadPoolMaxSize(uint32_t publishTargets, uint32_t sessions,
                                                    uint32_t callsPerSession) {
    return 2 + publishTargets + (4 + callsPerSession) * sessions;
}

// The calls of one korvex connection that may wait on its server at once,
// given its MaxCallsPerConnection: up to that many one-time reads and
// writes, beside them up to that many alarm acknowledges, and one condition
// refresh (the lanes of the connection's request queue).
inline constexpr uint32_t KorvexCallsPerSession(uint32_t maxCallsPerConnection) {
    return 2 * maxCallsPerConnection + 1;
}

class CSubscriptionMgt : public utils::tobserver<CSubscriptionMgt>,
                         public utils::tnotifier<CSubscriptionMgt>,
                         public ISubscriptionMgt,
                         public utils::tshared_object<CSubscriptionMgt> {
public:
    // The session subscribes the made manager to its notifier; the
    // application is not used.
    CSubscriptionMgt(std::weak_ptr<ISession> session, std::weak_ptr<IUaClientApplication> application);
    ~CSubscriptionMgt() override;

    std::shared_ptr<ISubscription> CreateSubscription(const CCreateSubscriptionRequest& request,
                                                      const std::shared_ptr<ISubscriber>& subscriber) override;
    void DeleteSubscription(const std::shared_ptr<ISubscription>& subscription) override;
    void DeleteAllSubscriptions() override;
    void SubscriptionEndedByServer(uint32_t subscriptionId, uint32_t status) override;

    // False: every subscription is dropped when the session is lost or
    // closed.
    void setReconnectMode(bool reconnectMode);
    // The session's state changes (2000) and the subscriptions' count
    // changes (2100).
    void dispatch_notification_event(const utils::notification_param& param) override;

    // One publish round: one Publish request and the handling of its
    // answer.
    void VerifyPulishing();
    // `fresh`: a request sent beside others whose answers seem lost.
    void VerifyPulishing(bool fresh);
    // Recomputes the target and starts rounds until it is reached.
    void RefillPublishRequests();
    // Hands the notifications of one answer to its subscription's
    // subscriber; the numbers of the messages received go with the next
    // request as acknowledgements.
    void HandlePublishResonse(const CPublishResponse& response);
    // The periodic look at an activated session's publishing: the watch of
    // every subscription (one quiet too long is asked about, one left
    // unconfirmed and quiet while the others are answered is ended; both
    // on the call lane, never waited for here), the gaps of those whose
    // server lists nothing, and fresh requests when no answer at all has
    // come for too long.
    void CheckKeepAlive();
    // The longest keep-alive time of the subscriptions, in ms.
    uint32_t PublishWaitMs();
    // How long a fresh request waits, in ms: the shortest keep-alive time of
    // the subscriptions that monitor and that subscription's publishing
    // interval (the server's keep-alive timer runs by intervals). Once
    // answers come again, a tag moves within its keep-alive time and one
    // interval: the one out times out by then, and the next, sent at once,
    // is answered within the interval.
    uint32_t FreshWaitMs();
    // Twice the longest keep-alive time (interval times keep-alive count)
    // of the subscriptions held, and the keep-alive task's period (500 ms):
    // it bounds a fault's wait (at most one keep-alive time) and the quiet
    // before a fresh request when every answer is lost (one keep-alive time
    // and a margin of at most one more, looked at every 500 ms).
    uint32_t LongestSilenceMs() override;

    std::vector<std::shared_ptr<CSubscription>> GetSubscriptions();
    std::shared_ptr<CSubscription> FindSubscription(uint32_t subscriptionId);
    int32_t GetActiveSubscriptionCount();

    // The pipeline's figures, for diagnostics.
    uint32_t GetPublishTarget();
    int32_t GetOutstandingPublishCount();
    uint32_t GetPublishMaximum();
    // Publish rounds started whose answer (or failure) is not handled yet.
    size_t GetOpenRoundCount();

private:
    void CalculatePublishTarget();
    // Whether a round was started; `limit`: the outstanding count it may
    // reach (the target, unless fresh requests go out beside lost ones).
    bool StartPublishTask();
    bool StartPublishTask(uint32_t limit, bool fresh = false);
    // Asks the server whether it still holds `subscription`, quiet too long:
    // a Republish of its next message number. In the manager's call lane.
    void AskWhetherHeld(const std::shared_ptr<CSubscription>& subscription);
    // The watch takes `subscription` as ended (quiet while the server
    // answered the others, its question unanswered): it is deleted at the
    // server, then ended (BadTimeout) as the server's own word would end it.
    // In the manager's call lane.
    void EndUnheard(const std::shared_ptr<CSubscription>& subscription);
    // The manager's call lane: `work` runs on a pool task, after the work
    // handed in before it, one at a time; the watch's questions and ends
    // wait there for the server, never the keep-alive task.
    void Call(std::function<void()> work);
    // No answer at all for the shortest keep-alive time of the subscriptions
    // and the margin while requests are out: their answers may all be lost.
    // One fresh request goes out beside them, at most once per quiet period
    // and never more than one beyond the target; one whose answer is lost as
    // well times out after FreshWaitMs, not the slowest keep-alive. While
    // the server answers the session's other calls since the last fresh
    // request, the period stays, and the next one goes as that one times
    // out, at once; while nothing comes from the server at all (a network stall) the
    // period doubles toward the longest keep-alive time, so that no pile of
    // requests waits for the network to come back. The server answers
    // its requests oldest first, so once the fresh one has its answer the
    // channel ends every earlier one still waiting, and each ended round
    // sends its replacement: the pipeline is whole again.
    // CPublishWatch decides; `timedOut`: called as the fresh request before
    // timed out.
    void RenewPublishRequests(int64_t now, bool timedOut = false);
    // What the watch's decision needs beside the time; `heardAt`: when the
    // session last had an answer. Under the lock.
    CPublishWatch::Figures WatchFigures(int64_t heardAt);
    // The shortest publishing interval and the longest keep-alive count time
    // of the subscriptions, in ticks; those last held when none is.
    std::pair<int64_t, int64_t> Reckon();
    // The round trip of a call the server answers at once (not Publish,
    // which it holds until it has something to send): the subscription's
    // creation and Republish. The shortest of late is the margin a server's
    // answer gets beyond its promise (CPublishWatch::Margin).
    void MeasureRoundTrip(int64_t asked);
    // One publish round (VerifyPulishing), step by step: its request made
    // (false: none is to go; its place is given back), sent, and its
    // outcome handled by one of the On functions, each of which gives the
    // round's place in the outstanding count back under the lock.
    struct PublishRound;
    // The failures of a round that are no fault to dump in the trace.
    bool ExpectedPublishFault(const PublishRound& round, uint32_t code);
    // Whether `code` ended the round with the session: the session is no
    // longer activated, or our own close brought it.
    bool EndedWithSession(const PublishRound& round, uint32_t code);
    bool PreparePublish(PublishRound& round, utils::TraceScope& scope);
    void SendPublish(PublishRound& round);
    // The answer came: the subscription it is for, if still held.
    std::shared_ptr<CSubscription> OnPublishAnswer(PublishRound& round, utils::TraceScope& scope);
    // The channel ended it as a later request's answer came
    // (BadRequestCancelledByClient): its answer was lost.
    void OnPublishAnswerLost(PublishRound& round, utils::TraceScope& scope);
    // The session's close or loss ended it, or it brought neither answer
    // nor failure (not sent: the session was not activated).
    void OnPublishSessionClosing(PublishRound& round, utils::TraceScope& scope);
    // A fresh request timed out: another goes in its place.
    void OnFreshPublishTimedOut(PublishRound& round, utils::TraceScope& scope);
    // Any other failure: a fault series begins or goes on.
    void OnPublishFault(PublishRound& round, utils::TraceScope& scope);
    // What every failed round does under the lock: its acknowledgements go
    // with the next request, and a server that holds no more requests sets
    // the maximum.
    void GiveBackFailedRound(const PublishRound& round);
    // BadNoSubscription: the server holds none of the subscriptions the
    // round was sent for.
    void EndUnpublished(const PublishRound& round);
    // Hands the answer on: the refused acknowledgements end their
    // subscriptions, and its notifications go to `subscription`'s lane.
    void HandOnPublishAnswer(PublishRound& round, const std::shared_ptr<CSubscription>& subscription,
                             utils::TraceScope& scope);
    // A message of the subscription was received: its number goes with
    // the next request. The lane calls it once per number.
    void QueueAcknowledgements(uint32_t subscriptionId, uint32_t sequenceNumber);
    // `shared`: the response itself, handed to the lane rather than copied
    // should it have to wait; null when the caller does not own it.
    // `round`: the newest round that may still bring a message missing
    // before this one (0: none).
    void Dispatch(const std::shared_ptr<CSubscription>& subscription, const CPublishResponse& response,
                  const std::shared_ptr<const CPublishResponse>& shared, uint64_t round);
    // Hands the notifications of one message to the subscriber.
    void Deliver(const std::shared_ptr<CSubscription>& subscription, const CPublishResponse& answer,
                 utils::TraceScope& scope);
    std::shared_ptr<ISession> LockSession();
    // Starts rounds until the target is reached.
    void FillToTarget();
    // A series of failed rounds: each next request waits, from the shortest
    // publishing interval of the subscriptions, doubled on each fault up to
    // the longest keep-alive time, until an answer comes (EndFaults). The
    // first fault of a series is traced, its repeats counted.
    void BeginFault(uint32_t status, utils::TraceScope& scope);
    void EndFaults(utils::TraceScope& scope);
    void TraceRepeatedFaults(utils::TraceScope& scope);
    // The acknowledgements of a request the server never took in go with
    // the next, ahead of those queued since.
    void RestoreAcknowledgements(const CEncodeableArray<CSubscriptionAcknowledgement>& sent);
    // The server no longer holds `subscription`: it is forgotten here (no
    // Publish for it, its acknowledgements dropped) and its subscriber told
    // in its lane. False when the table no longer held it: told already, or
    // deleted by its user.
    bool EndSubscription(const std::shared_ptr<CSubscription>& subscription, uint32_t status);
    // Ends, with `status`, the subscriptions that `round` (a round's number)
    // was sent after they were made and that `named` picks.
    // The subscriptions whose acknowledgement in `request` the server
    // refused with BadSubscriptionIdInvalid are ended.
    void EndRefusedAcknowledged(const CPublishRequest& request, const CPublishResponse& response, uint64_t round);
    void EndSubscriptionsBefore(uint64_t round, uint32_t status, const std::function<bool(uint32_t)>& named);
    // Asks the server again for the missing messages its list still holds
    // and that no outstanding Publish round may bring any more.
    void AskForMissing();
    // Asks for one message again and hands it to the lane when it came.
    enum class RepublishOutcome { Came, Failed, Ended };
    // `status`: when given, the server's answer (0 when the message came);
    // the caller traces the outcome.
    RepublishOutcome Republish(const std::shared_ptr<CSubscription>& subscription, uint32_t sequenceNumber,
                               uint32_t* status = nullptr);

    std::weak_ptr<ISession> m_session;
    std::map<uint32_t, std::shared_ptr<CSubscription>> m_subscriptions;
    bool m_reconnectMode = true;
    bool m_keepAliveWatched = false;
    uint32_t m_publishTarget = 0;
    int32_t m_outstandingPublishCount = 0;
    uint32_t m_publishMaximum = 0;
    // The publish rounds by number, and those whose answer has not been
    // handed on yet.
    uint64_t m_roundsStarted = 0;
    std::set<uint64_t> m_openRounds;
    // A series of failed rounds; its count 0 when there is none.
    static constexpr int64_t kFaultDelayWithoutInterval = 1000 * utils::TicksPerMillisecond;
    struct Faults {
        uint32_t count = 0;
        uint32_t status = 0;
        uint32_t repeated = 0;  // not traced yet
        int64_t delay = 0;
        int64_t retryAt = 0;
    } m_faults;
    std::vector<CSubscriptionAcknowledgement> m_pendingAcknowledgements;
    // What Reckon found the last time a subscription was held.
    std::pair<int64_t, int64_t> m_reckoned{0, 0};
    // The Publish answers' timing, the fresh requests and the round trips
    // measured.
    CPublishWatch m_watch;
    // The call lane's work, and whether its task runs.
    std::deque<std::function<void()>> m_calls;
    bool m_calling = false;
};

}  // namespace Opc::Ua::Sdk::Client
