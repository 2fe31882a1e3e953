// The per-variable dumps of the channel diagnostics. Each writes nothing
// unless the diagnostics have one of its flags on; otherwise a heading
// (formatted by the Windows rules) and then one line per variable, all with
// the dump's flags.
#pragma once

#include "platform/host/HostChannel.h"

namespace sarvel {

inline constexpr DWORD kDumpVariableList = 0x1;
inline constexpr DWORD kDumpReadList = 0x2;
inline constexpr DWORD kDumpWrites = 0x4;
inline constexpr DWORD kDumpReadResults = 0x2000002;

// The host variable's flag for a write the host does not wait to see
// acknowledged (set by the registration).
inline constexpr DWORD kVariableNoWriteAck = 0x2000000;

// "  | <name>" per variable.
void DumpVariableList(DWORD flags, VARIABLESTRUCT** list, DWORD count, const char* heading, ...);
// "  | <name>: Status=.. Quality=.. | <value bytes or error>", names padded.
void DumpReadResults(VARIABLESTRUCT** list, HostReadResult** results, DWORD count, const char* heading, ...);
// "  | <name> offset .. length .. = <value bytes> NoWriteAck = 0|1".
void DumpWriteValues(VARIABLESTRUCT** list, HostWriteValue** values, DWORD count, const char* heading, ...);
// "  | <name>: ok" or "ERROR <status>", names padded.
void DumpWriteResults(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count, const char* heading, ...);

}  // namespace sarvel
