// COpcServerCfg: the first page of the connection sheet for an existing
// connection. It shows the connection's name and server, offers the
// security policies, modes and logins of the server's endpoints (or the
// built-in choices when the server cannot be reached), and on OK writes the
// browser object's connection text back into the host's connection record.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel/src/dialogs/OpcServerPage.h"
#include "platform/host/HostChannel.h"

class COpcServerCfgSettings;

inline constexpr UINT IDD_SERVER_CONFIG = 6030;

enum : UINT {
    IDC_CONFIG_NAME = 9091,
    IDC_CONFIG_URI = 9092,
    IDC_CONFIG_POLICY = 9093,
    IDC_CONFIG_MODE = 9094,
    IDC_CONFIG_USER = 9095,
    IDC_CONFIG_PASSWORD = 9096,
    IDC_CONFIG_SECURITY_LABEL = 9097,
    IDC_CONFIG_AUTH_LABEL = 9098,
    IDC_CONFIG_NAME_LABEL = 9099,
    IDC_CONFIG_URI_LABEL = 9100,
    IDC_CONFIG_POLICY_LABEL = 9101,
    IDC_CONFIG_MODE_LABEL = 9102,
    IDC_CONFIG_ANONYMOUS = 9103,
    IDC_CONFIG_USER_PASSWORD = 9104,
    IDC_CONFIG_LOG = 9106,
    IDC_CONFIG_SECURITY_LINE = 9118,
    IDC_CONFIG_AUTH_LINE = 9119,
};

struct ServerCfgInfo {
    std::wstring strServerUrl;
    std::wstring strConnectionName;
    std::wstring strUserName;
    int nModePosition = 0;
    int nPolicyPosition = 0;
    bool bEndpointsRead = false;
};

class COpcServerCfg : public COpcServerPage {
    DECLARE_DYNAMIC(COpcServerCfg)
public:
    COpcServerCfg(HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3,
                  COpcServerCfgSettings* settingsPage);
    ~COpcServerCfg() override;

    void SetBrowser(ICOpcUaBrowser* browser);
    void OnSettingChanged(OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text);
    // A setting typed but not yet taken: OK is offered for it, and OK
    // takes it.
    void OnSettingPending(bool pending);
    void OnLanguageChanged(DWORD languageId);

    void OnOK() override;
    void OnCancel() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Whether the page state differs from the first display (the sheet's OK
    // button follows it).
    bool Modified() const { return m_bModified; }

protected:
    BOOL OnInitDialog() override;

    afx_msg void OnContextMenu(CWnd* pWnd, CPoint point);
    afx_msg void OnPolicySelected();
    afx_msg void OnModeSelected();
    afx_msg void OnAnonymous();
    afx_msg void OnUserPassword();
    afx_msg void EvaluateModified();

    DECLARE_MESSAGE_MAP()

private:
    void SetTexts();
    // The bold section titles sized to their text, their lines after them.
    void FitSectionTitles();
    void LoadFromHostRecord();
    bool PrepareConnectionParam();
    void ReadEndpoints(const std::wstring& url);
    void ShowPolicies();
    void UpdateAuthentication();
    void ShowServerInfo();
    void LoadSettings();
    void RememberInitialState();
    void SetModified(bool modified);
    bool KeepsStoredPassword() const override { return m_passwordStored || !m_bModified; }
    void StoredAuthentication(std::wstring& user, std::wstring& password) const;

    std::unique_ptr<ServerCfgInfo> m_pInfo;
    COpcServerCfgSettings* m_pSettingsPage;

    std::wstring m_connectionText;
    bool m_bModified = false;
    // The connection has a stored password: its edit stays empty and says so.
    bool m_passwordStored = false;
    SecurityModeTable m_modes;
    UserTokenTable m_tokens;
    std::vector<int> m_policies;

    // The first display: policy, mode, each radio button's check state (-1
    // until taken) and the settings' texts.
    int m_initialPolicy = 0;
    int m_initialMode = 0;
    int m_initialAnonymous = -1;
    int m_initialUser = -1;
    std::map<int, std::wstring> m_initialSettings;
    bool m_bSettingPending = false;
};
