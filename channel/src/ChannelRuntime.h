// What the channel unit needs of the runtime behind it: the provider client
// that binds to the service, the channel connections with their request
// queues, and the unit's callback thread. The unit reaches them only through
// these interfaces.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/host/HostChannel.h"

namespace sarvel {

class IObserver;

// A request for a connection's request queue.
struct CConnectionTask {
    enum Kind { kRegisterVariable, kRead, kWrite, kStopRead };
    Kind kind;
    std::wstring address;  // the connection's address text
    std::vector<VARIABLESTRUCT*> variables;
    std::vector<DWORD> handles;          // client handles (write, stop)
    std::vector<HostWriteValue> values;  // write: the records, copied
    std::set<VARIABLESTRUCT*> second;    // read: the second set of PrepareOPCVarNames; write: the handle set
    DWORD cycle = 0;                     // read: cycle; stop: the host's value
    DWORD transactionId = 0;
};

class IChannelConnection {
public:
    virtual ~IChannelConnection() = default;
    virtual std::wstring AddressText() const = 0;
    // Sorts the list into the variables to read (returned) and a second set.
    virtual std::vector<VARIABLESTRUCT*> PrepareOPCVarNames(VARIABLESTRUCT** list, DWORD count,
                                                            std::set<VARIABLESTRUCT*>& second) = 0;
    // -1 when the variable has no client handle.
    virtual DWORD PrepareClientID(VARIABLESTRUCT* variable) = 0;
    virtual std::vector<DWORD> PrepareClientIDS(VARIABLESTRUCT** list, DWORD count, std::set<VARIABLESTRUCT*>& set) = 0;
    // True when variables were removed from the local map.
    virtual bool UnregisterVariableInLocalMap(VARIABLESTRUCT** list, DWORD count) = 0;
    virtual void UnregisterVariables(const std::vector<DWORD>& handles) = 0;
    virtual void AddRequest(std::unique_ptr<CConnectionTask> task) = 0;
};

class IChannelProviderClient {
public:
    virtual ~IChannelProviderClient() = default;
    virtual void SetObserver(IObserver* observer) = 0;
    virtual void Start() = 0;
    virtual BOOL RegisterConnection(HostConnectionRecord* record, BOOL runtime) = 0;
    virtual void UnRegisterConnectionLocally(HostConnectionRecord* record,
                                             const std::shared_ptr<IChannelConnection>& connection) = 0;
    virtual void RemoveConnection(const std::shared_ptr<IChannelConnection>& connection) = 0;
    virtual void UnRegisterConnection(HostConnectionRecord* record,
                                      const std::shared_ptr<IChannelConnection>& connection) = 0;
    virtual void SetConnectionMode(HostConnectionRecord* record, DWORD mode) = 0;
    virtual void ChangeLanguage(DWORD languageId) = 0;
    virtual void AddTask(DWORD code) = 0;
    virtual void Finalize() = 0;
    virtual void SetLastKeepAlive(DWORD tick) = 0;
    virtual std::shared_ptr<IChannelConnection> FindActiveConnection(HostConnectionRecord* record) = 0;
    virtual std::shared_ptr<IChannelConnection> FindInactiveConnection(HostConnectionRecord* record) = 0;
    virtual std::shared_ptr<IChannelConnection> GetActiveConnection(HostConnectionRecord* record) = 0;
    // Active, then inactive.
    virtual std::shared_ptr<IChannelConnection> GetConnection(HostConnectionRecord* record) = 0;
};

// The provider client is a single instance, made on first use and released
// by the unit's unload.
std::shared_ptr<IChannelProviderClient> GetProviderInstance();
void ReleaseProviderInstance();

// The unit's callback thread: runs the queued host callbacks.
class ICallbackThread {
public:
    virtual ~ICallbackThread() = default;
    virtual void Start(IObserver* unit) = 0;
    // Wakes the thread and waits for it to end.
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
};
std::unique_ptr<ICallbackThread> MakeCallbackThread();

// The channel's callback interface towards its unit.
class IObserver {
public:
    virtual ~IObserver() = default;
    virtual void OnConnectionStatusChange(const char* connectionName, BOOL connected, DWORD reason) = 0;
    virtual void OnReadWriteEvent(VARIABLESTRUCT** list, void* second, void* third, DWORD count, DWORD kind) = 0;
    virtual DWORD GetVariableInfo(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** out, DWORD size,
                                  DWORD* buffer) = 0;
    virtual void OnKeepAlive(DWORD tick) = 0;
};

}  // namespace sarvel
