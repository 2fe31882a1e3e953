/*
 * Mirrors the window model in Qt widgets, called peers, and carries input and pictures between the
 * two. WindowChanged merely marks a top-level window dirty; SyncDirty later refreshes its whole
 * tree through SyncWindow, so a burst of changes costs one pass. WaitForInput, Screenshot and the
 * methods that read or click a peer sync first, so they work on the model's present state. Peers,
 * balloons and tips sit in maps keyed by window handle until Forget drops them. PexolUiAttach has
 * to run first, as it provides the Qt application and installs the front end.
 */
#include "platform/ui/qt/QtFrontEnd.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QApplication>
#include <QScreen>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Font.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "platform/winapi/Format.h"

namespace ui::qt {
namespace {

// The sign of lfHeight is ignored, so -13 and 13 both give 13 pixels, and 0 falls back to the
// model's line height. Weights from 600 up count as bold: 700 does, 400 does not.
QFont FontOf(const LOGFONT& description) {
    QFont font(QString::fromWCharArray(description.lfFaceName));
    font.setPixelSize(description.lfHeight ? std::abs(static_cast<int>(description.lfHeight)) : ui::kLineHeight);
    font.setBold(description.lfWeight >= 600);
    font.setItalic(description.lfItalic != 0);
    return font;
}

// The width a line of text takes where Qt lays it out: in fractions of a
// pixel, rounded up, so that a window sized to it does not break the line.
int LineWidth(const QFont& font, const QString& line) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(line)));
}

// Sizes a text as its widest line by the number of lines times the font's height. Breaks come from
// '\n' alone; nothing is wrapped. An empty text still counts as one line of width 0, and "ab\n"
// counts as two lines because the piece after the last break is measured too.
SIZE Measure(const LOGFONT& description, std::wstring_view text) {
    const QFont font = FontOf(description);
    QFontMetrics metrics(font);
    int width = 0;
    int lines = 0;
    size_t start = 0;
    while (true) {
        size_t end = text.find(L'\n', start);
        std::wstring_view line = text.substr(start, end == std::wstring_view::npos ? text.size() - start : end - start);
        width =
            std::max(width, LineWidth(font, QString::fromWCharArray(line.data(), static_cast<qsizetype>(line.size()))));
        ++lines;
        if (end == std::wstring_view::npos)
            break;
        start = end + 1;
    }
    return SIZE{width, lines * metrics.height()};
}

// Where a radio button or check box of the given width draws its text, in
// this style: beside the mark and its gap.
int ContentsWidth(QWidget* button, bool radio, int width) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = QRect(0, 0, width, 20);
    return button->style()
        ->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button)
        .width();
}

// The room a radio button's or check box's mark takes in this style: the
// mark, its margins and the gap before the text.
int MarkRoom() {
    QRadioButton radio;
    QCheckBox check;
    // 200 is just a trial width: if the style leaves 178 of it to the text, the mark takes 22. The
    // larger of the two kinds is returned, so one number gives enough room for both.
    return std::max(200 - ContentsWidth(&radio, true, 200), 200 - ContentsWidth(&check, false, 200));
}

// The width the peer's text needs and the width it has; false for a peer
// whose text is not checked (no text, an edit, a list).
bool TextRoom(QWidget* peer, QString& text, int& needed, int& given) {
    // Screenshot compares the two widths to find clipped text. The outputs are set only when the
    // result is true.
    if (auto* label = qobject_cast<QLabel*>(peer)) {
        // A label that breaks its lines is whole when they all fit below
        // each other.
        if (label->text().isEmpty() || (label->wordWrap() && label->heightForWidth(label->width()) <= label->height()))
            return false;
        text = label->text();
        needed = 0;
        // The label's own line breaks are measured one by one, so the longest line decides.
        for (const QString& line : text.split(QLatin1Char('\n')))
            needed = std::max(needed, LineWidth(label->font(), line));
        given = label->contentsRect().width();
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(peer);
    if (!button || button->text().isEmpty())
        return false;
    text = button->text();
    // An ampersand marks the access key and is not drawn as a character, so it must not add to the
    // width.
    const int advance = LineWidth(button->font(), QString(text).remove(QLatin1Char('&')));
    const bool radio = qobject_cast<QRadioButton*>(peer) != nullptr;
    if (radio || qobject_cast<QCheckBox*>(peer)) {
        needed = advance;
        given = ContentsWidth(button, radio, button->width());
        return true;
    }
    if (!qobject_cast<QPushButton*>(peer))
        return false;
    // A push button needs its margin on both sides of the text: an advance of 60 with a margin of
    // 4 needs 68.
    needed = advance + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
    given = button->width();
    return true;
}

// Where the peer's text starts, in its own coordinates.
int TextStart(QWidget* peer) {
    if (auto* label = qobject_cast<QLabel*>(peer))
        return label->contentsRect().left();
    const bool radio = qobject_cast<QRadioButton*>(peer) != nullptr;
    // The contents are taken to end at the right edge: a check box 120 wide with 100 for its
    // contents starts its text at 20.
    if (radio || qobject_cast<QCheckBox*>(peer))
        return peer->width() - ContentsWidth(peer, radio, peer->width());
    return 0;
}

// The width left to the text where a sibling drawn over the peer (a later
// child, not a group box) covers it.
int UncoveredWidth(QWidget* peer, int given) {
    QWidget* parent = peer->parentWidget();
    if (!parent)
        return given;
    const QRect place = peer->geometry();
    const int start = place.left() + TextStart(peer);
    const auto siblings = parent->children();
    // Qt keeps a parent's children in stacking order, and SyncWindow raises them in the model's
    // order. So a widget can cover the peer only if it comes after it in this list.
    bool above = false;
    for (QObject* child : siblings) {
        if (child == peer) {
            above = true;
            continue;
        }
        auto* sibling = qobject_cast<QWidget*>(child);
        if (!above || !sibling || !sibling->isVisible() || sibling->isWindow() || qobject_cast<QGroupBox*>(sibling))
            continue;
        const QRect other = sibling->geometry();
        // Skips siblings that share no row with the peer, end before its text starts or begin
        // beyond its right edge.
        if (other.bottom() < place.top() || other.top() > place.bottom() || other.right() < start ||
            other.left() > place.right())
            continue;
        // A text starting at 30 with a sibling at 80 keeps 50 pixels. A sibling that begins left
        // of the text leaves 0. With several siblings the smallest rest wins.
        given = std::min(given, std::max(0, other.left() - start));
    }
    return given;
}

// A top-level window's peer: closing it is the model's to decide.
class TopLevelPeer : public QDialog {
public:
    explicit TopLevelPeer(HWND window) : m_window(window) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps the peer on screen while the model decides. The peer goes away
        // once the model reports the window destroyed.
        event->ignore();
        ::PostMessage(m_window, WM_CLOSE, 0, 0);
    }
    // QDialog calls this for Escape and would hide itself, so the key is turned into the same
    // close request as the title bar's button.
    void reject() override { ::PostMessage(m_window, WM_CLOSE, 0, 0); }

private:
    HWND m_window;
};

// Copies the model's menu into a Qt menu, calling itself for submenus. The command id travels in
// the action's data, which is where ChoosePopupCommand reads it back.
void AddMenuItems(QMenu& menu, HMENU model) {
    for (const MenuItemInfo& item : ui::MenuItems(model)) {
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QString text = QString::fromStdWString(item.text);
        if (item.flags & MF_POPUP) {
            QMenu* sub = menu.addMenu(text);
            AddMenuItems(*sub, item.popup);
            continue;
        }
        QAction* action = menu.addAction(text);
        // The item's own picture, as the window system draws it beside the
        // text where the item is not checked.
        if (item.uncheckedBitmap && !(item.flags & MF_CHECKED))
            action->setIcon(IconOf(ui::BitmapImage(item.uncheckedBitmap)));
        action->setData(item.id);
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        // An item is checkable only while it is checked; otherwise the style could draw an empty
        // check mark beside plain commands.
        action->setCheckable(item.flags & MF_CHECKED);
        action->setChecked(item.flags & MF_CHECKED);
    }
}

// Delivers the event directly, so the handlers have run by the time this returns. `buttons` is the
// state after the event: left while pressing or dragging, none on release. `at` is in the target's
// own coordinates.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void ClickAt(QWidget* target, QPoint at) {
    SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(target, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// The widget of the peer that takes mouse input at the point (a list's
// rows lie in its viewport).
QWidget* MouseTarget(QWidget* peer, QPoint& at) {
    // childAt gives the innermost visible child, and the point is then moved into its coordinates
    // for the caller. Without a child there, the peer itself takes the input and the point stays
    // as it is.
    QWidget* child = peer->childAt(at);
    if (!child)
        return peer;
    at = child->mapFrom(peer, at);
    return child;
}

}  // namespace

QtFrontEnd::QtFrontEnd() : m_thread(std::this_thread::get_id()) {}
QtFrontEnd::~QtFrontEnd() = default;

// Peers are still built and pictures still taken on these platforms. What is skipped is anything
// that would wait for a person, such as WaitForInput and ChoosePopupCommand.
bool QtFrontEnd::Headless() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Null both for a window that has no entry and for one whose widget Qt has already deleted. In the
// second case SyncWindow creates a new peer in its place.
QWidget* QtFrontEnd::Peer(HWND window) const {
    auto it = m_peers.find(window);
    return it == m_peers.end() ? nullptr : it->second.data();
}

// Changes reported from another thread are dropped here, since Qt widgets may be touched only on
// the thread that runs Qt. A destroyed window is handled at once; other changes wait for the next
// sync.
void QtFrontEnd::WindowChanged(HWND window, WindowChange change) {
    if (!OnOwnThread())
        return;
    if (change == WindowChange::Destroyed) {
        Forget(window);
        return;
    }
    m_dirty.insert(ui::TopLevelWindow(window));
}

// Works from the children upward, so that no entry of a child outlives its parent's.
void QtFrontEnd::Forget(HWND window) {
    for (HWND child : ui::ChildWindows(window))
        Forget(child);
    for (auto* shown : {&m_balloons, &m_tips}) {
        if (auto tip = shown->find(window); tip != shown->end()) {
            delete tip->second.data();
            shown->erase(tip);
        }
    }
    m_contents.erase(window);
    m_dirty.erase(window);
    auto it = m_peers.find(window);
    if (it == m_peers.end())
        return;
    // This copy outlives the map entry erased next, and it turns null if the widget is deleted
    // meanwhile.
    QPointer<QWidget> peer = it->second;
    m_peers.erase(it);
    if (peer) {
        // The parent's peer may go in the same breath; Qt deletes it later.
        peer->hide();
        peer->deleteLater();
    }
}

void QtFrontEnd::SyncDirty() {
    std::set<HWND> dirty;
    // The set is emptied before the work starts. A change reported during the sync then lands in
    // the fresh set for the next pass and does not disturb the loop.
    dirty.swap(m_dirty);
    for (HWND top : dirty) {
        // A window may have been destroyed after it was marked.
        if (::IsWindow(top))
            SyncWindow(top, nullptr);
    }
}

// Marks the window even if no change was reported, so its tree is refreshed in any case. Other
// dirty windows are brought up to date along with it.
void QtFrontEnd::Sync(HWND window) {
    m_dirty.insert(ui::TopLevelWindow(window));
    SyncDirty();
}

QWidget* QtFrontEnd::PeerNow(HWND window) {
    Sync(window);
    return Peer(window);
}

// Creates the peer if needed, then copies place, font, state and contents from the model, and does
// the same for the children. A null parent means a top-level window. Null is returned for a header
// control, and its parent then has nothing to raise.
QWidget* QtFrontEnd::SyncWindow(HWND window, QWidget* parent) {
    // The list peer draws its own header.
    if (ui::WindowClassName(window) == L"SysHeader32")
        return nullptr;
    QWidget* peer = Peer(window);
    if (!peer) {
        peer = parent ? CreatePeer(window, parent) : new TopLevelPeer(window);
        m_peers[window] = peer;
    }
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const QSize size(rect.right - rect.left, rect.bottom - rect.top);
    if (parent) {
        RECT outer{};
        ::GetWindowRect(::GetParent(window), &outer);
        // Qt places a child relative to its parent, while both rectangles here are in screen
        // coordinates. A parent at x 100 and a child at x 130 give 30.
        peer->setGeometry(QRect(QPoint(rect.left - outer.left, rect.top - outer.top), size));
    } else {
        peer->setWindowTitle(QString::fromStdWString(ui::DisplayText(window)));
        // The size is fixed because the model owns it; the person cannot resize the peer.
        peer->setFixedSize(size);
        peer->move(rect.left, rect.top);
    }
    LOGFONT description = ui::GetFontDescription(reinterpret_cast<HFONT>(::SendMessage(window, WM_GETFONT, 0, 0)));
    peer->setFont(FontOf(description));
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtr(window, GWL_STYLE));
    peer->setEnabled(!(style & WS_DISABLED));
    RefreshPeer(window, peer, m_contents[window]);
    // Later children lie on top, as in the model.
    for (HWND child : ui::ChildWindows(window)) {
        if (QWidget* childPeer = SyncWindow(child, peer))
            childPeer->raise();
    }
    // Done after the children, so a window shown for the first time already has them in place.
    peer->setVisible(style & WS_VISIBLE);
    const std::wstring cls = ui::WindowClassName(window);
    // Balloons and tips come after setVisible because they need a peer that is already shown.
    if (cls == L"Edit")
        RefreshBalloon(window, peer, m_balloons[window]);
    else if (cls == L"SysTreeView32" || cls == L"SysListView32")
        RefreshTip(window, peer, m_tips[window]);
    return peer;
}

// False means that no waiting was done, on another thread or without a person. True means that a
// message is ready or that the modal window is gone, so the caller has to check which.
bool QtFrontEnd::WaitForInput(HWND modal) {
    if (!OnOwnThread() || Headless())
        return false;
    Sync(modal);
    // Posts from other threads do not wake Qt: look at the queue now and then.
    QTimer poll;
    // The timer's events end the wait below at least about every 50 milliseconds, which lets the
    // loop condition look at the queue again.
    poll.start(50);
    MSG msg;
    // PM_NOREMOVE leaves the message in the queue for the caller's own loop to fetch.
    while (::IsWindow(modal) && !::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Handlers run by the events may have changed the model, so the peers follow before the
        // next wait.
        SyncDirty();
    }
    return true;
}

// Writes the top-level window and its open popups as a PNG, then checks that the texts in it fit.
// When only that check fails, the picture has already been written, and the result is false with
// the clipped texts in `error`.
bool QtFrontEnd::Screenshot(HWND active, const std::string& path, std::wstring& error) {
    if (!OnOwnThread()) {
        error = L"the front end runs on another thread";
        return false;
    }
    HWND top = ui::TopLevelWindow(active);
    Sync(top);
    QWidget* peer = Peer(top);
    if (!peer) {
        error = L"the window has no peer";
        return false;
    }
    peer->show();
    // Lets Qt lay out and paint, but holds back mouse and keyboard input so that it cannot alter
    // the window before the picture.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Balloons go only on windows already shown: a second refresh places
    // those of a window that this picture shows for the first time.
    Sync(top);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QPixmap picture = peer->grab();
    // What the window has open (a drop list, a menu, a balloon) lies over it.
    QPainter painter(&picture);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        Qt::WindowType type = widget->windowType();
        if (widget == peer || !widget->isVisible() || (type != Qt::Popup && type != Qt::ToolTip))
            continue;
        // The popup's corner is mapped into the peer's coordinates. What reaches beyond the peer
        // is cut off, since the picture keeps the peer's size.
        painter.drawPixmap(peer->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0))), widget->grab());
    }
    painter.end();
    if (!picture.toImage().save(QString::fromStdString(path), "PNG")) {
        error = L"cannot write " + QString::fromStdString(path).toStdWString();
        return false;
    }
    // What the picture shows must be readable: a text wider than its
    // control fails the step, naming both.
    std::wstring clipped;
    // The map holds the peers of all windows, so those of other top-level windows and those hidden
    // within this one are passed over.
    for (const auto& [window, shown] : m_peers) {
        if (!shown || ui::TopLevelWindow(window) != top || !shown->isVisibleTo(peer))
            continue;
        QString text;
        int needed = 0, given = 0;
        // The covered width is assigned inside the condition so that the message reports it. A
        // text needing 90 in a control of 100 whose sibling leaves 60 gives "needs 90 pixels, has
        // 60".
        if (TextRoom(shown, text, needed, given) && needed > (given = UncoveredWidth(shown, given)))
            clipped +=
                winapi::FormatW(L"%ls control %d \"%ls\" needs %d pixels, has %d", clipped.empty() ? L"" : L";",
                                CWnd::FromHandle(window)->GetDlgCtrlID(), text.toStdWString().c_str(), needed, given);
    }
    if (!clipped.empty()) {
        error = L"text clipped:" + clipped;
        return false;
    }
    return true;
}

// Blocks in Qt's own loop until the menu closes. The result is 0 when nothing was chosen, and
// also, without showing a menu, on another thread or a headless platform.
UINT QtFrontEnd::ChoosePopupCommand(HMENU menu, POINT screen, HWND owner) {
    if (!OnOwnThread() || Headless())
        return 0;
    QMenu popup(Peer(ui::TopLevelWindow(owner)));
    AddMenuItems(popup, menu);
    QAction* chosen = popup.exec(QPoint(screen.x, screen.y));
    return chosen ? chosen->data().toUInt() : 0;
}

void QtFrontEnd::ShowPopupMenu(HMENU menu, POINT screen, HWND owner, bool open) {
    if (!OnOwnThread())
        return;
    // An open menu is closed and deleted before a new one is made, so there is at most one at a
    // time.
    m_openMenu.reset();
    if (!open)
        return;
    // popup() returns at once, so the menu must live in a member. Unlike ChoosePopupCommand this
    // works headless too, and Screenshot then draws the menu as a popup over the window.
    m_openMenu = std::make_unique<QMenu>(Peer(ui::TopLevelWindow(owner)));
    AddMenuItems(*m_openMenu, menu);
    m_openMenu->popup(QPoint(screen.x, screen.y));
}

std::string QtFrontEnd::PeerClass(HWND window) {
    QWidget* peer = PeerNow(window);
    return peer ? peer->metaObject()->className() : std::string();
}

// The casts accept a null peer and fail on it, so a window without a peer gives an empty text, as
// does a peer of another kind.
std::wstring QtFrontEnd::PeerText(HWND window) {
    QWidget* peer = PeerNow(window);
    if (auto* edit = qobject_cast<QLineEdit*>(peer))
        return edit->text().toStdWString();
    if (auto* button = qobject_cast<QAbstractButton*>(peer))
        return button->text().toStdWString();
    if (auto* label = qobject_cast<QLabel*>(peer))
        return label->text().toStdWString();
    if (auto* combo = qobject_cast<QComboBox*>(peer))
        return combo->currentText().toStdWString();
    return {};
}

bool QtFrontEnd::PeerHasPasswordEcho(HWND window) {
    auto* edit = qobject_cast<QLineEdit*>(PeerNow(window));
    return edit && edit->echoMode() == QLineEdit::Password;
}

bool QtFrontEnd::BalloonPlace(HWND edit, RECT& balloon, RECT& screen) {
    // Called for its sync, which refreshes the balloon; the peer itself is not needed.
    PeerNow(edit);
    const auto found = m_balloons.find(edit);
    if (found == m_balloons.end() || !found->second || !found->second->isVisible())
        return false;
    const QRect shown = found->second->frameGeometry();
    // A RECT's right and bottom lie one past the last pixel, while QRect::right() is the last
    // pixel. Left 10 and width 50 therefore have to give 60, not 59.
    balloon = RECT{shown.left(), shown.top(), shown.left() + shown.width(), shown.top() + shown.height()};
    const QScreen* on = found->second->screen();
    const QRect area = on ? on->availableGeometry() : QRect();
    screen = RECT{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    return true;
}

std::wstring QtFrontEnd::TipShown(HWND control, RECT& tip) {
    PeerNow(control);
    const auto found = m_tips.find(control);
    if (found == m_tips.end() || !found->second || !found->second->isVisible())
        return {};
    const QRect shown = found->second->frameGeometry();
    tip = RECT{shown.left(), shown.top(), shown.left() + shown.width(), shown.top() + shown.height()};
    // The tip's widget holds its text in a child label with this object name, so the name must
    // match where the tip is built.
    const auto* label = found->second->findChild<QLabel*>(QStringLiteral("text"));
    return label ? label->text().toStdWString() : std::wstring();
}

bool QtFrontEnd::Click(HWND window, POINT at) {
    QWidget* peer = PeerNow(window);
    if (!peer)
        return false;
    QPoint point(at.x, at.y);
    QWidget* target = MouseTarget(peer, point);
    ClickAt(target, point);
    return true;
}

// Finds the rectangle of the item as Qt lays it out and clicks inside it. False when the index has
// no item, when the item has no visible area or when the peer is of another kind.
bool QtFrontEnd::ClickItem(HWND window, int index) {
    QWidget* peer = PeerNow(window);
    QWidget* target = nullptr;
    QRect place;
    if (auto* tree = qobject_cast<QTreeWidget*>(peer)) {
        QTreeWidgetItem* item = tree->topLevelItemCount() ? tree->topLevelItem(0) : nullptr;
        // itemBelow steps through the rows as displayed, so children of expanded items count and
        // those of collapsed ones do not.
        for (int i = 0; item && i < index; ++i)
            item = tree->itemBelow(item);
        if (!item)
            return false;
        // Item rectangles are in the viewport's coordinates, so the click has to go there and not
        // to the tree.
        target = tree->viewport();
        place = tree->visualItemRect(item);
    } else if (auto* bar = qobject_cast<QToolBar*>(peer)) {
        QList<QAction*> actions = bar->actions();
        target = index >= 0 && index < actions.size() ? bar->widgetForAction(actions[index]) : nullptr;
        place = target ? target->rect() : QRect();
    } else if (auto* tabs = qobject_cast<QTabWidget*>(peer)) {
        target = tabs->tabBar();
        // Qt returns an invalid rectangle for an index without a tab, which the check below turns
        // into false.
        place = tabs->tabBar()->tabRect(index);
    }
    if (!target || place.isEmpty())
        return false;
    // Stays near the left end, where the item's text usually is: a row 300 wide is hit 20 from its
    // left, a tab 30 wide at 15.
    ClickAt(target, QPoint(place.left() + std::min(place.width() / 2, 20), place.center().y()));
    return true;
}

bool QtFrontEnd::Drag(HWND window, POINT from, POINT to) {
    QWidget* peer = PeerNow(window);
    if (!peer)
        return false;
    QPoint start(from.x, from.y);
    QWidget* target = MouseTarget(peer, start);
    // The difference between the target's and the peer's coordinates, added to the later points.
    // The widget that got the press also gets the moves and the release, even outside its own
    // area, as Qt's mouse grab would have it.
    QPoint offset = start - QPoint(from.x, from.y);
    SendMouse(target, QEvent::MouseButtonPress, start, Qt::LeftButton);
    constexpr int kMoves = 4;
    for (int i = 1; i <= kMoves; ++i) {
        // Multiplying before dividing keeps the steps even in whole numbers: from 0 to 40 they are
        // 10, 20, 30 and 40, so the last move is at the end point.
        QPoint step(from.x + (to.x - from.x) * i / kMoves, from.y + (to.y - from.y) * i / kMoves);
        SendMouse(target, QEvent::MouseMove, step + offset, Qt::LeftButton);
    }
    SendMouse(target, QEvent::MouseButtonRelease, QPoint(to.x, to.y) + offset, Qt::NoButton);
    return true;
}

bool QtFrontEnd::Type(HWND window, const std::wstring& text) {
    QWidget* peer = PeerNow(window);
    if (!peer)
        return false;
    for (wchar_t ch : text) {
        QString character = QString::fromWCharArray(&ch, 1);
        // Qt's codes for letters are those of the capitals, so 'a' and 'A' both send Key_A and the
        // text tells them apart. Backspace has its own key and carries no text.
        int key = ch == L'\b' ? Qt::Key_Backspace : static_cast<int>(QChar(ch).toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch == L'\b' ? QString() : character);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, ch == L'\b' ? QString() : character);
        QApplication::sendEvent(peer, &press);
        QApplication::sendEvent(peer, &release);
    }
    return true;
}

bool QtFrontEnd::PressKeys(HWND window, const std::string& keys) {
    QWidget* peer = PeerNow(window);
    const QKeySequence sequence(QString::fromStdString(keys));
    if (!peer || sequence.isEmpty())
        return false;
    // Only the first combination of the sequence is pressed; "Ctrl+K, Ctrl+C" would send just
    // Ctrl+K.
    const QKeyCombination combination = sequence[0];
    // A letter with Ctrl carries its control character, as the keyboard
    // gives it.
    const int key = static_cast<int>(combination.key());
    QString text;
    // Ctrl+A gives character 1 and Ctrl+V gives 22. Other keys are sent without text, so Type is
    // the way to enter characters.
    if ((combination.keyboardModifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        text = QChar(key - Qt::Key_A + 1);
    QKeyEvent press(QEvent::KeyPress, key, combination.keyboardModifiers(), text);
    QKeyEvent release(QEvent::KeyRelease, key, combination.keyboardModifiers(), text);
    QApplication::sendEvent(peer, &press);
    QApplication::sendEvent(peer, &release);
    return true;
}

// The image is left untouched when the file cannot be read.
bool QtFrontEnd::ReadPng(const std::string& path, PngImage& image) {
    QImage loaded;
    if (!loaded.load(QString::fromStdString(path), "PNG"))
        return false;
    // One known format drops the alpha channel and any palette, whatever the PNG used.
    loaded = loaded.convertToFormat(QImage::Format_RGB32);
    image.width = loaded.width();
    image.height = loaded.height();
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            QRgb pixel = loaded.pixel(x, y);
            // Qt keeps red in the higher bits and COLORREF keeps it in the lowest byte, so the
            // channels are taken apart and packed anew.
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + x] =
                RGB(static_cast<BYTE>(qRed(pixel)), static_cast<BYTE>(qGreen(pixel)), static_cast<BYTE>(qBlue(pixel)));
        }
    }
    return true;
}

// ---- The desktop of a person at the front end: the system clipboard, Qt's
// file dialog and the file manager. Without a person (offscreen) the
// built-in desktop answers, so scripted runs behave as headless ones.
namespace {
class QtDesktop final : public ui::Desktop {
public:
    void ClearClipboard() override {
        ui::Desktop::ClearClipboard();
        if (!QtFrontEnd::Headless())
            QApplication::clipboard()->clear();
    }

    void PutClipboard(UINT format, std::string bytes) override {
        if (!QtFrontEnd::Headless() && format == CF_UNICODETEXT) {
            std::u16string text(bytes.size() / 2, u'\0');
            std::memcpy(text.data(), bytes.data(), text.size() * 2);
            // The bytes may include a terminating zero. section() keeps what stands before the
            // first one, so it does not end up in the clipboard's text.
            QApplication::clipboard()->setText(QString::fromStdU16String(text).section(QChar(0), 0, 0));
        } else if (!QtFrontEnd::Headless() && format == CF_TEXT) {
            QApplication::clipboard()->setText(QString::fromLocal8Bit(bytes.c_str()));
        }
        ui::Desktop::PutClipboard(format, std::move(bytes));
    }

    std::optional<std::string> ClipboardData(UINT format) override {
        if (QtFrontEnd::Headless() || (format != CF_UNICODETEXT && format != CF_TEXT))
            return ui::Desktop::ClipboardData(format);
        QString text = QApplication::clipboard()->text();
        // Readers of CF_TEXT expect a terminating zero, which QString does not include; the wide
        // form below gets its own.
        if (format == CF_TEXT)
            return text.toLocal8Bit().toStdString() + '\0';
        std::u16string wide = text.toStdU16String();
        wide += u'\0';
        return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }

    std::optional<std::wstring> AskSavePath(const SaveRequest& request) override {
        if (QtFrontEnd::Headless())
            return ui::Desktop::AskSavePath(request);
        QStringList filters;
        // Builds Qt's form of a filter: a name "Text" with "*.txt;*.log" becomes "Text (*.txt
        // *.log)".
        for (const auto& [name, pattern] : request.filters)
            filters << QString::fromStdWString(name + L" (" + pattern + L")").replace(QChar(';'), QChar(' '));
        QString start = QString::fromStdWString(request.startFolder);
        // Without a proposed name the dialog just opens in the start folder.
        if (!request.proposedName.empty())
            start += QChar('/') + QString::fromStdWString(request.proposedName);
        QFileDialog dialog(nullptr, QString::fromStdWString(request.title), start, filters.join(QStringLiteral(";;")));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Qt adds this extension when the person types a name without one.
        dialog.setDefaultSuffix(QString::fromStdWString(request.defaultExtension));
        // A cancelled dialog gives no value, which differs from an empty path.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().front().toStdWString();
    }

    void OpenFolder(const std::wstring& path) override {
        if (QtFrontEnd::Headless()) {
            ui::Desktop::OpenFolder(path);
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdWString(path)));
    }
};

}  // namespace

void InstallDesktop() {
    static QtDesktop desktop;
    ui::SetDesktop(&desktop);
}

}  // namespace ui::qt

namespace {

// Owns the one front end of the process. It is set once by PexolUiAttach and marks that the setup
// there was done.
std::unique_ptr<ui::qt::QtFrontEnd> g_frontEnd;

}  // namespace

// May be called again: later calls only put the existing front end back in place. The first call
// needs a display or a chosen Qt platform and returns false without either, leaving nothing set
// up.
extern "C" __attribute__((visibility("default"))) bool PexolUiAttach() {
    if (g_frontEnd) {
        // Another front end (a test's) may have taken its place meanwhile.
        if (ui::AttachedFrontEnd() != g_frontEnd.get())
            ui::AttachFrontEnd(g_frontEnd.get());
        return true;
    }
    if (!QApplication::instance()) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        // QApplication ends the process when it cannot reach a display, so this is checked
        // beforehand. A set QT_QPA_PLATFORM such as "offscreen" is accepted without a display.
        bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        if (!display && !(platform && *platform))
            return false;
        // QApplication keeps references to argc and argv for its whole life, so they must be
        // static.
        static int argc = 1;
        static char name[] = "pexol";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives as long as the process
    }
    g_frontEnd = std::make_unique<ui::qt::QtFrontEnd>();
    ui::SetTextMeasure(&ui::qt::Measure);
    // MarkRoom builds widgets, so the QApplication has to exist by now.
    ui::SetButtonMarkRoom(ui::qt::MarkRoom());
    ui::qt::InstallDesktop();
    // Attached last, so that text measure, mark room and desktop are in place when the model
    // starts to report changes.
    ui::AttachFrontEnd(g_frontEnd.get());
    return true;
}

// Null until PexolUiAttach has succeeded. The caller must not delete the result, since g_frontEnd
// owns it.
extern "C" __attribute__((visibility("default"))) ui::qt::Probe* PexolUiQtProbe() { return g_frontEnd.get(); }
