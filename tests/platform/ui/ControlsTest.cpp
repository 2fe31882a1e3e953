// The controls' own behaviour, text, metrics, geometry, resources and the
// message queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "TestDialogs.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Font.h"

using namespace uitest;

namespace {

// A top-level window with one control, outside any dialog.
struct Host {
    CWnd frame;
    // The popup has no border or caption, so its client area starts at screen (100, 50) and a
    // child at (10, 20) lies at (110, 70).
    Host() { frame.CreateEx(0, nullptr, L"host", WS_POPUP | WS_VISIBLE, CRect(100, 50, 500, 350), nullptr, 0); }
};

TEST(EditTest, TypingRespectsLimitDigitsAndReadOnly) {
    struct Case {
        const char* name;
        DWORD style;
        UINT limit;
        std::wstring typed;
        std::wstring result;
    };
    const Case cases[] = {
        {"plain", 0, 0, L"abc", L"abc"},
        {"limit", 0, 3, L"abcdef", L"abc"},
        {"digits only", ES_NUMBER, 0, L"1a2-3", L"123"},
        {"read-only", ES_READONLY, 0, L"abc", L""},
        {"backspace", 0, 0, L"ab\bc", L"ac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        CEdit edit;
        ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | c.style, CRect(0, 0, 100, 20), &host.frame, 7));
        // A limit of 0 in the table means that the edit keeps its default limit.
        if (c.limit)
            edit.SetLimitText(c.limit);
        // One message per character, as a keyboard sends them, so each is accepted or refused by
        // itself: "1a2-3" in a digits-only edit loses just the a and the dash. The backspace in
        // "ab\bc" removes the b before the c arrives.
        for (wchar_t ch : c.typed)
            edit.SendMessage(WM_CHAR, ch, 1);
        CString text;
        edit.GetWindowText(text);
        EXPECT_EQ(text.str(), c.result);
    }
}

// The clipboard keys of the platform's edit: a paste is held to what typing
// the text would be held to and is refused whole (EN_MAXTEXT) where the
// limit has no room, never cut; a password is never copied or cut.
TEST(EditTest, ClipboardKeysPasteCopyCutAndUndo) {
    // Notes the edit's notification codes.
    struct Frame : CWnd {
        std::vector<UINT> codes;
        BOOL OnCommand(WPARAM wParam, LPARAM) override {
            // WM_COMMAND carries the control's id in the low word and the notification code in the
            // high word.
            codes.push_back(HIWORD(wParam));
            return TRUE;
        }
    };
    enum Gesture { kCtrlV, kShiftInsert, kPasteMessage, kCtrlC, kCtrlX, kShiftDelete, kCtrlZ };
    const struct {
        const char* name;
        DWORD style;
        // Counted in UTF-16 units after the selection is replaced. "pasted" over the selected
        // "old" needs 6, so a limit of 6 takes it and 5 refuses it. "ab" and an emoji need 2 + 2 =
        // 4, too many for 3.
        UINT limit;
        std::wstring before;     // the text, all of it selected
        std::wstring clipboard;  // before the gesture
        // Sent in order to the same edit, so a later gesture works on what the earlier one left,
        // as the undo and redo cases need.
        std::vector<Gesture> gestures;
        std::wstring after;
        std::wstring clipboardAfter;
        bool full;  // EN_MAXTEXT
    } cases[] = {
        {"Ctrl+V", 0, 10, L"old", L"pasted", {kCtrlV}, L"pasted", L"pasted", false},
        {"Shift+Insert", 0, 10, L"old", L"pasted", {kShiftInsert}, L"pasted", L"pasted", false},
        {"WM_PASTE", 0, 10, L"old", L"pasted", {kPasteMessage}, L"pasted", L"pasted", false},
        {"exactly the limit", 0, 6, L"old", L"pasted", {kCtrlV}, L"pasted", L"pasted", false},
        {"past the limit, refused whole", 0, 5, L"old", L"pasted", {kCtrlV}, L"old", L"pasted", true},
        {"an emoji counts 2", 0, 3, L"old", L"ab\U0001F600", {kShiftInsert}, L"old", L"ab\U0001F600", true},
        {"the first line", 0, 10, L"old", L"line\r\nnext", {kCtrlV}, L"line", L"line\r\nnext", false},
        {"digits only", ES_NUMBER, 10, L"1", L"1a", {kCtrlV}, L"1", L"1a", false},
        {"read-only", ES_READONLY, 10, L"old", L"pasted", {kCtrlV, kCtrlX}, L"old", L"pasted", false},
        {"Ctrl+C", 0, 10, L"copied", L"x", {kCtrlC}, L"copied", L"copied", false},
        {"Ctrl+X", 0, 10, L"cut", L"x", {kCtrlX}, L"", L"cut", false},
        {"Shift+Delete", 0, 10, L"cut", L"x", {kShiftDelete}, L"", L"cut", false},
        {"a password is never copied", ES_PASSWORD, 10, L"secret", L"x", {kCtrlC, kCtrlX}, L"secret", L"x", false},
        {"Ctrl+Z undoes the paste", 0, 10, L"old", L"pasted", {kCtrlV, kCtrlZ}, L"old", L"pasted", false},
        {"Ctrl+Z again redoes it", 0, 10, L"old", L"pasted", {kCtrlV, kCtrlZ, kCtrlZ}, L"pasted", L"pasted", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        frame.CreateEx(0, nullptr, L"host", WS_POPUP | WS_VISIBLE, CRect(100, 50, 500, 350), nullptr, 0);
        CEdit edit;
        ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | c.style, CRect(0, 0, 100, 20), &frame, 7));
        edit.SetLimitText(c.limit);
        edit.SetWindowText(c.before.c_str());
        // With everything selected a paste replaces the old text instead of adding to it, and a
        // copy or cut takes the whole text.
        edit.SetSel(0, -1);
        ASSERT_TRUE(ui::PutClipboardText(frame.m_hWnd, c.clipboard));
        // Drops whatever the set-up reported, so that the EN_MAXTEXT check below sees the gestures
        // alone.
        frame.codes.clear();
        for (Gesture gesture : c.gestures) {
            switch (gesture) {
                case kCtrlV:
                    // Ctrl with a letter arrives as the letter's code less 0x40: V is 0x56, which
                    // gives 0x16. C, X and Z give 0x03, 0x18 and 0x1A in the same way.
                    edit.SendMessage(WM_CHAR, 0x16, 1);
                    break;
                case kCtrlC:
                    edit.SendMessage(WM_CHAR, 0x03, 1);
                    break;
                case kCtrlX:
                    edit.SendMessage(WM_CHAR, 0x18, 1);
                    break;
                case kCtrlZ:
                    edit.SendMessage(WM_CHAR, 0x1A, 1);
                    break;
                case kPasteMessage:
                    edit.SendMessage(WM_PASTE, 0, 0);
                    break;
                case kShiftInsert:
                case kShiftDelete:
                    // The edit has to see Shift go down before Insert or Delete, or the key would
                    // have its plain meaning. Shift is released afterwards so that it does not
                    // stay held for later input.
                    edit.SendMessage(WM_KEYDOWN, VK_SHIFT, 1);
                    edit.SendMessage(WM_KEYDOWN, gesture == kShiftInsert ? VK_INSERT : VK_DELETE, 1);
                    edit.SendMessage(WM_KEYUP, VK_SHIFT, 1);
                    break;
            }
        }
        CString text;
        edit.GetWindowText(text);
        EXPECT_EQ(text.str(), c.after);
        EXPECT_EQ(ui::ClipboardText(frame.m_hWnd), c.clipboardAfter);
        EXPECT_EQ(std::count(frame.codes.begin(), frame.codes.end(), EN_MAXTEXT) > 0, c.full);
        // Destroying a parent window destroys its children, so the edit's window goes here too,
        // while both C++ objects still exist.
        frame.DestroyWindow();
    }
}

TEST(EditTest, SelectionCueBannerAndBalloon) {
    Host host;
    CEdit edit, other;
    edit.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), &host.frame, 7);
    other.Create(WS_CHILD | WS_VISIBLE, CRect(0, 30, 100, 50), &host.frame, 8);
    edit.SetCueBanner(L"eg: \"0\"");
    EXPECT_EQ(edit.GetCueBanner(), L"eg: \"0\"");
    EXPECT_TRUE(ui::IsCueBannerShown(edit));  // empty, unfocused
    edit.SetFocus();
    EXPECT_FALSE(ui::IsCueBannerShown(edit));  // focused
    // Moves the focus away again, so that the text set next is the only thing left that can hide
    // the banner.
    other.SetFocus();
    edit.SetWindowText(L"12345");
    EXPECT_FALSE(ui::IsCueBannerShown(edit));  // not empty
    // Caret to the end, no selection, scrolled into view.
    edit.SetSel(5, 5);
    int start = -1, end = -1;
    edit.GetSel(start, end);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 5);
    EXPECT_TRUE(ui::IsCaretScrolledIntoView(edit));
    // An end of -1 selects up to the end of the text; GetSel then reports the real position, 5,
    // and not -1.
    edit.SetSel(0, -1);
    edit.GetSel(start, end);
    EXPECT_EQ(end, 5);
    // All five characters are selected, so the replacement leaves only the new text.
    edit.ReplaceSel(L"x");
    CString text;
    edit.GetWindowText(text);
    EXPECT_EQ(text, L"x");

    edit.ShowBalloonTip(L"Info", L"This connection is already available.", TTI_INFO);
    ui::EditBalloon balloon = ui::GetEditBalloon(edit);
    EXPECT_TRUE(balloon.shown);
    EXPECT_EQ(balloon.title, L"Info");
    EXPECT_EQ(balloon.text, L"This connection is already available.");
    EXPECT_EQ(balloon.icon, TTI_INFO);
    edit.HideBalloonTip();
    EXPECT_FALSE(ui::GetEditBalloon(edit).shown);
}

TEST(ComboBoxTest, RowsDataAndDropHeight) {
    Host host;
    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(10, 10, 110, 200), &host.frame, 9));
    EXPECT_EQ(combo.AddString(L"None"), 0);
    EXPECT_EQ(combo.AddString(L"Basic256Sha256"), 1);
    // Inserting at 0 moves the other rows down: None is now row 1 and Basic256Sha256 row 2, the
    // row that gets the item data.
    EXPECT_EQ(combo.InsertString(0, L"Highest"), 0);
    combo.SetItemData(2, 9);
    EXPECT_EQ(combo.GetItemData(2), 9u);
    // A start of -1 searches from the first row, and the comparison ignores case, so NONE finds
    // None.
    EXPECT_EQ(combo.FindStringExact(-1, L"NONE"), 1);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    // There is no row 5: the call reports CB_ERR.
    EXPECT_EQ(combo.SetCurSel(5), CB_ERR);
    combo.SetCurSel(1);
    CString text;
    combo.GetWindowText(text);
    EXPECT_EQ(text, L"None");
    // Removing the row above the selected one moves None from 1 to 0, and the selection moves with
    // it.
    combo.DeleteString(0);
    EXPECT_EQ(combo.GetCurSel(), 0);

    // The window keeps the selection field's height; the given height is
    // the one with the list dropped.
    CRect window, dropped;
    combo.GetWindowRect(&window);
    EXPECT_EQ(window.Height(), combo.GetItemHeight(-1));
    combo.GetDroppedControlRect(&dropped);
    // The rectangle given to Create runs from 10 to 200, which is 190 high.
    EXPECT_EQ(dropped.Height(), 190);
    int rows = combo.GetCount();
    CRect client;
    combo.GetClientRect(&client);
    // The height a caller sets to show every row without scrolling: the closed field plus one item
    // height for each of the two rows left.
    int wanted = client.Height() + rows * combo.GetItemHeight(0);
    // For a drop-down list the height passed here is the dropped one, so the closed window stays
    // as high as its field.
    combo.SetWindowPos(nullptr, 0, 0, window.Width(), wanted, SWP_NOMOVE | SWP_NOZORDER);
    combo.GetDroppedControlRect(&dropped);
    EXPECT_EQ(dropped.Height(), wanted);
    combo.GetWindowRect(&window);
    EXPECT_EQ(window.Height(), client.Height());

    CComboBox sorted;
    // Sorting ignores case and gives a, b, C. By character code the capital C (0x43) would come
    // before a (0x61).
    sorted.Create(WS_CHILD | CBS_DROPDOWNLIST | CBS_SORT, CRect(0, 0, 50, 100), &host.frame, 10);
    for (const wchar_t* t : {L"b", L"C", L"a"})
        sorted.AddString(t);
    sorted.GetLBText(0, text);
    EXPECT_EQ(text, L"a");
    sorted.GetLBText(2, text);
    EXPECT_EQ(text, L"C");
}

TEST(ButtonTest, AutomaticRadioButtonsCheckWithinTheirGroup) {
    Host host;
    CButton a, b, c;
    a.Create(L"a", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, CRect(0, 0, 50, 20), &host.frame, 1);
    b.Create(L"b", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, CRect(0, 20, 50, 40), &host.frame, 2);
    c.Create(L"c", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, CRect(0, 40, 50, 60), &host.frame, 3);
    // Checked first, to show that neither checking a nor clicking b, both in the other group,
    // clears it.
    c.SetCheck(BST_CHECKED);
    a.SetCheck(BST_CHECKED);
    // WS_GROUP starts a group at a and the next one at c, so a click on b clears a and leaves c
    // alone.
    b.SendMessage(BM_CLICK);
    EXPECT_EQ(a.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(b.GetCheck(), BST_CHECKED);
    EXPECT_EQ(c.GetCheck(), BST_CHECKED);  // another group
    b.EnableWindow(FALSE);
    // A disabled neighbour does not keep the other buttons of the group from being clicked.
    a.SendMessage(BM_CLICK);
    EXPECT_EQ(a.GetCheck(), BST_CHECKED);
    c.EnableWindow(FALSE);
    c.SendMessage(BM_CLICK);
    EXPECT_EQ(c.GetCheck(), BST_CHECKED);
    // A made-up handle, used only for comparison. SetBitmap returns the picture it replaces, which
    // is null the first time.
    HBITMAP picture = reinterpret_cast<HBITMAP>(0x4010);
    EXPECT_EQ(a.SetBitmap(picture), nullptr);
    EXPECT_EQ(a.GetBitmap(), picture);
}

TEST(StringTest, FormatTokenizeTrimAndCompare) {
    CString s;
    s.Format(L"%s; %s; %ld; %d", L"opc.tcp://h:4840", L" <UA2>", 15000, -1);
    EXPECT_EQ(s, L"opc.tcp://h:4840;  <UA2>; 15000; -1");
    // %hs takes a narrow string in a wide format, %5.2f pads 2.50 to five characters with a
    // leading space, and 2 to the 40th needs the 64-bit %I64d.
    s.Format(L"%hs|%5.2f|%I64d", "narrow", 2.5, static_cast<long long>(1) << 40);
    EXPECT_EQ(s, L"narrow| 2.50|1099511627776");

    struct TokenCase {
        const wchar_t* text;
        const wchar_t* delimiters;
        std::vector<std::wstring> tokens;
    };
    // Runs of delimiters count as one and empty tokens are skipped, so "a; b;;c;" gives three
    // tokens. The space before b stays, because only the semicolon is a delimiter there.
    const TokenCase tokenCases[] = {
        {L"a; b;;c;", L";", {L"a", L" b", L"c"}},
        {L";;", L";", {}},
        {L"", L";", {}},
        {L"x y\tz", L" \t", {L"x", L"y", L"z"}},
    };
    for (const auto& c : tokenCases) {
        CString text(c.text);
        std::vector<std::wstring> tokens;
        int pos = 0;
        // Tokenize sets the position to -1 when no token is left. The loop tests it before the
        // body runs, so the empty string returned with it is never recorded.
        for (CString t = text.Tokenize(c.delimiters, pos); pos != -1; t = text.Tokenize(c.delimiters, pos)) {
            tokens.push_back(t.str());
        }
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }

    CString padded(L"  \t value \r\n");
    // Trim changes the string it is called on, so each check works on a copy and padded keeps its
    // blanks for the next one.
    EXPECT_EQ(CString(padded).Trim(), L"value");
    EXPECT_EQ(CString(padded).TrimLeft(), L"value \r\n");
    // The argument is a set of characters to strip from both ends, not a prefix or suffix.
    EXPECT_EQ(CString(L"[5]").Trim(L"[]"), L"5");

    EXPECT_EQ(CString(L"OPC.TCP://Host").CompareNoCase(L"opc.tcp://host"), 0);
    // By character code a (0x61) would come after B (0x42); ignoring case puts it before.
    EXPECT_LT(CString(L"a").CompareNoCase(L"B"), 0);
    EXPECT_GT(CString(L"\u00e9").CompareNoCase(L"E"), 0);
    EXPECT_EQ(CString(L"stra\u00dfe").CompareNoCase(L"STRA\u00dfE"), 0);
    // A count past the end is cut to what is there, here two characters of the five asked for, and
    // a negative count gives an empty string.
    EXPECT_EQ(CString(L"abc").Mid(1, 5), L"bc");
    EXPECT_EQ(CString(L"abc").Left(-1), L"");
}

TEST(TextMetricTest, ExtentsComeFromTheFixedMetricUnlessAFrontEndMeasures) {
    Host host;
    CStatic label;
    label.Create(L"Server", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &host.frame, 5);
    CClientDC dc(&label);
    // The fixed metric is 6 pixels a character and 13 a line: 6 x 6 = 36.
    EXPECT_EQ(dc.GetTextExtent(CString(L"Server")), CSize(36, 13));
    // The widest line counts for the width and the number of lines for the height: "cdef" is 4 x 6
    // = 24, and two lines are 2 x 13 = 26.
    EXPECT_EQ(dc.GetTextExtent(L"ab\ncdef", 7), CSize(24, 26));
    LOGFONT bold = ui::GetFontDescription(nullptr);
    bold.lfWeight = FW_BOLD;
    CFont boldFont;
    boldFont.CreateFontIndirect(&bold);
    label.SetFont(&boldFont);
    CClientDC boldDc(&label);
    // Bold text is one pixel wider for each character: 6 x 7 = 42.
    EXPECT_EQ(boldDc.GetTextExtent(CString(L"Server")), CSize(42, 13));
    LOGFONT read{};
    label.GetFont()->GetLogFont(&read);
    EXPECT_EQ(read.lfWeight, FW_BOLD);

    // The measure replaces the fixed metric for the whole process, including device contexts that
    // already exist, until it is reset with null.
    ui::SetTextMeasure([](const LOGFONT&, std::wstring_view text) { return SIZE{static_cast<LONG>(text.size()), 1}; });
    EXPECT_EQ(dc.GetTextExtent(CString(L"Server")), CSize(6, 1));
    ui::SetTextMeasure(nullptr);
    // Still the normal width although the label is bold by now: this context was made before
    // SetFont and keeps the font it started with.
    EXPECT_EQ(dc.GetTextExtent(CString(L"Server")), CSize(36, 13));
}

// Templates are laid out for the platform's dialog font; a front end whose
// font has a wider average character gets wider controls, so that the texts
// laid out for them fit.
TEST(TextMetricTest, TemplatesMapByTheDialogFontsAverageCharacter) {
    const HFONT font = ui::DefaultDialogFont();
    EXPECT_EQ(ui::DialogBaseUnits(font).cx, ui::kCharWidth);
    EXPECT_EQ(ui::DialogBaseUnits(font).cy, ui::kLineHeight);
    const RECT placed{12, 26, 120, 52};
    // With the platform's own font the mapping changes nothing, so template rectangles are in that
    // font's pixels.
    RECT mapped = ui::MapTemplateRect(font, placed);
    EXPECT_EQ(CRect(mapped), CRect(placed));

    // 7 x 15 pixels a character: 7/6 as wide, 15/13 as high.
    ui::SetTextMeasure([](const LOGFONT&, std::wstring_view text) {
        return SIZE{static_cast<LONG>(text.size()) * 7, 15};
    });
    EXPECT_EQ(ui::DialogBaseUnits(font).cx, 7);
    EXPECT_EQ(ui::DialogBaseUnits(font).cy, 15);
    mapped = ui::MapTemplateRect(font, placed);
    // Reset before the check, so that the measure does not reach other tests.
    ui::SetTextMeasure(nullptr);
    // Left 12 x 7/6 = 14, top 26 x 15/13 = 30, right 120 x 7/6 = 140, bottom 52 x 15/13 = 60. The
    // inputs are multiples of 6 and 13, so no rounding is involved.
    EXPECT_EQ(CRect(mapped), CRect(14, 30, 140, 60));
}

TEST(GeometryTest, ChildRectanglesMapToTheScreen) {
    Host host;  // at (100, 50)
    CStatic outer, inner;
    outer.Create(L"", WS_CHILD | WS_VISIBLE, CRect(10, 20, 210, 120), &host.frame, 1);
    inner.Create(L"", WS_CHILD | WS_VISIBLE, CRect(5, 5, 25, 15), &outer, 2);
    CRect r;
    inner.GetWindowRect(&r);
    // The offsets add up through the parents: 100 + 10 + 5 = 115 across and 50 + 20 + 5 = 75 down,
    // with the size of 20 x 10 unchanged.
    EXPECT_EQ(r, CRect(115, 75, 135, 85));
    host.frame.ScreenToClient(&r);
    EXPECT_EQ(r, CRect(15, 25, 35, 35));
    CPoint p(1, 1);
    inner.MapWindowPoints(&host.frame, &p, 1);
    // Only the offsets between the two windows count here, not the frame's place on the screen: 1
    // + 5 + 10 = 16 and 1 + 5 + 20 = 26.
    EXPECT_EQ(p, CPoint(16, 26));
    inner.GetClientRect(&r);
    EXPECT_EQ(r, CRect(0, 0, 20, 10));
    // The position is relative to the parent, so (0, 0) is the outer control's corner, (110, 70)
    // on the screen.
    inner.MoveWindow(0, 0, 50, 50);
    inner.GetWindowRect(&r);
    EXPECT_EQ(r, CRect(110, 70, 160, 120));
    // Visibility and enabling follow the parent.
    outer.ShowWindow(SW_HIDE);
    // The inner control keeps its own visible style throughout, which is why showing the parent is
    // enough to bring it back.
    EXPECT_FALSE(inner.IsWindowVisible());
    outer.ShowWindow(SW_SHOW);
    EXPECT_TRUE(inner.IsWindowVisible());
}

TEST(ResourceTest, ResourcesAreFoundByModuleAndId) {
    // The handles serve only as lookup keys here; no module is loaded at these values.
    HINSTANCE a = reinterpret_cast<HINSTANCE>(0x1000);
    HINSTANCE b = reinterpret_cast<HINSTANCE>(0x2000);
    ui::DialogTemplate dialog;
    dialog.caption = L"from a";
    ui::RegisterDialog(a, 6033, dialog);
    // Changing the caption after the first registration must not alter what module a finds, so
    // registering has to keep a copy.
    dialog.caption = L"from b";
    ui::RegisterDialog(b, 6033, dialog);
    ASSERT_NE(ui::FindDialog(a, 6033), nullptr);
    EXPECT_EQ(ui::FindDialog(a, 6033)->caption, L"from a");
    EXPECT_EQ(ui::FindDialog(b, 6033)->caption, L"from b");
    // The process's own resources answer for every module.
    RegisterTemplates();
    EXPECT_EQ(ui::FindDialog(a, kTestDialog)->caption, L"Test dialog");
    ui::MenuTemplate menu;
    menu.items = {{L"UaServer", 0, 0, {{L"Browse", 8050, 0, {}}, {L"Remove", 8053, 0, {}}}}};
    ui::RegisterMenu(a, 7040, menu);
    // Menus nest: the first item is the UaServer popup, and its second entry is Remove.
    EXPECT_EQ(ui::FindMenu(a, 7040)->items[0].items[1].id, 8053u);
    EXPECT_EQ(ui::FindMenu(b, 7040), nullptr);
    // The toolbar and the bitmap share the id 7041, so each kind of resource is looked up
    // separately. The bitmap is 32 wide, room for two 16-pixel button images.
    ui::RegisterToolbar(a, 7041, ui::ToolbarTemplate{16, 15, {8055, 8056}});
    ui::RegisterBitmap(a, 7041, ui::BitmapResource{32, 15, {}});
    ui::RegisterIcon(a, 5020, ui::IconResource{16, 16, {}});
    EXPECT_EQ(ui::FindToolbar(a, 7041)->commands.size(), 2u);
    EXPECT_EQ(ui::FindBitmap(a, 7041)->width, 32);
    EXPECT_EQ(ui::FindIcon(a, 5020)->height, 16);
    // Removes every kind of resource of this module and leaves the same ids of other modules in
    // place.
    ui::UnregisterResources(a);
    EXPECT_EQ(ui::FindDialog(a, 6033), nullptr);
    EXPECT_EQ(ui::FindMenu(a, 7040), nullptr);
    EXPECT_NE(ui::FindDialog(b, 6033), nullptr);

    // The module is found from an address inside it. RegisterTemplates and ui::RegisterDialog are
    // expected in different modules, so their handles must differ.
    HINSTANCE self = ui::ModuleOf(reinterpret_cast<const void*>(&RegisterTemplates));
    EXPECT_NE(self, nullptr);
    EXPECT_NE(self, ui::ModuleOf(reinterpret_cast<const void*>(&ui::RegisterDialog)));  // the library's own
}

TEST(MessageQueueTest, PostsFromAnyThreadArriveInTheOwnersQueue) {
    Host host;
    HWND target = host.frame.m_hWnd;
    std::thread poster([target] {
        for (int i = 0; i < 100; ++i)
            ::PostMessage(target, WM_USER + 1, static_cast<WPARAM>(i), 0);
    });
    // All hundred messages are queued before the first read, so GetMessage does not have to wait,
    // and they must come out in the order posted.
    poster.join();
    MSG msg;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(::GetMessage(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.hwnd, target);
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(i));
    }
    // The queue has to be empty at this point, so that the quit message posted next is what
    // GetMessage finds.
    EXPECT_FALSE(::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    ::PostQuitMessage(3);
    // GetMessage returns zero for WM_QUIT, which ends a message loop, and wParam holds the exit
    // code given to PostQuitMessage.
    EXPECT_FALSE(::GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 3u);
    host.frame.DestroyWindow();
    // The handle outlives its window: posting to it fails and it no longer leads to a CWnd object.
    EXPECT_FALSE(::PostMessage(target, WM_USER, 0, 0));
    EXPECT_EQ(CWnd::FromHandle(target), nullptr);
}

TEST(WaitCursorTest, TheWaitCursorIsRecorded) {
    // Clears the counts, so that wait cursors shown by earlier tests do not add to the single one
    // expected below.
    ui::ResetWaitCursorRecord();
    // The standard arrow is 32512 and the standard wait cursor 32514.
    EXPECT_EQ(ui::CurrentCursorId(), 32512u);
    {
        CWaitCursor wait;
        EXPECT_EQ(ui::GetWaitCursorRecord().depth, 1);
        EXPECT_EQ(ui::CurrentCursorId(), 32514u);
    }
    // The depth falls back when the object leaves its scope, while the shown count stays as a
    // record of it.
    EXPECT_EQ(ui::GetWaitCursorRecord().depth, 0);
    EXPECT_EQ(ui::GetWaitCursorRecord().shown, 1);
    HCURSOR sizing = LoadCursor(nullptr, IDC_SIZEWE);
    HCURSOR previous = SetCursor(sizing);
    EXPECT_EQ(ui::CurrentCursorId(), 32644u);
    // SetCursor returned the cursor it replaced, so the change can be undone for whatever runs
    // next.
    SetCursor(previous);
}

}  // namespace
