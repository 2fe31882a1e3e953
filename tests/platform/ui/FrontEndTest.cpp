// What the window model offers a visible front end: notices of window
// changes, the modal loop waiting for the front end's input, the scripted
// user's screenshots, and texts a front end may show.
#include <gtest/gtest.h>

#include <filesystem>

#include "ControlHost.h"
#include "TestDialogs.h"
#include "TempRoot.h"
#include "platform/ui/FrontEnd.h"

using uitest::ControlHost;

namespace {

// Attaches a recording front end to the window model and checks what the model tells it and asks
// of it. The object attaches itself when constructed and detaches when destroyed, so its place in
// a test decides which events it sees. In a modal loop the script's steps are used up first; only
// then is the front end asked to wait for input. Screenshot steps go to the front end if one is
// attached and are otherwise just traced. The last tests check display texts and which names are
// accepted for screenshots and front end libraries.
class RecordingFrontEnd : public ui::FrontEnd {
public:
    RecordingFrontEnd() { ui::AttachFrontEnd(this); }
    ~RecordingFrontEnd() override { ui::AttachFrontEnd(nullptr); }

    std::vector<std::pair<HWND, ui::WindowChange>> changes;
    // The default stands for nobody being there: false tells the loop that no input will come, and
    // true that there is some to handle.
    std::function<bool(HWND)> wait = [](HWND) { return false; };
    int waits = 0;
    std::vector<std::pair<HWND, std::string>> screenshots;
    bool screenshotFails = false;

    void WindowChanged(HWND window, ui::WindowChange change) override { changes.emplace_back(window, change); }
    bool WaitForInput(HWND modal) override {
        ++waits;
        return wait(modal);
    }
    bool Screenshot(HWND active, const std::string& path, std::wstring& error) override {
        screenshots.emplace_back(active, path);
        // Keeps the menu state at the moment of the shot, as it may have changed by the time the
        // test looks.
        menuOpenAtScreenshot.push_back(menuOpen);
        // Set even when the shot succeeds, so the return value alone tells whether it failed.
        error = L"disk full";
        return !screenshotFails;
    }
    UINT ChoosePopupCommand(HMENU, POINT, HWND) override { return 0; }
    void ShowPopupMenu(HMENU menu, POINT, HWND, bool open) override {
        menus.push_back(open ? menu : nullptr);
        menuOpen = open;
    }
    std::vector<HMENU> menus;  // null: closed
    bool menuOpen = false;
    std::vector<bool> menuOpenAtScreenshot;

    // Looks for at least one matching notice. Order and additional notices don't matter, so a call
    // may report more than one change.
    bool Saw(HWND window, ui::WindowChange change) const {
        for (const auto& [w, c] : changes) {
            if (w == window && c == change)
                return true;
        }
        return false;
    }
};

TEST(FrontEnd, WindowChangesReachTheAttachedFrontEnd) {
    ControlHost host;
    RecordingFrontEnd frontEnd;
    CStatic label;
    ASSERT_TRUE(label.Create(L"a", WS_CHILD | WS_VISIBLE, CRect(0, 0, 50, 20), &host, 7));
    // Kept in a variable because DestroyWindow clears the handle in the label, while the Destroyed
    // notice is looked up by the old one.
    HWND handle = label.GetSafeHwnd();
    struct Case {
        const char* what;
        std::function<void()> change;
        ui::WindowChange expected;
    };
    // The cases share one label, so destroying it has to come last.
    const Case cases[] = {
        {"move", [&] { label.MoveWindow(5, 5, 60, 20); }, ui::WindowChange::Moved},
        {"text", [&] { label.SetWindowText(L"b"); }, ui::WindowChange::Text},
        {"hide", [&] { label.ShowWindow(SW_HIDE); }, ui::WindowChange::State},
        {"disable", [&] { label.EnableWindow(FALSE); }, ui::WindowChange::State},
        {"destroy", [&] { label.DestroyWindow(); }, ui::WindowChange::Destroyed},
    };
    EXPECT_TRUE(frontEnd.Saw(handle, ui::WindowChange::Created));
    for (const Case& c : cases) {
        frontEnd.changes.clear();
        c.change();
        EXPECT_TRUE(frontEnd.Saw(handle, c.expected)) << c.what;
    }
    // Unchanged geometry tells nothing.
    frontEnd.changes.clear();
    // The same position and size the host already has, so nothing moves.
    host.MoveWindow(100, 50, 600, 400);
    EXPECT_FALSE(frontEnd.Saw(host.GetSafeHwnd(), ui::WindowChange::Moved));
}

TEST(FrontEnd, ModalLoopWaitsForTheFrontEndsInputOnceTheScriptIsDone) {
    uitest::RegisterTemplates();
    RecordingFrontEnd frontEnd;
    // The person clicks OK after the script's one step.
    frontEnd.wait = [](HWND dialog) {
        // A press and a release posted to the button make a click; the point 5, 5 is relative to
        // the button.
        HWND ok = ::GetDlgItem(dialog, IDOK);
        ::PostMessage(ok, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        ::PostMessage(ok, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        return true;
    };
    ui::ScriptedUser user;
    user.Type(uitest::kEdit, L"x");
    ui::ScriptedUser::Scope scope(user);
    uitest::CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Just one wait: the typing step ran without asking the front end, and the posted click then
    // closed the dialog.
    EXPECT_EQ(frontEnd.waits, 1);
    EXPECT_TRUE(user.Failures().empty());

    // A front end with nobody at it leaves the loop as before.
    frontEnd.wait = [](HWND) { return false; };
    // The script is already used up, so this dialog goes straight to the wait, is told that
    // nothing will come, and ends with -1.
    uitest::CTestDialog unanswered;
    EXPECT_EQ(unanswered.DoModal(), -1);
    EXPECT_EQ(frontEnd.waits, 2);
}

TEST(FrontEnd, ScreenshotStepsAreRecordedHeadlessAndWrittenByAFrontEnd) {
    uitest::RegisterTemplates();
    TempRoot root;
    const std::string folder = root.File("shots");
    auto run = [&](ui::ScriptedUser& user) {
        user.SetScreenshotFolder(folder);
        // The click on control 2, which is IDCANCEL, closes the dialog, so run expects that result
        // every time.
        user.Load(L"screenshot first\nscreenshot second\nclick 2\n");
        ui::ScriptedUser::Scope scope(user);
        uitest::CTestDialog dialog;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        return dialog.GetSafeHwnd();
    };

    ui::ScriptedUser headless;
    run(headless);
    EXPECT_EQ(headless.Trace(), (std::vector<std::wstring>{L"screenshot first", L"screenshot second", L"click 2"}));
    EXPECT_TRUE(headless.Screenshots().empty());
    EXPECT_TRUE(headless.Failures().empty());
    // Without a front end the steps are traced but write nothing; not even the folder is created.
    EXPECT_FALSE(std::filesystem::exists(folder));

    // Attached only now, so that the first run had no front end.
    RecordingFrontEnd frontEnd;
    ui::ScriptedUser shown;
    run(shown);
    ASSERT_EQ(frontEnd.screenshots.size(), 2u);
    EXPECT_EQ(frontEnd.screenshots[0].second, folder + "/first.png");
    EXPECT_NE(frontEnd.screenshots[0].first, nullptr);
    EXPECT_EQ(shown.Screenshots(), (std::vector<std::string>{folder + "/first.png", folder + "/second.png"}));
    EXPECT_EQ(shown.Trace(), headless.Trace());

    frontEnd.screenshotFails = true;
    ui::ScriptedUser failing;
    run(failing);
    // One failure for each screenshot step. Even so, run got IDCANCEL, so a failed shot doesn't
    // stop the steps after it.
    ASSERT_EQ(failing.Failures().size(), 2u);
    EXPECT_EQ(failing.Failures()[0], L"script line 1: screenshot first: disk full");
}

TEST(FrontEnd, ScreenshotsTakenWhileAPopupMenuIsOpenShowIt) {
    ui::RegisterMenu(nullptr, 7090,
                     ui::MenuTemplate{{{L"popup", 0, 0, {{L"&New", 501, 0, {}}, {L"&Delete", 502, 0, {}}}}}});
    ControlHost host;
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(7090));
    HMENU popup = menu.GetSubMenu(0)->GetSafeHmenu();
    ui::ScriptedUser user;
    // The menu is opened inside a queued step, and the script lines after it are used while the
    // menu is still open. "command 501" picks an entry and closes it.
    user.Call([&] { menu.GetSubMenu(0)->TrackPopupMenu(0, 110, 60, &host); });
    user.Load(L"screenshot menu\nscreenshot menu-again\ncommand 501\nscreenshot closed\n");
    RecordingFrontEnd frontEnd;
    host.Run(user);
    // One notice for opening and one for closing, which the recorder stores as null.
    EXPECT_EQ(frontEnd.menus, (std::vector<HMENU>{popup, nullptr}));
    EXPECT_EQ(frontEnd.menuOpenAtScreenshot, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(host.commands, std::vector<UINT>{501});
    EXPECT_TRUE(user.Failures().empty());
}

TEST(FrontEnd, ScreenshotNamesArePlainFileNames) {
    for (const wchar_t* line :
         {L"screenshot ../up", L"screenshot a/b", L"screenshot .hidden", L"screenshot", L"screenshot \"two words\""}) {
        ui::ScriptedUser user;
        EXPECT_THROW(user.Load(line), ui::UiError) << std::wstring(line).size();
    }
    ui::ScriptedUser user;
    // The direct call checks the name just as the script line does, and a backslash is refused
    // like a slash.
    EXPECT_THROW(user.Screenshot(L"a\\b"), ui::UiError);
    // Dots are accepted inside a name; only the leading one in ".hidden" above made it
    // unacceptable.
    EXPECT_NO_THROW(user.Load(L"screenshot Page_1-settings.v2"));
}

TEST(FrontEnd, PasswordEditsShowEchoCharactersOnlyAndDropListsTheirState) {
    uitest::RegisterTemplates();
    ui::ScriptedUser user;
    user.Type(uitest::kPassword, L"hunter2");
    user.Call([] {
        // The last entry is the dialog opened most recently, here the one the script is running
        // in.
        HWND dialog = ui::ModalWindows().back();
        HWND password = ::GetDlgItem(dialog, uitest::kPassword);
        HWND edit = ::GetDlgItem(dialog, uitest::kEdit);
        EXPECT_TRUE(ui::IsPasswordEdit(password));
        EXPECT_FALSE(ui::IsPasswordEdit(edit));
        // One echo character for each of the seven typed, so the length shows but the text
        // doesn't.
        EXPECT_EQ(ui::DisplayText(password), std::wstring(7, L'\u25CF'));
        ::SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"plain"));
        EXPECT_EQ(ui::DisplayText(edit), L"plain");
        EXPECT_EQ(ui::WindowClassName(password), L"Edit");
        EXPECT_EQ(ui::TopLevelWindow(password), dialog);

        HWND combo = ::GetDlgItem(dialog, uitest::kCombo);
        EXPECT_FALSE(::SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0));
        ::SendMessage(combo, CB_SHOWDROPDOWN, TRUE, 0);
        EXPECT_TRUE(::SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0));
    });
    // Choosing a row closes the list.
    user.ChooseRow(uitest::kCombo, 1);
    // A separate step, because the list has to be looked at after the row was chosen and before
    // the dialog closes.
    user.Call([] {
        HWND combo = ::GetDlgItem(ui::ModalWindows().back(), uitest::kCombo);
        EXPECT_FALSE(::SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0));
    });
    user.Click(IDCANCEL);
    ui::ScriptedUser::Scope scope(user);
    uitest::CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(user.Failures().empty());
}

TEST(FrontEnd, FrontEndsAreLookedForOnlyBesideTheModelByPlainName) {
    std::string qt = ui::FrontEndLibraryPath("qt");
    ASSERT_FALSE(qt.empty());
    EXPECT_EQ(qt.front(), '/');
    EXPECT_EQ(qt.substr(qt.rfind('/')), "/libpexol_ui_qt.so");
    // Names that are empty, contain a slash, a dot or a capital letter give an empty path and no
    // fallback.
    for (const char* name : {"", "../qt", "/tmp/x", "Qt", "a.b"})
        EXPECT_EQ(ui::FrontEndLibraryPath(name), "") << name;
}

}  // namespace
