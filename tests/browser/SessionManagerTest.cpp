// The session manager: its endpoint choice, the refusal of the host
// product's own local server while blocking is on, and sessions to the
// test peer with and without a stored password.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "browser/OpcUaResLib.h"
#include "browser/OpcUaSessionManager.h"
#include "browser/TraceInformation.h"
#include "framework/host/PexolUtils.h"
#include "framework/TraceCfg.h"
#include "platform/com/Bstr.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/UaTestEndpoint.h"
#include "uasdk/base/Exceptions.h"
#include "platform/winapi/Text.h"
#include "platform/uastack/opcua_certificate.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/client/Session.h"
#include "uasdk/stack/ServerRefusedException.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaClientApplication.h"

namespace {

using namespace browser_test;
using Opc::Ua::CEncodeableArray;
using Opc::Ua::CEndpointDescription;
using QvUaBrowser::COpcUaSessionManager;

constexpr const wchar_t* kNone = L"http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr const wchar_t* kBasic256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr const wchar_t* kOwnServerName = L"Tessaro OPC UA Server for Pexol";

CEndpointDescription Endpoint(const std::wstring& url, int32_t mode, const std::wstring& policy, uint8_t level,
                              const std::wstring& applicationName = L"Plant server") {
    CEndpointDescription endpoint;
    endpoint.EndpointUrl = url;
    endpoint.SecurityMode = mode;
    endpoint.SecurityPolicyUri = policy;
    endpoint.SecurityLevel = level;
    endpoint.Server.ApplicationName = Opc::Ua::CLocalizedText(L"en", applicationName);
    endpoint.Server.ApplicationUri = L"urn:" + applicationName;
    return endpoint;
}

// Mode and policy 1 (None) unless given: 0 asks for the highest security.
std::wstring ConnectionText(const std::wstring& url, const std::wstring& user = L"", const std::wstring& key = L"",
                            int security = 1) {
    const std::wstring login = user.empty() ? L"0" : L"1," + user + L"," + key;
    const std::wstring number = std::to_wstring(security);
    return url + L"," + number + L"," + number + L"," + login + L"; <UA2>; 10000; 30000; 10000; 0";
}

// A loopback port that was free a moment ago.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(SessionManagerEndpointTest, ChoiceByModePolicyAndUrl) {
    const std::wstring computer = ComputerName();
    CEncodeableArray<CEndpointDescription> endpoints;
    endpoints.push_back(Endpoint(L"opc.tcp://" + computer + L":4840/plant", 1, kNone, 0));
    endpoints.push_back(Endpoint(L"opc.tcp://localhost:4840", 3, kBasic256Sha256, 5));
    endpoints.push_back(Endpoint(L"opc.tcp://otherhost:4840", 2, kBasic256Sha256, 9));
    endpoints.push_back(Endpoint(L"opc.tcp://LOCALHOST:4840", 3, kBasic256Sha256, 7));
    endpoints.push_back(Endpoint(L"opc.tcp://otherhost:4840", 3, kBasic256Sha256, 9));

    struct Case {
        const char* name;
        std::wstring url;
        int32_t mode;
        std::wstring policy;
        int expected;  // index into endpoints; -1: none
    };
    const Case cases[] = {
        {"localhost finds the computer's name", L"opc.tcp://localhost:4840", 1, kNone, 0},
        {"the computer's name finds localhost; the first match wins over a higher level",
         L"opc.tcp://" + computer + L":4840", 3, kBasic256Sha256, 1},
        {"the URL is compared as a prefix", L"opc.tcp://otherhost", 2, kBasic256Sha256, 2},
        {"mode 0 takes the highest level, policy and URL aside; the first of a tie", L"opc.tcp://nowhere:1", 0, L"", 2},
        {"another policy", L"opc.tcp://localhost:4840", 3, L"http://opcfoundation.org/UA/SecurityPolicy#Basic256", -1},
        {"another host", L"opc.tcp://localhost:4840", 2, kBasic256Sha256, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COpcUaSessionManager manager;
        ASSERT_TRUE(manager.SetConnection(ConnectionText(c.url)));
        const auto chosen = manager.FindEndPoint(endpoints, c.url, c.mode, c.policy);
        if (c.expected < 0) {
            EXPECT_FALSE(chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        const CEndpointDescription& expected = endpoints[static_cast<size_t>(c.expected)];
        EXPECT_EQ(chosen->EndpointUrl, expected.EndpointUrl);
        EXPECT_EQ(chosen->SecurityLevel, expected.SecurityLevel);
        EXPECT_EQ(chosen->SecurityMode, expected.SecurityMode);
    }

    // Highest security never takes an endpoint of level 0.
    CEncodeableArray<CEndpointDescription> unrated;
    unrated.push_back(Endpoint(L"opc.tcp://localhost:4840", 1, kNone, 0));
    unrated.push_back(Endpoint(L"opc.tcp://localhost:4840", 3, kBasic256Sha256, 0));
    COpcUaSessionManager manager;
    ASSERT_TRUE(manager.SetConnection(ConnectionText(L"opc.tcp://localhost:4840")));
    EXPECT_FALSE(manager.FindEndPoint(unrated, L"opc.tcp://localhost:4840", 0, L""));
}

TEST(SessionManagerEndpointTest, TheOwnLocalServerIsRefusedOnlyWhileBlocking) {
    struct Case {
        const char* name;
        std::wstring url;
        std::wstring applicationName;
        bool blocking;
        bool own;
        bool refused;
    };
    const Case cases[] = {
        {"own server on localhost, blocking", L"opc.tcp://localhost:4840", kOwnServerName, true, true, true},
        {"own server by the computer's name, blocking", L"opc.tcp://" + ComputerName() + L":4840", kOwnServerName, true,
         true, true},
        {"own server, not blocking", L"opc.tcp://localhost:4840", kOwnServerName, false, true, false},
        {"another server, blocking", L"opc.tcp://localhost:4840", L"Plant server", true, false, false},
        {"127.0.0.1 is not this computer by name", L"opc.tcp://127.0.0.1:4840", kOwnServerName, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEncodeableArray<CEndpointDescription> endpoints;
        endpoints.push_back(Endpoint(c.url, 1, kNone, 1, c.applicationName));
        COpcUaSessionManager manager;
        ASSERT_TRUE(manager.SetConnection(ConnectionText(c.url)));
        if (c.blocking)
            manager.EnableLocalServerBlocking();
        uint32_t status = 0;
        try {
            EXPECT_TRUE(manager.FindEndPoint(endpoints, c.url, 1, kNone));
        } catch (const Opc::Ua::CStatusCodeException& e) {
            status = e.GetStatusCode();
        }
        EXPECT_EQ(status, c.refused ? 0x90010000u : 0u);
        EXPECT_EQ(manager.IsOwnLocalServer(), c.own);
    }
}

TEST(SessionManagerEndpointTest, LocalhostIsReplacedOnceInAnyCase) {
    const std::wstring computer = ComputerName();
    EXPECT_EQ(COpcUaSessionManager::ReplaceLocalhost(L"opc.tcp://LocalHost:4840/localhost"),
              L"opc.tcp://" + computer + L":4840/localhost");
    EXPECT_EQ(COpcUaSessionManager::ReplaceLocalhost(L"opc.tcp://plant:4840"), L"opc.tcp://plant:4840");
}

// Sessions to the test peer from the browser's components in this process.
class SessionManagerPeerTest : public BrowserComponentsTest {
protected:
    // The peer's endpoints name 127.0.0.1, which is not this computer's
    // name: only that URL matches them by prefix.
    std::wstring PeerUrl() const { return L"opc.tcp://127.0.0.1:" + std::to_wstring(peer_.port()); }
    std::wstring LocalUrl() const { return L"opc.tcp://localhost:" + std::to_wstring(peer_.port()); }
    // Trusts every certificate the browser has rejected so far.
    void TrustRejected() {
        const fs::path rejected = bin_ / "pki/rejected/certs";
        fs::create_directories(bin_ / "pki/trusted/certs");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(rejected, error))
            fs::copy_file(entry.path(), bin_ / "pki/trusted/certs" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    }
    // The one file of the rejected store (empty unless there is exactly one).
    std::wstring RejectedCopy() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(bin_ / "pki/rejected/certs"))
            files.push_back(entry.path());
        return files.size() == 1 ? files[0].wstring() : L"";
    }
    // The peer with its one user "operator" (password "s3cret"); the project
    // keeps `stored` as the password of connection 5.
    void StartPeerWithUser(const wchar_t* stored) {
        pexol::test::PeerProcess::Options options;
        options.user = "operator";
        options.password = "s3cret";
        peer_.start(options);
        utils::CPexolUtils project;
        project.EncodeProjectData(L"OPCUA_PWD_5", stored);
    }
    static std::wstring Text(UINT id) {
        std::wstring text;
        EXPECT_TRUE(TheResLib().LoadString(id, text));
        return text;
    }
    HRESULT Connect(COpcUaSessionManager& manager, const std::wstring& text, std::wstring& errorText) {
        BSTR connection = SysAllocString(text.c_str());
        const HRESULT hr = manager.ConnectUaServer(connection, errorText);
        SysFreeString(connection);
        return hr;
    }

    pexol::test::PeerProcess peer_;
};

TEST_F(SessionManagerPeerTest, BlockingRefusesTheOwnLocalServerWhichIsBrowsedOtherwise) {
    pexol::test::PeerProcess::Options options;
    options.appName = "Tessaro OPC UA Server for Pexol";
    peer_.start(options);

    // An alarm import asks for the highest security at this computer's
    // server by the name "localhost".
    const std::wstring text = ConnectionText(LocalUrl(), L"", L"", 0);
    COpcUaSessionManager importer;
    importer.EnableLocalServerBlocking();
    std::wstring errorText;
    EXPECT_EQ(Connect(importer, text, errorText), E_FAIL);
    EXPECT_EQ(errorText, Text(50000) + Text(50005) + Text(60006));
    EXPECT_FALSE(importer.IsActivated());
    EXPECT_FALSE(importer.GetSession());
    std::string trace = TraceText(ModuleTrace());
    EXPECT_NE(trace.find("Blocking Connection - OPC UA Channel is trying to connect to local OPC UA server for Pexol"),
              std::string::npos);
    EXPECT_NE(trace.find("ClientSiteError = false, Exception:"), std::string::npos);
    EXPECT_NE(trace.find("(Status code = 0x90010000)."), std::string::npos);

    // Browsing the same server is not blocked: once the browser trusts the
    // peer's certificate, the secured session comes up.
    COpcUaSessionManager untrusting;
    EXPECT_EQ(static_cast<uint32_t>(Connect(untrusting, text, errorText)), 0x801A0000u);
    EXPECT_EQ(errorText, Text(50000) + Text(50005) + Text(70008) + L" (" + RejectedCopy() + L")")
        << TraceText(ModuleTrace());
    TrustRejected();
    COpcUaSessionManager browser;
    errorText.clear();
    ASSERT_EQ(Connect(browser, text, errorText), S_OK) << winapi::WideToUtf8(errorText) << TraceText(ModuleTrace());
    EXPECT_TRUE(browser.IsActivated());
    EXPECT_TRUE(browser.IsOwnLocalServer());
    // The node mapper keeps namespace URIs in lower case.
    EXPECT_TRUE(winapi::EqualsNoCase(browser.GetNamespaceUri(0), L"http://opcfoundation.org/UA/"));
    EXPECT_EQ(browser.GetNamespaceUri(1000), L"");
    Opc::Ua::CBrowseDescription objects;
    objects.NodeId = Opc::Ua::CNodeId(0, 85);
    objects.ReferenceTypeId = Opc::Ua::CNodeId(0, 33);
    objects.IncludeSubtypes = true;
    objects.ResultMask = 0x3F;
    const Opc::Ua::CBrowseResult found = browser.GetSession()->get_SvcSetView()->BrowseNode(objects);
    EXPECT_EQ(found.StatusCode, 0u);
    EXPECT_FALSE(found.References.empty());
    // Once activated the manager does not look at the text again.
    EXPECT_EQ(Connect(browser, L"", errorText), S_OK);
}

// What the user meets first, told apart by the result (the server's
// status) and by the text: a server that does not answer, a certificate
// not trusted yet (with the file of the rejected copy), a refused user.
TEST_F(SessionManagerPeerTest, UnreachableUntrustedAndRefusedAreToldApart) {
    StartPeerWithUser(L"wrong");
    // A port nobody listens on: this process held it a moment ago.
    const std::wstring closed = L"opc.tcp://127.0.0.1:" + std::to_wstring(FreePort());
    struct Case {
        const char* name;
        std::wstring text;
        std::vector<uint32_t> results;  // any of them
        std::wstring errorText;
        bool namesCopy = false;   // the text ends in the rejected copy's file
        bool notReached = false;  // the text says so, with the status's own text
    };
    const Case cases[] = {
        {"nobody listens", ConnectionText(closed), {0x80050000u, 0x808A0000u, 0x80AC0000u}, L"", false, true},
        {"certificate not trusted",
         ConnectionText(PeerUrl(), L"", L"", 0),
         {0x801A0000u},
         Text(50000) + Text(50005) + Text(70008),
         true},
        {"user refused", ConnectionText(PeerUrl(), L"operator", L"OPCUA_PWD_5"), {0x801F0000u, 0x80210000u}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COpcUaSessionManager manager;
        std::wstring errorText;
        const uint32_t result = static_cast<uint32_t>(Connect(manager, c.text, errorText));
        EXPECT_NE(std::find(c.results.begin(), c.results.end(), result), c.results.end())
            << std::hex << result << " " << winapi::WideToUtf8(errorText);
        if (!c.errorText.empty()) {
            EXPECT_EQ(errorText, c.errorText + (c.namesCopy ? L" (" + RejectedCopy() + L")" : L""));
        }
        // Nothing refused a session there, and the status is no surprise.
        if (c.notReached) {
            EXPECT_EQ(errorText, Text(50000) + Text(50006) + Text(QvUaBrowser::StatusCodeTextId(result)));
        }
        // The file's name holds its thumbprint in brackets.
        const std::wstring said = c.namesCopy ? errorText.substr(0, errorText.rfind(L" (")) : errorText;
        EXPECT_EQ(said.find(L"["), std::wstring::npos) << "every text found";
        EXPECT_FALSE(manager.IsActivated());
    }
}

// The user trusts the server by moving its certificate from the rejected
// store to the trusted one; the next attempt of the same process connects.
TEST_F(SessionManagerPeerTest, AServerTrustedByMovingItsCertificateConnectsAtTheNextAttempt) {
    peer_.start();
    for (const char* store : {"pki/trusted/certs", "pki/rejected/certs"})
        EXPECT_TRUE(fs::is_directory(bin_ / store)) << store << " made at the first start";
    COpcUaSessionManager manager;
    const std::wstring text = ConnectionText(PeerUrl(), L"", L"", 0);
    std::wstring errorText;
    ASSERT_EQ(static_cast<uint32_t>(Connect(manager, text, errorText)), 0x801A0000u) << winapi::WideToUtf8(errorText);
    std::vector<fs::path> rejected;
    for (const auto& entry : fs::directory_iterator(bin_ / "pki/rejected/certs"))
        rejected.push_back(entry.path());
    ASSERT_EQ(rejected.size(), 1u);
    fs::rename(rejected[0], bin_ / "pki/trusted/certs" / rejected[0].filename());

    errorText.clear();
    ASSERT_EQ(Connect(manager, text, errorText), S_OK) << winapi::WideToUtf8(errorText) << TraceText(ModuleTrace());
    EXPECT_TRUE(manager.IsActivated());
    EXPECT_EQ(manager.GetSession()->get_EndpointDescription()->SecurityMode, 3);
}

TEST_F(SessionManagerPeerTest, TheStoredPasswordLogsOnAndAnUnreadableOneFailsTheConnect) {
    StartPeerWithUser(L"s3cret");

    COpcUaSessionManager withPassword;
    std::wstring errorText;
    ASSERT_EQ(Connect(withPassword, ConnectionText(PeerUrl(), L"operator", L"OPCUA_PWD_5"), errorText), S_OK)
        << winapi::WideToUtf8(errorText) << TraceText(ModuleTrace());
    EXPECT_TRUE(withPassword.IsActivated());

    COpcUaSessionManager withoutPassword;
    EXPECT_EQ(Connect(withoutPassword, ConnectionText(PeerUrl(), L"operator", L"OPCUA_PWD_9"), errorText), E_FAIL);
    // The language module says that the connection failed, the cause which
    // item is wanting.
    EXPECT_EQ(errorText, Text(50000) + L"Cause: the project's password item OPCUA_PWD_9 is missing or cannot be read");
    EXPECT_FALSE(withoutPassword.IsActivated());
    const std::string trace = TraceText(ModuleTrace());
    EXPECT_NE(trace.find("The stored password of the connection cannot be read."), std::string::npos);
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
}

// Every path leaves no session on the server: a manager that connected
// closes its session when it goes, a failed connect at once. With room for
// two sessions, rounds of connects more than the server holds all come out
// as the first did.
TEST_F(SessionManagerPeerTest, NoPathLeavesASessionOnTheServer) {
    pexol::test::PeerProcess::Options options;
    options.user = "operator";
    options.password = "s3cret";
    options.extra = {"--max-sessions", "2"};
    peer_.start(options);
    utils::CPexolUtils project;
    project.EncodeProjectData(L"OPCUA_PWD_5", L"s3cret");
    project.EncodeProjectData(L"OPCUA_PWD_6", L"wrong");
    struct Case {
        const char* name;
        std::wstring text;
        bool connects;
    };
    const Case cases[] = {
        {"anonymous", ConnectionText(PeerUrl()), true},
        {"user", ConnectionText(PeerUrl(), L"operator", L"OPCUA_PWD_5"), true},
        {"user refused", ConnectionText(PeerUrl(), L"operator", L"OPCUA_PWD_6"), false},
        {"password not readable", ConnectionText(PeerUrl(), L"operator", L"OPCUA_PWD_9"), false},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            {
                COpcUaSessionManager manager;
                std::wstring errorText;
                const HRESULT hr = Connect(manager, c.text, errorText);
                EXPECT_EQ(hr == S_OK, c.connects) << std::hex << hr << " " << winapi::WideToUtf8(errorText);
                EXPECT_EQ(peer_.sessionCount(), c.connects ? 1 : 0);
            }
            EXPECT_EQ(peer_.sessionCount(), 0);
        }
    }
}

// A server whose trust list lacks brennic's certificate may refuse it with
// the very code brennic gives a server certificate it does not trust: the
// text names brennic's own certificate file for the server to trust, not
// brennic's rejected store, which holds nothing of this server.
TEST_F(SessionManagerPeerTest, AServerThatDoesNotTrustBrennicNamesBrennicsCertificateFile) {
    const std::shared_ptr<Opc::Ua::IStack> stack = Opc::Ua::Sdk::Client::GetClientApplication()->GetStack();
    ASSERT_TRUE(stack);
    const std::shared_ptr<Opc::Ua::IPkiProvider> pki = stack->get_PkiProvider();
    // The server is this process's stack: brennic trusts it already.
    const Opc::Ua::CByteString own = pki->get_ApplicationCertificate();
    OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(own.size()), const_cast<OpcUa_Byte*>(own.data())};
    pki->AddToTrustedStore(bytes);
    pexol::test::UaTestEndpoint server(stack);
    server.AnswerGetEndpoints();
    constexpr uint32_t kBadCertificateUntrusted = 0x801A0000u;
    server.on(static_cast<int32_t>(utils::UaServiceId::CreateSession),
              [](const Opc::Ua::IEncodeable&) -> std::unique_ptr<Opc::Ua::IEncodeable> {
                  throw Opc::Ua::CStatusCodeException(kBadCertificateUntrusted);
              });
    std::wstring file;
    for (const auto& entry : fs::directory_iterator(bin_ / "pki/own/certs"))
        if (entry.path().extension() == ".der")
            file = entry.path().wstring();
    ASSERT_FALSE(file.empty());

    COpcUaSessionManager manager;
    std::wstring errorText;
    EXPECT_EQ(
        static_cast<uint32_t>(Connect(manager, server.url() + L",3,8,0; <UA2>; 10000; 30000; 10000; 0", errorText)),
        kBadCertificateUntrusted);
    EXPECT_EQ(errorText, Text(50000) + Text(50007) + Text(70008) +
                             L" Cause: the server refused the connection, BadCertificateUntrusted (0x801A0000): the "
                             L"server must trust brennic's certificate " +
                             file)
        << TraceText(ModuleTrace());
    EXPECT_FALSE(manager.IsActivated());
}

// A server whose answer to the session differs from what discovery said
// of it is refused by brennic itself: the text says so, and what differed,
// not that the server refused brennic's certificate.
TEST_F(SessionManagerPeerTest, AServerBrennicRefusesIsToldAsBrennicsRefusalWithWhatDiffered) {
    const std::shared_ptr<Opc::Ua::IStack> stack = Opc::Ua::Sdk::Client::GetClientApplication()->GetStack();
    ASSERT_TRUE(stack);
    const std::shared_ptr<Opc::Ua::IPkiProvider> pki = stack->get_PkiProvider();
    // The server is this process's stack with brennic's own certificate,
    // which names brennic's application URI, not the test server's.
    const Opc::Ua::CByteString own = pki->get_ApplicationCertificate();
    OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(own.size()), const_cast<OpcUa_Byte*>(own.data())};
    pki->AddToTrustedStore(bytes);
    OpcUa_StringA uri = nullptr;
    OpcUa_Certificate_GetInfo(&bytes, nullptr, nullptr, nullptr, nullptr, &uri, nullptr, nullptr);
    const std::wstring named = uri ? winapi::Utf8ToWide(uri) : L"";
    OpcUa_Memory_Free(uri);
    ASSERT_FALSE(named.empty());
    ASSERT_NE(named, L"urn:pexol:UaTestEndpoint");

    struct Case {
        const char* what;
        std::function<void(Opc::Ua::CCreateSessionResponse&)> tamper;
        uint32_t status;
        std::wstring why;
    };
    const Case cases[] = {
        {"another application URI", nullptr, 0x80170000u,
         L"BadCertificateUriInvalid (0x80170000): its certificate names the application URI " + named +
             L", but the server describes itself as urn:pexol:UaTestEndpoint; the server needs a certificate made for "
             L"urn:pexol:UaTestEndpoint"},
        {"another certificate", [](auto& r) { r.ServerCertificate.Set(3, "abc"); }, 0x80130000u,
         L"BadSecurityChecksFailed (0x80130000): the certificate it answered the session with differs from the one "
         L"its endpoint gave at discovery"},
        {"other endpoints", [](auto& r) { r.ServerEndpoints.resize(1); }, 0x80130000u,
         L"BadSecurityChecksFailed (0x80130000): the endpoints it answered the session with do not hold the one "
         L"chosen at discovery (" +
             std::wstring(kBasic256Sha256) + L" with mode SignAndEncrypt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pexol::test::UaTestEndpoint server(stack);
        server.AnswerGetEndpoints();
        if (c.tamper)
            server.on(
                static_cast<int32_t>(utils::UaServiceId::CreateSession),
                [&](const Opc::Ua::IEncodeable& received) -> std::unique_ptr<Opc::Ua::IEncodeable> {
                    const auto& request = dynamic_cast<const Opc::Ua::CCreateSessionRequest&>(received);
                    auto response = pexol::test::UaTestEndpoint::ResponseTo<Opc::Ua::CCreateSessionResponse>(request);
                    response->ServerCertificate = own;
                    response->ServerNonce.Set(32, std::string(32, '7').data());
                    for (const CEndpointDescription& e : server.Endpoints())
                        response->ServerEndpoints.push_back(e);
                    stack->CreateCryptoProvider(kBasic256Sha256)
                        ->CreateSignature(request.ClientCertificate, request.ClientNonce, response->ServerSignature);
                    c.tamper(*response);
                    return response;
                });
        COpcUaSessionManager manager;
        std::wstring errorText;
        EXPECT_EQ(
            static_cast<uint32_t>(Connect(manager, server.url() + L",3,8,0; <UA2>; 10000; 30000; 10000; 0", errorText)),
            c.status);
        EXPECT_EQ(errorText, Text(50000) + Text(50005) + Text(QvUaBrowser::StatusCodeTextId(c.status)) +
                                 L" Cause: brennic refused the server, " + c.why)
            << TraceText(ModuleTrace());
        EXPECT_FALSE(manager.IsActivated());
    }
}

TEST_F(SessionManagerPeerTest, InvalidTextsAndMissingEndpoints) {
    peer_.start();
    std::wstring errorText;
    COpcUaSessionManager invalid;
    EXPECT_EQ(Connect(invalid, L"", errorText), E_INVALIDARG);
    EXPECT_EQ(errorText, Text(50000) + Text(50002));
    EXPECT_EQ(Connect(invalid, L"not a connection text", errorText), E_INVALIDARG);

    // The peer offers no Sign endpoint under None.
    COpcUaSessionManager unmatched;
    const std::wstring text = PeerUrl() + L",2,1,0; <UA2>; 10000; 30000; 10000; 0";
    EXPECT_EQ(Connect(unmatched, text, errorText), E_INVALIDARG);
    EXPECT_EQ(errorText, Text(50000) + Text(50003));
}

}  // namespace
