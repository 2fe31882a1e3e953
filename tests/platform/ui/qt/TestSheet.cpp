/*
 * Registers by id the dialog templates, menu, toolbar and bitmaps of a two-page property sheet,
 * and implements the pages and the bar between tree and list. RegisterSheetResources has to run
 * before the sheet is shown, because the pages look these resources up by id while they are
 * created. A page's OnInitDialog first lets the base class attach the control members through
 * DoDataExchange, then fills the controls. Most handlers append a line of text to one vector,
 * owned by the sheet and held by reference in both pages and the bar, so its order is the order in
 * which events arrived.
 */
#include "TestSheet.h"

#include "platform/winapi/Format.h"

namespace qttest {

void RegisterSheetResources() {
    // For controls that take the keyboard; labels get WS_VISIBLE alone so that Tab skips them.
    const DWORD shown = WS_VISIBLE | WS_TABSTOP;
    ui::DialogTemplate items;
    items.caption = L"Items";
    items.style = WS_CHILD;
    items.rect = RECT{0, 0, 420, 260};
    // The tree ends at x 150 and the list begins at 160. The drag bar made in
    // CItemsPage::OnInitDialog covers 151 to 159, so these numbers change together.
    items.items = {
        {L"SysTreeView32", kTree, shown | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, {8, 34, 150, 252}, L""},
        {L"SysListView32", kList, shown | LVS_REPORT | LVS_SHOWSELALWAYS, {160, 34, 412, 252}, L""},
    };
    ui::RegisterDialog(nullptr, kItemsPage, items);

    ui::DialogTemplate settings;
    settings.caption = L"Settings";
    settings.style = WS_CHILD;
    settings.rect = RECT{0, 0, 420, 260};
    // Order matters: a label's mnemonic moves the focus to the next control that can take it, so
    // Alt+P on the password label lands in the edit listed after it. The drop list's height
    // includes its opened list.
    settings.items = {
        {L"Static", 0xFFFF, WS_VISIBLE, {10, 14, 110, 30}, L"Server &address:"},
        {L"Edit", kAddress, shown | ES_AUTOHSCROLL, {120, 10, 400, 32}, L""},
        {L"Static", 0xFFFF, WS_VISIBLE, {10, 88, 110, 104}, L"&Password:"},
        {L"Edit", kPassword, shown | ES_PASSWORD, {120, 84, 300, 106}, L""},
        {L"Static", 0xFFFF, WS_VISIBLE, {10, 118, 110, 134}, L"P&ort:"},
        {L"Edit", kPort, shown | ES_NUMBER, {120, 114, 200, 136}, L""},
        {L"Static", 0xFFFF, WS_VISIBLE, {10, 148, 110, 164}, L"&Security:"},
        {L"ComboBox", kSecurity, shown | CBS_DROPDOWNLIST, {120, 144, 300, 240}, L""},
        {L"Button", kRemember, shown | BS_AUTOCHECKBOX, {120, 180, 300, 198}, L"&Remember the password"},
        {L"Button", kTest, shown | BS_PUSHBUTTON, {310, 176, 400, 200}, L"&Test"},
    };
    ui::RegisterDialog(nullptr, kSettingsPage, settings);

    // The commands sit one level down, inside "list", because OnContextMenu pops up submenu 0 and
    // not the menu itself.
    ui::RegisterMenu(
        nullptr, kListMenu,
        ui::MenuTemplate{
            {{L"list",
              0,
              0,
              {{L"&New", kCommandNew, 0, {}}, {L"", 0, 0, {}}, {L"&Delete", kCommandDelete, MF_GRAYED, {}}}}}});
    // The 0 between the commands is a separator and uses no picture, so two pictures of 16 pixels
    // make the bitmap 32 wide.
    ui::RegisterToolbar(nullptr, kToolbar, ui::ToolbarTemplate{16, 15, {kCommandNew, 0, kCommandDelete}});
    // Two pictures: a green plus, a red cross.
    std::vector<COLORREF> pixels(32 * 15, RGB(192, 192, 192));
    // Pixels are indexed row * 32 + column. The plus crosses at column 8, row 7; the red strokes
    // are shifted by 16 into the second picture, where row 2 gets columns 3 and 12 and row 12 gets
    // 13 and 2.
    for (int i = 2; i < 13; ++i) {
        pixels[static_cast<size_t>(7 * 32 + i + 1)] = RGB(0, 160, 0);
        pixels[static_cast<size_t>(i * 32 + 8)] = RGB(0, 160, 0);
        pixels[static_cast<size_t>(i * 32 + 16 + i + 1)] = RGB(200, 0, 0);
        pixels[static_cast<size_t>(i * 32 + 16 + 14 - i)] = RGB(200, 0, 0);
    }
    ui::RegisterBitmap(nullptr, kToolbar, ui::BitmapResource{32, 15, pixels});
    // State pictures 1 and 2 (0 stands for none): a green and a grey square.
    std::vector<COLORREF> states(39 * 13, RGB(255, 255, 255));
    // Three pictures of 13 pixels lie side by side, hence offsets 13 and 26. Each square covers 2
    // to 10 both ways, leaving a white border of two pixels.
    for (int y = 2; y < 11; ++y) {
        for (int x = 2; x < 11; ++x) {
            states[static_cast<size_t>(y * 39 + 13 + x)] = RGB(0, 170, 0);
            states[static_cast<size_t>(y * 39 + 26 + x)] = RGB(128, 128, 128);
        }
    }
    ui::RegisterBitmap(nullptr, kStateImages, ui::BitmapResource{39, 13, states});
}

BEGIN_MESSAGE_MAP(CDragBar, CWnd)
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

void CDragBar::OnLButtonDown(UINT, CPoint point) {
    // With the capture, moves and the release still arrive once the pointer has left the narrow
    // bar. The count restarts for each drag.
    SetCapture();
    m_moves = 0;
    m_events.push_back(winapi::FormatW(L"bar down %d", static_cast<int>(point.x)));
}

void CDragBar::OnMouseMove(UINT, CPoint) {
    // Moves outside a drag are not counted.
    if (GetCapture() == this)
        ++m_moves;
}

// A release without the capture belongs to no drag and is ignored. Pressing at 3, moving twice and
// releasing at 20 notes "bar down 3" and "bar up 20 after 2 moves".
void CDragBar::OnLButtonUp(UINT, CPoint point) {
    if (GetCapture() != this)
        return;
    ::ReleaseCapture();
    m_events.push_back(winapi::FormatW(L"bar up %d after %d moves", static_cast<int>(point.x), m_moves));
}

BEGIN_MESSAGE_MAP(CItemsPage, CPropertyPage)
ON_NOTIFY(NM_CUSTOMDRAW, kList, &CItemsPage::OnCustomDraw)
ON_NOTIFY(TVN_SELCHANGED, kTree, &CItemsPage::OnTreeSelChanged)
ON_COMMAND(kCommandNew, &CItemsPage::OnNew)
ON_WM_CONTEXTMENU()
END_MESSAGE_MAP()

void CItemsPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    // Toolbar and bar are not bound here because the template lacks them; OnInitDialog creates
    // them.
    DDX_Control(pDX, kTree, m_tree);
    DDX_Control(pDX, kList, m_list);
}

BOOL CItemsPage::OnInitDialog() {
    // Must come first: it runs DoDataExchange, and m_tree and m_list have no window until then.
    CPropertyPage::OnInitDialog();
    m_toolbar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, CRect(0, 0, 0, 0), kToolbar);
    m_toolbar.LoadToolBar(kToolbar);
    m_toolbar.MoveWindow(8, 4, 80, 26);
    m_bar.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(151, 34, 159, 252), this, kBar);

    m_stateImages.Create(13, 13, ILC_COLOR32, 0, 3);
    CBitmap pictures;
    pictures.LoadBitmap(kStateImages);
    m_stateImages.Add(&pictures, RGB(255, 255, 255));
    // The tree does not take ownership of a state image list, which is why the list is a member
    // and not a local.
    m_tree.SetImageList(&m_stateImages, TVSIL_STATE);
    // The macro shifts the picture number into the state bits, and the mask limits the change to
    // those bits. Picture 1 is green, 2 grey.
    HTREEITEM server = m_tree.InsertItem(TVIF_TEXT | TVIF_STATE, L"Server", 0, 0, INDEXTOSTATEIMAGEMASK(1),
                                         TVIS_STATEIMAGEMASK, 0, TVI_ROOT, TVI_LAST);
    m_tree.InsertItem(TVIF_TEXT | TVIF_STATE, L"Objects", 0, 0, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK, 0,
                      server, TVI_LAST);
    m_tree.InsertItem(TVIF_TEXT | TVIF_STATE, L"Types", 0, 0, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK, 0, server,
                      TVI_LAST);
    // Expanding works only once the children exist.
    m_tree.Expand(server, TVE_EXPAND);

    m_list.InsertColumn(0, L"Time", LVCFMT_LEFT, 70);
    m_list.InsertColumn(1, L"Severity", LVCFMT_LEFT, 80);
    m_list.InsertColumn(2, L"Text", LVCFMT_LEFT, 100);
    const wchar_t* rows[][3] = {{L"10:00:01", L"Information", L"Connected"},
                                {L"10:00:02", L"Warning", L"Slow reply"},
                                {L"10:00:03", L"Error", L"Lost link"}};
    for (int r = 0; r < 3; ++r) {
        m_list.InsertItem(r, rows[r][0]);
        m_list.SetItemText(r, 1, rows[r][1]);
        m_list.SetItemText(r, 2, rows[r][2]);
    }
    return TRUE;
}

// As the server log colours its rows: Error red, Warning 0xffff00.
void CItemsPage::OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(pNMHDR);
    *pResult = CDRF_DODEFAULT;
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        *pResult = CDRF_NOTIFYITEMDRAW;
        return;
    }
    if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT)
        return;
    // At this stage dwItemSpec is the row index. COLORREF holds blue in the high byte, so 0x0000ff
    // is red and 0xffff00 is cyan.
    CString severity = m_list.GetItemText(static_cast<int>(draw->nmcd.dwItemSpec), 1);
    if (severity.str() == L"Error")
        draw->clrText = 0x0000ff;
    else if (severity.str() == L"Warning")
        draw->clrText = 0xffff00;
}

void CItemsPage::OnTreeSelChanged(NMHDR*, LRESULT* pResult) {
    m_events.push_back(L"TVN_SELCHANGED " + m_tree.GetItemText(m_tree.GetSelectedItem()).str());
    *pResult = 0;
}

void CItemsPage::OnNew() { m_events.push_back(L"command new"); }

// The position is in screen coordinates, as TrackPopupMenu expects. The page owns the menu, so
// choosing New ends in OnNew.
void CItemsPage::OnContextMenu(CWnd*, CPoint pos) {
    CMenu menu;
    if (menu.LoadMenu(kListMenu))
        menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, pos.x, pos.y, this);
}

BEGIN_MESSAGE_MAP(CSettingsPage, CPropertyPage)
ON_EN_CHANGE(kAddress, &CSettingsPage::OnAddressChange)
ON_CBN_SELENDOK(kSecurity, &CSettingsPage::OnSecurityChosen)
ON_BN_CLICKED(kTest, &CSettingsPage::OnTest)
ON_BN_CLICKED(kRemember, &CSettingsPage::OnRemember)
END_MESSAGE_MAP()

void CSettingsPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, kAddress, m_address);
    DDX_Control(pDX, kPassword, m_password);
    DDX_Control(pDX, kSecurity, m_security);
}

BOOL CSettingsPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_address.SetCueBanner(L"opc.tcp://host:port");
    for (const wchar_t* row : {L"None", L"Sign", L"Sign and encrypt"})
        m_security.AddString(row);
    // Needs the rows added above. Selecting from code sends no notification, so nothing is noted.
    m_security.SetCurSel(0);
    return TRUE;
}

// Runs on each change of the text: typing "ab" notes "a" and then "ab".
void CSettingsPage::OnAddressChange() {
    CString text;
    m_address.GetWindowText(text);
    m_events.push_back(L"EN_CHANGE address " + text.str());
}

void CSettingsPage::OnSecurityChosen() {
    m_events.push_back(winapi::FormatW(L"CBN_SELENDOK security row %d", m_security.GetCurSel()));
}

void CSettingsPage::OnTest() { m_events.push_back(L"BN_CLICKED test"); }

void CSettingsPage::OnRemember() { m_events.push_back(L"BN_CLICKED remember"); }

}  // namespace qttest
