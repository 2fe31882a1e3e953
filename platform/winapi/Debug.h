// Debug output and message boxes of a program without a desktop.
#pragma once

#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"

// The debugger output is the standard error stream, written only when the
// environment variable PEXOL_DEBUG_OUTPUT is set to a value other than "0"
// (on Windows nothing is shown while no debugger listens). The variable is
// read once, at the first line: a change later on goes unseen.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
inline void OutputDebugString(LPCSTR text) { OutputDebugStringA(text); }
inline void OutputDebugString(LPCWSTR text) { OutputDebugStringW(text); }

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;

struct HWND__;
using HWND = HWND__*;

// Nobody is there to press a button: a message box is recorded (and
// written to the debugger output) and answers IDOK at once.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
inline int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxA(owner, text, caption, type);
}
inline int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return MessageBoxW(owner, text, caption, type);
}
// Recorded like a message box without texts.
BOOL MessageBeep(UINT type);

namespace winapi {

struct RecordedMessage {
    std::wstring text;  // empty for a beep
    std::wstring caption;
    UINT type = 0;
    bool beep = false;
};
// The message boxes and beeps of this process so far, oldest first.
std::vector<RecordedMessage> RecordedMessages();
void ClearRecordedMessages();
// Whether the debugger output is written (see above).
bool DebugOutputListens();
// Writes the debugger output from now on, or stops writing it, whatever
// the environment said: for tests that read the output while other threads
// write it, where changing the environment is no safe option.
void ListenToDebugOutput(bool listen);

}  // namespace winapi
