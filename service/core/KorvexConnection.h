// The service's connection object: one per host connection the channel
// registers with the provider. It activates an OPC UA session for the
// connection text, keeps the host variables registered on it, runs one-time
// reads and writes as scheduler tasks and reports through its
// IConnectionCallback connection point. The "$A$" variable carries the alarm
// telegrams of the host's alarm component.
//
// CConnection's code: KorvexConnection.cpp (session, variables, callbacks)
// and KorvexConnectionReadWrite.cpp (the OPC UA calls of one-time reads and
// writes).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "framework/Notifier.h"
#include "framework/SharedComObject.h"
#include "framework/Task.h"
#include "platform/atl/Atl.h"
#include "platform/com/Remote.h"
#include "service/core/ObjectMutex.h"
#include "service/core/TelegramLane.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/NodeId.h"

namespace utils {
class TraceScope;
}

namespace Opc::Ua::Sdk::Client {
class CSessionEvent;
class ISession;
class ISvcSetAttribute;
class ISvcSetMethod;
}  // namespace Opc::Ua::Sdk::Client

namespace OPCUAQDX {
class Telegram;
}

namespace Opc::Ua {
class CEndpointDescription;
class CServerUntrustedException;
}  // namespace Opc::Ua

class QvConnectionMapper;

namespace QvDAS {

using namespace Ottwyn;

class CConnection;
class CWatchdog;
class IAlarmManager;
class CDataSubscription;
class CSubscription;

// Keeps a COM object of the service from being destroyed while a task
// works on it. The object's count is COM's: a weak reference alone cannot
// hold it, so a task counts itself in while it uses the object, and the
// object's FinalRelease marks it gone and waits until every user of
// another thread has left. Users never exclude each other: a call that
// waits on a server delays no data change, state report or other call.
class CLifetimeGuard {
public:
    // False once the object is gone.
    bool Enter();
    void Leave();
    // No user enters from here on; returns once the users of other threads
    // have left (the calling thread's own uses, further up its stack, stay).
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_alive = true;
    std::vector<std::thread::id> m_users;
};

// One use of a guarded object, left when the hold ends or is reset.
class CLifetimeHold {
public:
    CLifetimeHold() = default;
    ~CLifetimeHold() { reset(); }
    CLifetimeHold(const CLifetimeHold&) = delete;
    CLifetimeHold& operator=(const CLifetimeHold&) = delete;

    bool Enter(const std::shared_ptr<CLifetimeGuard>& guard) {
        reset();
        if (!guard || !guard->Enter())
            return false;
        m_guard = guard;
        return true;
    }
    void reset() {
        if (m_guard)
            std::exchange(m_guard, nullptr)->Leave();
    }

private:
    std::shared_ptr<CLifetimeGuard> m_guard;
};

// The object while it lives, `hold` then keeping it from being released.
template <class T>
std::shared_ptr<T> LockWhileAlive(const std::weak_ptr<T>& object, const std::shared_ptr<CLifetimeGuard>& guard,
                                  CLifetimeHold& hold) {
    if (!hold.Enter(guard))
        return {};
    std::shared_ptr<T> alive = object.lock();
    if (!alive)
        hold.reset();
    return alive;
}

// The period in which a lost session tries to reconnect (ms).
inline constexpr uint32_t SessionReconnectPeriodMs = 15000;

// A task of the scheduler with its state (0 done, 1 once, 2 cyclic) and due
// time (a point of utils::now(), 0 at once).
class CScheduledTask : public utils::scheduled_task {
public:
    explicit CScheduledTask(int32_t state) : m_state(state) {}
    int32_t get_state() const override { return m_state; }
    int64_t get_due_time() const override { return m_dueTime; }
    virtual void Execute() = 0;
    void operator()() override { Execute(); }
    void Stop() { m_state = utils::task_state_done; }

    std::shared_ptr<CConnection> LockConnection(CLifetimeHold& hold) {
        return LockWhileAlive(m_pConnection, m_guard, hold);
    }

    // Set once, before the task is shared with another thread (the
    // scheduler, the open requests); read without a lock from then on.
    std::weak_ptr<CConnection> m_pConnection;
    std::shared_ptr<CLifetimeGuard> m_guard;

protected:
    std::atomic<int32_t> m_state;
    std::atomic<int64_t> m_dueTime{0};
};

// One host tag registered on a connection. A plain record made with
// std::make_shared: a connection holds one per host tag, so it carries no
// lock or self reference of its own.
class CVariable {
public:
    CVariable() = default;

    // Takes the tag address: "$A$" at the start marks the telegram variable
    // (nothing else is parsed); otherwise the address and its item name.
    // The address is kept (as UTF-8) for the trace only.
    bool ParseAddress(std::wstring_view address);
    // "<ns> : <id>" of ServerNodeId, then " : [i,j]" for an element.
    std::wstring ToString() const;
    // The OPC UA index range of the element ("2,5"); empty for a whole value.
    std::wstring IndexRangeText() const;
    // The node id with the server's namespace index (65535 until mapped).
    Opc::Ua::CNodeId ServerNodeId() const;

    std::string m_address;  // UTF-8
    Opc::Ua::CNodeId m_nodeId;
    std::vector<uint32_t> m_indices;
    DWORD m_dwHandle = 0;
    // Written by every mapping (a failed one too) while other threads read
    // the tag's node id for their calls.
    std::atomic<uint16_t> m_serverNamespaceIndex{0xFFFF};
    std::atomic<bool> m_bValid{false};
    std::atomic<bool> m_bNamespaceResolved{false};
    bool m_bTelegram = false;

    // Why the tag's namespace has no number on the server; empty once it
    // has one. Set by the mapping, read by every thread that answers the
    // tag: each failed result carries it to the channel.
    std::wstring NamespaceReason() const;
    void SetNamespaceReason(std::wstring reason);

private:
    std::atomic<std::shared_ptr<const std::wstring>> m_namespaceReason;
};

// Puts the tag's namespace reason into a failed result, as the text the
// channel names the failure with.
void AttachNamespaceReason(const CVariable& variable, tagVARIABLERESULT& result);

using VariableList = std::vector<std::shared_ptr<CVariable>>;

// A one-time read or write of the channel. The channel is owed one
// completion for it: the task's own, or a failed one when korvex stops
// before the task has answered (FailOpenRequests).
class CRequestTask : public CScheduledTask {
public:
    // The lane of the connection's queue a task waits in (CRequestQueue).
    enum class Lane {
        Values,   // the channel's one-time reads and writes
        Methods,  // the alarm side's acknowledges
        Refresh,  // the alarm side's condition refreshes
    };

    explicit CRequestTask(bool write, Lane lane = Lane::Values)
        : CScheduledTask(utils::task_state_once), m_write(write), m_lane(lane) {}
    void Execute() override;
    // What the task asks of its server, while it holds its place in the
    // queue: the read or the write.
    virtual void Serve(CConnection& connection);
    // True for the one caller that gives the completion.
    bool Claim() { return !m_answered.exchange(true); }
    bool Answered() const { return m_answered; }

    const bool m_write;
    const Lane m_lane;
    // Set once its connection closes or korvex's stop begins while the
    // request is open: a failure from then on is that end cutting it off
    // (its session closing, its server no longer waited for), not a fault.
    std::atomic<bool> m_bCutOff{false};
    // Set as its service call is handed to the session: from then on a
    // failure without the server's answer leaves the outcome unknown.
    std::atomic<bool> m_bSent{false};
    VariableList m_variables;
    std::vector<Opc::Ua::CDataValue> m_values;  // the write's, one per variable
    DWORD m_dwTransactionId = 0;

private:
    std::atomic<bool> m_answered{false};
};

// A task of the alarm side whose work waits on the server's methods (an
// acknowledge, a refresh): it takes its place in a lane of the connection's
// queue of its own, so that a flood of them on a stalled server holds no
// more pool threads than the lane's bound and never holds up the
// connection's reads and writes. Nobody is owed a read or write completion
// for it (no open request).
class CQueuedCallTask final : public CRequestTask {
public:
    CQueuedCallTask(std::shared_ptr<utils::scheduled_task> work, Lane lane)
        : CRequestTask(false, lane), m_work(std::move(work)) {}
    void Serve(CConnection&) override { (*m_work)(); }

private:
    const std::shared_ptr<utils::scheduled_task> m_work;
};

// The one-time reads and writes of one connection, and the alarm side's
// method calls, on their way to the pool, each kind in a lane of its own
// so that none waits behind another kind's calls to a slow server:
// - the reads and writes: at most `limit` run at once; the writes one after
//   another in the order the channel issued them (each reaches the server
//   only after the one before has been answered or failed), the reads
//   beside them;
// - the acknowledges: at most `limit` run at once, started in issue order;
// - the condition refreshes: one at a time, in issue order, so that a host
//   refresh asked during a flood of acknowledges waits for no acknowledge.
// What cannot start yet waits in its lane in issue order, holding no
// thread. So one connection's calls hold at most 2 * limit + 1 pool
// threads (KorvexCallsPerSession, which sizes the pool).
class CRequestQueue {
public:
    static constexpr uint32_t DefaultLimit = 4;
    static constexpr uint32_t RefreshesAtOnce = 1;

    // A limit below 2 is taken as 2: a write that waits never keeps the
    // reads from running.
    void SetLimit(uint32_t limit);
    uint32_t Limit();
    // Queues the request; returns those that may start now, in order.
    std::vector<std::shared_ptr<CRequestTask>> Add(const std::shared_ptr<CRequestTask>& request);
    // A started request has ended; returns those that may start now.
    std::vector<std::shared_ptr<CRequestTask>> Done(const CRequestTask& request);
    // Takes out every request that has not started.
    std::vector<std::shared_ptr<CRequestTask>> TakeWaiting();
    // Those started and not ended: in every lane, or in one.
    size_t Running();
    size_t Running(CRequestTask::Lane lane);

private:
    struct LaneState {
        std::deque<std::shared_ptr<CRequestTask>> waiting;
        uint32_t running = 0;
    };
    static constexpr size_t kLanes = 3;

    std::vector<std::shared_ptr<CRequestTask>> StartNext();
    void StartNext(CRequestTask::Lane lane, std::vector<std::shared_ptr<CRequestTask>>& ready);
    LaneState& StateOf(CRequestTask::Lane lane) { return m_lanes[static_cast<size_t>(lane)]; }

    std::mutex m_mutex;
    LaneState m_lanes[kLanes];
    uint32_t m_limit = DefaultLimit;
    bool m_writing = false;
};

// At korvex's stop: every read and write scheduled and not yet answered is
// completed as failed (each item E_FAIL), so the channel waits for none
// of them. Waits for a request that is running to give its own answer.
void FailOpenRequests();

template <class T>
class CProxy_IConnectionCallback : public ATL::IConnectionPointImpl<T, &IID_IConnectionCallback> {};

class CConnection
    : public utils::tshared_com_object<CConnection, IConnection, utils::_Ref_count_fake<CConnection>, CObjectMutex>,
      public utils::tobserver<CConnection>,
      public ATL::IConnectionPointContainerImpl<CConnection>,
      public CProxy_IConnectionCallback<CConnection>,
      public IConnection,
      public IConnectionAttributes {
public:
    CConnection();
    ~CConnection();

    BEGIN_COM_MAP(CConnection)
    COM_INTERFACE_ENTRY(IConnectionAttributes)
    COM_INTERFACE_ENTRY(IConnection)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CConnection)
    CONNECTION_POINT_ENTRY(IID_IConnectionCallback)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    // Sessions reach the connection through a relay that holds the
    // connection's lifetime guard while it dispatches: a notification
    // already under way when the channel releases the connection either
    // finishes before the object goes or finds it gone.
    bool subscribe(const std::shared_ptr<utils::INotifier>& notifier) override;
    bool unsubscribe(const std::shared_ptr<utils::INotifier>& notifier) override;

    // IConnection
    STDMETHOD(RegisterVariables)(DWORD dwVarCount, tagVARIABLEIDENTIFIER* pVarID, HRESULT** ppErrors) override;
    STDMETHOD(UnregisterVariables)(DWORD dwVarCount, DWORD* pdwClientHandle, HRESULT** ppErrors) override;
    STDMETHOD(AddCyclicRead)
    (DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle, DWORD dwTransactionId, HRESULT** ppErrors) override;
    STDMETHOD(GetState)(ConnectionState* pConnState) override;
    STDMETHOD(ReadAsync)(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwTransactionId, HRESULT** ppErrors) override;
    STDMETHOD(RemoveCyclicRead)
    (DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle, HRESULT** ppErrors) override;
    STDMETHOD(WriteAsync)
    (DWORD dwVarCount, DWORD* pdwClientHandle, tagITEMVQT* pItemVQT, DWORD dwTransactionId,
     HRESULT** ppErrors) override;
    // IConnectionAttributes
    STDMETHOD(QueryAttributes)(DWORD dwCount, DWORD* pdwAttributeIDs, VARIANT* pVarResult, HRESULT** ppErrors) override;

    // Set by the provider at registration, before activation, on the
    // thread serving the host's call.
    void SetRegistration(const std::wstring& text, DWORD id, const std::shared_ptr<CWatchdog>& watchdog);
    DWORD GetConnectionId() const { return m_connectionId; }
    // The host process that registered the connection (com::CallOrigin).
    pid_t Origin();
    std::wstring GetConnectionText();
    // The URL of the text and ",..."; never the user or the password.
    std::wstring DisplayText();

    // The computer's name in place of the first "localhost" of the URL.
    static std::wstring ReplaceLocalhost(const std::wstring& url);
    // The endpoint of the text's mode and policy whose URL starts with the
    // text's URL (letter case ignored), the first such; with mode 0 the one
    // of the highest security level. Throws std::runtime_error "No server
    // endpoint was found." when none fits.
    static std::shared_ptr<Opc::Ua::CEndpointDescription> SelectEndpoint(
        const std::vector<Opc::Ua::CEndpointDescription>& endpoints, const QvConnectionMapper& mapper);

    // True when the endpoint of the last activation belongs to the host's
    // own local OPC UA server, whose alarms the host already has: the alarm
    // side keeps them out of its telegrams.
    bool IsOwnLocalServer() const { return m_bOwnLocalServer; }
    // What a user of another component enters (CLifetimeHold) while it works
    // on the connection, so that the final release waits for it.
    const std::shared_ptr<CLifetimeGuard>& LifetimeGuard() const { return m_lifetime; }

    // Activation: one attempt, retried every 10 s by a task on failure.
    bool TryToActivate();
    // What the user is told of a failed activation: the reason in words
    // (untrusted certificate with the file of its rejected copy, server not
    // reachable, no matching endpoint, identity refused) with the status's
    // name.
    std::wstring ActivationFailure(uint32_t status, const std::string& detail,
                                   const Opc::Ua::CServerUntrustedException* untrusted);
    void Activate();
    void Deactivate();
    void DisconnectClient();
    void dispatch_notification_event(const utils::notification_param& param);
    // Why the session went down or failed to come back, from its event,
    // for the channel; told with the state.
    void TakeLossReason(const Opc::Ua::Sdk::Client::CSessionEvent& event);
    // A failed reconnect in words: a server korvex refused says so, with
    // what differed; the rest as a failed activation.
    std::wstring ReconnectFailure(const Opc::Ua::Sdk::Client::CSessionEvent& event);
    // The loss a cut-off call told, once the grace for the broken channel's
    // own word of why has passed without it: told with the call's status.
    void TellLossWithoutChannelWord(uint32_t status);
    void SetState(tagSTATEENUM state);
    void NotifyConnStateEvt(tagSTATEENUM state);
    void OnConnStateTimer();

    // The work of the read and write tasks, answered unless already claimed.
    void Read(CRequestTask& request);
    void Write(CRequestTask& request);
    // The request's failed completion, unless already claimed.
    void FailRequest(CRequestTask& request);
    // False when the node's namespace has no number on the server; `why`
    // then says so for the user, and `hostTableRead` is false when the
    // host's own table could not be read (worth another try later).
    bool MapNodeIdToServer(Opc::Ua::CNodeId& nodeId, uint32_t selector, std::wstring* why = nullptr,
                           bool* hostTableRead = nullptr);
    bool MapVariableNodeId(CVariable& variable);

    // One method of the server, as the alarm side acknowledges conditions
    // and refreshes them: the status of the call's first result. The ids
    // are the server's (nothing is mapped) and the session's state is not
    // checked; without any session the call gives BadServerNotConnected.
    // Virtual so that a test can stand in for the server's answer.
    virtual uint32_t Call(const Opc::Ua::CNodeId& objectId, const Opc::Ua::CNodeId& methodId,
                          const std::vector<Opc::Ua::CVariant>& inputArguments);

    // The session an activation leaves, given by a test that scripts its
    // server's answers.
    void UseSession(const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session);
    bool IsSessionActive();
    std::shared_ptr<Opc::Ua::Sdk::Client::ISvcSetAttribute> ServiceSetAttribute();
    void ScheduleTask(const std::shared_ptr<CScheduledTask>& task);
    // Queued behind the connection's earlier requests (CRequestQueue) and
    // kept among the open requests until it has run; bound to the
    // connection before either sees it, and never bound again.
    void ScheduleRequest(const std::shared_ptr<CRequestTask>& request);
    // The alarm side's work that calls the server's methods, queued as a
    // request is (bound the same way), in the lane the call names, but
    // among no open requests.
    void ScheduleCall(const std::shared_ptr<CRequestTask>& call);
    // A request's task has ended: the next ones of the queue start.
    void RequestDone(CRequestTask& request);
    CRequestQueue& Requests() { return m_requests; }

    HRESULT Fire_OnDataChange(DWORD transactionId, DWORD count, tagVARIABLERESULT* results);
    HRESULT Fire_OnReadComplete(DWORD transactionId, DWORD count, tagVARIABLERESULT* results);
    HRESULT Fire_OnStateChange(ConnectionState state);
    HRESULT Fire_OnWriteComplete(DWORD transactionId, DWORD count, tagVARIABLERESULT* results);
    // `errorCode`: what went wrong on the alarm road that the telegram tells
    // of (a refresh that did not end, events the server lost), for the
    // host's diagnostics; the telegram is delivered all the same.
    // Delivered after the telegrams handed on before it; returns once it
    // is.
    HRESULT Fire_QdaTelegram(DWORD transactionId, const std::shared_ptr<OPCUAQDX::Telegram>& telegram,
                             HRESULT errorCode = S_OK);
    // The same road without waiting for the delivery: for a caller with
    // more of the server's answers to convert (CTelegramLane).
    void HandOnQdaTelegram(DWORD transactionId, const std::shared_ptr<OPCUAQDX::Telegram>& telegram,
                           HRESULT errorCode = S_OK);
    // The telegram lane's drainer (a pool task holding the connection).
    void DrainTelegrams();
    HRESULT Fire_QdaOnWriteComplete(DWORD transactionId);
    void TouchWatchdog();

    // The data subscription of a read cycle; made for the first cyclic
    // read of the cycle, dropped when its last variable goes.
    std::shared_ptr<CDataSubscription> CreateDataSubscription(DWORD readCycle, DWORD transactionId);
    std::shared_ptr<CDataSubscription> FindDataSubscription(DWORD readCycle);
    // The longest read cycle of the data subscriptions (ms), 0 for none.
    DWORD LongestReadCycle();
    void RemoveDataSubscription(DWORD readCycle);
    // The subscription of the alarm side, made when the telegram variable
    // is registered; it may be made while the connection has no session.
    // Empty while the service program set no maker (Subscription.h).
    std::shared_ptr<CSubscription> CreateEventSubscription(DWORD readCycle, DWORD transactionId);
    std::shared_ptr<CSubscription> EventSubscription();
    // Every subscription of the connection: the data subscriptions and the
    // alarm side's.
    std::vector<std::shared_ptr<CSubscription>> Subscriptions();

private:
    // Bound and queued; among the open requests when `open`.
    void Enqueue(const std::shared_ptr<CRequestTask>& request, bool open);
    HRESULT CollectVariables(DWORD count, const DWORD* handles, VariableList& variables, HRESULT* results);
    void OnSessionInactive();
    // Whether the loss `event` tells waits for its reason: a call the
    // broken channel cut off tells it first, the channel's event says why.
    bool HoldLossForItsReason(const Opc::Ua::Sdk::Client::CSessionEvent& event);
    void ReadFromEntireArray(const std::map<size_t, std::shared_ptr<CVariable>>& variables, tagVARIABLERESULT* results);
    void ReadAndUpdateEntireArray(const std::map<size_t, std::shared_ptr<CVariable>>& variables,
                                  const std::vector<Opc::Ua::CDataValue>& values, tagVARIABLERESULT* results);
    // Calls every advised sink; `name` is the firing operation's, for the
    // check that no object lock is held across the calls.
    template <class SinkCall>
    HRESULT FireSinks(const wchar_t* name, SinkCall&& call, bool touchAlways);
    // One telegram to the sinks, on the telegram lane's turn.
    HRESULT DeliverTelegram(const CTelegramLane::Telegram& telegram);
    // A pool task that drains the telegram lane while the connection lives.
    void StartTelegramDrainer();

    // One report of the connection's state to the channel and the alarm
    // side, taken in the same hold of the lock as the change it tells of,
    // with the state and the reason as they were then.
    struct StateReport {
        enum class Kind {
            Change,        // a new state: OnStateChange and its telegram
            Reason,        // a new reason for the unchanged state: OnStateChange
            Announcement,  // the periodic state telegram for the alarm side
        };
        Kind kind;
        ConnectionState state;
        std::wstring reason;
    };
    // Under the lock: the state and whether it changed, its report queued.
    bool ChangeState(tagSTATEENUM state);
    // Under the lock: a report of the state and reason as they are now,
    // behind those not yet told.
    void QueueStateReport(StateReport::Kind kind);
    // Without the lock: tells the queued reports one at a time, in order;
    // returns at once while another thread tells them, which then tells
    // this thread's as well.
    void TellStateReports();
    void TellStateReport(const StateReport& report);

    tagSTATEENUM m_state = NOCONFIG;
    FILETIME m_startTime{};
    std::wstring m_connectionText;
    DWORD m_connectionId = 0;
    // The host process that registered the connection: work done for it on
    // korvex's own threads reads that host's project (its namespace table,
    // its password items), not the project another host opened last.
    pid_t m_origin = 0;
    std::shared_ptr<CWatchdog> m_watchdog;
    std::shared_ptr<Opc::Ua::Sdk::Client::ISession> m_session;
    std::wstring m_sessionName;
    int32_t m_userTokenType = 0;
    // Why the last activation failed, for the channel; empty once it ran.
    std::wstring m_activationError;
    bool m_lossTold = false;  // the reason of the session's loss was given
    // A running session's loss is held until its reason comes (or the
    // grace ends): the channel hears the change and its reason at once.
    bool m_lossHeld = false;
    // The state reports not yet told, and whether a thread is telling them.
    std::deque<StateReport> m_stateReports;
    bool m_tellingState = false;
    // The reason of the report the channel was told last (or is being
    // told): what it reads back while it takes that report.
    std::wstring m_toldReason;
    std::map<DWORD, std::shared_ptr<CVariable>> m_variables;
    std::shared_ptr<CScheduledTask> m_activateTask;
    int32_t m_callTimeout = 10000;
    int32_t m_browseTimeout = 30000;
    int32_t m_connectionTimeout = 10000;
    bool m_writeWithoutIndex = false;
    std::atomic<bool> m_bOwnLocalServer{false};
    std::shared_ptr<IAlarmManager> m_alarmManager;
    std::map<DWORD, std::shared_ptr<CDataSubscription>> m_dataSubscriptions;
    std::shared_ptr<CSubscription> m_eventSubscription;
    std::shared_ptr<CScheduledTask> m_connStateTask;
    std::shared_ptr<CLifetimeGuard> m_lifetime = std::make_shared<CLifetimeGuard>();
    CRequestQueue m_requests;
    std::shared_ptr<utils::IObserver> m_sessionRelay;
    // After the members its deliveries use.
    CTelegramLane m_telegrams;
};

// The Call of CConnection::Call on a method service set: one entry, a hint
// of the call time-out but at least 30 s; BadUnexpectedError when the
// answer has no result. Status exceptions of the service set pass through.
uint32_t CallServerMethod(Opc::Ua::Sdk::Client::ISvcSetMethod& methods, int32_t callTimeout,
                          const Opc::Ua::CNodeId& objectId, const Opc::Ua::CNodeId& methodId,
                          const std::vector<Opc::Ua::CVariant>& inputArguments);

// Result records of the channel interface, from the task allocator.
tagVARIABLERESULT* AllocVariableResults(size_t count);
HRESULT* AllocHResults(size_t count);
void FreeResults(tagVARIABLERESULT* results, size_t count);
// One failed item (E_FAIL, quality 0, no value, no time) per entry, in
// handle order; an empty map gives an array of length 0.
// `reasons` gives a text of its own to some of the handles' failures.
tagVARIABLERESULT* BuildErrorResults(const std::map<DWORD, uint32_t>& errors,
                                     const std::map<DWORD, std::wstring>& reasons = {});

// A data value into a result: quality, time stamp and the whole value, the
// element at a position, or the element at an index list. A bad status
// leaves the value empty.
void DataValueToResult(const Opc::Ua::CDataValue& value, tagVARIABLERESULT& result);
void ElementResultAt(const Opc::Ua::CDataValue& value, uint32_t position, tagVARIABLERESULT& result);
void ElementResultByIndexList(const Opc::Ua::CDataValue& value, const std::vector<uint32_t>& indices,
                              tagVARIABLERESULT& result);
void TraceVarResult(const CVariable& variable, size_t position, const tagVARIABLERESULT& result);

// The sink at position i of a connection point, taken under the owner's
// lock and called without it.
template <class Mutex>
ATL::CComPtr<IUnknown> SinkAt(Mutex& mutex, ATL::CComDynamicUnkArray& sinks, int i) {
    const utils::ObjectLock lock(mutex);
    return ATL::CComPtr<IUnknown>(sinks.GetAt(i));
}

// Cuts the remote references to each connection point of the owner
// (reporting each result and remaining count) and drops its sinks, whose
// channel is gone.
template <class Owner, class Report>
void DisconnectConnectionPoints(Owner& owner, ATL::CComDynamicUnkArray& sinks, Report report) {
    ATL::CComPtr<IEnumConnectionPoints> points;
    if (SUCCEEDED(owner.EnumConnectionPoints(&points)) && points) {
        IConnectionPoint* point = nullptr;
        while (points->Next(1, &point, nullptr) == S_OK && point) {
            const HRESULT hr = CoDisconnectObject(point, 0);
            const ULONG left = point->Release();
            point = nullptr;
            report(hr, left);
        }
    }
    const utils::ObjectLock lock(owner.object_mutex());
    for (IUnknown* sink : sinks.TakeAll())
        sink->Release();
}

// Inside a catch block: the HRESULT of the exception in flight (the carried
// one for COM and ATL errors, else E_FAIL), traced under the method's name.
HRESULT HResultOfCurrentException(const wchar_t* method);

// A trace scope that also prints "> name" and "< name" to the print sink.
class ServiceTraceScope {
public:
    explicit ServiceTraceScope(const wchar_t* name);
    ~ServiceTraceScope();
    ServiceTraceScope(const ServiceTraceScope&) = delete;
    ServiceTraceScope& operator=(const ServiceTraceScope&) = delete;

private:
    const wchar_t* m_name;
    std::unique_ptr<utils::TraceScope> m_scope;
};

// FILETIME of now (UTC) and of a DateTime (0 stays 0).
FILETIME FileTimeNow();
FILETIME DateTimeToFILETIME(Opc::Ua::DateTime time);

}  // namespace QvDAS
