// The Qt front end shows the window model and feeds a person's input back:
// one scripted run of a sheet with every control kind, headless and with
// the Qt peers attached offscreen, gives the same model results and writes
// screenshots kept under <build>/screenshots/ui-qt; Qt input on the peers
// reaches the model's handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "TestSheet.h"
#include "UiScreens.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/FrontEnd.h"

namespace {

using qttest::CTestSheet;

// What one run leaves behind, so that the headless run and the Qt run can be compared field by
// field. The size and rectangle serve to check the pictures.
struct RunResult {
    INT_PTR result = 0;
    std::vector<std::wstring> events;
    std::vector<std::wstring> trace;
    std::vector<std::wstring> failures;
    // Read while the sheet was open.
    SIZE sheetSize{};
    RECT listRect{};
};

// The names after "call" must match the callbacks registered in RunScript. The port field accepts
// digits only, so typing 48a40 leaves 4840. The last step, click 1, presses OK and ends the modal
// loop.
const wchar_t* const kScript =
    LR"(# Both pages, each control used once.
expect rows 3001 3
expect rows 3003 3
screenshot items
context 3003
screenshot menu
command 3011
tab 1
type 3101 "opc.tcp://plant:4840"
type 3102 "secret"
type 3103 "48a40"
expect text 3103 "4840"
screenshot settings
call balloon
screenshot balloon
call drop
screenshot droplist
choose 3104 2
click 3105
expect checked 3105 1
expect text 3102 "secret"
click 1
)";

RunResult RunScript(ui::ScriptedUser& user) {
    qttest::RegisterSheetResources();
    CTestSheet sheet;
    RunResult run;
    user.RegisterCallback(L"balloon", [&] {
        // Read in a callback because the sheet has a window only while DoModal runs.
        run.sheetSize = testsupport::WindowSize(sheet.GetSafeHwnd());
        sheet.settings.m_address.ShowBalloonTip(L"Address", L"opc.tcp:// followed by host and port", TTI_WARNING);
    });
    user.RegisterCallback(L"drop", [&] {
        // The balloon is hidden first so that it does not appear in the droplist picture.
        sheet.settings.m_address.HideBalloonTip();
        // Opens the list without choosing a row; the later choose step makes the selection.
        sheet.settings.m_security.SendMessage(CB_SHOWDROPDOWN, TRUE);
    });
    // Queued before the script is loaded, so it runs first, while the items page is still the
    // active one.
    user.Call([&] { run.listRect = testsupport::RectInTopLevel(sheet.items.m_list.GetSafeHwnd()); });
    user.Load(kScript);
    ui::ScriptedUser::Scope scope(user);
    run.result = sheet.DoModal();
    // Copied out because the sheet is local to this function.
    run.events = sheet.events;
    run.trace = user.Trace();
    run.failures = user.Failures();
    return run;
}

// The top and bottom rows holding pixels of the colour, inside the area.
std::pair<LONG, LONG> RowsOf(const ui::qt::PngImage& image, RECT area, COLORREF colour) {
    // -1 means that no row has matched yet; both values stay -1 when the colour is absent, which
    // callers test for.
    LONG top = -1;
    LONG bottom = -1;
    for (LONG y = area.top; y < std::min<LONG>(area.bottom, image.height); ++y) {
        // A strip one pixel high, as the bottom of a RECT is exclusive. Matches on rows 40 to 49
        // give {40, 49}, so the returned bottom row is inclusive.
        RECT line{area.left, y, area.right, y + 1};
        if (testsupport::CountPixels(image, line, colour) > 0) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    return {top, bottom};
}

TEST(QtFrontEnd, ScriptedSheetGivesTheSameModelResultsHeadlessAndWithQtAndWritesScreenshots) {
    ui::ScriptedUser headlessUser;
    RunResult headless = RunScript(headlessUser);
    EXPECT_EQ(headless.result, IDOK);
    EXPECT_TRUE(headless.failures.empty()) << headless.failures.front();
    // Without a front end the screenshot steps write nothing, yet they stay in the trace, which is
    // compared with the Qt run below.
    EXPECT_TRUE(headlessUser.Screenshots().empty());
    for (const wchar_t* event : {L"command new", L"CBN_SELENDOK security row 2", L"BN_CLICKED remember"})
        EXPECT_NE(std::find(headless.events.begin(), headless.events.end(), event), headless.events.end()) << event;

    ui::ScriptedUser user;
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "ui-qt");
    // Placed after the headless half, so that those checks run even where Qt is absent.
    PEXOL_SKIP_WITHOUT_QT(screens);
    // Old pictures are removed first; otherwise one left by an earlier run could pass for a new
    // one.
    for (const char* name : {"items", "menu", "settings", "balloon", "droplist"})
        std::filesystem::remove(screens.folder + "/" + name + ".png");
    RunResult shown = RunScript(user);

    EXPECT_EQ(shown.result, headless.result);
    EXPECT_EQ(shown.events, headless.events);
    EXPECT_EQ(shown.trace, headless.trace);
    EXPECT_EQ(shown.failures, headless.failures);
    // One picture for each screenshot step in the script.
    ASSERT_EQ(user.Screenshots().size(), 5u);

    ui::qt::PngImage items;
    for (const std::string& path : user.Screenshots())
        EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, path, shown.sheetSize));
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/items.png", shown.sheetSize, &items));
    // The Warning row's text is drawn in 0xffff00, the Error row's in
    // 0x0000ff, the Warning row above the Error row, both in the list.
    auto warning = RowsOf(items, shown.listRect, 0xffff00);
    auto error = RowsOf(items, shown.listRect, 0x0000ff);
    ASSERT_GE(warning.first, 0) << "no Warning pixels in the list";
    ASSERT_GE(error.first, 0) << "no Error pixels in the list";
    // The last Warning row must lie above the first Error row, so the two bands do not overlap.
    EXPECT_LT(warning.second, error.first);
    RECT whole{0, 0, items.width, items.height};
    // Equal counts mean that the colour appears nowhere outside the list.
    EXPECT_EQ(testsupport::CountPixels(items, whole, 0xffff00),
              testsupport::CountPixels(items, shown.listRect, 0xffff00));
}

// A test queues steps first and then calls Run, which opens the sheet and plays them. The
// callbacks use the sheet pointer, which is set only during Run, so it must not be touched while
// queuing.
struct QtInput : ::testing::Test {
    ui::ScriptedUser user;
    testsupport::UiScreens screens;
    CTestSheet* sheet = nullptr;

    void SetUp() override {
        screens = testsupport::AttachQtScreens(user, "ui-qt");
        qttest::RegisterSheetResources();
    }
    // Needs an attached front end, so each test goes through the skip macro before it gets here.
    ui::qt::Probe& Probe() { return *screens.probe; }
    // Looks only among the direct children of the given window, so the caller must name the page
    // or sheet that owns the control.
    HWND Item(CWnd& page, UINT id) { return ::GetDlgItem(page.GetSafeHwnd(), static_cast<int>(id)); }

    std::vector<std::wstring> Run() {
        CTestSheet shown;
        sheet = &shown;
        user.Call([] {});  // leaves the queue to the posted input
        // Ends each script with Cancel, so tests must not close the sheet themselves.
        user.Click(IDCANCEL);
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(shown.DoModal(), IDCANCEL);
        EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
        // The sheet is about to go out of scope; this keeps the pointer from dangling.
        sheet = nullptr;
        return shown.events;
    }
};

// Matches a whole event, not a part of one.
bool Has(const std::vector<std::wstring>& events, const std::wstring& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

TEST_F(QtInput, EveryControlKindHasItsPeer) {
    PEXOL_SKIP_WITHOUT_QT(screens);
    struct Case {
        UINT id;
        bool settings;
        const char* peer;
    };
    const Case cases[] = {
        {qttest::kTree, false, "QTreeWidget"},      {qttest::kList, false, "QTreeWidget"},
        {qttest::kToolbar, false, "QToolBar"},      {qttest::kBar, false, "QFrame"},
        {qttest::kAddress, true, "QLineEdit"},      {qttest::kPassword, true, "QLineEdit"},
        {qttest::kPort, true, "QLineEdit"},         {qttest::kSecurity, true, "QComboBox"},
        {qttest::kRemember, true, "QCheckBox"},     {qttest::kTest, true, "QPushButton"},
        {AFX_IDC_TAB_CONTROL, false, "QTabWidget"}, {IDOK, false, "QPushButton"},
    };
    // The settings page has no window until it is first activated, so its controls could not be
    // looked up before this.
    user.ChooseTab(1);
    user.Call([&] {
        for (const Case& c : cases) {
            // The tab control and OK belong to the sheet, the rest to one of the two pages. The
            // casts give the branches of the conditional a common type.
            CWnd& owner = c.settings ? static_cast<CWnd&>(sheet->settings)
                                     : (c.id == AFX_IDC_TAB_CONTROL || c.id == IDOK ? static_cast<CWnd&>(*sheet)
                                                                                    : static_cast<CWnd&>(sheet->items));
            EXPECT_EQ(Probe().PeerClass(Item(owner, c.id)), c.peer) << "control " << c.id;
        }
    });
    Run();
}

TEST_F(QtInput, ClicksTypingAndDragsOnThePeersReachTheModel) {
    PEXOL_SKIP_WITHOUT_QT(screens);
    // Runs on the items page. The tab is clicked in a step of its own, so the posted input can be
    // handled before the settings page is needed.
    user.Call([&] {
        EXPECT_TRUE(Probe().ClickItem(Item(sheet->items, qttest::kTree), 2));  // Server, Objects, Types
        EXPECT_TRUE(Probe().ClickItem(Item(sheet->items, qttest::kToolbar), 0));
        EXPECT_TRUE(Probe().Drag(Item(sheet->items, qttest::kBar), POINT{3, 50}, POINT{40, 60}));
    });
    user.Call([&] { EXPECT_TRUE(Probe().ClickItem(sheet->GetTabControl()->GetSafeHwnd(), 1)); });
    user.ExpectVisible(qttest::kAddress, true);
    user.Call([&] {
        HWND test = Item(sheet->settings, qttest::kTest);
        EXPECT_TRUE(Probe().Click(test, POINT{10, 10}));
        // The text goes a, ab, a, ac: \b deletes the b. Hence the final "ac" and the events for
        // "a" and "ac" checked below.
        EXPECT_TRUE(Probe().Type(Item(sheet->settings, qttest::kAddress), L"ab\bc"));
    });
    user.ExpectText(qttest::kAddress, L"ac");
    std::vector<std::wstring> events = Run();
    EXPECT_TRUE(Has(events, L"TVN_SELCHANGED Types"));
    EXPECT_TRUE(Has(events, L"command new"));
    EXPECT_TRUE(Has(events, L"bar down 3"));
    // The bar reports the horizontal position, so the drag from x = 3 to x = 40 gives "down 3" and
    // "up 40".
    EXPECT_TRUE(Has(events, L"bar up 40 after 4 moves"));
    EXPECT_TRUE(Has(events, L"BN_CLICKED test"));
    EXPECT_TRUE(Has(events, L"EN_CHANGE address a"));
    EXPECT_TRUE(Has(events, L"EN_CHANGE address ac"));
}

// The desktop's clipboard keys on the edit's peer reach the model's edit,
// which pastes, and undoes, as the platform's edit does.
TEST_F(QtInput, ClipboardKeysOnTheEditPeerReachTheModel) {
    PEXOL_SKIP_WITHOUT_QT(screens);
    // The text goes from ab to abcd with the first paste and to abcdcd with the second; the undo
    // takes back only the last paste, leaving abcd.
    user.ChooseTab(1).Type(qttest::kAddress, L"ab");
    user.Call([&] {
        HWND address = Item(sheet->settings, qttest::kAddress);
        Probe().Sync(address);
        EXPECT_TRUE(ui::PutClipboardText(address, L"cd"));
        EXPECT_TRUE(Probe().PressKeys(address, "Ctrl+V"));
    });
    // Checked in a separate step, after the loop has had the chance to deliver the keys to the
    // model.
    user.ExpectText(qttest::kAddress, L"abcd");
    user.Call([&] {
        HWND address = Item(sheet->settings, qttest::kAddress);
        Probe().Sync(address);
        EXPECT_TRUE(Probe().PressKeys(address, "Shift+Ins"));
    });
    user.ExpectText(qttest::kAddress, L"abcdcd");
    user.Call([&] { EXPECT_TRUE(Probe().PressKeys(Item(sheet->settings, qttest::kAddress), "Ctrl+Z")); });
    user.ExpectText(qttest::kAddress, L"abcd");
    Run();
}

TEST_F(QtInput, PasswordPeerShowsEchoCharactersOnly) {
    PEXOL_SKIP_WITHOUT_QT(screens);
    user.ChooseTab(1);
    user.Type(qttest::kPassword, L"secret");
    user.Call([&] {
        HWND password = Item(sheet->settings, qttest::kPassword);
        EXPECT_TRUE(Probe().PeerHasPasswordEcho(password));
        EXPECT_FALSE(Probe().PeerHasPasswordEcho(Item(sheet->settings, qttest::kAddress)));
        std::wstring shown = Probe().PeerText(password);
        // As many characters as were typed, but not the text itself.
        EXPECT_EQ(shown.size(), 6u);
        EXPECT_EQ(shown.find(L"secret"), std::wstring::npos);
        // Typing on the peer must extend the model's real text to "secret!"; echo characters
        // written back to the model would show up here.
        EXPECT_TRUE(Probe().Type(password, L"!"));
    });
    user.ExpectText(qttest::kPassword, L"secret!");
    user.Dump();
    Run();
    // The output includes the dump, and the trace holds the typing step; neither may contain the
    // password.
    EXPECT_EQ(user.Output().find(L"secret"), std::wstring::npos);
    for (const std::wstring& step : user.Trace())
        EXPECT_EQ(step.find(L"secret"), std::wstring::npos) << step;
}

// An edit whose left edge is near the screen's right edge shows its
// balloon pushed left, whole on the screen; an edit elsewhere keeps it
// under its left edge.
TEST_F(QtInput, ABalloonNearTheRightScreenEdgeStaysWholeOnTheScreen) {
    PEXOL_SKIP_WITHOUT_QT(screens);
    // Filled by the callbacks while the sheet is open and compared after Run, when the windows are
    // gone.
    RECT usual{}, pushed{}, screen{}, edit{}, sheetAt{};
    bool shownUsual = false, shownPushed = false;
    user.ChooseTab(1).Call([&] {
        sheet->settings.m_address.ShowBalloonTip(L"Address", L"opc.tcp:// followed by host and port", TTI_WARNING);
    });
    // The front end draws a balloon on a window it has shown.
    user.Screenshot(L"balloon-usual").Call([&] {
        HWND address = Item(sheet->settings, qttest::kAddress);
        // Also fetches the screen's rectangle, which the move below is calculated from.
        shownUsual = Probe().BalloonPlace(address, usual, screen);
        ::GetWindowRect(address, &edit);
        // The sheet's place before the move, needed later to turn the balloon's screen position
        // into a position in the first picture.
        sheet->GetWindowRect(&sheetAt);
        // The sheet moved so that the edit starts 20 pixels before the edge.
        RECT place{};
        sheet->GetWindowRect(&place);
        // Shifts the sheet by the distance the edit still has to go. With a screen edge at 800 and
        // the edit at 100, the shift is 800 - 20 - 100 = 680 and the edit lands at 780.
        sheet->SetWindowPos(nullptr, place.left + (screen.right - 20 - edit.left), place.top, 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER);
        ::GetWindowRect(address, &edit);
    });
    user.Screenshot(L"balloon-right-edge").Call([&] {
        shownPushed = Probe().BalloonPlace(Item(sheet->settings, qttest::kAddress), pushed, screen);
        sheet->settings.m_address.HideBalloonTip();
    });
    Run();

    ASSERT_TRUE(shownUsual);
    ASSERT_TRUE(shownPushed);
    EXPECT_EQ(edit.left, screen.right - 20);
    // Only 20 pixels remain to the right of the edit's left edge, so the balloon must end exactly
    // at the screen's edge. The width check below rules out that it was shortened instead.
    EXPECT_EQ(pushed.right, screen.right);
    EXPECT_GE(pushed.left, screen.left);
    EXPECT_EQ(pushed.right - pushed.left, usual.right - usual.left);
    // The first balloon must clear the edge, or it would be no measure of the usual place.
    EXPECT_LT(usual.right, screen.right);
    // The first picture shows the balloon already: its frame's top edge is
    // one colour from end to end, apart from what lies above it.
    ui::qt::PngImage picture;
    ASSERT_TRUE(Probe().ReadPng(screens.folder + "/balloon-usual.png", picture));
    // Screen coordinates become picture coordinates by subtracting the sheet's corner. Four pixels
    // are left out at each end of the frame, and the right end is cut to the picture's width.
    const int top = static_cast<int>(usual.top - sheetAt.top);
    const int left = static_cast<int>(usual.left - sheetAt.left) + 4;
    const int right = std::min(static_cast<int>(usual.right - sheetAt.left) - 4, picture.width);
    // The row above the edge is read at top - 1, so top must be greater than 0.
    ASSERT_GT(top, 0);
    ASSERT_LT(left, right);
    const COLORREF edge = picture.At(left, top);
    int same = 0;
    for (int x = left; x < right; ++x)
        same += picture.At(x, top) == edge ? 1 : 0;
    EXPECT_EQ(same, right - left);
    // A different colour just above shows that the row is the frame's edge and not part of a
    // larger area of one colour.
    EXPECT_NE(picture.At(left, top - 1), edge);
}

TEST(QtFrontEndLoading, PexolUiQtLoadsTheFrontEndBesideTheModel) {
    std::string path = ui::FrontEndLibraryPath("qt");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "the Qt front end is not built (install the Debian package qt6-base-dev and configure again)";
    // Both variables must be set before the front end is attached. The offscreen platform needs no
    // display; the last argument replaces an existing value, and the setting stays for the rest of
    // the process.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("PEXOL_UI", "qt", 1);
    std::wstring error;
    EXPECT_TRUE(ui::AttachRequestedFrontEnd(&error)) << std::string(error.begin(), error.end());
    EXPECT_NE(ui::AttachedFrontEnd(), nullptr);
}

}  // namespace
