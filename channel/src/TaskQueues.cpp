/*
 * Moves work through two locked queues, builds and frees the records that travel on them, and
 * fails requests that will not be carried out. A callback task owns its result records from
 * construction to destruction; a request task holds its connection weakly and looks it up when it
 * runs. Producers push and set a wake event under the queue's lock, and a consumer pops until it
 * gets null, which is when the event is reset. Error completions pass their records to the
 * observer and take them back for freeing when it returns false. Result records and their buffers
 * come from malloc or calloc, the handle arrays from task memory, and each must be released by its
 * own counterpart.
 */
#include "channel/src/TaskQueues.h"

#include <cstdlib>
#include <cstring>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/HostMessageClient.h"
#include "platform/com/Activation.h"
#include "platform/com/TaskMemory.h"
#include "platform/winapi/Sync.h"

namespace sarvel {

namespace {

// Compared with the length before the push: with 99999 tasks waiting an add goes straight through,
// with 100000 waiting it is delayed.
constexpr size_t kSlowDownAt = 100000;

double NowAsOleDate() {
    FILETIME now{};
    CoFileTimeNow(&now);
    return FileTimeToOleDate(&now);
}

}  // namespace

// The record and its three buffers are separate malloc-family blocks, so whoever fills one must
// allocate it that way. Buffers left null are fine, since free ignores null; error results rely on
// this for pValue.
void FreeHostReadResult(HostReadResult* result) {
    if (!result)
        return;
    std::free(result->pValue);
    std::free(result->pQuality);
    std::free(result->pTimeStamp);
    std::free(result);
}

void FreeHostWriteResult(HostWriteResult* result) {
    if (!result)
        return;
    std::free(result->pValue);
    std::free(result);
}

// Copies the pointer arrays, so the caller may drop its arrays, but not the records: those belong
// to the task from here on and must not be freed elsewhere.
stReadWriteEventTask::stReadWriteEventTask(bool finishRead, VARIABLESTRUCT** list, HostWriteResult** records, DWORD n)
    : stCallbackTask(finishRead ? 1 : 3), variables(list, list + n), results(records, records + n), count(n) {}

// The record type of the third argument selects this overload, and with it the type number 2 or 4.
// Without sizes, bits stays empty, so test it before indexing; with sizes it has n entries
// parallel to the variables.
stReadWriteEventTask::stReadWriteEventTask(bool finishReadEx, VARIABLESTRUCT** list, HostReadResult** records, DWORD n,
                                           const DWORD* sizes)
    : stCallbackTask(finishReadEx ? 2 : 4),
      variables(list, list + n),
      readResults(records, records + n),
      bits(sizes ? std::vector<DWORD>(sizes, sizes + n) : std::vector<DWORD>()),
      count(n) {}

// count stays 0 even though the lists may hold n records each, so a reader that goes by count sees
// nothing to deliver. The destructor walks the vectors instead and still frees them all.
stReadWriteEventTask::stReadWriteEventTask(HostWriteResult** records, HostReadResult** readRecords, DWORD n)
    : stCallbackTask(0), count(0) {
    if (records)
        results.assign(records, records + n);
    if (readRecords)
        readResults.assign(readRecords, readRecords + n);
}

// Frees the records only. The variables are merely pointed to and outlive the task.
stReadWriteEventTask::~stReadWriteEventTask() {
    for (HostWriteResult* result : results)
        FreeHostWriteResult(result);
    for (HostReadResult* result : readResults)
        FreeHostReadResult(result);
}

// ---- ChannelTaskMgr ------------------------------------------------------------------

void ChannelTaskMgr::AddTask(std::unique_ptr<stCallbackTask> task, WakeEvent* wake) {
    // PushToQueue takes the same lock again on this thread, which works only because the mutex is
    // recursive.
    std::lock_guard lock(m_lock);
    if (m_queue.size() >= kSlowDownAt) {
        ChannelDebugTrace(kTraceWarn, "CChannelQueue Queue reached limit, slowing down");
        DiagWrite(kDiagWarning, "Queue reached limit, slowing down thread %08x for 100ms", GetCurrentThreadId());
        Sleep(100);
    }
    PushToQueue(std::move(task));
    if (wake)
        wake->Set();
}

void ChannelTaskMgr::PushToQueue(std::unique_ptr<stCallbackTask> task) {
    std::lock_guard lock(m_lock);
    ChannelDebugTrace(kTraceFunc, "ChannelTaskMgr::PushToQueue");
    m_queue.push_back(std::move(task));
}

// A successful pop leaves the event set, even when it took the last task. The consumer therefore
// has to keep popping until it gets null, and only that call resets the event.
std::unique_ptr<stCallbackTask> ChannelTaskMgr::PopFromQueue(WakeEvent* wake) {
    std::lock_guard lock(m_lock);
    if (m_queue.empty()) {
        if (wake)
            wake->Reset();
        return nullptr;
    }
    ChannelDebugTrace(kTraceFunc, "ChannelTaskMgr::PopFromQueue");
    // The pointer is moved out first, because pop_front destroys the element and would otherwise
    // delete the task with it.
    std::unique_ptr<stCallbackTask> task = std::move(m_queue.front());
    m_queue.pop_front();
    return task;
}

bool ChannelTaskMgr::IsEmpty() {
    std::lock_guard lock(m_lock);
    return m_queue.empty();
}

size_t ChannelTaskMgr::Size() {
    std::lock_guard lock(m_lock);
    return m_queue.size();
}

// ---- CGeneralTaskMgr -----------------------------------------------------------------

void CGeneralTaskMgr::AddTask(std::shared_ptr<CConnectionTask> task, WakeEvent* wake) {
    std::lock_guard lock(m_lock);
    // Length before this task is added, so the first warning comes with the 51st task. Lengths are
    // tested for exact values, so a queue that shrinks and grows through 50 again warns again.
    const size_t n = m_queue.size();
    if (n > 0 && n % 50 == 0)
        DiagWrite(kDiagWarning, "Requestlist is increasing to %d, workload of system seems to be high",
                  static_cast<int>(n));
    // True at 300, 600, 900, 1000, 1200 and so on. All of these are also multiples of 50, so the
    // warning above is written first and the error follows it.
    if (n > 0 && (n % 300 == 0 || n == 1000)) {
        CHostMessageClient client;
        client.Send(kWorkloadMessage, L"ZOVADIDU", L"alarm", static_cast<double>(n));
        DiagWrite(kDiagError, "Requestlist is increasing to %d, workload of system is to high", static_cast<int>(n));
    }
    PushToQueue(std::move(task));
    if (wake)
        wake->Set();
}

void CGeneralTaskMgr::PushToQueue(std::shared_ptr<CConnectionTask> task) {
    std::lock_guard lock(m_lock);
    ChannelDebugTrace(kTraceFunc, "CGeneralTaskMgr::PushToQueue");
    m_queue.push_back(std::move(task));
}

std::shared_ptr<CConnectionTask> CGeneralTaskMgr::PopFromQueue(WakeEvent* wake) {
    std::lock_guard lock(m_lock);
    // The empty test and the reset share the lock that AddTask holds while it pushes and sets.
    // Otherwise a task could arrive between the two and have its signal wiped, leaving it queued
    // while the consumer sleeps.
    if (m_queue.empty()) {
        if (wake)
            wake->Reset();
        return nullptr;
    }
    ChannelDebugTrace(kTraceFunc, "CGeneralTaskMgr::PopFromQueue");
    std::shared_ptr<CConnectionTask> task = std::move(m_queue.front());
    m_queue.pop_front();
    return task;
}

bool CGeneralTaskMgr::IsEmpty() {
    std::lock_guard lock(m_lock);
    return m_queue.empty();
}

// ---- Connection tasks ----------------------------------------------------------------

ConnectionTask_RegisterVariable::ConnectionTask_RegisterVariable(std::weak_ptr<IConnectionOperation> connection,
                                                                 std::string name, VARIABLESTRUCT** list, DWORD count)
    : CConnectionTask(std::move(connection), std::move(name)), m_variables(list, list + count) {}

// Locking the weak pointer keeps the connection alive for the length of the call. If it is already
// gone, the task ends without doing anything.
void ConnectionTask_RegisterVariable::Process() {
    ChannelTraceScope scope(L"ConnectionTask_RegisterVariable::Process");
    if (auto connection = m_connection.lock())
        connection->RegisterVariable(m_variables.data(), static_cast<DWORD>(m_variables.size()));
}

ConnectionTask_Read::ConnectionTask_Read(std::weak_ptr<IConnectionOperation> connection, std::string name,
                                         std::shared_ptr<VariableList> readable,
                                         std::shared_ptr<VariableList> unreadable, DWORD count, DWORD cycle,
                                         DWORD transactionId)
    : CConnectionTask(std::move(connection), std::move(name)),
      m_readable(std::move(readable)),
      m_unreadable(std::move(unreadable)),
      m_count(count),
      m_cycle(cycle),
      m_transactionId(transactionId) {}

// The two lists are shared with the connection rather than copied, so it may hold on to them after
// this task is destroyed.
void ConnectionTask_Read::Process() {
    if (auto connection = m_connection.lock()) {
        connection->SubscribeRead(m_readable, m_unreadable, m_count, m_cycle, m_transactionId);
        return;
    }
    DiagWrite(kDiagError, "Connection : %s  deleted or inactive", m_name.c_str());
    ChannelDebugTrace(kTraceErr, "Connection : %s deleted or inactive", m_name.c_str());
}

// Needs no connection: the tags of both lists are joined, readable ones first, and failed in a
// single call. Three readable and two unreadable tags give five error records under one
// transaction id. A null list counts as empty.
void ConnectionTask_Read::Abandon(IObserver* observer) {
    VariableList all;
    for (const auto* list : {m_readable.get(), m_unreadable.get()})
        if (list)
            all.insert(all.end(), list->begin(), list->end());
    CompleteReadsWithError(observer, all, m_transactionId);
}

ConnectionTask_Write::ConnectionTask_Write(std::weak_ptr<IConnectionOperation> connection, std::string name,
                                           DWORD* handles, DWORD count, HostWriteValue** values, DWORD transactionId,
                                           std::shared_ptr<std::vector<DWORD>> writable, VariableList variables)
    : CConnectionTask(std::move(connection), std::move(name)),
      m_count(count),
      m_transactionId(transactionId),
      m_writable(std::move(writable)),
      m_variables(std::move(variables)) {
    // With a count of 0 the handle array stays null, which the destructor accepts.
    if (count > 0) {
        m_handles = static_cast<DWORD*>(CoTaskMemAlloc(count * sizeof(DWORD)));
        if (!m_handles)
            throw std::bad_alloc();
        std::memcpy(m_handles, handles, count * sizeof(DWORD));
    }
    // One byte buffer per value, parallel to m_values. The copied records point into these
    // buffers, so they must not be resized or replaced while the task lives.
    m_bytes.resize(count);
    for (DWORD i = 0; i < count; ++i) {
        // A missing value still gets a zeroed record, which keeps m_values at count entries and in
        // step with m_handles.
        auto* copy = new HostWriteValue{};
        if (values && values[i]) {
            *copy = *values[i];
            // Rounds bits up to whole bytes: 1 and 8 bits give 1 byte, 9 bits give 2. The cast
            // comes before the addition so that in a 64-bit build a size near the DWORD maximum
            // does not wrap.
            const size_t size = (static_cast<size_t>(copy->dwBits) + 7) / 8;
            if (copy->pValue && size > 0) {
                const auto* from = static_cast<const BYTE*>(copy->pValue);
                m_bytes[i].assign(from, from + size);
                copy->pValue = m_bytes[i].data();
            } else {
                // With no bytes to copy, the pointer taken over from the caller's record is
                // cleared, so that it cannot refer to a buffer the caller has since released.
                copy->pValue = nullptr;
            }
        }
        m_values.push_back(copy);
    }
}

// Deletes the record structs only; the bytes behind their pValue belong to m_bytes and go with it.
ConnectionTask_Write::~ConnectionTask_Write() {
    for (HostWriteValue* value : m_values)
        delete value;
    CoTaskMemFree(m_handles);
}

// The handles and value records passed on remain this task's property and are released in its
// destructor.
void ConnectionTask_Write::Process() {
    if (auto connection = m_connection.lock()) {
        connection->WriteAsync(m_handles, m_writable, m_count, m_values.data(), m_transactionId, m_variables);
        return;
    }
    DiagWrite(kDiagError, "Connection : %s  deleted or inactive", m_name.c_str());
    ChannelDebugTrace(kTraceErr, "Connection : %s deleted or inactive", m_name.c_str());
}

// A living connection completes the writes itself and the observer is not used. Only when the
// connection is gone are they failed here, all with status 0x400.
void ConnectionTask_Write::Abandon(IObserver* observer) {
    if (auto connection = m_connection.lock())
        connection->TurnAwayWrites(m_variables, m_transactionId);
    else
        CompleteWritesWithError(observer, m_variables, m_transactionId, 0x400);
}

// The public handles list starts out empty and has to be filled before the task runs; an empty one
// ends the task without a call. The connection works on a temporary copy, which is freed here
// whether or not the connection still exists.
void ConnectionTask_StopRead::Process() {
    const DWORD n = static_cast<DWORD>(handles.size());
    if (n == 0)
        return;
    auto* copy = static_cast<DWORD*>(CoTaskMemAlloc(n * sizeof(DWORD)));
    if (!copy)
        return;
    std::memcpy(copy, handles.data(), n * sizeof(DWORD));
    if (auto connection = m_connection.lock())
        connection->UnSubscribeRead(copy, n, m_value);
    CoTaskMemFree(copy);
}

// ---- Error completions ---------------------------------------------------------------

void CompleteReadsWithError(IObserver* observer, const VariableList& variables, DWORD transactionId, bool timed) {
    if (!observer || variables.empty())
        return;
    const FILETIME none{};
    // Read once before the loop, so all records of a request carry the same time stamp.
    const double now = timed ? NowAsOleDate() : FileTimeToOleDate(&none);
    std::vector<HostReadResult*> records;
    for (size_t i = 0; i < variables.size(); ++i) {
        // calloc leaves the fields not set below at zero, in particular pValue, so the result
        // carries no value bytes.
        auto* record = static_cast<HostReadResult*>(std::calloc(1, sizeof(HostReadResult)));
        auto* quality = static_cast<WORD*>(std::malloc(sizeof(WORD)));
        auto* time = static_cast<double*>(std::malloc(sizeof(double)));
        // Some of the three allocations may have succeeded, so all are freed and the loop ends
        // with the records completed so far.
        if (!record || !quality || !time) {
            std::free(record);
            std::free(quality);
            std::free(time);
            break;
        }
        *quality = 4;
        *time = now;
        record->wStatus = 0x400;
        record->dwTransactionId = transactionId;
        record->pQuality = quality;
        record->pTimeStamp = time;
        records.push_back(record);
    }
    // Cut to the number of records built, so that entry i of the list always belongs to record i.
    // If memory ran out at the fourth of five variables, three of each are passed.
    VariableList list(variables.begin(), variables.begin() + static_cast<ptrdiff_t>(records.size()));
    if (records.empty() || !observer->OnReadWriteEvent(list.data(), nullptr, records.data(),
                                                       static_cast<DWORD>(records.size()), 1, nullptr))
        for (HostReadResult* record : records)
            FreeHostReadResult(record);
}

// Works like the read version, but the records go in the observer's second argument and the third
// is null. The caller picks the status, and ownership again depends on the returned value.
void CompleteWritesWithError(IObserver* observer, const VariableList& variables, DWORD transactionId, WORD status) {
    if (!observer || variables.empty())
        return;
    std::vector<HostWriteResult*> records;
    for (size_t i = 0; i < variables.size(); ++i) {
        auto* record = static_cast<HostWriteResult*>(std::calloc(1, sizeof(HostWriteResult)));
        if (!record)
            break;
        record->wStatus = status;
        record->dwTransactionId = transactionId;
        records.push_back(record);
    }
    VariableList list(variables.begin(), variables.begin() + static_cast<ptrdiff_t>(records.size()));
    if (records.empty() || !observer->OnReadWriteEvent(list.data(), records.data(), nullptr,
                                                       static_cast<DWORD>(records.size()), 2, nullptr))
        for (HostWriteResult* record : records)
            FreeHostWriteResult(record);
}

}  // namespace sarvel
