#include "uasdk/client/SubscriptionMgt.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "framework/Clock.h"
#include "framework/ResourceMgt.h"
#include "framework/Task.h"
#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExpectedStatus.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/client/ClientSession.h"
#include "uasdk/client/ClientSubscription.h"
#include "uasdk/client/Session.h"
#include "uasdk/client/SessionInvoke.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/CreateSubscriptionResponse.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsResponse.h"
#include "uasdk/encoding/generated/EventNotificationList.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/RepublishRequest.h"
#include "uasdk/encoding/generated/RepublishResponse.h"
#include "uasdk/encoding/generated/StatusChangeNotification.h"
#include "uasdk/encoding/generated/SubscriptionAcknowledgement.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Client {
namespace {
constexpr uint32_t kDataChangeNotification = 809;
constexpr uint32_t kEventNotificationList = 914;

bool IsBad(uint32_t code) { return (code & 0x80000000u) != 0; }

// The sequence number after `sequence`: 0 is skipped.
uint32_t After(uint32_t sequence) { return sequence == 0xFFFFFFFFu ? 1 : sequence + 1; }

// The answers a publish thread decoded, given back once delivered, so that
// the thread that allocated them frees them: freed on the delivering
// thread they would contend with their decoder for its heap, answer after
// answer.
class CSpentAnswers {
public:
    void Return(std::shared_ptr<const CPublishResponse> answer) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    // Frees them, once out of the lock.
    void Release() {
        std::vector<std::shared_ptr<const CPublishResponse>> answers;
        {
            std::lock_guard lock(m_mutex);
            answers.swap(m_answers);
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<const CPublishResponse>> m_answers;
};

// This thread's; held by every answer it hands on as well, so one given
// back after the thread ended is freed with the last of them.
const std::shared_ptr<CSpentAnswers>& OwnSpentAnswers() {
    thread_local const std::shared_ptr<CSpentAnswers> spent = std::make_shared<CSpentAnswers>();
    return spent;
}

// The answer as the delivery lane holds it: when its last holder lets go,
// the answer goes back to the thread that decoded it.
std::shared_ptr<const CPublishResponse> HandOnAnswer(std::shared_ptr<CPublishResponse> answer) {
    const CPublishResponse* held = answer.get();
    return std::shared_ptr<const CPublishResponse>(
        held, [home = OwnSpentAnswers(), answer = std::move(answer)](const CPublishResponse*) mutable {
            home->Return(std::move(answer));
        });
}

// One Publish request in flight: runs one publish round of its manager,
// which it holds weakly.
class CPublishTask : public utils::scheduled_task {
public:
    CPublishTask(std::weak_ptr<CSubscriptionMgt> manager, int64_t dueTime, bool fresh)
        : m_manager(std::move(manager)), m_dueTime(dueTime), m_fresh(fresh) {}
    void operator()() override {
        if (m_state.load() == utils::task_state_done)
            return;
        try {
            if (std::shared_ptr<CSubscriptionMgt> manager = m_manager.lock())
                manager->VerifyPulishing(m_fresh);
        } catch (...) {
        }
        m_state.store(utils::task_state_done);
    }
    int32_t get_state() const override { return m_state.load(); }
    int64_t get_due_time() const override { return m_dueTime; }

private:
    std::weak_ptr<CSubscriptionMgt> m_manager;
    std::atomic<int32_t> m_state{utils::task_state_once};
    int64_t m_dueTime;
    bool m_fresh;
};

// Work done once on a pool thread, off every lock of the caller.
class COnceTask : public utils::scheduled_task {
public:
    explicit COnceTask(std::function<void()> work) : m_work(std::move(work)), m_dueTime(utils::now()) {}
    void operator()() override {
        if (m_state.exchange(utils::task_state_done) == utils::task_state_done)
            return;
        try {
            m_work();
        } catch (...) {
        }
    }
    int32_t get_state() const override { return m_state.load(); }
    int64_t get_due_time() const override { return m_dueTime; }

private:
    std::function<void()> m_work;
    std::atomic<int32_t> m_state{utils::task_state_once};
    int64_t m_dueTime;
};

// How often the keep-alive task looks.
constexpr int64_t kLookPeriod = 500 * utils::TicksPerMillisecond;

// Looks at every subscription of its manager, which it holds weakly, twice
// a second: a subscription whose server stays silent beyond its keep-alive
// time is told so long before a Publish times out.
class CKeepAliveTask : public utils::scheduled_task {
public:
    explicit CKeepAliveTask(std::weak_ptr<CSubscriptionMgt> manager)
        : m_manager(std::move(manager)), m_dueTime(utils::now() + kPeriod) {}
    void operator()() override {
        if (m_state.load() == utils::task_state_done)
            return;
        std::shared_ptr<CSubscriptionMgt> manager = m_manager.lock();
        if (!manager) {
            m_state.store(utils::task_state_done);
            return;
        }
        try {
            manager->CheckKeepAlive();
        } catch (...) {
            // A subscriber's failure costs only this look.
        }
        m_dueTime.store(utils::now() + kPeriod);
    }
    int32_t get_state() const override { return m_state.load(); }
    int64_t get_due_time() const override { return m_dueTime.load(); }

private:
    static constexpr int64_t kPeriod = kLookPeriod;
    std::weak_ptr<CSubscriptionMgt> m_manager;
    std::atomic<int32_t> m_state{utils::task_state_cyclic};
    std::atomic<int64_t> m_dueTime;
};

}  // namespace

CSubscriptionMgt::CSubscriptionMgt(std::weak_ptr<ISession> session, std::weak_ptr<IUaClientApplication>)
    : m_session(std::move(session)) {}

CSubscriptionMgt::~CSubscriptionMgt() { utils::TraceDestruction(L"%s", L"CSubscriptionMgt"); }

std::shared_ptr<ISession> CSubscriptionMgt::LockSession() {
    std::shared_ptr<ISession> session = m_session.lock();
    if (!session)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the session no longer exists");
    return session;
}

std::shared_ptr<ISubscription> CSubscriptionMgt::CreateSubscription(const CCreateSubscriptionRequest& request,
                                                                    const std::shared_ptr<ISubscriber>& subscriber) {
    utils::TraceScope scope(L"CSubscriptionMgt::CreateSubscription", utils::TraceTagLibrary);
    const std::shared_ptr<ISession> session = LockSession();
    CCreateSubscriptionRequest sent = request;
    const int64_t asked = utils::now();
    std::shared_ptr<CCreateSubscriptionResponse> response = session->get_SvcSetSubscription()->CreateSubscription(sent);
    MeasureRoundTrip(asked);
    if (IsBad(response->ResponseHeader.ServiceResult))
        throw CStatusCodeException(response->ResponseHeader.ServiceResult);
    auto subscription = utils::create_shared_object<CSubscription>(session);
    subscription->ApplyCreateResponse(request, *response, subscriber);
    subscribe(subscription->SharedFromThis<utils::INotifier>());
    bool watch = false;
    {
        std::lock_guard lock(object_mutex());
        subscription->SetCreatedAtRound(m_roundsStarted);
        m_subscriptions[response->SubscriptionId] = subscription;
        // The server had none; it has this one now: its first request need
        // not wait out the fault.
        if (m_faults.count > 0 && m_faults.status == StatusCodes::BadNoSubscription)
            m_faults.retryAt = 0;
        scope.step(5, L"subscription '%d' created.\n", response->SubscriptionId);
        watch = !m_keepAliveWatched;
        m_keepAliveWatched = true;
    }
    if (watch)
        if (std::shared_ptr<utils::IResourceMgt> resources = utils::resource_mgt())
            resources->schedule_task(std::make_shared<CKeepAliveTask>(WeakFromThis()));
    return subscription;
}

void CSubscriptionMgt::DeleteSubscription(const std::shared_ptr<ISubscription>& subscription) {
    utils::TraceScope scope(L"CSubscriptionMgt::DeleteSubscription", utils::TraceTagLibrary);
    if (!subscription)
        return;
    const uint32_t id = subscription->get_SubscriptionId();
    std::shared_ptr<CSubscription> entry;
    std::shared_ptr<ISvcSetSubscription> set;
    {
        std::lock_guard lock(object_mutex());
        auto found = m_subscriptions.find(id);
        if (found == m_subscriptions.end())
            return;
        entry = found->second;
        m_subscriptions.erase(found);
        CalculatePublishTarget();
        std::shared_ptr<ISession> session = m_session.lock();
        if (session && session->get_SessionState() == SessionStateActivated)
            set = session->get_SvcSetSubscription();
    }
    unsubscribe(entry->SharedFromThis<utils::INotifier>());
    if (!set)
        return;
    CDeleteSubscriptionsRequest request;
    request.SubscriptionIds.push_back(id);
    std::shared_ptr<CDeleteSubscriptionsResponse> response = set->DeleteSubscriptions(request);
    if (IsBad(response->ResponseHeader.ServiceResult))
        throw CStatusCodeException(response->ResponseHeader.ServiceResult);
    const uint32_t result = response->Results.size() == 1 ? response->Results[0].GetCode() : 0;
    scope.step(5, L"subscription '%d' deleted. StatusCode '%s'\n", id, GetStatusCodeText(result));
}

void CSubscriptionMgt::DeleteAllSubscriptions() {
    utils::TraceScope scope(L"CSubscriptionMgt::DeleteAllSubscriptions", utils::TraceTagLibrary);
    const std::vector<std::shared_ptr<CSubscription>> subscriptions = GetSubscriptions();
    if (subscriptions.empty())
        return;
    {
        std::lock_guard lock(object_mutex());
        m_publishTarget = 0;
        m_subscriptions.clear();
    }
    CDeleteSubscriptionsRequest request;
    for (const std::shared_ptr<CSubscription>& subscription : subscriptions) {
        unsubscribe(subscription->SharedFromThis<utils::INotifier>());
        request.SubscriptionIds.push_back(subscription->get_SubscriptionId());
    }
    // A manager that outlived its session can only forget its
    // subscriptions.
    if (std::shared_ptr<ISession> session = m_session.lock())
        session->get_SvcSetSubscription()->DeleteSubscriptions(request);
    scope.step(5, L"'%d' subscriptions deleted.\n", static_cast<int32_t>(request.SubscriptionIds.size()));
}

void CSubscriptionMgt::SubscriptionEndedByServer(uint32_t subscriptionId, uint32_t status) {
    if (std::shared_ptr<CSubscription> subscription = FindSubscription(subscriptionId))
        EndSubscription(subscription, status);
}

bool CSubscriptionMgt::EndSubscription(const std::shared_ptr<CSubscription>& subscription, uint32_t status) {
    utils::TraceScope scope(L"CSubscriptionMgt::EndSubscription", utils::TraceTagLibrary);
    const uint32_t id = subscription->get_SubscriptionId();
    {
        std::lock_guard lock(object_mutex());
        auto found = m_subscriptions.find(id);
        if (found == m_subscriptions.end() || found->second != subscription)
            return false;
        m_subscriptions.erase(found);
        CalculatePublishTarget();
        // The server would refuse them.
        std::erase_if(m_pendingAcknowledgements, [id](const CSubscriptionAcknowledgement& acknowledgement) {
            return acknowledgement.SubscriptionId == id;
        });
    }
    unsubscribe(subscription->SharedFromThis<utils::INotifier>());
    scope.step(1, L"subscription '%d' was ended by the server (%s).\n", id, GetStatusCodeText(status));
    // Its subscriber may make another, and the server may give that one the
    // same id: the end is told only to a subscriber that holds none of it.
    const auto superseded = [manager = WeakFromThis(), id, ended = subscription.get(),
                             subscriber = subscription->Subscriber()] {
        const std::shared_ptr<CSubscriptionMgt> held = manager.lock();
        const std::shared_ptr<CSubscription> holder = held ? held->FindSubscription(id) : nullptr;
        if (!holder || holder.get() == ended)
            return false;
        const std::weak_ptr<ISubscriber> other = holder->Subscriber();
        return !other.owner_before(subscriber) && !subscriber.owner_before(other);
    };
    subscription->End(
        status, [&](const CPublishResponse& answer) { Deliver(subscription, answer, scope); }, superseded);
    return true;
}

void CSubscriptionMgt::EndUnheard(const std::shared_ptr<CSubscription>& subscription) {
    const uint32_t id = subscription->get_SubscriptionId();
    // Deleted before its end is told: its subscriber makes it again only
    // then, so no subscription the server gives this id again meanwhile
    // is deleted in its place. The server may hold it still, answering
    // nothing for it.
    {
        utils::TraceScope scope(L"CSubscriptionMgt::EndUnheard", utils::TraceTagLibrary);
        scope.step(1,
                   L"subscription '%u': quiet for %lld keep-alive times while the server answered the others, its "
                   L"question unanswered: taken as ended.\n",
                   id, static_cast<long long>(CSubscription::kUnconfirmedKeepAlives));
        std::shared_ptr<ISession> session = m_session.lock();
        if (FindSubscription(id) != subscription || !session || session->get_SessionState() != SessionStateActivated)
            return;
        try {
            // Whatever the server answers, it is ended here.
            const ExpectedStatusScope expected([](uint32_t) { return true; });
            CDeleteSubscriptionsRequest request;
            request.SubscriptionIds.push_back(id);
            std::shared_ptr<CDeleteSubscriptionsResponse> response =
                session->get_SvcSetSubscription()->DeleteSubscriptions(request);
            const uint32_t result = response && response->Results.size() == 1 ? response->Results[0].GetCode() : 0;
            scope.step(3, L"subscription '%u' deleted at the server (%s).\n", id, GetStatusCodeText(result));
        } catch (...) {
        }
    }
    EndSubscription(subscription, StatusCodes::BadTimeout);
}

void CSubscriptionMgt::Call(std::function<void()> work) {
    {
        std::lock_guard lock(object_mutex());
        m_calls.push_back(std::move(work));
        if (m_calling)
            return;
        m_calling = true;
    }
    std::shared_ptr<utils::IResourceMgt> resources = utils::resource_mgt();
    if (!resources) {
        std::lock_guard lock(object_mutex());
        m_calls.clear();
        m_calling = false;
        return;
    }
    resources->schedule_task(std::make_shared<COnceTask>([manager = WeakFromThis()] {
        const std::shared_ptr<CSubscriptionMgt> held = manager.lock();
        if (!held)
            return;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(held->object_mutex());
                if (held->m_calls.empty()) {
                    held->m_calling = false;
                    return;
                }
                next = std::move(held->m_calls.front());
                held->m_calls.pop_front();
            }
            try {
                next();
            } catch (...) {
                // A failed call costs only itself.
            }
        }
    }));
}

void CSubscriptionMgt::EndSubscriptionsBefore(uint64_t round, uint32_t status,
                                              const std::function<bool(uint32_t)>& named) {
    std::vector<std::shared_ptr<CSubscription>> ended;
    for (const std::shared_ptr<CSubscription>& subscription : GetSubscriptions())
        if (subscription->CreatedAtRound() < round && named(subscription->get_SubscriptionId()))
            ended.push_back(subscription);
    for (const std::shared_ptr<CSubscription>& subscription : ended)
        EndSubscription(subscription, status);
}

void CSubscriptionMgt::setReconnectMode(bool reconnectMode) {
    utils::TraceScope scope(L"CSubscriptionMgt::setReconnectMode", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    m_reconnectMode = reconnectMode;
}

void CSubscriptionMgt::dispatch_notification_event(const utils::notification_param& param) {
    utils::TraceScope scope(L"CSubscriptionMgt::dispatch_notification_event", utils::TraceTagLibrary);
    if (param.id() == SessionEventId) {
        const auto* event = dynamic_cast<const CSessionEvent*>(&param);
        if (event == nullptr)
            return;
        bool purge = false;
        {
            std::lock_guard lock(object_mutex());
            purge = !m_reconnectMode &&
                    (event->GetState() == SessionStateConnectionLost || event->GetState() == SessionStateClosed);
        }
        if (purge)
            DeleteAllSubscriptions();
    } else if (param.id() == SubscriptionEventId) {
        RefillPublishRequests();
    }
}

std::vector<std::shared_ptr<CSubscription>> CSubscriptionMgt::GetSubscriptions() {
    std::lock_guard lock(object_mutex());
    std::vector<std::shared_ptr<CSubscription>> subscriptions;
    subscriptions.reserve(m_subscriptions.size());
    for (const auto& [id, subscription] : m_subscriptions)
        subscriptions.push_back(subscription);
    return subscriptions;
}

std::shared_ptr<CSubscription> CSubscriptionMgt::FindSubscription(uint32_t subscriptionId) {
    std::lock_guard lock(object_mutex());
    auto found = m_subscriptions.find(subscriptionId);
    return found == m_subscriptions.end() ? nullptr : found->second;
}

int32_t CSubscriptionMgt::GetActiveSubscriptionCount() {
    std::lock_guard lock(object_mutex());
    int32_t active = 0;
    for (const auto& [id, subscription] : m_subscriptions)
        active += subscription->GetMonitoredItemCount() != 0 ? 1 : 0;
    return active;
}

uint32_t CSubscriptionMgt::GetPublishTarget() {
    std::lock_guard lock(object_mutex());
    return m_publishTarget;
}

int32_t CSubscriptionMgt::GetOutstandingPublishCount() {
    std::lock_guard lock(object_mutex());
    return m_outstandingPublishCount;
}

size_t CSubscriptionMgt::GetOpenRoundCount() {
    std::lock_guard lock(object_mutex());
    return m_openRounds.size();
}

uint32_t CSubscriptionMgt::GetPublishMaximum() {
    std::lock_guard lock(object_mutex());
    return m_publishMaximum;
}

void CSubscriptionMgt::CalculatePublishTarget() {
    std::lock_guard lock(object_mutex());
    const int32_t active = GetActiveSubscriptionCount();
    if (active <= 0)
        m_publishTarget = 0;
    else if (m_publishMaximum == 0)
        m_publishTarget = static_cast<uint32_t>(active) + 1;
    else
        m_publishTarget = std::min(static_cast<uint32_t>(active) + 1, m_publishMaximum);
}

bool CSubscriptionMgt::StartPublishTask() {
    std::lock_guard lock(object_mutex());
    return StartPublishTask(m_publishTarget);
}

bool CSubscriptionMgt::StartPublishTask(uint32_t limit, bool fresh) {
    std::lock_guard lock(object_mutex());
    std::shared_ptr<ISession> session = m_session.lock();
    if (!session || session->get_SessionState() != SessionStateActivated ||
        static_cast<uint32_t>(m_outstandingPublishCount) >= limit)
        return false;
    std::shared_ptr<utils::IResourceMgt> resources = utils::resource_mgt();
    if (!resources)
        return false;
    // After a fault the next request waits: a server that refuses at once
    // must not be asked again at once.
    resources->schedule_task(
        std::make_shared<CPublishTask>(WeakFromThis(), std::max(utils::now(), m_faults.retryAt), fresh));
    ++m_outstandingPublishCount;
    return true;
}

void CSubscriptionMgt::RefillPublishRequests() {
    utils::TraceScope scope(L"CSubscriptionMgt::VerifyPulishing", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    CalculatePublishTarget();
    // A session that is not activated posts nothing: the count would never
    // reach the target.
    while (static_cast<uint32_t>(m_outstandingPublishCount) < m_publishTarget) {
        if (!StartPublishTask())
            break;
    }
}

void CSubscriptionMgt::VerifyPulishing() { VerifyPulishing(false); }

struct CSubscriptionMgt::PublishRound {
    explicit PublishRound(bool isFresh) : fresh(isFresh) {}
    const bool fresh;  // a request sent beside others whose answers seem lost
    CPublishRequest request;
    std::shared_ptr<ISession> session;
    std::shared_ptr<ISvcSetSubscription> set;
    // The round's number once its request goes out: until its answer is
    // handed on, a missing message may still come with it.
    uint64_t number = 0;
    std::shared_ptr<CPublishResponse> response;
    bool failed = false;
    uint32_t fault = 0;
};

void CSubscriptionMgt::VerifyPulishing(bool fresh) {
    utils::TraceScope scope(L"CSubscriptionMgt::VerifyPulishing", utils::TraceTagLibrary);
    PublishRound round(fresh);
    // This round's place in the outstanding count is given back once,
    // under the lock, on whichever path the round ends.
    const ExpectedStatusScope ended([&](uint32_t code) { return ExpectedPublishFault(round, code); });
    if (!PreparePublish(round, scope))
        return;
    // What this thread decoded in its earlier rounds and has been
    // delivered since.
    OwnSpentAnswers()->Release();
    SendPublish(round);

    // The server answers the Publish requests it holds oldest first, and
    // the answers of the channel come in that order: once a later request
    // has its answer, the channel ends every earlier one still waiting.
    // Such a request reached the server (which has its acknowledgements),
    // its answer was lost on the way: its messages are asked for again as
    // soon as no other request may bring them.
    const bool lostAnswer = round.fault == StatusCodes::BadRequestCancelledByClient;
    // A round the session's close or loss ended is no fault: the session
    // publishes again once it is activated.
    const bool closing = round.failed && !lostAnswer && EndedWithSession(round, round.fault);
    std::shared_ptr<CSubscription> subscription;
    if (round.response)
        subscription = OnPublishAnswer(round, scope);
    else if (lostAnswer)
        OnPublishAnswerLost(round, scope);
    else if (closing || !round.failed)
        OnPublishSessionClosing(round, scope);
    else if (fresh && round.fault == StatusCodes::BadTimeout)
        OnFreshPublishTimedOut(round, scope);
    else
        OnPublishFault(round, scope);
    if (m_session.lock())
        FillToTarget();
    if (round.response)
        HandOnPublishAnswer(round, subscription, scope);
    if (round.number == 0)
        return;
    {
        std::lock_guard lock(object_mutex());
        m_openRounds.erase(round.number);
    }
    try {
        AskForMissing();
    } catch (...) {
        // A subscriber's failure costs only its message.
    }
}

bool CSubscriptionMgt::ExpectedPublishFault(const PublishRound& round, uint32_t code) {
    // Once this client has deleted its last subscription the server answers
    // the Publish requests it still holds with BadNoSubscription: the end
    // of publishing, no error. The same holds for an answer that our own
    // close of the session brought. A fault that repeats the one of the
    // series under way is counted, not traced again.
    {
        std::lock_guard lock(object_mutex());
        if (code == StatusCodes::BadNoSubscription && m_subscriptions.empty())
            return true;
        if (m_faults.count > 0 && code == m_faults.status)
            return true;
        // A lost answer is told as such, by its round.
        if (code == StatusCodes::BadRequestCancelledByClient)
            return true;
    }
    // The session is closing or lost: told by its own events.
    return EndedWithSession(round, code);
}

bool CSubscriptionMgt::EndedWithSession(const PublishRound& round, uint32_t code) {
    if (!round.session)
        return false;
    if (round.session->get_SessionState() != SessionStateActivated)
        return true;
    const auto client = std::dynamic_pointer_cast<CClientSession>(round.session);
    return client && client->IsEndedByClose(round.request.RequestHeader.AuthenticationToken, code);
}

bool CSubscriptionMgt::PreparePublish(PublishRound& round, utils::TraceScope& scope) {
    try {
        std::lock_guard lock(object_mutex());
        round.session = m_session.lock();
        // Without a subscription nothing is to be published: a Publish
        // sent now would only be refused.
        if (round.session && !m_subscriptions.empty())
            round.set = round.session->get_SvcSetSubscription();
        if (!round.set) {
            --m_outstandingPublishCount;
            return false;
        }
        if (!m_pendingAcknowledgements.empty()) {
            round.request.SubscriptionAcknowledgements.assign(m_pendingAcknowledgements.begin(),
                                                              m_pendingAcknowledgements.end());
            m_pendingAcknowledgements.clear();
        }
    } catch (...) {
        std::lock_guard lock(object_mutex());
        scope.step(0, L"<< Publish Completed, Exception\n");
        --m_outstandingPublishCount;
        return false;
    }
    return true;
}

void CSubscriptionMgt::SendPublish(PublishRound& round) {
    try {
        if (round.session->get_SessionState() != SessionStateActivated)
            return;
        // The server may hold a Publish for a whole keep-alive time before
        // it answers: the request waits that long beyond the call time-out
        // of the configuration.
        if (auto client = std::dynamic_pointer_cast<CClientSession>(round.session)) {
            const int32_t configured = client->GetTimeoutHint<CPublishRequest>();
            // A fresh request reaches a server that holds no other (their
            // answers were lost): a keep-alive answers it within the
            // shortest keep-alive time, and its wait covers that and one
            // interval of the server's timer. Lost too, it gives its place
            // to the next fresh one within that wait: the next quiet period
            // must find its place free, or the values stay frozen that much
            // longer once answers come again. Its time-out closes no
            // channel: the requests sent before it still wait.
            const uint32_t freshWait = round.fresh ? FreshWaitMs() : 0;
            if (freshWait > 0)
                round.request.RequestHeader.TimeoutHint = freshWait;
            else if (configured > 0)
                round.request.RequestHeader.TimeoutHint = PublishWaitMs() + static_cast<uint32_t>(configured);
        }
        // Numbered as close to sending as can be: the server answers in the
        // order the requests reach it.
        {
            std::lock_guard lock(object_mutex());
            round.number = ++m_roundsStarted;
            // The server's silence counts from the time it has requests.
            if (m_openRounds.empty())
                m_watch.Opened(utils::now());
            m_openRounds.insert(round.number);
        }
        round.response = round.set->Publish(round.request);
        // Some servers refuse with a response whose header says so rather
        // than with a ServiceFault: the same refusal.
        if (round.response && IsBad(round.response->ResponseHeader.ServiceResult)) {
            round.failed = true;
            round.fault = round.response->ResponseHeader.ServiceResult;
            round.response.reset();
        }
    } catch (const CStatusCodeException& e) {
        round.failed = true;
        round.fault = e.GetStatusCode();
    } catch (...) {
        round.failed = true;
        round.fault = StatusCodes::BadUnexpectedError;
    }
}

std::shared_ptr<CSubscription> CSubscriptionMgt::OnPublishAnswer(PublishRound& round, utils::TraceScope& scope) {
    std::lock_guard lock(object_mutex());
    --m_outstandingPublishCount;
    m_watch.Answered(utils::now());
    EndFaults(scope);
    return FindSubscription(round.response->SubscriptionId);
}

void CSubscriptionMgt::OnPublishAnswerLost(PublishRound& round, utils::TraceScope& scope) {
    {
        std::lock_guard lock(object_mutex());
        --m_outstandingPublishCount;
    }
    scope.step(1, L"Publish round %u: its answer was lost, a later request's came.\n",
               static_cast<uint32_t>(round.number));
}

void CSubscriptionMgt::OnPublishSessionClosing(PublishRound& round, utils::TraceScope& scope) {
    {
        std::lock_guard lock(object_mutex());
        --m_outstandingPublishCount;
        if (round.failed) {
            if (round.fault != StatusCodes::BadTimeout)
                m_watch.Faulted(utils::now());
            scope.step(2, L"Publish round %u ended with the session (%s).\n", static_cast<uint32_t>(round.number),
                       GetStatusCodeText(round.fault));
        }
        GiveBackFailedRound(round);
    }
    EndUnpublished(round);
}

void CSubscriptionMgt::OnFreshPublishTimedOut(PublishRound& round, utils::TraceScope& scope) {
    {
        std::lock_guard lock(object_mutex());
        --m_outstandingPublishCount;
        // Its answer was lost as well: another goes in its place (below), no
        // fault wait.
        scope.step(2, L"Publish round %u: the fresh request's answer was lost too.\n",
                   static_cast<uint32_t>(round.number));
        GiveBackFailedRound(round);
    }
    // A server that answered other calls meanwhile gets the next fresh
    // request now, in the place of this one.
    RenewPublishRequests(utils::now(), true);
}

void CSubscriptionMgt::OnPublishFault(PublishRound& round, utils::TraceScope& scope) {
    {
        std::lock_guard lock(object_mutex());
        --m_outstandingPublishCount;
        if (round.fault != StatusCodes::BadTimeout)
            m_watch.Faulted(utils::now());
        BeginFault(round.fault, scope);
        GiveBackFailedRound(round);
    }
    EndUnpublished(round);
}

void CSubscriptionMgt::GiveBackFailedRound(const PublishRound& round) {
    std::lock_guard lock(object_mutex());
    // What the server never took in goes with the next request.
    RestoreAcknowledgements(round.request.SubscriptionAcknowledgements);
    if (round.fault == StatusCodes::BadTooManyPublishRequests) {
        m_publishMaximum = static_cast<uint32_t>(std::max(m_outstandingPublishCount, 0));
        CalculatePublishTarget();
    }
}

void CSubscriptionMgt::EndUnpublished(const PublishRound& round) {
    // The server holds none of the subscriptions this request was sent for.
    if (round.fault == StatusCodes::BadNoSubscription && round.number != 0)
        EndSubscriptionsBefore(round.number, StatusCodes::BadNoSubscription, [](uint32_t) { return true; });
}

void CSubscriptionMgt::HandOnPublishAnswer(PublishRound& round, const std::shared_ptr<CSubscription>& subscription,
                                           utils::TraceScope& scope) {
    try {
        EndRefusedAcknowledged(round.request, *round.response, round.number);
        if (subscription) {
            const std::shared_ptr<const CPublishResponse> handed = HandOnAnswer(std::move(round.response));
            // A message missing before this one can only come with a request
            // sent before this one.
            Dispatch(subscription, *handed, handed, round.number - 1);
        }
    } catch (...) {
        // An answer that cannot be handled costs only itself: the server
        // answered, publishing goes on.
        scope.step(0, L"<< Publish Completed, Exception\n");
    }
}

void CSubscriptionMgt::FillToTarget() {
    std::lock_guard lock(object_mutex());
    while (static_cast<uint32_t>(m_outstandingPublishCount) < m_publishTarget) {
        if (!StartPublishTask())
            break;
    }
}

void CSubscriptionMgt::BeginFault(uint32_t status, utils::TraceScope& scope) {
    std::lock_guard lock(object_mutex());
    auto [base, longest] = Reckon();
    if (base == 0)
        base = kFaultDelayWithoutInterval;
    const int64_t most = std::max(base, longest);
    if (m_faults.count > 0 && status != m_faults.status)
        TraceRepeatedFaults(scope);
    m_faults.delay = m_faults.count == 0 ? base : std::min(most, m_faults.delay * 2);
    m_faults.retryAt = utils::now() + m_faults.delay;
    if (m_faults.count == 0 || status != m_faults.status) {
        scope.step(0, L"<< Publish Completed, Exception\n");
        scope.step(0, L"Publish failed (%s): the next request waits %u ms.\n", GetStatusCodeText(status),
                   static_cast<uint32_t>(m_faults.delay / utils::TicksPerMillisecond));
        m_faults.repeated = 0;
    } else {
        ++m_faults.repeated;
    }
    m_faults.status = status;
    ++m_faults.count;
}

std::pair<int64_t, int64_t> CSubscriptionMgt::Reckon() {
    std::lock_guard lock(object_mutex());
    // With none held (the server ended them, and they are being made
    // again), the faults are reckoned from those just held.
    if (m_subscriptions.empty())
        return m_reckoned;
    int64_t base = 0;
    int64_t longest = 0;
    for (const auto& [id, subscription] : m_subscriptions) {
        const int64_t interval = subscription->PublishingIntervalTicks();
        if (interval > 0 && (base == 0 || interval < base))
            base = interval;
        longest = std::max(longest, subscription->KeepAliveCountTicks());
    }
    m_reckoned = {base, longest};
    return m_reckoned;
}

void CSubscriptionMgt::MeasureRoundTrip(int64_t asked) {
    const int64_t answered = utils::now();
    std::lock_guard lock(object_mutex());
    m_watch.RoundTrip(asked, answered);
}

uint32_t CSubscriptionMgt::LongestSilenceMs() {
    std::lock_guard lock(object_mutex());
    if (m_subscriptions.empty())
        return 0;
    // A fault's wait is at most the longest keep-alive time (at least the
    // shortest interval). When every answer is lost the server holds no
    // request until the fresh one: the quiet period is at most twice a
    // keep-alive time (the margin is at most one, or the keep-alive task's
    // period if longer) and is looked at once per look of the keep-alive task.
    const auto [base, longest] = Reckon();
    const int64_t most = std::max({base, 2 * longest, longest + kLookPeriod}) + kLookPeriod;
    return static_cast<uint32_t>((most + utils::TicksPerMillisecond - 1) / utils::TicksPerMillisecond);
}

void CSubscriptionMgt::EndFaults(utils::TraceScope& scope) {
    std::lock_guard lock(object_mutex());
    if (m_faults.count == 0)
        return;
    TraceRepeatedFaults(scope);
    m_faults = Faults{};
}

void CSubscriptionMgt::TraceRepeatedFaults(utils::TraceScope& scope) {
    if (m_faults.repeated > 0)
        scope.step(0, L"Publish failed %u times more (%s).\n", m_faults.repeated, GetStatusCodeText(m_faults.status));
    m_faults.repeated = 0;
}

void CSubscriptionMgt::RestoreAcknowledgements(const CEncodeableArray<CSubscriptionAcknowledgement>& sent) {
    std::lock_guard lock(object_mutex());
    std::vector<CSubscriptionAcknowledgement> restored;
    const auto same = [](const CSubscriptionAcknowledgement& a, const CSubscriptionAcknowledgement& b) {
        return a.SubscriptionId == b.SubscriptionId && a.SequenceNumber == b.SequenceNumber;
    };
    for (const CSubscriptionAcknowledgement& acknowledgement : sent) {
        // One of a subscription the server ended would only be refused.
        if (m_subscriptions.count(acknowledgement.SubscriptionId) == 0)
            continue;
        if (std::any_of(m_pendingAcknowledgements.begin(), m_pendingAcknowledgements.end(),
                        [&](const CSubscriptionAcknowledgement& pending) { return same(pending, acknowledgement); }))
            continue;
        restored.push_back(acknowledgement);
    }
    m_pendingAcknowledgements.insert(m_pendingAcknowledgements.begin(), restored.begin(), restored.end());
}

void CSubscriptionMgt::EndRefusedAcknowledged(const CPublishRequest& request, const CPublishResponse& response,
                                              uint64_t round) {
    const auto& acknowledgements = request.SubscriptionAcknowledgements;
    const auto& results = response.Results;
    if (static_cast<size_t>(results.size()) != static_cast<size_t>(acknowledgements.size()))
        return;
    std::set<uint32_t> refused;
    for (size_t i = 0; i < static_cast<size_t>(results.size()); ++i)
        if (results[i].GetCode() == StatusCodes::BadSubscriptionIdInvalid)
            refused.insert(acknowledgements[i].SubscriptionId);
    if (!refused.empty())
        EndSubscriptionsBefore(round, StatusCodes::BadSubscriptionIdInvalid,
                               [&](uint32_t id) { return refused.count(id) != 0; });
}

void CSubscriptionMgt::QueueAcknowledgements(uint32_t subscriptionId, uint32_t sequenceNumber) {
    CSubscriptionAcknowledgement acknowledgement;
    acknowledgement.SubscriptionId = subscriptionId;
    acknowledgement.SequenceNumber = sequenceNumber;
    std::lock_guard lock(object_mutex());
    m_pendingAcknowledgements.push_back(acknowledgement);
}

void CSubscriptionMgt::HandlePublishResonse(const CPublishResponse& response) {
    utils::TraceScope scope(L"CSubscriptionMgt::HandlePublishResonse", utils::TraceTagLibrary);
    // The news of a subscription no longer known was no other's.
    // Outside a publish round nothing is asked for again: the next round's
    // end sees to it.
    if (std::shared_ptr<CSubscription> subscription = FindSubscription(response.SubscriptionId)) {
        uint64_t started = 0;
        {
            std::lock_guard lock(object_mutex());
            started = m_roundsStarted;
        }
        // Any request out may bring what it shows missing.
        Dispatch(subscription, response, nullptr, started);
    }
}

void CSubscriptionMgt::AskForMissing() {
    uint64_t lowestOpen = 0;
    {
        std::lock_guard lock(object_mutex());
        lowestOpen = m_openRounds.empty() ? m_roundsStarted + 1 : *m_openRounds.begin();
    }
    for (const std::shared_ptr<CSubscription>& subscription : GetSubscriptions()) {
        // In runs of numbers that follow one another: a server that cannot
        // send one again has lost the messages after it in the run as well
        // (a message is kept for Republish as long as those after it).
        const std::vector<uint32_t> missing = subscription->TakeMissingToAsk(lowestOpen);
        bool ended = false;
        for (size_t first = 0, end = 0; first < missing.size() && !ended; first = end) {
            end = first + 1;
            while (end < missing.size() && missing[end] == After(missing[end - 1]))
                ++end;
            for (size_t i = first; i < end; ++i) {
                const RepublishOutcome outcome = Republish(subscription, missing[i]);
                ended = outcome == RepublishOutcome::Ended;
                if (ended)
                    break;
                // A number that came meanwhile says nothing of the rest:
                // the next one is asked for.
                if (outcome == RepublishOutcome::Failed &&
                    subscription->GiveUpMissing(missing[i], missing[end - 1], [&](const CPublishResponse& answer) {
                        utils::TraceScope scope(L"CSubscriptionMgt::Republish", utils::TraceTagLibrary);
                        Deliver(subscription, answer, scope);
                    }))
                    break;
            }
        }
    }
}

CSubscriptionMgt::RepublishOutcome CSubscriptionMgt::Republish(const std::shared_ptr<CSubscription>& subscription,
                                                               uint32_t sequenceNumber, uint32_t* status) {
    utils::TraceScope scope(L"CSubscriptionMgt::Republish", utils::TraceTagLibrary);
    // The answers a server may give (Republish is optional), and a time-out:
    // said below in one line, no exception's.
    const ExpectedStatusScope expected([](uint32_t code) {
        return code == StatusCodes::BadMessageNotAvailable || code == StatusCodes::BadTimeout ||
               code == StatusCodes::BadServiceUnsupported || code == StatusCodes::BadNotImplemented ||
               code == StatusCodes::BadSubscriptionIdInvalid;
    });
    const uint32_t id = subscription->get_SubscriptionId();
    std::shared_ptr<CPublishResponse> message;
    uint32_t failure = StatusCodes::BadMessageNotAvailable;
    try {
        std::shared_ptr<ISession> session = m_session.lock();
        if (session && session->get_SessionState() == SessionStateActivated) {
            CRepublishRequest request;
            request.SubscriptionId = id;
            request.RetransmitSequenceNumber = sequenceNumber;
            const int64_t asked = utils::now();
            std::shared_ptr<CRepublishResponse> response = session->get_SvcSetSubscription()->Republish(request);
            MeasureRoundTrip(asked);
            // A message other than the one asked for, or one without
            // notifications, cannot take its place.
            if (IsBad(response->ResponseHeader.ServiceResult)) {
                failure = response->ResponseHeader.ServiceResult;
            } else if (response->NotificationMessage.SequenceNumber == sequenceNumber &&
                       response->NotificationMessage.NotificationData.size() > 0) {
                message = std::make_shared<CPublishResponse>();
                message->ResponseHeader = response->ResponseHeader;
                message->SubscriptionId = id;
                message->NotificationMessage = std::move(response->NotificationMessage);
            }
        } else {
            failure = StatusCodes::BadSessionNotActivated;
        }
    } catch (const CStatusCodeException& e) {
        failure = e.GetStatusCode();
    } catch (...) {
        failure = StatusCodes::BadUnexpectedError;
    }
    const std::function<void(const CPublishResponse&)> deliver = [&](const CPublishResponse& answer) {
        Deliver(subscription, answer, scope);
    };
    if (status != nullptr)
        *status = message ? 0 : failure;
    if (failure == StatusCodes::BadSubscriptionIdInvalid) {
        EndSubscription(subscription, failure);
        return RepublishOutcome::Ended;
    }
    if (!message) {
        // A question's answer is told by the question.
        if (status == nullptr)
            scope.step(1, L"subscription '%d': the server could not send message %u again (%s).\n", id, sequenceNumber,
                       GetStatusCodeText(failure));
        return RepublishOutcome::Failed;
    }
    scope.step(2, L"subscription '%d': message %u came again.\n", id, sequenceNumber);
    subscription->DeliverRepublished(message, deliver,
                                     [this, id](uint32_t received) { QueueAcknowledgements(id, received); });
    return RepublishOutcome::Came;
}

void CSubscriptionMgt::CheckKeepAlive() {
    std::shared_ptr<ISession> session = m_session.lock();
    // A session that is not activated is announced as such; its
    // subscriptions are not the news.
    if (!session || session->get_SessionState() != SessionStateActivated)
        return;
    const int64_t now = utils::now();
    utils::TraceScope scope(L"CSubscriptionMgt::HandlePublishResonse", utils::TraceTagLibrary);
    bool requestsAtServer = false;
    bool answered = false;
    int64_t margin = 0;
    {
        std::lock_guard lock(object_mutex());
        requestsAtServer = !m_openRounds.empty();
        answered = m_watch.AnsweredSinceLook();
        margin = m_watch.Margin();
    }
    // Nothing here waits for the server: each question, and each end the
    // watch decides, is a call of its own, so that every subscription's
    // silence is told at its time whatever the server leaves unanswered.
    for (const std::shared_ptr<CSubscription>& subscription : GetSubscriptions()) {
        switch (subscription->CheckKeepAlive(now, requestsAtServer, answered, margin)) {
            case CSubscription::Watch::Ask:
                Call([self = SharedFromThis(), subscription] { self->AskWhetherHeld(subscription); });
                break;
            case CSubscription::Watch::End:
                Call([self = SharedFromThis(), subscription] { self->EndUnheard(subscription); });
                break;
            case CSubscription::Watch::Quiet:
                break;
        }
        subscription->CheckMissing(now, [&](const CPublishResponse& answer) { Deliver(subscription, answer, scope); });
    }
    RenewPublishRequests(now);
}

void CSubscriptionMgt::AskWhetherHeld(const std::shared_ptr<CSubscription>& subscription) {
    const uint32_t next = subscription->NextSequenceNumber();
    uint32_t status = 0;
    // BadSubscriptionIdInvalid ends it there; a message that came, or
    // BadMessageNotAvailable, says the server still holds it; any other
    // answer, or none, says nothing.
    const RepublishOutcome outcome = Republish(subscription, next, &status);
    if (outcome == RepublishOutcome::Ended)
        return;
    const bool held = outcome == RepublishOutcome::Came || status == StatusCodes::BadMessageNotAvailable;
    utils::TraceScope scope(L"CSubscriptionMgt::AskWhetherHeld", utils::TraceTagLibrary);
    scope.step(2, L"subscription '%u' was quiet beyond its keep-alive time; asked for message %u: %s.\n",
               subscription->get_SubscriptionId(), next,
               outcome == RepublishOutcome::Came ? L"it came" : GetStatusCodeText(status));
    subscription->QuestionAnswered(held);
}

void CSubscriptionMgt::RenewPublishRequests(int64_t now, bool timedOut) {
    int64_t heardAt = 0;
    if (const std::shared_ptr<ISession> session = m_session.lock())
        heardAt = session->GetLastAnswerTime();
    std::lock_guard lock(object_mutex());
    const CPublishWatch::Figures figures = WatchFigures(heardAt);
    const bool due = timedOut ? m_watch.TimedOut(now, figures) : m_watch.Look(now, figures);
    if (!due || !StartPublishTask(m_publishTarget + 1, true))
        return;
    m_watch.Sent(now, figures);
    utils::TraceScope scope(L"CSubscriptionMgt::RenewPublishRequests", utils::TraceTagLibrary);
    scope.step(2, L"no Publish answer for %u ms: a fresh request goes out.\n",
               static_cast<uint32_t>((now - m_watch.LastAnswerAt()) / utils::TicksPerMillisecond));
}

CPublishWatch::Figures CSubscriptionMgt::WatchFigures(int64_t heardAt) {
    std::lock_guard lock(object_mutex());
    CPublishWatch::Figures figures;
    figures.heardAt = heardAt;
    figures.roundsOpen = !m_openRounds.empty() && m_publishTarget != 0;
    if (!figures.roundsOpen)
        return figures;
    for (const auto& [id, subscription] : m_subscriptions) {
        if (subscription->GetMonitoredItemCount() == 0)
            continue;
        const int64_t keepAlive = subscription->KeepAliveCountTicks();
        if (keepAlive > 0 && (figures.shortest == 0 || keepAlive < figures.shortest)) {
            figures.shortest = keepAlive;
            figures.margin = subscription->WatchMargin(m_watch.Margin());
        }
        figures.longest = std::max(figures.longest, keepAlive);
    }
    return figures;
}

uint32_t CSubscriptionMgt::FreshWaitMs() {
    int64_t shortest = 0;
    int64_t interval = 0;
    for (const std::shared_ptr<CSubscription>& subscription : GetSubscriptions()) {
        const int64_t keepAlive = subscription->KeepAliveCountTicks();
        if (subscription->GetMonitoredItemCount() != 0 && keepAlive > 0 && (shortest == 0 || keepAlive < shortest)) {
            shortest = keepAlive;
            interval = subscription->PublishingIntervalTicks();
        }
    }
    return static_cast<uint32_t>((shortest + interval) / utils::TicksPerMillisecond);
}

uint32_t CSubscriptionMgt::PublishWaitMs() {
    int64_t longest = 0;
    for (const std::shared_ptr<CSubscription>& subscription : GetSubscriptions())
        longest = std::max(longest, subscription->KeepAliveTime());
    return static_cast<uint32_t>(longest / utils::TicksPerMillisecond);
}

void CSubscriptionMgt::Deliver(const std::shared_ptr<CSubscription>& subscription, const CPublishResponse& answer,
                               utils::TraceScope& scope) {
    const BuiltInArray<CExtensionObject>& data = answer.NotificationMessage.NotificationData;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i].IsEmpty()) {
            scope.step(2, L"NotificationData[%d] is empty.\n", static_cast<int32_t>(i));
            continue;
        }
        const std::shared_ptr<IEncodeable> body = data[i].GetEncodeable();
        if (!body)
            ThrowInvalidType();
        const uint32_t typeId = body->GetEncodeableType()->TypeId;
        if (typeId == kDataChangeNotification)
            subscription->OnPublishedDataChange(dynamic_cast<const CDataChangeNotification&>(*body),
                                                answer.NotificationMessage.PublishTime);
        else if (typeId == kEventNotificationList)
            subscription->OnEventNotification(dynamic_cast<const CEventNotificationList&>(*body));
        else if (const auto* change = dynamic_cast<const CStatusChangeNotification*>(body.get());
                 change != nullptr &&
                 (IsBad(change->Status) || change->Status == StatusCodes::GoodSubscriptionTransferred))
            // The server tells the subscription's end (BadTimeout: its
            // lifetime ran out; GoodSubscriptionTransferred: another session
            // took it), after what came before it.
            EndSubscription(subscription, change->Status);
    }
}

void CSubscriptionMgt::Dispatch(const std::shared_ptr<CSubscription>& subscription, const CPublishResponse& response,
                                const std::shared_ptr<const CPublishResponse>& shared, uint64_t round) {
    utils::TraceScope scope(L"CSubscriptionMgt::HandlePublishResonse", utils::TraceTagLibrary);
    subscription->OnPublishAnswer();
    const std::function<void(const CPublishResponse&)> deliver = [&](const CPublishResponse& answer) {
        Deliver(subscription, answer, scope);
    };
    const uint32_t id = response.SubscriptionId;
    const CSubscription::Received received = [this, id](uint32_t sequence) { QueueAcknowledgements(id, sequence); };
    if (shared)
        subscription->DeliverInOrder(shared, deliver, round, received);
    else
        subscription->DeliverInOrder(response, deliver, round, received);
}

}  // namespace Opc::Ua::Sdk::Client
