/*
 * Lets a bar be dragged between two groups of windows and moves or resizes those windows to follow
 * it. A button press asks the parent for the range and draws a track line on the screen; each
 * mouse move erases that line, limits the position, redraws it, then moves the bar and lays out
 * both sides; the release erases the last line. The bar must be created before windows are
 * registered, since AddWindow compares their parent with its own. Registered windows are borrowed,
 * and their CWnd objects must outlive every layout.
 */
#include "channel/src/dialogs/OpcSplitterControl.h"

#include <algorithm>

#include "platform/ui/Gdi.h"
#include "platform/ui/WaitCursor.h"

namespace {

// The browser page's fields right of the bar.
constexpr int kLabelIds[] = {9072, 9073, 9079, 9080, 9081, 9083, 9084, 9087};
constexpr int kFieldIds[] = {9076, 9078, 9085, 9086, 9089, 9090};
// Section labels with their separator lines.
struct Separator {
    int label;
    int line;
};
constexpr Separator kSeparators[] = {{9081, 9082}, {9087, 9088}};

constexpr int kLabelGap = 5;
constexpr int kFieldGap = 120;
// The range the bar's left edge may take on the browser page.
constexpr int kLeftmost = 150;
// Exclusive, unlike the left limit: a left edge of 325 is accepted and 326 is not.
constexpr int kRightmostBeyond = 326;

template <size_t N>
bool Holds(const int (&ids)[N], int id) {
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

}  // namespace

BEGIN_MESSAGE_MAP(COpcSplitterControl, CStatic)
ON_WM_MOUSEMOVE()
ON_WM_SETCURSOR()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

COpcSplitterControl::COpcSplitterControl() = default;

// Only the pointers are dropped; the windows belong to the page.
COpcSplitterControl::~COpcSplitterControl() {
    for (std::vector<CWnd*>& side : m_Windows)
        side.clear();
}

BOOL COpcSplitterControl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, DWORD splitterStyle,
                                 COLORREF lineColour, int halfWidth) {
    m_SplitterStyle = splitterStyle;
    m_LineColour = lineColour;
    m_HalfWidth = halfWidth;
    m_hCursor = LoadCursor(nullptr, (splitterStyle & SPS_VERTICAL) ? IDC_SIZEWE : IDC_SIZENS);
    // Without SS_NOTIFY a static control lets mouse input pass to its parent, and the bar could
    // not be dragged.
    return CStatic::Create(L"", style | WS_CHILD | SS_NOTIFY, rect, parent, id);
}

bool COpcSplitterControl::AddWindow(int side, CWnd* window) {
    if (side != 0 && side != 1)
        return false;
    CWnd* parent = GetParent();
    if (!window || !parent || !window->GetParent() || window->GetParent()->GetSafeHwnd() != parent->GetSafeHwnd())
        return false;
    m_Windows[side].push_back(window);
    return true;
}

// SendMessage returns only after the parent has handled the notification, so its changes to the
// structure are read back here; a parent that ignores it leaves the whole client area as range.
// Without a parent the arguments stay untouched.
void COpcSplitterControl::GetTrackRange(int& maximum, int& minimum) {
    CWnd* parent = GetParent();
    if (!parent)
        return;
    CRect client;
    parent->GetClientRect(&client);
    SPC_NMHDR notify{};
    notify.hdr.hwndFrom = GetSafeHwnd();
    notify.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    notify.hdr.code = SPN_MAXMINPOS;
    notify.maximum = IsVertical() ? client.right : client.bottom;
    notify.minimum = IsVertical() ? client.left : client.top;
    parent->SendMessage(WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&notify));
    maximum = notify.maximum;
    minimum = notify.minimum;
}

void COpcSplitterControl::DrawTrackLine(CDC* dc) {
    if (!dc)
        return;
    CPen pen(PS_SOLID, 1, m_LineColour);
    // This mode inverts in such a way that drawing the same line twice restores the screen. Each
    // erasing call therefore needs m_Position exactly as it was when the line was drawn.
    const int previousMode = dc->SetROP2(R2_NOTXORPEN);
    CPen* previousPen = dc->SelectObject(&pen);
    CRect bar;
    GetWindowRect(&bar);
    for (int offset : {-m_HalfWidth, m_HalfWidth}) {
        if (IsVertical()) {
            dc->MoveTo(m_Position.x + offset, bar.top);
            dc->LineTo(m_Position.x + offset, bar.bottom);
        } else {
            dc->MoveTo(bar.left, m_Position.y + offset);
            dc->LineTo(bar.right, m_Position.y + offset);
        }
    }
    dc->SetROP2(previousMode);
    // The pen must be out of the device context before its destructor runs, as a selected pen
    // cannot be deleted.
    dc->SelectObject(previousPen);
}

void COpcSplitterControl::OnLButtonDown(UINT, CPoint) {
    Default();
    GetTrackRange(m_Maximum, m_Minimum);
    m_bDragging = true;
    // With the capture, moves and the release arrive even when the pointer leaves the narrow bar.
    SetCapture();
    CRect bar;
    GetWindowRect(&bar);
    m_Position = bar.CenterPoint();
    CWindowDC screen(nullptr);
    DrawTrackLine(&screen);
}

void COpcSplitterControl::OnMouseMove(UINT, CPoint point) {
    if (m_bDragging) {
        CWindowDC screen(nullptr);
        DrawTrackLine(&screen);  // drawn again, the inverted line is gone
        CWnd* parent = GetParent();
        CPoint place = point;
        ClientToScreen(&place);
        if (parent)
            parent->ScreenToClient(&place);
        // The range is in the parent's client coordinates, hence the conversion before and after.
        // With a range of 0 to 500, an x of 620 becomes 500. Both axes are limited alike, but only
        // the one the bar moves along is used.
        place.x = std::min<LONG>(std::max<LONG>(place.x, m_Minimum), m_Maximum);
        place.y = std::min<LONG>(std::max<LONG>(place.y, m_Minimum), m_Maximum);
        m_Position = place;
        if (parent)
            parent->ClientToScreen(&m_Position);
        DrawTrackLine(&screen);
        if (parent && IsWindow(parent->GetSafeHwnd())) {
            MoveTo(place);
            Relayout();
        }
    }
    Default();
}

void COpcSplitterControl::OnLButtonUp(UINT, CPoint) {
    if (m_bDragging) {
        CWindowDC screen(nullptr);
        DrawTrackLine(&screen);
        Invalidate();
        m_bDragging = false;
        Relayout();
    }
    if (CWnd* parent = GetParent())
        parent->Invalidate();
    Default();
    ReleaseCapture();
}

BOOL COpcSplitterControl::OnSetCursor(CWnd* window, UINT hitTest, UINT message) {
    if (!window)
        return FALSE;
    if (hitTest == HTCLIENT) {
        SetCursor(m_hCursor);
        return TRUE;
    }
    return CStatic::OnSetCursor(window, hitTest, message);
}

// The limits reject a move instead of shortening it. A vertical bar from 300 to 304 has its centre
// at 302: point 310 shifts it by 8 to 308, which is accepted, while point 350 would put its left
// edge at 348, so it stays where it was.
void COpcSplitterControl::MoveTo(CPoint point) {
    CWnd* parent = GetParent();
    if (!parent)
        return;
    CRect bar;
    GetWindowRect(&bar);
    parent->ScreenToClient(&bar);
    if (IsVertical())
        bar.OffsetRect(point.x - bar.CenterPoint().x, 0);
    else
        bar.OffsetRect(0, point.y - bar.CenterPoint().y);
    if (bar.left >= kLeftmost && bar.left < kRightmostBeyond)
        MoveWindow(&bar, TRUE);
}

// Works in screen coordinates, as `bar` does, and converts only before MoveWindow. On side 1 the
// edge facing the bar moves and the opposite edge stays.
void COpcSplitterControl::PlaceWindow(int side, CWnd* window, const CRect& bar) {
    CRect place;
    window->GetWindowRect(&place);
    const int id = window->GetDlgCtrlID();
    if (!IsVertical()) {
        if (side == 1)
            place.bottom = bar.top;
        else
            place.top = bar.bottom;
    } else if (side == 1) {
        place.right = bar.left;
    } else if (Holds(kLabelIds, id)) {
        // Measured in the label's own font: the section titles are bold.
        FitWindowToText(window, window);
        // Fitting changed the label's size, so the rectangle read at the start is out of date.
        window->GetWindowRect(&place);
        place.left = bar.right + kLabelGap;
    } else if (Holds(kFieldIds, id)) {
        // The right edge stays, so the field stretches or shrinks: with bar.right at 304 it begins
        // at 424. A window whose id is in neither list keeps its place.
        place.left = bar.right + kFieldGap;
    }
    window->GetParent()->ScreenToClient(&place);
    window->MoveWindow(&place, TRUE);
    window->UpdateWindow();
    // The separator follows the label where it now stands.
    if (IsVertical() && side == 0) {
        for (const Separator& separator : kSeparators) {
            if (separator.label == id)
                AlignControlToRight(window, separator.line);
        }
    }
}

// The bar's rectangle is read anew, so this must follow MoveTo. Entries whose window has been
// destroyed are skipped.
void COpcSplitterControl::Relayout() {
    CRect bar;
    GetWindowRect(&bar);
    for (int side : {0, 1}) {
        for (CWnd* window : m_Windows[side]) {
            if (window && window->GetSafeHwnd() && window->GetParent())
                PlaceWindow(side, window, bar);
        }
    }
}
