// COpcServerPage: what the two first pages of the connection sheet share,
// the server browser of a new connection and the configuration page of an
// existing one. Both show a server's name and address, offer its security
// policies, modes and logins, keep a log list of what the browser object
// reported, and on OK write the chosen security and login into the
// connection-parameter object. The pages differ in where the server and its
// endpoints come from; that stays theirs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/BrennicLib.h"
#include "channel/src/dialogs/ConnectionRecord.h"
#include "channel/src/dialogs/OpcServerLog.h"
#include "channel/src/dialogs/OpcUaCommonDefinition.h"
#include "platform/atl/ComPtr.h"
#include "platform/host/HostChannel.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/PropertyPage.h"

// The sheet's button that opens the certificate folder.
inline constexpr UINT IDC_SHEET_CERTIFICATES = 9117;

// The dialog ids of a page's shared controls.
struct ServerPageControls {
    UINT name;
    UINT uri;
    UINT policy;
    UINT mode;
    UINT anonymous;
    UINT userPassword;
    UINT user;
    UINT password;
    UINT log;
    UINT nameLabel;
    UINT uriLabel;
    UINT securityLabel;
    UINT policyLabel;
    UINT modeLabel;
    UINT authLabel;
};

class COpcServerPage : public CPropertyPage, public OpcUaCommonDefinition {
    DECLARE_DYNAMIC(COpcServerPage)
public:
    COpcServerPage(UINT dialogId, UINT titleText, const ServerPageControls& controls, HostConnectionRecord* connection,
                   DWORD_PTR hostValue2, DWORD_PTR hostValue3);
    ~COpcServerPage() override;

    // Name (cut to the record's 33 characters) and the connection text's
    // tokens into the host record; a number missing from the text keeps the
    // record's value.
    void WriteConnectionRecord(const std::wstring& name, const std::wstring& connectionText) const;

    afx_msg void OnHelp();
    afx_msg void OpenCertificateFolder();

    COpcServerLog* Log() const { return m_pLog.get(); }

    // OK would store a user name with an empty password, and the engineer
    // has not been told yet: the sheet shows this page, has it warn
    // (WarnOfUserWithoutPassword) and stores only on OK again.
    bool UserWithoutPassword() const;
    void WarnOfUserWithoutPassword();

protected:
    // The login kinds an endpoint table names.
    static constexpr int kAnonymousToken = 0;
    static constexpr int kUserNameToken = 1;

    // The shared controls; a page adds its own after.
    void DoDataExchange(CDataExchange* pDX) override;

    // The labels and radio buttons in the current language.
    void SetControlTexts();
    // The page in another language: `retext` writes its texts and lists
    // anew, the policy and mode rows chosen stay chosen (`choosePolicy`
    // runs what choosing the policy runs) and the log's columns follow.
    void RetextKeepingChoices(const std::function<void()>& retext, const std::function<void()>& choosePolicy);
    // The cue texts of the login fields and the bold section titles.
    void DecorateLoginControls();

    // ---- The log list
    // Shows what was logged so far and whatever comes.
    void AttachLog();
    void LogMessage(int level, const std::wstring& text);
    void LogTraceInfo(const VARIANT& traceInfo);
    // The log list's own menu; false when the click was not on the list.
    bool LogContextMenu(CWnd* pWnd, CPoint point);
    void RefreshLogColumns();
    afx_msg void OnLogCommand(UINT command);
    afx_msg void OnLogCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);

    static std::wstring WindowText(const CWnd& window);

    // ---- Security policy, mode and login
    // The item data of the combo's selection, 0 without one.
    static int SelectedData(const CComboBox& combo);
    // The endpoints' policies, modes and login kinds into the tables; `each`
    // sees every endpoint that could be read, also one whose policy or mode
    // has no text. An endpoint that fails is logged and passed over.
    void AddEndpointChoices(const VARIANT& endpoints, SecurityModeTable& modes, UserTokenTable& tokens,
                            const std::function<void(const sarvel::EndpointChoice&)>& each = nullptr);
    static bool Offers(const std::vector<int>& kinds, int kind);
    // A policy as the log names it: its URI after the last "#".
    static std::wstring PolicyNameOfUri(const std::wstring& uri);
    // The table's policies into the policy list; the row to preselect: the
    // highest security the server offers (-1 when the table lacks it).
    int FillPolicyList(const SecurityModeTable& modes);
    // The policy's modes into the mode list, the first selected.
    void FillModeList(const SecurityModeTable& modes, int policy);
    // The login kinds the table offers for the selected policy and mode.
    std::vector<int> SelectedTokenKinds(const UserTokenTable& tokens) const;
    // A user name chosen over a channel without security: the log and a
    // balloon on the password say that the password is protected only by
    // the server's user token policy, and korvex sends it never in clear.
    // The highest security counts as none when `offered`, the server's
    // policies and modes, has no secured channel: it then resolves to None.
    // Once per policy and mode chosen, until ForgetPasswordWarning.
    void WarnOfPasswordWithoutSecurity(const SecurityModeTable& offered);
    // Another server is shown: its choices are warned about anew.
    void ForgetPasswordWarning() { m_warnedChoice = {0, 0}; }
    // Some policy other than None with Sign or SignAndEncrypt.
    static bool OffersSecuredChannel(const SecurityModeTable& offered);
    // The selected policy, mode and login into the connection parameters
    // (the highest security's mode is 0).
    void WriteSecurityChoice();
    // The setting kept and handed to the connection parameters.
    void StoreSetting(OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text);
    // The connection text into the host record under the name the page shows.
    void WriteConnectionRecord(const std::wstring& connectionText) const;
    // True where OK leaves the connection's stored password as it is (an
    // empty password edit then keeps it, or nothing is written).
    virtual bool KeepsStoredPassword() const { return false; }

    // Help, the log's commands and the certificate folder; the log's
    // drawing is routed by each page, whose list has its own id.
    DECLARE_MESSAGE_MAP()

    HostConnectionRecord* m_pConnection;
    DWORD_PTR m_hostValue2;
    DWORD_PTR m_hostValue3;
    ATL::CComPtr<ICOpcUaBrowser> m_pBrowser;
    ATL::CComPtr<IOPCUaConnectionParam> m_pConnParam;

    CEdit m_nameEdit;
    CEdit m_uriEdit;
    CComboBox m_policyCombo;
    CComboBox m_modeCombo;
    CButton m_anonymousRadio;
    CButton m_userRadio;
    CEdit m_userEdit;
    CEdit m_passwordEdit;
    CListCtrl m_logList;

    std::map<int, std::wstring> m_settings;

private:
    ServerPageControls m_controls;
    std::shared_ptr<COpcServerLog> m_pLog;
    std::wstring m_title;
    std::pair<int, int> m_warnedChoice{0, 0};
    bool m_warnedEmptyPassword = false;
};
