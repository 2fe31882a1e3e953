/*
 * Describes the channel's dialogs, log toolbar, log menu and pictures in code and registers them
 * under a module handle. The two page functions only build templates; RegisterChannelResources
 * passes these on together with the generated bitmaps and then has the server browser add its own
 * resources. Registration should come before anything looks these ids up, and unregistering uses
 * the same module handle.
 */
#include "channel/src/dialogs/ChannelResources.h"

#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "channel/src/dialogs/OpcTagAddress.h"
#include "channel/src/dialogs/ServerBrowserResources.h"

#include "platform/ui/ControlTypes.h"
#include "platform/ui/Resources.h"

namespace sarvel {

// Generated from res/LogToolbar.png: the save and clear pictures, 16 x 15
// each.
ui::BitmapResource LogToolbarBitmap();
// Generated from res/ResetValue.png: the reset button of the settings page.
ui::BitmapResource ResetValueBitmap();

namespace {

// The settings page: the list of settings with its in-place editors, which
// stay hidden until a value cell is clicked.
ui::DialogTemplate SettingsPage() {
    const DWORD tab = WS_TABSTOP;
    ui::DialogTemplate page;
    page.caption = L"Settings";
    // A child window with DS_CONTROL acts as part of the dialog that hosts it, so the Tab key
    // moves between the host's controls and the page's.
    page.style = WS_CHILD | DS_CONTROL;
    page.rect = RECT{0, 0, 470, 330};
    // Rectangles are left, top, right, bottom: the list is 450 wide and 240 high. Only the list
    // has WS_VISIBLE; the others start hidden. The combo box's height of 60 includes its drop-down
    // list.
    page.items = {
        {L"SysListView32",
         IDC_SETTINGS_LIST,
         WS_VISIBLE | tab | WS_BORDER | LVS_REPORT | LVS_SINGLESEL,
         {10, 10, 460, 250},
         L""},
        {L"Edit", IDC_SETTINGS_EDIT, tab | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, {10, 260, 100, 280}, L""},
        {L"Button", IDC_SETTINGS_RESET, tab | BS_PUSHBUTTON | BS_BITMAP, {110, 260, 133, 280}, L""},
        {L"ComboBox", IDC_SETTINGS_BOOL, tab | WS_VSCROLL | CBS_DROPDOWNLIST, {140, 260, 240, 320}, L""},
    };
    return page;
}

// The tag address page: node id, data type, scalar or array with its
// index, and the hint below them.
ui::DialogTemplate TagAddressPage() {
    // Shared by the fixed labels, which therefore cannot be told apart by id. A label whose text
    // has to change needs an id of its own, as the hint has.
    constexpr UINT kLabel = 0xFFFF;
    const DWORD tab = WS_TABSTOP;
    ui::DialogTemplate page;
    page.caption = L"OPC UA Address";
    page.style = WS_CHILD | DS_CONTROL;
    page.rect = RECT{0, 0, 440, 250};
    // The order matters. WS_GROUP on the Scalar button opens the radio group and Array joins it by
    // following without that style, so choosing one clears the other; WS_GROUP on Array would
    // split them.
    page.items = {
        {L"Static", kLabel, WS_VISIBLE | SS_LEFT, {12, 16, 84, 32}, L"Node id:"},
        {L"Edit", IDC_TAG_NODE_ID, WS_VISIBLE | tab | WS_BORDER | ES_AUTOHSCROLL, {90, 12, 428, 34}, L""},
        {L"Static", kLabel, WS_VISIBLE | SS_LEFT, {12, 50, 84, 66}, L"Data type:"},
        {L"ComboBox", IDC_TAG_DATA_TYPE, WS_VISIBLE | tab | WS_VSCROLL | CBS_DROPDOWNLIST, {90, 46, 428, 246}, L""},
        {L"Static", kLabel, WS_VISIBLE | SS_LEFT, {12, 84, 84, 100}, L"Access:"},
        {L"Button", IDC_TAG_SCALAR, WS_VISIBLE | tab | WS_GROUP | BS_AUTORADIOBUTTON, {90, 82, 180, 100}, L"Scalar"},
        {L"Button", IDC_TAG_ARRAY, WS_VISIBLE | BS_AUTORADIOBUTTON, {190, 82, 280, 100}, L"Array"},
        {L"Static", kLabel, WS_VISIBLE | SS_LEFT, {12, 118, 84, 134}, L"Index:"},
        {L"Edit", IDC_TAG_INDEX, WS_VISIBLE | tab | WS_BORDER | ES_AUTOHSCROLL, {90, 114, 428, 136}, L""},
        {L"Button", IDC_TAG_HINT_GROUP, WS_VISIBLE | BS_GROUPBOX, {12, 150, 428, 240}, L""},
        {L"Static", IDC_TAG_HINT, WS_VISIBLE | SS_LEFT, {22, 168, 418, 232}, L""},
    };
    return page;
}

}  // namespace

void RegisterChannelResources(HINSTANCE module) {
    // The toolbar and its picture strip are registered under the same id. The button order, save
    // and then clear, has to follow the order of the pictures, each 16 wide and 15 high.
    ui::RegisterToolbar(module, IDR_LOG_TOOLBAR, ui::ToolbarTemplate{16, 15, {ID_LOG_SAVE, ID_LOG_CLEAR}});
    ui::RegisterBitmap(module, IDR_LOG_TOOLBAR, LogToolbarBitmap());
    // The copy command sits inside an outer popup entry because a shortcut menu is shown from a
    // popup, not from a menu bar.
    ui::RegisterMenu(module, IDR_LOG_MENU,
                     ui::MenuTemplate{{{L"PopUp", 0, MF_POPUP, {{L"Copy to clipboard", ID_LOG_COPY, 0, {}}}}}});
    ui::RegisterDialog(module, IDD_SETTINGS_PAGE, SettingsPage());
    // The template gives the reset button only its bitmap style, so the picture is registered
    // separately under its own id.
    ui::RegisterBitmap(module, IDB_RESET_VALUE, ResetValueBitmap());
    ui::RegisterDialog(module, IDD_TAG_ADDRESS_PAGE, TagAddressPage());
    RegisterServerBrowserResources(module);
}

// No ids are listed here, so a resource added above needs no matching line.
void UnregisterChannelResources(HINSTANCE module) { ui::UnregisterResources(module); }

}  // namespace sarvel
