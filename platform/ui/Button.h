// CButton: push buttons, check boxes and radio buttons. A click (of the
// user, or BM_CLICK) tells the parent BN_CLICKED, and automatic check boxes
// and radio buttons change their check first; SetCheck tells nobody. A
// disabled button takes no clicks.
#pragma once

#include "platform/ui/Wnd.h"

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    virtual BOOL Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    using CWnd::Create;

    int GetCheck() const;
    void SetCheck(int nCheck);
    UINT GetButtonStyle() const;
    // The picture of a BS_BITMAP button; returns the previous one.
    HBITMAP SetBitmap(HBITMAP hBitmap);
    HBITMAP GetBitmap() const;
};

namespace ui {

// Room that a check box's or radio button's mark and its gap take beside
// the text; 0 for any other window. A front end sets its own mark's width.
int ButtonMarkRoom(HWND window);
void SetButtonMarkRoom(int room);

}  // namespace ui
