// The channel's two kinds of queue: the unit's callback-task queue (results
// and connection events on their way to the host) and each connection's
// request queue (the host's requests on their way to the service).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/HostChannel.h"
#include "channel/src/ChannelRuntime.h"

namespace sarvel {

// ---- Callback tasks -----------------------------------------------------------------

struct stCallbackTask {
    explicit stCallbackTask(DWORD type) : dwType(type) {}
    virtual ~stCallbackTask() = default;
    stCallbackTask(const stCallbackTask&) = delete;
    stCallbackTask& operator=(const stCallbackTask&) = delete;
    DWORD dwType;
};

// Read or write completions: owns its lists and every record they point to.
struct stReadWriteEventTask : stCallbackTask {
    // Type 1 when `finishRead` is set, else 3.
    stReadWriteEventTask(bool finishRead, VARIABLESTRUCT** list, HostWriteResult** results, DWORD count);
    // Type 2 when `finishReadEx` is set, else 4. `bits`: the size of each
    // value, set into its variable when the host is handed it (none: the
    // sizes stay as they are).
    stReadWriteEventTask(bool finishReadEx, VARIABLESTRUCT** list, HostReadResult** results, DWORD count,
                         const DWORD* bits = nullptr);
    // An entry the callback thread skips (type 0); it still owns the records
    // of the lists it is given (either may be null), so they are freed.
    stReadWriteEventTask(HostWriteResult** results, HostReadResult** readResults, DWORD count);
    ~stReadWriteEventTask() override;

    std::vector<VARIABLESTRUCT*> variables;
    std::vector<HostWriteResult*> results;
    std::vector<HostReadResult*> readResults;
    std::vector<DWORD> bits;
    DWORD count;
};

struct stConnectionEventTask : stCallbackTask {
    stConnectionEventTask(HostConnectionRecord* connection, BOOL connected, DWORD reason, ConnectionReason why = {})
        : stCallbackTask(5), pConnection(connection), bConnected(connected), dwReason(reason), why(std::move(why)) {}
    HostConnectionRecord* pConnection;
    BOOL bConnected;
    DWORD dwReason;
    ConnectionReason why;  // the reason that came with the state
};

// Frees a read result with its value bytes, quality and time stamp; a write
// result with its value bytes.
void FreeHostReadResult(HostReadResult* result);
void FreeHostWriteResult(HostWriteResult* result);

// The unit's callback-task queue: first in, first out; never refuses.
class ChannelTaskMgr {
public:
    // Queues the task and sets `wake` under the queue's lock, so the
    // consumer's empty test and reset cannot pass between the two. A queue
    // of 100000 or more slows the producer down by 100 ms once.
    void AddTask(std::unique_ptr<stCallbackTask> task, WakeEvent* wake);
    void PushToQueue(std::unique_ptr<stCallbackTask> task);
    // The front task; null when empty. With `wake` set, an empty queue
    // resets the event in the same step.
    std::unique_ptr<stCallbackTask> PopFromQueue(WakeEvent* wake = nullptr);
    bool IsEmpty();
    size_t Size();

private:
    std::recursive_mutex m_lock;
    std::deque<std::unique_ptr<stCallbackTask>> m_queue;
};

// ---- Connection tasks ---------------------------------------------------------------

using VariableList = std::vector<VARIABLESTRUCT*>;

// What a connection task calls on its connection (the request thread).
class IConnectionOperation {
public:
    virtual ~IConnectionOperation() = default;
    virtual HRESULT RegisterVariable(VARIABLESTRUCT** variables, DWORD count) = 0;
    virtual HRESULT SubscribeRead(const std::shared_ptr<VariableList>& readable,
                                  const std::shared_ptr<VariableList>& unreadable, DWORD count, DWORD cycle,
                                  DWORD transactionId) = 0;
    virtual HRESULT UnSubscribeRead(DWORD* handles, DWORD count, DWORD cycle) = 0;
    virtual HRESULT WriteAsync(DWORD* handles, const std::shared_ptr<std::vector<DWORD>>& writable, DWORD count,
                               HostWriteValue** values, DWORD transactionId, const VariableList& variables) = 0;
    // Writes that will not be sent (the request thread stops before they
    // ran): completed as failed, each with its reason.
    virtual void TurnAwayWrites(const VariableList& variables, DWORD transactionId) = 0;
};

class CConnectionTask : public std::enable_shared_from_this<CConnectionTask> {
public:
    CConnectionTask(std::weak_ptr<IConnectionOperation> connection, std::string name)
        : m_connection(std::move(connection)), m_name(std::move(name)) {}
    virtual ~CConnectionTask() = default;
    virtual void Process() = 0;
    // The task will not run (its connection stopped or went): a read or a
    // write completes its host request with an error through `observer`.
    virtual void Abandon(IObserver* observer) { (void)observer; }
    // Stays queued for the next request thread when this one stops.
    virtual bool KeptAtStop() const { return false; }

protected:
    std::weak_ptr<IConnectionOperation> m_connection;
    std::string m_name;
};

class ConnectionTask_RegisterVariable : public CConnectionTask {
public:
    ConnectionTask_RegisterVariable(std::weak_ptr<IConnectionOperation> connection, std::string name,
                                    VARIABLESTRUCT** list, DWORD count);
    void Process() override;
    bool KeptAtStop() const override { return true; }

private:
    VariableList m_variables;
};

class ConnectionTask_Read : public CConnectionTask {
public:
    ConnectionTask_Read(std::weak_ptr<IConnectionOperation> connection, std::string name,
                        std::shared_ptr<VariableList> readable, std::shared_ptr<VariableList> unreadable, DWORD count,
                        DWORD cycle, DWORD transactionId);
    void Process() override;
    void Abandon(IObserver* observer) override;

private:
    std::shared_ptr<VariableList> m_readable;
    std::shared_ptr<VariableList> m_unreadable;
    DWORD m_count;
    DWORD m_cycle;
    DWORD m_transactionId;
};

class ConnectionTask_Write : public CConnectionTask {
public:
    // Copies the handles, the value records and the value bytes they point
    // to: the host's buffers need not outlive the call.
    ConnectionTask_Write(std::weak_ptr<IConnectionOperation> connection, std::string name, DWORD* handles, DWORD count,
                         HostWriteValue** values, DWORD transactionId, std::shared_ptr<std::vector<DWORD>> writable,
                         VariableList variables);
    ~ConnectionTask_Write() override;
    void Process() override;
    void Abandon(IObserver* observer) override;

private:
    DWORD* m_handles = nullptr;  // task memory
    DWORD m_count;
    std::vector<HostWriteValue*> m_values;
    std::vector<std::vector<BYTE>> m_bytes;
    DWORD m_transactionId;
    std::shared_ptr<std::vector<DWORD>> m_writable;
    VariableList m_variables;
};

class ConnectionTask_StopRead : public CConnectionTask {
public:
    ConnectionTask_StopRead(std::weak_ptr<IConnectionOperation> connection, std::string name, DWORD value)
        : CConnectionTask(std::move(connection), std::move(name)), m_value(value) {}
    void Process() override;
    std::vector<DWORD> handles;

private:
    DWORD m_value;
};

// A connection's request queue: first in, first out; reports its growth.
class CGeneralTaskMgr {
public:
    // Queues the task and sets `wake` under the queue's lock.
    void AddTask(std::shared_ptr<CConnectionTask> task, WakeEvent* wake);
    void PushToQueue(std::shared_ptr<CConnectionTask> task);
    // With `wake` set, an empty queue resets the event in the same step.
    std::shared_ptr<CConnectionTask> PopFromQueue(WakeEvent* wake = nullptr);
    bool IsEmpty();

private:
    std::recursive_mutex m_lock;
    std::deque<std::shared_ptr<CConnectionTask>> m_queue;
};

// Error completions of host requests that do not reach the service: read
// results with quality 4 and status 0x400, write results with `status`.
// Read results carry the current time, or no time (`timed` false) for tags
// of a connection that never came up: no server ever gave them one.
void CompleteReadsWithError(IObserver* observer, const VariableList& variables, DWORD transactionId, bool timed = true);
void CompleteWritesWithError(IObserver* observer, const VariableList& variables, DWORD transactionId, WORD status);

}  // namespace sarvel
