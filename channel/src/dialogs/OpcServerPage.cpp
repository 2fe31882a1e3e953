/*
 * Turns the endpoints a server reports into tables of policies, modes and login kinds, shows them
 * in the page's lists and writes what is chosen into the connection-parameter object.
 * AddEndpointChoices fills the tables, FillPolicyList and FillModeList bring them on screen, and
 * the item data of the selected rows then drives SelectedTokenKinds, the password warning and
 * WriteSecurityChoice. DoDataExchange has to bind the controls before these methods read them. The
 * log object is made in the constructor, so messages can be logged before the page has a window.
 */
#include "channel/src/dialogs/OpcServerPage.h"

#include <algorithm>
#include <utility>

#include "channel/src/dialogs/ArrayElements.h"
#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/dialogs/ConnectionRecord.h"
#include "channel/src/dialogs/HtmlHelp.h"
#include "channel/src/LanguageLibrary.h"
#include "platform/winapi/Text.h"

namespace {

constexpr UINT kUserCue = 40035;
constexpr UINT kPasswordCue = 40036;
// Stands for "the highest security on offer" rather than one fixed policy, so it is tested apart
// from the others wherever a policy is judged or written.
constexpr int kHighestPolicy = 9;
constexpr int kNonePolicy = 1;
constexpr int kNoneMode = 1;
const wchar_t* const kPasswordWithoutSecurity =
    L"User name and password over a connection without security: the password is sent only where the "
    L"server's user token policy encrypts it, never in clear; choose a secured policy to be sure.";

const wchar_t* const kUserWithoutPassword =
    L"User name without a password: the server gets an empty password. Type the password, or choose OK again "
    L"to store the user name without one.";

std::wstring Text(UINT id) { return winapi::Utf8ToWide(Languages().LoadResString(id)); }

// An empty text travels as the null string, as the browser object reads it.
_bstr_t TextOrNull(const std::wstring& text) { return text.empty() ? _bstr_t() : _bstr_t(text.c_str()); }

}  // namespace

IMPLEMENT_DYNAMIC(COpcServerPage, CPropertyPage)

BEGIN_MESSAGE_MAP(COpcServerPage, CPropertyPage)
ON_COMMAND(ID_HELP, &COpcServerPage::OnHelp)
ON_COMMAND_RANGE(ID_LOG_SAVE, ID_LOG_CLEAR, &COpcServerPage::OnLogCommand)
ON_COMMAND(IDC_SHEET_CERTIFICATES, &COpcServerPage::OpenCertificateFolder)
END_MESSAGE_MAP()

COpcServerPage::COpcServerPage(UINT dialogId, UINT titleText, const ServerPageControls& controls,
                               HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3)
    : CPropertyPage(dialogId),
      m_pConnection(connection),
      m_hostValue2(hostValue2),
      m_hostValue3(hostValue3),
      m_controls(controls),
      m_pLog(std::make_shared<COpcServerLog>()) {
    // The property page structure keeps only a pointer to the title, so the text lives in a member
    // as long as the page does; a local string would leave pszTitle dangling.
    m_title = Text(titleText);
    m_psp.dwFlags |= PSP_USETITLE | PSP_HASHELP;
    m_psp.pszTitle = m_title.c_str();
}

COpcServerPage::~COpcServerPage() = default;

void COpcServerPage::WriteConnectionRecord(const std::wstring& name, const std::wstring& connectionText) const {
    sarvel::WriteConnectionRecord(m_pConnection, name, connectionText, *this);
}

void COpcServerPage::WriteConnectionRecord(const std::wstring& connectionText) const {
    WriteConnectionRecord(WindowText(m_nameEdit), connectionText);
}

// Both rows are read before `retext` refills the lists and loses the selection. The policy goes
// first because choosing it may fill the mode list anew and select its first row, which would undo
// a mode restored earlier. Rows are restored by position, so `retext` must list the choices in the
// same order; a row beyond the new count is dropped.
void COpcServerPage::RetextKeepingChoices(const std::function<void()>& retext,
                                          const std::function<void()>& choosePolicy) {
    const int policyRow = m_policyCombo.GetCurSel();
    const int modeRow = m_modeCombo.GetCurSel();
    retext();
    if (policyRow >= 0 && policyRow < m_policyCombo.GetCount()) {
        m_policyCombo.SetCurSel(policyRow);
        choosePolicy();
    }
    if (modeRow >= 0 && modeRow < m_modeCombo.GetCount())
        m_modeCombo.SetCurSel(modeRow);
    RefreshLogColumns();
    UpdateData(FALSE);
}

bool COpcServerPage::Offers(const std::vector<int>& kinds, int kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

void COpcServerPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, static_cast<int>(m_controls.name), m_nameEdit);
    DDX_Control(pDX, static_cast<int>(m_controls.uri), m_uriEdit);
    DDX_Control(pDX, static_cast<int>(m_controls.policy), m_policyCombo);
    DDX_Control(pDX, static_cast<int>(m_controls.mode), m_modeCombo);
    DDX_Control(pDX, static_cast<int>(m_controls.anonymous), m_anonymousRadio);
    DDX_Control(pDX, static_cast<int>(m_controls.userPassword), m_userRadio);
    DDX_Control(pDX, static_cast<int>(m_controls.user), m_userEdit);
    DDX_Control(pDX, static_cast<int>(m_controls.password), m_passwordEdit);
    DDX_Control(pDX, static_cast<int>(m_controls.log), m_logList);
}

// A control that the page's template lacks is skipped, so a page may leave out a label without
// harm.
void COpcServerPage::SetControlTexts() {
    const std::pair<UINT, UINT> texts[] = {
        {m_controls.nameLabel, 40012},   {m_controls.uriLabel, 40013},     {m_controls.securityLabel, 40010},
        {m_controls.policyLabel, 40014}, {m_controls.modeLabel, 40015},    {m_controls.authLabel, 40011},
        {m_controls.anonymous, 40018},   {m_controls.userPassword, 40019},
    };
    for (const auto& [control, text] : texts) {
        if (CWnd* window = GetDlgItem(static_cast<int>(control)))
            window->SetWindowText(Text(text).c_str());
    }
}

void COpcServerPage::DecorateLoginControls() {
    m_userEdit.SetCueBanner(Text(kUserCue).c_str());
    m_passwordEdit.SetCueBanner(Text(kPasswordCue).c_str());
    SetBoldFont(GetDlgItem(static_cast<int>(m_controls.securityLabel)));
    SetBoldFont(GetDlgItem(static_cast<int>(m_controls.authLabel)));
}

std::wstring COpcServerPage::WindowText(const CWnd& window) {
    CString text;
    window.GetWindowText(text);
    return text.str();
}

void COpcServerPage::OnHelp() { ShowPageHelp(this, kHelpTopicConnection); }

// Without a browser object there is no folder to ask for and the command does nothing; a failed
// opening is reported in the log alone.
void COpcServerPage::OpenCertificateFolder() {
    if (!m_pBrowser)
        return;
    if (!sarvel::OpenCertificateFolder(*m_pBrowser))
        LogMessage(kLogError, L"Error in opening the certificate path");
}

// ---- The log --------------------------------------------------------------------------------

void COpcServerPage::AttachLog() {
    if (m_pLog) {
        m_pLog->Attach(this, &m_logList);
        m_pLog->AddTraceInfo(_variant_t());
    }
}

void COpcServerPage::LogMessage(int level, const std::wstring& text) {
    if (m_pLog)
        m_pLog->AddMessage(level, text);
}

void COpcServerPage::LogTraceInfo(const VARIANT& traceInfo) {
    if (m_pLog)
        m_pLog->AddTraceInfo(traceInfo);
}

// Handles are compared, not CWnd pointers, because the framework may pass a temporary object for
// the same window. On false the caller still has the click to handle.
bool COpcServerPage::LogContextMenu(CWnd* pWnd, CPoint point) {
    if (!m_pLog || !pWnd || pWnd->GetSafeHwnd() != m_logList.GetSafeHwnd())
        return false;
    m_pLog->OnContextMenu(pWnd, IDR_LOG_MENU, point);
    return true;
}

void COpcServerPage::RefreshLogColumns() {
    if (m_pLog)
        m_pLog->RefreshColumnTexts();
}

void COpcServerPage::OnLogCommand(UINT command) {
    if (m_pLog)
        m_pLog->OnToolbarCommand(this, command);
}

// The result is set on both paths, as the list control reads it to decide how to go on drawing.
void COpcServerPage::OnLogCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
    if (m_pLog)
        m_pLog->OnCustomDraw(pNMHDR, pResult);
    else
        *pResult = CDRF_DODEFAULT;
}

// ---- Policy, mode and login ----------------------------------------------------------------

std::wstring COpcServerPage::PolicyNameOfUri(const std::wstring& uri) {
    // The last "#" counts: "SecurityPolicy#Basic256Sha256" gives "Basic256Sha256". A text without
    // "#" comes back whole, and one that ends in "#" gives an empty name.
    const size_t hash = uri.rfind(L'#');
    return hash == std::wstring::npos ? uri : uri.substr(hash + 1);
}

// 0 can serve as "nothing selected" because AddEndpointChoices puts neither policy 0 nor mode 0
// into the tables.
int COpcServerPage::SelectedData(const CComboBox& combo) {
    const int row = combo.GetCurSel();
    return row < 0 ? 0 : static_cast<int>(combo.GetItemData(row));
}

// The tables are added to and not cleared here, so a caller that shows another server must empty
// them first. The try block sits inside the loop: an exception, also one thrown by `each`, costs
// that endpoint alone and the next is still read.
void COpcServerPage::AddEndpointChoices(const VARIANT& endpoints, SecurityModeTable& modes, UserTokenTable& tokens,
                                        const std::function<void(const sarvel::EndpointChoice&)>& each) {
    for (const _variant_t& endpoint : sarvel::ArrayItems(endpoints)) {
        try {
            sarvel::EndpointChoice choice;
            if (!sarvel::ReadEndpointElement(endpoint, *this, choice))
                continue;
            // Called ahead of the two filters below, so the callback also sees endpoints that
            // never reach the tables.
            if (each)
                each(choice);
            if (choice.policy == 0) {
                // Said, so that an endpoint the server lists but the page
                // does not offer is no mystery.
                LogMessage(kLogWarning, L"Endpoint " + choice.url + L" skipped: its security policy " +
                                            PolicyNameOfUri(choice.policyUri) + L" is not supported.");
                continue;
            }
            if (choice.mode == 0)
                continue;
            // The modes are filed under the policy, the login kinds under the pair of policy and
            // mode, which is the key SelectedTokenKinds looks up.
            AddSecurityMode(modes, choice.policy, choice.mode);
            AddUserTokenTypes(tokens, choice.policy, choice.mode, choice.kinds);
        } catch (...) {
            LogMessage(kLogError, L"Reading endpoints failed with unknown exception.");
        }
    }
}

// Fills the list but selects nothing; the caller gets the row and has to select it and fill the
// mode list to match.
int COpcServerPage::FillPolicyList(const SecurityModeTable& modes) {
    std::vector<int> policies;
    for (const auto& entry : modes)
        policies.push_back(entry.first);
    FillComboBox(m_policyCombo, policies, PolicyTextIds());
    // The highest security the server offers comes first: a row without
    // security would let OK set up an unencrypted channel unasked. Each
    // row's own policy says which one it is (rows hold only policies that
    // have a text).
    for (int row = 0; row < m_policyCombo.GetCount(); ++row) {
        if (static_cast<int>(m_policyCombo.GetItemData(row)) == kHighestPolicy)
            return row;
    }
    return -1;
}

// A policy missing from the table empties the list. Selecting row 0 then fails and leaves no
// selection, so SelectedData reports mode 0.
void COpcServerPage::FillModeList(const SecurityModeTable& modes, int policy) {
    const auto found = modes.find(policy);
    FillComboBox(m_modeCombo, found == modes.end() ? std::vector<int>() : found->second, ModeTextIds());
    m_modeCombo.SetCurSel(0);
}

// With no row selected the key holds a 0, and a pair absent from the table gives an empty list,
// meaning that no login kind is offered.
std::vector<int> COpcServerPage::SelectedTokenKinds(const UserTokenTable& tokens) const {
    const auto found = tokens.find({SelectedData(m_policyCombo), SelectedData(m_modeCombo)});
    return found == tokens.end() ? std::vector<int>() : found->second;
}

// The highest-security entry is passed over because it proves no secured channel by itself. With
// policy 1 in mode 1 plus policy 9 the result is false; add a policy 4 with modes 1 and 3, and
// mode 3 makes it true.
bool COpcServerPage::OffersSecuredChannel(const SecurityModeTable& offered) {
    for (const auto& [policy, modes] : offered) {
        if (policy == kNonePolicy || policy == kHighestPolicy)
            continue;
        if (std::any_of(modes.begin(), modes.end(), [](int mode) { return mode != kNoneMode; }))
            return true;
    }
    return false;
}

// Warned choices are remembered as a pair. With the user login checked, (1, 1) warns once and
// stays quiet when chosen again; moving to a secured pair such as (4, 3) resets the memory to {0,
// 0}, so a return to (1, 1) warns anew. Switching to the anonymous login leaves before the reset,
// so switching back does not repeat the warning.
void COpcServerPage::WarnOfPasswordWithoutSecurity(const SecurityModeTable& offered) {
    const std::pair<int, int> choice{SelectedData(m_policyCombo), SelectedData(m_modeCombo)};
    const bool withoutSecurity = choice.first == kNonePolicy || choice.second == kNoneMode ||
                                 (choice.first == kHighestPolicy && !OffersSecuredChannel(offered));
    if (m_userRadio.GetCheck() != BST_CHECKED)
        return;
    if (!withoutSecurity) {
        m_warnedChoice = {0, 0};
        return;
    }
    if (choice == m_warnedChoice)
        return;
    m_warnedChoice = choice;
    LogMessage(kLogWarning, kPasswordWithoutSecurity);
    m_passwordEdit.ShowBalloonTip(L"Warning", kPasswordWithoutSecurity, TTI_WARNING);
}

// The warned flag comes first and is not cleared in this class, so a second OK goes through. The
// window handle is tested before the radio button is read, because a sheet creates a page's window
// only when the page is first shown.
bool COpcServerPage::UserWithoutPassword() const {
    return !m_warnedEmptyPassword && !KeepsStoredPassword() && m_userRadio.GetSafeHwnd() &&
           m_userRadio.GetCheck() == BST_CHECKED && m_userRadio.IsWindowEnabled() && !WindowText(m_userEdit).empty() &&
           WindowText(m_passwordEdit).empty();
}

void COpcServerPage::WarnOfUserWithoutPassword() {
    m_warnedEmptyPassword = true;
    LogMessage(kLogWarning, kUserWithoutPassword);
    m_passwordEdit.SetFocus();
    m_passwordEdit.ShowBalloonTip(L"Warning", kUserWithoutPassword, TTI_WARNING);
}

// Needs m_pConnParam to be set already. The user name and password are read only while the user
// login is checked; otherwise both travel as null strings, so text left in the edits is not stored
// with an anonymous login.
void COpcServerPage::WriteSecurityChoice() {
    const int policy = SelectedData(m_policyCombo);
    int mode = SelectedData(m_modeCombo);
    if (policy == kHighestPolicy) {
        // The flag is a BOOL that the object reads as VARIANT_TRUE.
        m_pConnParam->SetSecurityPolicy(_bstr_t(L"0"), VARIANT_TRUE);
        mode = 0;
    } else {
        // The English name is sent, not the text of the list row, so the stored policy does not
        // depend on the language of the page.
        m_pConnParam->SetSecurityPolicy(_bstr_t(EnglishPolicyName(policy).c_str()), FALSE);
    }
    m_pConnParam->SetSecurityMode(mode);
    std::wstring user, password;
    if (m_userRadio.GetCheck() == BST_CHECKED) {
        user = WindowText(m_userEdit);
        password = WindowText(m_passwordEdit);
    }
    m_pConnParam->SetAuthentication(TextOrNull(user), TextOrNull(password));
}

// The map keeps the value even while there is no parameter object, and a later call for the same
// setting replaces it. The cast joins two enumerations by number, so their values must stay equal.
void COpcServerPage::StoreSetting(OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
    m_settings[setting] = text;
    if (m_pConnParam)
        m_pConnParam->SetConnectionSetings(static_cast<Brennic::OPC_UA_CONN_SETTING_PARAMETER>(setting),
                                           _bstr_t(text.c_str()));
}
