/*
 * Implements the list view and its column header as two window classes, plus the CListCtrl and
 * CHeaderCtrl wrappers that read and change them. Columns, rows and selection live in the list
 * window's state; the header stores just the column being dragged and reaches the rest through its
 * parent list. Mouse input arrives in the window procedures, which change that state and notify
 * the parent, while wrapper calls look the state up afresh from the handle. A notification can run
 * code that destroys the window or removes rows, so painting and column dragging check again
 * before going on.
 */
#include "platform/ui/ListCtrl.h"

#include <algorithm>

#include "platform/ui/Font.h"
#include "platform/ui/internal/Controls.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"

using ui::detail::Find;
using ui::detail::Repainted;
using ui::detail::Window;

IMPLEMENT_DYNAMIC(CHeaderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

namespace ui::detail {
namespace {

constexpr int kHeaderHeight = 20;
constexpr int kRowHeight = 16;
constexpr int kDividerReach = 4;  // pixels either side of a column edge that grab it

struct Column {
    std::wstring text;
    int format = LVCFMT_LEFT;
    int width = 0;
};

// The texts are kept in step with the columns: a new row gets one per column and at least one, and
// inserting or deleting a column does the same to the texts of the rows.
struct Row {
    std::vector<std::wstring> texts;  // one per column
    DWORD_PTR data = 0;
    UINT state = 0;
};

struct ListState : ControlState {
    std::vector<Column> columns;
    std::vector<Row> rows;
    DWORD extended = 0;
    HWND header = nullptr;
    std::vector<COLORREF> painted;
    // The cell whose tip was last worked out, -1 for none; ShowTip returns early while the pointer
    // stays in it.
    int tipRow = -1;
    int tipColumn = -1;
};

struct HeaderState : ControlState {
    int tracking = -1;  // the column whose edge is dragged
};

LRESULT ListProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam);

// Gives the state only when the window runs ListProc, because a window of another class has no
// list state to ask for. An unknown handle gives null too.
ListState* ListOf(HWND hWnd) {
    Window* window = Find(hWnd);
    return window && window->cls->proc == &ListProc ? &window->State<ListState>() : nullptr;
}

int HeaderHeight(const Window& window) { return (window.style & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight; }

// Adds up the widths before the column. With widths 100, 60 and 40, column 2 starts at 160, and an
// index of 3, one past the last, gives the full width of 200. The index must not exceed the number
// of columns.
int ColumnLeft(const ListState& state, int column) {
    int x = 0;
    for (int i = 0; i < column; ++i)
        x += state.columns[static_cast<size_t>(i)].width;
    return x;
}

// Row and column under a point of the list's client area.
int HitRow(const Window& window, const ListState& state, POINT pt, int& column) {
    // The row and column come out either both valid or both -1, which lets callers test just one
    // of them.
    column = -1;
    int top = HeaderHeight(window);
    if (pt.y < top || pt.x < 0)
        return -1;
    // With the 20-pixel header, y = 52 gives (52 - 20) / 16 = row 2. The test above has ruled out
    // a negative value before the unsigned cast.
    auto row = static_cast<size_t>((pt.y - top) / kRowHeight);
    if (row >= state.rows.size())
        return -1;
    int x = 0;
    for (size_t i = 0; i < state.columns.size(); ++i) {
        // Half-open ranges give a shared edge to the column on its right, and a column of width 0
        // is never hit.
        if (pt.x >= x && pt.x < x + state.columns[i].width)
            column = static_cast<int>(i);
        x += state.columns[i].width;
    }
    // To the right of the last column there is no cell, so the row does not count either.
    if (column < 0)
        return -1;
    return static_cast<int>(row);
}

// Row -1 selects nothing, which is how a click on empty space clears the selection. Focus moves
// together with the selection.
void SelectOnly(Window& window, ListState& state, int row) {
    for (Row& r : state.rows)
        r.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
    if (row >= 0)
        state.rows[static_cast<size_t>(row)].state |= LVIS_SELECTED | LVIS_FOCUSED;
    Repainted(window);
}

void Click(Window& window, int row, int column, POINT pt, UINT keys) {
    NMITEMACTIVATE click{};
    click.hdr.code = NM_CLICK;
    click.iItem = row;
    // A click outside the rows is still reported, with item -1 and sub-item 0.
    click.iSubItem = std::max(column, 0);
    click.ptAction = pt;
    if (keys & MK_CONTROL)
        click.uKeyFlags |= LVKF_CONTROL;
    if (keys & MK_SHIFT)
        click.uKeyFlags |= LVKF_SHIFT;
    NotifyParent(window, click.hdr);
}

// Custom drawing runs in two stages: the parent is first asked about the whole list, and only when
// its answer has CDRF_NOTIFYITEMDRAW is it asked about each row. What is kept is the text colour
// it leaves in clrText.
void Paint(Window& window) {
    auto& state = window.State<ListState>();
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    draw.nmcd.rc = RECT{0, 0, window.rect.right - window.rect.left, window.rect.bottom - window.rect.top};
    LRESULT asked = NotifyParent(window, draw.nmcd.hdr);
    // The parent's handler may have destroyed the window, so nothing of it is touched until its
    // handle is found again.
    if (!Find(window.handle))
        return;
    std::vector<COLORREF> painted;
    for (size_t row = 0; row < state.rows.size(); ++row) {
        COLORREF colour = 0;  // the window text colour
        if (asked & CDRF_NOTIFYITEMDRAW) {
            NMLVCUSTOMDRAW item{};
            item.nmcd.hdr.code = NM_CUSTOMDRAW;
            item.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            item.nmcd.dwItemSpec = row;
            item.nmcd.uItemState = state.rows[row].state;
            item.nmcd.lItemlParam = static_cast<LPARAM>(state.rows[row].data);
            item.clrText = colour;
            item.clrTextBk = RGB(255, 255, 255);
            NotifyParent(window, item.nmcd.hdr);
            // The handler may also have removed rows, so the index is checked before the loop goes
            // on; leaving here keeps the colours of the previous paint.
            if (!Find(window.handle) || row >= state.rows.size())
                return;
            colour = item.clrText;
        }
        painted.push_back(colour);
    }
    state.painted = std::move(painted);
}

void ShowTip(Window& window, int row, int column) {
    auto& state = window.State<ListState>();
    // Mouse moves within one cell end here, so the parent is not asked for the same tip again and
    // again.
    if (row == state.tipRow && column == state.tipColumn)
        return;
    state.tipRow = row;
    state.tipColumn = column;
    if (row < 0 || column < 0) {
        SetShownInfoTip(window.handle, L"");
        return;
    }
    const std::vector<std::wstring>& texts = state.rows[static_cast<size_t>(row)].texts;
    const std::wstring text = static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : L"";
    const int left = ColumnLeft(state, column);
    const int top = HeaderHeight(window) + row * kRowHeight;
    const RECT cell{left, top, left + state.columns[static_cast<size_t>(column)].width, top + kRowHeight};
    // With label tips, a cell its column (or the list's edge) cuts is read
    // whole in its tip.
    const int room = std::min<int>(cell.right, window.rect.right - window.rect.left) - cell.left;
    // For a cell from 100 to 180 in a list 150 wide, room is 150 - 100 = 50, and the text is cut
    // when its width plus the margin exceeds that.
    const bool cut = (state.extended & LVS_EX_LABELTIP) && ui::MeasureText(window.font, text).cx + kLabelMargin > room;
    const std::wstring whole = cut ? text : std::wstring();
    if (!(state.extended & LVS_EX_INFOTIP)) {
        SetShownInfoTip(window.handle, whole, cell);
        return;
    }
    std::vector<wchar_t> buffer(kInfoTipSize, L'\0');
    NMLVGETINFOTIP tip{};
    tip.hdr.code = LVN_GETINFOTIP;
    tip.pszText = buffer.data();
    tip.cchTextMax = kInfoTipSize;
    tip.iItem = row;
    tip.iSubItem = column;
    tip.lParam = static_cast<LPARAM>(state.rows[static_cast<size_t>(row)].data);
    RequestInfoTip(window, tip.hdr, buffer.data(), cell, whole);
}

LRESULT ListProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = window.State<ListState>();
    // Done ahead of the switch, so the tip is gone before the message changes anything its row and
    // column refer to.
    if (EndsTip(message))
        ShowTip(window, -1, -1);
    switch (message) {
        case WM_CREATE: {
            RECT bar{0, 0, window.rect.right - window.rect.left, kHeaderHeight};
            Window* header =
                CreateWindowRecord(L"SysHeader32", L"", WS_CHILD | WS_VISIBLE, 0, bar, &window, 0, nullptr);
            if (!header)
                return -1;
            state.header = header->handle;
            return 0;
        }
        case WM_WINDOWPOSCHANGED:
            if (Window* header = Find(state.header))
                header->rect.right = window.rect.right - window.rect.left;
            return 0;
        case WM_NOTIFY: {
            // The header's notifications go on to the list's parent as they are.
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            // The parent's answer is passed back as well, so a parent that refuses a column drag
            // is heard by HeaderProc.
            if (header && header->hwndFrom == state.header && window.parent) {
                return Dispatch(*window.parent, WM_NOTIFY, wParam, lParam);
            }
            return 0;
        }
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_LBUTTONDOWN: {
            ::SetFocus(window.handle);
            int column = -1;
            int row = HitRow(window, state, MousePoint(lParam), column);
            // Control toggles one row and leaves the others alone. In a single-selection list, or
            // off the rows, it acts like a plain click.
            if (row >= 0 && (wParam & MK_CONTROL) && !(window.style & LVS_SINGLESEL)) {
                state.rows[static_cast<size_t>(row)].state ^= LVIS_SELECTED;
                Repainted(window);
            } else {
                SelectOnly(window, state, row);
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            int column = -1;
            POINT pt = MousePoint(lParam);
            int row = HitRow(window, state, pt, column);
            // The click is reported on release, with the cell under the pointer at that moment,
            // which may differ from the row selected on press.
            Click(window, row, column, pt, static_cast<UINT>(wParam));
            return 0;
        }
        case WM_RBUTTONUP:
            return RightButtonUp(window, message, wParam, lParam);
        case WM_MOUSEMOVE: {
            if (wParam & (MK_LBUTTON | MK_RBUTTON))
                return 0;
            int column = -1;
            int row = HitRow(window, state, MousePoint(lParam), column);
            ShowTip(window, row, column);
            return 0;
        }
        case kInputChooseRow: {
            // wParam is unsigned, so this one test also turns away a negative index.
            if (wParam >= state.rows.size())
                return -1;
            ::SetFocus(window.handle);
            auto row = static_cast<int>(wParam);
            SelectOnly(window, state, row);
            // The click is placed inside the row as if made by mouse: with the header, row 3 gets
            // y = 20 + 3 * 16 + 8 = 76.
            POINT pt{2, HeaderHeight(window) + row * kRowHeight + kRowHeight / 2};
            Click(window, row, 0, pt, 0);
            return 0;
        }
        case WM_DESTROY:
            SetShownInfoTip(window.handle, L"");
            return 0;
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

// The header draws the list's columns; its rectangle spans the list.
LRESULT HeaderProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& track = window.State<HeaderState>();
    ListState* list = window.parent ? ListOf(window.parent->handle) : nullptr;
    // Without a list as its parent the header has no columns to work on, and everything goes to
    // the default handling.
    if (!list)
        return DefaultProc(window, message, wParam, lParam);
    switch (message) {
        case WM_LBUTTONDOWN: {
            POINT pt = MousePoint(lParam);
            int edge = -1;
            // The loop runs on after a match, so the last of several edges in reach wins. With
            // widths 50 and 0 both edges lie at 50 and column 1 is taken, which lets a hidden
            // column be pulled open again.
            for (size_t i = 0; i < list->columns.size(); ++i) {
                int right = ColumnLeft(*list, static_cast<int>(i) + 1);
                if (pt.x >= right - kDividerReach && pt.x <= right + kDividerReach)
                    edge = static_cast<int>(i);
            }
            if (edge < 0)
                return 0;
            // The list's parent is asked whether it takes ANSI or wide notifications; the begin
            // code differs between the two, and with no parent the wide one is used.
            Window* target = window.parent->parent;
            bool ansi = target && Dispatch(*target, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(window.parent->handle),
                                           NF_QUERY) == NFR_ANSI;
            HDITEM item{};
            item.mask = HDI_WIDTH;
            item.cxy = list->columns[static_cast<size_t>(edge)].width;
            NMHEADER begin{};
            begin.hdr.code = ansi ? HDN_BEGINTRACKA : HDN_BEGINTRACKW;
            begin.iItem = edge;
            begin.pitem = &item;
            if (NotifyParent(window, begin.hdr))
                return 0;  // the width stays
            // The handler may have destroyed the header, so the drag starts only if it still
            // exists.
            if (!Find(window.handle))
                return 0;
            // Captured mouse moves reach the header even outside its rectangle, so the drag keeps
            // following the pointer.
            track.tracking = edge;
            ::SetCapture(window.handle);
            return 0;
        }
        case WM_MOUSEMOVE:
            // Columns may be deleted during a drag, so the index is checked each time it is used.
            if (track.tracking >= 0 && static_cast<size_t>(track.tracking) < list->columns.size()) {
                int left = ColumnLeft(*list, track.tracking);
                // The width is the distance from the column's left edge: left 50 and x = 130 give
                // 80. Left of the edge it stays 0.
                list->columns[static_cast<size_t>(track.tracking)].width = std::max(0, GET_X_LPARAM(lParam) - left);
                Repainted(*window.parent);
            }
            return 0;
        case WM_LBUTTONUP:
            if (track.tracking >= 0) {
                int column = track.tracking;
                // Cleared before the capture is released and the parent told, so code that runs
                // during either finds the drag already over.
                track.tracking = -1;
                if (::GetCapture() == window.handle)
                    ::ReleaseCapture();
                if (static_cast<size_t>(column) < list->columns.size()) {
                    HDITEM item{};
                    item.mask = HDI_WIDTH;
                    item.cxy = list->columns[static_cast<size_t>(column)].width;
                    NMHEADER end{};
                    end.hdr.code = HDN_ENDTRACKW;
                    end.iItem = column;
                    end.pitem = &item;
                    NotifyParent(window, end.hdr);
                }
            }
            return 0;
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

int ListRows(Window& window) { return static_cast<int>(window.State<ListState>().rows.size()); }

// A list of 2 columns and 3 rows with row 1 selected adds " columns=2 rows=3 sel=1"; each further
// selected row adds its own sel.
void DescribeList(Window& window, std::wstring& line) {
    auto& state = window.State<ListState>();
    line += winapi::FormatW(L" columns=%d rows=%d", static_cast<int>(state.columns.size()),
                            static_cast<int>(state.rows.size()));
    for (size_t i = 0; i < state.rows.size(); ++i) {
        if (state.rows[i].state & LVIS_SELECTED)
            line += winapi::FormatW(L" sel=%d", static_cast<int>(i));
    }
}

// The one global object below registers both classes while static objects are being constructed,
// so no explicit call is needed. Each entry ties a class name to its procedure and to factories
// for its wrapper and its state.
struct Registrar {
    Registrar() {
        RegisterWindowClass(WindowClass{
            L"SysListView32", &ListProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CListCtrl>()); },
            [] { return std::unique_ptr<ControlState>(std::make_unique<ListState>()); }, &ListRows, &DescribeList});
        RegisterWindowClass(WindowClass{
            L"SysHeader32", &HeaderProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CHeaderCtrl>()); },
            [] { return std::unique_ptr<ControlState>(std::make_unique<HeaderState>()); }, nullptr, nullptr});
    }
} g_registrar;

}  // namespace

static ListState* ListStateOf(HWND hWnd) { return ListOf(hWnd); }
// The header owns no columns, so its wrapper goes by way of the parent window to the list's state.
static ListState* HeaderListOf(HWND hWnd) {
    Window* header = Find(hWnd);
    return header && header->parent ? ListOf(header->parent->handle) : nullptr;
}

}  // namespace ui::detail

namespace ui {

// Reads what the last finished paint left, in row order; it does not paint, so PaintWindow has to
// run first after a change.
std::vector<COLORREF> PaintedRowColours(HWND list) {
    detail::ListState* state = detail::ListStateOf(list);
    return state ? state->painted : std::vector<COLORREF>{};
}

}  // namespace ui

using ui::detail::ListState;
using ui::detail::Row;

namespace {

// Null stands for a missing list as well as an index out of range, which lets callers check both
// at once. The pointer lasts only until rows are inserted or removed.
Row* RowOf(ListState* state, int item) {
    return state && item >= 0 && static_cast<size_t>(item) < state->rows.size()
               ? &state->rows[static_cast<size_t>(item)]
               : nullptr;
}

void Repaint(HWND hWnd) {
    if (Window* window = Find(hWnd))
        Repainted(*window);
}

}  // namespace

// ---- CHeaderCtrl ------------------------------------------------------------------------------
int CHeaderCtrl::GetItemCount() const {
    ListState* state = ui::detail::HeaderListOf(m_hWnd);
    return state ? static_cast<int>(state->columns.size()) : -1;
}

BOOL CHeaderCtrl::GetItem(int nPos, HDITEM* pHeaderItem) const {
    ListState* state = ui::detail::HeaderListOf(m_hWnd);
    if (!state || !pHeaderItem || nPos < 0 || static_cast<size_t>(nPos) >= state->columns.size())
        return FALSE;
    if (pHeaderItem->mask & HDI_WIDTH)
        pHeaderItem->cxy = state->columns[static_cast<size_t>(nPos)].width;
    return TRUE;
}

BOOL CHeaderCtrl::GetItemRect(int nIndex, LPRECT lpRect) const {
    ListState* state = ui::detail::HeaderListOf(m_hWnd);
    if (!state || !lpRect || nIndex < 0 || static_cast<size_t>(nIndex) >= state->columns.size())
        return FALSE;
    int left = ui::detail::ColumnLeft(*state, nIndex);
    *lpRect = RECT{left, 0, left + state->columns[static_cast<size_t>(nIndex)].width, ui::detail::kHeaderHeight};
    return TRUE;
}

// ---- CListCtrl --------------------------------------------------------------------------------
BOOL CListCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(L"SysListView32", L"", dwStyle, rect, pParentWnd, nID);
}

DWORD CListCtrl::GetExtendedStyle() const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    return state ? state->extended : 0;
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state)
        return 0;
    DWORD previous = state->extended;
    state->extended = dwNewStyle;
    Repaint(m_hWnd);
    return previous;
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    return state ? static_cast<CHeaderCtrl*>(CWnd::FromHandle(state->header)) : nullptr;
}

// Fields whose mask bit is off keep their defaults: left-aligned, width 0, no text. The index is
// cut back to the number of columns, so inserting at 9 into 2 columns appends and returns 2.
int CListCtrl::InsertColumn(int nCol, const LVCOLUMN* pColumn) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state || !pColumn || nCol < 0)
        return -1;
    ui::detail::Column column;
    if (pColumn->mask & LVCF_FMT)
        column.format = pColumn->fmt;
    if (pColumn->mask & LVCF_WIDTH)
        column.width = std::max(pColumn->cx, 0);
    if ((pColumn->mask & LVCF_TEXT) && pColumn->pszText)
        column.text = pColumn->pszText;
    auto at = std::min(static_cast<size_t>(nCol), state->columns.size());
    state->columns.insert(state->columns.begin() + static_cast<std::ptrdiff_t>(at), std::move(column));
    // Existing texts move along with their columns: inserting at 1 turns the texts a, b into a,
    // empty, b.
    for (Row& row : state->rows) {
        if (row.texts.size() >= at)
            row.texts.insert(row.texts.begin() + static_cast<std::ptrdiff_t>(at), L"");
    }
    Repaint(m_hWnd);
    return static_cast<int>(at);
}

int CListCtrl::InsertColumn(int nCol, LPCTSTR lpszColumnHeading, int nFormat, int nWidth, int) {
    LVCOLUMN column{};
    column.mask = LVCF_FMT | LVCF_TEXT | (nWidth >= 0 ? LVCF_WIDTH : 0);
    column.fmt = nFormat;
    column.cx = nWidth;
    column.pszText = const_cast<LPWSTR>(lpszColumnHeading);
    return InsertColumn(nCol, &column);
}

BOOL CListCtrl::SetColumn(int nCol, const LVCOLUMN* pColumn) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state || !pColumn || nCol < 0 || static_cast<size_t>(nCol) >= state->columns.size())
        return FALSE;
    ui::detail::Column& column = state->columns[static_cast<size_t>(nCol)];
    if (pColumn->mask & LVCF_FMT)
        column.format = pColumn->fmt;
    if (pColumn->mask & LVCF_WIDTH)
        column.width = std::max(pColumn->cx, 0);
    if (pColumn->mask & LVCF_TEXT)
        column.text = pColumn->pszText ? pColumn->pszText : L"";
    Repaint(m_hWnd);
    return TRUE;
}

BOOL CListCtrl::GetColumn(int nCol, LVCOLUMN* pColumn) const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state || !pColumn || nCol < 0 || static_cast<size_t>(nCol) >= state->columns.size())
        return FALSE;
    const ui::detail::Column& column = state->columns[static_cast<size_t>(nCol)];
    if (pColumn->mask & LVCF_FMT)
        pColumn->fmt = column.format;
    if (pColumn->mask & LVCF_WIDTH)
        pColumn->cx = column.width;
    if ((pColumn->mask & LVCF_TEXT) && pColumn->pszText && pColumn->cchTextMax > 0) {
        // One place is kept for the terminator: a buffer of 4 gets "Sta" from "Status".
        size_t n = std::min(column.text.size(), static_cast<size_t>(pColumn->cchTextMax - 1));
        column.text.copy(pColumn->pszText, n);
        pColumn->pszText[n] = L'\0';
    }
    return TRUE;
}

int CListCtrl::GetColumnWidth(int nCol) const {
    LVCOLUMN column{};
    column.mask = LVCF_WIDTH;
    return GetColumn(nCol, &column) ? column.cx : 0;
}

BOOL CListCtrl::SetColumnWidth(int nCol, int cx) {
    LVCOLUMN column{};
    column.mask = LVCF_WIDTH;
    column.cx = cx;
    return SetColumn(nCol, &column);
}

BOOL CListCtrl::DeleteColumn(int nCol) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state || nCol < 0 || static_cast<size_t>(nCol) >= state->columns.size())
        return FALSE;
    state->columns.erase(state->columns.begin() + nCol);
    // The matching text goes from each row, so the texts to its right stay under their own
    // columns.
    for (Row& row : state->rows) {
        if (static_cast<size_t>(nCol) < row.texts.size())
            row.texts.erase(row.texts.begin() + nCol);
    }
    Repaint(m_hWnd);
    return TRUE;
}

int CListCtrl::InsertItem(const LVITEM* pItem) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state || !pItem || pItem->iItem < 0 || pItem->iSubItem != 0)
        return -1;
    Row row;
    // A row gets at least one text even with no columns, so its own label has a place.
    row.texts.assign(std::max<size_t>(state->columns.size(), 1), L"");
    if ((pItem->mask & LVIF_TEXT) && pItem->pszText)
        row.texts[0] = pItem->pszText;
    if (pItem->mask & LVIF_PARAM)
        row.data = static_cast<DWORD_PTR>(pItem->lParam);
    if (pItem->mask & LVIF_STATE)
        row.state = pItem->state & pItem->stateMask;
    auto at = std::min(static_cast<size_t>(pItem->iItem), state->rows.size());
    state->rows.insert(state->rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    Repaint(m_hWnd);
    // The row may have landed before the index asked for, so callers need this value for later
    // calls.
    return static_cast<int>(at);
}

int CListCtrl::InsertItem(int nItem, LPCTSTR lpszItem) {
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    return InsertItem(&item);
}

BOOL CListCtrl::DeleteItem(int nItem) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!RowOf(state, nItem))
        return FALSE;
    state->rows.erase(state->rows.begin() + nItem);
    Repaint(m_hWnd);
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state)
        return FALSE;
    state->rows.clear();
    // The tip's row no longer exists; -1 makes the next hover over a row count as a new cell.
    state->tipRow = -1;
    Repaint(m_hWnd);
    return TRUE;
}

int CListCtrl::GetItemCount() const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    return state ? static_cast<int>(state->rows.size()) : 0;
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCTSTR lpszText) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    Row* row = RowOf(state, nItem);
    if (!row || nSubItem < 0 || static_cast<size_t>(nSubItem) >= std::max<size_t>(state->columns.size(), 1)) {
        return FALSE;
    }
    // Deleting the last column leaves a row with no texts, so the cell has to be made before it is
    // written.
    if (row->texts.size() <= static_cast<size_t>(nSubItem))
        row->texts.resize(static_cast<size_t>(nSubItem) + 1);
    row->texts[static_cast<size_t>(nSubItem)] = lpszText ? lpszText : L"";
    Repaint(m_hWnd);
    return TRUE;
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    Row* row = RowOf(ui::detail::ListStateOf(m_hWnd), nItem);
    if (!row || nSubItem < 0 || static_cast<size_t>(nSubItem) >= row->texts.size())
        return CString();
    return CString(row->texts[static_cast<size_t>(nSubItem)]);
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    Row* row = RowOf(ui::detail::ListStateOf(m_hWnd), nItem);
    return row ? row->data : 0;
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
    Row* row = RowOf(ui::detail::ListStateOf(m_hWnd), nItem);
    if (!row)
        return FALSE;
    row->data = dwData;
    return TRUE;
}

UINT CListCtrl::GetItemState(int nItem, UINT nMask) const {
    Row* row = RowOf(ui::detail::ListStateOf(m_hWnd), nItem);
    return row ? row->state & nMask : 0;
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    // Needs no null check of its own: a state is found only through an existing window.
    Window* window = Find(m_hWnd);
    if (!state)
        return FALSE;
    // Item -1 is every row.
    if (nItem == -1) {
        for (Row& row : state->rows)
            row.state = (row.state & ~nMask) | (nState & nMask);
    } else {
        Row* row = RowOf(state, nItem);
        if (!row)
            return FALSE;
        // In a single-selection list the other rows give up their selection first; a call that
        // only clears bits skips this.
        if ((nState & nMask & LVIS_SELECTED) && (window->style & LVS_SINGLESEL)) {
            for (Row& other : state->rows)
                other.state &= ~LVIS_SELECTED;
        }
        // Bits outside the mask keep their value: setting LVIS_SELECTED with that same mask leaves
        // LVIS_FOCUSED as it was.
        row->state = (row->state & ~nMask) | (nState & nMask);
    }
    Repainted(*window);
    return TRUE;
}

UINT CListCtrl::GetSelectedCount() const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state)
        return 0;
    return static_cast<UINT>(std::count_if(state->rows.begin(), state->rows.end(),
                                           [](const Row& row) { return (row.state & LVIS_SELECTED) != 0; }));
}

// A position is the selected row's index plus one.
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    if (!state)
        return nullptr;
    for (size_t i = 0; i < state->rows.size(); ++i) {
        // Adding one keeps row 0 apart from null, which means no selection.
        if (state->rows[i].state & LVIS_SELECTED)
            return reinterpret_cast<POSITION>(i + 1);
    }
    return nullptr;
}

// Returns the row that pos stands for and moves pos on to the next selected one. With rows 2 and 5
// selected, pos starts at 3; the first call returns 2 and sets 6, the second returns 5 and sets
// null. Removing rows in mid-walk shifts what a position refers to.
int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
    auto current = reinterpret_cast<size_t>(pos);
    if (current == 0)
        return -1;
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    pos = nullptr;
    if (state) {
        for (size_t i = current; i < state->rows.size(); ++i) {
            if (state->rows[i].state & LVIS_SELECTED) {
                pos = reinterpret_cast<POSITION>(i + 1);
                break;
            }
        }
    }
    return static_cast<int>(current - 1);
}

BOOL CListCtrl::GetSubItemRect(int iItem, int iSubItem, int nArea, CRect& ref) const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    Window* window = Find(m_hWnd);
    // RowOf also fails on a null state, so past this test both pointers are set.
    if (!RowOf(state, iItem) || iSubItem < 0 || static_cast<size_t>(iSubItem) >= state->columns.size())
        return FALSE;
    int top = ui::detail::HeaderHeight(*window) + iItem * ui::detail::kRowHeight;
    int left = ui::detail::ColumnLeft(*state, iSubItem);
    int right = left + state->columns[static_cast<size_t>(iSubItem)].width;
    // Sub-item 0's bounds are the whole row.
    if (iSubItem == 0 && nArea == LVIR_BOUNDS)
        right = ui::detail::ColumnLeft(*state, static_cast<int>(state->columns.size()));
    ref = CRect(left, top, right, top + ui::detail::kRowHeight);
    return TRUE;
}

BOOL CListCtrl::GetItemRect(int nItem, LPRECT lpRect, UINT) const {
    CRect rect;
    // Sub-item 0's bounds cover the whole row, so this fails in a list with no columns.
    if (!lpRect || !GetSubItemRect(nItem, 0, LVIR_BOUNDS, rect))
        return FALSE;
    *lpRect = rect;
    return TRUE;
}

int CListCtrl::SubItemHitTest(POINT pt, int* pSubItem) const {
    ListState* state = ui::detail::ListStateOf(m_hWnd);
    Window* window = Find(m_hWnd);
    int column = -1;
    int row = state ? ui::detail::HitRow(*window, *state, pt, column) : -1;
    // On a miss -1 is written here, and the result is -1 too.
    if (pSubItem)
        *pSubItem = column;
    return row;
}
