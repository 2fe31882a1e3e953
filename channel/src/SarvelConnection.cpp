// The connection object: its life, state, request thread and diagnostics.
// Requests to the service are in SarvelConnectionRequests.cpp, the host value
// records in HostValues.cpp.

#include "channel/src/SarvelConnection.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "channel/src/AlarmRoadWords.h"
#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelRuntime.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/TaskMemory.h"
#include "platform/host/HostRuntime.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/MessageText.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Time.h"
#include "service/texts/ConnectionMapper.h"
#include "service/texts/SubscriptionNews.h"
#include "service/texts/Telegram.h"
#include "uasdk/base/StatusCodeRows.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace sarvel {

using namespace Ottwyn;

namespace {

const char* const kCounterNames[] = {"Server Status",
                                     "ForcedConnectionStateEx",
                                     "Data Change Notifications",
                                     "Data Change Notification Tags",
                                     "Synchronous Reads",
                                     "Asynchronous Writes",
                                     "Synchronous Read Tags",
                                     "Asynchronous Write Tags",
                                     "Asynchronous Reads",
                                     "Asynchronous Read Tags",
                                     "Last Activity",
                                     "Last Error Time",
                                     "Last Error",
                                     "Last Error Name",
                                     "Last Error in Call",
                                     "LastDataChangeCallBack time",
                                     "Last Time between CBs"};

const char* const kStateNames[] = {"INVALID", "RUNNING", "FAILED", "NOCONFIG", "SUSPENDED", "Internal Error"};

// The code's name and its number in hex, as the diagnostics write a status.
std::string NamedCode(HRESULT error) {
    return ErrorName(error) + winapi::FormatA(" (0x%08x)", static_cast<unsigned>(error));
}

// The status a reason names as the service writes it ("... (0x" and eight hex digits ")"),
// the last one when several, as "0x%08x"; empty when it names none.
std::string ReasonCode(const std::string& reason) {
    for (size_t at = reason.rfind("(0x"); at != std::string::npos;
         at = at == 0 ? std::string::npos : reason.rfind("(0x", at - 1)) {
        const std::string digits = reason.substr(at + 3, 8);
        if (digits.size() == 8 && reason.size() > at + 11 && reason[at + 11] == ')' &&
            std::all_of(digits.begin(), digits.end(),
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return winapi::FormatA("0x%08x", static_cast<unsigned>(std::stoul(digits, nullptr, 16)));
    }
    return {};
}

}  // namespace

bool IsOpcUaStatus(HRESULT error) {
    const auto code = static_cast<uint32_t>(error);
    // The low word of an OPC UA status holds only its info bits: the
    // structure and semantics flags, and the limit, overflow and historian
    // bits when the info type says DataValue. COM, RPC and Win32 codes keep
    // their own code there, which no status has.
    const uint32_t low = code & 0xFFFFu;
    const uint32_t infoType = low & 0x0C00u;
    const bool infoBits = (low & 0x3000u) == 0 &&
                          ((infoType == 0 && (low & 0x03FFu) == 0) || (infoType == 0x0400u && (low & 0x0060u) == 0));
    if (!infoBits)
        return false;
    for (const auto& row : Opc::Ua::detail::StandardStatusCodeRows)
        if (row.code == (code & 0xFFFF0000u))
            return true;
    return false;
}

std::string ErrorName(HRESULT error) {
    const auto code = static_cast<uint32_t>(error);
    if (IsOpcUaStatus(error))
        for (const auto& row : Opc::Ua::detail::StandardStatusCodeRows)
            if (row.code == (code & 0xFFFF0000u))
                return winapi::WideToUtf8(row.name);
    char text[256] = {};
    if (DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr)) {
        std::string name(text, n);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
            name.pop_back();
        if (!name.empty())
            return name;
    }
    return winapi::FormatA("0x%08x", code);
}

std::string LocalTimeText() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return winapi::FormatA("%04u-%02u-%02u %2u:%02u:%02u,%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                           t.wSecond, t.wMilliseconds);
}

CConnection::CConnection(HostConnectionRecord* record, std::wstring address)
    : m_record(record),
      m_name(record->szName, strnlen(record->szName, sizeof record->szName)),
      // Only traces show it: never a password given in the text.
      m_address(QvConnectionMapper::MaskPassword(address)) {
    const std::string address8 = winapi::WideToUtf8(m_address);
    DiagWrite(kDiagProgress, "> CConnection::CConnection \"%s\" address - %s", Name(), address8.c_str());
    if (CChnDiagnose* diagnose = ChannelDiagnostics) {
        m_diagConnection = diagnose->CreateConnection(Name(), 4);
        for (int i = 0; i < kCounterCount; ++i)
            m_counters[i] = diagnose->CreateCounter(kCounterNames[i], m_diagConnection);
        for (CounterIndex i : {kDataChanges, kSyncReads, kAsyncReads, kAsyncWrites, kDataChangeTags, kSyncReadTags,
                               kAsyncReadTags, kAsyncWriteTags})
            Counter(m_counters[i], 0);
    }
    DiagWrite(kDiagProgress, "< CConnection::CConnection");
}

CConnection::~CConnection() {
    DiagWrite(kDiagProgress, "> CConnection::~CConnection %s", Name());
    Counter(m_counters[kLastActivity], "Connection deleted");
    CleanUpConnection();
    m_holder.reset();
    {
        ScopedMta apartment;
        m_service.Release();
    }
    m_unit = nullptr;
    StopRequestThread();
    m_wake.Set();
    if (m_thread.joinable()) {
        // The last reference can go on the request thread itself.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    if (CChnDiagnose* diagnose = ChannelDiagnostics)
        diagnose->DeleteConnection(m_diagConnection);
    DiagWrite(kDiagProgress, "< CConnection::~CConnection ");
}

void CConnection::Counter(DWORD_PTR counter, const char* text) {
    if (CChnDiagnose* diagnose = ChannelDiagnostics)
        diagnose->SetCounter(counter, text, 0);
}

void CConnection::Counter(DWORD_PTR counter, int value) {
    if (CChnDiagnose* diagnose = ChannelDiagnostics)
        diagnose->SetCounter(counter, value, 0);
}

void CConnection::Increment(DWORD_PTR counter) {
    if (CChnDiagnose* diagnose = ChannelDiagnostics)
        diagnose->IncrementCounter(counter, 1);
}

CComPtr<IConnection> CConnection::ServiceConnection() {
    std::lock_guard lock(m_lock);
    return m_service;
}

size_t CConnection::VariableCount() {
    std::lock_guard lock(m_lock);
    return m_variables.size();
}

// ---- Binding and state ---------------------------------------------------------------

void CConnection::InitConnection(const CComPtr<IConnection>& connection, DWORD id) {
    ChannelTraceScope scope(L"CConnection::InitConnection");
    DiagWrite(kDiagProgress, "> CConnection::InitConnection() %s", Name());
    if (!connection)
        return;
    // Nothing of an earlier binding answers any more.
    FailOpenRequests("the service was bound anew", kDiagError);
    {
        std::lock_guard lock(m_lock);
        m_service = connection;
        m_connectionId = id;
    }
    if (!m_holder)
        m_holder = std::make_unique<CConnectionCallBackHolder>(weak_from_this(), connection);
    Counter(m_counters[kLastActivity], "Initializing Connection");
    const HRESULT advised = m_holder->AdviseResult();
    if (FAILED(advised)) {
        if (m_unit)
            m_unit->OnConnectionStatusChange(m_record, FALSE, 8, CurrentReason());
        SetHResultErrorToDiag("InitConnection:AtlAdvise", advised);
        const std::string address8 = winapi::WideToUtf8(m_address);
        DiagWrite(kDiagError, "InitConnection:Atladvise (0x%lx) Error for %s Connection",
                  static_cast<unsigned long>(advised), address8.c_str());
        ChannelDebugTrace(kTraceErr, "InitConnection:Atladvise (0x%lx)", static_cast<unsigned long>(advised));
    } else {
        m_terminated = FALSE;
        m_endAsked = false;
    }
    CheckState();
    DiagWrite(kDiagProgress, "< CConnection::InitConnection()");
}

void CConnection::CheckState() {
    ChannelTraceScope scope(L"CConnection::CheckState");
    DiagWrite(kDiagProgress, "> CConnection::CheckState() %s", Name());
    ConnectionState state{};
    HRESULT result = RPC_E_SERVERFAULT;
    Counter(m_counters[kLastActivity], "Get Connection Status");
    DWORD value = 0;
    if (CComPtr<IConnection> service = ServiceConnection()) {
        try {
            result = service->GetState(&state);
            value = static_cast<DWORD>(state.eConnState);
            ServiceCallFailed(service, "GetState", result);
        } catch (...) {
            DiagWrite(kDiagError, "CConnection::GetState caused EXCEPTION (0x%lx) for Connection %s ",
                      static_cast<unsigned long>(result), Name());
            ChannelDebugTrace(kTraceErr, "CConnection::GetState caused EXCEPTION (0x%lx) ",
                              static_cast<unsigned long>(result));
            value = 5;
        }
    }
    if (FAILED(result)) {
        m_link = FALSE;
        SetHResultErrorToDiag("CheckState:GetState", result);
        if (value != 5)
            value = 0;
    } else {
        m_link = TRUE;
        // Before the unit hears of the state, so the host finds the reason.
        if (value != RUNNING)
            ReportConnectionError();
    }
    SetServerState(value);
    DiagWrite(kDiagProgress, "< CConnection::CheckState()");
}

void CConnection::OnStateChange(ConnectionState state) {
    ChannelTraceScope scope(L"CConnection::OnStateChange");
    DiagWrite(kDiagProgress, "> CConnection::OnStateChange() %s", Name());
    if (m_unit)
        m_unit->OnKeepAlive(ChannelTicks());
    m_link = TRUE;
    const DWORD value = static_cast<DWORD>(state.eConnState);
    // The service also tells its unchanged state when the reason why the
    // connection is down changed: a check of the state may have come
    // before the service knew the reason.
    if (value != RUNNING)
        ReportConnectionError();
    SetServerState(value);
    DiagWrite(kDiagProgress, "< CConnection::OnStateChange()");
}

void CConnection::SetServerState(DWORD state) {
    // The host's line says only whether the connection is up and why not:
    // two states that are both down with one reason make the same line, and
    // a check and the provider's loss may each bring one within a few
    // milliseconds. The decision and the reason it goes with are taken in
    // one step, so that two threads cannot both find something new.
    bool newState = false;
    bool tell = false;
    ConnectionReason why;
    {
        std::lock_guard lock(m_lock);
        const bool running = state == RUNNING;
        // The first state is always told: a connection that never leaves its
        // start state (NOCONFIG) would otherwise never be reported at all.
        const bool first = !m_stateReported;
        newState = m_serverState.exchange(state) != state || first;
        if (running) {
            m_connectionError.clear();
            m_connectionErrorTime.clear();
        } else {
            why = {m_connectionError, m_connectionErrorTime};
        }
        // Up is told whenever the state comes to RUNNING: the provider may
        // have told the host of a failed activation on its own meanwhile.
        tell = first || (running ? newState : m_reportedRunning || why.text != m_reportedReason);
        m_stateReported = true;
        m_reportedRunning = running;
        m_reportedReason = why.text;
    }
    if (newState)
        Counter(m_counters[kServerStatus], state < 6 ? kStateNames[state] : kStateNames[5]);
    if (!tell)
        return;
    if (state == RUNNING) {
        m_everEstablished = true;
        if (m_unit)
            m_unit->OnConnectionStatusChange(m_record, TRUE, 0, {});
        WriteConnectionSettings();
    } else if (m_unit) {
        // The reason taken with this state goes with it: the callback
        // thread tells it later, when a newer one may have come.
        m_unit->OnConnectionStatusChange(m_record, FALSE, 8, std::move(why));
    }
}

void CConnection::SetEnabled(BOOL enabled) {
    m_enabled = enabled;
    const char* text = enabled ? "ENABLED" : "DISABLED";
    Counter(m_counters[kForcedState], text);
    DiagWrite(enabled ? kDiagInfo : kDiagWarning, "< CConnection::SetEnabled(): Connection \"%s\" state changed to %s",
              Name(), text);
}

void CConnection::WriteConnectionSettings() {
    ChannelTraceScope scope(L"CConnection::WriteConnectionSettings");
    DiagWriteText(kDiagProgress, "> CConnection::WriteConnectionSettings() ");
    const DiagExitLine exit("< CConnection::WriteConnectionSettings()");
    CComPtr<IConnection> service = ServiceConnection();
    if (!service)
        return;
    CComPtr<IConnectionAttributes> attributes;
    if (FAILED(service->QueryInterface(IID_IConnectionAttributes, reinterpret_cast<void**>(&attributes))) ||
        !attributes)
        return;
    DWORD ids[4] = {ENDPOINTURL, SECURITYPOLICYURI, SECURITYMODE, AUTHENTICATIONTOKEN};
    VARIANT values[4];
    for (VARIANT& v : values)
        VariantInit(&v);
    HRESULT* errors = nullptr;
    try {
        const HRESULT hr = attributes->QueryAttributes(4, ids, values, &errors);
        if (SUCCEEDED(hr)) {
            std::wstring texts[4];
            if (values[0].vt == (VT_ARRAY | VT_BSTR) && values[0].parray) {
                LONG lower = 0, upper = -1;
                SafeArrayGetLBound(values[0].parray, 1, &lower);
                SafeArrayGetUBound(values[0].parray, 1, &upper);
                for (LONG i = 0; i < 4 && lower + i <= upper; ++i) {
                    if (errors && errors[i] != S_OK)
                        continue;
                    LONG index = lower + i;
                    BSTR text = nullptr;
                    if (SUCCEEDED(SafeArrayGetElement(values[0].parray, &index, &text)) && text)
                        texts[i] = text;
                    SysFreeString(text);
                }
            }
            WriteEndpointDetails(texts[0], texts[2], texts[1], texts[3]);
        } else {
            DiagWrite(kDiagError,
                      "IConnectionAttributes->QueryAttributes failed completely [hr=0x%08x] for Connection %s",
                      static_cast<unsigned>(hr), Name());
            ChannelDebugTrace(kTraceErr,
                              "IConnectionAttributes:->QueryAttributes failed completely [hr=0x%08x] for Connection %s",
                              static_cast<unsigned>(hr), Name());
            SetHResultErrorToDiag("QueryAttributes", hr);
        }
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Exception during Connection-WriteConnectionSettings()");
        DiagWriteException("src\\Connection", __LINE__);
    }
    for (VARIANT& v : values)
        VariantClear(&v);
    CoTaskMemFree(errors);
}

bool CConnection::ReportConnectionError() {
    CComPtr<IConnection> service = ServiceConnection();
    CComPtr<IConnectionAttributes> attributes;
    if (!service || FAILED(service->QueryInterface(IID_IConnectionAttributes, reinterpret_cast<void**>(&attributes))) ||
        !attributes)
        return false;
    DWORD id = CONNECTIONERROR;
    VARIANT value;
    VariantInit(&value);
    HRESULT* errors = nullptr;
    std::string reason;
    try {
        if (attributes->QueryAttributes(1, &id, &value, &errors) == S_OK && value.vt == (VT_ARRAY | VT_BSTR) &&
            value.parray) {
            LONG index = 0;
            BSTR text = nullptr;
            if (SUCCEEDED(SafeArrayGetElement(value.parray, &index, &text)) && text)
                reason = winapi::WideToUtf8(text);
            SysFreeString(text);
        }
    } catch (...) {
        DiagWriteException("src\\Connection", __LINE__);
    }
    VariantClear(&value);
    CoTaskMemFree(errors);
    return TakeConnectionReason(reason);
}

bool CConnection::TakeConnectionReason(const std::string& reason) {
    ConnectionReason taken{reason, {}};
    {
        std::lock_guard lock(m_lock);
        if (reason.empty() || reason == m_connectionError)
            return false;
        taken.time = LocalTimeText();
        m_connectionError = taken.text;
        m_connectionErrorTime = taken.time;
    }
    DiagWrite(kDiagError, "Connection %s is not established: %s", Name(), reason.c_str());
    ChannelDebugTrace(kTraceErr, "Connection %s is not established: %s", Name(), reason.c_str());
    std::lock_guard counters(m_errorCounterLock);
    WriteConnectionErrorCounters(taken);
    return true;
}

std::string CConnection::NotEstablishedText() {
    std::lock_guard lock(m_lock);
    std::string text = winapi::FormatA("connection %s is not established", Name());
    if (!m_connectionError.empty())
        text += ": " + m_connectionError;
    return text;
}

ConnectionReason CConnection::CurrentReason() {
    std::lock_guard lock(m_lock);
    return {m_connectionError, m_connectionErrorTime};
}

void CConnection::WriteConnectionErrorCounters(const ConnectionReason& why) {
    if (why.text.empty())
        return;
    // The code beside the name is the reason's own, as an item's error
    // writes them: one that names no status leaves none, never the code of
    // an earlier error.
    Counter(m_counters[kLastError], ReasonCode(why.text).c_str());
    Counter(m_counters[kLastErrorName], why.text.c_str());
    Counter(m_counters[kLastErrorTime], why.time.c_str());
    Counter(m_counters[kLastErrorCall], "connection");
}

void CConnection::TellNotEstablished(const ConnectionReason& why, const std::function<void()>& tell) {
    std::lock_guard counters(m_errorCounterLock);
    WriteConnectionErrorCounters(why);
    tell();
}

void CConnection::SetHResultErrorToDiag(const char* call, HRESULT result) {
    std::lock_guard counters(m_errorCounterLock);
    if (result >= 0) {
        Counter(m_counters[kLastError], "");
        Counter(m_counters[kLastErrorName], "");
        return;
    }
    DiagWrite(kDiagError, "CConnection::SetHResultErrorToDiag() %s from %s [hr=0x%08x]", Name(), call,
              static_cast<unsigned>(result));
    // A call refused because the connection is down says nothing new: the
    // counters keep why it is down. A service gone is news of its own.
    if (!IsEstablished() && !IsServiceGone(result)) {
        std::lock_guard lock(m_lock);
        if (!m_connectionError.empty())
            return;
    }
    const std::string code = winapi::FormatA("0x%08x", static_cast<unsigned>(result));
    Counter(m_counters[kLastError], code.c_str());
    Counter(m_counters[kLastErrorName], ErrorName(result).c_str());
    Counter(m_counters[kLastErrorTime], LocalTimeText().c_str());
    Counter(m_counters[kLastErrorCall], call);
}

void CConnection::LogVariableError(DWORD handle, DWORD index, HRESULT result) {
    if (!ChannelDiagnostics || !ChannelDiagnostics->CompareFlags(kDiagVariableError))
        return;
    VariableBinaryRecord* record = FindRecord(handle);
    if (record && record->pVariable && record->pVariable->pszName)
        DiagWrite(kDiagVariableError, "  | [%u] %s: 0x%08x", index, record->pVariable->pszName,
                  static_cast<unsigned>(result));
    else
        DiagWrite(kDiagVariableError, "  | [%u] handle %u: 0x%08x", index, handle, static_cast<unsigned>(result));
}

std::string CConnection::FailureText(HRESULT error) {
    // A tag of a connection that is down fails for the connection's reason,
    // whatever code the failure came with; the counters keep that reason.
    if (!IsEstablished())
        return NotEstablishedText();
    return NamedCode(error);
}

std::string CConnection::WriteFailureText(HRESULT error) {
    // The server answered the write itself: the session that refused it is
    // why, not what became of the connection after.
    if (IsSessionFault(error))
        return NamedCode(error) + kWriteNotExecuted;
    return FailureText(error) + WriteOutcomeNote(error);
}

void CConnection::WriteItemErrorCounters(HRESULT error, const std::string& reason, const std::string& call) {
    if (!IsEstablished())
        return;
    std::lock_guard counters(m_errorCounterLock);
    Counter(m_counters[kLastError], winapi::FormatA("0x%08x", static_cast<unsigned>(error)).c_str());
    Counter(m_counters[kLastErrorName], reason.c_str());
    Counter(m_counters[kLastErrorTime], LocalTimeText().c_str());
    Counter(m_counters[kLastErrorCall], call.c_str());
}

void CConnection::ReportItemError(DWORD handle, HRESULT error, const char* request, const VARIANT* value) {
    std::string reason = FailureText(error);
    // Korvex's own word of why, where it has one (the server lacks the
    // tag's namespace), follows the status.
    if (IsEstablished() && value && value->vt == VT_BSTR && value->bstrVal)
        reason += ": " + winapi::WideToUtf8(std::wstring(value->bstrVal, SysStringLen(value->bstrVal)));
    std::string tag;
    std::string node;
    bool alarmTag = false;
    {
        std::lock_guard lock(m_lock);
        VariableBinaryRecord* const* found = m_variables.Find(handle);
        const VariableBinaryRecord* record = found ? *found : nullptr;
        if (record && record->pVariable && record->pVariable->pszName)
            tag = record->pVariable->pszName;
        if (record && record->bstrAddress)
            node = winapi::WideToUtf8(record->bstrAddress);
        alarmTag = record && record->dwRaw;
    }
    const bool alarms = alarmTag && value;
    const AlarmRefreshAnswer refresh = alarms ? RefreshAnswerOf(*value) : AlarmRefreshAnswer::kNone;
    const std::string text = alarms ? AlarmRoadFailureText(m_name, error, refresh, reason)
                                    : winapi::FormatA("Connection %s: %s of tag %s (node %s) failed: %s", Name(),
                                                      request, tag.c_str(), node.c_str(), reason.c_str());
    // A failed refresh or a refused subscribe answers one request of the
    // host's, as a failed acknowledge does: each is told, also when the one
    // before failed alike.
    const bool eachTime = refresh == AlarmRefreshAnswer::kFailed || refresh == AlarmRefreshAnswer::kRequestRefused;
    {
        std::lock_guard lock(m_lock);
        const auto last = m_itemErrors.find(handle);
        if (!eachTime && last != m_itemErrors.end() && last->second == text)
            return;
        m_itemErrors[handle] = text;
    }
    if (m_endAsked) {
        // The host or the channel ended the connection while the request was
        // under way: its failure is the stop's, not an error.
        DiagWrite(kDiagProgress, "%s (the connection was ended meanwhile)", text.c_str());
        return;
    }
    DiagWrite(kDiagError, "%s", text.c_str());
    WriteItemErrorCounters(error, ErrorName(error), std::string(request) + " of tag " + tag);
}

namespace {

// The request identifiers of the failed acknowledges a telegram answers;
// none for a value that is no telegram.
std::vector<uint32_t> FailedAcknowledges(const VARIANT& value) {
    std::vector<uint32_t> requests;
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr)
        return requests;
    try {
        OPCUAQDX::DefaultObjectFactory factory;
        CObjectStream stream(&factory, value.parray->pvData, value.parray->rgsabound[0].cElements);
        std::shared_ptr<OPCUAQDX::Telegram> telegram;
        stream.ReadObject(telegram);
        for (const auto& function : telegram ? telegram->Functions : decltype(telegram->Functions){})
            if (const auto* answer = dynamic_cast<const OPCUAQDX::AckRsp*>(function.get()))
                if (answer->Result == OPCUAQDX::Response::kFailed)
                    requests.push_back(answer->RequestId);
    } catch (const std::exception&) {
        // Not a telegram: no acknowledge to name.
    }
    return requests;
}

// An Uncertain status of the server's answer (as an HRESULT it counts as
// a success).
bool IsUncertainStatus(HRESULT error) { return (static_cast<uint32_t>(error) & 0xC0000000u) == 0x40000000u; }

// What a status means, in the words of the standard's list, after ": ";
// nothing for a code the list does not hold.
std::string MeaningOf(HRESULT error) {
    if (!IsOpcUaStatus(error))
        return "";
    for (const auto& row : Opc::Ua::detail::StandardStatusCodeRows) {
        if (row.code != (static_cast<uint32_t>(error) & 0xFFFF0000u) || row.text == nullptr || *row.text == 0)
            continue;
        std::string text = winapi::WideToUtf8(row.text);
        if (text.back() == '.')
            text.pop_back();
        return ": " + text;
    }
    return "";
}

// What a failed acknowledge asks of the operator. One that reached the
// server without its answer coming back, or answered as uncertain, may
// have been carried out: acknowledging it again would not tell, the
// alarm's own event does.
const char* AcknowledgeFailureNote(HRESULT error) {
    if (static_cast<uint32_t>(error) == Opc::Ua::StatusCodes::BadEventIdUnknown)
        return "; the alarm changed since it was shown: acknowledge it again";
    if (IsUncertainStatus(error) || IsOutcomeUnknown(error))
        return "; its outcome is unknown: the server may have acknowledged it; the alarm list shows it when it did";
    return "; the alarm is not acknowledged: acknowledge it again";
}

}  // namespace

bool CConnection::ReportFailedAcknowledges(const Ottwyn::tagVARIABLERESULT& result) {
    std::string tag;
    {
        std::lock_guard lock(m_lock);
        if (result.dwClientHandle == 0 || result.dwClientHandle != m_telegramHandle)
            return false;
        VariableBinaryRecord* const* found = m_variables.Find(result.dwClientHandle);
        if (found && *found && (*found)->pVariable && (*found)->pVariable->pszName)
            tag = (*found)->pVariable->pszName;
    }
    const std::vector<uint32_t> requests = FailedAcknowledges(result.vaData);
    if (requests.empty())
        return false;
    // The server's uncertain answer is the reason, whatever became of the
    // connection since.
    const std::string reason =
        (IsUncertainStatus(result.ErrorCode) ? NamedCode(result.ErrorCode) + MeaningOf(result.ErrorCode)
                                             : FailureText(result.ErrorCode)) +
        AcknowledgeFailureNote(result.ErrorCode);
    // Every acknowledge is the operator's own: each failure is named,
    // however often the same status comes.
    for (const uint32_t request : requests)
        DiagWrite(m_endAsked ? kDiagProgress : kDiagError, "%s%s", host::AcknowledgeLineStart(Name(), request).c_str(),
                  (tag + ") failed: " + reason).c_str());
    if (!m_endAsked)
        WriteItemErrorCounters(result.ErrorCode, ErrorName(result.ErrorCode),
                               "acknowledge request " + std::to_string(requests.back()));
    return true;
}

bool CConnection::ReportValuesLost(const Ottwyn::tagVARIABLERESULT& result) {
    if (result.dwClientHandle != 0 || static_cast<uint32_t>(result.ErrorCode) != Opc::Ua::StatusCodes::BadDataLost)
        return false;
    const DWORD level = m_endAsked ? kDiagProgress : kDiagError;
    const std::optional<QvDAS::SubscriptionNews> news = QvDAS::TakeSubscriptionNews(result.vaData);
    const std::string which = news && news->readCycle == QvDAS::SubscriptionNews::kAlarms
                                  ? std::string("; the alarm subscription")
                              : news ? "; read cycle " + std::to_string(news->readCycle) + " ms"
                                     : std::string();
    if (news && news->lifetimeRefused != 0) {
        // Said once per refusal: the server may end the subscription after
        // a silence korvex still waits out, and the end would come unasked.
        const auto seconds = [](uint32_t ms) { return winapi::FormatA("%.1f s", static_cast<double>(ms) / 1000); };
        const std::string refused = "subscription of connection " + m_name + " is kept by the server " +
                                    seconds(news->lifetimeMs) + " without a Publish request, korvex may wait " +
                                    seconds(news->silenceMs) + ": a longer lifetime was refused (" +
                                    ErrorName(static_cast<HRESULT>(news->lifetimeRefused)) + "); asked again in " +
                                    std::to_string(news->retryMs / 1000) + " s" + which;
        DiagWrite(m_endAsked ? kDiagProgress : kDiagWarning, "%s", refused.c_str());
        return true;
    }
    if (news && news->remakeRefused != 0) {
        // Said while the subscription is not made again, or of alarm items
        // the server refused when it was: the tags show it, the alarm list
        // has only this line.
        const std::string refused =
            news->retryMs != 0
                ? "subscription of connection " + m_name + " was ended by the server (" +
                      ErrorName(static_cast<HRESULT>(news->ended)) +
                      ") and could not be made again: " + ErrorName(static_cast<HRESULT>(news->remakeRefused)) +
                      "; tried again in " + std::to_string(news->retryMs / 1000) + " s" + which
                : std::to_string(news->tagsRead) + " items of the subscription of connection " + m_name +
                      " could not be made again after its end: " +
                      ErrorName(static_cast<HRESULT>(news->remakeRefused)) + which;
        DiagWrite(level, "%s", refused.c_str());
        if (!m_endAsked)
            WriteItemErrorCounters(static_cast<HRESULT>(news->remakeRefused), refused, "subscription");
        return true;
    }
    if (news && news->ended != 0) {
        // The server ended a subscription and korvex made it again: said
        // once, where the user looks for why the tags or alarms paused.
        const std::string ended = "subscription of connection " + m_name + " was ended by the server (" +
                                  ErrorName(static_cast<HRESULT>(news->ended)) + "): made again" + which;
        DiagWrite(level, "%s", ended.c_str());
        if (!m_endAsked)
            WriteItemErrorCounters(static_cast<HRESULT>(news->ended), ended, "subscription");
    }
    // The alarm subscription's losses are told with its telegrams.
    if (news && news->readCycle == QvDAS::SubscriptionNews::kAlarms)
        return true;
    std::string text = "values of connection " + m_name;
    // A read that failed comes as its status: the tags keep what they had.
    const uint32_t failed = news ? news->readFailed : (result.vaData.vt == VT_ERROR ? result.vaData.scode : 0);
    if (failed != 0)
        text +=
            " were lost and could not be read again: the server's messages never came (BadDataLost), the read "
            "failed: " +
            NamedCode(static_cast<HRESULT>(failed)) + "; the tags show their last values until these change";
    else
        text += " were lost and read again: the server's messages never came (BadDataLost)";
    // Which subscription's: its read cycle, and the tags read again.
    if (news && news->tagsRead == 0 && news->tagsNewer != 0 && failed == 0)
        text = "values of connection " + m_name +
               " were lost: the server's messages never came (BadDataLost); read cycle " +
               std::to_string(news->readCycle) + " ms, none read again: all " + std::to_string(news->tagsNewer) +
               (news->tagsNewer == 1 ? " tag had" : " tags had") + " newer values already";
    else if (news)
        text += "; read cycle " + std::to_string(news->readCycle) + " ms, " + std::to_string(news->tagsRead) +
                (news->tagsRead == 1 ? " tag" : " tags") + " read again" +
                (news->tagsNewer != 0 ? ", " + std::to_string(news->tagsNewer) + " had newer values already"
                                      : std::string());
    DiagWrite(level, "%s", text.c_str());
    return true;
}

void CConnection::ClearItemError(DWORD handle) {
    std::lock_guard lock(m_lock);
    m_itemErrors.erase(handle);
}

void CConnection::ReportNotSent(const VariableList& variables) {
    if (m_endAsked)
        return;
    std::vector<DWORD> handles;
    {
        std::lock_guard lock(m_lock);
        for (VARIABLESTRUCT* variable : variables)
            if (const DWORD handle = variable ? m_variables.HandleOf(variable) : 0)
                handles.push_back(handle);
    }
    // Once per tag and change.
    for (DWORD handle : handles)
        ReportItemError(handle, E_FAIL, "read");
}

TagNames NamesOf(const VARIABLESTRUCT* variable) {
    TagNames names;
    if (!variable)
        return names;
    if (variable->pszName)
        names.tag = variable->pszName;
    if (variable->pBinary && variable->pBinary->bstrAddress)
        names.node = winapi::WideToUtf8(variable->pBinary->bstrAddress);
    return names;
}

void WriteFailureLine(DWORD level, const char* connection, const TagNames& names, DWORD transactionId,
                      const std::string& reason) {
    DiagWrite(level, "Connection %s: write of tag %s in transaction %u (node %s) failed: %s", connection,
              names.tag.c_str(), static_cast<unsigned>(transactionId), names.node.c_str(), reason.c_str());
}

void CConnection::FailWrites(const VariableList& variables, DWORD transactionId, const std::string& reason,
                             DWORD level) {
    if (variables.empty())
        return;
    // Named before they complete: the host looks for the line of a write
    // when its completion comes.
    for (const VARIABLESTRUCT* variable : variables)
        ReportWriteFailure(variable, transactionId, reason, level);
    CompleteWritesWithError(m_unit, variables, transactionId, 0x400);
}

void CConnection::ReportWriteFailure(const VARIABLESTRUCT* variable, DWORD transactionId, const std::string& reason,
                                     DWORD level) {
    TagNames names;
    {
        // The node text changes under the lock when the tag is registered.
        std::lock_guard lock(m_lock);
        names = NamesOf(variable);
    }
    WriteFailureLine(level, Name(), names, transactionId, reason);
}

std::string CConnection::TurnedAwayText() {
    if (m_endAsked)
        return "the connection was ended";
    if (!IsEstablished())
        return NotEstablishedText();
    return winapi::FormatA("connection %s is not operable", Name());
}

void CConnection::TurnAwayWrites(const VariableList& variables, DWORD transactionId) {
    // The host's or the channel's own end is no error.
    FailWrites(variables, transactionId, TurnedAwayText() + kWriteNotSent, m_endAsked ? kDiagProgress : kDiagError);
}

// ---- The connection-state telegram ---------------------------------------------------

void CConnection::NotifyConnStateEvt(DWORD transactionId, DWORD handle, DWORD state) {
    auto* result = static_cast<tagVARIABLERESULT*>(CoTaskMemAlloc(sizeof(tagVARIABLERESULT)));
    if (!result)
        return;
    *result = {};
    VariantInit(&result->vaData);
    try {
        auto event = std::make_shared<OPCUAQDX::ConnectionStateEvt>();
        event->ConnectionState = state;
        auto telegram = std::make_shared<OPCUAQDX::Telegram>();
        telegram->Marker = 1;
        telegram->Functions.push_back(event);
        CObjectStream stream;
        stream.WriteObject(telegram);
        const std::vector<uint8_t>& bytes = stream.GetBytes();
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (array) {
            std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(array->pvData));
            result->vaData.vt = VT_ARRAY | VT_UI1;
            result->vaData.parray = array;
            result->dwClientHandle = handle;
            result->ErrorCode = S_OK;
            result->dwQuality = 192;
            CoFileTimeNow(&result->ftTimeStamp);
            const int sent = OnDataChange(transactionId, 1, result);
            DiagWrite(kDiagProgress, "CConnection::NotifyConnStateEvt: connState=%d  bRet=%d", static_cast<int>(state),
                      sent);
        }
    } catch (...) {
        DiagWrite(kDiagError, "CConnection::NotifyQdaConnStateEvt: an exception was caught!");
    }
    VariantClear(&result->vaData);
    CoTaskMemFree(result);
}

// ---- Ending --------------------------------------------------------------------------

BOOL CConnection::Terminate(bool lost) {
    ChannelTraceScope scope(L"CConnection::Terminate");
    DiagWrite(kDiagProgress, "> CConnection::Terminate() %s", Name());
    std::unique_ptr<CConnectionCallBackHolder> holder;
    CComPtr<IConnection> service;
    {
        std::lock_guard lock(m_lock);
        if (m_telegramHandle && !m_terminated)
            NotifyConnStateEvt(0xFFFFFFFF, m_telegramHandle, 2);
        m_terminated = TRUE;
        m_endAsked = !lost;
        m_link = FALSE;
        m_serverState = SUSPENDED;
        holder = std::move(m_holder);
        service.Attach(m_service.Detach());
    }
    {
        // Unadvising and releasing are calls into the service: never under
        // the connection's lock.
        ScopedMta apartment;
        holder.reset();
        service.Release();
    }
    FailOpenRequests("the connection was ended", lost ? kDiagError : kDiagInfo);
    StopRequestThread();
    std::thread thread;
    {
        std::lock_guard lock(m_threadLock);
        thread = std::move(m_thread);
    }
    m_wake.Set();
    DiagWrite(kDiagProgress, " CConnection::Terminate() %s waiting for the thread to exit", Name());
    // Outside the connection's lock: the running task may need it.
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    DiagWrite(kDiagProgress, "< CConnection::Terminate()");
    return TRUE;
}

// ---- Request thread ------------------------------------------------------------------

void CConnection::CreateProcessRequestThread() {
    ChannelTraceScope scope(L"CConnection::CreateProcessRequestThread");
    std::lock_guard lock(m_threadLock);
    if (m_threadStop.valid()) {
        ChannelDebugTrace(kTraceInfo, "---- Thread is already created----");
        DiagWrite(kDiagProgress, "< CConnection::CreateProcessRequestThread()  ---- Thread is already created----");
        return;
    }
    try {
        m_threadStop = m_stopPromise.get_future().share();
    } catch (const std::future_error& e) {
        ChannelDebugTrace(kTraceErr, "CConnection::CreateProcessRequestThread(): Connection %s Error: %s", Name(),
                          e.what());
        DiagWrite(kDiagError, "> CConnection::CreateProcessRequestThread(): Connection %s Error: %s", Name(), e.what());
        return;
    }
    ChannelDebugTrace(kTraceInfo, "****Thread is successfully created****");
    DiagWrite(kDiagProgress, "> CConnection::CreateProcessRequestThread() ****Thread is successfully created****");
    // A wake-up for tasks queued while no thread ran.
    m_wake.Reset();
    if (!m_requests.IsEmpty())
        m_wake.Set();
    m_thread = std::thread([this] { ProcessConnectionRequest(); });
}

void CConnection::StopRequestThread() {
    DiagWrite(kDiagProgress, "> CConnection::StopRequestThread() %s", Name());
    const DiagExitLine exit("< CConnection::StopRequestThread()");
    std::lock_guard lock(m_threadLock);
    // Terminate stops the thread and the destructor asks again: the stop
    // is given once, until ResetSignal makes a new one.
    if (!m_threadStop.valid() || m_threadStop.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        return;
    try {
        m_stopPromise.set_value();
    } catch (const std::future_error& e) {
        ChannelDebugTrace(kTraceErr, "CConnection::StopRequestThread(): Connection %s Error: %s", Name(), e.what());
        DiagWrite(kDiagError, "> CConnection::StopRequestThread(): Connection %s Error: %s", Name(), e.what());
    }
}

void CConnection::ResetSignal() {
    std::lock_guard lock(m_threadLock);
    m_threadStop = std::shared_future<void>();
    m_stopPromise = std::promise<void>();
}

void CConnection::AddRequest(std::shared_ptr<CConnectionTask> task) {
    if (!task)
        return;
    std::lock_guard lock(m_threadLock);
    m_requests.AddTask(std::move(task), &m_wake);
}

void CConnection::ProcessConnectionRequest() {
    DiagWrite(kDiagProgress, "> CConnection::ProcessConnectionRequest() %s", Name());
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::shared_future<void> stop;
    {
        std::lock_guard lock(m_threadLock);
        stop = m_threadStop;
    }
    for (;;) {
        m_wake.Wait();
        if (!stop.valid() || stop.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            ChannelDebugTrace(kTraceInfo,
                              "CConnection::ProcessConnectionRequest : Connection %s Release all the Tasks from queue",
                              Name());
            // Their host requests are answered with an error, never left open.
            std::vector<std::shared_ptr<CConnectionTask>> kept;
            while (std::shared_ptr<CConnectionTask> task = m_requests.PopFromQueue()) {
                if (task->KeptAtStop())
                    kept.push_back(std::move(task));
                else
                    task->Abandon(m_unit);
            }
            // Registrations wait for the next request thread.
            for (auto& task : kept)
                m_requests.PushToQueue(std::move(task));
            break;
        }
        // The empty test and the reset are one step against AddRequest.
        if (std::shared_ptr<CConnectionTask> task = m_requests.PopFromQueue(&m_wake)) {
            try {
                task->Process();
            } catch (...) {
                DiagWriteException("src\\Connection", __LINE__);
            }
        }
    }
    if (init == S_OK || init == S_FALSE)
        CoUninitialize();
    DiagWrite(kDiagProgress,
              "< CConnection::ProcessConnectionRequest() Exit thread - Released all the Tasks from the queue.");
}

}  // namespace sarvel
