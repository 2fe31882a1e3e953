/*
 * Builds dialogs from templates, runs them modally or modelessly, and handles their keys. DoModal
 * and Create both look up the template and pass it to CreateFromTemplate, which makes the window
 * and its controls and then sends WM_INITDIALOG; OnWndMsg turns that into OnInitDialog, where data
 * moves into the controls. OK and Cancel arrive as WM_COMMAND from buttons, keys or closing the
 * window, and end in EndDialog. The window class name "#32770" ties the parts together: it selects
 * DialogProc and marks nested dialogs in the tab order.
 */
#include "platform/ui/Dialog.h"

#include "platform/ui/Font.h"
#include "platform/ui/FrontEnd.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiError.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"

using ui::detail::Find;
using ui::detail::Window;

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

// Returns the code given to EndDialog, or -1 when the dialog could not be created, with the reason
// kept as the last UI error if the template was missing or a UiError was thrown.
INT_PTR CDialog::DoModal() {
    auto dialog = ui::FindDialog(AfxGetResourceHandle(), m_nIDTemplate);
    if (!dialog) {
        ui::detail::SetLastUiError(winapi::FormatW(L"dialog template %u not found", m_nIDTemplate));
        return -1;
    }
    m_nModalResult = -1;
    // Set before the window exists, because OnInitDialog may already call EndDialog; the loop is
    // then skipped and that result returned.
    m_bContinueModal = true;
    // Destroys the window on every way out, including exceptions and a dialog left half built by a
    // failing control. On the normal path the result has been read before this runs.
    struct Cleanup {
        CDialog* dialog;
        ~Cleanup() {
            dialog->m_bContinueModal = false;
            if (dialog->m_hWnd)
                dialog->DestroyWindow();
        }
    } cleanup{this};
    try {
        if (!CreateFromTemplate(*dialog, m_pParentWnd, false))
            return -1;
    } catch (const ui::UiError& e) {
        ui::detail::SetLastUiError(e.text());
        return -1;
    }
    if (ContinueModal()) {
        ShowWindow(SW_SHOW);
        RunModalLoop();
    }
    return m_nModalResult;
}

// Becomes a child only if there is a parent and the template asks for WS_CHILD. A UiError from
// CreateFromTemplate is not caught here and reaches the caller.
BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParentWnd;
    auto dialog = ui::FindDialog(AfxGetResourceHandle(), nIDTemplate);
    if (!dialog) {
        ui::detail::SetLastUiError(winapi::FormatW(L"dialog template %u not found", nIDTemplate));
        return FALSE;
    }
    return CreateFromTemplate(*dialog, pParentWnd, pParentWnd && (dialog->style & WS_CHILD));
}

BOOL CDialog::CreateFromTemplate(const ui::DialogTemplate& dialog, CWnd* parent, bool child) {
    // Exactly one of WS_CHILD and WS_POPUP is set, whatever the template says. WS_VISIBLE is
    // removed so the window stays hidden while it is filled; DoModal shows it later, and after
    // Create that is left to others.
    DWORD style = (dialog.style & ~(WS_VISIBLE | WS_POPUP | WS_CHILD)) | (child ? WS_CHILD : WS_POPUP);
    Window* parentWindow = parent && child ? Find(parent->m_hWnd) : nullptr;
    // The front end asked for measures the texts: it comes before the
    // template is laid out by them.
    ui::AttachRequestedFrontEnd();
    const HFONT hFont = ui::TemplateFont(dialog);
    Window* window = ui::detail::CreateWindowRecord(L"#32770", dialog.caption, style, WS_EX_CONTROLPARENT,
                                                    ui::MapTemplateRect(hFont, dialog.rect), parentWindow,
                                                    child ? m_nIDTemplate : 0, this);
    if (!window)
        return FALSE;
    // A popup is tied to its parent as owner, not placed among the parent's children.
    if (parent && !child)
        window->owner = parent->m_hWnd;
    window->font = hFont;
    HWND firstTabStop = nullptr;
    for (const ui::DialogItem& item : dialog.items) {
        Window* control =
            ui::detail::CreateWindowRecord(item.kind, item.text, item.style | WS_CHILD, item.exStyle,
                                           ui::MapTemplateRect(hFont, item.rect), window, item.id, nullptr);
        if (!control) {
            // Thrown rather than returned, so the message can name the control; DoModal turns it
            // into -1.
            throw ui::UiError(winapi::FormatW(L"dialog %u: control %u of kind \"%ls\" cannot be made (%ls)",
                                              m_nIDTemplate, item.id, item.kind.c_str(), ui::GetLastUiError().c_str()));
        }
        ui::detail::Dispatch(*control, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
        // Remembers the first control in template order that is visible, enabled and a tab stop.
        if (!firstTabStop && (control->style & WS_TABSTOP) && !(control->style & WS_DISABLED) &&
            (control->style & WS_VISIBLE)) {
            firstTabStop = control->handle;
        }
    }
    // Copied because the WM_INITDIALOG handler may destroy the window, after which m_hWnd can no
    // longer be relied on to name it.
    HWND self = m_hWnd;
    LRESULT focusDefault = SendMessage(WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), 0);
    if (!::IsWindow(self))
        return FALSE;
    // TRUE from OnInitDialog asks for the default focus; FALSE means the handler has placed it. A
    // child dialog does not take the focus from its parent.
    if (focusDefault && firstTabStop && ::IsWindow(firstTabStop) && !child)
        ::SetFocus(firstTabStop);
    return TRUE;
}

// Hides the window but does not destroy it, so handlers still running can use it; for a modal
// dialog, DoModal destroys it after the loop.
void CDialog::EndDialog(int nResult) {
    EndModalLoop(nResult);
    if (m_hWnd)
        ShowWindow(SW_HIDE);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // If the controls' data is rejected, the dialog stays open for correction.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

// Skips UpdateData, so what was typed does not reach the members.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// The value of OnInitDialog becomes the result of SendMessage in CreateFromTemplate, where it
// decides the focus.
BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_INITDIALOG) {
        *pResult = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) { return ui::detail::HandleDialogKey(m_hWnd, pMsg); }

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Data exchange runs repeatedly, in both directions; only the first pass binds the object, and
    // later ones stop here.
    if (rControl.m_hWnd)
        return;
    HWND control = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (!control)
        throw ui::UiError(winapi::FormatW(L"DDX_Control: the dialog has no control %d", nIDC));
    if (!rControl.SubclassWindow(control)) {
        throw ui::UiError(winapi::FormatW(L"DDX_Control: control %d is already bound to another object", nIDC));
    }
}

// ---- The dialog window class and the keys of dialogs ----------------------------------
namespace ui::detail {
namespace {

LRESULT DialogProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Sends the command instead of destroying the window, so an OnCancel handler decides what
    // closing does.
    if (message == WM_CLOSE) {
        // Closing a dialog is its Cancel.
        Dispatch(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return DefaultProc(window, message, wParam, lParam);
}

// Gathers stops depth first in child order. A nested dialog is entered rather than listed, and a
// hidden or disabled one takes all its controls out of the order.
void CollectTabStops(Window& root, std::vector<Window*>& out) {
    for (Window* child : root.children) {
        if (!(child->style & WS_VISIBLE) || (child->style & WS_DISABLED))
            continue;
        if (child->cls->name == L"#32770") {
            CollectTabStops(*child, out);
        } else if (child->style & WS_TABSTOP) {
            out.push_back(child);
        }
    }
}

bool IsWithin(HWND hWnd, HWND root) {
    for (HWND h = hWnd; h; h = ::GetParent(h)) {
        if (h == root)
            return true;
    }
    return false;
}

}  // namespace

// Returns true when the key has been used up and must not be processed further.
bool HandleDialogKey(HWND dialog, MSG* msg) {
    if (msg->message != WM_KEYDOWN || !IsWithin(msg->hwnd, dialog))
        return false;
    Window* root = Find(dialog);
    if (!root)
        return false;
    switch (msg->wParam) {
        case VK_RETURN: {
            // A focused push button is pressed; otherwise the default button.
            Window* focus = Find(::GetFocus());
            // The comparison admits plain and default push buttons only; on a check box or radio
            // button, Return falls through to OK.
            if (focus && focus->cls->name == L"Button" && (focus->style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
                ::SendMessage(focus->handle, BM_CLICK, 0, 0);
                return true;
            }
            HWND ok = ::GetDlgItem(dialog, IDOK);
            // A disabled OK button swallows the key. Without an OK button the command is still
            // sent, with a null control handle.
            if (ok && !::IsWindowEnabled(ok))
                return true;
            Dispatch(*root, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
            return true;
        }
        case VK_ESCAPE: {
            HWND cancel = ::GetDlgItem(dialog, IDCANCEL);
            Dispatch(*root, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return true;
        }
        case VK_TAB: {
            std::vector<Window*> stops;
            CollectTabStops(*root, stops);
            if (stops.empty())
                return true;
            // Stays 0 when the focus is on none of the stops, so Tab then goes to the first. With
            // three stops and the focus on the last, (2 + 1) % 3 = 0 wraps round.
            size_t next = 0;
            for (size_t i = 0; i < stops.size(); ++i) {
                if (stops[i]->handle == ::GetFocus())
                    next = (i + 1) % stops.size();
            }
            HWND target = stops[next]->handle;
            ::SetFocus(target);
            // Selects the whole text, so typing replaces it.
            if (Window* w = Find(target); w && w->cls->name == L"Edit")
                ::SendMessage(target, EM_SETSEL, 0, -1);
            return true;
        }
        default:
            return false;
    }
}

// Binds "#32770", the name CreateFromTemplate uses, to DialogProc; "AfxWnd" gets the default
// handling only.
void RegisterDialogClass() {
    RegisterWindowClass(WindowClass{L"#32770", &DialogProc, nullptr, nullptr, nullptr, nullptr});
    RegisterWindowClass(WindowClass{L"AfxWnd", &DefaultProc, nullptr, nullptr, nullptr, nullptr});
}

}  // namespace ui::detail
