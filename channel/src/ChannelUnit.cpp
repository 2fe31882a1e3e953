/*
 * Carries the host's calls to the connections of the OPC UA provider and brings their answers
 * back. Variable registrations, reads, writes and stops become tasks queued on a connection;
 * completions and connection states come in through the observer methods and enter one callback
 * queue. A single thread empties that queue and calls the host functions stored by Start, under
 * m_hostCallbackLock. Reads and writes are refused until a runtime start has that thread running.
 * At unload the provider's threads end first, then the callback thread drains its queue, and only
 * then is the provider released.
 */
#include "channel/src/ChannelUnit.h"

#include <algorithm>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "browser/BrennicLib.h"
#include "channel/src/CallbackSinks.h"
#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelDumps.h"
#include "channel/src/SarvelConnection.h"
#include "channel/src/ChannelError.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "platform/ui/Resources.h"
#include "platform/ui/WaitCursor.h"
#include "platform/ui/WinApp.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/StringResource.h"
#include "platform/winapi/Text.h"

using namespace sarvel;

namespace {

// Bits that RegisterVariable sets in a host variable's dwFlags: an accepted variable gets
// kVariableOrdinary when its dwRaw is zero and both bits of kVariableRaw otherwise.
constexpr DWORD kVariableOrdinary = 0x80000000;
constexpr DWORD kVariableRaw = 0x10000000 | 0x1000000;
constexpr WORD kConnectionRegistered1 = 0x20;
constexpr WORD kConnectionRegistered2 = 0x10;
constexpr VARTYPE kInvalidAddressKind = 20;  // VT_I8
constexpr const char* kUnitSource = "src\\CHNUNIT";
// How long the unload waits for the service's callbacks under way.
constexpr DWORD kSinksWaitMs = 15000;

// The low word of a pointer, as the diagnostics headings show it.
DWORD PointerWord(const void* pointer) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(pointer)); }

// The value type of a host data type (no format conversion configured).
VARTYPE HostTypeToVarType(DWORD hostType) {
    // The result is never 0, so a variable without a conversion cannot fail RegisterVariable's
    // type check. Type 0, which stands in the array when the host fills nothing in, ends in the
    // default as VT_I4.
    switch (hostType) {
        case 1:
            return VT_BOOL;
        case 2:
            return VT_I1;
        case 3:
            return VT_UI1;
        case 4:
            return VT_I2;
        case 5:
            return VT_UI2;
        case 6:
            return VT_I4;
        case 7:
            return VT_UI4;
        case 8:
            return VT_R4;
        case 9:
            return VT_R8;
        case 10:
        case 11:
            return VT_BSTR;
        case 12:
            return VT_ARRAY | VT_UI1;
        case 19:
            return VT_DATE;
        default:
            return VT_I4;  // 13 to 18 and any other
    }
}

// The value type of a format conversion's target index; 0 (no type) above 32.
VARTYPE ConversionToVarType(DWORD index) {
    // The position in the table is the index the host gives: 4 is VT_I2, 31 is VT_R8. From 33 on
    // the result is 0, which RegisterVariable takes as an invalid configuration, so entries must
    // keep their places.
    static const VARTYPE kTypes[33] = {
        VT_UI1, VT_UI2, VT_UI4, VT_I1, VT_I2, VT_I4, VT_I1, VT_I2, VT_I4,  // 0..8
        VT_UI1, VT_UI2, VT_UI4, VT_I1, VT_I2, VT_I4, VT_I1, VT_I2, VT_I4,  // 9..17
        VT_UI1, VT_UI2, VT_UI4, VT_I1, VT_I2, VT_I4,                       // 18..23
        VT_UI1, VT_UI2, VT_UI4, VT_I1, VT_I2, VT_I4,                       // 24..29
        VT_R4,  VT_R8,  VT_R4,                                             // 30..32
    };
    return index < 33 ? kTypes[index] : 0;
}

// The record, its binary record and a server text in it.
bool HasServerText(const HostConnectionRecord* record) {
    // SysStringLen gives 0 for a null BSTR, so a missing server text and an empty one are refused
    // alike. The order of the tests keeps a null record from being read.
    return record && record->pBinary && SysStringLen(record->pBinary->bstrServer) > 0;
}

}  // namespace

CChannelUnit::CChannelUnit() = default;

CChannelUnit::~CChannelUnit() {
    // A unit never unloaded for runtime (a configuration start only) still
    // ends its connections' threads before the library goes.
    if (m_provider) {
        // Finalize leaves m_provider null, so after a runtime unload this block has nothing to do.
        m_provider->TerminateAll();
        m_provider->Finalize();
    }
    // The provider pointer must stay until this join: connection tasks drained by the thread still
    // look up their connection through it.
    StopCallbackThread();
    // Nothing more reaches the host: its records may be gone already.
    if (m_provider) {
        m_provider = nullptr;
        CChannelProvider::ReleaseInstance();
    }
    m_bStopping = true;
    m_pfnConnectionState = nullptr;
    m_pfnGetVariableInfo = nullptr;
    m_pfnFinishDMReadRequestEx = nullptr;
    m_pfnFinishDMReadRequest = nullptr;
    m_pfnFinishDMWriteRequest = nullptr;
}

CChannelProvider* CChannelUnit::Provider(bool observe) {
    // The instance is fetched once and kept. `observe` counts only in the call that fetches it;
    // later calls return the stored pointer without touching the observer.
    if (!m_provider) {
        m_provider = CChannelProvider::GetInstance();
        if (m_provider && observe)
            m_provider->SetObserver(this);
    }
    return m_provider;
}

// Stores the host's functions and, for mode 1, brings up the callback thread and then the
// provider. A configuration start only stores the functions and sets neither start flag. The
// result is TRUE in each case; the error record is not used.
BOOL CChannelUnit::Start(DWORD mode, ChannelStartInfo* start, ChannelErrorRecord*) {
    ChannelTraceScope scope(L"CChannelUnit::Start");
    ChannelDebugTrace(kTraceFunc, "> CChannelUnit::Start: bModeRuntime=%d ", mode != 0 ? 1 : 0);
    DiagWrite(kDiagProgress, "> CChannelUnit::Start(%s)", mode != 0 ? "RUNTIME" : "CONFIGURATION");
    {
        CWaitCursor wait;
        if (start) {
            // Values handed back to the host through its own start record; two of them are the
            // sizes of the binary records, so they follow when those structures change.
            const DWORD values[7] = {2048, 256, sizeof(VariableBinaryRecord), 256, sizeof(ConnectionBinaryRecord),
                                     0,    0};
            for (int i = 0; i < 7; ++i)
                start->dwValues[i] = values[i];
            // The functions are replaced under the same lock that guards each call to them, so a
            // callback under way finishes with the old set and the next one sees the whole new
            // set.
            std::lock_guard lock(m_hostCallbackLock);
            m_pfnConnectionState = start->pfnConnectionState;
            m_pfnFinishDMReadRequest = start->pfnFinishDMReadRequest;
            m_pfnFinishDMWriteRequest = start->pfnFinishDMWriteRequest;
            m_pfnGetVariableInfo = start->pfnGetVariableInfo;
            m_pfnFinishDMReadRequestEx = start->pfnFinishDMReadRequestEx;
        }
        if (mode == 1) {
            DiagWrite(kDiagProgress, "ChnStart: mode Runtime");
            // The order matters: the host's functions are stored above, the flags allow requests,
            // the callback thread is ready to deliver, and only then may the provider start to
            // produce events.
            m_bStarted = true;
            m_bRuntimeStarted = true;
            StartCallbackThread();
            if (auto* provider = Provider(true))
                provider->Start();
        }
    }
    ChannelDebugTrace(kTraceFunc, "< CChannelUnit::Start");
    DiagWrite(kDiagProgress, "< CChannelUnit::Start(%s) - %d", mode != 0 ? "RUNTIME" : "CONFIGURATION", 1);
    return TRUE;
}

BOOL CChannelUnit::UnLoad(ChannelErrorRecord*) {
    ChannelTraceScope scope(L"CChannelUnit::UnLoad");
    DiagWrite(kDiagProgress, "> CChannelUnit::Unload");
    Finalize();
    DiagWrite(kDiagProgress, "< CChannelUnit::Unload");
    return TRUE;
}

void CChannelUnit::Finalize() {
    // Without a runtime start there is no callback thread to end; a provider fetched for
    // configuration is left to the destructor.
    if (!m_bRuntimeStarted)
        return;
    m_bStopping = true;
    if (m_provider) {
        // Requests the service answers while the connections are deleted
        // fail because of the stop: they are no errors of the road.
        m_provider->AskEndOfAllConnections();
        ChannelDebugTrace(kTraceInfo, "CChannelUnit::Finalize - Deleting All the Connections");
        DiagWrite(kDiagProgress, "CChannelUnit::Finalize - Deleting All the Connections");
        m_provider->AddTask(1);
    }
    // The provider's threads end first, so what they complete while
    // releasing the connections still reaches the host.
    if (m_provider)
        m_provider->Finalize();
    // Joins the thread after it has drained the queue. m_provider is cleared only afterwards,
    // because a queued connection state is matched to its connection through it.
    StopCallbackThread();
    if (m_provider) {
        m_provider = nullptr;
        CChannelProvider::ReleaseInstance();
    }
    // The host frees the library after its unload: a callback of the
    // service still under way in one of the channel's sinks ends first.
    if (!LiveSinks::WaitNone(kSinksWaitMs)) {
        DiagWrite(kDiagError, "CChannelUnit::Finalize : callbacks did not end within %u ms; the library stays loaded",
                  kSinksWaitMs);
        // The address of a function in this library names the module, and the pin flag keeps it
        // loaded until the process ends. A late callback then still finds its code, whatever the
        // host does with its own handle.
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&LiveSinks::WaitNone), &self);
    }
}

BOOL CChannelUnit::RegisterConnection(HostConnectionRecord* record, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::RegisterConnection");
    // The host is told the connection's state even for a refused record, provided there is a
    // record to name it by.
    if (!HasServerText(record)) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidConnection, " ");
        DiagWrite(kDiagError, "> CChannelUnit::RegisterConnection : Received invalid connection pointer");
        ChannelDebugTrace(kTraceErr, "CChannelUnit::RegisterConnection : Received invalid connection pointer");
        if (record) {
            std::lock_guard lock(m_hostCallbackLock);
            // The same values that SetNotEstablished would build from reason 0: 1 for an enabled
            // connection, and 1 + 0x20 = 0x21 for a disabled one. The call is made directly on the
            // host's thread and not through the queue.
            if (m_pfnConnectionState)
                m_pfnConnectionState(record, (record->wFlags & kConnectionFlagDisabled) ? 0x21 : 1, 1);
        }
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::RegisterConnection \"%s\"", record->szName);
    // Both marks are set before the provider sees the record.
    record->wFlags |= kConnectionRegistered1;
    record->wFlags |= kConnectionRegistered2;
    // Covers the provider call below with an apartment; it is left again when the function
    // returns, if entering it succeeded.
    ScopedMta apartment;
    // The provider is told whether runtime is already running. The host gets TRUE once the record
    // is accepted; whether the connection comes up is reported later through its state.
    if (auto* provider = Provider(true))
        provider->RegisterConnection(record, m_bRuntimeStarted ? TRUE : FALSE);
    DiagWrite(kDiagProgress, "< ChannelUnit::RegisterConnection \"%s\"", record->szName);
    return TRUE;
}

BOOL CChannelUnit::UnRegisterConnection(HostConnectionRecord* record, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::UnRegisterConnection");
    if (!HasServerText(record)) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidConnection, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::UnRegisterConnection - [%s]", record->szName);
    ScopedMta apartment;
    // Asked for without observing: only the connection's removal is wanted here.
    auto* provider = Provider(false);
    bool active = false;
    std::shared_ptr<CConnection> connection;
    if (provider) {
        // Active connections are searched first, inactive ones only when that fails. Which search
        // succeeded is remembered in `active`, since it decides about the last step below.
        connection = provider->GetActiveConnection(record);
        active = connection != nullptr;
        if (!connection)
            provider->FindInactiveConnection(record, connection);
    }
    if (connection) {
        // The shared pointer keeps the connection object alive while it is taken out of the
        // provider. The record is unregistered locally first, then the connection is removed, and
        // only one found active goes through the provider's UnRegisterConnection as well.
        provider->UnRegisterConnectionLocally(record, connection);
        provider->RemoveConnection(connection);
        if (active)
            provider->UnRegisterConnection(record, connection);
    } else {
        // An unknown connection is written to the diagnostics but is no error for the host, which
        // gets TRUE.
        DiagWrite(kDiagError, "Could not unregister connection \"%s\"", record->szName);
    }
    DiagWrite(kDiagProgress, "< CChannelUnit::UnRegisterConnection");
    return TRUE;
}

BOOL CChannelUnit::SetConnectionMode(HostConnectionRecord* record, DWORD mode, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::SetConnectionMode");
    if (!HasServerText(record)) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidConnection, " ");
        DiagWrite(kDiagError, "> CChannelUnit::SetConnectionMode : Received invalid connection pointer");
        ChannelDebugTrace(kTraceErr, "CChannelUnit::SetConnectionMode : Received invalid connection pointer");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::SetConnectionMode \"%s\"  OpMode=%ld", record->szName, mode);
    ScopedMta apartment;
    // The mode is passed on unchecked by this method; the provider works out what it means for the
    // connection behind the record.
    if (auto* provider = Provider(true))
        provider->SetConnectionMode(record, mode);
    DiagWrite(kDiagProgress, "< ChannelUnit::SetConnectionMode \"%s\"  OpMode=%ld", record->szName, mode);
    return TRUE;
}

// Works in three steps: asks the host for the types of the variables, checks each one and marks
// its flags, then queues the registration on the connection. An invalid variable does not fail the
// call; it is marked and logged, and the whole list still goes to the connection.
BOOL CChannelUnit::RegisterVariable(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count,
                                    ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::RegisterVariable");
    if (!record || !list) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::RegisterVariable - \"%hs\"", record->szName);
    DumpVariableList(kDumpVariableList, list, count, "> ChannelUnit::RegisterVariable(\"%s\", %08x, %d)",
                     record->szName, PointerWord(list), count);
    std::vector<DWORD> buffer, values[3];
    std::vector<DWORD*> pointers[3];
    try {
        // Three arrays of `count` numbers, each with an array of pointers to its elements, because
        // the host writes its answers through pointers. The value arrays must not grow once the
        // pointers are taken, or the host would write into freed memory.
        buffer.assign(count, 0);
        for (int k = 0; k < 3; ++k) {
            values[k].assign(count, 0);
            pointers[k].resize(count);
            for (DWORD i = 0; i < count; ++i)
                pointers[k][i] = &values[k][i];
        }
    } catch (const std::bad_alloc&) {
        ChannelDebugTrace(kTraceErr, "Exception : Could not Register Variable. Allocation failed");
        return FALSE;
    }
    // Kind 1 gives the host data type, kind 2 tells by a nonzero low word that a conversion is
    // set, and kind 3 gives the conversion's target index. Without a host function the arrays stay
    // 0, which reads as type 0 without conversion, hence VT_I4.
    for (DWORD kind = 1; kind <= 3; ++kind) {
        std::fill(buffer.begin(), buffer.end(), 0);
        GetVariableInfo(kind, list, count, pointers[kind - 1].data(), sizeof(DWORD), buffer.data());
    }
    DiagWrite(kDiagProgress, "Connection::RegisterVariable called GetVariableInfo");

    for (DWORD i = 0; i < count; ++i) {
        VARIABLESTRUCT* variable = list[i];
        // Entries without a variable or binary record are passed over with their flags unchanged.
        if (!variable || !variable->pBinary)
            continue;
        VariableBinaryRecord& binary = *variable->pBinary;
        // Links the binary record back to its host variable, but only for a variable that has a
        // name.
        if (variable->pszName)
            binary.pVariable = variable;
        binary.dwHostDataType = values[0][i];
        // Example: host type 5 with a kind 2 answer of 0 gives VT_UI2; with an answer of 1 and
        // target index 31 the conversion wins and gives VT_R8.
        const bool converted = (values[1][i] & 0xFFFF) != 0;
        binary.wValueType = converted ? ConversionToVarType(values[2][i]) : HostTypeToVarType(values[0][i]);
        const bool itemEmpty = SysStringLen(binary.bstrItem) == 0;
        // A variable needs an item text, a value type other than 0 and an address kind other than
        // kInvalidAddressKind. Since the plain host types always map to a type, a 0 here comes
        // from a conversion index above the table.
        const bool valid = !itemEmpty && binary.wValueType != 0 && binary.wAddressKind != kInvalidAddressKind;
        const char* name = variable->pszName ? variable->pszName : "";
        if (!valid) {
            // The accepted and invalid marks exclude each other: each branch clears the other's
            // mark first, so registering a corrected variable again leaves no old verdict behind.
            variable->dwFlags &= ~(kVariableOrdinary | kVariableAccepted);
            variable->dwFlags |= kVariableInvalid;
            DiagWrite(kDiagError, "Configuration for tag \"%hs\" is invalid in Connection %s", name, record->szName);
            const std::string item = binary.bstrItem ? winapi::WideToUtf8(binary.bstrItem) : std::string();
            const char* line =
                "! ChannelUnit::RegisterVariable *** WARNING for tag \"%hs\": Item-ID \"%hs\" is %s, Conversion-ID is "
                "%s";
            ChannelDebugTrace(kTraceInfo, line, name, item.c_str(), itemEmpty ? "empty " : "valid",
                              converted ? "not 1:1" : "valid");
            DiagWrite(kDiagWarning, line, name, item.c_str(), itemEmpty ? "empty " : "valid",
                      converted ? "not 1:1" : "valid");
        } else {
            variable->dwFlags &= ~kVariableInvalid;
            // Raw variables lose the ordinary mark; ordinary ones are also marked as writes the
            // host does not wait to see acknowledged, which the write dump shows as "NoWriteAck =
            // 1".
            if (binary.dwRaw) {
                variable->dwFlags &= ~kVariableOrdinary;
                variable->dwFlags |= kVariableAccepted | kVariableRaw;
            } else {
                variable->dwFlags |= kVariableOrdinary | kVariableAccepted | kVariableNoWriteAck;
            }
        }
    }

    // Only a provider that already exists is used, and a connection is found whether active or
    // not. If there is none, the variables keep the flags set above, the miss is logged and the
    // host still gets TRUE.
    std::shared_ptr<CConnection> connection = m_provider ? m_provider->GetConnection(record) : nullptr;
    if (connection) {
        connection->AddRequest(
            std::make_shared<ConnectionTask_RegisterVariable>(connection, record->szName, list, count));
    } else {
        DiagWrite(kDiagError, "Invalid Connection : %s ", record->szName);
        ChannelDebugTrace(kTraceErr, "Invalid Connection : %s", record->szName);
    }
    DiagWrite(kDiagProgress, "< CChannelUnit::RegisterVariable");
    return TRUE;
}

BOOL CChannelUnit::UnRegisterVariable(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count,
                                      ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::UnRegisterVariable");
    if (!record || !list) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::UnRegisterVariable - \"%hs\",  %d Variables", record->szName, count);
    std::shared_ptr<CConnection> connection;
    if (m_provider) {
        // Before a runtime start only the inactive connections are searched; afterwards the active
        // ones come first.
        if (m_bRuntimeStarted)
            m_provider->FindActiveConnection(record, connection);
        if (!connection)
            m_provider->FindInactiveConnection(record, connection);
    }
    // Unlike a registration, taking variables away from an unknown connection is reported to the
    // host as an error.
    if (!connection) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    std::vector<DWORD> writable;
    // The handles are collected before the variables leave the local map. `writable` is filled by
    // the call but not needed here.
    std::vector<DWORD> handles = connection->PrepareClientIDS(list, count, writable);
    // Zero handles are dropped, so {5, 0, 9} becomes {5, 9}. If none is left, or the local map
    // refuses, the connection's UnregisterVariables is not called.
    handles.erase(std::remove(handles.begin(), handles.end(), 0u), handles.end());
    if (connection->UnregisterVariableInLocalMap(list, count) && !handles.empty())
        connection->UnregisterVariables(handles.data(), static_cast<DWORD>(handles.size()));
    DiagWrite(kDiagProgress, "< CChannelUnit::UnRegisterVariable - \"%hs\" ,  %d Variables", record->szName, count);
    return TRUE;
}

// Queues the read and returns. TRUE promises a completion for the transaction, also when the
// connection is missing, because that case is answered with errors through the same callback path.
BOOL CChannelUnit::StartRead(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count, DWORD cycle,
                             DWORD transactionId, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::StartRead");
    if (!record || !list) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    // Without the callback thread of a runtime start nothing could answer.
    if (!m_bRuntimeStarted || !m_callbackThreadRunning) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgRequestNotServed, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::StartRead %s", record->szName);
    DumpVariableList(kDumpReadList, list, count,
                     "> ChannelUnit::StartRead(\"%s\", %08x, TID='%d', %d variables, Cycle=%d)", record->szName,
                     PointerWord(list), transactionId, count, cycle);
    std::shared_ptr<CConnection> connection = m_provider ? m_provider->GetActiveConnection(record) : nullptr;
    if (connection && count > 0) {
        // The variables are split into those that can be read and those that cannot; the task gets
        // both lists, so the unreadable ones are part of the same transaction. `n` counts the
        // readable ones only.
        auto readable = std::make_shared<VariableList>();
        auto unreadable = std::make_shared<VariableList>();
        connection->PrepareOPCVarNames(list, count, *readable, *unreadable);
        const DWORD n = static_cast<DWORD>(readable->size());
        connection->AddRequest(std::make_shared<ConnectionTask_Read>(connection, record->szName, readable, unreadable,
                                                                     n, cycle, transactionId));
    } else {
        DiagWrite(kDiagError, "Connection : %s  deleted or inactive", record->szName);
        ChannelDebugTrace(kTraceErr, "Connection : %s deleted or inactive", record->szName);
        // The search for readers finds active connections only; here an inactive one is looked for
        // too, so that it can note the variables that were not sent. The host's completion with
        // errors follows in either case and must not be left out, or the host would wait for the
        // transaction.
        if (std::shared_ptr<CConnection> known = m_provider ? m_provider->GetConnection(record) : nullptr)
            known->ReportNotSent(VariableList(list, list + count));
        CompleteReadsWithError(this, VariableList(list, list + count), transactionId);
    }
    DiagWrite(kDiagProgress, "< CChannelUnit::StartRead %s", record->szName);
    return TRUE;
}

BOOL CChannelUnit::StartWrite(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count, HostWriteValue** values,
                              DWORD transactionId, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::StartWrite");
    if (!record || !list) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    // The same rule as for reads: a write taken without a running callback thread would never be
    // completed.
    if (!m_bRuntimeStarted || !m_callbackThreadRunning) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgRequestNotServed, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::StartWrite %s", record->szName);
    DumpWriteValues(list, values, count, "> ChannelUnit::StartWrite(\"%s\", %08x, TID='%d', %d variables)",
                    record->szName, PointerWord(list), transactionId, count);
    std::shared_ptr<CConnection> connection;
    if (m_provider)
        m_provider->FindActiveConnection(record, connection);
    if (connection && count > 0) {
        // The write flags go to the task in a shared vector next to the handles. Handles, flags,
        // values and the copied variable list all run in the order of the host's list.
        auto writable = std::make_shared<std::vector<DWORD>>();
        std::vector<DWORD> handles = connection->PrepareClientIDS(list, count, *writable);
        // `handles` is a local vector passed as a bare pointer, valid only while the task is being
        // constructed.
        connection->AddRequest(std::make_shared<ConnectionTask_Write>(connection, record->szName, handles.data(), count,
                                                                      values, transactionId, writable,
                                                                      VariableList(list, list + count)));
    } else {
        DiagWrite(kDiagError, "Connection : %s  deleted or inactive", record->szName);
        ChannelDebugTrace(kTraceErr, "Connection : %s deleted or inactive", record->szName);
        // A copy of the host's pointers, since the error completion is queued and may run after
        // this call has returned.
        const VariableList variables(list, list + count);
        // A known but inactive connection turns the writes away itself. Without a connection
        // object the unit writes one failure line per variable and completes the transaction with
        // 0x400; one of the two paths has to run so that the host gets its answer.
        if (std::shared_ptr<CConnection> known = m_provider ? m_provider->GetConnection(record) : nullptr) {
            known->TurnAwayWrites(variables, transactionId);
        } else {
            // No connection object registers these tags meanwhile.
            for (const VARIABLESTRUCT* variable : variables)
                WriteFailureLine(kDiagError, record->szName, NamesOf(variable), transactionId,
                                 std::string("the connection is deleted or inactive") + kWriteNotSent);
            CompleteWritesWithError(this, variables, transactionId, 0x400);
        }
    }
    DiagWrite(kDiagProgress, "< CChannelUnit::StartWrite %s", record->szName);
    return TRUE;
}

BOOL CChannelUnit::StopRead(DWORD_PTR, DWORD_PTR, ChannelErrorRecord*) {
    // The refusal is written at the fatal level and the host gets FALSE; reads are stopped through
    // StopReadEx.
    DiagWrite(kDiagFatal, "- ChannelUnit::StopRead NOT IMPLEMENTED");
    return FALSE;
}

BOOL CChannelUnit::StopReadEx(VARIABLESTRUCT** list, DWORD count, DWORD value, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::StopReadEx");
    if (!list) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgStopReadList, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::StopReadEx ");
    // One stop task per connection, found by the connection's address. The shared pointer next to
    // it keeps the connection alive until its task is queued, so the address stays a valid key.
    std::map<CConnection*, std::pair<std::shared_ptr<CConnection>, std::shared_ptr<ConnectionTask_StopRead>>> tasks;
    for (DWORD i = 0; i < count; ++i) {
        VARIABLESTRUCT* variable = list[i];
        if (!variable || !m_provider)
            continue;
        std::shared_ptr<CConnection> connection;
        // The host passes no connection here, so each variable names its own. Variables without an
        // active connection are passed over, and the call still returns TRUE.
        if (!m_provider->FindActiveConnection(variable->pConnection, connection) || !connection)
            continue;
        DWORD handle = 0;
        connection->PrepareClientID(variable, &handle);
        // The first variable of a connection creates its task, later ones only add their handle:
        // three variables of one connection and two of another give two tasks with three and two
        // handles.
        auto& entry = tasks[connection.get()];
        if (!entry.second) {
            entry.first = connection;
            entry.second = std::make_shared<ConnectionTask_StopRead>(connection, connection->Name(), value);
        }
        // 0xFFFFFFFF marks a variable without a usable handle. Its connection's task is still
        // queued, even if no other handle joins it.
        if (handle != 0xFFFFFFFF)
            entry.second->handles.push_back(handle);
    }
    // Queued only after the whole list has been sorted, so no task is extended while its
    // connection may already be working on it.
    for (auto& [key, entry] : tasks)
        entry.first->AddRequest(entry.second);
    DiagWrite(kDiagProgress, "< CChannelUnit::StopReadEx ");
    return TRUE;
}

BOOL CChannelUnit::EditConnection(const char* name, DWORD_PTR a, DWORD_PTR b, BOOL isNew, ChannelErrorRecord* error) {
    DiagWrite(kDiagProgress, "> CChannelUnit::EditConnection(%s)", isNew ? "NEW CONNECTION" : "EXISTING CONNECTION");
    // A call from inside the open sheet must not take the sheet away from
    // under its own loop.
    if (m_connectionSheet && m_connectionSheet->IsOpen()) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgPropertySheet, " ");
        DiagWrite(kDiagProgress, "< ChannelUnit::EditConnection - %s", "FALSE");
        return FALSE;
    }
    m_connectionSheet.reset();
    // The sheet starts from a copy of the caller's record, or from an empty one when the host
    // passed none. The host's record is written only when something fails.
    ChannelErrorRecord copy{};
    if (error)
        copy = *error;
    // The host's name pointer is its record of the connection: the name is
    // the record's first field.
    auto* connection = reinterpret_cast<HostConnectionRecord*>(const_cast<char*>(name));
    if (auto dialogs = CreateChannelDialogs())
        m_connectionSheet = dialogs->CreateConnectionSheet(connection, a, b, isNew, copy);
    // Reached when no dialogs are available as well as when they could not make a sheet; both are
    // reported alike.
    if (!m_connectionSheet) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgPropertySheet, " ");
        DiagWrite(kDiagProgress, "< ChannelUnit::EditConnection (Error in creating Property sheet) - %s", "FALSE");
        return FALSE;
    }
    BOOL result = TRUE;
    // A sheet that failed while it was being built is never shown; its own error record goes to
    // the host instead.
    if (m_connectionSheet->ConstructionError()) {
        if (error)
            *error = m_connectionSheet->ErrorRecord();
        result = FALSE;
    } else {
        // The pages' templates, menus and pictures are the channel's own,
        // looked up under its module while the sheet is open; the host's
        // resource module comes back afterwards.
        struct ResourceScope {
            HINSTANCE previous = AfxGetResourceHandle();
            ResourceScope() { AfxSetResourceHandle(AfxGetInstanceHandle()); }
            ~ResourceScope() { AfxSetResourceHandle(previous); }
        } resources;
        // The tag browser answers on this thread for the span of the sheet;
        // without it the pages say they cannot browse.
        ScopedMta apartment;
        // Declared after the apartment, so it is released before the apartment is left. The other
        // order would release a COM object after CoUninitialize.
        ATL::CComPtr<ICOpcUaBrowser> browser;
        // The result is not tested because the pointer tells it: a failed creation leaves it null,
        // and the sheet opens without a browser.
        CoCreateInstance(Brennic::CLSID_COpcUaBrowser, nullptr, CLSCTX_SERVER, IID_ICOpcUaBrowser,
                         reinterpret_cast<void**>(&browser));
        if (browser) {
            DiagWrite(kDiagProgress, "Initializing the OPC UA Com Server.");
            m_connectionSheet->SetBrowser(browser);
        }
        // Whatever the engineer chose: the first page wrote the record on OK.
        m_connectionSheet->DoModal();
        // The sheet goes while the resource handle, the apartment and the browser are still in
        // place. The reset after the block serves the path on which the construction failed.
        m_connectionSheet.reset();
    }
    m_connectionSheet.reset();
    DiagWrite(kDiagProgress, "< ChannelUnit::EditConnection - %s", result ? "TRUE" : "FALSE");
    return result;
}

BOOL CChannelUnit::EditVariable(DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error) {
    // The host's values: its record of the tag and the reset flag.
    auto* variable = reinterpret_cast<VARIABLESTRUCT*>(a);
    const DWORD reset = static_cast<DWORD>(b);
    // A call from inside the open sheet (a language change's handler that
    // edits again) must not take the sheet away from under its own loop.
    if (m_tagSheet && m_tagSheet->IsOpen()) {
        // The open sheet stays as it is; the nested call only gets an error.
        SetChannelError(error, kSourceUnit, __LINE__, kMsgPropertySheet, " ");
        return FALSE;
    }
    ChannelErrorRecord copy{};
    if (error)
        copy = *error;
    m_tagSheet.reset();
    if (auto dialogs = CreateChannelDialogs())
        m_tagSheet = dialogs->CreateTagSheet(this, variable, reset, copy);
    if (!m_tagSheet) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgPropertySheet, " ");
        return FALSE;
    }
    BOOL result = TRUE;
    // A construction error is copied to the host before the sheet that holds it is deleted below.
    if (m_tagSheet->ConstructionError()) {
        if (error)
            *error = m_tagSheet->ErrorRecord();
        result = FALSE;
    } else {
        // Whatever the engineer chose: the host reads the record afterwards.
        m_tagSheet->DoModal();
    }
    m_tagSheet.reset();
    return result;
}

BOOL CChannelUnit::EditProperties(DWORD_PTR, DWORD_PTR, ChannelErrorRecord*) { return FALSE; }

BOOL CChannelUnit::ChangeLanguage(DWORD* language, ChannelErrorRecord* error) {
    DiagWrite(kDiagProgress, "> CChannelUnit::ChangeLanguage ");
    if (!language) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    // The provider is told only during runtime; open sheets are told in either mode.
    if (m_bRuntimeStarted && m_provider) {
        ScopedMta apartment;
        m_provider->ChangeLanguage(*language);
    }
    // A sheet can be open here because its modal loop handles messages while EditVariable or
    // EditConnection is still running further up the stack. It is changed in place and never
    // replaced.
    if (m_tagSheet && m_tagSheet->IsOpen())
        m_tagSheet->ChangeLanguage(*language);
    if (m_connectionSheet && m_connectionSheet->IsOpen())
        m_connectionSheet->ChangeLanguage(*language);
    return TRUE;
}

BOOL CChannelUnit::GetConnectionPropPageCount(DWORD* count, ChannelErrorRecord* error) {
    if (!count) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    *count = 1;
    return TRUE;
}

// ---- The callback thread -------------------------------------------------------------

void CChannelUnit::StartCallbackThread() {
    // A second start keeps the running thread. The two flags are set before the thread exists, so
    // it cannot see an old stop request, and StartRead accepts requests from here on.
    if (m_callbackThread.joinable())
        return;
    m_callbackStop = false;
    m_callbackThreadRunning = true;
    m_callbackThread = std::thread([this] { ProcessCallbackTaskThreadProc(); });
}

void CChannelUnit::StopCallbackThread() {
    if (!m_callbackThread.joinable())
        return;
    m_bStopping = true;
    // The stop flag is set before the event: the thread may be waiting without a time limit and
    // tests the flag as soon as it wakes.
    m_callbackStop = true;
    m_callbackEvent.Set();
    m_callbackThread.join();
}

void CChannelUnit::ProcessCallbackTaskThreadProc() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ChannelDebugTrace(kTraceFunc, "> ProcessCallbackTaskThreadProc started");
    for (;;) {
        m_callbackEvent.Wait();
        // Tested before a task is taken, so a stop leaves the queue as it is and the loop after
        // the break empties it.
        if (m_callbackStop)
            break;
        // The empty test and the reset are one step against producers.
        std::unique_ptr<stCallbackTask> task = m_callbackTasks.PopFromQueue(&m_callbackEvent);
        // One task per round. The event stays set while tasks remain, so the next wait returns at
        // once; a round may also find no task and simply wait again.
        if (task)
            ProcessCallbackQueueItemGuarded(*task);
    }
    ChannelDebugTrace(kTraceFunc, "> ProcessCallbackTaskThreadProc finalize");
    // The providers' threads have ended: what they queued last still
    // completes the host's requests while the host waits in its unload.
    m_callbackThreadRunning = false;
    while (std::unique_ptr<stCallbackTask> task = m_callbackTasks.PopFromQueue())
        ProcessCallbackQueueItemGuarded(*task);
    // Only a successful CoInitializeEx, which includes S_FALSE, has to be balanced.
    if (init == S_OK || init == S_FALSE)
        CoUninitialize();
}

// What a task throws (a host callback, a dump) must neither end the host's
// process nor stop the thread that completes all later requests.
void CChannelUnit::ProcessCallbackQueueItemGuarded(stCallbackTask& task) {
    std::string what;
    try {
        ProcessCallbackQueueItem(task);
        return;
    } catch (const std::exception& e) {
        // The text is copied because the exception object ends with this handler, while the report
        // is written in a try block of its own below.
        what = e.what();
    } catch (...) {
    }
    try {
        DiagWrite(kDiagError, " CChannelUnit::ProcessCallbackQueueItem caused EXCEPTION for task type %u (%s)",
                  static_cast<unsigned>(task.dwType), what.c_str());
        DiagWriteException(kUnitSource, __LINE__);
    } catch (...) {
        // The diagnostics themselves failed: nothing is left to tell.
    }
}

// The task's type decides which class it is cast to: 1, 2 and 3 carry read or write results, 5 a
// connection state. A new task type needs its own case with the matching class, since the cast
// itself checks nothing; unknown types are ignored.
void CChannelUnit::ProcessCallbackQueueItem(stCallbackTask& task) {
    switch (task.dwType) {
        case 1: {
            auto& t = static_cast<stReadWriteEventTask&>(task);
            FinishDMReadRequest(t.variables.data(), t.results.data(), t.count);
            break;
        }
        case 2: {
            auto& t = static_cast<stReadWriteEventTask&>(task);
            // Each value's size into its variable only now, on this one
            // thread: the host reads it there while it is handed the value.
            // A result without a value leaves the size as it is.
            for (size_t i = 0; i < t.bits.size() && i < t.variables.size(); ++i)
                if (t.variables[i] && t.bits[i] != kHostBitsKept && LoadHostBits(t.variables[i]) != t.bits[i])
                    StoreHostBits(t.variables[i], t.bits[i]);
            FinishDMReadRequestEx(t.variables.data(), t.readResults.data(), t.count);
            break;
        }
        case 3: {
            auto& t = static_cast<stReadWriteEventTask&>(task);
            FinishDMWriteRequest(t.variables.data(), t.results.data(), t.count);
            break;
        }
        case 5: {
            auto& t = static_cast<stConnectionEventTask&>(task);
            if (!t.pConnection) {
                ChannelDebugTrace(kTraceInfo, "CChannelUnit::OnConnectionStatusChange pLogConn is NULL");
                break;
            }
            // Looked up without the host-callback lock held.
            std::shared_ptr<CConnection> connection = m_provider ? m_provider->GetConnection(t.pConnection) : nullptr;
            // The event holds only the host's record, so a connection removed since it was queued
            // is no longer found and its late state is dropped.
            if (!connection)
                break;
            if (t.bConnected)
                SetEstablished(*connection);
            else
                SetNotEstablished(*connection, t.dwReason, t.why);
            break;
        }
        default:
            break;
    }
}

void CChannelUnit::OnConnectionStatusChange(HostConnectionRecord* connection, BOOL connected, DWORD reason,
                                            ConnectionReason why) {
    // Called on the service's or provider's threads, this only queues the event. The host is told
    // later on the callback thread, so the caller never waits for the host here.
    m_callbackTasks.AddTask(std::make_unique<stConnectionEventTask>(connection, connected, reason, std::move(why)),
                            &m_callbackEvent);
}

BOOL CChannelUnit::OnReadWriteEvent(VARIABLESTRUCT** list, HostWriteResult** writeResults, HostReadResult** readResults,
                                    DWORD count, DWORD kind, const DWORD* bits) {
    // Queued even before the callback thread runs: its first round takes
    // it, and a task still queued at the unit's end is deleted with its
    // records. Whatever comes, the records are the task's from here on.
    std::unique_ptr<stCallbackTask> task;
    // An empty or missing list takes the last branch below. That task carries no variables and
    // exists to take over the records.
    const bool listed = list && count > 0;
    // Each kind needs its own result array: 0 and 2 come with write records and differ in the flag
    // given to the task, 1 comes with read records and their sizes. A kind without its array falls
    // through to the last branch.
    if (listed && kind == 0 && writeResults)
        task = std::make_unique<stReadWriteEventTask>(true, list, writeResults, count);
    else if (listed && kind == 1 && readResults)
        task = std::make_unique<stReadWriteEventTask>(true, list, readResults, count, bits);
    else if (listed && kind == 2 && writeResults)
        task = std::make_unique<stReadWriteEventTask>(false, list, writeResults, count);
    else
        task = std::make_unique<stReadWriteEventTask>(writeResults, readResults, count);
    m_callbackTasks.AddTask(std::move(task), &m_callbackEvent);
    // TRUE in each case, which by the observer's contract means that the caller must not free the
    // records any more.
    return TRUE;
}

void CChannelUnit::FinishDMReadRequest(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count) {
    std::lock_guard lock(m_hostCallbackLock);
    if (m_pfnFinishDMReadRequest)
        m_pfnFinishDMReadRequest(list, results, count);
}

void CChannelUnit::FinishDMReadRequestEx(VARIABLESTRUCT** list, HostReadResult** results, DWORD count) {
    std::lock_guard lock(m_hostCallbackLock);
    // Dumped before the host is called, while the records are still as the channel made them.
    DumpReadResults(list, results, count, "- ChannelUnit::FinishDMReadRequestEx(%08x, %08x, %d)", PointerWord(list),
                    PointerWord(results), static_cast<int>(count));
    if (m_pfnFinishDMReadRequestEx)
        m_pfnFinishDMReadRequestEx(list, results, count);
}

void CChannelUnit::FinishDMWriteRequest(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count) {
    std::lock_guard lock(m_hostCallbackLock);
    DumpWriteResults(list, results, count, "- ChannelUnit::FinishDMWriteRequest(%08x, %08x, %d)", PointerWord(list),
                     PointerWord(results), static_cast<int>(count));
    if (m_pfnFinishDMWriteRequest)
        m_pfnFinishDMWriteRequest(list, results, count);
}

void CChannelUnit::SetEstablished(CConnection& connection) {
    DiagWrite(kDiagConnection, "Connection Name \"%hs\" status OK", connection.Name());
    ChannelDebugTrace(kTraceInfo, "Connection %s", connection.Name());
    try {
        // The lock covers the host call only and is released before the diagnostics below are
        // updated.
        std::lock_guard lock(m_hostCallbackLock);
        if (m_pfnConnectionState)
            m_pfnConnectionState(connection.Record(), 13, 2);
    } catch (...) {
        DiagWrite(kDiagError, " CConnection::SetEstablished caused EXCEPTION for %s Connection ",
                  winapi::WideToUtf8(connection.AddressText()).c_str());
        DiagWriteException(kUnitSource, __LINE__);
    }
    // Reached after an exception in the host's function too, so the diagnostics show the
    // connection's state even if the host could not be told.
    if (ChannelDiagnostics)
        ChannelDiagnostics->SetConnectionState(connection.DiagConnection(), 1);
}

void CChannelUnit::SetNotEstablished(CConnection& connection, DWORD flags, const ConnectionReason& why) {
    // Builds the host's state word by adding to the reason: reason 0 gives 1 while enabled and
    // 0x21 when disabled, reason 2 gives 3 or 0x23. The host gets the low 16 bits.
    flags += 1;
    if (!connection.IsEnabled())
        flags += 0x20;
    DiagWrite(kDiagConnection, "Connection Name: \"%hs\" %hs", connection.Name(),
              connection.IsEnabled() ? "status Not OK" : "disabled");
    ChannelDebugTrace(kTraceInfo, "Connection '%s' %s (dwFlags=0x%04x)", connection.Name(),
                      connection.IsEnabled() ? "status Not OK" : "disabled", static_cast<unsigned>(flags));
    try {
        // The host's function is called from inside TellNotEstablished, so the reason belongs to
        // the connection while the host asks for it. The host-callback lock is taken only within
        // the lambda, after whatever the connection does first; taking it earlier would change the
        // order of the locks.
        connection.TellNotEstablished(why, [&] {
            std::lock_guard lock(m_hostCallbackLock);
            if (m_pfnConnectionState)
                m_pfnConnectionState(connection.Record(), static_cast<WORD>(flags & 0xFFFF), 1);
        });
    } catch (...) {
        DiagWrite(kDiagError, " CConnection::SetNotEstablished caused EXCEPTION for %hs Connection ",
                  connection.Name());
        DiagWriteException(kUnitSource, __LINE__);
    }
    if (ChannelDiagnostics)
        ChannelDiagnostics->SetConnectionState(connection.DiagConnection(), 4);
}

// Returns 0 and leaves `out` untouched without a list, a buffer or a host function, so callers
// clear their arrays first, as RegisterVariable does.
DWORD CChannelUnit::GetVariableInfo(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** out, DWORD size,
                                    DWORD* buffer) {
    if (!list || !buffer)
        return 0;
    std::lock_guard lock(m_hostCallbackLock);
    return m_pfnGetVariableInfo ? m_pfnGetVariableInfo(kind, list, count, out, size, buffer) : 0;
}

void CChannelUnit::OnKeepAlive(DWORD tick) {
    if (m_provider)
        m_provider->SetLastKeepAlive(tick);
}

void CChannelUnit::OnServiceCallFailed(const char* connection, const char* call, HRESULT result) {
    // Builds a name such as "IConnection->WriteAsync", or "IConnection->?" for a null call. The
    // temporary string lives until ServiceGone returns, so ServiceGone has to copy the text if it
    // needs it longer.
    if (m_provider)
        m_provider->ServiceGone(connection, ("IConnection->" + std::string(call ? call : "?")).c_str(), result);
}

// Puts the listed fields back to an unconfigured tag. The item is empty and the value type 0, so
// RegisterVariable would mark such a tag invalid until an item has been entered. Fields not named
// here keep their values.
void CChannelUnit::ResetVariableRecord(VariableBinaryRecord& record) {
    record.bstrItem = nullptr;
    record.bstrNumbers = nullptr;
    record.bstrAddress = nullptr;
    record.wAddressKind = 2;
    record.wValueType = 0;
    record.dwLimit = 127;
    record.dwHostDataType = 0;
    record.pVariable = nullptr;
    record.dwClientHandle = 0;
}
