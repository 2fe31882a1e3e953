// Menus from resources, popup menus the scripted user chooses from, and the
// toolbar.
#include <gtest/gtest.h>

#include "ControlHost.h"

using uitest::ControlHost;

namespace {

// Registers under id 7040 a menu with one popup, UaServer, that holds three popups of commands.
// Both menu tests call it first, so neither depends on the other having run.
void RegisterTreeMenu() {
    ui::MenuTemplate menu;
    menu.items = {{L"UaServer",
                   0,
                   0,
                   {{L"Browse", 0, 0, {{L"Add", 8050, 0, {}}}},
                    {L"Rebrowse", 0, 0, {{L"Refresh", 8051, 0, {}}, {L"Remove", 8052, 0, {}}}},
                    {L"RebrowseOnly", 0, 0, {{L"Refresh only", 8054, 0, {}}}}}}};
    ui::RegisterMenu(nullptr, 7040, menu);
}

TEST(MenuTest, ResourceMenusAreWalkedAndChanged) {
    RegisterTreeMenu();
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(7040));
    CMenu* top = menu.GetSubMenu(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetMenuItemCount(), 3u);
    CMenu* rebrowse = top->GetSubMenu(1);
    ASSERT_NE(rebrowse, nullptr);
    EXPECT_EQ(rebrowse->GetMenuItemID(1), 8052u);
    EXPECT_EQ(top->GetSubMenu(5), nullptr);

    EXPECT_TRUE(rebrowse->ModifyMenu(8051, MF_BYCOMMAND | MF_STRING, 8051, L"Neu laden"));
    CString text;
    top->GetMenuString(8051, text, MF_BYCOMMAND);  // found through the popups
    EXPECT_EQ(text.str(), L"Neu laden");
    EXPECT_FALSE(top->ModifyMenu(9999, MF_BYCOMMAND | MF_STRING, 9999, L"none"));

    // EnableMenuItem returns the state before the change: the first call grays 8052 and reports it
    // as enabled, the second enables it and reports it as grayed. An unknown id gives -1.
    EXPECT_EQ(top->EnableMenuItem(8052, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(top->EnableMenuItem(8052, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(top->EnableMenuItem(9999, MF_BYCOMMAND | MF_GRAYED), static_cast<UINT>(-1));

    ui::RegisterBitmap(nullptr, 4010, ui::BitmapResource{13, 13, {}});
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(4010));
    EXPECT_TRUE(top->SetMenuItemBitmaps(8050, MF_BYCOMMAND, &bitmap, nullptr));
    std::vector<ui::MenuItemInfo> browse = ui::MenuItems(top->GetSubMenu(0)->GetSafeHmenu());
    ASSERT_EQ(browse.size(), 1u);
    EXPECT_EQ(browse[0].uncheckedBitmap, static_cast<HBITMAP>(bitmap));
    EXPECT_EQ(browse[0].checkedBitmap, nullptr);
}

TEST(MenuTest, TrackPopupMenuReturnsOrSendsTheChoiceAndRefusesDisabledItems) {
    RegisterTreeMenu();
    struct Case {
        const char* name;
        UINT flags;
        UINT choice;  // 0: the user chooses nothing
        BOOL result;
        std::vector<UINT> commands;
        bool failed;
    };
    // With TPM_RETURNCMD the chosen id is the result and the owner gets no command; without it the
    // result is TRUE and the id arrives as a command. A disabled or absent item is refused and
    // counted as one failure of the user, while choosing nothing gives 0 without a failure.
    const Case cases[] = {
        {"returned", TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, 8051, 8051, {}, false},
        {"sent to the owner", TPM_RIGHTBUTTON, 8051, TRUE, {8051}, false},
        {"disabled, returned form", TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, 8052, 0, {}, true},
        {"disabled, sent form", TPM_RIGHTBUTTON, 8052, FALSE, {}, true},
        {"not in the menu", TPM_RIGHTBUTTON | TPM_RETURNCMD, 8057, 0, {}, true},
        {"dismissed", TPM_RIGHTBUTTON | TPM_RETURNCMD, 0, 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlHost host;
        CMenu menu;
        ASSERT_TRUE(menu.LoadMenu(7040));
        CMenu* popup = menu.GetSubMenu(0);
        popup->EnableMenuItem(8052, MF_BYCOMMAND | MF_GRAYED);
        BOOL result = -1;
        ui::ScriptedUser user;
        // TrackPopupMenu does not return until the popup is answered, so it runs inside a scripted
        // step and the next step makes the choice.
        user.Call([&] { result = popup->TrackPopupMenu(c.flags, 150, 120, &host); });
        if (c.choice)
            user.ChooseCommand(c.choice);
        host.Run(user);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(host.commands, c.commands);
        EXPECT_EQ(user.Failures().size(), c.failed ? 1u : 0u);
        EXPECT_EQ(ui::LastPopup().point.x, 150);
        EXPECT_EQ(ui::LastPopup().owner, host.m_hWnd);
    }
}

TEST(ToolBarTest, LoadedButtonsMeasureAndSendTheirCommands) {
    // Two 16-pixel images side by side, 32 by 15 in all: one colour on the left and another on the
    // right, so a button's first pixel tells which image it got.
    std::vector<COLORREF> pixels(static_cast<size_t>(32 * 15), RGB(1, 1, 1));
    for (int y = 0; y < 15; ++y) {
        for (int x = 16; x < 32; ++x)
            pixels[static_cast<size_t>(y * 32 + x)] = RGB(2, 2, 2);
    }
    // The 0 is a separator. It takes a button position but no image, so 8056 is at index 2 and
    // uses the second image.
    ui::RegisterToolbar(nullptr, 7041, ui::ToolbarTemplate{16, 15, {8055, 0, 8056}});
    ui::RegisterBitmap(nullptr, 7041, ui::BitmapResource{32, 15, pixels});

    ControlHost host;
    CToolBar bar;
    ASSERT_TRUE(bar.CreateEx(&host, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT,
                             WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY));
    EXPECT_EQ(bar.GetDlgCtrlID(), static_cast<int>(AFX_IDW_TOOLBAR));
    ASSERT_TRUE(bar.LoadToolBar(7041));
    EXPECT_FALSE(bar.LoadToolBar(7999));
    SIZE size{};
    ASSERT_TRUE(bar.GetToolBarCtrl().GetMaxSize(&size));
    // A 16 by 15 image gets 7 pixels more each way, which gives 23 by 22 for a button; the
    // separator is 8 wide, 54 in all.
    EXPECT_EQ(size.cx, 23 + 8 + 23);
    EXPECT_EQ(size.cy, 22);
    EXPECT_EQ(bar.GetItemID(2), 8056u);
    EXPECT_EQ(ui::ToolbarButtonImage(bar.m_hWnd, 2).pixels.front(), RGB(2, 2, 2));
    EXPECT_EQ(ui::ToolbarButtonImage(bar.m_hWnd, 1).width, 0);  // the separator
    bar.MoveWindow(0, 0, size.cx, size.cy);

    CRect second;
    bar.GetItemRect(2, &second);
    // Starts after the first button and the separator, 23 + 8 = 31, and ends at 31 + 23 = 54. The
    // separator covers 23 to 31, so the click at 27 sends nothing.
    EXPECT_EQ(second, CRect(31, 0, 54, 22));
    ui::ScriptedUser user;
    user.ClickAt(AFX_IDW_TOOLBAR, second.CenterPoint());
    user.ClickAt(AFX_IDW_TOOLBAR, CPoint(27, 10));  // the separator
    host.Run(user);
    EXPECT_EQ(host.commands, (std::vector<UINT>{8056}));
}

}  // namespace
