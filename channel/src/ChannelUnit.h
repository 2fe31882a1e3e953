// CChannelUnit: the one channel unit of the library. Every entry point
// forwards to the method of the same name; the unit turns the host's
// records into requests for the provider client and the connections and
// owns the host's callbacks.
//
// Its code: ChannelUnit.cpp and ChannelUnitConvert.cpp (the conversions of
// connection and tag records between text and binary).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "channel/src/SarvelChannelProvider.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/IChannelDialogs.h"
#include "channel/src/TaskQueues.h"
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
    void OnConnectionStatusChange(HostConnectionRecord* connection, BOOL connected, DWORD reason,
                                  sarvel::ConnectionReason why) override;
    BOOL OnReadWriteEvent(VARIABLESTRUCT** list, HostWriteResult** writeResults, HostReadResult** readResults,
                          DWORD count, DWORD kind, const DWORD* bits) override;
    DWORD GetVariableInfo(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** out, DWORD size,
                          DWORD* buffer) override;
    void OnKeepAlive(DWORD tick) override;
    void OnServiceCallFailed(const char* connection, const char* call, HRESULT result) override;

    bool RuntimeStarted() const { return m_bRuntimeStarted; }
    bool Started() const { return m_bStarted; }

    // A reset binary record of a tag: empty texts, address kind 2, no value
    // type, limit 127, no host type, back pointer or client handle.
    static void ResetVariableRecord(VariableBinaryRecord& record);

    // The host's side of the results (the callback thread).
    void FinishDMReadRequest(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count);
    void FinishDMReadRequestEx(VARIABLESTRUCT** list, HostReadResult** results, DWORD count);
    void FinishDMWriteRequest(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count);
    void SetEstablished(sarvel::CConnection& connection);
    void SetNotEstablished(sarvel::CConnection& connection, DWORD flags, const sarvel::ConnectionReason& why);

private:
    void Finalize();
    sarvel::CChannelProvider* Provider(bool observe);
    void StartCallbackThread();
    void StopCallbackThread();
    void ProcessCallbackTaskThreadProc();
    void ProcessCallbackQueueItemGuarded(sarvel::stCallbackTask& task);
    void ProcessCallbackQueueItem(sarvel::stCallbackTask& task);

    std::thread m_callbackThread;
    sarvel::WakeEvent m_callbackEvent{true};
    std::atomic<bool> m_callbackThreadRunning{false};
    // Only StopCallbackThread ends the callback thread: the unit's stop
    // begins earlier, and what the provider's threads complete while they
    // end still reaches the host through it.
    std::atomic<bool> m_callbackStop{false};
    sarvel::ChannelTaskMgr m_callbackTasks;
    PFN_ConnectionState m_pfnConnectionState = nullptr;
    PFN_GetVariableInfo m_pfnGetVariableInfo = nullptr;
    PFN_FinishDMReadRequestEx m_pfnFinishDMReadRequestEx = nullptr;
    PFN_FinishDMReadRequest m_pfnFinishDMReadRequest = nullptr;
    PFN_FinishDMWriteRequest m_pfnFinishDMWriteRequest = nullptr;
    bool m_bRuntimeStarted = false;
    // The tag sheet while EditVariable shows it (language changes re-text it).
    std::unique_ptr<sarvel::IConfigurationSheet> m_tagSheet;
    // The connection sheet while EditConnection shows it.
    std::unique_ptr<sarvel::IConnectionSheet> m_connectionSheet;
    bool m_bStarted = false;
    std::atomic<bool> m_bStopping{false};
    sarvel::CChannelProvider* m_provider = nullptr;
    std::recursive_mutex m_hostCallbackLock;
};
