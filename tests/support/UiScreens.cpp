/*
 * Connects tests to the Qt front end, which is loaded at run time as a library, and measures the
 * screenshots it writes. AttachQtScreens comes first and yields the probe that PngOfSize reads
 * pictures with; RectInTopLevel turns a window into the picture area that CountPixels takes. A
 * failed attach is reported as text with a null probe and not as an exception.
 */
#include "UiScreens.h"

#include <cstdlib>
#include <filesystem>

#include "platform/ui/FrontEnd.h"
#include "platform/ui/Wnd.h"
#include "platform/winapi/Module.h"

namespace testsupport {

UiScreens AttachQtScreens(ui::ScriptedUser& user, const std::string& folder) {
    UiScreens screens;
    screens.folder = std::string(PEXOL_SCREENSHOT_ROOT) + "/" + folder;
    std::string path = ui::FrontEndLibraryPath("qt");
    if (path.empty() || !std::filesystem::exists(path)) {
        screens.missing = "the Qt front end is not built (install the Debian package qt6-base-dev and configure again)";
        return screens;
    }
    // No display is needed, and none is used even where one is.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    HMODULE module = ::LoadLibraryA(path.c_str());
    auto attach = module ? reinterpret_cast<PexolUiAttachFunction>(::GetProcAddress(module, "PexolUiAttach")) : nullptr;
    auto probe =
        module ? reinterpret_cast<PexolUiQtProbeFunction>(::GetProcAddress(module, "PexolUiQtProbe")) : nullptr;
    // The checks run left to right, so attach is called once both functions have been found.
    if (!attach || !probe || !attach()) {
        screens.missing = "the Qt front end " + path + " cannot be started: " + winapi::LoadLibraryErrorText();
        return screens;
    }
    screens.probe = probe();
    std::filesystem::create_directories(screens.folder);
    user.SetScreenshotFolder(screens.folder);
    return screens;
}

::testing::AssertionResult PngOfSize(ui::qt::Probe& probe, const std::string& path, SIZE size,
                                     ui::qt::PngImage* image) {
    ui::qt::PngImage read;
    if (!probe.ReadPng(path, read))
        return ::testing::AssertionFailure() << "no PNG at " << path;
    if (read.width != size.cx || read.height != size.cy) {
        return ::testing::AssertionFailure()
               << path << " is " << read.width << "x" << read.height << ", the window " << size.cx << "x" << size.cy;
    }
    // The caller's image is written on success alone; after a failure it keeps its old content.
    if (image)
        *image = std::move(read);
    return ::testing::AssertionSuccess();
}

int CountPixels(const ui::qt::PngImage& image, RECT area, COLORREF colour) {
    int count = 0;
    // Right and bottom are exclusive, and the area is clipped to the picture. With left -2 and
    // right 3, x runs over 0, 1 and 2.
    for (LONG y = std::max<LONG>(area.top, 0); y < std::min<LONG>(area.bottom, image.height); ++y) {
        for (LONG x = std::max<LONG>(area.left, 0); x < std::min<LONG>(area.right, image.width); ++x) {
            if (image.At(x, y) == colour)
                ++count;
        }
    }
    return count;
}

RECT RectInTopLevel(HWND window) {
    RECT rect{};
    RECT top{};
    ::GetWindowRect(window, &rect);
    ::GetWindowRect(ui::TopLevelWindow(window), &top);
    // Both rectangles are in screen coordinates, so subtracting the top-level corner gives picture
    // coordinates: left 110 under a top-level window at 100 becomes 10.
    return RECT{rect.left - top.left, rect.top - top.top, rect.right - top.left, rect.bottom - top.top};
}

SIZE WindowSize(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace testsupport
