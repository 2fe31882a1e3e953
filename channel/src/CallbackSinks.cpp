/*
 * Receives the service's COM callbacks and passes them on to the channel. Provider notices reach
 * the CChannelProvider instance as keep-alive stamps or reconnects; connection results and states
 * go to an observer that is held only weakly. CConnectionCallBackHolder creates the connection
 * sink, attaches the observer, advises the sink and undoes this in its destructor. Both kinds of
 * sink count themselves in LiveSinks from constructor to destructor, so that WaitNone can tell
 * when none is left.
 */
#include "channel/src/CallbackSinks.h"

#include <chrono>
#include <condition_variable>
#include <string>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/SarvelChannelProvider.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Time.h"

namespace sarvel {

using namespace Ottwyn;

// ---- LiveSinks -----------------------------------------------------------------------

namespace {
std::mutex g_sinksLock;
std::condition_variable g_sinksGone;
size_t g_sinks = 0;
}  // namespace

void LiveSinks::Add() {
    std::lock_guard lock(g_sinksLock);
    ++g_sinks;
}

void LiveSinks::Remove() {
    std::lock_guard lock(g_sinksLock);
    if (--g_sinks == 0)
        g_sinksGone.notify_all();
}

bool LiveSinks::WaitNone(DWORD milliseconds) {
    std::unique_lock lock(g_sinksLock);
    // The predicate is tested before the first wait, so 0 milliseconds just asks for the present
    // state. It is tested again on waking, as a sink may have been added meanwhile.
    return g_sinksGone.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return g_sinks == 0; });
}

// ---- CChannnelProviderCallBack -------------------------------------------------------

CChannnelProviderCallBack::CChannnelProviderCallBack() : m_provider(CChannelProvider::GetInstance()) {
    LiveSinks::Add();
}

CChannnelProviderCallBack::~CChannnelProviderCallBack() {
    // Gives back the instance taken in the constructor. The count drops last, so WaitNone is not
    // let go while this sink still holds the provider.
    if (m_provider)
        CChannelProvider::ReleaseInstance();
    m_provider = nullptr;
    LiveSinks::Remove();
}

// The reported state is ignored; only the time of arrival counts.
STDMETHODIMP CChannnelProviderCallBack::OnKeepAlive(ProviderState) {
    if (m_provider)
        m_provider->SetLastKeepAlive(ChannelTicks());
    return S_OK;
}

STDMETHODIMP CChannnelProviderCallBack::OnShutdown(BSTR reason) {
    if (m_provider)
        m_provider->Reconnect();
    const std::string text = reason ? winapi::WideToUtf8(reason) : std::string();
    ChannelDebugTrace(kTraceInfo, "Server is shutting down.Reason %s ", text.c_str());
    DiagWrite(kDiagProgress, "Server is shutting down.Reason %hs ", text.c_str());
    return S_OK;
}

STDMETHODIMP CChannnelProviderCallBack::OnStateChange(ProviderState state) {
    if (state.ePrvdrState == RUNNING)
        return S_OK;
    ChannelDebugTrace(kTraceInfo, "Server state changed.Not Running");
    DiagWrite(kDiagProgress, "Server state changed.Not Running");
    if (m_provider)
        m_provider->Reconnect();
    return S_OK;
}

// ---- CConnectionCallBack -------------------------------------------------------------

CConnectionCallBack::CConnectionCallBack() { LiveSinks::Add(); }

CConnectionCallBack::~CConnectionCallBack() { LiveSinks::Remove(); }

void CConnectionCallBack::Attach(std::weak_ptr<IConnectionObserver> observer) {
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

void CConnectionCallBack::Detach() {
    std::lock_guard lock(m_lock);
    m_observer.reset();
}

// Holds the lock only while the weak pointer becomes a shared one. The callback then runs without
// m_lock, and its shared pointer keeps the observer alive until the call returns, even if Detach
// comes in between. The result is null after Detach or once the observer is gone; the callback
// then does nothing and still answers S_OK.
std::shared_ptr<IConnectionObserver> CConnectionCallBack::Observer() {
    std::lock_guard lock(m_lock);
    return m_observer.lock();
}

STDMETHODIMP CConnectionCallBack::OnDataChange(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    if (auto observer = Observer())
        observer->OnDataChange(transactionId, count, results);
    return S_OK;
}

// One-time reads take the road of data changes.
STDMETHODIMP CConnectionCallBack::OnReadComplete(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    if (auto observer = Observer())
        observer->OnDataChange(transactionId, count, results);
    return S_OK;
}

STDMETHODIMP CConnectionCallBack::OnStateChange(ConnectionState state) {
    if (auto observer = Observer())
        observer->OnStateChange(state);
    return S_OK;
}

STDMETHODIMP CConnectionCallBack::OnWriteComplete(DWORD transactionId, DWORD count, tagVARIABLERESULT* results) {
    if (auto observer = Observer())
        observer->OnWriteComplete(transactionId, count, results);
    return S_OK;
}

// ---- CConnectionCallBackHolder -------------------------------------------------------

CConnectionCallBackHolder::CConnectionCallBackHolder(std::weak_ptr<IConnectionObserver> observer,
                                                     IConnection* connection)
    : m_connection(connection) {
    // Without a connection there is no sink and m_adviseResult stays E_FAIL; the destructor allows
    // for both.
    if (!connection)
        return;
    try {
        if (FAILED(CComObject<CConnectionCallBack>::CreateInstance(&m_sink)) || !m_sink)
            return;
        // CreateInstance hands the object over with a reference count of zero; this reference is
        // the holder's own.
        m_sink->AddRef();
        // Attached before the advise, since callbacks may arrive before AtlAdvise has returned.
        m_sink->Attach(std::move(observer));
        m_adviseResult =
            AtlAdvise(connection, static_cast<IConnectionCallback*>(m_sink), IID_IConnectionCallback, &m_cookie);
        // Zero stands for "not advised" and makes the destructor skip AtlUnadvise.
        if (FAILED(m_adviseResult))
            m_cookie = 0;
    } catch (...) {
        m_adviseResult = E_FAIL;
    }
}

CConnectionCallBackHolder::~CConnectionCallBackHolder() {
    // The observer is cut off first, so callbacks that arrive during the unadvise below find none.
    if (m_sink)
        m_sink->Detach();
    if (m_cookie && m_connection) {
        try {
            m_adviseResult = AtlUnadvise(m_connection, IID_IConnectionCallback, m_cookie);
        } catch (...) {
            m_adviseResult = E_FAIL;
        }
        m_cookie = 0;
    }
    m_connection.Release();
    // A reference the service has not given back yet, or a callback still
    // arriving, would reach the sink after the library has gone.
    if (m_sink)
        CoDisconnectObject(static_cast<IConnectionCallback*>(m_sink), 0);
    // Released only after the disconnect, which needs a live object.
    if (m_sink)
        m_sink->Release();
    m_sink = nullptr;
}

}  // namespace sarvel
