// The connection property sheet as the host opens it: the channel library
// loaded and started for configuration, ChnEditConnection called with the
// host's record of a connection while the scripted user works the sheet.
// The tag browser the sheet gets from COM is the stand-in registered for the
// user under the browser's class, answering from the test's tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browser/BrennicLib.h"
#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/ui/ScriptedUser.h"
#include "platform/ui/UiError.h"
#include "platform/ui/PropertySheet.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/channel/src/ConnectionSheet.h"
#include "tests/channel/src/FakeBrowser.h"
#include "tests/support/UiScreens.h"

namespace {

using namespace channeltest;

enum : UINT {
    kDefaults = 9115,
    kCertificates = 9117,
    kSettingsList = IDC_SETTINGS_LIST,
};

std::wstring WindowText(HWND window) {
    CString text;
    CWnd::FromHandle(window)->GetWindowText(text);
    return text.str();
}

// The text a message number has in a shipped module.
std::wstring Shipped(const char* module, UINT id) { return winapi::Utf8ToWide(Message(module, id)); }

// The open sheet: the top window above the focus.
HWND OpenSheet() {
    HWND window = ::GetFocus();
    while (window && ::GetParent(window))
        window = ::GetParent(window);
    return window;
}

std::wstring TabText(HWND sheet, int index) {
    wchar_t text[128] = {};
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 128;
    ::SendMessage(::GetDlgItem(sheet, static_cast<int>(AFX_IDC_TAB_CONTROL)), TCM_GETITEM, index,
                  reinterpret_cast<LPARAM>(&item));
    return text;
}

// What the sheet shows, read while it is open.
struct Shown {
    std::wstring caption, firstTab, settingsTab, ok, cancel, help;
    bool okEnabled = true;
    bool defaultsVisible = false, certificatesVisible = false;

    static Shown Now() {
        Shown shown;
        HWND sheet = OpenSheet();
        shown.caption = WindowText(sheet);
        shown.firstTab = TabText(sheet, 0);
        shown.settingsTab = TabText(sheet, 1);
        shown.ok = WindowText(::GetDlgItem(sheet, IDOK));
        shown.cancel = WindowText(::GetDlgItem(sheet, IDCANCEL));
        shown.help = WindowText(::GetDlgItem(sheet, IDHELP));
        shown.okEnabled = ::IsWindowEnabled(::GetDlgItem(sheet, IDOK));
        shown.defaultsVisible = ::IsWindowVisible(::GetDlgItem(sheet, static_cast<int>(kDefaults)));
        shown.certificatesVisible = ::IsWindowVisible(::GetDlgItem(sheet, static_cast<int>(kCertificates)));
        return shown;
    }
};

// A control of the active page.
CWnd* Control(UINT id) {
    auto* sheet = static_cast<CPropertySheet*>(CWnd::FromHandle(OpenSheet()));
    CPropertyPage* page = sheet ? sheet->GetActivePage() : nullptr;
    return page ? page->GetDlgItem(static_cast<int>(id)) : nullptr;
}

const std::wstring kSrvA = L"opc.tcp://h:4841";
const char kStoredText[] = "opc.tcp://h:4841,1,1,0; <UA2>; 10000; 30000; 10000; 0";
constexpr int kRowSrvA = 2;  // the root, the local group, SrvA

class ConnectionSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.LoadForConfiguration(table, error);
        if (HasFatalFailure())
            return;
        std::strcpy(connection.szName, "Line 4");
        connection.pBinary = &binary;
    }
    void TearDown() override {
        SysFreeString(binary.bstrServer);
        SysFreeString(binary.bstrMarker);
    }
    // The stand-in registered for the user under the tag browser's class,
    // with fresh tables: the local discovery finds SrvA and its endpoints.
    void RegisterBrowser() {
        const std::wstring key =
            L"Software\\Classes\\CLSID\\" + com::GuidToString(Brennic::CLSID_COpcUaBrowser) + L"\\InprocServer32";
        HKEY handle = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
        const std::string path = PEXOL_FAKE_BROWSER;
        ASSERT_EQ(RegSetValueExA(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>(path.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
        HMODULE module = LoadLibraryA(PEXOL_FAKE_BROWSER);
        ASSERT_NE(module, nullptr);
        auto get = reinterpret_cast<FakeBrowser* (*)()>(GetProcAddress(module, "FakeBrowserForTests"));
        ASSERT_NE(get, nullptr);
        browser = get();
        browser->servers.clear();
        browser->endpoints.clear();
        browser->calls.clear();
        browser->param->calls.clear();
        browser->param->connected.clear();
        browser->servers[L""] = {S_OK, VariantArray({ServerElement({L"SrvA", kSrvA})})};
        browser->endpoints[kSrvA] = {S_OK, VariantArray({Endpoint(L"SrvA", kSrvA, kPolicyNone, 1, {0}),
                                                         Endpoint(L"SrvA", kSrvA, kPolicyBasic256Sha256, 3, {0, 1})})};
        browser->param->connectionText = L"opc.tcp://h:4841;UA;10000;30000;10000;0";
        browser->param->stored = {kSrvA, kPolicyNone, false, 1, L"", L"", {L"10000", L"30000", L"10000", L"0"}};
    }
    // An existing connection's record as the host fills it.
    void StoreText(const char* text) { ASSERT_TRUE(table.pfnConvertConnectionToBinary(0, &binary, text, &error)); }
    // Runs the sheet with the user's steps (each failed step fails the
    // test) and returns what ChnEditConnection answered.
    BOOL Edit(BOOL isNew) {
        ui::ScriptedUser::Scope scope(user);
        const BOOL result = table.pfnEditConnection(0, reinterpret_cast<const char*>(&connection), 0, 0, isNew, &error);
        for (const std::wstring& failure : user.Failures())
            ADD_FAILURE() << winapi::WideToUtf8(failure);
        EXPECT_TRUE(user.Done()) << winapi::WideToUtf8(ui::GetLastUiError());
        return result;
    }
    void Look(Shown& shown) {
        user.Call([&shown] { shown = Shown::Now(); });
    }
    std::string HelpLog() {
        std::ifstream in(folder.root().File("host/pexol50.log"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    ChannelFolder folder;
    ChannelEntryPoints table{};
    ChannelErrorRecord error{};
    ui::ScriptedUser user;
    HostConnectionRecord connection{};
    ConnectionBinaryRecord binary{};
    FakeBrowser* browser = nullptr;
};

TEST_F(ConnectionSheetTest, TabsCaptionAndOwnButtonsFollowTheKindOfConnection) {
    const struct {
        BOOL isNew;
        UINT firstTab;
        std::wstring caption;
    } cases[] = {
        {TRUE, 40008, L"Line 4"},
        // The system's properties wording before the name.
        {FALSE, 40020, L"Properties for Line 4"},
    };
    RegisterBrowser();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isNew ? "new connection" : "existing connection");
        if (!c.isNew)
            StoreText(kStoredText);
        Shown first, settings, back;
        Look(first);
        user.ChooseTab(1);
        Look(settings);
        user.ChooseTab(0);
        Look(back);
        user.Click(IDCANCEL);
        EXPECT_TRUE(Edit(c.isNew));

        EXPECT_EQ(first.caption, c.caption);
        EXPECT_EQ(first.firstTab, Shipped("SarvelENU.LNG", c.firstTab));
        EXPECT_EQ(first.settingsTab, Shipped("SarvelENU.LNG", 40037));
        EXPECT_EQ(first.ok, Shipped("SarvelENU.LNG", 40001));
        EXPECT_EQ(first.cancel, Shipped("SarvelENU.LNG", 40002));
        EXPECT_EQ(first.help, Shipped("SarvelENU.LNG", 40003));
        EXPECT_FALSE(first.okEnabled);
        EXPECT_TRUE(first.certificatesVisible);
        EXPECT_FALSE(first.defaultsVisible);
        EXPECT_TRUE(settings.defaultsVisible);
        EXPECT_FALSE(settings.certificatesVisible);
        EXPECT_TRUE(back.certificatesVisible);
        EXPECT_FALSE(back.defaultsVisible);
        // Cancel writes nothing into the host's record.
        EXPECT_STREQ(connection.szName, "Line 4");
        if (c.isNew) {
            EXPECT_EQ(binary.bstrServer, nullptr);
        }
    }
}

TEST_F(ConnectionSheetTest, ANullRecordIsCaptionedConnection) {
    RegisterBrowser();
    Shown shown;
    Look(shown);
    user.Click(IDCANCEL);
    ui::ScriptedUser::Scope scope(user);
    EXPECT_TRUE(table.pfnEditConnection(0, nullptr, 0, 0, TRUE, &error));
    EXPECT_TRUE(user.Done());
    EXPECT_EQ(shown.caption, L"Connection");
}

// Return is taken from every field; the splitter's drag, whose mouse
// messages carry the key state 13 (left button, Shift, Ctrl), still moves it.
TEST_F(ConnectionSheetTest, ReturnNeitherPressesOkNorClosesAndTheSplitterStillMovesWithShiftAndCtrl) {
    RegisterBrowser();
    // The bar's place (a template placeholder under it keeps its id) and the
    // tree, which follows the bar.
    CRect bar, before, after;
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).ExpectEnabled(IDOK, true);
    for (UINT field : {IDC_BROWSER_TREE, IDC_BROWSER_POLICY, IDC_BROWSER_MODE, IDC_BROWSER_ANONYMOUS})
        user.Key(field, VK_RETURN).ExpectEnabled(IDOK, true);
    user.ChooseTab(1).Key(kSettingsList, VK_RETURN).ChooseTab(0);
    user.Call([&] {
        Control(IDC_BROWSER_SPLITTER)->GetWindowRect(&bar);
        Control(IDC_BROWSER_TREE)->GetWindowRect(&before);
        user.Drag(IDC_BROWSER_SPLITTER, POINT{bar.Width() / 2, 70}, POINT{bar.Width() / 2 + 40, 70},
                  MK_SHIFT | MK_CONTROL);
        user.Call([&] { Control(IDC_BROWSER_TREE)->GetWindowRect(&after); });
        user.Click(IDCANCEL);
    });
    EXPECT_TRUE(Edit(TRUE));

    EXPECT_EQ(binary.bstrServer, nullptr);  // OK was never pressed
    for (const std::wstring& call : browser->param->calls)
        EXPECT_EQ(call.find(L"SetServerUrl"), std::wstring::npos) << winapi::WideToUtf8(call);
    EXPECT_GT(after.right, before.right + 20);
}

TEST_F(ConnectionSheetTest, WithoutTheTagBrowserTheSheetOpensAndSaysItCannotBrowse) {
    std::vector<LogRow> rows;
    user.Call([&] { rows = LogRows(Control(IDC_BROWSER_LOG)); }).Click(IDCANCEL);
    EXPECT_TRUE(Edit(TRUE));
    EXPECT_NE(std::find(rows.begin(), rows.end(), LogRow{kError, L"Browsing server failed, invalid internal object."}),
              rows.end());
}

TEST_F(ConnectionSheetTest, HelpShowsTopicFourOnTheFirstPageAndSixOnTheSettings) {
    RegisterBrowser();
    user.Click(IDHELP).ChooseTab(1).Click(IDHELP).Click(IDCANCEL);
    EXPECT_TRUE(Edit(TRUE));
    const std::string logged = HelpLog();
    const size_t four = logged.find(" 0 0 1 4\n");
    ASSERT_NE(four, std::string::npos) << logged;
    EXPECT_NE(logged.find(" 0 0 1 6\n", four), std::string::npos) << logged;
}

// The host changes the language while the sheet is open: a script step that
// calls ChnChangeLanguage.
TEST_F(ConnectionSheetTest, ALanguageChangeWhileOpenReTextsTabsButtonsAndPages) {
    RegisterBrowser();
    Shown german;
    std::wstring policyLabel, defaultsText;
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA);
    user.Call([&] {
        DWORD language = 1031;
        ChannelErrorRecord changeError{};
        EXPECT_TRUE(table.pfnChangeLanguage(&language, &changeError));
    });
    user.Call([&] {
        german = Shown::Now();
        policyLabel = WindowText(Control(IDC_BROWSER_POLICY_LABEL)->GetSafeHwnd());
    });
    user.ChooseTab(1).Call([&] { defaultsText = WindowText(::GetDlgItem(OpenSheet(), kDefaults)); });
    user.ChooseTab(0).Click(IDCANCEL);
    EXPECT_TRUE(Edit(TRUE));

    EXPECT_EQ(german.firstTab, Shipped("SarvelDEU.LNG", 40008));
    EXPECT_EQ(german.settingsTab, Shipped("SarvelDEU.LNG", 40037));
    EXPECT_EQ(german.ok, Shipped("SarvelDEU.LNG", 40001));
    EXPECT_EQ(german.cancel, Shipped("SarvelDEU.LNG", 40002));
    EXPECT_EQ(german.help, Shipped("SarvelDEU.LNG", 40003));
    EXPECT_NE(german.cancel, Shipped("SarvelENU.LNG", 40002));
    EXPECT_EQ(policyLabel, L"Sicherheitsrichtlinie:");
    EXPECT_EQ(defaultsText, Shipped("SarvelDEU.LNG", 40034));
    // OK keeps the state the page gave it.
    EXPECT_TRUE(german.okEnabled);
}

// OK on the server browser: the page writes the record, the sheet closes
// and the host is told TRUE. A setting typed without Enter goes with it.
TEST_F(ConnectionSheetTest, OkOnANewConnectionWritesTheRecordThroughTheFirstPage) {
    RegisterBrowser();
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).ChooseTab(1);
    user.ClickAt(kSettingsList, CPoint(300, 44)).Type(IDC_SETTINGS_EDIT, L"45000").Click(IDOK);
    EXPECT_TRUE(Edit(TRUE));
    ASSERT_NE(binary.bstrServer, nullptr);
    EXPECT_EQ(std::wstring(binary.bstrServer), kSrvA);
    EXPECT_STREQ(connection.szName, "Line 4");  // the host's name, not the server's
    const auto& calls = browser->param->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"SetConnectionSetings(1, 45000)"), calls.end());
}

// A user name without a password: OK, from whichever tab, shows the first
// page with a warning on the password edit and in the log, and leaves the
// sheet open; OK again stores the user name as it is. With the Qt front end
// the warning's picture is taken.
TEST_F(ConnectionSheetTest, AUserNameWithoutAPasswordIsWarnedAboutAndStoredOnOkAgain) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "connection-sheet");
    const std::string picture = screens.folder + "/connection-sheet-user-without-password.png";
    if (screens.probe)
        std::filesystem::remove(picture);
    RegisterBrowser();
    const std::wstring warning =
        L"User name without a password: the server gets an empty password. Type the password, or choose OK again "
        L"to store the user name without one.";
    ui::EditBalloon balloon;
    bool stillOpen = false;
    std::vector<std::wstring> callsAfterFirstOk;
    std::ptrdiff_t warnings = 0;
    SIZE size{};
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA)
        .Click(IDC_BROWSER_USER_PASSWORD)
        .Type(IDC_BROWSER_USER, L"op")
        .ChooseTab(1)
        .Click(IDOK)
        .Call([&] {
            stillOpen = OpenSheet() != nullptr && Control(IDC_BROWSER_PASSWORD) != nullptr;
            balloon = ui::GetEditBalloon(Control(IDC_BROWSER_PASSWORD)->GetSafeHwnd());
            callsAfterFirstOk = browser->param->calls;
            const std::vector<LogRow> log = LogRows(Control(IDC_BROWSER_LOG));
            warnings = std::count(log.begin(), log.end(), LogRow{kWarning, warning});
            size = testsupport::WindowSize(OpenSheet());
        })
        .Screenshot(L"connection-sheet-user-without-password")
        .Click(IDOK);
    EXPECT_TRUE(Edit(TRUE));

    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(balloon.shown);
    EXPECT_EQ(balloon.title, L"Warning");
    EXPECT_EQ(balloon.text, warning);
    EXPECT_EQ(balloon.icon, TTI_WARNING);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(std::count(callsAfterFirstOk.begin(), callsAfterFirstOk.end(), L"GetConnectionParam"), 0);
    const auto& calls = browser->param->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"SetAuthentication(op, (null))"), calls.end());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"GetConnectionParam"), 1);
    ASSERT_NE(binary.bstrServer, nullptr);
    EXPECT_EQ(std::wstring(binary.bstrServer), kSrvA);
    if (screens.probe) {
        EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, picture, size));
    }
}

// The pictures of the gallery that need no server: an existing connection
// with the properties wording, through the Qt front end.
TEST_F(ConnectionSheetTest, Screenshots) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "connection-sheet");
    PEXOL_SKIP_WITHOUT_QT(screens);
    const std::string picture = screens.folder + "/connection-sheet-existing.png";
    std::filesystem::remove(picture);
    RegisterBrowser();
    StoreText(kStoredText);
    SIZE size{};
    user.Call([&] { size = testsupport::WindowSize(OpenSheet()); })
        .Screenshot(L"connection-sheet-existing")
        .Click(IDCANCEL);
    EXPECT_TRUE(Edit(FALSE));
    EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, picture, size));
}

}  // namespace
