// A connection's requests to the service: registration with client
// handles, one-time and cyclic reads, stop of cyclic reads and writes; and
// the error results of requests that fail at once.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/TaskMemory.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace sarvel {

using namespace Ottwyn;

namespace {

// Task memory arrays freed on every path.
struct HResults {
    // The service's out array comes from COM task memory and is the caller's to free. Each request
    // declares one of these before its call, so the array is freed after the results are read,
    // also when the call throws. CoTaskMemFree accepts null, the usual state when the service
    // filled nothing in.
    HRESULT* p = nullptr;
    ~HResults() { CoTaskMemFree(p); }
    // The item's result: per-item results are only read for S_FALSE; a
    // missing array fails every item.
    HRESULT Item(DWORD i) const { return p ? p[i] : E_POINTER; }
};

// The client handles of a read shown one by one in the debugger trace.
constexpr DWORD kTracedClientIds = 20;

// A write's item errors that say it never left (korvex had no connected
// session, or the request was stopped before it went), and those of a write
// that was on its way when its link or korvex was lost.
// Why a tag whose address korvex refused at registration fails, and the
// quality of a configuration error it reaches the host with.
constexpr HRESULT kBadNodeIdInvalid = static_cast<HRESULT>(Opc::Ua::StatusCodes::BadNodeIdInvalid);
constexpr WORD kQualityConfigError = 4;

// These two item errors make WriteOutcomeNote say that a write was not sent. They are compared
// without info bits, as the lists below are.
constexpr HRESULT kBadServerNotConnected = static_cast<HRESULT>(Opc::Ua::StatusCodes::BadServerNotConnected);
constexpr HRESULT kBadRequestInterrupted = static_cast<HRESULT>(Opc::Ua::StatusCodes::BadRequestInterrupted);
// After one of these the write must not be reported as not carried out, since its request may have
// reached the server before the answer was lost.
constexpr HRESULT kUnanswered[] = {
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadTimeout),
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadRequestTimeout),
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadConnectionClosed),
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadSecureChannelClosed),
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadCommunicationError),
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadShutdown),
};
constexpr HRESULT kSessionFaults[] = {
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadSessionIdInvalid),
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadSessionClosed),
    static_cast<HRESULT>(Opc::Ua::StatusCodes::BadSessionNotActivated),
};

// The status of an error, without its info bits.
HRESULT StatusOf(HRESULT error) { return static_cast<HRESULT>(static_cast<uint32_t>(error) & 0xFFFF0000u); }

}  // namespace

// The low word is cleared before the comparison, so a status with info bits still matches:
// 0x80250400 becomes 0x80250000, BadSessionIdInvalid. A Win32 HRESULT such as 0x800706BA becomes
// 0x80070000, which is in none of the lists here.
bool IsSessionFault(HRESULT error) {
    return std::find(std::begin(kSessionFaults), std::end(kSessionFaults), StatusOf(error)) != std::end(kSessionFaults);
}

bool IsOutcomeUnknown(HRESULT error) {
    return std::find(std::begin(kUnanswered), std::end(kUnanswered), StatusOf(error)) != std::end(kUnanswered);
}

// The three groups share no status, so the order of the tests does not change the answer. The
// result is a constant text, empty but never null when the error tells nothing, so callers can
// append it to a reason as it is.
const char* WriteOutcomeNote(HRESULT error) {
    const HRESULT code = StatusOf(error);
    if (code == kBadServerNotConnected || code == kBadRequestInterrupted)
        return kWriteNotSent;
    if (IsOutcomeUnknown(code))
        return kWriteOutcomeUnknown;
    if (IsSessionFault(code))
        return kWriteNotExecuted;
    return "";
}

// `bound` is tested first because a write without a service connection carries only the E_FAIL its
// result started with, and that code says nothing about whether the call was made. The codes are
// compared whole here: they are results of the COM call itself, not item statuses.
const char* WriteCallNote(HRESULT result, bool bound) {
    if (!bound)
        return kWriteNotSent;
    switch (result) {
        // The call never left: the connection to korvex was gone before it
        // (or broke as it was sent), or korvex had cut the object off.
        case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
        case RPC_E_DISCONNECTED:
        case CO_E_OBJNOTCONNECTED:
            return kWriteNotSent;
        default:
            // Lost while korvex had the call: it may have taken the writes
            // and sent them on.
            return IsServiceGone(result) ? kWriteOutcomeUnknown : "";
    }
}

// A call that failed for every variable: in the diagnostics, and with ":"
// after the interface name in the debugger trace. `format` takes the call's
// name when `call` is given, then the result and the connection's name.
bool CConnection::FailedCompletely(const char* format, const char* call, HRESULT hr) {
    const unsigned result = static_cast<unsigned>(hr);
    const std::string text =
        call ? winapi::FormatA(format, call, result, Name()) : winapi::FormatA(format, result, Name());
    // The false returned here also makes the callers leave out their error counters and the state
    // check, so a requested stop leaves no error behind there.
    if (m_endAsked) {
        // The host or the channel ended the connection while the call was
        // under way: its failure is the stop's, not an error.
        DiagWrite(kDiagProgress, "%s (the connection was ended meanwhile)", text.c_str());
        return false;
    }
    DiagWriteText(kDiagError, text.c_str());
    // Only texts that begin with the arrow form change: "IConnection->ReadAsync failed" is traced
    // as "IConnection:->ReadAsync failed". A text that begins with "IConnection::" or
    // "IConnection: " already has its colon and is traced unchanged.
    constexpr const char* kArrow = "IConnection->";
    const std::string traced =
        text.rfind(kArrow, 0) == 0 ? "IConnection:" + text.substr(std::strlen("IConnection")) : text;
    ChannelDebugTrace(kTraceErr, "%s", traced.c_str());
    return true;
}

// Find gives the address of the table's slot, so the slot is read while the lock is held and only
// the record pointer leaves. The lock does not protect the record after the return; a caller that
// must keep it from being unregistered has to hold m_lock itself, which is possible because the
// mutex is recursive.
VariableBinaryRecord* CConnection::FindRecord(DWORD handle) {
    std::lock_guard lock(m_lock);
    VariableBinaryRecord* const* found = m_variables.Find(handle);
    return found ? *found : nullptr;
}

// ---- Preparation (host thread) -------------------------------------------------------

void CConnection::PrepareOPCVarNames(VARIABLESTRUCT** variables, DWORD count, VariableList& readable,
                                     VariableList& unreadable) {
    // A null entry goes to the unreadable list instead of being dropped, so the two lists together
    // hold as many entries as the host passed. A null array leaves both lists as they were.
    for (DWORD i = 0; variables && i < count; ++i) {
        VARIABLESTRUCT* variable = variables[i];
        if (variable && CheckReadType(variable->pBinary))
            readable.push_back(variable);
        else
            unreadable.push_back(variable);
    }
}

// The returned list has one handle per host variable, in the host's order, with 0 for one that is
// not registered. WriteAsync pairs handle i with value i, so skipping an entry here would shift
// the values to other tags. `writable` is no such parallel list: it holds just the handles whose
// type can be written and is searched by handle.
std::vector<DWORD> CConnection::PrepareClientIDS(VARIABLESTRUCT** variables, DWORD count,
                                                 std::vector<DWORD>& writable) {
    std::vector<DWORD> handles;
    std::lock_guard lock(m_lock);
    for (DWORD i = 0; variables && i < count; ++i) {
        const DWORD handle = m_variables.HandleOf(variables[i]);
        handles.push_back(handle);
        if (handle && variables[i] && CheckWriteType(variables[i]->pBinary))
            writable.push_back(handle);
    }
    return handles;
}

// The result is 0xFFFFFFFF for a variable whose type cannot be read or that is not registered,
// unlike PrepareClientIDS, which uses 0 for an unregistered one. With a null argument nothing is
// written to the handle.
void CConnection::PrepareClientID(VARIABLESTRUCT* variable, DWORD* handle) {
    if (!variable || !handle)
        return;
    *handle = 0xFFFFFFFF;
    if (!CheckReadType(variable->pBinary))
        return;
    std::lock_guard lock(m_lock);
    if (const DWORD known = m_variables.HandleOf(variable))
        *handle = known;
}

// Forgets the variables on the channel's side; the service is told separately by
// UnregisterVariables, which works from handles alone. The order matters: open requests are
// completed first, then the marks kept by handle are removed, and the table entries go last,
// because the handles are looked up in them.
bool CConnection::UnregisterVariableInLocalMap(VARIABLESTRUCT** variables, DWORD count) {
    DiagWrite(kDiagProgress, "> CConnection::UnregisterVariableInLocalMap() %s,Variable Count %d", Name(),
              static_cast<int>(count));
    if (!variables || count == 0) {
        DiagWrite(kDiagProgress, "< CConnection::UnregisterVariableInLocalMap(): no variables to process");
        return false;
    }
    {
        // The host gives up the variables: their open requests end now,
        // while the host still knows them.
        std::map<OpenKey, OpenItems> gone;
        {
            // The matching items are moved out under the lock and completed after it is released,
            // so the unit is not called with m_openLock held. Once moved, an item can no longer be
            // found by TakeOpen, so a late answer does not complete it a second time.
            std::lock_guard open(m_openLock);
            for (auto& [key, items] : m_open)
                for (auto it = items.begin(); it != items.end();)
                    if (std::find(variables, variables + count, it->second) != variables + count) {
                        gone[key].emplace(it->first, it->second);
                        it = items.erase(it);
                    } else {
                        ++it;
                    }
        }
        // The host's own doing: not an error.
        FailOpen(std::move(gone), "variable unregistered", kDiagInfo);
    }
    std::lock_guard lock(m_lock);
    // The handles must be looked up before Unregister below removes the variables from the table;
    // afterwards the marks in both sets could no longer be found by variable.
    for (DWORD i = 0; i < count; ++i)
        if (const DWORD handle = variables[i] ? m_variables.HandleOf(variables[i]) : 0) {
            m_refusedAddresses.erase(handle);
            m_configErrorsTold.erase(handle);
        }
    m_variables.Unregister(variables, count);
    DiagWrite(kDiagProgress, "< CConnection::UnregisterVariableInLocalMap()");
    return true;
}

// Returns false only when the connection is terminated or there is nothing to unregister. A
// refusal by the service is written to the diagnostics and still gives true.
bool CConnection::UnregisterVariables(DWORD* handles, DWORD count) {
    Counter(m_counters[kLastActivity], "UnregisterVariables");
    if (m_terminated) {
        ChannelDebugTrace(kTraceErr, "CConnection::UnregisterVariable(): \"%s\" is deleted", Name());
        DiagWrite(kDiagError, "< CConnection::UnregisterVariable(): \"%s\" is deleted", Name());
        return false;
    }
    if (!handles || count == 0) {
        DiagWrite(kDiagProgress, "< CConnection::UnregisterVariable(): no variables to process");
        return false;
    }
    CComPtr<IConnection> service = ServiceConnection();
    HResults errors;
    HRESULT hr = E_FAIL;
    // Unlike the other service calls here, this one opens a multithreaded COM apartment for its
    // own duration. A missing service or an exception leaves hr at E_FAIL, so both take the
    // failure path below.
    try {
        ScopedMta apartment;
        if (service)
            hr = service->UnregisterVariables(count, handles, &errors.p);
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Exception during IConnection->UnregisterVariables");
        DiagWriteException("src\\ConnectionRequests", __LINE__);
    }
    DiagWrite(kDiagProgress, "IConnection->UnRegisterVariables returned 0x%08x", static_cast<unsigned>(hr));
    ServiceCallFailed(service, "UnregisterVariables", hr);
    if (FAILED(hr)) {
        if (FailedCompletely("IConnection::UnregisterVariables failed completely [hr=0x%08x] for Connection %s",
                             nullptr, hr)) {
            SetHResultErrorToDiag("UnregisterVariables", hr);
            if (!m_link)
                CheckState();
        }
    } else if (hr == S_FALSE) {
        for (DWORD i = 0; i < count; ++i)
            if (FAILED(errors.Item(i))) {
                LogVariableError(handles[i], i, errors.Item(i));
                ChannelDebugTrace(kTraceErr, "UnRegisterVariable of taghandle[%d] \"%d\" failed with 0x%08x",
                                  static_cast<int>(i), static_cast<int>(handles[i]),
                                  static_cast<unsigned>(errors.Item(i)));
            }
    }
    DiagWrite(kDiagProgress, "< CConnection::UnregisterVariable()");
    return true;
}

// The two sets are cleared together with the table because they are keyed by its handles; a mark
// left behind would refer to a tag that no longer exists. Open requests are not touched here: they
// are completed through FailOpenRequests.
void CConnection::CleanUpConnection() {
    std::lock_guard lock(m_lock);
    m_variables.Clear();
    m_refusedAddresses.clear();
    m_configErrorsTold.clear();
}

// ---- Registration (request thread) ---------------------------------------------------

HRESULT CConnection::CallRegisterVariables(const std::vector<Entry>& entries, bool first) {
    // Registers the entries under the handles they already have. `first` is true for tags new to
    // the connection and false when RegisterAllVariable announces the whole table again; a failed
    // repeat is written to the diagnostics but sets no error counters and starts no state check.
    const DWORD n = static_cast<DWORD>(entries.size());
    DiagWrite(kDiagProgress, "> CConnection::PrepareVariableRequest() %s,Variable count %d", Name(),
              static_cast<int>(n));
    auto* ids = static_cast<tagVARIABLEIDENTIFIER*>(CoTaskMemAlloc(n * sizeof(tagVARIABLEIDENTIFIER)));
    if (!ids)
        return E_OUTOFMEMORY;
    {
        // RegisterVariable replaces a record's address under this lock, so the addresses are read
        // under it too. SysAllocString makes copies, which lets the service call below run without
        // the lock. Item i always belongs to entries[i]; the item results are matched back by that
        // index. An entry without a variable is sent with an empty name.
        std::lock_guard lock(m_lock);
        for (DWORD i = 0; i < n; ++i) {
            const VARIABLESTRUCT* variable = entries[i].variable;
            const VariableBinaryRecord* record = variable ? variable->pBinary : nullptr;
            ids[i].dwClientHandle = entries[i].handle;
            ids[i].bsName = SysAllocString(record && record->bstrAddress ? record->bstrAddress : L"");
            ids[i].dwFlags = variable ? variable->dwFlags : 0;
            ids[i].dwDataSize = variable ? variable->dwDataSize : 0;
        }
    }
    DiagWrite(kDiagProgress, "< CConnection::PrepareVariableRequest()");
    CComPtr<IConnection> service = ServiceConnection();
    HResults errors;
    HRESULT hr = E_FAIL;
    try {
        if (service)
            hr = service->RegisterVariables(n, ids, &errors.p);
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Exception during IConnection->RegisterVariables");
        DiagWriteException("src\\ConnectionRequests", __LINE__);
        hr = first ? RPC_E_SERVERFAULT : E_FAIL;
    }
    DiagWrite(kDiagProgress, "IConnection->RegisterVariables returned 0x%08x", static_cast<unsigned>(hr));
    ServiceCallFailed(service, "RegisterVariables", hr);
    // FailedCompletely stands before `first` in the condition so that its line is written for a
    // repeated registration too; only the counters and the state check depend on `first`.
    if (FAILED(hr)) {
        if (FailedCompletely("IConnection: RegisterVariables failed completely [hr=0x%08x] for Connection %s", nullptr,
                             hr) &&
            first) {
            SetHResultErrorToDiag("RegisterVariables", hr);
            if (!m_link)
                CheckState();
        }
    } else if (hr == S_FALSE) {
        for (DWORD i = 0; i < n; ++i)
            if (FAILED(errors.Item(i))) {
                const std::string name = ids[i].bsName ? winapi::WideToUtf8(ids[i].bsName) : std::string();
                DiagWrite(kDiagError, "RegisterVariable of tag[%d] %s failed with 0x%08x", static_cast<int>(i),
                          name.c_str(), static_cast<unsigned>(errors.Item(i)));
                ChannelDebugTrace(kTraceErr, "RegisterVariable of tag[%d] %s failed with 0x%08x", static_cast<int>(i),
                                  name.c_str(), static_cast<unsigned>(errors.Item(i)));
            }
    }
    if (SUCCEEDED(hr)) {
        // Korvex answers an address it cannot parse with E_INVALIDARG and
        // keeps no variable for it: remembered, so the tag's failures name
        // that, until a registration of it succeeds.
        std::lock_guard lock(m_lock);
        // With S_OK the item results are not read and both marks of each entry are dropped, so a
        // configuration error that appears later is told anew.
        for (DWORD i = 0; i < n; ++i)
            if (hr == S_FALSE && errors.Item(i) == E_INVALIDARG) {
                m_refusedAddresses.insert(entries[i].handle);
            } else {
                m_refusedAddresses.erase(entries[i].handle);
                m_configErrorsTold.erase(entries[i].handle);
            }
    }
    // The names are freed only here because the item errors above still print them.
    for (DWORD i = 0; i < n; ++i)
        SysFreeString(ids[i].bsName);
    CoTaskMemFree(ids);
    return hr;
}

HRESULT CConnection::RegisterVariable(VARIABLESTRUCT** variables, DWORD count) {
    ChannelTraceScope scope(L"CConnection::RegisterVariable");
    Counter(m_counters[kLastActivity], "RegisterVariable");
    if (!variables || count == 0) {
        ChannelDebugTrace(0, "Connection already Terminated.Could not Register Variable");
        DiagWrite(kDiagProgress, "< CConnection::RegisterVariable(): Connection already Terminated");
        return E_FAIL;
    }
    // GetVariableInfo writes through the pointers into `values`, and values[i] becomes the
    // namespace index in the address of variable i. The zeros stay when there is no unit, which
    // gives "ns=0". The unit is asked before m_lock is taken, so it is not called with that lock
    // held.
    std::vector<DWORD> values(count, 0), buffer(count, 0);
    std::vector<DWORD*> pointers(count);
    for (DWORD i = 0; i < count; ++i)
        pointers[i] = &values[i];
    if (m_unit)
        m_unit->GetVariableInfo(5, variables, count, pointers.data(), sizeof(DWORD), buffer.data());
    DiagWrite(kDiagProgress, "Connection::RegisterVariable called GetVariableInfo");
    std::vector<Entry> entries;
    {
        std::lock_guard lock(m_lock);
        for (DWORD i = 0; i < count; ++i) {
            VARIABLESTRUCT* variable = variables[i];
            VariableBinaryRecord* record = variable ? variable->pBinary : nullptr;
            if (!record)
                continue;
            const std::wstring text = record->bstrAddress ? record->bstrAddress : L"";
            const std::wstring ns = L"\"ns=" + std::to_wstring(values[i]) + L";";
            // Only the node id's own start says whether it names a
            // namespace: a string id may hold "ns=" and ';' further on.
            const size_t quote = text.find_first_not_of(L" \t");
            // The namespace the host configured is replaced by the one from GetVariableInfo. For
            // values[i] = 3 and the text "ns=5;s=Tank" with its quotes, the quote is at 0, "ns="
            // at 1 and the semicolon at 5; the rest from 6 on is put behind the new start, giving
            // "ns=3;s=Tank" in quotes. The quoted text "s=Tank" has no namespace and gives the
            // same address. Blanks before the quote are dropped.
            const bool quoted = quote != std::wstring::npos && text[quote] == L'"';
            std::wstring address;
            if (quoted && text.compare(quote + 1, 3, L"ns=") == 0) {
                const size_t semicolon = text.find(L';', quote + 4);
                address = ns + (semicolon == std::wstring::npos ? L"" : text.substr(semicolon + 1));
            } else if (record->dwRaw) {
                // A raw variable has no node, so it is registered under its tag name without a
                // namespace, or under an empty name when it has none.
                address = variable->pszName ? winapi::Utf8ToWide(variable->pszName) : L"";
            } else {
                address = ns + (quoted ? text.substr(quote + 1) : text);
            }
            // The finished address replaces the one in the host's record, so RegisterAllVariable
            // can send it again as it stands. Registering the same record again does not pile up
            // prefixes: its address now begins with a quoted "ns=", which the first branch
            // replaces.
            SysReAllocString(&record->bstrAddress, address.c_str());
            // The counter is raised before use, so the first handle is 1 and 0 stays free to mean
            // "not registered" in the lookups.
            const DWORD handle = ++m_handleCounter;
            record->dwClientHandle = handle;
            record->pVariable = variable;
            // The connection remembers one telegram handle: if several raw variables are
            // registered, the last one counts.
            if (record->dwRaw)
                m_telegramHandle = handle;
            // The table entry is made before the service learns of the handle, so a result that
            // arrives while the registration call is still running finds its variable.
            m_variables.Add(handle, variable, record);
            entries.push_back({handle, variable});
        }
    }
    // The tags stay in the table and S_OK is returned even when the service could not be reached.
    // RegisterAllVariable can therefore announce them later under the same handles, and the
    // requests that hold these handles remain valid.
    if (!entries.empty())
        CallRegisterVariables(entries, true);
    DiagWrite(kDiagProgress, "< CConnection::RegisterVariable()");
    return S_OK;
}

// Copies the table's entries under the lock and calls the service without it, so callbacks that
// need the lock are not held up by the call. TRUE comes back whatever the service answered;
// failures are reported by CallRegisterVariables.
BOOL CConnection::RegisterAllVariable() {
    ChannelTraceScope scope(L"CConnection::RegisterAllVariable");
    std::vector<Entry> entries;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [handle, record] : m_variables.Entries())
            entries.push_back({handle, record ? record->pVariable : nullptr});
    }
    if (entries.empty()) {
        DiagWrite(kDiagProgress, "< CConnection::RegisterAllVariable(): no variables to register");
        return TRUE;
    }
    CallRegisterVariables(entries, false);
    DiagWrite(kDiagProgress, "< CConnection::RegisterAllVariable()");
    return TRUE;
}

// ---- Reads and writes (request thread) -----------------------------------------------

namespace {

bool IsRawVariable(const VARIABLESTRUCT* variable) { return variable && variable->pBinary && variable->pBinary->dwRaw; }

// The list without the connection's raw variable, or the list itself when
// it holds none.
std::shared_ptr<VariableList> WithoutRawVariable(const std::shared_ptr<VariableList>& list) {
    // Handing back the very same pointer when nothing is removed is part of the contract:
    // SubscribeRead compares pointers to learn whether a raw variable was taken out. The caller's
    // list is shared and is not changed; a reduced list is a new one. A null list stays null.
    if (!list || std::none_of(list->begin(), list->end(), IsRawVariable))
        return list;
    auto kept = std::make_shared<VariableList>();
    std::copy_if(list->begin(), list->end(), std::back_inserter(*kept),
                 [](const VARIABLESTRUCT* variable) { return !IsRawVariable(variable); });
    return kept;
}

}  // namespace

// A cycle of 0 asks for one read, a greater one for values at that cycle. Tags are sorted out in
// turn: raw variables are left out, unreadable types and unregistered variables are answered here,
// and the rest go to the service by handle. S_OK is returned on every path, because failures reach
// the host as error results of the transaction and not through the return value.
HRESULT CConnection::SubscribeRead(const std::shared_ptr<VariableList>& readableAsked,
                                   const std::shared_ptr<VariableList>& unreadableAsked, DWORD count, DWORD cycle,
                                   DWORD transactionId) {
    DiagWrite(kDiagProgress, "> CConnection::SubscribeRead() \"%s\", TID='%d', %d variables", Name(),
              static_cast<int>(transactionId), static_cast<int>(count));
    Counter(m_counters[kLastActivity], "StartRead");
    // The raw variable's value is the alarm telegrams, which the service
    // sends as they come: it has no node to read, and a read of it would
    // only come back as a failure. Its read is answered by the telegrams or
    // not at all.
    const std::shared_ptr<VariableList> readable = WithoutRawVariable(readableAsked);
    const std::shared_ptr<VariableList> unreadable = WithoutRawVariable(unreadableAsked);
    // `count` limits only the readable list, so it follows only that list: five variables asked
    // for with one raw among them leave min(5, 4) = 4. A raw variable in the unreadable list does
    // not change it.
    if (readable != readableAsked) {
        DiagWrite(kDiagProgress, "  CConnection::SubscribeRead(): the raw variable of \"%s\" is not read", Name());
        count = std::min<DWORD>(count, static_cast<DWORD>(readable->size()));
    }
    if (!IsOperable()) {
        ChannelDebugTrace(m_endAsked ? kTraceInfo : kTraceErr, "CConnection::SubscribeRead(): \"%s\" is not operable",
                          Name());
        DiagWrite(m_endAsked ? kDiagProgress : kDiagError, "< CConnection::SubscribeRead(): \"%s\" is not operable",
                  Name());
        // The host's request is answered, not left open.
        VariableList all;
        for (const auto& list : {readable, unreadable})
            if (list)
                all.insert(all.end(), list->begin(), list->end());
        ReportNotSent(all);
        CompleteReadsWithError(m_unit, all, transactionId, WasEverEstablished());
        return S_OK;
    }
    // Unreadable types: answered at once; unregistered ones too.
    if (unreadable && !unreadable->empty()) {
        // A registered variable is answered by handle through SendErrorResults. One without a
        // handle cannot be named in such a result and is completed through the unit by its host
        // record instead.
        std::vector<DWORD> handles;
        VariableList unknown;
        {
            std::lock_guard lock(m_lock);
            for (VARIABLESTRUCT* variable : *unreadable) {
                if (const DWORD handle = m_variables.HandleOf(variable))
                    handles.push_back(handle);
                else
                    unknown.push_back(variable);
            }
        }
        // Only cyclic reads leave out errors told before, since the host asks for them again each
        // time the connection comes up. A one-time read must be answered every time, or the host
        // would wait for a completion that does not come.
        if (cycle > 0)
            DropToldConfigErrors(handles, true);
        SendErrorResults(transactionId, handles, 4, true);
        CompleteReadsWithError(m_unit, unknown, transactionId, WasEverEstablished());
    }
    std::vector<DWORD> handles;
    VariableList unknown;
    DiagWrite(kDiagProgress, "> CConnection::PrepareClientIDS() %s,Variable count %d", Name(), static_cast<int>(count));
    {
        std::lock_guard lock(m_lock);
        for (DWORD i = 0; readable && i < readable->size() && i < count; ++i) {
            VARIABLESTRUCT* variable = (*readable)[i];
            const DWORD handle = m_variables.HandleOf(variable);
            if (handle)
                handles.push_back(handle);
            else
                unknown.push_back(variable);
            if (i < kTracedClientIds)
                ChannelDebugTrace(kTraceInfo, "CConnection::PrepareClientIDS: ClientID[%lu] = %lu  (%s)", i, handle,
                                  variable && variable->pszName ? variable->pszName : "");
        }
    }
    DiagWrite(kDiagProgress, "< CConnection::PrepareClientIDS()");
    CompleteReadsWithError(m_unit, unknown, transactionId, WasEverEstablished());
    if (handles.empty()) {
        DiagWrite(kDiagProgress, "< CConnection::SubscribeRead(): no variables to process");
        return S_OK;
    }
    const DWORD n = static_cast<DWORD>(handles.size());
    const char* call = cycle > 0 ? "AddCyclicRead" : "ReadAsync";
    // Cyclic reads are not kept in the table, because they deliver values again and again and have
    // no single completion that would take them out.
    if (cycle == 0)
        KeepOpen(true, transactionId, handles);
    CComPtr<IConnection> service = ServiceConnection();
    HResults errors;
    HRESULT hr = E_FAIL;
    try {
        // Either call gets the same handles in the same order, so errors.p[i] belongs to
        // handles[i]. Without a service hr stays E_FAIL and all the handles fail below like those
        // of a refused call.
        if (service)
            hr = cycle > 0 ? service->AddCyclicRead(n, handles.data(), cycle, transactionId, &errors.p)
                           : service->ReadAsync(n, handles.data(), transactionId, &errors.p);
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Exception during IConnection->%s", call);
        DiagWriteException("src\\ConnectionRequests", __LINE__);
        hr = RPC_E_SERVERFAULT;
    }
    DiagWrite(kDiagProgress, "IConnection->%s returned 0x%08x", call, static_cast<unsigned>(hr));
    ServiceCallFailed(service, call, hr);
    // Cyclic reads go into the counters named for synchronous reads and one-time reads into the
    // asynchronous ones; whoever reads the diagnostics has to know this pairing.
    if (cycle > 0) {
        Counter(m_counters[kLastActivity], "Cyclic Read");
        Increment(m_counters[kSyncReads]);
        Counter(m_counters[kSyncReadTags], static_cast<int>(n));
    } else {
        Counter(m_counters[kLastActivity], "Read Async");
        Increment(m_counters[kAsyncReads]);
        Counter(m_counters[kAsyncReadTags], static_cast<int>(n));
    }
    // A failed call fails every handle it carried, while S_FALSE fails only the items with an
    // error of their own. Items the service accepted are not in this list; their values come
    // through the callbacks.
    std::vector<DWORD> failed;
    if (FAILED(hr)) {
        failed = handles;
        if (FailedCompletely("IConnection->%s failed completely [hr=0x%08x] for Connection %s", call, hr)) {
            SetHResultErrorToDiag("SubscribeRead", hr);
            if (!m_link)
                CheckState();
        }
    } else if (hr == S_FALSE) {
        for (DWORD i = 0; i < n; ++i)
            if (FAILED(errors.Item(i))) {
                failed.push_back(handles[i]);
                LogVariableError(handles[i], i, errors.Item(i));
            }
    }
    // With false only refused addresses can be dropped as already told; other failures of a cyclic
    // read are reported each time. SendErrorResults turns the quality 0 passed next into a
    // configuration error for the refused ones.
    if (cycle > 0)
        DropToldConfigErrors(failed, false);
    SendErrorResults(transactionId, failed, 0, true);
    DiagWrite(kDiagProgress, "< CConnection::SubscribeRead()");
    return S_OK;
}

HRESULT CConnection::UnSubscribeRead(DWORD* handles, DWORD count, DWORD cycle) {
    DiagWrite(kDiagProgress, "> CConnection::UnSubscribeRead() %s,Variable Count %d", Name(), static_cast<int>(count));
    Counter(m_counters[kLastActivity], "Stop Read");
    if (!IsOperable()) {
        // The service's reads went with the connection: nothing to stop.
        ChannelDebugTrace(kTraceInfo, "CConnection::UnSubscribeRead(): \"%s\" is deleted", Name());
        DiagWrite(kDiagProgress, "< CConnection::UnSubscribeRead(): \"%s\" is deleted", Name());
        return S_OK;
    }
    // The raw variable was never read at the service (SubscribeRead): it has
    // no read to stop.
    std::vector<DWORD> read;
    {
        std::lock_guard lock(m_lock);
        // A handle that is no longer in the table is still sent, because the service may have a
        // read running for it. Only a handle known to belong to a raw variable is left out.
        for (DWORD i = 0; handles && i < count; ++i) {
            VariableBinaryRecord* const* record = m_variables.Find(handles[i]);
            if (!record || !*record || !(*record)->dwRaw)
                read.push_back(handles[i]);
        }
    }
    // From here on both parameters mean the filtered list, so the item errors of the call line up
    // with handles[i]. `read` must live until the end of the method, as `handles` points into it.
    handles = read.data();
    count = static_cast<DWORD>(read.size());
    if (count == 0) {
        DiagWrite(kDiagProgress, "< CConnection::UnSubscribeRead(): no variables to process");
        return S_OK;
    }
    CComPtr<IConnection> service = ServiceConnection();
    if (!service) {
        // Ended since the stop was asked for: the service's reads went with
        // the connection.
        DiagWrite(kDiagProgress, "< CConnection::UnSubscribeRead(): \"%s\" has ended", Name());
        return S_OK;
    }
    HResults errors;
    HRESULT hr = E_FAIL;
    try {
        hr = service->RemoveCyclicRead(count, handles, cycle, &errors.p);
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Exception during IConnection-RemoveCyclicRead()");
        DiagWriteException("src\\ConnectionRequests", __LINE__);
        hr = RPC_E_SERVERFAULT;
    }
    DiagWrite(kDiagProgress, "IConnection->RemoveCyclicRead returned 0x%08x", static_cast<unsigned>(hr));
    ServiceCallFailed(service, "RemoveCyclicRead", hr);
    if (FAILED(hr) && !IsServiceGone(hr)) {
        // A service that refuses the stop has no such reads running (its
        // session is not up, or they ended with it): nothing is left to stop.
        DiagWrite(kDiagProgress, "IConnection->RemoveCyclicRead: no reads to stop [hr=0x%08x] for Connection %s",
                  static_cast<unsigned>(hr), Name());
    } else if (FAILED(hr)) {
        if (FailedCompletely("IConnection->%s failed completely [hr=0x%08x] for Connection %s", "RemoveCyclicRead", hr))
            SetHResultErrorToDiag("SubscribeRead", hr);
    } else if (hr == S_FALSE) {
        for (DWORD i = 0; i < count; ++i)
            if (FAILED(errors.Item(i)))
                LogVariableError(handles[i], i, errors.Item(i));
    }
    DiagWrite(kDiagProgress, "< CConnection::UnSubscribeRead()");
    return S_OK;
}

// Sorts the writes under the lock into unregistered, not writable, not convertible and ready to
// send, then answers the first three groups and sends the last. S_OK means that the call as a
// whole was taken: single refused items are reported by error results only. E_FAIL is returned
// when the connection is not operable, no values were given or the service call failed, and the
// writes have then already been completed as failed.
HRESULT CConnection::WriteAsync(DWORD* handles, const std::shared_ptr<std::vector<DWORD>>& writable, DWORD count,
                                HostWriteValue** values, DWORD transactionId, const VariableList& variables) {
    DiagWrite(kDiagProgress, "> CConnection::WriteAsync() \"%s\", TID='%d',%d variables", Name(),
              static_cast<int>(transactionId), static_cast<int>(count));
    Counter(m_counters[kLastActivity], "Start Write");
    if (!IsOperable()) {
        ChannelDebugTrace(m_endAsked ? kTraceInfo : kTraceErr, "CConnection::WriteAsync(): \"%s\" is not operable",
                          Name());
        DiagWrite(m_endAsked ? kDiagProgress : kDiagError, "< CConnection::WriteAsync(): \"%s\" is not operable",
                  Name());
        TurnAwayWrites(variables, transactionId);
        return E_FAIL;
    }
    if (!values || count == 0) {
        DiagWrite(kDiagProgress, "< CConnection::WriteAsync(): no variables to process");
        FailWrites(variables, transactionId, std::string("no value was given") + kWriteNotSent, kDiagError);
        return E_FAIL;
    }
    std::vector<DWORD> sendHandles;
    std::vector<tagITEMVQT> items;
    std::vector<DWORD> notWritable, failed;
    VariableList unknown;
    {
        // The lock is held through the conversion as well, so a record cannot be unregistered
        // between finding it and using it in WriteData.
        std::lock_guard lock(m_lock);
        for (DWORD i = 0; i < count; ++i) {
            DWORD handle = handles ? handles[i] : 0;
            VARIABLESTRUCT* variable = i < variables.size() ? variables[i] : nullptr;
            bool isWritable = writable && std::find(writable->begin(), writable->end(), handle) != writable->end();
            // A handle of 0 means that the tag was not yet registered when the host's request was
            // prepared. `writable` cannot hold its new handle then, so the type is checked again
            // here.
            if (handle == 0 && variable) {
                if (const DWORD known = m_variables.HandleOf(variable)) {
                    handle = known;
                    isWritable = CheckWriteType(variable->pBinary);
                }
            }
            VariableBinaryRecord* const* record = handle ? m_variables.Find(handle) : nullptr;
            // This also catches a tag that was unregistered while the request waited in the queue;
            // its host record still allows the write to be completed as failed.
            if (!record) {
                if (variable)
                    unknown.push_back(variable);
                continue;
            }
            if (!isWritable) {
                notWritable.push_back(handle);
                continue;
            }
            tagITEMVQT item{};
            VariantInit(&item.vaDataValue);
            // A value that cannot be converted is never sent.
            if (!WriteData(*record, &item.vaDataValue, values[i])) {
                VariantClear(&item.vaDataValue);
                failed.push_back(handle);
                continue;
            }
            // The two vectors grow together, so sendHandles[i], items[i] and the service's error i
            // are the same write. push_back copies the VARIANT flat, and the vector's copy then
            // owns its contents. The local item must not be cleared as well, or the string or
            // array would be freed twice; the loop at the end of the method does it once.
            sendHandles.push_back(handle);
            items.push_back(item);
        }
    }
    FailWrites(unknown, transactionId, std::string("the tag is not registered") + kWriteNotSent,
               m_endAsked ? kDiagProgress : kDiagError);
    SendErrorResults(transactionId, notWritable, 0x80, false);
    SendErrorResults(transactionId, failed, 0, false);
    // The list is used again for items the service refuses. Without emptying it, the values that
    // could not be converted would be answered a second time.
    failed.clear();
    BOOL result = TRUE;
    if (!sendHandles.empty()) {
        const DWORD n = static_cast<DWORD>(sendHandles.size());
        Increment(m_counters[kAsyncWrites]);
        Counter(m_counters[kAsyncWriteTags], static_cast<int>(n));
        KeepOpen(false, transactionId, sendHandles);
        CComPtr<IConnection> service = ServiceConnection();
        HResults errors;
        HRESULT hr = E_FAIL;
        try {
            if (service)
                hr = service->WriteAsync(n, sendHandles.data(), items.data(), transactionId, &errors.p);
        } catch (...) {
            ChannelDebugTrace(kTraceErr, "Exception during IConnection->WriteAsync");
            DiagWriteException("src\\ConnectionRequests", __LINE__);
            hr = RPC_E_SERVERFAULT;
        }
        DiagWrite(kDiagProgress, "IConnection->WriteAsync returned 0x%08x", static_cast<unsigned>(hr));
        if (FAILED(hr)) {
            result = FALSE;
            // Taken back before the unit hears of the failure, which may end
            // the binding: the end fails what is still open, with what it
            // knows (that korvex had the writes). What it failed meanwhile
            // is no longer here.
            VariableList open;
            for (const auto& [handle, variable] : TakeOpen(false, transactionId, sendHandles))
                open.push_back(variable);
            ServiceCallFailed(service, "WriteAsync", hr);
            // This comes after the unit was told of the failure: if the unit ends the connection
            // because of it, the end is already known here and the lines are written as progress
            // instead of errors.
            const bool error =
                FailedCompletely("IConnection->%s failed completely [hr=0x%08x] for Connection %s", "WriteAsync", hr);
            if (error) {
                SetHResultErrorToDiag("WriteAsync", hr);
                if (!m_link)
                    CheckState();
            }
            // The reason and the fate of the write are put together from two sources. Without a
            // service connection hr is still E_FAIL, and the null pointer is what adds "; it was
            // not sent". For a server reported as unavailable (0x800706BA) the code itself adds
            // the same note.
            FailWrites(open, transactionId, FailureText(hr) + WriteCallNote(hr, service != nullptr),
                       error ? kDiagError : kDiagProgress);
        } else {
            // Items the service accepted stay in the table of open requests until their answer
            // comes or the requests are failed; only refused items are answered at once.
            ServiceCallFailed(service, "WriteAsync", hr);
            if (hr == S_FALSE)
                for (DWORD i = 0; i < n; ++i)
                    if (FAILED(errors.Item(i))) {
                        failed.push_back(sendHandles[i]);
                        LogVariableError(sendHandles[i], i, errors.Item(i));
                    }
            SendErrorResults(transactionId, failed, 0, false);
        }
    }
    for (tagITEMVQT& item : items)
        VariantClear(&item.vaDataValue);
    DiagWrite(kDiagProgress, "< CConnection::WriteAsync()");
    return result ? S_OK : E_FAIL;
}

// The variables are looked up first and the open table is locked afterwards, so the two locks are
// not held together here. A handle without a host variable is left out, as there would be nobody
// to complete. A further request with the same kind and transaction is merged into the existing
// entry, where a handle already present keeps its variable.
void CConnection::KeepOpen(bool read, DWORD transactionId, const std::vector<DWORD>& handles) {
    OpenItems items;
    {
        std::lock_guard lock(m_lock);
        for (DWORD handle : handles) {
            VariableBinaryRecord* const* found = m_variables.Find(handle);
            if (found && *found && (*found)->pVariable)
                items.emplace(handle, (*found)->pVariable);
        }
    }
    std::lock_guard open(m_openLock);
    OpenItems& kept = m_open[{read, transactionId}];
    kept.insert(items.begin(), items.end());
}

CConnection::OpenItems CConnection::TakeAnswered(bool read, DWORD transactionId, const tagVARIABLERESULT* results,
                                                 DWORD count) {
    std::vector<DWORD> handles;
    for (DWORD i = 0; results && i < count; ++i)
        handles.push_back(results[i].dwClientHandle);
    return TakeOpen(read, transactionId, handles);
}

// Finding and removing happen under one lock, so of two threads that want to complete the same
// item only one gets it. With handles 3 and 4 open in a transaction, an answer for 3 takes it and
// leaves 4; a second answer for 3 gets an empty result. The transaction's entry is removed with
// its last item. Handles that are not open are passed over.
CConnection::OpenItems CConnection::TakeOpen(bool read, DWORD transactionId, const std::vector<DWORD>& handles) {
    OpenItems taken;
    std::lock_guard open(m_openLock);
    const auto found = m_open.find({read, transactionId});
    if (found == m_open.end())
        return taken;
    for (DWORD handle : handles)
        if (const auto item = found->second.find(handle); item != found->second.end()) {
            taken.insert(*item);
            found->second.erase(item);
        }
    if (found->second.empty())
        m_open.erase(found);
    return taken;
}

// Swapping empties the table in one step, and the completions then run without the lock. A request
// recorded after the swap goes into the fresh table and is not failed by this call.
void CConnection::FailOpenRequests(const char* why, DWORD level) {
    std::map<OpenKey, OpenItems> open;
    {
        std::lock_guard lock(m_openLock);
        open.swap(m_open);
    }
    FailOpen(std::move(open), why, level);
}

// The caller has already taken these items out of the table, so each is completed here without a
// lock and no answer can find it any more. One summary line is written per transaction before its
// variables are completed.
void CConnection::FailOpen(std::map<OpenKey, OpenItems> open, const char* why, DWORD level) {
    for (const auto& [key, items] : open) {
        // An entry can be empty: KeepOpen makes one even if no handle had a variable, and
        // unregistering variables may remove the last item but leave the entry.
        if (items.empty())
            continue;
        const auto [read, transactionId] = key;
        // Korvex had taken these writes: they may have reached the server.
        const char* note = read ? "" : "; their outcome is unknown: the server may have executed them";
        DiagWrite(level, "Connection %s: %d open %s(s) of transaction %d failed: %s%s", Name(),
                  static_cast<int>(items.size()), read ? "read" : "write", static_cast<int>(transactionId), why, note);
        ChannelDebugTrace(
            level == kDiagError ? kTraceErr : kTraceInfo, "Connection %s: %d open %s(s) of transaction %d failed: %s",
            Name(), static_cast<int>(items.size()), read ? "read" : "write", static_cast<int>(transactionId), why);
        VariableList variables;
        for (const auto& [handle, variable] : items)
            variables.push_back(variable);
        if (read) {
            CompleteReadsWithError(m_unit, variables, transactionId, WasEverEstablished());
        } else {
            // Where the service failed them, the connection's reason tells
            // what became of it; an end of the host's or the channel's own
            // is told as it is.
            const bool serviceFailed = level == kDiagError && !m_endAsked && !IsEstablished();
            // Both arms of the choice become a std::string, which is what allows the note to be
            // appended even when `why`, a plain character pointer, is used.
            FailWrites(variables, transactionId, (serviceFailed ? NotEstablishedText() : why) + kWriteOutcomeUnknown,
                       level);
        }
    }
}

// insert(...).second is false when the handle was marked before, so the test both marks a handle
// and tells whether to drop it. With handles 3 and 5, only 5 refused and `allConfigErrors` false,
// the first call keeps both and marks 5; the next call drops 5 and keeps 3. The refusal test must
// come first, or 3 would be marked without having a configuration error.
void CConnection::DropToldConfigErrors(std::vector<DWORD>& handles, bool allConfigErrors) {
    std::lock_guard lock(m_lock);
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [&](DWORD handle) {
                                     return (allConfigErrors || m_refusedAddresses.count(handle) != 0) &&
                                            !m_configErrorsTold.insert(handle).second;
                                 }),
                  handles.end());
}

// A late failure of an earlier binding must not be taken for one of the current binding, hence the
// comparison with the present service pointer. It is reliable because the callers still hold a
// reference to `used`: its address cannot be given to a new object meanwhile. A null `used` means
// that no call was made.
void CConnection::ServiceCallFailed(const IConnection* used, const char* call, HRESULT result) {
    if (!FAILED(result) || !used || !m_unit || used != ServiceConnection().p)
        return;
    m_unit->OnServiceCallFailed(Name(), call, result);
}

// Builds results in the form the service delivers, so that failures found in the channel take the
// same way to the unit through HandOverResults. Their values are empty VARIANTs that own nothing,
// so freeing the array is all the cleanup needed here.
void CConnection::SendErrorResults(DWORD transactionId, const std::vector<DWORD>& handles, WORD quality, bool read) {
    if (handles.empty())
        return;
    const DWORD n = static_cast<DWORD>(handles.size());
    auto* results = static_cast<tagVARIABLERESULT*>(CoTaskMemAlloc(n * sizeof(tagVARIABLERESULT)));
    if (!results)
        return;
    // The marks are copied under the lock so that the results can be built and handed over without
    // holding it.
    std::vector<bool> refused(n);
    {
        std::lock_guard lock(m_lock);
        for (DWORD i = 0; i < n; ++i)
            refused[i] = m_refusedAddresses.count(handles[i]) != 0;
    }
    // A tag of a connection that never came up has no time: the current one
    // would pass for a server's.
    FILETIME now{};
    if (WasEverEstablished())
        CoFileTimeNow(&now);
    // A refused address overrides the caller's quality, and the time depends on the quality
    // finally set. For handles 3 and 5 with quality 0 and only 5 refused, 3 gets E_FAIL, quality 0
    // and the current time if the connection ever ran; 5 gets BadNodeIdInvalid, quality 4 and a
    // zero time.
    for (DWORD i = 0; i < n; ++i) {
        results[i] = {};
        results[i].dwClientHandle = handles[i];
        VariantInit(&results[i].vaData);
        if (refused[i]) {
            // Whatever else korvex or the channel said of it: a node id that
            // does not parse is what the tag's configuration must fix.
            results[i].ErrorCode = kBadNodeIdInvalid;
            results[i].dwQuality = kQualityConfigError;
        } else {
            // Quality 4 answers a tag whose host type cannot take the node's
            // values: BadTypeMismatch names it in the diagnostics.
            results[i].ErrorCode =
                quality == kQualityConfigError ? static_cast<HRESULT>(Opc::Ua::StatusCodes::BadTypeMismatch) : E_FAIL;
            results[i].dwQuality = quality;
        }
        // A configuration error is the tag's own, found here without a
        // server: the channel's clock would pass for a server's time.
        if (results[i].dwQuality != kQualityConfigError)
            results[i].ftTimeStamp = now;
    }
    HandOverResults(read, transactionId, n, results, false);
    CoTaskMemFree(results);
}

}  // namespace sarvel
