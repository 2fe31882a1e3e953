// Message-map entries unpack their messages as the handlers expect, derived
// maps come before their bases, and Default() hands a message on to the
// control's own handling.
#include <gtest/gtest.h>

#include "TestDialogs.h"
#include "platform/winapi/Format.h"

using namespace uitest;

namespace {

using Log = std::vector<std::wstring>;

// hdr must stay the first member: the notice is passed as an NMHDR pointer and OnRange casts it
// back. max comes before min, which matters for the brace lists in the test.
struct RangeNotify {
    NMHDR hdr;
    int max;
    int min;
};

// A window with one entry of each window-message kind.
class CMapWindow : public CWnd {
public:
    Log log;
    BOOL cursorAnswer = TRUE;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        log.push_back(winapi::FormatW(L"create %ls %d", cs->lpszName, cs->cx));
        // Hands the message on to CWnd and returns its result, since -1 from WM_CREATE makes the
        // creation fail.
        return CWnd::OnCreate(cs);
    }
    afx_msg void OnMouseMove(UINT flags, CPoint p) {
        log.push_back(winapi::FormatW(L"move %u %d,%d", flags, p.x, p.y));
    }
    afx_msg void OnLButtonDown(UINT flags, CPoint p) {
        log.push_back(winapi::FormatW(L"down %u %d,%d", flags, p.x, p.y));
    }
    afx_msg void OnLButtonUp(UINT flags, CPoint p) { log.push_back(winapi::FormatW(L"up %u %d,%d", flags, p.x, p.y)); }
    afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT hit, UINT message) {
        // Logs 1 when pWnd is this very object, which shows that the handle in wParam was mapped
        // back to the existing window. The answer becomes the result of SendMessage.
        log.push_back(winapi::FormatW(L"cursor %d %u 0x%x", pWnd == this, hit, message));
        return cursorAnswer;
    }
    afx_msg void OnRange(NMHDR* hdr, LRESULT* result) {
        auto* range = reinterpret_cast<RangeNotify*>(hdr);
        log.push_back(winapi::FormatW(L"notify %u %d..%d", static_cast<UINT>(hdr->idFrom), range->min, range->max));
        *result = 5;
    }
    afx_msg void OnCommand8050() { log.push_back(L"command 8050"); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMapWindow, CWnd)
ON_WM_CREATE()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_SETCURSOR()
ON_NOTIFY(1025, 9075, &CMapWindow::OnRange)
ON_COMMAND(8050, &CMapWindow::OnCommand8050)
END_MESSAGE_MAP()

TEST(MessageMapTest, WindowMessagesReachTheirHandlersUnpacked) {
    CMapWindow window;
    ASSERT_TRUE(window.CreateEx(0, nullptr, L"map", WS_POPUP, CRect(0, 0, 300, 200), nullptr, 0));
    // MK_LBUTTON and MK_SHIFT are 1 and 4, logged as 5. The x of -5 travels as the 16-bit word
    // 65531 and must be sign-extended on the way out, or the log would show 65531.
    window.SendMessage(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, MAKELPARAM(static_cast<WORD>(-5), 7));
    window.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
    window.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(11, 21));
    EXPECT_EQ(
        window.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(window.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
        TRUE);
    // hdr is filled as sender, id, code, then max 326 and min 150, so the log reads 150..326. The
    // 5 comes back through OnRange's result pointer.
    RangeNotify range{{nullptr, 9075, 1025}, 326, 150};
    EXPECT_EQ(window.SendMessage(WM_NOTIFY, 9075, reinterpret_cast<LPARAM>(&range)), 5);
    RangeNotify other{{nullptr, 9076, 1025}, 1, 0};
    EXPECT_EQ(window.SendMessage(WM_NOTIFY, 9076, reinterpret_cast<LPARAM>(&other)), 0);  // no entry
    window.SendMessage(WM_COMMAND, MAKEWPARAM(8050, 0), 0);
    window.SendMessage(WM_COMMAND, MAKEWPARAM(8051, 0), 0);  // no entry
    const Log expected = {L"create map 300",   L"move 5 -5,7",          L"down 1 10,20", L"up 0 11,21",
                          L"cursor 1 1 0x200", L"notify 9075 150..326", L"command 8050"};
    EXPECT_EQ(window.log, expected);
}

// A button whose handler first does its own thing, then the button's.
class CNotingButton : public CButton {
public:
    // Borrowed from the dialog, which sets it in DoDataExchange before it attaches the button; it
    // must be set before the first release arrives.
    Log* log = nullptr;

protected:
    afx_msg void OnLButtonUp(UINT flags, CPoint p) {
        log->push_back(L"button saw the release");
        CButton::OnLButtonUp(flags, p);  // the click itself
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CNotingButton, CButton)
ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

// Adds to the test dialog's map: a context menu, a command, and its own
// handling of the Apply button in front of the base class's.
class CContextDialog : public CTestDialog {
public:
    Log log;
    CNotingButton m_button;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CTestDialog::DoDataExchange(pDX);
        m_button.log = &log;
        DDX_Control(pDX, kButton, m_button);
    }
    afx_msg void OnContextMenu(CWnd* pWnd, CPoint pos) {
        CRect r;
        pWnd->GetWindowRect(&r);
        // pos is in screen coordinates, like the rectangle from GetWindowRect, so the two compare
        // directly; 1 means the menu was asked for at the control's centre.
        log.push_back(winapi::FormatW(L"context %d at centre %d", pWnd->GetDlgCtrlID(), r.CenterPoint() == pos));
    }
    afx_msg void OnBrowse() { log.push_back(L"command 8050"); }
    afx_msg void OnApplyFirst() { log.push_back(L"derived BN_CLICKED"); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CContextDialog, CTestDialog)
ON_WM_CONTEXTMENU()
ON_COMMAND(8050, &CContextDialog::OnBrowse)
ON_BN_CLICKED(kButton, &CContextDialog::OnApplyFirst)
END_MESSAGE_MAP()

TEST(MessageMapTest, DerivedMapsComeFirstAndUserStepsArriveAsWindowsWouldSendThem) {
    RegisterTemplates();
    CContextDialog dialog;
    ui::ScriptedUser user;
    user.ContextMenu(kEdit).ChooseCommand(8050).Click(kButton).ChooseRow(kCombo, 0).Click(IDOK);
    // Makes user the one whose steps DoModal plays, and has to live until it returns; the last
    // step, the click on IDOK, ends the dialog.
    ui::ScriptedUser::Scope scope(user);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The release is logged before the click because CNotingButton logs first and then calls
    // CButton::OnLButtonUp, which sends BN_CLICKED.
    const Log expected = {L"context 1002 at centre 1", L"command 8050", L"button saw the release",
                          L"derived BN_CLICKED"};
    EXPECT_EQ(dialog.log, expected);
    // The base class's map still answers what the derived one leaves.
    EXPECT_EQ(dialog.events, Log{L"CBN_SELENDOK 1003 row 0"});
}

}  // namespace
