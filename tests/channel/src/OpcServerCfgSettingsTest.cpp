// The settings page of the connection sheet in a plain property sheet that,
// like the connection sheet, owns the buttons 9115 (defaults) and 9117 and
// hands 9115 to the active page. The scripted user edits values in place;
// a recording callback shows what the page reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/host/HostLibraries.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/PropertySheet.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/LogPage.h"
#include "tests/support/UiScreens.h"

namespace {

using namespace channeltest;
using Report = std::pair<int, std::wstring>;

constexpr UINT kFirstPage = 6991;
constexpr int kRowHeight = 16;
constexpr int kHeaderHeight = 20;

void RegisterFirstPage() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::DialogTemplate page;
        page.caption = L"Connection";
        page.style = WS_CHILD | DS_CONTROL;
        page.rect = RECT{0, 0, 300, 200};
        page.items = {{L"Static", 1000, WS_VISIBLE, {10, 10, 200, 30}, L"First page"}};
        ui::RegisterDialog(nullptr, kFirstPage, page);
    });
}

// The sheet's own buttons sit left of OK; 9117 starts shown and 9115
// hidden so that the page's switching is seen.
class TestSheet : public CPropertySheet {
public:
    TestSheet() : CPropertySheet(L"Plant") {}
    BOOL OnInitDialog() override {
        m_defaults.Create(L"Defaults", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, CRect(7, 373, 82, 396), this,
                          IDC_SHEET_DEFAULTS);
        m_other.Create(L"Other", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CRect(88, 373, 163, 396), this,
                       IDC_SHEET_OTHER);
        return CPropertySheet::OnInitDialog();
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == IDC_SHEET_DEFAULTS && GetActivePage()) {
            GetActivePage()->SendMessage(WM_COMMAND, wParam, lParam);
            return TRUE;
        }
        return CPropertySheet::OnCommand(wParam, lParam);
    }

private:
    CButton m_defaults;
    CButton m_other;
};

struct SettingsPage : ::testing::Test {
    ShippedLanguages languages;
    ui::ScriptedUser user;
    CPropertyPage first{kFirstPage};
    std::unique_ptr<COpcServerCfgSettings> page;
    TestSheet sheet;
    std::vector<Report> reports;

    void SetUp() override {
        RegisterLogPage();  // the channel's resources for the whole process
        RegisterFirstPage();
        page = std::make_unique<COpcServerCfgSettings>();
        page->SetChangeCallback([this](OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
            reports.emplace_back(static_cast<int>(setting), text);
        });
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_HASHELP;
        sheet.m_psh.nStartPage = 1;
        sheet.AddPage(&first);
        sheet.AddPage(page.get());
    }
    // Runs the sheet with the user's steps, then Cancel unless the steps
    // add it themselves.
    void Run(bool cancel = true) {
        if (cancel)
            user.Click(IDCANCEL);
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(sheet.DoModal(), IDCANCEL);
        EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
    }
    CListCtrl& List() { return *static_cast<CListCtrl*>(page->GetDlgItem(IDC_SETTINGS_LIST)); }
    CWnd* Item(UINT id) { return page->GetDlgItem(static_cast<int>(id)); }
    // A point inside a cell, in the list's client coordinates: the list is
    // 442 pixels wide in this sheet, so its columns meet near 219.
    static CPoint Cell(int row, int column) {
        return CPoint(column == 0 ? 30 : 300, kHeaderHeight + row * kRowHeight + kRowHeight / 2);
    }
    // Click on a value cell: the editor opens and the reset button takes
    // the focus.
    ui::ScriptedUser& ClickValue(int row) { return user.ClickAt(IDC_SETTINGS_LIST, Cell(row, 1)); }
    // Clicks the value and types the text over it, then Enter.
    void Enter(int row, const std::wstring& text) { ClickValue(row).Type(IDC_SETTINGS_EDIT, text).Key(VK_RETURN); }
    std::vector<std::wstring> Values() {
        std::vector<std::wstring> values;
        for (int row = 0; row < List().GetItemCount(); ++row)
            values.push_back(List().GetItemText(row, 1).str());
        return values;
    }
    // The front end for a test's picture, an old picture of that name
    // removed; without Qt the screenshot step does nothing.
    testsupport::UiScreens Screens(const std::string& picture) {
        testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "settings-page");
        std::filesystem::remove(screens.folder + "/" + picture + ".png");
        return screens;
    }
    // The picture was taken (its step checked it for clipped texts).
    static void ExpectPicture(const testsupport::UiScreens& screens, const std::string& picture) {
        if (screens.probe) {
            EXPECT_TRUE(std::filesystem::exists(screens.folder + "/" + picture + ".png")) << picture;
        }
    }
    // The window's rectangle in the page's client coordinates.
    CRect InPage(CWnd* window) {
        CRect rect;
        window->GetWindowRect(&rect);
        page->ScreenToClient(&rect);
        return rect;
    }
};

// What the page takes on Enter, and how it refuses the rest: a balloon on
// the editor names the row's range, and the editor stays open on the text
// as typed, so nothing the engineer typed is dropped or changed unseen.
TEST_F(SettingsPage, EnterAcceptsATimeoutInItsRangeAndSaysWhyItRefusesOthers) {
    const std::wstring name[] = {L"Call timeout (ms)", L"Browse timeout (ms)", L"Connection timeout (ms)"};
    const std::wstring range[] = {L"From 10000 to 2147483647 only.", L"From 30000 to 2147483647 only.",
                                  L"From 10000 to 2147483647 only."};
    struct Case {
        int row;
        std::wstring typed;
        bool reported;
        std::wstring shown = {};  // left in the editor, when not the text typed
    };
    const Case cases[] = {
        {0, L"5000", false},
        {0, L"15000", true},
        {0, L"0", false},
        {1, L"29999", false},
        {1, L"5", false},
        {1, L"30000", true},
        {2, L"9999", false},
        {2, L"10000", true},
        {2, L"99999999999", false},
        // A sign or a point cannot be typed: the refusal holds, also for
        // the digits that follow it.
        {1, L"-5", false, L"5"},
        {2, L"-50000", false, L"50000"},
        {0, L"12.5", false, L"125"},
    };
    struct Seen {
        std::wstring before, after, editor;
        std::vector<Report> reports;
        bool editorOpen = false;
        ui::EditBalloon balloon;
    };
    std::vector<Seen> seen(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        user.Call([&, i] {
            reports.clear();
            seen[i].before = List().GetItemText(cases[i].row, 1).str();
        });
        Enter(cases[i].row, cases[i].typed);
        user.Call([&, i] {
            seen[i].after = List().GetItemText(cases[i].row, 1).str();
            seen[i].reports = reports;
            seen[i].editorOpen =
                Item(IDC_SETTINGS_EDIT)->IsWindowVisible() && Item(IDC_SETTINGS_RESET)->IsWindowVisible();
            CString text;
            Item(IDC_SETTINGS_EDIT)->GetWindowText(text);
            seen[i].editor = text.str();
            seen[i].balloon = ui::GetEditBalloon(Item(IDC_SETTINGS_EDIT)->GetSafeHwnd());
        });
        // A refused text holds its editor; Escape gives it up.
        if (!cases[i].reported)
            user.Key(VK_ESCAPE);
    }
    // Letters cannot be typed into the editor; pasted, they are no number.
    std::wstring typedLetters;
    std::vector<Report> afterLetters;
    ui::EditBalloon lettersBalloon;
    ClickValue(0).Type(IDC_SETTINGS_EDIT, L"abc").Call([&] {
        CString text;
        Item(IDC_SETTINGS_EDIT)->GetWindowText(text);
        typedLetters = text.str();
        reports.clear();
        Item(IDC_SETTINGS_EDIT)->SetWindowText(L"abc");
    });
    user.Key(VK_RETURN)
        .Call([&] {
            afterLetters = reports;
            lettersBalloon = ui::GetEditBalloon(Item(IDC_SETTINGS_EDIT)->GetSafeHwnd());
        })
        .Key(VK_ESCAPE);
    // Erased and typed anew, a refused value is taken.
    std::vector<Report> afterMending;
    ClickValue(1).Type(IDC_SETTINGS_EDIT, L"-40000").Key(VK_RETURN);
    user.Type(IDC_SETTINGS_EDIT, L"\b40000").Key(VK_RETURN).Call([&] { afterMending = reports; });
    Run();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "row " << c.row << " typed " << testing::PrintToString(c.typed));
        EXPECT_EQ(seen[i].editorOpen, !c.reported);
        if (c.reported) {
            EXPECT_EQ(seen[i].reports, (std::vector<Report>{{c.row, c.typed}}));
            EXPECT_EQ(seen[i].after, c.typed);
            EXPECT_FALSE(seen[i].balloon.shown);
        } else {
            EXPECT_TRUE(seen[i].reports.empty());
            EXPECT_EQ(seen[i].after, seen[i].before);
            EXPECT_EQ(seen[i].editor, c.shown.empty() ? c.typed : c.shown);
            EXPECT_TRUE(seen[i].balloon.shown);
            EXPECT_EQ(seen[i].balloon.title, name[c.row]);
            EXPECT_EQ(seen[i].balloon.text, range[c.row]);
            EXPECT_EQ(seen[i].balloon.icon, TTI_ERROR);
        }
    }
    EXPECT_EQ(typedLetters, L"15000");
    EXPECT_TRUE(afterLetters.empty());
    EXPECT_EQ(lettersBalloon.text, range[0]);
    EXPECT_EQ(afterMending, (std::vector<Report>{{1, L"40000"}}));
    EXPECT_EQ(page->Value(0), L"15000");
    EXPECT_EQ(page->Value(1), L"40000");
}

TEST_F(SettingsPage, TheWriteChoiceIsReportedAsOneOrZero) {
    page->SetSetting(OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX, L"1");
    page->SetSetting(OPC_UA_CONN_PARAM_CALL_TIMEOUT, L"20000");
    page->SetSetting(7, L"99");  // no such setting: nothing
    std::vector<std::wstring> shown, afterTrue, afterFalse;
    bool comboOpen = false, editOpen = true;
    user.Call([&] { shown = Values(); });
    ClickValue(3).Call([&] {
        comboOpen = Item(IDC_SETTINGS_BOOL)->IsWindowVisible();
        editOpen = Item(IDC_SETTINGS_EDIT)->IsWindowVisible();
    });
    user.ChooseRow(IDC_SETTINGS_BOOL, 1)
        .ExpectVisible(IDC_SETTINGS_BOOL, false)
        .ExpectVisible(IDC_SETTINGS_RESET, false);
    user.Call([&] { afterTrue = Values(); });
    ClickValue(3).ChooseRow(IDC_SETTINGS_BOOL, 0).Call([&] { afterFalse = Values(); });
    Run();

    EXPECT_EQ(shown, (std::vector<std::wstring>{L"20000", L"30000", L"10000", L"True"}));
    EXPECT_TRUE(comboOpen);
    EXPECT_FALSE(editOpen);
    EXPECT_EQ(reports, (std::vector<Report>{{3, L"1"}, {3, L"0"}}));
    EXPECT_EQ(afterTrue[3], L"True");
    EXPECT_EQ(afterFalse[3], L"False");
    EXPECT_EQ(page->BoolChoice(), 0);
}

TEST_F(SettingsPage, DefaultsButtonReportsAndShowsEveryDefault) {
    for (auto [setting, text] : {std::pair{0, L"20000"}, {1, L"40000"}, {2, L"50000"}, {3, L"1"}})
        page->SetSetting(setting, text);
    std::vector<std::wstring> shown;
    user.Click(IDC_SHEET_DEFAULTS).Call([&] { shown = Values(); });
    Run();

    EXPECT_EQ(reports, (std::vector<Report>{{0, L"10000"}, {1, L"30000"}, {2, L"10000"}, {3, L"0"}}));
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"10000", L"30000", L"10000", L"False"}));
    EXPECT_EQ(page->Value(1), L"30000");
}

TEST_F(SettingsPage, AnOpenEditorStaysUntilEnterInIt) {
    bool editAfterEnterOnButton = false, editAfterNameClick = false;
    int rows = 0;
    std::wstring nameOfRow1;
    // Right after the click the reset button has the focus: Enter there
    // does nothing.
    ClickValue(0).Key(VK_RETURN).Call([&] { editAfterEnterOnButton = Item(IDC_SETTINGS_EDIT)->IsWindowVisible(); });
    // A click on a name leaves the editor open on the row it edits.
    user.ClickAt(IDC_SETTINGS_LIST, Cell(1, 0)).Call([&] {
        editAfterNameClick = Item(IDC_SETTINGS_EDIT)->IsWindowVisible();
    });
    user.Type(IDC_SETTINGS_EDIT, L"40000").Key(VK_RETURN).Call([&] {
        rows = List().GetItemCount();
        nameOfRow1 = List().GetItemText(1, 0).str();
    });
    Run();

    EXPECT_TRUE(editAfterEnterOnButton);
    EXPECT_TRUE(editAfterNameClick);
    EXPECT_EQ(reports, (std::vector<Report>{{0, L"40000"}}));
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(nameOfRow1, L"Browse timeout (ms)");
}

// A value typed without Enter is taken when its cell loses the focus (a
// click on another value, another tab) and on OK; coming back shows it.
TEST_F(SettingsPage, AValueIsTakenWhenItsCellIsLeftAndOnOk) {
    const testsupport::UiScreens screens = Screens("settings-taken-on-leaving");
    std::vector<std::wstring> afterOtherCell, back;
    bool editorOnRow2 = false;
    ClickValue(1).Type(IDC_SETTINGS_EDIT, L"45000");
    ClickValue(2).Call([&] {
        afterOtherCell = Values();
        CString text;
        Item(IDC_SETTINGS_EDIT)->GetWindowText(text);
        editorOnRow2 = Item(IDC_SETTINGS_EDIT)->IsWindowVisible() && text.str() == L"10000";
    });
    user.Screenshot(L"settings-taken-on-leaving");
    user.Type(IDC_SETTINGS_EDIT, L"20000").ChooseTab(0).ChooseTab(1).Call([&] { back = Values(); });
    ClickValue(0).Type(IDC_SETTINGS_EDIT, L"25000").Click(IDOK);
    {
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(sheet.DoModal(), IDOK);
        EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
    }

    EXPECT_EQ(afterOtherCell, (std::vector<std::wstring>{L"10000", L"45000", L"10000", L"False"}));
    EXPECT_TRUE(editorOnRow2);
    EXPECT_EQ(back, (std::vector<std::wstring>{L"10000", L"45000", L"20000", L"False"}));
    EXPECT_EQ(reports, (std::vector<Report>{{1, L"45000"}, {2, L"20000"}, {0, L"25000"}}));
    EXPECT_EQ(page->Value(0), L"25000");
    ExpectPicture(screens, "settings-taken-on-leaving");
}

// A text that is no value is not dropped when its cell is left: OK, another
// tab and another value cell leave the editor open with the balloon that
// says why, and the sheet stays open.
TEST_F(SettingsPage, ATextThatIsNoValueKeepsItsBalloonAndTheSheetOpen) {
    const testsupport::UiScreens screens = Screens("settings-refused-on-ok");
    struct Seen {
        bool editorOpen = false;
        std::wstring editor;
        ui::EditBalloon balloon;
        int activePage = -1;
    };
    std::vector<Seen> seen;
    const auto note = [&] {
        Seen now;
        now.editorOpen = Item(IDC_SETTINGS_EDIT)->IsWindowVisible();
        CString text;
        Item(IDC_SETTINGS_EDIT)->GetWindowText(text);
        now.editor = text.str();
        now.balloon = ui::GetEditBalloon(Item(IDC_SETTINGS_EDIT)->GetSafeHwnd());
        now.activePage = sheet.GetActiveIndex();
        seen.push_back(now);
    };
    ClickValue(1).Type(IDC_SETTINGS_EDIT, L"5").Click(IDOK).Call(note);
    user.Screenshot(L"settings-refused-on-ok");
    user.ChooseTab(0).Call(note);
    ClickValue(2).Call(note);
    Run();

    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.editorOpen);
        EXPECT_EQ(s.editor, L"5");
        EXPECT_TRUE(s.balloon.shown);
        EXPECT_EQ(s.balloon.text, L"From 30000 to 2147483647 only.");
        EXPECT_EQ(s.activePage, 1);
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(page->Value(1), L"30000");
    ExpectPicture(screens, "settings-refused-on-ok");
}

// Defaults end an open edit before they fill the rows: neither a refused
// text (the button clicked, the editor losing its focus) nor a valid one
// (the command come while the editor keeps the focus) outlives them, and
// OK then closes the sheet on the defaults.
TEST_F(SettingsPage, DefaultsEndAnOpenEditFirst) {
    const testsupport::UiScreens screens = Screens("settings-defaults-end-the-edit");
    struct Seen {
        bool editorOpen = true, resetShown = true;
        ui::EditBalloon balloon;
        std::vector<std::wstring> values;
    };
    std::vector<Seen> seen;
    const auto note = [&] {
        Seen now;
        now.editorOpen = Item(IDC_SETTINGS_EDIT)->IsWindowVisible();
        now.resetShown = Item(IDC_SETTINGS_RESET)->IsWindowVisible();
        now.balloon = ui::GetEditBalloon(Item(IDC_SETTINGS_EDIT)->GetSafeHwnd());
        now.values = Values();
        seen.push_back(now);
    };
    const auto defaultsWithoutFocusChange = [&] {
        sheet.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SHEET_DEFAULTS, BN_CLICKED), 0);
    };
    ClickValue(1).Type(IDC_SETTINGS_EDIT, L"5").Click(IDC_SHEET_DEFAULTS).Call(note);
    user.Screenshot(L"settings-defaults-end-the-edit");
    ClickValue(2).Type(IDC_SETTINGS_EDIT, L"45000").Call(defaultsWithoutFocusChange).Call(note);
    ClickValue(0).Type(IDC_SETTINGS_EDIT, L"7").Call(defaultsWithoutFocusChange).Call(note);
    user.Click(IDOK);
    {
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(sheet.DoModal(), IDOK);
        EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
    }

    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.editorOpen);
        EXPECT_FALSE(s.resetShown);
        EXPECT_FALSE(s.balloon.shown);
        EXPECT_EQ(s.values, (std::vector<std::wstring>{L"10000", L"30000", L"10000", L"False"}));
    }
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(page->Value(row), row == 1 ? L"30000" : L"10000") << row;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{3, L"0"}));
    ExpectPicture(screens, "settings-defaults-end-the-edit");
}

// Escape in an open editor ends that edit only: the cell keeps its value,
// the values taken before stay, and the sheet stays open. With no editor
// open, Escape is the sheet's Cancel again.
TEST_F(SettingsPage, EscapeInAnEditorEndsThatEditOnly) {
    const testsupport::UiScreens screens = Screens("settings-escape-ends-the-edit");
    std::vector<std::wstring> afterEscape;
    bool editorOpen = true, comboOpen = true, resetShown = true;
    Enter(0, L"25000");
    ClickValue(1).Type(IDC_SETTINGS_EDIT, L"45000").Key(VK_ESCAPE).Call([&] {
        afterEscape = Values();
        editorOpen = Item(IDC_SETTINGS_EDIT)->IsWindowVisible();
        resetShown = Item(IDC_SETTINGS_RESET)->IsWindowVisible();
    });
    user.Screenshot(L"settings-escape-ends-the-edit");
    // The refused text of an edit goes with its balloon.
    ClickValue(2).Type(IDC_SETTINGS_EDIT, L"5").Key(VK_RETURN).Key(VK_ESCAPE);
    ClickValue(3).Key(VK_ESCAPE).Call([&] { comboOpen = Item(IDC_SETTINGS_BOOL)->IsWindowVisible(); });
    ui::EditBalloon balloon;
    user.Call([&] { balloon = ui::GetEditBalloon(Item(IDC_SETTINGS_EDIT)->GetSafeHwnd()); });
    user.Key(VK_ESCAPE);
    Run(false);

    EXPECT_EQ(afterEscape, (std::vector<std::wstring>{L"25000", L"30000", L"10000", L"False"}));
    EXPECT_FALSE(editorOpen);
    EXPECT_FALSE(resetShown);
    EXPECT_FALSE(comboOpen);
    EXPECT_FALSE(balloon.shown);
    EXPECT_EQ(reports, (std::vector<Report>{{0, L"25000"}}));
    EXPECT_EQ(page->Value(1), L"30000");
    EXPECT_EQ(page->Value(2), L"10000");
    ExpectPicture(screens, "settings-escape-ends-the-edit");
}

TEST_F(SettingsPage, ListAndEditorsArePlacedOnTheirCell) {
    CRect sheetRect, listRect, client, edit, button, combo, dropped;
    CRect cell0, cell3;
    int widths[2] = {};
    DWORD buttonStyle = 0;
    ui::Image picture;
    ClickValue(0).Call([&] {
        sheet.GetWindowRect(&sheetRect);
        List().GetWindowRect(&listRect);
        List().GetClientRect(&client);
        widths[0] = List().GetColumnWidth(0);
        widths[1] = List().GetColumnWidth(1);
        // The cells where the page sees them.
        for (auto [row, cell] : {std::pair{0, &cell0}, std::pair{3, &cell3}}) {
            List().GetSubItemRect(row, 1, LVIR_BOUNDS, *cell);
            List().ClientToScreen(cell);
            page->ScreenToClient(cell);
        }
        edit = InPage(Item(IDC_SETTINGS_EDIT));
        button = InPage(Item(IDC_SETTINGS_RESET));
        buttonStyle = Item(IDC_SETTINGS_RESET)->GetStyle();
        picture = ui::BitmapImage(static_cast<CButton*>(Item(IDC_SETTINGS_RESET))->GetBitmap());
    });
    ClickValue(3).Call([&] {
        combo = InPage(Item(IDC_SETTINGS_BOOL));
        static_cast<CComboBox*>(Item(IDC_SETTINGS_BOOL))->GetDroppedControlRect(&dropped);
    });
    Run();

    EXPECT_EQ(listRect.Width(), sheetRect.Width() - 50);
    EXPECT_EQ(listRect.Height(), sheetRect.Height() - 120);
    EXPECT_EQ(widths[0], client.Width() / 2);
    EXPECT_EQ(widths[1], client.Width() / 2);
    // Editor and reset button cover the cell exactly, side by side: the
    // value shows once and the next row stays in sight.
    EXPECT_EQ(edit, CRect(cell0.left, cell0.top, cell0.right - 23, cell0.bottom));
    EXPECT_EQ(button, CRect(cell0.right - 23, cell0.top, cell0.right, cell0.bottom));
    EXPECT_TRUE(buttonStyle & BS_BITMAP);
    CBitmap reset;
    ASSERT_TRUE(reset.LoadBitmap(IDB_RESET_VALUE));
    const ui::Image expected = ui::BitmapImage(reset);
    EXPECT_GT(expected.width, 0);
    EXPECT_EQ(picture.pixels, expected.pixels);
    EXPECT_EQ(combo.TopLeft(), cell3.TopLeft());
    EXPECT_EQ(combo.Width(), cell3.Width() - 23);
    // Dropped, the list shows both words below the field.
    EXPECT_GE(dropped.Height(), combo.Height() + 2 * 16);
}

TEST_F(SettingsPage, ColumnsKeepTheirWidthAndTipsStayInTheirBuffer) {
    int widthAfterDrag = 0, width = 0;
    std::wstring shownTip;
    wchar_t buffer[8];
    std::wmemset(buffer, L'#', std::size(buffer));
    LRESULT blocked[2] = {};
    auto check = [&] {
        widthAfterDrag = List().GetColumnWidth(0);
        for (UINT code : {HDN_BEGINTRACKA, HDN_BEGINTRACKW}) {
            NMHEADER track{};
            track.hdr = NMHDR{List().GetHeaderCtrl()->GetSafeHwnd(), 0, code};
            blocked[code == HDN_BEGINTRACKW] = page->SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&track));
        }
        List().SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(30, Cell(0, 0).y));
        shownTip = ui::ShownInfoTip(List().GetSafeHwnd());
        NMLVGETINFOTIP tip{};
        tip.hdr = NMHDR{List().GetSafeHwnd(), IDC_SETTINGS_LIST, LVN_GETINFOTIP};
        tip.pszText = buffer;
        tip.cchTextMax = 5;
        tip.iItem = 0;
        page->SendMessage(WM_NOTIFY, IDC_SETTINGS_LIST, reinterpret_cast<LPARAM>(&tip));
    };
    // The edge of the first column, dragged 40 pixels to the right.
    user.Call([&] {
        width = List().GetColumnWidth(0);
        user.Drag(0, CPoint(width, 10), CPoint(width + 40, 10)).Call(check).Click(IDCANCEL);
    });
    Run(false);

    EXPECT_EQ(blocked[0], TRUE);
    EXPECT_EQ(blocked[1], TRUE);
    EXPECT_EQ(widthAfterDrag, width);
    EXPECT_EQ(shownTip, winapi::Utf8ToWide(Languages().LoadResString(70206)));
    EXPECT_EQ(std::wstring(buffer, 8), std::wstring(L"Time\0###", 8));
}

TEST_F(SettingsPage, SheetButtonsLanguageAndHelp) {
    // Before the page exists there is nothing to relabel.
    COpcServerCfgSettings unopened;
    unopened.OnLanguageChanged();

    EXPECT_TRUE(host::SetInstallationFolder(PEXOL_HOST_FOLDER));
    const std::string helpLog = languages.root.File("host/pexol50.log");
    std::wstring defaultsText, name0, title0, title1, value3;
    user.ExpectVisible(IDC_SHEET_DEFAULTS, true).ExpectVisible(IDC_SHEET_OTHER, false);
    user.Call([&] {
        ASSERT_TRUE(Languages().SetLanguage(1031));
        page->OnLanguageChanged();
        CString text;
        sheet.GetDlgItem(IDC_SHEET_DEFAULTS)->GetWindowText(text);
        defaultsText = text.str();
        name0 = List().GetItemText(0, 0).str();
        value3 = List().GetItemText(3, 1).str();
        wchar_t buffer[64];
        for (int column = 0; column < 2; ++column) {
            LVCOLUMN header{};
            header.mask = LVCF_TEXT;
            header.pszText = buffer;
            header.cchTextMax = 64;
            List().GetColumn(column, &header);
            (column == 0 ? title0 : title1) = buffer;
        }
    });
    user.Click(IDHELP);
    Run();

    EXPECT_EQ(defaultsText, L"Standardwerte");
    EXPECT_EQ(name0, L"Aufruf-Zeitlimit (ms)");
    EXPECT_EQ(title0, L"Einstellung");
    EXPECT_EQ(title1, L"Wert");
    EXPECT_EQ(value3, L"False");  // values keep their texts
    std::ifstream in(helpLog);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find(" 0 0 1 6\n"), std::string::npos) << logged;
}

TEST_F(SettingsPage, ResetRestoresTheClickedRowsDefault) {
    page->SetSetting(OPC_UA_CONN_PARAM_BROWSE_TIMEOUT, L"45000");
    std::wstring cell, editor;
    ClickValue(1).ExpectText(IDC_SETTINGS_EDIT, L"45000").Click(IDC_SETTINGS_RESET).Call([&] {
        cell = List().GetItemText(1, 1).str();
        CString text;
        Item(IDC_SETTINGS_EDIT)->GetWindowText(text);
        editor = text.str();
    });
    Run();

    EXPECT_EQ(reports, (std::vector<Report>{{1, L"30000"}}));
    EXPECT_EQ(cell, L"30000");
    EXPECT_EQ(editor, L"30000");
    EXPECT_EQ(page->Value(1), L"30000");
}

// Pictures of the page through the Qt front end: its rows, the editor
// open on row 0 with its reset button, the drop list open on row 3, and
// the balloon that refuses a browse timeout of 5.
TEST_F(SettingsPage, Screenshots) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "settings-page");
    PEXOL_SKIP_WITHOUT_QT(screens);
    const char* names[] = {"settings-rows", "settings-edit", "settings-drop-list", "settings-refused"};
    for (const char* name : names)
        std::filesystem::remove(screens.folder + "/" + name + ".png");
    SIZE size{};
    user.Call([&] { size = testsupport::WindowSize(sheet.GetSafeHwnd()); });
    user.Screenshot(L"settings-rows");
    ClickValue(0).Screenshot(L"settings-edit");
    ClickValue(3).Call([&] { Item(IDC_SETTINGS_BOOL)->SendMessage(CB_SHOWDROPDOWN, TRUE); });
    user.Screenshot(L"settings-drop-list");
    Enter(1, L"5");
    user.Screenshot(L"settings-refused");
    Run();

    ASSERT_EQ(user.Screenshots().size(), 4u);
    ui::qt::PngImage rows, edit, dropped, refused;
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/settings-rows.png", size, &rows));
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/settings-edit.png", size, &edit));
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/settings-drop-list.png", size, &dropped));
    EXPECT_NE(edit.pixels, rows.pixels);
    EXPECT_NE(dropped.pixels, edit.pixels);
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/settings-refused.png", size, &refused));
    EXPECT_NE(refused.pixels, edit.pixels);
}

}  // namespace
