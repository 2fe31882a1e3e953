// OpcPropSheet: the modal sheet in which the engineer sets up one
// connection. Its first page is the server browser for a new connection or
// the connection configuration for an existing one, its second the
// settings page; the first page writes the host's record on OK. Two buttons
// of its own share one place left in the button row: the settings page's
// defaults and the first pages' certificate folder, the active page
// showing its own. A sheet whose pages cannot be made keeps the host's
// error (message 34012) in its copy of the error record and is never shown.
#pragma once

#include <functional>
#include <memory>

#include "browser/BrennicLib.h"
#include "platform/host/HostChannel.h"
#include "platform/ui/Button.h"
#include "platform/ui/PropertySheet.h"

class COpcServerBrowser;
class COpcServerCfg;
class COpcServerCfgSettings;

class OpcPropSheet : public CPropertySheet {
    DECLARE_DYNAMIC(OpcPropSheet)
public:
    // Makes the settings page; tests replace it to see a page that cannot
    // be made.
    using SettingsPageFactory = std::function<std::unique_ptr<COpcServerCfgSettings>()>;
    static void SetSettingsPageFactory(SettingsPageFactory factory);

    // `connection` is the host's record of the connection (its name comes
    // first, so the host's name pointer is the record); null gives the
    // caption "Connection". `isNew` 1 opens the server browser, 0 the
    // configuration page; anything else makes no first page.
    OpcPropSheet(HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3, BOOL isNew,
                 const ChannelErrorRecord& error);
    ~OpcPropSheet() override;

    bool ConstructionError() const { return m_bConstructionError; }
    const ChannelErrorRecord& ErrorRecord() const { return m_error; }

    // Hands the tag browser's object to the first page; the sheet keeps no
    // reference of its own.
    void SetBrowser(ICOpcUaBrowser* browser);
    // Re-texts the open sheet: its buttons, its tabs and both pages.
    void ChangeLanguage(DWORD languageId);

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnOK();
    afx_msg void OnCancel();
    afx_msg void OnHelp();

    DECLARE_MESSAGE_MAP()

private:
    void CreatePages();
    void SetButton(int id, bool enable, UINT textId);
    void SetButtonText(int id, UINT textId);
    void AddSheetButton(CButton& button, UINT id, UINT textId, bool shown);
    void SetTabText(int index, UINT textId);
    void RefreshHelpPath();

    ChannelErrorRecord m_error;
    bool m_bConstructionError = false;
    HostConnectionRecord* m_pConnection;
    DWORD_PTR m_hostValue2;
    DWORD_PTR m_hostValue3;
    BOOL m_bNew;
    // The configuration page holds the settings page: it goes first.
    std::unique_ptr<COpcServerCfgSettings> m_settingsPage;
    std::unique_ptr<COpcServerBrowser> m_browserPage;
    std::unique_ptr<COpcServerCfg> m_configPage;
    CButton m_defaultsButton;
    CButton m_certificatesButton;
    std::wstring m_caption;
};
