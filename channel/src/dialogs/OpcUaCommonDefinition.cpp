#include "channel/src/dialogs/OpcUaCommonDefinition.h"

#include <algorithm>

#include "channel/src/dialogs/ArrayElements.h"
#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Font.h"
#include "platform/ui/Wnd.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"

OpcUaCommonDefinition::OpcUaCommonDefinition()
    : m_SettingDefaults{{OPC_UA_CONN_PARAM_CALL_TIMEOUT, L"10000"},
                        {OPC_UA_CONN_PARAM_BROWSE_TIMEOUT, L"30000"},
                        {OPC_UA_CONN_PARAM_CONNECTION_TIMEOUT, L"10000"},
                        {OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX, L"0"}},
      m_PolicyTextIds{{1, 70502}, {2, 70551}, {3, 70552}, {4, 70553}, {5, 70554},
                      {6, 70555}, {7, 70556}, {8, 70557}, {9, 70501}},
      m_ModeTextIds{{1, 70502}, {2, 70503}, {3, 70504}, {4, 70501}} {}

OpcUaCommonDefinition::~OpcUaCommonDefinition() = default;

bool OpcUaCommonDefinition::GetSecurityModeText(int mode, std::string& text) const {
    const auto found = m_ModeTextIds.find(mode);
    if (found == m_ModeTextIds.end())
        return false;
    text = Languages().LoadResString(static_cast<UINT>(found->second));
    return true;
}

bool OpcUaCommonDefinition::GetSecurityPolicyText(int policy, std::string& text) const {
    const auto found = m_PolicyTextIds.find(policy);
    if (found == m_PolicyTextIds.end())
        return false;
    text = Languages().LoadResString(static_cast<UINT>(found->second));
    return true;
}

int OpcUaCommonDefinition::GetSecurityPolicyFromUri(const std::wstring& uri) const {
    const size_t hash = uri.rfind(L'#');
    const bool named = hash != std::wstring::npos && uri.find(L'#') > 0;
    const std::string name = named ? winapi::WideToUtf8(uri.substr(hash + 1)) : std::string();
    for (const auto& [index, id] : m_PolicyTextIds)
        if (Languages().LoadResStringForLanguage(static_cast<UINT>(id), 1033) == name)
            return index;
    return 0;
}

void OpcUaCommonDefinition::GetUserTokenKinds(std::vector<int>& kinds) const { kinds = {0, 1, 2}; }

void OpcUaCommonDefinition::FillDefaultEndpointTables(UserTokenTable& tokens, SecurityModeTable& modes) const {
    tokens.clear();
    modes.clear();
    for (const auto& pair : {std::pair{9, 4}, {1, 1}, {3, 2}, {3, 3}, {6, 2}, {6, 3}, {8, 2}, {8, 3}})
        tokens[pair] = {0, 1};
    modes = {{9, {4}}, {1, {1}}, {3, {2, 3}}, {6, {2, 3}}, {8, {2, 3}}};
}

void OpcUaCommonDefinition::AddSecurityMode(SecurityModeTable& modes, int policy, int mode) const {
    if (policy != 0 && !modes.count(policy))
        modes[policy];
    if (mode != 0)
        modes[policy].push_back(mode);
}

void OpcUaCommonDefinition::AddUserTokenTypes(UserTokenTable& tokens, int policy, int mode,
                                              const std::vector<int>& kinds) const {
    tokens.emplace(std::pair{policy, mode}, kinds);
}

void OpcUaCommonDefinition::AddHighestSecurityChoice(SecurityModeTable& modes, UserTokenTable& tokens) const {
    if (!modes.count(9))
        modes[9].push_back(4);
    for (auto& [policy, list] : modes)
        std::sort(list.begin(), list.end());
    if (!tokens.count({9, 4}))
        tokens[{9, 4}] = {0, 1};
}

void OpcUaCommonDefinition::SplitText(const std::wstring& text, const std::wstring& separators,
                                      std::vector<std::wstring>& parts) const {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(separators, pos);
        if (start == std::wstring::npos)
            break;
        const size_t end = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        pos = end == std::wstring::npos ? text.size() : end;
    }
}

void OpcUaCommonDefinition::SetBoldFont(CWnd* window) const {
    CFont* font = window ? window->GetFont() : nullptr;
    if (!font)
        return;
    LOGFONT description{};
    font->GetLogFont(&description);
    description.lfWeight = FW_BOLD;
    window->SetFont(CFont::FromHandle(ui::CreateFontHandle(description)), TRUE);
    window->Invalidate();
}

void OpcUaCommonDefinition::FitWindowToText(CWnd* reference, CWnd* window) const {
    if (!reference || !window)
        return;
    CString text;
    window->GetWindowText(text);
    CClientDC dc(reference);
    const CSize extent = dc.GetTextExtent(text);
    // A radio button or check box draws its mark before the text.
    const int mark = ui::ButtonMarkRoom(window->GetSafeHwnd());
    window->SetWindowPos(nullptr, 0, 0, extent.cx + mark, extent.cy, SWP_NOMOVE | SWP_NOZORDER);
    window->Invalidate();
}

void OpcUaCommonDefinition::AlignControlToRight(CWnd* window, int controlId) const {
    CWnd* parent = window ? window->GetParent() : nullptr;
    CWnd* item = parent ? parent->GetDlgItem(controlId) : nullptr;
    if (!item)
        return;
    CRect edge, place;
    window->GetWindowRect(&edge);
    item->GetWindowRect(&place);
    place.left = edge.right - 10;
    parent->ScreenToClient(&place);
    item->SetWindowPos(nullptr, place.left, place.top, place.Width(), place.Height(), SWP_NOZORDER);
    item->Invalidate();
}

void OpcUaCommonDefinition::EnableSheetButton(CWnd* page, UINT id, bool enable) const {
    CWnd* sheet = page ? page->GetParent() : nullptr;
    CWnd* button = sheet ? sheet->GetDlgItem(static_cast<int>(id)) : nullptr;
    if (!button)
        return;
    button->EnableWindow(enable ? TRUE : FALSE);
    button->Invalidate();
}

void OpcUaCommonDefinition::ShowFirstPageButtons(CWnd* page) const {
    CWnd* sheet = page ? page->GetParent() : nullptr;
    if (!sheet)
        return;
    if (CWnd* defaults = sheet->GetDlgItem(IDC_SHEET_DEFAULTS))
        defaults->ShowWindow(SW_HIDE);
    if (CWnd* certificates = sheet->GetDlgItem(IDC_SHEET_CERTIFICATES))
        certificates->ShowWindow(SW_SHOW);
}

void OpcUaCommonDefinition::ResetAuthenticationControls(CButton* anonymous, CButton* userName, CEdit* user,
                                                        CEdit* password) const {
    for (CButton* radio : {anonymous, userName}) {
        if (radio && radio->GetSafeHwnd())
            radio->EnableWindow(FALSE);
    }
    for (CButton* radio : {anonymous, userName}) {
        if (radio && radio->GetSafeHwnd())
            radio->SetCheck(BST_UNCHECKED);
    }
    for (CEdit* edit : {user, password}) {
        if (edit && edit->GetSafeHwnd())
            edit->EnableWindow(FALSE);
    }
}

void OpcUaCommonDefinition::FillComboBox(CComboBox& combo, const std::vector<int>& values,
                                         const std::map<int, int>& textIds) const {
    combo.ResetContent();
    for (int value : values) {
        const auto text = textIds.find(value);
        if (text == textIds.end())
            continue;
        const int row =
            combo.AddString(winapi::Utf8ToWide(Languages().LoadResString(static_cast<UINT>(text->second))).c_str());
        combo.SetItemData(row, static_cast<DWORD_PTR>(value));
    }
    CRect place;
    combo.GetWindowRect(&place);
    const int rows = std::max(1, combo.GetCount());
    combo.SetWindowPos(nullptr, 0, 0, place.Width(), combo.GetItemHeight(-1) + rows * combo.GetItemHeight(0) + 2,
                       SWP_NOMOVE | SWP_NOZORDER);
}

std::wstring OpcUaCommonDefinition::EnglishPolicyName(int policy) const {
    const auto text = m_PolicyTextIds.find(policy);
    if (text == m_PolicyTextIds.end())
        return std::wstring();
    return winapi::Utf8ToWide(Languages().LoadResStringForLanguage(static_cast<UINT>(text->second), 1033));
}

std::wstring OpcUaCommonDefinition::EnglishModeName(int mode) const {
    const auto text = m_ModeTextIds.find(mode);
    if (text == m_ModeTextIds.end())
        return std::to_wstring(mode);
    return winapi::Utf8ToWide(Languages().LoadResStringForLanguage(static_cast<UINT>(text->second), 1033));
}

int OpcUaCommonDefinition::IsKnownSecurityMode(int mode) const { return m_ModeTextIds.count(mode) ? mode : 0; }

void OpcUaCommonDefinition::ReadUserTokenTypes(const VARIANT& tokens, std::vector<int>& kinds) const {
    if (!(tokens.vt & VT_ARRAY) || (tokens.vt & VT_BYREF) || !kinds.empty())
        return;
    for (const std::vector<LONG>& index : sarvel::ArrayIndices(tokens.parray)) {
        VARIANT element;
        VARIANT number;
        VariantInit(&number);
        // An element that is no number is left out: read as 0 it would
        // offer anonymous access the server never named.
        const bool read = sarvel::ArrayElement(tokens.parray, index, element) &&
                          SUCCEEDED(VariantChangeType(&number, &element, 0, VT_I4));
        if (read)
            kinds.push_back(number.lVal);
        VariantClear(&element);
        VariantClear(&number);
    }
}
