/*
 * Counts wait cursors in process-wide atomics beside the last cursor set; while at least one
 * CWaitCursor lives, the wait id hides the stored cursor, which shows again unchanged once the
 * last is destroyed.
 */
#include "platform/ui/WaitCursor.h"

#include <atomic>

namespace {

std::atomic<int> g_depth{0};
std::atomic<int> g_shown{0};
std::atomic<uintptr_t> g_cursor{32512};

}  // namespace

CWaitCursor::CWaitCursor() {
    ++g_depth;
    ++g_shown;
}

CWaitCursor::~CWaitCursor() { --g_depth; }

void CWaitCursor::Restore() {}

HCURSOR LoadCursor(HINSTANCE, LPCTSTR lpCursorName) {
    if (!IS_INTRESOURCE(lpCursorName))
        return nullptr;
    return reinterpret_cast<HCURSOR>(reinterpret_cast<uintptr_t>(lpCursorName));
}

HCURSOR SetCursor(HCURSOR hCursor) {
    return reinterpret_cast<HCURSOR>(g_cursor.exchange(reinterpret_cast<uintptr_t>(hCursor)));
}

namespace ui {

WaitCursorRecord GetWaitCursorRecord() { return WaitCursorRecord{g_depth.load(), g_shown.load()}; }

// Leaves g_depth alone, since the objects still alive will each decrement it.
void ResetWaitCursorRecord() { g_shown = 0; }

UINT CurrentCursorId() { return g_depth.load() > 0 ? 32514u : static_cast<UINT>(g_cursor.load()); }

}  // namespace ui
