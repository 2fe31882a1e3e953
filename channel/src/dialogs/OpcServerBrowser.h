// COpcServerBrowser: the first page of the connection sheet for a new
// connection. Its tree holds the servers that discovery reports and the
// ones the engineer typed in; the selected server's endpoints decide the
// security policies, modes and logins the page offers. Every server access
// goes through the tag browser's object; on OK the page configures the
// connection-parameter object and writes its connection text into the
// host's connection record.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel/src/dialogs/OpcServerPage.h"
#include "channel/src/dialogs/OpcSplitterControl.h"
#include "platform/host/HostChannel.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/Menu.h"
#include "platform/ui/TreeCtrl.h"

inline constexpr UINT IDD_SERVER_BROWSER = 6032;
inline constexpr UINT IDD_CUSTOM_SERVER = 6033;
inline constexpr UINT IDR_SERVER_TREE_MENU = 7040;
inline constexpr UINT ID_SERVER_BROWSE = 8050;
inline constexpr UINT ID_SERVER_REBROWSE = 8051;
inline constexpr UINT ID_SERVER_REMOVE = 8052;
inline constexpr UINT ID_SERVER_RENAME = 8053;
inline constexpr UINT ID_SERVER_REBROWSE_ONLY = 8054;
inline constexpr UINT IDB_SERVERS_ROOT = 4004;  // 4004 to 4009: the tree's state pictures
inline constexpr UINT IDI_MENU_BROWSE = 5020;
inline constexpr UINT IDI_MENU_REMOVE = 5021;
inline constexpr UINT IDI_MENU_RENAME = 5022;

enum : UINT {
    IDC_BROWSER_ANONYMOUS = 9072,
    IDC_BROWSER_USER_PASSWORD = 9073,
    IDC_BROWSER_TREE = 9074,
    IDC_BROWSER_SPLITTER = 9075,
    IDC_BROWSER_NAME = 9076,
    IDC_BROWSER_URI = 9078,
    IDC_BROWSER_NAME_LABEL = 9079,
    IDC_BROWSER_URI_LABEL = 9080,
    IDC_BROWSER_SECURITY_LABEL = 9081,
    IDC_BROWSER_SECURITY_LINE = 9082,
    IDC_BROWSER_POLICY_LABEL = 9083,
    IDC_BROWSER_MODE_LABEL = 9084,
    IDC_BROWSER_POLICY = 9085,
    IDC_BROWSER_MODE = 9086,
    IDC_BROWSER_AUTH_LABEL = 9087,
    IDC_BROWSER_AUTH_LINE = 9088,
    IDC_BROWSER_USER = 9089,
    IDC_BROWSER_PASSWORD = 9090,
    IDC_BROWSER_LOG = 9105,
    IDC_CUSTOM_SERVER_LABEL = 9108,
    IDC_CUSTOM_SERVER_URI = 9109,
};

class COpcServerBrowser : public COpcServerPage {
    DECLARE_DYNAMIC(COpcServerBrowser)
public:
    enum NodeKind { kRoot = 1, kLocalGroup = 2, kCustomGroup = 3, kNewServer = 4, kDiscovered = 6, kCustom = 7 };
    enum StatePicture {
        kPictureRoot = 1,
        kPictureGroup = 2,
        kPictureAvailable = 3,
        kPictureFailed = 4,
        kPictureCustom = 5,
        kPictureConnected = 6
    };

    struct stTreeItemData {
        int nStateImage = 0;
        int nKind = 0;
        bool bEndpointsRead = false;
        std::wstring strName;
        std::wstring strUrl;
        std::wstring strNote;
        UserTokenTable mapTokens;
        SecurityModeTable mapModes;
        bool bLocked = false;
        bool bBrowsed = false;
    };

    COpcServerBrowser(HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3);
    ~COpcServerBrowser() override;

    void SetBrowser(ICOpcUaBrowser* browser);
    void OnSettingChanged(OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text);
    void OnLanguageChanged(DWORD languageId);

    void OnOK() override;
    void OnCancel() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;

    // Completes a typed server address in place: the scheme (recognised in
    // any case) is written "opc.tcp://", a missing port becomes ":4840"
    // right after the host. False for an address ServerUriFault refuses.
    bool CompleteServerUri(std::wstring& uri) const;
    static bool CompleteServerUri(std::wstring& uri, const std::vector<std::wstring>& customServers);
    // Why a typed address is refused, in words for the person who typed it:
    // empty, another scheme, no host, a blank in the host, a port outside
    // 1-65535, or the address of an existing custom server as the server
    // sees it (any case, the port's leading zeros, a closing "/").
    // Empty when accepted; the address is then completed in place.
    static std::wstring ServerUriFault(std::wstring& uri, const std::vector<std::wstring>& customServers);

    // For the tree's parts and their tests.
    CTreeCtrl& Tree() { return m_tree; }
    stTreeItemData* Record(HTREEITEM item) const;
    HTREEITEM RootItem() const { return m_hRootItem; }
    HTREEITEM LocalItem() const { return m_hLocalItem; }
    HTREEITEM CustomItem() const { return m_hCustomItem; }
    HTREEITEM NewServerItem() const { return m_hNewServerItem; }
    bool OkAllowed() const { return m_bOkAllowed; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnContextMenu(CWnd* pWnd, CPoint point);
    afx_msg void OnTreeDblClk(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnTreeSelChanged(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnTreeGetInfoTip(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnBrowse();
    afx_msg void OnRebrowse();
    afx_msg void OnRebrowseServer();
    afx_msg void OnRemove();
    afx_msg void OnRename();
    afx_msg void OnPolicySelected();
    afx_msg void OnModeSelected();
    afx_msg void OnAnonymous();
    afx_msg void OnUserPassword();
    afx_msg void OnUserFieldChange();

    DECLARE_MESSAGE_MAP()

private:
    void InitSplitter();
    void InitServerTree();
    void InitStateImages();
    HTREEITEM InsertTreeItem(const std::wstring& text, HTREEITEM parent, int stateImage, int kind);
    void AddNewServerItem();
    void ShowStateImage(HTREEITEM item, int stateImage);
    bool BrowseServers(const std::wstring& url, HTREEITEM parent);
    void ReadEndpoints(HTREEITEM item, const std::wstring& url);
    void StoreEndpoints(HTREEITEM item, const VARIANT& endpoints);
    void DeleteTreeItem(HTREEITEM& item);
    void DeleteChildItems(HTREEITEM item);

    void ShowServerDetails(HTREEITEM item);
    void ClearServerDetails();
    void EnableUserFields(bool user, bool password);
    void FillSecurityPolicies(const stTreeItemData& record);
    void FillAuthentication();
    void UpdateOkForUserName();

    std::wstring AskServerUri(const std::wstring& initial);
    // The addresses of the custom servers in the tree.
    std::vector<std::wstring> CustomServerUris() const;
    void SetCustomServer(HTREEITEM item, const std::wstring& uri);
    void SetMenuCommand(CMenu* menu, UINT command, UINT icon, bool locked);

    HTREEITEM m_hRootItem = nullptr;
    HTREEITEM m_hLocalItem = nullptr;
    HTREEITEM m_hCustomItem = nullptr;
    HTREEITEM m_hNewServerItem = nullptr;
    HTREEITEM m_hCurrentItem = nullptr;
    CImageList m_stateImages;
    std::vector<std::unique_ptr<CBitmap>> m_menuBitmaps;

    CTreeCtrl m_tree;
    COpcSplitterControl m_splitter;

    // The records the tree's items point to; an item's record lives as long
    // as the item.
    std::map<const stTreeItemData*, std::unique_ptr<stTreeItemData>> m_records;
    bool m_bOkAllowed = false;
};
