// Screenshots of the dialogs through the Qt front end, for every dialog's
// tests alike: attach the front end offscreen, point the scripted user's
// "screenshot NAME" steps at <build>/screenshots/<folder>, and check the
// PNGs written. Without the front end (a build without Qt) the test skips
// with the reason.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/ScriptedUser.h"
#include "platform/ui/qt/Probe.h"

namespace testsupport {

struct UiScreens {
    ui::qt::Probe* probe = nullptr;  // null: skip with `missing`
    std::string missing;
    std::string folder;  // where this test's screenshots go
};

// Attaches the Qt front end offscreen (once per process) and sets the
// user's screenshot folder to <build>/screenshots/<folder>.
UiScreens AttachQtScreens(ui::ScriptedUser& user, const std::string& folder);

// The PNG has the size of the model window (its width and height).
::testing::AssertionResult PngOfSize(ui::qt::Probe& probe, const std::string& path, SIZE size,
                                     ui::qt::PngImage* image = nullptr);

// How many pixels inside the area (of the picture's coordinates) have the
// colour.
int CountPixels(const ui::qt::PngImage& image, RECT area, COLORREF colour);

// The window's rectangle in the coordinates of its top-level window.
RECT RectInTopLevel(HWND window);
SIZE WindowSize(HWND window);

}  // namespace testsupport

// Skips the test when the Qt front end is absent.
#define PEXOL_SKIP_WITHOUT_QT(screens) \
    if (!(screens).probe)              \
    GTEST_SKIP() << (screens).missing
