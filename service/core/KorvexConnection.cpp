#include "service/core/KorvexConnection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "framework/host/PexolUtils.h"
#include "framework/ResourceMgt.h"
#include "framework/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComError.h"
#include "platform/com/Remote.h"
#include "platform/com/SafeArray.h"
#include "platform/com/TaskMemory.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "service/core/IAlarmManager.h"
#include "service/core/KorvexChannelProvider.h"
#include "service/core/ConnectionReasons.h"
#include "framework/ServicePrint.h"
#include "service/core/ItemMethod.h"
#include "service/core/QvDASConfigMgt.h"
#include "service/texts/ConnectionMapper.h"
#include "service/core/KorvexSubscription.h"
#include "service/texts/TagMapper.h"
#include "service/texts/Telegram.h"
#include "service/core/ValueConversion.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/client/Client.h"
#include "uasdk/client/Session.h"
#include "uasdk/client/SubscriptionMgt.h"
#include "uasdk/stack/ServerRefusedException.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/stack/UaConfigMgt.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

namespace QvDAS {
namespace {

const wchar_t* const kTag = L"Korvex    ";
constexpr DWORD kTelegramTransactionId = 0xFFFFFFFF;
constexpr int64_t kConnStatePeriodMs = 1500;
constexpr int64_t kActivateRetryTicks = 10 * utils::TicksPerSecond;

// The activation retry: every 10 s until the connection is up or gone.
class CActivateConTask : public CScheduledTask {
public:
    CActivateConTask() : CScheduledTask(utils::task_state_cyclic) {}
    void Execute() override {
        if (m_state != utils::task_state_done) {
            try {
                CLifetimeHold hold;
                std::shared_ptr<CConnection> connection = LockConnection(hold);
                if (!connection) {
                    m_state = utils::task_state_done;
                } else if (connection->TryToActivate()) {
                    m_state = utils::task_state_done;
                } else if (m_state != utils::task_state_done) {
                    m_dueTime = utils::now() + kActivateRetryTicks;
                    TracePrint(L"CActivateConTask: cannot activate '%s' -> retry in %d seconds...  \n",
                               connection->DisplayText().c_str(), 10);
                }
            } catch (...) {
                TraceErrorPrintf(L"CActivateConTask: an exception was caught!");
                m_state = utils::task_state_done;
            }
        }
        if (m_state == utils::task_state_done)
            TraceInfoPrintf(L"CActivateConTask: task completed \n");
    }
};

// How long the loss a cut-off call tells waits for the broken channel's
// own word of why it broke. That word follows at once; only a channel
// closed without a word makes the loss wait the whole grace.
constexpr int64_t kLossReasonGraceTicks = utils::TicksPerSecond;

// Ends the wait of a held loss once the grace is over.
class CLossReasonGraceTask : public CScheduledTask {
public:
    explicit CLossReasonGraceTask(uint32_t status) : CScheduledTask(utils::task_state_once), m_status(status) {
        m_dueTime = utils::now() + kLossReasonGraceTicks;
    }
    void Execute() override {
        if (m_state == utils::task_state_done)
            return;
        m_state = utils::task_state_done;
        try {
            CLifetimeHold hold;
            if (std::shared_ptr<CConnection> connection = LockConnection(hold))
                connection->TellLossWithoutChannelWord(m_status);
        } catch (...) {
            TraceErrorPrintf(L"CLossReasonGraceTask: an exception was caught!");
        }
    }

private:
    const uint32_t m_status;
};

// The reads and writes scheduled and not yet answered.
struct COpenRequests {
    std::mutex mutex;
    std::vector<std::shared_ptr<CRequestTask>> requests;

    void Add(const std::shared_ptr<CRequestTask>& request) {
        const std::lock_guard lock(mutex);
        requests.push_back(request);
    }
    void Remove(const CRequestTask* request) {
        const std::lock_guard lock(mutex);
        const auto found = std::find_if(requests.begin(), requests.end(),
                                        [&](const std::shared_ptr<CRequestTask>& r) { return r.get() == request; });
        if (found != requests.end())
            requests.erase(found);
    }
    // Those of one connection, which closes.
    void CutOff(const std::weak_ptr<CConnection>& connection) {
        const std::lock_guard lock(mutex);
        for (const std::shared_ptr<CRequestTask>& request : requests)
            if (!connection.owner_before(request->m_pConnection) && !request->m_pConnection.owner_before(connection))
                request->m_bCutOff = true;
    }
    std::vector<std::shared_ptr<CRequestTask>> TakeAll() {
        const std::lock_guard lock(mutex);
        return std::move(requests);
    }
};

// Never destroyed: a task may still end while the process ends.
COpenRequests& OpenRequests() {
    static auto* open = new COpenRequests;
    return *open;
}

// Announces the connection state to the host's alarm side every 1.5 s
// until the host has asked for it.
class CConnStateTask : public CScheduledTask {
public:
    CConnStateTask() : CScheduledTask(utils::task_state_cyclic) {
        m_dueTime = utils::now() + kConnStatePeriodMs * utils::TicksPerMillisecond;
    }
    void Execute() override {
        if (m_state == utils::task_state_done)
            return;
        try {
            CLifetimeHold hold;
            std::shared_ptr<CConnection> connection = LockConnection(hold);
            if (!connection) {
                m_state = utils::task_state_done;
                return;
            }
            connection->OnConnStateTimer();
            m_dueTime = m_dueTime + kConnStatePeriodMs * utils::TicksPerMillisecond;
        } catch (...) {
            m_state = utils::task_state_done;
        }
    }
};

// Delivers the connection's waiting telegrams while the connection lives;
// once it is going, whoever waits on the lane delivers them.
class CTelegramDrainTask : public CScheduledTask {
public:
    CTelegramDrainTask() : CScheduledTask(utils::task_state_once) {}
    void Execute() override {
        m_state = utils::task_state_done;
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = LockConnection(hold))
            connection->DrainTelegrams();
    }
};

constexpr const char* kCreateSessionFailed = "CreateSession failed.";
constexpr const char* kReconnectFailed = "the reconnect failed";

// The server did not create the session, or its channel never opened.
class CSessionNotCreatedException : public CStatusCodeException {
public:
    explicit CSessionNotCreatedException(uint32_t code) : CStatusCodeException(code, kCreateSessionFailed) {}
};

// How many one-time reads and writes of one connection, and apart from
// them how many of its acknowledges, may wait on its server at once
// (ClientConfiguration/MaxCallsPerConnection); the default without the key
// or without a configuration.
uint32_t ConfiguredCallLimit() {
    try {
        int32_t limit = 0;
        if (GetDASConfigMgt()->get_int(L"//ClientConfiguration/MaxCallsPerConnection", limit) && limit > 0)
            return static_cast<uint32_t>(limit);
    } catch (const std::exception&) {
        // No service configuration (a test's connection): the default.
    }
    return CRequestQueue::DefaultLimit;
}

// The URL of the text (the part before its first comma) and ",...".
std::wstring DisplayOf(const std::wstring& text) { return text.substr(0, text.find(L',')) + L",..."; }

}  // namespace

std::wstring CConnection::ReplaceLocalhost(const std::wstring& url) {
    std::wstring lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    const size_t found = lower.find(L"localhost");
    if (found == std::wstring::npos)
        return url;
    wchar_t name[16] = {};
    DWORD size = 16;
    if (!GetComputerNameW(name, &size))
        return url;
    return url.substr(0, found) + name + url.substr(found + 9);
}

namespace {

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(text[i]) != std::towlower(prefix[i]))
            return false;
    return true;
}

}  // namespace

std::shared_ptr<CEndpointDescription> CConnection::SelectEndpoint(const std::vector<CEndpointDescription>& endpoints,
                                                                  const QvConnectionMapper& mapper) {
    const std::wstring configured = ReplaceLocalhost(mapper.Url);
    uint8_t best = 0;
    std::shared_ptr<CEndpointDescription> chosen;
    for (const CEndpointDescription& endpoint : endpoints) {
        const std::wstring url = ReplaceLocalhost(endpoint.EndpointUrl);
        if (endpoint.SecurityMode == mapper.SecurityMode && endpoint.SecurityPolicyUri == mapper.SecurityPolicyUri &&
            StartsWithIgnoringCase(url, configured)) {
            chosen = std::make_shared<CEndpointDescription>(endpoint);
            break;
        }
        if (mapper.SecurityMode == 0 && endpoint.SecurityLevel > best) {
            best = endpoint.SecurityLevel;
            chosen = std::make_shared<CEndpointDescription>(endpoint);
        }
    }
    if (!chosen) {
        TraceErrorPrintf(L"No server endpoint was found: URL=%ls SecurityMode=%d SecurityPolicy=%ls\n",
                         configured.c_str(), mapper.SecurityMode, mapper.SecurityPolicyUri.c_str());
        throw std::runtime_error("No server endpoint was found.");
    }
    TraceInfoPrintf(L"server endpoint was found: URL=%ls AppName='%ls' SecurityMode=%d SecurityPolicy=%ls\n",
                    configured.c_str(), chosen->Server.ApplicationName.GetText().c_str(), chosen->SecurityMode,
                    chosen->SecurityPolicyUri.c_str());
    if (mapper.IsOwnLocalServer(chosen->Server.ApplicationName.GetText()))
        TraceWarning(L"OPC UA Channel is connecting to local OPC UA server for Pexol.");
    return chosen;
}

namespace {

const wchar_t* SessionStateName(int32_t state) {
    switch (state) {
        case 0:
            return L"new";
        case 1:
            return L"created";
        case 2:
            return L"activated";
        case 3:
            return L"disconnected";
        default:
            return L"closed";
    }
}

void TraceSessionState(const std::shared_ptr<ISession>& session) {
    if (session)
        TraceInfoPrintf(L"Session %s: state=%s", session->get_SessionName().c_str(),
                        SessionStateName(session->get_SessionState()));
}

void CloseQuietly(const std::shared_ptr<ISession>& session) {
    if (!session)
        return;
    try {
        session->Close(true);
    } catch (...) {
        // The attempt has failed already; nothing to add.
    }
}

CDataValue ItemVqtToDataValue(const tagITEMVQT& item) {
    CDataValue value;
    if (item.bQualitySpecified)
        value.StatusCode = QualityToStatusCode(item.wQuality);
    if (item.bTimeStampSpecified) {
        const int64_t fileTime =
            static_cast<int64_t>((uint64_t{item.ftTimeStamp.dwHighDateTime} << 32) | item.ftTimeStamp.dwLowDateTime);
        value.SourceTimestamp = FileTimeToDateTime(fileTime);
    }
    if (!VariantToCVariant(item.vaDataValue, value.Value))
        value.StatusCode = CStatusCode(StatusCodes::BadNoMatch);
    return value;
}

}  // namespace

// ---- helpers -----------------------------------------------------------------

tagVARIABLERESULT* AllocVariableResults(size_t count) {
    auto* results = static_cast<tagVARIABLERESULT*>(CoTaskMemAlloc(sizeof(tagVARIABLERESULT) * (count ? count : 1)));
    if (results == nullptr)
        throw _com_error(E_OUTOFMEMORY);
    std::memset(static_cast<void*>(results), 0, sizeof(tagVARIABLERESULT) * (count ? count : 1));
    return results;
}

HRESULT* AllocHResults(size_t count) {
    auto* results = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * (count ? count : 1)));
    if (results == nullptr)
        throw _com_error(E_OUTOFMEMORY);
    std::fill(results, results + (count ? count : 1), S_OK);
    return results;
}

tagVARIABLERESULT* BuildErrorResults(const std::map<DWORD, uint32_t>& errors,
                                     const std::map<DWORD, std::wstring>& reasons) {
    tagVARIABLERESULT* results = AllocVariableResults(errors.size());
    size_t i = 0;
    // A bad status is the item's error as the server gave it, so the
    // channel can name the reason; anything else is a plain failure.
    for (const auto& error : errors) {
        results[i].dwClientHandle = error.first;
        results[i].ErrorCode = (error.second & 0x80000000u) != 0 ? static_cast<HRESULT>(error.second) : E_FAIL;
        const auto reason = reasons.find(error.first);
        if (reason != reasons.end() && !reason->second.empty()) {
            results[i].vaData.vt = VT_BSTR;
            results[i].vaData.bstrVal = SysAllocString(reason->second.c_str());
        }
        ++i;
    }
    return results;
}

std::wstring CVariable::NamespaceReason() const {
    const std::shared_ptr<const std::wstring> reason = m_namespaceReason.load();
    return reason ? *reason : std::wstring();
}

void CVariable::SetNamespaceReason(std::wstring reason) {
    m_namespaceReason.store(reason.empty() ? nullptr : std::make_shared<const std::wstring>(std::move(reason)));
}

void AttachNamespaceReason(const CVariable& variable, tagVARIABLERESULT& result) {
    if (!FAILED(result.ErrorCode))
        return;
    const std::wstring reason = variable.NamespaceReason();
    if (reason.empty())
        return;
    VariantClear(&result.vaData);
    result.vaData.vt = VT_BSTR;
    result.vaData.bstrVal = SysAllocString(reason.c_str());
}

void FreeResults(tagVARIABLERESULT* results, size_t count) {
    if (results == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
        VariantClear(&results[i].vaData);
    CoTaskMemFree(results);
}

FILETIME DateTimeToFILETIME(DateTime time) {
    const auto ticks = static_cast<uint64_t>(DateTimeToTicks(time) == 0 ? 0 : DateTimeToFileTime(time));
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(ticks);
    result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return result;
}

FILETIME FileTimeNow() { return DateTimeToFILETIME(DateTimeFromTicks(utils::now())); }

HRESULT HResultOfCurrentException(const wchar_t* method) {
    try {
        throw;
    } catch (const _com_error& e) {
        utils::TraceError(L"%s: COM error 0x%08x", method, e.Error());
        return e.Error();
    } catch (const ATL::CAtlException& e) {
        utils::TraceError(L"%s: ATL exception 0x%08x", method, e.m_hr);
        return e.m_hr;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"%s: OPC UA exception 0x%08x", method, e.GetStatusCode());
    } catch (const std::exception& e) {
        utils::TraceError(L"%s: %hs", method, e.what());
    } catch (...) {
        utils::TraceError(L"%s: unknown exception", method);
    }
    return E_FAIL;
}

ServiceTraceScope::ServiceTraceScope(const wchar_t* name)
    : m_name(name), m_scope(std::make_unique<utils::TraceScope>(name, kTag)) {
    TracePrint(L"> %s\n", name);
}

ServiceTraceScope::~ServiceTraceScope() { TracePrint(L"< %s\n", m_name); }

// ---- CVariable ---------------------------------------------------------------

bool CVariable::ParseAddress(std::wstring_view address) {
    m_address = winapi::WideToUtf8(address);
    if (address.substr(0, 3) == L"$A$") {
        m_bTelegram = true;
        return true;
    }
    QvTagMapper mapper;
    if (!mapper.Parse(std::wstring(address)))
        return false;
    bool parsed = false;
    try {
        parsed = QvTagMapper::ParseItemName(mapper.Item, m_nodeId);
    } catch (const std::exception&) {
        parsed = false;
    }
    m_indices.clear();
    for (int32_t index : mapper.IndexList)
        m_indices.push_back(static_cast<uint32_t>(index));
    return parsed;
}

CNodeId CVariable::ServerNodeId() const {
    CNodeId id = m_nodeId;
    id.SetNamespaceIndex(m_serverNamespaceIndex.load());
    return id;
}

std::wstring CVariable::IndexRangeText() const {
    std::wostringstream text;
    for (size_t i = 0; i < m_indices.size(); ++i)
        text << (i ? L"," : L"") << m_indices[i];
    return text.str();
}

std::wstring CVariable::ToString() const {
    std::wostringstream text;
    text << ServerNodeId();
    if (!m_indices.empty())
        text << L" : [" << IndexRangeText() << L"]";
    return text.str();
}

// ---- CConnection: object -----------------------------------------------------

CConnection::CConnection()
    : m_telegrams([this](const CTelegramLane::Telegram& telegram) { return DeliverTelegram(telegram); },
                  [this] { StartTelegramDrainer(); }) {
    const ServiceTraceScope scope(L" CConnection::CConnection");
}

CConnection::~CConnection() { const ServiceTraceScope scope(L" CConnection::~CConnection"); }

HRESULT CConnection::FinalConstruct() {
    const ServiceTraceScope scope(L" CConnection::FinalConstruct");
    const utils::ObjectLock lock(object_mutex());
    m_state = NOCONFIG;
    m_startTime = FileTimeNow();
    m_alarmManager = CreateAlarmManager();
    return S_OK;
}

void CConnection::FinalRelease() {
    const ServiceTraceScope scope(L" CConnection::FinalRelease");
    // No task uses the object from here on. A channel that released the
    // connection without unregistering it (or died) leaves no session open
    // and no task running behind it.
    m_lifetime->Close();
    // Requests still queued would never run: their channel let go of the
    // connection, so nobody waits for their answers.
    for (const std::shared_ptr<CRequestTask>& request : m_requests.TakeWaiting())
        OpenRequests().Remove(request.get());
    std::shared_ptr<ISession> session;
    {
        const utils::ObjectLock lock(object_mutex());
        for (auto* task : {&m_activateTask, &m_connStateTask}) {
            if (*task)
                (*task)->Stop();
            task->reset();
        }
        session = std::move(m_session);
    }
    if (session) {
        unsubscribe(std::dynamic_pointer_cast<utils::INotifier>(session));
        CloseQuietly(session);
    }
}

void CConnection::SetRegistration(const std::wstring& text, DWORD id, const std::shared_ptr<CWatchdog>& watchdog) {
    m_requests.SetLimit(ConfiguredCallLimit());
    const utils::ObjectLock lock(object_mutex());
    m_connectionText = text;
    m_connectionId = id;
    m_origin = com::CallOrigin();
    m_watchdog = watchdog;
}

pid_t CConnection::Origin() {
    const utils::ObjectLock lock(object_mutex());
    return m_origin;
}

std::wstring CConnection::GetConnectionText() {
    const utils::ObjectLock lock(object_mutex());
    return m_connectionText;
}

std::wstring CConnection::DisplayText() { return DisplayOf(GetConnectionText()); }

void CConnection::UseSession(const std::shared_ptr<ISession>& session) {
    const utils::ObjectLock lock(object_mutex());
    m_session = session;
}

bool CConnection::IsSessionActive() {
    std::shared_ptr<ISession> session;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_session;
    }
    return session && session->get_SessionState() == 2;
}

std::shared_ptr<ISvcSetAttribute> CConnection::ServiceSetAttribute() {
    std::shared_ptr<ISession> session;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_session;
    }
    if (!session)
        throw std::runtime_error("ServiceSetAttribute: no session available.");
    return session->get_SvcSetAttribute();
}

void CConnection::ScheduleTask(const std::shared_ptr<CScheduledTask>& task) {
    task->m_pConnection = WeakFromThis();
    task->m_guard = m_lifetime;
    utils::GetResourceMgt()->schedule_task(task);
}

void CConnection::ScheduleRequest(const std::shared_ptr<CRequestTask>& request) { Enqueue(request, true); }

void CConnection::ScheduleCall(const std::shared_ptr<CRequestTask>& call) { Enqueue(call, false); }

void CConnection::Enqueue(const std::shared_ptr<CRequestTask>& request, bool open) {
    // Bound before the open list shows it: another connection's end and
    // korvex's stop read its connection and guard there, on their threads.
    // Nobody writes them again, so the queue hands it to the pool as it is.
    request->m_pConnection = WeakFromThis();
    request->m_guard = m_lifetime;
    if (open)
        OpenRequests().Add(request);
    for (const std::shared_ptr<CRequestTask>& ready : m_requests.Add(request))
        utils::GetResourceMgt()->schedule_task(ready);
}

void CConnection::RequestDone(CRequestTask& request) {
    for (const std::shared_ptr<CRequestTask>& ready : m_requests.Done(request))
        utils::GetResourceMgt()->schedule_task(ready);
}

void CRequestTask::Execute() {
    m_state = utils::task_state_done;
    try {
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = LockConnection(hold)) {
            try {
                Serve(*connection);
            } catch (...) {
                TraceErrorPrintf(L"CRequestTask: an exception was caught!");
            }
            connection->RequestDone(*this);
        }
    } catch (...) {
        TraceErrorPrintf(L"CRequestTask: an exception was caught!");
    }
    OpenRequests().Remove(this);
}

void CRequestTask::Serve(CConnection& connection) {
    if (m_write)
        connection.Write(*this);
    else
        connection.Read(*this);
}

void FailOpenRequests() {
    const std::vector<std::shared_ptr<CRequestTask>> open = OpenRequests().TakeAll();
    if (!open.empty())
        TraceInfoPrintf(L"FailOpenRequests: %u request(s) still open at the stop\n",
                        static_cast<unsigned>(open.size()));
    // All at once: a request that runs on while an earlier one is answered
    // is cut off by the stop as well.
    for (const std::shared_ptr<CRequestTask>& request : open)
        request->m_bCutOff = true;
    // A request whose call is still waiting is answered now: the stop does
    // not wait out its server. Its own answer, should it come, is dropped.
    for (const std::shared_ptr<CRequestTask>& request : open) {
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = request->LockConnection(hold))
            connection->FailRequest(*request);
    }
}

// ---- lifetime guard and request queue --------------------------------------------

bool CLifetimeGuard::Enter() {
    const std::lock_guard lock(m_mutex);
    if (!m_alive)
        return false;
    m_users.push_back(std::this_thread::get_id());
    return true;
}

void CLifetimeGuard::Leave() {
    {
        const std::lock_guard lock(m_mutex);
        const auto found = std::find(m_users.begin(), m_users.end(), std::this_thread::get_id());
        if (found != m_users.end())
            m_users.erase(found);
    }
    m_left.notify_all();
}

void CLifetimeGuard::Close() {
    std::unique_lock lock(m_mutex);
    m_alive = false;
    const std::thread::id self = std::this_thread::get_id();
    m_left.wait(lock, [&] {
        return std::all_of(m_users.begin(), m_users.end(), [&](std::thread::id user) { return user == self; });
    });
}

// The pool is sized by what the lanes may hold at once.
static_assert(Opc::Ua::Sdk::Client::KorvexCallsPerSession(CRequestQueue::DefaultLimit) ==
              2 * CRequestQueue::DefaultLimit + CRequestQueue::RefreshesAtOnce);

void CRequestQueue::SetLimit(uint32_t limit) {
    const std::lock_guard lock(m_mutex);
    m_limit = std::max<uint32_t>(limit, 2);
}

uint32_t CRequestQueue::Limit() {
    const std::lock_guard lock(m_mutex);
    return m_limit;
}

size_t CRequestQueue::Running() {
    const std::lock_guard lock(m_mutex);
    size_t running = 0;
    for (const LaneState& lane : m_lanes)
        running += lane.running;
    return running;
}

size_t CRequestQueue::Running(CRequestTask::Lane lane) {
    const std::lock_guard lock(m_mutex);
    return StateOf(lane).running;
}

std::vector<std::shared_ptr<CRequestTask>> CRequestQueue::Add(const std::shared_ptr<CRequestTask>& request) {
    const std::lock_guard lock(m_mutex);
    StateOf(request->m_lane).waiting.push_back(request);
    return StartNext();
}

std::vector<std::shared_ptr<CRequestTask>> CRequestQueue::Done(const CRequestTask& request) {
    const std::lock_guard lock(m_mutex);
    LaneState& lane = StateOf(request.m_lane);
    if (lane.running > 0)
        --lane.running;
    if (request.m_write)
        m_writing = false;
    return StartNext();
}

std::vector<std::shared_ptr<CRequestTask>> CRequestQueue::TakeWaiting() {
    const std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CRequestTask>> taken;
    for (LaneState& lane : m_lanes) {
        taken.insert(taken.end(), lane.waiting.begin(), lane.waiting.end());
        lane.waiting.clear();
    }
    return taken;
}

std::vector<std::shared_ptr<CRequestTask>> CRequestQueue::StartNext() {
    std::vector<std::shared_ptr<CRequestTask>> ready;
    for (const CRequestTask::Lane lane :
         {CRequestTask::Lane::Values, CRequestTask::Lane::Refresh, CRequestTask::Lane::Methods})
        StartNext(lane, ready);
    return ready;
}

void CRequestQueue::StartNext(CRequestTask::Lane lane, std::vector<std::shared_ptr<CRequestTask>>& ready) {
    LaneState& state = StateOf(lane);
    const uint32_t limit = lane == CRequestTask::Lane::Refresh ? RefreshesAtOnce : m_limit;
    // Once a write has to wait, every later write waits behind it.
    bool writesHeld = m_writing;
    for (auto it = state.waiting.begin(); it != state.waiting.end() && state.running < limit;) {
        if ((*it)->m_write) {
            if (writesHeld) {
                ++it;
                continue;
            }
            m_writing = true;
            writesHeld = true;
        }
        ++state.running;
        ready.push_back(*it);
        it = state.waiting.erase(it);
    }
}

// ---- activation ----------------------------------------------------------------

namespace {

// The failure of a session's creation as the reasons tell it apart.
[[noreturn]] void ThrowCreateFailure(uint32_t status, const std::exception_ptr& failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const CServerUntrustedException&) {
        throw;
    } catch (const CServerRefusedException&) {
        throw;
    } catch (...) {
    }
    throw CSessionNotCreatedException(status);
}

}  // namespace

void CConnection::Activate() {
    const utils::TraceScope scope(L" CConnection::Activate", kTag);
    std::shared_ptr<IUaClientApplication> application = GetClientApplication();
    QvConnectionMapper mapper;
    if (!mapper.Parse(GetConnectionText()))
        throw std::runtime_error("Invalid connection string.");
    std::shared_ptr<IClient> client = application->CreateClient({mapper.Url});
    std::shared_ptr<CEndpointDescription> endpoint;
    try {
        const auto endpoints = client->GetEndpoints(mapper.Url, {}, {});
        endpoint = SelectEndpoint(endpoints, mapper);
        m_bOwnLocalServer = mapper.IsOwnLocalServer(endpoint->Server.ApplicationName.GetText());
    } catch (const CStatusCodeException& e) {
        throw CStatusCodeException(e.GetStatusCode(), "SDK: GetEndpoints failed.");
    }
    DWORD id = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        id = m_connectionId;
    }
    const std::wstring sessionName = L"Korvex connection#" + std::to_wstring(id);
    // Whole seconds, then 100-ns units for the request.
    const int64_t timeoutSeconds = mapper.ConnectionTimeout / 1000;
    uint32_t createStatus = 0;
    bool untrusted = false;
    std::exception_ptr createFailure;
    std::shared_ptr<ISession> session =
        client->CreateSession(createStatus, untrusted, createFailure, sessionName, endpoint,
                              timeoutSeconds * utils::TicksPerSecond, 0x1000000);
    if (!session)
        throw CStatusCodeException(StatusCodes::BadInternalError, "SDK error: CreateSession failed.");
    std::shared_ptr<ISession> previous;
    try {
        // Nothing is built or sent on a session whose channel never opened
        // or that the server did not create: its status is the reason.
        // Said as such: an untrusted certificate, which the user trusts by
        // moving it from the rejected store to the trusted one, and a
        // server korvex itself refused, with what differed.
        if ((createStatus & 0x80000000u) != 0)
            ThrowCreateFailure(createStatus, createFailure);
        session->set_CheckSessionCycle(15 * utils::TicksPerSecond);
        std::shared_ptr<CUserIdentityToken> token;
        int32_t tokenType = 0;
        if (!mapper.UserName.empty()) {
            std::wstring password;
            std::wstring why;
            utils::CPexolUtils utilities;
            if (!utilities.TryDecodeProjectData(mapper.Password, password, why))
                throw std::runtime_error(winapi::WideToUtf8(why));
            session->set_UserNamePwd(mapper.UserName, password);
            token = session->CreateUserNameIdentityToken(mapper.UserName, password);
            std::fill(password.begin(), password.end(), L'\0');
            tokenType = 1;
        }
        {
            // Stored before activation, so that a loss of the session right
            // after it is not missed.
            const utils::ObjectLock lock(object_mutex());
            previous = std::exchange(m_session, session);
            m_sessionName = sessionName;
            m_callTimeout = mapper.CallTimeout;
            m_browseTimeout = mapper.BrowseTimeout;
            m_connectionTimeout = mapper.ConnectionTimeout;
            m_userTokenType = tokenType;
            m_writeWithoutIndex = mapper.WriteWithoutIndex != 0;
        }
        subscribe(std::dynamic_pointer_cast<utils::INotifier>(session));
        session->Activate({L"en-US"}, token, nullptr);
        // Only an activated session reconnects by itself: a failed attempt
        // must not leave a second session trying in the background.
        session->SetAutoReconnect(true, SessionReconnectPeriodMs, false);
    } catch (...) {
        {
            const utils::ObjectLock lock(object_mutex());
            if (m_session == session)
                m_session = previous;
        }
        unsubscribe(std::dynamic_pointer_cast<utils::INotifier>(session));
        CloseQuietly(session);
        throw;
    }
    {
        // The event subscription lasts as long as the telegram variable,
        // across sessions: it must not stay on the one just closed.
        const utils::ObjectLock lock(object_mutex());
        if (m_eventSubscription)
            m_eventSubscription->UseSession(session);
    }
    if (previous && previous != session) {
        unsubscribe(std::dynamic_pointer_cast<utils::INotifier>(previous));
        CloseQuietly(previous);
    }
    SetState(RUNNING);
    TraceSessionState(session);
    TracePrint(L"CConnection::Activate: '%s' was activated successfully\n", DisplayText().c_str());
}

std::wstring CConnection::ActivationFailure(uint32_t status, const std::string& detail,
                                            const CServerUntrustedException* untrusted) {
    QvConnectionMapper mapper;
    mapper.Parse(GetConnectionText());
    const std::wstring code = StatusText(status);
    if (untrusted) {
        // The file itself: the user moves exactly that one.
        std::wstring rejected = untrusted->GetRejectedCopy();
        std::wstring trusted = L"the trusted certificate store";
        try {
            if (auto config = GetClientApplication()->GetClientConfigMgt())
                if (auto secured = config->get_SecuredApplication()) {
                    if (rejected.empty())
                        rejected = secured->RejectedCertificatesStore.StorePath;
                    trusted = secured->TrustedCertificateStore.StorePath + L"/certs";
                }
        } catch (...) {
        }
        if (rejected.empty())
            rejected = L"the rejected certificate store";
        return L"the server's certificate is not trusted, " + code + L": a copy is in " + rejected + L"; move it to " +
               trusted + L" to trust the server";
    }
    if (status == StatusCodes::BadUserAccessDenied || status == StatusCodes::BadIdentityTokenInvalid ||
        status == StatusCodes::BadIdentityTokenRejected)
        return L"the server refused the user identity, " + code;
    // Refused here, before anything was sent (BadSecurityModeInsufficient).
    if (status == kPasswordInClearRefused && !mapper.UserName.empty())
        return PasswordInClearText(mapper.SecurityPolicyUri, mapper.SecurityModeName);
    // The server ended the secure channel while it was opened: it does not
    // trust korvex's certificate (a secured channel; None has no refusal).
    if ((detail == kCreateSessionFailed || detail == kReconnectFailed) && mapper.SecurityMode != 1 &&
        IsChannelRefusal(status))
        return ChannelRefusalText(status, L"korvex");
    // No answer on the network: timed out, refused, not connected, closed.
    const bool unreachable = status == StatusCodes::BadTimeout || status == StatusCodes::BadCommunicationError ||
                             status == StatusCodes::BadServerNotConnected || status == StatusCodes::BadNotConnected ||
                             status == StatusCodes::BadConnectionRejected ||
                             status == StatusCodes::BadSecureChannelClosed ||
                             status == StatusCodes::BadConnectionClosed;
    if (unreachable || detail.find("GetEndpoints failed") != std::string::npos)
        return L"the server " + mapper.Url + L" cannot be reached, " + code;
    if (detail.find("No server endpoint") != std::string::npos)
        return L"no endpoint of " + mapper.Url + L" has security mode " + mapper.SecurityModeName + L" and policy " +
               (mapper.SecurityPolicyUri.empty() ? L"None" : mapper.SecurityPolicyUri);
    std::wstring text = winapi::Utf8ToWide(detail);
    return code.empty() ? text : code + L": " + text;
}

bool CConnection::TryToActivate() {
    bool success = false;
    std::wstring failure;
    const com::CallOriginScope origin(Origin());
    try {
        Activate();
        const utils::ObjectLock lock(object_mutex());
        success = m_state == RUNNING;
    } catch (const CServerUntrustedException& e) {
        failure = ActivationFailure(e.GetStatusCode(), e.what(), &e);
    } catch (const CServerRefusedException& e) {
        failure = ServerRefusedText(e, L"korvex");
    } catch (const CSessionNotCreatedException& e) {
        failure = ActivationFailure(e.GetStatusCode(), kCreateSessionFailed, nullptr);
    } catch (const CStatusCodeException& e) {
        failure = ActivationFailure(e.GetStatusCode(), e.what(), nullptr);
    } catch (const std::exception& e) {
        failure = ActivationFailure(0, e.what(), nullptr);
    } catch (...) {
        TraceErrorPrintf(L"CConnection::TryToActivate: unexpected exception was caught!");
        failure = L"an unexpected exception";
    }
    {
        const utils::ObjectLock lock(object_mutex());
        const std::wstring reason = success ? std::wstring() : failure;
        const bool newReason = reason != m_activationError;
        m_activationError = reason;
        // The state stays as it was, so nothing else would tell a client
        // that asked for the reason before it was known (or before it
        // changed).
        if (!success && newReason)
            QueueStateReport(StateReport::Kind::Reason);
    }
    if (!success) {
        TraceErrorPrintf(L"CConnection::TryToActivate: cannot activate '%ls': %ls\n", DisplayText().c_str(),
                         failure.c_str());
        TellStateReports();
        std::shared_ptr<CScheduledTask> task;
        {
            const utils::ObjectLock lock(object_mutex());
            if (!m_activateTask) {
                m_activateTask = std::make_shared<CActivateConTask>();
                task = m_activateTask;
            }
        }
        if (task)
            ScheduleTask(task);
    }
    return success;
}

void CConnection::Deactivate() {
    const ServiceTraceScope scope(L" CConnection::Deactivate");
    // It waits for the server: the subscriptions' deletion, the session's
    // close.
    CheckNoObjectLockHeld(L"CConnection::Deactivate");
    OpenRequests().CutOff(WeakFromThis());
    std::shared_ptr<ISession> session;
    std::vector<std::shared_ptr<CSubscription>> subscriptions;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_session;
    }
    subscriptions = Subscriptions();
    // The server's subscriptions go while their session is open: once it is
    // closed the server knows neither, and each delete would be refused.
    for (const std::shared_ptr<CSubscription>& subscription : subscriptions)
        subscription->DeleteSubscription();
    if (session)
        session->Close(true);
    const utils::ObjectLock lock(object_mutex());
    if (m_activateTask) {
        m_activateTask->Stop();
        m_activateTask.reset();
    }
}

namespace {

class CSessionEventRelay final : public utils::IObserver {
public:
    CSessionEventRelay(std::weak_ptr<CConnection> connection, std::shared_ptr<CLifetimeGuard> guard)
        : m_connection(std::move(connection)), m_guard(std::move(guard)) {}

    void dispatch_notification_event(const utils::notification_param& param) override {
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = LockWhileAlive(m_connection, m_guard, hold))
            connection->dispatch_notification_event(param);
    }
    // Registered by the connection itself.
    bool subscribe(const std::shared_ptr<utils::INotifier>&) override { return false; }
    bool unsubscribe(const std::shared_ptr<utils::INotifier>&) override { return false; }

private:
    std::weak_ptr<CConnection> m_connection;
    std::shared_ptr<CLifetimeGuard> m_guard;
};

}  // namespace

bool CConnection::subscribe(const std::shared_ptr<utils::INotifier>& notifier) {
    if (!notifier)
        return false;
    std::shared_ptr<utils::IObserver> relay;
    {
        const utils::ObjectLock lock(object_mutex());
        if (!m_sessionRelay)
            m_sessionRelay = std::make_shared<CSessionEventRelay>(WeakFromThis(), m_lifetime);
        relay = m_sessionRelay;
    }
    notifier->add_observer(relay);
    return true;
}

bool CConnection::unsubscribe(const std::shared_ptr<utils::INotifier>& notifier) {
    if (!notifier)
        return false;
    std::shared_ptr<utils::IObserver> relay;
    {
        const utils::ObjectLock lock(object_mutex());
        relay = m_sessionRelay;
    }
    if (relay)
        notifier->remove_observer(relay);
    return true;
}

void CConnection::dispatch_notification_event(const utils::notification_param& param) {
    const utils::TraceScope scope(L"CConnection::dispatch_notification_event", kTag);
    if (param.id() != SessionEventId && param.id() != SessionReconnectFailedEventId)
        return;
    const auto* event = dynamic_cast<const CSessionEvent*>(&param);
    if (event == nullptr)
        return;
    std::shared_ptr<ISession> session = event->GetSession().lock();
    {
        // Only the session of the last successful activation counts: a
        // failed attempt's session, closed and dropped, changes nothing.
        const utils::ObjectLock lock(object_mutex());
        if (!session || session != m_session)
            return;
    }
    TraceSessionState(session);
    if (event->GetState() != 2)
        TakeLossReason(*event);
    // A failed reconnect attempt changes nothing but the reason.
    if (param.id() == SessionReconnectFailedEventId)
        return;
    if (event->GetState() != 2 && HoldLossForItsReason(*event))
        return;
    SetState(event->GetState() == 2 ? RUNNING : SUSPENDED);
    if (event->GetState() != 2)
        OnSessionInactive();
}

std::wstring CConnection::ReconnectFailure(const CSessionEvent& event) {
    try {
        if (event.GetFailure())
            std::rethrow_exception(event.GetFailure());
    } catch (const CServerRefusedException& e) {
        return ServerRefusedText(e, L"korvex");
    } catch (...) {
    }
    return ActivationFailure(event.GetStatus(), kReconnectFailed, nullptr);
}

void CConnection::TakeLossReason(const CSessionEvent& event) {
    std::wstring reason = event.GetLoss() == SessionLoss::ReconnectFailed
                              ? ReconnectFailure(event)
                              : LossText(event.GetLoss(), event.GetStatus());
    if (reason.empty())
        return;
    {
        const utils::ObjectLock lock(object_mutex());
        // The first word of a loss holds: the calls it cut off follow
        // with their own, less telling statuses.
        if (reason == m_activationError || (event.GetLoss() != SessionLoss::ReconnectFailed && m_lossTold))
            return;
        m_lossTold = true;
        m_activationError = reason;
        // Told with the unchanged state too, as a failed activation is; a
        // running connection tells it with the state it changes to.
        if (m_state != RUNNING)
            QueueStateReport(StateReport::Kind::Reason);
    }
    // Said, not an error of korvex: the server went, or its end was asked for.
    TraceInfoPrintf(L"CConnection: '%ls' is not established: %ls\n", DisplayText().c_str(), reason.c_str());
    TellStateReports();
}

bool CConnection::HoldLossForItsReason(const CSessionEvent& event) {
    // Only a call cut off by a broken channel tells a loss without its
    // cause (not connected, closed, or no channel any more); the channel's
    // own event says why. The SDK hands both on from threads of their own,
    // in either order.
    if (event.GetState() != SessionStateConnectionLost || event.GetLoss() != SessionLoss::None)
        return false;
    {
        const utils::ObjectLock lock(object_mutex());
        // Only a running connection's loss waits: its reason is unknown
        // until that word comes, and one already known is told at once.
        if (m_state != RUNNING || m_lossTold)
            return false;
        if (m_lossHeld)
            return true;
        m_lossHeld = true;
    }
    ScheduleTask(std::make_shared<CLossReasonGraceTask>(event.GetStatus()));
    return true;
}

void CConnection::TellLossWithoutChannelWord(uint32_t status) {
    std::wstring reason;
    {
        const utils::ObjectLock lock(object_mutex());
        // Told meanwhile with the channel's word, or the session is back.
        if (!m_lossHeld)
            return;
        // The call's own status is all there is to say: the channel is gone.
        if (!m_lossTold) {
            m_lossTold = true;
            m_activationError = LossText(SessionLoss::NetworkLost, status);
        }
        reason = m_activationError;
        ChangeState(SUSPENDED);
    }
    TraceInfoPrintf(L"CConnection: '%ls' is not established: %ls\n", DisplayText().c_str(), reason.c_str());
    TellStateReports();
    OnSessionInactive();
}

void CConnection::OnSessionInactive() {
    {
        const utils::ObjectLock lock(object_mutex());
        for (auto& [handle, variable] : m_variables)
            variable->m_bNamespaceResolved = false;
    }
    // The server's subscriptions are gone with the session; the channel
    // adds its variables again once the connection runs. Each takes its
    // own lock, so they are told after this one.
    for (const std::shared_ptr<CSubscription>& subscription : Subscriptions())
        subscription->OnSessionDisconnect();
}

std::shared_ptr<CDataSubscription> CConnection::CreateDataSubscription(DWORD readCycle, DWORD transactionId) {
    const utils::ObjectLock lock(object_mutex());
    auto* subscription = new CDataSubscription(readCycle, transactionId, WeakFromThis(), m_session, m_lifetime);
    return std::static_pointer_cast<CDataSubscription>(subscription->SharedFromThis());
}

std::shared_ptr<CDataSubscription> CConnection::FindDataSubscription(DWORD readCycle) {
    const utils::ObjectLock lock(object_mutex());
    auto found = m_dataSubscriptions.find(readCycle);
    return found == m_dataSubscriptions.end() ? nullptr : found->second;
}

DWORD CConnection::LongestReadCycle() {
    const utils::ObjectLock lock(object_mutex());
    return m_dataSubscriptions.empty() ? 0 : m_dataSubscriptions.rbegin()->first;
}

std::shared_ptr<CSubscription> CConnection::CreateEventSubscription(DWORD readCycle, DWORD transactionId) {
    const utils::ObjectLock lock(object_mutex());
    return MakeEventSubscription(readCycle, transactionId, WeakFromThis(), m_session, m_lifetime);
}

std::shared_ptr<CSubscription> CConnection::EventSubscription() {
    const utils::ObjectLock lock(object_mutex());
    return m_eventSubscription;
}

std::vector<std::shared_ptr<CSubscription>> CConnection::Subscriptions() {
    const utils::ObjectLock lock(object_mutex());
    std::vector<std::shared_ptr<CSubscription>> subscriptions;
    for (const auto& [cycle, subscription] : m_dataSubscriptions)
        subscriptions.push_back(subscription);
    if (m_eventSubscription)
        subscriptions.push_back(m_eventSubscription);
    return subscriptions;
}

void CConnection::RemoveDataSubscription(DWORD readCycle) {
    const utils::ObjectLock lock(object_mutex());
    m_dataSubscriptions.erase(readCycle);
}

void CConnection::SetState(tagSTATEENUM state) {
    {
        const utils::ObjectLock lock(object_mutex());
        if (!ChangeState(state))
            return;
    }
    TellStateReports();
}

bool CConnection::ChangeState(tagSTATEENUM state) {
    // A held loss is over: told now, or the session is back.
    m_lossHeld = false;
    if (state == RUNNING) {
        m_lossTold = false;
        m_activationError.clear();
    }
    if (state == m_state)
        return false;
    m_state = state;
    QueueStateReport(StateReport::Kind::Change);
    return true;
}

void CConnection::QueueStateReport(StateReport::Kind kind) {
    m_stateReports.push_back({kind, ConnectionState{m_startTime, FileTimeNow(), m_state}, m_activationError});
}

// Session events, activation attempts and the announcement task each run
// on a thread of their own. Whoever finds no other thread telling tells
// every queued report, its own and those queued meanwhile, so the channel
// and the alarm side hear them in the order they were set and the last
// they hear is the state the connection is in.
void CConnection::TellStateReports() {
    {
        const utils::ObjectLock lock(object_mutex());
        if (m_tellingState)
            return;
        m_tellingState = true;
    }
    for (;;) {
        StateReport report{};
        {
            const utils::ObjectLock lock(object_mutex());
            if (m_stateReports.empty()) {
                m_tellingState = false;
                return;
            }
            report = std::move(m_stateReports.front());
            m_stateReports.pop_front();
            if (report.kind != StateReport::Kind::Announcement)
                m_toldReason = report.reason;
        }
        try {
            TellStateReport(report);
        } catch (...) {
            TraceErrorPrintf(L"CConnection::TellStateReports: an exception was caught!");
        }
    }
}

void CConnection::TellStateReport(const StateReport& report) {
    const tagSTATEENUM state = report.state.eConnState;
    switch (report.kind) {
        case StateReport::Kind::Change:
            if (state == RUNNING) {
                Fire_OnStateChange(report.state);
                NotifyConnStateEvt(state);
            } else {
                NotifyConnStateEvt(state);
                Fire_OnStateChange(report.state);
            }
            break;
        case StateReport::Kind::Reason:
            Fire_OnStateChange(report.state);
            break;
        case StateReport::Kind::Announcement:
            NotifyConnStateEvt(state);
            break;
    }
}

void CConnection::NotifyConnStateEvt(tagSTATEENUM state) {
    std::shared_ptr<IAlarmManager> manager;
    {
        const utils::ObjectLock lock(object_mutex());
        manager = m_alarmManager;
    }
    if (!manager)
        return;
    std::shared_ptr<OPCUAQDX::Telegram> telegram = manager->OnStateChange(state);
    if (!telegram)
        return;
    const HRESULT hr = Fire_QdaTelegram(manager->GetTransactionId(), telegram);
    TraceInfoPrintf(L"CConnection::NotifyConnStateEvt: state=%d (%ls)  hr=0x%02x", state, StateEnumName(state).c_str(),
                    hr);
}

void CConnection::OnConnStateTimer() {
    std::shared_ptr<IAlarmManager> manager;
    {
        const utils::ObjectLock lock(object_mutex());
        manager = m_alarmManager;
    }
    if (!manager || manager->IsConnectionInfoAnswered())
        return;
    {
        const utils::ObjectLock lock(object_mutex());
        QueueStateReport(StateReport::Kind::Announcement);
    }
    TellStateReports();
}

void CConnection::DisconnectClient() {
    try {
        Deactivate();
        DisconnectConnectionPoints(*this, m_vec, [this](HRESULT hr, ULONG left) {
            TraceInfoPrintf(
                L"CConnection::DisconnectClient: Connection(%lu)..connection point is disconnected "
                L"[hr=0x%08x], (relCnt=%lu)\n",
                m_connectionId, hr, left);
        });
    } catch (...) {
        TraceErrorPrintf(L"CConnection::DisconnectClient : Exception caught!\n");
    }
}

// ---- callbacks -------------------------------------------------------------------

void CConnection::TouchWatchdog() {
    const utils::ObjectLock lock(object_mutex());
    if (m_watchdog)
        m_watchdog->Touch();
}

template <class SinkCall>
HRESULT CConnection::FireSinks(const wchar_t* name, SinkCall&& call, bool touchAlways) {
    CheckNoObjectLockHeld(name);
    HRESULT result = S_OK;
    const int size = m_vec.GetSize();
    for (int i = 0; i < size; ++i) {
        ATL::CComPtr<IUnknown> sink = SinkAt(object_mutex(), m_vec, i);
        if (!sink)
            continue;
        result = call(static_cast<IConnectionCallback*>(sink.p));
        if (touchAlways || SUCCEEDED(result))
            TouchWatchdog();
    }
    return result;
}

HRESULT CConnection::Fire_OnDataChange(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    return FireSinks(
        L"CConnection::Fire_OnDataChange",
        [&](IConnectionCallback* sink) { return sink->OnDataChange(transactionId, count, results); }, false);
}

HRESULT CConnection::Fire_OnReadComplete(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    return FireSinks(
        L"CConnection::Fire_OnReadComplete",
        [&](IConnectionCallback* sink) {
            const HRESULT hr = sink->OnReadComplete(transactionId, count, results);
            TracePrint(L"CConnection::Fire_OnReadComplete: hr=0x%02x  dwTransactionId=%lu  dwCount=%lu\n", hr,
                       transactionId, count);
            return hr;
        },
        false);
}

HRESULT CConnection::Fire_OnStateChange(ConnectionState state) {
    return FireSinks(
        L"CConnection::Fire_OnStateChange",
        [&](IConnectionCallback* sink) {
            const HRESULT hr = sink->OnStateChange(state);
            TracePrint(L"CConnection::Fire_OnStateChange: state=%d (%ls)  hr=0x%02x\n", state.eConnState,
                       StateEnumName(state.eConnState).c_str(), hr);
            return hr;
        },
        false);
}

HRESULT CConnection::Fire_OnWriteComplete(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    return FireSinks(
        L"CConnection::Fire_OnWriteComplete",
        [&](IConnectionCallback* sink) { return sink->OnWriteComplete(transactionId, count, results); }, true);
}

HRESULT CConnection::Fire_QdaTelegram(DWORD transactionId, const std::shared_ptr<OPCUAQDX::Telegram>& telegram,
                                      HRESULT errorCode) {
    CheckNoObjectLockHeld(L"CConnection::Fire_QdaTelegram");
    if (!m_alarmManager)
        return E_FAIL;
    return m_telegrams.DeliverInTurn({transactionId, telegram, errorCode});
}

void CConnection::HandOnQdaTelegram(DWORD transactionId, const std::shared_ptr<OPCUAQDX::Telegram>& telegram,
                                    HRESULT errorCode) {
    CheckNoObjectLockHeld(L"CConnection::HandOnQdaTelegram");
    if (m_alarmManager)
        m_telegrams.HandOn({transactionId, telegram, errorCode});
}

void CConnection::DrainTelegrams() { m_telegrams.Drain(); }

void CConnection::StartTelegramDrainer() { ScheduleTask(std::make_shared<CTelegramDrainTask>()); }

HRESULT CConnection::DeliverTelegram(const CTelegramLane::Telegram& telegram) {
    HRESULT hr = E_FAIL;
    tagVARIABLERESULT* result = nullptr;
    try {
        result = AllocVariableResults(1);
        result->dwClientHandle = m_alarmManager->GetClientHandle();
        m_alarmManager->EncodeTelegram(telegram.telegram, result->vaData);
        result->ErrorCode = telegram.errorCode;
        result->dwQuality = 192;
        result->ftTimeStamp = FileTimeNow();
        hr = Fire_OnDataChange(telegram.transactionId, 1, result);
    } catch (...) {
        TraceErrorPrintf(L"CConnection::Fire_QdaTelegram: an exception was caught!");
    }
    FreeResults(result, 1);
    return hr;
}

HRESULT CConnection::Fire_QdaOnWriteComplete(DWORD transactionId) {
    CheckNoObjectLockHeld(L"CConnection::Fire_QdaOnWriteComplete");
    tagVARIABLERESULT* result = nullptr;
    HRESULT hr = E_FAIL;
    if (!m_alarmManager)
        return hr;
    try {
        result = AllocVariableResults(1);
        result->dwClientHandle = m_alarmManager->GetClientHandle();
        hr = Fire_OnWriteComplete(transactionId, 1, result);
    } catch (...) {
        TraceErrorPrintf(L"CConnection::Fire_QdaOnWriteComplete: an exception was caught!");
        hr = E_FAIL;
    }
    FreeResults(result, 1);
    return hr;
}

// ---- IConnection -------------------------------------------------------------------

HRESULT CConnection::CollectVariables(DWORD count, const DWORD* handles, VariableList& variables, HRESULT* results) {
    const utils::ObjectLock lock(object_mutex());
    return ForEachKnownHandle(m_variables, count, handles, results, [&](DWORD, auto found) {
        variables.push_back(found->second);
        return S_OK;
    });
}

STDMETHODIMP CConnection::RegisterVariables(DWORD dwVarCount, tagVARIABLEIDENTIFIER* pVarID, HRESULT** ppErrors) {
    const utils::TraceScope scope(L" CConnection::RegisterVariables", kTag);
    TracePrint(L"> CConnection::RegisterVariables: dwVarCount=%lu\n", dwVarCount);
    if (!ItemArgumentsGiven(ppErrors, {pVarID}))
        return E_POINTER;
    if (dwVarCount == 0)
        return E_INVALIDARG;
    const HRESULT hr =
        RunItemMethod(L"QvDAS::CConnection::RegisterVariables", dwVarCount, ppErrors, [&](HRESULT* results) {
            {
                std::shared_ptr<ISession> session;
                {
                    const utils::ObjectLock lock(object_mutex());
                    session = m_session;
                }
                TraceSessionState(session);
            }
            HRESULT outcome = S_OK;
            const utils::ObjectLock lock(object_mutex());
            for (DWORD i = 0; i < dwVarCount; ++i) {
                auto variable = std::make_shared<CVariable>();
                const std::wstring_view address =
                    pVarID[i].bsName ? std::wstring_view(pVarID[i].bsName, SysStringLen(pVarID[i].bsName))
                                     : std::wstring_view();
                variable->m_dwHandle = pVarID[i].dwClientHandle;
                if (!variable->ParseAddress(address)) {
                    results[i] = E_INVALIDARG;
                    outcome = S_FALSE;
                    continue;
                }
                variable->m_bValid = true;
                m_variables[variable->m_dwHandle] = variable;
                results[i] = S_OK;
                if (variable->m_bTelegram) {
                    TracePrint(L"CConnection::RegisterVariables: protocol tag was registered (%hs)",
                               variable->m_address.c_str());
                    m_eventSubscription = CreateEventSubscription(0, kTelegramTransactionId);
                    if (!m_eventSubscription)
                        TraceWarning(L"CConnection::RegisterVariables: no event subscription serves the protocol tag.");
                    else if (m_alarmManager)
                        m_alarmManager->initialize(*variable, SharedFromThis(), m_eventSubscription);
                    else
                        TraceWarning(L"CConnection::RegisterVariables: no alarm manager serves the protocol tag.");
                    // One state task per connection: a new registration of the
                    // telegram variable replaces the old task.
                    if (m_connStateTask)
                        m_connStateTask->Stop();
                    m_connStateTask = std::make_shared<CConnStateTask>();
                    ScheduleTask(m_connStateTask);
                }
            }
            return outcome;
        });
    TracePrint(L"< CConnection::RegisterVariables: hr=0x%02x  dwVarCount=%lu\n", hr, dwVarCount);
    return hr;
}

STDMETHODIMP CConnection::UnregisterVariables(DWORD dwVarCount, DWORD* pdwClientHandle, HRESULT** ppErrors) {
    const utils::TraceScope scope(L" CConnection::UnregisterVariables", kTag);
    TracePrint(L"> CConnection::UnregisterVariables: dwVarCount=%lu\n", dwVarCount);
    if (!ItemArgumentsGiven(ppErrors, {pdwClientHandle}))
        return E_POINTER;
    if (dwVarCount == 0)
        return E_INVALIDARG;
    const HRESULT hr =
        RunItemMethod(L"QvDAS::CConnection::UnregisterVariables", dwVarCount, ppErrors, [&](HRESULT* results) {
            const utils::ObjectLock lock(object_mutex());
            return ForEachKnownHandle(m_variables, dwVarCount, pdwClientHandle, results, [&](DWORD, auto found) {
                found->second->m_bValid = false;
                if (found->second->m_bTelegram) {
                    m_eventSubscription.reset();
                    if (m_alarmManager)
                        m_alarmManager->release();
                    // Unregistering the telegram variable ends its state task.
                    if (m_connStateTask)
                        m_connStateTask->Stop();
                    m_connStateTask.reset();
                }
                m_variables.erase(found);
                return S_OK;
            });
        });
    TracePrint(L"< CConnection::UnregisterVariables: hr=0x%02x  dwVarCount=%lu\n", hr, dwVarCount);
    return hr;
}

STDMETHODIMP CConnection::AddCyclicRead(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle,
                                        DWORD dwTransactionId, HRESULT** ppErrors) {
    const utils::TraceScope scope(L"CConnection::AddCyclicRead", kTag);
    TracePrint(L"> CConnection::AddCyclicRead: dwVarCount=%lu  dwReadCycle=%lu  dwTransactionId=0x%lx \n", dwVarCount,
               dwReadCycle, dwTransactionId);
    if (!ItemArgumentsGiven(ppErrors, {pdwClientHandle}))
        return E_POINTER;
    if (dwReadCycle == 0 || dwVarCount == 0)
        return E_INVALIDARG;
    if (!IsSessionActive())
        return E_FAIL;
    const HRESULT hr = RunItemMethod(L"QvDAS::CConnection::AddCyclicRead", dwVarCount, ppErrors, [&](HRESULT* results) {
        VariableList variables;
        const HRESULT outcome = CollectVariables(dwVarCount, pdwClientHandle, variables, results);
        if (!variables.empty()) {
            std::shared_ptr<CDataSubscription> subscription;
            {
                const utils::ObjectLock lock(object_mutex());
                subscription = FindDataSubscription(dwReadCycle);
                if (!subscription) {
                    subscription = CreateDataSubscription(dwReadCycle, dwTransactionId);
                    m_dataSubscriptions[dwReadCycle] = subscription;
                } else {
                    subscription->UseSession(m_session);
                }
            }
            subscription->AddUaMonitoredItems(variables);
        }
        return outcome;
    });
    TracePrint(L"< CConnection::AddCyclicRead: hr=0x%02x  dwVarCount=%lu  dwReadCycle=%lu  dwTransactionId=0x%lx\n", hr,
               dwVarCount, dwReadCycle, dwTransactionId);
    return hr;
}

STDMETHODIMP CConnection::RemoveCyclicRead(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle,
                                           HRESULT** ppErrors) {
    const utils::TraceScope scope(L"CConnection::RemoveCyclicRead", kTag);
    TracePrint(L"> CConnection::RemoveCyclicRead: dwVarCount=%lu  dwReadCycle=%lu \n", dwVarCount, dwReadCycle);
    if (!ItemArgumentsGiven(ppErrors, {pdwClientHandle}))
        return E_POINTER;
    if (dwReadCycle == 0)
        return E_INVALIDARG;
    if (!IsSessionActive())
        return E_FAIL;
    const HRESULT hr =
        RunItemMethod(L"QvDAS::CConnection::RemoveCyclicRead", dwVarCount, ppErrors, [&](HRESULT* results) {
            VariableList variables;
            const HRESULT outcome = CollectVariables(dwVarCount, pdwClientHandle, variables, results);
            std::shared_ptr<CDataSubscription> subscription = FindDataSubscription(dwReadCycle);
            if (subscription && !variables.empty()) {
                subscription->RemoveUaMonitoredItems(variables);
                if (subscription->IsEmpty())
                    RemoveDataSubscription(dwReadCycle);
            }
            return outcome;
        });
    TracePrint(L"< CConnection::RemoveCyclicRead: hr=0x%02x  dwVarCount=%lu  dwReadCycle=%lu \n", hr, dwVarCount,
               dwReadCycle);
    return hr;
}

STDMETHODIMP CConnection::GetState(ConnectionState* pConnState) {
    if (pConnState == nullptr)
        return E_INVALIDARG;
    const utils::ObjectLock lock(object_mutex());
    pConnState->eConnState = m_state;
    pConnState->ftCurrentTime = FileTimeNow();
    pConnState->ftStartTime = m_startTime;
    TracePrint(L"CConnection::GetState: state=%d (%ls) (session: %ls)\n", m_state, StateEnumName(m_state).c_str(),
               m_sessionName.c_str());
    return S_OK;
}

STDMETHODIMP CConnection::ReadAsync(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwTransactionId,
                                    HRESULT** ppErrors) {
    const utils::TraceScope scope(L"CConnection::ReadAsync", kTag);
    TracePrint(L"> CConnection::ReadAsync: dwVarCount=%lu  dwTransactionId=0x%lx \n", dwVarCount, dwTransactionId);
    if (!ItemArgumentsGiven(ppErrors, {pdwClientHandle}))
        return E_POINTER;
    if (dwVarCount == 0)
        return E_INVALIDARG;
    const HRESULT hr = RunItemMethod(L"QvDAS::CConnection::ReadAsync", dwVarCount, ppErrors, [&](HRESULT* results) {
        auto task = std::make_shared<CRequestTask>(false);
        task->m_dwTransactionId = dwTransactionId;
        const HRESULT outcome = CollectVariables(dwVarCount, pdwClientHandle, task->m_variables, results);
        if (!task->m_variables.empty())
            ScheduleRequest(task);
        return outcome;
    });
    TracePrint(L"< CConnection::ReadAsync: hr=0x%02x  dwVarCount=%lu  dwTransactionId=0x%lx \n", hr, dwVarCount,
               dwTransactionId);
    return hr;
}

STDMETHODIMP CConnection::WriteAsync(DWORD dwVarCount, DWORD* pdwClientHandle, tagITEMVQT* pItemVQT,
                                     DWORD dwTransactionId, HRESULT** ppErrors) {
    const utils::TraceScope scope(L"CConnection::WriteAsync", kTag);
    TracePrint(L"> CConnection::WriteAsync: dwVarCount=%lu  dwTransactionId=0x%lx \n", dwVarCount, dwTransactionId);
    if (!ItemArgumentsGiven(ppErrors, {pdwClientHandle, pItemVQT}))
        return E_POINTER;
    if (dwVarCount == 0)
        return E_INVALIDARG;
    const HRESULT hr = RunItemMethod(L"QvDAS::CConnection::WriteAsync", dwVarCount, ppErrors, [&](HRESULT* results) {
        auto task = std::make_shared<CRequestTask>(true);
        task->m_dwTransactionId = dwTransactionId;
        HRESULT outcome = S_OK;
        // The telegram variable's items, served once the lock is given back:
        // the alarm side and the channel's completion are called without it.
        std::vector<DWORD> telegramItems;
        std::shared_ptr<IAlarmManager> manager;
        {
            const utils::ObjectLock lock(object_mutex());
            manager = m_alarmManager;
            outcome = ForEachKnownHandle(m_variables, dwVarCount, pdwClientHandle, results, [&](DWORD i, auto found) {
                if (found->second->m_bTelegram) {
                    telegramItems.push_back(i);
                    return S_OK;
                }
                task->m_variables.push_back(found->second);
                task->m_values.push_back(ItemVqtToDataValue(pItemVQT[i]));
                return S_OK;
            });
        }
        for (const DWORD i : telegramItems) {
            std::shared_ptr<OPCUAQDX::Telegram> telegram =
                manager ? manager->DecodeTelegram(pItemVQT[i].vaDataValue) : nullptr;
            if (telegram) {
                TracePrint(L"CConnection::WriteAsync: received QDA telegram: oType=%u", telegram->TypeId);
                manager->ScheduleTelegram(telegram);
            }
            Fire_QdaOnWriteComplete(dwTransactionId);
        }
        if (!task->m_variables.empty())
            ScheduleRequest(task);
        return outcome;
    });
    TracePrint(L"< CConnection::WriteAsync: hr=0x%02x  dwVarCount=%lu  dwTransactionId=0x%lx \n", hr, dwVarCount,
               dwTransactionId);
    return hr;
}

STDMETHODIMP CConnection::QueryAttributes(DWORD dwCount, DWORD* pdwAttributeIDs, VARIANT* pVarResult,
                                          HRESULT** ppErrors) {
    const utils::TraceScope scope(L" CConnection::QueryAttributes", kTag);
    TracePrint(L"> CConnection::QueryAttributes: dwCount=%lu\n", dwCount);
    if (!ItemArgumentsGiven(ppErrors, {pdwAttributeIDs, pVarResult}))
        return E_POINTER;
    if (dwCount == 0)
        return E_INVALIDARG;
    std::shared_ptr<ISession> session;
    int32_t tokenType = 0;
    std::wstring activationError;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_session;
        tokenType = m_userTokenType;
        // The reason told with the last state report: a channel that asks
        // while it takes a report reads the reason set with that state.
        activationError = m_toldReason;
    }
    // Why a connection is not up is asked for exactly while there is no
    // session.
    if (!session &&
        std::any_of(pdwAttributeIDs, pdwAttributeIDs + dwCount, [](DWORD id) { return id != CONNECTIONERROR; }))
        return E_PENDING;
    const HRESULT hr = RunItemMethod(L"QvDAS::CConnection::QueryAttributes", dwCount, ppErrors, [&](HRESULT* results) {
        HRESULT outcome = S_OK;
        std::shared_ptr<CEndpointDescription> endpoint = session ? session->get_EndpointDescription() : nullptr;
        std::unique_ptr<SAFEARRAY, decltype(&SafeArrayDestroy)> texts(SafeArrayCreateVector(VT_BSTR, 0, dwCount),
                                                                      &SafeArrayDestroy);
        if (!texts)
            throw _com_error(E_OUTOFMEMORY);
        auto* data = static_cast<BSTR*>(texts->pvData);
        for (DWORD i = 0; i < dwCount; ++i) {
            std::wstring text;
            switch (pdwAttributeIDs[i]) {
                case ENDPOINTURL:
                    text = endpoint ? endpoint->EndpointUrl : L"";
                    break;
                case SECURITYPOLICYURI:
                    text = endpoint ? endpoint->SecurityPolicyUri : L"";
                    break;
                case SECURITYMODE:
                    text = QvConnectionMapper::SecurityModeText(endpoint ? endpoint->SecurityMode : 0);
                    break;
                case AUTHENTICATIONTOKEN:
                    text = QvConnectionMapper::UserTokenTypeText(tokenType);
                    break;
                case CONNECTIONERROR:
                    text = activationError;
                    break;
                default:
                    results[i] = E_HANDLE;
                    outcome = S_FALSE;
                    continue;
            }
            data[i] = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        }
        VariantInit(&pVarResult[0]);
        pVarResult[0].vt = VT_ARRAY | VT_BSTR;
        pVarResult[0].parray = texts.release();
        return outcome;
    });
    TracePrint(L"< CConnection::QueryAttributes: hr=0x%02x  dwCount=%lu\n", hr, dwCount);
    return hr;
}

}  // namespace QvDAS
