// The Qt 6 Widgets front end of the window model: one Qt peer per model
// window at the model's pixel rectangle, refreshed from the model, with a
// person's input turned into the model's messages. Lives on the thread that
// attached it (the dialogs' thread); changes made on other threads are
// picked up at the next refresh.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/ui/FrontEnd.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/qt/Probe.h"

class QFrame;
class QMenu;

namespace ui::qt {

class QtFrontEnd final : public ui::FrontEnd, public Probe {
public:
    QtFrontEnd();
    ~QtFrontEnd() override;

    // ui::FrontEnd
    void WindowChanged(HWND window, WindowChange change) override;
    bool WaitForInput(HWND modal) override;
    bool Screenshot(HWND active, const std::string& path, std::wstring& error) override;
    UINT ChoosePopupCommand(HMENU menu, POINT screen, HWND owner) override;
    void ShowPopupMenu(HMENU menu, POINT screen, HWND owner, bool open) override;

    // Probe
    void Sync(HWND window) override;
    std::string PeerClass(HWND window) override;
    std::wstring PeerText(HWND window) override;
    bool PeerHasPasswordEcho(HWND window) override;
    bool BalloonPlace(HWND edit, RECT& balloon, RECT& screen) override;
    std::wstring TipShown(HWND control, RECT& tip) override;
    bool Click(HWND window, POINT at) override;
    bool ClickItem(HWND window, int index) override;
    bool Drag(HWND window, POINT from, POINT to) override;
    bool Type(HWND window, const std::wstring& text) override;
    bool PressKeys(HWND window, const std::string& keys) override;
    bool ReadPng(const std::string& path, PngImage& image) override;

    // True when nobody can give input (the offscreen platform).
    static bool Headless();

private:
    bool OnOwnThread() const { return std::this_thread::get_id() == m_thread; }
    void SyncDirty();
    QWidget* SyncWindow(HWND window, QWidget* parent);
    void Forget(HWND window);
    QWidget* Peer(HWND window) const;
    // The peer after a refresh of its top-level window.
    QWidget* PeerNow(HWND window);

    std::thread::id m_thread;
    std::map<HWND, QPointer<QWidget>> m_peers;
    std::map<HWND, QPointer<QFrame>> m_balloons;
    std::map<HWND, QPointer<QFrame>> m_tips;  // of trees and lists
    std::map<HWND, std::wstring> m_contents;  // what a peer's rows were built from
    std::set<HWND> m_dirty;                   // top-level windows to refresh
    std::unique_ptr<QMenu> m_openMenu;        // shown for the scripted user's screenshots
};

// Peers of the model's window classes (QtPeers.cpp).
QWidget* CreatePeer(HWND window, QWidget* parent);
// Brings the peer's content up to the model's; `content` keeps what rows
// were built from, so unchanged rows are left as they are.
void RefreshPeer(HWND window, QWidget* peer, std::wstring& content);
// The balloon of an edit, shown or hidden as the model has it.
void RefreshBalloon(HWND edit, QWidget* peer, QPointer<QFrame>& balloon);
// The tip a tree or list shows in the model, under the item it belongs to.
void RefreshTip(HWND control, QWidget* peer, QPointer<QFrame>& tip);
// The picture as an icon; none for an empty picture.
QIcon IconOf(const ui::Image& image);
// Installs the Qt desktop.
void InstallDesktop();

}  // namespace ui::qt
