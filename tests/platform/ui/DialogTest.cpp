// A dialog with a transcribed message map, driven by the scripted user: which
// actions reach the handlers, and what DoModal returns.
#include <gtest/gtest.h>

#include "TestDialogs.h"

using namespace uitest;

namespace {

// Runs modal dialogs from start to end under a scripted user. A test queues steps first, makes the
// user current with a Scope, and then calls DoModal, which works through the steps and returns
// once the dialog ends. What happened is read afterwards from the dialog's events, the return
// value and the user's list of failures. Queued steps often hold references to the dialog, so it
// must live until DoModal returns. The fixture registers the dialog templates before each test,
// because DoModal builds the window from them.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTemplates(); }
};

struct NotificationCase {
    const char* name;
    // Only queues steps; nothing happens to the dialog until DoModal runs.
    std::function<void(ui::ScriptedUser&, CTestDialog&)> steps;
    // The complete list in order, so one notification too many fails as well. Typing "ab" has to
    // give two EN_CHANGE entries, one for each character.
    std::vector<std::wstring> events;
};

TEST_F(DialogTest, UserActionsNotifyAndProgramChangesDoNotExceptSetWindowText) {
    const NotificationCase cases[] = {
        {"click on a push button", [](auto& u, auto&) { u.Click(kButton); }, {L"BN_CLICKED 1001"}},
        {"typing two characters", [](auto& u, auto&) { u.Type(kEdit, L"ab"); }, {L"EN_CHANGE 1002", L"EN_CHANGE 1002"}},
        {"choosing a row", [](auto& u, auto&) { u.ChooseRow(kCombo, 1); }, {L"CBN_SELENDOK 1003 row 1"}},
        {"click on a radio button", [](auto& u, auto&) { u.Click(kRadioB); }, {L"BN_CLICKED 1005"}},
        {"SetWindowText on the edit",
         [](auto& u, CTestDialog& d) { u.Call([&d] { d.m_edit.SetWindowText(L"x"); }); },
         {L"EN_CHANGE 1002"}},
        {"SetCurSel and SetCheck",
         [](auto& u, CTestDialog& d) {
             // The changes go into a queued call because the controls have windows only while the
             // dialog is open.
             u.Call([&d] {
                 d.m_combo.SetCurSel(2);
                 d.m_radioA.SetCheck(BST_CHECKED);
             });
         },
         {}},
        {"click on a disabled button",
         [](auto& u, CTestDialog& d) { u.Call([&d] { d.GetDlgItem(kButton)->EnableWindow(FALSE); }).Click(kButton); },
         {}},
        {"typing into a disabled edit",
         [](auto& u, CTestDialog& d) { u.Call([&d] { d.m_edit.EnableWindow(FALSE); }).Type(kEdit, L"ab"); },
         {}},
        {"click on a hidden button",
         [](auto& u, CTestDialog& d) { u.Call([&d] { d.GetDlgItem(kButton)->ShowWindow(SW_HIDE); }).Click(kButton); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestDialog dialog;
        ui::ScriptedUser user;
        c.steps(user, dialog);
        // Every case ends with OK. Without it the script would run out with the dialog still open
        // and DoModal would return -1.
        user.Click(IDOK);
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.events, c.events);
        // Clicking or typing at a disabled or hidden control has no effect, but it doesn't count
        // as a failure of the script either.
        EXPECT_TRUE(user.Failures().empty()) << (user.Failures().empty() ? "" : "failure");
    }
}

TEST_F(DialogTest, ProgramChangesKeepTheirEffectWithoutNotifying) {
    CTestDialog dialog;
    ui::ScriptedUser user;
    // The expectations are steps of the same script, so they read the controls while the dialog is
    // still open.
    user.Call([&] {
            dialog.m_combo.SetCurSel(2);
            dialog.m_radioA.SetCheck(BST_CHECKED);
        })
        .ExpectText(kCombo, L"three")
        .ExpectChecked(kRadioA, BST_CHECKED)
        .ExpectChecked(kRadioB, BST_UNCHECKED)
        .Click(IDOK);
    ui::ScriptedUser::Scope scope(user);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(user.Failures().empty());
    // A plain radio button leaves its check to the handler.
    EXPECT_TRUE(dialog.events.empty());
}

struct ResultCase {
    const char* name;
    std::function<void(ui::ScriptedUser&, CTestDialog&)> steps;
    INT_PTR result;
};

TEST_F(DialogTest, DoModalReturnsWhatEndDialogGave) {
    const ResultCase cases[] = {
        {"OK button", [](auto& u, auto&) { u.Click(IDOK); }, IDOK},
        {"Cancel button", [](auto& u, auto&) { u.Click(IDCANCEL); }, IDCANCEL},
        {"EndDialog from a handler", [](auto& u, CTestDialog& d) { u.Call([&d] { d.EndDialog(42); }); }, 42},
        {"Return in an edit presses the default button", [](auto& u, auto&) { u.Type(kEdit, L"a").Key(VK_RETURN); },
         IDOK},
        {"Escape cancels", [](auto& u, auto&) { u.Key(kEdit, VK_ESCAPE); }, IDCANCEL},
        {"Return while OK is disabled does nothing",
         [](auto& u, CTestDialog& d) {
             // With OK disabled, Return must leave the dialog open. The Cancel click after it then
             // gives IDCANCEL; had Return worked, the result would be IDOK.
             u.Call([&d] { d.GetDlgItem(IDOK)->EnableWindow(FALSE); }).Key(kEdit, VK_RETURN).Click(IDCANCEL);
         },
         IDCANCEL},
        {"EndDialog inside OnInitDialog",
         [](auto&, CTestDialog& d) { d.onInit = [](CTestDialog& self) { self.EndDialog(7); }; }, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestDialog dialog;
        ui::ScriptedUser user;
        c.steps(user, dialog);
        ui::ScriptedUser::Scope scope(user);
        // The OnInitDialog case queues no steps at all and still gives 7: the dialog ends before
        // it needs any input.
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_TRUE(user.Failures().empty());
        // Once DoModal has returned, the dialog and its bound controls have no window handle any
        // more.
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        EXPECT_EQ(dialog.m_edit.m_hWnd, nullptr);
    }
}

TEST_F(DialogTest, ADialogWithNothingLeftToAnswerItEndsWithMinusOne) {
    CTestDialog dialog;
    ui::ScriptedUser user;
    user.Type(kEdit, L"x");
    {
        // The inner scope takes the user away again before the second dialog runs, which has to
        // end with nobody to answer it.
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(dialog.DoModal(), -1);
    }
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(user.Failures().size(), 1u);
    EXPECT_NE(user.Failures()[0].find(L"\"Test dialog\" was still open"), std::wstring::npos);
    // Without any user the dialog cannot stay open either.
    CTestDialog unattended;
    EXPECT_EQ(unattended.DoModal(), -1);
}

TEST_F(DialogTest, ModelFailuresGiveMinusOneWithTheReason) {
    struct CMissing : CDialog {
        // No template is registered under this number, so DoModal has nothing to build a window
        // from.
        CMissing() : CDialog(4711) {}
    } missing;
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_EQ(ui::GetLastUiError(), L"dialog template 4711 not found");

    struct CBadBinding : CTestDialog {
        CEdit other;
        void DoDataExchange(CDataExchange* pDX) override {
            // The base class binds its own controls first, so the failure comes from the extra
            // binding alone, after the others have gone through.
            CTestDialog::DoDataExchange(pDX);
            DDX_Control(pDX, 4242, other);
        }
    } badBinding;
    EXPECT_EQ(badBinding.DoModal(), -1);
    EXPECT_EQ(ui::GetLastUiError(), L"DDX_Control: the dialog has no control 4242");
    // The exchange fails when the dialog already has controls to look up; the window must be gone
    // again afterwards.
    EXPECT_EQ(badBinding.m_hWnd, nullptr);
}

TEST_F(DialogTest, ControlsFoundByIdAreTheBoundObjects) {
    CTestDialog dialog;
    ui::ScriptedUser user;
    user.Call([&] {
            EXPECT_EQ(dialog.GetDlgItem(kEdit), &dialog.m_edit);
            // Unbound controls answer through an object of their class.
            CWnd* ok = dialog.GetDlgItem(IDOK);
            // Inside the lambda a failed ASSERT leaves only the lambda. The script goes on and
            // still closes the dialog with OK.
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->IsKindOf(RUNTIME_CLASS(CButton)));
            // Asking twice must give the same object, so a handler can compare the pointers.
            EXPECT_EQ(dialog.GetDlgItem(IDOK), ok);
            EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);
            EXPECT_EQ(dialog.m_edit.GetParent(), &dialog);
        })
        .Click(IDOK);
    ui::ScriptedUser::Scope scope(user);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
