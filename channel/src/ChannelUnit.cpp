#include "channel/src/ChannelUnit.h"

#include <map>
#include <new>
#include <string>
#include <vector>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelError.h"
#include "channel/src/OpcPropSheet.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "platform/ui/WaitCursor.h"
#include "platform/winapi/Text.h"

using namespace sarvel;

namespace {

constexpr DWORD kVariableOrdinary = 0x80000000;
constexpr DWORD kVariableNoWriteAck = 0x2000000;
constexpr DWORD kVariableRaw = 0x10000000 | 0x1000000;
constexpr WORD kConnectionRegistered1 = 0x20;
constexpr WORD kConnectionRegistered2 = 0x10;
constexpr VARTYPE kInvalidAddressKind = 20;  // VT_I8

// The value type of a host data type (no format conversion configured).
VARTYPE HostTypeToVarType(DWORD hostType) {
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
    return record && record->pBinary && SysStringLen(record->pBinary->bstrServer) > 0;
}

}  // namespace

CChannelUnit::CChannelUnit() = default;

CChannelUnit::~CChannelUnit() {
    m_bStopping = true;
    m_pfnConnectionState = nullptr;
    m_pfnGetVariableInfo = nullptr;
    m_pfnFinishDMReadRequestEx = nullptr;
    m_pfnFinishDMReadRequest = nullptr;
    m_pfnFinishDMWriteRequest = nullptr;
}

std::shared_ptr<IChannelProviderClient> CChannelUnit::Provider(bool observe) {
    if (!m_provider) {
        m_provider = GetProviderInstance();
        if (m_provider && observe)
            m_provider->SetObserver(this);
    }
    return m_provider;
}

BOOL CChannelUnit::Start(DWORD mode, ChannelStartInfo* start, ChannelErrorRecord*) {
    ChannelTraceScope scope(L"CChannelUnit::Start");
    ChannelDebugTrace(kTraceFunc, "> CChannelUnit::Start: bModeRuntime=%d ", mode != 0 ? 1 : 0);
    DiagWrite(kDiagProgress, "> CChannelUnit::Start(%s)", mode != 0 ? "RUNTIME" : "CONFIGURATION");
    {
        CWaitCursor wait;
        if (start) {
            const DWORD values[7] = {2048, 256, sizeof(VariableBinaryRecord), 256, sizeof(ConnectionBinaryRecord),
                                     0,    0};
            for (int i = 0; i < 7; ++i)
                start->dwValues[i] = values[i];
            std::lock_guard lock(m_hostCallbackLock);
            m_pfnConnectionState = start->pfnConnectionState;
            m_pfnFinishDMReadRequest = start->pfnFinishDMReadRequest;
            m_pfnFinishDMWriteRequest = start->pfnFinishDMWriteRequest;
            m_pfnGetVariableInfo = start->pfnGetVariableInfo;
            m_pfnFinishDMReadRequestEx = start->pfnFinishDMReadRequestEx;
        }
        if (mode == 1) {
            DiagWrite(kDiagProgress, "ChnStart: mode Runtime");
            m_bStarted = true;
            m_bRuntimeStarted = true;
            if (!m_callbackThread)
                m_callbackThread = MakeCallbackThread();
            if (m_callbackThread)
                m_callbackThread->Start(this);
            if (auto provider = Provider(true))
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
    if (!m_bRuntimeStarted)
        return;
    m_bStopping = true;
    if (m_provider) {
        ChannelDebugTrace(kTraceInfo, "CChannelUnit::Finalize - Deleting All the Connections");
        DiagWrite(kDiagProgress, "CChannelUnit::Finalize - Deleting All the Connections");
        m_provider->AddTask(1);
    }
    if (m_callbackThread && m_callbackThread->Running())
        m_callbackThread->Stop();
    m_callbackThread.reset();
    if (m_provider) {
        m_provider->Finalize();
        m_provider.reset();
        ReleaseProviderInstance();
    }
}

BOOL CChannelUnit::RegisterConnection(HostConnectionRecord* record, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::RegisterConnection");
    if (!HasServerText(record)) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidConnection, " ");
        DiagWrite(kDiagError, "> CChannelUnit::RegisterConnection : Received invalid connection pointer");
        ChannelDebugTrace(kTraceErr, "CChannelUnit::RegisterConnection : Received invalid connection pointer");
        if (record) {
            std::lock_guard lock(m_hostCallbackLock);
            if (m_pfnConnectionState)
                m_pfnConnectionState(record, (record->wFlags & kConnectionFlagDisabled) ? 0x21 : 1, 1);
        }
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::RegisterConnection \"%s\"", record->szName);
    record->wFlags |= kConnectionRegistered1;
    record->wFlags |= kConnectionRegistered2;
    if (auto provider = Provider(true))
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
    auto provider = Provider(false);
    bool active = false;
    std::shared_ptr<IChannelConnection> connection;
    if (provider) {
        connection = provider->GetActiveConnection(record);
        active = connection != nullptr;
        if (!connection)
            connection = provider->FindInactiveConnection(record);
    }
    if (connection) {
        provider->UnRegisterConnectionLocally(record, connection);
        provider->RemoveConnection(connection);
        if (active)
            provider->UnRegisterConnection(record, connection);
    } else {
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
    if (auto provider = Provider(true))
        provider->SetConnectionMode(record, mode);
    DiagWrite(kDiagProgress, "< ChannelUnit::SetConnectionMode \"%s\"  OpMode=%ld", record->szName, mode);
    return TRUE;
}

BOOL CChannelUnit::RegisterVariable(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count,
                                    ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::RegisterVariable");
    if (!record || !list) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::RegisterVariable - \"%hs\"", record->szName);
    DiagWrite(kDiagProgress, "> ChannelUnit::RegisterVariable(\"%s\", %08x, %d)", record->szName,
              static_cast<DWORD>(reinterpret_cast<UINT_PTR>(list)), count);
    std::vector<DWORD> buffer, values[3];
    std::vector<DWORD*> pointers[3];
    try {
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
    for (DWORD kind = 1; kind <= 3; ++kind) {
        std::fill(buffer.begin(), buffer.end(), 0);
        GetVariableInfo(kind, list, count, pointers[kind - 1].data(), sizeof(DWORD), buffer.data());
    }
    DiagWrite(kDiagProgress, "Connection::RegisterVariable called GetVariableInfo");

    for (DWORD i = 0; i < count; ++i) {
        VARIABLESTRUCT* variable = list[i];
        if (!variable || !variable->pBinary)
            continue;
        VariableBinaryRecord& binary = *variable->pBinary;
        if (variable->pszName)
            binary.pVariable = variable;
        binary.dwHostDataType = values[0][i];
        const bool converted = (values[1][i] & 0xFFFF) != 0;
        binary.wValueType = converted ? ConversionToVarType(values[2][i]) : HostTypeToVarType(values[0][i]);
        const bool itemEmpty = SysStringLen(binary.bstrItem) == 0;
        const bool valid = !itemEmpty && binary.wValueType != 0 && binary.wAddressKind != kInvalidAddressKind;
        const char* name = variable->pszName ? variable->pszName : "";
        if (!valid) {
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
            if (binary.dwRaw) {
                variable->dwFlags &= ~kVariableOrdinary;
                variable->dwFlags |= kVariableAccepted | kVariableRaw;
            } else {
                variable->dwFlags |= kVariableOrdinary | kVariableAccepted | kVariableNoWriteAck;
            }
        }
    }

    std::shared_ptr<IChannelConnection> connection = m_provider ? m_provider->GetConnection(record) : nullptr;
    if (connection) {
        auto task = std::make_unique<CConnectionTask>();
        task->kind = CConnectionTask::kRegisterVariable;
        task->address = connection->AddressText();
        task->variables.assign(list, list + count);
        connection->AddRequest(std::move(task));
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
    std::shared_ptr<IChannelConnection> connection;
    if (m_provider) {
        if (m_bRuntimeStarted)
            connection = m_provider->FindActiveConnection(record);
        if (!connection)
            connection = m_provider->FindInactiveConnection(record);
    }
    if (!connection) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    std::set<VARIABLESTRUCT*> set;
    const std::vector<DWORD> handles = connection->PrepareClientIDS(list, count, set);
    if (connection->UnregisterVariableInLocalMap(list, count) && !handles.empty())
        connection->UnregisterVariables(handles);
    DiagWrite(kDiagProgress, "< CChannelUnit::UnRegisterVariable - \"%hs\" ,  %d Variables", record->szName, count);
    return TRUE;
}

BOOL CChannelUnit::StartRead(HostConnectionRecord* record, VARIABLESTRUCT** list, DWORD count, DWORD cycle,
                             DWORD transactionId, ChannelErrorRecord* error) {
    ChannelTraceScope scope(L"CChannelUnit::StartRead");
    if (!record || !list) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    DiagWrite(kDiagProgress, "> CChannelUnit::StartRead %s", record->szName);
    DiagWrite(kDiagProgress, "> ChannelUnit::StartRead(\"%s\", %08x, TID='%d', %d variables, Cycle=%d)", record->szName,
              static_cast<DWORD>(reinterpret_cast<UINT_PTR>(list)), transactionId, count, cycle);
    std::shared_ptr<IChannelConnection> connection = m_provider ? m_provider->GetActiveConnection(record) : nullptr;
    if (connection && count > 0) {
        auto task = std::make_unique<CConnectionTask>();
        task->kind = CConnectionTask::kRead;
        task->address = connection->AddressText();
        task->variables = connection->PrepareOPCVarNames(list, count, task->second);
        task->cycle = cycle;
        task->transactionId = transactionId;
        connection->AddRequest(std::move(task));
    } else {
        DiagWrite(kDiagError, "Connection : %s  deleted or inactive", record->szName);
        ChannelDebugTrace(kTraceErr, "Connection : %s deleted or inactive", record->szName);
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
    DiagWrite(kDiagProgress, "> CChannelUnit::StartWrite %s", record->szName);
    DiagWrite(kDiagProgress, "> ChannelUnit::StartWrite(\"%s\", %08x, TID='%d', %d variables)", record->szName,
              static_cast<DWORD>(reinterpret_cast<UINT_PTR>(list)), transactionId, count);
    std::shared_ptr<IChannelConnection> connection =
        m_bRuntimeStarted && m_provider ? m_provider->FindActiveConnection(record) : nullptr;
    if (connection) {
        auto task = std::make_unique<CConnectionTask>();
        task->kind = CConnectionTask::kWrite;
        task->address = connection->AddressText();
        task->handles = connection->PrepareClientIDS(list, count, task->second);
        task->variables.assign(list, list + count);
        for (DWORD i = 0; values && i < count; ++i)
            task->values.push_back(values[i] ? *values[i] : HostWriteValue{});
        task->transactionId = transactionId;
        connection->AddRequest(std::move(task));
    } else {
        DiagWrite(kDiagError, "Connection : %s  deleted or inactive", record->szName);
        ChannelDebugTrace(kTraceErr, "Connection : %s deleted or inactive", record->szName);
    }
    DiagWrite(kDiagProgress, "< CChannelUnit::StartWrite %s", record->szName);
    return TRUE;
}

BOOL CChannelUnit::StopRead(DWORD_PTR, DWORD_PTR, ChannelErrorRecord*) {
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
    std::map<IChannelConnection*, std::pair<std::shared_ptr<IChannelConnection>, std::unique_ptr<CConnectionTask>>>
        tasks;
    for (DWORD i = 0; i < count; ++i) {
        VARIABLESTRUCT* variable = list[i];
        if (!variable || !m_provider)
            continue;
        std::shared_ptr<IChannelConnection> connection = m_provider->FindActiveConnection(variable->pConnection);
        if (!connection)
            continue;
        const DWORD handle = connection->PrepareClientID(variable);
        auto& entry = tasks[connection.get()];
        if (!entry.second) {
            entry.first = connection;
            entry.second = std::make_unique<CConnectionTask>();
            entry.second->kind = CConnectionTask::kStopRead;
            entry.second->address = connection->AddressText();
            entry.second->cycle = value;
        }
        if (handle != static_cast<DWORD>(-1))
            entry.second->handles.push_back(handle);
    }
    for (auto& [key, entry] : tasks)
        entry.first->AddRequest(std::move(entry.second));
    DiagWrite(kDiagProgress, "< CChannelUnit::StopReadEx ");
    return TRUE;
}

BOOL CChannelUnit::EditConnection(const char* name, DWORD_PTR a, DWORD_PTR b, BOOL isNew, ChannelErrorRecord* error) {
    DiagWrite(kDiagProgress, "> CChannelUnit::EditConnection(%s)", isNew ? "NEW CONNECTION" : "EXISTING CONNECTION");
    ChannelErrorRecord copy{};
    if (error)
        copy = *error;
    std::unique_ptr<OpcPropSheet> sheet(new (std::nothrow) OpcPropSheet(name, a, b, isNew, copy));
    if (!sheet) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgPropertySheet, " ");
        DiagWrite(kDiagProgress, "< ChannelUnit::EditConnection (Error in creating Property sheet) - %s", "FALSE");
        return FALSE;
    }
    BOOL result = TRUE;
    if (sheet->ConstructionError()) {
        if (error)
            *error = sheet->ErrorRecord();
        result = FALSE;
    } else {
        sheet->DoModal();
    }
    DiagWrite(kDiagProgress, "< ChannelUnit::EditConnection - %s", result ? "TRUE" : "FALSE");
    return result;
}

BOOL CChannelUnit::EditVariable(DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error) {
    ChannelErrorRecord copy{};
    if (error)
        copy = *error;
    std::unique_ptr<COpcTagPropSheet> sheet(new (std::nothrow) COpcTagPropSheet(this, a, b, copy));
    if (!sheet) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgPropertySheet, " ");
        return FALSE;
    }
    if (sheet->ConstructionError()) {
        if (error)
            *error = sheet->ErrorRecord();
        return FALSE;
    }
    sheet->DoModal();
    return TRUE;
}

BOOL CChannelUnit::EditProperties(DWORD_PTR, DWORD_PTR, ChannelErrorRecord*) { return FALSE; }

BOOL CChannelUnit::ChangeLanguage(DWORD* language, ChannelErrorRecord* error) {
    DiagWrite(kDiagProgress, "> CChannelUnit::ChangeLanguage ");
    if (!language) {
        SetChannelError(error, kSourceUnit, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    if (m_bRuntimeStarted && m_provider)
        m_provider->ChangeLanguage(*language);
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

void CChannelUnit::OnConnectionStatusChange(const char*, BOOL, DWORD) {}
void CChannelUnit::OnReadWriteEvent(VARIABLESTRUCT**, void*, void*, DWORD, DWORD) {}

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
