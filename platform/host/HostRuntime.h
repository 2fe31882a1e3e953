// The host's data manager as far as a channel library sees it: loads the
// library by path, starts it for runtime, registers the project's
// connections and tags, reads cyclically and once, writes, and shows what
// comes back. One runtime per process (the channel's callbacks carry no
// context).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/host/HostChannel.h"
#include "platform/host/HostScreen.h"
#include "platform/host/HostTelegram.h"
#include "platform/host/Project.h"

namespace host {

enum class OutputMode {
    kLines,  // one line per value, state and write completion
    kTable,  // a live table on a screen front, redrawn at most 10 times a second
    kCount,  // updates per second only
};

class HostRuntime {
public:
    // kTable shows the host's state on `screen` (none: nothing is shown).
    HostRuntime(Project project, std::string library, OutputMode mode, std::FILE* out,
                std::unique_ptr<ScreenFront> screen = nullptr);
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // Runs until RequestStop, then stops the reads and unloads the channel.
    // 0 after a clean stop; 2 when the channel refused a call or could not be
    // loaded (the message is on stderr).
    int Run();
    // May be called from any thread, also before Run.
    void RequestStop();
    // Has Run issue the project's one-time reads and writes once more.
    void RequestRepeat();
    // A command to the host's alarm side ("ack INSTANCE", "update",
    // "unsubscribe", "subscribe", "list"); may be called from any thread.
    void Command(const std::string& line);
    // Alarms that come unacknowledged are acknowledged at once.
    void SetAutoAck(bool on);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Loads the channel library (an absolute path) and fills its entry table;
// std::runtime_error saying what failed (the library is then unloaded).
HMODULE LoadChannelLibrary(const std::string& library, ChannelEntryPoints& table);
// A refused call's message with the source and line the channel gave.
std::string ChannelErrorText(const ChannelErrorRecord& error);

// The lines pexol-host prints of a connection's state, with the reason the
// channel gave when it is not established, and of a write's completion,
// with the reason of its failure (none when empty).
std::string ConnectionStateLine(const std::string& connection, bool established, DWORD state, WORD flags,
                                const std::string& reason);
std::string WriteCompletionLine(const std::string& tag, WORD status, DWORD transaction, const std::string& reason);
// The start of the channel's diagnostics line of a failed write of a tag in
// a transaction, the line whose reason the host shows for that write.
std::string WriteLineStart(const std::string& connection, const std::string& tag, DWORD transaction);
// The start of the channel's diagnostics line of a failed acknowledge of
// the host's request, the line whose reason the host shows beside its
// answer ("... (alarm tag T) failed: <why>").
std::string AcknowledgeLineStart(const std::string& connection, uint32_t request);
// The start of the channel's diagnostics line of a tag's failed read, the
// line whose reason the host shows beside the tag's bad value.
std::string ReadLineStart(const std::string& connection, const std::string& tag);
// Why a connection is down, from its diagnostics counters "Last Error in
// Call" and "Last Error Name": the name when the error was the connection's.
std::string ConnectionReasonOf(const std::string& call, const std::string& name);
// The reason of a channel's diagnostics line "... failed: <reason>"; empty
// when it gives none.
std::string FailureReasonOf(const std::string& line);

// The text shown for a value of the given host data type (bits: its size).
std::string FormatHostValue(uint32_t type, const uint8_t* bytes, uint32_t bits);
// The bytes of a value written as text, for a host data type; false when the
// text is not such a value.
bool ParseHostValue(uint32_t type, const std::string& text, uint32_t bits, std::string& bytes);
// The functions of an alarm telegram (the raw tag's bytes), or why they do
// not read as one. The alarms of an AlarmEvt are named up to
// kAlarmsDescribed, the rest counted: each has a line of its own.
std::string DescribeTelegram(const uint8_t* bytes, size_t size);
std::string DescribeTelegram(const Telegram& telegram);
inline constexpr size_t kAlarmsDescribed = 8;
// The value an alarm tag's line shows: the telegram's first
// kTelegramBytesShown bytes as FormatHostValue writes raw bytes, then how
// many there are in all when there are more.
std::string FormatTelegramBytes(const uint8_t* bytes, size_t size);
inline constexpr size_t kTelegramBytesShown = 256;
// An OLE Automation date as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string FormatOleDate(double date);
// A value's time stamp: as FormatOleDate, or "no time" where the channel
// had none.
std::string FormatTimeStamp(double date);

}  // namespace host
