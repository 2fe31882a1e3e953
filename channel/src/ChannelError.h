// Filling the host's error record with a numbered message of the current
// language.
#pragma once

#include "platform/host/HostChannel.h"

namespace sarvel {

inline constexpr char kSourceGate[] = "src\\OPCUA";
inline constexpr char kSourceUnit[] = "src\\CHNUNIT";
inline constexpr char kSourceConnectionSheet[] = "src\\OpcPropSheet";
inline constexpr char kSourceTagSheet[] = "src\\OpcTagPropSheet";

// Message numbers of the error record.
enum ChannelMessage : UINT {
    kMsgUnitName = 34001,
    kMsgInvalidRecord = 34002,
    kMsgUnitIndex = 34003,
    kMsgNoUnit = 34004,
    kMsgInvalidConnection = 34005,
    kMsgRequestNotServed = 34006,
    kMsgStopReadList = 34007,
    kMsgConversion = 34010,
    kMsgConnectionText = 34011,
    kMsgPropertySheet = 34012,
    kMsgRegisterConnectionStarted = 34013,
    kMsgRegisterVariableStarted = 34014,
    kMsgRuntimeStarted = 34015,
    kMsgConfigurationStarted = 34016,
    kMsgPropPagesStarted = 34017,
    kMsgUnknownLanguage = 34018,
    kMsgNotStarted = 34019,
};

// Nothing while `record` is null or no language is current. The text of
// `id` (at most 127 characters) is formatted with the arguments by the
// Windows rules into at most 511 characters; a missing text leaves the
// record's text as it was.
void SetChannelError(ChannelErrorRecord* record, const char* source, DWORD line, UINT id, ...);

}  // namespace sarvel
