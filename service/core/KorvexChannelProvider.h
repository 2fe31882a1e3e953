// The channel provider: the object through which the channel reaches the
// service (ProgID "Tessaro.QvUaProvider.1", local server). It registers
// one connection object per host connection, hands out their identifiers
// and runs the keep-alive watchdog that tells the channel the service is
// alive and cuts off a channel that has gone away.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "channel-interface/Ottwyn.h"
#include "framework/SharedComObject.h"
#include "service/core/KorvexConnection.h"
#include "service/core/ObjectMutex.h"

namespace QvDAS {

using namespace Ottwyn;

// {799AF5F6-8F0F-4CA1-AFA2-4FE6A8AF3F21}
inline constexpr CLSID CLSID_ChannelProvider = {
    0x799AF5F6, 0x8F0F, 0x4CA1, {0xAF, 0xA2, 0x4F, 0xE6, 0xA8, 0xAF, 0x3F, 0x21}};

class CChannelProvider;

// What counts the providers alive (the service module's instance monitor).
struct ProviderInstanceCounter {
    void (*increment)() = nullptr;
    void (*decrement)() = nullptr;
};
void SetProviderInstanceCounter(ProviderInstanceCounter counter);

// Waits until every connection the channel unregistered has closed its
// subscriptions and its session; the service's stop calls it before the
// application ends, tests before they end.
void FinishClosingConnections();

// Fires OnKeepAlive after a whole interval without a successful callback
// to the channel; a callback that finds the channel gone (a disconnect
// HRESULT) ends it and cuts the channel's objects off.
class CWatchdog : public CScheduledTask {
public:
    CWatchdog(std::weak_ptr<CChannelProvider> provider, std::shared_ptr<CLifetimeGuard> guard, int64_t intervalTicks);
    void Execute() override;
    void Touch();
    void SetInterval(int64_t intervalTicks) { m_interval = intervalTicks; }
    // The clock's time of the last sign of life of the channel.
    int64_t LastCallback() const { return m_lastCallback; }

private:
    std::weak_ptr<CChannelProvider> m_pProvider;
    std::shared_ptr<CLifetimeGuard> m_providerGuard;
    std::atomic<int64_t> m_interval;
    std::atomic<int64_t> m_lastCallback;
};

template <class T>
class CProxy_IChannelProviderCallback : public ATL::IConnectionPointImpl<T, &IID_IChannelProviderCallback> {};

class CChannelProvider : public utils::tshared_com_object<CChannelProvider, IChannelProvider,
                                                          utils::_Ref_count_fake<CChannelProvider>, CObjectMutex>,
                         public ATL::CComCoClass<CChannelProvider, &CLSID_ChannelProvider>,
                         public ATL::IConnectionPointContainerImpl<CChannelProvider>,
                         public CProxy_IChannelProviderCallback<CChannelProvider>,
                         public IChannelProvider {
public:
    CChannelProvider();
    ~CChannelProvider();

    // The class's registration is the service module's script.
    DECLARE_NO_REGISTRY()

    BEGIN_COM_MAP(CChannelProvider)
    COM_INTERFACE_ENTRY(IChannelProvider)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CChannelProvider)
    CONNECTION_POINT_ENTRY(IID_IChannelProviderCallback)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(ChangeLanguage)(DWORD dwLCID) override;
    STDMETHOD(GetState)(ProviderState* pServerState) override;
    STDMETHOD(RegisterConnection)(BSTR bsConnectionName, DWORD* pdwConnectionId, IConnection** ppConnection) override;
    STDMETHOD(SetKeepAlive)(DWORD dwRequestedRate, DWORD* pdwRevisedRate) override;
    STDMETHOD(UnregisterConnecton)(DWORD dwConnectionId) override;

    void DisconnectClient();
    void GetProviderState(ProviderState& state);
    HRESULT Fire_OnKeepAlive(ProviderState state);
    void TouchWatchdog();

private:
    // Each registered connection is held by a COM reference too, so it
    // stays alive while it is registered whatever the channel releases.
    std::map<DWORD, ATL::CComPtr<IConnection>> m_connections;
    std::shared_ptr<CWatchdog> m_watchdog;
    tagSTATEENUM m_state = NOCONFIG;
    FILETIME m_startTime{};
    std::shared_ptr<CLifetimeGuard> m_lifetime = std::make_shared<CLifetimeGuard>();
};

}  // namespace QvDAS
