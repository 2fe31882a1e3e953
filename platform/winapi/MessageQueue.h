// Thread message queues: what a program's main thread waits in until it is
// told to end (PostThreadMessage with WM_QUIT). A thread has a queue from its
// first call of PeekMessageW or GetMessageW until it ends; posting to a
// thread without one fails, as on Windows. The window model of the dialogs
// keeps window queues of its own; these carry thread messages only.
#pragma once

#include "platform/winapi/WinTypes.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;
inline constexpr LONG ERROR_INVALID_THREAD_ID = 1444;
inline constexpr LONG ERROR_INVALID_WINDOW_HANDLE = 1400;

// Waits for the next message of the calling thread's queue (filtered by
// message number when min or max is not 0). 0 for WM_QUIT, else 1; -1 with
// ERROR_INVALID_WINDOW_HANDLE for a window handle (thread queues hold none).
BOOL GetMessageW(LPMSG msg, HWND window, UINT min, UINT max);
// The next message without waiting; FALSE when there is none.
BOOL PeekMessageW(LPMSG msg, HWND window, UINT min, UINT max, UINT remove);
// Safe from any thread; FALSE with ERROR_INVALID_THREAD_ID when the thread
// has no queue.
BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessage(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostThreadMessageW(thread, message, wParam, lParam);
}
