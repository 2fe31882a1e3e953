// A two-page property sheet driven by the scripted user: when pages are made,
// the order of leaving and entering, a page that refuses to be left, the
// PreTranslateMessage walk, the buttons and the modal result.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestDialogs.h"
#include "platform/ui/Font.h"

using namespace uitest;

namespace {

using Log = std::vector<std::wstring>;

// The pages write into the shared log as soon as they are activated. The sheet writes only when
// its own log pointer is set, so the tests on page order see no entries from it.
class PropertySheetTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTemplates(); }

    // Declared before the pages because both keep a reference to it; members are destroyed in
    // reverse order, so the log outlives them.
    Log log;
    CRecordingPage first{kPage1, L"1", log};
    CRecordingPage second{kPage2, L"2", log};
    CRecordingSheet sheet;

    // The steps must be queued before this call: DoModal blocks, and its loop takes them from the
    // user that the scope has put in place. The return value is the sheet's modal result.
    INT_PTR Run(ui::ScriptedUser& user) {
        sheet.AddPage(&first);
        sheet.AddPage(&second);
        ui::ScriptedUser::Scope scope(user);
        return sheet.DoModal();
    }
};

TEST_F(PropertySheetTest, PagesAreMadeAtFirstActivationAndLeftBeforeTheNextIsEntered) {
    ui::ScriptedUser user;
    // The "open" entry marks the first step. Page 1 is already initialised and set by then, while
    // page 2 has left no trace.
    user.Call([&] { log.push_back(L"open"); })
        .ChooseTab(1)
        .ChooseTab(0)
        .ChooseTab(1)
        .Call([&] { EXPECT_EQ(sheet.GetActivePage(), &second); })
        .Click(IDOK);
    EXPECT_EQ(Run(user), IDOK);
    EXPECT_TRUE(user.Failures().empty());
    // Read by step: opening gives init 1 and set 1; tab 1 gives kill 1, init 2, set 2; tab 0 gives
    // kill 2, set 1 with no second init; tab 1 again gives kill 1, set 2; OK asks the active page
    // once more, kill 2.
    const Log expected = {L"init 1", L"set 1", L"open",   L"kill 1", L"init 2", L"set 2",
                          L"kill 2", L"set 1", L"kill 1", L"set 2",  L"kill 2"};
    EXPECT_EQ(log, expected);
}

TEST_F(PropertySheetTest, ARefusingPageKeepsTheSheetOnIt) {
    first.refuseLeave = true;
    ui::ScriptedUser user;
    user.ChooseTab(1)
        .Call([&] {
            EXPECT_EQ(sheet.GetActivePage(), &first);
            EXPECT_EQ(sheet.GetTabControl()->GetCurSel(), 0);
            // The active page is asked before the next one is made, so a refusal leaves page 2
            // without a window.
            EXPECT_EQ(second.m_hWnd, nullptr);
            EXPECT_FALSE(sheet.SetActivePage(1));
        })
        .Click(IDOK)  // refused as well: the sheet stays open
        .Call([&] { log.push_back(L"still open"); })
        .Click(IDCANCEL);
    EXPECT_EQ(Run(user), IDCANCEL);
    EXPECT_TRUE(user.Failures().empty());
    // Three requests reach page 1: the tab choice, SetActivePage(1) and OK. Cancel adds no fourth
    // "kill 1", so a refusing page cannot hold the sheet open against it.
    const Log expected = {L"init 1", L"set 1", L"kill 1", L"kill 1", L"kill 1", L"still open"};
    EXPECT_EQ(log, expected);
}

TEST_F(PropertySheetTest, PreTranslateMessageWalksFromTheFocusThroughThePageToTheSheet) {
    sheet.log = &log;
    ui::ScriptedUser user;
    // The walk starts at the focused window, so the edit gets the focus first. Clearing the log
    // then drops the entries from opening the sheet.
    user.Call([&] {
            first.m_edit.SetFocus();
            log.clear();
        })
        .Key(VK_F1)
        .Call([&] {
            // The key goes down and up; each message walks the same way.
            const Log keyDown = {L"pre edit 0x100", L"pre page 1 0x100", L"pre sheet 0x100"};
            // Three receivers times two messages, key down and key up, make six entries. The
            // assertion also guards begin() + 3 below; when it fails it leaves only this callback,
            // and the script runs on.
            ASSERT_EQ(log.size(), 6u);
            EXPECT_EQ(Log(log.begin(), log.begin() + 3), keyDown);
            // Input a disabled control cannot get is seen by nobody.
            first.m_edit.EnableWindow(FALSE);
            log.clear();
        })
        .Click(kPageEdit)
        .Call([&] { EXPECT_TRUE(log.empty()); })
        .Click(IDCANCEL);
    EXPECT_EQ(Run(user), IDCANCEL);
    EXPECT_TRUE(user.Failures().empty());
}

// The steps are queued before DoModal starts. They also get the sheet, so that a callback can end
// it with a result of its own.
struct SheetResultCase {
    const char* name;
    std::function<void(ui::ScriptedUser&, CPropertySheet&)> steps;
    INT_PTR result;
};

TEST_F(PropertySheetTest, DoModalReturnsWhatEndDialogGave) {
    const SheetResultCase cases[] = {
        {"OK", [](auto& u, auto&) { u.Click(IDOK); }, IDOK},
        {"Cancel", [](auto& u, auto&) { u.Click(IDCANCEL); }, IDCANCEL},
        {"Return in a page's edit presses OK", [](auto& u, auto&) { u.Type(kPageEdit, L"x").Key(VK_RETURN); }, IDOK},
        {"Escape", [](auto& u, auto&) { u.Key(kPageEdit, VK_ESCAPE); }, IDCANCEL},
        {"EndDialog from a handler", [](auto& u, CPropertySheet& s) { u.Call([&s] { s.EndDialog(77); }); }, 77},
    };
    // Each case has its own sheet, page and user, so no result or failure carries over; the
    // fixture's sheet and pages stay unused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log pages;
        CRecordingPage a{kPage1, L"a", pages};
        CRecordingSheet s;
        s.AddPage(&a);
        ui::ScriptedUser user;
        c.steps(user, s);
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(s.DoModal(), c.result);
        EXPECT_TRUE(user.Failures().empty());
        // The page object outlives its window: once DoModal has returned, the handle is null
        // again.
        EXPECT_EQ(a.m_hWnd, nullptr);
    }
}

TEST_F(PropertySheetTest, ADialogOpenedFromAPageIsOwnedByItAndTakesTheUsersSteps) {
    CTestDialog nested;
    INT_PTR nestedResult = 0;
    ui::ScriptedUser user;
    // DoModal runs inside this step, so the nested loop consumes the steps that follow.
    // Click(IDOK) ends it, the callback then returns, and the remaining steps act on the sheet.
    user.Call([&] {
            // Must be set before DoModal, which creates the window. Page 1 is active at this point
            // and so has a window to act as parent.
            nested.m_pParentWnd = &first;
            nestedResult = nested.DoModal();
        })
        // Consumed by the nested dialog's loop.
        .Call([&] {
            EXPECT_EQ(nested.GetParent(), &first);
            // The template lists kButton first, and as the first tab stop it gets the initial
            // focus.
            EXPECT_EQ(CWnd::GetFocus(), nested.GetDlgItem(kButton));
        })
        .Type(kEdit, L"inner")
        .ExpectText(kEdit, L"inner")
        .Click(IDOK)
        // Back in the sheet.
        .ExpectText(kPageEdit, L"")
        .Click(IDCANCEL);
    EXPECT_EQ(Run(user), IDCANCEL);
    EXPECT_EQ(nestedResult, IDOK);
    EXPECT_TRUE(user.Failures().empty());
    EXPECT_EQ(nested.events.size(), 5u);  // five characters typed
}

// Help and Apply are tested differently: without its flag Help exists but is hidden, whereas
// PSH_NOAPPLYNOW leaves no Apply button at all.
struct ButtonCase {
    const char* name;
    DWORD flags;
    bool helpShown;
    bool applyExists;
};

TEST_F(PropertySheetTest, ButtonsFollowTheHeaderFlags) {
    const ButtonCase cases[] = {
        {"default", PSH_DEFAULT, false, true},
        {"help, no apply", PSH_HASHELP | PSH_NOAPPLYNOW, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log pages;
        CRecordingPage a{kPage1, L"a", pages};
        CRecordingSheet s;
        // Combined with OR so that flags already in the header survive; it has to happen before
        // DoModal builds the buttons.
        s.m_psh.dwFlags |= c.flags;
        s.AddPage(&a);
        ui::ScriptedUser user;
        user.Call([&] {
                // These assertions guard the pointers used below. A failure returns from the
                // callback only, so the script still reaches Cancel and the sheet closes.
                ASSERT_NE(s.GetDlgItem(IDOK), nullptr);
                ASSERT_NE(s.GetDlgItem(IDCANCEL), nullptr);
                ASSERT_NE(s.GetDlgItem(IDHELP), nullptr);
                EXPECT_EQ(s.GetDlgItem(IDHELP)->IsWindowVisible() != FALSE, c.helpShown);
                EXPECT_EQ(s.GetDlgItem(ID_APPLY_NOW) != nullptr, c.applyExists);
                // Buttons can be relabelled, disabled and hidden by the sheet's owner.
                s.GetDlgItem(IDOK)->SetWindowText(L"Accept");
                // With OK disabled, the scripted click on it does nothing. The final IDCANCEL
                // shows that the sheet was still open for the next step.
                s.GetDlgItem(IDOK)->EnableWindow(FALSE);
            })
            .ExpectText(IDOK, L"Accept")
            .Click(IDOK)  // disabled: ignored
            .Click(IDCANCEL);
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(s.DoModal(), IDCANCEL);
        EXPECT_TRUE(user.Failures().empty());
    }
}

TEST_F(PropertySheetTest, CaptionTabsAndTabRectangle) {
    // PSH_PROPTITLE makes the caption "Properties for Conn7" out of the bare name.
    sheet.SetTitle(L"Conn7", PSH_PROPTITLE);
    static const wchar_t kTitle[] = L"Settings";
    // Without this flag the tab would take the template's caption, as page 1 does with "First".
    // The title is held by pointer, so the array must stay alive while the page uses it.
    second.m_psp.dwFlags |= PSP_USETITLE;
    second.m_psp.pszTitle = kTitle;
    ui::ScriptedUser user;
    user.Call([&] {
            CString caption;
            sheet.GetWindowText(caption);
            EXPECT_EQ(caption, L"Properties for Conn7");
            CTabCtrl* tab = sheet.GetTabControl();
            ASSERT_NE(tab, nullptr);
            ASSERT_EQ(tab->GetItemCount(), 2);
            wchar_t text[64];
            // The mask asks for text only; 64 is the size of the buffer in characters, and -1
            // stands for no image.
            TCITEM item{TCIF_TEXT, 0, 0, text, 64, -1, 0};
            ASSERT_TRUE(tab->GetItem(0, &item));
            EXPECT_STREQ(text, L"First");
            ASSERT_TRUE(tab->GetItem(1, &item));
            EXPECT_STREQ(text, L"Settings");
            // Relabelling a tab.
            item.pszText = const_cast<LPWSTR>(L"Server");
            // SetItem only reads the text, which is why the literal can go through the non-const
            // field. The next step reads the label back.
            tab->SetItem(0, &item);
            // The tab control's rectangle places extra sheet buttons.
            CRect tabRect, okRect;
            tab->GetWindowRect(&tabRect);
            sheet.GetDlgItem(IDOK)->GetWindowRect(&okRect);
            EXPECT_EQ(tabRect.left, 7);
            EXPECT_EQ(okRect.top, tabRect.bottom + 7);
            // Pages sit inside the tab control, under the tab row.
            CRect pageRect;
            first.GetWindowRect(&pageRect);
            EXPECT_EQ(pageRect.left, tabRect.left + 4);
            EXPECT_EQ(pageRect.top, tabRect.top + 25);
            // Tab items: text width (6 px a character) plus 12.
            CRect itemRect;
            tab->GetItemRect(1, &itemRect);
            // "Settings" has eight characters, so the width is 8 * 6 + 12 = 60.
            EXPECT_EQ(itemRect.Width(), 8 * ui::kCharWidth + 12);
            // The page lies within the tab control's rectangle but is a child of the sheet, so
            // coordinates and control lookups go through the sheet.
            EXPECT_EQ(first.GetParent(), &sheet);
        })
        .Call([&] {
            wchar_t text[64];
            TCITEM item{TCIF_TEXT, 0, 0, text, 64, -1, 0};
            sheet.GetTabControl()->GetItem(0, &item);
            EXPECT_STREQ(text, L"Server");
        })
        .Click(IDCANCEL);
    EXPECT_EQ(Run(user), IDCANCEL);
    EXPECT_TRUE(user.Failures().empty());
}

// Create returns at once and no modal loop runs, so the test sends the button's command itself and
// must destroy the window explicitly.
TEST_F(PropertySheetTest, AModelessSheetIsNotEndedByItsButtons) {
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    ASSERT_TRUE(sheet.Create());
    EXPECT_TRUE(sheet.m_bModeless);
    EXPECT_TRUE(sheet.IsWindowVisible());
    ::SendMessage(sheet.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(::IsWindow(sheet.m_hWnd));
    EXPECT_EQ(sheet.GetActivePage(), &first);
    // Leaving a page hides its window and does not destroy it. This overload takes the page, where
    // an earlier test passes an index.
    EXPECT_TRUE(sheet.SetActivePage(&second));
    EXPECT_TRUE(second.IsWindowVisible());
    EXPECT_FALSE(first.IsWindowVisible());
    sheet.DestroyWindow();
    // Destroying the sheet takes the page windows with it and resets their handles.
    EXPECT_EQ(first.m_hWnd, nullptr);
}

TEST_F(PropertySheetTest, SheetClassesAreKnownAtRunTime) {
    // CreateObject needs a class declared DYNCREATE with a default constructor. The caller owns
    // the object and deletes it.
    CObject* made = RUNTIME_CLASS(CRecordingSheet)->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CPropertySheet)));
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CWnd)));
    // A sheet derives from CWnd without being a CDialog, while a page is a CDialog.
    EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CDialog)));
    delete made;
    EXPECT_TRUE(first.IsKindOf(RUNTIME_CLASS(CRecordingPage)));
    EXPECT_TRUE(first.IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_EQ(RUNTIME_CLASS(CRecordingPage)->CreateObject(), nullptr);  // dynamic, not creatable
    EXPECT_EQ(CRuntimeClass::FromName("CRecordingSheet"), RUNTIME_CLASS(CRecordingSheet));
}

}  // namespace
