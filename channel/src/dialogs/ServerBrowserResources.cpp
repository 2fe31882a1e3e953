// The connection sheet's first pages: the server browser page's dialog, the
// dialog for a custom server, the tree's context menu, the tree's state pictures and the menu
// icons; and the connection configuration page's dialog. The pictures are drawn here from a few shapes, not kept as
// files.
#include "channel/src/dialogs/ServerBrowserResources.h"

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfg.h"
#include "platform/ui/ControlTypes.h"
#include "platform/ui/Resources.h"

namespace sarvel {

namespace {

constexpr COLORREF kMask = RGB(0, 0, 0);
constexpr COLORREF kOutline = RGB(64, 64, 64);

ui::DialogTemplate BrowserPage() {
    const DWORD shown = WS_VISIBLE | WS_TABSTOP;
    ui::DialogTemplate page;
    page.caption = L"Server Browser";
    page.style = WS_CHILD | DS_CONTROL;
    // Tall enough that the log shows three whole rows of 16 pixels under
    // its 20-pixel header and over the horizontal scroll bar its columns
    // bring.
    page.rect = RECT{0, 0, 470, 362};
    page.items = {
        {L"SysTreeView32", IDC_BROWSER_TREE, shown | WS_BORDER, {10, 10, 180, 200}, L""},
        {L"Static", IDC_BROWSER_SPLITTER, 0, {180, 10, 188, 200}, L""},
        {L"Static", IDC_BROWSER_NAME_LABEL, WS_VISIBLE, {192, 12, 292, 26}, L"Connection Name:"},
        {L"Edit", IDC_BROWSER_NAME, shown | WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED, {296, 8, 460, 28}, L""},
        {L"Static", IDC_BROWSER_URI_LABEL, WS_VISIBLE, {192, 36, 292, 50}, L"Server Uri:"},
        {L"Edit", IDC_BROWSER_URI, shown | WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED, {296, 32, 460, 52}, L""},
        {L"Static", IDC_BROWSER_SECURITY_LABEL, WS_VISIBLE, {192, 62, 312, 76}, L"Security Settings"},
        {L"Static", IDC_BROWSER_SECURITY_LINE, WS_VISIBLE | SS_ETCHEDHORZ, {316, 69, 460, 71}, L""},
        {L"Static", IDC_BROWSER_POLICY_LABEL, WS_VISIBLE, {192, 86, 292, 100}, L"Security Policy:"},
        {L"ComboBox",
         IDC_BROWSER_POLICY,
         shown | WS_VSCROLL | CBS_DROPDOWNLIST | WS_DISABLED,
         {296, 82, 460, 180},
         L""},
        {L"Static", IDC_BROWSER_MODE_LABEL, WS_VISIBLE, {192, 110, 292, 124}, L"Security Mode:"},
        {L"ComboBox", IDC_BROWSER_MODE, shown | WS_VSCROLL | CBS_DROPDOWNLIST | WS_DISABLED, {296, 106, 460, 200}, L""},
        {L"Static", IDC_BROWSER_AUTH_LABEL, WS_VISIBLE, {192, 136, 332, 150}, L"Authentication Settings:"},
        {L"Static", IDC_BROWSER_AUTH_LINE, WS_VISIBLE | SS_ETCHEDHORZ, {336, 143, 460, 145}, L""},
        {L"Button", IDC_BROWSER_ANONYMOUS, shown | BS_AUTORADIOBUTTON, {192, 156, 330, 172}, L"  Anonymous:"},
        {L"Button",
         IDC_BROWSER_USER_PASSWORD,
         shown | BS_AUTORADIOBUTTON,
         {192, 178, 330, 194},
         L"  Username/Password:"},
        {L"Edit", IDC_BROWSER_USER, shown | WS_BORDER | ES_AUTOHSCROLL, {296, 198, 460, 218}, L""},
        {L"Edit", IDC_BROWSER_PASSWORD, shown | WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD, {296, 222, 460, 242}, L""},
        {L"SysListView32", IDC_BROWSER_LOG, shown | WS_BORDER | LVS_REPORT | LVS_SINGLESEL, {10, 272, 460, 362}, L""},
    };
    return page;
}

ui::DialogTemplate ConfigPage() {
    const DWORD shown = WS_VISIBLE | WS_TABSTOP;
    ui::DialogTemplate page;
    page.caption = L"Connection";
    page.style = WS_CHILD | DS_CONTROL;
    // As the server browser's: the log shows three whole rows of 16 pixels
    // under its 20-pixel header and over the horizontal scroll bar.
    page.rect = RECT{0, 0, 470, 346};
    page.items = {
        {L"Static", IDC_CONFIG_NAME_LABEL, WS_VISIBLE, {12, 12, 132, 26}, L"Connection Name:"},
        {L"Edit", IDC_CONFIG_NAME, shown | WS_BORDER | ES_AUTOHSCROLL, {136, 8, 460, 28}, L""},
        {L"Static", IDC_CONFIG_URI_LABEL, WS_VISIBLE, {12, 36, 132, 50}, L"Server Uri:"},
        {L"Edit", IDC_CONFIG_URI, shown | WS_BORDER | ES_AUTOHSCROLL, {136, 32, 460, 52}, L""},
        {L"Static", IDC_CONFIG_SECURITY_LABEL, WS_VISIBLE, {12, 62, 132, 76}, L"Security Settings"},
        {L"Static", IDC_CONFIG_SECURITY_LINE, WS_VISIBLE | SS_ETCHEDHORZ, {136, 69, 460, 71}, L""},
        {L"Static", IDC_CONFIG_POLICY_LABEL, WS_VISIBLE, {12, 86, 132, 100}, L"Security Policy:"},
        {L"ComboBox", IDC_CONFIG_POLICY, shown | WS_VSCROLL | CBS_DROPDOWNLIST, {136, 82, 460, 180}, L""},
        {L"Static", IDC_CONFIG_MODE_LABEL, WS_VISIBLE, {12, 110, 132, 124}, L"Security Mode:"},
        {L"ComboBox", IDC_CONFIG_MODE, shown | WS_VSCROLL | CBS_DROPDOWNLIST, {136, 106, 460, 200}, L""},
        {L"Static", IDC_CONFIG_AUTH_LABEL, WS_VISIBLE, {12, 136, 172, 150}, L"Authentication Settings:"},
        {L"Static", IDC_CONFIG_AUTH_LINE, WS_VISIBLE | SS_ETCHEDHORZ, {176, 143, 460, 145}, L""},
        {L"Button", IDC_CONFIG_ANONYMOUS, shown | BS_AUTORADIOBUTTON, {12, 156, 172, 172}, L"  Anonymous"},
        {L"Button", IDC_CONFIG_USER_PASSWORD, shown | BS_AUTORADIOBUTTON, {12, 178, 172, 194}, L"  Username/Password"},
        {L"Edit", IDC_CONFIG_USER, shown | WS_BORDER | ES_AUTOHSCROLL, {136, 198, 460, 218}, L""},
        {L"Edit", IDC_CONFIG_PASSWORD, shown | WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD, {136, 222, 460, 242}, L""},
        {L"SysListView32", IDC_CONFIG_LOG, shown | WS_BORDER | LVS_REPORT | LVS_SINGLESEL, {10, 256, 460, 346}, L""},
    };
    return page;
}

ui::DialogTemplate CustomServerDialog() {
    const DWORD shown = WS_VISIBLE | WS_TABSTOP;
    ui::DialogTemplate dialog;
    dialog.caption = L"Add New Server";
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    dialog.rect = RECT{120, 120, 500, 220};
    dialog.items = {
        {L"Static", IDC_CUSTOM_SERVER_LABEL, WS_VISIBLE, {10, 14, 80, 28}, L"Server Uri:"},
        {L"Edit", IDC_CUSTOM_SERVER_URI, shown | WS_BORDER | ES_AUTOHSCROLL, {84, 10, 370, 30}, L""},
        {L"Button", IDOK, shown | BS_DEFPUSHBUTTON, {206, 64, 286, 88}, L"OK"},
        {L"Button", IDCANCEL, shown | BS_PUSHBUTTON, {290, 64, 370, 88}, L"Cancel"},
    };
    return dialog;
}

ui::MenuTemplate TreeMenu() {
    using Item = ui::MenuItem;
    return ui::MenuTemplate{
        {Item{L"UaServer",
              0,
              MF_POPUP,
              {Item{L"Browse", 0, MF_POPUP, {Item{L"Browse", ID_SERVER_BROWSE, 0, {}}}},
               Item{L"Rebrowse",
                    0,
                    MF_POPUP,
                    {Item{L"Rebrowse", ID_SERVER_REBROWSE, 0, {}}, Item{L"Remove", ID_SERVER_REMOVE, 0, {}},
                     Item{L"Rename", ID_SERVER_RENAME, 0, {}}}},
               Item{L"RebrowseOnly", 0, MF_POPUP, {Item{L"Rebrowse", ID_SERVER_REBROWSE_ONLY, 0, {}}}}}}}};
}

struct Canvas {
    int size;
    std::vector<COLORREF> pixels;
    explicit Canvas(int side, COLORREF background = kMask)
        : size(side), pixels(static_cast<size_t>(side * side), background) {}
    void Fill(int left, int top, int right, int bottom, COLORREF color) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (x >= 0 && y >= 0 && x < size && y < size)
                    pixels[static_cast<size_t>(y * size + x)] = color;
    }
    // A server tower with its outline and two drive slots.
    void Tower(int left, int top, int width, int height, COLORREF body) {
        Fill(left, top, left + width, top + height, kOutline);
        Fill(left + 1, top + 1, left + width - 1, top + height - 1, body);
        Fill(left + 2, top + 3, left + width - 2, top + 4, kOutline);
        Fill(left + 2, top + 6, left + width - 2, top + 7, kOutline);
        Fill(left + width - 3, top + height - 3, left + width - 2, top + height - 2, RGB(0, 255, 0));
    }
    ui::BitmapResource Bitmap() const { return ui::BitmapResource{size, size, pixels}; }
};

ui::BitmapResource Towers(int count, COLORREF body) {
    Canvas canvas(16);
    if (count == 1) {
        canvas.Tower(4, 1, 8, 14, body);
        return canvas.Bitmap();
    }
    const int width = count == 3 ? 5 : 7;
    for (int i = 0; i < count; ++i)
        canvas.Tower(i * (width + 1) - (count == 3 ? 1 : 0) + (count == 2 ? 1 : 0), 2 + (i % 2), width, 13, body);
    return canvas.Bitmap();
}

ui::IconResource Icon(const Canvas& canvas) { return ui::IconResource{canvas.size, canvas.size, canvas.pixels}; }

// Two arrows in a circle: look again.
ui::IconResource BrowseIcon() {
    Canvas canvas(16);
    const COLORREF blue = RGB(30, 100, 200);
    canvas.Fill(3, 3, 13, 5, blue);
    canvas.Fill(3, 11, 13, 13, blue);
    canvas.Fill(2, 4, 4, 9, blue);
    canvas.Fill(12, 7, 14, 12, blue);
    canvas.Fill(10, 1, 12, 7, blue);
    canvas.Fill(4, 9, 6, 15, blue);
    return Icon(canvas);
}

// A red cross.
ui::IconResource RemoveIcon() {
    Canvas canvas(16);
    for (int i = 2; i < 14; ++i) {
        canvas.Fill(i, i, i + 2, i + 1, RGB(200, 30, 30));
        canvas.Fill(15 - i - 1, i, 15 - i + 1, i + 1, RGB(200, 30, 30));
    }
    return Icon(canvas);
}

// A pencil across a line of text.
ui::IconResource RenameIcon() {
    Canvas canvas(16);
    canvas.Fill(1, 13, 15, 14, kOutline);
    for (int i = 0; i < 9; ++i)
        canvas.Fill(4 + i, 10 - i, 7 + i, 12 - i, RGB(230, 170, 30));
    canvas.Fill(3, 11, 5, 13, kOutline);
    return Icon(canvas);
}

}  // namespace

void RegisterServerBrowserResources(HINSTANCE module) {
    ui::RegisterDialog(module, IDD_SERVER_BROWSER, BrowserPage());
    ui::RegisterDialog(module, IDD_CUSTOM_SERVER, CustomServerDialog());
    ui::RegisterDialog(module, IDD_SERVER_CONFIG, ConfigPage());
    ui::RegisterMenu(module, IDR_SERVER_TREE_MENU, TreeMenu());
    const ui::BitmapResource pictures[] = {
        Towers(3, RGB(170, 170, 170)), Towers(2, RGB(170, 170, 170)), Towers(1, RGB(40, 180, 60)),
        Towers(1, RGB(210, 40, 40)),   Towers(1, RGB(50, 90, 210)),   Towers(1, RGB(240, 210, 40)),
    };
    for (UINT i = 0; i < std::size(pictures); ++i)
        ui::RegisterBitmap(module, IDB_SERVERS_ROOT + i, pictures[i]);
    ui::RegisterIcon(module, IDI_MENU_BROWSE, BrowseIcon());
    ui::RegisterIcon(module, IDI_MENU_REMOVE, RemoveIcon());
    ui::RegisterIcon(module, IDI_MENU_RENAME, RenameIcon());
}

}  // namespace sarvel
