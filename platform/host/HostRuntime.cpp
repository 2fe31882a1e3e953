/*
 * Runs a channel library as its host would: it hands the channel records of the project's
 * connections and tags, starts reads and writes, and shows what comes back as lines, a live table
 * or counts. Run drives this on the main thread. The channel answers on its own threads through
 * static callbacks, which reach the one State through g_runtime. Under the mutex they store
 * results and queue work, and Loop does that work with the mutex released, since a call into the
 * channel may call back. Tags are recognized by their record's address, so the arrays stay in
 * place after Build.
 */
#include "platform/host/HostRuntime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/OleDate.h"
#include "platform/host/HostChannel.h"
#include "platform/host/HostAlarms.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/HostScreen.h"
#include "platform/host/HostTelegram.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/Text.h"

namespace host {

namespace {

constexpr WORD kQualityGood = 0xC0;
constexpr DWORD kStateEstablished = 2;

enum class LinkState { kUnknown, kEstablished, kNotEstablished };

// One per project tag, held in one array for the whole run: the records
// the channel is handed point into it, so it never moves.
struct Tag {
    const ProjectTag* tag = nullptr;  // its name is the storage of VARIABLESTRUCT::pszName
    VARIABLESTRUCT record{};
    // The channel's VariableBinaryRecord; `wider` holds it instead when the
    // channel announced a larger record.
    VariableBinaryRecord binary{};
    // Allocated as 64-bit words so that the larger record is aligned for its pointers.
    std::unique_ptr<uint64_t[]> wider;
    uint32_t connection = 0;
    // What came last (guarded by the runtime's mutex).
    bool valued = false;
    WORD quality = 0;
    WORD status = 0;
    // The value already formatted for display; counting mode does not fill it, except for an alarm
    // tag.
    std::string value;
    double time = 0;
    // Why the last value is bad, as the channel named the tag's failed read
    // in the diagnostics; empty when it named none.
    std::string reason;
    double last = 0;  // counting: the last numeric value
    uint64_t updates = 0;
    std::chrono::steady_clock::time_point updated;
    const std::string& name() const { return tag->name; }
};

// What the runtime keeps for one project connection. The channel, the tags' records and
// connectionByRecord hold the address of `record`, so the array of these is sized once, in Build.
struct Connection {
    const ProjectConnection* connection = nullptr;
    HostConnectionRecord record{};
    std::vector<uint8_t> binary;  // the channel's ConnectionBinaryRecord
    // Indexes into State::tags, in the project's order.
    std::vector<size_t> tags;
    LinkState link = LinkState::kUnknown;
    WORD flags = 0;
    std::string reason;                             // why it is down, when the channel said
    bool wasEstablished = false;                    // established once at least
    std::chrono::steady_clock::time_point changed;  // of link; epoch: never reported
    // The channel refused the connection's text: the connection and its
    // tags are left out, the others run.
    bool refused = false;
    // The host's alarm side, where the project subscribes alarms through
    // the connection's alarm tag (its index in the runtime's tags).
    std::unique_ptr<HostAlarms> alarms;
    size_t alarmTag = 0;
    DWORD alarmRoadLine = 0;  // the diagnostics line of the alarm road last shown
};

// Buffers of a write, kept until the channel completes it.
struct PendingWrite {
    // Three layers that point downwards: `pointers` into `values`, and `values` into the texts of
    // `bytes`. Moving the whole struct keeps them valid, because a moved vector takes its storage
    // along; growing one of the vectors afterwards would not.
    std::vector<std::string> bytes;
    std::vector<HostWriteValue> values;
    std::vector<HostWriteValue*> pointers;
    size_t remaining = 0;  // items not completed yet
};

// An export of the host's diagnostics library, or null when it is not
// there; looked up once by each caller.
template <class Function>
Function WembleExport(const char* name) {
    // The library is not freed, so an export that was found stays callable for the rest of the
    // run. Without an installed host the path is empty and the answer is null.
    const std::string path = HostLibraryPath("Wemble");
    HMODULE library = path.empty() ? nullptr : LoadLibraryA(path.c_str());
    return library ? reinterpret_cast<Function>(GetProcAddress(library, name)) : nullptr;
}

// Why a connection is not up, as the channel put it into the host's
// diagnostics (its "Last Error Name" when the error was the connection's);
// empty when it gave none.
std::string ConnectionReason(const std::string& connection) {
    // Looked up at the first call and kept, null included: a library that is missing then is not
    // tried again.
    static const auto counterText = WembleExport<PFN_WembleCounterText>("WembleCounterText");
    char call[64] = {};
    char reason[1024] = {};
    // Both counters have to be there. The name of an error tells nothing about the link until the
    // call it happened in is known.
    if (!counterText || !counterText(connection.c_str(), "Last Error in Call", call, sizeof call) ||
        !counterText(connection.c_str(), "Last Error Name", reason, sizeof reason))
        return "";
    return ConnectionReasonOf(call, reason);
}

// The reason of the channel's latest diagnostics line that begins with
// `part` ("... failed: <why>"); empty when it wrote none. Another request's
// line never stands in for it.
std::string DiagnosedReason(const std::string& part) {
    static const auto lastLine = WembleExport<PFN_WembleLastLine>("WembleLastLine");
    char line[2048] = {};
    if (!lastLine || !lastLine(part.c_str(), line, sizeof line))
        return "";
    // A line that matches but holds no failure text also gives an empty reason.
    return FailureReasonOf(line);
}

// Why a write of a tag failed, as the channel wrote it into the host's
// diagnostics in the line of that write ("Connection PLC1: write of tag W
// in transaction 7 (node ...) failed: <why>").
std::string WriteFailureReason(const std::string& connection, const std::string& tag, DWORD transaction) {
    // The transaction number tells this write from earlier ones of the same tag, whose lines may
    // still be kept.
    return DiagnosedReason(WriteLineStart(connection, tag, transaction));
}

// What the channel's diagnostics newly tell of the connection's alarms
// ("alarms of connection PLC1 were lost: ..."), the line after *seen, which
// becomes its number; empty when there is none.
std::string AlarmRoadNews(const std::string& connection, DWORD& seen) {
    static const auto lineAfter = WembleExport<PFN_WembleLineAfter>("WembleLineAfter");
    char line[2048] = {};
    const std::string part = "alarms of connection " + connection;
    // `seen` goes in as the last line shown and comes back as the line found, so the next call for
    // this connection starts behind it and no news is printed twice.
    if (!lineAfter || !lineAfter(part.c_str(), &seen, line, sizeof line))
        return "";
    return line;
}

// Why a tag's read failed, as the channel wrote it into the host's
// diagnostics ("Connection PLC1: read of tag L (node ...) failed: <why>");
// empty when it wrote none.
std::string ReadFailureReason(const std::string& connection, const std::string& tag) {
    return DiagnosedReason(ReadLineStart(connection, tag));
}

// The bytes 0x0a 0xff give "0a ff". Loop passes telegrams to StartWrite in this form, so the
// output has to remain something ParseHostValue accepts for raw tags.
std::string Hex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Copies instead of casting the pointer, as the channel's buffer may not be aligned for T.
template <class T>
T Load(const uint8_t* bytes) {
    T value{};
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The whole text has to be a number that fits T: "12x", " 12", "+12" and an empty text are
// refused, and so is "300" for an 8-bit type. `value` is to be used only after true.
template <class T>
bool ParseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

// Gives for instance "connection PLC1: not established (state 0, flags 0x0000): timeout". The
// reason is left out of an established line even when one is passed.
std::string ConnectionStateLine(const std::string& connection, bool established, DWORD state, WORD flags,
                                const std::string& reason) {
    char text[96];
    std::snprintf(text, sizeof text, " (state %u, flags 0x%04x)", static_cast<unsigned>(state),
                  static_cast<unsigned>(flags));
    std::string line = "connection " + connection + ": " + (established ? "established" : "not established") + text;
    if (!established && !reason.empty())
        line += ": " + reason;
    return line;
}

// Gives for instance "write W: failed (status 0x0001, transaction 7): timeout". Status 0 is the
// one that counts as done, and then no reason is added.
std::string WriteCompletionLine(const std::string& tag, WORD status, DWORD transaction, const std::string& reason) {
    char text[96];
    std::snprintf(text, sizeof text, " (status 0x%04x, transaction %u)", static_cast<unsigned>(status),
                  static_cast<unsigned>(transaction));
    std::string line = "write " + tag + ": " + (status == 0 ? "done" : "failed") + text;
    if (status != 0 && !reason.empty())
        line += ": " + reason;
    return line;
}

// The text by which the channel's line about a write is searched, so it must match that line
// letter by letter. The closing " (" ends the number: without it transaction 7 would also find the
// line of transaction 70.
std::string WriteLineStart(const std::string& connection, const std::string& tag, DWORD transaction) {
    return "Connection " + connection + ": write of tag " + tag + " in transaction " + std::to_string(transaction) +
           " (";
}

// Finds the line of one acknowledge request; the words after the number keep request 1 from
// matching request 12.
std::string AcknowledgeLineStart(const std::string& connection, uint32_t request) {
    return "Connection " + connection + ": acknowledge request " + std::to_string(request) + " (alarm tag ";
}

// Finds the line of a tag's failed read. The " (" ends the tag name, so that tag L does not match
// a line about tag L2.
std::string ReadLineStart(const std::string& connection, const std::string& tag) {
    return "Connection " + connection + ": read of tag " + tag + " (";
}

// The diagnostics keep one last error per connection, whatever call it came from. Just an error of
// the call "connection" explains why the link is down; for another call the answer is empty.
std::string ConnectionReasonOf(const std::string& call, const std::string& name) {
    return call == "connection" ? name : "";
}

// Cuts out what follows the first ") failed: ", so "... (node 5) failed: timeout" gives "timeout".
// The bracket in the search text closes the one that the line starts above leave open.
std::string FailureReasonOf(const std::string& line) {
    constexpr const char* kFailed = ") failed: ";
    const size_t at = line.find(kFailed);
    return at == std::string::npos ? "" : line.substr(at + std::strlen(kFailed));
}

std::string DescribeTelegram(const uint8_t* bytes, size_t size) {
    Telegram telegram;
    try {
        telegram = DecodeTelegram(bytes, size);
    } catch (const TelegramError& e) {
        // Bytes that do not decode become part of the text, so callers may pass any raw value
        // without catching anything.
        return std::string("not a telegram: ") + e.what();
    }
    return DescribeTelegram(telegram);
}

std::string DescribeTelegram(const Telegram& telegram) {
    std::string text = "telegram";
    for (const TelegramFunction& function : telegram.functions) {
        text += std::string(" ") + TelegramTypeName(static_cast<uint32_t>(function.type));
        if (function.type == TelegramType::kConnectionStateEvt) {
            text += "(state " + std::to_string(function.connectionState) + ")";
        } else if (function.type == TelegramType::kAlarmEvt) {
            text += "(";
            // A telegram can hold many alarms. The first kAlarmsDescribed are spelled out and the
            // rest are given as a number, which bounds the line: with a limit of 3, ten alarms end
            // in "; 7 more".
            const size_t named = std::min(function.alarms.size(), kAlarmsDescribed);
            for (size_t i = 0; i < named; ++i) {
                const TelegramAlarm& alarm = function.alarms[i];
                char numbers[64];
                std::snprintf(numbers, sizeof numbers, " state 0x%x flags 0x%x", alarm.state, alarm.flags);
                text += (i ? "; " : "") + winapi::WideToUtf8(alarm.instance) + numbers;
            }
            if (named < function.alarms.size())
                text += "; " + std::to_string(function.alarms.size() - named) + " more";
            text += ")";
        }
    }
    return text;
}

std::string FormatTelegramBytes(const uint8_t* bytes, size_t size) {
    // FormatHostValue takes its length in bits, hence the factor 8.
    if (size <= kTelegramBytesShown)
        return FormatHostValue(kHostRaw, bytes, static_cast<uint32_t>(size * 8));
    std::string text = FormatHostValue(kHostRaw, bytes, static_cast<uint32_t>(kTelegramBytesShown * 8));
    // The shortened text arrives closed, as "[0a ff]". The bracket is taken off so that " ...]"
    // and the full size can follow: "[0a ff ...] (900 bytes)".
    if (!text.empty() && text.back() == ']')
        text.pop_back();
    return text + " ...] (" + std::to_string(size) + " bytes)";
}

// The message is read up to its field's size, as it may fill the field without a NUL. The source
// and line are added when the channel gave a source: "bad address [parse.cpp:12]".
std::string ChannelErrorText(const ChannelErrorRecord& error) {
    return (error.szText[0] ? std::string(error.szText, strnlen(error.szText, sizeof error.szText))
                            : std::string("(no message)")) +
           (error.pszSource ? " [" + std::string(error.pszSource) + ":" + std::to_string(error.dwLine) + "]" : "");
}

// Loads the channel and fills `table`, or throws with the cause. The caller owns the returned
// module and frees it after its last use of the table, whose functions lie in that module.
HMODULE LoadChannelLibrary(const std::string& library, ChannelEntryPoints& table) {
    HMODULE module = LoadLibraryA(library.c_str());
    if (!module)
        throw std::runtime_error("cannot load channel library " + library +
                                 (library.empty() || library[0] != '/' ? std::string(" (an absolute path is needed)")
                                                                       : ": " + winapi::LoadLibraryErrorText()));
    auto getEntryPoints = reinterpret_cast<PFN_ChnGetEntryPoints>(GetProcAddress(module, "ChnGetEntryPoints"));
    // The faults are collected in one text so that a single place frees the library before
    // throwing. Their order matters: the table's size means something only after the call that
    // fills it has succeeded. The size must match exactly, since another size means another
    // layout.
    std::string fault;
    if (!getEntryPoints)
        fault = "channel library " + library + " has no ChnGetEntryPoints";
    else if (!getEntryPoints(&table))
        fault = "ChnGetEntryPoints refused";
    else if (table.dwSize != sizeof table)
        fault = "ChnGetEntryPoints wrote a table of " + std::to_string(table.dwSize) + " bytes; " +
                std::to_string(sizeof table) + " expected";
    if (!fault.empty()) {
        FreeLibrary(module);
        throw std::runtime_error(fault);
    }
    return module;
}

// Noon on 1 March 2024 gives "2024-03-01T12:00:00.000Z". A date the calendar cannot hold gives a
// text too, so a bad time stamp does not stop a line.
std::string FormatOleDate(double date) {
    com::CalendarTime t{};
    if (!com::OleDateToCalendar(date, t))
        return "(invalid time)";
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

std::string FormatTimeStamp(double date) {
    // The channel's time of no time (FILETIME 0) is the earliest OLE date it
    // gives, just before 1899-12-30: no real time stamp lies there.
    return date > 0 ? FormatOleDate(date) : "no time";
}

namespace {

// The bytes one element of a numeric host type takes; 0 for the others.
size_t ElementBytes(uint32_t type) {
    switch (type) {
        case kHostInt8:
        case kHostUInt8:
            return 1;
        case kHostBool:
        case kHostInt16:
        case kHostUInt16:
            return 2;
        case kHostText8:
        case kHostText16:
        case kHostRaw:
            return 0;
        case kHostDouble:
        case kHostDate:
            return 8;
        // The 32-bit integers and the float, and also type numbers not listed here, which
        // FormatOneValue likewise treats as 32-bit integers.
        default:
            return 4;
    }
}

// Declared ahead because FormatHostValue, which calls it for single values and for elements, comes
// first.
std::string FormatOneValue(uint32_t type, const uint8_t* bytes, size_t size);

}  // namespace

std::string FormatHostValue(uint32_t type, const uint8_t* bytes, uint32_t bits) {
    // Rounded up to whole bytes, so 12 bits take 2.
    const size_t size = (bits + 7) / 8;
    if (!bytes)
        return "(no value)";
    // A tag of many values shows each of them.
    const size_t element = ElementBytes(type);
    // Fewer than two whole elements make a single value. Six bytes of a 16-bit type are three
    // elements and give "[1, 2, 3]"; texts and raw bytes have no element size and go through
    // whole.
    if (!element || size < 2 * element)
        return FormatOneValue(type, bytes, size);
    std::string text = "[";
    // Left-over bytes that do not fill an element are not shown: five bytes of a 16-bit type give
    // two values.
    for (size_t at = 0; at + element <= size; at += element)
        text += (at ? ", " : "") + FormatOneValue(type, bytes + at, element);
    return text + "]";
}

namespace {

std::string FormatOneValue(uint32_t type, const uint8_t* bytes, size_t size) {
    // Guards the fixed-size loads below, so that a value shorter than its type gives "(short
    // value)" and not a read past its end.
    auto need = [&](size_t n) { return size >= n; };
    switch (type) {
        case kHostBool:
            // Any set bit in the first two bytes is true, so both 1 and -1 read as true, and a
            // one-byte value works as well.
            return need(1) ? (bytes[0] || (need(2) && bytes[1]) ? "true" : "false") : "(short value)";
        case kHostInt8:
            return need(1) ? std::to_string(static_cast<int8_t>(bytes[0])) : "(short value)";
        case kHostUInt8:
            return need(1) ? std::to_string(bytes[0]) : "(short value)";
        case kHostInt16:
            return need(2) ? std::to_string(Load<int16_t>(bytes)) : "(short value)";
        case kHostUInt16:
            return need(2) ? std::to_string(Load<uint16_t>(bytes)) : "(short value)";
        case kHostUInt32:
            return need(4) ? std::to_string(Load<uint32_t>(bytes)) : "(short value)";
        case kHostFloat: {
            if (!need(4))
                return "(short value)";
            char text[32];
            // Nine significant digits are enough to get the same float back from the text; the
            // double below needs seventeen.
            std::snprintf(text, sizeof text, "%.9g", Load<float>(bytes));
            return text;
        }
        case kHostDouble: {
            if (!need(8))
                return "(short value)";
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", Load<double>(bytes));
            return text;
        }
        case kHostDate:
            return need(8) ? FormatOleDate(Load<double>(bytes)) : "(short value)";
        case kHostText8: {
            const auto* text = reinterpret_cast<const char*>(bytes);
            return "\"" + std::string(text, strnlen(text, size)) + "\"";
        }
        case kHostText16: {
            std::u16string text;
            // Takes two bytes at a time, the low one first, so 0x41 0x00 is "A". It stops at a NUL
            // unit or at the end, and an odd last byte is ignored.
            for (size_t i = 0; i + 1 < size; i += 2) {
                const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
                if (!unit)
                    break;
                text += unit;
            }
            return "\"" + winapi::Utf16ToUtf8(text) + "\"";
        }
        case kHostRaw:
            return "[" + Hex(bytes, size) + "]";
        default:
            return need(4) ? std::to_string(Load<int32_t>(bytes)) : "(short value)";
    }
}

}  // namespace

// Turns a person's or the project's text into the bytes of a host type. `bytes` starts as zeros of
// the tag's full size, so a shorter text is padded and ends in a NUL. False means the text is no
// value of the type or does not fit; `bytes` is then not to be used.
bool ParseHostValue(uint32_t type, const std::string& text, uint32_t bits, std::string& bytes) {
    const size_t size = (bits + 7) / 8;
    bytes.assign(size, '\0');
    auto store = [&](const auto& value) {
        // A value wider than the tag is refused and not cut: a 32-bit number does not go into 16
        // bits. In a wider tag it fills the first bytes and the rest stay zero.
        if (sizeof value > size)
            return false;
        std::memcpy(bytes.data(), &value, sizeof value);
        return true;
    };
    switch (type) {
        case kHostBool: {
            if (text != "true" && text != "false" && text != "1" && text != "0")
                return false;
            // True is stored with every bit set, 0xFFFF in a tag of two bytes or more and 0xFF in
            // a smaller one.
            const int16_t value = (text == "true" || text == "1") ? -1 : 0;
            return size >= 2 ? store(value) : store(static_cast<int8_t>(value));
        }
        case kHostInt8: {
            int8_t v;
            return ParseNumber(text, v) && store(v);
        }
        case kHostUInt8: {
            uint8_t v;
            return ParseNumber(text, v) && store(v);
        }
        case kHostInt16: {
            int16_t v;
            return ParseNumber(text, v) && store(v);
        }
        case kHostUInt16: {
            uint16_t v;
            return ParseNumber(text, v) && store(v);
        }
        case kHostUInt32: {
            uint32_t v;
            return ParseNumber(text, v) && store(v);
        }
        case kHostFloat: {
            float v;
            return ParseNumber(text, v) && store(v);
        }
        case kHostDouble: {
            double v;
            return ParseNumber(text, v) && store(v);
        }
        case kHostDate: {
            double date = 0;
            return com::TextToOleDate(winapi::Utf8ToWide(text), date) && store(date);
        }
        case kHostText8:
            // Room for the NUL is required, so "abc" needs a tag of at least 4 bytes.
            if (text.size() + 1 > size)
                return false;
            text.copy(bytes.data(), text.size());
            return true;
        case kHostText16: {
            const std::u16string utf16 = winapi::Utf8ToUtf16(text);
            // The same rule in units of two bytes: "abc" needs 8. The count is made after the
            // conversion, because a character outside the basic plane takes two units.
            if ((utf16.size() + 1) * 2 > size)
                return false;
            for (size_t i = 0; i < utf16.size(); ++i) {
                // Written low byte first, the order in which FormatOneValue reads it back.
                bytes[2 * i] = static_cast<char>(utf16[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
            }
            return true;
        }
        case kHostRaw: {
            // Hex bytes, blanks between them allowed; the value is as long as given.
            std::string raw;
            std::string digits;
            // "01 ff" and "01ff" give the same two bytes. Blanks are dropped before pairing, so
            // they need not fall between bytes.
            for (char c : text) {
                if (c == ' ')
                    continue;
                if (!std::isxdigit(static_cast<unsigned char>(c)))
                    return false;
                digits += c;
            }
            if (digits.size() % 2)
                return false;
            for (size_t i = 0; i < digits.size(); i += 2)
                raw += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
            // Replaces the zero-filled buffer, so a raw value may be shorter or longer than the
            // tag's bits. StartWrite therefore takes the length of raw values from here.
            bytes = raw;
            return true;
        }
        default: {
            int32_t v;
            return ParseNumber(text, v) && store(v);
        }
    }
}

// Everything a run holds. The mutex guards what the callbacks and the main thread share; it is not
// recursive, so a method that locks it must not be called with it held. Records and project data
// are set up by Build and Register before the first read starts.
struct HostRuntime::State {
    Project project;
    std::string library;
    OutputMode mode;
    // Borrowed from the caller: it is written and flushed here but not closed.
    std::FILE* out;
    // May be null; the table is then not drawn and no command comes from it.
    std::unique_ptr<ScreenFront> screen;
    std::string notice;  // the last line, shown on the screen

    HMODULE module = nullptr;
    ChannelEntryPoints table{};
    // Set once ChnStart has succeeded, which is when ChnUnLoad is owed.
    bool started = false;
    std::vector<Connection> connections;
    std::vector<Tag> tags;
    // Finds the connection for the record pointer a state callback brings; filled in Build.
    std::unordered_map<const HostConnectionRecord*, size_t> connectionByRecord;

    // The tag whose record the channel handed back: the records lie in
    // `tags`, so the place of the pointer names it. kNoTag for a record
    // that is none of ours.
    static constexpr size_t kNoTag = static_cast<size_t>(-1);
    size_t TagIndex(const VARIABLESTRUCT* record) const {
        if (tags.empty() || !record)
            return kNoTag;
        // Works on addresses as numbers, since ordering pointers into different objects has no
        // defined result. With a Tag of 400 bytes, a record 1200 bytes behind the first is tag 3,
        // while one 1210 bytes behind leaves a remainder and is none of ours.
        const auto first = reinterpret_cast<uintptr_t>(&tags.front().record);
        const auto at = reinterpret_cast<uintptr_t>(record);
        if (at < first || (at - first) % sizeof(Tag) != 0)
            return kNoTag;
        const size_t index = (at - first) / sizeof(Tag);
        // The bound refuses addresses behind the last tag before that element is touched.
        return index < tags.size() && &tags[index].record == record ? index : kNoTag;
    }

    std::mutex mutex;
    // Signalled when there is work for Loop: a stop, a repeat, a command, a telegram or a link
    // that came up.
    std::condition_variable wake;
    bool stop = false;
    bool repeat = false;
    // Connections established again, and whether their one-time reads go
    // again too (back after a loss).
    std::deque<std::pair<size_t, bool>> reissue;
    // Keyed by transaction, which is how OnWrite finds the entry of a completion.
    std::map<DWORD, PendingWrite> writes;
    // Shared by reads and writes. It starts at 1, so StartWrite can answer 0 for a write that was
    // not made.
    DWORD nextTransaction = 1;
    uint64_t updates = 0;
    // Handed to each HostAlarms when Build creates it; a later change does not reach them.
    bool autoAck = false;
    std::deque<std::pair<size_t, std::vector<uint8_t>>> telegrams;  // to send: connection, bytes
    std::deque<std::string> commands;                               // from standard input
    uint64_t disordered = 0;                                        // counting: values that did not rise
    uint64_t bad = 0;  // counting: updates with a quality other than good or without a value

    // ---- Output (under the mutex) ----------------------------------------------------

    // A callback that prints many lines (a telegram of many alarms) flushes
    // them together: a write per line cost the host more than its list.
    void Print(const std::string& line, bool flush = true) {
        // In the table the line replaces the notice, so the newest one is seen. In counting mode
        // it is dropped.
        if (mode == OutputMode::kTable)
            notice = line;
        if (mode != OutputMode::kLines)
            return;
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
        if (flush)
            std::fflush(out);
    }
    // Values are the table's rows, never its notice.
    void PrintValue(const Tag& t, bool flush = true) {
        if (mode == OutputMode::kLines)
            Print(TagLine(t), flush);
    }
    // A tag's connection not established shows the tag bad, whatever came last.
    std::string TagLine(const Tag& t) const {
        const Connection& c = connections[t.connection];
        std::string line = c.connection->name + "." + t.name() + " = " + (t.valued ? t.value : "(no value yet)");
        char quality[64];
        // The link decides first: when it is down the last value is still shown, but its quality
        // number is replaced, because it describes a time when the link was up.
        if (c.link != LinkState::kEstablished) {
            std::snprintf(quality, sizeof quality, " quality=bad (connection not established)");
        } else {
            // With the live table's words: a person reads why a value is bad.
            std::snprintf(quality, sizeof quality, " quality=0x%04x %s", t.quality, QualityWord(t.quality).c_str());
        }
        line += quality;
        if (t.valued)
            line += " time=" + FormatTimeStamp(t.time);
        // Shown just when not 0, which keeps the usual line short.
        if (t.status) {
            char status[32];
            std::snprintf(status, sizeof status, " status=0x%04x", t.status);
            line += status;
        }
        if (c.link == LinkState::kEstablished && !t.reason.empty())
            line += ": " + t.reason;
        return line;
    }
    // Counting charges the host nothing but the count: no value is formatted.
    // A numeric value that does not rise against the tag's last one is
    // counted as out of order (sources that count up show a lost order so).
    // Updates without a good value are counted apart: the channel made them
    // (a server gone silent shows its tags bad), no server sent them.
    void CountValue(Tag& t, const HostReadResult& r) {
        ++t.updates;
        // A missing quality passes as good. A given one must equal 0xC0 exactly, so a good quality
        // with further bits set counts as bad here.
        if (r.wStatus != 0 || !r.pValue || (r.pQuality && *r.pQuality != kQualityGood)) {
            ++bad;
            return;
        }
        // The order check is for single doubles; other types are counted and not compared.
        if (t.tag->IsRaw() || t.record.dwBits < 64 || t.tag->type != kHostDouble)
            return;
        const double value = host::Load<double>(static_cast<const uint8_t*>(r.pValue));
        // Written as "not greater" so that an equal value and a NaN count too. The first value has
        // nothing to be compared with.
        if (t.valued && !(value > t.last))
            ++disordered;
        t.valued = true;
        // Follows the newest value even after a drop: 5, 3, 4 counts one disorder, for the 3,
        // since 4 is above 3 again.
        t.last = value;
    }

    // ---- Callbacks (the channel's threads) -------------------------------------------

    void OnConnectionState(HostConnectionRecord* record, WORD flags, DWORD state) {
        std::lock_guard lock(mutex);
        // The record is recognized by its address alone and not read, so a foreign pointer does no
        // more than print a line.
        auto it = connectionByRecord.find(record);
        if (it == connectionByRecord.end()) {
            Print("connection state for an unknown connection record");
            return;
        }
        Connection& c = connections[it->second];
        const LinkState before = c.link;
        // State 2 is the one that means up; any other number is treated as down.
        c.link = state == kStateEstablished ? LinkState::kEstablished : LinkState::kNotEstablished;
        c.flags = flags;
        c.changed = std::chrono::steady_clock::now();
        // Asked at once, while the diagnostics still hold the error that belongs to this change,
        // and emptied when the link is up so that an old cause is not shown later.
        c.reason = c.link != LinkState::kEstablished ? ConnectionReason(c.connection->name) : "";
        Print(ConnectionStateLine(c.connection->name, c.link == LinkState::kEstablished, state, flags, c.reason));
        // The link is stored already, so these lines show the tags as bad. Tags without a value
        // yet are left out.
        if (c.link == LinkState::kNotEstablished) {
            for (size_t index : c.tags)
                if (tags[index].valued)
                    PrintValue(tags[index]);
        }
        // Also at the first report: reads started before the link was up
        // failed. Back after a loss, every tag reads again, one-time ones too.
        if (before != LinkState::kEstablished && c.link == LinkState::kEstablished) {
            // Queued for Loop and not started here, because StartReads takes the mutex this thread
            // holds. The flag is still false at the first report, so just the cyclic reads start
            // again; from the second time on it is true and one-time reads are repeated as well.
            reissue.push_back({it->second, c.wasEstablished});
            c.wasEstablished = true;
            wake.notify_all();
        }
        // A repeated report of the same state is printed but does not reach the alarm side.
        if (c.alarms && before != c.link)
            Alarms(it->second, c.alarms->LinkChanged(c.link == LinkState::kEstablished));
    }

    DWORD OnGetVariableInfo(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** outs, DWORD elementSize) {
        // The answers are written as DWORDs, so a caller with another element size gets 0 and
        // nothing is written. No lock is taken here, which is fine as long as this reads just the
        // project's fixed data.
        if (!list || !outs || elementSize != sizeof(DWORD))
            return 0;
        for (DWORD i = 0; i < count; ++i) {
            const size_t index = TagIndex(list[i]);
            // An unknown record or a missing slot is passed over. Its answer stays as the channel
            // left it, and the call still returns 1.
            if (index == kNoTag || !outs[i])
                continue;
            const ProjectTag& t = *tags[index].tag;
            switch (kind) {
                case 1:
                    *outs[i] = t.type;
                    break;
                // Asks whether the tag has a conversion; kind 3 asks which one. The two are
                // separate because a missing conversion and conversion 0 both answer 0 there.
                case 2:
                    *outs[i] = t.conversion ? 1 : 0;
                    break;
                case 3:
                    *outs[i] = t.conversion.value_or(0);
                    break;
                case 5:
                    *outs[i] = t.ns;
                    break;
                default:
                    *outs[i] = 0;
                    break;
            }
        }
        return 1;
    }

    void OnRead(VARIABLESTRUCT** list, HostReadResult** results, DWORD count) {
        std::lock_guard lock(mutex);
        for (DWORD i = 0; i < count; ++i) {
            // Entries that lack a record or a result are skipped one by one, so the rest of the
            // batch still counts.
            if (!list || !results || !list[i] || !results[i])
                continue;
            const size_t index = TagIndex(list[i]);
            if (index == kNoTag)
                continue;
            Tag& t = tags[index];
            const HostReadResult& r = *results[i];
            ++updates;
            Connection& c = connections[t.connection];
            const bool alarmTag = c.alarms && c.alarmTag == index;
            // Counting leaves the alarm side its telegrams.
            if (mode == OutputMode::kCount && !alarmTag) {
                // Leaves before anything is formatted or stored, so counting does not disturb the
                // rate it measures.
                CountValue(t, r);
                continue;
            }
            // Set for a failed read too: it says that something came, not that it was good.
            t.valued = true;
            t.status = r.wStatus;
            const auto* bytes = static_cast<const uint8_t*>(r.pValue);
            // The size comes from the tag's record, since the result brings just a pointer to the
            // value.
            const size_t size = (t.record.dwBits + 7) / 8;
            // An alarm telegram is decoded once, for its line and for the
            // alarm list.
            std::optional<Telegram> telegram;
            if (r.wStatus == 0 && bytes && alarmTag) {
                try {
                    telegram = DecodeTelegram(bytes, size);
                } catch (const TelegramError&) {
                    // Described and refused below, as any other.
                }
            }
            if (r.wStatus != 0)
                t.value = "(not converted)";
            else if (telegram)
                t.value = FormatTelegramBytes(bytes, size) + " " + DescribeTelegram(*telegram);
            else
                t.value = FormatHostValue(t.tag->type, bytes, t.record.dwBits);
            // Other raw tags get a description as well. For an alarm tag this is reached when
            // decoding failed, and the text then says why.
            if (r.wStatus == 0 && t.tag->IsRaw() && bytes && !telegram)
                t.value += " " + DescribeTelegram(bytes, size);
            // A missing quality counts as 0, which is bad; counting mode, in contrast, lets it
            // pass.
            t.quality = r.pQuality ? *r.pQuality : 0;
            t.time = r.pTimeStamp ? *r.pTimeStamp : 0;
            // A tag that fails alone says why, as a down connection's
            // tags do: the channel named the server's status in its line.
            const bool bad = r.wStatus != 0 || (t.quality & 0xC0) == 0;
            // Bad means a status, or a quality whose bits 0x80 and 0x40 are both clear: 0x08 looks
            // for a reason and 0x40 does not. With the link down the connection's own reason
            // speaks instead.
            t.reason = bad && mode != OutputMode::kCount && c.link == LinkState::kEstablished
                           ? ReadFailureReason(c.connection->name, t.name())
                           : "";
            ++t.updates;
            t.updated = std::chrono::steady_clock::now();
            // Not flushed here; the end of the batch flushes once for all its lines.
            PrintValue(t, false);
            // The channel tells a failure of the alarm road in its
            // diagnostics before it hands over the telegram that bore it.
            if (alarmTag) {
                const std::string news = AlarmRoadNews(c.connection->name, c.alarmRoadLine);
                if (!news.empty())
                    Print("alarm " + c.connection->name + ": " + news, false);
            }
            // A telegram that did not decode goes on as raw bytes, so the alarm side learns of it
            // and can answer. Reads with a status or without a value do not reach it.
            if (r.wStatus == 0 && bytes && alarmTag)
                Alarms(t.connection, telegram ? c.alarms->Received(*telegram) : c.alarms->Received(bytes, size), false);
        }
        if (mode == OutputMode::kLines)
            std::fflush(out);
    }

    // What the alarm side asked: its lines printed, its telegrams sent by
    // the main thread (under the mutex).
    void Alarms(size_t connection, HostAlarms::Output output, bool flush = true) {
        for (const std::string& line : output.lines)
            Print(line, false);
        if (flush && mode == OutputMode::kLines && !output.lines.empty())
            std::fflush(out);
        // The bytes are queued because sending means StartWrite, which takes the mutex held here
        // and calls into the channel.
        for (auto& bytes : output.sends)
            telegrams.emplace_back(connection, std::move(bytes));
        if (!output.sends.empty())
            wake.notify_all();
    }

    // A person's command to the alarm side of every connection that has
    // one ("ack" goes to the connection whose list holds the row).
    void AlarmCommand(const std::string& line) {
        std::vector<size_t> targets;
        for (size_t i = 0; i < connections.size(); ++i)
            if (connections[i].alarms && !connections[i].refused)
                targets.push_back(i);
        if (targets.empty()) {
            Print("alarm: no connection has an alarm subscription");
            return;
        }
        // Blanks in front are allowed, and "ack " needs its blank: "  ack X" is an
        // acknowledgement, while "ack" alone goes out as an ordinary command.
        const bool ack = line.find_first_not_of(" \t") != std::string::npos &&
                         line.compare(line.find_first_not_of(" \t"), 4, "ack ") == 0;
        std::string refusal;
        // An "ack" tries one connection after the other until one accepts it. Any other command
        // goes to every target and stops at the first refusal, as the text would be refused by the
        // next one too.
        for (size_t i : targets) {
            try {
                Alarms(i, connections[i].alarms->Command(line));
                if (ack)
                    return;
            } catch (const std::invalid_argument& e) {
                refusal = e.what();
                if (!ack)
                    break;
            }
        }
        // For an "ack" this is reached just when every connection refused it, and the last refusal
        // is the one shown.
        if (!refusal.empty())
            Print("alarm: " + refusal);
    }

    void OnWrite(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count) {
        std::lock_guard lock(mutex);
        for (DWORD i = 0; i < count; ++i) {
            if (!list || !results || !list[i] || !results[i])
                continue;
            // A record that is not ours is still reported and still counts towards its
            // transaction, which is found by number and not by tag.
            const size_t index = TagIndex(list[i]);
            const std::string name = index == kNoTag ? "(unknown tag)" : tags[index].name();
            // Fields of the packed record are copied out, never bound to.
            const WORD status = results[i]->wStatus;
            const DWORD transaction = results[i]->dwTransactionId;
            // The reason the channel gave, as its diagnostics line has it.
            const std::string reason =
                status != 0 && index != kNoTag
                    ? WriteFailureReason(connections[tags[index].connection].connection->name, name, transaction)
                    : "";
            Print(WriteCompletionLine(name, status, transaction, reason));
            // The value buffers of a write live until its last item completed.
            auto pending = writes.find(transaction);
            // A write of three tags may complete in calls of two and one: 3 goes to 1 and then to
            // 0, and with 0 the buffers the channel was given are freed. They must not go earlier,
            // as the channel may still read them.
            if (pending != writes.end() && --pending->second.remaining == 0)
                writes.erase(pending);
        }
    }

    // ---- Driving the channel (main thread) -------------------------------------------

    static std::string ErrorText(const ChannelErrorRecord& error) { return ChannelErrorText(error); }
    // Makes one exception of a failed channel call, naming the call, its object and the channel's
    // message. From Register, StartReads or StopReads it ends the run; commands and telegrams
    // catch it and print it.
    [[noreturn]] void Refused(const char* call, const std::string& what, const ChannelErrorRecord& error) {
        throw std::runtime_error(std::string(call) + " refused" + (what.empty() ? "" : " for " + what) + ": " +
                                 ErrorText(error));
    }

    template <class F>
    F Entry(F entry, const char* name) {
        // Checked where an entry is used and not when the table is loaded, so a channel that lacks
        // an entry fails just when that entry is needed.
        if (!entry)
            throw std::runtime_error(std::string("the channel's entry table lacks ") + name);
        return entry;
    }

    // Brings the channel up for its unit 0. It has to run before Build, because the channel
    // announces the sizes of its binary records during ChnStart.
    void Load() {
        module = LoadChannelLibrary(library, table);
        const BOOL units = Entry(table.pfnGetUnitCount, "ChnGetUnitCount")();
        if (units < 1)
            throw std::runtime_error("the channel has no unit");
        ChannelErrorRecord error{};
        ChannelUnitCaps caps{};
        if (!Entry(table.pfnGetCaps, "ChnGetCaps")(0, &caps, &error))
            Refused("ChnGetCaps", "", error);
        ChannelStartInfo start{};
        // Set before the call, so the channel can tell which layout of the structure it is given.
        start.dwSize = sizeof start;
        start.pfnConnectionState = &ConnectionStateCallback;
        start.pfnFinishDMReadRequest = &WriteCallback;
        start.pfnFinishDMWriteRequest = &WriteCallback;
        start.pfnGetVariableInfo = &GetVariableInfoCallback;
        start.pfnFinishDMReadRequestEx = &ReadCallback;
        if (!Entry(table.pfnStart, "ChnStart")(0, 1, &start, &error))
            Refused("ChnStart", "", error);
        // Not before ChnStart has succeeded: a failure above must not lead to ChnUnLoad.
        started = true;
        // The sizes the channel announced for its binary records.
        connectionSize = std::max<size_t>(start.dwValues[4], sizeof(ConnectionBinaryRecord));
        // The larger of the two sizes is taken, so a channel that announces 0 or less than our own
        // structure still gets a whole one.
        variableSize = std::max<size_t>(start.dwValues[2], sizeof(VariableBinaryRecord));
    }
    size_t connectionSize = sizeof(ConnectionBinaryRecord);
    size_t variableSize = sizeof(VariableBinaryRecord);

    void Build() {
        // Sized in one step, because the addresses of the elements are handed out from here on;
        // adding an element later could move them all.
        connections.resize(project.connections.size());
        for (size_t i = 0; i < project.connections.size(); ++i) {
            Connection& c = connections[i];
            c.connection = &project.connections[i];
            // A longer name is cut. The record starts out zeroed and the last byte is left alone,
            // so the name ends in a NUL.
            c.connection->name.copy(c.record.szName, kConnectionNameSize - 1);
            c.binary.assign(connectionSize, 0);
            c.record.pBinary = reinterpret_cast<ConnectionBinaryRecord*>(c.binary.data());
            if (!c.connection->enabled)
                c.record.wFlags |= kConnectionFlagDisabled;
            connectionByRecord[&c.record] = i;
        }
        // Sized once, like the connections: TagIndex relies on the records lying at equal
        // distances in this one block.
        tags.resize(project.tags.size());
        for (size_t i = 0; i < project.tags.size(); ++i) {
            Tag& t = tags[i];
            t.tag = &project.tags[i];
            for (size_t c = 0; c < connections.size(); ++c)
                if (connections[c].connection->name == t.tag->connection)
                    t.connection = static_cast<uint32_t>(c);
            connections[t.connection].tags.push_back(i);
            VariableBinaryRecord* binary = &t.binary;
            if (variableSize > sizeof t.binary) {
                // Rounded up to whole 64-bit words and zeroed: 20 bytes take 3 words, or 24 bytes.
                t.wider = std::make_unique<uint64_t[]>((variableSize + sizeof(uint64_t) - 1) / sizeof(uint64_t));
                binary = reinterpret_cast<VariableBinaryRecord*>(t.wider.get());
            }
            // The channel only reads the name; the project outlives the records.
            t.record.pszName = const_cast<char*>(t.tag->name.c_str());
            t.record.dwBits = t.tag->bits;
            // The bits rounded up to bytes; OnRead computes the same number when it reads a value.
            t.record.dwDataSize = (t.tag->bits + 7) / 8;
            t.record.pConnection = &connections[t.connection].record;
            t.record.pBinary = binary;
        }
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            std::vector<ProjectAlarmSubscription> subscriptions;
            // Gathers the subscriptions by connection name. A connection without one gets no alarm
            // side, and `alarms` stays null.
            for (const ProjectAlarmSubscription& a : project.alarms)
                if (a.connection == c.connection->name)
                    subscriptions.push_back(a);
            if (subscriptions.empty())
                continue;
            // The raw tag of the connection carries its alarms; with several, the last one is
            // taken.
            for (size_t index : c.tags)
                if (tags[index].tag->IsRaw())
                    c.alarmTag = index;
            c.alarms = std::make_unique<HostAlarms>(c.connection->name, std::move(subscriptions), autoAck);
            // The name is captured by value, so the function does not depend on this loop's
            // variables. The alarm side calls it to learn why an acknowledgement failed.
            c.alarms->acknowledgeFailure = [name = c.connection->name](uint32_t request) {
                return DiagnosedReason(AcknowledgeLineStart(name, request));
            };
        }
    }

    // Makes every connection known to the channel first and then the tags of each. Texts the
    // channel cannot read put out one connection or one tag, while a refused registration ends the
    // run.
    void Register() {
        ChannelErrorRecord error{};
        for (Connection& c : connections) {
            if (!Entry(table.pfnConvertConnectionToBinary, "ChnConvertConnectionToBinary")(
                    0, c.record.pBinary, c.connection->text.c_str(), &error)) {
                // One connection's bad text stops that connection only.
                c.refused = true;
                const std::string why = "connection " + c.connection->name +
                                        ": not started: the channel refused its text: " + ErrorText(error);
                std::fprintf(stderr, "pexol-host: %s\n", why.c_str());
                // The mutex is taken for the line alone; calls into the channel are made without
                // it, since callbacks may come while they run.
                std::lock_guard lock(mutex);
                Print(why);
                continue;
            }
            if (!Entry(table.pfnRegisterConnection, "ChnRegisterConnection")(0, &c.record, &error))
                Refused("ChnRegisterConnection", "connection " + c.connection->name, error);
            // A disabled connection is registered like the others and then set to state 0, so that
            // it stays down.
            if (!c.connection->enabled &&
                !Entry(table.pfnForceConnectionState, "ChnForceConnectionState")(0, &c.record, 0, &error))
                Refused("ChnForceConnectionState", "connection " + c.connection->name, error);
        }
        for (Connection& c : connections) {
            if (c.refused)
                continue;
            std::vector<VARIABLESTRUCT*> list;
            // The tag of each registered record, in the list's order: the
            // refused ones are named by it, not by a search of every tag.
            std::vector<size_t> listed;
            for (size_t index : c.tags) {
                Tag& t = tags[index];
                // As the host does with a tag whose address its channel
                // refuses: that tag is invalid and named, the others run.
                if (!Entry(table.pfnConvertVariableToBinary, "ChnConvertVariableToBinary")(
                        0, t.record.pBinary, t.tag->address.c_str(), &error)) {
                    // The mark that keeps the tag out of later requests: StartReads, StartWrite,
                    // ReadOnce and StopReads all test it.
                    t.record.dwFlags |= kVariableInvalid;
                    const std::string why = "tag " + c.connection->name + "." + t.name() +
                                            ": not started: the channel refused its address: " + ErrorText(error);
                    std::fprintf(stderr, "pexol-host: %s\n", why.c_str());
                    std::lock_guard lock(mutex);
                    Print(why);
                    continue;
                }
                list.push_back(&t.record);
                listed.push_back(index);
            }
            // Nothing is registered for a connection whose tags were all refused.
            if (list.empty())
                continue;
            if (!Entry(table.pfnRegisterVariable, "ChnRegisterVariable")(0, &c.record, list.data(),
                                                                         static_cast<DWORD>(list.size()), &error))
                Refused("ChnRegisterVariable", "connection " + c.connection->name, error);
            std::lock_guard lock(mutex);
            // The channel may also set the mark itself while registering. `listed` holds tags that
            // had none before the call, so a mark seen now is new, and the tag has not been named
            // yet.
            for (size_t index : listed)
                if (tags[index].record.dwFlags & kVariableInvalid)
                    Print("tag " + c.connection->name + "." + tags[index].name() + ": the channel refused its address");
        }
    }

    // Reads of one connection: one request per cycle (0: a single read).
    void StartReads(size_t connection, bool oneTime, bool cyclic = true) {
        Connection& c = connections[connection];
        if (c.refused)
            return;
        // One request per cycle: tags with cycles 0, 500, 500 and 1000 make three requests, the
        // second with two tags.
        std::map<DWORD, std::vector<VARIABLESTRUCT*>> byCycle;
        for (size_t index : c.tags) {
            const Tag& t = tags[index];
            if (t.record.dwFlags & kVariableInvalid)
                continue;
            // The two flags choose the half to start. Run starts both, a repeat just the one-time
            // reads, and a link that comes up for the first time just the cyclic ones.
            if ((t.tag->cycle == 0 && !oneTime) || (t.tag->cycle != 0 && !cyclic))
                continue;
            byCycle[t.tag->cycle].push_back(&tags[index].record);
        }
        ChannelErrorRecord error{};
        for (auto& [cycle, list] : byCycle) {
            DWORD transaction = 0;
            {
                // Held for the number alone, because the channel may deliver the first values on
                // another thread before ChnStartRead returns.
                std::lock_guard lock(mutex);
                transaction = nextTransaction++;
            }
            if (!Entry(table.pfnStartRead, "ChnStartRead")(0, &c.record, list.data(), static_cast<DWORD>(list.size()),
                                                           cycle, transaction, &error))
                Refused("ChnStartRead", "connection " + c.connection->name, error);
        }
    }

    // The project's writes of one connection.
    void StartWrites(size_t connection) {
        std::vector<std::pair<size_t, std::string>> items;
        for (size_t index : connections[connection].tags)
            if (tags[index].tag->write)
                items.emplace_back(index, *tags[index].tag->write);
        // With no tag to write the list is empty, and StartWrite then returns without calling the
        // channel.
        StartWrite(connection, items);
    }
    // Writes of tags of one connection, each given by its index and its value
    // as text; throws for a text that is not a value of its tag's type.
    // Answers the write's transaction (0: nothing was written).
    DWORD StartWrite(size_t connection, const std::vector<std::pair<size_t, std::string>>& items) {
        // Must be called without the mutex. It turns the texts into bytes, files the buffers under
        // a new transaction and then calls the channel.
        Connection& c = connections[connection];
        if (c.refused)
            return 0;
        std::vector<VARIABLESTRUCT*> list;
        DWORD transaction = 0;
        HostWriteValue** pointers = nullptr;
        {
            std::lock_guard lock(mutex);
            PendingWrite pending;
            for (const auto& [index, text] : items) {
                const Tag& t = tags[index];
                // Skipped before its text is parsed, so `list` and `pending.bytes` keep the same
                // order and length, which the loop below relies on.
                if (t.record.dwFlags & kVariableInvalid)
                    continue;
                std::string bytes;
                // Thrown before anything is filed, so one wrong text stops the whole write and
                // leaves nothing waiting.
                if (!ParseHostValue(t.tag->type, text, t.tag->bits, bytes))
                    throw std::runtime_error("tag " + t.name() + ": \"" + text + "\" is not a value of host type " +
                                             std::to_string(t.tag->type) + " in " + std::to_string(t.tag->bits) +
                                             " bits");
                pending.bytes.push_back(std::move(bytes));
                list.push_back(&tags[index].record);
            }
            if (list.empty())
                return 0;
            // The pointers are taken after the last text was added. A short string keeps its
            // characters inside itself, so taking them earlier would leave them dangling once the
            // vector grew.
            pending.values.resize(list.size());
            for (size_t i = 0; i < list.size(); ++i) {
                // A raw value has the length that was given: three bytes are 24 bits, whatever the
                // tag's size. Other types use the tag's bits.
                const uint32_t bits = tags[TagIndex(list[i])].tag->type == kHostRaw
                                          ? static_cast<uint32_t>(pending.bytes[i].size() * 8)
                                          : list[i]->dwBits;
                pending.values[i] = {0, bits, pending.bytes[i].data()};
                pending.pointers.push_back(&pending.values[i]);
            }
            pending.remaining = list.size();
            transaction = nextTransaction++;
            // Filed before the call, since the completion may arrive before ChnStartWrite returns
            // and has to find its entry. The array of pointers keeps its address when the struct
            // is moved into the map.
            pointers = (writes[transaction] = std::move(pending)).pointers.data();
        }
        ChannelErrorRecord error{};
        if (!Entry(table.pfnStartWrite, "ChnStartWrite")(0, &c.record, list.data(), static_cast<DWORD>(list.size()),
                                                         pointers, transaction, &error))
            Refused("ChnStartWrite", "connection " + c.connection->name, error);
        return transaction;
    }

    // "write TAG VALUE" on standard input: one write of the tag, at once
    // (without the mutex, as StartWrite).
    void WriteCommand(const std::string& rest) {
        // The first blank ends the name, so "W hello world" writes "hello world" to W. Without a
        // blank the text is empty, which most types refuse and a text tag takes.
        const size_t blank = rest.find(' ');
        const std::string name = rest.substr(0, blank);
        const std::string text = blank == std::string::npos ? "" : rest.substr(blank + 1);
        for (size_t index = 0; index < tags.size(); ++index) {
            // The name stands without its connection; if two connections have a tag of that name,
            // the first one in the project is written.
            if (tags[index].name() != name)
                continue;
            std::string outcome = "write " + name + ": " + text + " sent";
            try {
                // Its completion names the transaction: this line ties the
                // two together.
                if (const DWORD transaction = StartWrite(tags[index].connection, {{index, text}}))
                    outcome += " (transaction " + std::to_string(transaction) + ")";
            } catch (const std::exception& e) {
                // The message of the failure takes the place of the line about sending. It is
                // caught here so that a mistyped value does not end the run.
                outcome = e.what();
            }
            std::lock_guard lock(mutex);
            Print(outcome);
            return;
        }
        std::lock_guard lock(mutex);
        Print("write: no tag " + name);
    }

    // One read of a tag, as a person asked.
    void ReadOnce(size_t index) {
        // Throws where StartReads would pass the tag over, because here a person waits for an
        // answer and ShowScreen shows the message.
        Tag& t = tags[index];
        Connection& c = connections[t.connection];
        if (c.refused || (t.record.dwFlags & kVariableInvalid))
            throw std::runtime_error("tag " + t.name() + ": not read: the channel refused its " +
                                     (c.refused ? "connection" : "address"));
        DWORD transaction = 0;
        {
            std::lock_guard lock(mutex);
            transaction = nextTransaction++;
        }
        // A list of one tag with cycle 0, which asks for a single read and leaves the tag's cyclic
        // read alone.
        VARIABLESTRUCT* list[] = {&t.record};
        ChannelErrorRecord error{};
        if (!Entry(table.pfnStartRead, "ChnStartRead")(0, &c.record, list, 1, 0, transaction, &error))
            Refused("ChnStartRead", "tag " + t.name(), error);
    }

    // ---- The live table (main thread) -------------------------------------------------

    ScreenState Snapshot() const {
        // Copies everything the table shows, so that drawing, which may be slow, needs no lock.
        // Must be called with the mutex held.
        const auto now = std::chrono::steady_clock::now();
        auto seconds = [&](std::chrono::steady_clock::time_point then) {
            // The clock's epoch stands for "never happened" and becomes -1, so it is not shown as
            // a huge age.
            return then == std::chrono::steady_clock::time_point{} ? -1.0
                                                                   : std::chrono::duration<double>(now - then).count();
        };
        ScreenState state;
        state.project = project.name;
        state.notice = notice;
        for (const Connection& c : connections) {
            const char* link = c.refused                              ? "not started (its text was refused)"
                               : c.link == LinkState::kEstablished    ? "established"
                               : c.link == LinkState::kNotEstablished ? "not established"
                                                                      : "not reported yet";
            state.connections.push_back(
                {c.connection->name, link, c.link == LinkState::kEstablished, c.reason, seconds(c.changed)});
        }
        // Every tag gives a row, in the order of `tags`: ShowScreen uses the row number of a
        // command as the tag's index. Leaving a tag out here would direct commands to the wrong
        // one.
        for (const Tag& t : tags) {
            const Connection& c = connections[t.connection];
            ScreenTag row;
            row.name = c.connection->name + "." + t.name();
            row.type = t.tag->type;
            row.valued = t.valued;
            row.value = t.value;
            row.quality = t.quality;
            row.status = t.status;
            row.linkDown = c.link != LinkState::kEstablished;
            row.time = t.valued ? FormatTimeStamp(t.time) : "";
            row.age = t.updates ? seconds(t.updated) : -1;
            row.updates = t.updates;
            if (c.link == LinkState::kEstablished)
                row.reason = t.reason;
            state.tags.push_back(std::move(row));
        }
        // Row numbers of alarms hold for this snapshot alone, as the lists change with each
        // telegram. An acknowledgement is therefore looked up in the same snapshot.
        for (const Connection& c : connections) {
            if (!c.alarms)
                continue;
            for (const AlarmRow& a : c.alarms->Rows())
                state.alarms.push_back({c.connection->name, a.instance, a.Change(), a.Active(), a.Acknowledged(),
                                        a.filterId, a.time, a.message});
        }
        return state;
    }

    // Shows the state and carries out what the person asked; the lock is
    // let go meanwhile (the channel's calls come back on its threads).
    void ShowScreen(std::unique_lock<std::mutex>& lock) {
        if (!screen)
            return;
        const ScreenState state = Snapshot();
        // ReadOnce and StartWrite take the mutex themselves, and the channel may call back during
        // them, so it has to be free here.
        lock.unlock();
        std::string outcome;
        bool quit = false;
        for (const ScreenCommand& command : screen->Update(state)) {
            try {
                switch (command.kind) {
                    case ScreenCommand::Kind::kQuit:
                        quit = true;
                        break;
                    case ScreenCommand::Kind::kRead:
                        ReadOnce(command.tag);
                        outcome = "read " + tags[command.tag].name() + ": asked";
                        break;
                    case ScreenCommand::Kind::kAcknowledge: {
                        // `at` throws for a row that is not there, and the catch below turns that
                        // into a notice.
                        const ScreenAlarm& alarm = state.alarms.at(command.tag);
                        if (alarm.acknowledged) {
                            outcome = "ack " + alarm.instance + ": not sent: the alarm is acknowledged already";
                            break;
                        }
                        // AlarmCommand works on shared state and expects the mutex, unlike the
                        // other commands here.
                        lock.lock();
                        AlarmCommand("ack " + alarm.instance);
                        lock.unlock();
                        outcome = "ack " + alarm.instance + ": sent";
                        break;
                    }
                    case ScreenCommand::Kind::kWrite:
                        StartWrite(tags[command.tag].connection, {{command.tag, command.text}});
                        outcome = "write " + tags[command.tag].name() + ": " + command.text + " sent";
                        break;
                }
            } catch (const std::exception& e) {
                outcome = e.what();
            }
        }
        // Taken again because Loop expects to hold it on return, and because `stop` and `notice`
        // are shared.
        lock.lock();
        if (quit)
            stop = true;
        // A completion that came meanwhile is newer than the request.
        if (!outcome.empty() && notice == state.notice)
            notice = outcome;
    }

    // Groups the cyclic tags by cycle as StartReads does, but across connections, as this call
    // takes no connection. One-time reads have no cycle and need no stop.
    void StopReads() {
        std::map<DWORD, std::vector<VARIABLESTRUCT*>> byCycle;
        for (Tag& t : tags)
            if (t.tag->cycle && !(t.record.dwFlags & kVariableInvalid) && !connections[t.connection].refused)
                byCycle[t.tag->cycle].push_back(&t.record);
        ChannelErrorRecord error{};
        for (auto& [cycle, list] : byCycle)
            if (!Entry(table.pfnStopReadEx, "ChnStopReadEx")(0, list.data(), static_cast<DWORD>(list.size()), cycle,
                                                             &error))
                Refused("ChnStopReadEx", "", error);
    }

    void Unload() {
        if (started) {
            // Cleared before the call: when ChnUnLoad refuses, Run comes here again from its error
            // path, and the channel must not be unloaded twice.
            started = false;
            ChannelErrorRecord error{};
            if (table.pfnUnLoad && !table.pfnUnLoad(0, &error))
                Refused("ChnUnLoad", "", error);
        }
    }

    // Frees the strings the channel put into the binary records when it converted the texts. It
    // comes after Unload, when the channel no longer uses them. If the run failed before Build
    // there are no records, and nothing happens.
    void FreeRecords() {
        for (Connection& c : connections) {
            SysFreeString(c.record.pBinary->bstrServer);
            SysFreeString(c.record.pBinary->bstrMarker);
            *c.record.pBinary = {};
        }
        for (Tag& t : tags) {
            VariableBinaryRecord& b = *t.record.pBinary;
            for (BSTR* text : {&b.bstrItem, &b.bstrNumbers, &b.bstrAddress, &b.bstrDimensions}) {
                // Strings that were not set are null, which SysFreeString accepts; clearing the
                // pointer keeps a second pass harmless.
                SysFreeString(*text);
                *text = nullptr;
            }
        }
    }

    // The main thread's work until a stop. Each pass does one piece and starts over, so a stop is
    // seen between pieces, and reads after a reconnect go before telegrams, commands, repeats and
    // drawing.
    void Loop() {
        using Clock = std::chrono::steady_clock;
        auto nextDraw = Clock::now();
        uint64_t counted = 0;
        std::unique_lock lock(mutex);
        while (!stop) {
            if (!reissue.empty()) {
                // Copied out before the entry is removed, as callbacks may add to the queue once
                // the lock is released.
                const auto [connection, oneTime] = reissue.front();
                reissue.pop_front();
                lock.unlock();
                StartReads(connection, oneTime);
                lock.lock();
                continue;
            }
            if (!telegrams.empty()) {
                auto [connection, bytes] = std::move(telegrams.front());
                telegrams.pop_front();
                const size_t tag = connections[connection].alarmTag;
                lock.unlock();
                try {
                    // The telegram goes out as an ordinary raw write: the bytes 0x0a 0xff become
                    // "0a ff", and ParseHostValue turns them back.
                    StartWrite(connection, {{tag, Hex(bytes.data(), bytes.size())}});
                } catch (const std::exception& e) {
                    // A telegram that cannot be sent is reported and dropped. It was taken off the
                    // queue already, so it is not tried again.
                    lock.lock();
                    Print("alarm " + connections[connection].connection->name + ": not sent: " + e.what());
                    continue;
                }
                lock.lock();
                continue;
            }
            if (!commands.empty()) {
                const std::string command = std::move(commands.front());
                commands.pop_front();
                if (command.rfind("write ", 0) == 0) {
                    lock.unlock();
                    // The 6 is the length of "write ". WriteCommand locks by itself, so it is
                    // called without the mutex, whereas AlarmCommand below needs it held.
                    WriteCommand(command.substr(6));
                    lock.lock();
                    continue;
                }
                AlarmCommand(command);
                continue;
            }
            if (repeat) {
                // Cleared before the lock is let go, so a request that comes during the work below
                // is kept for another round.
                repeat = false;
                lock.unlock();
                for (size_t c = 0; c < connections.size(); ++c) {
                    // Cyclic reads are still running and are not started a second time.
                    StartReads(c, true, false);
                    StartWrites(c);
                }
                lock.lock();
                continue;
            }
            if (mode != OutputMode::kLines && Clock::now() >= nextDraw) {
                if (mode == OutputMode::kTable) {
                    ShowScreen(lock);
                    // Counted from the end of the drawing, so a slow terminal still leaves time
                    // for other work between two pictures.
                    nextDraw = Clock::now() + std::chrono::milliseconds(100);
                    continue;
                } else {
                    // The first number is the difference since the last line, the other two are
                    // totals: 1500 updates before and 2700 now print 1200.
                    std::fprintf(out, "updates/s %llu out-of-order %llu bad %llu\n",
                                 static_cast<unsigned long long>(updates - counted),
                                 static_cast<unsigned long long>(disordered), static_cast<unsigned long long>(bad));
                    std::fflush(out);
                    counted = updates;
                    // Added to the planned time and not to the present one, so delays do not add
                    // up and the lines keep their one-second beat.
                    nextDraw += std::chrono::seconds(1);
                }
            }
            if (mode == OutputMode::kLines) {
                // No condition is needed, since the loop tests everything again after any wake-up.
                // No signal is lost either: the mutex is held from those tests until the wait
                // begins.
                wake.wait(lock);
            } else {
                // Wakes for the next picture or count line at the latest, and earlier when there
                // is work.
                wake.wait_until(lock, nextDraw);
            }
        }
    }

    static void ConnectionStateCallback(HostConnectionRecord* record, WORD flags, DWORD state);
    static DWORD GetVariableInfoCallback(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** outs,
                                         DWORD elementSize, DWORD* buffer);
    static void ReadCallback(VARIABLESTRUCT** list, HostReadResult** results, DWORD count);
    static void WriteCallback(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count);
};

namespace {
// The channel's callbacks carry no pointer of ours, so they find the runtime here. Run sets it and
// clears it again; that is why a process can run one at a time.
std::atomic<HostRuntime::State*> g_runtime{nullptr};
}

void HostRuntime::State::ConnectionStateCallback(HostConnectionRecord* record, WORD flags, DWORD state) {
    if (State* s = g_runtime.load())
        s->OnConnectionState(record, flags, state);
}
DWORD HostRuntime::State::GetVariableInfoCallback(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** outs,
                                                  DWORD elementSize, DWORD*) {
    State* s = g_runtime.load();
    // Without a runtime the answer is 0, the same as for a malformed request.
    return s ? s->OnGetVariableInfo(kind, list, count, outs, elementSize) : 0;
}
void HostRuntime::State::ReadCallback(VARIABLESTRUCT** list, HostReadResult** results, DWORD count) {
    if (State* s = g_runtime.load())
        s->OnRead(list, results, count);
}
void HostRuntime::State::WriteCallback(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count) {
    if (State* s = g_runtime.load())
        s->OnWrite(list, results, count);
}

HostRuntime::HostRuntime(Project project, std::string library, OutputMode mode, std::FILE* out,
                         std::unique_ptr<ScreenFront> screen)
    : state_(std::make_unique<State>()) {
    // Stores what it is given; the channel is not loaded before Run.
    state_->screen = std::move(screen);
    state_->project = std::move(project);
    state_->library = std::move(library);
    state_->mode = mode;
    state_->out = out;
}

HostRuntime::~HostRuntime() {
    State* expected = state_.get();
    // Clears the pointer just when it is this runtime's own, so destroying one that did not run
    // leaves another one working.
    g_runtime.compare_exchange_strong(expected, nullptr);
}

void HostRuntime::RequestRepeat() {
    std::lock_guard lock(state_->mutex);
    // A flag and not a count: several requests before Loop gets to them make one repeat.
    state_->repeat = true;
    state_->wake.notify_all();
}

void HostRuntime::Command(const std::string& line) {
    std::lock_guard lock(state_->mutex);
    // Queued for Loop, so the caller does not wait for the channel and any error appears as a
    // printed line.
    state_->commands.push_back(line);
    state_->wake.notify_all();
}

void HostRuntime::SetAutoAck(bool on) {
    std::lock_guard lock(state_->mutex);
    // Takes effect when it comes before Run has reached Build, which hands the value to the alarm
    // sides.
    state_->autoAck = on;
}

void HostRuntime::RequestStop() {
    // Setting the flag under the mutex keeps it from falling between Loop's test and its wait. As
    // it locks, it must be called from a thread and not from a signal handler.
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->wake.notify_all();
}

// Answers 0 after an orderly stop and 2 when the run failed or another runtime was active. It
// blocks until RequestStop or the screen's quit, or until a channel call fails.
int HostRuntime::Run() {
    State& s = *state_;
    State* expected = nullptr;
    // Swaps in this runtime if there is none. It precedes Load, because the channel may call back
    // as soon as ChnStart runs.
    if (!g_runtime.compare_exchange_strong(expected, &s)) {
        std::fprintf(stderr, "pexol-host: one host runtime per process\n");
        return 2;
    }
    int result = 0;
    try {
        // The order is fixed: Load brings the record sizes, Build makes the records, and Register
        // makes them known to the channel before reads and writes name them.
        s.Load();
        s.Build();
        s.Register();
        for (size_t c = 0; c < s.connections.size(); ++c)
            s.StartReads(c, true);
        for (size_t c = 0; c < s.connections.size(); ++c)
            s.StartWrites(c);
        s.Loop();
        // The terminal is given back first: what the stop says stays readable.
        s.screen.reset();
        // The cyclic reads end before the channel is unloaded.
        s.StopReads();
        s.Unload();
    } catch (const std::exception& e) {
        // Given back here too, so the message below is not drawn into the table.
        s.screen.reset();
        std::fprintf(stderr, "pexol-host: %s\n", e.what());
        result = 2;
        try {
            // The channel may have started before the failure. A second error is printed and not
            // thrown, so the cleanup below is still reached.
            s.Unload();
        } catch (const std::exception& e2) {
            std::fprintf(stderr, "pexol-host: %s\n", e2.what());
        }
    }
    // From here on callbacks find no runtime and return, which has to be so before the records
    // they refer to are emptied.
    g_runtime.store(nullptr);
    s.FreeRecords();
    {
        std::lock_guard lock(s.mutex);
        // Mentioned after an orderly stop alone; after a failure, open writes are to be expected.
        if (!s.writes.empty() && result == 0)
            std::fprintf(stderr, "pexol-host: %zu write(s) never completed\n", s.writes.size());
        // The buffers go after Unload, as the channel may use them until a write completes.
        s.writes.clear();
    }
    // Last of all, since the functions in `table` lie in this library.
    if (s.module)
        FreeLibrary(s.module);
    s.module = nullptr;
    return result;
}

}  // namespace host
