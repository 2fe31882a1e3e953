// The wait cursor and the cursor functions. Nothing is drawn: the model
// records what the user would see, so a test can tell that a long call ran
// under the wait cursor.
#pragma once

#include "platform/ui/UiTypes.h"

class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    // Shows it again after something (a message box) replaced it.
    void Restore();
};

// A standard cursor (IDC_ARROW, IDC_SIZEWE ...); modules have no cursors of
// their own here.
HCURSOR LoadCursor(HINSTANCE hInstance, LPCTSTR lpCursorName);
HCURSOR SetCursor(HCURSOR hCursor);

namespace ui {

struct WaitCursorRecord {
    int depth = 0;  // wait cursors alive now
    int shown = 0;  // wait cursors created since the last reset
};
WaitCursorRecord GetWaitCursorRecord();
void ResetWaitCursorRecord();
// The id (32512 arrow, 32514 wait, 32644 west-east ...) the user sees now.
UINT CurrentCursorId();

}  // namespace ui
