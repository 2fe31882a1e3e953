// The host's alarm message runtime, recording the messages a channel sends.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/HostLibraries.h"
#include "platform/host/HostLibraryLog.h"

namespace {

// Handles count up from 1, so the first services get 1, 2, 3; the atomic increment gives starts on
// different threads different numbers.
std::atomic<DWORD> g_nextHandle{1};

// A text that fills its array may have no terminator, so the read stops at the array's size.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL DakrStartMsgService(DWORD* handle, DWORD reserved1, void* buffer,
                                                                DWORD mask, DWORD reserved2, ChannelErrorRecord*) {
    if (!handle || !buffer)
        return FALSE;
    *handle = g_nextHandle++;
    // snprintf cuts a longer line to fit the buffer and still terminates it.
    char line[128];
    std::snprintf(line, sizeof line, "DakrStartMsgService handle=%u reserved=%u,%u mask=0x%08x", *handle, reserved1,
                  reserved2, mask);
    host::AppendLogLine("DakrCli", line);
    return TRUE;
}

__attribute__((visibility("default"))) BOOL DakrCreateMsg(DWORD handle, HostMessageRecord* message,
                                                          ChannelErrorRecord*) {
    if (!message)
        return FALSE;
    char line[512];
    // The date is taken from elements 0, 1 and 3 of wTime; element 2 is left out. The strings made
    // by Field live until the call ends, so their c_str pointers stay valid while it formats.
    std::snprintf(line, sizeof line,
                  "DakrCreateMsg handle=%u version=%u number=%u time=%04u-%02u-%02u %02u:%02u:%02u.%03u value=%g "
                  "flag=%u text1=\"%s\" text2=\"%s\"",
                  handle, message->dwVersion, message->dwNumber, message->wTime[0], message->wTime[1],
                  message->wTime[3], message->wTime[4], message->wTime[5], message->wTime[6], message->wTime[7],
                  message->values[0], message->wFlag, Field(message->szText1, sizeof message->szText1).c_str(),
                  Field(message->szText2, sizeof message->szText2).c_str());
    host::AppendLogLine("DakrCli", line);
    return TRUE;
}

__attribute__((visibility("default"))) BOOL DakrStopMsgService(DWORD handle, ChannelErrorRecord*) {
    // No table of started services is kept: the stop only records the number it is given.
    host::AppendLogLine("DakrCli", "DakrStopMsgService handle=" + std::to_string(handle));
    return TRUE;
}

}  // extern "C"
