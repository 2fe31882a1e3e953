// The connection configuration page with the tag browser itself, which COM
// starts from this process, against the test peer: a connection stored with
// a user name shows the peer's choices and its login; a peer that offers the
// other login kind only than the stored one tells the engineer so.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "channel/src/dialogs/ConnectionRecord.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerCfg.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/atl/ComPtr.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/BrennicInstallation.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/channel/src/ConnectionSheet.h"
#include "tests/channel/src/LogPage.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/UiScreens.h"

namespace {

using ATL::CComPtr;
using namespace channeltest;

const std::wstring kUser = L"engineer";
const std::wstring kPassword = L"Gr33n-Valve";

class ServerCfgWithBrennic : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterLogPage();
        const std::string languages = brennic_.File("lng/");
        std::filesystem::create_directories(languages);
        for (const Module& m : ShippedModules())
            std::filesystem::copy_file(m.source, languages + m.name);
        ASSERT_TRUE(Languages().LngInit(languages));
        ASSERT_TRUE(Languages().SetLanguage(1033));
        std::strcpy(connection_.szName, "Conn7");
        connection_.pBinary = &binary_;
        browser_.Attach(brennic_.CreateBrowser());
        ASSERT_TRUE(browser_);
    }
    void TearDown() override {
        page_.reset();
        browser_.Release();
        SysFreeString(binary_.bstrServer);
        SysFreeString(binary_.bstrMarker);
        peer_.stop();
    }
    void StartPeer(const std::string& logins = "both") {
        pexol::test::PeerProcess::Options options;
        options.user = winapi::WideToUtf8(kUser);
        options.password = winapi::WideToUtf8(kPassword);
        options.extra = {"--logins", logins};
        peer_.start(options);
        url_ = L"opc.tcp://localhost:" + std::to_wstring(peer_.port());
    }
    // The record as the server browser page leaves it: the tag browser's
    // own connection text for the peer, secured, with the user.
    void StoreConnection(bool withUser = true) {
        CComPtr<IOPCUaConnectionParam> param;
        _variant_t trace;
        ASSERT_EQ(browser_->CreateConnectionParam(_bstr_t(L"Conn7"), &param, &trace), S_OK);
        param->SetServerUrl(_bstr_t(url_.c_str()));
        param->SetSecurityPolicy(_bstr_t(L"Basic256Sha256"), FALSE);
        param->SetSecurityMode(3);
        if (withUser)
            param->SetAuthentication(_bstr_t(kUser.c_str()), _bstr_t(kPassword.c_str()));
        BSTR text = nullptr;
        ASSERT_EQ(param->GetConnectionParam(&text), S_OK);
        sarvel::WriteConnectionRecord(&connection_, L"Conn7", text, OpcUaCommonDefinition());
        SysFreeString(text);
    }
    INT_PTR Run() {
        settings_ = std::make_unique<COpcServerCfgSettings>();
        page_ = std::make_unique<COpcServerCfg>(&connection_, 0, 0, settings_.get());
        page_->SetBrowser(browser_);
        settings_->SetChangeCallback([this](OPC_UA_CONN_SETTING_PARAMETER setting, const std::wstring& text) {
            page_->OnSettingChanged(setting, text);
        });
        sheet_.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        sheet_.AddPage(page_.get());
        sheet_.AddPage(settings_.get());
        user_.Click(IDCANCEL);
        ui::ScriptedUser::Scope scope(user_);
        const INT_PTR result = sheet_.DoModal();
        EXPECT_TRUE(user_.Failures().empty()) << winapi::WideToUtf8(user_.Failures().front());
        return result;
    }
    CWnd* Item(UINT id) { return page_->GetDlgItem(static_cast<int>(id)); }
    std::vector<std::wstring> Rows(UINT id) { return ComboRows(Item(id)); }
    std::wstring Text(UINT id) {
        CString text;
        Item(id)->GetWindowText(text);
        return text.str();
    }

    BrennicInstallation brennic_;
    pexol::test::PeerProcess peer_;
    std::wstring url_;
    HostConnectionRecord connection_{};
    ConnectionBinaryRecord binary_{};
    CComPtr<ICOpcUaBrowser> browser_;
    std::unique_ptr<COpcServerCfgSettings> settings_;
    std::unique_ptr<COpcServerCfg> page_;
    ConnectionSheet sheet_;
    ui::ScriptedUser user_;
};

TEST_F(ServerCfgWithBrennic, AStoredUserShowsThePeersChoicesAndTheLoginWithThePasswordStoredAside) {
    StartPeer();
    StoreConnection();
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user_, "server-config");
    const std::string picture = screens.folder + "/server-config-peer-user.png";
    std::filesystem::remove(picture);
    std::vector<std::wstring> policies, modes;
    std::wstring policy, mode, server, shownUser, shownPassword, cue;
    bool masked = false;
    std::vector<LogRow> log;
    user_.Call([&] {
        policies = Rows(IDC_CONFIG_POLICY);
        modes = Rows(IDC_CONFIG_MODE);
        policy = ComboSelection(Item(IDC_CONFIG_POLICY));
        mode = ComboSelection(Item(IDC_CONFIG_MODE));
        server = Text(IDC_CONFIG_URI);
        shownUser = Text(IDC_CONFIG_USER);
        shownPassword = Text(IDC_CONFIG_PASSWORD);
        cue = static_cast<CEdit*>(Item(IDC_CONFIG_PASSWORD))->GetCueBanner().str();
        masked = (Item(IDC_CONFIG_PASSWORD)->GetStyle() & ES_PASSWORD) != 0;
        log = LogRows(Item(IDC_CONFIG_LOG));
    });
    user_.ExpectChecked(IDC_CONFIG_USER_PASSWORD, BST_CHECKED).ExpectEnabled(IDC_CONFIG_PASSWORD, true);
    user_.ExpectEnabled(IDOK, false).Screenshot(L"server-config-peer-user");
    EXPECT_EQ(Run(), IDCANCEL);

    EXPECT_EQ(policies, (std::vector<std::wstring>{L"None", L"Basic256Sha256", L"Highest available"}));
    EXPECT_EQ(modes, (std::vector<std::wstring>{L"Sign", L"SignAndEncrypt"}));
    EXPECT_EQ(policy, L"Basic256Sha256");
    EXPECT_EQ(mode, L"SignAndEncrypt");
    EXPECT_EQ(server, url_);
    EXPECT_EQ(shownUser, kUser);
    // The stored password stays out of the page; the cue says it is there.
    EXPECT_EQ(shownPassword, L"");
    EXPECT_EQ(cue, L"Password stored - type to replace it");
    EXPECT_TRUE(masked);
    for (const LogRow& row : log)
        EXPECT_EQ(row.text.find(kPassword), std::wstring::npos);
    if (screens.probe) {
        EXPECT_TRUE(std::filesystem::exists(picture));
    }
}

struct OtherLogin {
    std::string name;
    std::string logins;
    bool storedUser;
    UINT checked;
    UINT offered;
    std::wstring message;
};

class ServerCfgOtherLogin : public ServerCfgWithBrennic, public ::testing::WithParamInterface<OtherLogin> {};

TEST_P(ServerCfgOtherLogin, KeepsTheStoredKindCheckedThoughDisabledAndSaysSo) {
    const OtherLogin& login = GetParam();
    StartPeer(login.logins);
    StoreConnection(login.storedUser);
    std::vector<LogRow> log;
    user_.ExpectChecked(login.checked, BST_CHECKED)
        .ExpectEnabled(login.checked, false)
        .ExpectEnabled(login.offered, true)
        .Call([&] { log = LogRows(Item(IDC_CONFIG_LOG)); });
    EXPECT_EQ(Run(), IDCANCEL);

    EXPECT_NE(std::find(log.begin(), log.end(), LogRow{kInfo, login.message}), log.end());
}

INSTANTIATE_TEST_SUITE_P(
    Peer, ServerCfgOtherLogin,
    ::testing::Values(OtherLogin{"AnonymousOnly", "anonymous", true, IDC_CONFIG_USER_PASSWORD, IDC_CONFIG_ANONYMOUS,
                                 L"Server doesn't support 'UserName' authentication settings"},
                      OtherLogin{"UserNameOnly", "username", false, IDC_CONFIG_ANONYMOUS, IDC_CONFIG_USER_PASSWORD,
                                 L"Server doesn't support 'Anonymous' authentication settings"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
