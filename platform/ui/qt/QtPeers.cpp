// The Qt peer of each model window class. Peers show what the model holds
// and post what a person does as the model's own input messages; the model
// answers and the next refresh shows the result.
#include <algorithm>
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui/Edit.h"
#include "platform/ui/FrontEnd.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/TabCtrl.h"
#include "platform/ui/ToolBar.h"
#include "platform/ui/TreeCtrl.h"
#include "platform/ui/qt/QtFrontEnd.h"

namespace ui::qt {
namespace {

// Item data role under which a tree row keeps the HTREEITEM of its model item. AddTreeItems writes
// it and ItemOf reads it back; list rows do without it, because their index is the model's row
// number.
constexpr int kHandleRole = Qt::UserRole + 1;

// Packs client coordinates as a mouse message carries them, x in the low word and y in the high
// word. Each is cut to 16 bits, so (-1, -1) becomes 0xFFFFFFFF, which GET_X_LPARAM and
// GET_Y_LPARAM read back as -1 each.
LPARAM Point(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// The messages are posted, not sent, so the Qt handler that calls this returns without waiting for
// the window to react. The press must be queued before the release for the pair to count as a
// click.
void PostClick(HWND window, int x, int y) {
    ::PostMessage(window, WM_LBUTTONDOWN, MK_LBUTTON, Point(x, y));
    ::PostMessage(window, WM_LBUTTONUP, 0, Point(x, y));
}

void PostRightClick(HWND window, int x, int y) {
    ::PostMessage(window, WM_RBUTTONDOWN, MK_RBUTTON, Point(x, y));
    ::PostMessage(window, WM_RBUTTONUP, 0, Point(x, y));
}

void PostClickAtCentre(HWND window) {
    // A client rectangle starts at 0, 0, so half of right and bottom is its centre: a button of 75
    // by 23 is clicked at (37, 11). The place of the real click is not needed, which lets a button
    // pressed from the keyboard take the same path.
    RECT rect{};
    ::GetClientRect(window, &rect);
    PostClick(window, rect.right / 2, rect.bottom / 2);
}

// A model class's object over the handle, for its reading calls; it never
// owns the window.
template <class T>
struct Over {
    explicit Over(HWND window) { control.m_hWnd = window; }
    // This body runs before the member `control` is destroyed, so the control's own destructor
    // finds no handle and cannot take the window down with it. Keep the reset here if the struct
    // is changed.
    ~Over() { control.m_hWnd = nullptr; }
    T control;
};

QString Text(const std::wstring& text) { return QString::fromStdWString(text); }

// "&Name" marks a mnemonic in the model's labels; a label shows the text.
QString WithoutMnemonic(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An ampersand with a character after it is dropped and that character is taken as it
        // stands, even if it is another ampersand. "&Name" gives "Name", "A && B" gives "A & B",
        // and a lone ampersand at the end is kept.
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return Text(out);
}

// A COLORREF holds red in its lowest byte, then green, then blue, the reverse of the usual RGB
// number: 0x0000FF is pure red. The result is opaque; IconOf sets transparency separately.
QColor Colour(COLORREF colour) { return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(::GetWindowLongPtr(window, GWL_STYLE)); }

// A window without a peer of its own (a page, a splitter bar, a custom
// control): a plain frame whose mouse input reaches the window as the
// model's mouse messages, in the window's client coordinates.
class ForwardingFrame : public QFrame {
public:
    // Without tracking Qt reports moves only while a button is down, and the window would get no
    // WM_MOUSEMOVE from a mouse merely passing over it.
    ForwardingFrame(HWND window, QWidget* parent) : QFrame(parent), m_window(window) { setMouseTracking(true); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        QPoint at = event->position().toPoint();
        bool right = event->button() == Qt::RightButton;
        ::PostMessage(m_window, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON,
                      Point(at.x(), at.y()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QPoint at = event->position().toPoint();
        ::PostMessage(m_window, event->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP, 0,
                      Point(at.x(), at.y()));
    }
    // Qt delivers a double click in place of the second press, and a release still follows. The
    // window so receives down, up, double click, up, the order Win32 code expects.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QPoint at = event->position().toPoint();
        ::PostMessage(m_window, WM_LBUTTONDBLCLK, MK_LBUTTON, Point(at.x(), at.y()));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        QPoint at = event->position().toPoint();
        // The held button travels in the message's key flags, so the window can tell a drag, as of
        // a splitter, from a plain move.
        WPARAM keys = (event->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0;
        ::PostMessage(m_window, WM_MOUSEMOVE, keys, Point(at.x(), at.y()));
    }

private:
    HWND m_window;
};

// Typing reaches the model as characters and keys; the edit shows what the
// model made of them at the next refresh.
class EditPeer : public QLineEdit {
public:
    EditPeer(HWND window, QWidget* parent) : QLineEdit(parent), m_window(window) {}

protected:
    // The base class is not called on any path, so a key never edits the text shown here directly.
    // A key that matches no case and carries no printable text, such as an arrow, posts nothing.
    void keyPressEvent(QKeyEvent* event) override {
        // The desktop's clipboard keys (Ctrl+V and Shift+Insert, Ctrl+C,
        // Ctrl+X, Ctrl+Z and the others the desktop has) go to the model's
        // edit as its clipboard messages, over the selection shown here: the
        // model checks a pasted text as it checks typing.
        const struct {
            QKeySequence::StandardKey key;
            UINT message;
        } clipboardKeys[] = {{QKeySequence::Paste, WM_PASTE},
                             {QKeySequence::Copy, WM_COPY},
                             {QKeySequence::Cut, WM_CUT},
                             {QKeySequence::Undo, WM_UNDO}};
        for (const auto& clipboardKey : clipboardKeys) {
            // These bindings are tested before the single keys below, because some share a key
            // with them: where the desktop binds Shift+Delete to Cut, it must not fall through to
            // the plain Delete case.
            if (event->matches(clipboardKey.key)) {
                // The selection has to be queued ahead of the command: the model's edit then
                // handles EM_SETSEL first, and the copy or cut acts on what the person sees
                // selected.
                PostSelection();
                ::PostMessage(m_window, clipboardKey.message, 0, 0);
                return;
            }
        }
        switch (event->key()) {
            // A Win32 edit takes Backspace as a character but Delete as a key, since Delete
            // produces no WM_CHAR of its own. That is why the two go by different messages.
            case Qt::Key_Backspace:
                ::PostMessage(m_window, WM_CHAR, L'\b', 1);
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                PostKey(VK_RETURN);
                return;
            case Qt::Key_Escape:
                PostKey(VK_ESCAPE);
                return;
            case Qt::Key_Tab:
                PostKey(VK_TAB);
                return;
            case Qt::Key_Delete:
                PostKey(VK_DELETE);
                return;
            default:
                break;
        }
        for (QChar ch : event->text()) {
            // Control characters are left out, because a chord such as Ctrl+A can carry text like
            // 0x01 that is not typing. The keys with a meaning of their own have already returned
            // from the switch.
            if (ch.unicode() >= 0x20)
                ::PostMessage(m_window, WM_CHAR, ch.unicode(), 1);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        QPoint at = event->position().toPoint();
        // The model gets a whole click as soon as the button goes down. The base class then
        // handles the press as well, so that the cursor and any selection dragged out exist in the
        // peer, where PostSelection later reads them.
        PostClick(m_window, at.x(), at.y());
        QLineEdit::mousePressEvent(event);
    }
    // The edit's own menu would change the text shown behind the model's
    // back: its commands go to the model's edit as the keys do.
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        const struct {
            const char* text;
            UINT message;
        } commands[] = {{"Undo", WM_UNDO}, {"Cut", WM_CUT}, {"Copy", WM_COPY}, {"Paste", WM_PASTE}};
        for (const auto& command : commands) {
            // Copied to a local so that the action can capture it by value.
            const UINT message = command.message;
            menu.addAction(QString::fromLatin1(command.text), this, [this, message] {
                PostSelection();
                ::PostMessage(m_window, message, 0, 0);
            });
        }
        // The call returns only once the menu is closed, so the menu can live on the stack and its
        // actions can use this peer while it is open.
        menu.exec(event->globalPos());
    }

private:
    // The selection shown, in the model's characters (Qt counts UTF-16
    // units, the model whole characters).
    void PostSelection() {
        // With nothing selected both ends are the cursor, so EM_SETSEL only places the caret, and
        // a paste goes in where the peer shows the cursor.
        const int start = hasSelectedText() ? selectionStart() : cursorPosition();
        const int end = hasSelectedText() ? selectionEnd() : cursorPosition();
        // Counts by converting the text before the position and taking its length. Where wchar_t
        // has 32 bits a surrogate pair becomes one character: in "a", an emoji, "b", the position
        // before "b" is 3 units for Qt and 2 for the model.
        auto characters = [this](int units) { return static_cast<LPARAM>(text().left(units).toStdWString().size()); };
        ::PostMessage(m_window, EM_SETSEL, static_cast<WPARAM>(characters(start)), characters(end));
    }
    void PostKey(UINT key) {
        ::PostMessage(m_window, WM_KEYDOWN, key, 1);
        ::PostMessage(m_window, WM_KEYUP, key, 1);
    }
    HWND m_window;
};

QWidget* CreateButton(HWND window, QWidget* parent) {
    // The button kinds are values within the type bits, not separate flags, so the style is masked
    // and compared whole; testing single bits would mix kinds up.
    DWORD kind = StyleOf(window) & BS_TYPEMASK;
    QAbstractButton* button = nullptr;
    switch (kind) {
        case BS_GROUPBOX:
            // Leaves before the connection below, so a group box posts no clicks. It is also no
            // QAbstractButton, which is why RefreshButton treats it first.
            return new QGroupBox(parent);
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
            auto* check = new QCheckBox(parent);
            check->setTristate(kind == BS_3STATE || kind == BS_AUTO3STATE);
            button = check;
            break;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            button = new QRadioButton(parent);
            // Qt would otherwise clear the other radio buttons of the same parent by itself,
            // including those the model keeps in a different group.
            button->setAutoExclusive(false);  // the model decides
            break;
        default: {
            auto* push = new QPushButton(parent);
            push->setAutoDefault(false);
            push->setDefault(kind == BS_DEFPUSHBUTTON);
            button = push;
            break;
        }
    }
    // The signal comes from a click or a key press, not from setChecked, so a refresh does not
    // answer itself with a new click. Qt may have toggled the box already; the next refresh puts
    // the model's state over it. With the button as context, the connection ends with the peer.
    QObject::connect(button, &QAbstractButton::clicked, button, [window] { PostClickAtCentre(window); });
    return button;
}

QWidget* CreateCombo(HWND window, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    // Qt emits this signal only when a person picks a row, even the current one again, and not
    // when RefreshCombo sets the index. The model therefore hears of real choices alone.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [window](int row) { ::PostMessage(window, ui::WM_UI_CHOOSEROW, static_cast<WPARAM>(row), 0); });
    return combo;
}

QWidget* CreateTabs(HWND window, QWidget* parent) {
    auto* tabs = new QTabWidget(parent);
    QObject::connect(tabs, &QTabWidget::tabBarClicked, tabs, [window](int index) {
        // Qt reports -1 for a click on the bar beside the tabs, which must not be passed on as a
        // tab number.
        if (index >= 0)
            ::PostMessage(window, ui::WM_UI_CHOOSETAB, static_cast<WPARAM>(index), 0);
    });
    return tabs;
}

HTREEITEM ItemOf(QTreeWidgetItem* item) {
    // A missing item gives a null handle, and so does a row without the role, since an empty value
    // converts to 0.
    return item ? reinterpret_cast<HTREEITEM>(item->data(0, kHandleRole).toULongLong()) : nullptr;
}

// Clicks on an item reach the model at the item's own place (`at` finds
// it), so the hit test, selection and notifications are the model's.
template <class Place>
void ForwardItemClicks(HWND window, QTreeWidget* view, Place at) {
    // With this policy Qt emits the signal used below in place of opening a menu itself, so the
    // right click reaches the model, which may show its own.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QTreeWidget::itemClicked, view, [window, at](QTreeWidgetItem* item) {
        POINT point{};
        // If the model cannot say where the item is, no click is posted; a made-up point could hit
        // some other item.
        if (at(item, point))
            PostClick(window, point.x, point.y);
    });
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [window, view, at](const QPoint& pos) {
        // Starts as the place clicked and stays so when `at` fails, as both callers of this
        // function leave the point untouched then. A right click on empty space is thus still
        // posted, at the mouse's own position.
        POINT point{pos.x(), pos.y()};
        at(view->itemAt(pos), point);
        PostRightClick(window, point.x, point.y);
    });
}

// The mouse resting on an item (or cell) reaches the model at the item's
// own place, so that the model decides its tip; off the items it reaches
// the model outside them, which hides the tip.
class RestForwarder : public QObject {
public:
    using Place = std::function<bool(QTreeWidgetItem*, int, POINT&)>;
    // The view is the parent and deletes this object, which is why the callers can drop the
    // pointer that `new` returns.
    RestForwarder(HWND window, QTreeWidget* view, Place place)
        : QObject(view), m_window(window), m_view(view), m_place(std::move(place)) {
        view->viewport()->setMouseTracking(true);
        // Mouse events of a scrolling view arrive at its viewport, so the filter and the tracking
        // belong there and not on the view itself.
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Offscreen nobody rests a mouse anywhere: the tips are the model's
        // own (its tests') alone.
        if (QtFrontEnd::Headless())
            return false;
        // This outside point is what goes out when the mouse leaves the view, and also when no
        // place is found for what lies under it.
        POINT point{-1, -1};
        if (event->type() == QEvent::MouseMove) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            const int column = m_view->header()->logicalIndexAt(at.x() + m_view->header()->offset());
            if (!m_place(m_view->itemAt(at), column, point))
                point = POINT{-1, -1};
        } else if (event->type() != QEvent::Leave) {
            return false;
        }
        ::PostMessage(m_window, WM_MOUSEMOVE, 0, Point(point.x, point.y));
        // The event is only watched: returning false lets the view handle it as usual, for its
        // selection and scrolling.
        return false;
    }

private:
    HWND m_window;
    QTreeWidget* m_view;
    Place m_place;
};

QWidget* CreateTree(HWND window, QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderHidden(true);
    new RestForwarder(window, tree, [window](QTreeWidgetItem* item, int, POINT& point) {
        RECT rect{};
        Over<CTreeCtrl> model(window);
        if (!item || !model.control.GetItemRect(ItemOf(item), &rect, TRUE))
            return false;
        // One pixel inside the left edge of the item's text, at half height: a text from x 40
        // between y 16 and 32 gives (41, 24). TRUE in the call above asks for the text's rectangle
        // and not for the whole line.
        point = POINT{rect.left + 1, (rect.top + rect.bottom) / 2};
        return true;
    });
    ForwardItemClicks(window, tree, [window](QTreeWidgetItem* item, POINT& point) {
        RECT rect{};
        Over<CTreeCtrl> model(window);
        if (!item || !model.control.GetItemRect(ItemOf(item), &rect, TRUE))
            return false;
        // A click aims at the middle of the text, so the model's hit test finds the label and not
        // the expander or the state picture to its left.
        point = POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        return true;
    });
    return tree;
}

QWidget* CreateList(HWND window, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    // The rows have no children, and without this Qt would keep room for expanders and push the
    // first column's text to the right.
    list->setRootIsDecorated(false);
    new RestForwarder(window, list, [window](QTreeWidgetItem* item, int column, POINT& point) {
        CRect rect;
        Over<CListCtrl> model(window);
        // RefreshList adds its rows in the model's order and at the top level, so the Qt index is
        // the model's row number. No handle has to be stored.
        const int row = item ? item->treeWidget()->indexOfTopLevelItem(item) : -1;
        if (row < 0 || column < 0 || !model.control.GetSubItemRect(row, column, LVIR_LABEL, rect))
            return false;
        point = POINT{rect.left + 1, (rect.top + rect.bottom) / 2};
        return true;
    });
    ForwardItemClicks(window, list, [window](QTreeWidgetItem* item, POINT& point) {
        RECT rect{};
        Over<CListCtrl> model(window);
        int row = item ? item->treeWidget()->indexOfTopLevelItem(item) : -1;
        if (row < 0 || !model.control.GetItemRect(row, &rect, LVIR_BOUNDS))
            return false;
        // Just inside the left edge of the row's bounds and not at its centre, because a row can
        // be far wider than the part in view.
        point = POINT{rect.left + 2, (rect.top + rect.bottom) / 2};
        return true;
    });
    return list;
}

QWidget* CreateToolbar(HWND window, QWidget* parent) {
    auto* bar = new QToolBar(parent);
    QObject::connect(bar, &QToolBar::actionTriggered, bar, [window](QAction* action) {
        RECT rect{};
        Over<CToolBarCtrl> model(window);
        // The action's data is the button's index, set by RefreshToolbar. The click is posted to
        // the centre of the button's rectangle in the model, so the toolbar itself finds the
        // command and sends it.
        if (model.control.GetItemRect(action->data().toInt(), &rect))
            PostClick(window, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    });
    return bar;
}

void RefreshButton(HWND window, QWidget* peer) {
    if (auto* group = qobject_cast<QGroupBox*>(peer)) {
        group->setTitle(WithoutMnemonic(ui::DisplayText(window)));
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(peer);
    // The label keeps its ampersand here, unlike the group title above, because Qt's buttons read
    // it as a mnemonic in the same way.
    button->setText(Text(ui::DisplayText(window)));
    // A bitmap button shows its picture in place of the text.
    if (StyleOf(window) & BS_BITMAP) {
        const auto bitmap = reinterpret_cast<HBITMAP>(::SendMessage(window, BM_GETIMAGE, IMAGE_BITMAP, 0));
        // Without a bitmap the image is empty and IconOf gives a null icon, which removes a
        // picture shown earlier. The icon size is set only for a real picture, so that Qt does not
        // scale it to its default size.
        const ui::Image image = bitmap ? ui::BitmapImage(bitmap) : ui::Image{};
        button->setIcon(IconOf(image));
        if (image.width > 0)
            button->setIconSize(QSize(image.width, image.height));
    }
    auto check = static_cast<int>(::SendMessage(window, BM_GETCHECK, 0, 0));
    if (auto* box = qobject_cast<QCheckBox*>(peer)) {
        QSignalBlocker quiet(box);
        // The model's check is 0, 1 or 2, where 2 is the undetermined state of a three-state box.
        // Signals are blocked so that copying the state does not look like a change made by a
        // person.
        box->setCheckState(check == 2 ? Qt::PartiallyChecked : check ? Qt::Checked : Qt::Unchecked);
    } else if (button->isCheckable() || qobject_cast<QRadioButton*>(peer)) {
        QSignalBlocker quiet(button);
        button->setChecked(check != 0);
    }
}

void RefreshEdit(HWND window, QLineEdit* edit) {
    const DWORD style = StyleOf(window);
    if (style & ES_PASSWORD)
        edit->setEchoMode(QLineEdit::Password);
    edit->setReadOnly(style & ES_READONLY);
    // The refresh runs again and again, so the validator is made only once; the edit is its parent
    // and deletes it.
    if ((style & ES_NUMBER) && !edit->validator())
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    Over<CEdit> model(window);
    edit->setPlaceholderText(Text(std::wstring(model.control.GetCueBanner())));
    // A password edit's peer gets echo characters only, never the text.
    QString text = Text(ui::DisplayText(window));
    if (edit->text() != text)
        edit->setText(text);
    int start = 0;
    int end = 0;
    model.control.GetSel(start, end);
    // Has to come after setText, which moves the cursor to the end of the text.
    edit->setCursorPosition(end);
}

void RefreshCombo(HWND window, QComboBox* combo, std::wstring& content) {
    QSignalBlocker quiet(combo);
    std::wstring rows;
    QStringList texts;
    auto count = static_cast<int>(::SendMessage(window, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // The length leaves out the terminating null, so one character more is reserved for it:
        // "Red" needs 4. CB_GETLBTEXT then returns 3, and the resize cuts the null off again.
        std::wstring text(static_cast<size_t>(::SendMessage(window, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(::SendMessage(window, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        // The joined rows serve as a fingerprint. The list is rebuilt only when it differs from
        // the one kept in `content` since the last build.
        rows += text + L'\n';
        texts << Text(text);
    }
    if (rows != content) {
        combo->clear();
        combo->addItems(texts);
        content = rows;
    }
    // With no row selected CB_GETCURSEL gives -1, which Qt also takes as no selection. It is set
    // on each refresh, since the fingerprint does not cover it.
    combo->setCurrentIndex(static_cast<int>(::SendMessage(window, CB_GETCURSEL, 0, 0)));
    // Only a change of the model's drop state opens or closes the list, so a
    // person's own opening stays.
    bool dropped = ::SendMessage(window, CB_GETDROPPEDSTATE, 0, 0) != 0;
    // The property remembers the drop state last taken from the model and is invalid on the first
    // refresh. A list closed from the start is then only recorded. Later a change to true opens
    // the list, the same state again does nothing, and a change to false closes it.
    QVariant was = combo->property("pexolDropped");
    if (!was.isValid() || was.toBool() != dropped) {
        combo->setProperty("pexolDropped", dropped);
        if (dropped)
            combo->showPopup();
        else if (was.isValid())
            combo->hidePopup();
    }
}

void RefreshTabs(HWND window, QTabWidget* tabs) {
    QSignalBlocker quiet(tabs);
    auto count = static_cast<int>(::SendMessage(window, TCM_GETITEMCOUNT, 0, 0));
    // Surplus tabs go from the end and the others are relabelled in place, so the bar is not torn
    // down on each refresh.
    while (tabs->count() > count)
        tabs->removeTab(tabs->count() - 1);
    for (int i = 0; i < count; ++i) {
        wchar_t buffer[256] = {};
        TCITEM item{};
        item.mask = TCIF_TEXT;
        item.pszText = buffer;
        // The size counts the terminating null, so a label is shown with at most 255 characters.
        item.cchTextMax = 256;
        ::SendMessage(window, TCM_GETITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        // QTabWidget cannot have a tab without a page, so each gets an empty widget, which the tab
        // widget takes over.
        if (i >= tabs->count())
            tabs->addTab(new QWidget, QString());
        tabs->setTabText(i, WithoutMnemonic(buffer));
    }
    tabs->setCurrentIndex(static_cast<int>(::SendMessage(window, TCM_GETCURSEL, 0, 0)));
}

void AddTreeItems(CTreeCtrl& model, HTREEITEM first, QTreeWidgetItem* under, QTreeWidget* tree,
                  std::vector<std::pair<QTreeWidgetItem*, bool>>& expanded, std::wstring& content) {
    // Walks the siblings from `first` and calls itself for their children, making one row for each
    // item and adding the item's text and state to `content`. RefreshTree runs it twice, once to
    // compare and once to build.
    CImageList* states = model.GetImageList(TVSIL_STATE);
    for (HTREEITEM item = first; item; item = model.GetNextSiblingItem(item)) {
        auto* row = under ? new QTreeWidgetItem(under) : new QTreeWidgetItem(tree);
        std::wstring text(model.GetItemText(item));
        // Only the bits that change what is shown are asked for, as the whole value goes into the
        // fingerprint: another bit there would cause needless rebuilds.
        UINT state = model.GetItemState(item, TVIS_STATEIMAGEMASK | TVIS_EXPANDED | TVIS_SELECTED);
        // The state picture's number lies in bits 12 to 15, so a state of 0x2000 means picture 2.
        // Zero means no picture, so picture 0 of the list is not drawn.
        int picture = static_cast<int>((state & TVIS_STATEIMAGEMASK) >> 12);
        row->setText(0, Text(text));
        row->setData(0, kHandleRole, static_cast<qulonglong>(reinterpret_cast<uintptr_t>(item)));
        if (states && picture > 0)
            row->setIcon(0, IconOf(ui::ImageListImage(states->GetSafeHandle(), picture)));
        if (state & TVIS_SELECTED)
            row->setSelected(true);
        // Only noted here; RefreshTree opens the rows once the whole tree stands.
        expanded.emplace_back(row, (state & TVIS_EXPANDED) != 0);
        content += text + L'\t' + std::to_wstring(state) + L'\n';
        AddTreeItems(model, model.GetChildItem(item), row, tree, expanded, content);
        // Marks the end of an item's children, so that the fingerprint shows the nesting. B under
        // A gives A, B, mark, mark, while B beside A gives A, mark, B, mark; without the marks the
        // two would be equal.
        content += L"\x1\n";
    }
}

void RefreshTree(HWND window, QTreeWidget* tree, std::wstring& content) {
    QSignalBlocker quiet(tree);
    Over<CTreeCtrl> model(window);
    // Built aside first: only a different tree replaces what is shown.
    QTreeWidget scratch;
    std::vector<std::pair<QTreeWidgetItem*, bool>> expanded;
    std::wstring rows;
    AddTreeItems(model.control, model.control.GetRootItem(), nullptr, &scratch, expanded, rows);
    // Leaving here keeps the shown rows and the scroll position. The scratch tree and its rows go
    // away with the function.
    if (rows == content)
        return;
    content = rows;
    tree->clear();
    // The pairs from the first walk point to rows of the scratch tree. They must go before the
    // second walk, or the loop at the end would work on those and not only on the rows shown.
    expanded.clear();
    std::wstring again;
    AddTreeItems(model.control, model.control.GetRootItem(), nullptr, tree, expanded, again);
    for (auto& [row, open] : expanded)
        row->setExpanded(open);
}

void RefreshList(HWND window, QTreeWidget* list, std::wstring& content) {
    QSignalBlocker quiet(list);
    Over<CListCtrl> model(window);
    ui::PaintWindow(window);
    // May have fewer entries than the list has rows; a row beyond its end gets colour 0, which is
    // black, both in the fingerprint and on screen.
    std::vector<COLORREF> colours = ui::PaintedRowColours(window);
    CHeaderCtrl* header = model.control.GetHeaderCtrl();
    // A list without a header control counts as having no columns. Its rows then carry no text,
    // and the Qt list is still given one column further down.
    int columns = header ? header->GetItemCount() : 0;
    std::wstring rows;
    QStringList labels;
    std::vector<int> widths;
    for (int c = 0; c < columns; ++c) {
        wchar_t buffer[256] = {};
        LVCOLUMN column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = buffer;
        column.cchTextMax = 256;
        model.control.GetColumn(c, &column);
        labels << Text(buffer);
        widths.push_back(column.cx);
        // The width is part of the fingerprint, so resizing a column in the model rebuilds the
        // list just as a new title does.
        rows += std::wstring(buffer) + L'\t' + std::to_wstring(column.cx) + L'\t';
    }
    rows += L'\n';
    int count = model.control.GetItemCount();
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < columns; ++c)
            rows += std::wstring(model.control.GetItemText(r, c)) + L'\t';
        // Colour and selection count as content too: a row that only changes colour or becomes
        // selected must cause a rebuild, since nothing below this comparison runs otherwise.
        rows += std::to_wstring(r < static_cast<int>(colours.size()) ? colours[static_cast<size_t>(r)] : 0) + L'\t' +
                std::to_wstring(model.control.GetItemState(r, LVIS_SELECTED)) + L'\n';
    }
    if (rows == content)
        return;
    content = rows;
    list->clear();
    list->setColumnCount(std::max(columns, 1));
    list->setHeaderLabels(labels);
    list->header()->setVisible(!(StyleOf(window) & LVS_NOCOLUMNHEADER));
    // Rows and header where the model has them, so that a window the page
    // places over a cell (an editor) lies on that cell.
    CRect firstRow;
    // In an empty list there is no row to measure: `firstRow` stays empty, and the header and row
    // heights are left to Qt.
    if (count > 0 && model.control.GetItemRect(0, &firstRow, LVIR_BOUNDS)) {
        // The model's first row begins where its header ends, so a top of 20 makes a header 20
        // pixels high. The limit of 0 covers a negative top, as when that row is scrolled out
        // above.
        list->header()->setFixedHeight(std::max(0, static_cast<int>(firstRow.top)));
        list->setUniformRowHeights(true);
    }
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        list->setColumnWidth(c, widths[static_cast<size_t>(c)]);
        total += widths[static_cast<size_t>(c)];
    }
    // Columns that fit the model's list need no scrolling, though the peer's
    // frame leaves them a few pixels less.
    RECT client{};
    ::GetClientRect(window, &client);
    // Columns adding up to exactly the client width get no scroll bar: 300 in 300 shows none,
    // while 301 in 300 allows one. Qt deciding by itself would compare with the peer's smaller
    // viewport.
    list->setHorizontalScrollBarPolicy(total > client.right - client.left ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
    for (int r = 0; r < count; ++r) {
        auto* row = new QTreeWidgetItem(list);
        QColor colour = Colour(r < static_cast<int>(colours.size()) ? colours[static_cast<size_t>(r)] : 0);
        for (int c = 0; c < columns; ++c) {
            row->setText(c, Text(std::wstring(model.control.GetItemText(r, c))));
            row->setForeground(c, colour);
        }
        row->setSelected(model.control.GetItemState(r, LVIS_SELECTED) != 0);
        // Gives each row the height measured on the model's first row. A height of 0 means none
        // was measured, and Qt's own height then applies.
        for (int c = 0; c < columns && firstRow.Height() > 0; ++c)
            row->setSizeHint(c, QSize(widths[static_cast<size_t>(c)], firstRow.Height()));
    }
}

void RefreshToolbar(HWND window, QToolBar* bar, std::wstring& content) {
    Over<CToolBarCtrl> model(window);
    int count = model.control.GetButtonCount();
    std::wstring buttons;
    for (int i = 0; i < count; ++i) {
        UINT command = ui::ToolbarButtonCommand(window, i);
        // Fingerprint of the bar: command and enabled state of each button, so an enabled button
        // 100 followed by a disabled 101 reads "100:1 101:0 ". A changed picture alone does not
        // cause a rebuild.
        buttons += std::to_wstring(command) + L':' +
                   (model.control.IsButtonEnabled(static_cast<int>(command)) ? L"1" : L"0") + L' ';
    }
    if (buttons == content)
        return;
    content = buttons;
    bar->clear();
    for (int i = 0; i < count; ++i) {
        UINT command = ui::ToolbarButtonCommand(window, i);
        // Command 0 stands for a separator. It gets no action data, but still counts in `i`, which
        // keeps the later indices equal to the model's.
        if (!command) {
            bar->addSeparator();
            continue;
        }
        ui::Image image = ui::ToolbarButtonImage(window, i);
        bar->setIconSize(QSize(image.width, image.height));
        QAction* action = bar->addAction(IconOf(image), QString::number(command));
        // The button's index and not its command, because CreateToolbar asks the model for the
        // button's rectangle by index.
        action->setData(i);
        action->setEnabled(model.control.IsButtonEnabled(static_cast<int>(command)));
    }
}

}  // namespace

QIcon IconOf(const ui::Image& image) {
    if (image.width <= 0 || image.height <= 0 || image.pixels.empty())
        return {};
    QImage picture(image.width, image.height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Pixels lie row by row from the top: in a picture 16 wide, x 3 and y 2 is entry 2 *
            // 16 + 3 = 35. Widening to size_t before multiplying avoids an int overflow.
            size_t i = static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x);
            QColor colour = Colour(image.pixels[i]);
            // The transparency list may be empty or shorter than the pixels; a pixel without an
            // entry stays opaque.
            if (i < image.transparent.size() && image.transparent[i])
                colour.setAlpha(0);
            picture.setPixelColor(x, y, colour);
        }
    }
    return QIcon(QPixmap::fromImage(picture));
}

QWidget* CreatePeer(HWND window, QWidget* parent) {
    // The class name alone decides, compared exactly and with its case. A new kind of peer needs a
    // branch here and, if it shows content, a matching one in RefreshPeer; anything unmatched
    // becomes a forwarding frame.
    const std::wstring cls = ui::WindowClassName(window);
    if (cls == L"Button")
        return CreateButton(window, parent);
    if (cls == L"Edit")
        return new EditPeer(window, parent);
    if (cls == L"ComboBox")
        return CreateCombo(window, parent);
    if (cls == L"Static") {
        // A text static breaks its lines at words and starts at its top, as
        // the platform's does.
        auto* label = new QLabel(parent);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    if (cls == L"SysTabControl32")
        return CreateTabs(window, parent);
    if (cls == L"SysTreeView32")
        return CreateTree(window, parent);
    if (cls == L"SysListView32")
        return CreateList(window, parent);
    if (cls == L"ToolbarWindow32")
        return CreateToolbar(window, parent);
    auto* frame = new ForwardingFrame(window, parent);
    // A dialog's page is a plain area; any other window shows its edges
    // (a splitter bar is one).
    if (cls != L"#32770")
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return frame;
}

void RefreshPeer(HWND window, QWidget* peer, std::wstring& content) {
    // The branches test the peer's Qt type, and the class name too where the type is not enough:
    // trees and lists are both QTreeWidget. A forwarding frame matches none of them and has no
    // content to bring up to date.
    const std::wstring cls = ui::WindowClassName(window);
    if (cls == L"Button")
        RefreshButton(window, peer);
    else if (auto* edit = qobject_cast<QLineEdit*>(peer); edit && cls == L"Edit")
        RefreshEdit(window, edit);
    else if (auto* combo = qobject_cast<QComboBox*>(peer))
        RefreshCombo(window, combo, content);
    else if (auto* label = qobject_cast<QLabel*>(peer))
        label->setText(WithoutMnemonic(ui::DisplayText(window)));
    else if (auto* tabs = qobject_cast<QTabWidget*>(peer))
        RefreshTabs(window, tabs);
    else if (auto* tree = qobject_cast<QTreeWidget*>(peer); tree && cls == L"SysTreeView32")
        RefreshTree(window, tree, content);
    else if (auto* list = qobject_cast<QTreeWidget*>(peer); list && cls == L"SysListView32")
        RefreshList(window, list, content);
    else if (auto* bar = qobject_cast<QToolBar*>(peer))
        RefreshToolbar(window, bar, content);
}

// The widest a balloon's text runs before it breaks.
constexpr int kBalloonTextWidth = 280;

// A frame over every window, in the colours of the platform's tips.
QFrame* NewTipFrame() {
    // Having no parent makes it a window of its own that is not clipped by the dialog, but also
    // means that no widget deletes it. The callers keep it in a QPointer, which turns null if the
    // frame is destroyed.
    auto* frame = new QFrame(nullptr, Qt::ToolTip);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::ToolTipBase);
    return frame;
}

void RefreshBalloon(HWND edit, QWidget* peer, QPointer<QFrame>& balloon) {
    ui::EditBalloon tip = ui::GetEditBalloon(edit);
    // The model may still count the balloon as shown while the edit is hidden; a separate window
    // would then float over nothing, so the peer has to be visible too.
    bool show = tip.shown && peer->isVisible();
    if (!show) {
        if (balloon)
            balloon->hide();
        return;
    }
    if (!balloon) {
        balloon = NewTipFrame();
        auto* row = new QHBoxLayout(balloon);
        auto* icon = new QLabel(balloon);
        // The labels are named because they are made only once: each later refresh finds them
        // again with findChild and fills in the new texts.
        icon->setObjectName(QStringLiteral("icon"));
        auto* words = new QVBoxLayout;
        auto* title = new QLabel(balloon);
        title->setObjectName(QStringLiteral("title"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* text = new QLabel(balloon);
        text->setObjectName(QStringLiteral("text"));
        // A long text breaks into lines, as the platform's balloons do.
        text->setWordWrap(true);
        words->addWidget(title);
        words->addWidget(text);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addLayout(words);
    }
    // Indexed by the balloon's TTI value, from none through information and warning to error. The
    // first entry only fills the place of TTI_NONE, which the check below keeps from being used.
    QStyle::StandardPixmap kinds[] = {QStyle::SP_CustomBase, QStyle::SP_MessageBoxInformation,
                                      QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical};
    auto* icon = balloon->findChild<QLabel*>(QStringLiteral("icon"));
    if (tip.icon > TTI_NONE && tip.icon <= TTI_ERROR) {
        icon->setPixmap(QApplication::style()->standardIcon(kinds[tip.icon]).pixmap(16, 16));
        icon->show();
    } else {
        icon->hide();
    }
    balloon->findChild<QLabel*>(QStringLiteral("title"))->setText(Text(tip.title));
    auto* text = balloon->findChild<QLabel*>(QStringLiteral("text"));
    text->setText(Text(tip.text));
    // A wrapping label has no natural width, so one is set: text measuring 100 pixels gets 102 and
    // stays on one line, while text of 500 gets 280 and breaks.
    text->setFixedWidth(std::min(kBalloonTextWidth, text->fontMetrics().horizontalAdvance(text->text()) + 2));
    balloon->adjustSize();
    balloon->show();
    // Under the edit's left edge, but never past the screen's right edge:
    // an edit near it would show the tip cut off. The size is the shown one.
    QPoint at = peer->mapToGlobal(QPoint(0, peer->height()));
    if (const QScreen* screen = peer->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect's right() is the last pixel inside, hence the + 1. On a screen from 0 to 1919 a
        // balloon 300 wide under an edit at 1800 moves to 1920 - 300 = 1620. The left limit is
        // applied last, so a balloon wider than the screen starts at its left edge.
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - balloon->frameGeometry().width())));
    }
    balloon->move(at);
}

// A tip's text breaks into lines beyond the wider of its control's width
// and this.
constexpr int kTipTextWidth = 480;

// The Qt row that shows the model's row at `top` (client coordinates).
QTreeWidgetItem* RowAt(HWND window, QTreeWidget* view, LONG top) {
    // A list's rows start below its header, so positions are counted from its first row; a tree's
    // are counted from 0. A list without a first row has nothing to find and gives null.
    LONG firstTop = 0;
    if (ui::WindowClassName(window) == L"SysListView32") {
        Over<CListCtrl> model(window);
        CRect first;
        if (!model.control.GetItemRect(0, &first, LVIR_BOUNDS))
            return nullptr;
        firstTop = first.top;
    }
    QTreeWidgetItem* row = view->topLevelItem(0);
    // Steps down one shown row for every 16 pixels: with a first row at 20, a top of 52 gives (52
    // - 20) / 16 = 2 steps, the third row. itemBelow passes over the children of closed items, and
    // running past the last row ends in null.
    for (LONG skipped = (top - firstTop) / 16; row && skipped > 0; --skipped)
        row = view->itemBelow(row);
    return row;
}

void RefreshTip(HWND control, QWidget* peer, QPointer<QFrame>& tip) {
    const std::wstring text = ui::ShownInfoTip(control);
    auto* view = qobject_cast<QTreeWidget*>(peer);
    // No row is looked up without a text, for a peer that is no tree widget or for a hidden one.
    // Null then covers all these cases and a row not found, and the tip is hidden but kept for the
    // next time.
    QTreeWidgetItem* row =
        view && !text.empty() && peer->isVisible() ? RowAt(control, view, ui::ShownInfoTipItem(control).top) : nullptr;
    if (!row) {
        if (tip)
            tip->hide();
        return;
    }
    if (!tip) {
        tip = NewTipFrame();
        auto* layout = new QHBoxLayout(tip);
        layout->setContentsMargins(4, 2, 4, 2);
        auto* label = new QLabel(tip);
        label->setObjectName(QStringLiteral("text"));
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* label = tip->findChild<QLabel*>(QStringLiteral("text"));
    // The font must be set before the width below is measured, since it decides how wide the text
    // runs.
    label->setFont(peer->font());
    label->setText(Text(text));
    // A control 600 wide lets the text run to 590 pixels, and one 400 wide to 480. A shorter text
    // gets just its own width plus 2.
    const int widest = std::max(peer->width() - 10, kTipTextWidth);
    label->setFixedWidth(std::min(widest, label->fontMetrics().horizontalAdvance(label->text()) + 2));
    tip->adjustSize();
    tip->show();
    // Just under the item, from the left edge of its cell, moved left (as
    // far as the control's own left edge) to end within the screen, and
    // within the control when it is that narrow.
    const QRect shown = view->visualItemRect(row);
    const RECT item = ui::ShownInfoTipItem(control);
    // In a list the tip starts at the cell, whose left edge comes from the model and is shifted by
    // how far the Qt list is scrolled sideways. In a tree it starts where Qt draws the row.
    const int left = ui::WindowClassName(control) == L"SysListView32"
                         ? static_cast<int>(item.left) - view->header()->offset()
                         : shown.left();
    QPoint at = view->viewport()->mapToGlobal(QPoint(left, shown.bottom() + 2));
    if (const QScreen* screen = peer->screen()) {
        const QRect area = screen->availableGeometry();
        // Within this block `control` is the peer's top left corner on the screen and hides the
        // window handle of the same name.
        const QPoint control = peer->mapToGlobal(QPoint(0, 0));
        const int width = tip->frameGeometry().width();
        // A tip that fits the control must end within it: for a control at x 100 and 500 wide, a
        // tip of 200 ends by 600 and starts no further right than 400. A tip wider than the
        // control is held only by the screen's edge.
        const int end =
            width <= peer->width() ? std::min(area.right() + 1, control.x() + peer->width()) : area.right() + 1;
        const int rightmost = end - width;
        // The left limit is applied last and wins, so a tip too wide for the space still shows the
        // beginning of its text.
        at.setX(std::max(std::max(area.left(), control.x()), std::min(at.x(), rightmost)));
    }
    tip->move(at);
}

}  // namespace ui::qt
