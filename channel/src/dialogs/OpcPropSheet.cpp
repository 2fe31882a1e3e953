/*
 * Builds and runs a two-tab sheet for one host connection. The constructor picks the first page by
 * m_bNew, ties the settings page to it through callbacks and records an error if either page is
 * lacking. Once the window exists, OnInitDialog adds the sheet's two extra buttons, whose clicks
 * OnCommand forwards to the active page. OK passes the active page's own check and the password
 * warning before the first page stores anything. SetBrowser, ChangeLanguage, OnHelp and OnOK all
 * find the first page by m_bNew again, so that value must not change after construction.
 */
#include "channel/src/dialogs/OpcPropSheet.h"

#include <cstring>
#include <new>
#include <string>

#include "channel/src/ChannelError.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/OPCUAApp.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfg.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/ui/TabCtrl.h"
#include "platform/winapi/Text.h"

namespace {

constexpr UINT kOkText = 40001;
constexpr UINT kCancelText = 40002;
constexpr UINT kHelpText = 40003;
constexpr UINT kBrowserTab = 40008;
constexpr UINT kConfigurationTab = 40020;
constexpr UINT kDefaultsText = 40034;
constexpr UINT kSettingsTab = 40037;
constexpr UINT kCertificatesText = 40038;

// A local static is built on first use, so the factory can be set at any point of the program's
// start. While none is set it tests false, and CreatePages makes the standard page.
OpcPropSheet::SettingsPageFactory& Factory() {
    static OpcPropSheet::SettingsPageFactory factory;
    return factory;
}

std::wstring Text(UINT id) { return winapi::Utf8ToWide(Languages().LoadResString(id)); }

}  // namespace

IMPLEMENT_DYNAMIC(OpcPropSheet, CPropertySheet)

BEGIN_MESSAGE_MAP(OpcPropSheet, CPropertySheet)
ON_COMMAND(IDOK, &OpcPropSheet::OnOK)
ON_COMMAND(IDCANCEL, &OpcPropSheet::OnCancel)
ON_COMMAND(IDHELP, &OpcPropSheet::OnHelp)
END_MESSAGE_MAP()

void OpcPropSheet::SetSettingsPageFactory(SettingsPageFactory factory) { Factory() = std::move(factory); }

// The blank title is a placeholder until CreatePages sets the real one. A constructor has no
// return value, so a failure is left in m_error and m_bConstructionError for the owner to ask
// about before showing the sheet.
OpcPropSheet::OpcPropSheet(HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3, BOOL isNew,
                           const ChannelErrorRecord& error)
    : CPropertySheet(L" ", nullptr, 0),
      m_error(error),
      m_pConnection(connection),
      m_hostValue2(hostValue2),
      m_hostValue3(hostValue3),
      m_bNew(isNew) {
    CreatePages();
}

OpcPropSheet::~OpcPropSheet() {
    // The buttons go before the pages whose commands they carry.
    if (m_defaultsButton.GetSafeHwnd())
        m_defaultsButton.DestroyWindow();
    if (m_certificatesButton.GetSafeHwnd())
        m_certificatesButton.DestroyWindow();
}

void OpcPropSheet::CreatePages() {
    // The settings page comes first because the configuration page takes its pointer on
    // construction and both branches below set callbacks on it.
    if (!m_settingsPage) {
        if (Factory())
            m_settingsPage = Factory()();
        else
            m_settingsPage.reset(new (std::nothrow) COpcServerCfgSettings());
    }
    CPropertyPage* first = nullptr;
    // Compared with 1 and 0 rather than tested for truth: a value of 2 makes no first page and
    // ends in the error branch below.
    if (m_bNew == 1 && m_settingsPage) {
        m_browserPage.reset(new (std::nothrow) COpcServerBrowser(m_pConnection, m_hostValue2, m_hostValue3));
        if (COpcServerBrowser* page = m_browserPage.get()) {
            // Edits on the settings page reach the first page at once through this callback, which
            // is why OnOK has nothing to collect from the settings page. It holds a bare pointer;
            // the sheet owns both pages.
            m_settingsPage->SetChangeCallback([page](OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
                page->OnSettingChanged(setting, text);
            });
        }
        first = m_browserPage.get();
    } else if (m_bNew == 0 && m_settingsPage) {
        // Has to be set before SetTitle below, which passes the flag on; with it Windows adds its
        // own "Properties" wording to the connection's name.
        m_psh.dwFlags |= PSH_PROPTITLE;
        m_configPage.reset(new (std::nothrow)
                               COpcServerCfg(m_pConnection, m_hostValue2, m_hostValue3, m_settingsPage.get()));
        if (COpcServerCfg* page = m_configPage.get()) {
            m_settingsPage->SetChangeCallback([page](OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
                page->OnSettingChanged(setting, text);
            });
            // Only the configuration page is told of pending settings; the browser page gets
            // changes alone.
            m_settingsPage->SetPendingCallback([page](bool pending) { page->OnSettingPending(pending); });
        }
        first = m_configPage.get();
    }
    // Either pointer can be null here, through an allocation that failed, a factory that returned
    // nothing or an isNew other than 0 and 1. Pages are added in pairs or not at all, and the tab
    // numbers in ChangeLanguage rely on this order.
    if (first && m_settingsPage) {
        AddPage(first);
        AddPage(m_settingsPage.get());
    } else {
        sarvel::SetChannelError(&m_error, sarvel::kSourceConnectionSheet, __LINE__, sarvel::kMsgPropertySheet, " ");
        m_bConstructionError = true;
    }
    // The host's name field need not hold its terminating zero when full.
    m_caption = m_pConnection ? winapi::Utf8ToWide(std::string(m_pConnection->szName,
                                                               strnlen(m_pConnection->szName, kConnectionNameSize)))
                              : std::wstring(L"Connection");
    SetTitle(m_caption.c_str(), m_psh.dwFlags & PSH_PROPTITLE);
    // Shows the Help button and leaves out Apply, so changes are stored through OK alone.
    m_psh.dwFlags |= PSH_HASHELP | PSH_NOAPPLYNOW;
}

// Does nothing when the sheet has no first page, so it may be called on a sheet whose construction
// failed.
void OpcPropSheet::SetBrowser(ICOpcUaBrowser* browser) {
    if (m_bNew == 1 && m_browserPage)
        m_browserPage->SetBrowser(browser);
    else if (m_bNew == 0 && m_configPage)
        m_configPage->SetBrowser(browser);
}

BOOL OpcPropSheet::OnInitDialog() {
    // The base class goes first: the standard buttons and the tab control must exist before they
    // can be given texts or used to place the extra buttons.
    CPropertySheet::OnInitDialog();
    // OK starts disabled, while Cancel and Help can be used from the beginning.
    SetButton(IDOK, false, kOkText);
    SetButton(IDCANCEL, true, kCancelText);
    SetButton(IDHELP, true, kHelpText);
    // Both buttons get the same rectangle, so only one may be visible at a time. They start as the
    // first page needs them: certificates shown, defaults hidden.
    AddSheetButton(m_defaultsButton, IDC_SHEET_DEFAULTS, kDefaultsText, false);
    AddSheetButton(m_certificatesButton, IDC_SHEET_CERTIFICATES, kCertificatesText, true);
    // The first page was activated before the buttons existed: it shows
    // its own now.
    if (GetActivePage() == m_settingsPage.get()) {
        m_defaultsButton.ShowWindow(SW_SHOW);
        m_certificatesButton.ShowWindow(SW_HIDE);
    }
    RefreshHelpPath();
    return TRUE;
}

void OpcPropSheet::SetButton(int id, bool enable, UINT textId) {
    CWnd* button = GetDlgItem(id);
    if (!button)
        return;
    button->EnableWindow(enable ? TRUE : FALSE);
    button->SetWindowText(Text(textId).c_str());
    button->Invalidate();
}

// Unlike SetButton, this leaves the enabled state alone; a language change must not disable an OK
// button that is in use.
void OpcPropSheet::SetButtonText(int id, UINT textId) {
    if (CWnd* button = GetDlgItem(id))
        button->SetWindowText(Text(textId).c_str());
}

// Takes its size and height in the row from OK and its left edge from the tab control. With OK at
// 200 and the tab at 7, the offset is -193 and the button starts at 7. Without either window no
// button is made, which is why the destructor tests the handles.
void OpcPropSheet::AddSheetButton(CButton& button, UINT id, UINT textId, bool shown) {
    CWnd* ok = GetDlgItem(IDOK);
    CTabCtrl* tab = GetTabControl();
    if (!ok || !tab)
        return;
    CRect place, tabPlace;
    ok->GetWindowRect(&place);
    tab->GetWindowRect(&tabPlace);
    ScreenToClient(&place);
    ScreenToClient(&tabPlace);
    place.OffsetRect(tabPlace.left - place.left, 0);
    // The sheet is the parent, so clicks arrive in its OnCommand and not at a page.
    button.Create(Text(textId).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, place, this, id);
    button.SetFont(GetFont());
    if (!shown)
        button.ShowWindow(SW_HIDE);
}

void OpcPropSheet::SetTabText(int index, UINT textId) {
    CTabCtrl* tab = GetTabControl();
    if (!tab)
        return;
    // TCITEM wants a writable buffer, so the text is kept in a local string that lives until
    // SetItem has returned.
    std::wstring text = Text(textId);
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    tab->SetItem(index, &item);
}

void OpcPropSheet::RefreshHelpPath() {
    if (auto* app = dynamic_cast<COPCUAApp*>(AfxGetApp()))
        app->SetHelpFilePath();
}

BOOL OpcPropSheet::PreTranslateMessage(MSG* pMsg) {
    // Return neither presses OK nor closes the sheet. Only the key's own
    // messages are taken: a mouse message whose key state reads 13 (left
    // button with Shift and Ctrl) and command 13 still reach their window.
    const bool keyMessage = pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP || pMsg->message == WM_CHAR;
    // TRUE marks the message as handled, so it is not dispatched any further.
    if (keyMessage && pMsg->wParam == VK_RETURN)
        return TRUE;
    return CPropertySheet::PreTranslateMessage(pMsg);
}

BOOL OpcPropSheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The sheet's own two buttons belong to whichever page shows them.
    const UINT id = LOWORD(wParam);
    // Without an active page the command falls through to the base class. Otherwise it is passed
    // on unchanged, so each page answers the button under the same id.
    if ((id == IDC_SHEET_DEFAULTS || id == IDC_SHEET_CERTIFICATES) && GetActivePage()) {
        GetActivePage()->SendMessage(WM_COMMAND, wParam, lParam);
        return TRUE;
    }
    return CPropertySheet::OnCommand(wParam, lParam);
}

void OpcPropSheet::OnOK() {
    CPropertyPage* active = GetActivePage();
    // The active page may refuse to be left, just as when another tab is chosen; the sheet then
    // stays open with nothing stored. A page without a window has no input to check.
    if (active && active->GetSafeHwnd() && !active->OnKillActive())
        return;
    // A user name without a password is stored only once the engineer was
    // told and chose OK again.
    COpcServerPage* first = m_bNew == 1 ? static_cast<COpcServerPage*>(m_browserPage.get())
                                        : static_cast<COpcServerPage*>(m_configPage.get());
    if (first && first->GetSafeHwnd() && first->UserWithoutPassword()) {
        // The first page is brought forward so that the warning appears next to the fields it is
        // about.
        if (active != first)
            SetActivePage(first);
        first->WarnOfUserWithoutPassword();
        return;
    }
    // The settings page delivered its values while they were edited.
    if (m_bNew == 1 && m_browserPage)
        m_browserPage->OnOK();
    else if (m_bNew == 0 && m_configPage)
        m_configPage->OnOK();
    // EndDialog belongs to a modal sheet; a modeless one has stored its values but stays open
    // here.
    if (!m_bModeless)
        EndDialog(IDOK);
}

// Only the active page hears of the cancel, and its OnCancel runs before the dialog ends, while
// its window still exists.
void OpcPropSheet::OnCancel() {
    CPropertyPage* active = GetActivePage();
    if (active && active->GetSafeHwnd())
        active->OnCancel();
    if (!m_bModeless)
        EndDialog(IDCANCEL);
}

void OpcPropSheet::OnHelp() {
    CPropertyPage* active = GetActivePage();
    if (m_bNew == 1 && m_browserPage && active == m_browserPage.get())
        m_browserPage->OnHelp();
    else if (m_bNew == 0 && m_configPage && active == m_configPage.get())
        m_configPage->OnHelp();
    else if (m_settingsPage)
        m_settingsPage->SendMessage(WM_COMMAND, ID_HELP, 0);
}

void OpcPropSheet::ChangeLanguage(DWORD languageId) {
    CPropertyPage* first = m_bNew == 1 ? static_cast<CPropertyPage*>(m_browserPage.get())
                                       : static_cast<CPropertyPage*>(m_configPage.get());
    // Texts can be set only on existing windows, so a sheet that is not open, or lacks a page, is
    // left alone. Past this test the page that m_bNew selects is known to exist, and it is used
    // below without another check.
    if (!first || !m_settingsPage || !GetSafeHwnd() || !GetTabControl())
        return;
    SetButtonText(IDOK, kOkText);
    SetButtonText(IDCANCEL, kCancelText);
    SetButtonText(IDHELP, kHelpText);
    SetButtonText(IDC_SHEET_DEFAULTS, kDefaultsText);
    SetButtonText(IDC_SHEET_CERTIFICATES, kCertificatesText);
    if (m_bNew == 1)
        m_browserPage->OnLanguageChanged(languageId);
    else
        m_configPage->OnLanguageChanged(languageId);
    // The first tab's text depends on which page was added there. The sheet's title is left as it
    // is, since it holds the connection's name.
    SetTabText(0, m_bNew == 1 ? kBrowserTab : kConfigurationTab);
    SetTabText(1, kSettingsTab);
    m_settingsPage->OnLanguageChanged();
    RefreshHelpPath();
}
