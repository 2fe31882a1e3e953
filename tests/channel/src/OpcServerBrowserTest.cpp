// The server browser page in a plain sheet with the settings page, driven by
// the scripted user against a stand-in browser object that answers from
// tables. Address completion and the host record are checked on their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/host/HostLibraries.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PropertySheet.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/ConnectionSheet.h"
#include "tests/channel/src/FakeBrowser.h"
#include "tests/channel/src/LogPage.h"
#include "tests/support/UiScreens.h"

namespace {

using namespace channeltest;
using BrowserSheet = ConnectionSheet;
using Node = COpcServerBrowser;

// Members are destroyed in reverse order, and the order here relies on it: the sheet goes before
// the two pages it holds by pointer, and the page goes before the browser object and the host
// record it was given. The languages come first, so the texts are loaded before a page or sheet is
// made.
struct ServerBrowser : ::testing::Test {
    ShippedLanguages languages;
    ui::ScriptedUser user;
    FakeBrowser browser;
    HostConnectionRecord connection{};
    ConnectionBinaryRecord binary{};
    std::unique_ptr<COpcServerBrowser> page;
    COpcServerCfgSettings settings;
    BrowserSheet sheet;

    void SetUp() override {
        RegisterLogPage();  // the channel's resources for the whole process
        std::strcpy(connection.szName, "Line 4");
        connection.pBinary = &binary;
        // The four numbers start as 1, 2, 3 and 4, all different from what the tests expect after
        // OK, so a field that was not written shows up in the comparison.
        binary.dwCallTimeout = 1;
        binary.dwBrowseTimeout = 2;
        binary.dwConnectionTimeout = 3;
        binary.dwWriteWithoutIndex = 4;
        page = std::make_unique<COpcServerBrowser>(&connection, 0, 0);
        // Joins the two pages: a value changed on the settings page reaches the browser page
        // through this callback, which hands it to the connection parameter.
        // SettingsReachTheConnectionParameter follows this path. The callback captures the
        // fixture, which outlives the sheet's run.
        settings.SetChangeCallback([this](OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
            page->OnSettingChanged(setting, text);
        });
        // Without an Apply button the sheet ends by OK or Cancel alone. The help flag gives it the
        // Help button that the language test clicks.
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_HASHELP;
        sheet.AddPage(page.get());
        sheet.AddPage(&settings);
        // The list of opened folders belongs to the desktop and not to this fixture, so entries of
        // an earlier test are dropped here.
        ui::ClearOpenedFolders();
    }
    void TearDown() override {
        // The strings written into the record by an accepted sheet belong to the test. After a
        // cancelled run they are still null, which SysFreeString accepts.
        SysFreeString(binary.bstrServer);
        SysFreeString(binary.bstrMarker);
    }
    // The local discovery finds these servers.
    void Discover(const std::vector<std::vector<std::wstring>>& servers) {
        std::vector<_variant_t> elements;
        for (const auto& server : servers)
            elements.push_back(ServerElement(server));
        browser.servers[L""] = {S_OK, VariantArray(elements)};
    }
    void Offer(const std::wstring& url, const std::vector<_variant_t>& endpoints) {
        browser.endpoints[url] = {S_OK, VariantArray(endpoints)};
    }
    // Runs the sheet, handing the browser object over first unless told
    // not to; Cancel closes it unless the steps close it themselves.
    INT_PTR Run(bool cancel = true, bool withBrowser = true) {
        // Everything queued on the user before this call is played while DoModal runs, so steps
        // have to be added first and results read afterwards. A test whose steps end with OK
        // passes false for cancel, or a Cancel step would be left over. Without SetBrowser the
        // page has no browser object, the case NoBrowserObject needs.
        if (withBrowser)
            page->SetBrowser(&browser);
        if (cancel)
            user.Click(IDCANCEL);
        ui::ScriptedUser::Scope scope(user);
        const INT_PTR result = sheet.DoModal();
        // The message after EXPECT_TRUE is evaluated only when the check fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(user.Failures().empty()) << winapi::WideToUtf8(user.Failures().front());
        return result;
    }
    CTreeCtrl& Tree() { return page->Tree(); }
    CWnd* Item(UINT id) { return page->GetDlgItem(static_cast<int>(id)); }
    bool OkEnabled() { return sheet.GetDlgItem(IDOK)->IsWindowEnabled(); }
    std::vector<std::wstring> Rows(UINT combo) { return ComboRows(Item(combo)); }
    std::wstring Selected(UINT combo) { return ComboSelection(Item(combo)); }
    // Oldest first.
    std::vector<LogRow> Log() { return LogRows(Item(IDC_BROWSER_LOG)); }
    // Drops rows by text alone, whatever their kind, and keeps the order of the rest, so a test
    // can compare its own rows without those every start of the page writes.
    std::vector<LogRow> LogWithout(const std::vector<std::wstring>& texts) {
        std::vector<LogRow> rows;
        for (const LogRow& row : Log())
            if (std::find(texts.begin(), texts.end(), row.text) == texts.end())
                rows.push_back(row);
        return rows;
    }
    // The state image index sits in bits 12 to 15 of the item's state: a state of 0x3000 gives
    // picture 3. The tests compare these indexes to tell how the page has marked a server.
    int Picture(HTREEITEM item) { return static_cast<int>(Tree().GetItemState(item, TVIS_STATEIMAGEMASK) >> 12); }
    HTREEITEM Child(HTREEITEM parent, int index) {
        HTREEITEM child = Tree().GetChildItem(parent);
        // The walk stops at the last sibling, so an index past the end gives null and not a wrong
        // item.
        for (int i = 0; i < index && child; ++i)
            child = Tree().GetNextSiblingItem(child);
        return child;
    }
    std::vector<std::wstring> Children(HTREEITEM parent) {
        std::vector<std::wstring> texts;
        for (HTREEITEM child = Tree().GetChildItem(parent); child; child = Tree().GetNextSiblingItem(child))
            texts.push_back(Tree().GetItemText(child).str());
        return texts;
    }
    // A point on the label of the tree's visible row.
    static CPoint OnRow(int row) { return CPoint(110, row * 16 + 8); }
    // Double click on the new-server node in that row, then the address.
    void AddServer(int row, const std::wstring& typed) {
        // The row is selected first, so the page has handled the selection before the double click
        // opens the address dialog. The caller gives the row of the new-server node as the tree
        // stands at that moment; each server added moves it further down.
        user.ChooseRow(IDC_BROWSER_TREE, row)
            .DoubleClickAt(IDC_BROWSER_TREE, OnRow(row))
            .Type(IDC_CUSTOM_SERVER_URI, typed)
            .Click(IDOK);
    }
    // True only if nothing of an earlier server is left: both edits blank and disabled, the six
    // choice and login controls disabled, and both combo boxes without rows. One leftover makes it
    // false.
    bool DetailsEmpty() {
        for (UINT edit : {IDC_BROWSER_NAME, IDC_BROWSER_URI}) {
            CString text;
            Item(edit)->GetWindowText(text);
            if (!text.IsEmpty() || Item(edit)->IsWindowEnabled())
                return false;
        }
        for (UINT control : {IDC_BROWSER_POLICY, IDC_BROWSER_MODE, IDC_BROWSER_ANONYMOUS, IDC_BROWSER_USER_PASSWORD,
                             IDC_BROWSER_USER, IDC_BROWSER_PASSWORD}) {
            if (Item(control)->IsWindowEnabled())
                return false;
        }
        return Rows(IDC_BROWSER_POLICY).empty() && Rows(IDC_BROWSER_MODE).empty();
    }
};

// Rows of the tree after the local discovery found two servers: the root,
// the local group, SrvA, SrvB, the custom group, the new-server node.
constexpr int kRowSrvA = 2;
constexpr int kRowSrvB = 3;
constexpr int kRowCustom = 4;
// This holds until a custom server is added. That server then takes row 5 and the new-server node
// moves below it, so Screenshots uses kRowNew to open the dialog but kRowCustom + 1 for the menu
// on the added server.
constexpr int kRowNew = 5;

// Two local servers that differ in what matters: SrvA can be chosen and has three endpoints, SrvB
// is listed as connected already and has no endpoints on offer. The endpoints carry a longer name
// than the discovery gave, so a test can tell which name the page shows.
struct ServerBrowserTwoServers : ServerBrowser {
    const std::wstring longName = L"SrvA, the press line's own server in hall 4";
    void SetUp() override {
        ServerBrowser::SetUp();
        Discover({{L"SrvA", L"opc.tcp://h:4841"}, {L"SrvB", L"opc.tcp://h:4842"}});
        browser.param->connected = {L"opc.tcp://h:4842"};
        // The first endpoint, without security, takes only anonymous users (0); the two secured
        // ones also take a user name (1). The numbers 2 and 3 are the modes Sign and
        // SignAndEncrypt, so Basic256Sha256 leads to two mode rows and None to a single one.
        Offer(L"opc.tcp://h:4841", {Endpoint(longName, L"opc.tcp://h:4841", kPolicyNone, 1, {0}),
                                    Endpoint(longName, L"opc.tcp://h:4841", kPolicyBasic256Sha256, 2, {0, 1}),
                                    Endpoint(longName, L"opc.tcp://h:4841", kPolicyBasic256Sha256, 3, {0, 1})});
        // The parameter's answer when the page asks for the result on OK. Its tokens are the
        // server, the marker and the four numbers of the host record, in that order; they differ
        // from the values set in SetUp.
        browser.param->connectionText = L"opc.tcp://h:4841;UA;11000;31000;12000;1";
    }
};

TEST_F(ServerBrowserTwoServers, ChosenEndpointAndLoginGoToTheConnectionParameterAndTheHostRecord) {
    std::vector<std::wstring> policies, modes;
    std::wstring preselected, modeAfterChoice;
    // Both flags start as the opposite of what is expected, so a step that was not played makes
    // the test fail too.
    bool okBeforeUser = true, okAfterUser = false;
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).Call([&] {
        policies = Rows(IDC_BROWSER_POLICY);
        preselected = Selected(IDC_BROWSER_POLICY);
    });
    user.ExpectText(IDC_BROWSER_NAME, L"Line 4");
    user.ExpectChecked(IDC_BROWSER_ANONYMOUS, BST_CHECKED).ExpectEnabled(IDC_BROWSER_USER_PASSWORD, true);
    // Row 1 is Basic256Sha256, the second policy offered; its modes are Sign and SignAndEncrypt,
    // so row 1 of the modes is SignAndEncrypt and has to reach the parameter as 3.
    user.ChooseRow(IDC_BROWSER_POLICY, 1).Call([&] { modes = Rows(IDC_BROWSER_MODE); });
    user.ChooseRow(IDC_BROWSER_MODE, 1).Call([&] { modeAfterChoice = Selected(IDC_BROWSER_MODE); });
    user.Click(IDC_BROWSER_USER_PASSWORD).Call([&] { okBeforeUser = OkEnabled(); });
    // A login by user name needs a name before OK is released: OK is read once after the choice,
    // when the name is still blank, and again after the name and password are typed.
    user.Type(IDC_BROWSER_USER, L"op").Type(IDC_BROWSER_PASSWORD, L"pw").Call([&] { okAfterUser = OkEnabled(); });
    user.Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    EXPECT_EQ(policies, (std::vector<std::wstring>{L"None", L"Basic256Sha256", L"Highest available"}));
    EXPECT_EQ(preselected, L"Highest available");
    EXPECT_EQ(modes, (std::vector<std::wstring>{L"Sign", L"SignAndEncrypt"}));
    EXPECT_EQ(modeAfterChoice, L"SignAndEncrypt");
    EXPECT_FALSE(okBeforeUser);
    EXPECT_TRUE(okAfterUser);
    // The whole list is compared, so the order counts as well: address, policy, mode and login are
    // set before the connection text is asked for. The 0 after the policy says that a definite
    // policy was chosen and not the highest one.
    EXPECT_EQ(browser.param->calls,
              (std::vector<std::wstring>{L"SetServerUrl(opc.tcp://h:4841)", L"SetSecurityPolicy(Basic256Sha256, 0)",
                                         L"SetSecurityMode(3)", L"SetAuthentication(op, pw)", L"GetConnectionParam"}));
    // The connection keeps the name the host gave it, which the page showed
    // in place of the server's.
    EXPECT_EQ(std::string(connection.szName), "Line 4");
    EXPECT_EQ(std::wstring(binary.bstrServer), L"opc.tcp://h:4841");
    EXPECT_EQ(std::wstring(binary.bstrMarker), L"UA");
    // The numbers come from the connection text, not from the fields the test started with: 1, 2,
    // 3, 4 have become 11000, 31000, 12000, 1.
    EXPECT_EQ((std::vector<DWORD>{binary.dwCallTimeout, binary.dwBrowseTimeout, binary.dwConnectionTimeout,
                                  binary.dwWriteWithoutIndex}),
              (std::vector<DWORD>{11000, 31000, 12000, 1}));
}

TEST_F(ServerBrowserTwoServers, TheHighestChoiceSendsPolicyZeroWithTheFlagTrueAndModeZero) {
    // The entry for the highest security stands after the server's own policies, None and
    // Basic256Sha256, which makes it row 2.
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).ChooseRow(IDC_BROWSER_POLICY, 2);
    user.ExpectRows(IDC_BROWSER_MODE, 1).ExpectChecked(IDC_BROWSER_ANONYMOUS, BST_CHECKED).Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    // The -1 is VARIANT_TRUE, the flag that asks for the highest security; policy and mode are
    // both 0 with it. An anonymous login passes null for both name and password, not empty
    // strings.
    EXPECT_EQ(browser.param->calls,
              (std::vector<std::wstring>{L"SetServerUrl(opc.tcp://h:4841)", L"SetSecurityPolicy(0, -1)",
                                         L"SetSecurityMode(0)", L"SetAuthentication((null), (null))",
                                         L"GetConnectionParam"}));
}

// A server that offers None as well: OK at once asks for the highest
// security it has, never for an unencrypted channel.
TEST_F(ServerBrowserTwoServers, TheHighestSecurityIsPreselectedThoughNoneIsOffered) {
    std::wstring preselected, mode;
    // Only the server is chosen here, no policy and no mode. The calls on OK still have to be the
    // same as in the test before, where the highest entry was picked by hand.
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).Call([&] {
        preselected = Selected(IDC_BROWSER_POLICY);
        mode = Selected(IDC_BROWSER_MODE);
    });
    user.ExpectChecked(IDC_BROWSER_ANONYMOUS, BST_CHECKED).ExpectEnabled(IDOK, true).Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    EXPECT_EQ(preselected, L"Highest available");
    EXPECT_EQ(mode, L"Highest available");
    EXPECT_EQ(browser.param->calls,
              (std::vector<std::wstring>{L"SetServerUrl(opc.tcp://h:4841)", L"SetSecurityPolicy(0, -1)",
                                         L"SetSecurityMode(0)", L"SetAuthentication((null), (null))",
                                         L"GetConnectionParam"}));
}

// A user name chosen over a channel without security is warned about once
// per choice, in the log and on the password; a secured choice is not.
TEST_F(ServerBrowserTwoServers, AUserNameWithoutSecurityIsWarnedAbout) {
    // Replaces the fixture's offer for SrvA, whose None endpoint takes anonymous users only. Here
    // None takes a user name too, otherwise the user-name button could not be chosen with it and
    // there would be nothing to warn about.
    Offer(L"opc.tcp://h:4841", {Endpoint(longName, L"opc.tcp://h:4841", kPolicyNone, 1, {0, 1}),
                                Endpoint(longName, L"opc.tcp://h:4841", kPolicyBasic256Sha256, 3, {0, 1})});
    const std::wstring warning =
        L"User name and password over a connection without security: the password is sent only where the "
        L"server's user token policy encrypts it, never in clear; choose a secured policy to be sure.";
    // Counts rows equal in both kind and text. The log is not emptied between steps, so each count
    // includes the warnings from before.
    auto warnings = [&] {
        const std::vector<LogRow> log = Log();
        return std::count(log.begin(), log.end(), LogRow{kWarning, warning});
    };
    std::vector<std::ptrdiff_t> counted;
    ui::EditBalloon balloon, securedBalloon;
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).Click(IDC_BROWSER_USER_PASSWORD).Call([&] {
        counted.push_back(warnings());
    });
    // Row 0 is None. The balloon is read in the same step as the count, before a later choice can
    // change it.
    user.ChooseRow(IDC_BROWSER_POLICY, 0).Click(IDC_BROWSER_USER_PASSWORD).Call([&] {
        counted.push_back(warnings());
        balloon = ui::GetEditBalloon(Item(IDC_BROWSER_PASSWORD)->GetSafeHwnd());
    });
    // Going to anonymous and back to the user name under the same policy is the repeated choice,
    // which must not add a second warning. The next line moves to the secured policy and must not
    // add one either.
    user.Click(IDC_BROWSER_ANONYMOUS).Click(IDC_BROWSER_USER_PASSWORD).Call([&] { counted.push_back(warnings()); });
    user.ChooseRow(IDC_BROWSER_POLICY, 1).Click(IDC_BROWSER_USER_PASSWORD).Call([&] { counted.push_back(warnings()); });
    Run();

    // Highest: none; None: one; the same choice again: still one; secured: none more.
    EXPECT_EQ(counted, (std::vector<std::ptrdiff_t>{0, 1, 1, 1}));
    EXPECT_TRUE(balloon.shown);
    EXPECT_EQ(balloon.title, L"Warning");
    EXPECT_EQ(balloon.text, warning);
    EXPECT_EQ(balloon.icon, TTI_WARNING);
}

// The highest security of a server that offers no secured channel resolves
// to None: a user name chosen with it is warned about as with None, anew
// for each server shown; with a secured channel on offer it is not. With
// the Qt front end the first warning's picture is taken.
TEST_F(ServerBrowser, AUserNameWithTheHighestSecurityOfAServerWithoutSecurityIsWarnedAbout) {
    // All three servers show the same preselected entry, so the warning cannot depend on its text.
    // What differs is the offer: the first two have None alone, the third also has Basic256Sha256.
    Discover({{L"OnlyNone", L"opc.tcp://h:1"}, {L"AlsoOnlyNone", L"opc.tcp://h:2"}, {L"Secured", L"opc.tcp://h:3"}});
    Offer(L"opc.tcp://h:1", {Endpoint(L"OnlyNone", L"opc.tcp://h:1", kPolicyNone, 1, {0, 1})});
    Offer(L"opc.tcp://h:2", {Endpoint(L"AlsoOnlyNone", L"opc.tcp://h:2", kPolicyNone, 1, {0, 1})});
    Offer(L"opc.tcp://h:3", {Endpoint(L"Secured", L"opc.tcp://h:3", kPolicyNone, 1, {0, 1}),
                             Endpoint(L"Secured", L"opc.tcp://h:3", kPolicyBasic256Sha256, 2, {0, 1})});
    const std::wstring warning =
        L"User name and password over a connection without security: the password is sent only where the "
        L"server's user token policy encrypts it, never in clear; choose a secured policy to be sure.";
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "server-browser");
    const std::string picture = screens.folder + "/server-browser-highest-none-warning.png";
    // A picture left from an earlier run would satisfy the check at the end, so it is removed
    // first. Without the Qt front end there is no probe, and the picture steps are left out.
    if (screens.probe)
        std::filesystem::remove(picture);
    std::vector<std::wstring> shownPolicies;
    std::vector<std::ptrdiff_t> counted;
    ui::EditBalloon balloon;
    SIZE sheetSize{};
    for (int row : {2, 3, 4}) {
        // The row is captured by value because the step is played inside Run, after the loop and
        // its variable are gone. The results are captured by reference and outlive Run.
        user.ChooseRow(IDC_BROWSER_TREE, row).Click(IDC_BROWSER_USER_PASSWORD).Call([&, row] {
            shownPolicies.push_back(Selected(IDC_BROWSER_POLICY));
            const std::vector<LogRow> log = Log();
            counted.push_back(std::count(log.begin(), log.end(), LogRow{kWarning, warning}));
            if (row == 2) {
                balloon = ui::GetEditBalloon(Item(IDC_BROWSER_PASSWORD)->GetSafeHwnd());
                sheetSize = testsupport::WindowSize(sheet.GetSafeHwnd());
            }
        });
        if (row == 2 && screens.probe)
            user.Screenshot(L"server-browser-highest-none-warning");
    }
    Run();

    EXPECT_EQ(shownPolicies, (std::vector<std::wstring>(3, L"Highest available")));
    // Running totals: the first server brings one warning, the second a new one of its own, making
    // 2, and the secured one leaves it at 2.
    EXPECT_EQ(counted, (std::vector<std::ptrdiff_t>{1, 2, 2}));
    EXPECT_TRUE(balloon.shown);
    EXPECT_EQ(balloon.text, warning);
    if (screens.probe) {
        EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, picture, sheetSize));
    }
}

TEST_F(ServerBrowserTwoServers, AServerAlreadyConnectedShowsTheBalloonAndKeepsOkDisabled) {
    ui::EditBalloon balloon;
    int pictureBefore = 0, pictureAfter = 0;
    bool ok = true;
    std::vector<LogRow> log;
    // The picture is read before SrvB is selected. It is 3 then and 6 after the selection, so the
    // mark for a connected server comes from selecting it and not from the discovery.
    user.Call([&] { pictureBefore = Picture(Child(page->LocalItem(), 1)); });
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvB).Call([&] {
        balloon = ui::GetEditBalloon(Item(IDC_BROWSER_URI)->GetSafeHwnd());
        pictureAfter = Picture(Child(page->LocalItem(), 1));
        ok = OkEnabled();
        log = Log();
    });
    // Leaving the server hides the balloon again.
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).Call([&] {
        EXPECT_FALSE(ui::GetEditBalloon(Item(IDC_BROWSER_URI)->GetSafeHwnd()).shown);
    });
    Run();

    EXPECT_TRUE(balloon.shown);
    EXPECT_EQ(balloon.title, L"Info");
    EXPECT_EQ(balloon.text, L"This connection is already available.");
    EXPECT_EQ(balloon.icon, TTI_INFO);
    EXPECT_EQ(pictureBefore, 3);
    EXPECT_EQ(pictureAfter, 6);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(log.empty());
    // The log puts the server's name before the balloon's text, since a row in the log does not
    // otherwise show which server it is about.
    EXPECT_EQ(log.back(), (LogRow{kInfo, L"SrvB This connection is already available."}));
    // The endpoints of a connected server are read like any other's.
    EXPECT_NE(std::find(browser.calls.begin(), browser.calls.end(), L"GetOPCServerEndPoints(opc.tcp://h:4842)"),
              browser.calls.end());
}

// What the log shows for each way discovery can go, in the order it came.
struct DiscoveryCase {
    // The name becomes part of the test's name through the generator at the end of the suite, so
    // it has to be unique and made of letters and digits.
    const char* name;
    bool withBrowser;
    HRESULT result;
    std::vector<LogRow> log;
    std::wstring failure;  // the browser object's words for a failed discovery
};

// GoogleTest finds this function by the argument's type and uses it to print the parameter;
// without it a failure would show the case as raw bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

struct DiscoveryFailure : ServerBrowser, ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryFailure, IsLoggedRowByRow) {
    const DiscoveryCase& c = GetParam();
    browser.servers[L""] = {c.result, {}};
    if (!c.failure.empty())
        browser.discoveryFailures[L""] = c.failure;
    std::vector<LogRow> log;
    std::vector<std::wstring> local;
    // No row is chosen first: the log read here holds only what opening the page wrote. The local
    // group must have no children in any of the cases, including the one where the discovery
    // succeeds with no servers.
    user.Call([&] {
        log = Log();
        local = Children(page->LocalItem());
    });
    Run(true, c.withBrowser);
    EXPECT_EQ(log, c.log);
    EXPECT_TRUE(local.empty());
}

const std::wstring kStarted = L"Browsing local servers initiated.";
const std::wstring kParamMade = L"Successfully created Connection parameter.";

// NobodyListens, NobodyAnswersInTime and ServerRefuses return the same E_FAIL and differ only in
// the browser object's words, so those words decide between an information row and an error row.
// Without a browser object the row about the connection parameter is missing as well.
INSTANTIATE_TEST_SUITE_P(
    ServerBrowser, DiscoveryFailure,
    ::testing::Values(DiscoveryCase{"NoBrowserObject",
                                    false,
                                    S_OK,
                                    {{kInfo, kStarted}, {kError, L"Browsing server failed, invalid internal object."}},
                                    L""},
                      DiscoveryCase{
                          "DiscoveryFails",
                          true,
                          E_ACCESSDENIED,
                          {{kInfo, kParamMade},
                           {kInfo, kStarted},
                           {kError, L"Browsing servers at opc.tcp://localhost:4840 failed: Fake call failed."}},
                          L""},
                      // Nothing listens at the address, or nothing answers
                      // in time: no discovery server runs there, which is
                      // no error.
                      DiscoveryCase{"NobodyListens",
                                    true,
                                    E_FAIL,
                                    {{kInfo, kParamMade},
                                     {kInfo, kStarted},
                                     {kInfo, L"No discovery server answered at opc.tcp://localhost:4840."}},
                                    L"Discovery of Ua Servers Failed - Could not establish a network connection to "
                                    L"remote server."},
                      DiscoveryCase{"NobodyAnswersInTime",
                                    true,
                                    E_FAIL,
                                    {{kInfo, kParamMade},
                                     {kInfo, kStarted},
                                     {kInfo, L"No discovery server answered at opc.tcp://localhost:4840."}},
                                    L"Discovery of Ua Servers Failed - The operation timed out."},
                      // A server that answered and refused stays an error.
                      DiscoveryCase{"ServerRefuses",
                                    true,
                                    E_FAIL,
                                    {{kInfo, kParamMade},
                                     {kInfo, kStarted},
                                     {kError,
                                      L"Browsing servers at opc.tcp://localhost:4840 failed: The network "
                                      L"connection has been closed."}},
                                    L"Discovery of Ua Servers Failed - The network connection has been closed."},
                      DiscoveryCase{"NoServers",
                                    true,
                                    S_OK,
                                    {{kInfo, kParamMade},
                                     {kInfo, kStarted},
                                     {kInfo, L"Discovery of Ua Servers Succeeded."},
                                     {kInfo, L"Browsing server succeeded - No Server(s) found."}},
                                    L""}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return std::string(info.param.name); });

TEST_F(ServerBrowser, EndpointTablesDecideWhatThePageOffers) {
    const std::wstring unknown = L"http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep";
    // The servers fill rows 2 to 6 of the tree in this order, which is why the loop below uses row
    // 2 + i for server i.
    Discover({{L"Twice", L"opc.tcp://h:1"},
              {L"Unknown", L"opc.tcp://h:2"},
              {L"Anonymous", L"opc.tcp://h:3"},
              {L"UserName", L"opc.tcp://h:4"},
              {L"Certificate", L"opc.tcp://h:5"}});
    // Both endpoints have the same policy and mode but different logins: the first takes user
    // names, the second anonymous users. The expected result, user name checked and anonymous
    // disabled, shows that the first one's logins count.
    Offer(L"opc.tcp://h:1", {Endpoint(L"Twice", L"opc.tcp://h:1", kPolicyNone, 1, {1}),
                             Endpoint(L"Twice", L"opc.tcp://h:1", kPolicyNone, 1, {0})});
    // Each endpoint fails for its own reason: the first has a policy the page does not support,
    // the second a supported policy with 7, which is no known mode. With neither usable the server
    // offers nothing.
    Offer(L"opc.tcp://h:2", {Endpoint(L"Unknown", L"opc.tcp://h:2", unknown, 3, {0}),
                             Endpoint(L"Unknown", L"opc.tcp://h:2", kPolicyNone, 7, {0})});
    Offer(L"opc.tcp://h:3", {Endpoint(L"Anonymous", L"opc.tcp://h:3", kPolicyNone, 1, {0})});
    Offer(L"opc.tcp://h:4", {Endpoint(L"UserName", L"opc.tcp://h:4", kPolicyNone, 1, {1})});
    // Login kind 2, a certificate, is the only one offered here. The page has no control for it,
    // so the policy appears but no login can be chosen.
    Offer(L"opc.tcp://h:5", {Endpoint(L"Certificate", L"opc.tcp://h:5", kPolicyNone, 1, {2})});
    const std::wstring noLogin = L"Server doesn't support any authentication settings.";

    struct Seen {
        std::vector<std::wstring> policies, modes;
        // -1 is neither checked nor unchecked, so a step that did not run cannot pass for a real
        // button state.
        int anonymous = -1, userName = -1;
        bool anonymousEnabled = false, userNameEnabled = false, userFields = false, ok = false;
        bool noLoginLogged = false;
    };
    // Sized before the steps are queued: each step writes to its own element by index while Run
    // plays it.
    std::vector<Seen> seen(5);
    bool skippedLogged = false;
    for (int i = 0; i < 5; ++i) {
        // The highest security comes preselected; what the server itself
        // offers shows under its policy None (the one the unknown server
        // lacks).
        user.ChooseRow(IDC_BROWSER_TREE, 2 + i);
        // The second server's policy list is empty, so there is no row 0 to choose there.
        if (i != 1)
            user.ChooseRow(IDC_BROWSER_POLICY, 0);
        user.Call([&, i] {
            Seen& s = seen[static_cast<size_t>(i)];
            s.policies = Rows(IDC_BROWSER_POLICY);
            s.modes = Rows(IDC_BROWSER_MODE);
            s.anonymous = static_cast<CButton*>(Item(IDC_BROWSER_ANONYMOUS))->GetCheck();
            s.userName = static_cast<CButton*>(Item(IDC_BROWSER_USER_PASSWORD))->GetCheck();
            s.anonymousEnabled = Item(IDC_BROWSER_ANONYMOUS)->IsWindowEnabled();
            s.userNameEnabled = Item(IDC_BROWSER_USER_PASSWORD)->IsWindowEnabled();
            s.userFields = Item(IDC_BROWSER_USER)->IsWindowEnabled();
            s.ok = OkEnabled();
            const std::vector<LogRow> log = Log();
            // Looks at the newest row only: the report has to be the last thing logged when this
            // server's state is read, not just somewhere in the log.
            s.noLoginLogged = !log.empty() && log.back().text == noLogin;
            // Stays true once the row has been found, so it does not matter which server's step
            // sees it first.
            skippedLogged = skippedLogged || std::find(log.begin(), log.end(),
                                                       LogRow{kWarning,
                                                              L"Endpoint opc.tcp://h:2 skipped: its security policy "
                                                              L"Aes128_Sha256_RsaOaep is not supported."}) != log.end();
        });
    }
    // The user-name server: OK once a name is typed, the password may stay
    // empty.
    bool okWithName = false;
    // Row 5 is the fourth server, UserName, visited again. Only a name is typed, no password, and
    // OK has to be released by that alone.
    user.ChooseRow(IDC_BROWSER_TREE, 5).ChooseRow(IDC_BROWSER_POLICY, 0).Type(IDC_BROWSER_USER, L"op").Call([&] {
        okWithName = OkEnabled();
    });
    Run();

    // Two endpoints with one pair: the mode twice, the first one's logins.
    EXPECT_EQ(seen[0].policies, (std::vector<std::wstring>{L"None", L"Highest available"}));
    // The modes are not merged: one row for each endpoint of the policy, even when the rows read
    // the same.
    EXPECT_EQ(seen[0].modes, (std::vector<std::wstring>{L"None", L"None"}));
    EXPECT_EQ(seen[0].userName, BST_CHECKED);
    EXPECT_FALSE(seen[0].anonymousEnabled);
    // Unknown policies and modes: nothing to choose from; the endpoint of a
    // policy korvex lacks is named in the log.
    EXPECT_TRUE(skippedLogged);
    EXPECT_TRUE(seen[1].policies.empty());
    EXPECT_TRUE(seen[1].modes.empty());
    EXPECT_FALSE(seen[1].anonymousEnabled || seen[1].userNameEnabled);
    // Only anonymous access.
    EXPECT_EQ(seen[2].anonymous, BST_CHECKED);
    EXPECT_TRUE(seen[2].anonymousEnabled);
    EXPECT_FALSE(seen[2].userNameEnabled || seen[2].userFields);
    EXPECT_TRUE(seen[2].ok);
    // Only user names: OK waits for one.
    EXPECT_EQ(seen[3].userName, BST_CHECKED);
    EXPECT_TRUE(seen[3].userFields);
    EXPECT_FALSE(seen[3].anonymousEnabled);
    EXPECT_FALSE(seen[3].ok);
    EXPECT_TRUE(okWithName);
    // No login the page knows: reported; chosen after the server was shown,
    // such a policy leaves OK disabled.
    EXPECT_TRUE(seen[4].noLoginLogged);
    EXPECT_FALSE(seen[4].anonymousEnabled || seen[4].userNameEnabled);
    EXPECT_FALSE(seen[4].ok);
}

// A server element whose handling throws is logged once; the elements
// after it are read as usual.
TEST_F(ServerBrowser, AServerElementThatThrowsIsLoggedAndTheNextOneRead) {
    Discover({{L"SrvA", L"opc.tcp://h:4841"}, {L"SrvB", L"opc.tcp://h:4842"}, {L"SrvC", L"opc.tcp://h:4843"}});
    // The connection parameter throws when it is asked about SrvB's address, the middle one, so
    // there is an element before the fault and one after it.
    browser.param->throwFor = {L"opc.tcp://h:4842"};
    std::vector<LogRow> log;
    std::vector<std::wstring> servers;
    std::wstring lastUrl;
    user.Call([&] {
        log = Log();
        servers = Children(page->LocalItem());
        lastUrl = page->Record(Child(page->LocalItem(), 2))->strUrl;
    });
    Run();

    const LogRow failed{kError, L"Reading discover url failed with unknown exception."};
    // The count must be exactly one, while the list below still holds all three names: SrvB stays
    // in the tree in spite of the exception. The address of the third record shows that SrvC was
    // read completely.
    EXPECT_EQ(std::count(log.begin(), log.end(), failed), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(servers, (std::vector<std::wstring>{L"SrvA", L"SrvB", L"SrvC"}));
    EXPECT_EQ(lastUrl, L"opc.tcp://h:4843");
}

// The log list's context menu is the log's own (not the tree's), and its
// Copy puts the selected row on the clipboard.
TEST_F(ServerBrowserTwoServers, TheLogListsContextMenuIsTheLogsOwn) {
    std::wstring selected;
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).Call([&] { selected = SelectNewestLogRow(Item(IDC_BROWSER_LOG)); });
    user.ContextMenu(IDC_BROWSER_LOG).ChooseCommand(ID_LOG_COPY);
    Run();

    // An empty text would be found in any string, so the clipboard check below would prove nothing
    // without this one.
    ASSERT_FALSE(selected.empty()) << ::testing::PrintToString(Log());
    // Copy is an item of the popup that opened (the tree's menu has none).
    EXPECT_EQ(ui::LastPopup().chosen, ID_LOG_COPY);
    const std::string text = ClipboardText();
    EXPECT_NE(text.find(winapi::WideToUtf8(selected)), std::string::npos) << text;
}

TEST_F(ServerBrowser, AServerWithoutEndpointsIsMarkedNotAvailable) {
    Discover({{L"Gone", L"opc.tcp://h:9"}});
    std::wstring note, tip;
    int picture = 0;
    bool ok = true;
    std::vector<LogRow> log;
    user.ChooseRow(IDC_BROWSER_TREE, 2).Call([&] {
        HTREEITEM item = Child(page->LocalItem(), 0);
        note = page->Record(item)->strNote;
        picture = Picture(item);
        ok = OkEnabled();
        log = Log();
        // The note, not the address, is the tip.
        CRect label;
        // TRUE asks for the rectangle of the label alone and not of the whole row. The mouse
        // message is placed two pixels inside it, so that the move hits the item and brings up its
        // tip.
        Tree().GetItemRect(item, &label, TRUE);
        Tree().SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(label.left + 2, label.top + 2));
        tip = ui::ShownInfoTip(Tree().GetSafeHwnd());
    });
    Run();

    EXPECT_EQ(note, L"Server invalid or not available");
    // The tip has to equal the note. For a server that can be reached it is the address instead,
    // as AddingNamesTheServerAndLeavesOneNewServerNodeLast shows.
    EXPECT_EQ(tip, note);
    EXPECT_EQ(picture, 4);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (LogRow{kError, L"Fake call failed."}));
}

TEST(ServerUri, IsCompletedOrRefusedWithTheFault) {
    struct Case {
        std::wstring typed;
        std::wstring completed;  // empty: refused
        std::wstring fault;      // the refusal's words
    };
    const std::vector<std::wstring> existing = {L"opc.tcp://plant:4840"};
    const Case cases[] = {
        {L"host", L"opc.tcp://host:4840", L""},
        {L"opc.tcp://h:48/p", L"opc.tcp://h:48/p", L""},
        {L"opc.tcp://h/p", L"opc.tcp://h:4840/p", L""},
        {L"OPC.TCP://h", L"opc.tcp://h:4840", L""},
        {L"Opc.Tcp://h:4841", L"opc.tcp://h:4841", L""},
        {L"[fe80::1]", L"opc.tcp://[fe80::1]:4840", L""},
        {L"opc.tcp://[fe80::1]:4841/x", L"opc.tcp://[fe80::1]:4841/x", L""},
        {L"opc.tcp://h:1", L"opc.tcp://h:1", L""},
        {L"opc.tcp://h:65535", L"opc.tcp://h:65535", L""},
        {L"", L"", L"Type the address of a server, for example opc.tcp://host:4840."},
        {L"opc.tcp://", L"", L"The address \"opc.tcp://\" names no host: type opc.tcp://host:port."},
        {L"OPC.TCP://", L"", L"The address \"OPC.TCP://\" names no host: type opc.tcp://host:port."},
        {L"opc.tcp:///p", L"", L"The address \"opc.tcp:///p\" names no host: type opc.tcp://host:port."},
        {L":48551", L"", L"The address \":48551\" names no host: type opc.tcp://host:port."},
        {L"http://host:1", L"", L"\"http://\" is another scheme: type opc.tcp://host:port."},
        {L"opc.https://h", L"", L"\"opc.https://\" is another scheme: type opc.tcp://host:port."},
        {L"opc.tcp://local host:48551", L"", L"The host name \"local host\" contains a blank."},
        {L"opc.tcp://h:0", L"", L"The port \"0\" is not a number from 1 to 65535."},
        {L"opc.tcp://h:65536", L"", L"The port \"65536\" is not a number from 1 to 65535."},
        {L"opc.tcp://h:", L"", L"The port \"\" is not a number from 1 to 65535."},
        {L"opc.tcp://h:48a", L"", L"The port \"48a\" is not a number from 1 to 65535."},
        {L"opc.tcp://[fe80::1", L"",
         L"The address \"opc.tcp://[fe80::1\" opens an IPv6 address with \"[\" but does not close it."},
        {L"OPC.TCP://PLANT", L"", L"opc.tcp://PLANT:4840 is already in the list."},
        {L"Plant:4840", L"", L"opc.tcp://Plant:4840 is already in the list."},
        // Compared as the server sees them.
        {L"opc.tcp://plant:4840/", L"", L"Already in the list as opc.tcp://plant:4840."},
        {L"plant/", L"", L"Already in the list as opc.tcp://plant:4840."},
        {L"plant:04840//", L"", L"Already in the list as opc.tcp://plant:4840."},
        {L"plant:4841/", L"opc.tcp://plant:4841/", L""},
        {L"plant/p", L"opc.tcp://plant:4840/p", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.typed));
        std::wstring uri = c.typed;
        // ServerUriFault works on the string it is given: with an empty fault the string has been
        // completed, and with a fault it is still exactly as typed, so the person can mend the
        // same text.
        EXPECT_EQ(COpcServerBrowser::ServerUriFault(uri, existing), c.fault);
        EXPECT_EQ(uri, c.completed.empty() ? c.typed : c.completed);
        // The first call may have completed the string, so it is set back to the typed text;
        // otherwise the second function would be tested on an address that is already complete.
        uri = c.typed;
        EXPECT_EQ(COpcServerBrowser::CompleteServerUri(uri, existing), !c.completed.empty());
    }
}

// Each case writes a name and a connection text into a record that already has values, then checks
// what was replaced and what was kept. Names are stored as UTF-8 and cut to 33 bytes. The cut
// falls between characters: 32 letters and an "ä" would need 34 bytes, so the "ä" is left out
// whole and 32 bytes remain.
TEST(ServerConnectionRecord, TakesTheNameAndTheConnectionTextsTokens) {
    struct Case {
        const char* name;
        std::wstring connectionName;
        std::wstring text;
        std::string storedName;
        std::wstring server, marker;
        std::vector<DWORD> numbers;
    };
    // 26 letters and 8 digits, one character more than is stored.
    const std::wstring thirtyFour = L"abcdefghijklmnopqrstuvwxyz01234567";
    const Case cases[] = {
        {"six tokens",
         L"Line 4",
         L"opc.tcp://h:1;UA;100;200;300;1",
         "Line 4",
         L"opc.tcp://h:1",
         L"UA",
         {100, 200, 300, 1}},
        {"cut to 33",
         thirtyFour,
         L"s;m;1;2;3;0",
         winapi::WideToUtf8(thirtyFour.substr(0, 33)),
         L"s",
         L"m",
         {1, 2, 3, 0}},
        {"no character cut in half",
         std::wstring(32, L'a') + L"\u00e4b",
         L"s;m",
         std::string(32, 'a'),
         L"s",
         L"m",
         {7, 8, 9, 10}},
        {"fewer than six keep the numbers", L"n", L"s;m;15", "n", L"s", L"m", {15, 8, 9, 10}},
        {"empty tokens are skipped, blanks kept", L"n", L";; s ;m;;1;2;3;4", "n", L" s ", L"m", {1, 2, 3, 4}},
        {"a word is no number", L"n", L"s;m;ten;2;-3;4", "n", L"s", L"m", {7, 2, 9, 4}},
        {"one token leaves the texts", L"n", L"only", "n", L"old server", L"old marker", {7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostConnectionRecord record{};
        // The old texts and the numbers 7 to 10 show which fields were left alone. With
        // "s;m;ten;2;-3;4" the result is 7, 2, 9, 4: "ten" and "-3" are no valid numbers and keep
        // the old value, but they still use up their place.
        ConnectionBinaryRecord data{SysAllocString(L"old server"), SysAllocString(L"old marker"), 7, 8, 9, 10};
        record.pBinary = &data;
        COpcServerBrowser page(&record, 0, 0);
        page.WriteConnectionRecord(c.connectionName, c.text);
        EXPECT_EQ(std::string(record.szName), c.storedName);
        // Even the longest name must leave the last byte of the field as the terminator.
        EXPECT_EQ(record.szName[kConnectionNameSize - 1], '\0');
        EXPECT_EQ(std::wstring(data.bstrServer), c.server);
        EXPECT_EQ(std::wstring(data.bstrMarker), c.marker);
        EXPECT_EQ((std::vector<DWORD>{data.dwCallTimeout, data.dwBrowseTimeout, data.dwConnectionTimeout,
                                      data.dwWriteWithoutIndex}),
                  c.numbers);
        // The record holds the strings at the end of each case, whether they are the old ones or
        // those written by the page, and the test frees them.
        SysFreeString(data.bstrServer);
        SysFreeString(data.bstrMarker);
    }
    // Without a text nothing changes.
    HostConnectionRecord record{};
    // An empty connection text stops the write as a whole: not even the new name is stored. That
    // differs from the case with one token, where the name is taken and only the server and marker
    // stay.
    std::strcpy(record.szName, "kept");
    ConnectionBinaryRecord data{nullptr, nullptr, 7, 8, 9, 10};
    record.pBinary = &data;
    COpcServerBrowser(&record, 0, 0).WriteConnectionRecord(L"new", L"");
    EXPECT_EQ(std::string(record.szName), "kept");
}

// Custom servers: a double click on the new-server node asks for the
// address; the server found there sits below it.
struct CustomServers : ServerBrowser {
    // The base SetUp makes the page and the sheet; the answers are added after it and before Run,
    // when the page first asks for them.
    void SetUp() override {
        ServerBrowser::SetUp();
        browser.servers[L""] = {S_OK, {}};  // no local servers
        // Press has a name but no address of its own, so the page must use the address it was
        // found at. Crane and Gate under yard have their own addresses, which differ from the one
        // typed.
        browser.servers[L"opc.tcp://plant:4840"] = {S_OK, VariantArray({ServerElement({L"Press"})})};
        browser.servers[L"opc.tcp://yard:4840"] = {S_OK,
                                                   VariantArray({ServerElement({L"Crane", L"opc.tcp://yard:4850"}),
                                                                 ServerElement({L"Gate", L"opc.tcp://yard:4851"})})};
        // Of the custom servers only Press has endpoints, so it is the one that can be selected
        // with OK enabled.
        Offer(L"opc.tcp://plant:4840", {Endpoint(L"Press", L"opc.tcp://plant:4840", kPolicyNone, 1, {0})});
    }
};
// Rows without local servers: root, local group, custom group, then the
// custom servers with their servers, the new-server node last.
constexpr int kRowFirstCustom = 3;

// A custom server's address that the tree's width cuts shows whole in its
// tip while the mouse rests on it; the picture shows the tip.
TEST_F(CustomServers, ACutAddressShowsWholeInItsTip) {
    const testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "server-browser");
    const std::string picture = screens.folder + "/server-browser-custom-server-tip.png";
    std::filesystem::remove(picture);
    const std::wstring address = L"opc.tcp://127.0.0.1:48010/ua/sampleserver/line4";
    browser.servers[address] = {S_OK, VariantArray({ServerElement({L"Sample"})})};
    AddServer(kRowFirstCustom, address);
    bool cut = false;
    std::wstring text, tip, tipShown;
    RECT shown{};
    user.Call([&] {
        HTREEITEM added = Child(page->CustomItem(), 0);
        text = Tree().GetItemText(added).str();
        CRect label, client;
        Tree().GetItemRect(added, &label, TRUE);
        Tree().GetClientRect(&client);
        // The precondition of the test: the label reaches past the right edge of the tree. If the
        // tree were wide enough, the tip would prove nothing about cut addresses.
        cut = label.right > client.right;
        Tree().SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(label.left + 2, label.top + 2));
        tip = ui::ShownInfoTip(Tree().GetSafeHwnd());
    });
    if (screens.probe) {
        // The picture is queued after the step that moved the mouse, since the tip has to be up
        // when it is taken. The probe then reports the tip's text and fills in the rectangle it
        // covers.
        user.Screenshot(L"server-browser-custom-server-tip").Call([&] {
            tipShown = screens.probe->TipShown(Tree().GetSafeHwnd(), shown);
        });
    }
    Run();

    EXPECT_EQ(text, address);
    EXPECT_TRUE(cut);
    EXPECT_EQ(tip, address);
    if (screens.probe) {
        EXPECT_EQ(tipShown, address);
        EXPECT_GT(shown.right - shown.left, 0);
        EXPECT_TRUE(std::filesystem::exists(picture));
    }
}

TEST_F(CustomServers, AddingNamesTheServerAndLeavesOneNewServerNodeLast) {
    std::vector<std::wstring> custom, below;
    std::wstring url, name, tip;
    int picture = 0;
    int kind = 0;
    AddServer(kRowFirstCustom, L"plant");
    user.Call([&] {
        custom = Children(page->CustomItem());
        HTREEITEM added = Child(page->CustomItem(), 0);
        below = Children(added);
        picture = Picture(added);
        kind = page->Record(added)->nKind;
        url = page->Record(Child(added, 0))->strUrl;
        EXPECT_EQ(page->NewServerItem(), Child(page->CustomItem(), 1));
    });
    // The same server again, in capitals: refused (the dialog stays open
    // until cancelled), nothing logged.
    AddServer(kRowFirstCustom + 2, L"OPC.TCP://PLANT:4840");
    // The refused address left the dialog open over the sheet; this Cancel closes the dialog, not
    // the sheet, and the steps after it can reach the tree again.
    user.Click(IDCANCEL);
    // Cancelled: nothing either.
    user.ChooseRow(IDC_BROWSER_TREE, kRowFirstCustom + 2)
        .DoubleClickAt(IDC_BROWSER_TREE, OnRow(kRowFirstCustom + 2))
        .Click(IDCANCEL);
    std::vector<std::wstring> after;
    std::vector<LogRow> log;
    user.Call([&] {
        after = Children(page->CustomItem());
        // Takes out the rows of the start and of the successful discoveries, so what is left are
        // the rows that adding a server brings.
        log = LogWithout({L"Browsing local servers initiated.", L"Successfully created Connection parameter.",
                          L"Discovery of Ua Servers Succeeded.", L"Browsing server succeeded - No Server(s) found."});
        // Resting on the server found there shows its address.
        CRect row;
        // The inner Child gives the custom server and the outer one the first server below it,
        // Press.
        Tree().GetItemRect(Child(Child(page->CustomItem(), 0), 0), &row, TRUE);
        Tree().SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(row.left + 2, row.top + 2));
        tip = ui::ShownInfoTip(Tree().GetSafeHwnd());
    });
    Run();

    EXPECT_EQ(custom, (std::vector<std::wstring>{L"opc.tcp://plant:4840", L"<Double-click to add a server>"}));
    EXPECT_EQ(below, (std::vector<std::wstring>{L"Press"}));
    EXPECT_EQ(picture, 5);
    EXPECT_EQ(kind, COpcServerBrowser::kCustom);
    // A server with only a name is reached at the address it was found at.
    EXPECT_EQ(url, L"opc.tcp://plant:4840");
    EXPECT_EQ(after, custom);
    // One set of rows although the address was entered twice and the dialog cancelled once: only
    // the successful addition may write to the log.
    EXPECT_EQ(log, (std::vector<LogRow>{
                       {kInfo, L"opc.tcp://plant:4840 has been added."},
                       {kError, L"Server did not provide discovery url, using input as fallback."},
                   }));
    EXPECT_EQ(tip, L"opc.tcp://plant:4840");
}

// Each refused address keeps the dialog open with a balloon that says why;
// the person can mend it or cancel, and nothing is added or logged.
struct RefusedAddress {
    // Used as the test's name, so it needs to be unique and without blanks. The test also compares
    // it to pick the one case that takes a picture.
    const char* name;
    std::wstring typed;
    std::wstring title;
    std::wstring text;
};

struct CustomServerRefusal : CustomServers, ::testing::WithParamInterface<RefusedAddress> {};

TEST_P(CustomServerRefusal, KeepsTheDialogOpenAndSaysWhy) {
    const RefusedAddress& refused = GetParam();
    AddServer(kRowFirstCustom, L"plant");
    // The server plant and its child Press have been added above the new-server node by then: 3 +
    // 2 gives row 5.
    const int newServerRow = kRowFirstCustom + 2;
    ui::EditBalloon balloon;
    std::wstring stillTyped;
    size_t logRows = 0;
    // Read in a step of its own, after plant was added and before the refused address, so the
    // comparison at the end covers the refusal alone.
    user.Call([&] { logRows = Log().size(); });
    user.ChooseRow(IDC_BROWSER_TREE, newServerRow)
        .DoubleClickAt(IDC_BROWSER_TREE, OnRow(newServerRow))
        .Call([] {
            // The dialog opens with the scheme; the person types over it.
            CWnd::GetFocus()->SetWindowText(L"");
        })
        .Type(IDC_CUSTOM_SERVER_URI, refused.typed)
        .Click(IDOK)
        .Call([&] {
            // The dialog is open inside another step of the sheet, and the test has no pointer to
            // it; the focus leads to its edit. The control's id proves that it is this edit and
            // not one of the sheet's.
            CWnd* edit = CWnd::GetFocus();
            // A failed ASSERT inside the lambda leaves only the lambda; the steps after it are
            // still played.
            ASSERT_TRUE(edit);
            ASSERT_EQ(edit->GetDlgCtrlID(), static_cast<int>(IDC_CUSTOM_SERVER_URI)) << "the dialog stays open";
            balloon = ui::GetEditBalloon(edit->GetSafeHwnd());
            CString text;
            edit->GetWindowText(text);
            stillTyped = text.str();
        });
    // The picture of a duplicate's refusal, where the front end is built.
    const bool picture = std::string(refused.name) == "DuplicateWithAClosingSlash";
    testsupport::UiScreens screens;
    SIZE dialogSize{};
    if (picture) {
        screens = testsupport::AttachQtScreens(user, "server-browser");
        std::filesystem::remove(screens.folder + "/server-browser-custom-server-duplicate.png");
        user.Call([&] { dialogSize = testsupport::WindowSize(CWnd::GetFocus()->GetParent()->GetSafeHwnd()); })
            .Screenshot(L"server-browser-custom-server-duplicate");
    }
    // Has to come after the balloon, the text and the picture were taken, as it closes the dialog
    // they belong to.
    user.Click(IDCANCEL);
    std::vector<std::wstring> custom;
    std::vector<LogRow> log;
    user.Call([&] {
        custom = Children(page->CustomItem());
        log = Log();
    });
    Run();

    EXPECT_TRUE(balloon.shown);
    EXPECT_EQ(balloon.title, refused.title);
    EXPECT_EQ(balloon.text, refused.text);
    // The title tells the two kinds apart: an empty address gets "Server Uri" with the information
    // icon, while each of the other cases is titled "Error" with the error icon.
    EXPECT_EQ(balloon.icon, refused.title == L"Error" ? TTI_ERROR : TTI_INFO);
    EXPECT_EQ(stillTyped, refused.typed) << "the text stays to be mended";
    EXPECT_EQ(custom, (std::vector<std::wstring>{L"opc.tcp://plant:4840", L"<Double-click to add a server>"}));
    EXPECT_EQ(log.size(), logRows);
    if (picture && screens.probe) {
        EXPECT_TRUE(testsupport::PngOfSize(*screens.probe,
                                           screens.folder + "/server-browser-custom-server-duplicate.png", dialogSize));
    }
}

// Each entry pairs a typed text with the exact balloon it must bring. The texts are those
// ServerUriFault returns in the test ServerUri; here they are checked on their way through the
// dialog.
INSTANTIATE_TEST_SUITE_P(
    Addresses, CustomServerRefusal,
    ::testing::Values(
        RefusedAddress{"Empty", L"", L"Server Uri", L"Type the address of a server, for example opc.tcp://host:4840."},
        RefusedAddress{"BareScheme", L"opc.tcp://", L"Error",
                       L"The address \"opc.tcp://\" names no host: type opc.tcp://host:port."},
        RefusedAddress{"PortWithoutHost", L":48551", L"Error",
                       L"The address \":48551\" names no host: type opc.tcp://host:port."},
        RefusedAddress{"AnotherScheme", L"http://host:1", L"Error",
                       L"\"http://\" is another scheme: type opc.tcp://host:port."},
        RefusedAddress{"BlankInTheHost", L"opc.tcp://local host:48551", L"Error",
                       L"The host name \"local host\" contains a blank."},
        RefusedAddress{"PortZero", L"opc.tcp://h:0", L"Error", L"The port \"0\" is not a number from 1 to 65535."},
        RefusedAddress{"PortTooHigh", L"opc.tcp://h:70000", L"Error",
                       L"The port \"70000\" is not a number from 1 to 65535."},
        RefusedAddress{"Duplicate", L"OPC.TCP://PLANT:4840", L"Error", L"opc.tcp://PLANT:4840 is already in the list."},
        RefusedAddress{"DuplicateWithAClosingSlash", L"opc.tcp://plant:4840/", L"Error",
                       L"Already in the list as opc.tcp://plant:4840."}),
    [](const ::testing::TestParamInfo<RefusedAddress>& info) { return std::string(info.param.name); });

TEST_F(CustomServers, SelectingAnythingButAServerClearsTheDetailsAndDisablesOk) {
    // Press is a server with endpoints; then each other kind of node.
    AddServer(kRowFirstCustom, L"plant");
    const int press = kRowFirstCustom + 1;
    // In order: the root, the local group, the custom group, the custom server itself and the
    // new-server node. Row 4, Press, is left out because it is the server the others are compared
    // with.
    const int rows[] = {0, 1, 2, kRowFirstCustom, kRowFirstCustom + 2};
    std::vector<std::pair<bool, bool>> seen;  // details empty, OK enabled
    bool okOnPress = false;
    for (int row : rows) {
        // Goes back to Press before each row, so the details are filled and OK is enabled each
        // time, and every node has to clear them by itself.
        user.ChooseRow(IDC_BROWSER_TREE, press).Call([&] { okOnPress = OkEnabled(); });
        user.ChooseRow(IDC_BROWSER_TREE, row).Call([&] { seen.emplace_back(DetailsEmpty(), OkEnabled()); });
    }
    Run();

    EXPECT_TRUE(okOnPress);
    // The loop below walks over seen, so missing entries would go unnoticed without this check.
    ASSERT_EQ(seen.size(), std::size(rows));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_TRUE(seen[i].first);
        EXPECT_FALSE(seen[i].second);
    }
}

TEST_F(CustomServers, TheContextMenuFitsTheNodeAndItsCommandsWork) {
    struct Menu {
        std::vector<std::wstring> texts;
        std::vector<bool> enabled;
        std::vector<bool> pictures;
        bool operator==(const Menu&) const = default;
    };
    // A person chooses from the menus here: the front end sees each one.
    RecordingFrontEnd person;
    std::vector<Menu> menus;
    // Queues three steps: set the choice, right-click, and copy what was recorded. The items are
    // cleared first, so a node that opens no menu gives an empty entry and not the menu of the
    // node before. The choice is captured by value because the step is played later.
    auto rightClick = [&](int row, UINT choice) {
        user.Call([&, choice] {
                person.menuItems.clear();
                person.choice = choice;
            })
            .RightClickAt(IDC_BROWSER_TREE, OnRow(row))
            .Call([&] {
                Menu menu;
                for (const ui::MenuItemInfo& item : person.menuItems) {
                    menu.texts.push_back(item.text);
                    menu.enabled.push_back(!(item.flags & (MF_GRAYED | MF_DISABLED)));
                    menu.pictures.push_back(item.uncheckedBitmap != nullptr);
                }
                menus.push_back(menu);
            });
    };
    // The rows are then 3 for yard, 4 for Crane, 5 for Gate and 6 for the new-server node; the
    // calls below count from there.
    AddServer(kRowFirstCustom, L"yard");
    rightClick(1, ID_SERVER_BROWSE);                  // the local group
    rightClick(kRowFirstCustom, ID_SERVER_REBROWSE);  // a custom server
    std::vector<std::wstring> afterRebrowse;
    // Copied right after the rebrowse, because the later menu choices add calls of their own to
    // the same list.
    user.Call([&] { afterRebrowse = browser.calls; });
    rightClick(kRowFirstCustom, 0);                            // locked by the good rebrowse
    rightClick(kRowFirstCustom + 1, ID_SERVER_REBROWSE_ONLY);  // a discovered server
    rightClick(0, 0);                                          // the root
    rightClick(kRowFirstCustom + 3, 0);                        // the new-server node
    Run();

    // The expected entry for the root and the new-server node, where no popup opens and so nothing
    // is recorded.
    const Menu none;
    const std::vector<Menu> expected = {
        {{L"Browse"}, {true}, {true}},
        {{L"Rebrowse", L"Remove", L"Rename"}, {true, true, true}, {true, true, true}},
        {{L"Rebrowse", L"Remove", L"Rename"}, {false, false, false}, {true, true, true}},
        {{L"Rebrowse"}, {true}, {true}},
        none,
        none,
    };
    ASSERT_EQ(menus.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menus[i].texts, expected[i].texts);
        EXPECT_EQ(menus[i].enabled, expected[i].enabled);
        EXPECT_EQ(menus[i].pictures, expected[i].pictures);
    }
    // The rebrowse discovered again and read both servers' endpoints.
    ASSERT_GE(afterRebrowse.size(), 3u);
    // Only the last three calls are compared, since adding yard had already made calls before the
    // rebrowse. The size check above keeps the subtraction inside the list.
    const std::vector<std::wstring> tail(afterRebrowse.end() - 3, afterRebrowse.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{L"GetOPCServer(opc.tcp://yard:4840)",
                                               L"GetOPCServerEndPoints(opc.tcp://yard:4850)",
                                               L"GetOPCServerEndPoints(opc.tcp://yard:4851)"}));
    // The discovered server's own rebrowse read its endpoints once more.
    EXPECT_EQ(browser.calls.back(), L"GetOPCServerEndPoints(opc.tcp://yard:4850)");
}

TEST_F(CustomServers, RemoveTakesTheChildrenAndRenameBrowsesTheNewAddress) {
    std::vector<std::wstring> afterRename, afterRemove;
    std::vector<LogRow> log;
    AddServer(kRowFirstCustom, L"yard");
    // Rename to plant: its one server replaces Crane and Gate.
    user.RightClickAt(IDC_BROWSER_TREE, OnRow(kRowFirstCustom))
        .ChooseCommand(ID_SERVER_RENAME)
        .Type(IDC_CUSTOM_SERVER_URI, L"  opc.tcp://plant  ")
        .Click(IDOK)
        .Call([&] {
            afterRename = Children(page->CustomItem());
            // The name of the first server below the renamed node is appended to the list, so one
            // comparison covers both levels: two nodes in the custom group, then Press. The
            // address was typed with blanks around it and without a port, and has to arrive
            // trimmed and completed.
            afterRename.push_back(Children(Child(page->CustomItem(), 0)).at(0));
        });
    // The renamed server keeps its place in the tree, so the same row is used again. Removing it
    // takes Press along, and only the new-server node stays in the group.
    user.RightClickAt(IDC_BROWSER_TREE, OnRow(kRowFirstCustom)).ChooseCommand(ID_SERVER_REMOVE).Call([&] {
        afterRemove = Children(page->CustomItem());
        log = Log();
    });
    Run();

    EXPECT_EQ(afterRename,
              (std::vector<std::wstring>{L"opc.tcp://plant:4840", L"<Double-click to add a server>", L"Press"}));
    EXPECT_EQ(afterRemove, (std::vector<std::wstring>{L"<Double-click to add a server>"}));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 1], (LogRow{kInfo, L"opc.tcp://plant:4840 has been removed."}));
    // Searched for in the whole log, because browsing the new address and the removal write
    // further rows after it.
    const bool renamed =
        std::find(log.begin(), log.end(),
                  LogRow{kInfo, L"\"opc.tcp://yard:4840\" has been renamed to \"opc.tcp://plant:4840\""}) != log.end();
    EXPECT_TRUE(renamed);
}

TEST_F(ServerBrowser, TheCertificateButtonOpensTheFolderOrLogsTheFailure) {
    const std::string folder = languages.root.File("pki");
    std::filesystem::create_directories(folder);
    // The folder exists and lies in the test's temporary root, so this first answer is the good
    // one.
    browser.certificatePath = {S_OK, _variant_t(winapi::Utf8ToWide(folder).c_str())};
    std::vector<std::wstring> opened;
    std::vector<LogRow> logs;
    user.Click(IDC_SHEET_CERTIFICATES).Call([&] { opened = ui::OpenedFolders(); });
    // Four ways to have no usable folder: the call fails, the path is empty, the answer is a
    // number and not a string, and the folder does not exist. All of them must end in the same
    // error row.
    const FakeAnswer failures[] = {{E_FAIL, {}},
                                   {S_OK, _variant_t(L"")},
                                   {S_OK, _variant_t(static_cast<LONG>(5))},
                                   {S_OK, _variant_t(L"/no/such/folder")}};
    for (const FakeAnswer& failure : failures) {
        // The answer is changed in a step just before its click; set directly in the loop, only
        // the last one would be in place when Run plays the clicks.
        user.Call([&, failure] { browser.certificatePath = failure; }).Click(IDC_SHEET_CERTIFICATES).Call([&] {
            logs.push_back(Log().back());
        });
    }
    Run();

    EXPECT_EQ(opened, (std::vector<std::wstring>{winapi::Utf8ToWide(folder)}));
    for (const LogRow& row : logs)
        EXPECT_EQ(row, (LogRow{kError, L"Error in opening the certificate path"}));
    EXPECT_EQ(logs.size(), std::size(failures));
}

TEST_F(ServerBrowser, SettingsReachTheConnectionParameter) {
    // Clicking the defaults on the settings page sends four values through the callback made in
    // SetUp to the browser page, which passes each to the connection parameter. The visibility
    // checks show that the two extra buttons of the sheet each belong to one tab.
    user.ChooseTab(1).ExpectVisible(IDC_SHEET_CERTIFICATES, false).Click(IDC_SHEET_DEFAULTS);
    user.ChooseTab(0).ExpectVisible(IDC_SHEET_CERTIFICATES, true).ExpectVisible(IDC_SHEET_DEFAULTS, false);
    Run();

    EXPECT_EQ(browser.param->calls,
              (std::vector<std::wstring>{L"SetConnectionSetings(0, 10000)", L"SetConnectionSetings(1, 30000)",
                                         L"SetConnectionSetings(2, 10000)", L"SetConnectionSetings(3, 0)"}));
    // The parameter has to be created before a setting can be passed to it, and it is created
    // under the connection's name from the host record.
    EXPECT_EQ(browser.calls.front(), L"CreateConnectionParam(Line 4)");
}

}  // namespace

namespace {

TEST_F(ServerBrowserTwoServers, LanguageChangeRelabelsAndKeepsTheChoiceAndHelpShowsTopicFour) {
    // Tells the host layer where its libraries are, so that the Help button can reach the help
    // call whose log is read at the end.
    EXPECT_TRUE(host::SetInstallationFolder(PEXOL_HOST_FOLDER));
    const std::string helpLog = languages.root.File("host/pexol50.log");
    std::wstring label, policy, mode;
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).ChooseRow(IDC_BROWSER_POLICY, 1).ChooseRow(IDC_BROWSER_MODE, 1);
    user.Call([&] {
        // Changing the language alone does not touch the page; OnLanguageChanged makes it load its
        // texts again. English is set back in the same step, because the language is shared by
        // everything that runs after it.
        ASSERT_TRUE(Languages().SetLanguage(1031));
        page->OnLanguageChanged(1031);
        CString text;
        Item(IDC_BROWSER_POLICY_LABEL)->GetWindowText(text);
        label = text.str();
        policy = Selected(IDC_BROWSER_POLICY);
        mode = Selected(IDC_BROWSER_MODE);
        ASSERT_TRUE(Languages().SetLanguage(1033));
    });
    user.Click(IDHELP);
    Run();

    EXPECT_EQ(label, L"Sicherheitsrichtlinie:");
    // The policy's name is the same in both languages, but the mode's text is translated. The list
    // was therefore filled again, and the selected entry was still found in it.
    EXPECT_EQ(policy, L"Basic256Sha256");
    EXPECT_EQ(mode, L"Signieren und verschlüsseln");
    std::ifstream in(helpLog);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Looks for the end of a logged line, with the numbers passed to the help call; the last of
    // them, 4, is the topic.
    EXPECT_NE(logged.find(" 0 0 1 4\n"), std::string::npos) << logged;
}

}  // namespace

namespace {

// The log list at the sheet's size shows three whole rows between its
// header and the horizontal scroll bar its columns bring. With the Qt front
// end the picture shows the rows.
TEST_F(ServerBrowserTwoServers, TheLogShowsThreeWholeRowsUnderItsScrollBar) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "server-browser");
    const std::string picture = screens.folder + "/server-browser-log-rows.png";
    if (screens.probe)
        std::filesystem::remove(picture);
    LogRoom room;
    size_t rows = 0;
    SIZE sheetSize{};
    // The rows, the room and the sheet's size are read while the sheet is open; after Run its
    // windows are gone.
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).Call([&] {
        room = LogRoomOf(Item(IDC_BROWSER_LOG));
        sheetSize = testsupport::WindowSize(sheet.GetSafeHwnd());
        rows = Log().size();
    });
    if (screens.probe)
        user.Screenshot(L"server-browser-log-rows");
    Run();

    // With three rows or fewer the log could show everything, and the picture would not have three
    // filled rows to prove.
    ASSERT_GT(rows, 3u);
    ASSERT_TRUE(room.scrollBar) << "the scroll bar the room is left for";
    EXPECT_GE(room.wholeRows, 3);
    if (screens.probe) {
        EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, picture, sheetSize));
    }
}

// Pictures through the Qt front end: the balloon of a server already
// connected, the dialog for a custom server, the tree's menu on one.
TEST_F(ServerBrowserTwoServers, Screenshots) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "server-browser");
    PEXOL_SKIP_WITHOUT_QT(screens);
    const char* names[] = {"server-browser-already-available", "server-browser-custom-server-dialog",
                           "server-browser-custom-server-menu", "server-browser-custom-server-refused",
                           "server-browser-highest-preselected"};
    // Removed before the run, so that each file found later was written by this test.
    for (const char* name : names)
        std::filesystem::remove(screens.folder + "/" + name + ".png");
    browser.servers[L"opc.tcp://yard:4840"] = {S_OK, VariantArray({ServerElement({L"Crane", L"opc.tcp://yard:4850"})})};
    SIZE sheetSize{}, dialogSize{};
    // Queued as a step because the sheet has no window, and so no size, before DoModal has opened
    // it.
    user.Call([&] { sheetSize = testsupport::WindowSize(sheet.GetSafeHwnd()); });
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvA).Screenshot(L"server-browser-highest-preselected");
    user.ChooseRow(IDC_BROWSER_TREE, kRowNew)
        .DoubleClickAt(IDC_BROWSER_TREE, OnRow(kRowNew))
        .Type(IDC_CUSTOM_SERVER_URI, L"http://host:1")
        .Click(IDOK)
        .Screenshot(L"server-browser-custom-server-refused")
        .Click(IDCANCEL);
    user.ChooseRow(IDC_BROWSER_TREE, kRowNew)
        .DoubleClickAt(IDC_BROWSER_TREE, OnRow(kRowNew))
        .Type(IDC_CUSTOM_SERVER_URI, L"opc.tcp://yard")
        .Call([&] { dialogSize = testsupport::WindowSize(CWnd::GetFocus()->GetParent()->GetSafeHwnd()); })
        .Screenshot(L"server-browser-custom-server-dialog")
        .Click(IDOK);
    // Yard was added just before and now stands in the first row below the custom group. The
    // picture is taken while the menu is open; the command chosen afterwards closes it.
    user.RightClickAt(IDC_BROWSER_TREE, OnRow(kRowCustom + 1))
        .Screenshot(L"server-browser-custom-server-menu")
        .ChooseCommand(ID_SERVER_REBROWSE);
    // The front end draws a balloon only on a window it showed before.
    user.ChooseRow(IDC_BROWSER_TREE, kRowSrvB).Screenshot(L"server-browser-already-available");
    Run();

    // Checked first, so a picture that was not taken is reported as such and not as a missing
    // file. The indexes into names below follow that array and not the order in which the pictures
    // were taken.
    ASSERT_EQ(user.Screenshots().size(), 5u);
    ui::qt::PngImage balloon, dialog, menu, refused;
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/" + names[1] + ".png", dialogSize, &dialog));
    // The refusal's balloon lies over the dialog.
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/" + names[3] + ".png", dialogSize, &refused));
    // Same dialog and same size, so only the contents can differ. Equal pixels would mean that the
    // balloon was not drawn.
    EXPECT_NE(refused.pixels, dialog.pixels);
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/" + names[4] + ".png", sheetSize));
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/" + names[2] + ".png", sheetSize, &menu));
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, screens.folder + "/" + names[0] + ".png", sheetSize, &balloon));
    // Both pictures have the sheet's size as well; a difference shows that the two states were not
    // captured as one and the same image.
    EXPECT_NE(menu.pixels, balloon.pixels);
}

}  // namespace
