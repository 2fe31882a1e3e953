// Mouse input, capture, cursors and drawing: a splitter as the dialogs use
// one, dragged by the scripted user; images, icons and fonts.
#include <gtest/gtest.h>

#include "ControlHost.h"

using uitest::ControlHost;

namespace {

// Checks mouse handling and drawing through what the window model records, with nothing shown on a
// screen. A small splitter notes each mouse call it gets and draws its tracking line in an
// inverting mode; the tests compare those notes with the drawing record and with the lines that
// remain visible. The record is shared by the whole process, so a test that counts entries clears
// it first. Bitmaps and icons are registered under a number before they are loaded by it.
constexpr UINT kSplitter = 9075;
constexpr UINT kBeside = 9076;

struct MouseNote {
    UINT message;
    UINT keys;
    CPoint point;
    // Whether the splitter held the capture when the handler started, before the handler changed
    // it.
    bool captured;
};

// Draws a tracking line on the screen while dragged, as a splitter does.
class CSplitter : public CStatic {
public:
    // When false, the splitter gets no more mouse messages once the pointer has left it.
    bool capture = true;
    std::vector<MouseNote> mouse;
    std::vector<std::pair<UINT, UINT>> cursorAsks;  // hit-test code, mouse message

protected:
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) {
        // Noted before SetCapture, so the press itself is recorded as not captured.
        mouse.push_back({WM_LBUTTONDOWN, nFlags, point, ::GetCapture() == m_hWnd});
        if (capture)
            SetCapture();
        m_line = point.x;
        DrawLine(m_line);
    }
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) {
        mouse.push_back({WM_MOUSEMOVE, nFlags, point, ::GetCapture() == m_hWnd});
        // No line means no drag is going on: hover moves are noted but draw nothing.
        if (m_line < 0)
            return;
        DrawLine(m_line);  // away with the old line
        m_line = point.x;
        DrawLine(m_line);
    }
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) {
        mouse.push_back({WM_LBUTTONUP, nFlags, point, ::GetCapture() == m_hWnd});
        // Drawing the last line a second time removes it, before m_line forgets where it was.
        if (m_line >= 0)
            DrawLine(m_line);
        m_line = -1;
        ::ReleaseCapture();
    }
    afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message) {
        cursorAsks.emplace_back(nHitTest, message);
        // Hits outside the client area keep the cursor of the base class.
        if (nHitTest != HTCLIENT)
            return CStatic::OnSetCursor(pWnd, nHitTest, message);
        ::SetCursor(::LoadCursor(nullptr, IDC_SIZEWE));
        // TRUE ends the handling of the message, so the cursor just set is kept.
        return TRUE;
    }

    DECLARE_MESSAGE_MAP()

private:
    void DrawLine(int x) {
        CPoint top(x, 0);
        CPoint bottom(x, 100);
        // The line is drawn on the screen and not in the splitter, which is only 5 wide, so both
        // ends need screen coordinates.
        ClientToScreen(&top);
        ClientToScreen(&bottom);
        CWindowDC dc(nullptr);
        CPen pen(PS_SOLID, 1, RGB(0x78, 0x78, 0x78));
        CPen* old = dc.SelectObject(&pen);
        // In this mode a second identical line restores the pixels, which lets the handlers erase
        // without repainting whatever is below.
        dc.SetROP2(R2_NOTXORPEN);
        dc.MoveTo(top);
        dc.LineTo(bottom);
        // The pen is destroyed before the device context, as it is declared later, so it must not
        // be selected any more by then.
        dc.SelectObject(old);
    }
    // Client x of the line now on the screen, or -1 when there is none.
    int m_line = -1;
};

BEGIN_MESSAGE_MAP(CSplitter, CStatic)
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_SETCURSOR()
END_MESSAGE_MAP()

TEST(DrawingTest, ScriptedDragGoesDownMovesUnderCaptureAndUp) {
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "with capture" : "without capture");
        ControlHost host;
        CSplitter splitter;
        splitter.capture = capture;
        // SS_NOTIFY is what lets a static control receive mouse messages. The splitter covers x
        // 200 to 204, so a press at its own x 2 hits it and x 82 lies far outside.
        ASSERT_TRUE(splitter.Create(L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(200, 0, 205, 300), &host, kSplitter));
        CStatic beside;
        ASSERT_TRUE(beside.Create(L"", WS_CHILD | WS_VISIBLE, CRect(205, 0, 500, 300), &host, kBeside));
        ::SetCursor(::LoadCursor(nullptr, IDC_ARROW));
        ui::ClearDrawingRecord();

        ui::ScriptedUser user;
        user.Drag(kSplitter, CPoint(2, 50), CPoint(82, 50), MK_SHIFT);
        host.Run(user);
        ASSERT_TRUE(user.Failures().empty());

        if (!capture) {
            // The moves beyond the splitter went to the window under the mouse.
            ASSERT_EQ(splitter.mouse.size(), 2u);
            EXPECT_EQ(splitter.mouse[1].message, WM_LBUTTONDOWN);
            continue;
        }
        // Hover, down, four moves, up; all with the shift key, the button
        // held from down to the last move; all but the first two under capture.
        ASSERT_EQ(splitter.mouse.size(), 7u);
        const UINT messages[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_MOUSEMOVE,
                                 WM_MOUSEMOVE, WM_MOUSEMOVE,   WM_LBUTTONUP};
        // Counted from 0: the press is 1, the moves are 2 to 5 and the release is 6. The release
        // is noted as captured because ReleaseCapture comes at the end of its handler.
        for (size_t i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(splitter.mouse[i].message, messages[i]);
            EXPECT_TRUE(splitter.mouse[i].keys & MK_SHIFT);
            EXPECT_EQ((splitter.mouse[i].keys & MK_LBUTTON) != 0, i >= 1 && i <= 5);
            EXPECT_EQ(splitter.mouse[i].captured, i >= 2 && i <= 6);
        }
        EXPECT_EQ(splitter.mouse[6].point, CPoint(82, 50));  // in the splitter's own coordinates
        EXPECT_EQ(::GetCapture(), nullptr);

        // The cursor was asked for only while nobody held the capture.
        EXPECT_EQ(splitter.cursorAsks,
                  (std::vector<std::pair<UINT, UINT>>{{HTCLIENT, WM_MOUSEMOVE}, {HTCLIENT, WM_LBUTTONDOWN}}));
        EXPECT_EQ(ui::CurrentCursorId(), 32644u);

        // Every inverted line was drawn twice at the same place: nothing stays.
        std::vector<ui::DrawOp> record = ui::DrawingRecord();
        // One line for the press, two for each of the four moves and one for the release: 1 + 8 +
        // 1 = 10.
        ASSERT_EQ(record.size(), 10u);
        for (const ui::DrawOp& op : record) {
            EXPECT_EQ(op.window, nullptr);  // the screen
            EXPECT_EQ(op.rop2, R2_NOTXORPEN);
            EXPECT_EQ(op.color, RGB(0x78, 0x78, 0x78));
            EXPECT_EQ(op.from.x, op.to.x);
        }
        EXPECT_EQ(record.front().from.x, 100 + 200 + 2);  // screen x of the press
        EXPECT_TRUE(ui::VisibleLines(record).empty());
        // One line less and the last one stays.
        record.pop_back();
        ASSERT_EQ(ui::VisibleLines(record).size(), 1u);
        EXPECT_EQ(ui::VisibleLines(record)[0].from.x, 100 + 200 + 82);
    }
}

TEST(DrawingTest, MouseStepsFromAScript) {
    ControlHost host;
    CSplitter splitter;
    ASSERT_TRUE(splitter.Create(L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(200, 0, 205, 300), &host, kSplitter));
    ui::ScriptedUser user;
    user.Load(
        L"drag 9075 2 50 -38 60 control\n"
        L"mouse 9075 dblclick 1 1 shift ctrl\n");
    host.Run(user);
    EXPECT_TRUE(user.Failures().empty());
    // The drag gives seven notes and the double-click four. Index 6 is therefore the release of
    // the drag, and index 8 belongs to the double-click.
    ASSERT_EQ(splitter.mouse.size(), 7u + 4u);
    EXPECT_EQ(splitter.mouse[6].point, CPoint(-38, 60));  // left of the splitter, still its own
    EXPECT_EQ(splitter.mouse[6].keys, MK_CONTROL);
    EXPECT_EQ(splitter.mouse[8].keys, MK_LBUTTON | MK_SHIFT | MK_CONTROL);

    const wchar_t* const bad[] = {
        L"drag 9075 2 50 82",         // a point short
        L"drag 9075 2 50 82 50 alt",  // no such key
        L"mouse 9075 hover 1 1",      // no such gesture
        L"mouse 9075 click x 1",      // not a coordinate
        L"save",                      // no answer
    };
    for (const wchar_t* line : bad) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(line)));
        ui::ScriptedUser parser;
        EXPECT_THROW(parser.Load(line), ui::UiError);
        // A refused line leaves no step behind in the user.
        EXPECT_TRUE(parser.Done());
    }
}

TEST(DrawingTest, CopyPenLinesStayAndClientDcsNameTheirWindow) {
    ControlHost host;
    ui::ClearDrawingRecord();
    CClientDC dc(&host);
    CPen pen(PS_SOLID, 2, RGB(1, 2, 3));
    dc.SelectObject(&pen);
    // The mode is left at its default, where a second line simply covers the first, so both count
    // as visible, unlike the inverted pairs of the splitter.
    for (int i = 0; i < 2; ++i) {
        dc.MoveTo(0, 0);
        dc.LineTo(10, 10);
    }
    std::vector<ui::DrawOp> record = ui::DrawingRecord();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].window, host.m_hWnd);
    EXPECT_EQ(record[0].penWidth, 2);
    EXPECT_EQ(ui::VisibleLines(record).size(), 2u);
}

TEST(DrawingTest, ImageListsCutBitmapsGrowAndMaskAColour) {
    const COLORREF mask = RGB(0, 0, 0);
    const COLORREF ink = RGB(10, 20, 30);
    // 112 is 7 times 16: one row of seven images, each 16 by 16.
    std::vector<COLORREF> pixels(static_cast<size_t>(112 * 16), ink);
    for (int y = 0; y < 16; ++y)
        pixels[static_cast<size_t>(y * 112 + 16)] = mask;  // image 1, column 0
    ui::RegisterBitmap(nullptr, 4005, ui::BitmapResource{112, 16, pixels});
    ui::RegisterBitmap(nullptr, 4006, ui::BitmapResource{8, 16, {}});

    CImageList images;
    // Starts with room for no image and grows by 6 at a time.
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32, 0, 6));
    CBitmap seven;
    ASSERT_TRUE(seven.LoadBitmap(4005));
    // Add returns the index of the first image it added: 0 here, and 7 for the second call, after
    // the first seven.
    EXPECT_EQ(images.Add(&seven, mask), 0);
    EXPECT_EQ(images.GetImageCount(), 7);
    EXPECT_EQ(ui::ImageListCapacity(images), 12);  // grown twice by 6
    EXPECT_EQ(images.Add(&seven, mask), 7);
    ui::Image second = ui::ImageListImage(images, 1);
    ASSERT_EQ(second.width, 16);
    // Pixel 0 of image 1 was given the mask colour and becomes transparent; its neighbour keeps
    // the ink colour.
    EXPECT_TRUE(second.transparent[0]);
    EXPECT_FALSE(second.transparent[1]);
    EXPECT_EQ(second.pixels[1], ink);

    CBitmap narrow;
    ASSERT_TRUE(narrow.LoadBitmap(4006));
    EXPECT_EQ(images.Add(&narrow, mask), -1);  // smaller than one image
    CBitmap missing;
    EXPECT_FALSE(missing.LoadBitmap(4999));
    EXPECT_EQ(images.Add(&missing, mask), -1);
}

TEST(DrawingTest, IconsDrawIntoCompatibleBitmapsScaled) {
    const COLORREF green = RGB(0, 200, 0);
    // A single colour throughout, so scaling from 26 to 13 can't produce other values and all 169
    // pixels can be counted.
    ui::RegisterIcon(nullptr, 5021, ui::IconResource{26, 26, std::vector<COLORREF>(26 * 26, green)});
    HICON icon = ::LoadIcon(nullptr, MAKEINTRESOURCE(5021));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(::LoadIcon(nullptr, MAKEINTRESOURCE(5999)), nullptr);

    ControlHost host;
    CClientDC screen(&host);
    CDC memory;
    memory.CreateCompatibleDC(&screen);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 13, 13));
    CBitmap* old = memory.SelectObject(&bitmap);
    EXPECT_TRUE(::DrawIconEx(memory, 0, 0, icon, 13, 13, 0, nullptr, DI_NORMAL));
    // The bitmap is taken out of the memory context before its pixels are read.
    memory.SelectObject(old);
    ui::Image drawn = ui::BitmapImage(bitmap);
    ASSERT_EQ(drawn.width, 13);
    EXPECT_EQ(std::count(drawn.pixels.begin(), drawn.pixels.end(), green), 13 * 13);
    BITMAP info{};
    ASSERT_TRUE(bitmap.GetBitmap(&info));
    EXPECT_EQ(info.bmWidth, 13);
    ::DestroyIcon(icon);
    // The handle is refused once the icon has been destroyed.
    EXPECT_FALSE(::DrawIconEx(memory, 0, 0, icon, 13, 13, 0, nullptr, DI_NORMAL));
}

TEST(DrawingTest, BoldLogFontWidensTheExtent) {
    ControlHost host;
    CStatic label;
    label.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), &host, 1);
    LOGFONT description{};
    // Starts from the dialog font, so that the weight is the only thing that differs.
    CFont::FromHandle(ui::DefaultDialogFont())->GetLogFont(&description);
    description.lfWeight = FW_BOLD;
    CFont bold;
    ASSERT_TRUE(bold.CreateFontIndirect(&description));
    CClientDC dc(&label);
    EXPECT_EQ(dc.GetTextExtent(CString(L"Server")).cx, 6 * ui::kCharWidth);
    label.SetFont(&bold);
    // A new context is needed to measure with the new font: it takes the font the label has at the
    // time it is created.
    CClientDC boldDc(&label);
    EXPECT_EQ(boldDc.GetTextExtent(CString(L"Server")), CSize(6 * ui::kBoldCharWidth, ui::kLineHeight));
}

}  // namespace
