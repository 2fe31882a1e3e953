// The host's libraries a channel calls: the channel diagnostics (Wemble,
// CChnDiagnose) and the alarm message runtime (DakrCli). Both lie in the
// host installation folder (HostLibraryPath) and are loaded by that
// absolute path. The simulated ones record every call, one line each, in
// <platform root>/host/Wemble.log and <platform root>/host/DakrCli.log.
#pragma once

#include <string>

#include "platform/host/HostChannel.h"

// Channel diagnostics: trace flags, formatted lines, per-connection state
// and counters. Made by WembleCreateChnDiagnose and deleted through its
// virtual destructor.
class CChnDiagnose {
public:
    virtual ~CChnDiagnose() = default;
    virtual BOOL CreateUserFlag(DWORD bit, const char* shortName, const char* reserved) = 0;
    // Non-zero when one of the flags is switched on.
    virtual BOOL CompareFlags(DWORD flags) = 0;
    virtual void WriteFormat(DWORD level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual DWORD_PTR CreateConnection(const char* name, DWORD kind) = 0;
    virtual void SetConnectionState(DWORD_PTR connection, DWORD state) = 0;
    virtual void DeleteConnection(DWORD_PTR connection) = 0;
    virtual DWORD_PTR CreateCounter(const char* name, DWORD_PTR connection) = 0;
    virtual void SetCounter(DWORD_PTR counter, int value, DWORD reserved) = 0;
    virtual void SetCounter(DWORD_PTR counter, const char* text, DWORD reserved) = 0;
    virtual void IncrementCounter(DWORD_PTR counter, int step) = 0;
};

extern "C" {
// Wemble
using PFN_WembleCreateChnDiagnose = CChnDiagnose* (*)(const char* channel, const char* reserved);
CChnDiagnose* WembleCreateChnDiagnose(const char* channel, const char* reserved);
// The host's view of the diagnostics: the last text of a connection's
// counter (by the names the channel gave), written into text (size bytes
// with the NUL); FALSE when there is none.
using PFN_WembleCounterText = BOOL (*)(const char* connection, const char* counter, char* text, DWORD size);
BOOL WembleCounterText(const char* connection, const char* counter, char* text, DWORD size);
// The host's view of the diagnostics' lines: the text of the newest line
// written with WriteFormat that holds `part` (of the last 4096 lines),
// written into text (size bytes with the NUL); FALSE when none holds it.
using PFN_WembleLastLine = BOOL (*)(const char* part, char* text, DWORD size);
BOOL WembleLastLine(const char* part, char* text, DWORD size);
// The same, only among the lines written after line *number (lines are
// numbered from 1 as they are written); *number becomes the found line's.
using PFN_WembleLineAfter = BOOL (*)(const char* part, DWORD* number, char* text, DWORD size);
BOOL WembleLineAfter(const char* part, DWORD* number, char* text, DWORD size);

// DakrCli (BOOL results; the handle identifies the message service)
using PFN_DakrStartMsgService = BOOL (*)(DWORD* handle, DWORD reserved1, void* buffer, DWORD mask, DWORD reserved2,
                                         ChannelErrorRecord* error);
using PFN_DakrCreateMsg = BOOL (*)(DWORD handle, HostMessageRecord* message, ChannelErrorRecord* error);
using PFN_DakrStopMsgService = BOOL (*)(DWORD handle, ChannelErrorRecord* error);
BOOL DakrStartMsgService(DWORD* handle, DWORD reserved1, void* buffer, DWORD mask, DWORD reserved2,
                         ChannelErrorRecord* error);
BOOL DakrCreateMsg(DWORD handle, HostMessageRecord* message, ChannelErrorRecord* error);
BOOL DakrStopMsgService(DWORD handle, ChannelErrorRecord* error);
}

// The size of the buffer DakrStartMsgService is given.
inline constexpr size_t kDakrServiceBufferSize = 2945;

namespace host {

// The host installation folder: HKEY_LOCAL_MACHINE\SOFTWARE\Tessaro\Tamzo\Pexol
// value "Path"; empty when the host is not installed.
std::string InstallationFolder();
bool SetInstallationFolder(const std::string& folder);
// "<installation folder>/<name>.so" ("DakrCli", "Wemble"); empty when the
// host is not installed.
std::string HostLibraryPath(const std::string& name);

}  // namespace host

namespace host {

// What an installed host has: the installation folder (the folder of the
// running host program), the project manager and the host's in-process
// servers and interface library registered. Returns the problems met, one
// line each (empty when all went well).
std::string InstallHost(const std::string& programFolder);
// The project manager, the host's in-process servers and its interface
// library of programFolder registered, the installation folder left as it
// is: what the host's callers need where the host itself never ran.
// Returns the problems met, one line each.
std::string RegisterHostServers(const std::string& programFolder);
// Whether the host's project manager is registered in this platform root.
bool HostServersRegistered();
// Loads the in-process server library at path (kept loaded: what it
// registered may still be used) and calls its DllRegisterServer.
bool RegisterServerLibrary(const std::string& path);
// The folder of the running program, without a trailing '/'; empty when
// it cannot be read.
std::string ProgramFolder();

}  // namespace host
