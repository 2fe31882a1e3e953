// The channel's entry points: thin gates in front of the channel unit. Each
// switches to the library's module state, checks the unit index, the unit
// and the few start-state rules of the gate, and forwards to the unit.

#include <cstring>
#include <string>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelError.h"
#include "channel/src/ChannelUnit.h"
#include "channel/src/ChannelUnitTable.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/OPCUAApp.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/Text.h"

// C linkage keeps the plain function name in the symbol table, and default visibility exports it
// even when the library is built with hidden symbols.
#define CHANNEL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace sarvel;

namespace {

// Unit index and unit checks; the unit, or null after a report.
CChannelUnit* Gate(DWORD unit, ChannelErrorRecord* error) {
    // ChnGetUnitCount reports one unit, so 0 is the only valid index.
    if (unit != 0) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgUnitIndex, " ");
        return nullptr;
    }
    // UnitObject gives a reference to the global pointer, which is null until a unit has been put
    // there. The gate only borrows the unit; it takes no ownership.
    if (!UnitObject()) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgNoUnit, " ");
        return nullptr;
    }
    return UnitObject();
}

}  // namespace

// Expands to declarations whose objects live until the entry point returns, so it belongs at the
// top of the function body and not under an unbraced `if`. The module state switched here is put
// back when the function is left, on each return path.
#define GATE_FRAME(name)             \
    AFX_MANAGE_STATE(ModuleState()); \
    ChannelTraceScope scope(L##name)
// Declares the local `channelUnit` that the rest of the entry point uses and makes the function
// return FALSE when Gate has reported an error. It needs a function that returns BOOL, and only
// one use per scope is possible because of the local name.
#define GATE(unit, error)                              \
    CChannelUnit* channelUnit = Gate((unit), (error)); \
    if (!channelUnit)                                  \
    return FALSE

// These three are defined without CHANNEL_EXPORT; ChnGetEntryPoints puts their addresses into the
// host's table.
BOOL ChnUnRegisterConnection(DWORD unit, HostConnectionRecord* connection, ChannelErrorRecord* error);
BOOL ChnUnRegisterVariable(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list, DWORD count,
                           ChannelErrorRecord* error);
BOOL ChnForceConnectionState(DWORD unit, HostConnectionRecord* connection, DWORD mode, ChannelErrorRecord* error);

CHANNEL_EXPORT BOOL ChnGetUnitCount() { return 1; }

CHANNEL_EXPORT BOOL ChnGetCaps(DWORD unit, ChannelUnitCaps* caps, ChannelErrorRecord* error) {
    // GATE is not used here: the answer comes from the unit entry alone, so the capabilities can
    // be read before a unit object exists.
    GATE_FRAME("ChnGetCaps");
    if (unit != 0) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgUnitIndex, " ");
        return FALSE;
    }
    // The first call with no current language loads 1033 (US English) and then names the unit in
    // it. This comes before the record check because SetChannelError writes nothing while no
    // language is current.
    if (Languages().CurrentLanguage() == 0) {
        if (!Languages().SetLanguage(1033)) {
            // A message box and not the error record: without a current language SetChannelError
            // would return at once.
            MessageBoxA(nullptr, "No Default-Language available", "Sarvel", MB_ICONWARNING);
            return FALSE;
        }
        Languages().SetUnitNames();
    }
    if (!caps) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    const ChannelUnitEntry& entry = UnitEntry();
    caps->dwCaps = entry.caps;
    // Clearing the whole field first ends the name with zeros, since the copy below adds no
    // terminator of its own.
    std::memset(caps->szUnitName, 0, sizeof caps->szUnitName);
    // The limit of 64 counts UTF-8 bytes, not characters: a name of 40 two-byte characters is 80
    // bytes and is cut.
    std::string name = winapi::WideToUtf8(entry.name);
    if (name.size() > 64)
        name.resize(64);
    name.copy(caps->szUnitName, name.size());
    caps->dwBitmapSmall = 4000;
    caps->dwBitmapLarge = 4001;
    caps->dwReserved1 = 0;
    caps->dwBitmapSmall2 = 4002;
    caps->dwBitmapLarge2 = 4003;
    caps->dwReserved2[0] = caps->dwReserved2[1] = caps->dwReserved2[2] = 0;
    return TRUE;
}

CHANNEL_EXPORT BOOL ChnRegisterConnection(DWORD unit, HostConnectionRecord* connection, ChannelErrorRecord* error) {
    GATE_FRAME("ChnRegisterConnection");
    GATE(unit, error);
    // Once runtime runs, new connections are taken only if the unit's capability bits allow it.
    // The bits are read from the unit entry at each call.
    if (channelUnit->RuntimeStarted() && !(UnitEntry().caps & kCapRegisterConnectionStarted)) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgRegisterConnectionStarted, unit);
        return FALSE;
    }
    return channelUnit->RegisterConnection(connection, error);
}

BOOL ChnUnRegisterConnection(DWORD unit, HostConnectionRecord* connection, ChannelErrorRecord* error) {
    GATE_FRAME("ChnUnRegisterConnection");
    GATE(unit, error);
    // No start-state rule here: a connection may be taken away before or after a runtime start.
    return channelUnit->UnRegisterConnection(connection, error);
}

CHANNEL_EXPORT BOOL ChnRegisterVariable(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list,
                                        DWORD count, ChannelErrorRecord* error) {
    GATE_FRAME("ChnRegisterVariable");
    GATE(unit, error);
    // The same rule as for connections, but with a capability bit of its own, so one kind may be
    // allowed during runtime and the other not.
    if (channelUnit->RuntimeStarted() && !(UnitEntry().caps & kCapRegisterVariableStarted)) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgRegisterVariableStarted, unit);
        return FALSE;
    }
    return channelUnit->RegisterVariable(connection, list, count, error);
}

BOOL ChnUnRegisterVariable(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list, DWORD count,
                           ChannelErrorRecord* error) {
    GATE_FRAME("ChnUnRegisterVariable");
    GATE(unit, error);
    return channelUnit->UnRegisterVariable(connection, list, count, error);
}

CHANNEL_EXPORT BOOL ChnStart(DWORD unit, DWORD mode, ChannelStartInfo* start, ChannelErrorRecord* error) {
    GATE_FRAME("ChnStart");
    GATE(unit, error);
    // Each mode has its own test: a runtime start (1) is refused while runtime is started, a
    // configuration start (0) while the unit counts as started. Any other mode passes both tests
    // and reaches the unit.
    if (mode == 1 && channelUnit->RuntimeStarted()) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgRuntimeStarted, unit);
        return FALSE;
    }
    if (mode == 0 && channelUnit->Started()) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgConfigurationStarted, unit);
        return FALSE;
    }
    return channelUnit->Start(mode, start, error);
}

CHANNEL_EXPORT BOOL ChnUnLoad(DWORD unit, ChannelErrorRecord* error) {
    GATE_FRAME("ChnUnLoad");
    GATE(unit, error);
    // An unload needs at least one of the two start states. The check stands before the unit's
    // UnLoad, which reports TRUE whatever it finds.
    if (!channelUnit->RuntimeStarted() && !channelUnit->Started()) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgNotStarted, unit);
        return FALSE;
    }
    return channelUnit->UnLoad(error);
}

// The four unnamed parameters only keep the position of the arguments the host passes; they are
// not read.
CHANNEL_EXPORT BOOL ChnGetConnectionPropPageCount(DWORD unit, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD* count,
                                                  ChannelErrorRecord* error) {
    GATE_FRAME("ChnGetConnectionPropPageCount");
    GATE(unit, error);
    // During runtime the page count is given only with the matching capability bit, which keeps
    // the connection pages from being offered otherwise.
    if (channelUnit->RuntimeStarted() && !(UnitEntry().caps & kCapPropPagesStarted)) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgPropPagesStarted, unit);
        return FALSE;
    }
    return channelUnit->GetConnectionPropPageCount(count, error);
}

CHANNEL_EXPORT BOOL ChnEditConnection(DWORD unit, const char* name, DWORD_PTR a, DWORD_PTR b, BOOL isNew,
                                      ChannelErrorRecord* error) {
    // Only the module state is switched here, without the trace scope that GATE_FRAME would open
    // for the whole span of the dialog.
    AFX_MANAGE_STATE(ModuleState());
    GATE(unit, error);
    return channelUnit->EditConnection(name, a, b, isNew, error);
}

CHANNEL_EXPORT BOOL ChnEditVariable(DWORD unit, DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error) {
    GATE_FRAME("ChnEditVariable");
    GATE(unit, error);
    return channelUnit->EditVariable(a, b, error);
}

CHANNEL_EXPORT BOOL ChnEditProperties(DWORD unit, DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error) {
    AFX_MANAGE_STATE(ModuleState());
    GATE(unit, error);
    return channelUnit->EditProperties(a, b, error);
}

CHANNEL_EXPORT BOOL ChnStartRead(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list, DWORD count,
                                 DWORD cycle, DWORD transactionId, ChannelErrorRecord* error) {
    GATE_FRAME("ChnStartRead");
    GATE(unit, error);
    // TRUE means that the request was taken, not that values are there: the results come later
    // through the host's read completion, marked by the transaction id.
    return channelUnit->StartRead(connection, list, count, cycle, transactionId, error);
}

CHANNEL_EXPORT BOOL ChnStartWrite(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list, DWORD count,
                                  HostWriteValue** values, DWORD transactionId, ChannelErrorRecord* error) {
    GATE_FRAME("ChnStartWrite");
    GATE(unit, error);
    // As with reads, the outcome of each variable arrives through the write completion. FALSE
    // means that the request was refused and no completion follows from it.
    return channelUnit->StartWrite(connection, list, count, values, transactionId, error);
}

CHANNEL_EXPORT BOOL ChnStopRead(DWORD unit, DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error) {
    GATE_FRAME("ChnStopRead");
    GATE(unit, error);
    return channelUnit->StopRead(a, b, error);
}

CHANNEL_EXPORT BOOL ChnStopReadEx(DWORD unit, VARIABLESTRUCT** list, DWORD count, DWORD cycle,
                                  ChannelErrorRecord* error) {
    GATE_FRAME("ChnStopReadEx");
    GATE(unit, error);
    return channelUnit->StopReadEx(list, count, cycle, error);
}

CHANNEL_EXPORT BOOL ChnConvertConnectionToString(DWORD unit, char* text, ConnectionBinaryRecord* record,
                                                 ChannelErrorRecord* error) {
    GATE_FRAME("ChnConvertConnectionToString");
    GATE(unit, error);
    return channelUnit->ConvertConnectionToString(text, record, error);
}

CHANNEL_EXPORT BOOL ChnConvertConnectionToBinary(DWORD unit, ConnectionBinaryRecord* record, const char* text,
                                                 ChannelErrorRecord* error) {
    GATE_FRAME("ChnConvertConnectionToBinary");
    GATE(unit, error);
    return channelUnit->ConvertConnectionToBinary(record, text, error);
}

CHANNEL_EXPORT BOOL ChnConvertVariableToString(DWORD unit, char* text, VariableBinaryRecord* record,
                                               ChannelErrorRecord* error) {
    GATE_FRAME("ChnConvertVariableToString");
    GATE(unit, error);
    return channelUnit->ConvertVariableToString(text, record, error);
}

CHANNEL_EXPORT BOOL ChnConvertVariableToBinary(DWORD unit, VariableBinaryRecord* record, const char* text,
                                               ChannelErrorRecord* error) {
    GATE_FRAME("ChnConvertVariableToBinary");
    GATE(unit, error);
    return channelUnit->ConvertVariableToBinary(record, text, error);
}

CHANNEL_EXPORT BOOL ChnBuildVariableAddress(DWORD unit, VARIABLESTRUCT* base, VARIABLESTRUCT* target, DWORD_PTR,
                                            ChannelErrorRecord* error) {
    AFX_MANAGE_STATE(ModuleState());
    GATE(unit, error);
    return channelUnit->BuildVariableAddress(base, target, error);
}

BOOL ChnForceConnectionState(DWORD unit, HostConnectionRecord* connection, DWORD mode, ChannelErrorRecord* error) {
    GATE_FRAME("ChnForceConnectionState");
    GATE(unit, error);
    // The host's table calls this forcing a state; the unit treats it as setting the connection's
    // mode.
    return channelUnit->SetConnectionMode(connection, mode, error);
}

CHANNEL_EXPORT BOOL ChnChangeLanguage(DWORD* language, ChannelErrorRecord* error) {
    GATE_FRAME("ChnChangeLanguage");
    if (!language) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgInvalidRecord, " ");
        return FALSE;
    }
    // Kept so that a refused language can be written back to the caller and a real change can be
    // told from a repeated one.
    const DWORD old = Languages().CurrentLanguage();
    if (!Languages().SetLanguage(*language)) {
        // Reported before `*language` is put back, because the message names the refused language
        // by its low word.
        SetChannelError(error, kSourceGate, __LINE__, kMsgUnknownLanguage, *language & 0xFFFF);
        *language = old;
        return FALSE;
    }
    // The new language is already current at this point, so a missing unit makes the call fail but
    // does not undo the switch.
    if (!UnitObject()) {
        SetChannelError(error, kSourceGate, __LINE__, kMsgNoUnit, " ");
        return FALSE;
    }
    UnitObject()->ChangeLanguage(language, error);
    // Only the low words are compared, where Windows keeps the language id: 0x10407 and 0x0407
    // count as the same language and the unit names stay.
    if ((*language & 0xFFFF) != (old & 0xFFFF))
        Languages().SetUnitNames();
    return TRUE;
}

// These five report success without doing anything. They take no parameters, so nothing the host
// passes is read and no output of the host is filled.
CHANNEL_EXPORT BOOL ChnGetConnectionPropPage() { return TRUE; }
CHANNEL_EXPORT BOOL ChnGetVariablePropPageCount() { return TRUE; }
CHANNEL_EXPORT BOOL ChnGetVariablePropPage() { return TRUE; }
CHANNEL_EXPORT BOOL ChnGetAddressUnitSize() { return TRUE; }
CHANNEL_EXPORT BOOL ChnChangeByteOrder() { return TRUE; }

// Gives the host the address of each entry point in one table. The host owns the table; it is
// written only after both checks have passed, so a refused call leaves it untouched.
CHANNEL_EXPORT BOOL ChnGetEntryPoints(ChannelEntryPoints* table) {
    AFX_MANAGE_STATE(ModuleState());
    // A library whose start failed is refused here: the host cannot tell a
    // failed start from the loader on this platform.
    if (!table || !LibraryStarted()) {
        DiagWrite(kDiagFatal, "Process Attach: ChnGetEntryPoints returned FALSE. Unable to load channel entry points.");
        return FALSE;
    }
    // The size tells the host which layout of the table this library was built with.
    table->dwSize = sizeof(ChannelEntryPoints);
    table->pfnGetUnitCount = &ChnGetUnitCount;
    table->pfnGetCaps = &ChnGetCaps;
    table->pfnRegisterConnection = &ChnRegisterConnection;
    table->pfnRegisterVariable = &ChnRegisterVariable;
    table->pfnStart = &ChnStart;
    table->pfnUnLoad = &ChnUnLoad;
    table->pfnGetConnectionPropPageCount = &ChnGetConnectionPropPageCount;
    table->pfnGetConnectionPropPage = &ChnGetConnectionPropPage;
    table->pfnEditConnection = &ChnEditConnection;
    table->pfnGetVariablePropPageCount = &ChnGetVariablePropPageCount;
    table->pfnGetVariablePropPage = &ChnGetVariablePropPage;
    table->pfnEditVariable = &ChnEditVariable;
    table->pfnGetAddressUnitSize = &ChnGetAddressUnitSize;
    table->pfnEditProperties = &ChnEditProperties;
    table->pfnStartRead = &ChnStartRead;
    table->pfnStartWrite = &ChnStartWrite;
    table->pfnStopRead = &ChnStopRead;
    table->pfnChangeByteOrder = &ChnChangeByteOrder;
    table->pfnConvertConnectionToString = &ChnConvertConnectionToString;
    table->pfnConvertConnectionToBinary = &ChnConvertConnectionToBinary;
    table->pfnConvertVariableToString = &ChnConvertVariableToString;
    table->pfnConvertVariableToBinary = &ChnConvertVariableToBinary;
    table->pfnChangeLanguage = &ChnChangeLanguage;
    table->pfnBuildVariableAddress = &ChnBuildVariableAddress;
    table->pfnStopReadEx = &ChnStopReadEx;
    table->pfnUnRegisterConnection = &ChnUnRegisterConnection;
    table->pfnUnRegisterVariable = &ChnUnRegisterVariable;
    table->pfnForceConnectionState = &ChnForceConnectionState;
    return TRUE;
}
