// CChannelProvider: the channel's one client of the service's channel
// provider. It binds to the service over COM, keeps every host connection
// as a CConnection in the active (registered at the service) or inactive
// map, and runs a process-queue thread (binding and connection work, one
// task at a time) and a watchdog thread (keep-alive, binding again after a
// loss).
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "channel-interface/Ottwyn.h"
#include "channel/src/CallbackSinks.h"
#include "channel/src/ChannelRuntime.h"
#include "platform/host/HostChannel.h"

namespace sarvel {

using ATL::AtlAdvise;
using ATL::AtlUnadvise;
using ATL::CComMultiThreadModel;
using ATL::CComObject;
using ATL::CComObjectRootEx;
using ATL::CComPtr;

class CConnection;
class IObserver;

// Work of the process-queue thread.
enum ProviderTaskCode : DWORD {
    kTaskNone = 0,
    kTaskShutdown = 1,
    kTaskInitConnections = 2,
    kTaskDisconnect = 4,
};

class CChannelProvider {
public:
    // The process-wide instance: made and bound on first use. Each call
    // takes one reference that ReleaseInstance gives back.
    static CChannelProvider* GetInstance();
    static void ReleaseInstance();

    void SetObserver(IObserver* observer);
    bool Start();
    // Stops both threads within bounded waits; a thread that does not end is
    // reported and left (never killed), and the instance is then kept.
    BOOL Finalize();

    BOOL RegisterConnection(HostConnectionRecord* record, BOOL activate);
    BOOL UnRegisterConnection(HostConnectionRecord* record, const std::shared_ptr<CConnection>& connection);
    BOOL UnRegisterConnectionLocally(HostConnectionRecord* record, const std::shared_ptr<CConnection>& connection);
    BOOL SetConnectionMode(HostConnectionRecord* record, DWORD mode);
    std::shared_ptr<CConnection> SetupConnection(HostConnectionRecord* record);
    BOOL ActivateConnection(HostConnectionRecord* record, const std::shared_ptr<CConnection>& connection);
    // `lost`: as CConnection::Terminate's.
    // `reason`: why the connection goes down, told the host when not empty.
    BOOL DeactivateConnection(HostConnectionRecord* record, const std::shared_ptr<CConnection>& connection,
                              bool lost = false, const std::string& reason = {});
    void AddToInactiveConnectionList(HostConnectionRecord* record, const std::shared_ptr<CConnection>& connection);
    BOOL FindActiveConnection(HostConnectionRecord* record, std::shared_ptr<CConnection>& connection);
    BOOL FindInactiveConnection(HostConnectionRecord* record, std::shared_ptr<CConnection>& connection);
    std::shared_ptr<CConnection> GetActiveConnection(HostConnectionRecord* record);
    std::shared_ptr<CConnection> GetConnection(HostConnectionRecord* record);
    void RemoveConnection(const std::shared_ptr<CConnection>& connection);
    void InitConnections();
    BOOL CleanUpConnections();
    BOOL UnRegisterAllConnections();
    // Tells every connection that the host ends the channel.
    void AskEndOfAllConnections();
    // Ends every connection's request thread and forgets all connections.
    void TerminateAll();

    BOOL InitChannelProvider();
    void UnloadChannelProvider();
    void DisconnectServer();
    BOOL GetStatus();
    void SetKeepAlive();
    void CheckKeepAlive();
    void SetLastKeepAlive(DWORD tick) { m_lastKeepAlive = tick; }
    void Reconnect() { AddTask(kTaskDisconnect); }
    // A call to the service failed: when the result says the service is
    // gone (IsServiceGone), the binding is dropped and made anew at once.
    // `name` names the caller in the traces, `call` the method that failed
    // ("IConnection->WriteAsync"), which the loss's reason names.
    void ServiceGone(const char* name, const char* call, HRESULT result);
    BOOL ChangeLanguage(DWORD lcid);

    void AddTask(DWORD code);
    DWORD PopTask();

    // What a connection of a lost service says while the service is bound
    // again: "the service was lost (<why>) and is being started again".
    static std::string LostReasonText(const std::string& why);
    // The <why> of what found the loss: a call that failed with a result
    // saying the service is gone, or the keep-alive's silence beyond the
    // limit of the revised period.
    static std::string CallFailedWhy(const char* call, HRESULT result);
    static std::string SilenceWhy(DWORD revised);
    // The reason the next drop of the binding tells its connections, and
    // forgets it: what found the loss first since the last drop.
    std::string TakeLostReason();
    // For tests: the keep-alive limit check on given ticks.
    static bool KeepAliveExpired(DWORD now, DWORD last, DWORD revised);
    // The silence borne of a service with the revised period: revised +
    // revised / 5 ms.
    static DWORD KeepAliveLimit(DWORD revised);
    // How long a call into the service waits for its answer before the
    // service is given up as a dead one: twice the silence borne.
    static DWORD CallTimeout(DWORD revised);
    // The time-out of the registration of a connection with these settings,
    // which the service answers once it has brought the connection up.
    DWORD RegistrationTimeout(const ConnectionBinaryRecord& binary) const;

private:
    CChannelProvider();
    ~CChannelProvider();
    CChannelProvider(const CChannelProvider&) = delete;
    CChannelProvider& operator=(const CChannelProvider&) = delete;

    BOOL InitThreadManagement();
    void ProcessQueueThreadProc();
    void WatchDogThreadProc();
    void RunTask(DWORD code);
    // Waits on the stop event; true when stopping.
    bool WaitStop(DWORD milliseconds);
    // Why the bound service is dropped ("no sign of life for 12 s"), kept
    // for the connections' reason until the next drop takes it.
    void SetLostReason(const std::string& why);
    // The bound service answers nothing: the calls that wait for it end now
    // and later ones fail at once, as with a service that died.
    void GiveUpService();

    CComPtr<Ottwyn::IChannelProvider> m_provider;
    // The sink advised on the provider, kept to cut the service off it at
    // the unload.
    CComPtr<Ottwyn::IChannelProviderCallback> m_sink;
    std::atomic<DWORD> m_revisedKeepAlive{0};
    IObserver* m_observer = nullptr;
    DWORD m_cookie = 0;
    DWORD m_requestedKeepAlive = 10000;
    std::atomic<LONG> m_stop{0};
    std::atomic<LONG> m_rebind{0};
    // The keep-alive's silence found the bound service lost; taken by the
    // next drop of the binding.
    std::atomic<bool> m_silent{false};
    std::mutex m_lostLock;
    std::string m_lostReason;
    Ottwyn::ProviderState m_state{};
    std::atomic<DWORD> m_lastKeepAlive{0};
    std::atomic<DWORD> m_language{1033};
    std::thread m_processQueueThread;
    std::thread m_watchDogThread;
    // Unnamed: a name would be shared by every provider client of the process.
    WakeEvent m_watchDogEvent{true};
    WakeEvent m_processQueueEvent{false};
    WakeEvent m_stopEvent{true};
    WakeEvent m_processQueueDone{true};
    WakeEvent m_watchDogDone{true};
    std::recursive_mutex m_mapLock;
    std::map<HostConnectionRecord*, std::shared_ptr<CConnection>> m_active;
    std::map<HostConnectionRecord*, std::shared_ptr<CConnection>> m_inactive;
    std::mutex m_queueLock;
    std::deque<DWORD> m_tasks;
    // Serialises binding and release across the host, watchdog and
    // process-queue threads.
    std::recursive_mutex m_bindLock;
    bool m_threadsLeft = false;
};

}  // namespace sarvel
