// The discovery client against the node-opcua test peer, and against our
// own endpoint where a test decides every answer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PeerProcess.h"
#include "TempRoot.h"
#include "UaTestEndpoint.h"
#include "tests/support/Eventually.h"
#include "tests/support/SilentListener.h"
#include "tests/uasdk/stack/AppServicesTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/FindServersRequest.h"
#include "uasdk/encoding/generated/FindServersResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/RegisterServerRequest.h"
#include "uasdk/encoding/generated/RegisterServerResponse.h"
#include "uasdk/stack/DiscoveryServer.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"

namespace Opc::Ua::Sdk::test {
namespace {

using pexol::test::PeerProcess;
using pexol::test::UaTestEndpoint;

// These numbers select a handler in on() and a counter in Count(), and are compared with a
// recorded serviceNumber, so they must follow the numbering of UaTestEndpoint.
constexpr int32_t kFindServers = 0;
constexpr int32_t kGetEndpoints = 1;
constexpr int32_t kRegisterServer = 2;
constexpr uint32_t kBadInternalError = 0x80020000u;
constexpr uint32_t kBadInvalidState = 0x80AF0000u;
constexpr uint32_t kBadUnknownResponse = 0x80090000u;
const wchar_t* const kBasic256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// Widens char by char without decoding, so only ASCII such as a URL comes out right; a two-byte
// UTF-8 letter would become two wide characters.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

CRegisteredServer AppTestServer() {
    CRegisteredServer server;
    server.ServerUri = L"urn:pexol:AppTest";
    server.ProductUri = L"urn:pexol:product";
    server.ServerNames.push_back(CLocalizedText(L"en-US", L"AppTest"));
    server.DiscoveryUrls.push_back(L"opc.tcp://127.0.0.1:4841");
    server.IsOnline = true;
    return server;
}

// A module that runs with its certificate, its configuration naming the
// given discovery URL.
class DiscoveryTest : public ::testing::Test {
protected:
    // Tests without the peer call this with no URL and pass the endpoint's URL themselves. The
    // configuration is on disk before the module is built, and the certificate exists before
    // initialize().
    void Start(const std::string& discoveryUrl = "") {
        AppSettings settings;
        settings.clientDiscoveryUrl = discoveryUrl;
        WriteAppConfig(folder_, settings);
        module_ = std::make_unique<TestModule>(folder_.program());
        ASSERT_EQ(module_->CreateCertificate(), 0u);
        module_->initialize();
        // The cast gives null if the module's stack is of another class. The tests read the
        // channel count and the PKI provider through this pointer.
        stack_ = std::dynamic_pointer_cast<CStackApplication>(module_->GetStack());
        ASSERT_TRUE(stack_);
    }
    void TearDown() override {
        // The endpoint was built on the stack, so it goes first, then the fixture's own reference
        // to the stack, and only then is the module shut down. module_ is still null if the set-up
        // ended before creating it.
        endpoint_.reset();
        stack_.reset();
        if (module_)
            module_->uninitialize();
    }
    // Our endpoint on the module's stack, answering GetEndpoints and
    // RegisterServer.
    void StartEndpoint() {
        // Needs stack_, so Start() has to come first. FindServers gets no handler here, and the
        // service fault test relies on that gap.
        endpoint_ = std::make_unique<UaTestEndpoint>(stack_);
        endpoint_->AnswerGetEndpoints();
        endpoint_->on(kRegisterServer, [](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
            return UaTestEndpoint::ResponseTo<CRegisterServerResponse>(
                dynamic_cast<const CRegisterServerRequest&>(request));
        });
    }
    std::shared_ptr<IDiscoveryServer> Discovery(const std::wstring& url) { return module_->CreateDiscoveryServer(url); }

    // Members are destroyed in reverse order, so the folders declared first outlive the module,
    // the stack and the endpoint.
    TempRoot root_;
    ProgramFolder folder_;
    std::unique_ptr<TestModule> module_;
    std::shared_ptr<CStackApplication> stack_;
    std::unique_ptr<UaTestEndpoint> endpoint_;
};

class DiscoveryPeerTest : public DiscoveryTest {
protected:
    void SetUp() override {
        PeerProcess::Options options;
        options.pki = (folder_.folder() / "peer-pki").string();
        // The peer has to run before Start(), because its URL goes into the configuration that the
        // module is started with.
        peer_.start(options);
        Start(peer_.endpointUrl());
    }
    // As a member of the derived class, the peer is destroyed after TearDown() has shut the module
    // down, but before folder_, in which its PKI lies.
    PeerProcess peer_;
};

TEST_F(DiscoveryPeerTest, FindServersAndGetEndpointsAskThePeerAtTheConfiguredUrl) {
    // The URL is empty here and in the first call of each service below, so those answers can come
    // only through the URL in the configuration.
    auto discovery = Discovery(L"");
    const std::wstring url = Wide(peer_.endpointUrl());
    // Only the port is compared, so a host name in the peer's answer that differs from the one in
    // the configured URL does not matter.
    const std::wstring port = L":" + std::to_wstring(peer_.port());

    const CEncodeableArray<CApplicationDescription> servers = discovery->FindServers(L"", {}, {});
    ASSERT_EQ(servers.size(), 1u);
    // In the OPC UA enumeration 0 is a plain server; a discovery server would be 3. This is why
    // the registration test expects the peer to refuse.
    EXPECT_EQ(servers[0].ApplicationType, 0);
    EXPECT_FALSE(servers[0].ApplicationUri.empty());
    ASSERT_FALSE(servers[0].DiscoveryUrls.empty());
    EXPECT_NE(servers[0].DiscoveryUrls[0].find(port), std::wstring::npos) << servers[0].DiscoveryUrls[0];
    // The same question with an explicit URL and a filter on the URI just received must still find
    // that one server.
    EXPECT_EQ(discovery->FindServers(url, {L"en-US"}, {servers[0].ApplicationUri}).size(), 1u);

    const CEncodeableArray<CEndpointDescription> endpoints = discovery->GetEndpoints(L"", {L"en-US"}, {});
    bool none = false;
    bool signAndEncrypt = false;
    for (const CEndpointDescription& endpoint : endpoints) {
        EXPECT_NE(endpoint.EndpointUrl.find(port), std::wstring::npos) << endpoint.EndpointUrl;
        // Mode 1 is None and 3 is SignAndEncrypt. The flags only ever turn from false to true, so
        // the order in which the peer lists its endpoints is irrelevant.
        none = none || endpoint.SecurityMode == 1;
        signAndEncrypt =
            signAndEncrypt || (endpoint.SecurityMode == 3 && endpoint.SecurityPolicyUri == kBasic256Sha256);
    }
    EXPECT_TRUE(none);
    EXPECT_TRUE(signAndEncrypt);
    // Asking only for the TCP binary profile must not shorten the list, so the count has to equal
    // that of the unfiltered call.
    EXPECT_EQ(discovery->GetEndpoints(url, {}, {TransportProfileUaTcp}).size(), endpoints.size());
    EXPECT_EQ(stack_->GetChannelCount(), 0u) << "each call's channel is gone with it";
}

TEST_F(DiscoveryPeerTest, RegisterServerBringsThePeersServiceFaultToTheCaller) {
    auto discovery = Discovery(L"");
    // Whichever endpoint comes first, its certificate is trusted.
    for (const CEndpointDescription& endpoint : discovery->GetEndpoints(L"", {}, {})) {
        if (!endpoint.ServerCertificate.empty()) {
            // der only borrows the certificate's bytes, and the C struct wants a non-const
            // pointer. The array returned by GetEndpoints lives until the loop ends, so the bytes
            // are still there during the call.
            const OpcUa_ByteString der{static_cast<OpcUa_Int32>(endpoint.ServerCertificate.size()),
                                       const_cast<OpcUa_Byte*>(endpoint.ServerCertificate.data())};
            stack_->get_PkiProvider()->AddToTrustedStore(der);
            break;
        }
    }
    try {
        discovery->RegisterServer(AppTestServer());
        FAIL() << "the peer is no discovery server";
    } catch (const CStatusCodeException& e) {
        // The exact fault is left open: a code with the top bit set, which marks Bad, will do,
        // except the one the client reports for a call that ended without a usable response.
        EXPECT_NE(e.GetStatusCode() & 0x80000000u, 0u);
        EXPECT_NE(e.GetStatusCode(), kBadInvalidState) << "a fault of the server, not a missing answer";
    }
}

TEST_F(DiscoveryTest, ASecondRegistrationReusesTheChannelUntilTheServerDropsIt) {
    Start();
    StartEndpoint();
    auto discovery = Discovery(endpoint_->url());
    discovery->RegisterServer(AppTestServer());
    discovery->RegisterServer(AppTestServer());
    // The first call asks for the endpoints and opens a channel; the second goes straight to that
    // channel. Two registrations therefore make three requests: GetEndpoints, RegisterServer,
    // RegisterServer.
    EXPECT_EQ(endpoint_->Count(kGetEndpoints), 1u);
    EXPECT_EQ(endpoint_->Count(kRegisterServer), 2u);

    const std::vector<UaTestEndpoint::Request> requests = endpoint_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto& getEndpoints = dynamic_cast<const CGetEndpointsRequest&>(*requests[0].request);
    EXPECT_EQ(getEndpoints.EndpointUrl, endpoint_->url());
    // The hint is in milliseconds, so both services allow 300000 / 1000 = 300 seconds.
    EXPECT_EQ(getEndpoints.RequestHeader.TimeoutHint, 300000u);
    const auto& registration = dynamic_cast<const CRegisterServerRequest&>(*requests[2].request);
    EXPECT_EQ(registration.Server.ServerUri, L"urn:pexol:AppTest");
    EXPECT_EQ(registration.RequestHeader.TimeoutHint, 300000u);
    EXPECT_EQ(requests[1].secureChannelId, requests[2].secureChannelId);

    // The client learns of the drop asynchronously, so the test waits until no channel is left.
    // Registering earlier could still meet the old channel and spoil the counts below.
    endpoint_->DropConnections();
    ASSERT_TRUE(Eventually([&] { return stack_->GetChannelCount() == 0; }))
        << "the disconnected event drops the registration channel";
    // With the channel gone the client starts over with GetEndpoints, which raises the counts from
    // 1 and 2 to 2 and 3.
    discovery->RegisterServer(AppTestServer());
    EXPECT_EQ(endpoint_->Count(kGetEndpoints), 2u);
    EXPECT_EQ(endpoint_->Count(kRegisterServer), 3u);
}

TEST_F(DiscoveryTest, ARegistrationOutlivesTheDropOfItsChannelDuringTheCall) {
    Start();
    StartEndpoint();
    auto discovery = std::dynamic_pointer_cast<CDiscoveryServer>(Discovery(endpoint_->url()));
    // The disconnected event arrives while the request is out.
    endpoint_->on(kRegisterServer, [&discovery](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        // This runs while RegisterServer is waiting for its answer. The client gives up its
        // registration channel here, so the pending call has to keep the channel alive itself
        // until the response is in.
        discovery->OnEvent({}, ChannelEventDisconnected, 0x80AE0000u);
        return UaTestEndpoint::ResponseTo<CRegisterServerResponse>(
            dynamic_cast<const CRegisterServerRequest&>(request));
    });
    EXPECT_NO_THROW(discovery->RegisterServer(AppTestServer()));
    // Once the call is over nothing may hold the dropped channel any longer, so the count has to
    // fall to zero.
    EXPECT_TRUE(Eventually([&] { return stack_->GetChannelCount() == 0; }));
    EXPECT_NO_THROW(discovery->RegisterServer(AppTestServer()));
    // The handler drops the channel in each of the two registrations, so the second cannot reuse
    // one and has to ask for the endpoints again.
    EXPECT_EQ(endpoint_->Count(kGetEndpoints), 2u);
}

using pexol::test::RefusingPort;

TEST_F(DiscoveryTest, ACallWithoutAResponseIsRefused) {
    Start();
    StartEndpoint();
    // Answers of another type.
    endpoint_->on(kGetEndpoints, [](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        return UaTestEndpoint::ResponseTo<CFindServersResponse>(dynamic_cast<const CGetEndpointsRequest&>(request));
    });
    // The two services answer with each other's response type, so a response does arrive but is
    // not the one the caller asked for.
    endpoint_->on(kFindServers, [](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        return UaTestEndpoint::ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CFindServersRequest&>(request));
    });
    auto discovery = Discovery(endpoint_->url());
    // Round 0 tries GetEndpoints and round 1 FindServers. FAIL() returns from the whole test, so a
    // wrong success in round 0 also skips what follows.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                discovery->GetEndpoints(endpoint_->url(), {}, {});
            else
                discovery->FindServers(endpoint_->url(), {}, {});
            FAIL() << "call " << call << " gave an answer";
        } catch (const CStatusCodeException& e) {
            // Whichever layer notices the mismatch first refuses it.
            EXPECT_TRUE(e.GetStatusCode() == kBadInvalidState || e.GetStatusCode() == kBadUnknownResponse)
                << "call " << call << std::hex << " 0x" << e.GetStatusCode();
        }
    }

    // A registration channel whose connect failed refuses to send.
    RefusingPort refusing;
    // From here GetEndpoints answers properly, but its one offer points to a port that refuses
    // connections. Mode None keeps certificates out of the outcome.
    endpoint_->on(kGetEndpoints, [&refusing](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        auto response =
            UaTestEndpoint::ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(request));
        CEndpointDescription endpoint;
        endpoint.EndpointUrl = refusing.url();
        endpoint.SecurityMode = 1;
        endpoint.SecurityPolicyUri = L"http://opcfoundation.org/UA/SecurityPolicy#None";
        response->Endpoints.push_back(endpoint);
        return response;
    });
    // The code of the first failure depends on how the connect fails, so only its type is checked.
    // The second call meets the channel left from the first and must give exactly
    // kBadInvalidState.
    EXPECT_THROW(discovery->RegisterServer(AppTestServer()), CStatusCodeException);
    try {
        discovery->RegisterServer(AppTestServer());
        FAIL() << "reported as sent";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), kBadInvalidState);
    }
    EXPECT_EQ(endpoint_->Count(kRegisterServer), 0u);
}

TEST_F(DiscoveryTest, AServiceFaultReachesTheCallerWithItsResult) {
    Start();
    StartEndpoint();
    try {
        // StartEndpoint() set no handler for FindServers, so the endpoint replies with a fault. It
        // still records the request, which is examined below.
        Discovery(endpoint_->url())->FindServers(endpoint_->url(), {L"de-DE"}, {});
        FAIL() << "no fault";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x800B0000u) << "the endpoint's answer to a service it does not handle";
    }
    const std::vector<UaTestEndpoint::Request> requests = endpoint_->Requests();
    // One request in all: FindServers connects directly, without asking for endpoints first, and
    // mode 1 below shows that it goes unsecured.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = dynamic_cast<const CFindServersRequest&>(*requests[0].request);
    EXPECT_EQ(request.EndpointUrl, endpoint_->url());
    EXPECT_EQ(request.LocaleIds, BuiltInArray<std::wstring>{L"de-DE"});
    EXPECT_EQ(requests[0].securityMode, 1);
}

TEST_F(DiscoveryTest, RegistrationTakesTheFirstTcpEndpointWithItsSecurity) {
    Start();
    StartEndpoint();
    // The endpoint and this client are one application: one certificate,
    // trusted on both sides.
    const CByteString own = stack_->get_PkiProvider()->get_ApplicationCertificate();
    stack_->get_PkiProvider()->AddToTrustedStore(
        OpcUa_ByteString{static_cast<OpcUa_Int32>(own.size()), const_cast<OpcUa_Byte*>(own.data())});
    endpoint_->on(kGetEndpoints, [this](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        auto response =
            UaTestEndpoint::ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(request));
        // The answer lists an https copy first and then the endpoint's offers backwards. With
        // offers A, B, C it reads https, C, B, A, and the client should take C. The test therefore
        // counts on the last offer being Basic256Sha256 with mode 3.
        std::vector<CEndpointDescription> offers = endpoint_->Endpoints();
        CEndpointDescription https = offers[0];
        https.EndpointUrl = L"https://127.0.0.1:4843";
        response->Endpoints.push_back(https);
        for (auto offer = offers.rbegin(); offer != offers.rend(); ++offer)
            response->Endpoints.push_back(*offer);
        return response;
    });
    Discovery(endpoint_->url())->RegisterServer(AppTestServer());
    const std::vector<UaTestEndpoint::Request> requests = endpoint_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].securityMode, 1) << "GetEndpoints goes without security";
    EXPECT_EQ(requests[1].serviceNumber, kRegisterServer);
    EXPECT_EQ(requests[1].securityPolicyUri, kBasic256Sha256);
    EXPECT_EQ(requests[1].securityMode, 3);
}

TEST_F(DiscoveryTest, ADiscoveryServerWithoutTcpEndpointsCannotRegister) {
    Start();
    StartEndpoint();
    endpoint_->on(kGetEndpoints, [this](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        auto response =
            UaTestEndpoint::ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(request));
        // The loop copies each offer, so only its URL changes. Security settings stay usable,
        // which leaves the https scheme as the sole reason to refuse.
        for (CEndpointDescription endpoint : endpoint_->Endpoints()) {
            endpoint.EndpointUrl = L"https://127.0.0.1:4843";
            response->Endpoints.push_back(endpoint);
        }
        return response;
    });
    try {
        Discovery(endpoint_->url())->RegisterServer(AppTestServer());
        FAIL() << "registered without a tcp endpoint";
    } catch (const CStatusCodeException& e) {
        // GetEndpoints itself succeeded, so this code comes from the client's choice of an
        // endpoint; the zero count below confirms that no registration was sent.
        EXPECT_EQ(e.GetStatusCode(), kBadInternalError);
    }
    EXPECT_EQ(endpoint_->Count(kRegisterServer), 0u);
}

}  // namespace
}  // namespace Opc::Ua::Sdk::test
