// The tree and the report list with its header: items, selection, hit
// tests, and what they tell their parent.
#include <gtest/gtest.h>

#include <cwchar>

#include "ControlHost.h"

using uitest::ControlHost;

namespace {

// One script below spells this id out as 9074 in its text, so a changed value has to be changed
// there as well.
constexpr UINT kTree = 9074;
constexpr UINT kList = 9105;

// A 16-pixel image list of `count` images.
void MakeImages(CImageList& images, int count) {
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32, 0, 6));
    // Each image is 16 pixels wide, so the images lie side by side in one strip: a count of 3
    // registers 48 by 16 pixels. Each call registers its own strip under the same id 4004, so
    // registering has to come before LoadBitmap.
    ui::RegisterBitmap(nullptr, 4004, ui::BitmapResource{16 * count, 16, {}});
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(4004));
    ASSERT_EQ(images.Add(&bitmap, RGB(0, 0, 0)), 0);
}

// Gives each test a visible tree in a fresh host, with PLC1 and PLC2 under the collapsed root
// Servers. The tests act on the tree directly or through a scripted user, then read the tree's
// state, the notices gathered in host.notes and the effects of host.answer, the callback that
// replies to notices. host is declared before tree, so it is destroyed after its child window.
struct TreeFixture : ::testing::Test {
    ControlHost host;
    CTreeCtrl tree;
    CImageList stateImages;
    CImageList normalImages;
    HTREEITEM servers = nullptr;
    HTREEITEM plc1 = nullptr;
    HTREEITEM plc2 = nullptr;

    void SetUp() override {
        ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 210, 210), &host, kTree));
        tree.ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_INFOTIP);
        MakeImages(stateImages, 3);
        tree.SetImageList(&stateImages, TVSIL_STATE);
        // INDEXTOSTATEIMAGEMASK(1) puts the index in bits 12 to 15, giving 0x1000; the index
        // counts from 1, as 0 there means no state image. The 11 is the item's data, which the
        // info tip test expects back in lParam.
        servers = tree.InsertItem(TVIF_TEXT | TVIF_STATE | TVIF_PARAM, L"Servers", 0, 0, INDEXTOSTATEIMAGEMASK(1),
                                  TVIS_STATEIMAGEMASK, 11, TVI_ROOT, TVI_LAST);
        plc1 = tree.InsertItem(TVIF_TEXT | TVIF_STATE, L"PLC1", 0, 0, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK, 0,
                               servers, TVI_LAST);
        plc2 = tree.InsertItem(L"PLC2", servers, TVI_LAST);
        // Drops notices from the set-up, so a test finds just those its own steps cause.
        host.notes.clear();
    }
};

TEST_F(TreeFixture, ItemsKeepStateImagesDataAndTextsAndWalk) {
    EXPECT_EQ(tree.GetStyle() & (TVS_HASBUTTONS | TVS_INFOTIP), TVS_HASBUTTONS | TVS_INFOTIP);
    EXPECT_EQ(tree.GetItemState(servers, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
    EXPECT_EQ(tree.GetItemState(plc1, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
    EXPECT_TRUE(tree.SetItemState(plc1, INDEXTOSTATEIMAGEMASK(3), TVIS_STATEIMAGEMASK));
    EXPECT_EQ(tree.GetItemState(plc1, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
    EXPECT_EQ(tree.GetItemData(servers), 11u);
    tree.SetItemData(plc2, 22);
    EXPECT_EQ(tree.GetItemData(plc2), 22u);
    tree.SetItemText(plc2, L"PLC 2");
    EXPECT_EQ(tree.GetItemText(plc2).str(), L"PLC 2");

    EXPECT_EQ(tree.GetRootItem(), servers);
    EXPECT_EQ(tree.GetChildItem(servers), plc1);
    EXPECT_EQ(tree.GetNextSiblingItem(plc1), plc2);
    EXPECT_EQ(tree.GetNextSiblingItem(plc2), nullptr);
    EXPECT_EQ(tree.GetParentItem(plc2), servers);

    // Collapsed children are not rows; Expand shows them.
    CRect row;
    EXPECT_FALSE(tree.GetItemRect(plc1, &row, FALSE));
    EXPECT_TRUE(tree.Expand(servers, TVE_EXPAND));
    ASSERT_TRUE(tree.GetItemRect(plc1, &row, FALSE));
    // FALSE asks for the whole row: the tree is 210 - 10 = 200 pixels wide, and PLC1 is the second
    // row of 16 pixels, from 16 to 32.
    EXPECT_EQ(row, CRect(0, 16, 200, 32));
    EXPECT_TRUE(tree.GetItemState(servers, TVIS_EXPANDED));
    EXPECT_TRUE(host.Noted(kTree, TVN_ITEMEXPANDED));

    // Drop-highlight marks one item at a time.
    tree.SelectDropTarget(plc1);
    // Sets the highlight bit on PLC2 by hand while PLC1 is still the drop target. The next call
    // must still move the target and clear PLC1, even though PLC2 already shows the bit.
    tree.SetItemState(plc2, TVIS_DROPHILITED, TVIS_DROPHILITED);
    tree.SelectDropTarget(plc2);
    EXPECT_EQ(tree.GetItemState(plc1, TVIS_DROPHILITED), 0u);
    EXPECT_EQ(tree.GetDropHilightItem(), plc2);

    // Deleting a parent takes its children and a selection among them.
    tree.SelectItem(plc1);
    EXPECT_TRUE(tree.DeleteItem(servers));
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    // PLC1 went with its parent, so its old handle has to be refused and not followed.
    EXPECT_FALSE(tree.SetItemText(plc1, L"gone"));
}

TEST_F(TreeFixture, ProgrammaticSelectionTellsTheParentAndNullClears) {
    // Start values the checks below don't expect. Zero would hide a missing notice in seenAction,
    // since TVC_UNKNOWN is 0.
    HTREEITEM seenNew = reinterpret_cast<HTREEITEM>(1);
    UINT seenAction = 99;
    host.answer = [&](NMHDR* header) -> LRESULT {
        if (header->code == TVN_SELCHANGED) {
            auto* change = reinterpret_cast<NMTREEVIEW*>(header);
            seenNew = change->itemNew.hItem;
            seenAction = change->action;
        }
        return 0;
    };
    ASSERT_TRUE(tree.SelectItem(plc1));
    EXPECT_TRUE(host.Noted(kTree, TVN_SELCHANGING));
    EXPECT_TRUE(host.Noted(kTree, TVN_SELCHANGED));
    EXPECT_EQ(seenNew, plc1);
    EXPECT_EQ(seenAction, TVC_UNKNOWN);
    EXPECT_EQ(tree.GetSelectedItem(), plc1);
    EXPECT_TRUE(tree.GetItemState(servers, TVIS_EXPANDED));  // made visible

    host.notes.clear();
    tree.SelectItem(plc1);  // already selected: nothing to tell
    EXPECT_TRUE(host.notes.empty());

    // A null item is a real change here: it sends its own TVN_SELCHANGED with a null new item,
    // which overwrites the PLC1 kept in seenNew.
    ASSERT_TRUE(tree.SelectItem(nullptr));
    EXPECT_EQ(seenNew, nullptr);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    EXPECT_EQ(tree.GetItemState(plc1, TVIS_SELECTED), 0u);

    // A parent refusing the change keeps the selection.
    tree.SelectItem(plc2);
    // Installed after PLC2 is selected, as it answers 1 to TVN_SELCHANGING and would refuse that
    // selection too. The comparison gives 1 for that code and 0 for the rest.
    host.answer = [](NMHDR* header) -> LRESULT { return header->code == TVN_SELCHANGING; };
    EXPECT_FALSE(tree.SelectItem(plc1));
    EXPECT_EQ(tree.GetSelectedItem(), plc2);
}

// Runs the same double click twice: an answer of 0 to NM_DBLCLK lets the tree expand the item, an
// answer of 1 suppresses that but leaves the item selected.
TEST_F(TreeFixture, DoubleClickExpandsUnlessTheParentAnswersOne) {
    for (LRESULT answer : {0, 1}) {
        SCOPED_TRACE(answer);
        // The pass answering 0 leaves Servers expanded, so the second pass has to collapse it
        // again or its check would see the old state.
        tree.Expand(servers, TVE_COLLAPSE);
        host.answer = [answer](NMHDR* header) -> LRESULT { return header->code == NM_DBLCLK ? answer : 0; };
        CRect label;
        ASSERT_TRUE(tree.GetItemRect(servers, &label, TRUE));
        ui::ScriptedUser user;
        user.DoubleClickAt(kTree, label.CenterPoint());
        host.Run(user);
        EXPECT_TRUE(user.Failures().empty());
        EXPECT_TRUE(host.Noted(kTree, NM_DBLCLK));
        EXPECT_EQ(tree.GetSelectedItem(), servers);  // the first click selected it
        EXPECT_EQ(tree.GetItemState(servers, TVIS_EXPANDED) != 0, answer == 0);
    }
}

TEST_F(TreeFixture, ScriptChoosesRowsAndRightClickAsksForTheMenu) {
    for (LRESULT answer : {0, 1}) {
        SCOPED_TRACE(answer);
        host.contextMenus = 0;
        host.answer = [answer](NMHDR* header) -> LRESULT { return header->code == NM_RCLICK ? answer : 0; };
        ui::ScriptedUser user;
        // One step per line. The tree shows 1 row because Servers is collapsed, row 0 is chosen,
        // and the right click at 60, 5 falls on that same row.
        user.Load(
            L"expect rows 9074 1\n"
            L"choose 9074 0\n"
            L"mouse 9074 rclick 60 5\n");
        host.Run(user);
        EXPECT_TRUE(user.Failures().empty());
        EXPECT_EQ(tree.GetSelectedItem(), servers);
        // A nonzero answer to NM_RCLICK keeps the tree from asking for a context menu; 0 lets the
        // request through once.
        EXPECT_EQ(host.contextMenus, answer ? 0 : 1);
    }
}

TEST_F(TreeFixture, HitTestTellsWhichPartOfTheRowIsHit) {
    MakeImages(normalImages, 1);
    tree.SetImageList(&normalImages, TVSIL_NORMAL);
    // Row 0: indent [0,19) with the button, state image [19,35), image
    // [35,51), label "Servers" [51,104).
    struct Case {
        const char* name;
        CPoint point;
        UINT flags;
        bool item;
    };
    // One 16-pixel row is showing, so y 100 is below it but inside the 200-pixel client area and
    // gives TVHT_NOWHERE; y 300 is outside the client area and gives TVHT_BELOW.
    const Case cases[] = {
        {"label", CPoint(60, 5), TVHT_ONITEMLABEL, true},
        {"icon", CPoint(40, 5), TVHT_ONITEMICON, true},
        {"state icon", CPoint(25, 5), TVHT_ONITEMSTATEICON, true},
        {"beside the label", CPoint(150, 5), TVHT_ONITEMRIGHT, true},
        {"button", CPoint(5, 5), TVHT_ONITEMBUTTON, true},
        {"below the items", CPoint(60, 100), TVHT_NOWHERE, false},
        {"outside", CPoint(60, 300), TVHT_BELOW, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UINT flags = 0;
        HTREEITEM hit = tree.HitTest(c.point, &flags);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(hit, c.item ? servers : nullptr);
    }
    // An item without a state image has no state icon part.
    tree.SetItemState(servers, 0, TVIS_STATEIMAGEMASK);
    UINT flags = 0;
    tree.HitTest(CPoint(25, 5), &flags);
    EXPECT_EQ(flags, TVHT_ONITEMICON);
}

// The parent writes the tip into a buffer the tree supplies. The tree must show at most 1023
// characters of it, even when the parent fills all 1024 places and leaves no terminator.
TEST_F(TreeFixture, InfoTipStaysWithinTheBuffer) {
    struct Case {
        const char* name;
        std::wstring written;
        std::wstring shown;
    };
    const std::wstring longTip(3000, L'x');
    const Case cases[] = {
        {"short", L"opc.tcp://plc1:4840", L"opc.tcp://plc1:4840"},
        {"fills the buffer unterminated", longTip, std::wstring(1023, L'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int given = 0;
        host.answer = [&](NMHDR* header) -> LRESULT {
            if (header->code == TVN_GETINFOTIP) {
                auto* tip = reinterpret_cast<NMTVGETINFOTIP*>(header);
                given = tip->cchTextMax;
                EXPECT_EQ(tip->hItem, servers);
                EXPECT_EQ(tip->lParam, 11);
                // For the 19 characters of the short text n is 19 and the terminator goes to index
                // 19. For the long one n is 1024, equal to cchTextMax, so no terminator is
                // written.
                size_t n = std::min(c.written.size(), static_cast<size_t>(tip->cchTextMax));
                std::wmemcpy(tip->pszText, c.written.data(), n);
                if (n < static_cast<size_t>(tip->cchTextMax))
                    tip->pszText[n] = L'\0';
            }
            return 0;
        };
        // Leaving the items first makes the next move enter Servers anew, so each case brings a
        // fresh TVN_GETINFOTIP instead of staying on the item of the case before.
        tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(150, 100));  // off the items
        tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(40, 5));
        EXPECT_EQ(given, 1024);
        EXPECT_EQ(ui::ShownInfoTip(tree.m_hWnd), c.shown);
    }
}

// A label the tree's width cuts is read whole in its tip when the parent
// gives none; the parent's own tip comes first, and TVS_NOTOOLTIPS keeps
// the tree without.
TEST_F(TreeFixture, ACutLabelShowsItsWholeText) {
    // 41 characters at 6 pixels each give the 246.
    const std::wstring address = L"opc.tcp://127.0.0.1:48010/UA/SampleServer";  // 246 pixels: past the 200
    struct Case {
        const char* name;
        std::wstring text;
        // Style bits switched for one case only. An added bit must be off and a removed bit on
        // beforehand, or undoing the switch would leave the tree with other styles than it had.
        DWORD added, removed;
        std::wstring given;  // by the parent
        std::wstring shown;
    } cases[] = {
        {"cut", address, 0, 0, L"", address},
        {"cut, without info tips", address, 0, TVS_INFOTIP, L"", address},
        {"cut, the parent's tip", address, 0, 0, L"a note", L"a note"},
        {"cut, no tool tips", address, TVS_NOTOOLTIPS, 0, L"", L""},
        {"whole", L"Servers", 0, 0, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.ModifyStyle(c.removed, c.added);
        tree.SetItemText(servers, c.text.c_str());
        host.answer = [&](NMHDR* header) -> LRESULT {
            if (header->code == TVN_GETINFOTIP) {
                auto* tip = reinterpret_cast<NMTVGETINFOTIP*>(header);
                // wcsncpy fills the rest of the buffer with zeros, so an empty text leaves an
                // empty tip, which counts as the parent giving none.
                std::wcsncpy(tip->pszText, c.given.c_str(), static_cast<size_t>(tip->cchTextMax));
            }
            return 0;
        };
        tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(150, 100));  // off the items
        tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(40, 5));
        EXPECT_EQ(ui::ShownInfoTip(tree.m_hWnd), c.shown);
        CRect label;
        tree.GetItemRect(servers, &label, TRUE);
        EXPECT_EQ(CRect(ui::ShownInfoTipItem(tree.m_hWnd)), c.shown.empty() ? CRect() : label);
        // The swapped arguments undo the switch above, so the next case starts from the fixture's
        // styles.
        tree.ModifyStyle(c.added, c.removed);
    }
}

// Gives each test a report list of three rows and three columns in a fresh host. The columns are
// 100, 150 and 80 pixels wide, so their edges lie at 0, 100, 250 and 330, and the tests' click
// points and rectangles rest on these numbers.
struct ListFixture : ::testing::Test {
    ControlHost host;
    CListCtrl list;

    void SetUp() override {
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_SINGLESEL, CRect(10, 10, 410, 210), &host, kList));
        list.ModifyStyle(LVS_SINGLESEL, LVS_REPORT | LVS_SHOWSELALWAYS);
        list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_INFOTIP);
        list.InsertColumn(0, L"", LVCFMT_LEFT, 100);
        list.InsertColumn(1, L"", LVCFMT_LEFT, 150);
        list.InsertColumn(2, L"", LVCFMT_LEFT, 80);
        LVCOLUMN column{};
        // The mask names the text alone, so the heading changes and the width of 100 stays.
        column.mask = LVCF_TEXT;
        column.pszText = const_cast<LPWSTR>(L"Time");
        list.SetColumn(0, &column);
        // The newest entry goes on top.
        for (const wchar_t* text : {L"first", L"second", L"third"}) {
            // Inserting at 0 pushes earlier rows down, so the order ends as third, second, first.
            // Column 1 gets no text and reads back empty.
            int row = list.InsertItem(0, text);
            list.SetItemText(row, 2, (std::wstring(text) + L" detail").c_str());
        }
        host.notes.clear();
    }
};

TEST_F(ListFixture, RowsColumnsSelectionAndGeometry) {
    EXPECT_EQ(list.GetStyle() & (LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS), LVS_REPORT | LVS_SHOWSELALWAYS);
    EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_INFOTIP);
    ASSERT_NE(list.GetHeaderCtrl(), nullptr);
    EXPECT_EQ(list.GetHeaderCtrl()->GetDlgCtrlID(), 0);
    EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 3);
    wchar_t heading[16] = {};
    LVCOLUMN column{LVCF_TEXT, 0, 0, heading, 16, 0};
    list.GetColumn(0, &column);
    EXPECT_STREQ(heading, L"Time");

    EXPECT_EQ(list.GetItemCount(), 3);
    EXPECT_EQ(list.GetItemText(0, 0).str(), L"third");
    EXPECT_EQ(list.GetItemText(2, 2).str(), L"first detail");
    EXPECT_EQ(list.GetItemText(0, 1).str(), L"");
    EXPECT_FALSE(list.SetItemText(0, 3, L"no such column"));

    // Sub-item rectangles below the 20-pixel header, rows of 16.
    CRect rect;
    ASSERT_TRUE(list.GetSubItemRect(1, 2, LVIR_BOUNDS, rect));
    // Row 1 starts at 20 + 16 = 36 and ends at 52; column 2 runs from 100 + 150 = 250 to 330.
    EXPECT_EQ(rect, CRect(250, 36, 330, 52));
    ASSERT_TRUE(list.GetSubItemRect(1, 0, LVIR_LABEL, rect));
    EXPECT_EQ(rect, CRect(0, 36, 100, 52));
    // For column 0, LVIR_BOUNDS means the whole row, so the width is 330; LVIR_LABEL above gave
    // just the first column's 100.
    ASSERT_TRUE(list.GetSubItemRect(1, 0, LVIR_BOUNDS, rect));
    EXPECT_EQ(rect, CRect(0, 36, 330, 52));
    EXPECT_FALSE(list.GetSubItemRect(3, 0, LVIR_BOUNDS, rect));

    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    std::vector<int> selected;
    for (POSITION pos = list.GetFirstSelectedItemPosition(); pos;)
        selected.push_back(list.GetNextSelectedItem(pos));
    EXPECT_EQ(selected, (std::vector<int>{0, 2}));

    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(list.GetFirstSelectedItemPosition(), nullptr);
}

TEST_F(ListFixture, ClickTellsRowAndColumn) {
    struct Case {
        const char* name;
        CPoint point;
        int item;
        int subItem;
    };
    // With a 20-pixel header and 16-pixel rows, y 40 is in row 1 (36 to 52) and x 260 in column 2
    // (250 to 330). The three rows end at 68, so y 150 hits none and gives row -1.
    const Case cases[] = {
        {"row 1, third column", CPoint(260, 40), 1, 2},
        {"row 0, first column", CPoint(5, 25), 0, 0},
        {"below the rows", CPoint(5, 150), -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // -1 is a real answer for a click below the rows, so -2 marks that no NM_CLICK came.
        int item = -2;
        int subItem = -2;
        host.answer = [&](NMHDR* header) -> LRESULT {
            if (header->code == NM_CLICK) {
                auto* click = reinterpret_cast<NMITEMACTIVATE*>(header);
                item = click->iItem;
                subItem = click->iSubItem;
            }
            return 0;
        };
        ui::ScriptedUser user;
        user.ClickAt(kList, c.point);
        host.Run(user);
        EXPECT_EQ(item, c.item);
        EXPECT_EQ(subItem, c.subItem);
        POSITION pos = list.GetFirstSelectedItemPosition();
        // The click also selects its row. The last case follows one that selected row 0, so its -1
        // shows that a click below the rows clears the selection.
        EXPECT_EQ(pos ? list.GetNextSelectedItem(pos) : -1, c.item);
    }
}

TEST_F(ListFixture, CustomDrawGivesEachRowItsTextColour) {
    const COLORREF red = RGB(255, 0, 0);
    const COLORREF blue = RGB(0, 0, 255);
    // Row 1 gets no data, so its lItemlParam is 0, the callback leaves clrText alone and the row
    // keeps the default colour 0.
    list.SetItemData(0, red);
    list.SetItemData(2, blue);
    for (bool perItem : {true, false}) {
        SCOPED_TRACE(perItem);
        int itemCalls = 0;
        host.answer = [&](NMHDR* header) -> LRESULT {
            if (header->code != NM_CUSTOMDRAW)
                return 0;
            auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
                return perItem ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
            if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                ++itemCalls;
                if (draw->nmcd.lItemlParam)
                    draw->clrText = static_cast<COLORREF>(draw->nmcd.lItemlParam);
            }
            return CDRF_DODEFAULT;
        };
        ui::PaintWindow(list.m_hWnd);
        // Three rows bring three item calls after CDRF_NOTIFYITEMDRAW; CDRF_DODEFAULT brings none,
        // so the rows stay at 0.
        EXPECT_EQ(itemCalls, perItem ? 3 : 0);
        EXPECT_EQ(ui::PaintedRowColours(list.m_hWnd),
                  perItem ? (std::vector<COLORREF>{red, 0, blue}) : (std::vector<COLORREF>{0, 0, 0}));
    }
}

TEST_F(ListFixture, InfoTipNamesRowAndColumn) {
    host.answer = [](NMHDR* header) -> LRESULT {
        if (header->code == LVN_GETINFOTIP) {
            auto* tip = reinterpret_cast<NMLVGETINFOTIP*>(header);
            std::swprintf(tip->pszText, static_cast<size_t>(tip->cchTextMax), L"row %d col %d", tip->iItem,
                          tip->iSubItem);
        }
        return 0;
    };
    list.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(260, 40));
    EXPECT_EQ(ui::ShownInfoTip(list.m_hWnd), L"row 1 col 2");
    // Moving below the last row, which ends at 68, takes the shown tip away.
    list.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(260, 190));
    EXPECT_EQ(ui::ShownInfoTip(list.m_hWnd), L"");
}

// With label tips, a cell its column cuts is read whole in its tip when the
// parent gives none; a cell that fits has none.
TEST_F(ListFixture, LabelTipsShowTheWholeTextOfACutCell) {
    struct Case {
        const char* name;
        DWORD extended;
        int column;
        std::wstring given;  // by the parent
        std::wstring shown;
    } cases[] = {
        {"cut", LVS_EX_LABELTIP | LVS_EX_INFOTIP, 2, L"", L"third detail"},  // 72 + 12 pixels in 80
        {"cut, no info tips", LVS_EX_LABELTIP, 2, L"", L"third detail"},
        {"cut, the parent's tip", LVS_EX_LABELTIP | LVS_EX_INFOTIP, 2, L"a note", L"a note"},
        {"fits", LVS_EX_LABELTIP | LVS_EX_INFOTIP, 0, L"", L""},
        {"cut, no label tips", LVS_EX_INFOTIP, 2, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetExtendedStyle replaces the whole set, so LVS_EX_INFOTIP from the fixture is gone
        // unless the case names it.
        list.SetExtendedStyle(LVS_EX_FULLROWSELECT | c.extended);
        host.answer = [&](NMHDR* header) -> LRESULT {
            if (header->code == LVN_GETINFOTIP) {
                auto* tip = reinterpret_cast<NMLVGETINFOTIP*>(header);
                std::wcsncpy(tip->pszText, c.given.c_str(), static_cast<size_t>(tip->cchTextMax));
            }
            return 0;
        };
        CRect cell;
        // Row 0 holds the entry inserted last, "third". Its 5 characters in column 0 need 30 + 12
        // = 42 of 100 pixels and fit; the detail in column 2 needs 84 of 80.
        ASSERT_TRUE(list.GetSubItemRect(0, c.column, LVIR_LABEL, cell));
        list.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 190));  // below the rows
        list.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(cell.left + 2, cell.top + 2));
        EXPECT_EQ(ui::ShownInfoTip(list.m_hWnd), c.shown);
        EXPECT_EQ(CRect(ui::ShownInfoTipItem(list.m_hWnd)), c.shown.empty() ? CRect() : cell);
    }
}

// A true answer to the begin-track notice stops the drag before the width changes. The parent's
// notify format decides between the wide and the ANSI code, so the callback checks for both.
TEST_F(ListFixture, HeaderTrackAnsweredTrueKeepsTheWidth) {
    struct Case {
        const char* name;
        LRESULT format;
        bool block;
        UINT code;
        int width;
    };
    const Case cases[] = {
        {"wide, blocked", NFR_UNICODE, true, HDN_BEGINTRACKW, 100},
        {"ANSI, blocked", NFR_ANSI, true, HDN_BEGINTRACKA, 100},
        {"wide, allowed", NFR_UNICODE, false, HDN_BEGINTRACKW, 140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.SetColumnWidth(0, 100);
        host.notes.clear();
        host.notifyFormat = c.format;
        host.answer = [&](NMHDR* header) -> LRESULT {
            return (header->code == HDN_BEGINTRACKA || header->code == HDN_BEGINTRACKW) && c.block;
        };
        ui::ScriptedUser user;
        // The first column's right edge, dragged 40 pixels to the right.
        user.Drag(0, CPoint(100, 10), CPoint(140, 10));
        host.Run(user);
        EXPECT_TRUE(user.Failures().empty());
        EXPECT_TRUE(host.Noted(0, c.code));
        // Blocked cases keep the 100 set above; the allowed one ends at 100 + 40 = 140.
        EXPECT_EQ(list.GetColumnWidth(0), c.width);
        // The mouse capture must be given back in both outcomes, blocked or allowed.
        EXPECT_EQ(::GetCapture(), nullptr);
    }
}

}  // namespace
