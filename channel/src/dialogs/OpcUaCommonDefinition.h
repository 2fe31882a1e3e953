// What the channel's configuration pages share about an OPC UA connection:
// the setting defaults, the text ids of the security policies and modes,
// the policy of a URI, the built-in endpoint choices.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/WinTypes.h"

class CButton;
class CComboBox;
class CEdit;
class CWnd;
struct tagVARIANT;

enum OPC_UA_CONN_SETTING_PARAMETER {
    OPC_UA_CONN_PARAM_CALL_TIMEOUT = 0,
    OPC_UA_CONN_PARAM_BROWSE_TIMEOUT = 1,
    OPC_UA_CONN_PARAM_CONNECTION_TIMEOUT = 2,
    OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX = 3,
};

class OpcUaCommonDefinition {
public:
    // Policy index -> mode indexes; (policy, mode) -> user-token kinds.
    using SecurityModeTable = std::map<int, std::vector<int>>;
    using UserTokenTable = std::map<std::pair<int, int>, std::vector<int>>;

    OpcUaCommonDefinition();
    virtual ~OpcUaCommonDefinition();

    bool GetSecurityModeText(int mode, std::string& text) const;
    bool GetSecurityPolicyText(int policy, std::string& text) const;
    // 0 when no policy's English name is the name after the URI's last "#".
    int GetSecurityPolicyFromUri(const std::wstring& uri) const;
    void GetUserTokenKinds(std::vector<int>& kinds) const;
    void FillDefaultEndpointTables(UserTokenTable& tokens, SecurityModeTable& modes) const;
    void AddSecurityMode(SecurityModeTable& modes, int policy, int mode) const;
    void AddUserTokenTypes(UserTokenTable& tokens, int policy, int mode, const std::vector<int>& kinds) const;
    void AddHighestSecurityChoice(SecurityModeTable& modes, UserTokenTable& tokens) const;
    // Every non-empty token, in order; runs of separators are skipped.
    void SplitText(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& parts) const;

    // Window helpers of the pages; each does nothing for a missing window.
    // A bold copy of the window's font (nothing when it has none).
    void SetBoldFont(CWnd* window) const;
    // Sizes the window to its text as measured in the reference window.
    void FitWindowToText(CWnd* reference, CWnd* window) const;
    // Moves the left edge of the parent's item `controlId` to 10 pixels
    // left of the window's right edge.
    void AlignControlToRight(CWnd* window, int controlId) const;

    // The page's sheet button enabled or disabled (nothing without it).
    void EnableSheetButton(CWnd* page, UINT id, bool enable) const;
    // A first page of the connection sheet shows the certificate button and
    // hides the settings page's Defaults button.
    void ShowFirstPageButtons(CWnd* page) const;

    // Both radio buttons disabled and unchecked, both edits disabled; the
    // page then enables what the chosen endpoint offers.
    void ResetAuthenticationControls(CButton* anonymous, CButton* userName, CEdit* user, CEdit* password) const;
    // Empties the combo box, sizes its drop-down for every entry, and adds
    // each value with a text (table of text ids) in order, the value as the
    // entry's item data. Nothing is selected.
    void FillComboBox(CComboBox& combo, const std::vector<int>& values, const std::map<int, int>& textIds) const;
    // The policy's name in English, as the browser object expects it; empty
    // for a policy without a text.
    std::wstring EnglishPolicyName(int policy) const;
    // The mode's name in English, for the log; its number when it has none.
    std::wstring EnglishModeName(int mode) const;
    // The mode when it has a text (1 to 4), else 0.
    int IsKnownSecurityMode(int mode) const;
    // Appends the 32-bit value of every element of the array, in order, to
    // an empty list; a list that holds kinds already, or no array, stays.
    void ReadUserTokenTypes(const tagVARIANT& tokens, std::vector<int>& kinds) const;

    const std::map<int, std::wstring>& SettingDefaults() const { return m_SettingDefaults; }
    const std::map<int, int>& PolicyTextIds() const { return m_PolicyTextIds; }
    const std::map<int, int>& ModeTextIds() const { return m_ModeTextIds; }

private:
    std::map<int, std::wstring> m_SettingDefaults;
    std::map<int, int> m_PolicyTextIds;
    std::map<int, int> m_ModeTextIds;
};
