// CChannelUnit: the one channel unit of the library. Every entry point
// forwards to the method of the same name; the unit turns the host's
// records into requests for the provider client and the connections and
// owns the host's callbacks.
#pragma once

#include <memory>
#include <mutex>

#include "channel/src/ChannelRuntime.h"
#include "platform/host/HostChannel.h"

class CChannelUnit : public sarvel::IObserver {
public:
    CChannelUnit();
    ~CChannelUnit() override;
    CChannelUnit(const CChannelUnit&) = delete;
    CChannelUnit& operator=(const CChannelUnit&) = delete;

    BOOL Start(DWORD mode, ChannelStartInfo* start, ChannelErrorRecord* error);
    BOOL UnLoad(ChannelErrorRecord* error);
    BOOL RegisterConnection(HostConnectionRecord* record, ChannelErrorRecord* error);
    BOOL UnRegisterConnection(HostConnectionRecord* record, ChannelErrorRecord* error);
    BOOL SetConnectionMode(HostConnectionRecord* record, DWORD mode, ChannelErrorRecord* error);
    BOOL RegisterVariable(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count, ChannelErrorRecord* error);
    BOOL UnRegisterVariable(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count,
                            ChannelErrorRecord* error);
    BOOL StartRead(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count, DWORD cycle, DWORD transactionId,
                   ChannelErrorRecord* error);
    BOOL StartWrite(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count, HostWriteValue** values,
                    DWORD transactionId, ChannelErrorRecord* error);
    BOOL StopRead(DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error);
    BOOL StopReadEx(VARIABLESTRUCT** list, DWORD count, DWORD value, ChannelErrorRecord* error);
    BOOL EditConnection(const char* name, DWORD_PTR a, DWORD_PTR b, BOOL isNew, ChannelErrorRecord* error);
    BOOL EditVariable(DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error);
    BOOL EditProperties(DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error);
    BOOL ChangeLanguage(DWORD* language, ChannelErrorRecord* error);
    BOOL GetConnectionPropPageCount(DWORD* count, ChannelErrorRecord* error);

    BOOL ConvertConnectionToBinary(ConnectionBinaryRecord* out, const char* text, ChannelErrorRecord* error);
    BOOL ConvertConnectionToString(char* out, ConnectionBinaryRecord* in, ChannelErrorRecord* error);
    BOOL ConvertVariableToBinary(VariableBinaryRecord* out, const char* text, ChannelErrorRecord* error);
    BOOL ConvertVariableToString(char* out, VariableBinaryRecord* in, ChannelErrorRecord* error);
    BOOL BuildVariableAddress(VARIABLESTRUCT* base, VARIABLESTRUCT* target, ChannelErrorRecord* error);

    // The unit's counterparts of the stub entry points (not called).
    BOOL GetConnectionPropPage() { return TRUE; }
    BOOL GetVariablePropPageCount() { return TRUE; }
    BOOL GetVariablePropPage() { return TRUE; }
    BOOL GetAddressUnitSize() { return TRUE; }
    BOOL ChangeByteOrder() { return TRUE; }

    // IObserver
    void OnConnectionStatusChange(const char* connectionName, BOOL connected, DWORD reason) override;
    void OnReadWriteEvent(VARIABLESTRUCT** list, void* second, void* third, DWORD count, DWORD kind) override;
    DWORD GetVariableInfo(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** out, DWORD size,
                          DWORD* buffer) override;
    void OnKeepAlive(DWORD tick) override;

    bool RuntimeStarted() const { return m_bRuntimeStarted; }
    bool Started() const { return m_bStarted; }

    // A reset binary record of a tag: empty texts, address kind 2, no value
    // type, limit 127, no host type, back pointer or client handle.
    static void ResetVariableRecord(VariableBinaryRecord& record);

private:
    void Finalize();
    std::shared_ptr<sarvel::IChannelProviderClient> Provider(bool observe);

    std::unique_ptr<sarvel::ICallbackThread> m_callbackThread;
    PFN_ConnectionState m_pfnConnectionState = nullptr;
    PFN_GetVariableInfo m_pfnGetVariableInfo = nullptr;
    PFN_FinishDMReadRequestEx m_pfnFinishDMReadRequestEx = nullptr;
    PFN_FinishDMReadRequest m_pfnFinishDMReadRequest = nullptr;
    PFN_FinishDMWriteRequest m_pfnFinishDMWriteRequest = nullptr;
    bool m_bRuntimeStarted = false;
    bool m_bStarted = false;
    bool m_bStopping = false;
    std::shared_ptr<sarvel::IChannelProviderClient> m_provider;
    std::recursive_mutex m_hostCallbackLock;
};
