/*
 * Writes the variable lists, read results, write values and write results that pass between host
 * and channel to the diagnostics. The four public functions differ only in their flags, their
 * record type and a lambda that turns one record into text; each starts its argument list, hands
 * it to the shared Dump template and ends it. Dump checks the flags, writes the heading and walks
 * the variable and record arrays in step, so both must hold `count` entries. Text is cut to fixed
 * limits before it goes out.
 */
#include "channel/src/ChannelDumps.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "channel/src/ChannelDiagnostics.h"
#include "platform/winapi/Format.h"

namespace sarvel {

namespace {

constexpr size_t kHeadingLimit = 1023;
constexpr size_t kLineLimit = 255;
constexpr size_t kShownBytes = 32;

// The null test comes first because ChannelDiagnostics may not be there; without it nothing is
// dumped.
bool Enabled(DWORD flags) { return ChannelDiagnostics && ChannelDiagnostics->CompareFlags(flags); }

void WriteHeading(DWORD flags, const char* heading, va_list args) {
    std::string text = winapi::FormatVA(heading, args);
    if (text.size() > kHeadingLimit)
        text.resize(kHeadingLimit);
    DiagWriteText(flags, text.c_str());
}

// Taken by value so that the cut works on the function's own copy.
void WriteLine(DWORD flags, std::string line) {
    if (line.size() > kLineLimit)
        line.resize(kLineLimit);
    DiagWriteText(flags, line.c_str());
}

const char* NameOf(const VARIABLESTRUCT* variable) {
    return variable && variable->pszName ? variable->pszName : nullptr;
}

// The longest name of the list, for the padded columns.
size_t NameWidth(VARIABLESTRUCT** list, DWORD count) {
    size_t width = 0;
    for (DWORD i = 0; i < count; ++i)
        if (const char* name = NameOf(list[i]))
            width = std::max(width, std::strlen(name));
    // The cap keeps one huge name from padding every other line beyond the limit at which
    // WriteLine cuts anyway.
    return std::min(width, kLineLimit);
}

std::string Padded(const char* name, size_t width) {
    std::string text = name;
    // With width 6, "Pump" gets two blanks; a name of 6 or more characters, or a width of 0,
    // leaves the text as it is.
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// " %02x" per byte, at most 32 of them and "..." for more.
std::string ValueBytes(const void* data, DWORD bits) {
    if (!data)
        return " *** Invalid Data Pointer ***";
    // Bits are rounded up to whole bytes: 1 bit gives 1 byte, 12 bits give 2, and 0 bits give none
    // and an empty text. Widening before adding 7 keeps a size near the DWORD limit from wrapping
    // where size_t is 64 bits.
    const size_t size = (static_cast<size_t>(bits) + 7) / 8;
    std::string text;
    for (size_t b = 0; b < size && b < kShownBytes; ++b)
        text += winapi::FormatA(" %02x", static_cast<const BYTE*>(data)[b]);
    if (size > kShownBytes)
        text += "...";
    return text;
}

// The heading, then one line per entry whose variable has a name and whose
// record is there: "  | ", the name (padded to the longest of the list when
// asked) and what `tail` makes of the record; `invalid`, when given, is the
// line of an entry without a variable or name.
template <typename Record, typename Tail>
void Dump(DWORD flags, const char* heading, va_list args, VARIABLESTRUCT** list, Record* const* records, DWORD count,
          bool padded, const char* invalid, Tail tail) {
    // A dump runs on the way to the host's completion: what it throws is
    // written down and the completion still happens.
    try {
        if (!Enabled(flags))
            return;
        // Written before the arrays are checked, so a call with a null list still leaves its
        // heading in the diagnostics.
        WriteHeading(flags, heading, args);
        if (!list || !records)
            return;
        const size_t width = padded ? NameWidth(list, count) : 0;
        for (DWORD i = 0; i < count; ++i) {
            const char* name = NameOf(list[i]);
            if (!name) {
                if (invalid)
                    WriteLine(flags, invalid);
            } else if (records[i]) {
                WriteLine(flags, "  | " + Padded(name, width) + tail(*list[i], *records[i]));
            }
        }
    } catch (...) {
        DiagWriteException("src\\CHNUNIT", __LINE__);
    }
}

std::string StatusText(WORD status) { return winapi::FormatA("ERROR %04x", status); }

}  // namespace

void DumpVariableList(DWORD flags, VARIABLESTRUCT** list, DWORD count, const char* heading, ...) {
    va_list args;
    va_start(args, heading);
    // The list serves as its own record array: each named variable is its own record, and the tail
    // adds nothing to the name.
    Dump(flags, heading, args, list, list, count, false, nullptr,
         [](const VARIABLESTRUCT&, const VARIABLESTRUCT&) { return std::string(); });
    va_end(args);
}

void DumpReadResults(VARIABLESTRUCT** list, HostReadResult** results, DWORD count, const char* heading, ...) {
    va_list args;
    va_start(args, heading);
    Dump(kDumpReadResults, heading, args, list, results, count, true, nullptr,
         [](const VARIABLESTRUCT& variable, const HostReadResult& result) {
             // A failed read shows its status and leaves pValue alone. A good one takes its length
             // from the variable's dwBits, so the size must be stored in the variable before this
             // dump runs, as CChannelUnit does for its queued results.
             const std::string value =
                 result.wStatus ? StatusText(result.wStatus) : ValueBytes(result.pValue, variable.dwBits);
             return winapi::FormatA(": Status=%04x Quality=%04x | %s", result.wStatus,
                                    result.pQuality ? *result.pQuality : 0, value.c_str());
         });
    va_end(args);
}

void DumpWriteValues(VARIABLESTRUCT** list, HostWriteValue** values, DWORD count, const char* heading, ...) {
    va_list args;
    va_start(args, heading);
    Dump(kDumpWrites, heading, args, list, values, count, false, nullptr,
         [](const VARIABLESTRUCT& variable, const HostWriteValue& value) {
             // The length comes from the write record, not from the variable: 16 bits print as
             // "length 16" followed by two bytes.
             return winapi::FormatA(" offset %d length %d = %s NoWriteAck = %d", static_cast<int>(value.dwOffset),
                                    static_cast<int>(value.dwBits), ValueBytes(value.pValue, value.dwBits).c_str(),
                                    (variable.dwFlags & kVariableNoWriteAck) ? 1 : 0);
         });
    va_end(args);
}

void DumpWriteResults(VARIABLESTRUCT** list, HostWriteResult** results, DWORD count, const char* heading, ...) {
    va_list args;
    va_start(args, heading);
    // Here an entry without a variable or name still gets a line, unlike in the other dumps, so a
    // write result is not passed over silently.
    Dump(kDumpWrites, heading, args, list, results, count, true, "  | Display impossible, invalid VARIABLESTRUCT",
         [](const VARIABLESTRUCT&, const HostWriteResult& result) {
             return ": " + (result.wStatus ? StatusText(result.wStatus) : std::string("ok"));
         });
    va_end(args);
}

}  // namespace sarvel
