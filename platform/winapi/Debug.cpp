/*
 * Stands in for the debugger and the desktop: debug text goes to stderr if listening is on, and
 * message boxes and beeps are stored in a list that can be read back or cleared. The list is
 * guarded by g_mutex, whereas the listening state is a separate atomic, settled by the environment
 * or by ListenToDebugOutput.
 */
#include "platform/winapi/Debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/winapi/Text.h"

namespace {

std::mutex g_mutex;
std::vector<winapi::RecordedMessage> g_messages;

// Whether the debugger output is written: undecided until the first line
// asks. Read once, as the environment is no place to look at every line
// of every thread (a thread changing it would pull the value from under
// the readers).
enum Listening : int { kUndecided = -1, kDeaf = 0, kListening = 1 };
std::atomic<int> g_listening{kUndecided};

// Unset, empty and "0" all mean no.
bool ListeningByEnvironment() {
    const char* value = std::getenv("PEXOL_DEBUG_OUTPUT");
    return value && *value && std::strcmp(value, "0") != 0;
}

void Record(winapi::RecordedMessage message) {
    if (winapi::DebugOutputListens()) {
        // The line is built whole and written with one call, before the list's lock is taken, so
        // slow output does not hold up readers of the list.
        const std::string line = message.beep ? std::string("[beep]\n")
                                              : "[message box] " + winapi::WideToUtf8(message.caption) + ": " +
                                                    winapi::WideToUtf8(message.text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    std::lock_guard lock(g_mutex);
    g_messages.push_back(std::move(message));
}

}  // namespace

namespace winapi {

bool DebugOutputListens() {
    int state = g_listening.load(std::memory_order_relaxed);
    if (state == kUndecided) {
        int expected = kUndecided;
        state = ListeningByEnvironment() ? kListening : kDeaf;
        // If another thread settled the state meanwhile, the exchange fails and puts that value in
        // expected. A ListenToDebugOutput call in between therefore wins over the environment.
        if (!g_listening.compare_exchange_strong(expected, state, std::memory_order_relaxed))
            state = expected;
    }
    return state == kListening;
}

void ListenToDebugOutput(bool listen) { g_listening.store(listen ? kListening : kDeaf, std::memory_order_relaxed); }

std::vector<RecordedMessage> RecordedMessages() {
    std::lock_guard lock(g_mutex);
    return g_messages;
}

void ClearRecordedMessages() {
    std::lock_guard lock(g_mutex);
    g_messages.clear();
}

}  // namespace winapi

void OutputDebugStringA(LPCSTR text) {
    if (!text || !winapi::DebugOutputListens())
        return;
    std::fwrite(text, 1, std::strlen(text), stderr);
    std::fflush(stderr);
}

void OutputDebugStringW(LPCWSTR text) {
    // Asked here as well as in OutputDebugStringA, to spare the conversion when nothing is
    // written.
    if (!text || !winapi::DebugOutputListens())
        return;
    OutputDebugStringA(winapi::WideToUtf8(text).c_str());
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    // Null texts are recorded as empty ones.
    Record({winapi::Utf8ToWide(text ? text : ""), winapi::Utf8ToWide(caption ? caption : ""), type, false});
    return IDOK;
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    Record({text ? text : L"", caption ? caption : L"", type, false});
    return IDOK;
}

BOOL MessageBeep(UINT type) {
    Record({L"", L"", type, true});
    return TRUE;
}
