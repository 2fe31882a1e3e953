/*
 * Holds the items of a tree control, answers the mouse, and shows tips for its labels. The
 * wrapper's calls and TreeProc work on one TreeState per window, which owns the nodes; an item
 * handle is a node's address and is looked up there before it is used. Select and ExpandNode ask
 * the parent first, then check that window and node still exist, since the handler may have
 * deleted either, and report the change at the end. Row positions come from the list of visible
 * rows, which is built anew for each question. The tips of all controls live in one table outside
 * the trees, guarded by a mutex.
 */
#include "platform/ui/TreeCtrl.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/Font.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/internal/Controls.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"

using ui::detail::Find;
using ui::detail::Repainted;
using ui::detail::Window;

IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)

namespace ui::detail {
namespace {

constexpr int kRowHeight = 16;
constexpr int kIndent = 19;

// A node points to its parent and children without owning them; the map in TreeState is the sole
// owner. The same node therefore has to be listed in two places, the map and the child list of its
// parent or the roots, and insert and Remove keep both in step.
struct Node {
    std::wstring text;
    DWORD_PTR data = 0;
    UINT state = 0;
    int image = 0;
    int selectedImage = 0;
    Node* parent = nullptr;
    std::vector<Node*> children;
};

struct TreeState : ControlState {
    std::map<uintptr_t, std::unique_ptr<Node>> nodes;  // by handle: the node's address
    std::vector<Node*> roots;
    Node* selected = nullptr;
    // The image lists are borrowed: the tree stores the pointers and does not free them, so a list
    // must outlive its use here or be replaced through SetImageList.
    CImageList* normalImages = nullptr;
    CImageList* stateImages = nullptr;
    // The item whose tip was last asked for. It is kept so that mouse moves over the same item do
    // not ask the parent again.
    Node* tipItem = nullptr;
};

HTREEITEM HandleOf(const Node* node) { return node ? reinterpret_cast<HTREEITEM>(const_cast<Node*>(node)) : nullptr; }

// Searches by address and does not follow the handle, so one whose item has been deleted gives
// null instead of a read of freed memory. TVI_ROOT is not a node and gives null as well.
Node* NodeOf(TreeState& state, HTREEITEM item) {
    auto it = state.nodes.find(reinterpret_cast<uintptr_t>(item));
    return it == state.nodes.end() ? nullptr : it->second.get();
}

// The list that holds the node itself, which for a top-level node is the list of roots.
std::vector<Node*>& Siblings(TreeState& state, Node* node) {
    return node->parent ? node->parent->children : state.roots;
}

// Rows the user sees: children of collapsed items are hidden.
void VisibleRows(const std::vector<Node*>& level, std::vector<Node*>& rows) {
    // A parent comes before its children, so the position in the result is the row number, and the
    // row number times kRowHeight is the top of the row.
    for (Node* node : level) {
        rows.push_back(node);
        if (node->state & TVIS_EXPANDED)
            VisibleRows(node->children, rows);
    }
}

std::vector<Node*> VisibleRows(TreeState& state) {
    std::vector<Node*> rows;
    VisibleRows(state.roots, rows);
    return rows;
}

// 0 for a top-level node, 1 for its children, and so on.
int Depth(const Node* node) {
    int depth = 0;
    for (const Node* p = node->parent; p; p = p->parent)
        ++depth;
    return depth;
}

int ImageWidth(CImageList* list) {
    SIZE size{0, 0};
    // A list that cannot describe its first image counts as 16 pixels wide, and no list at all as
    // 0.
    return list && list->GetImageInfo(0, &size) ? size.cx : (list ? 16 : 0);
}

// Horizontal parts of a row: indent end, state image end, image end, label end.
struct RowParts {
    int indentEnd;
    int stateEnd;
    int imageEnd;
    int labelEnd;
};

// Lays a row out from left to right, each part starting where the one before ends. At depth 1 with
// TVS_LINESATROOT the indent ends at 2 * 19 = 38. Without a state image that part is empty and
// also ends at 38; 16-pixel images then end at 54, and a text 40 pixels wide gives a label end of
// 98. HitTest, ShowTip and GetItemRect share these numbers, so they agree on where a label is.
RowParts Parts(Window& window, TreeState& state, const Node* node) {
    RowParts parts{};
    int levels = Depth(node) + ((window.style & TVS_LINESATROOT) ? 1 : 0);
    parts.indentEnd = levels * kIndent;
    // Bits 12 to 15 of the state hold the number of the state image, counted from 1; 0 means that
    // the item has none and takes no room for it.
    bool hasStateImage = state.stateImages && ((node->state & TVIS_STATEIMAGEMASK) >> 12) != 0;
    parts.stateEnd = parts.indentEnd + (hasStateImage ? ImageWidth(state.stateImages) : 0);
    parts.imageEnd = parts.stateEnd + (state.normalImages ? ImageWidth(state.normalImages) : 0);
    parts.labelEnd = parts.imageEnd + ui::MeasureText(window.font, node->text).cx + 4;
    return parts;
}

// Returns the node of the row under the point and says in flags which part was hit. Outside the
// window there is no node, and the flags may combine, such as above and to the left. Inside it
// exactly one flag is set.
Node* HitTest(Window& window, TreeState& state, POINT pt, UINT& flags) {
    LONG width = window.rect.right - window.rect.left;
    LONG height = window.rect.bottom - window.rect.top;
    flags = 0;
    if (pt.y < 0)
        flags |= TVHT_ABOVE;
    if (pt.y >= height)
        flags |= TVHT_BELOW;
    if (pt.x < 0)
        flags |= TVHT_TOLEFT;
    if (pt.x >= width)
        flags |= TVHT_TORIGHT;
    if (flags)
        return nullptr;
    std::vector<Node*> rows = VisibleRows(state);
    // Negative y has been turned away above, so the division and the cast are sound: y = 35 gives
    // row 2.
    auto row = static_cast<size_t>(pt.y / kRowHeight);
    if (row >= rows.size()) {
        flags = TVHT_NOWHERE;
        return nullptr;
    }
    Node* node = rows[row];
    RowParts parts = Parts(window, state, node);
    if (pt.x < parts.indentEnd) {
        // The button takes the last indent step before the item: with an indent end of 38 it
        // covers x from 19 to 37. A top-level item without TVS_LINESATROOT has no indent and so no
        // place for a button.
        bool button = (window.style & TVS_HASBUTTONS) && !node->children.empty() && pt.x >= parts.indentEnd - kIndent;
        flags = button ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
    } else if (pt.x < parts.stateEnd) {
        flags = TVHT_ONITEMSTATEICON;
    } else if (pt.x < parts.imageEnd) {
        flags = TVHT_ONITEMICON;
    } else if (pt.x < parts.labelEnd) {
        flags = TVHT_ONITEMLABEL;
    } else {
        // Right of the label the node is still returned, but this flag is not part of TVHT_ONITEM,
        // so the mouse handling does not treat it as a hit on the item.
        flags = TVHT_ONITEMRIGHT;
    }
    return node;
}

// Fills the item for a notification. A null node, as when nothing was selected, gives a null
// handle and zero state and data.
TVITEM Describe(const Node* node) {
    TVITEM item{};
    item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    item.hItem = HandleOf(node);
    if (node) {
        item.state = node->state;
        item.stateMask = 0xFFFF;
        item.lParam = static_cast<LPARAM>(node->data);
    }
    return item;
}

// Makes the node the selection, or clears it for null. Selecting what is already selected succeeds
// without any notification. FALSE means that the parent refused, or that its handler removed the
// window or the node.
BOOL Select(Window& window, Node* node, UINT action) {
    auto& state = window.State<TreeState>();
    if (state.selected == node)
        return TRUE;
    NMTREEVIEW change{};
    change.hdr.code = TVN_SELCHANGING;
    change.action = action;
    change.itemOld = Describe(state.selected);
    change.itemNew = Describe(node);
    if (NotifyParent(window, change.hdr))
        return FALSE;
    // The parent's handler may have changed the tree.
    if (!Find(window.handle))
        return FALSE;
    // The handler may have deleted this node. NodeOf only compares its address, so the pointer is
    // not followed before the map has confirmed it.
    if (node && !NodeOf(state, HandleOf(node)))
        return FALSE;
    // Read again after the notification, because Remove resets the selection when the handler
    // deletes the old item. The second notification then reports no old item.
    Node* old = state.selected && NodeOf(state, HandleOf(state.selected)) ? state.selected : nullptr;
    if (old)
        old->state &= ~TVIS_SELECTED;
    state.selected = node;
    if (node) {
        node->state |= TVIS_SELECTED;
        // Opens all ancestors so that the selected row is visible. No expanding notifications are
        // sent for them.
        for (Node* p = node->parent; p; p = p->parent)
            p->state |= TVIS_EXPANDED;
    }
    Repainted(window);
    change.hdr.code = TVN_SELCHANGED;
    change.itemOld = Describe(old);
    change.itemNew = Describe(node);
    // The nodes are not touched after this call, as the handler may delete them.
    NotifyParent(window, change.hdr);
    return TRUE;
}

// Expands, collapses or toggles a node by the same pattern as Select: ask, check again, change,
// report. A node without children gives FALSE. A node already in the wanted state gives TRUE, and
// the parent hears nothing.
BOOL ExpandNode(Window& window, Node* node, UINT code) {
    if (!node || node->children.empty())
        return FALSE;
    bool expanded = (node->state & TVIS_EXPANDED) != 0;
    bool expand = code == TVE_EXPAND || (code == TVE_TOGGLE && !expanded);
    // Codes are compared whole, so one combined with further flags is refused.
    if (code != TVE_EXPAND && code != TVE_COLLAPSE && code != TVE_TOGGLE)
        return FALSE;
    if (expand == expanded)
        return TRUE;
    NMTREEVIEW change{};
    change.hdr.code = TVN_ITEMEXPANDING;
    // A toggle is already resolved here, so the parent is told either expand or collapse.
    change.action = expand ? TVE_EXPAND : TVE_COLLAPSE;
    change.itemNew = Describe(node);
    if (NotifyParent(window, change.hdr))
        return FALSE;
    auto& state = window.State<TreeState>();
    // Window and node are looked up again before the state is written, since the handler may have
    // deleted them.
    if (!Find(window.handle) || !NodeOf(state, HandleOf(node)))
        return FALSE;
    if (expand)
        node->state |= TVIS_EXPANDED;
    else
        node->state &= ~TVIS_EXPANDED;
    Repainted(window);
    change.hdr.code = TVN_ITEMEXPANDED;
    change.itemNew = Describe(node);
    NotifyParent(window, change.hdr);
    return TRUE;
}

// Deletes a node with everything below it, the children first. Each recursive call erases the
// child from node->children, so the loop runs over a copy.
void Remove(TreeState& state, Node* node) {
    for (Node* child : std::vector<Node*>(node->children))
        Remove(state, child);
    // Selection and tip must not keep the address of a freed node: a later node could be allocated
    // there and be taken for the old one.
    if (state.selected == node)
        state.selected = nullptr;
    if (state.tipItem == node)
        state.tipItem = nullptr;
    auto& siblings = Siblings(state, node);
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
    // Frees the node, so it comes last: Siblings above still reads its parent.
    state.nodes.erase(reinterpret_cast<uintptr_t>(node));
}

// Moves the tip to the given node, or takes it down for null. The node has to be in a visible row,
// because its position there gives the label's rectangle; the mouse handling passes the result of
// HitTest, which meets this.
void ShowTip(Window& window, Node* node) {
    auto& state = window.State<TreeState>();
    if (node == state.tipItem)
        return;
    state.tipItem = node;
    if (!node) {
        SetShownInfoTip(window.handle, L"");
        return;
    }
    std::vector<Node*> rows = VisibleRows(state);
    const auto row = static_cast<LONG>(std::find(rows.begin(), rows.end(), node) - rows.begin());
    const RowParts parts = Parts(window, state, node);
    // The label in the tree's own coordinates: row 2 spans 32 to 48.
    const RECT label{parts.imageEnd, row * kRowHeight, parts.labelEnd, (row + 1) * kRowHeight};
    // A label the tree's width cuts is read whole in its tip.
    const bool cut = !(window.style & TVS_NOTOOLTIPS) && label.right > window.rect.right - window.rect.left;
    const std::wstring whole = cut ? node->text : std::wstring();
    // Without TVS_INFOTIP the parent is not asked. The tip is the full text of a cut label, or
    // empty, which takes down an earlier tip.
    if (!(window.style & TVS_INFOTIP)) {
        SetShownInfoTip(window.handle, whole, label);
        return;
    }
    // Starts out all null, so a parent that writes nothing leaves an empty text and the cut
    // label's full text is used in its place.
    std::vector<wchar_t> buffer(kInfoTipSize, L'\0');
    NMTVGETINFOTIP tip{};
    tip.hdr.code = TVN_GETINFOTIP;
    tip.pszText = buffer.data();
    tip.cchTextMax = kInfoTipSize;
    tip.hItem = HandleOf(node);
    tip.lParam = static_cast<LPARAM>(node->data);
    RequestInfoTip(window, tip.hdr, buffer.data(), label, whole);
}

LRESULT TreeProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = window.State<TreeState>();
    // Runs before the message is handled, so the tip is gone before a handler can change or delete
    // items.
    if (EndsTip(message))
        ShowTip(window, nullptr);
    switch (message) {
        case WM_LBUTTONDOWN: {
            ::SetFocus(window.handle);
            UINT flags = 0;
            Node* node = HitTest(window, state, MousePoint(lParam), flags);
            // Presses on the indent, right of the label or below the last row only set the focus.
            if (node && (flags & TVHT_ONITEMBUTTON))
                ExpandNode(window, node, TVE_TOGGLE);
            else if (node && (flags & TVHT_ONITEM))
                Select(window, node, TVC_BYMOUSE);
            return 0;
        }
        case WM_LBUTTONUP: {
            NMHDR header{nullptr, 0, NM_CLICK};
            NotifyParent(window, header);
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            UINT flags = 0;
            Node* node = HitTest(window, state, MousePoint(lParam), flags);
            NMHDR header{nullptr, 0, NM_DBLCLK};
            if (NotifyParent(window, header))
                return 0;
            // The hit test was made before the parent's handler ran, so the node is checked again.
            // The button is not part of TVHT_ONITEM, so a double click there does not toggle the
            // node here.
            if (Find(window.handle) && node && NodeOf(state, HandleOf(node)) && (flags & TVHT_ONITEM)) {
                ExpandNode(window, node, TVE_TOGGLE);
            }
            return 0;
        }
        case WM_RBUTTONUP:
            return RightButtonUp(window, message, wParam, lParam);
        case WM_MOUSEMOVE: {
            // While a button is held the tip stays as it is.
            if (wParam & (MK_LBUTTON | MK_RBUTTON))
                return 0;
            UINT flags = 0;
            Node* node = HitTest(window, state, MousePoint(lParam), flags);
            ShowTip(window, (flags & TVHT_ONITEM) ? node : nullptr);
            return 0;
        }
        case kInputChooseRow: {
            // wParam is a row number among the visible rows, not an item handle. The answer is 0
            // when the row ends up selected and -1 when it does not exist or the selection was
            // refused.
            std::vector<Node*> rows = VisibleRows(state);
            if (wParam >= rows.size())
                return -1;
            ::SetFocus(window.handle);
            return Select(window, rows[wParam], TVC_BYMOUSE) ? 0 : -1;
        }
        case WM_DESTROY:
            // The tip table outlives the window and is keyed by its handle, so the entry has to go
            // with it. The table is cleared directly because ShowTip does nothing when tipItem is
            // already null.
            SetShownInfoTip(window.handle, L"");
            return 0;
        default:
            return DefaultProc(window, message, wParam, lParam);
    }
}

int TreeRows(Window& window) { return static_cast<int>(VisibleRows(window.State<TreeState>()).size()); }

void DescribeTree(Window& window, std::wstring& line) {
    auto& state = window.State<TreeState>();
    // Items counts all nodes, rows only those not hidden in a collapsed branch.
    line += winapi::FormatW(L" items=%d rows=%d", static_cast<int>(state.nodes.size()), TreeRows(window));
    if (state.selected)
        line += L" sel=\"" + state.selected->text + L"\"";
}

// The global object below registers the class during static initialisation. Its state factory has
// to make a TreeState, the type TreeProc, TreeRows and DescribeTree read.
struct Registrar {
    Registrar() {
        RegisterWindowClass(WindowClass{
            L"SysTreeView32", &TreeProc, [] { return std::unique_ptr<CWnd>(std::make_unique<CTreeCtrl>()); },
            [] { return std::unique_ptr<ControlState>(std::make_unique<TreeState>()); }, &TreeRows, &DescribeTree});
    }
} g_registrar;

struct ShownTip {
    std::wstring text;
    RECT item{};
};

// Lets a tip with the same text over another item count as a change.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Holds an entry only for controls that show a tip; an empty text is stored as no entry. Access to
// tips needs the mutex.
struct TipTable {
    std::mutex mutex;
    std::map<HWND, ShownTip> tips;
};

// Created on first use, so it does not depend on the order in which static objects are
// initialised.
TipTable& Tips() {
    static TipTable table;
    return table;
}

}  // namespace

LRESULT RightButtonUp(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    NMHDR header{nullptr, 0, NM_RCLICK};
    if (NotifyParent(window, header))
        return 0;
    // The default handling follows only if the parent did not claim the click and its handler left
    // the window alive.
    return Find(window.handle) ? DefaultProc(window, message, wParam, lParam) : 0;
}

// The buffer must hold kInfoTipSize characters. Text written by the parent wins; otherwise whole
// is shown, and if that is empty too, the tip is taken down.
void RequestInfoTip(Window& window, NMHDR& request, wchar_t* buffer, RECT item, const std::wstring& whole) {
    // Copied first, because the handler may destroy the window and the handle is needed to find
    // that out.
    HWND handle = window.handle;
    NotifyParent(window, request);
    // Ends the text even if the handler filled the buffer to its last character.
    buffer[kInfoTipSize - 1] = L'\0';
    if (Find(handle))
        SetShownInfoTip(handle, buffer[0] ? std::wstring(buffer) : whole, item);
}

void SetShownInfoTip(HWND control, std::wstring text, RECT item) {
    {
        TipTable& table = Tips();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto found = table.tips.find(control);
        // Nothing to do when no tip is to be cleared, or when the same text is already shown over
        // the same rectangle. Past this check an empty text means that found is a real entry,
        // which the erase below relies on.
        if (text.empty()
                ? found == table.tips.end()
                : found != table.tips.end() && found->second.text == text && SameRect(found->second.item, item)) {
            return;
        }
        if (text.empty())
            table.tips.erase(found);
        else
            table.tips[control] = ShownTip{std::move(text), item};
    }
    // A front end shows the tip over the control: tell it outside the lock.
    if (Window* window = Find(control))
        Notify(*window, ui::WindowChange::State);
}

// The tree's record for the wrapper's calls; null for a window that is not a live tree.
static TreeState* TreeOf(HWND hWnd) {
    Window* window = Find(hWnd);
    // The state may be read as a TreeState only if the window's class uses TreeProc; other
    // controls keep their own type there.
    return window && window->cls->proc == &TreeProc ? &window->State<TreeState>() : nullptr;
}

}  // namespace ui::detail

namespace ui {

// The text is copied while the lock is held, so the caller's string does not depend on later
// changes to the table.
std::wstring ShownInfoTip(HWND control) {
    auto& table = detail::Tips();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.tips.find(control);
    return it == table.tips.end() ? std::wstring() : it->second.text;
}

RECT ShownInfoTipItem(HWND control) {
    auto& table = detail::Tips();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.tips.find(control);
    return it == table.tips.end() ? RECT{} : it->second.item;
}

}  // namespace ui

using ui::detail::Node;
using ui::detail::TreeOf;
using ui::detail::TreeState;

BOOL CTreeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(L"SysTreeView32", L"", dwStyle, rect, pParentWnd, nID);
}

CImageList* CTreeCtrl::SetImageList(CImageList* pImageList, int nImageListType) {
    TreeState* state = TreeOf(m_hWnd);
    if (!state)
        return nullptr;
    // Any type other than TVSIL_STATE means the normal list. The previous list is handed back, and
    // it stays the caller's to free.
    CImageList*& slot = nImageListType == TVSIL_STATE ? state->stateImages : state->normalImages;
    CImageList* previous = slot;
    slot = pImageList;
    return previous;
}

CImageList* CTreeCtrl::GetImageList(int nImageListType) const {
    TreeState* state = TreeOf(m_hWnd);
    if (!state)
        return nullptr;
    return nImageListType == TVSIL_STATE ? state->stateImages : state->normalImages;
}

// Adds a node below a parent, where null and TVI_ROOT both mean the top level. An unknown parent,
// or an hInsertAfter that is not on that level, gives null before anything has changed.
HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* lpInsertStruct) {
    TreeState* state = TreeOf(m_hWnd);
    if (!state || !lpInsertStruct)
        return nullptr;
    Node* parent = nullptr;
    if (lpInsertStruct->hParent && lpInsertStruct->hParent != TVI_ROOT) {
        parent = ui::detail::NodeOf(*state, lpInsertStruct->hParent);
        if (!parent)
            return nullptr;
    }
    std::vector<Node*>& level = parent ? parent->children : state->roots;
    size_t at = level.size();
    HTREEITEM after = lpInsertStruct->hInsertAfter;
    if (after == TVI_FIRST) {
        at = 0;
    } else if (after == TVI_SORT) {
        std::wstring text = lpInsertStruct->item.pszText ? lpInsertStruct->item.pszText : L"";
        at = 0;
        // Compares by code unit, so capitals sort before small letters, and expects the level to
        // be sorted already. A new text goes after equal ones: "b" into "a", "b", "c" lands at
        // index 2.
        while (at < level.size() && level[at]->text <= text)
            ++at;
    } else if (after && after != TVI_LAST) {
        // The handle is only compared with the level's pointers, not followed, so a stale one is
        // refused. A null handle appends, like TVI_LAST.
        auto it = std::find(level.begin(), level.end(), reinterpret_cast<Node*>(after));
        if (it == level.end())
            return nullptr;
        at = static_cast<size_t>(it - level.begin()) + 1;
    }
    const TVITEM& item = lpInsertStruct->item;
    auto node = std::make_unique<Node>();
    if ((item.mask & TVIF_TEXT) && item.pszText)
        node->text = item.pszText;
    if (item.mask & TVIF_PARAM)
        node->data = static_cast<DWORD_PTR>(item.lParam);
    if (item.mask & TVIF_IMAGE)
        node->image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE)
        node->selectedImage = item.iSelectedImage;
    // Selection and focus belong to the tree; an insert sets only the rest.
    if (item.mask & TVIF_STATE)
        node->state = item.state & item.stateMask & ~TVIS_SELECTED;
    node->parent = parent;
    // Taken before the move empties node. The map then owns the node, and the level and the
    // returned handle refer to its address, which stays the same until Remove.
    Node* raw = node.get();
    state->nodes.emplace(reinterpret_cast<uintptr_t>(raw), std::move(node));
    level.insert(level.begin() + static_cast<std::ptrdiff_t>(at), raw);
    if (Window* window = Find(m_hWnd))
        Repainted(*window);
    return ui::detail::HandleOf(raw);
}

// Packs the arguments for the overload above, where nMask decides which of them count. The text is
// copied into the node, so the caller's string need not outlive the call.
HTREEITEM CTreeCtrl::InsertItem(UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                                UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    TVINSERTSTRUCT insert{};
    insert.hParent = hParent;
    insert.hInsertAfter = hInsertAfter;
    insert.item.mask = nMask;
    insert.item.pszText = const_cast<LPWSTR>(lpszItem);
    insert.item.iImage = nImage;
    insert.item.iSelectedImage = nSelectedImage;
    insert.item.state = nState;
    insert.item.stateMask = nStateMask;
    insert.item.lParam = lParam;
    return InsertItem(&insert);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM hItem) {
    TreeState* state = TreeOf(m_hWnd);
    if (!state)
        return FALSE;
    // Null means the whole tree, just like TVI_ROOT, so a caller has to check the result of a
    // lookup before passing it on.
    if (hItem == TVI_ROOT || hItem == nullptr)
        return DeleteAllItems();
    Node* node = ui::detail::NodeOf(*state, hItem);
    if (!node)
        return FALSE;
    ui::detail::Remove(*state, node);
    if (Window* window = Find(m_hWnd))
        Repainted(*window);
    return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
    TreeState* state = TreeOf(m_hWnd);
    if (!state)
        return FALSE;
    // Works on a copy because Remove erases each root from state->roots.
    for (Node* root : std::vector<Node*>(state->roots))
        ui::detail::Remove(*state, root);
    return TRUE;
}

UINT CTreeCtrl::GetCount() const {
    TreeState* state = TreeOf(m_hWnd);
    // Counts items in collapsed branches too.
    return state ? static_cast<UINT>(state->nodes.size()) : 0;
}

UINT CTreeCtrl::GetItemState(HTREEITEM hItem, UINT nStateMask) const {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    // An unknown handle gives 0, the same as an item with none of the asked bits set.
    return node ? node->state & nStateMask : 0;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask) {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    if (!node)
        return FALSE;
    // Bits outside the mask survive: state 0x0020 with nState 0x1000 and mask 0xF000 becomes
    // 0x1020. This writes the bits alone, without notifications and without moving
    // state->selected; a selection goes through SelectItem.
    node->state = (node->state & ~nStateMask) | (nState & nStateMask);
    if (Window* window = Find(m_hWnd))
        Repainted(*window);
    return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    return node ? node->data : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    if (!node)
        return FALSE;
    node->data = dwData;
    return TRUE;
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    return node ? CString(node->text) : CString();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCTSTR lpszItem) {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    if (!node)
        return FALSE;
    node->text = lpszItem ? lpszItem : L"";
    // A tip told of the text that was there: the next rest of the mouse
    // asks anew.
    if (state->tipItem == node) {
        state->tipItem = nullptr;
        ui::detail::SetShownInfoTip(m_hWnd, L"");
    }
    if (Window* window = Find(m_hWnd))
        Repainted(*window);
    return TRUE;
}

BOOL CTreeCtrl::Expand(HTREEITEM hItem, UINT nCode) {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    // Find needs no null check here, because the node came from a state that TreeOf found through
    // the same window.
    return node ? ui::detail::ExpandNode(*Find(m_hWnd), node, nCode) : FALSE;
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM hItem, UINT nCode) const {
    TreeState* state = TreeOf(m_hWnd);
    if (!state)
        return nullptr;
    // These codes ask about the tree as a whole and ignore hItem, so they are settled before the
    // handle is looked up. GetRootItem and GetSelectedItem depend on this, as they pass null.
    switch (nCode) {
        case TVGN_ROOT:
            return state->roots.empty() ? nullptr : ui::detail::HandleOf(state->roots.front());
        case TVGN_CARET:
            return ui::detail::HandleOf(state->selected);
        case TVGN_DROPHILITE:
            for (auto& entry : state->nodes) {
                if (entry.second->state & TVIS_DROPHILITED)
                    return ui::detail::HandleOf(entry.second.get());
            }
            return nullptr;
        default:
            break;
    }
    Node* node = ui::detail::NodeOf(*state, hItem);
    if (!node)
        return nullptr;
    switch (nCode) {
        case TVGN_CHILD:
            return node->children.empty() ? nullptr : ui::detail::HandleOf(node->children.front());
        case TVGN_PARENT:
            return ui::detail::HandleOf(node->parent);
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            // The node is in its own level, so the search finds it, and the step to either side
            // only has to watch for the ends. First and last siblings give null.
            auto& level = ui::detail::Siblings(*state, node);
            auto it = std::find(level.begin(), level.end(), node);
            if (nCode == TVGN_NEXT)
                return ++it == level.end() ? nullptr : ui::detail::HandleOf(*it);
            return it == level.begin() ? nullptr : ui::detail::HandleOf(*--it);
        }
        default:
            return nullptr;
    }
}

HTREEITEM CTreeCtrl::GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
HTREEITEM CTreeCtrl::GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
HTREEITEM CTreeCtrl::GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
BOOL CTreeCtrl::ItemHasChildren(HTREEITEM hItem) const { return GetChildItem(hItem) != nullptr; }

BOOL CTreeCtrl::SelectItem(HTREEITEM hItem) {
    TreeState* state = TreeOf(m_hWnd);
    if (!state)
        return FALSE;
    Node* node = hItem ? ui::detail::NodeOf(*state, hItem) : nullptr;
    if (hItem && !node)
        return FALSE;
    // Goes through Select, so the parent is asked and may refuse, as with the mouse; TVC_UNKNOWN
    // tells it that the change did not come from mouse or keyboard. A null handle clears the
    // selection.
    return ui::detail::Select(*Find(m_hWnd), node, TVC_UNKNOWN);
}

BOOL CTreeCtrl::SelectDropTarget(HTREEITEM hItem) {
    TreeState* state = TreeOf(m_hWnd);
    if (!state)
        return FALSE;
    Node* node = hItem ? ui::detail::NodeOf(*state, hItem) : nullptr;
    if (hItem && !node)
        return FALSE;
    // Clearing the mark everywhere first leaves at most one drop target. With a null handle this
    // is all that happens.
    for (auto& entry : state->nodes)
        entry.second->state &= ~TVIS_DROPHILITED;
    if (node)
        node->state |= TVIS_DROPHILITED;
    if (Window* window = Find(m_hWnd))
        Repainted(*window);
    return TRUE;
}

HTREEITEM CTreeCtrl::HitTest(CPoint pt, UINT* pFlags) const {
    TVHITTESTINFO info{pt, 0, nullptr};
    HTREEITEM item = HitTest(&info);
    // For a window that is not a live tree the flags are the 0 set above.
    if (pFlags)
        *pFlags = info.flags;
    return item;
}

HTREEITEM CTreeCtrl::HitTest(TVHITTESTINFO* pHitTestInfo) const {
    TreeState* state = TreeOf(m_hWnd);
    if (!state || !pHitTestInfo)
        return nullptr;
    Node* node = ui::detail::HitTest(*Find(m_hWnd), *state, pHitTestInfo->pt, pHitTestInfo->flags);
    pHitTestInfo->hItem = ui::detail::HandleOf(node);
    return pHitTestInfo->hItem;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
    TreeState* state = TreeOf(m_hWnd);
    Node* node = state ? ui::detail::NodeOf(*state, hItem) : nullptr;
    if (!node || !lpRect)
        return FALSE;
    std::vector<Node*> rows = ui::detail::VisibleRows(*state);
    auto it = std::find(rows.begin(), rows.end(), node);
    // An item inside a collapsed branch has no row and so no rectangle; the caller's is left as it
    // was.
    if (it == rows.end())
        return FALSE;
    Window* window = Find(m_hWnd);
    // Row 3 spans 48 to 64. The text rectangle then runs from the end of the images to the end of
    // the label, the full one over the width of the window.
    LONG top = static_cast<LONG>(it - rows.begin()) * ui::detail::kRowHeight;
    ui::detail::RowParts parts = ui::detail::Parts(*window, *state, node);
    *lpRect = bTextOnly ? RECT{parts.imageEnd, top, parts.labelEnd, top + ui::detail::kRowHeight}
                        : RECT{0, top, window->rect.right - window->rect.left, top + ui::detail::kRowHeight};
    return TRUE;
}
