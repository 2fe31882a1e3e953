/*
 * Sends the channel's messages to two places, the host's diagnostics object and the debugger
 * output. DiagWrite, DiagWriteException and WriteEndpointDetails build a text that ends in
 * DiagWriteText, which drops it while ChannelDiagnostics is null. ChannelDebugTrace does not need
 * that object: it writes a shortened line with the local time through OutputDebugStringA, and
 * ChannelTraceScope uses it for its entry and exit lines.
 */
#include "channel/src/ChannelDiagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Time.h"

CChnDiagnose* ChannelDiagnostics = nullptr;

namespace sarvel {

void DiagWriteText(DWORD level, const char* text) {
    if (CChnDiagnose* diagnose = ChannelDiagnostics)
        diagnose->WriteFormat(level, "%s", text ? text : "");
}

void DiagWrite(DWORD level, const char* format, ...) {
    // Leaves early to save the formatting; DiagWriteText tests the pointer again.
    if (!ChannelDiagnostics)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = winapi::FormatVA(format, args);
    va_end(args);
    // Passed on as finished text, so a percent sign that came in through an argument is not
    // formatted a second time.
    DiagWriteText(level, text.c_str());
}

void DiagWriteException(const char* source, unsigned line) {
    const DWORD id = GetCurrentThreadId();
    // The same ID in decimal and in hex: thread 42 reads "42 (002a)".
    DiagWrite(kDiagError, "Thread ID=%d (%04x) caused Exception in %s %u", id, id, source, line);
}

const char* TraceLevelName(int level) {
    switch (level) {
        case kTraceCrit:
            return "CRIT";
        case kTraceErr:
            // The trailing blank keeps the level four characters wide, like the others.
            return "ERR ";
        case kTraceWarn:
            return "WARN";
        case kTraceInfo:
            return "INFO";
        case kTraceFunc:
            return "FUNC";
        default:
            return "";
    }
}

void ChannelDebugTrace(int level, const char* format, ...) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d,%03d", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    std::string message;
    try {
        va_list args;
        va_start(args, format);
        message = winapi::FormatVA(format ? format : "", args);
        va_end(args);
        if (message.size() >= 2000)
            message.resize(1999);
    } catch (...) {
        message = "Trace exception (invalid param?)";
    }
    // The precision keeps 450 characters of the message. With up to 29 before it and the line
    // feed, that makes at most 480, within the cut at 499 below.
    const std::string line =
        winapi::FormatA("[QvUaChn] %s %s: %0.450s\n", time, TraceLevelName(level), message.c_str());
    OutputDebugStringA(line.substr(0, 499).c_str());
}

// Keeps the pointer, not a copy: the name must outlive the scope, as the destructor prints it
// again.
ChannelTraceScope::ChannelTraceScope(const wchar_t* name) : name_(name) {
    ChannelDebugTrace(kTraceFunc, "> %ls", name_);
}
ChannelTraceScope::~ChannelTraceScope() { ChannelDebugTrace(kTraceFunc, "< %ls", name_); }

}  // namespace sarvel

void WriteEndpointDetails(const std::wstring& serverUri, const std::wstring& securityMode,
                          const std::wstring& securityPolicy, const std::wstring& userToken) {
    std::wstring text = winapi::FormatW(
        L"ServerUri: %s\n   SecurityMode     : %s\n   SecurityPolicy   : %s\n   UserIdentityToken: %s\n",
        serverUri.c_str(), securityMode.c_str(), securityPolicy.c_str(), userToken.c_str());
    if (text.size() > 999)
        text.resize(999);
    // This call only measures. With -1 the terminating null is counted too, so "ab" gives 3.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // A length of 0 means that measuring failed, and the second call is then skipped.
    if (length == 0 || WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), length, nullptr, nullptr) == 0) {
        sarvel::DiagWrite(sarvel::kDiagError, "%s WideCharToMultiByte FAILED, Error-Code=0x%08x",
                          "WriteEndpointDetails", GetLastError());
        return;
    }
    sarvel::DiagWriteText(sarvel::kDiagInfo, utf8.c_str());
}
