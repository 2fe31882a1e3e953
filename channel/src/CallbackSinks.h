// The channel's answers to the service's callbacks: the provider sink turns
// keep-alives and shutdown or state notices into the provider client's
// keep-alive stamps and reconnects; the connection sink hands a
// connection's results and state to the channel connection.
#pragma once

#include <memory>
#include <mutex>

#include "channel-interface/Ottwyn.h"
#include "platform/atl/ComObject.h"
#include "platform/atl/ComPtr.h"
#include "platform/atl/ConnectionPoints.h"
#include "platform/com/Com.h"

namespace sarvel {

// The COM glue the channel's objects use.
using ATL::AtlAdvise;
using ATL::AtlUnadvise;
using ATL::CComMultiThreadModel;
using ATL::CComObject;
using ATL::CComObjectRootEx;
using ATL::CComPtr;

class CChannelProvider;

class IConnectionObserver {
public:
    virtual ~IConnectionObserver() = default;
    virtual int OnWriteComplete(DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results) = 0;
    virtual int OnDataChange(DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results) = 0;
    virtual void OnStateChange(Ottwyn::ConnectionState state) = 0;
};

// The channel's sink objects alive in this process. A sink that another
// process still holds, or that is in the middle of a callback, runs this
// library's code: the library's unload cuts the service off its sinks
// (CoDisconnectObject) and waits until none is left.
class LiveSinks {
public:
    static void Add();
    static void Remove();
    // True when none is left, at once or within `milliseconds`.
    static bool WaitNone(DWORD milliseconds);
};

class CChannnelProviderCallBack : public CComObjectRootEx<CComMultiThreadModel>,
                                  public Ottwyn::IChannelProviderCallback {
public:
    CChannnelProviderCallBack();
    ~CChannnelProviderCallBack();

    BEGIN_COM_MAP(CChannnelProviderCallBack)
    COM_INTERFACE_ENTRY(Ottwyn::IChannelProviderCallback)
    END_COM_MAP()

    STDMETHOD(OnKeepAlive)(Ottwyn::ProviderState state) override;
    STDMETHOD(OnShutdown)(BSTR reason) override;
    STDMETHOD(OnStateChange)(Ottwyn::ProviderState state) override;

private:
    CChannelProvider* m_provider = nullptr;
};

class CConnectionCallBack : public CComObjectRootEx<CComMultiThreadModel>, public Ottwyn::IConnectionCallback {
public:
    CConnectionCallBack();
    ~CConnectionCallBack();

    BEGIN_COM_MAP(CConnectionCallBack)
    COM_INTERFACE_ENTRY(Ottwyn::IConnectionCallback)
    END_COM_MAP()

    STDMETHOD(OnDataChange)(DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results) override;
    STDMETHOD(OnReadComplete)(DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results) override;
    STDMETHOD(OnStateChange)(Ottwyn::ConnectionState state) override;
    STDMETHOD(OnWriteComplete)(DWORD transactionId, DWORD count, Ottwyn::tagVARIABLERESULT* results) override;

    // The holder's link: the sink reaches the connection only while it is
    // attached and the connection lives, so a callback that races the
    // connection's end is dropped instead of reaching a freed object.
    void Attach(std::weak_ptr<IConnectionObserver> observer);
    void Detach();

private:
    std::shared_ptr<IConnectionObserver> Observer();
    std::mutex m_lock;
    std::weak_ptr<IConnectionObserver> m_observer;
};

// One connection sink with its advise cookie on the service's connection.
class CConnectionCallBackHolder {
public:
    CConnectionCallBackHolder(std::weak_ptr<IConnectionObserver> observer, Ottwyn::IConnection* connection);
    ~CConnectionCallBackHolder();
    CConnectionCallBackHolder(const CConnectionCallBackHolder&) = delete;
    CConnectionCallBackHolder& operator=(const CConnectionCallBackHolder&) = delete;
    HRESULT AdviseResult() const { return m_adviseResult; }

private:
    CComObject<CConnectionCallBack>* m_sink = nullptr;
    CComPtr<Ottwyn::IConnection> m_connection;
    DWORD m_cookie = 0;
    HRESULT m_adviseResult = E_FAIL;
};

}  // namespace sarvel
