/*
 * Builds a tabbed dialog window from the added pages and runs it modally through DoModal or
 * modelessly through Create. Both go through Build, which sizes the window for the largest page,
 * creates the tab control and buttons and sends WM_INITDIALOG, from which the start page is
 * activated. Activate switches pages: it asks the old page to let go, creates the new page's
 * window if it has none and updates m_nActive, where a negative value means that no page is active
 * yet. Button clicks and tab notifications arrive in DefWindowProc and become calls on the pages.
 */
#include "platform/ui/PropertySheet.h"

#include <algorithm>

#include "platform/ui/Font.h"
#include "platform/ui/FrontEnd.h"
#include "platform/ui/Resources.h"
#include "platform/ui/TabCtrl.h"
#include "platform/ui/UiError.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"

using ui::detail::Find;
using ui::detail::Window;

namespace {

// Layout of the sheet in pixels.
constexpr int kMargin = 7;
constexpr int kTabHeader = 21;
constexpr int kTabBorder = 4;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;

HINSTANCE ModuleOfPage(const CPropertyPage& page) {
    return page.m_psp.hInstance ? page.m_psp.hInstance : AfxGetResourceHandle();
}

}  // namespace

IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

CPropertySheet::CPropertySheet() : m_psh{sizeof(PROPSHEETHEADER), PSH_DEFAULT, nullptr, nullptr, nullptr, 0, 0} {}

CPropertySheet::CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage)
    : m_psh{sizeof(PROPSHEETHEADER), PSH_DEFAULT, nullptr, nullptr, nullptr, 0, iSelectPage},
      m_strCaption(pszCaption),
      m_pParentWnd(pParentWnd) {}

// Only the pointer is stored, so the page must outlive its use by the sheet. If the tab control
// already exists, the page gets its tab at once, at the index it has just taken in m_pages.
void CPropertySheet::AddPage(CPropertyPage* pPage) {
    if (!pPage)
        return;
    m_pages.push_back(pPage);
    if (CTabCtrl* tab = GetTabControl()) {
        CString title = pPage->GetTitle();
        tab->InsertItem(static_cast<int>(m_pages.size()) - 1, title);
    }
}

int CPropertySheet::GetPageCount() const { return static_cast<int>(m_pages.size()); }

// An index out of range, including the -1 of a sheet with no active page, gives null, so callers
// test the result and not the index.
CPropertyPage* CPropertySheet::GetPage(int nPage) const {
    return nPage >= 0 && nPage < GetPageCount() ? m_pages[static_cast<size_t>(nPage)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    // Before the sheet exists the start page counts as active.
    return GetPage(m_nActive >= 0 ? m_nActive : static_cast<int>(m_psh.nStartPage));
}

int CPropertySheet::GetActiveIndex() const { return m_nActive >= 0 ? m_nActive : static_cast<int>(m_psh.nStartPage); }

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), pPage);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

BOOL CPropertySheet::SetActivePage(int nPage) {
    // Without a window there is nothing to switch, so the index is kept as the start page that
    // OnInitDialog activates later.
    if (!m_hWnd) {
        if (nPage < 0 || nPage >= GetPageCount())
            return FALSE;
        m_psh.nStartPage = static_cast<UINT>(nPage);
        return TRUE;
    }
    return Activate(nPage, false);
}

// A page that is not in the sheet has index -1, which is refused both before and after the window
// exists.
BOOL CPropertySheet::SetActivePage(CPropertyPage* pPage) { return SetActivePage(GetPageIndex(pPage)); }

CTabCtrl* CPropertySheet::GetTabControl() const {
    return static_cast<CTabCtrl*>(FromHandle(::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDC_TAB_CONTROL))));
}

void CPropertySheet::SetTitle(LPCTSTR lpszText, UINT nStyle) {
    m_strCaption = lpszText;
    m_psh.dwFlags |= nStyle & PSH_PROPTITLE;
    if (m_hWnd) {
        CString caption = (m_psh.dwFlags & PSH_PROPTITLE) ? CString(L"Properties for ") + m_strCaption : m_strCaption;
        SetWindowText(caption);
    }
}

INT_PTR CPropertySheet::DoModal() {
    m_bModeless = FALSE;
    m_nModalResult = -1;
    // Set before Build, because Build already runs page code through WM_INITDIALOG. The
    // ContinueModal test after it keeps a sheet that was ended during that step from being shown.
    m_bContinueModal = true;
    // Runs on every way out, including a failed or throwing Build, so no half-built window is left
    // behind. Resetting m_nActive matters for the next DoModal: Activate would otherwise take the
    // start page for already active and not create it.
    struct Cleanup {
        CPropertySheet* sheet;
        ~Cleanup() {
            sheet->m_bContinueModal = false;
            if (sheet->m_hWnd)
                sheet->DestroyWindow();
            sheet->m_nActive = -1;
        }
    } cleanup{this};
    try {
        if (!Build(m_pParentWnd))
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

BOOL CPropertySheet::Create(CWnd* pParentWnd, DWORD dwStyle, DWORD) {
    m_bModeless = TRUE;
    m_pParentWnd = pParentWnd;
    // Unlike DoModal, a UiError thrown while building is not caught here and reaches the caller.
    if (!Build(pParentWnd))
        return FALSE;
    // A style of -1 asks for the default, which is a visible window.
    if (dwStyle == static_cast<DWORD>(-1) || (dwStyle & WS_VISIBLE))
        ShowWindow(SW_SHOW);
    return TRUE;
}

void CPropertySheet::EndDialog(int nEndID) { EndModalLoop(nEndID); }

BOOL CPropertySheet::Build(CWnd* pParentWnd) {
    if (m_pages.empty()) {
        ui::detail::SetLastUiError(L"property sheet without pages");
        return FALSE;
    }
    // The front end asked for measures the texts: it comes before the
    // pages are laid out by them.
    ui::AttachRequestedFrontEnd();
    LONG width = 0;
    LONG height = 0;
    // Width and height grow separately, so pages of 300x100 and 200x250 give a page area of
    // 300x250. A single missing template fails the whole build before any window is created.
    for (CPropertyPage* page : m_pages) {
        auto dialog = ui::FindDialog(ModuleOfPage(*page), page->m_psp.pszTemplate);
        if (!dialog) {
            ui::detail::SetLastUiError(winapi::FormatW(L"dialog template %u not found", page->m_psp.pszTemplate));
            return FALSE;
        }
        const RECT placed = ui::MapTemplateRect(ui::TemplateFont(*dialog), dialog->rect);
        width = std::max(width, placed.right - placed.left);
        height = std::max(height, placed.bottom - placed.top);
    }
    // The buttons are sized in the sheet's font, as the pages are.
    const HFONT font = ui::DefaultDialogFont();
    const RECT buttonSize = ui::MapTemplateRect(font, RECT{0, 0, kButtonWidth, kButtonHeight});
    const LONG buttonWidth = buttonSize.right;
    const LONG buttonHeight = buttonSize.bottom;
    // For a largest page of 300x200 the tab control is (7,7)-(315,236) and the page area
    // (11,32)-(311,232). The buttons then start at 243, and the sheet is 322 wide.
    RECT tabRect{kMargin, kMargin, kMargin + width + 2 * kTabBorder, kMargin + kTabHeader + height + 2 * kTabBorder};
    m_pageRect = RECT{tabRect.left + kTabBorder, tabRect.top + kTabHeader + kTabBorder,
                      tabRect.left + kTabBorder + width, tabRect.top + kTabHeader + kTabBorder + height};
    LONG buttonTop = tabRect.bottom + kMargin;
    RECT sheetRect{0, 0, tabRect.right + kMargin, buttonTop + buttonHeight + kMargin};

    CString caption = (m_psh.dwFlags & PSH_PROPTITLE) ? CString(L"Properties for ") + m_strCaption : m_strCaption;
    Window* sheet =
        ui::detail::CreateWindowRecord(L"#32770", caption.str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                       WS_EX_CONTROLPARENT, sheetRect, nullptr, 0, this);
    if (!sheet)
        return FALSE;
    // The sheet is a top-level popup, created without a parent window; the parent passed in
    // becomes its owner instead.
    if (pParentWnd)
        sheet->owner = pParentWnd->m_hWnd;
    sheet->font = font;
    Window* tab = ui::detail::CreateWindowRecord(L"SysTabControl32", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0,
                                                 tabRect, sheet, AFX_IDC_TAB_CONTROL, nullptr);
    tab->font = font;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        CString title = m_pages[i]->GetTitle();
        TCITEM item{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(title.GetString()), 0, -1, 0};
        ::SendMessage(tab->handle, TCM_INSERTITEM, i, reinterpret_cast<LPARAM>(&item));
    }

    struct ButtonSpec {
        UINT id;
        const wchar_t* text;
        DWORD style;
        bool shown;
    };
    std::vector<ButtonSpec> buttons{{IDOK, L"OK", BS_DEFPUSHBUTTON, true}, {IDCANCEL, L"Cancel", BS_PUSHBUTTON, true}};
    // Apply starts disabled, and a page enables it through SetModified once something has changed.
    if (!(m_psh.dwFlags & PSH_NOAPPLYNOW))
        buttons.push_back({ID_APPLY_NOW, L"&Apply", BS_PUSHBUTTON | WS_DISABLED, true});
    buttons.push_back({IDHELP, L"Help", BS_PUSHBUTTON, (m_psh.dwFlags & PSH_HASHELP) != 0});
    // Shown buttons sit right-aligned under the tab control in their order;
    // a hidden Help button keeps the last place.
    LONG shown = static_cast<LONG>(std::count_if(buttons.begin(), buttons.end(), [](auto& b) { return b.shown; }));
    // With a right edge of 315 and three buttons 75 wide, left is 315 - 225 - 12 = 78. The buttons
    // start at 78, 159 and 240, and the last ends at 315.
    LONG left = tabRect.right - shown * buttonWidth - (shown - 1) * kButtonGap;
    for (const ButtonSpec& spec : buttons) {
        RECT rect{left, buttonTop, left + buttonWidth, buttonTop + buttonHeight};
        if (!spec.shown)
            rect = RECT{tabRect.right - buttonWidth, buttonTop, tabRect.right, buttonTop + buttonHeight};
        Window* button = ui::detail::CreateWindowRecord(
            L"Button", spec.text, WS_CHILD | WS_TABSTOP | spec.style | (spec.shown ? WS_VISIBLE : 0), 0, rect, sheet,
            spec.id, nullptr);
        button->font = font;
        if (spec.shown)
            left += buttonWidth + kButtonGap;
    }

    // The handle is copied because page code run by WM_INITDIALOG may destroy the sheet, after
    // which neither m_hWnd nor the tab pointer can be relied on.
    HWND self = m_hWnd;
    // Sent only now because activating the start page needs the tab control with its tabs and the
    // page rectangle.
    SendMessage(WM_INITDIALOG, 0, 0);
    if (!::IsWindow(self))
        return FALSE;
    bool focusInside = false;
    // Climbs from the focused window to its ancestors. The tab control takes the focus only if the
    // start page has not already put it somewhere inside the sheet.
    for (HWND h = ::GetFocus(); h; h = ::GetParent(h))
        focusInside = focusInside || h == self;
    if (!focusInside)
        ::SetFocus(tab->handle);
    return TRUE;
}

bool CPropertySheet::CreatePage(CPropertyPage& page) {
    auto dialog = ui::FindDialog(ModuleOfPage(page), page.m_psp.pszTemplate);
    if (!dialog) {
        ui::detail::SetLastUiError(winapi::FormatW(L"dialog template %u not found", page.m_psp.pszTemplate));
        return false;
    }
    // The template is copied so that its rectangle can be replaced: each page fills the common
    // page area, whatever its own size.
    ui::DialogTemplate placed = *dialog;
    placed.rect = m_pageRect;
    page.m_nIDTemplate = page.m_psp.pszTemplate;
    // A page whose window is made anew runs OnInitDialog again, so its first OnSetActive must
    // again skip the refill of the controls.
    page.m_bFirstSetActive = true;
    return page.CreateFromTemplate(placed, this, true) != FALSE;
}

// Returns false and stays on the old page if that page refuses to be left or the new one cannot be
// created. Pass leaveAsked as true when OnKillActive has already been called for this change, or
// the page would be asked twice.
bool CPropertySheet::Activate(int index, bool leaveAsked) {
    if (index < 0 || index >= GetPageCount())
        return false;
    CTabCtrl* tab = GetTabControl();
    if (index == m_nActive)
        return true;
    CPropertyPage* old = GetPage(m_nActive);
    // When the user clicked a tab, the control has already moved its selection, so a refusal has
    // to move it back.
    auto keepOld = [&] {
        if (tab && m_nActive >= 0)
            tab->SetCurSel(m_nActive);
        return false;
    };
    if (old && old->m_hWnd && !leaveAsked && !old->OnKillActive())
        return keepOld();
    CPropertyPage* page = m_pages[static_cast<size_t>(index)];
    // Page windows are created on first activation, which is why other code tests m_hWnd before
    // calling a page.
    if (!page->m_hWnd && !CreatePage(*page))
        return keepOld();
    // Noted while the old page is still visible. If the focus was in it, the tab control takes it
    // at the end, so that it does not stay with a hidden page.
    bool focusInOld = false;
    if (old && old->m_hWnd) {
        for (HWND h = ::GetFocus(); h; h = ::GetParent(h))
            focusInOld = focusInOld || h == old->m_hWnd;
    }
    // Set before the tab control and the page are told, so that code they run already sees the new
    // page as active.
    m_nActive = index;
    if (tab)
        tab->SetCurSel(index);
    page->OnSetActive();
    if (old && old->m_hWnd)
        old->ShowWindow(SW_HIDE);
    if (page->m_hWnd)
        page->ShowWindow(SW_SHOW);
    if (focusInOld && tab)
        tab->SetFocus();
    return true;
}

// Pages never shown have no window and are skipped. The first refusal stops the loop, but the
// pages before it have already been applied.
bool CPropertySheet::ApplyPages() {
    for (CPropertyPage* page : m_pages) {
        if (page->m_hWnd && !page->OnApply())
            return false;
    }
    return true;
}

BOOL CPropertySheet::OnInitDialog() {
    // Clamps the start page to the existing ones: with three pages, 9 becomes 2. A value that
    // turns negative in the cast becomes 0.
    int start = std::min(static_cast<int>(m_psh.nStartPage), GetPageCount() - 1);
    Activate(std::max(start, 0), false);
    return TRUE;
}

BOOL CPropertySheet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_INITDIALOG) {
        *pResult = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        CPropertyPage* active = GetPage(m_nActive);
        switch (LOWORD(wParam)) {
            case IDOK:
                // The active page hands over its data first, as leaving it would; a refusal keeps
                // the sheet open and applies nothing.
                if (active && active->m_hWnd && !active->OnKillActive())
                    return 0;
                if (!ApplyPages())
                    return 0;
                if (!m_bModeless)
                    EndDialog(IDOK);
                return 0;
            case IDCANCEL:
                // Only the active page can veto the cancel, but each page with a window is then
                // reset.
                if (active && active->m_hWnd && !active->OnQueryCancel())
                    return 0;
                for (CPropertyPage* page : m_pages) {
                    if (page->m_hWnd)
                        page->OnReset();
                }
                if (!m_bModeless)
                    EndDialog(IDCANCEL);
                return 0;
            case ID_APPLY_NOW:
                if (active && active->m_hWnd && !active->OnKillActive())
                    return 0;
                // The button goes gray again only when no page refused, so a failed apply can be
                // repeated.
                if (ApplyPages())
                    ::EnableWindow(::GetDlgItem(m_hWnd, static_cast<int>(ID_APPLY_NOW)), FALSE);
                return 0;
            case IDHELP:
                // Help is passed to the active page as an ID_HELP command, so each page can answer
                // for itself.
                if (active && active->m_hWnd)
                    active->SendMessage(WM_COMMAND, ID_HELP, 0);
                return 0;
            default:
                break;
        }
    }
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->idFrom == AFX_IDC_TAB_CONTROL) {
            if (header->code == TCN_SELCHANGING) {
                CPropertyPage* active = GetPage(m_nActive);
                // TRUE stops the tab control from changing its selection, so a page that refuses
                // to be left keeps its tab.
                return active && active->m_hWnd && !active->OnKillActive() ? TRUE : FALSE;
            }
            if (header->code == TCN_SELCHANGE) {
                // TCN_SELCHANGING has already asked the old page, hence true for leaveAsked.
                if (CTabCtrl* tab = GetTabControl())
                    Activate(tab->GetCurSel(), true);
                return 0;
            }
        }
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL CPropertySheet::PreTranslateMessage(MSG* pMsg) { return ui::detail::HandleDialogKey(m_hWnd, pMsg); }
