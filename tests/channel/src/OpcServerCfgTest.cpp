// The connection configuration page in a plain sheet with the settings
// page, driven by the scripted user against a stand-in browser object that
// answers from tables: what an existing connection's record shows, when OK
// is allowed, and what OK writes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "channel/src/dialogs/ChannelResources.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerCfg.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/host/HostLibraries.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Menu.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/ConnectionSheet.h"
#include "tests/channel/src/FakeBrowser.h"
#include "tests/channel/src/LogPage.h"
#include "tests/support/UiScreens.h"

namespace {

using namespace channeltest;

// The address appears both in what the browser object reads from the record and as the key under
// which Offer stores endpoints, so the two must stay identical for the page to find what a test
// offers.
const std::wstring kServer = L"opc.tcp://srv:4840";
const std::wstring kPolicyPrefix = L"http://opcfoundation.org/UA/SecurityPolicy#";
// The record's parts joined with "; ": the server text, the marker, then the four numbers. The
// marker brings a leading blank of its own, which is why two blanks stand before <UA2>.
const std::wstring kStoredText = L"opc.tcp://srv:4840,1,1,0;  <UA2>; 15000; 40000; 20000; 1";
// The rows in list order, as the page shows them when no endpoints were offered. Tests choose by
// row number, so row 1 is Basic128Rsa15, row 2 is Basic256 and row 3 is Basic256Sha256; reordering
// this list means changing those numbers too.
const std::vector<std::wstring> kDefaultPolicies = {L"None", L"Basic128Rsa15", L"Basic256", L"Basic256Sha256",
                                                    L"Highest available"};
// The settings page's list: a point in the value column of a row.
CPoint SettingValue(int row) { return CPoint(300, 20 + row * 16 + 8); }

// A test first fills the browser's tables with Store and Offer, then queues steps on the scripted
// user, and only then calls Run, which opens the sheet and plays the steps. Lambdas given to Call
// therefore run inside Run, and what they note down is checked after it returns. The helpers that
// read controls belong in such lambdas, because the windows exist only while the sheet is open.
struct ServerConfig : ::testing::Test {
    ShippedLanguages languages;
    ui::ScriptedUser user;
    FakeBrowser browser;
    HostConnectionRecord connection{};
    ConnectionBinaryRecord binary{};
    // Destruction runs in reverse order of declaration: the sheet, which was given both pages,
    // goes first, then the page, which was given the settings page, then the settings page. Keep
    // this order when adding members.
    COpcServerCfgSettings settings;
    std::unique_ptr<COpcServerCfg> page;
    ConnectionSheet sheet;

    // Stores one connection twice, as the binary record the page is given and as the values the
    // browser object answers with. The page is made last, when the record it points to is
    // complete.
    void SetUp() override {
        RegisterLogPage();
        std::strcpy(connection.szName, "Plant");
        // The connection record only points to the binary one, so a test sees what OK wrote by
        // looking at the fixture's own members.
        connection.pBinary = &binary;
        binary.bstrServer = SysAllocString(L"opc.tcp://srv:4840,1,1,0");
        binary.bstrMarker = SysAllocString(L" <UA2>");
        binary.dwCallTimeout = 15000;
        binary.dwBrowseTimeout = 40000;
        binary.dwConnectionTimeout = 20000;
        binary.dwWriteWithoutIndex = 1;
        // What the browser object reads from that text.
        browser.param->stored.url = kServer;
        browser.param->stored.policyUri = kPolicyPrefix + L"None";
        // The modes are the numbers of the OPC UA message security mode: 1 is None, 2 Sign, 3
        // SignAndEncrypt.
        browser.param->stored.mode = 1;
        // The same four values as in the binary record, as texts and in the same order: call,
        // browse and connection timeout, then write without index. The position is also the row on
        // the settings page and the first argument of SetConnectionSetings.
        browser.param->stored.settings = {L"15000", L"40000", L"20000", L"1"};
        page = std::make_unique<COpcServerCfg>(&connection, 0, 0, &settings);
        // The two pages are joined only by these callbacks: a value taken on the settings page
        // reaches the connection page here, and the next callback reports one that is still being
        // typed. Without them OK would not follow changes made on the other tab.
        settings.SetChangeCallback([this](OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
            page->OnSettingChanged(setting, text);
        });
        settings.SetPendingCallback([this](bool pending) { page->OnSettingPending(pending); });
        // Must be set before DoModal builds the sheet. The first flag removes the Apply button,
        // the second asks for the Help button, which the help test clicks.
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_HASHELP;
        sheet.AddPage(page.get());
        sheet.AddPage(&settings);
        // The list of opened folders lives outside the fixture, so folders opened by an earlier
        // test would otherwise count in this one.
        ui::ClearOpenedFolders();
    }
    // Frees the strings the record holds at the end. After OK these can be strings the page put
    // there, so the page has to store BSTRs too and must not leave a freed one behind.
    void TearDown() override {
        SysFreeString(binary.bstrServer);
        SysFreeString(binary.bstrMarker);
    }
    // Changes only what the browser object reads from the record, not the record's text. That is
    // why tests that store another policy still expect kStoredText in SetConnectionParam. A mode
    // of 0 or a set highest flag stands for the highest security, whatever the policy says.
    void Store(const std::wstring& policy, LONG mode, bool highest = false) {
        browser.param->stored.policyUri = kPolicyPrefix + policy;
        browser.param->stored.mode = mode;
        browser.param->stored.highest = highest;
    }
    // Replaces the whole answer for the server, so one call has to list every endpoint. A test
    // that does not call this gets the page of an unreachable server.
    void Offer(const std::vector<_variant_t>& endpoints) {
        browser.endpoints[kServer] = {S_OK, VariantArray(endpoints)};
    }
    // Opens the sheet, plays the queued steps and returns the button that closed it. By default a
    // click on Cancel is added as the last step, since the modal loop needs something to end it;
    // tests that click OK themselves pass false.
    INT_PTR Run(bool cancel = true) {
        page->SetBrowser(&browser);
        if (cancel)
            user.Click(IDCANCEL);
        ui::ScriptedUser::Scope scope(user);
        const INT_PTR result = sheet.DoModal();
        // A step that could not be done or an Expect step that did not hold ends up in Failures,
        // not in the return value. The message after << is evaluated only when the check fails, so
        // front() is not called on an empty list.
        EXPECT_TRUE(user.Failures().empty()) << winapi::WideToUtf8(user.Failures().front());
        return result;
    }
    CWnd* Item(UINT id) { return page->GetDlgItem(static_cast<int>(id)); }
    // OK belongs to the sheet, not to the page, so it is looked up there.
    bool OkEnabled() { return sheet.GetDlgItem(IDOK)->IsWindowEnabled(); }
    std::vector<std::wstring> Rows(UINT combo) { return ComboRows(Item(combo)); }
    std::wstring Selected(UINT combo) { return ComboSelection(Item(combo)); }
    // The number attached to the selected row, not the row's position: None is row 0 but carries
    // 1. Without a selection the result is -1, tested first because there is no row to ask for its
    // data.
    int SelectedData(UINT combo) {
        auto* box = static_cast<CComboBox*>(Item(combo));
        return box->GetCurSel() < 0 ? -1 : static_cast<int>(box->GetItemData(box->GetCurSel()));
    }
    std::wstring Text(UINT id) {
        CString text;
        Item(id)->GetWindowText(text);
        return text.str();
    }
    std::vector<LogRow> Log() { return LogRows(Item(IDC_CONFIG_LOG)); }
    bool Logged(const LogRow& row) {
        const std::vector<LogRow> rows = Log();
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    }
    // Reads column 1, the values. A property sheet creates a page's window when the page is first
    // shown, so the settings tab has to be chosen before this is called.
    std::vector<std::wstring> SettingValues() {
        auto* list = static_cast<CListCtrl*>(settings.GetDlgItem(IDC_SETTINGS_LIST));
        std::vector<std::wstring> values;
        for (int row = 0; row < list->GetItemCount(); ++row)
            values.push_back(list->GetItemText(row, 1).str());
        return values;
    }
    // Types a new value into a setting on the settings page.
    void ChangeSetting(int row, const std::wstring& text) {
        // The click opens the edit over the value, and Return takes the typed text. Row 1, for
        // example, is clicked at height 20 + 16 + 8 = 44. The last step returns to the first tab,
        // because the steps that follow use the connection page's controls.
        user.ChooseTab(1)
            .ClickAt(IDC_SETTINGS_LIST, SettingValue(row))
            .Type(IDC_SETTINGS_EDIT, text)
            .Key(VK_RETURN)
            .ChooseTab(0);
    }
};

// ---- What an unreachable server's record shows -----------------------------------------

struct StoredChoice {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ within one instantiation.
    std::string name;
    std::wstring policy;
    LONG mode;
    bool highest;
    // The expected numbers are the data of the selected rows, as SelectedData returns them; 9 is
    // the policy row "Highest available" and 4 the mode shown with it.
    int shownPolicy;
    int shownMode;
};

struct UnreachableServer : ServerConfig, ::testing::WithParamInterface<StoredChoice> {};

// Nothing is offered here, so the policies must be the built-in list. The test also checks that
// the rest of the record reaches both pages and that a freshly opened page does not allow OK.
TEST_P(UnreachableServer, ShowsTheBuiltInChoicesWithTheStoredOneSelected) {
    const StoredChoice& stored = GetParam();
    Store(stored.policy, stored.mode, stored.highest);
    std::vector<std::wstring> policies, values;
    // The starting values are ones the checks below reject, so a Call that did not run cannot pass
    // unnoticed.
    int policy = 0, mode = 0;
    bool ok = true;
    std::wstring name, server;
    user.Call([&] {
        policies = Rows(IDC_CONFIG_POLICY);
        policy = SelectedData(IDC_CONFIG_POLICY);
        mode = SelectedData(IDC_CONFIG_MODE);
        ok = OkEnabled();
        name = Text(IDC_CONFIG_NAME);
        server = Text(IDC_CONFIG_URI);
    });
    // No user is stored, which the page shows as the anonymous login. The name of an existing
    // connection cannot be edited.
    user.ExpectEnabled(IDC_CONFIG_NAME, false).ExpectChecked(IDC_CONFIG_ANONYMOUS, BST_CHECKED);
    user.ChooseTab(1).Call([&] { values = SettingValues(); });
    EXPECT_EQ(Run(), IDCANCEL);

    EXPECT_EQ(policies, kDefaultPolicies);
    EXPECT_EQ(policy, stored.shownPolicy);
    EXPECT_EQ(mode, stored.shownMode);
    EXPECT_FALSE(ok);
    EXPECT_EQ(name, L"Plant");
    EXPECT_EQ(server, kServer);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ((std::vector<std::wstring>(values.begin(), values.begin() + 3)),
              (std::vector<std::wstring>{L"15000", L"40000", L"20000"}));
    // The fourth setting is a yes/no value: stored as 1, shown as a word.
    EXPECT_EQ(values[3], L"True");
    // The page first has a parameter object made for the connection's name and then hands that
    // object the record's text, before it asks for anything else.
    EXPECT_EQ(browser.calls.at(0), L"CreateConnectionParam(Plant)");
    EXPECT_EQ(browser.param->calls.at(0), L"SetConnectionParam(" + kStoredText + L")");
}

// The first three rows are found among the built-in choices, such as Basic256 with mode 3, which
// selects policy 6 and mode 3. The other three end at 9 and 4 for different reasons: an unknown
// policy, the flag overriding a known policy, and mode 0.
INSTANTIATE_TEST_SUITE_P(Stored, UnreachableServer,
                         ::testing::Values(StoredChoice{"None", L"None", 1, false, 1, 1},
                                           StoredChoice{"Basic256", L"Basic256", 3, false, 6, 3},
                                           StoredChoice{"Basic128Rsa15", L"Basic128Rsa15", 2, false, 3, 2},
                                           // Not among the built-in choices: the highest
                                           // security, never the first row (None).
                                           StoredChoice{"UnknownPolicy", L"Aes256_Sha256_RsaPss", 3, false, 9, 4},
                                           StoredChoice{"HighestFlag", L"Basic256Sha256", 3, true, 9, 4},
                                           StoredChoice{"ModeZero", L"Basic256Sha256", 0, false, 9, 4}),
                         [](const auto& info) { return info.param.name; });

// ---- When OK is allowed and what it writes -------------------------------------------------

// The log list's context menu is the log's own: its Copy puts the selected
// row on the clipboard.
TEST_F(ServerConfig, TheLogListsContextMenuIsTheLogsOwn) {
    std::wstring selected;
    // The copy command works on the selected row, so one is selected first and its text kept for
    // the comparison.
    user.Call([&] { selected = SelectNewestLogRow(Item(IDC_CONFIG_LOG)); });
    user.ContextMenu(IDC_CONFIG_LOG).ChooseCommand(ID_LOG_COPY);
    Run();

    // An empty text would be found in any clipboard content, so the check below would prove
    // nothing without this one.
    ASSERT_FALSE(selected.empty()) << ::testing::PrintToString(Log());
    EXPECT_EQ(ui::LastPopup().chosen, ID_LOG_COPY);
    const std::string text = ClipboardText();
    EXPECT_NE(text.find(winapi::WideToUtf8(selected)), std::string::npos) << text;
}

// OK is measured against what the page showed first. Mode row 1 (SignAndEncrypt) differs from the
// stored Sign and enables it, row 0 returns to the start and disables it, and a changed setting
// enables it again although the mode is back.
TEST_F(ServerConfig, OkFollowsTheDifferenceFromTheFirstDisplayAndRewritesTheRecord) {
    Store(L"Basic256", 2);
    // The answer to GetConnectionParam. OK rebuilds the record from this text and not from the
    // controls, so a test that checks the written record has to provide it.
    browser.param->connectionText = L"opc.tcp://srv:4840,3,6,0; <UA2>; 16000; 40000; 20000; 1";
    std::vector<bool> ok;
    const auto noteOk = [&] { ok.push_back(OkEnabled()); };
    user.ChooseRow(IDC_CONFIG_MODE, 1).Call(noteOk);
    user.ChooseRow(IDC_CONFIG_MODE, 0).Call(noteOk);
    ChangeSetting(0, L"16000");
    user.Call(noteOk);
    user.ChooseRow(IDC_CONFIG_MODE, 1).Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
    // The order matters: the setting taken on the other page stands first, then address, policy,
    // mode and login are handed over, and the text is fetched last so that it contains them all.
    // Anonymous login is sent as two null strings.
    EXPECT_EQ(browser.param->calls,
              (std::vector<std::wstring>{L"SetConnectionParam(" + kStoredText + L")", L"SetConnectionSetings(0, 16000)",
                                         L"SetServerUrl(opc.tcp://srv:4840)", L"SetSecurityPolicy(Basic256, 0)",
                                         L"SetSecurityMode(3)", L"SetAuthentication((null), (null))",
                                         L"GetConnectionParam"}));
    EXPECT_EQ(std::string(connection.szName), "Plant");
    // The part before the first semicolon, commas included, goes into the server string; the
    // numbers after the marker go into the four fields, so 16000 replaces 15000.
    EXPECT_EQ(std::wstring(binary.bstrServer), L"opc.tcp://srv:4840,3,6,0");
    EXPECT_EQ(std::wstring(binary.bstrMarker), L" <UA2>");
    EXPECT_EQ((std::vector<DWORD>{binary.dwCallTimeout, binary.dwBrowseTimeout, binary.dwConnectionTimeout,
                                  binary.dwWriteWithoutIndex}),
              (std::vector<DWORD>{16000, 40000, 20000, 1}));
}

TEST_F(ServerConfig, TheHighestChoiceSendsPolicyZeroWithTheFlagAndModeZero) {
    // Mode 0 makes the page open on the highest choice; only the login is changed afterwards,
    // which is enough to allow OK.
    Store(L"None", 0);
    browser.param->connectionText = L"opc.tcp://srv:4840,0,0,1,op,k1; <UA2>; 15000; 40000; 20000; 1";
    user.Click(IDC_CONFIG_USER_PASSWORD).Type(IDC_CONFIG_USER, L"op").Type(IDC_CONFIG_PASSWORD, L"pw").Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    // The highest choice is sent without a policy name: 0 in its place, -1 (VARIANT_TRUE) as the
    // flag, and mode 0. A named policy is sent with the flag 0 instead.
    EXPECT_EQ(browser.param->calls,
              (std::vector<std::wstring>{L"SetConnectionParam(" + kStoredText + L")",
                                         L"SetServerUrl(opc.tcp://srv:4840)", L"SetSecurityPolicy(0, -1)",
                                         L"SetSecurityMode(0)", L"SetAuthentication(op, pw)", L"GetConnectionParam"}));
    // The login part of the answer, here op and k1, stays in the server string, since only
    // semicolons separate the record's fields.
    EXPECT_EQ(std::wstring(binary.bstrServer), L"opc.tcp://srv:4840,0,0,1,op,k1");
}

// A stored password is never put in the page: its edit stays empty with a
// cue that says one is stored. Leaving it empty keeps it (the object keeps
// a password it is not given); typing one replaces it.
TEST_F(ServerConfig, AStoredPasswordShowsAsACueAndTypingReplacesIt) {
    browser.param->stored.user = L"op";
    browser.param->stored.password = L"secret";
    // The stored policy is None, which this server does not offer, so the page opens on another
    // choice. OK is still disabled at first, because it compares with the first display and not
    // with the stored record.
    Offer({Endpoint(L"Srv", kServer, kPolicyBasic256Sha256, 3, {0, 1})});
    std::wstring shown, cue;
    bool okBefore = true, okAfter = false;
    user.Call([&] {
        CString text;
        Item(IDC_CONFIG_PASSWORD)->GetWindowText(text);
        shown = text.str();
        cue = static_cast<CEdit*>(Item(IDC_CONFIG_PASSWORD))->GetCueBanner().str();
        okBefore = OkEnabled();
    });
    user.Type(IDC_CONFIG_PASSWORD, L"n3w").Call([&] { okAfter = OkEnabled(); }).Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    EXPECT_EQ(shown, L"");
    EXPECT_EQ(cue, L"Password stored - type to replace it");
    EXPECT_FALSE(okBefore);
    EXPECT_TRUE(okAfter);
    // The user name comes from the stored login and only the password from the edit.
    const auto& calls = browser.param->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"SetAuthentication(op, n3w)"), calls.end());
}

// Choosing the user name login is a difference, but without a name it is not a complete one, so OK
// stays off until "op" is typed and goes off again when it is removed. The changed setting then
// allows OK although the name is still empty.
TEST_F(ServerConfig, AnEmptyUserNameKeepsOkDisabledUnlessASettingChanged) {
    std::vector<bool> ok;
    const auto noteOk = [&] { ok.push_back(OkEnabled()); };
    user.Click(IDC_CONFIG_USER_PASSWORD).Call(noteOk);
    user.Type(IDC_CONFIG_USER, L"op").Call(noteOk);
    user.Type(IDC_CONFIG_USER, L"").Call(noteOk);
    ChangeSetting(1, L"45000");
    user.Call(noteOk);
    Run();

    EXPECT_EQ(ok, (std::vector<bool>{false, true, false, true}));
}

// A setting typed and not yet taken offers OK, which takes it into the
// record; typed back to the stored value, it offers OK no more.
TEST_F(ServerConfig, ATypedSettingOffersOkBeforeEnterAndOkTakesIt) {
    // Three moments are noted: the edit just opened, the stored 40000 typed again, and 45000
    // typed. Only the last is a difference. No Return follows, so the click on OK itself has to
    // take the open edit's text.
    std::vector<bool> ok;
    const auto noteOk = [&] { ok.push_back(OkEnabled()); };
    user.ChooseTab(1).ClickAt(IDC_SETTINGS_LIST, SettingValue(1)).Call(noteOk);
    user.Type(IDC_SETTINGS_EDIT, L"40000").Call(noteOk);
    user.Type(IDC_SETTINGS_EDIT, L"45000").Call(noteOk);
    user.Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    EXPECT_EQ(ok, (std::vector<bool>{false, false, true}));
    const auto& calls = browser.param->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"SetConnectionSetings(1, 45000)"), calls.end());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), L"GetConnectionParam");  // the record is written
}

TEST_F(ServerConfig, ALongNameIsCutAndAShortTextKeepsTheMissingNumbers) {
    // Only two numbers follow the marker. The call and browse timeouts become 17000 and 41000,
    // while the connection timeout and the last flag keep the record's 20000 and 1.
    browser.param->connectionText = L"opc.tcp://srv:4840,2,3,0; <UA2>; 17000; 41000";
    const std::wstring longName = L"Press line 4, hall 7, the old north building";
    // The name edit is disabled for an existing connection, so the text is set directly instead of
    // being typed by the user.
    user.Call([&] { Item(IDC_CONFIG_NAME)->SetWindowText(longName.c_str()); });
    user.ChooseRow(IDC_CONFIG_POLICY, 1).Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    EXPECT_EQ(std::string(connection.szName), winapi::WideToUtf8(longName.substr(0, 33)));
    EXPECT_EQ(std::wstring(binary.bstrServer), L"opc.tcp://srv:4840,2,3,0");
    EXPECT_EQ((std::vector<DWORD>{binary.dwCallTimeout, binary.dwBrowseTimeout, binary.dwConnectionTimeout,
                                  binary.dwWriteWithoutIndex}),
              (std::vector<DWORD>{17000, 41000, 20000, 1}));
}

// No connection text is given, so GetConnectionParam has nothing to answer with. The sheet still
// closes with OK, and the old server string and timeout stay instead of being emptied or half
// replaced.
TEST_F(ServerConfig, AFailedConnectionTextLeavesTheRecordAsItWas) {
    user.ChooseRow(IDC_CONFIG_POLICY, 2).Click(IDOK);
    EXPECT_EQ(Run(false), IDOK);

    EXPECT_EQ(browser.param->calls.back(), L"GetConnectionParam");
    EXPECT_EQ(std::wstring(binary.bstrServer), L"opc.tcp://srv:4840,1,1,0");
    EXPECT_EQ(binary.dwCallTimeout, 15000u);
}

// ---- The server's endpoints ----------------------------------------------------------------

TEST_F(ServerConfig, EndpointsDecideTheChoicesAndTheFirstOfTwoEqualOnesItsLogins) {
    // The two Basic256Sha256 endpoints are equal but for their logins. The first allows only the
    // user name (1), so anonymous must be disabled; had the second, with 0 and 1, been used, it
    // would be enabled. The last entry has a single element and must be passed over without adding
    // a row.
    Store(L"Basic256Sha256", 3);
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, {0}), Endpoint(L"Srv", kServer, kPolicyBasic256Sha256, 3, {1}),
           Endpoint(L"Srv", kServer, kPolicyBasic256Sha256, 3, {0, 1}), VariantArray({_variant_t(L"too short")})});
    std::vector<std::wstring> policies, modes;
    user.Call([&] {
        policies = Rows(IDC_CONFIG_POLICY);
        modes = Rows(IDC_CONFIG_MODE);
    });
    user.ExpectEnabled(IDC_CONFIG_ANONYMOUS, false).ExpectEnabled(IDC_CONFIG_USER_PASSWORD, true);
    Run();

    EXPECT_EQ(policies, (std::vector<std::wstring>{L"None", L"Basic256Sha256", L"Highest available"}));
    // Policies are listed once each, but modes are listed once per matching endpoint, so two equal
    // endpoints give two equal rows.
    EXPECT_EQ(modes, (std::vector<std::wstring>{L"SignAndEncrypt", L"SignAndEncrypt"}));
}

// The login kinds in offered are 0 for anonymous and 1 for user name. The control in checked is
// the stored login's, expected to be both checked and disabled.
struct OfferedLogin {
    std::string name;
    std::wstring storedUser;
    std::vector<int> offered;
    UINT checked;
    std::wstring message;
};

struct OtherLoginOffered : ServerConfig, ::testing::WithParamInterface<OfferedLogin> {};

TEST_P(OtherLoginOffered, TheStoredKindStaysCheckedAndTheLogSaysWhy) {
    const OfferedLogin& login = GetParam();
    browser.param->stored.user = login.storedUser;
    // A password is stored only together with a user; an empty user is how the stored login says
    // anonymous.
    browser.param->stored.password = login.storedUser.empty() ? L"" : L"secret";
    // The stored policy None with mode 1 is offered, so the login is the only thing that does not
    // fit.
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, login.offered)});
    bool logged = false;
    // The page does not move to the login the server does offer: the stored one stays checked,
    // greyed out, and the log row carries the reason.
    user.ExpectChecked(login.checked, BST_CHECKED).ExpectEnabled(login.checked, false).Call([&] {
        logged = Logged({kInfo, login.message});
    });
    Run();

    EXPECT_TRUE(logged) << winapi::WideToUtf8(login.message);
}

INSTANTIATE_TEST_SUITE_P(Stored, OtherLoginOffered,
                         ::testing::Values(OfferedLogin{"AnonymousOnly",
                                                        L"op",
                                                        {0},
                                                        IDC_CONFIG_USER_PASSWORD,
                                                        L"Server doesn't support 'UserName' authentication settings"},
                                           OfferedLogin{"UserNameOnly",
                                                        L"",
                                                        {1},
                                                        IDC_CONFIG_ANONYMOUS,
                                                        L"Server doesn't support 'Anonymous' authentication settings"}),
                         [](const auto& info) { return info.param.name; });

// A stored policy or mode the server no longer offers: the page shows
// another, and the log says which stored one is not offered.
struct NotOffered {
    // The name inside choice also names the test case.
    StoredChoice choice;
    std::wstring logged;  // empty: no such row
};

struct StoredChoiceNotOffered : ServerConfig, ::testing::WithParamInterface<NotOffered> {};

// The whole list of warnings is compared, not just searched, so an additional warning fails the
// test as well. With an empty expected text the log must hold no warning.
TEST_P(StoredChoiceNotOffered, IsSaidInTheLog) {
    const StoredChoice& stored = GetParam().choice;
    Store(stored.policy, stored.mode, stored.highest);
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, {0}), Endpoint(L"Srv", kServer, kPolicyBasic256Sha256, 3, {0})});
    int policy = 0, mode = 0;
    std::vector<LogRow> warnings;
    user.Call([&] {
        policy = SelectedData(IDC_CONFIG_POLICY);
        mode = SelectedData(IDC_CONFIG_MODE);
        for (const LogRow& row : Log())
            if (row.severity == kWarning)
                warnings.push_back(row);
    });
    Run();

    EXPECT_EQ(policy, stored.shownPolicy);
    EXPECT_EQ(mode, stored.shownMode);
    std::vector<LogRow> expected;
    if (!GetParam().logged.empty())
        expected.push_back({kWarning, GetParam().logged});
    EXPECT_EQ(warnings, expected);
}

// A missing policy falls back to the highest (9 and 4), while a missing mode keeps the policy:
// Basic256Sha256 with Sign stays at 8 and takes its first offered mode, 3. The last case stores
// Basic256, which is not offered either, but the highest flag makes the name irrelevant, so
// nothing is logged.
INSTANTIATE_TEST_SUITE_P(
    Stored, StoredChoiceNotOffered,
    ::testing::Values(NotOffered{{"PolicyGone", L"Basic256", 3, false, 9, 4},
                                 L"The server does not offer the stored security policy Basic256; the highest "
                                 L"security it offers is shown instead."},
                      NotOffered{{"UnknownPolicy", L"Aes256_Sha256_RsaPss", 3, false, 9, 4},
                                 L"The server does not offer the stored security policy Aes256_Sha256_RsaPss; the "
                                 L"highest security it offers is shown instead."},
                      NotOffered{{"ModeGone", L"Basic256Sha256", 2, false, 8, 3},
                                 L"The server does not offer the stored security mode Sign with the security policy "
                                 L"Basic256Sha256; the policy's first mode is shown instead."},
                      NotOffered{{"Offered", L"Basic256Sha256", 3, false, 8, 3}, L""},
                      NotOffered{{"Highest", L"Basic256", 3, true, 9, 4}, L""}),
    [](const auto& info) { return info.param.choice.name; });

// A stored user with the highest security of a server that offers only
// None: the highest resolves to None, and the page warns as it does for
// None.
TEST_F(ServerConfig, AUserWithTheHighestSecurityOfAServerWithoutSecurityIsWarnedAbout) {
    // Mode 0 selects "Highest available", so the selected row's number is 9 and not that of None.
    // The warning therefore has to depend on what the highest choice resolves to, not on the
    // selected row.
    Store(L"None", 0);
    browser.param->stored.user = L"op";
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, {0, 1})});
    const LogRow warning{kWarning,
                         L"User name and password over a connection without security: the password is sent only "
                         L"where the server's user token policy encrypts it, never in clear; choose a secured "
                         L"policy to be sure."};
    int policy = 0;
    bool warned = false;
    user.ExpectChecked(IDC_CONFIG_USER_PASSWORD, BST_CHECKED).Call([&] {
        policy = SelectedData(IDC_CONFIG_POLICY);
        warned = Logged(warning);
    });
    Run();

    EXPECT_EQ(policy, 9);
    EXPECT_TRUE(warned);
}

// ---- Keys, certificate folder, help and language ---------------------------------------------

TEST_F(ServerConfig, EnterInAnyFieldDoesNothing) {
    // The typed user name makes OK available, so a Return passed on to the sheet could press it
    // and close the sheet. The result IDCANCEL shows that only the final click did.
    std::vector<BOOL> consumed;
    user.Click(IDC_CONFIG_USER_PASSWORD).Type(IDC_CONFIG_USER, L"op");
    for (UINT field : {IDC_CONFIG_USER, IDC_CONFIG_PASSWORD, IDC_CONFIG_POLICY})
        user.Key(field, VK_RETURN);
    user.Call([&] {
        // Only key messages for Return; a mouse message or command with the
        // same word parameter goes its normal way.
        for (UINT message : {WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_LBUTTONDOWN, WM_COMMAND}) {
            MSG msg{};
            msg.hwnd = Item(IDC_CONFIG_USER)->GetSafeHwnd();
            msg.message = message;
            msg.wParam = 13;
            // The page is asked directly, which shows for each message whether it is swallowed
            // (TRUE) or goes on to normal handling (FALSE).
            consumed.push_back(page->PreTranslateMessage(&msg));
        }
    });
    user.ExpectText(IDC_CONFIG_USER, L"op");
    EXPECT_EQ(Run(), IDCANCEL);

    EXPECT_EQ(consumed, (std::vector<BOOL>{TRUE, TRUE, TRUE, FALSE, FALSE}));
}

TEST_F(ServerConfig, TheCertificateFolderOpensOnlyWhenItIsAFolder) {
    const std::string folder = languages.root.File("pki");
    std::filesystem::create_directories(folder);
    const std::string file = languages.root.File("pki.txt");
    std::ofstream(file) << "not a folder";
    // In order: a real folder, an existing path that is a file, an empty path, and a failed call.
    // Only the first may open anything.
    const FakeAnswer answers[] = {{S_OK, _variant_t(winapi::Utf8ToWide(folder).c_str())},
                                  {S_OK, _variant_t(winapi::Utf8ToWide(file).c_str())},
                                  {S_OK, _variant_t(L"")},
                                  {E_FAIL, {}}};
    std::vector<size_t> errors;
    for (const FakeAnswer& answer : answers) {
        // The step runs later, inside Run, so it carries its own copy of the answer. It sets the
        // answer just before the click, which lets one open sheet go through the four cases.
        user.Call([&, answer] { browser.certificatePath = answer; }).Click(IDC_SHEET_CERTIFICATES).Call([&] {
            const std::vector<LogRow> rows = Log();
            errors.push_back(static_cast<size_t>(
                std::count(rows.begin(), rows.end(), LogRow{kError, L"Error in opening the certificate path"})));
        });
    }
    Run();

    EXPECT_EQ(ui::OpenedFolders(), (std::vector<std::wstring>{winapi::Utf8ToWide(folder)}));
    // The log is not cleared between clicks, so the counts add up: 0 after the folder, then one
    // more error for each of the other three answers.
    EXPECT_EQ(errors, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST_F(ServerConfig, LanguageChangeRelabelsAndKeepsTheRowsAndHelpShowsTopicFour) {
    EXPECT_TRUE(host::SetInstallationFolder(PEXOL_HOST_FOLDER));
    const std::string helpLog = languages.root.File("host/pexol50.log");
    std::wstring label, policy, mode;
    // Both choices are moved away from the stored ones, so a relabelling that reloaded the record
    // instead of keeping the selection would be noticed.
    user.ChooseRow(IDC_CONFIG_POLICY, 3).ChooseRow(IDC_CONFIG_MODE, 1);
    user.Call([&] {
        // 1031 is German and 1033 English (United States). The language is shared beyond this
        // page, so it is set back before the step ends. An ASSERT in here leaves only the lambda,
        // not the test.
        ASSERT_TRUE(Languages().SetLanguage(1031));
        page->OnLanguageChanged(1031);
        label = Text(IDC_CONFIG_POLICY_LABEL);
        policy = Selected(IDC_CONFIG_POLICY);
        mode = Selected(IDC_CONFIG_MODE);
        ASSERT_TRUE(Languages().SetLanguage(1033));
    });
    user.Click(IDHELP);
    Run();

    EXPECT_EQ(label, L"Sicherheitsrichtlinie:");
    // The policy names are the same in both languages, whereas the mode names are translated, so
    // the mode is compared with the German text of the same row.
    EXPECT_EQ(policy, L"Basic256Sha256");
    EXPECT_EQ(mode, L"Signieren und verschlüsseln");
    std::ifstream in(helpLog);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the end of the logged line is looked for, with the topic number 4 last; what comes
    // before it is not checked.
    EXPECT_NE(logged.find(" 0 0 1 4\n"), std::string::npos) << logged;
}

// ---- Pictures through the Qt front end -------------------------------------------------------

// The page's picture under the name, of the size of the sheet; skipped
// without the Qt front end.
void TakePicture(ServerConfig& test, const std::string& name) {
    testsupport::UiScreens screens = testsupport::AttachQtScreens(test.user, "server-config");
    PEXOL_SKIP_WITHOUT_QT(screens);
    const std::string picture = screens.folder + "/" + name + ".png";
    // A picture left from an earlier run would otherwise satisfy the check at the end.
    std::filesystem::remove(picture);
    SIZE size{};
    // The size is taken while the sheet is open, because its window is gone once Run returns.
    test.user.Call([&] { size = testsupport::WindowSize(test.sheet.GetSafeHwnd()); })
        .Screenshot(winapi::Utf8ToWide(name));
    test.Run();
    ASSERT_TRUE(testsupport::PngOfSize(*screens.probe, picture, size));
}

// The unreachable server with the built-in policies; a server with anonymous
// access only for a stored user, its message in the log.
TEST_F(ServerConfig, ScreenshotOfAnUnreachableServer) { TakePicture(*this, "server-config-unreachable"); }

// The server is reachable and offers the stored policy, so the picture shows the login message
// without a policy warning.
TEST_F(ServerConfig, ScreenshotOfTheMissingUserNameLogin) {
    browser.param->stored.user = L"op";
    browser.param->stored.password = L"secret";
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, {0})});
    TakePicture(*this, "server-config-no-username");
}

// The log rows of a stored policy the server no longer offers, and of a
// stored user with the highest security of a server that offers only None.
TEST_F(ServerConfig, ScreenshotOfAStoredPolicyNotOffered) {
    Store(L"Basic256", 3);
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, {0}), Endpoint(L"Srv", kServer, kPolicyBasic256Sha256, 3, {0})});
    TakePicture(*this, "server-config-stored-policy-not-offered");
}

TEST_F(ServerConfig, ScreenshotOfTheHighestSecurityWithoutSecurity) {
    Store(L"None", 0);
    browser.param->stored.user = L"op";
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, {0, 1})});
    TakePicture(*this, "server-config-highest-none-warning");
}

// The log list at the sheet's size shows three whole rows between its
// header and the horizontal scroll bar its columns bring, as the server
// browser's does; the picture shows them beside the balloon of a stored
// user over a server without security.
TEST_F(ServerConfig, TheLogShowsThreeWholeRowsUnderItsScrollBar) {
    // The stored policy and the stored login are both missing on this server, which fills the log
    // with more rows than the three that must fit.
    Store(L"Basic256", 3);
    browser.param->stored.user = L"op";
    browser.param->stored.password = L"secret";
    Offer({Endpoint(L"Srv", kServer, kPolicyNone, 1, {0})});
    // Unlike TakePicture, this does not skip without the Qt front end: the room in the list is
    // measured either way, and only the picture depends on the probe.
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user, "server-config");
    const std::string picture = screens.folder + "/server-config-log-rows.png";
    if (screens.probe)
        std::filesystem::remove(picture);
    LogRoom room;
    std::vector<LogRow> rows;
    SIZE sheetSize{};
    user.Call([&] {
        room = LogRoomOf(Item(IDC_CONFIG_LOG));
        rows = Log();
        sheetSize = testsupport::WindowSize(sheet.GetSafeHwnd());
    });
    if (screens.probe)
        user.Screenshot(L"server-config-log-rows");
    Run();

    // With three rows or fewer the list would not be full, and the measured room would say little
    // about a log in use.
    ASSERT_GT(rows.size(), 3u) << ::testing::PrintToString(rows);
    // Checked before the row count, because a list without the scroll bar has more height for rows
    // and could pass for the wrong reason.
    ASSERT_TRUE(room.scrollBar) << "the scroll bar the room is left for";
    EXPECT_GE(room.wholeRows, 3);
    if (screens.probe) {
        EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, picture, sheetSize));
    }
}

// A stored user with a password: the password edit stays empty, its cue
// says that a password is stored and that typing replaces it.
TEST_F(ServerConfig, ScreenshotOfTheStoredPasswordCue) {
    browser.param->stored.user = L"op";
    browser.param->stored.password = L"secret";
    Offer({Endpoint(L"Srv", kServer, kPolicyBasic256Sha256, 3, {0, 1})});
    TakePicture(*this, "server-config-stored-password");
}

}  // namespace
