// The channel's diagnostics: the host's CChnDiagnose object for the whole
// process (null before the library start made it and after its end), the
// level words the channel writes with, and the debugger trace.
#pragma once

#include <string>

#include "platform/host/HostLibraries.h"

extern CChnDiagnose* ChannelDiagnostics;

namespace sarvel {

inline constexpr DWORD kDiagProgress = 0x10000000;
inline constexpr DWORD kDiagInfo = 0x14000000;
inline constexpr DWORD kDiagWarning = 0x24000000;
inline constexpr DWORD kDiagError = 0x44000000;
inline constexpr DWORD kDiagFatal = 0x84000000;
inline constexpr DWORD kDiagConnection = 0x0C000000;
inline constexpr DWORD kDiagVariableValue = 0x02000002;
inline constexpr DWORD kDiagVariableError = 0x40000001;

// Formats by the Windows rules and writes one line to the channel
// diagnostics; dropped while there is no diagnostics object.
void DiagWrite(DWORD level, const char* format, ...);
// Writes `text` as it is (never used as a format).
void DiagWriteText(DWORD level, const char* text);
// The line that tells which thread caught an exception, in which source
// and at which line.
void DiagWriteException(const char* source, unsigned line);

// Writes its line to the diagnostics with 0x10000000 when it goes: the exit
// line of an operation with several ways out.
class DiagExitLine {
public:
    explicit DiagExitLine(const char* text) : text_(text) {}
    ~DiagExitLine() { DiagWriteText(kDiagProgress, text_); }
    DiagExitLine(const DiagExitLine&) = delete;
    DiagExitLine& operator=(const DiagExitLine&) = delete;

private:
    const char* text_;
};

// Debugger trace levels.
enum TraceLevel { kTraceCrit = 1, kTraceErr = 2, kTraceWarn = 3, kTraceInfo = 4, kTraceFunc = 5 };
const char* TraceLevelName(int level);
// "[QvUaChn] <time> <level>: <message>" to the debugger output.
void ChannelDebugTrace(int level, const char* format, ...);

// Writes "> name" on entry and "< name" on exit to the debugger trace.
class ChannelTraceScope {
public:
    explicit ChannelTraceScope(const wchar_t* name);
    ~ChannelTraceScope();
    ChannelTraceScope(const ChannelTraceScope&) = delete;
    ChannelTraceScope& operator=(const ChannelTraceScope&) = delete;

private:
    const wchar_t* name_;
};

}  // namespace sarvel

// One diagnostics message (level 0x14000000) with a connection's endpoint;
// the texts are written as they are, never read as a format.
void WriteEndpointDetails(const std::wstring& serverUri, const std::wstring& securityMode,
                          const std::wstring& securityPolicy, const std::wstring& userToken);
