#include "service/core/KorvexChannelProvider.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/Application.h"
#include "framework/ConfigMgt.h"
#include "framework/ResourceMgt.h"
#include "framework/Trace.h"
#include "platform/com/Remote.h"
#include "framework/ServicePrint.h"
#include "service/core/ValueConversion.h"
#include "uasdk/stack/UaClientApplication.h"

namespace QvDAS {
namespace {

const wchar_t* const kTag = L"Korvex    ";
constexpr int64_t kMinimumKeepAliveMs = 4000;

ProviderInstanceCounter g_counter;
// Connection identifiers, unique within the process, from 1.
DWORD g_connectionCounter = 0;

// Connections the channel unregistered: each closes its subscriptions and
// then its session on a thread of its own, so that no call of the channel
// waits for a server that does not answer (the channel's own stop has a
// bounded wait for its threads).
class CClosingConnections {
public:
    void Close(ATL::CComPtr<IConnection> connection, DWORD id) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([connection = std::move(connection), id, done]() mutable {
            const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            try {
                static_cast<CConnection*>(connection.p)->Deactivate();
            } catch (...) {
                TraceErrorPrintf(L"CChannelProvider::UnregisterConnection: connection %lu cannot be deactivated", id);
            }
            connection.Release();
            if (SUCCEEDED(init))
                CoUninitialize();
            *done = true;
        });
        std::lock_guard lock(m_mutex);
        // Those that have closed leave the list here.
        for (auto it = m_closing.begin(); it != m_closing.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_closing.erase(it);
            } else {
                ++it;
            }
        }
        m_closing.push_back({std::move(thread), std::move(done)});
    }
    void Finish() {
        std::vector<Closing> closing;
        {
            std::lock_guard lock(m_mutex);
            closing.swap(m_closing);
        }
        for (Closing& c : closing)
            c.thread.join();
    }

private:
    struct Closing {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::vector<Closing> m_closing;
};

// Never destroyed: a closing may still run while the process ends badly.
CClosingConnections& ClosingConnections() {
    static auto* closing = new CClosingConnections;
    return *closing;
}

}  // namespace

void SetProviderInstanceCounter(ProviderInstanceCounter counter) { g_counter = counter; }

void FinishClosingConnections() { ClosingConnections().Finish(); }

// ---- CWatchdog -------------------------------------------------------------

CWatchdog::CWatchdog(std::weak_ptr<CChannelProvider> provider, std::shared_ptr<CLifetimeGuard> guard,
                     int64_t intervalTicks)
    : CScheduledTask(utils::task_state_cyclic),
      m_pProvider(std::move(provider)),
      m_providerGuard(std::move(guard)),
      m_interval(intervalTicks),
      m_lastCallback(utils::now()) {}

void CWatchdog::Touch() { m_lastCallback = utils::now(); }

void CWatchdog::Execute() {
    if (m_state != utils::task_state_done) {
        try {
            CLifetimeHold hold;
            std::shared_ptr<CChannelProvider> provider = LockWhileAlive(m_pProvider, m_providerGuard, hold);
            if (!provider) {
                m_state = utils::task_state_done;
            } else {
                HRESULT hr = S_OK;
                const int64_t now = utils::now();
                if (now >= m_lastCallback + m_interval) {
                    ProviderState state{};
                    provider->GetProviderState(state);
                    hr = provider->Fire_OnKeepAlive(state);
                    m_lastCallback = now;
                }
                m_dueTime = m_lastCallback + m_interval;
                if (IsDisconnectError(hr)) {
                    m_state = utils::task_state_done;
                    provider->DisconnectClient();
                }
            }
        } catch (...) {
            TraceErrorPrintf(L"CWatchdog: an exception was caught! \n");
            m_state = utils::task_state_done;
        }
    }
    if (m_state == utils::task_state_done)
        TraceInfoPrintf(L"CWatchdog: task completed \n");
}

// ---- CChannelProvider ------------------------------------------------------

CChannelProvider::CChannelProvider() { TracePrint(L"CChannelProvider()\n"); }

CChannelProvider::~CChannelProvider() { const ServiceTraceScope scope(L" ~CChannelProvider()"); }

HRESULT CChannelProvider::FinalConstruct() {
    const ServiceTraceScope scope(L" CChannelProvider::FinalConstruct");
    m_state = NOCONFIG;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::shared_ptr<utils::IApplication> application = utils::application();
        if (application && application->get_state() == 64) {
            std::shared_ptr<utils::IConfigMgt> config = application->GetConfigMgt();
            m_state = config && config->get_state() == 64 ? RUNNING : NOCONFIG;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        TracePrint(L"CChannelProvider: waiting for application...\n");
    } while (std::chrono::steady_clock::now() < deadline);
    m_startTime = FileTimeNow();
    if (g_counter.increment)
        g_counter.increment();
    return S_OK;
}

void CChannelProvider::FinalRelease() {
    const ServiceTraceScope scope(L" CChannelProvider::FinalRelease");
    // The watchdog stops using the object; connections still registered
    // (their channel died or never unregistered them) are closed.
    m_lifetime->Close();
    std::map<DWORD, ATL::CComPtr<IConnection>> connections;
    {
        const utils::ObjectLock lock(object_mutex());
        connections.swap(m_connections);
        if (m_watchdog)
            m_watchdog->Stop();
    }
    for (auto& [id, connection] : connections) {
        try {
            static_cast<CConnection*>(connection.p)->Deactivate();
        } catch (...) {
            TraceErrorPrintf(L"CChannelProvider::FinalRelease: connection %lu cannot be deactivated", id);
        }
    }
    connections.clear();
    if (g_counter.decrement)
        g_counter.decrement();
}

STDMETHODIMP CChannelProvider::ChangeLanguage(DWORD) { return S_OK; }

STDMETHODIMP CChannelProvider::GetState(ProviderState* pServerState) {
    if (pServerState == nullptr)
        return E_INVALIDARG;
    GetProviderState(*pServerState);
    TracePrint(L"CChannelProvider::GetState: %d\n", pServerState->ePrvdrState);
    return S_OK;
}

void CChannelProvider::GetProviderState(ProviderState& state) {
    const utils::ObjectLock lock(object_mutex());
    state.ePrvdrState = m_state;
    state.ftCurrentTime = FileTimeNow();
    state.ftStartTime = m_startTime;
}

STDMETHODIMP CChannelProvider::RegisterConnection(BSTR bsConnectionName, DWORD* pdwConnectionId,
                                                  IConnection** ppConnection) {
    const utils::TraceScope scope(L"CChannelProvider::RegisterConnection", kTag);
    if (ppConnection == nullptr || pdwConnectionId == nullptr || bsConnectionName == nullptr)
        return E_POINTER;
    const std::wstring text(bsConnectionName, SysStringLen(bsConnectionName));
    if (text.empty())
        return E_INVALIDARG;
    *ppConnection = nullptr;
    HRESULT hr = S_OK;
    ATL::CComObject<CConnection>* connection = nullptr;
    DWORD id = 0;
    std::wstring display;
    try {
        hr = ATL::CComObject<CConnection>::CreateInstance(&connection);
        if (SUCCEEDED(hr)) {
            connection->AddRef();
            std::shared_ptr<CWatchdog> watchdog;
            {
                const utils::ObjectLock lock(object_mutex());
                id = ++g_connectionCounter;
                watchdog = m_watchdog;
            }
            connection->SetRegistration(text, id, watchdog);
            display = connection->DisplayText();
            TracePrint(L"> CChannelProvider::RegisterConnection(%s) \n", display.c_str());
            connection->TryToActivate();
        }
    } catch (...) {
        hr = HResultOfCurrentException(L"QvDAS::CChannelProvider::RegisterConnection");
    }
    if (FAILED(hr)) {
        if (connection)
            connection->Release();
    } else {
        *pdwConnectionId = id;
        *ppConnection = connection;
        const utils::ObjectLock lock(object_mutex());
        m_connections[id] = connection;
    }
    TracePrint(L"< CChannelProvider::RegisterConnection(%s): hr=0x%02x  ConnId=%lu\n", display.c_str(), hr, id);
    return hr;
}

STDMETHODIMP CChannelProvider::UnregisterConnecton(DWORD dwConnectionId) {
    const utils::TraceScope scope(L"CChannelProvider::UnregisterConnecton", kTag);
    TracePrint(L"> CChannelProvider::UnregisterConnection(%lu) \n", dwConnectionId);
    HRESULT hr = S_OK;
    try {
        ATL::CComPtr<IConnection> connection;
        {
            const utils::ObjectLock lock(object_mutex());
            auto found = m_connections.find(dwConnectionId);
            if (found != m_connections.end()) {
                connection = found->second;
                m_connections.erase(found);
            }
        }
        if (connection)
            ClosingConnections().Close(std::move(connection), dwConnectionId);
    } catch (...) {
        hr = HResultOfCurrentException(L"QvDAS::CChannelProvider::UnregisterConnecton");
    }
    TracePrint(L"< CChannelProvider::UnregisterConnection(%lu): hr=0x%02x \n", dwConnectionId, hr);
    return hr;
}

STDMETHODIMP CChannelProvider::SetKeepAlive(DWORD dwRequestedRate, DWORD* pdwRevisedRate) {
    const utils::TraceScope scope(L"CChannelProvider::SetKeepAlive", kTag);
    if (pdwRevisedRate == nullptr)
        return E_POINTER;
    const DWORD revised = std::max<DWORD>(dwRequestedRate, kMinimumKeepAliveMs);
    *pdwRevisedRate = revised;
    HRESULT hr = S_OK;
    try {
        std::shared_ptr<CWatchdog> created;
        {
            const utils::ObjectLock lock(object_mutex());
            if (m_watchdog) {
                m_watchdog->SetInterval(int64_t{revised} * utils::TicksPerMillisecond);
            } else {
                m_watchdog = std::make_shared<CWatchdog>(WeakFromThis(), m_lifetime,
                                                         int64_t{revised} * utils::TicksPerMillisecond);
                created = m_watchdog;
            }
        }
        if (created)
            utils::GetResourceMgt()->schedule_task(created);
    } catch (...) {
        hr = HResultOfCurrentException(L"QvDAS::CChannelProvider::SetKeepAlive");
    }
    TracePrint(L"CChannelProvider::SetKeepAlive(%lu):  hr=0x%02x  revisedRate=%lu\n", revised, hr, revised);
    return hr;
}

void CChannelProvider::TouchWatchdog() {
    const utils::ObjectLock lock(object_mutex());
    if (m_watchdog)
        m_watchdog->Touch();
}

HRESULT CChannelProvider::Fire_OnKeepAlive(ProviderState state) {
    CheckNoObjectLockHeld(L"CChannelProvider::Fire_OnKeepAlive");
    HRESULT result = S_OK;
    const int size = m_vec.GetSize();
    for (int i = 0; i < size; ++i) {
        ATL::CComPtr<IUnknown> sink = SinkAt(object_mutex(), m_vec, i);
        if (!sink)
            continue;
        TracePrint(L"> CChannelProvider::Fire_OnKeepAlive...\n");
        result = static_cast<IChannelProviderCallback*>(sink.p)->OnKeepAlive(state);
        if (SUCCEEDED(result))
            TouchWatchdog();
        TracePrint(L"< CChannelProvider::Fire_OnKeepAlive: state=%d  hr=0x%02x\n", state.ePrvdrState, result);
    }
    return result;
}

void CChannelProvider::DisconnectClient() {
    try {
        // Out of the map under the lock, cut off without it: each closes its
        // session (waiting for its server) and the last release waits for
        // the connection's users, none of which may wait for this lock.
        std::map<DWORD, ATL::CComPtr<IConnection>> connections;
        {
            const utils::ObjectLock lock(object_mutex());
            connections.swap(m_connections);
        }
        for (auto& [id, connection] : connections) {
            static_cast<CConnection*>(connection.p)->DisconnectClient();
            IUnknown* unknown = nullptr;
            connection->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
            const HRESULT hr = CoDisconnectObject(unknown, 0);
            connection.Release();
            const ULONG left = unknown->Release();
            TraceInfoPrintf(
                L"CChannelProvider::DisconnectClient : Connection(%lu) is disconnected [hr=0x%08x], (relCnt=%lu)\n", id,
                hr, left);
        }
        DisconnectConnectionPoints(*this, m_vec, [](HRESULT hr, ULONG left) {
            TraceInfoPrintf(
                L"CChannelProvider::DisconnectClient: Provider connection point is disconnected "
                L"[hRes=0x%08x], (relCnt=%lu)\n",
                hr, left);
        });
        IUnknown* self = GetUnknown();
        self->AddRef();
        const HRESULT hr = CoDisconnectObject(self, 0);
        const ULONG left = self->Release();
        TraceInfoPrintf(L"CChannelProvider::DisconnectClient : Provider is disconnected [hr=0x%08x], (relCnt=%lu)\n",
                        hr, left);
    } catch (...) {
        TraceErrorPrintf(L"CChannelProvider::DisconnectClient : Exception caught!\n");
    }
}

}  // namespace QvDAS
