// The client channel against the node-opcua test peer (None and
// Basic256Sha256; connects and disconnects in quick turns; a server that
// never answers), and node-opcua's client against our endpoint, whose
// requests a test handler answers through the service table.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "BindingTestSupport.h"
#include "PeerProcess.h"
#include "PeerScript.h"
#include "SilentListener.h"
#include "platform/uastack/opcua.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionResponse.h"
#include "uasdk/encoding/generated/AnonymousIdentityToken.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/stack/Channel.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/Endpoint.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/StackConfiguration.h"

namespace pexol::test::binding {
namespace {

using namespace Opc::Ua;

// Two fixtures exercise the stack from both ends over real connections. ChannelPeerTest starts the
// peer process and connects our channels to it; EndpointTest opens our endpoint with a TestHandler
// behind it and calls it from the peer's client script or from our own channel. Both need the same
// order: settings, own certificate, StartStack, then channels or endpoints. Service calls block
// the test, while events may arrive on the stack's threads, so the callback classes keep their
// counters under a mutex or in atomics.
const wchar_t* const kBasic256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// Widens byte by byte, which is right for ASCII such as the URLs passed here; a multi-byte UTF-8
// character would turn into several wide ones.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Counts connection events and lets a test wait for them. The waits test the counters and not the
// notification itself, so an event that came before the wait still satisfies it. The counters are
// not reset: after a second connect on the same log, WaitConnected returns at once because of the
// first.
class EventLog : public IChannelCallback {
public:
    void OnEvent(const std::weak_ptr<IChannel>& channel, int32_t event, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Connected counts only while the channel object is alive; Disconnected counts even when
        // it is already gone.
        if (!channel.expired() && event == ChannelEventConnected)
            ++connected;
        if (event == ChannelEventDisconnected)
            ++disconnected;
        changed.notify_all();
    }
    bool WaitConnected() {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns false if five seconds pass without the event, so the test fails instead of
        // hanging.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return connected > 0; });
    }
    bool WaitDisconnected() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return disconnected > 0; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    int disconnected = 0;
};

// The stack application as the SDK application's start-up leaves it, with
// the stack's own trace switched fully on.
std::shared_ptr<CStackApplication> StartStack(
    const CSecuredApplication& secured,
    std::shared_ptr<CStackConfiguration> settings = std::make_shared<CStackConfiguration>()) {
    auto stack = CreateStackApplication(nullptr);
    // Changes the caller's own object and replaces a trace level set there. It has to precede
    // ReInitialize, which receives the settings.
    settings->TraceLevel = 0x3F;
    stack->ReInitialize(settings);
    stack->SetSecuredApplication(secured);
    stack->RegisterEncodeableTypes(OpcUaNamespaceUri, SdkTypeTable(), EnumTypeTable);
    return stack;
}

// Response must be named by the caller, while Request is deduced. A wrong response type is
// recorded as a failure without stopping the test and gives null, so callers check the pointer
// before using it. A service fault does not get that far: InvokeService throws, and the response
// object is lost to the caller. Tests that inspect the fault therefore call InvokeService
// directly.
template <class Response, class Request>
std::shared_ptr<Response> Invoke(IChannel& channel, Request& request) {
    std::shared_ptr<IEncodeable> response;
    channel.InvokeService(request, response);
    auto typed = std::dynamic_pointer_cast<Response>(response);
    EXPECT_TRUE(typed) << "unexpected response type";
    return typed;
}

// Gives an empty list when the response has the wrong type, which callers notice through their
// check of the size.
std::vector<CEndpointDescription> GetEndpoints(IChannel& channel, const std::string& url) {
    CGetEndpointsRequest request;
    request.EndpointUrl = Wide(url);
    auto response = Invoke<CGetEndpointsResponse>(channel, request);
    return response ? std::vector<CEndpointDescription>(response->Endpoints.begin(), response->Endpoints.end())
                    : std::vector<CEndpointDescription>{};
}

// An anonymous session; with a crypto provider it signs as a secured
// session must.
CNodeId OpenSession(IChannel& channel, const std::string& url, const CEndpointDescription& endpoint,
                    ICryptoProvider* crypto, const CByteString& ownCertificate) {
    CCreateSessionRequest create;
    create.ClientDescription.ApplicationUri = L"urn:pexol:BindingTest";
    create.ClientDescription.ApplicationName = CLocalizedText(L"", L"BindingTest");
    create.ClientDescription.ApplicationType = 1;
    create.EndpointUrl = Wide(url);
    create.SessionName = L"binding test";
    create.RequestedSessionTimeout = 60000;
    create.MaxResponseMessageSize = 16777216;
    // Without a provider the nonce and certificate stay unset, so the same function serves the
    // None channel.
    if (crypto != nullptr) {
        crypto->CreateNonce(32, create.ClientNonce);
        create.ClientCertificate = ownCertificate;
    }
    // Creating comes first because activation needs three things from this answer: the
    // authentication token, the server's certificate and its nonce.
    auto created = Invoke<CCreateSessionResponse>(channel, create);
    if (!created)
        return {};
    CActivateSessionRequest activate;
    activate.RequestHeader.AuthenticationToken = created->AuthenticationToken;
    // The signature covers the certificate and nonce the server has just sent, which proves
    // possession of the private key for this session only.
    if (crypto != nullptr)
        crypto->CreateSignature(created->ServerCertificate, created->ServerNonce, activate.ClientSignature);
    auto token = std::make_shared<CAnonymousIdentityToken>();
    // The token must name a policy that the endpoint offers. If several anonymous policies are
    // listed, the last one wins; if there is none, PolicyId stays empty.
    for (const CUserTokenPolicy& policy : endpoint.UserIdentityTokens) {
        if (policy.TokenType == 0)
            token->PolicyId = policy.PolicyId;
    }
    activate.UserIdentityToken.SetEncodeable(token);
    Invoke<CActivateSessionResponse>(channel, activate);
    // Later requests must carry this token in their header to count as part of the session.
    return created->AuthenticationToken;
}

// Asks for one attribute of one node with a string identifier in namespace 1, so a good answer
// holds exactly one result. An empty token makes it a request outside any session.
CReadRequest ReadOf(const CNodeId& token, const wchar_t* name) {
    CReadRequest read;
    read.RequestHeader.AuthenticationToken = token;
    read.TimestampsToReturn = 2;
    read.NodesToRead.resize(1);
    read.NodesToRead[0].NodeId.SetString(name);
    read.NodesToRead[0].NodeId.SetNamespaceIndex(1);
    read.NodesToRead[0].AttributeId = 13;
    return read;
}

class ChannelPeerTest : public ::testing::Test {
protected:
    // The trace goes in first so that it also covers making the certificate and starting the peer.
    // The peer gets a certificate folder apart from ours, so neither side finds the other's
    // certificate in its stores. Its URL is read after start.
    void SetUp() override {
        trace_ = std::make_unique<TraceToFile>(folder_.path());
        secured_ = SecuredApplicationIn(folder_);
        CreateOwnCertificate(secured_);
        PeerProcess::Options options;
        options.pki = (folder_.path() / "peer-pki").string();
        peer_.start(options);
        url_ = peer_.endpointUrl();
    }
    // Members are destroyed in reverse order, so the folder is removed only after the peer and the
    // trace service that writes into it are gone.
    TempFolder folder_;
    std::unique_ptr<TraceToFile> trace_;
    CSecuredApplication secured_;
    PeerProcess peer_;
    std::string url_;
};

// One channel carries the whole sequence, so the request numbers build on each other: GetEndpoints
// is 1 and the failing Read is 2. Inserting a call before either of them shifts the expected
// handles.
TEST_F(ChannelPeerTest, NoneChannelNumbersRequestsReadsAndReportsServiceFaults) {
    auto stack = StartStack(secured_);
    auto events = std::make_shared<EventLog>();
    auto channel = stack->CreateChannel(1);
    channel->Connect(Wide(url_), events);
    // Connected is announced separately from the return of Connect, so the test has to wait for
    // it.
    EXPECT_TRUE(events->WaitConnected());

    CGetEndpointsRequest endpointsRequest;
    endpointsRequest.EndpointUrl = Wide(url_);
    endpointsRequest.RequestHeader.RequestHandle = 77;  // replaced by the channel's number
    auto endpoints = Invoke<CGetEndpointsResponse>(*channel, endpointsRequest);
    ASSERT_TRUE(endpoints);
    EXPECT_EQ(endpoints->ResponseHeader.RequestHandle, 1u);
    ASSERT_FALSE(endpoints->Endpoints.empty());

    // A Read outside any session: the peer answers with a ServiceFault.
    CReadRequest orphan = ReadOf(CNodeId(), L"Scalar.Double");
    std::shared_ptr<IEncodeable> response;
    try {
        // The call throws and still fills the response, which is how the fault can be examined in
        // the handler below.
        channel->InvokeService(orphan, response);
        FAIL() << "no service fault";
    } catch (const CStatusCodeException& e) {
        // The top bit of an OPC UA status code marks it as bad; the exact code is left to the
        // peer.
        EXPECT_TRUE((e.GetStatusCode() & 0x80000000u) != 0);
        auto fault = std::dynamic_pointer_cast<CServiceFault>(response);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->ResponseHeader.ServiceResult, e.GetStatusCode());
        // A failed call uses up a number like a successful one, so this second request has handle
        // 2.
        EXPECT_EQ(fault->ResponseHeader.RequestHandle, 2u);
    }

    // Stays default-constructed if no endpoint with mode 1 is offered; the session would then be
    // activated with an empty policy id.
    CEndpointDescription none;
    for (const CEndpointDescription& e : endpoints->Endpoints) {
        if (e.SecurityMode == 1)
            none = e;
    }
    const CNodeId token = OpenSession(*channel, url_, none, nullptr, {});
    CReadRequest read = ReadOf(token, L"Scalar.Double");
    auto result = Invoke<CReadResponse>(*channel, read);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Results.size(), 1u);
    EXPECT_DOUBLE_EQ(result->Results[0].Value.GetDouble(), 3.14159265358979);

    channel->Disconnect();
    CReadRequest ignored = ReadOf(token, L"Scalar.Double");
    std::shared_ptr<IEncodeable> nothing;
    // On a disconnected channel the call returns without throwing and leaves the response null, so
    // callers cannot rely on an exception here.
    channel->InvokeService(ignored, nothing);
    EXPECT_FALSE(nothing);
    // The security stays for the next connect by URL.
    EXPECT_EQ(std::static_pointer_cast<CChannel>(channel)->GetSecurityPolicyUri(), OpcUa_SecurityPolicy_None);
}

// Learns the secured endpoint over an unsecured channel, is refused for lack of trust, adds the
// certificate and then repeats the connect on the same channel object. That a retry works without
// a new channel or stack shows that trust is looked up at each connect.
TEST_F(ChannelPeerTest, UntrustedServerCertificateIsRejectedThenTrustedForBasic256Sha256) {
    auto stack = StartStack(secured_);
    std::vector<CEndpointDescription> endpoints;
    {
        // The discovery channel lives only in this block; the list is declared outside so that it
        // remains.
        auto discovery = stack->CreateChannel(1);
        discovery->Connect(Wide(url_), std::weak_ptr<IChannelCallback>());
        endpoints = GetEndpoints(*discovery, url_);
    }
    CEndpointDescription secured;
    for (const CEndpointDescription& e : endpoints) {
        if (e.SecurityMode == 3 && e.SecurityPolicyUri == kBasic256Sha256)
            secured = e;
    }
    // Also catches a peer without a matching endpoint, because the description then stays empty.
    ASSERT_FALSE(secured.ServerCertificate.empty());

    auto channel = stack->CreateChannel(1);
    try {
        channel->Connect(secured, std::weak_ptr<IChannelCallback>());
        FAIL() << "an untrusted server was accepted";
    } catch (const CServerUntrustedException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x801A0000u);
    }
    // The refused certificate is kept for an administrator to look at, as exactly one file.
    EXPECT_EQ(FilesIn(folder_.path() / "pki/rejected"), 1u);

    auto pki = stack->get_PkiProvider();
    // Holds a length and a bare pointer into the description, so secured must stay alive and
    // unchanged until the store has taken the certificate.
    const OpcUa_ByteString certificate{static_cast<OpcUa_Int32>(secured.ServerCertificate.size()),
                                       secured.ServerCertificate.data()};
    pki->AddToTrustedStore(certificate);
    auto events = std::make_shared<EventLog>();
    channel->Connect(secured, events);
    EXPECT_TRUE(events->WaitConnected());
    EXPECT_FALSE(GetEndpoints(*channel, url_).empty());
    // Made for the same policy as the channel, since the session signature has to use the
    // algorithms of that policy.
    auto crypto = stack->CreateCryptoProvider(kBasic256Sha256);
    const CNodeId token = OpenSession(*channel, url_, secured, crypto.get(), pki->get_ApplicationCertificate());
    CReadRequest read = ReadOf(token, L"Text.NonAscii");
    auto result = Invoke<CReadResponse>(*channel, read);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Results.size(), 1u);
    // The text mixes two-byte characters with an emoji of four UTF-8 bytes, so a decoder that goes
    // byte by byte or handles only short sequences would fail here.
    EXPECT_EQ(result->Results[0].Value.GetString(), L"Grüße 😀 ünïcødé");

    // A reconnect by URL keeps the endpoint's security.
    channel->Disconnect();
    // Only the URL is given here; mode and policy must come from the earlier connect by
    // description.
    channel->Connect(secured.EndpointUrl, events);
    auto again = std::static_pointer_cast<CChannel>(channel);
    EXPECT_EQ(again->GetSecurityMode(), 3);
    EXPECT_EQ(again->GetSecurityPolicyUri(), "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    EXPECT_FALSE(GetEndpoints(*channel, url_).empty());
}

// Counts the events that come while the caller holds no connection open.
class ClosedChannelWatch : public IChannelCallback {
public:
    // Runs on a stack thread while the test flips closed, hence the atomics. Any kind of event
    // counts as late, not only Disconnected.
    void OnEvent(const std::weak_ptr<IChannel>&, int32_t event, uint32_t) override {
        if (closed.load())
            ++afterClose;
        if (event == ChannelEventDisconnected)
            ++disconnected;
    }
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    std::atomic<int> disconnected{0};
};

TEST_F(ChannelPeerTest, FiftyQuickConnectDisconnectRoundsAllConnectAndNoEventFollowsADisconnect) {
    auto stack = StartStack(secured_);
    auto watch = std::make_shared<ClosedChannelWatch>();
    auto channel = std::static_pointer_cast<CChannel>(stack->CreateChannel(1));
    for (int round = 0; round < 50; ++round) {
        // Must be cleared before Connect, or the legitimate Connected event of this round would
        // count as late.
        watch->closed = false;
        // The stack announces Connected on its own thread, often only after
        // the Disconnect below has begun.
        ASSERT_NO_THROW(channel->Connect(Wide(url_), watch)) << "round " << round;
        channel->Disconnect();
        // Set only once Disconnect has returned, so an event delivered during the call is still
        // allowed. The rule under test is that none follows the return.
        watch->closed = true;
        EXPECT_TRUE(channel->IsDisconnected()) << "round " << round;
    }
    EXPECT_EQ(watch->afterClose.load(), 0);
    // A disconnect that the caller asks for is not reported back as an event.
    EXPECT_EQ(watch->disconnected.load(), 0);
    // The flag is still true here, so this connect may raise afterClose; the counters therefore
    // have to be checked before it.
    channel->Connect(Wide(url_), watch);
    EXPECT_FALSE(GetEndpoints(*channel, url_).empty());
}

TEST_F(ChannelPeerTest, AServerThatNeverAnswersFailsTheConnectWithBadTimeoutAtTheConfiguredBound) {
    auto settings = std::make_shared<CStackConfiguration>();
    // In milliseconds, as the comparison at the end shows.
    settings->TcpConnection_ConnectTimeout = 300;
    auto stack = StartStack(secured_, settings);
    SilentListener silent;
    auto channel = stack->CreateChannel(1);
    // Taken before Connect on a clock that cannot be set back, so the measured time is never
    // shorter than the real wait.
    const auto started = std::chrono::steady_clock::now();
    try {
        channel->Connect(Wide(silent.url()), std::weak_ptr<IChannelCallback>());
        FAIL() << "a silent server was connected";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x800A0000u);
    }
    // Not before the bound; the network timeout of calls (300 s) is far off.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

// The second round shows that the stack can be started again after a complete stop in the same
// process.
TEST_F(ChannelPeerTest, StackStopsAndStartsTwiceAndItsLinesReachTheTraceFile) {
    for (int round = 0; round < 2; ++round) {
        auto stack = StartStack(secured_);
        auto channel = stack->CreateChannel(1);
        channel->Connect(Wide(url_), std::weak_ptr<IChannelCallback>());
        EXPECT_FALSE(GetEndpoints(*channel, url_).empty()) << "round " << round;
        EXPECT_EQ(stack->GetChannelCount(), 1u);
        // Dropping the test's pointer brings the count to 0, so the stack counts its channels
        // without keeping them alive.
        channel.reset();
        EXPECT_EQ(stack->GetChannelCount(), 0u);
        // A channel that outlives its stack application refuses to connect.
        auto orphan = stack->CreateChannel(1);
        // Releases the stack while orphan still exists. The channel does not keep it alive, and
        // its Connect must report that with a status code instead of using a stack that has gone.
        stack.reset();
        try {
            orphan->Connect(Wide(url_), std::weak_ptr<IChannelCallback>());
            FAIL() << "connected without a stack";
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), 0x80010000u);
        }
    }
    const std::wstring text = trace_->text();
    // Two sources write to the same file: the C stack through its trace hook and the SDK's own
    // classes. Each is found by its own prefix.
    EXPECT_NE(text.find(L"AnsiC Stack  - "), std::wstring::npos);
    EXPECT_NE(text.find(L"SdkStack     - > CChannel::Connect, EndpointUrl"), std::wstring::npos);
}

// --- our endpoint ----------------------------------------------------------

uint16_t FreePort() {
    // Binding makes the port known, and closing the socket frees it again for the endpoint to
    // open.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const uint16_t port = pexol::test::BindLoopback(fd);
    ::close(fd);
    return port;
}

// Answers GetEndpoints with the endpoint's offers and fails every Read
// with BadNodeIdUnknown.
class TestHandler : public IEndpointCallback {
public:
    TestHandler(std::wstring url, CByteString certificate)
        : url_(std::move(url)), certificate_(std::move(certificate)) {}
    // Either answers through the endpoint or throws; a thrown status code reaches the client as a
    // ServiceFault. Returning without either leaves the client waiting until its own time-out.
    void OnServiceRequest(int32_t serviceNumber, std::shared_ptr<IEncodeable>& request, uint32_t secureChannelId,
                          OpcUa_Handle context, const std::weak_ptr<IEndpoint>& endpoint) override {
        // Counted before the silent check, so unanswered requests are included.
        ++requests;
        if (silent)
            return;  // the request stays unanswered
        if (serviceNumber == 20)
            throw CStatusCodeException(0x80340000u);
        if (serviceNumber != 1)
            throw CStatusCodeException(0x800B0000u);
        // The reference cast throws if the service table delivered another type under this number.
        auto& getEndpoints = dynamic_cast<CGetEndpointsRequest&>(*request);
        CGetEndpointsResponse response;
        // The client's handle is echoed so that it can match the answer to its request.
        response.ResponseHeader.RequestHandle = getEndpoints.RequestHeader.RequestHandle;
        response.ResponseHeader.Timestamp = DateTimeNow();
        // Two offers, the same pair that SetUp opens the endpoint with; the tests rely on the list
        // having size 2.
        for (const auto& [policy, mode] :
             {std::pair<std::wstring, int32_t>{L"http://opcfoundation.org/UA/SecurityPolicy#None", 1},
              std::pair<std::wstring, int32_t>{kBasic256Sha256, 3}}) {
            CEndpointDescription description;
            description.EndpointUrl = url_;
            description.Server.ApplicationUri = L"urn:pexol:BindingTest";
            description.ServerCertificate = certificate_;
            description.SecurityMode = mode;
            description.SecurityPolicyUri = policy;
            description.TransportProfileUri = L"http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
            description.UserIdentityTokens.resize(1);
            description.UserIdentityTokens[0].PolicyId = L"anonymous";
            response.Endpoints.push_back(description);
        }
        // The weak pointer is locked for this statement only, so the handler does not prolong the
        // endpoint's life.
        endpoint.lock()->SendResponse(secureChannelId, &context, 0, response);
    }
    uint32_t OnEndpointEvent(const std::shared_ptr<IEndpoint>&, int32_t event, uint32_t status, uint32_t,
                             const CByteString&, const std::wstring&, uint16_t) override {
        // Other events and failed openings are ignored, so the counter stands for channels that
        // really opened.
        if (event == 1 && status == 0)
            ++openedChannels;
        return 0;
    }
    std::atomic<int> requests{0};
    std::atomic<int> openedChannels{0};
    // Leaves every request unanswered, as a server that stopped serving.
    std::atomic<bool> silent{false};

private:
    std::wstring url_;
    CByteString certificate_;
};

// Returns an empty string if the file is missing or holds no readable certificate; the caller has
// to check for that.
CByteString PemCertificateToDer(const fs::path& file) {
    CByteString der;
    FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr)
        return der;
    X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    if (certificate == nullptr)
        return der;
    unsigned char* bytes = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, and OPENSSL_free must
    // release it. On failure the length is not positive and the result stays empty.
    const int length = i2d_X509(certificate, &bytes);
    if (length > 0)
        der.assign(bytes, bytes + length);
    OPENSSL_free(bytes);
    X509_free(certificate);
    return der;
}

class EndpointTest : public ::testing::Test {
protected:
    // The port is chosen before the handler is built because the handler repeats the URL in its
    // offers. The own certificate must exist before StartStack, whose provider hands it to the
    // handler.
    void SetUp() override {
        secured_ = SecuredApplicationIn(folder_);
        CreateOwnCertificate(secured_);
        stack_ = StartStack(secured_);
        url_ = "opc.tcp://127.0.0.1:" + std::to_string(FreePort());
        handler_ = std::make_shared<TestHandler>(Wide(url_), stack_->get_PkiProvider()->get_ApplicationCertificate());
        endpoint_ = std::dynamic_pointer_cast<CEndpoint>(stack_->CreateEndpoint(handler_, ~uint64_t{0}, 1));
        ASSERT_TRUE(endpoint_);
        endpoint_->Open(Wide(url_), {CEndpointSecurityPolicy{L"http://opcfoundation.org/UA/SecurityPolicy#None", 1, {}},
                                     CEndpointSecurityPolicy{kBasic256Sha256, 3, {}}});
    }
    // Reverse destruction releases the endpoint first, then the handler and the stack, and removes
    // the folder with the stores last.
    TempFolder folder_;
    CSecuredApplication secured_;
    std::shared_ptr<CStackApplication> stack_;
    std::string url_;
    std::shared_ptr<TestHandler> handler_;
    std::shared_ptr<CEndpoint> endpoint_;
};

// Trust is missing in one direction only: the script is told to trust our certificate, while our
// store does not know the client's. The first run must fail for that reason, and it also leaves
// behind the client certificate that the test then adds. The second run uses the same arguments
// and must succeed.
TEST_F(EndpointTest, NodeOpcuaClientIsServedThroughTheServiceTableOnceItsCertificateIsTrusted) {
    const fs::path ours = folder_.path() / "server.der";
    {
        const CByteString der = stack_->get_PkiProvider()->get_ApplicationCertificate();
        std::ofstream(ours, std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    const std::string arguments = "--url " + url_ + " --mode SignAndEncrypt --pki '" +
                                  (folder_.path() / "node-pki").string() + "' --trust '" + ours.string() + "'";
    std::string refused;
    EXPECT_NE(RunPeerScript("connect-secured.js", arguments, refused), 0) << "our trust list lacks its certificate\n"
                                                                          << refused;
    const CByteString client = PemCertificateToDer(folder_.path() / "node-pki/own/certs/client_certificate.pem");
    ASSERT_FALSE(client.empty());
    // The C structure has no const pointer, hence the cast; it points into client, which outlives
    // the call.
    stack_->get_PkiProvider()->AddToTrustedStore(
        OpcUa_ByteString{static_cast<OpcUa_Int32>(client.size()), const_cast<OpcUa_Byte*>(client.data())});

    // Taken after the refused run, so an increase can only come from the second one.
    const int before = handler_->requests.load();
    std::string output;
    EXPECT_EQ(RunPeerScript("connect-secured.js", arguments, output), 0) << output;
    EXPECT_GT(handler_->requests.load(), before);
    EXPECT_GT(handler_->openedChannels.load(), 0);
}

// GetEndpoints is request 1 on this channel and the Read is request 2, which the handle in the
// fault confirms. The second half checks an unknown channel id: the lookup gives null, while
// sending throws.
TEST_F(EndpointTest, AHandlerFailureReachesOurClientAsAServiceFault) {
    auto channel = stack_->CreateChannel(1);
    channel->Connect(Wide(url_), std::weak_ptr<IChannelCallback>());
    EXPECT_EQ(GetEndpoints(*channel, url_).size(), 2u);
    CReadRequest read = ReadOf(CNodeId(), L"Scalar.Double");
    std::shared_ptr<IEncodeable> response;
    try {
        channel->InvokeService(read, response);
        FAIL() << "no fault";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80340000u);
    }
    auto fault = std::dynamic_pointer_cast<CServiceFault>(response);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->ResponseHeader.RequestHandle, 2u);
    EXPECT_FALSE(endpoint_->get_SecureChannel(12345678u));
    try {
        OpcUa_Handle context = nullptr;
        // The Read request merely serves as something encodeable; the unknown id makes the call
        // fail.
        endpoint_->SendResponse(12345678u, &context, 0, read);
        FAIL() << "sent on an unknown channel";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80860000u);
    }
}

// The configured number of time-outs in a row reaches the channel: with 1 the
// first unanswered call closes it, with the default a single one does not.
TEST_F(EndpointTest, TheConfiguredConsecutiveTimeoutsCloseAChannelToAServerThatStoppedAnswering) {
    struct Case {
        // A setting of 0 selects the default.
        int32_t setting;
        bool closedAfterOne;
    } cases[] = {{1, true}, {0, false}};
    for (const Case& c : cases) {
        auto settings = std::make_shared<CStackConfiguration>();
        settings->TcpConnection_MaxConsecutiveTimeouts = c.setting;
        settings->TraceLevel = 0x3F;
        // Applied before the channel is created, so that the channel works with this case's limit.
        stack_->ReInitialize(settings);
        auto events = std::make_shared<EventLog>();
        auto channel = std::static_pointer_cast<CChannel>(stack_->CreateChannel(1));
        channel->Connect(Wide(url_), events);
        // Set only after the connect, so that the Read is the call that goes unanswered.
        handler_->silent = true;
        CReadRequest read = ReadOf(CNodeId(), L"Scalar.Double");
        // Limits the wait to 200 ms, so the test does not sit out the much longer general call
        // time-out.
        read.RequestHeader.TimeoutHint = 200;
        std::shared_ptr<IEncodeable> response;
        try {
            channel->InvokeService(read, response);
            FAIL() << "answered while silent, setting " << c.setting;
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), 0x800A0000u) << c.setting;
        }
        // The server must answer again before the checks: with setting 0 the same channel has to
        // carry a GetEndpoints after its single time-out. With setting 1 that one time-out already
        // reaches the limit and closes the channel.
        handler_->silent = false;
        if (c.closedAfterOne) {
            EXPECT_TRUE(events->WaitDisconnected()) << c.setting;
            EXPECT_TRUE(channel->IsDisconnected()) << c.setting;
        } else {
            EXPECT_EQ(GetEndpoints(*channel, url_).size(), 2u) << c.setting;
            // OnEvent may still run on another thread, so the plain counter is read under its
            // mutex.
            std::lock_guard<std::mutex> lock(events->mutex);
            EXPECT_EQ(events->disconnected, 0) << c.setting;
        }
    }
}

// Feeds the callback directly with invented ids, so no connection is needed. The two top bits of a
// status give its severity: 0x00000000 is good, 0x40000000 uncertain and 0x80130000 bad. The
// uncertain case matters most, because a check for merely "not bad" would record channel 902.
TEST_F(EndpointTest, OnlyASecureChannelOpenedWithGoodStatusIsRecorded) {
    struct Case {
        const char* name;
        uint32_t status;
        uint32_t channelId;
        bool recorded;
    } cases[] = {
        {"good", 0x00000000u, 901, true},
        {"uncertain", 0x40000000u, 902, false},
        {"bad", 0x80130000u, 903, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CEndpoint::Callback(nullptr, endpoint_.get(), OpcUa_Endpoint_Event_SecureChannelOpened, c.status,
                                      c.channelId, nullptr, nullptr, 1),
                  OpcUa_Good)
            << c.name;
        EXPECT_EQ(static_cast<bool>(endpoint_->get_SecureChannel(c.channelId)), c.recorded) << c.name;
    }
}

TEST_F(EndpointTest, OpenChecksTheSchemeAndReportsAPortInUse) {
    auto second = stack_->CreateEndpoint(handler_, uint64_t{1} << 20, 1);
    try {
        // The empty policy list does no harm here because the scheme is what gets the URL refused.
        second->Open(L"http://127.0.0.1:4840", {});
        FAIL() << "http accepted";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80AB0000u);
    }
    const std::wstring upper = L"OPC.TCP" + Wide(url_).substr(7);
    try {
        second->Open(upper, {CEndpointSecurityPolicy{L"http://opcfoundation.org/UA/SecurityPolicy#None", 1, {}}});
        FAIL() << "the port was free";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80050000u);
    }
    // An endpoint counts from its creation, so the one that failed to open is included beside the
    // fixture's.
    EXPECT_EQ(stack_->GetEndpointCount(), 2u);
}

}  // namespace
}  // namespace pexol::test::binding
