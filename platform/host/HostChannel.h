// The channel interface as the host's data manager sees it: the records it
// passes to a channel library and the callbacks it hands over at start.
// Shared by the host (pexol-host) and by every channel library.
//
// The records keep the field order and field types of the host's 32-bit
// layout; their sizes and offsets follow this platform (pointers are 8
// bytes). The host announces the sizes of the two binary records a channel
// fills (VariableBinaryRecord, ConnectionBinaryRecord) and of the entry
// table as sizeof of the records below. Byte-packed records without
// pointers (ChannelUnitCaps, HostMessageRecord) keep their bytes exactly;
// the byte-packed result records stay packed around 8-byte pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/ComTypes.h"

extern "C" {

struct ChannelErrorRecord;
struct ChannelUnitCaps;
struct ChannelStartInfo;
struct HostConnectionRecord;
struct VARIABLESTRUCT;
struct ConnectionBinaryRecord;
struct VariableBinaryRecord;
struct HostReadResult;
struct HostWriteResult;
struct HostWriteValue;
struct ChannelEntryPoints;

// ---- Entry points of a channel library (cdecl, 32-bit BOOL) -------------------------

using PFN_ChnGetEntryPoints = BOOL (*)(ChannelEntryPoints* table);
using PFN_ChnGetUnitCount = BOOL (*)();
using PFN_ChnGetCaps = BOOL (*)(DWORD unit, ChannelUnitCaps* caps, ChannelErrorRecord* error);
using PFN_ChnRegisterConnection = BOOL (*)(DWORD unit, HostConnectionRecord* connection, ChannelErrorRecord* error);
using PFN_ChnUnRegisterConnection = PFN_ChnRegisterConnection;
using PFN_ChnRegisterVariable = BOOL (*)(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list,
                                         DWORD count, ChannelErrorRecord* error);
using PFN_ChnUnRegisterVariable = PFN_ChnRegisterVariable;
using PFN_ChnStart = BOOL (*)(DWORD unit, DWORD mode, ChannelStartInfo* start, ChannelErrorRecord* error);
using PFN_ChnUnLoad = BOOL (*)(DWORD unit, ChannelErrorRecord* error);
using PFN_ChnGetConnectionPropPageCount = BOOL (*)(DWORD unit, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD* count,
                                                   ChannelErrorRecord* error);
using PFN_ChnEditConnection = BOOL (*)(DWORD unit, const char* name, DWORD_PTR a, DWORD_PTR b, BOOL isNew,
                                       ChannelErrorRecord* error);
using PFN_ChnEditVariable = BOOL (*)(DWORD unit, DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error);
using PFN_ChnEditProperties = PFN_ChnEditVariable;
using PFN_ChnStartRead = BOOL (*)(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list, DWORD count,
                                  DWORD cycle, DWORD transactionId, ChannelErrorRecord* error);
using PFN_ChnStartWrite = BOOL (*)(DWORD unit, HostConnectionRecord* connection, VARIABLESTRUCT** list, DWORD count,
                                   HostWriteValue** values, DWORD transactionId, ChannelErrorRecord* error);
using PFN_ChnStopRead = BOOL (*)(DWORD unit, DWORD_PTR a, DWORD_PTR b, ChannelErrorRecord* error);
using PFN_ChnStopReadEx = BOOL (*)(DWORD unit, VARIABLESTRUCT** list, DWORD count, DWORD cycle,
                                   ChannelErrorRecord* error);
using PFN_ChnConvertConnectionToString = BOOL (*)(DWORD unit, char* text, ConnectionBinaryRecord* record,
                                                  ChannelErrorRecord* error);
using PFN_ChnConvertConnectionToBinary = BOOL (*)(DWORD unit, ConnectionBinaryRecord* record, const char* text,
                                                  ChannelErrorRecord* error);
using PFN_ChnConvertVariableToString = BOOL (*)(DWORD unit, char* text, VariableBinaryRecord* record,
                                                ChannelErrorRecord* error);
using PFN_ChnConvertVariableToBinary = BOOL (*)(DWORD unit, VariableBinaryRecord* record, const char* text,
                                                ChannelErrorRecord* error);
using PFN_ChnChangeLanguage = BOOL (*)(DWORD* language, ChannelErrorRecord* error);
using PFN_ChnBuildVariableAddress = BOOL (*)(DWORD unit, VARIABLESTRUCT* base, VARIABLESTRUCT* target, DWORD_PTR unused,
                                             ChannelErrorRecord* error);
using PFN_ChnForceConnectionState = BOOL (*)(DWORD unit, HostConnectionRecord* connection, DWORD mode,
                                             ChannelErrorRecord* error);
// Entries the host never calls with arguments (they answer TRUE).
using PFN_ChnStub = BOOL (*)();

// ---- Host callbacks (cdecl) ----------------------------------------------------------

// state 2 with flags 13: established; state 1: not established, flags the
// reason + 1 (0x20 added while the connection is disabled).
using PFN_ConnectionState = void (*)(HostConnectionRecord* connection, WORD flags, DWORD state);
// Writes the 32-bit item of the asked kind for variable i through out[i]:
// 1 host data type, 2 format conversion configured (low 16 bits non-zero),
// 3 conversion target index, 5 host namespace number.
using PFN_GetVariableInfo = DWORD (*)(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** out, DWORD elementSize,
                                      DWORD* buffer);
// The records and what they point to stay the channel's: the host copies
// what it keeps before returning.
using PFN_FinishDMReadRequest = void (*)(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count);
using PFN_FinishDMReadRequestEx = void (*)(VARIABLESTRUCT** list, HostReadResult** results, DWORD count);
using PFN_FinishDMWriteRequest = void (*)(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count);

// ---- Records -------------------------------------------------------------------------

struct ChannelEntryPoints {
    DWORD dwSize;  // written by the channel: sizeof(ChannelEntryPoints)
    PFN_ChnGetUnitCount pfnGetUnitCount;
    PFN_ChnGetCaps pfnGetCaps;
    PFN_ChnRegisterConnection pfnRegisterConnection;
    PFN_ChnRegisterVariable pfnRegisterVariable;
    PFN_ChnStart pfnStart;
    PFN_ChnUnLoad pfnUnLoad;
    PFN_ChnGetConnectionPropPageCount pfnGetConnectionPropPageCount;
    PFN_ChnStub pfnGetConnectionPropPage;
    PFN_ChnEditConnection pfnEditConnection;
    PFN_ChnStub pfnGetVariablePropPageCount;
    PFN_ChnStub pfnGetVariablePropPage;
    PFN_ChnEditVariable pfnEditVariable;
    PFN_ChnStub pfnGetAddressUnitSize;
    PFN_ChnEditProperties pfnEditProperties;
    PFN_ChnStartRead pfnStartRead;
    PFN_ChnStartWrite pfnStartWrite;
    PFN_ChnStopRead pfnStopRead;
    PFN_ChnStub pfnChangeByteOrder;
    PFN_ChnConvertConnectionToString pfnConvertConnectionToString;
    PFN_ChnConvertConnectionToBinary pfnConvertConnectionToBinary;
    PFN_ChnConvertVariableToString pfnConvertVariableToString;
    PFN_ChnConvertVariableToBinary pfnConvertVariableToBinary;
    PFN_ChnChangeLanguage pfnChangeLanguage;
    PFN_ChnBuildVariableAddress pfnBuildVariableAddress;
    PFN_ChnStopReadEx pfnStopReadEx;
    void* pReserved1[4];  // left as the host set them
    PFN_ChnUnRegisterConnection pfnUnRegisterConnection;
    PFN_ChnUnRegisterVariable pfnUnRegisterVariable;
    void* pReserved2[3];  // left as the host set them
    PFN_ChnForceConnectionState pfnForceConnectionState;
};

#pragma pack(push, 1)
struct ChannelUnitCaps {
    DWORD dwCaps;
    char szUnitName[65];
    DWORD dwBitmapSmall;
    DWORD dwBitmapLarge;
    DWORD dwReserved1;
    DWORD dwBitmapSmall2;
    DWORD dwBitmapLarge2;
    DWORD dwReserved2[3];
};
#pragma pack(pop)
static_assert(sizeof(ChannelUnitCaps) == 101);

inline constexpr size_t kChannelErrorTextSize = 512;
struct ChannelErrorRecord {
    const char* pszSource;  // static text naming the reporting module
    DWORD dwLine;
    DWORD dwReserved[3];
    char szText[kChannelErrorTextSize];
};

struct ChannelStartInfo {
    DWORD dwSize;       // the host's
    DWORD dwValues[7];  // written by the channel: 2048, 256, sizeof(VariableBinaryRecord), 256,
                        // sizeof(ConnectionBinaryRecord), 0, 0
    DWORD dwReserved1;
    PFN_ConnectionState pfnConnectionState;
    PFN_FinishDMReadRequest pfnFinishDMReadRequest;
    PFN_FinishDMWriteRequest pfnFinishDMWriteRequest;
    void* pReserved2[12];
    PFN_GetVariableInfo pfnGetVariableInfo;
    void* pReserved3;
    PFN_FinishDMReadRequestEx pfnFinishDMReadRequestEx;
};

inline constexpr size_t kConnectionNameSize = 34;  // at most 33 characters
inline constexpr WORD kConnectionFlagDisabled = 0x1000;
struct HostConnectionRecord {
    char szName[kConnectionNameSize];
    BYTE reserved1[8];
    WORD wFlags;
    BYTE reserved2[8];
    ConnectionBinaryRecord* pBinary;
};

struct VARIABLESTRUCT {
    char* pszName;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwBits;
    HostConnectionRecord* pConnection;
    VariableBinaryRecord* pBinary;
};

struct ConnectionBinaryRecord {
    BSTR bstrServer;
    BSTR bstrMarker;
    DWORD dwCallTimeout;
    DWORD dwBrowseTimeout;
    DWORD dwConnectionTimeout;
    DWORD dwWriteWithoutIndex;
};

struct VariableBinaryRecord {
    BSTR bstrItem;
    BSTR bstrNumbers;
    BSTR bstrAddress;
    BSTR bstrDimensions;
    DWORD dwM;
    DWORD dwN;
    VARTYPE wAddressKind;
    VARTYPE wValueType;
    DWORD dwLimit;
    DWORD dwHostDataType;
    VARIABLESTRUCT* pVariable;
    DWORD dwClientHandle;
    DWORD dwRaw;
};

#pragma pack(push, 1)
struct HostReadResult {
    void* pValue;
    WORD wStatus;  // 0 converted, 0x400 not
    DWORD dwTransactionId;
    WORD* pQuality;
    double* pTimeStamp;  // OLE Automation date, UTC
};
struct HostWriteResult {
    void* pValue;  // always null
    WORD wStatus;
    DWORD dwTransactionId;
};
struct HostWriteValue {
    DWORD dwOffset;
    DWORD dwBits;
    void* pValue;
};
#pragma pack(pop)

// What the channel writes into VARIABLESTRUCT::dwFlags at registration.
inline constexpr DWORD kVariableInvalid = 0x200000;
inline constexpr DWORD kVariableAccepted = 0x40000000;

// Host data types (the first value of pfnGetVariableInfo).
enum HostDataType : DWORD {
    kHostBool = 1,
    kHostInt8 = 2,
    kHostUInt8 = 3,
    kHostInt16 = 4,
    kHostUInt16 = 5,
    kHostInt32 = 6,
    kHostUInt32 = 7,
    kHostFloat = 8,
    kHostDouble = 9,
    kHostText8 = 10,
    kHostText16 = 11,
    kHostRaw = 12,
    kHostDate = 19,
};

// The largest text ChnConvertConnectionToString or ChnConvertVariableToString
// writes, with its NUL: the host's buffers have this size.
inline constexpr size_t kChannelTextBufferSize = 4096;

// The raw tag of a connection, which carries the alarm telegrams.
inline constexpr char kRawTagAddress[] = "RAW_OPC_CHN";
inline constexpr char kAlarmTagPrefix[] = "$A$";

// A host message of the alarm message library (byte-exact).
#pragma pack(push, 1)
struct HostMessageRecord {
    DWORD dwVersion;
    DWORD dwNumber;
    DWORD dwReserved;
    WORD wTime[8];  // SYSTEMTIME
    double values[10];
    WORD wFlag;
    char szText1[33];
    char szText2[33];
    BYTE tail[442 - 176];
};
#pragma pack(pop)
static_assert(sizeof(HostMessageRecord) == 442);

}  // extern "C"
