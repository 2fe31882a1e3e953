// The splitter of the server browser page on a page of the window model:
// drags by the scripted user, the placement of the windows on its two
// sides, the range it asks its parent for, its tracking lines and cursor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <functional>

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/dialogs/OpcSplitterControl.h"
#include "tests/channel/src/LogPage.h"
#include "tests/support/UiScreens.h"

namespace {

using namespace channeltest;

CRect RectIn(CWnd& parent, UINT id) {
    CRect rect;
    parent.GetDlgItem(static_cast<int>(id))->GetWindowRect(&rect);
    parent.ScreenToClient(&rect);
    return rect;
}

// Where the windows of the page stood after one drag.
struct Placement {
    CRect bar, tree, nameLabel, nameEdit, securityLabel, securityLine, authenticationLabel, authenticationLine,
        userEdit, status;
    HWND barWindow = nullptr;
    CPoint origin;  // of the page's client area on the screen
    std::vector<ui::DrawOp> lines;
};

struct Splitter : ::testing::Test {
    ShippedLanguages languages;
    ui::ScriptedUser user;
    CLogPage page;
    std::vector<Placement> placements;

    void SetUp() override { RegisterLogPage(); }

    Placement Now() {
        Placement p;
        p.bar = RectIn(page, kPlaceholder);
        p.tree = RectIn(page, kTree);
        p.nameLabel = RectIn(page, kNameLabel);
        p.nameEdit = RectIn(page, kNameEdit);
        p.securityLabel = RectIn(page, kSecurityLabel);
        p.securityLine = RectIn(page, kSecurityLine);
        p.authenticationLabel = RectIn(page, kAuthenticationLabel);
        p.authenticationLine = RectIn(page, kAuthenticationLine);
        p.userEdit = RectIn(page, kUserEdit);
        p.status = RectIn(page, kStatusButton);
        p.barWindow = page.m_splitter.GetSafeHwnd();
        page.ClientToScreen(&p.origin);
        p.lines = ui::DrawingRecord();
        return p;
    }

    // Drags the bar's centre to each x of the page in turn, noting the
    // placement after each drag; then `last`.
    void DragTo(std::vector<int> targets, std::function<void()> last) {
        if (targets.empty()) {
            last();
            return;
        }
        const CRect bar = RectIn(page, kPlaceholder);
        ui::ClearDrawingRecord();
        // At a height where no window of either side lies beside the bar.
        user.Drag(kPlaceholder, POINT{bar.Width() / 2, 70}, POINT{targets.front() - bar.left, 70});
        targets.erase(targets.begin());
        user.Call([this, targets, last] {
            placements.push_back(Now());
            DragTo(targets, last);
        });
    }

    void Run() {
        ui::ScriptedUser::Scope scope(user);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
        EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
    }
};

TEST_F(Splitter, DragsKeepTheBarWithinItsLimitsAndTheSidesFollow) {
    Placement before;
    user.Call([&] {
        before = Now();
        DragTo({100, 200, 400}, [&] { user.Click(IDCANCEL); });
    });
    Run();

    ASSERT_EQ(placements.size(), 3u);
    // Dragged to 200 the bar is centred there; beyond its limits it stops.
    EXPECT_EQ(placements[1].bar.left, 196);
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.bar.left);
        EXPECT_GE(p.bar.left, 150);
        EXPECT_LT(p.bar.left, 326);
        EXPECT_EQ(p.bar.Width(), 8);
        EXPECT_EQ(p.bar.top, before.bar.top);
        // Side 1 ends at the bar; side 0: labels text-wide at + 5, with
        // their separators 10 pixels left of their right edge, fields
        // at + 120, other windows where they were.
        EXPECT_EQ(p.tree, CRect(before.tree.left, before.tree.top, p.bar.left, before.tree.bottom));
        const std::pair<CRect, const wchar_t*> labels[] = {{p.nameLabel, L"Connection Name:"},
                                                           {p.securityLabel, L"Security Settings"},
                                                           {p.authenticationLabel, L"Authentication Settings:"}};
        for (const auto& [label, text] : labels) {
            EXPECT_EQ(label.left, p.bar.right + 5) << text;
            EXPECT_EQ(label.Width(), static_cast<int>(std::wcslen(text)) * ui::kCharWidth) << text;
        }
        EXPECT_EQ(p.securityLine.left, p.securityLabel.right - 10);
        EXPECT_EQ(p.securityLine.right, before.securityLine.right);
        EXPECT_EQ(p.authenticationLine.left, p.authenticationLabel.right - 10);
        EXPECT_EQ(p.nameEdit.left, p.bar.right + 120);
        EXPECT_EQ(p.nameEdit.right, before.nameEdit.right);
        EXPECT_EQ(p.userEdit.left, p.bar.right + 120);
        EXPECT_EQ(p.status, before.status);

        // The tracking lines were drawn inverted in pairs: none is left.
        EXPECT_FALSE(p.lines.empty());
        EXPECT_EQ(p.lines.size() % 4, 0u);
        EXPECT_TRUE(ui::VisibleLines(p.lines).empty());
        for (const ui::DrawOp& line : p.lines) {
            EXPECT_EQ(line.window, nullptr);
            EXPECT_EQ(line.rop2, R2_NOTXORPEN);
            EXPECT_EQ(line.color, 0x787878u);
            EXPECT_EQ(line.penWidth, 1);
            EXPECT_EQ(line.from.x, line.to.x);
        }
    }
    // Dragged to 100 the lines followed the mouse beyond the bar's stop.
    const auto leftmost =
        std::min_element(placements[0].lines.begin(), placements[0].lines.end(),
                         [](const ui::DrawOp& a, const ui::DrawOp& b) { return a.from.x < b.from.x; });
    EXPECT_EQ(leftmost->from.x, placements[0].origin.x + 100 - 1);
    EXPECT_LT(leftmost->from.x, placements[0].origin.x + placements[0].bar.left);

    // Each drag asked the page for the range: its client area.
    ASSERT_EQ(page.m_rangeRequests.size(), 3u);
    for (const SPC_NMHDR& request : page.m_rangeRequests) {
        EXPECT_EQ(request.hdr.hwndFrom, before.barWindow);
        EXPECT_EQ(request.hdr.idFrom, kPlaceholder);
        EXPECT_EQ(request.hdr.code, SPN_MAXMINPOS);
        EXPECT_EQ(request.maximum, 640);
        EXPECT_EQ(request.minimum, 0);
    }
}

TEST_F(Splitter, OnlyWindowsOfItsParentOnSidesZeroAndOneAreTaken) {
    std::vector<bool> taken;
    user.Call([&] {
        CWnd other;
        other.CreateEx(0, nullptr, L"other", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 0);
        CStatic stranger;
        stranger.Create(L"x", WS_CHILD, CRect(0, 0, 10, 10), &other, 1);
        CWnd* sibling = page.GetDlgItem(kStatusButton);
        taken = {page.m_splitter.AddWindow(0, &stranger), page.m_splitter.AddWindow(2, sibling),
                 page.m_splitter.AddWindow(-1, sibling),  page.m_splitter.AddWindow(0, nullptr),
                 page.m_splitter.AddWindow(0, &page),     page.m_splitter.AddWindow(1, sibling)};
        stranger.DestroyWindow();
        other.DestroyWindow();
    });
    user.Click(IDCANCEL);
    Run();
    EXPECT_EQ(taken, (std::vector<bool>{false, false, false, false, false, true}));
}

TEST_F(Splitter, ButtonUpWithoutButtonDownOnlyRepaintsTheParentAndReleasesTheCapture) {
    Placement before, after;
    std::vector<HWND> repainted, moved;
    HWND pageWindow = nullptr, barWindow = nullptr;
    user.Call([&] {
        pageWindow = page.GetSafeHwnd();
        barWindow = page.m_splitter.GetSafeHwnd();
        before = Now();
        ui::ClearDrawingRecord();
        page.m_splitter.SetCapture();
        RecordingFrontEnd recorder;
        page.m_splitter.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(4, 80));
        repainted = recorder.repainted;
        moved = recorder.moved;
        after = Now();
        EXPECT_EQ(GetCapture(), nullptr);
    });
    user.Click(IDCANCEL);
    Run();
    EXPECT_NE(std::find(repainted.begin(), repainted.end(), pageWindow), repainted.end());
    EXPECT_EQ(std::find(repainted.begin(), repainted.end(), barWindow), repainted.end());
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(after.lines.empty());
    EXPECT_EQ(after.bar, before.bar);
    EXPECT_EQ(after.tree, before.tree);
    EXPECT_EQ(after.nameEdit, before.nameEdit);
    EXPECT_TRUE(page.m_rangeRequests.empty());
}

TEST_F(Splitter, TheBarShowsTheWestEastCursorOverItsClientArea) {
    LRESULT overClient = 0, overBorder = 0;
    UINT cursor = 0;
    user.Call([&] {
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
        const WPARAM self = reinterpret_cast<WPARAM>(page.m_splitter.GetSafeHwnd());
        overBorder = page.m_splitter.SendMessage(WM_SETCURSOR, self, MAKELPARAM(HTBORDER, WM_MOUSEMOVE));
        EXPECT_EQ(ui::CurrentCursorId(), 32512u);
        overClient = page.m_splitter.SendMessage(WM_SETCURSOR, self, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        cursor = ui::CurrentCursorId();
    });
    user.Click(IDCANCEL);
    Run();
    EXPECT_EQ(overBorder, FALSE);
    EXPECT_EQ(overClient, TRUE);
    EXPECT_EQ(cursor, 32644u);
}

// Pictures of the log with its rows and context menu, and of the page
// after a drag of the splitter, through the Qt front end.
TEST_F(Splitter, ScreenshotsOfTheLogAndTheDraggedSplitter) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "dialog-common");
    PEXOL_SKIP_WITHOUT_QT(screens);
    for (const char* name : {"server-log", "server-log-menu", "splitter-200"})
        std::filesystem::remove(screens.folder + "/" + name + ".png");
    page.m_pLog->AddMessage(kLogInformation, L"Browsing local servers initiated.");
    page.m_pLog->AddMessage(kLogWarning, L"Server did not provide discovery url, using input as fallback.");
    page.m_pLog->AddMessage(kLogError, L"Browsing server failed - error 0x80050000");
    SIZE size{};
    RECT listRect{};
    user.Call([&] {
        size = testsupport::WindowSize(page.GetSafeHwnd());
        listRect = testsupport::RectInTopLevel(page.m_list.GetSafeHwnd());
    });
    // The page is shown first, then its menu opens over it.
    user.Screenshot(L"server-log").ContextMenu(kLogList).Screenshot(L"server-log-menu").ChooseCommand(ID_LOG_COPY);
    user.Call([&] { DragTo({200}, [&] { user.Screenshot(L"splitter-200").Click(IDCANCEL); }); });
    Run();

    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0].bar.left, 196);
    ASSERT_EQ(user.Screenshots().size(), 3u);
    ui::qt::PngImage log, menu;
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/server-log.png", size, &log));
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/server-log-menu.png", size, &menu));
    EXPECT_GT(testsupport::CountPixels(log, listRect, 0x0000ff), 0);
    EXPECT_GT(testsupport::CountPixels(log, listRect, 0xffff00), 0);
    // The open menu covers part of the list.
    EXPECT_NE(menu.pixels, log.pixels);
    EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/splitter-200.png", size));
}

}  // namespace
