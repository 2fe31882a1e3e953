/*
 * Builds the dialog page and the helpers that the channel's dialog tests share. RegisterLogPage
 * puts the page's template under kLogPage, which the CLogPage constructor names, so it has to run
 * before a page is opened. Once the dialog is up, OnInitDialog joins the log to the list and swaps
 * the placeholder for the splitter; after that the message map passes list and menu events to the
 * log, and OnNotify keeps the splitter's range proposals for a test to read. ShippedLanguages
 * supplies the texts, and RecordingFrontEnd notes what the windows ask of a front end.
 */
#include "tests/channel/src/LogPage.h"

#include <filesystem>
#include <mutex>

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/dialogs/HtmlHelp.h"
#include "channel/src/LanguageLibrary.h"
#include "platform/ui/Desktop.h"
#include "tests/channel/src/ChannelFolder.h"

namespace channeltest {

std::string ClipboardText() {
    if (!OpenClipboard(nullptr))
        return {};
    std::string text;
    // The clipboard keeps ownership of the handle, so it is locked and unlocked but not freed, and
    // the text is copied out before CloseClipboard, after which the handle may no longer be used.
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        text = static_cast<const char*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

void RegisterLogPage() {
    static std::once_flag once;
    // Fixtures call this in each SetUp, while the template and the resources are registered for
    // the whole process; the flag turns later calls into no-ops.
    std::call_once(once, [] {
        const DWORD shown = WS_VISIBLE | WS_TABSTOP;
        ui::DialogTemplate page;
        page.caption = L"Server log";
        page.style = WS_POPUP | WS_CAPTION;
        page.rect = RECT{100, 80, 740, 480};
        page.items = {
            {L"SysTreeView32", kTree, shown | TVS_HASBUTTONS | TVS_HASLINES, {10, 10, 246, 180}, L""},
            {L"Static", kPlaceholder, 0, {246, 10, 254, 180}, L""},
            {L"Static", kNameLabel, WS_VISIBLE, {260, 14, 300, 28}, L"Connection Name:"},
            {L"Edit", kNameEdit, shown | ES_AUTOHSCROLL, {320, 10, 620, 30}, L"Plant"},
            {L"Static", kSecurityLabel, WS_VISIBLE, {260, 50, 330, 64}, L"Security Settings"},
            {L"Static", kSecurityLine, WS_VISIBLE | SS_ETCHEDHORZ, {340, 56, 620, 58}, L""},
            {L"Static", kAuthenticationLabel, WS_VISIBLE, {260, 90, 380, 104}, L"Authentication Settings:"},
            {L"Static", kAuthenticationLine, WS_VISIBLE | SS_ETCHEDHORZ, {390, 96, 620, 98}, L""},
            {L"Edit", kUserEdit, shown | ES_AUTOHSCROLL, {320, 120, 620, 140}, L""},
            {L"Button", kStatusButton, shown | BS_PUSHBUTTON, {540, 150, 620, 172}, L"Status"},
            {L"SysListView32", kLogList, shown | LVS_REPORT | LVS_SINGLESEL, {10, 220, 630, 360}, L""},
            {L"Button", IDCANCEL, shown | BS_PUSHBUTTON, {460, 368, 540, 392}, L"Cancel"},
            {L"Button", kHelpButton, shown | BS_PUSHBUTTON, {550, 368, 630, 392}, L"Help"},
        };
        ui::RegisterDialog(nullptr, kLogPage, page);
        sarvel::RegisterChannelResources(nullptr);
    });
}

// Copies the shipped modules into this object's own temporary root and loads them from there. The
// checks are EXPECT, so a failed load is reported but the test goes on.
ShippedLanguages::ShippedLanguages() {
    const std::string folder = root.File("lng/");
    std::filesystem::create_directories(folder);
    for (const Module& m : ShippedModules())
        std::filesystem::copy_file(m.source, folder + m.name);
    EXPECT_TRUE(Languages().LngInit(folder));
    EXPECT_TRUE(Languages().SetLanguage(1033));
}

BEGIN_MESSAGE_MAP(CLogPage, CDialog)
ON_WM_CONTEXTMENU()
ON_NOTIFY(NM_CUSTOMDRAW, kLogList, &CLogPage::OnLogCustomDraw)
ON_COMMAND(ID_LOG_SAVE, &CLogPage::OnSave)
ON_COMMAND(ID_LOG_CLEAR, &CLogPage::OnClear)
ON_BN_CLICKED(kHelpButton, &CLogPage::OnHelp)
END_MESSAGE_MAP()

CLogPage::CLogPage() : CDialog(kLogPage) {}

void CLogPage::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kLogList, m_list);
}

BOOL CLogPage::OnInitDialog() {
    // The base call runs DoDataExchange, which binds m_list to its control; the log can be
    // attached to the list only after that.
    CDialog::OnInitDialog();
    m_pLog->Attach(this, &m_list);
    // The bar takes the placeholder's place and id.
    CWnd* placeholder = GetDlgItem(kPlaceholder);
    CRect place;
    // The rectangle has to be read before the placeholder is destroyed, and turned into client
    // coordinates because the splitter is created as a child of this page.
    placeholder->GetWindowRect(&place);
    ScreenToClient(&place);
    placeholder->DestroyWindow();
    m_splitter.Create(WS_CHILD | WS_VISIBLE, place, this, kPlaceholder, SPS_VERTICAL, 7895160, 1);
    m_splitter.AddWindow(1, GetDlgItem(kTree));
    for (UINT id : {kNameLabel, kNameEdit, kSecurityLabel, kAuthenticationLabel, kUserEdit, kStatusButton})
        m_splitter.AddWindow(0, GetDlgItem(static_cast<int>(id)));
    m_splitter.Relayout();
    return TRUE;
}

void CLogPage::OnContextMenu(CWnd* pWnd, CPoint pos) {
    if (m_pLog && pWnd && pWnd->GetSafeHwnd() == m_list.GetSafeHwnd())
        m_pLog->OnContextMenu(pWnd, IDR_LOG_MENU, pos);
}

void CLogPage::OnLogCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
    if (m_pLog)
        m_pLog->OnCustomDraw(pNMHDR, pResult);
}

void CLogPage::OnSave() {
    if (m_pLog)
        m_pLog->OnToolbarCommand(this, ID_LOG_SAVE);
}

void CLogPage::OnClear() {
    if (m_pLog)
        m_pLog->OnToolbarCommand(this, ID_LOG_CLEAR);
}

void CLogPage::OnHelp() {
    m_helpResult = InvokeHtmlHelp(GetSafeHwnd(), m_helpFile.c_str(), 0, 0, 1, kHelpTopicSettings);
}

// The splitter was created with the placeholder's id, so its notifications arrive under
// kPlaceholder. The record is copied, since lParam points to the sender's data, and the message
// still goes on to the base class.
BOOL CLogPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (wParam == kPlaceholder && header && header->code == SPN_MAXMINPOS)
        m_rangeRequests.push_back(*reinterpret_cast<SPC_NMHDR*>(lParam));
    return CDialog::OnNotify(wParam, lParam, pResult);
}

void RecordingFrontEnd::WindowChanged(HWND window, ui::WindowChange change) {
    if (change == ui::WindowChange::State)
        repainted.push_back(window);
    if (change == ui::WindowChange::Moved)
        moved.push_back(window);
}

bool RecordingFrontEnd::Screenshot(HWND, const std::string&, std::wstring& error) {
    error = L"this front end takes no pictures";
    return false;
}

// Takes a snapshot of the menu's items, replacing the one before, and answers at once with the
// preset command; the initial 0 stands for a menu closed without a choice.
UINT RecordingFrontEnd::ChoosePopupCommand(HMENU menu, POINT, HWND) {
    menuItems = ui::MenuItems(menu);
    return choice;
}

}  // namespace channeltest
