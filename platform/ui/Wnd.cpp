/*
 * Turns messages into calls on CWnd objects and implements the window functions that work by
 * handle. A message enters through SendMessage or DispatchMessage, reaches WindowProc by way of
 * Dispatch, is matched against the message maps in OnWndMsg, and falls back to the class procedure
 * when no handler takes it. Many CWnd methods just forward m_hWnd to the global function of the
 * same name. RunModalLoop feeds this path from the queue, then from a scripted user, then from a
 * front end. The stack of current messages is per thread and serves Default().
 */
#include "platform/ui/Wnd.h"

#include <cstring>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/ScriptedUser.h"
#include "platform/ui/internal/Window.h"

using ui::detail::Find;
using ui::detail::Repainted;
using ui::detail::Window;

namespace {

// The messages being processed on this thread, innermost last: Default()
// hands the current one to the class's own procedure.
thread_local std::vector<MSG> t_current;

}  // namespace

// ---- CCmdTarget ---------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // An entry with a null function ends a table, and a null base function ends the chain;
    // FindEntry relies on both.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived map first and then its bases, so a derived entry hides a base entry
// for the same message. Only WM_COMMAND and WM_NOTIFY also compare the code and the id, which may
// be a range: an entry for 100 to 110 matches 105 but not 111.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
    bool withId = message == WM_COMMAND || message == WM_NOTIFY;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
            if (e->nMessage != message)
                continue;
            if (withId && (e->nCode != code || id < e->nID || id > e->nLastID))
                continue;
            return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void*, void*) {
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (!e)
        return FALSE;
    LRESULT ignored = 0;
    // The handler's return value decides whether the command counts as handled. If it declines, no
    // further entry is tried, because FindEntry gives only the first match.
    return e->pfn(this, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nID), static_cast<WORD>(nCode)), 0, &ignored);
}

// ---- CWnd ---------------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (!m_hWnd)
        return;
    Window* window = Find(m_hWnd);
    // Cleared before the window is destroyed, so nothing that runs during the teardown can reach
    // the window through this object.
    m_hWnd = nullptr;
    // Only the attached object takes its window down with it. A wrapper made by FromHandle is not
    // window->wnd, so deleting it leaves the window alone.
    if (window && window->wnd == this) {
        // The object is going away: the window's last messages go to its
        // class, never to a half-destroyed object.
        window->wnd = nullptr;
        ui::detail::Destroy(*window);
    }
}

// Gives the attached object only and makes no wrapper; null means a dead handle or a window that
// nobody has attached to.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    Window* window = Find(hWnd);
    return window ? window->wnd : nullptr;
}

// Prefers the attached object and otherwise makes one wrapper, reused by later calls. The window's
// record owns the wrapper, so callers must not delete it or keep it beyond the life of the window.
CWnd* CWnd::FromHandle(HWND hWnd) {
    Window* window = Find(hWnd);
    if (!window)
        return nullptr;
    if (window->wnd)
        return window->wnd;
    if (window->wrappers.empty()) {
        std::unique_ptr<CWnd> wrapper =
            window->cls->makeWrapper ? window->cls->makeWrapper() : std::make_unique<CWnd>();
        wrapper->m_hWnd = hWnd;
        window->wrappers.push_back(std::move(wrapper));
    }
    return window->wrappers.front().get();
}

// Fails if either side is already taken, which keeps the link one to one: m_hWnd and window->wnd
// refer to each other. Messages reach this object from now on.
BOOL CWnd::Attach(HWND hWnd) {
    Window* window = Find(hWnd);
    if (!window || window->wnd || m_hWnd)
        return FALSE;
    window->wnd = this;
    m_hWnd = hWnd;
    return TRUE;
}

// Breaks the link without destroying the window, whose messages then go to its class procedure.
// The wnd test keeps a wrapper from cutting off the object that is really attached.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (Window* window = Find(h); window && window->wnd == this)
        window->wnd = nullptr;
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!Attach(hWnd))
        return FALSE;
    // Runs after the attach, so an override can already use m_hWnd. CreateWindowRecord makes the
    // same call for new windows, before WM_CREATE.
    PreSubclassWindow();
    return TRUE;
}

// Finds the control among the direct children of pParent and fails if there is none or another
// object already holds it.
BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND h = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : nullptr;
    return h && SubclassWindow(h);
}

BOOL CWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, void*) {
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

// Fails if this object already has a window, or if a parent is given whose window no longer
// exists. Null names become the class "AfxWnd" and an empty text. Attaching is left to
// CreateWindowRecord, because WM_CREATE must already reach this object.
BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    if (m_hWnd)
        return FALSE;
    Window* parent = pParentWnd ? Find(pParentWnd->m_hWnd) : nullptr;
    if (pParentWnd && !parent)
        return FALSE;
    Window* window =
        ui::detail::CreateWindowRecord(lpszClassName ? lpszClassName : L"AfxWnd", lpszWindowName ? lpszWindowName : L"",
                                       dwStyle, dwExStyle, rect, parent, nID, this, lpParam);
    // The parent's font is taken over only after WM_CREATE has run, and only if the handler has
    // not set one itself. It is stored directly, so no WM_SETFONT is sent.
    if (window && parent && !window->font)
        window->font = parent->font;
    return window != nullptr;
}

BOOL CWnd::DestroyWindow() { return ::DestroyWindow(m_hWnd); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Recorded for Default(). Nested messages stack up, and the guard below removes the entry even
    // when a handler throws, so the innermost message is the last entry.
    t_current.push_back(MSG{m_hWnd, message, wParam, lParam, 0, {0, 0}});
    struct Pop {
        ~Pop() { t_current.pop_back(); }
    } pop;
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

// Returns TRUE only if a handler took the message, and writes the result only then; on FALSE,
// WindowProc asks the class procedure. Commands and notifications go through their own virtual
// methods, which match by code and id as well.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 0;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        LRESULT result = 0;
        if (!OnNotify(wParam, lParam, &result))
            return FALSE;
        *pResult = result;
        return TRUE;
    }
    // Code and id are ignored for these messages, so zeros will do.
    const AFX_MSGMAP_ENTRY* e = FindEntry(message, 0, 0);
    if (!e)
        return FALSE;
    LRESULT result = 0;
    if (!e->pfn(this, message, wParam, lParam, &result))
        return FALSE;
    *pResult = result;
    return TRUE;
}

// Goes straight to the class procedure and not through Dispatch, which would call WindowProc again
// and never end.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = Find(m_hWnd);
    return window ? window->cls->proc(*window, message, wParam, lParam) : 0;
}

// Repeats the message being processed with its original parameters, so changes a handler made to
// its own arguments have no effect. Outside any message it returns 0.
LRESULT CWnd::Default() {
    if (t_current.empty())
        return 0;
    // A copy, because messages sent from the class procedure push onto the vector and can move its
    // storage.
    MSG m = t_current.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Splits wParam the way NotifyParent packed it: id in the low word, code in the high word. The
// control's handle in lParam is not passed on.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr); }

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header)
        return FALSE;
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
    return e && e->pfn(this, WM_NOTIFY, wParam, lParam, pResult);
}

// Runs until ContinueModal() turns false, the window vanishes, a quit arrives or no input is left.
// The method does not set the continue flag itself, so it must be true beforehand, or the loop
// returns m_nModalResult at once.
int CWnd::RunModalLoop(DWORD) {
    auto& stack = ui::detail::ModalStack();
    stack.push_back(m_hWnd);
    // Takes the window off the modal stack on each way out, exceptions included.
    struct Pop {
        std::vector<HWND>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{stack};
    ui::AttachRequestedFrontEnd();
    ui::ScriptedUser* user = ui::ScriptedUser::Current();
    while (ContinueModal()) {
        // A handler may have destroyed the window without ending the loop; the result is then -1.
        if (!::IsWindow(m_hWnd)) {
            m_nModalResult = -1;
            break;
        }
        MSG msg;
        if (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The quit belongs to the outer loop.
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                EndModalLoop(-1);
                break;
            }
            // Input a window cannot get is never seen by anyone.
            if (!ui::detail::IsDeliverable(msg))
                continue;
            // PreTranslateMessage gets the first chance, from the target outwards to the modal
            // window. A message taken there is not dispatched.
            if (!ui::detail::WalkPreTranslate(m_hWnd, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
            continue;
        }
        // Reached only with an empty queue, so the messages caused by one scripted step are
        // handled before the next step is taken.
        if (user && user->Step())
            continue;
        // A person at an attached front end answers instead.
        if (ui::FrontEnd* frontEnd = ui::AttachedFrontEnd(); frontEnd && frontEnd->WaitForInput(m_hWnd))
            continue;
        // Nobody is left to answer the window: it cannot stay open.
        if (user)
            user->ReportStalled(m_hWnd);
        ui::detail::SetLastUiError(L"modal loop has no more input");
        EndModalLoop(-1);
    }
    return m_nModalResult;
}

// Only records the result and clears the flag. The loop notices at its next test, so the message
// being handled still runs to its end.
void CWnd::EndModalLoop(int nResult) {
    m_nModalResult = nResult;
    m_bContinueModal = false;
}

BOOL CWnd::ContinueModal() { return m_bContinueModal; }

void CWnd::SetWindowText(LPCTSTR lpszString) {
    // Null is turned into an empty string, so both clear the text.
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpszString ? lpszString : L""));
}

int CWnd::GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
    if (nMaxCount <= 0)
        return 0;
    // nMaxCount includes the null character, but the returned length does not.
    return static_cast<int>(
        ::SendMessage(m_hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpszStringBuf)));
}

void CWnd::GetWindowText(CString& rString) const {
    int length = GetWindowTextLength();
    // The extra place is for the null character: a text of 5 characters gets a buffer of 6, the
    // copy returns 5, and the resize drops the terminator again.
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    int n = GetWindowText(buffer.data(), length + 1);
    buffer.resize(static_cast<size_t>(n));
    rString = CString(std::move(buffer));
}

int CWnd::GetWindowTextLength() const { return static_cast<int>(::SendMessage(m_hWnd, WM_GETTEXTLENGTH, 0, 0)); }

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
    if (CWnd* item = GetDlgItem(nID))
        item->SetWindowText(lpszString);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
    // Emptied first, so a missing control gives an empty string and 0, not the caller's old text.
    rString.Empty();
    if (CWnd* item = GetDlgItem(nID))
        item->GetWindowText(rString);
    return rString.GetLength();
}

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

int CWnd::GetDlgCtrlID() const {
    Window* window = Find(m_hWnd);
    return window ? static_cast<int>(window->id) : 0;
}

// Changes the stored id and sends nothing. Later lookups and notifications use the new id at once.
// It returns the old id, or 0 if there is no window.
int CWnd::SetDlgCtrlID(int nID) {
    Window* window = Find(m_hWnd);
    if (!window)
        return 0;
    int old = static_cast<int>(window->id);
    window->id = static_cast<UINT>(nID);
    return old;
}

BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
CWnd* CWnd::SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
CWnd* CWnd::GetCapture() { return FromHandle(::GetCapture()); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)); }

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    Window* window = Find(m_hWnd);
    if (!window)
        return FALSE;
    // Removal comes before adding, so a bit named in both ends up set: style 6 with remove 2 and
    // add 3 becomes 7.
    DWORD style = (window->style & ~dwRemove) | dwAdd;
    if (style == window->style)
        return FALSE;
    window->style = style;
    // The flags serve only as a yes or no for a repaint; they are not carried on to SetWindowPos.
    if (nFlags)
        Repainted(*window);
    return TRUE;
}

// Works as ModifyStyle does, on the extended style; FALSE means either no window or no change.
BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    Window* window = Find(m_hWnd);
    if (!window)
        return FALSE;
    DWORD style = (window->exStyle & ~dwRemove) | dwAdd;
    if (style == window->exStyle)
        return FALSE;
    window->exStyle = style;
    if (nFlags)
        Repainted(*window);
    return TRUE;
}

void CWnd::GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
void CWnd::GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    // Without bRepaint only the repaint is left out; the position messages and the Moved notice
    // still go out.
    SetWindowPos(nullptr, x, y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint) {
    // Turns edges into a size: left 10 and right 210 give a width of 200.
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, bRepaint);
}

// Lets WM_WINDOWPOSCHANGING adjust the request, stores the rectangle, applies visibility and
// repaint, and then reports what changed. The order matters: handlers of WM_WINDOWPOSCHANGED,
// WM_MOVE and WM_SIZE already see the new rectangle. The first parameter is ignored, so the
// stacking order does not change.
BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT nFlags) {
    Window* window = Find(m_hWnd);
    if (!window)
        return FALSE;
    const RECT old = window->rect;
    WINDOWPOS pos{m_hWnd, nullptr, x, y, cx, cy, nFlags};
    // With SWP_NOMOVE or SWP_NOSIZE the caller's numbers mean nothing, so the current values
    // replace them before a handler sees them.
    if (nFlags & SWP_NOMOVE) {
        pos.x = old.left;
        pos.y = old.top;
    }
    if (nFlags & SWP_NOSIZE) {
        pos.cx = old.right - old.left;
        pos.cy = old.bottom - old.top;
    }
    // The handler gets a pointer to pos and may change position and size in it. The flags tested
    // below are the caller's nFlags, not pos.flags.
    ui::detail::Dispatch(*window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (window->destroyed)
        return FALSE;
    window->rect = RECT{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    if (nFlags & SWP_SHOWWINDOW)
        ::ShowWindow(m_hWnd, SW_SHOW);
    if (nFlags & SWP_HIDEWINDOW)
        ::ShowWindow(m_hWnd, SW_HIDE);
    if (!(nFlags & SWP_NOREDRAW))
        Repainted(*window);
    ui::detail::Dispatch(*window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (std::memcmp(&old, &window->rect, sizeof old) != 0)
        ui::detail::Notify(*window, ui::WindowChange::Moved);
    // Each message is sent only for a real difference: growing from 100 by 50 to 120 by 50 in the
    // same place sends WM_SIZE but no WM_MOVE.
    if (old.left != window->rect.left || old.top != window->rect.top) {
        SendMessage(WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(pos.x), static_cast<WORD>(pos.y)));
    }
    if (old.right - old.left != pos.cx || old.bottom - old.top != pos.cy) {
        SendMessage(WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(pos.cx), static_cast<WORD>(pos.cy)));
    }
    return TRUE;
}

// Adds the summed offsets of the window and its parents. Without a living window the point is left
// as it was; ScreenToClient subtracts the same origin.
void CWnd::ClientToScreen(LPPOINT lpPoint) const {
    if (Window* window = Find(m_hWnd)) {
        POINT o = ui::detail::ClientOrigin(*window);
        lpPoint->x += o.x;
        lpPoint->y += o.y;
    }
}

void CWnd::ClientToScreen(LPRECT lpRect) const {
    // A RECT is four LONG values in the order left, top, right, bottom, so its corners can be read
    // as two POINTs.
    ClientToScreen(reinterpret_cast<LPPOINT>(&lpRect->left));
    ClientToScreen(reinterpret_cast<LPPOINT>(&lpRect->right));
}

void CWnd::ScreenToClient(LPPOINT lpPoint) const {
    if (Window* window = Find(m_hWnd)) {
        POINT o = ui::detail::ClientOrigin(*window);
        lpPoint->x -= o.x;
        lpPoint->y -= o.y;
    }
}

void CWnd::ScreenToClient(LPRECT lpRect) const {
    ScreenToClient(reinterpret_cast<LPPOINT>(&lpRect->left));
    ScreenToClient(reinterpret_cast<LPPOINT>(&lpRect->right));
}

// Goes by way of screen coordinates: from origin (110, 70) to origin (100, 50), the point (5, 5)
// becomes (115, 75) and then (15, 25). A null pwndTo leaves the points in screen coordinates.
void CWnd::MapWindowPoints(CWnd* pwndTo, LPPOINT lpPoint, UINT nCount) const {
    for (UINT i = 0; i < nCount; ++i) {
        ClientToScreen(&lpPoint[i]);
        if (pwndTo)
            pwndTo->ScreenToClient(&lpPoint[i]);
    }
}

void CWnd::MapWindowPoints(CWnd* pwndTo, LPRECT lpRect) const {
    MapWindowPoints(pwndTo, reinterpret_cast<LPPOINT>(lpRect), 2);
}

// No region is tracked: the call counts one repaint and tells the front end at once, which leaves
// UpdateWindow nothing to do.
void CWnd::Invalidate(BOOL) {
    if (Window* window = Find(m_hWnd))
        Repainted(*window);
}

BOOL CWnd::RedrawWindow(LPCRECT, void*, UINT) {
    Window* window = Find(m_hWnd);
    if (!window)
        return FALSE;
    Repainted(*window);
    return TRUE;
}

void CWnd::UpdateWindow() {}

void CWnd::SetFont(CFont* pFont, BOOL bRedraw) {
    // bRedraw travels in lParam, whose low word DefaultProc tests before it repaints.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(pFont ? pFont->GetSafeHandle() : nullptr), bRedraw);
}

CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessage(m_hWnd, WM_GETFONT, 0, 0)));
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// These base handlers pass the message on through Default(), so an override that calls its base
// still gets the behaviour of the window class.
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }

// ---- Functions by handle ---------------------------------------------------------------
BOOL IsWindow(HWND hWnd) { return Find(hWnd) != nullptr; }

// Runs the handler directly on the calling thread and returns its result; a dead handle gives 0,
// which a handler may also return.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = Find(hWnd);
    return window ? ui::detail::Dispatch(*window, message, wParam, lParam) : 0;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* lpMsg) {
    MSG msg = *lpMsg;
    if (!ui::detail::RouteMouse(msg))
        return 0;
    // Besides dropping input for disabled or hidden windows, this check ensures that the lookup
    // below finds a record to dereference.
    if (!ui::detail::IsDeliverable(msg))
        return 0;
    Window* window = Find(msg.hwnd);
    return ui::detail::Dispatch(*window, msg.message, msg.wParam, msg.lParam);
}

// A child's parent, or a top-level window's owner.
HWND GetParent(HWND hWnd) {
    Window* window = Find(hWnd);
    if (!window)
        return nullptr;
    if (window->parent)
        return window->parent->handle;
    // The owner is kept as a handle and may have been destroyed since, so it is checked before it
    // is returned.
    return ::IsWindow(window->owner) ? window->owner : nullptr;
}

// Searches direct children only, in the order of the parent's list, so the first one created wins
// if two share an id. FindDescendant goes deeper.
HWND GetDlgItem(HWND hDlg, int nID) {
    Window* window = Find(hDlg);
    if (!window)
        return nullptr;
    for (Window* child : window->children) {
        if (child->id == static_cast<UINT>(nID))
            return child->handle;
    }
    return nullptr;
}

HWND GetFocus() { return ui::detail::FocusSlot(); }

// Stores the new focus before any message goes out, so GetFocus already answers with it in a
// WM_KILLFOCUS handler. Null takes the focus away without giving it to another window. An unknown
// handle changes nothing and returns null; setting the same window again sends nothing.
HWND SetFocus(HWND hWnd) {
    HWND& focus = ui::detail::FocusSlot();
    HWND previous = focus;
    if (hWnd == previous)
        return previous;
    if (hWnd && !Find(hWnd))
        return nullptr;
    focus = hWnd;
    if (Window* old = Find(previous))
        ui::detail::Dispatch(*old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    // A WM_KILLFOCUS handler may have moved the focus or destroyed the window; WM_SETFOCUS is then
    // left out.
    if (Window* now = Find(hWnd); now && focus == hWnd) {
        ui::detail::Dispatch(*now, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

HWND GetCapture() { return ui::detail::CaptureSlot(); }

HWND SetCapture(HWND hWnd) {
    HWND& capture = ui::detail::CaptureSlot();
    HWND previous = capture;
    // An unknown or null handle leaves the capture where it is; ReleaseCapture is the way to clear
    // it.
    if (Find(hWnd))
        capture = hWnd;
    return previous;
}

BOOL ReleaseCapture() {
    ui::detail::CaptureSlot() = nullptr;
    return TRUE;
}

// Returns whether the window was disabled before, not whether the call worked.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    Window* window = Find(hWnd);
    if (!window)
        return FALSE;
    BOOL wasDisabled = (window->style & WS_DISABLED) ? TRUE : FALSE;
    if (bEnable)
        window->style &= ~WS_DISABLED;
    else
        window->style |= WS_DISABLED;
    // Both sides are 0 or 1 for "disabled", before and after. Disabling an enabled window compares
    // 0 with 1 and reports it; disabling it again compares 1 with 1 and stays silent.
    if (wasDisabled != !bEnable) {
        Repainted(*window);
        ui::detail::Dispatch(*window, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

// Tests the window's own bit only, so a child of a disabled parent still counts as enabled.
// IsWindowVisible, in contrast, asks about the parents too.
BOOL IsWindowEnabled(HWND hWnd) {
    Window* window = Find(hWnd);
    return window && !(window->style & WS_DISABLED);
}

BOOL IsWindowVisible(HWND hWnd) {
    Window* window = Find(hWnd);
    return window && ui::detail::IsShown(*window);
}

// Any command but SW_HIDE just shows the window. The return value is the window's own earlier
// WS_VISIBLE bit, whatever its parents are.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    Window* window = Find(hWnd);
    if (!window)
        return FALSE;
    BOOL wasVisible = (window->style & WS_VISIBLE) ? TRUE : FALSE;
    bool show = nCmdShow != SW_HIDE;
    if (show)
        window->style |= WS_VISIBLE;
    else
        window->style &= ~WS_VISIBLE;
    if (wasVisible != static_cast<BOOL>(show)) {
        Repainted(*window);
        ui::detail::Dispatch(*window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    return wasVisible;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    Window* window = Find(hWnd);
    if (!window || !lpRect)
        return FALSE;
    // The stored rectangle is relative to the parent, so only the parent's origin is added; using
    // the window's own origin would count its offset twice.
    POINT o = window->parent ? ui::detail::ClientOrigin(*window->parent) : POINT{0, 0};
    *lpRect =
        RECT{window->rect.left + o.x, window->rect.top + o.y, window->rect.right + o.x, window->rect.bottom + o.y};
    return TRUE;
}

// Windows have no frame here, so the client area is the full size moved to (0, 0).
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    Window* window = Find(hWnd);
    if (!window || !lpRect)
        return FALSE;
    *lpRect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    return TRUE;
}

LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex) {
    Window* window = Find(hWnd);
    if (!window)
        return 0;
    switch (nIndex) {
        case GWL_STYLE:
            return window->style;
        case GWL_EXSTYLE:
            return window->exStyle;
        case GWLP_ID:
            return window->id;
        case GWLP_USERDATA:
            return window->userData;
        default:
            return 0;
    }
}

// Writes the field and nothing more: changing WS_VISIBLE or WS_DISABLED this way sends no message
// and no repaint, unlike ShowWindow and EnableWindow. It returns the old value; 0 can also mean a
// dead handle or an unknown index.
LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR value) {
    Window* window = Find(hWnd);
    if (!window)
        return 0;
    LONG_PTR old = GetWindowLongPtr(hWnd, nIndex);
    switch (nIndex) {
        case GWL_STYLE:
            window->style = static_cast<DWORD>(value);
            break;
        case GWL_EXSTYLE:
            window->exStyle = static_cast<DWORD>(value);
            break;
        case GWLP_ID:
            window->id = static_cast<UINT>(value);
            break;
        case GWLP_USERDATA:
            window->userData = value;
            break;
        default:
            return 0;
    }
    return old;
}

BOOL DestroyWindow(HWND hWnd) {
    Window* window = Find(hWnd);
    if (!window)
        return FALSE;
    ui::detail::Destroy(*window);
    return TRUE;
}
