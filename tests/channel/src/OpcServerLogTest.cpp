// The server log of the connection pages on a page of the window model,
// driven by the scripted user: entries waiting for the window, the rows'
// texts and colours, saving, copying, the context menu and the toolbar.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerLog.h"
#include "platform/com/SafeArray.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Font.h"
#include "platform/ui/TreeCtrl.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/FakeBrowser.h"
#include "tests/channel/src/LogPage.h"
#include "tests/support/UiScreens.h"

namespace {

namespace fs = std::filesystem;
using namespace channeltest;

// The desktop's clock stands still at a chosen time.
class FixedClock : public ui::Desktop {
public:
    // Constructing the object makes it the current desktop and destroying it sets the desktop back
    // to null, so a test keeps it as a local for as long as entries are stamped.
    explicit FixedClock(SYSTEMTIME now) : now_(now) { ui::SetDesktop(this); }
    ~FixedClock() override { ui::SetDesktop(nullptr); }
    SYSTEMTIME SystemTime() override { return now_; }

private:
    SYSTEMTIME now_;
};

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millisecond) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = millisecond;
    return time;
}

using Row = std::vector<std::wstring>;

// Reads the three columns of each row from the top down, so index 0 of the result is the newest
// entry.
std::vector<Row> Rows(CListCtrl& list) {
    std::vector<Row> rows;
    for (int row = 0; row < list.GetItemCount(); ++row)
        rows.push_back(
            {list.GetItemText(row, 0).str(), list.GetItemText(row, 1).str(), list.GetItemText(row, 2).str()});
    return rows;
}

// The page's log takes entries before DoModal creates any window, so a test can fill it first,
// queue the user's steps next and call Run last.
struct ServerLog : ::testing::Test {
    ShippedLanguages languages;
    ui::ScriptedUser user;
    CLogPage page;

    void SetUp() override { RegisterLogPage(); }
    // Runs the page with the user's steps, then Cancel.
    void Run() {
        // Cancel is queued behind the steps a test has already given. A step queued after Run
        // begins from outside the script would come too late, and without Cancel nothing here
        // would end DoModal.
        user.Click(IDCANCEL);
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
        // The streamed front() is evaluated just when the expectation fails, so it does not touch
        // an empty list.
        EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
    }
    // Three rows, "a b c" on top.
    void AddThreeRows() {
        // Added oldest first, since each entry goes in at the top: the rows end up as "a b c", "1
        // 2 3", "e f g" at indexes 0, 1 and 2.
        page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"e", L"f", L"g"));
        page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"1", L"2", L"3"));
        page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"a", L"b", L"c"));
    }
};

TEST_F(ServerLog, EntriesWaitForTheWindowAndShowNewestFirst) {
    FixedClock clock(Time(2026, 1, 2, 3, 4, 5, 6));
    page.m_pLog->AddMessage(kLogInformation, L"first");
    page.m_pLog->AddMessage(kLogError, L"second");
    EXPECT_FALSE(page.m_pLog->IsAttached());
    std::vector<Row> shown, later;
    // The lambda runs inside Run and writes to the locals by reference, so the comparisons of
    // shown and later have to stand after Run.
    user.ExpectRows(kLogList, 2).Call([&] {
        shown = Rows(page.m_list);
        // The browser object's trace, and an entry without an array.
        page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"2026-01-02 03:04:05.100", L"Warning", L"Browsing"));
        // A plain LONG carries no array of texts, yet it still adds a row, with all three cells
        // empty: later[3] below.
        _variant_t number(LONG{7});
        page.m_pLog->AddTraceInfo(number);
        for (int code : {1, 3, 7})
            page.m_pLog->AddMessage(code, L"code " + std::to_wstring(code));
        later = Rows(page.m_list);
    });
    Run();

    const std::wstring time = L"2026-01-02 03:04:05.006";
    EXPECT_EQ(shown, (std::vector<Row>{{time, L"Error", L"second"}, {time, L"Information", L"first"}}));
    // Two rows from before the window, one trace, one empty row and three coded messages make 7.
    // The newest is later[0], so the trace, third to be added, is later[4].
    ASSERT_EQ(later.size(), 7u);
    EXPECT_EQ(later[0], (Row{time, L"Unknown Message", L"code 7"}));
    EXPECT_EQ(later[1], (Row{time, L"Information", L"code 3"}));
    EXPECT_EQ(later[2], (Row{time, L"Warning", L"code 1"}));
    EXPECT_EQ(later[3], (Row{L"", L"", L""}));
    // A trace keeps the time it brings, .100 here, while AddMessage stamps the desktop's clock,
    // .006.
    EXPECT_EQ(later[4], (Row{L"2026-01-02 03:04:05.100", L"Warning", L"Browsing"}));
    EXPECT_EQ(COpcServerLog::SeverityWord(2), L"Error");
}

TEST_F(ServerLog, TheListGetsItsColumnsStylesAndToolbar) {
    CRect listRect, barRect;
    user.Call([&] {
        EXPECT_TRUE(page.m_list.GetStyle() & LVS_REPORT);
        EXPECT_TRUE(page.m_list.GetStyle() & LVS_SHOWSELALWAYS);
        EXPECT_FALSE(page.m_list.GetStyle() & LVS_SINGLESEL);
        EXPECT_EQ(page.m_list.GetExtendedStyle() & (LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES),
                  LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        // At least the widths the page is laid out for; wider where the
        // list's font needs it.
        const std::pair<const wchar_t*, int> columns[] = {{L"Time (UTC)", 135}, {L"Severity", 70}, {L"Message", 400}};
        for (int c = 0; c < 3; ++c) {
            wchar_t text[64] = {};
            LVCOLUMN column{LVCF_TEXT | LVCF_WIDTH, 0, 0, text, 64, 0};
            // An ASSERT that fails in here leaves the lambda and not the test, so the queued
            // Cancel still closes the page.
            ASSERT_TRUE(page.m_list.GetColumn(c, &column));
            EXPECT_STREQ(text, columns[c].first);
            EXPECT_GE(column.cx, columns[c].second);
        }
        EXPECT_TRUE(page.m_list.GetExtendedStyle() & LVS_EX_LABELTIP);
        CToolBar& bar = page.m_pLog->ToolBar();
        EXPECT_EQ(bar.GetDlgCtrlID(), static_cast<int>(kLogToolbar));
        EXPECT_EQ(ui::ToolbarButtonCommand(bar.GetSafeHwnd(), 0), ID_LOG_SAVE);
        EXPECT_EQ(ui::ToolbarButtonCommand(bar.GetSafeHwnd(), 1), ID_LOG_CLEAR);
        EXPECT_EQ(ui::ToolbarButtonImage(bar.GetSafeHwnd(), 0).width, 16);
        page.m_list.GetWindowRect(&listRect);
        bar.GetWindowRect(&barRect);
        // After a language change the titles follow the new language.
        ASSERT_TRUE(Languages().SetLanguage(1031));
        // The titles are set again by this call, after the language has changed. 1031 is the
        // Windows language id for German, so column 1, "Severity" before, now reads "Schweregrad".
        page.m_pLog->RefreshColumnTexts();
        wchar_t text[64] = {};
        LVCOLUMN column{LVCF_TEXT, 0, 0, text, 64, 0};
        page.m_list.GetColumn(1, &column);
        EXPECT_STREQ(text, L"Schweregrad");
    });
    Run();
    // 22 pixels high buttons: 2 + 22 above the list, 22 + 5 high.
    EXPECT_EQ(barRect, CRect(listRect.left, listRect.top - 24, listRect.right, listRect.top + 3));
}

// Counts folders as well as files at every depth, so a folder made without a file in it would
// change the number too.
size_t FilesUnder(const std::string& folder) {
    return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(folder), {}));
}

TEST_F(ServerLog, SaveWritesTheRowsAfterTheByteOrderMarkToALongNewPath) {
    // Over 260 characters, two folders that do not exist yet.
    const fs::path folder = fs::path(languages.root.File("logs")) / std::string(150, 'a') / std::string(120, 'b');
    const fs::path file = folder / "trace.log";
    // The two folder names alone give 150 + 120 = 270 characters, past the classic Windows
    // MAX_PATH of 260, while each single name stays below the usual limit of 255.
    ASSERT_GT(file.string().size(), 260u);
    AddThreeRows();
    size_t before = 0, afterCancel = 0;
    user.Call([&] { before = FilesUnder(languages.root.path()); });
    // The point 11,11 lies on the first toolbar button, save. Counting just before and just after
    // the cancelled dialog shows that cancelling leaves neither a file nor a folder behind.
    user.ClickAt(kLogToolbar, POINT{11, 11}).CancelSave();
    user.Call([&] { afterCancel = FilesUnder(languages.root.path()); });
    user.ClickAt(kLogToolbar, POINT{11, 11}).AnswerSave(file.wstring());
    Run();

    EXPECT_EQ(afterCancel, before);
    // Binary mode keeps each \r\n as it was written, so the comparison sees the exact bytes.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each cell is followed by a blank, the last one too, and each row ends in \r\n. The rows are
    // written in the order shown, newest first.
    EXPECT_EQ(bytes,
              "\xEF\xBB\xBF"
              "a b c \r\n1 2 3 \r\ne f g \r\n");
}

TEST_F(ServerLog, AnEmptyLogOpensNoSaveDialog) {
    const fs::path file = fs::path(languages.root.File("never.log"));
    // Run is not used here because it expects a script without failures, and this test needs one:
    // the answer to a save dialog that does not open. Cancel is therefore queued by hand.
    user.ClickAt(kLogToolbar, POINT{11, 11}).AnswerSave(file.wstring()).Click(IDCANCEL);
    {
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
    }
    // The answer found no dialog to take it.
    ASSERT_EQ(user.Failures().size(), 1u);
    EXPECT_NE(user.Failures()[0].find(L"no file-save dialog is open"), std::wstring::npos) << user.Failures()[0];
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ServerLog, CopyPutsTheSelectedRowsOnTheClipboardAsText) {
    AddThreeRows();
    page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"x", L"y", L"z"));
    user.Call([&] {
        // The rows are "x y z", "a b c", "1 2 3" and "e f g" from the top, so this selection
        // leaves out "a b c". The copied text keeps the list's order and has the same form as a
        // saved row, without the byte order mark.
        for (int row : {0, 2, 3})
            page.m_list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    });
    user.ContextMenu(kLogList).ChooseCommand(ID_LOG_COPY);
    Run();

    const std::string text = ClipboardText();
    EXPECT_EQ(text, "x y z \r\n1 2 3 \r\ne f g \r\n");
    // With TPM_RETURNCMD the popup call itself returns the chosen command, and TPM_NONOTIFY keeps
    // the menu from sending its notifications to the owner.
    EXPECT_EQ(ui::LastPopup().flags, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY);
}

TEST_F(ServerLog, TheMenuItemTakesTheLanguageTextAndTheToolbarClears) {
    ASSERT_TRUE(Languages().SetLanguage(1031));
    AddThreeRows();
    // The person at the front end chooses from the menu as shown.
    RecordingFrontEnd person;
    // The recorder answers the popup with this command, so the script has no ChooseCommand step
    // after ContextMenu. It has to live until Run is over, as the menu opens in there.
    person.choice = ID_LOG_COPY;
    user.Call([&] { page.m_list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED); }).ContextMenu(kLogList);
    // The point 34,11 lies on the second button, clear. The copy comes before it, so the clipboard
    // still holds the row after the list has been emptied.
    user.ExpectRows(kLogList, 3).ClickAt(kLogToolbar, POINT{34, 11}).ExpectRows(kLogList, 0);
    Run();
    const std::vector<ui::MenuItemInfo>& items = person.menuItems;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, ID_LOG_COPY);
    EXPECT_EQ(items[0].text, L"In die Zwischenablage kopieren");
    // The chosen command copied the selected row.
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "1 2 3 \r\n");
    // The clipboard owns the handle, so it is unlocked but not freed, and the text has to be
    // compared before this.
    GlobalUnlock(data);
    CloseClipboard();
}

TEST_F(ServerLog, ErrorRowsAreRedWarningRowsCyanOthersDefault) {
    page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"t", L"Information", L"i"));
    page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"t", L"Warning", L"w"));
    page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"t", L"Error", L"e"));
    page.m_pLog->AddTraceInfo(BrowserTraceInfo(L"t", L"error", L"lower case"));
    std::vector<COLORREF> colours;
    COLORREF plain = 0;
    user.Call([&] {
        // The colours are read from what was painted, so the list has to be painted before they
        // are asked for.
        ui::PaintWindow(page.m_list.GetSafeHwnd());
        colours = ui::PaintedRowColours(page.m_list.GetSafeHwnd());
    });
    Run();
    ASSERT_EQ(colours.size(), 4u);
    // The oldest row, "Information", stands at the bottom and gives the default colour that the
    // others are compared with.
    plain = colours[3];
    EXPECT_EQ(colours[0], plain);  // "error" is no Error
    // COLORREF is laid out as 0x00bbggrr, so 0x0000ff is red and 0xffff00, blue and green
    // together, is cyan.
    EXPECT_EQ(colours[1], 0x0000ffu);
    EXPECT_EQ(colours[2], 0xffff00u);
    EXPECT_NE(plain, 0x0000ffu);
    EXPECT_NE(plain, 0xffff00u);
}

// The columns fit a time and every severity word at the list's font, so
// that resting the mouse on them shows no tip; a message its column cuts
// shows whole in its tip. With the Qt front end the picture shows that tip.
TEST_F(ServerLog, ATimeFitsItsColumnAndACutMessageShowsWholeInItsTip) {
    const testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "dialog-common");
    const std::string picture = screens.folder + "/server-log-cut-message-tip.png";
    // Removes a picture left by an earlier run, so that finding the file at the end proves this
    // run made it.
    std::filesystem::remove(picture);
    FixedClock clock(Time(2026, 12, 28, 23, 58, 48, 888));
    const std::wstring skipped =
        L"Endpoint opc.tcp://127.0.0.1:48010/UA/SampleServer skipped: its security policy "
        L"http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss is not supported.";
    // Code 7 gives the severity "Unknown Message". With the three entries after it, the four rows
    // hold every severity word the column has to fit.
    page.m_pLog->AddMessage(7, L"Browsing server succeeded.");
    page.m_pLog->AddMessage(kLogWarning, skipped);
    page.m_pLog->AddMessage(kLogInformation, L"Browsing local servers initiated.");
    page.m_pLog->AddMessage(kLogError, L"Browsing server failed - error 0x80050000");
    // Moves the mouse to 2 pixels inside the cell's corner and returns the tip the list then
    // shows, empty where the text fits. SendMessage returns after the move is handled, so the tip
    // can be read at once.
    const auto restOn = [this](int row, int column) {
        CRect cell;
        page.m_list.GetSubItemRect(row, column, LVIR_LABEL, cell);
        page.m_list.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(cell.left + 2, cell.top + 2));
        return ui::ShownInfoTip(page.m_list.GetSafeHwnd());
    };
    // Despite its name this collects the texts that do not fit their column, so the test passes
    // when it stays empty.
    std::vector<std::wstring> fitting;
    std::wstring tip;
    user.Call([&] {
        // The list's own font measures, with the room a cell leaves.
        CClientDC dc(&page.m_list);
        for (int row = 0; row < 4; ++row) {
            for (int column : {0, 1}) {
                const CString text = page.m_list.GetItemText(row, column);
                // A text counts as too wide if resting on it shows a tip, or if its measured width
                // plus 12 pixels exceeds the column: a 130 pixel text needs at least 142.
                if (!restOn(row, column).empty() || dc.GetTextExtent(text).cx + 12 > page.m_list.GetColumnWidth(column))
                    fitting.push_back(text.str());
            }
        }
        if (!restOn(1, 2).empty())
            fitting.push_back(page.m_list.GetItemText(1, 2).str());
        // Row 2 is the long warning. It is rested on last so that its tip is the one still open
        // when the screenshot step follows.
        tip = restOn(2, 2);
    });
    RECT shown{};
    std::wstring tipShown;
    // The probe is there just with the Qt front end. Without it the checks above still run and the
    // picture is skipped.
    if (screens.probe) {
        user.Screenshot(L"server-log-cut-message-tip").Call([&] {
            tipShown = screens.probe->TipShown(page.m_list.GetSafeHwnd(), shown);
        });
    }
    Run();

    EXPECT_TRUE(fitting.empty()) << winapi::WideToUtf8(fitting.front());
    EXPECT_EQ(tip, skipped);
    if (screens.probe) {
        EXPECT_EQ(tipShown, skipped);
        EXPECT_GT(shown.right - shown.left, 0);
        EXPECT_TRUE(std::filesystem::exists(picture));
    }
}

}  // namespace
