// CEdit: a text field. Every change of its text, by SetWindowText as much as
// by typing, tells the parent EN_CHANGE. Typing respects the limit, ES_NUMBER
// (digits only) and ES_READONLY, and so does a paste (Ctrl+V, Shift+Insert,
// WM_PASTE), which is refused whole where typing would be refused; Ctrl+C,
// Ctrl+Insert, Ctrl+X, Shift+Delete and Ctrl+Z copy, cut and undo through
// the desktop clipboard (never from a password edit); the cue banner shows
// while the field is empty and unfocused; a balloon tip stays until hidden
// or replaced.
#pragma once

#include <string>

#include "platform/ui/Wnd.h"

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
public:
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    using CWnd::Create;

    void SetLimitText(UINT nMax);
    void LimitText(int nChars = 0) { SetLimitText(static_cast<UINT>(nChars)); }
    UINT GetLimitText() const;
    // -1 as the end selects to the end; (-1, …) removes the selection.
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
    void GetSel(int& nStartChar, int& nEndChar) const;
    void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE);
    BOOL SetCueBanner(LPCWSTR lpszText, BOOL fDrawWhenFocused = FALSE);
    CString GetCueBanner() const;
    BOOL ShowBalloonTip(LPCWSTR lpszTitle, LPCWSTR lpszText, INT ttiIcon = TTI_NONE);
    BOOL ShowBalloonTip(PEDITBALLOONTIP pEditBalloonTip);
    BOOL HideBalloonTip();
};

namespace ui {

// What the model shows of an edit beyond its text.
struct EditBalloon {
    bool shown = false;
    std::wstring title;
    std::wstring text;
    int icon = TTI_NONE;
};
EditBalloon GetEditBalloon(HWND edit);
bool IsCueBannerShown(HWND edit);
// The clipboard command (WM_COPY, WM_PASTE, WM_CUT, WM_UNDO) a control
// character stands for in an edit (Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+Z); 0 for
// any other.
UINT EditCommandOfCharacter(wchar_t ch);
// Whether the message, before the edit it is for handles it, pastes.
bool IsEditPaste(const MSG& message);
// Whether the caret was last scrolled into view (EM_SCROLLCARET or SetSel).
bool IsCaretScrolledIntoView(HWND edit);

}  // namespace ui
