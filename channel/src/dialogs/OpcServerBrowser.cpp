/*
 * Shows OPC UA servers in a tree and lets the engineer pick one, with its security policy, mode
 * and login, for the connection the host handed in. BrowseServers fills a group or custom server
 * with discovered servers. Selecting one reads its endpoints once through ReadEndpoints, and
 * ShowServerDetails then fills the policy list, which drives the mode list, which drives the login
 * controls. Each tree item points to a record held in m_records; m_hCurrentItem names the item the
 * handlers work on and m_bOkAllowed says whether its server may be confirmed. SetBrowser must
 * supply the browser object before the dialog is initialised, because OnInitDialog browses at
 * once. OnOK writes the choice back to the host's record.
 */
#include "channel/src/dialogs/OpcServerBrowser.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "channel/src/dialogs/ArrayElements.h"
#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/dialogs/ConnectionRecord.h"
#include "channel/src/dialogs/HtmlHelp.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcCustomServerDlg.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Menu.h"
#include "platform/ui/WaitCursor.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

namespace {

using sarvel::ArrayItems;
using sarvel::VariantText;

// Ids of texts in the language library; Text() loads them as wide strings in the current language.
constexpr UINT kPageTitle = 40008;
constexpr UINT kRootText = 40004;
constexpr UINT kLocalText = 40005;
constexpr UINT kCustomText = 40006;
constexpr UINT kNewServerText = 40007;
// Lower case and ten characters long: ServerUriFault uses its length to find where the host starts
// and writes this spelling over whatever case was typed.
const std::wstring kScheme = L"opc.tcp://";
// The colon belongs to the constant so that it can be inserted straight after a host;
// ServerAddressKey skips it with + 1.
constexpr const wchar_t* kDefaultPort = L":4840";

std::wstring Text(UINT id) { return winapi::Utf8ToWide(Languages().LoadResString(id)); }

// Whether the browser object's cause says that nothing answered at the
// address: no listener or no such host (the stack's "connection rejected")
// or no answer in time. Its words are the status texts of those codes, as
// the browser object passes them on; no code crosses with them.
bool NobodyAnswered(const std::wstring& cause) {
    for (const wchar_t* text :
         {L"Could not establish a network connection to remote server.", L"The operation timed out."}) {
        // The comparison is exact, closing full stop included, so BrowseServers has to strip its
        // prefix from the cause before asking. A cause with any extra words counts as a real
        // error.
        if (cause == text)
            return true;
    }
    return false;
}

// A completed address as the server sees it: scheme and host in any case,
// the port as a number, the path without a closing "/" (the server answers
// ":48551" and ":48551/" alike).
std::wstring ServerAddressKey(const std::wstring& uri) {
    std::wstring text = winapi::UpperCase(uri);
    const size_t start = text.find(L"://") == std::wstring::npos ? 0 : text.find(L"://") + 3;
    const size_t authorityEnd = std::min(text.find(L'/', start), text.size());
    const std::wstring authority = text.substr(start, authorityEnd - start);
    // The port's colon is searched for from the closing bracket on, since an IPv6 host has colons
    // of its own: in "[::1]:4840" the bracket is at 4 and the colon found is the one at 5.
    const size_t bracket = authority.find(L']');
    const size_t colon = authority.find(L':', bracket == std::wstring::npos ? 0 : bracket);
    std::wstring host = authority.substr(0, std::min(colon, authority.size()));
    std::wstring port = colon == std::wstring::npos ? std::wstring(kDefaultPort + 1) : authority.substr(colon + 1);
    // Leading zeros go, so "04840" and "4840" match. The min covers a port of zeros only, where
    // find_first_not_of returns npos and the text becomes empty.
    port.erase(0, std::min(port.find_first_not_of(L'0'), port.size()));
    std::wstring path = text.substr(authorityEnd);
    while (!path.empty() && path.back() == L'/')
        path.pop_back();
    return text.substr(0, start) + host + L":" + port + path;
}

// Gives the shared page code in COpcServerPage the ids this dialog's template uses for the common
// controls. The tree and the splitter are not listed because this class handles them itself.
const ServerPageControls kControls = {
    .name = IDC_BROWSER_NAME,
    .uri = IDC_BROWSER_URI,
    .policy = IDC_BROWSER_POLICY,
    .mode = IDC_BROWSER_MODE,
    .anonymous = IDC_BROWSER_ANONYMOUS,
    .userPassword = IDC_BROWSER_USER_PASSWORD,
    .user = IDC_BROWSER_USER,
    .password = IDC_BROWSER_PASSWORD,
    .log = IDC_BROWSER_LOG,
    .nameLabel = IDC_BROWSER_NAME_LABEL,
    .uriLabel = IDC_BROWSER_URI_LABEL,
    .securityLabel = IDC_BROWSER_SECURITY_LABEL,
    .policyLabel = IDC_BROWSER_POLICY_LABEL,
    .modeLabel = IDC_BROWSER_MODE_LABEL,
    .authLabel = IDC_BROWSER_AUTH_LABEL,
};

}  // namespace

IMPLEMENT_DYNAMIC(COpcServerBrowser, COpcServerPage)

BEGIN_MESSAGE_MAP(COpcServerBrowser, COpcServerPage)
ON_WM_CONTEXTMENU()
ON_NOTIFY(NM_DBLCLK, IDC_BROWSER_TREE, &COpcServerBrowser::OnTreeDblClk)
ON_NOTIFY(TVN_SELCHANGED, IDC_BROWSER_TREE, &COpcServerBrowser::OnTreeSelChanged)
ON_NOTIFY(TVN_GETINFOTIP, IDC_BROWSER_TREE, &COpcServerBrowser::OnTreeGetInfoTip)
ON_COMMAND(ID_SERVER_BROWSE, &COpcServerBrowser::OnBrowse)
ON_COMMAND(ID_SERVER_REBROWSE, &COpcServerBrowser::OnRebrowse)
ON_COMMAND(ID_SERVER_REBROWSE_ONLY, &COpcServerBrowser::OnRebrowseServer)
ON_COMMAND(ID_SERVER_REMOVE, &COpcServerBrowser::OnRemove)
ON_COMMAND(ID_SERVER_RENAME, &COpcServerBrowser::OnRename)
ON_CBN_SELENDOK(IDC_BROWSER_POLICY, &COpcServerBrowser::OnPolicySelected)
ON_CBN_SELENDOK(IDC_BROWSER_MODE, &COpcServerBrowser::OnModeSelected)
ON_BN_CLICKED(IDC_BROWSER_ANONYMOUS, &COpcServerBrowser::OnAnonymous)
ON_BN_CLICKED(IDC_BROWSER_USER_PASSWORD, &COpcServerBrowser::OnUserPassword)
ON_EN_CHANGE(IDC_BROWSER_USER, &COpcServerBrowser::OnUserFieldChange)
ON_EN_CHANGE(IDC_BROWSER_PASSWORD, &COpcServerBrowser::OnUserFieldChange)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_BROWSER_LOG, &COpcServerBrowser::OnLogCustomDraw)
END_MESSAGE_MAP()

COpcServerBrowser::COpcServerBrowser(HostConnectionRecord* connection, DWORD_PTR hostValue2, DWORD_PTR hostValue3)
    : COpcServerPage(IDD_SERVER_BROWSER, kPageTitle, kControls, connection, hostValue2, hostValue3) {}

COpcServerBrowser::~COpcServerBrowser() = default;

void COpcServerBrowser::DoDataExchange(CDataExchange* pDX) {
    COpcServerPage::DoDataExchange(pDX);
    // The tree is bound during CPropertyPage::OnInitDialog, which is why InitSplitter and
    // InitServerTree may use m_tree only after that call.
    DDX_Control(pDX, IDC_BROWSER_TREE, m_tree);
}

// Creates the connection parameter object under the host's connection name. It is created once: a
// later call replaces the browser pointer but keeps an existing m_pConnParam. Without both objects
// BrowseServers logs an error and returns false.
void COpcServerBrowser::SetBrowser(ICOpcUaBrowser* browser) {
    m_pBrowser = browser;
    if (!m_pBrowser || !m_pConnection || m_pConnParam)
        return;
    _bstr_t name(winapi::Utf8ToWide(m_pConnection->szName).c_str());
    _variant_t trace;
    m_pBrowser->CreateConnectionParam(name, &m_pConnParam, &trace);
    LogTraceInfo(trace);
}

// The order matters: the splitter takes the tree window as a pane, and InitServerTree creates
// m_hLocalItem, under which OnBrowse puts what it finds. The login controls start disabled because
// no server is selected yet.
BOOL COpcServerBrowser::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetControlTexts();
    InitSplitter();
    InitServerTree();
    OnBrowse();
    m_anonymousRadio.EnableWindow(FALSE);
    m_userRadio.EnableWindow(FALSE);
    EnableUserFields(false, false);
    AttachLog();
    DecorateLoginControls();
    // The splitter has no window when InitSplitter found no placeholder or could not create it;
    // the page then works with the fixed layout.
    if (m_splitter.GetSafeHwnd())
        m_splitter.Relayout();
    return TRUE;
}

// The dialog template holds a placeholder that only marks the place; the real splitter is created
// over its rectangle, converted to client coordinates because Create expects those for a child
// window.
void COpcServerBrowser::InitSplitter() {
    CWnd* placeholder = GetDlgItem(IDC_BROWSER_SPLITTER);
    if (!placeholder)
        return;
    CRect place;
    placeholder->GetWindowRect(&place);
    ScreenToClient(&place);
    if (!m_splitter.Create(WS_CHILD | WS_VISIBLE, place, this, IDC_BROWSER_SPLITTER, SPS_VERTICAL, RGB(120, 120, 120),
                           1))
        return;
    // Pane 1 is the tree and pane 0 the detail controls. A control left out of the list below
    // would stay where it is when the bar moves.
    m_splitter.AddWindow(1, &m_tree);
    for (UINT id :
         {IDC_BROWSER_NAME_LABEL, IDC_BROWSER_NAME, IDC_BROWSER_URI_LABEL, IDC_BROWSER_URI, IDC_BROWSER_POLICY_LABEL,
          IDC_BROWSER_POLICY, IDC_BROWSER_MODE_LABEL, IDC_BROWSER_MODE, IDC_BROWSER_SECURITY_LABEL,
          IDC_BROWSER_SECURITY_LINE, IDC_BROWSER_AUTH_LABEL, IDC_BROWSER_AUTH_LINE, IDC_BROWSER_ANONYMOUS,
          IDC_BROWSER_USER_PASSWORD, IDC_BROWSER_USER, IDC_BROWSER_PASSWORD})
        m_splitter.AddWindow(0, GetDlgItem(static_cast<int>(id)));
    m_splitter.Relayout();
    Invalidate();
}

// ---- The tree ---------------------------------------------------------------------------

void COpcServerBrowser::InitServerTree() {
    // TVS_INFOTIP makes the tree ask for tips through OnTreeGetInfoTip, and TVS_SHOWSELALWAYS
    // keeps the chosen server visible while the focus is in the detail fields.
    m_tree.ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_INFOTIP);
    InitStateImages();
    m_hRootItem = InsertTreeItem(Text(kRootText), nullptr, kPictureRoot, kRoot);
    m_hLocalItem = InsertTreeItem(Text(kLocalText), m_hRootItem, kPictureGroup, kLocalGroup);
    m_hCustomItem = InsertTreeItem(Text(kCustomText), m_hRootItem, kPictureGroup, kCustomGroup);
    m_tree.Expand(m_hRootItem, TVE_EXPAND);
    AddNewServerItem();
}

void COpcServerBrowser::InitStateImages() {
    m_stateImages.Create(16, 16, ILC_COLOR32, 0, 6);
    // State pictures count from 1: position 0 is never shown.
    for (UINT id : {IDB_SERVERS_ROOT, IDB_SERVERS_ROOT, IDB_SERVERS_ROOT + 1, IDB_SERVERS_ROOT + 2,
                    IDB_SERVERS_ROOT + 3, IDB_SERVERS_ROOT + 4, IDB_SERVERS_ROOT + 5}) {
        // A picture's position in the list is its state number, so the order of the ids has to
        // agree with the kPicture constants. The root picture is loaded twice just to occupy
        // position 0.
        CBitmap picture;
        if (picture.LoadBitmap(id))
            m_stateImages.Add(&picture, RGB(0, 0, 0));
    }
    m_tree.SetImageList(&m_stateImages, TVSIL_STATE);
}

// Creates the item together with its record. The tree keeps only a raw pointer as item data, while
// m_records owns the record. If the insertion fails, the record is freed on return and the result
// is null.
HTREEITEM COpcServerBrowser::InsertTreeItem(const std::wstring& text, HTREEITEM parent, int stateImage, int kind) {
    auto record = std::make_unique<stTreeItemData>();
    record->nKind = kind;
    record->strName = text;
    record->nStateImage = stateImage;
    stTreeItemData* data = record.get();
    HTREEITEM item = m_tree.InsertItem(TVIF_TEXT | TVIF_STATE | TVIF_PARAM, text.c_str(), 0, 0,
                                       INDEXTOSTATEIMAGEMASK(static_cast<UINT>(stateImage)), TVIS_STATEIMAGEMASK,
                                       reinterpret_cast<LPARAM>(data), parent ? parent : TVI_ROOT, TVI_LAST);
    if (!item)
        return nullptr;
    // Only now does Record() recognise the pointer, so anything that looks up the item before this
    // line gets null.
    m_records.emplace(data, std::move(record));
    if (parent)
        m_tree.Expand(parent, TVE_EXPAND);
    m_tree.Invalidate();
    return item;
}

// Adds the row that is double-clicked to enter a server by hand. When that row turns into a real
// server, SetCustomServer calls this again and m_hNewServerItem moves on to the fresh row.
void COpcServerBrowser::AddNewServerItem() {
    m_hNewServerItem = InsertTreeItem(Text(kNewServerText), m_hCustomItem, kPictureCustom, kNewServer);
    m_tree.Expand(m_hCustomItem, TVE_EXPAND);
    m_tree.Invalidate();
}

// Item data is trusted only if m_records still holds it, so an item whose data was reset to 0
// gives null, as does a missing item or window. The pointer is valid until DeleteTreeItem erases
// the record, so callers must not keep it across a deletion of that item.
COpcServerBrowser::stTreeItemData* COpcServerBrowser::Record(HTREEITEM item) const {
    if (!item || !m_tree.GetSafeHwnd())
        return nullptr;
    auto* data = reinterpret_cast<stTreeItemData*>(m_tree.GetItemData(item));
    return m_records.count(data) ? data : nullptr;
}

// Changes only the picture on screen; the record's nStateImage is left alone and callers set it
// themselves where it should last.
void COpcServerBrowser::ShowStateImage(HTREEITEM item, int stateImage) {
    m_tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(stateImage)), TVIS_STATEIMAGEMASK);
}

// Replaces the children of parent with the servers that discovery at url reports; an empty url
// stands for this machine. The old children go first, so after a failure the parent has none.
// Returns true when discovery answered, even with no servers, and false when it failed or the
// objects are missing.
bool COpcServerBrowser::BrowseServers(const std::wstring& url, HTREEITEM parent) {
    DeleteChildItems(parent);
    if (!m_pBrowser || !m_pConnParam) {
        LogMessage(kLogError, L"Browsing server failed, invalid internal object.");
        return false;
    }
    _variant_t servers;
    _variant_t trace;
    const HRESULT hr = m_pBrowser->GetOPCServer(_bstr_t(url.c_str()), &servers, &trace);
    if (FAILED(hr)) {
        // One row that names where discovery looked and why it found
        // nothing; the browser object's own words are the cause.
        std::wstring cause = COpcServerLog::EntryMessage(trace);
        // The browser object may put this text before the real cause. "Discovery of Ua Servers
        // Failed - The operation timed out." is cut to "The operation timed out.", which
        // NobodyAnswered can match. If only the prefix and separators are there, nothing remains
        // and the substitute text below is used.
        const std::wstring failedPrefix = L"Discovery of Ua Servers Failed";
        if (cause.compare(0, failedPrefix.size(), failedPrefix) == 0)
            cause.erase(0, std::min(cause.find_first_not_of(L" -.", failedPrefix.size()), cause.size()));
        if (cause.empty())
            cause = L"the discovery server gave no reason";
        const std::wstring where = url.empty() ? kScheme + L"localhost" + kDefaultPort : url;
        // Where no discovery server runs, as on most machines, nothing went
        // wrong: the engineer adds the server by hand.
        if (NobodyAnswered(cause))
            LogMessage(kLogInformation, L"No discovery server answered at " + where + L".");
        else
            LogMessage(kLogError, L"Browsing servers at " + where + L" failed: " + cause);
        return false;
    }
    LogTraceInfo(trace);
    // Anything but an array means discovery answered with no servers, which counts as success.
    if (!(servers.vt & VT_ARRAY)) {
        LogMessage(kLogInformation, L"Browsing server succeeded - No Server(s) found.");
        return true;
    }
    for (const _variant_t& server : ArrayItems(servers)) {
        // The try block is inside the loop so that one unreadable entry costs only itself and the
        // remaining servers are still listed.
        try {
            const std::vector<_variant_t> items = ArrayItems(server);
            if (items.empty())
                continue;
            // The record starts with the failed picture while the tree shows the available one;
            // ReadEndpoints settles the record's own value once the server has been asked.
            HTREEITEM item = InsertTreeItem(VariantText(items[0]), parent, kPictureFailed, kDiscovered);
            ShowStateImage(item, kPictureAvailable);
            std::wstring serverUrl = url;
            if (items.size() < 2)
                LogMessage(kLogError, L"Server did not provide discovery url, using input as fallback.");
            else
                serverUrl = VariantText(items[1]);
            // The flag is a BOOL that carries VARIANT_TRUE in its low word.
            BOOL exists = 0;
            const HRESULT asked = m_pConnParam->IsConnectionExist(_bstr_t(serverUrl.c_str()), &exists);
            if (stTreeItemData* record = Record(item)) {
                // Only the low 16 bits count: 0x0000FFFF gives a SHORT of -1, which is
                // VARIANT_TRUE. A failed query leaves the server unlocked. For a discovered
                // server, bLocked means its connection already exists, so it cannot be confirmed
                // with OK.
                record->bLocked = SUCCEEDED(asked) && static_cast<SHORT>(exists & 0xFFFF) == VARIANT_TRUE;
                record->strUrl = serverUrl;
            }
        } catch (...) {
            LogMessage(kLogError, L"Reading discover url failed with unknown exception.");
        }
    }
    return true;
}

// Asks the server for its endpoints and stores the outcome in the item's record: the choices on
// success, a note for the info tip on failure. Blocks until the browser object returns, so callers
// show the wait cursor.
void COpcServerBrowser::ReadEndpoints(HTREEITEM item, const std::wstring& url) {
    if (!m_pBrowser || !item || url.empty())
        return;
    _variant_t endpoints;
    _variant_t trace;
    const HRESULT hr = m_pBrowser->GetOPCServerEndPoints(_bstr_t(url.c_str()), &endpoints, &trace);
    stTreeItemData* record = Record(item);
    if (SUCCEEDED(hr)) {
        StoreEndpoints(item, endpoints);
        if (record) {
            // The connected picture marks an existing connection and outlasts both a successful
            // and a failed read.
            if (record->nStateImage != kPictureConnected)
                record->nStateImage = kPictureAvailable;
            record->bEndpointsRead = true;
            record->strNote.clear();
        }
    } else if (record) {
        if (record->nStateImage != kPictureConnected)
            record->nStateImage = kPictureFailed;
        record->bEndpointsRead = false;
        record->strNote = L"Server invalid or not available";
    }
    if (record) {
        // Set after a failure too, so selecting a dead server again does not repeat the wait; the
        // rebrowse commands call ReadEndpoints whatever this flag says.
        record->bBrowsed = true;
        if (record->nStateImage != kPictureConnected)
            ShowStateImage(item, record->nStateImage);
    }
    LogTraceInfo(trace);
}

void COpcServerBrowser::StoreEndpoints(HTREEITEM item, const VARIANT& endpoints) {
    stTreeItemData* record = Record(item);
    if (!record || !(endpoints.vt & VT_ARRAY))
        return;
    SecurityModeTable modes;
    UserTokenTable tokens;
    // The callback overwrites the record's name and address with those of the endpoint choice, so
    // the address discovery gave may be replaced here. OnOK later uses this one.
    AddEndpointChoices(endpoints, modes, tokens, [record](const sarvel::EndpointChoice& choice) {
        record->strName = choice.name;
        record->strUrl = choice.url;
    });
    // Both tables are replaced together or not at all, since the login kinds are looked up for the
    // modes on offer. If either is empty, the record keeps its former tables.
    if (!modes.empty() && !tokens.empty()) {
        AddHighestSecurityChoice(modes, tokens);
        record->mapModes = std::move(modes);
        record->mapTokens = std::move(tokens);
    }
    record->bEndpointsRead = true;
    if (record->nStateImage != kPictureConnected)
        ShowStateImage(item, kPictureAvailable);
}

void COpcServerBrowser::OnTreeGetInfoTip(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* tip = reinterpret_cast<NMTVGETINFOTIP*>(pNMHDR);
    const stTreeItemData* record = Record(tip->hItem);
    if (!record || !tip->pszText || tip->cchTextMax <= 0)
        return;
    // A note, such as the reason a server cannot be used, takes precedence over the address.
    const std::wstring& text = !record->strNote.empty() ? record->strNote : record->strUrl;
    if (text.empty())
        return;
    // The buffer is the tree's: never past the size it states.
    const size_t length = std::min(static_cast<size_t>(tip->cchTextMax) - 1, text.size());
    // One character of the stated size is reserved for the terminator: with cchTextMax 80, at most
    // 79 characters are copied.
    std::wmemcpy(tip->pszText, text.data(), length);
    tip->pszText[length] = L'\0';
}

// Deletes the item with everything below it, children first, and sets the caller's handle to null,
// so a second call with the same variable does nothing.
void COpcServerBrowser::DeleteTreeItem(HTREEITEM& item) {
    if (!item)
        return;
    for (HTREEITEM child = m_tree.GetChildItem(item); child;) {
        // The next sibling is fetched before the deletion, because a deleted item can no longer be
        // asked for it.
        HTREEITEM next = m_tree.GetNextSiblingItem(child);
        DeleteTreeItem(child);
        child = next;
    }
    if (stTreeItemData* record = Record(item)) {
        // The pointer is taken out of the item before the record is freed, and both happen before
        // DeleteItem, so notifications sent during the deletion find no record instead of a freed
        // one.
        m_tree.SetItemData(item, 0);
        m_records.erase(record);
    }
    m_tree.DeleteItem(item);
    if (item == m_hCurrentItem)
        m_hCurrentItem = nullptr;
    item = nullptr;
}

void COpcServerBrowser::DeleteChildItems(HTREEITEM item) {
    if (!item)
        return;
    for (HTREEITEM child = m_tree.GetChildItem(item); child;) {
        HTREEITEM next = m_tree.GetNextSiblingItem(child);
        DeleteTreeItem(child);
        child = next;
    }
}

// ---- Details of the selected server ------------------------------------------------------

void COpcServerBrowser::OnTreeSelChanged(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    m_uriEdit.HideBalloonTip();
    HTREEITEM item = m_tree.GetSelectedItem();
    if (!item || !GetParent())
        return;
    ClearServerDetails();
    // The drop highlight makes the chosen item stand out; it does not start any dragging.
    m_tree.SelectDropTarget(item);
    // Set before the details are shown, because OnPolicySelected and FillAuthentication take their
    // record from m_hCurrentItem.
    m_hCurrentItem = item;
    stTreeItemData* record = Record(item);
    if (!GetParent()->GetDlgItem(IDOK) || !record)
        return;
    EnableSheetButton(this, IDOK, true);
    // Groups, custom servers and the row for a new one are only containers; just a discovered
    // server can be confirmed with OK.
    const bool fixedNode = record->nKind != kDiscovered;
    if (fixedNode || record->bLocked) {
        EnableSheetButton(this, IDOK, false);
        m_bOkAllowed = false;
    }
    // Endpoints are read when a server is first selected, not when it is discovered, so a long
    // list does not have to wait for every server in it.
    if (record->nKind == kDiscovered && !record->bBrowsed) {
        CWaitCursor wait;
        ReadEndpoints(item, record->strUrl);
    }
    // For a server whose connection already exists, the details stay cleared and a balloon says
    // why.
    if (record->nKind == kDiscovered && record->bLocked) {
        m_uriEdit.ShowBalloonTip(L"Info", L"This connection is already available.", TTI_INFO);
        record->nStateImage = kPictureConnected;
        record->strNote = L"This connection already exists";
        ShowStateImage(item, kPictureConnected);
        LogMessage(kLogInformation, record->strName + L" This connection is already available.");
    } else {
        ShowServerDetails(item);
    }
    Invalidate();
}

// Fills the detail controls from the record without contacting the server, so it also serves to
// redraw them after a language change. The item should be m_hCurrentItem, since the list handlers
// it sets off read that one.
void COpcServerBrowser::ShowServerDetails(HTREEITEM item) {
    stTreeItemData* record = Record(item);
    if (!record)
        return;
    if (record->nKind != kDiscovered) {
        ClearServerDetails();
        return;
    }
    if (!record->bEndpointsRead) {
        m_bOkAllowed = false;
        ClearServerDetails();
        if (record->nStateImage != kPictureConnected)
            ShowStateImage(item, kPictureFailed);
        EnableSheetButton(this, IDOK, false);
        return;
    }
    // Must come before FillSecurityPolicies, which ends in OnAnonymous or UpdateOkForUserName;
    // both enable OK only while this is true.
    m_bOkAllowed = true;
    m_nameEdit.EnableWindow(FALSE);
    m_uriEdit.EnableWindow(FALSE);
    m_policyCombo.EnableWindow(TRUE);
    m_modeCombo.EnableWindow(TRUE);
    // The connection is the one the host named: the name the page shows is
    // the one stored on OK, so the host's name is shown where it gave one,
    // the server's only where it gave none.
    const std::string hostName =
        m_pConnection ? std::string(m_pConnection->szName, strnlen(m_pConnection->szName, kConnectionNameSize - 1))
                      : std::string();
    m_nameEdit.SetWindowText(hostName.empty() ? record->strName.c_str() : winapi::Utf8ToWide(hostName).c_str());
    m_uriEdit.SetWindowText(record->strUrl.c_str());
    FillSecurityPolicies(*record);
    if (record->nStateImage != kPictureConnected)
        ShowStateImage(item, kPictureAvailable);
    if (!record->bLocked)
        EnableSheetButton(this, IDOK, true);
    // Comes after OK was enabled, so that a login by user name with the name still empty disables
    // it again.
    if (m_userRadio.GetCheck() == BST_CHECKED)
        UpdateOkForUserName();
    UpdateData(FALSE);
}

// Empties and disables all details. It leaves m_bOkAllowed and the records alone, so
// ShowServerDetails can fill the page again.
void COpcServerBrowser::ClearServerDetails() {
    ForgetPasswordWarning();
    for (CEdit* edit : {&m_nameEdit, &m_uriEdit}) {
        edit->SetWindowText(L"");
        edit->EnableWindow(FALSE);
    }
    m_userEdit.SetWindowText(L"");
    m_passwordEdit.SetWindowText(L"");
    EnableUserFields(false, false);
    for (CComboBox* combo : {&m_policyCombo, &m_modeCombo}) {
        combo->ResetContent();
        combo->EnableWindow(FALSE);
    }
    m_anonymousRadio.EnableWindow(FALSE);
    m_userRadio.EnableWindow(FALSE);
    UpdateData(FALSE);
}

void COpcServerBrowser::EnableUserFields(bool user, bool password) {
    m_userEdit.EnableWindow(user ? TRUE : FALSE);
    m_passwordEdit.EnableWindow(password ? TRUE : FALSE);
    UpdateData(FALSE);
}

void COpcServerBrowser::FillSecurityPolicies(const stTreeItemData& record) {
    const int row = FillPolicyList(record.mapModes);
    if (row >= 0) {
        // SetCurSel sends no notification, so the handler is called by hand to fill the mode list
        // and the login controls.
        m_policyCombo.SetCurSel(row);
        OnPolicySelected();
    }
    UpdateData(FALSE);
}

// Runs for the user's choice and for selections made in code. The order follows the dependency:
// the policy decides the modes, and policy and mode together decide the logins.
void COpcServerBrowser::OnPolicySelected() {
    UpdateData(TRUE);
    const int policy = SelectedData(m_policyCombo);
    if (const stTreeItemData* record = Record(m_hCurrentItem)) {
        FillModeList(record->mapModes, policy);
        FillAuthentication();
    }
    UpdateData(FALSE);
    Invalidate();
}

void COpcServerBrowser::OnModeSelected() {
    UpdateData(TRUE);
    if (Record(m_hCurrentItem))
        FillAuthentication();
    UpdateData(FALSE);
    Invalidate();
}

// Offers the logins the server accepts for the chosen policy and mode. Anonymous is preselected
// where it is offered; with both kinds offered, the user name button is enabled but unchecked and
// its fields stay disabled until it is clicked.
void COpcServerBrowser::FillAuthentication() {
    ResetAuthenticationControls(&m_anonymousRadio, &m_userRadio, &m_userEdit, &m_passwordEdit);
    UpdateData(FALSE);
    const stTreeItemData* record = Record(m_hCurrentItem);
    const std::vector<int> kinds = record ? SelectedTokenKinds(record->mapTokens) : std::vector<int>();
    if (Offers(kinds, kAnonymousToken)) {
        m_anonymousRadio.EnableWindow(TRUE);
        m_anonymousRadio.SetCheck(BST_CHECKED);
        // SetCheck does not send a click, so the handler that goes with the button is called
        // directly.
        OnAnonymous();
    }
    if (Offers(kinds, kUserNameToken)) {
        m_userRadio.EnableWindow(TRUE);
        m_userRadio.SetCheck(BST_UNCHECKED);
        EnableUserFields(false, false);
        // Anonymous is unchecked here only if the server does not offer it, which leaves the user
        // name as the one possible login.
        if (m_anonymousRadio.GetCheck() != BST_CHECKED) {
            m_userRadio.SetCheck(BST_CHECKED);
            OnUserPassword();
        }
    }
    if (!m_anonymousRadio.IsWindowEnabled() && !m_userRadio.IsWindowEnabled()) {
        EnableSheetButton(this, IDOK, false);
        LogMessage(kLogInformation, L"Server doesn't support any authentication settings.");
    }
    UpdateData(FALSE);
}

void COpcServerBrowser::OnAnonymous() {
    m_userRadio.SetCheck(BST_UNCHECKED);
    EnableUserFields(false, false);
    if (m_bOkAllowed)
        EnableSheetButton(this, IDOK, true);
}

// Also called by FillAuthentication. The warning is given the current record's modes, or an empty
// table where there is no record.
void COpcServerBrowser::OnUserPassword() {
    m_anonymousRadio.SetCheck(BST_UNCHECKED);
    if (!m_userRadio.IsWindowEnabled())
        return;
    EnableUserFields(true, true);
    UpdateOkForUserName();
    const stTreeItemData* record = Record(m_hCurrentItem);
    WarnOfPasswordWithoutSecurity(record ? record->mapModes : SecurityModeTable());
}

// Serves both edit fields, though only the user name decides about OK; an empty password is
// accepted. A single-line edit reports SetWindowText as a change too, so clearing the fields in
// code also ends up here.
void COpcServerBrowser::OnUserFieldChange() { UpdateOkForUserName(); }

// An empty user name disables OK. A name enables it only when m_bOkAllowed permits; otherwise the
// button is left as it is, so typing cannot release a server that may not be confirmed.
void COpcServerBrowser::UpdateOkForUserName() {
    if (WindowText(m_userEdit).empty())
        EnableSheetButton(this, IDOK, false);
    else if (m_bOkAllowed)
        EnableSheetButton(this, IDOK, true);
}

// ---- OK, Cancel and the sheet ---------------------------------------------------------------

void COpcServerBrowser::OnOK() {
    const stTreeItemData* record = Record(m_tree.GetSelectedItem());
    if (record && m_pConnection && m_pConnParam) {
        // Address and security choice go into the parameter object first, because
        // GetConnectionParam returns the text built from them, and that text is what the host's
        // record receives.
        m_pConnParam->SetServerUrl(_bstr_t(record->strUrl.c_str()));
        WriteSecurityChoice();
        BSTR connectionText = nullptr;
        if (SUCCEEDED(m_pConnParam->GetConnectionParam(&connectionText)) && connectionText)
            WriteConnectionRecord(connectionText);
        // The string belongs to this method once it has been returned; SysFreeString accepts null,
        // so the failure path needs no test of its own.
        SysFreeString(connectionText);
    }
    // Done last, because it frees all the records, including the one used above.
    DeleteTreeItem(m_hRootItem);
    CPropertyPage::OnOK();
}

void COpcServerBrowser::OnCancel() {
    DeleteTreeItem(m_hRootItem);
    CPropertyPage::OnCancel();
}

BOOL COpcServerBrowser::OnSetActive() {
    const BOOL result = CPropertyPage::OnSetActive();
    // Brings the OK button back in line with the selected server when the page is shown again,
    // since another page of the sheet may have changed it.
    if (m_tree.GetSafeHwnd() && m_tree.GetSelectedItem())
        EnableSheetButton(this, IDOK, m_bOkAllowed);
    ShowFirstPageButtons(this);
    return result;
}

BOOL COpcServerBrowser::OnKillActive() {
    const BOOL result = CPropertyPage::OnKillActive();
    m_uriEdit.HideBalloonTip();
    return result;
}

void COpcServerBrowser::OnLanguageChanged(DWORD) {
    // Before the window exists there is nothing to retext; OnInitDialog sets the texts itself.
    if (!m_tree.GetSafeHwnd())
        return;
    RetextKeepingChoices(
        [this] {
            SetControlTexts();
            // Refills the page from the record, so no server is asked again.
            ShowServerDetails(m_hCurrentItem);
        },
        [this] { OnPolicySelected(); });
}

void COpcServerBrowser::OnSettingChanged(OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
    StoreSetting(setting, text);
}

// ---- Custom servers and the tree's commands -----------------------------------------------

std::vector<std::wstring> COpcServerBrowser::CustomServerUris() const {
    std::vector<std::wstring> customServers;
    // The item texts serve as the list, since SetCustomServer keeps text, name and address the
    // same. The row for a new server is a child as well, so its text is included.
    if (m_hCustomItem) {
        for (HTREEITEM child = m_tree.GetChildItem(m_hCustomItem); child; child = m_tree.GetNextSiblingItem(child))
            customServers.push_back(m_tree.GetItemText(child).str());
    }
    return customServers;
}

bool COpcServerBrowser::CompleteServerUri(std::wstring& uri) const {
    return CompleteServerUri(uri, CustomServerUris());
}

// Works on a copy, so uri changes only when the address is accepted. An already complete address
// comes out unchanged, which allows this to be called again on what the dialog returned.
bool COpcServerBrowser::CompleteServerUri(std::wstring& uri, const std::vector<std::wstring>& customServers) {
    std::wstring text = uri;
    if (!ServerUriFault(text, customServers).empty())
        return false;
    uri = text;
    return true;
}

std::wstring COpcServerBrowser::ServerUriFault(std::wstring& uri, const std::vector<std::wstring>& customServers) {
    if (uri.empty())
        return L"Type the address of a server, for example opc.tcp://host:4840.";
    std::wstring text = uri;
    // A scheme is letters, digits, "+", "-" and "." before "://".
    const size_t schemeEnd = text.find(L"://");
    const bool hasScheme =
        schemeEnd != std::wstring::npos && schemeEnd > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(schemeEnd),
                    [](wchar_t c) { return std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.'; });
    if (hasScheme && !winapi::EqualsNoCase(text.substr(0, kScheme.size()), kScheme))
        return L"\"" + text.substr(0, schemeEnd + 3) + L"\" is another scheme: type opc.tcp://host:port.";
    if (hasScheme)
        text.replace(0, kScheme.size(), kScheme);
    else
        text.insert(0, kScheme);
    const size_t authorityEnd = std::min(text.find(L'/', kScheme.size()), text.size());
    const std::wstring authority = text.substr(kScheme.size(), authorityEnd - kScheme.size());
    // A bracketed IPv6 address holds colons of its own.
    size_t hostEnd = 0;
    if (!authority.empty() && authority[0] == L'[') {
        hostEnd = authority.find(L']');
        if (hostEnd == std::wstring::npos)
            return L"The address \"" + uri + L"\" opens an IPv6 address with \"[\" but does not close it.";
        // Moves past the bracket, so the host includes both brackets and hostEnd points at the
        // port's colon or the end.
        ++hostEnd;
    } else {
        hostEnd = std::min(authority.find(L':'), authority.size());
    }
    const std::wstring host = authority.substr(0, hostEnd);
    if (host.empty() || host == L"[]")
        return L"The address \"" + uri + L"\" names no host: type opc.tcp://host:port.";
    if (std::any_of(host.begin(), host.end(), [](wchar_t c) { return std::iswspace(c); }))
        return L"The host name \"" + host + L"\" contains a blank.";
    if (hostEnd < authority.size()) {
        if (authority[hostEnd] != L':')
            return L"The address \"" + uri + L"\" has \"" + authority.substr(hostEnd) +
                   L"\" after the host where only a port may follow.";
        const std::wstring port = authority.substr(hostEnd + 1);
        // The limit of five digits keeps the number at 99999 or less, so wcstol cannot overflow.
        // Empty or non-numeric text becomes 0 and fails the range test below.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        const long number = digits ? std::wcstol(port.c_str(), nullptr, 10) : 0;
        if (number < 1 || number > 65535)
            return L"The port \"" + port + L"\" is not a number from 1 to 65535.";
    } else {
        text.insert(authorityEnd, kDefaultPort);
    }
    // Compared by key, so a differently written address of a listed server is refused too; the
    // second message then names the spelling already in the list.
    const std::wstring key = ServerAddressKey(text);
    for (const std::wstring& existing : customServers) {
        if (ServerAddressKey(existing) != key)
            continue;
        if (winapi::EqualsNoCase(existing, text))
            return text + L" is already in the list.";
        return L"Already in the list as " + existing + L".";
    }
    uri = text;
    return std::wstring();
}

std::wstring COpcServerBrowser::AskServerUri(const std::wstring& initial) {
    // The dialog stays open and says why while the address is refused.
    const std::vector<std::wstring> customServers = CustomServerUris();
    // The check holds customServers by reference, which is sound because the list outlives the
    // modal dialog declared after it.
    COpcCustomServerDlg dialog(initial,
                               [&customServers](std::wstring& uri) { return ServerUriFault(uri, customServers); });
    dialog.DoModal();
    const std::wstring uri = dialog.GetServerUri();
    // Puts the selection back on the item the command was started from.
    m_tree.SelectItem(m_hCurrentItem);
    return uri;
}

// Turns the item into a custom server at uri and discovers what is below it. Expects an address
// already completed by CompleteServerUri. A server that does not answer is kept, with the failed
// picture, so it can be browsed again later.
void COpcServerBrowser::SetCustomServer(HTREEITEM item, const std::wstring& uri) {
    m_tree.SetItemText(item, uri.c_str());
    CWaitCursor wait;
    const bool found = BrowseServers(uri, item);
    int formerKind = 0;
    if (stTreeItemData* record = Record(item)) {
        formerKind = record->nKind;
        record->strUrl = uri;
        record->strName = uri;
        record->nKind = kCustom;
        record->nStateImage = found ? kPictureCustom : kPictureFailed;
        ShowStateImage(item, record->nStateImage);
        if (found)
            m_tree.Expand(item, TVE_EXPAND);
    }
    // Only the row for a new server needs a successor; a renamed server already had kind kCustom
    // and adds none.
    if (formerKind == kNewServer)
        AddNewServerItem();
    m_tree.Invalidate();
}

void COpcServerBrowser::OnTreeDblClk(NMHDR*, LRESULT* pResult) {
    HTREEITEM selected = m_tree.GetSelectedItem();
    if (!selected || selected != m_hNewServerItem) {
        *pResult = 0;
        return;
    }
    std::wstring uri = AskServerUri(kScheme);
    if (!uri.empty() && CompleteServerUri(uri)) {
        LogMessage(kLogInformation, uri + L" has been added.");
        SetCustomServer(selected, uri);
    }
    *pResult = 1;
}

void COpcServerBrowser::OnContextMenu(CWnd* pWnd, CPoint point) {
    // The log gets the first chance, since its own context menu arrives through the same message.
    if (LogContextMenu(pWnd, point))
        return;
    if (!pWnd || pWnd->GetSafeHwnd() != m_tree.GetSafeHwnd())
        return;
    // HitTest needs client coordinates but TrackPopupMenu needs screen coordinates, so the
    // original point is kept.
    CPoint inTree = point;
    m_tree.ScreenToClient(&inTree);
    UINT flags = 0;
    HTREEITEM item = m_tree.HitTest(inTree, &flags);
    m_tree.SelectItem(item);
    // Set here as well because OnTreeSelChanged returns early without an item; a click on empty
    // space would otherwise leave the previous item current. The menu commands act on this item.
    m_hCurrentItem = item;
    const stTreeItemData* record = Record(item);
    if (!item || !(flags & TVHT_ONITEM) || !record)
        return;
    // The pictures of the menu shown last are no longer needed.
    m_menuBitmaps.clear();
    CMenu menu;
    if (!menu.LoadMenu(IDR_SERVER_TREE_MENU))
        return;
    // The resource keeps its popups in a fixed order that the positions below rely on: 0 for the
    // local group, 1 for a custom server, 2 for a discovered one.
    CMenu* top = menu.GetSubMenu(0);
    CMenu* popup = nullptr;
    if (record->nKind == kLocalGroup) {
        popup = top ? top->GetSubMenu(0) : nullptr;
        if (popup)
            SetMenuCommand(popup, ID_SERVER_BROWSE, IDI_MENU_BROWSE, record->bLocked);
    } else if (record->nKind == kDiscovered) {
        popup = top ? top->GetSubMenu(2) : nullptr;
        if (popup)
            SetMenuCommand(popup, ID_SERVER_REBROWSE_ONLY, IDI_MENU_BROWSE, record->bLocked);
    } else if (record->nKind == kCustom) {
        popup = top ? top->GetSubMenu(1) : nullptr;
        if (popup) {
            SetMenuCommand(popup, ID_SERVER_REBROWSE, IDI_MENU_BROWSE, record->bLocked);
            SetMenuCommand(popup, ID_SERVER_REMOVE, IDI_MENU_REMOVE, record->bLocked);
            SetMenuCommand(popup, ID_SERVER_RENAME, IDI_MENU_RENAME, record->bLocked);
        }
    }
    if (popup)
        popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
}

void COpcServerBrowser::SetMenuCommand(CMenu* menu, UINT command, UINT icon, bool locked) {
    // The icon drawn small into a bitmap of its own: menus take bitmaps.
    auto bitmap = std::make_unique<CBitmap>();
    CClientDC screen(nullptr);
    CDC memory;
    if (HICON picture = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(icon));
        picture && memory.CreateCompatibleDC(&screen) && bitmap->CreateCompatibleBitmap(&screen, 13, 13)) {
        CBitmap* previous = memory.SelectObject(bitmap.get());
        DrawIconEx(memory.GetSafeHdc(), 0, 0, picture, 13, 13, 0, nullptr, DI_NORMAL);
        // The bitmap has to be selected out of the device context before the menu can use it.
        memory.SelectObject(previous);
        menu->SetMenuItemBitmaps(command, MF_BYCOMMAND, bitmap.get(), nullptr);
        // A menu does not own its item bitmaps, so they are kept here until the next context menu
        // is built.
        m_menuBitmaps.push_back(std::move(bitmap));
    }
    std::string text;
    // Without a translated text the one from the menu resource stays.
    if (Languages().GetCommandText(command, text))
        menu->ModifyMenu(command, MF_BYCOMMAND | MF_STRING, command, winapi::Utf8ToWide(text).c_str());
    // Comes after ModifyMenu, whose flags contain no grey state and would enable the command
    // again.
    menu->EnableMenuItem(command, MF_BYCOMMAND | (locked ? MF_GRAYED : MF_ENABLED));
}

// Used both at start-up and by the local group's menu command. The result can be ignored because
// BrowseServers logs its own failures.
void COpcServerBrowser::OnBrowse() {
    LogMessage(kLogInformation, L"Browsing local servers initiated.");
    CWaitCursor wait;
    BrowseServers(std::wstring(), m_hLocalItem);
}

// Browses a custom server again and, unlike a plain discovery, reads the endpoints of every server
// found straight away. The record pointer remains valid throughout, since BrowseServers deletes
// only the item's children.
void COpcServerBrowser::OnRebrowse() {
    LogMessage(kLogInformation, L"Rebrowsing custom server uri initiated.");
    CWaitCursor wait;
    stTreeItemData* record = Record(m_hCurrentItem);
    if (!record)
        return;
    HTREEITEM item = m_hCurrentItem;
    if (BrowseServers(m_tree.GetItemText(item).str(), item)) {
        for (HTREEITEM child = m_tree.GetChildItem(item); child; child = m_tree.GetNextSiblingItem(child)) {
            if (const stTreeItemData* server = Record(child))
                ReadEndpoints(child, server->strUrl);
        }
        record->bLocked = true;
        record->nStateImage = kPictureCustom;
    } else {
        record->bLocked = false;
        record->nStateImage = kPictureFailed;
    }
    ShowStateImage(item, record->nStateImage);
}

void COpcServerBrowser::OnRebrowseServer() {
    CWaitCursor wait;
    const stTreeItemData* record = Record(m_hCurrentItem);
    if (!record)
        return;
    LogMessage(kLogInformation, record->strName + L" rebrowsing initiated.");
    // Asks the server even if its endpoints were read before; ShowServerDetails then shows the
    // fresh choices, or clears the page if the read failed.
    ReadEndpoints(m_hCurrentItem, record->strUrl);
    ShowServerDetails(m_hCurrentItem);
    Invalidate();
}

void COpcServerBrowser::OnRemove() {
    if (!m_hCurrentItem)
        return;
    // A copy is passed because DeleteTreeItem sets its argument to null and compares it with
    // m_hCurrentItem, which the tree's selection notification may change during the deletion.
    HTREEITEM item = m_hCurrentItem;
    if (const stTreeItemData* record = Record(item))
        LogMessage(kLogInformation, record->strName + L" has been removed.");
    DeleteTreeItem(item);
    m_hCurrentItem = nullptr;
}

void COpcServerBrowser::OnRename() {
    const stTreeItemData* record = Record(m_hCurrentItem);
    if (!record)
        return;
    HTREEITEM item = m_hCurrentItem;
    const std::wstring name = record->strName;
    // The current address is among those checked for duplicates, so entering it again unchanged is
    // refused as already in the list.
    std::wstring uri = AskServerUri(record->strUrl);
    if (uri.empty() || !CompleteServerUri(uri))
        return;
    LogMessage(kLogInformation, L"\"" + name + L"\" has been renamed to \"" + uri + L"\"");
    // Renaming changes the address, so the item's old children are dropped and discovery runs at
    // the new one.
    SetCustomServer(item, uri);
}
