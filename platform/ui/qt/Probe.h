// What tests ask of the Qt front end without including Qt: real Qt input
// on a window's peer, what the peer shows, and the pixels of a PNG it wrote.
// The front end library exports "PexolUiQtProbe" returning this interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ui::qt {

struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;  // row by row
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

class Probe {
public:
    virtual ~Probe() = default;
    // Brings the peers of the window's top-level window up to date.
    virtual void Sync(HWND window) = 0;
    // The Qt class of the window's peer ("QLineEdit" ...), empty for none.
    virtual std::string PeerClass(HWND window) = 0;
    // What the peer shows as its text.
    virtual std::wstring PeerText(HWND window) = 0;
    virtual bool PeerHasPasswordEcho(HWND window) = 0;
    // Where the edit's balloon tip shows and the screen area it must stay
    // in, both in screen coordinates; false when no balloon shows.
    virtual bool BalloonPlace(HWND edit, RECT& balloon, RECT& screen) = 0;
    // The text the tip of a tree or list shows and where (screen
    // coordinates); empty when no tip shows.
    virtual std::wstring TipShown(HWND control, RECT& tip) = 0;
    // A left click of the mouse at the point of the peer (its client
    // coordinates), as Qt delivers it.
    virtual bool Click(HWND window, POINT at) = 0;
    // A left click on an item of the peer where Qt shows it: the visible
    // row of a tree or list, the button of a toolbar, the tab of a sheet.
    virtual bool ClickItem(HWND window, int index) = 0;
    // Press at `from`, move, release at `to`.
    virtual bool Drag(HWND window, POINT from, POINT to) = 0;
    // Key presses with the characters into the peer.
    virtual bool Type(HWND window, const std::wstring& text) = 0;
    // A key press with its modifiers, written as Qt reads a key sequence
    // ("Ctrl+V", "Shift+Ins").
    virtual bool PressKeys(HWND window, const std::string& keys) = 0;
    virtual bool ReadPng(const std::string& path, PngImage& image) = 0;
};

}  // namespace ui::qt

// Exported by libpexol_ui_qt.so.
extern "C" {
// Starts Qt on the calling thread and attaches the front end; false when
// no display can be had.
using PexolUiAttachFunction = bool (*)();
using PexolUiQtProbeFunction = ui::qt::Probe* (*)();
}
