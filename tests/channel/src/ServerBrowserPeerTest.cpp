// The server browser page with the tag browser itself, which COM starts
// from this process, against the test peer: the engineer adds the peer as a
// custom server, chooses a secured endpoint with a user name and closes the
// sheet with OK.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "channel/src/LanguageLibrary.h"
#include "channel/src/dialogs/OpcServerBrowser.h"
#include "channel/src/dialogs/OpcServerCfgSettings.h"
#include "platform/atl/ComPtr.h"
#include "platform/ui/PropertySheet.h"
#include "platform/winapi/Text.h"
#include "tests/channel/src/BrennicInstallation.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/channel/src/ConnectionSheet.h"
#include "tests/channel/src/LogPage.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/SilentListener.h"
#include "tests/support/UiScreens.h"

namespace {

using ATL::CComPtr;

const std::wstring kUser = L"engineer";
const std::wstring kPassword = L"Gr33n-Valve";

// The rows of the tree once the peer is a custom server: the root, the
// local group, the custom group, the peer's address, the peer, the
// new-server node.
constexpr int kRowNew = 3;
constexpr int kRowPeer = 4;

class PeerSheet : public CPropertySheet {
public:
    PeerSheet() : CPropertySheet(L"Conn7") {}
    BOOL OnInitDialog() override {
        m_certificates.Create(L"Certificates", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              CRect(7, 373, 100, 396), this, IDC_SHEET_CERTIFICATES);
        const BOOL result = CPropertySheet::OnInitDialog();
        channeltest::PlaceInButtonRow(*this, {&m_certificates});
        GetDlgItem(IDOK)->EnableWindow(FALSE);
        return result;
    }

private:
    CButton m_certificates;
};

class ServerBrowserWithBrennic : public ::testing::Test {
protected:
    void SetUp() override {
        channeltest::RegisterLogPage();
        const std::string languages = brennic_.File("lng/");
        std::filesystem::create_directories(languages);
        for (const channeltest::Module& m : channeltest::ShippedModules())
            std::filesystem::copy_file(m.source, languages + m.name);
        ASSERT_TRUE(Languages().LngInit(languages));
        ASSERT_TRUE(Languages().SetLanguage(1033));
        pexol::test::PeerProcess::Options options;
        options.user = winapi::WideToUtf8(kUser);
        options.password = winapi::WideToUtf8(kPassword);
        peer_.start(options);
        url_ = L"opc.tcp://localhost:" + std::to_wstring(peer_.port());
        std::strcpy(connection_.szName, "Conn7");
        connection_.pBinary = &binary_;
        browser_.Attach(brennic_.CreateBrowser());
        ASSERT_TRUE(browser_);
        page_ = std::make_unique<COpcServerBrowser>(&connection_, 0, 0);
        page_->SetBrowser(browser_);
        sheet_.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        sheet_.AddPage(page_.get());
        settings_ = std::make_unique<COpcServerCfgSettings>();  // titled in the language now set
        sheet_.AddPage(settings_.get());
    }
    void TearDown() override {
        page_.reset();
        browser_.Release();
        SysFreeString(binary_.bstrServer);
        SysFreeString(binary_.bstrMarker);
        peer_.stop();
    }
    INT_PTR Run() {
        ui::ScriptedUser::Scope scope(user_);
        const INT_PTR result = sheet_.DoModal();
        EXPECT_TRUE(user_.Failures().empty()) << winapi::WideToUtf8(user_.Failures().front());
        return result;
    }
    // The peer added below the custom servers and selected.
    void AddPeer() {
        user_.ChooseRow(IDC_BROWSER_TREE, kRowNew)
            .DoubleClickAt(IDC_BROWSER_TREE, CPoint(110, kRowNew * 16 + 8))
            .Type(IDC_CUSTOM_SERVER_URI, url_)
            .Click(IDOK)
            .ChooseRow(IDC_BROWSER_TREE, kRowPeer);
    }
    std::vector<std::wstring> Rows(UINT id) { return channeltest::ComboRows(page_->GetDlgItem(static_cast<int>(id))); }
    std::wstring LogText() {
        auto* list = static_cast<CListCtrl*>(page_->GetDlgItem(IDC_BROWSER_LOG));
        std::wstring text;
        for (int row = 0; row < list->GetItemCount(); ++row)
            text += list->GetItemText(row, 1).str() + L": " + list->GetItemText(row, 2).str() + L"\n";
        return text;
    }

    channeltest::BrennicInstallation brennic_;
    pexol::test::PeerProcess peer_;
    std::wstring url_;
    HostConnectionRecord connection_{};
    ConnectionBinaryRecord binary_{};
    CComPtr<ICOpcUaBrowser> browser_;
    std::unique_ptr<COpcServerBrowser> page_;
    std::unique_ptr<COpcServerCfgSettings> settings_;
    PeerSheet sheet_;
    ui::ScriptedUser user_;
};

TEST_F(ServerBrowserWithBrennic, ThePeerIsDiscoveredAndItsSecuredEndpointConfiguredWithAUserName) {
    std::vector<std::wstring> servers, policies, modes;
    std::wstring log;
    // The picture of the choices, where the build has the Qt front end; the
    // password shows masked.
    testsupport::UiScreens screens = testsupport::AttachQtScreens(user_, "server-browser");
    const std::string picture = screens.folder + "/server-browser-peer-endpoints.png";
    std::filesystem::remove(picture);
    SIZE size{};
    user_.Call([&] { size = testsupport::WindowSize(sheet_.GetSafeHwnd()); });
    AddPeer();
    user_.Call([&] {
        HTREEITEM added = page_->Tree().GetChildItem(page_->CustomItem());
        for (HTREEITEM child = page_->Tree().GetChildItem(added); child;
             child = page_->Tree().GetNextSiblingItem(child))
            servers.push_back(page_->Tree().GetItemText(child).str());
        policies = Rows(IDC_BROWSER_POLICY);
    });
    user_.ChooseRow(IDC_BROWSER_POLICY, 1).Call([&] { modes = Rows(IDC_BROWSER_MODE); });
    user_.ChooseRow(IDC_BROWSER_MODE, 1)
        .Click(IDC_BROWSER_USER_PASSWORD)
        .Type(IDC_BROWSER_USER, kUser)
        .Type(IDC_BROWSER_PASSWORD, kPassword)
        .ExpectEnabled(IDOK, true)
        .Screenshot(L"server-browser-peer-endpoints")
        .Call([&] { log = LogText(); })
        .Click(IDOK);
    ASSERT_EQ(Run(), IDOK) << winapi::WideToUtf8(log);

    if (screens.probe) {
        EXPECT_TRUE(testsupport::PngOfSize(*screens.probe, picture, size));
    }
    ASSERT_EQ(servers.size(), 1u) << winapi::WideToUtf8(log);
    EXPECT_EQ(policies, (std::vector<std::wstring>{L"None", L"Basic256Sha256", L"Highest available"}));
    EXPECT_EQ(modes, (std::vector<std::wstring>{L"Sign", L"SignAndEncrypt"}));

    // The connection text names the peer, the mode, the policy, the login kind
    // and the user with the key of the password, never the password.
    ASSERT_NE(binary_.bstrServer, nullptr);
    const std::wstring server = binary_.bstrServer;
    const std::wregex shape(L"opc\\.tcp://[^,]+:" + std::to_wstring(peer_.port()) + L",3,8,1," + kUser +
                            L",OPCUA_PWD_7");
    EXPECT_TRUE(std::regex_match(server, shape)) << winapi::WideToUtf8(server);
    EXPECT_EQ(server.find(kPassword), std::wstring::npos);
    EXPECT_EQ(std::string(connection_.szName), "Conn7");  // the host's name, not the server's
    EXPECT_EQ(brennic_.ProjectData(L"OPCUA_PWD_7"), kPassword);
    // Neither the page's log nor the browser's trace ever held it.
    EXPECT_EQ(log.find(kPassword), std::wstring::npos);
    EXPECT_FALSE(log.empty());
    // A local discovery that found no server says where it looked and why,
    // in words, in one row.
    const std::wstring failed = L"Error: Browsing servers at opc.tcp://localhost:4840 failed: ";
    EXPECT_EQ(log.find(L"error 0x"), std::wstring::npos) << winapi::WideToUtf8(log);
    const size_t row = log.find(failed);
    if (row != std::wstring::npos) {
        const size_t end = log.find(L'\n', row);
        EXPECT_GT(end, row + failed.size() + 3) << "a cause in words: " << winapi::WideToUtf8(log);
        EXPECT_EQ(log.find(L"Discovery of Ua Servers Failed"), std::wstring::npos) << winapi::WideToUtf8(log);
    }
    const std::string trace = brennic_.ProgramTrace();
    EXPECT_FALSE(trace.empty());
    EXPECT_EQ(trace.find(winapi::WideToUtf8(kPassword)), std::string::npos);
}

// An address where nothing listens has no discovery server to answer: the
// log says so as information, never as a failed browse, and the address
// shows as not available.
TEST_F(ServerBrowserWithBrennic, AnAddressWhereNothingListensIsNoError) {
    const pexol::test::RefusingPort nobody;
    const std::wstring url = nobody.url();
    std::wstring log;
    user_.ChooseRow(IDC_BROWSER_TREE, kRowNew)
        .DoubleClickAt(IDC_BROWSER_TREE, CPoint(110, kRowNew * 16 + 8))
        .Type(IDC_CUSTOM_SERVER_URI, url)
        .Click(IDOK)
        .Call([&] { log = LogText(); })
        .Click(IDCANCEL);
    EXPECT_EQ(Run(), IDCANCEL);

    EXPECT_NE(log.find(L"Information: No discovery server answered at " + url + L".\n"), std::wstring::npos)
        << winapi::WideToUtf8(log);
    EXPECT_EQ(log.find(L"Browsing servers at " + url), std::wstring::npos) << winapi::WideToUtf8(log);
}

}  // namespace
