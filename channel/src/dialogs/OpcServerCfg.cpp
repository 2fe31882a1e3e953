#include "channel/src/dialogs/OpcServerCfg.h"

#include <algorithm>

#include "channel/src/dialogs/ArrayElements.h"
#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/dialogs/ConnectionRecord.h"
#include "channel/src/dialogs/HtmlHelp.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/winapi/Text.h"

namespace {

constexpr UINT kPageTitle = 40020;
constexpr int kHighestPolicy = 9;
const wchar_t* const kStoredPasswordCue = L"Password stored - type to replace it";

// The connection text's server part (up to the first ";") names the item of
// a stored password as its sixth field, after URL, mode, policy, token kind
// and user name. The tag browser may not give the password itself back.
bool NamesPasswordItem(const std::wstring& connectionText) {
    const std::wstring server = connectionText.substr(0, connectionText.find(L';'));
    size_t at = 0;
    for (int comma = 0; comma < 5; ++comma) {
        at = server.find(L',', at);
        if (at == std::wstring::npos)
            return false;
        ++at;
    }
    return server.find_first_not_of(L' ', at) != std::wstring::npos;
}
constexpr int kSettingCount = 4;

std::wstring TakeText(BSTR& text) {
    std::wstring result = text ? std::wstring(text) : std::wstring();
    SysFreeString(text);
    text = nullptr;
    return result;
}

const ServerPageControls kControls = {
    .name = IDC_CONFIG_NAME,
    .uri = IDC_CONFIG_URI,
    .policy = IDC_CONFIG_POLICY,
    .mode = IDC_CONFIG_MODE,
    .anonymous = IDC_CONFIG_ANONYMOUS,
    .userPassword = IDC_CONFIG_USER_PASSWORD,
    .user = IDC_CONFIG_USER,
    .password = IDC_CONFIG_PASSWORD,
    .log = IDC_CONFIG_LOG,
    .nameLabel = IDC_CONFIG_NAME_LABEL,
    .uriLabel = IDC_CONFIG_URI_LABEL,
    .securityLabel = IDC_CONFIG_SECURITY_LABEL,
    .policyLabel = IDC_CONFIG_POLICY_LABEL,
    .modeLabel = IDC_CONFIG_MODE_LABEL,
    .authLabel = IDC_CONFIG_AUTH_LABEL,
};

}  // namespace

IMPLEMENT_DYNAMIC(COpcServerCfg, COpcServerPage)

BEGIN_MESSAGE_MAP(COpcServerCfg, COpcServerPage)
ON_WM_CONTEXTMENU()
ON_CBN_SELENDOK(IDC_CONFIG_POLICY, &COpcServerCfg::OnPolicySelected)
ON_CBN_SELENDOK(IDC_CONFIG_MODE, &COpcServerCfg::OnModeSelected)
ON_BN_CLICKED(IDC_CONFIG_ANONYMOUS, &COpcServerCfg::OnAnonymous)
ON_BN_CLICKED(IDC_CONFIG_USER_PASSWORD, &COpcServerCfg::OnUserPassword)
ON_EN_CHANGE(IDC_CONFIG_USER, &COpcServerCfg::EvaluateModified)
ON_EN_CHANGE(IDC_CONFIG_PASSWORD, &COpcServerCfg::EvaluateModified)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_CONFIG_LOG, &COpcServerCfg::OnLogCustomDraw)
END_MESSAGE_MAP()

COpcServerCfg::COpcServerCfg(HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3,
                             COpcServerCfgSettings* settingsPage)
    : COpcServerPage(IDD_SERVER_CONFIG, kPageTitle, kControls, connection, hostValue2, hostValue3),
      m_pSettingsPage(settingsPage) {}

COpcServerCfg::~COpcServerCfg() = default;

void COpcServerCfg::SetBrowser(ICOpcUaBrowser* browser) { m_pBrowser = browser; }

BOOL COpcServerCfg::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_pInfo = std::make_unique<ServerCfgInfo>();
    ResetAuthenticationControls(&m_anonymousRadio, &m_userRadio, &m_userEdit, &m_passwordEdit);
    SetTexts();
    LoadFromHostRecord();
    ShowServerInfo();
    RememberInitialState();
    SetModified(false);
    AttachLog();
    DecorateLoginControls();
    FitSectionTitles();
    if (m_passwordStored)
        m_passwordEdit.SetCueBanner(kStoredPasswordCue);
    return TRUE;
}

void COpcServerCfg::SetTexts() {
    SetControlTexts();
    FitSectionTitles();
}

void COpcServerCfg::FitSectionTitles() {
    for (const auto& [title, line] : {std::pair{IDC_CONFIG_SECURITY_LABEL, IDC_CONFIG_SECURITY_LINE},
                                      std::pair{IDC_CONFIG_AUTH_LABEL, IDC_CONFIG_AUTH_LINE}}) {
        CWnd* label = GetDlgItem(static_cast<int>(title));
        // Measured in the title's own font, which is bold once decorated.
        FitWindowToText(label, label);
        AlignControlToRight(label, static_cast<int>(line));
    }
}

// ---- The host record and the server's endpoints ------------------------------------------

void COpcServerCfg::LoadFromHostRecord() {
    if (m_pConnection && m_pConnection->pBinary)
        m_connectionText = sarvel::ConnectionText(*m_pConnection->pBinary);
    if (m_pConnection && m_pInfo)
        m_pInfo->strConnectionName = winapi::Utf8ToWide(
            std::string(m_pConnection->szName, strnlen(m_pConnection->szName, sizeof m_pConnection->szName)));
    const bool prepared = PrepareConnectionParam();
    if (prepared) {
        BSTR url = nullptr;
        m_pConnParam->GetServerUrl(&url);
        m_pInfo->strServerUrl = TakeText(url);
        ReadEndpoints(m_pInfo->strServerUrl);
    }
    if (!(m_pInfo && m_pInfo->bEndpointsRead && !m_tokens.empty()))
        FillDefaultEndpointTables(m_tokens, m_modes);
    ShowPolicies();
    if (!prepared)
        return;
    LONG mode = 0;
    m_pConnParam->GetSecurityMode(&mode);
    BSTR uri = nullptr;
    BOOL highest = 0;
    if (m_pConnParam->GetSecurityPolicy(&uri, &highest) == S_OK) {
        // The flag is a BOOL that carries VARIANT_TRUE in its low word.
        const bool highestFlag = static_cast<SHORT>(highest & 0xFFFF) == VARIANT_TRUE;
        const int policy =
            highestFlag || mode == 0 ? kHighestPolicy : GetSecurityPolicyFromUri(uri ? std::wstring(uri) : L"");
        auto position = std::find(m_policies.begin(), m_policies.end(), policy);
        // A stored policy the server no longer offers falls back to the
        // highest security, never to the first row (no security). The
        // engineer is told, since the page then shows what was not stored.
        const bool policyOffered = position != m_policies.end();
        if (!policyOffered)
            position = std::find(m_policies.begin(), m_policies.end(), kHighestPolicy);
        if (position != m_policies.end())
            m_pInfo->nPolicyPosition = static_cast<int>(position - m_policies.begin());
        m_pInfo->nModePosition = 0;
        bool modeOffered = false;
        if (const auto modes = m_modes.find(policy); modes != m_modes.end()) {
            const auto at = std::find(modes->second.begin(), modes->second.end(), static_cast<int>(mode));
            modeOffered = at != modes->second.end();
            if (modeOffered)
                m_pInfo->nModePosition = static_cast<int>(at - modes->second.begin());
        }
        // Only the server's own endpoints say what it no longer offers; the
        // built-in choices of an unreachable server do not.
        const std::wstring policyName = PolicyNameOfUri(uri ? std::wstring(uri) : L"");
        if (m_pInfo->bEndpointsRead && !policyOffered)
            LogMessage(kLogWarning, L"The server does not offer the stored security policy " + policyName +
                                        L"; the highest security it offers is shown instead.");
        else if (m_pInfo->bEndpointsRead && policy != kHighestPolicy && !modeOffered)
            LogMessage(kLogWarning, L"The server does not offer the stored security mode " +
                                        EnglishModeName(static_cast<int>(mode)) + L" with the security policy " +
                                        policyName + L"; the policy's first mode is shown instead.");
    }
    SysFreeString(uri);
    LoadSettings();
}

bool COpcServerCfg::PrepareConnectionParam() {
    if (!m_pBrowser || m_connectionText.empty() || !m_pInfo)
        return false;
    if (!m_pConnParam) {
        _variant_t trace;
        m_pBrowser->CreateConnectionParam(_bstr_t(m_pInfo->strConnectionName.c_str()), &m_pConnParam, &trace);
        LogTraceInfo(trace);
    }
    return m_pConnParam && m_pConnParam->SetConnectionParam(_bstr_t(m_connectionText.c_str())) == S_OK;
}

void COpcServerCfg::LoadSettings() {
    for (int setting = 0; setting < kSettingCount; ++setting) {
        BSTR text = nullptr;
        m_pConnParam->GetConnectionSetings(static_cast<Brennic::OPC_UA_CONN_SETTING_PARAMETER>(setting), &text);
        m_settings[setting] = TakeText(text);
        if (m_pSettingsPage)
            m_pSettingsPage->SetSetting(setting, m_settings[setting]);
    }
}

void COpcServerCfg::ReadEndpoints(const std::wstring& url) {
    if (url.empty() || !m_pBrowser)
        return;
    _variant_t endpoints;
    _variant_t trace;
    const HRESULT hr = m_pBrowser->GetOPCServerEndPoints(_bstr_t(url.c_str()), &endpoints, &trace);
    LogTraceInfo(trace);
    if (hr != S_OK || !(endpoints.vt & VT_ARRAY))
        return;
    m_pInfo->bEndpointsRead = true;
    AddEndpointChoices(endpoints, m_modes, m_tokens);
    AddHighestSecurityChoice(m_modes, m_tokens);
    ShowPolicies();
}

// ---- Policy, mode and login ----------------------------------------------------------------

void COpcServerCfg::ShowPolicies() {
    m_policies.clear();
    for (const auto& entry : m_modes)
        m_policies.push_back(entry.first);
    const int row = FillPolicyList(m_modes);
    if (row >= 0) {
        m_policyCombo.SetCurSel(row);
        OnPolicySelected();
    }
}

void COpcServerCfg::OnPolicySelected() {
    UpdateData(TRUE);
    FillModeList(m_modes, SelectedData(m_policyCombo));
    UpdateAuthentication();
    UpdateData(FALSE);
    EvaluateModified();
}

void COpcServerCfg::OnModeSelected() {
    UpdateData(TRUE);
    if (m_pInfo)
        m_pInfo->nModePosition = m_modeCombo.GetCurSel();
    UpdateAuthentication();
    EvaluateModified();
}

void COpcServerCfg::UpdateAuthentication() {
    ResetAuthenticationControls(&m_anonymousRadio, &m_userRadio, &m_userEdit, &m_passwordEdit);
    const std::vector<int> kinds = SelectedTokenKinds(m_tokens);
    const bool noStoredUser = !m_pInfo || m_pInfo->strUserName.empty();
    if (Offers(kinds, kAnonymousToken)) {
        m_anonymousRadio.EnableWindow(TRUE);
        m_anonymousRadio.SetCheck(noStoredUser ? BST_CHECKED : BST_UNCHECKED);
        OnAnonymous();
    }
    if (Offers(kinds, kUserNameToken)) {
        m_userRadio.EnableWindow(TRUE);
        m_userRadio.SetCheck(BST_UNCHECKED);
        m_userEdit.EnableWindow(FALSE);
        m_passwordEdit.EnableWindow(FALSE);
        if (m_anonymousRadio.GetCheck() != BST_CHECKED) {
            m_userRadio.SetCheck(BST_CHECKED);
            OnUserPassword();
        }
    } else {
        m_anonymousRadio.SetCheck(BST_CHECKED);
    }
    if (!m_anonymousRadio.IsWindowEnabled() && !m_userRadio.IsWindowEnabled() && m_pInfo && m_pInfo->bEndpointsRead &&
        GetParent() && GetParent()->GetDlgItem(IDOK)) {
        EnableSheetButton(this, IDOK, false);
        LogMessage(kLogInformation, L"Server doesn't support any authentication settings.");
    }
    UpdateData(FALSE);
}

void COpcServerCfg::OnAnonymous() {
    m_userRadio.SetCheck(BST_UNCHECKED);
    m_userEdit.EnableWindow(FALSE);
    m_passwordEdit.EnableWindow(FALSE);
    UpdateData(FALSE);
    EvaluateModified();
}

void COpcServerCfg::OnUserPassword() {
    m_anonymousRadio.SetCheck(BST_UNCHECKED);
    if (m_userRadio.IsWindowEnabled()) {
        m_userEdit.EnableWindow(TRUE);
        m_passwordEdit.EnableWindow(TRUE);
        WarnOfPasswordWithoutSecurity(m_modes);
    }
    UpdateData(FALSE);
    EvaluateModified();
}

void COpcServerCfg::ShowServerInfo() {
    if (!m_pInfo)
        return;
    if (!m_pInfo->strConnectionName.empty()) {
        m_nameEdit.SetWindowText(m_pInfo->strConnectionName.c_str());
        m_nameEdit.EnableWindow(FALSE);
    }
    if (!m_pInfo->strServerUrl.empty()) {
        m_uriEdit.SetWindowText(m_pInfo->strServerUrl.c_str());
        m_uriEdit.EnableWindow(FALSE);
    }
    m_policyCombo.SetCurSel(m_pInfo->nPolicyPosition);
    OnPolicySelected();
    m_modeCombo.SetCurSel(m_pInfo->nModePosition);
    UpdateAuthentication();

    std::wstring user, password;
    StoredAuthentication(user, password);
    if (user.empty()) {
        m_anonymousRadio.SetCheck(BST_CHECKED);
        if (m_pInfo->bEndpointsRead && !m_anonymousRadio.IsWindowEnabled() && m_userRadio.IsWindowEnabled())
            LogMessage(kLogInformation, L"Server doesn't support 'Anonymous' authentication settings");
        OnAnonymous();
        return;
    }
    m_pInfo->strUserName = user;
    m_userEdit.SetWindowText(user.c_str());
    // The stored password stays where it is stored: the page never holds
    // it. Its cue says that there is one and that typing replaces it; an
    // empty edit keeps it.
    m_passwordStored = !password.empty() || NamesPasswordItem(m_connectionText);
    std::fill(password.begin(), password.end(), L'\0');
    m_userRadio.SetCheck(BST_CHECKED);
    OnUserPassword();
    if (m_pInfo->bEndpointsRead && !m_userRadio.IsWindowEnabled() && m_anonymousRadio.IsWindowEnabled())
        LogMessage(kLogInformation, L"Server doesn't support 'UserName' authentication settings");
}

void COpcServerCfg::StoredAuthentication(std::wstring& user, std::wstring& password) const {
    user.clear();
    password.clear();
    if (!m_pConnParam)
        return;
    BSTR storedUser = nullptr;
    BSTR storedPassword = nullptr;
    if (SUCCEEDED(m_pConnParam->GetAuthentication(&storedUser, &storedPassword))) {
        user = TakeText(storedUser);
        password = TakeText(storedPassword);
    }
    SysFreeString(storedUser);
    SysFreeString(storedPassword);
}

// ---- Change detection ------------------------------------------------------------------------

void COpcServerCfg::RememberInitialState() {
    UpdateData(TRUE);
    m_initialPolicy = SelectedData(m_policyCombo);
    m_initialMode = SelectedData(m_modeCombo);
    m_initialAnonymous = m_anonymousRadio.IsWindowEnabled() ? m_anonymousRadio.GetCheck() : -1;
    m_initialUser = m_userRadio.IsWindowEnabled() ? m_userRadio.GetCheck() : -1;
    m_initialSettings = m_settings;
}

void COpcServerCfg::EvaluateModified() {
    UpdateData(TRUE);
    bool modified = SelectedData(m_policyCombo) != m_initialPolicy || SelectedData(m_modeCombo) != m_initialMode;
    bool userTest = true;
    if (m_anonymousRadio.IsWindowEnabled()) {
        const int checked = m_anonymousRadio.GetCheck();
        if (m_initialAnonymous == -1)
            m_initialAnonymous = checked;
        if (checked != m_initialAnonymous)
            modified = true;
        if (modified && checked == BST_CHECKED)
            userTest = false;
    }
    if (userTest && m_userRadio.IsWindowEnabled()) {
        const int checked = m_userRadio.GetCheck();
        if (m_initialUser == -1)
            m_initialUser = checked;
        if (checked != m_initialUser)
            modified = true;
        if (checked == BST_CHECKED && WindowText(m_userEdit).empty()) {
            modified = false;
        } else {
            // A typed password replaces the stored one; none keeps it.
            std::wstring user, password;
            StoredAuthentication(user, password);
            std::fill(password.begin(), password.end(), L'\0');
            if (WindowText(m_userEdit) != user || !WindowText(m_passwordEdit).empty())
                modified = true;
        }
    }
    for (const auto& [setting, text] : m_settings) {
        const auto initial = m_initialSettings.find(setting);
        if (initial == m_initialSettings.end() || initial->second != text)
            modified = true;
    }
    if (m_bSettingPending)
        modified = true;
    SetModified(modified);
}

void COpcServerCfg::SetModified(bool modified) {
    if (!GetParent() || !GetParent()->GetDlgItem(IDOK) || modified == m_bModified)
        return;
    EnableSheetButton(this, IDOK, modified);
    m_bModified = modified;
    UpdateData(FALSE);
}

void COpcServerCfg::OnSettingChanged(OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
    StoreSetting(setting, text);
    EvaluateModified();
}

void COpcServerCfg::OnSettingPending(bool pending) {
    m_bSettingPending = pending;
    EvaluateModified();
}

// ---- OK, Cancel and the sheet ---------------------------------------------------------------

void COpcServerCfg::OnOK() {
    if (m_bModified && m_pConnParam && m_pInfo) {
        m_pConnParam->SetServerUrl(_bstr_t(m_pInfo->strServerUrl.c_str()));
        WriteSecurityChoice();
        m_pInfo->strUserName = m_userRadio.GetCheck() == BST_CHECKED ? WindowText(m_userEdit) : std::wstring();
        BSTR text = nullptr;
        if (m_pConnParam->GetConnectionParam(&text) == S_OK)
            WriteConnectionRecord(TakeText(text));
        SysFreeString(text);
    }
    CPropertyPage::OnOK();
}

void COpcServerCfg::OnCancel() { CPropertyPage::OnCancel(); }

BOOL COpcServerCfg::OnSetActive() {
    const BOOL result = CPropertyPage::OnSetActive();
    Invalidate();
    if (!m_bModified)
        EnableSheetButton(this, IDOK, false);
    ShowFirstPageButtons(this);
    return result;
}

BOOL COpcServerCfg::OnKillActive() { return TRUE; }

BOOL COpcServerCfg::PreTranslateMessage(MSG* pMsg) {
    // Return never closes the sheet; other messages with the same word
    // parameter (mouse key states, command 13) go their normal way.
    const bool keyMessage = pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP || pMsg->message == WM_CHAR;
    if (keyMessage && pMsg->wParam == VK_RETURN)
        return TRUE;
    return CPropertyPage::PreTranslateMessage(pMsg);
}

void COpcServerCfg::OnLanguageChanged(DWORD) {
    if (!m_policyCombo.GetSafeHwnd())
        return;
    RetextKeepingChoices(
        [this] {
            SetTexts();
            FillComboBox(m_policyCombo, m_policies, PolicyTextIds());
        },
        [this] { OnPolicySelected(); });
}

// ---- The log --------------------------------------------------------------------------------

void COpcServerCfg::OnContextMenu(CWnd* pWnd, CPoint point) { LogContextMenu(pWnd, point); }
