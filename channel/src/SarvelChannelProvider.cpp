/*
 * Binds the channel to its service, a separate COM process, and keeps the host's connections
 * registered there. One thread runs the task codes queued by AddTask; a watchdog thread checks the
 * service's keep-alive. After a loss the Disconnect task moves the active connections to the
 * inactive list and unbinds, the watchdog binds again, and the InitConnections task activates the
 * waiting connections. m_mapLock guards the two lists and m_bindLock the service pointer; where
 * both are held, m_mapLock comes first. Threads begun by Start must be ended by Finalize before
 * the last ReleaseInstance.
 */
#include "channel/src/SarvelChannelProvider.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/src/CallbackSinks.h"
#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "platform/com/Bstr.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/StringResource.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Time.h"
#include "service/texts/ConnectionMapper.h"

namespace sarvel {

using namespace Ottwyn;

namespace {

// Recursive because the lock is held during the first binding, when the same thread may ask for
// the instance again.
std::recursive_mutex g_singletonLock;
CChannelProvider* g_instance = nullptr;
LONG g_references = 0;

// One allowance for the ends of both threads together, not for each.
constexpr DWORD kFinalizeWaitMs = 15000;
constexpr DWORD kWatchDogTickMs = 1000;
// After a loss the watchdog waits up to 5 s for the unbinding and then pauses another 5 s, so a
// new binding starts at most about 10 s after the watchdog notices the request.
constexpr DWORD kRebindWaitMs = 5000;
constexpr DWORD kRebindSleepMs = 5000;

void ExceptionLine(DWORD line) { DiagWriteException("src\\ChannelProvider", line); }

// The record is dereferenced, so callers check it for null first.
bool Disabled(const HostConnectionRecord* record) { return (record->wFlags & kConnectionFlagDisabled) != 0; }

// Null means the system's tick count. Atomic, since the watchdog reads it while another thread may
// set it.
std::atomic<TickSource> g_tickSource{nullptr};

}  // namespace

void SetTickSource(TickSource source) { g_tickSource = source; }

DWORD ChannelTicks() {
    // Read once, so the null test and the call use the same pointer.
    const TickSource source = g_tickSource;
    return source ? source() : GetTickCount();
}

// Tells a service that is gone, or no longer answers in time, from one that answered with an
// error. Other failures leave the binding alone, including the E_FAIL that ActivateConnection uses
// when nothing is bound.
bool IsServiceGone(HRESULT result) {
    switch (result) {
        case RPC_E_SERVER_DIED:
        case RPC_E_DISCONNECTED:
        case RPC_E_CONNECTION_TERMINATED:
        case CO_E_OBJNOTCONNECTED:
        case RPC_E_TIMEOUT:
        case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
            return true;
        default:
            return false;
    }
}

// ---- Singleton -----------------------------------------------------------------------

CChannelProvider* CChannelProvider::GetInstance() {
    ChannelTraceScope scope(L"CChannelProvider::GetInstance");
    DiagWrite(kDiagProgress, "> CChannelProvider::GetInstance");
    std::lock_guard lock(g_singletonLock);
    if (!g_instance) {
        // Stored before the binding starts, so a request for the instance during the binding finds
        // this object instead of making a second one.
        g_instance = new CChannelProvider();
        ScopedMta apartment;
        g_instance->InitChannelProvider();
    }
    // Counted even when the binding failed: the caller then has an unbound object, and the
    // watchdog tries again once it runs.
    ++g_references;
    DiagWrite(kDiagProgress, "< CChannelProvider::GetInstance");
    return g_instance;
}

void CChannelProvider::ReleaseInstance() {
    ChannelTraceScope scope(L"CChannelProvider::ReleaseInstance");
    DiagWrite(kDiagProgress, "> CChannelProvider::ReleaseInstance");
    CChannelProvider* gone = nullptr;
    {
        std::lock_guard lock(g_singletonLock);
        // The test for a positive count comes first, so a release too many does not take it below
        // zero.
        if (g_references > 0 && --g_references == 0 && g_instance) {
            // Threads that did not end still use the object: it stays.
            if (!g_instance->m_threadsLeft)
                gone = g_instance;
            g_instance = nullptr;
        }
    }
    // Deleted after the lock is let go: the destructor joins threads, and one that waited for the
    // singleton's lock would otherwise never end.
    delete gone;
    DiagWrite(kDiagProgress, "< CChannelProvider::ReleaseInstance");
}

CChannelProvider::CChannelProvider() = default;

CChannelProvider::~CChannelProvider() {
    {
        std::lock_guard lock(m_mapLock);
        m_inactive.clear();
        m_active.clear();
    }
    // Nothing here asks the threads to stop. Finalize must have done that, or the join waits
    // without end. After Finalize the threads are already joined or detached, so both tests are
    // false.
    if (m_processQueueThread.joinable())
        m_processQueueThread.join();
    if (m_watchDogThread.joinable())
        m_watchDogThread.join();
    // Releasing the service pointer is a COM call, so the thread needs an apartment for it.
    ScopedMta apartment;
    m_provider.Release();
}

// The first observer that is not null stays; later calls, with null too, change nothing.
void CChannelProvider::SetObserver(IObserver* observer) {
    if (!m_observer)
        m_observer = observer;
}

bool CChannelProvider::Start() {
    ChannelTraceScope scope(L"CChannelProvider::Start");
    InitThreadManagement();
    // The queue thread may not be running yet. The code waits in the queue, and the thread looks
    // there before it first sleeps.
    AddTask(kTaskInitConnections);
    return true;
}

// A thread that already exists is kept, so a second Start adds none. The two are tried separately:
// if the first cannot be created, the second still is.
BOOL CChannelProvider::InitThreadManagement() {
    ChannelTraceScope scope(L"CChannelProvider::InitThreadManagement");
    BOOL result = TRUE;
    try {
        if (!m_processQueueThread.joinable())
            m_processQueueThread = std::thread([this] { ProcessQueueThreadProc(); });
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Process Queue Thread could not be created");
        result = FALSE;
    }
    try {
        if (!m_watchDogThread.joinable())
            m_watchDogThread = std::thread([this] { WatchDogThreadProc(); });
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Process Queue Thread could not be created");
        result = FALSE;
    }
    return result;
}

BOOL CChannelProvider::Finalize() {
    ChannelTraceScope scope(L"CChannelProvider::Finalize");
    DiagWrite(kDiagProgress, "> CChannelProvider::Finalize");
    // Without a queue thread there is nothing to end; this also covers a second Finalize after the
    // threads were joined or detached.
    if (!m_processQueueThread.joinable()) {
        DiagWrite(kDiagProgress, "< CChannelProvider::Finalize");
        return TRUE;
    }
    // Set before the events, or a thread they wake could find no stop and go back to waiting.
    m_stop = 1;
    m_processQueueEvent.Set();
    m_stopEvent.Set();
    const DWORD started = GetTickCount();
    // Waits for the events the threads set as their last step, because a std::thread cannot be
    // joined with a time limit. The joins after them are then short.
    bool ended = m_processQueueDone.Wait(kFinalizeWaitMs);
    if (ended && m_watchDogThread.joinable()) {
        const DWORD spent = GetTickCount() - started;
        // The watchdog gets what the queue thread left over: after 6000 ms spent, 9000 ms remain;
        // after 15000 ms or more, it is only looked at.
        ended = m_watchDogDone.Wait(spent < kFinalizeWaitMs ? kFinalizeWaitMs - spent : 0);
    }
    if (ended) {
        m_processQueueThread.join();
        if (m_watchDogThread.joinable())
            m_watchDogThread.join();
    } else {
        // No safe way to end a thread from outside: it is reported and left
        // running, and the object it uses is kept.
        DiagWrite(kDiagError, "CChannelProvider::Finalize : threads did not end within %u ms and are left running",
                  kFinalizeWaitMs);
        ChannelDebugTrace(kTraceErr, "CChannelProvider::Finalize : threads did not end");
        m_threadsLeft = true;
        // The host frees this library after its unload: the code those
        // threads run must stay, or the process dies under them.
        HMODULE self = nullptr;
        // The address of any function in this library identifies the module, and PIN keeps it
        // loaded until the process ends, whatever is freed later.
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCSTR>(&CChannelProvider::ReleaseInstance), &self))
            DiagWrite(kDiagError, "CChannelProvider::Finalize : the library cannot be kept loaded (%lu)",
                      static_cast<unsigned long>(GetLastError()));
        // Once detached, the threads are no longer joinable, so neither a later Finalize nor a
        // destructor waits for them.
        m_processQueueThread.detach();
        if (m_watchDogThread.joinable())
            m_watchDogThread.detach();
    }
    DiagWrite(kDiagProgress, "< CChannelProvider::Finalize");
    return TRUE;
}

// ---- Task queue and threads ----------------------------------------------------------

void CChannelProvider::AddTask(DWORD code) {
    // A code already waiting is not queued twice, so the watchdog may ask for the same thing each
    // second. A running task has left the queue, so its code can be queued again meanwhile and
    // runs once more afterwards.
    std::lock_guard lock(m_queueLock);
    for (DWORD queued : m_tasks)
        if (queued == code)
            return;
    m_tasks.push_back(code);
    m_processQueueEvent.Set();
}

DWORD CChannelProvider::PopTask() {
    std::lock_guard lock(m_queueLock);
    if (m_tasks.empty())
        return kTaskNone;
    const DWORD code = m_tasks.front();
    m_tasks.pop_front();
    return code;
}

// True means the object is stopping; false means the time passed. The flag is tested first, so
// once it is set further calls return at once whatever state the event is in.
bool CChannelProvider::WaitStop(DWORD milliseconds) { return m_stop == 1 || m_stopEvent.Wait(milliseconds); }

void CChannelProvider::RunTask(DWORD code) {
    switch (code) {
        case kTaskShutdown:
            // The connections come first: unregistering them at the service needs the provider
            // that the next call releases.
            UnRegisterAllConnections();
            UnloadChannelProvider();
            break;
        case kTaskInitConnections:
            InitConnections();
            break;
        case kTaskDisconnect:
            DisconnectServer();
            // Set only after the unbinding. InitChannelProvider keeps a provider it finds, so an
            // earlier rebind could settle for the lost one.
            m_rebind = 1;
            break;
        default:
            break;
    }
}

void CChannelProvider::ProcessQueueThreadProc() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (m_stop != 1) {
        const DWORD code = PopTask();
        if (code == kTaskNone) {
            // AddTask stores the code before it sets this event, so a thread woken by it finds the
            // work.
            m_processQueueEvent.Wait();
            continue;
        }
        RunTask(code);
    }
    // A shutdown queued before the stop still releases the service's
    // connections; other work is dropped.
    for (DWORD code = PopTask(); code != kTaskNone; code = PopTask())
        if (code == kTaskShutdown)
            RunTask(code);
    // S_FALSE means COM was already initialized on this thread, and that success must be balanced
    // too; a failed initialization must not be.
    if (init == S_OK || init == S_FALSE)
        CoUninitialize();
    // The last step, after COM is closed, because Finalize joins the thread as soon as it sees
    // this.
    m_processQueueDone.Set();
}

void CChannelProvider::WatchDogThreadProc() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The stop wait is also the one-second tick, so a stop ends the pause at once.
    while (!WaitStop(kWatchDogTickMs)) {
        if (m_rebind == 1) {
            // UnloadChannelProvider sets this event when it has released a provider. If none was
            // bound, the wait can run its full length.
            m_watchDogEvent.Wait(kRebindWaitMs);
            if (WaitStop(kRebindSleepMs))
                break;
            InitChannelProvider();
            // Queued whether or not the binding worked. Without a running service the activations
            // fail and the connections stay in the inactive list.
            AddTask(kTaskInitConnections);
            // Cleared after a failed attempt too. The keep-alive time was not renewed then, so
            // CheckKeepAlive later finds it expired and queues the next Disconnect.
            m_rebind = 0;
            // A failed binding may have set the event through UnloadChannelProvider; left set, it
            // would cut the wait after the next loss short.
            m_watchDogEvent.Reset();
        } else {
            CheckKeepAlive();
        }
    }
    if (init == S_OK || init == S_FALSE)
        CoUninitialize();
    m_watchDogDone.Set();
}

// ---- Binding -------------------------------------------------------------------------

BOOL CChannelProvider::InitChannelProvider() {
    ChannelTraceScope scope(L"CChannelProvider::InitChannelProvider");
    DiagWrite(kDiagProgress, "> CChannelProvider::InitChannelProvider");
    // Held through the whole binding, so no other thread uses a half-bound provider. GetStatus and
    // UnloadChannelProvider lock it again on this thread, so it has to be recursive.
    std::lock_guard bind(m_bindLock);
    BOOL result = FALSE;
    try {
        // Already bound counts as success, and nothing is set up twice.
        if (m_provider) {
            result = TRUE;
        } else {
            CLSID clsid{};
            HRESULT hr = CLSIDFromProgID(L"Tessaro.QvUaProvider.1", &clsid);
            CComPtr<IChannelProvider> provider;
            if (SUCCEEDED(hr))
                hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IChannelProvider,
                                      reinterpret_cast<void**>(&provider));
            if (FAILED(hr) || !provider) {
                ChannelDebugTrace(kTraceErr, "Channel Provider CoCreateInstance failed (0x%lx)",
                                  static_cast<unsigned long>(hr));
                DiagWrite(kDiagError, "Channel Provider CoCreateInstance failed (0x%lx)",
                          static_cast<unsigned long>(hr));
            } else {
                // A service that answers nothing is a lost one: no call of
                // the channel waits for it for good (the revised period is
                // not known yet).
                com::SetCallTimeout(provider, CallTimeout(m_requestedKeepAlive));
                // Stored before the checks because GetStatus, SetKeepAlive and
                // UnloadChannelProvider work on the member. Each ordinary failure after this point
                // has to unload, since a non-null m_provider means bound.
                m_provider = provider;
                if (!GetStatus()) {
                    ChannelDebugTrace(kTraceErr, "DAS Server is not RUNNING in state. Unloading the ChannelProvider");
                    DiagWrite(kDiagError, "DAS Server is not RUNNING in state. Unloading the ChannelProvider");
                    UnloadChannelProvider();
                } else {
                    CComObject<CChannnelProviderCallBack>* sink = nullptr;
                    hr = CComObject<CChannnelProviderCallBack>::CreateInstance(&sink);
                    bool advised = false;
                    if (SUCCEEDED(hr) && sink) {
                        // CreateInstance returns an object with a count of zero. This reference
                        // keeps it alive through the advise; the Release below destroys it if
                        // nobody else took one.
                        sink->AddRef();
                        hr = AtlAdvise(m_provider, static_cast<IChannelProviderCallback*>(sink),
                                       IID_IChannelProviderCallback, &m_cookie);
                        if (SUCCEEDED(hr)) {
                            advised = true;
                            // Kept so that UnloadChannelProvider can cut the sink off from the
                            // service later.
                            m_sink = static_cast<IChannelProviderCallback*>(sink);
                            SetKeepAlive();
                        } else {
                            // Zero tells UnloadChannelProvider that there is nothing to unadvise.
                            m_cookie = 0;
                            ChannelDebugTrace(kTraceErr, "Channel Provider registering callback Error (0x%lx)",
                                              static_cast<unsigned long>(hr));
                            DiagWrite(kDiagError, "> Channel Provider registering callback Error");
                        }
                        sink->Release();
                    }
                    if (advised) {
                        // A newly started service does not know the host's language, so it is told
                        // again after each binding.
                        m_provider->ChangeLanguage(m_language);
                        result = TRUE;
                    } else {
                        ChannelDebugTrace(kTraceErr,
                                          "CreateInstance or AtlAdvise of ChannelProviderCallBack has failed(0x%lx)."
                                          "Unloading the ChannelProvider",
                                          static_cast<unsigned long>(hr));
                        DiagWrite(kDiagWarning,
                                  "CreateInstance or AtlAdvise of ChannelProviderCallBack has failed (0x%lx). "
                                  "Unloading the ChannelProvider",
                                  static_cast<unsigned long>(hr));
                        UnloadChannelProvider();
                    }
                }
            }
        }
    } catch (...) {
        result = FALSE;
        DiagWrite(kDiagError, "CChannelProvider::InitChannelProvider failed:(0x%lx)",
                  static_cast<unsigned long>(E_FAIL));
        ChannelDebugTrace(kTraceErr, "InitChannelProvider failed: (0x%lx)", static_cast<unsigned long>(E_FAIL));
        ExceptionLine(__LINE__);
    }
    DiagWrite(kDiagProgress, "< CChannelProvider::InitChannelProvider");
    return result;
}

void CChannelProvider::UnloadChannelProvider() {
    DiagWrite(kDiagProgress, "> CChannelProvider::UnLoad");
    CComPtr<IChannelProviderCallback> sink;
    std::unique_lock bind(m_bindLock);
    // Cut off outside the lock: the sink's end releases its hold on this
    // object, which takes the singleton's lock.
    sink.Attach(m_sink.Detach());
    if (m_provider) {
        if (m_cookie) {
            try {
                AtlUnadvise(m_provider, IID_IChannelProviderCallback, m_cookie);
                m_cookie = 0;
            } catch (...) {
                ChannelDebugTrace(kTraceErr, "Exception (0x%lx) ,while unloading the Channel Provider",
                                  static_cast<unsigned long>(E_FAIL));
                DiagWrite(kDiagError, "  CChannelProvider:: UnloadChannelProvider caused EXCEPTION  (0x%lx)",
                          static_cast<unsigned long>(E_FAIL));
            }
        }
        m_provider.Release();
        // Ends the watchdog's wait before it binds again. Not set when nothing was bound.
        m_watchDogEvent.Set();
    }
    bind.unlock();
    // Ends the references other processes hold on the sink, so a service that died without
    // releasing it cannot keep it alive.
    if (sink)
        CoDisconnectObject(sink, 0);
    sink.Release();
    DiagWrite(kDiagProgress, "< CChannelProvider::UnLoad: Exit");
}

void CChannelProvider::GiveUpService() {
    CComPtr<IChannelProvider> provider;
    {
        std::lock_guard bind(m_bindLock);
        // The copy holds its own reference, so the provider stays valid after the lock is let go,
        // and the lock is not held while the calls are ended.
        provider = m_provider;
    }
    if (provider) {
        DiagWrite(kDiagError, "The service answers nothing: its calls under way end");
        com::GiveUpServer(provider);
    }
}

void CChannelProvider::DisconnectServer() {
    // Goes first, as taking the connections down still uses the bound provider to unregister them.
    CleanUpConnections();
    UnloadChannelProvider();
}

// Asks the service itself, so each use is a call to another process and may wait up to the call
// timeout. Only S_OK together with RUNNING gives TRUE; an unbound provider or an exception gives
// FALSE.
BOOL CChannelProvider::GetStatus() {
    DiagWrite(kDiagProgress, "> CChannelProvider::GetStatus");
    BOOL result = FALSE;
    std::lock_guard bind(m_bindLock);
    if (m_provider) {
        try {
            ProviderState state{};
            const HRESULT hr = m_provider->GetState(&state);
            m_state = state;
            result = hr == S_OK && state.ePrvdrState == RUNNING;
        } catch (...) {
            DiagWrite(kDiagError, " CChannelProvider::GetStatus caused EXCEPTION (0x%lx)",
                      static_cast<unsigned long>(E_FAIL));
            ChannelDebugTrace(kTraceErr, " CChannelProvider::GetStatus caused EXCEPTION (0x%lx)",
                              static_cast<unsigned long>(E_FAIL));
            ExceptionLine(__LINE__);
        }
    }
    DiagWrite(kDiagProgress, "< CChannelProvider::GetStatus");
    return result;
}

void CChannelProvider::SetKeepAlive() {
    // Stays at this value if the call fails without writing a period. This value and 0 both count
    // as no usable period, and the timeout set from the requested one remains.
    DWORD revised = 0xFFFFFFFF;
    try {
        m_provider->SetKeepAlive(m_requestedKeepAlive, &revised);
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Exception (0x%lx) ,while unloading the Channel Provider",
                          static_cast<unsigned long>(E_FAIL));
        DiagWrite(kDiagError, "  CChannelProvider:: SetKeepAlive caused EXCEPTION  (0x%lx)",
                  static_cast<unsigned long>(E_FAIL));
    }
    m_revisedKeepAlive = revised;
    // Restarts the measurement, so the time before this binding is not taken for silence of the
    // new service.
    m_lastKeepAlive = ChannelTicks();
    if (revised != 0xFFFFFFFF && revised != 0)
        com::SetCallTimeout(m_provider, CallTimeout(revised));
}

// Allows a fifth more than the agreed period: 10000 ms gives 12000 ms. The division drops
// fractions.
DWORD CChannelProvider::KeepAliveLimit(DWORD revised) { return revised + revised / 5; }

// With a period of 10000 ms the limit is 12000 and the timeout 24000 ms. The doubling is done in
// 64 bits and capped at 0x7FFFFFFF, so a long period cannot wrap round to a short timeout.
DWORD CChannelProvider::CallTimeout(DWORD revised) {
    // Twice the silence borne: a service that answers nothing at all is
    // found by its silence first, which names the loss; a call still
    // waiting then waits for a service that lives but does not answer it.
    return static_cast<DWORD>(std::min<uint64_t>(2 * uint64_t{KeepAliveLimit(revised)}, 0x7FFFFFFF));
}

DWORD CChannelProvider::RegistrationTimeout(const ConnectionBinaryRecord& binary) const {
    // Korvex's first activation: the server's endpoints and the session,
    // each on a connection of its own, then five calls at most (create,
    // activate, the namespace table and the operation limits), on top of
    // what any call is granted.
    const DWORD revised = m_revisedKeepAlive;
    // Before the service has given a usable period, the requested one takes its place.
    const DWORD period = revised == 0 || revised == 0xFFFFFFFF ? m_requestedKeepAlive : revised;
    // With a period of 10000, a connection timeout of 5000 and a call timeout of 2000 this is
    // 24000 + 10000 + 10000 = 44000 ms. It is summed in 64 bits, as the configured values could
    // overflow 32.
    const uint64_t timeout =
        uint64_t{CallTimeout(period)} + 2 * uint64_t{binary.dwConnectionTimeout} + 5 * uint64_t{binary.dwCallTimeout};
    return static_cast<DWORD>(std::min<uint64_t>(timeout, 0x7FFFFFFF));
}

bool CChannelProvider::KeepAliveExpired(DWORD now, DWORD last, DWORD revised) {
    // Unsigned subtraction stays right when the tick count wraps: last 0xFFFFFF00 and now
    // 0x00000100 give 512 ms. Silence of exactly the limit is still accepted.
    return static_cast<DWORD>(now - last) > KeepAliveLimit(revised);
}

// Runs on the watchdog once per tick and only queues the work, so taking the connections down
// happens on the queue thread.
void CChannelProvider::CheckKeepAlive() {
    const DWORD revised = m_revisedKeepAlive;
    if (KeepAliveExpired(ChannelTicks(), m_lastKeepAlive, revised)) {
        ChannelDebugTrace(kTraceInfo, "CheckKeepAlive : Reconnect");
        bool bound = false;
        {
            std::lock_guard bind(m_bindLock);
            bound = m_provider != nullptr;
        }
        // Only a service that was bound is lost; an unbound one is retried.
        if (bound) {
            const std::string why = SilenceWhy(revised);
            DiagWrite(kDiagError, "The service gave %s: binding again", why.c_str());
            SetLostReason(why);
            // Tells CleanUpConnections that calls may still be waiting for the service and have to
            // be ended. A loss found through an error code does not set it.
            m_silent = true;
        }
        AddTask(kTaskDisconnect);
    }
}

// Gives, for example, "IChannelProvider->RegisterConnection failed with 0x800706ba".
std::string CChannelProvider::CallFailedWhy(const char* call, HRESULT result) {
    return winapi::FormatA("%s failed with 0x%08x", call ? call : "a call", static_cast<unsigned>(result));
}

// Names the limit that was exceeded, in whole seconds rounded down: a period of 10000 ms gives 12
// s, and 3000 ms gives 3 s.
std::string CChannelProvider::SilenceWhy(DWORD revised) {
    return winapi::FormatA("no sign of life for %u s", static_cast<unsigned>((revised + revised / 5) / 1000));
}

std::string CChannelProvider::LostReasonText(const std::string& why) {
    return "the service was lost" + (why.empty() ? std::string() : " (" + why + ")") + " and is being started again";
}

// The first reason of a loss stays until it is taken. One lost service can make many calls fail,
// and the later failures would hide what was seen first.
void CChannelProvider::SetLostReason(const std::string& why) {
    std::lock_guard lock(m_lostLock);
    if (m_lostReason.empty())
        m_lostReason = LostReasonText(why);
}

std::string CChannelProvider::TakeLostReason() {
    std::lock_guard lock(m_lostLock);
    std::string reason = std::move(m_lostReason);
    // A moved-from string has no defined content, so it is emptied to let SetLostReason accept the
    // reason of the next loss.
    m_lostReason.clear();
    // If no reason was noted, the text without the bracketed part is returned, so callers never
    // get an empty one.
    return reason.empty() ? LostReasonText({}) : reason;
}

// Callers may pass any result, success included; only the codes IsServiceGone knows start a
// reconnect.
void CChannelProvider::ServiceGone(const char* name, const char* call, HRESULT result) {
    if (!IsServiceGone(result))
        return;
    // Waiting for the keep-alive's silence would keep the host's requests
    // failing one by one for seconds.
    DiagWrite(kDiagError, "Connection %s: the service is gone (0x%08x): binding again", name,
              static_cast<unsigned>(result));
    SetLostReason(CallFailedWhy(call, result));
    ChannelDebugTrace(kTraceInfo, "Connection %s: the service is gone (0x%08x): Reconnect", name,
                      static_cast<unsigned>(result));
    Reconnect();
}

BOOL CChannelProvider::ChangeLanguage(DWORD lcid) {
    ChannelTraceScope scope(L"CChannelProvider::ChangeLanguage");
    // Remembered before the binding is tested: a change made while unbound returns FALSE but
    // reaches the service at the next binding.
    m_language = lcid;
    std::lock_guard bind(m_bindLock);
    if (!m_provider)
        return FALSE;
    try {
        const HRESULT hr = m_provider->ChangeLanguage(lcid);
        ServiceGone("(all)", "IChannelProvider->ChangeLanguage", hr);
        return SUCCEEDED(hr) ? TRUE : FALSE;
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "Failed to change language");
        DiagWrite(kDiagError, "CChannelProvider::ChangeLanguage : Failed to change language");
        return FALSE;
    }
}

// ---- Connections ---------------------------------------------------------------------

BOOL CChannelProvider::RegisterConnection(HostConnectionRecord* record, BOOL activate) {
    // TRUE means active at the service. After FALSE the connection is normally still listed as
    // inactive, where InitConnections or SetConnectionMode can bring it up later; only a null
    // record or a connection that could not be created leaves nothing behind.
    ChannelTraceScope scope(L"CChannelProvider::RegisterConnection");
    if (!record)
        return FALSE;
    const BOOL enabled = Disabled(record) ? FALSE : TRUE;
    BOOL result = FALSE;
    std::shared_ptr<CConnection> connection = SetupConnection(record);
    if (!connection)
        return FALSE;
    connection->SetEnabled(enabled);
    // Only a runtime unit starts threads: after a configuration start the
    // host unloads the library without a call that could end them.
    if (enabled && activate)
        connection->CreateProcessRequestThread();
    const bool running = activate && GetStatus();
    if (running && enabled)
        result = ActivateConnection(record, connection);
    if (!result) {
        ChannelDebugTrace(kTraceInfo, "Register Connection: %s. Added to InActive Connection list ", record->szName);
        AddToInactiveConnectionList(record, connection);
    }
    // Told only once listed: the callback thread looks the connection up to
    // report it, and drops a report whose connection it cannot find.
    if (running && !enabled && m_observer)
        m_observer->OnConnectionStatusChange(record, FALSE, 0x20, connection->CurrentReason());
    ChannelDebugTrace(kTraceFunc, "CChannelProvider::RegisterConnection: bRet=%d", result);
    return result;
}

std::shared_ptr<CConnection> CChannelProvider::SetupConnection(HostConnectionRecord* record) {
    ChannelTraceScope scope(L"CChannelProvider::SetupConnection");
    // A record already listed keeps its connection, so registering it again does not make a second
    // one.
    std::shared_ptr<CConnection> connection = GetConnection(record);
    if (connection)
        return connection;
    try {
        const ConnectionBinaryRecord* binary = record->pBinary;
        // A missing server text gives an empty address; the connection is still made, but
        // ActivateConnection refuses it.
        std::wstring address = binary && binary->bstrServer ? binary->bstrServer : L"";
        connection = std::make_shared<CConnection>(record, address);
        connection->SetObserver(m_observer);
    } catch (...) {
        ChannelDebugTrace(kTraceErr, "SetupConnection: Exception occurred while creating Connection");
        connection.reset();
    }
    return connection;
}

BOOL CChannelProvider::ActivateConnection(HostConnectionRecord* record,
                                          const std::shared_ptr<CConnection>& connection) {
    ChannelTraceScope scope(L"CChannelProvider::ActivateConnection");
    BOOL result = FALSE;
    HRESULT hr = S_OK;
    const ConnectionBinaryRecord* binary = record ? record->pBinary : nullptr;
    // When this test fails, hr is still S_OK. The trace further down uses that to tell an
    // activation that was not tried from one the service refused.
    if (connection && binary && SysStringLen(binary->bstrServer) > 0 && GetStatus()) {
        try {
            // Six fields joined by "; " in a fixed order: server, marker, call, browse and
            // connection timeouts, write flag. Server "srv" without a marker gives "srv; ; 5000;
            // 3000; 10000; 0".
            const std::wstring text = winapi::FormatW(
                L"%ls; %ls; %ld; %ld; %ld; %d", binary->bstrServer, binary->bstrMarker ? binary->bstrMarker : L"",
                static_cast<long>(binary->dwCallTimeout), static_cast<long>(binary->dwBrowseTimeout),
                static_cast<long>(binary->dwConnectionTimeout), static_cast<int>(binary->dwWriteWithoutIndex));
            // Only the log line uses the masked text; the service gets the server text as
            // configured.
            const std::string server = winapi::WideToUtf8(QvConnectionMapper::MaskPassword(binary->bstrServer));
            DiagWrite(kDiagProgress, "CChannelProvider::ActivateConnection(\"%s\")", server.c_str());
            BSTR bstr = SysAllocString(text.c_str());
            DWORD id = 0;
            CComPtr<IConnection> service;
            {
                // The service brings the connection up before it answers: the
                // call may take as long as that.
                const com::CallTimeoutScope wait(RegistrationTimeout(*binary));
                std::lock_guard bind(m_bindLock);
                hr = m_provider ? m_provider->RegisterConnection(bstr, &id, &service) : E_FAIL;
            }
            SysFreeString(bstr);
            if (hr == S_OK && service) {
                // Listing and initializing happen under one hold of the lock, so a thread that
                // looks the connection up in the active list does not get it before it has its
                // service object.
                std::lock_guard lock(m_mapLock);
                m_active[record] = connection;
                connection->InitConnection(service, id);
                // Variables the connection already holds, for instance from before a loss, are
                // registered with the new service connection.
                if (connection->VariableCount() > 0)
                    connection->RegisterAllVariable();
                result = TRUE;
            } else {
                DiagWrite(kDiagError, "CChannelProvider::ActivateConnection [%hs] failed", record->szName);
                ChannelDebugTrace(kTraceErr, "CChannelProvider::ActivateConnection [%hs] failed", record->szName);
                ServiceGone(record->szName, "IChannelProvider->RegisterConnection", hr);
            }
        } catch (...) {
            result = FALSE;
            hr = E_FAIL;
            DiagWrite(kDiagError, "  CChannelProvider:: ActivateConnection for connection %s caused EXCEPTION  (0x%lx)",
                      record->szName, static_cast<unsigned long>(hr));
            ChannelDebugTrace(kTraceErr,
                              "  CChannelProvider:: ActivateConnection for connection %s caused EXCEPTION  (0x%lx)",
                              record->szName, static_cast<unsigned long>(hr));
            ExceptionLine(__LINE__);
        }
    }
    if (!result && record) {
        if (!FAILED(hr))
            ChannelDebugTrace(kTraceErr,
                              "ActivateConnection failed for %s. Maybe Pexol RT is not started yet or OPCUA provider "
                              "failed to start",
                              record->szName);
        else
            ChannelDebugTrace(kTraceErr, "ActivateConnection failed for %s. Added to InActive Connection list ",
                              record->szName);
        // Listed as inactive before the observer is told, so the connection can be found when the
        // report is handled.
        AddToInactiveConnectionList(record, connection);
        if (m_observer)
            m_observer->OnConnectionStatusChange(record, FALSE, 0, connection->CurrentReason());
    }
    ChannelDebugTrace(kTraceFunc, "CChannelProvider::ActivateConnection: bRet=%d", result);
    return result;
}

BOOL CChannelProvider::DeactivateConnection(HostConnectionRecord* record,
                                            const std::shared_ptr<CConnection>& connection, bool lost,
                                            const std::string& reason) {
    ChannelTraceScope scope(L"CChannelProvider::DeactivateConnection");
    if (!connection) {
        ChannelDebugTrace(kTraceFunc, "CChannelProvider::DeactivateConnection: Invalid Connection pointer bRet=%d",
                          FALSE);
        return FALSE;
    }
    // The reason goes in before the state changes, so that what is reported about the change can
    // name it. An empty one leaves the connection's present reason alone.
    if (!reason.empty())
        connection->TakeConnectionReason(reason);
    connection->SetServerState(SUSPENDED);
    UnRegisterConnection(record, connection);
    const BOOL result = connection->Terminate(lost);
    // Follows Terminate wherever the connection may be activated again, as in InitConnections and
    // SetConnectionMode. The ends at shutdown leave it out.
    connection->ResetSignal();
    if (!result)
        ChannelDebugTrace(kTraceErr, "Error in terminating the connection %hs", record->szName);
    // Only adds to the inactive list. The callers erase the entry from m_active themselves,
    // because CleanUpConnections is walking that map at the time.
    AddToInactiveConnectionList(record, connection);
    ChannelDebugTrace(kTraceFunc, "CChannelProvider::DeactivateConnection: bRet=%d", result);
    return result;
}

BOOL CChannelProvider::UnRegisterConnection(HostConnectionRecord* record,
                                            const std::shared_ptr<CConnection>& connection) {
    ChannelTraceScope scope(L"CChannelProvider::UnRegisterConnection");
    BOOL result = TRUE;
    try {
        // The map's lock comes before the binding's because SetConnectionMode and
        // CleanUpConnections already hold it when they get here; the opposite order could deadlock
        // two threads.
        std::lock_guard lock(m_mapLock);
        std::lock_guard bind(m_bindLock);
        // Nothing bound counts as done, and the service's result is not looked at: FALSE only
        // means that an exception was caught.
        if (m_provider && connection)
            m_provider->UnregisterConnecton(connection->ConnectionId());
    } catch (...) {
        result = FALSE;
        const char* name = record ? record->szName : "";
        ChannelDebugTrace(kTraceErr, "Exception (0x%lx) ,while UnRegister Connection %s",
                          static_cast<unsigned long>(E_FAIL), name);
        DiagWrite(kDiagError, "  CChannelProvider:: UnRegisterConnection %s caused EXCEPTION  (0x%lx)", name,
                  static_cast<unsigned long>(E_FAIL));
    }
    DiagWrite(kDiagProgress, "< CChannelProvider::UnRegisterConnection");
    return result;
}

// Ends the connection on this side only; the service is not told, and the record serves just for
// the log line.
BOOL CChannelProvider::UnRegisterConnectionLocally(HostConnectionRecord* record,
                                                   const std::shared_ptr<CConnection>& connection) {
    ChannelTraceScope scope(L"CChannelProvider::UnRegisterConnectionLocally");
    DiagWrite(kDiagProgress, "> CChannelProvider::UnRegisterConnectionLocally - [%s], ConnectionID - [%d]",
              record ? record->szName : "", connection ? static_cast<int>(connection->ConnectionId()) : 0);
    if (connection)
        connection->Terminate();
    DiagWrite(kDiagProgress, "< CChannelProvider::UnRegisterConnectionLocally");
    return TRUE;
}

void CChannelProvider::AddToInactiveConnectionList(HostConnectionRecord* record,
                                                   const std::shared_ptr<CConnection>& connection) {
    std::lock_guard lock(m_mapLock);
    // emplace leaves an existing entry alone. After a failed activation both ActivateConnection
    // and RegisterConnection come here, and the second call changes nothing.
    m_inactive.emplace(record, connection);
}

BOOL CChannelProvider::SetConnectionMode(HostConnectionRecord* record, DWORD mode) {
    ChannelTraceScope scope(L"CChannelProvider::SetConnectionMode");
    BOOL result = FALSE;
    std::shared_ptr<CConnection> connection;
    // Held throughout, as the activation of the waiting connections after
    // each binding holds it: that task could otherwise register a connection
    // being forced on a second time (the service would keep the first
    // registration for good), or take one being forced off back up.
    std::lock_guard lock(m_mapLock);
    // A mode other than 0 or 1, or a record that is not in the list it should leave, returns FALSE
    // and changes nothing.
    if (mode == 1) {
        if (FindInactiveConnection(record, connection) && connection) {
            connection->SetEnabled(TRUE);
            connection->CreateProcessRequestThread();
            result = ActivateConnection(record, connection);
            if (result) {
                // ActivateConnection has already put it in the active list, so this completes the
                // move.
                m_inactive.erase(record);
            } else {
                // Ends the request thread started above. The connection stays enabled and
                // inactive, so InitConnections tries it again after the next binding.
                connection->Terminate();
                connection->ResetSignal();
            }
        }
    } else if (mode == 0) {
        if (FindActiveConnection(record, connection)) {
            // Disabled before its end is reported, so the host is told the
            // connection is down because it was disabled.
            if (connection)
                connection->SetEnabled(FALSE);
            result = DeactivateConnection(record, connection);
            // The local pointer keeps the connection alive here, and DeactivateConnection has
            // already listed it as inactive.
            m_active.erase(record);
        }
    }
    ChannelDebugTrace(kTraceFunc, "CChannelProvider::SetConnectionMode: bRet=%d", result);
    return result;
}

// Leaves the output untouched when the record is not found. GetActiveConnection and GetConnection
// rely on that to return null.
BOOL CChannelProvider::FindActiveConnection(HostConnectionRecord* record, std::shared_ptr<CConnection>& connection) {
    std::lock_guard lock(m_mapLock);
    const auto found = m_active.find(record);
    if (found == m_active.end())
        return FALSE;
    connection = found->second;
    return TRUE;
}

BOOL CChannelProvider::FindInactiveConnection(HostConnectionRecord* record, std::shared_ptr<CConnection>& connection) {
    std::lock_guard lock(m_mapLock);
    const auto found = m_inactive.find(record);
    if (found == m_inactive.end())
        return FALSE;
    connection = found->second;
    return TRUE;
}

std::shared_ptr<CConnection> CChannelProvider::GetActiveConnection(HostConnectionRecord* record) {
    std::shared_ptr<CConnection> connection;
    FindActiveConnection(record, connection);
    return connection;
}

std::shared_ptr<CConnection> CChannelProvider::GetConnection(HostConnectionRecord* record) {
    std::shared_ptr<CConnection> connection;
    if (!FindActiveConnection(record, connection))
        FindInactiveConnection(record, connection);
    return connection;
}

void CChannelProvider::RemoveConnection(const std::shared_ptr<CConnection>& connection) {
    if (!connection)
        return;
    std::lock_guard lock(m_mapLock);
    HostConnectionRecord* record = connection->Record();
    // Only drops a list's hold: the connection is neither terminated nor unregistered at the
    // service here.
    if (m_active.erase(record) == 0)
        m_inactive.erase(record);
}

void CChannelProvider::InitConnections() {
    ChannelTraceScope scope(L"CChannelProvider::InitConnections");
    // Held across the calls to the service, so lookups from other threads wait until the waiting
    // connections have been tried.
    std::lock_guard lock(m_mapLock);
    for (auto it = m_inactive.begin(); it != m_inactive.end();) {
        const std::shared_ptr<CConnection> connection = it->second;
        HostConnectionRecord* record = it->first;
        // Disabled connections are passed over and stay inactive until SetConnectionMode enables
        // them.
        if (connection && connection->IsEnabled()) {
            connection->CreateProcessRequestThread();
            // On success the entry moves to the active list. On failure ActivateConnection adds it
            // under a key that is already here, so the map does not grow during this loop.
            if (ActivateConnection(record, connection)) {
                it = m_inactive.erase(it);
                continue;
            }
            connection->Terminate();
            connection->ResetSignal();
        }
        ++it;
    }
}

BOOL CChannelProvider::CleanUpConnections() {
    ChannelTraceScope scope(L"CChannelProvider::CleanUpConnections");
    std::lock_guard lock(m_mapLock);
    // Taken even when no connection is active, so an old reason cannot be shown for a later loss.
    const std::string reason = TakeLostReason();
    // Reads and clears the mark in one step, so one silence is handled once.
    if (m_silent.exchange(false)) {
        // A service that answers nothing is handled as a dead one: its
        // connections go down with the silence's reason first, then the
        // calls that wait for it end, so none holds the unbinding up and a
        // write under way ends with that reason.
        for (const auto& [record, connection] : m_active) {
            if (!connection)
                continue;
            connection->TakeConnectionReason(reason);
            connection->SetServerState(SUSPENDED);
        }
        GiveUpService();
    }
    for (auto it = m_active.begin(); it != m_active.end();) {
        // Only after the service was lost: what it cuts off is an error,
        // and the host hears why the connection went down.
        DeactivateConnection(it->first, it->second, true, reason);
        // Erased only after the call, which receives references to this entry's key and
        // connection.
        it = m_active.erase(it);
    }
    return TRUE;
}

// Leaves both lists as they are: the connections are only asked to end, and
// UnRegisterAllConnections or TerminateAll still has to finish them.
void CChannelProvider::AskEndOfAllConnections() {
    std::lock_guard lock(m_mapLock);
    for (const auto* connections : {&m_active, &m_inactive})
        for (const auto& [record, connection] : *connections)
            if (connection)
                connection->AskEnd();
}

BOOL CChannelProvider::UnRegisterAllConnections() {
    ChannelTraceScope scope(L"CChannelProvider::UnRegisterAllConnections");
    BOOL result = FALSE;
    std::lock_guard lock(m_mapLock);
    for (auto it = m_active.begin(); it != m_active.end();) {
        UnRegisterConnectionLocally(it->first, it->second);
        // The value returned is that of the last active connection, and FALSE when none was
        // active, so FALSE does not by itself mean an error.
        result = UnRegisterConnection(it->first, it->second);
        it = m_active.erase(it);
    }
    // Inactive connections stop their request threads too, so no thread
    // outlives the unit.
    for (auto& [record, connection] : m_inactive)
        if (connection)
            connection->Terminate();
    return result;
}

// Makes no call to the service, unlike UnRegisterAllConnections: it ends the connections of both
// lists on this side and empties the lists.
void CChannelProvider::TerminateAll() {
    std::lock_guard lock(m_mapLock);
    for (auto* map : {&m_active, &m_inactive}) {
        for (auto& [record, connection] : *map)
            if (connection) {
                // Nothing reaches the host any more.
                connection->SetObserver(nullptr);
                connection->Terminate();
            }
        map->clear();
    }
}

}  // namespace sarvel
