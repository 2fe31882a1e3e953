/*
 * Formats diagnostic lines for the trace service and the debugger output. The functions that carry
 * a level pass their arguments to TracePrintV, which serves the trace service first and
 * ServicePrintSink second, while TracePrint goes straight to the sink. The sink reads the shared
 * print prefix anew for each line it writes.
 */
#include "framework/ServicePrint.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/ITraceSrv.h"
#include "framework/Trace.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

namespace {

std::atomic<const wchar_t*> g_printPrefix{L""};

constexpr size_t kSinkCharacters = 1024;
constexpr const wchar_t* kComponentTag = L"Korvex    ";

void TracePrintV(int32_t level, const wchar_t* prefix, const wchar_t* format, va_list args) {
    try {
        const std::shared_ptr<utils::ITraceSrv> trace = utils::trace_service();
        if (trace && trace->get_state() == utils::fwk_state_active) {
            // The prefix becomes part of the format, so a percent sign in it would start a
            // conversion.
            const std::wstring traceFormat = std::wstring(prefix) + format + L"\n";
            va_list copy;
            // Each output reads its own copy, because a va_list already consumed by one call
            // cannot be read again by the next.
            va_copy(copy, args);
            trace->vtrace(level, kComponentTag, traceFormat.c_str(), copy);
            va_end(copy);
        }
        const std::wstring sinkFormat = std::wstring(prefix) + format;
        va_list copy;
        va_copy(copy, args);
        ServicePrintSink(sinkFormat.c_str(), copy);
        va_end(copy);
    } catch (...) {
        // A diagnostic print has nowhere left to report its own failure.
    }
}

}  // namespace

// Null becomes an empty text because the sink builds a std::wstring from the stored pointer.
void SetPrintPrefix(const wchar_t* prefix) { g_printPrefix.store(prefix ? prefix : L""); }

void ServicePrintSink(const wchar_t* format, va_list args) {
    // Tested before formatting, so a line nobody reads costs no formatting.
    if (!winapi::DebugOutputListens())
        return;
    std::wstring line = g_printPrefix.load();
    line += winapi::FormatVW(format, args);
    // The cut drops the end of the text: a 10-character prefix with 1020 characters makes 1030, of
    // which the first 1023 stay.
    if (line.size() > kSinkCharacters - 1)
        line.resize(kSinkCharacters - 1);
    OutputDebugStringW(line.c_str());
}

void TraceErrorPrintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    TracePrintV(0, L"ERROR: ", format, args);
    va_end(args);
}

void TraceInfoPrintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    TracePrintV(2, L"INFO: ", format, args);
    va_end(args);
}

void TraceWarning(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    TracePrintV(1, L"WARNING: ", format, args);
    va_end(args);
}

void TraceConstructed(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    TracePrintV(4, L"++ct++: ", format, args);
    va_end(args);
}

void TraceDestructed(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    TracePrintV(4, L"--dt--: ", format, args);
    va_end(args);
}

void TracePrintLevel(int level, const wchar_t* prefix, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    TracePrintV(level, prefix ? prefix : L"", format, args);
    va_end(args);
}

void TracePrint(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // This path bypasses TracePrintV and its handler, so it catches for itself, and va_end still
    // runs after a failure.
    try {
        ServicePrintSink(format, args);
    } catch (...) {
        // A diagnostic print has nowhere left to report its own failure.
    }
    va_end(args);
}

bool TracePrintListens() { return winapi::DebugOutputListens(); }
