// COpcServerCfgSettings: the settings page of the connection sheet. It lists
// the connection's timeouts and the write-without-index choice, lets the
// engineer edit a value in place and reports every accepted value through
// the change callback, which the sheet binds to its first page. A value is
// taken on Enter, when the focus leaves its cell and when the page is left
// (OK or another tab); Escape ends the edit alone. The page never talks to
// a server and never writes a host record.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "channel/src/dialogs/OpcUaCommonDefinition.h"
#include "channel/src/dialogs/RefusedCharacters.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/PropertyPage.h"

inline constexpr UINT IDD_SETTINGS_PAGE = 6034;
inline constexpr UINT IDC_SETTINGS_LIST = 9113;
inline constexpr UINT IDC_SETTINGS_EDIT = 9114;
inline constexpr UINT IDC_SHEET_DEFAULTS = 9115;
inline constexpr UINT IDC_SETTINGS_RESET = 9116;
inline constexpr UINT IDC_SHEET_OTHER = 9117;
inline constexpr UINT IDC_SETTINGS_BOOL = 9127;
inline constexpr UINT IDB_RESET_VALUE = 4010;

class COpcServerCfgSettings : public CPropertyPage, public OpcUaCommonDefinition {
    DECLARE_DYNAMIC(COpcServerCfgSettings)
public:
    using ChangeCallback = std::function<void(OPC_UA_CONN_SETTING_PARAMETER, const std::wstring&)>;
    // Told whether the open editor holds a text other than its row's value:
    // the first page offers OK for it before the value is taken.
    using PendingCallback = std::function<void(bool)>;

    struct stConnProperties {
        UINT nameTextId = 0;
        std::wstring defaultText;  // for a timeout also the smallest value accepted
        std::wstring valueText;
    };

    COpcServerCfgSettings();
    ~COpcServerCfgSettings() override;

    void SetChangeCallback(ChangeCallback callback) { m_changeCallback = std::move(callback); }
    void SetPendingCallback(PendingCallback callback) { m_pendingCallback = std::move(callback); }
    // Settings 0 to 2 take the text as it is; setting 3 takes "1" or "0".
    // Shown when the page next becomes active.
    void SetSetting(int setting, const std::wstring& text);
    void OnLanguageChanged();

    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnSetActive() override;
    // Takes the open editor's value; an invalid one keeps the page (and so
    // the sheet) open with its balloon.
    BOOL OnKillActive() override;

    // A timeout is valid when it is a number, not 0, not below the row's
    // default and within 32 bits.
    bool IsValidValue(const std::wstring& text, int row) const;
    // The balloon of a refused value: the row's name as its title, and the
    // whole numbers the row takes.
    std::wstring RowName(int row) const;
    std::wstring RangeText(int row) const;
    const std::wstring& Value(int row) const { return m_rows.at(row)->valueText; }
    int BoolChoice() const { return m_boolChoice; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnHelp();
    afx_msg void OnHeaderBeginTrack(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnListClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnGetInfoTip(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnListCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDefaults();
    afx_msg void OnResetValue();
    afx_msg void OnBoolSelected();
    afx_msg void OnEditChanged();
    afx_msg void OnEditKillFocus();

    DECLARE_MESSAGE_MAP()

private:
    void SetupList();
    void FillRows(bool notify);
    void SetCell(const std::wstring& text, int row, int column, bool notify);
    bool EditorOpen() const;
    // The open editor's text becomes its row's value and the editor closes;
    // a text that is no value keeps the editor open with the balloon that
    // says why: false then. True when no editor is open.
    bool TakeEditedValue();
    // Ends the edit without taking anything.
    void CloseEditor();
    void SetPending(bool pending);

    CListCtrl m_list;
    CEdit m_edit;
    CButton m_resetButton;
    CComboBox m_boolCombo;
    CBitmap m_resetBitmap;
    RefusedCharacters m_refusedValue;

    int m_clickedRow = -1;
    int m_clickedColumn = -1;
    int m_boolChoice = 0;
    std::map<int, std::shared_ptr<stConnProperties>> m_rows;
    int m_comboDropHeight = 0;
    bool m_bInitialised = false;
    ChangeCallback m_changeCallback;
    PendingCallback m_pendingCallback;
    bool m_pending = false;
    std::wstring m_title;
};
