// The window helpers the configuration pages share.

#include <gtest/gtest.h>

#include "channel/src/dialogs/OpcUaCommonDefinition.h"
#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/Static.h"
#include "platform/ui/Wnd.h"

namespace {

TEST(OpcUaCommonDefinition, WindowHelpers) {
    OpcUaCommonDefinition definition;
    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, L"host", WS_POPUP | WS_VISIBLE, CRect(100, 50, 500, 350), nullptr, 0));
    CStatic label, item;
    ASSERT_TRUE(label.Create(L"Endpoint", WS_CHILD | WS_VISIBLE, CRect(10, 10, 20, 20), &frame, 7));
    ASSERT_TRUE(item.Create(L"x", WS_CHILD | WS_VISIBLE, CRect(50, 40, 90, 60), &frame, 8));

    definition.SetBoldFont(&label);  // no font of its own: nothing
    EXPECT_EQ(label.GetFont(), nullptr);
    label.SetFont(CFont::FromHandle(ui::DefaultDialogFont()));
    definition.SetBoldFont(&label);
    LOGFONT description{};
    ASSERT_NE(label.GetFont(), nullptr);
    label.GetFont()->GetLogFont(&description);
    EXPECT_EQ(description.lfWeight, FW_BOLD);

    // Measured in the reference window's font (not bold): 8 characters.
    definition.FitWindowToText(&frame, &label);
    CRect rect;
    label.GetWindowRect(&rect);
    frame.ScreenToClient(&rect);
    EXPECT_EQ(rect, CRect(10, 10, 10 + 8 * ui::kCharWidth, 10 + ui::kLineHeight));

    definition.AlignControlToRight(&label, 8);
    item.GetWindowRect(&rect);
    frame.ScreenToClient(&rect);
    EXPECT_EQ(rect, CRect(10 + 8 * ui::kCharWidth - 10, 40, 90, 60));

    // A radio button and a check box keep room for their mark before the
    // text; a push button has none.
    const struct {
        DWORD style;
        int mark;
    } buttons[] = {{BS_AUTORADIOBUTTON, 16}, {BS_AUTOCHECKBOX, 16}, {BS_PUSHBUTTON, 0}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.style);
        CButton button;
        ASSERT_TRUE(button.Create(L"  Anonymous:", WS_CHILD | WS_VISIBLE | b.style, CRect(10, 70, 20, 80), &frame, 9));
        definition.FitWindowToText(&frame, &button);
        button.GetWindowRect(&rect);
        EXPECT_EQ(rect.Width(), 12 * ui::kCharWidth + b.mark);
        button.DestroyWindow();
    }

    // Missing windows and items change nothing.
    definition.SetBoldFont(nullptr);
    definition.FitWindowToText(nullptr, &label);
    definition.AlignControlToRight(&label, 99);
    item.GetWindowRect(&rect);
    frame.ScreenToClient(&rect);
    EXPECT_EQ(rect, CRect(10 + 8 * ui::kCharWidth - 10, 40, 90, 60));
}

}  // namespace
