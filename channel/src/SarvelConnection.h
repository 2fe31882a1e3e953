// CConnection: the channel's side of one host connection. It keeps the
// host's variables with their client handles, runs a request thread for
// the connection tasks the unit queues, receives the service connection's
// callbacks and hands results and states to the unit, and keeps the
// connection's counters in the channel diagnostics.
//
// Its code: SarvelConnection.cpp (life, state, request thread,
// diagnostics), SarvelConnectionRequests.cpp (requests to the service) and
// HostValues.cpp (host value records, results handed to the unit).
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "channel/src/CallbackSinks.h"
#include "channel/src/TaskQueues.h"
#include "channel/src/VariableTable.h"
#include "platform/host/HostChannel.h"

namespace sarvel {

using ATL::AtlAdvise;
using ATL::AtlUnadvise;
using ATL::CComMultiThreadModel;
using ATL::CComObject;
using ATL::CComObjectRootEx;
using ATL::CComPtr;

class IObserver;

// The local time as the connection's time counters show it.
std::string LocalTimeText();
// Whether a code is an OPC UA status: a standard status whose low word
// holds nothing but a status's info bits. An HRESULT of COM, RPC or Win32
// keeps its own code there ("0x800706BA" is no BadDecodingError).
bool IsOpcUaStatus(HRESULT error);
// The name of an error as the diagnostics show it: the OPC UA status's
// name ("BadNodeIdUnknown") for a status, else the system's text of the
// HRESULT, else "0x%08x".
std::string ErrorName(HRESULT error);

// What a failed write's error tells of its fate, for the line that names
// it: "; it was not sent" when it never left korvex for the server, "; its
// outcome is unknown: the server may have executed it" when it was on its
// way as its link or korvex was lost, "; it was not executed" when the
// server refused it for its session, else nothing.
const char* WriteOutcomeNote(HRESULT error);
// The request was on its way to the server, or with it, when the call timed
// out or the link was lost: the server may have carried it out.
bool IsOutcomeUnknown(HRESULT error);
// The server refused the write for its session (gone, closed or never
// activated) without processing it.
bool IsSessionFault(HRESULT error);
inline constexpr const char* kWriteNotSent = "; it was not sent";
inline constexpr const char* kWriteOutcomeUnknown = "; its outcome is unknown: the server may have executed it";
inline constexpr const char* kWriteNotExecuted = "; it was not executed";
// What a failed call of korvex's WriteAsync tells of its writes: not sent
// when the call never reached korvex (no binding, a connection to korvex
// gone before the call, an object korvex no longer has), unknown when
// korvex was lost during the call, nothing of its own when korvex refused it.
const char* WriteCallNote(HRESULT result, bool bound);

// A host tag's name and node text as the diagnostics name it (empty where
// it has none).
struct TagNames {
    std::string tag;
    std::string node;
};
TagNames NamesOf(const VARIABLESTRUCT* variable);
// The line of a failed write of one tag in the channel's diagnostics. It
// names the write's transaction: the host shows a write's failure with the
// reason of the line of that write, never with another write's.
void WriteFailureLine(DWORD level, const char* connection, const TagNames& names, DWORD transactionId,
                      const std::string& reason);

class CConnection : public std::enable_shared_from_this<CConnection>,
                    public IConnectionObserver,
                    public IConnectionOperation {
public:
    CConnection(HostConnectionRecord* record, std::wstring address);
    ~CConnection() override;
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    void SetObserver(IObserver* unit) { m_unit = unit; }
    HostConnectionRecord* Record() const { return m_record; }
    // The name as it was at registration: the host's record may be gone
    // when the library ends without an unload.
    const char* Name() const { return m_name.c_str(); }
    DWORD ConnectionId() const { return m_connectionId; }
    DWORD_PTR DiagConnection() const { return m_diagConnection; }
    const std::wstring& AddressText() const { return m_address; }

    void InitConnection(const CComPtr<Ottwyn::IConnection>& connection, DWORD id);
    BOOL RegisterAllVariable();
    // `lost`: the service went away under the connection, and the requests
    // it cuts off fail as errors. Otherwise the host or the channel itself
    // ends the connection: its requests still get their failed completions,
    // but that is the ordinary course of a stop, not an error.
    BOOL Terminate(bool lost = false);
    // The host ends the channel: what fails from now on is the stop's, not
    // an error (set before the connections are terminated one by one).
    void AskEnd() { m_endAsked = true; }
    void SetEnabled(BOOL enabled);
    BOOL IsEnabled() const { return m_enabled; }
    void CreateProcessRequestThread();
    void StopRequestThread();
    void ResetSignal();
    void AddRequest(std::shared_ptr<CConnectionTask> task);
    void CheckState();
    // The unit hears of the state when the connection went up or down, or
    // when it is down for another reason than the one last told (taken
    // before by TakeConnectionReason), so that the host sees the reason
    // with it; never twice alike.
    void SetServerState(DWORD state);
    // Runs `tell` (the host hears that the connection is not established)
    // with `why`, the reason that came with that state, written back in
    // "Last Error Name" (its time, and "connection" as the call): another
    // call's error may have taken those counters since, and none takes them
    // while the host looks.
    void TellNotEstablished(const ConnectionReason& why, const std::function<void()>& tell);
    // Why the connection is down as it stands now.
    ConnectionReason CurrentReason();
    size_t VariableCount();
    // Not known to be down: the service's connection runs (its last state
    // was RUNNING), or no state was reported yet.
    bool IsEstablished() const { return !m_stateReported || m_serverState == 1; }
    // The service's connection ran at least once: results the channel makes
    // up for its tags carry a time only then.
    bool WasEverEstablished() const { return m_everEstablished; }
    // Takes `reason` as why the connection is not established: a line in
    // the diagnostics and the reason's counters when it is new; true then.
    bool TakeConnectionReason(const std::string& reason);
    // "connection PLC1 is not established", with the reason when known.
    std::string NotEstablishedText();
    // Reads the connection could not hand to the service, named with the
    // connection's reason (nothing when the host ended it).
    void ReportNotSent(const VariableList& variables);
    // Writes the connection could not hand to the service: each named with
    // the connection's reason and that it was not sent, then completed as
    // failed.
    void TurnAwayWrites(const VariableList& variables, DWORD transactionId) override;
    // Operable for reads, stop-reads and writes.
    bool IsOperable() const { return !m_terminated && m_link && m_enabled; }

    // Preparation on the host's thread.
    void PrepareOPCVarNames(VARIABLESTRUCT** variables, DWORD count, VariableList& readable, VariableList& unreadable);
    std::vector<DWORD> PrepareClientIDS(VARIABLESTRUCT** variables, DWORD count, std::vector<DWORD>& writable);
    void PrepareClientID(VARIABLESTRUCT* variable, DWORD* handle);
    bool UnregisterVariableInLocalMap(VARIABLESTRUCT** variables, DWORD count);
    bool UnregisterVariables(DWORD* handles, DWORD count);
    void CleanUpConnection();

    // IConnectionOperation (the request thread)
    HRESULT RegisterVariable(VARIABLESTRUCT** variables, DWORD count) override;
    HRESULT SubscribeRead(const std::shared_ptr<VariableList>& readable,
                          const std::shared_ptr<VariableList>& unreadable, DWORD count, DWORD cycle,
                          DWORD transactionId) override;
    HRESULT UnSubscribeRead(DWORD* handles, DWORD count, DWORD cycle) override;
    // `variables` are the host's records in the order of `handles`: a
    // variable registered only after the unit looked its handle up is
    // found again here.
    HRESULT WriteAsync(DWORD* handles, const std::shared_ptr<std::vector<DWORD>>& writable, DWORD count,
                       HostWriteValue** values, DWORD transactionId, const VariableList& variables) override;

    // IConnectionObserver (the service's threads): each is a sign of life
    // of the service.
    int OnWriteComplete(DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results) override;
    int OnDataChange(DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results) override;
    void OnStateChange(Ottwyn::ConnectionState state) override;

    // Value conversion between the service's VARIANTs and the host's bytes.
    // The buffer made for a read has the host variable's size, or the size
    // the value brings (byte arrays, texts of no fixed size): `bits` says
    // which. The variable's size field is left alone, since the host may
    // still be reading an earlier value by it; the unit sets it when it
    // hands this value over.
    BOOL GetData(VARIABLESTRUCT* variable, const VARIANT& value, void** bytes, DWORD* bits);
    void GetArrayData(VARIABLESTRUCT* variable, const VARIANT& value, void** bytes, DWORD* bits);
    BOOL WriteData(VariableBinaryRecord* record, VARIANT* out, const HostWriteValue* value);
    bool CheckReadType(const VariableBinaryRecord* record);
    bool CheckWriteType(const VariableBinaryRecord* record);
    static DWORD VarTypeBits(VARTYPE type);

    void NotifyConnStateEvt(DWORD transactionId, DWORD handle, DWORD state);

    // The one-time reads and writes handed to the service and not answered
    // yet, completed with an error: the service that would answer them is
    // gone or no longer this connection's. Each request the host handed
    // over ends in exactly one completion.
    void FailOpenRequests(const char* why, DWORD level);

private:
    struct Entry {
        DWORD handle;
        VARIABLESTRUCT* variable;
    };
    void ProcessConnectionRequest();
    void SetHResultErrorToDiag(const char* call, HRESULT result);
    // The service's reason why the connection is not up, into the
    // diagnostics when it changed ("Last Error Name" holds it); true then.
    bool ReportConnectionError();
    // Writes the reason's counters; m_errorCounterLock is held.
    void WriteConnectionErrorCounters(const ConnectionReason& why);
    void WriteConnectionSettings();
    void LogVariableError(DWORD handle, DWORD index, HRESULT result);
    // One diagnostics line naming the tag, its node and the error of a
    // read, written when a tag's error differs from the one last written
    // for it (not on every cycle); a success ends the tag's error. A read
    // of the alarm tag, whose value is an alarm telegram, is told as what
    // happened to the connection's alarms.
    void ReportItemError(DWORD handle, HRESULT error, const char* request, const VARIANT* value = nullptr);
    void ClearItemError(DWORD handle);
    // A value of the alarm tag that answers acknowledges as failed, with
    // the server's status: one line per acknowledge, naming the status and
    // what it asks of the operator. False for any other value.
    bool ReportFailedAcknowledges(const Ottwyn::tagVARIABLERESULT& result);
    // A data change's record for no tag (client handle 0) that tells of
    // values the server lost: one line, once per loss, saying whether they
    // were read again. False for any other record.
    bool ReportValuesLost(const Ottwyn::tagVARIABLERESULT& result);
    // The reason of a tag's failure: the connection's when it is down,
    // whatever code the failure came with, else the error's name and code.
    std::string FailureText(HRESULT error);
    // The reason of a write's failure, with what it tells of the write's
    // fate: a write the server refused for its session keeps its own
    // status even when the connection is down by now.
    std::string WriteFailureText(HRESULT error);
    // The error counters of a tag's failure (not for a connection that is
    // down: its counters keep why).
    void WriteItemErrorCounters(HRESULT error, const std::string& reason, const std::string& call);
    // Completes writes of a transaction as failed, each named first in a
    // line of its own transaction and tag with `reason`.
    void FailWrites(const VariableList& variables, DWORD transactionId, const std::string& reason, DWORD level);
    // The line of one failed write of a tag of the connection.
    void ReportWriteFailure(const VARIABLESTRUCT* variable, DWORD transactionId, const std::string& reason,
                            DWORD level);
    // Why the connection turns requests away now.
    std::string TurnedAwayText();

    // False when the host or the channel ended the connection meanwhile:
    // then the failure is written as the stop's, not as an error.
    bool FailedCompletely(const char* format, const char* call, HRESULT hr);
    // Error results of the channel's own, handed over as the service's
    // results are but never taken as its sign of life.
    void SendErrorResults(DWORD transactionId, const std::vector<DWORD>& handles, WORD quality, bool read);
    // Read (`read`) or write results to the unit as the host's records.
    int HandOverResults(bool read, DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results,
                        bool fromService);
    // Null when memory ran out. `bits`: the size of the value made, or
    // kHostBitsKept when the record carries none.
    HostReadResult* MakeReadRecord(const Ottwyn::tagVARIABLERESULT& result, VARIABLESTRUCT* variable,
                                   DWORD transactionId, DWORD* bits);
    HostWriteResult* MakeWriteRecord(const Ottwyn::tagVARIABLERESULT& result, VARIABLESTRUCT* variable,
                                     DWORD transactionId);
    // A failed call of `used`, the binding it was made on: the unit hears of
    // it while that binding is still the connection's.
    // `call` names the IConnection method that returned `result`.
    // Takes out of `handles` those whose configuration error a cyclic read
    // told already (all of them are such errors with `allConfigErrors`,
    // else the refused addresses), and marks the rest as told.
    void DropToldConfigErrors(std::vector<DWORD>& handles, bool allConfigErrors);
    void ServiceCallFailed(const Ottwyn::IConnection* used, const char* call, HRESULT result);
    // Open requests by kind (true: one-time read) and transaction: the
    // host variable of every handle not answered yet.
    using OpenKey = std::pair<bool, DWORD>;
    using OpenItems = std::map<DWORD, VARIABLESTRUCT*>;
    // Recorded before the service is called, since its answer may come
    // before the call returns.
    void KeepOpen(bool read, DWORD transactionId, const std::vector<DWORD>& handles);
    // The open items that these results answer, taken out of the table.
    OpenItems TakeAnswered(bool read, DWORD transactionId, const Ottwyn::tagVARIABLERESULT* results, DWORD count);
    // The open items of these handles, taken out of the table: those that
    // nobody completed meanwhile.
    OpenItems TakeOpen(bool read, DWORD transactionId, const std::vector<DWORD>& handles);
    // `level`: the diagnostics level of the line naming them.
    void FailOpen(std::map<OpenKey, OpenItems> open, const char* why, DWORD level);
    HRESULT CallRegisterVariables(const std::vector<Entry>& entries, bool first);
    CComPtr<Ottwyn::IConnection> ServiceConnection();
    VariableBinaryRecord* FindRecord(DWORD handle);
    void Counter(DWORD_PTR counter, const char* text);
    void Counter(DWORD_PTR counter, int value);
    void Increment(DWORD_PTR counter);

    IObserver* m_unit = nullptr;
    std::atomic<DWORD> m_connectionId{0};
    CComPtr<Ottwyn::IConnection> m_service;
    std::atomic<BOOL> m_enabled{TRUE};
    std::atomic<BOOL> m_terminated{FALSE};
    // Ended by the host or the channel itself (not because the service was
    // lost), until it is bound again: what fails because of it from then on
    // is the stop's doing, written as progress, not as an error.
    std::atomic<bool> m_endAsked{false};
    std::recursive_mutex m_lock;
    DWORD m_handleCounter = 0;
    HostConnectionRecord* m_record;
    std::string m_name;
    std::atomic<BOOL> m_link{TRUE};
    std::atomic<bool> m_everEstablished{false};
    std::atomic<DWORD> m_serverState{3};
    std::atomic<bool> m_stateReported{false};  // the unit heard of a state once
    bool m_reportedRunning = false;            // what the unit heard last (under m_lock)
    std::string m_reportedReason;
    std::atomic<DWORD> m_lastCallbackTick{0};
    std::wstring m_address;
    DWORD m_telegramHandle = 0;
    VariableTable m_variables;
    std::map<DWORD, std::string> m_itemErrors;  // the reason last written per handle
    std::string m_connectionError;              // the reason last written
    std::string m_connectionErrorTime;          // when it was written
    // Handles whose address korvex refused at registration (its node id does
    // not parse): korvex does not know them, so their reads and writes fail
    // for that reason, not for the unknown handle korvex answers them with.
    std::set<DWORD> m_refusedAddresses;
    // Handles whose configuration error a cyclic read has told: the host
    // asks for its cyclic reads again when the connection comes up, and the
    // same error would be told again, alike. Forgotten when the tag is
    // registered with an address korvex takes, or unregistered.
    std::set<DWORD> m_configErrorsTold;
    // One error's counters (code, name, time, call) are written together.
    std::mutex m_errorCounterLock;
    DWORD_PTR m_diagConnection = 0;
    enum CounterIndex {
        kServerStatus,
        kForcedState,
        kDataChanges,
        kDataChangeTags,
        kSyncReads,
        kAsyncWrites,
        kSyncReadTags,
        kAsyncWriteTags,
        kAsyncReads,
        kAsyncReadTags,
        kLastActivity,
        kLastErrorTime,
        kLastError,
        kLastErrorName,
        kLastErrorCall,
        kLastCallbackTime,
        kTimeBetweenCallbacks,
        kCounterCount
    };
    DWORD_PTR m_counters[kCounterCount] = {};
    std::unique_ptr<CConnectionCallBackHolder> m_holder;
    std::thread m_thread;
    std::promise<void> m_stopPromise;
    std::shared_future<void> m_threadStop;
    WakeEvent m_wake{true};
    std::recursive_mutex m_threadLock;  // thread, promise, future and event
    CGeneralTaskMgr m_requests;
    std::mutex m_openLock;
    std::map<OpenKey, OpenItems> m_open;
};

}  // namespace sarvel
