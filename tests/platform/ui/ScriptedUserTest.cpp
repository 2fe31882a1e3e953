// The scripted user: failures that name the control and both values, password
// text kept out of every output, and the text form of a script.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "TestDialogs.h"

using namespace uitest;

namespace {

// Exact, case-sensitive search for a piece of text.
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

class ScriptedUserTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTemplates(); }

    // The scope has to be in place before DoModal, whose loop takes the queued steps.
    INT_PTR Run(ui::ScriptedUser& user) {
        ui::ScriptedUser::Scope scope(user);
        return dialog.DoModal();
    }

    CTestDialog dialog;
};

// The failure text is the complete entry in Failures(); in the output the same text follows
// "FAILED: ".
struct FailureCase {
    const char* name;
    std::function<void(ui::ScriptedUser&)> steps;
    std::wstring failure;
};

TEST_F(ScriptedUserTest, AFailingExpectationNamesControlExpectedAndActual) {
    const FailureCase cases[] = {
        {"text", [](auto& u) { u.Type(kEdit, L"xyz").ExpectText(kEdit, L"abc"); },
         L"expect text control 1002 (Edit): expected \"abc\", actual \"xyz\""},
        {"enabled",
         [](auto& u) {
             // The step gets no dialog object, so it finds the window as the parent of the focused
             // control. That works because the click before it put the focus on a control of the
             // dialog.
             u.Call([] {
                  ::EnableWindow(::GetDlgItem(::GetParent(::GetFocus()), kButton), FALSE);
              }).ExpectEnabled(kButton, true);
         },
         L"expect enabled control 1001 (Button): expected true, actual false"},
        {"visible", [](auto& u) { u.ExpectVisible(kButton, false); },
         L"expect visible control 1001 (Button): expected false, actual true"},
        {"checked", [](auto& u) { u.ExpectChecked(kRadioA, 1); },
         L"expect checked control 1004 (Button): expected 1, actual 0"},
        {"rows", [](auto& u) { u.ExpectRows(kCombo, 5); },
         L"expect rows control 1003 (ComboBox): expected 5, actual 3"},
        {"rows of a control without rows", [](auto& u) { u.ExpectRows(kEdit, 1); },
         L"expect rows control 1002 (Edit): the control has no rows"},
        {"unknown control", [](auto& u) { u.ExpectText(4242, L""); }, L"control 4242 not found in the open dialog"},
        {"row out of range", [](auto& u) { u.ChooseRow(kCombo, 3); },
         L"choose: control 1003 (ComboBox) has no row 3 (rows: 3)"},
        {"unknown callback", [](auto& u) { u.Call(std::wstring(L"nothing")); }, L"call: no callback named \"nothing\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestDialog d;
        // A fresh dialog and user for each case, so the single failure counted below belongs to
        // this case.
        ui::ScriptedUser user;
        user.Click(kButton);  // puts the focus into the dialog
        c.steps(user);
        // A failed step does not stop the script: this click still closes the dialog, and the
        // result is IDOK.
        user.Click(IDOK);
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(d.DoModal(), IDOK);
        ASSERT_EQ(user.Failures().size(), 1u);
        EXPECT_EQ(user.Failures()[0], c.failure);
        EXPECT_TRUE(Contains(user.Output(), L"FAILED: " + c.failure));
    }
}

TEST_F(ScriptedUserTest, PasswordTextNeverShows) {
    const std::wstring secret = L"s3cr3t-pw";
    ui::ScriptedUser user;
    // The guess fails and the real text passes, leaving exactly one failure. So the comparison
    // uses the true text although neither value is printed.
    user.Type(kPassword, secret)
        .Type(kEdit, L"visible text")
        .Dump()
        .ExpectText(kPassword, L"guess")
        .ExpectText(kPassword, secret)
        .Click(IDOK);
    EXPECT_EQ(Run(user), IDOK);
    ASSERT_EQ(user.Failures().size(), 1u);
    EXPECT_EQ(user.Failures()[0], L"expect text control 1006 (Edit): expected <hidden>, actual <hidden>");
    EXPECT_TRUE(Contains(user.Output(), L"Edit 1006 <hidden>"));
    EXPECT_TRUE(Contains(user.Output(), L"Edit 1002 \"visible text\""));
    // The output covers the dump as well as the failure message, and the secret was both typed and
    // expected.
    EXPECT_FALSE(Contains(user.Output(), secret));
    for (const std::wstring& line : user.Trace())
        EXPECT_FALSE(Contains(line, secret)) << line.c_str();
    EXPECT_TRUE(Contains(user.Trace()[0], L"type 1006 <hidden>"));
}

TEST_F(ScriptedUserTest, ADumpShowsTheDialogsState) {
    ui::ScriptedUser user;
    // Rows count from 0, so row 2 of the three is "three", shown in the dump as rows=3 sel=2.
    user.ChooseRow(kCombo, 2)
        .Call([&] {
            dialog.GetDlgItem(kButton)->EnableWindow(FALSE);
            dialog.m_radioB.SetCheck(BST_CHECKED);
            dialog.m_edit.SetCueBanner(L"eg: \"s=Demo\"");
            dialog.m_edit.ShowBalloonTip(L"Error", L"Invalid node id", TTI_ERROR);
        })
        .Dump()
        .Click(IDOK);
    EXPECT_EQ(Run(user), IDOK);
    const std::wstring& dump = user.Output();
    // The closing \n in each expected piece pins the end of its line: an extra attribute on that
    // control would fail the test.
    EXPECT_TRUE(Contains(dump, L"#32770 0 \"Test dialog\"\n")) << dump.c_str();
    EXPECT_TRUE(Contains(dump, L"  Button 1001 \"Apply\" disabled focus\n")) << dump.c_str();
    EXPECT_TRUE(Contains(dump, L"  ComboBox 1003 \"three\" rows=3 sel=2\n")) << dump.c_str();
    EXPECT_TRUE(Contains(dump, L"  Button 1005 \"B\" checked=1\n")) << dump.c_str();
    // Quotes inside the cue are printed as they are, without escapes. The icon number is the value
    // of TTI_ERROR.
    EXPECT_TRUE(Contains(dump, L"  Edit 1002 \"\" cue=\"eg: \"s=Demo\"\" balloon=\"Error: Invalid node id\" icon=3\n"))
        << dump.c_str();
}

TEST_F(ScriptedUserTest, AScriptTextDrivesTheDialogLikeTheCalls) {
    ui::ScriptedUser user;
    bool called = false;
    // The script finds the callback by this name; an unknown name is recorded as a failure when
    // the step runs.
    user.RegisterCallback(L"check", [&] { called = true; });
    // In a raw string the backslashes reach the parser, which turns \" into a quote. Ids may be
    // hexadecimal: 0x3ED is 1005, kRadioB. The script has no click on OK; RETURN in the edit
    // presses the default button and so gives IDOK.
    user.Load(
        LR"(# a comment line
click 1001
type 1002 "say \"hi\""
choose 1003 0
call check
expect text 1002 "say \"hi\""
expect enabled 1001 true
expect visible 0x3ED true
expect checked 1004 0
expect rows 1003 3
key 1002 RETURN
)");
    EXPECT_EQ(Run(user), IDOK);
    EXPECT_TRUE(user.Failures().empty()) << (user.Failures().empty() ? "" : "failure");
    EXPECT_TRUE(called);
    EXPECT_TRUE(user.Done());
    ASSERT_GE(dialog.events.size(), 2u);
    EXPECT_EQ(dialog.events.front(), L"BN_CLICKED 1001");
    // The choice of row 0 is the last event, so neither the expectations nor the RETURN key added
    // one after it.
    EXPECT_EQ(dialog.events.back(), L"CBN_SELENDOK 1003 row 0");
}

TEST_F(ScriptedUserTest, AScriptFileIsReadAsUtf8WithOrWithoutMark) {
    std::string path = ::testing::TempDir() + "ui-script.txt";
    {
        // Binary mode keeps the \r\n pairs as written. The inner block closes the file, and so
        // flushes it, before LoadFile reads it.
        std::ofstream file(path, std::ios::binary);
        // The three bytes are the UTF-8 mark. They must not become part of the first step's name,
        // or "type" would be unknown.
        file << "\xEF\xBB\xBF"
             << "type 1002 \"gr\xC3\xBC\xC3\x9F\"\r\nexpect text 1002 \"gr\xC3\xBC\xC3\x9F\"\r\nclick 2\r\n";
    }
    ui::ScriptedUser user;
    user.LoadFile(path);
    EXPECT_EQ(Run(user), IDCANCEL);
    EXPECT_TRUE(user.Failures().empty());
    std::remove(path.c_str());
    // The file has just been removed, so this checks that a missing file throws.
    EXPECT_THROW(user.LoadFile(path), ui::UiError);
}

struct ParseCase {
    const wchar_t* script;
    std::wstring error;
};

TEST_F(ScriptedUserTest, AScriptThatDoesNotParseNamesTheLineAndAddsNothing) {
    const ParseCase cases[] = {
        {L"click 1\nclick", L"script line 2: \"click\" takes 1 word(s) after it"},
        {L"frobnicate 3", L"script line 1: unknown step \"frobnicate\""},
        {L"type 1 \"abc", L"script line 1: text without closing quote"},
        {L"expect colour 1 red", L"script line 1: unknown expectation \"colour\""},
        {L"expect enabled 1 maybe", L"script line 1: true or false expected, found \"maybe\""},
        {L"choose 1 first", L"script line 1: row expected, found \"first\""},
        {L"\n\nclick 12a", L"script line 3: control id expected, found \"12a\""},
        {L"key PANIC", L"script line 1: key name or number expected, found \"PANIC\""},
    };
    for (const auto& c : cases) {
        ui::ScriptedUser user;
        try {
            user.Load(c.script);
            // Reached only when Load did not throw.
            ADD_FAILURE() << "no error for a bad script";
        } catch (const ui::UiError& e) {
            EXPECT_EQ(e.text(), c.error);
        }
        // No step was queued, not even the valid "click 1" before the bad line: a script is taken
        // whole or not at all.
        EXPECT_TRUE(user.Done());
    }
}

}  // namespace
