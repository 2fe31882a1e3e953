#include "channel/src/dialogs/OpcServerCfgSettings.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <locale>

#include "channel/src/dialogs/HtmlHelp.h"
#include "channel/src/LanguageLibrary.h"
#include "platform/winapi/Text.h"

namespace {

constexpr UINT kColumnSetting = 40032;
constexpr UINT kColumnValue = 40033;
constexpr UINT kDefaultsButtonText = 40034;
constexpr UINT kPageTitle = 40037;
constexpr UINT kTrueWord = 70204;
constexpr UINT kFalseWord = 70205;
constexpr UINT kFirstToolTip = 70206;

constexpr int kWriteWithoutIndexRow = OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX;
// The reset button at a cell's right end: wide enough for its bitmap.
constexpr int kResetButtonWidth = 23;

std::wstring Text(UINT id) { return winapi::Utf8ToWide(Languages().LoadResString(id)); }

// Case folding as the invariant culture does it: by the Unicode tables, not
// by the language the host happens to run in.
const std::ctype<wchar_t>& InvariantCase() {
    static const std::locale locale = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return std::locale::classic();
        }
    }();
    return std::use_facet<std::ctype<wchar_t>>(locale);
}

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    const auto& ctype = InvariantCase();
    for (size_t i = 0; i < a.size(); ++i) {
        if (ctype.toupper(a[i]) != ctype.toupper(b[i]))
            return false;
    }
    return true;
}

// The timeouts are 32-bit fields of the connection record.
constexpr const wchar_t* kLargestTimeout = L"2147483647";

// The value of a text of digits only; 0 for anything else, and for a value
// the connection record's 32-bit fields cannot hold.
long DigitsValue(const std::wstring& text) {
    if (text.empty() || text.size() > 10)
        return 0;
    long value = 0;
    for (wchar_t ch : text) {
        if (ch < L'0' || ch > L'9')
            return 0;
        value = value * 10 + (ch - L'0');
    }
    return value <= std::numeric_limits<int>::max() ? value : 0;
}

}  // namespace

IMPLEMENT_DYNAMIC(COpcServerCfgSettings, CPropertyPage)

BEGIN_MESSAGE_MAP(COpcServerCfgSettings, CPropertyPage)
ON_COMMAND(ID_HELP, &COpcServerCfgSettings::OnHelp)
ON_NOTIFY(HDN_BEGINTRACKA, 0, &COpcServerCfgSettings::OnHeaderBeginTrack)
ON_NOTIFY(HDN_BEGINTRACKW, 0, &COpcServerCfgSettings::OnHeaderBeginTrack)
ON_NOTIFY(NM_CLICK, IDC_SETTINGS_LIST, &COpcServerCfgSettings::OnListClick)
ON_NOTIFY(LVN_GETINFOTIP, IDC_SETTINGS_LIST, &COpcServerCfgSettings::OnGetInfoTip)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_SETTINGS_LIST, &COpcServerCfgSettings::OnListCustomDraw)
ON_COMMAND(IDC_SHEET_DEFAULTS, &COpcServerCfgSettings::OnDefaults)
ON_BN_CLICKED(IDC_SETTINGS_RESET, &COpcServerCfgSettings::OnResetValue)
ON_CBN_SELENDOK(IDC_SETTINGS_BOOL, &COpcServerCfgSettings::OnBoolSelected)
ON_EN_CHANGE(IDC_SETTINGS_EDIT, &COpcServerCfgSettings::OnEditChanged)
ON_CONTROL(EN_KILLFOCUS, IDC_SETTINGS_EDIT, &COpcServerCfgSettings::OnEditKillFocus)
END_MESSAGE_MAP()

COpcServerCfgSettings::COpcServerCfgSettings() : CPropertyPage(IDD_SETTINGS_PAGE) {
    const struct {
        int setting;
        UINT nameTextId;
        std::wstring defaultText;
    } rows[] = {
        {OPC_UA_CONN_PARAM_CALL_TIMEOUT, 70200, L"10000"},
        {OPC_UA_CONN_PARAM_BROWSE_TIMEOUT, 70201, L"30000"},
        {OPC_UA_CONN_PARAM_CONNECTION_TIMEOUT, 70202, L"10000"},
        {OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX, 70203, Text(kFalseWord)},
    };
    for (const auto& row : rows)
        m_rows[row.setting] =
            std::make_shared<stConnProperties>(stConnProperties{row.nameTextId, row.defaultText, row.defaultText});
    m_title = Text(kPageTitle);
    m_psp.dwFlags |= PSP_USETITLE | PSP_HASHELP;
    m_psp.pszTitle = m_title.c_str();
}

COpcServerCfgSettings::~COpcServerCfgSettings() = default;

void COpcServerCfgSettings::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SETTINGS_LIST, m_list);
    DDX_Control(pDX, IDC_SETTINGS_EDIT, m_edit);
    DDX_Control(pDX, IDC_SETTINGS_RESET, m_resetButton);
    DDX_Control(pDX, IDC_SETTINGS_BOOL, m_boolCombo);
}

void COpcServerCfgSettings::SetSetting(int setting, const std::wstring& text) {
    if (setting < OPC_UA_CONN_PARAM_CALL_TIMEOUT || setting > OPC_UA_CONN_PARAM_WRITE_WITHOUT_INDEX)
        return;
    if (setting == kWriteWithoutIndexRow) {
        m_boolChoice = static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
        m_rows[setting]->valueText = Text(m_boolChoice == 1 ? kTrueWord : kFalseWord);
        return;
    }
    m_rows[setting]->valueText = text;
}

BOOL COpcServerCfgSettings::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    if (CWnd* sheet = GetParent()) {
        CRect sheetRect;
        sheet->GetWindowRect(&sheetRect);
        m_list.SetWindowPos(nullptr, 0, 0, sheetRect.Width() - 50, sheetRect.Height() - 120, SWP_NOMOVE | SWP_NOZORDER);
    }
    SetupList();
    m_edit.ShowWindow(SW_HIDE);
    m_resetButton.ShowWindow(SW_HIDE);
    m_boolCombo.ShowWindow(SW_HIDE);
    m_bInitialised = true;
    return TRUE;
}

void COpcServerCfgSettings::SetupList() {
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    CRect client;
    m_list.GetClientRect(&client);
    m_list.InsertColumn(0, Text(kColumnSetting).c_str(), LVCFMT_LEFT, client.Width() / 2);
    m_list.InsertColumn(1, Text(kColumnValue).c_str(), LVCFMT_LEFT, client.Width() / 2);

    m_boolCombo.ResetContent();
    m_boolCombo.AddString(Text(kFalseWord).c_str());
    m_boolCombo.AddString(Text(kTrueWord).c_str());
    m_boolCombo.SetFont(m_list.GetFont());
    CRect combo;
    m_boolCombo.GetWindowRect(&combo);
    m_comboDropHeight = m_boolCombo.GetItemHeight(-1) + 2 * m_boolCombo.GetItemHeight(0) + 2;
    m_boolCombo.SetWindowPos(nullptr, 0, 0, combo.Width(), m_comboDropHeight, SWP_NOMOVE | SWP_NOZORDER);
    m_boolCombo.SetCurSel(m_boolChoice);
    FillRows(false);
}

void COpcServerCfgSettings::FillRows(bool notify) {
    m_list.DeleteAllItems();
    for (auto& [row, properties] : m_rows) {
        SetCell(Text(properties->nameTextId), row, 0, false);
        SetCell(properties->defaultText, row, 1, notify);
        if (notify)
            properties->valueText = properties->defaultText;
    }
    if (notify) {
        // The drop list opens on what the row now shows.
        m_boolChoice = 0;
        m_boolCombo.SetCurSel(m_boolChoice);
    }
}

void COpcServerCfgSettings::SetCell(const std::wstring& text, int row, int column, bool notify) {
    if (column == 0)
        m_list.InsertItem(row, text.c_str());
    else
        m_list.SetItemText(row, column, text.c_str());
    if (column <= 0 || !m_changeCallback || !notify)
        return;
    std::wstring reported = text;
    if (row == kWriteWithoutIndexRow) {
        if (EqualIgnoringCase(text, Text(kTrueWord)))
            reported = L"1";
        else if (EqualIgnoringCase(text, Text(kFalseWord)))
            reported = L"0";
    }
    m_changeCallback(static_cast<OPC_UA_CONN_SETTING_PARAMETER>(row), reported);
}

BOOL COpcServerCfgSettings::OnSetActive() {
    BOOL result = CPropertyPage::OnSetActive();
    Invalidate();
    if (CWnd* sheet = GetParent()) {
        if (CWnd* defaults = sheet->GetDlgItem(IDC_SHEET_DEFAULTS))
            defaults->ShowWindow(SW_SHOW);
        if (CWnd* other = sheet->GetDlgItem(IDC_SHEET_OTHER))
            other->ShowWindow(SW_HIDE);
    }
    for (auto& [row, properties] : m_rows)
        SetCell(properties->valueText, row, 1, false);
    m_boolCombo.SetCurSel(m_boolChoice);
    return result;
}

void COpcServerCfgSettings::OnListClick(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    m_list.Invalidate();
    auto* click = reinterpret_cast<NMITEMACTIVATE*>(pNMHDR);
    // A click beside the values leaves an open editor, and the cell it
    // edits, as they are: Enter then still writes to that cell.
    if (click->iSubItem <= 0 || click->iItem < 0 || click->iItem >= m_list.GetItemCount())
        return;
    // Another value cell: what the open editor holds is taken first, and a
    // text that is no value keeps its editor (and balloon) where it is.
    if (!TakeEditedValue())
        return;
    m_clickedRow = click->iItem;
    m_clickedColumn = click->iSubItem;

    const CString text = m_list.GetItemText(m_clickedRow, m_clickedColumn);
    // The editor and the reset button share the cell, in the page's
    // coordinates: the editor its left part, the button its right end.
    CRect cell;
    m_list.GetSubItemRect(m_clickedRow, m_clickedColumn, LVIR_BOUNDS, cell);
    m_list.ClientToScreen(&cell);
    ScreenToClient(&cell);
    const int buttonWidth = std::min(kResetButtonWidth, cell.Width() / 2);
    CRect editor = cell;
    editor.right -= buttonWidth;
    if (m_clickedRow == kWriteWithoutIndexRow) {
        m_edit.ShowWindow(SW_HIDE);
        // The height given is the dropped height: it stays the one that
        // shows both words.
        m_boolCombo.SetWindowPos(nullptr, editor.left, editor.top, editor.Width(), m_comboDropHeight, SWP_NOZORDER);
        m_boolCombo.ShowWindow(SW_SHOW);
        m_boolCombo.SetFocus();
    } else {
        m_boolCombo.ShowWindow(SW_HIDE);
        m_edit.MoveWindow(editor.left, editor.top, editor.Width(), editor.Height());
        m_edit.ShowWindow(SW_SHOW);
        m_edit.SetFocus();
        m_refusedValue.Reset();
        m_edit.HideBalloonTip();
        m_edit.SetWindowText(text);
        m_edit.SetSel(-1, 0);
    }
    m_resetButton.MoveWindow(editor.right, cell.top, buttonWidth, cell.Height());
    if (!m_resetBitmap.m_hObject)
        m_resetBitmap.LoadBitmap(IDB_RESET_VALUE);
    m_resetButton.ModifyStyle(0, BS_BITMAP);
    m_resetButton.SetBitmap(m_resetBitmap);
    m_resetButton.ShowWindow(SW_SHOW);
    m_resetButton.SetFocus();
    Invalidate();
}

BOOL COpcServerCfgSettings::PreTranslateMessage(MSG* pMsg) {
    CWnd* focus = CWnd::GetFocus();
    const bool inEditor = focus != nullptr && m_edit.GetSafeHwnd() && focus->GetSafeHwnd() == m_edit.GetSafeHwnd();
    if (pMsg->message == WM_CHAR && inEditor) {
        // The editor takes digits only; a sign or a point the engineer
        // typed is said, not dropped unseen ("-5" is no 5).
        const auto ch = static_cast<wchar_t>(pMsg->wParam);
        if (m_refusedValue.Filter(m_edit, ch, ch >= L'0' && ch <= L'9', RowName(m_clickedRow), RangeText(m_clickedRow)))
            return TRUE;
    }
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE && EditorOpen()) {
        // Escape belongs to the edit, not to the sheet: the cell keeps its
        // value and every other change stays.
        CloseEditor();
        return TRUE;
    }
    if (pMsg->message != WM_KEYDOWN || pMsg->wParam != VK_RETURN)
        return CPropertyPage::PreTranslateMessage(pMsg);
    if (inEditor)
        TakeEditedValue();
    return TRUE;
}

bool COpcServerCfgSettings::EditorOpen() const {
    return (m_edit.GetSafeHwnd() && m_edit.IsWindowVisible()) ||
           (m_boolCombo.GetSafeHwnd() && m_boolCombo.IsWindowVisible());
}

bool COpcServerCfgSettings::TakeEditedValue() {
    if (!m_edit.GetSafeHwnd() || !m_edit.IsWindowVisible() || !m_rows.count(m_clickedRow))
        return true;
    CString text;
    m_edit.GetWindowText(text);
    const std::wstring value = text.str();
    if (m_refusedValue.Pending() || !IsValidValue(value, m_clickedRow)) {
        // Refused with the reason, the editor open on what was typed: the
        // engineer mends it or leaves, but never sees it vanish.
        if (!m_refusedValue.ShowAgain(m_edit))
            m_edit.ShowBalloonTip(RowName(m_clickedRow).c_str(), RangeText(m_clickedRow).c_str(), TTI_ERROR);
        return false;
    }
    m_rows[m_clickedRow]->valueText = value;
    SetCell(value, m_clickedRow, m_clickedColumn, true);
    CloseEditor();
    return true;
}

void COpcServerCfgSettings::CloseEditor() {
    m_refusedValue.Reset();
    if (m_edit.GetSafeHwnd()) {
        m_edit.HideBalloonTip();
        m_edit.ShowWindow(SW_HIDE);
    }
    if (m_boolCombo.GetSafeHwnd())
        m_boolCombo.ShowWindow(SW_HIDE);
    if (m_resetButton.GetSafeHwnd())
        m_resetButton.ShowWindow(SW_HIDE);
    SetPending(false);
}

void COpcServerCfgSettings::SetPending(bool pending) {
    if (pending == m_pending)
        return;
    m_pending = pending;
    if (m_pendingCallback)
        m_pendingCallback(pending);
}

void COpcServerCfgSettings::OnEditChanged() {
    if (!m_edit.IsWindowVisible() || !m_rows.count(m_clickedRow))
        return;
    CString text;
    m_edit.GetWindowText(text);
    SetPending(text.str() != m_rows[m_clickedRow]->valueText);
}

void COpcServerCfgSettings::OnEditKillFocus() {
    // The editor's reset button and the list it lies on are still its
    // cell: a click on a name leaves the edit open. Anywhere else in the
    // sheet the value is taken as typed; a sheet going away takes nothing.
    CWnd* focus = CWnd::GetFocus();
    const HWND to = focus ? focus->GetSafeHwnd() : nullptr;
    if (!to || to == m_resetButton.GetSafeHwnd() || to == m_list.GetSafeHwnd() || to == m_edit.GetSafeHwnd())
        return;
    TakeEditedValue();
}

BOOL COpcServerCfgSettings::OnKillActive() {
    if (!TakeEditedValue())
        return FALSE;
    CloseEditor();
    return CPropertyPage::OnKillActive();
}

std::wstring COpcServerCfgSettings::RowName(int row) const {
    auto found = m_rows.find(row);
    return found == m_rows.end() ? std::wstring() : Text(found->second->nameTextId);
}

std::wstring COpcServerCfgSettings::RangeText(int row) const {
    auto found = m_rows.find(row);
    if (found == m_rows.end())
        return {};
    return L"From " + found->second->defaultText + L" to " + kLargestTimeout + L" only.";
}

bool COpcServerCfgSettings::IsValidValue(const std::wstring& text, int row) const {
    auto found = m_rows.find(row);
    if (found == m_rows.end())
        return false;
    const long value = DigitsValue(text);
    const long bound = DigitsValue(found->second->defaultText);
    return value != 0 && bound != 0 && value >= bound;
}

void COpcServerCfgSettings::OnResetValue() {
    if (!m_rows.count(m_clickedRow))
        return;
    const std::wstring name = m_list.GetItemText(m_clickedRow, 0).str();
    for (auto& [row, properties] : m_rows) {
        if (!EqualIgnoringCase(Text(properties->nameTextId), name))
            continue;
        const std::wstring defaultText = properties->defaultText;
        SetCell(defaultText, m_clickedRow, 1, true);
        m_rows[m_clickedRow]->valueText = defaultText;
        if (m_clickedRow == kWriteWithoutIndexRow) {
            m_boolChoice = 0;
            m_boolCombo.SetCurSel(m_boolChoice);
        }
        m_refusedValue.Reset();
        m_edit.HideBalloonTip();
        m_edit.SetWindowText(defaultText.c_str());
        m_edit.SetSel(-1, 0);
        break;
    }
    Invalidate();
}

void COpcServerCfgSettings::OnBoolSelected() {
    const int selected = m_boolCombo.GetCurSel();
    if (selected < 0)
        return;
    m_boolChoice = selected;
    CString text;
    m_boolCombo.GetLBText(selected, text);
    m_rows[kWriteWithoutIndexRow]->valueText = text.str();
    SetCell(text.str(), kWriteWithoutIndexRow, 1, true);
    m_boolCombo.ShowWindow(SW_HIDE);
    m_resetButton.ShowWindow(SW_HIDE);
    Invalidate();
}

void COpcServerCfgSettings::OnDefaults() {
    // The defaults replace what an open editor holds: left open, a valid
    // text would be taken over its default later, and a refused one would
    // keep its balloon and OK refused.
    CloseEditor();
    FillRows(true);
}

void COpcServerCfgSettings::OnHeaderBeginTrack(NMHDR*, LRESULT* pResult) { *pResult = TRUE; }

void COpcServerCfgSettings::OnGetInfoTip(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* tip = reinterpret_cast<NMLVGETINFOTIP*>(pNMHDR);
    if (tip->iItem < 0 || tip->iItem >= static_cast<int>(m_rows.size()))
        return;
    const std::wstring text = Text(kFirstToolTip + static_cast<UINT>(tip->iItem));
    if (text.empty() || !tip->pszText || tip->cchTextMax <= 0)
        return;
    // The buffer is the list's: never past the size it states.
    const size_t room = static_cast<size_t>(tip->cchTextMax) - 1;
    const size_t length = std::min(room, text.size());
    std::wmemcpy(tip->pszText, text.data(), length);
    tip->pszText[length] = L'\0';
}

void COpcServerCfgSettings::OnListCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(pNMHDR);
    *pResult = CDRF_DODEFAULT;
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        *pResult = CDRF_NOTIFYITEMDRAW;
    else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
        draw->clrText = RGB(0, 0, 0);
}

void COpcServerCfgSettings::OnHelp() { ShowPageHelp(this, kHelpTopicSettings); }

void COpcServerCfgSettings::OnLanguageChanged() {
    if (!m_bInitialised)
        return;
    if (CWnd* sheet = GetParent()) {
        if (CWnd* defaults = sheet->GetDlgItem(IDC_SHEET_DEFAULTS))
            defaults->SetWindowText(Text(kDefaultsButtonText).c_str());
    }
    for (auto& [row, properties] : m_rows)
        m_list.SetItemText(row, 0, Text(properties->nameTextId).c_str());
    const UINT titles[] = {kColumnSetting, kColumnValue};
    for (int column = 0; column < 2; ++column) {
        std::wstring title = Text(titles[column]);
        LVCOLUMN header{};
        header.mask = LVCF_TEXT;
        header.pszText = title.data();
        m_list.SetColumn(column, &header);
    }
    UpdateData(FALSE);
}
