// The client session at our own endpoint, where the test decides every
// answer: the split of large requests, the time-out hints, the bytes of a
// user-name token, the checks of a secured CreateSession and the browse
// path fallback.

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "ClientTestSupport.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "UaTestEndpoint.h"
#include "platform/uastack/opcua_proxystub.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/ServiceSets.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionResponse.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/BrowsePathTarget.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/SetMonitoringModeRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeResponse.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/CreateSubscriptionResponse.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsResponse.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/encoding/generated/MonitoredItemModifyRequest.h"
#include "uasdk/encoding/generated/MonitoredItemModifyResult.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/CloseSessionRequest.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsRequest.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsResponse.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/stack/ApplicationConfiguration.h"

namespace Opc::Ua::Sdk::Client::test {
namespace {

using pexol::test::UaTestEndpoint;

// The service numbers under which the endpoint lists received requests and takes handlers. They
// let a test count calls, replace one service's answer and pick out requests of one kind.
constexpr int32_t kCreateSession = 5;
constexpr int32_t kActivateSession = 6;
constexpr int32_t kCloseSession = 7;
constexpr int32_t kBrowse = 13;
constexpr int32_t kTranslate = 15;
constexpr int32_t kRead = 20;
constexpr int32_t kCreateMonitoredItems = 25;
constexpr int32_t kModifyMonitoredItems = 26;
constexpr int32_t kSetMonitoringMode = 27;
constexpr int32_t kDeleteMonitoredItems = 29;
constexpr int32_t kCreateSubscription = 30;
constexpr int32_t kPublish = 33;
constexpr int32_t kDeleteSubscriptions = 36;
constexpr uint32_t kBadSubscriptionIdInvalid = 0x80280000u;
constexpr uint32_t kBadMonitoredItemIdInvalid = 0x80420000u;
constexpr uint32_t kBadNoSubscription = 0x80790000u;
constexpr uint32_t kBadSessionClosed = 0x80260000u;
constexpr uint32_t kBadSessionIdInvalid = 0x80250000u;
constexpr uint32_t kBadSessionNotActivated = 0x80270000u;
constexpr uint32_t kBadTimeout = 0x800A0000u;
constexpr uint32_t kBadInvalidArgument = 0x80AB0000u;
constexpr uint32_t kBadTooManyOperations = 0x80100000u;
constexpr uint32_t kBadNoMatch = 0x806F0000u;
constexpr uint32_t kBadNodeIdUnknown = 0x80340000u;
constexpr uint32_t kBadCertificateUriInvalid = 0x80170000u;
constexpr uint32_t kBadSecurityModeInsufficient = 0x80E60000u;
constexpr uint32_t kUncertain = 0x40000000u;
const wchar_t* const kNonePolicy = L"http://opcfoundation.org/UA/SecurityPolicy#None";

class SessionEndpointTest : public ClientModuleTest {
protected:
    // The endpoint is built on the stack that StartModule creates, so that call comes first. With
    // GetEndpoints answered, a client can already ask for the endpoint list.
    void SetUp() override {
        StartModule();
        endpoint_ = std::make_unique<UaTestEndpoint>(stack_);
        endpoint_->AnswerGetEndpoints();
    }
    // The session goes while the endpoint still runs, and the endpoint goes before the base closes
    // the module whose stack it was built on. A test that resets either one itself does no harm,
    // as resetting an empty pointer does nothing.
    void TearDown() override {
        session_.reset();
        endpoint_.reset();
        ClientModuleTest::TearDown();
    }
    // A session on the endpoint's None offer (or the given description),
    // created; activated anonymously when asked.
    std::shared_ptr<CClientSession> Open(std::shared_ptr<CEndpointDescription> description = nullptr,
                                         bool activate = true, int64_t timeout = 600000000) {
        // Without a description the session gets its own copy of the first listed endpoint, the
        // one without security. The timeout is in ticks of 100 ns: the default 600000000 is 60 s.
        if (!description)
            description = std::make_shared<CEndpointDescription>(endpoint_->Endpoints()[0]);
        uint32_t status = 0;
        bool untrusted = false;
        auto session = std::dynamic_pointer_cast<CClientSession>(
            MakeClient(endpoint_->url())->CreateSession(status, untrusted, L"endpoint test", description, timeout, 0));
        EXPECT_EQ(status, 0u);
        // An activation that fails throws out of Open and into the test. Tests that expect a
        // refusal therefore open without activating and call Activate themselves.
        if (activate && status == 0)
            session->Activate({}, nullptr, nullptr);
        return session;
    }
    // The Read requests the endpoint got since `from`.
    std::vector<std::shared_ptr<CReadRequest>> ReadsSince(size_t from) {
        // The start is an index into the endpoint's full request list, usually its size taken
        // earlier. Requests of other services in that range are skipped, so the result holds just
        // the Reads in the order they came.
        std::vector<std::shared_ptr<CReadRequest>> reads;
        const auto requests = endpoint_->Requests();
        for (size_t i = from; i < requests.size(); ++i) {
            if (requests[i].serviceNumber == kRead)
                reads.push_back(std::dynamic_pointer_cast<CReadRequest>(requests[i].request));
        }
        return reads;
    }

    std::unique_ptr<UaTestEndpoint> endpoint_;
    std::shared_ptr<CClientSession> session_;
};

// How the endpoint answers each chunk of a split Read.
enum class ChunkAnswer { Values, SecondShort, SecondBad, Uncertain };

struct SplitCase {
    const char* name;
    size_t nodes;
    // The largest number of nodes one request may carry; 0 and -1 both mean no limit.
    int32_t limit;
    ChunkAnswer answer;
    std::vector<size_t> sent;  // nodes per request that went out
    uint32_t error;            // 0: the merged response comes back
};

class SplitTest : public SessionEndpointTest, public ::testing::WithParamInterface<SplitCase> {};

// Each node id is numbered from 1 and the endpoint answers a node with its own number as the
// value. The merged response is right when result i holds i + 1. For 2500 nodes and a limit of
// 1000 the requests carry 1000, 1000 and 500 nodes, and result 2000, the first of the third chunk,
// must hold 2001.
TEST_P(SplitTest, ReadGoesOutInChunksAndComesBackInOrder) {
    const SplitCase& c = GetParam();
    // The limit is kept in two places, the client settings and the operation limits. Both get the
    // same value before the session opens, so the outcome does not depend on which one decides.
    Settings()->CltMaxNodesPerRead = c.limit;
    module_->GetClientConfigMgt()->get_OperationLimits()->MaxNodesPerRead = c.limit;
    session_ = Open();
    // Activation reads the server's namespaces, so the count is taken after Open; otherwise that
    // Read would appear among the chunks.
    const size_t before = endpoint_->Requests().size();
    // The endpoint copies its handler per call: the count lives outside.
    auto chunks = std::make_shared<int>(0);
    endpoint_->on(kRead, [&c, chunks](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CReadRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CReadResponse>(request);
        // The count is raised before use, so the chunks are numbered from 1 and chunk 2 is the
        // second request.
        const int chunk = ++*chunks;
        // This answer has a Bad service result and no values. The call must fail with that code
        // and stop: of 25 nodes in tens, two requests go out and the last five nodes are not sent.
        if (c.answer == ChunkAnswer::SecondBad && chunk == 2) {
            response->ResponseHeader.ServiceResult = kBadTooManyOperations;
            return response;
        }
        // Uncertain is no failure: the remaining chunks still go out and their results are merged.
        // The case expects 10, 10 and 5 nodes and no exception.
        if (c.answer == ChunkAnswer::Uncertain)
            response->ResponseHeader.ServiceResult = kUncertain;
        // In the short case the second chunk gets 9 results for its 10 nodes. Results are matched
        // to nodes by position, so a missing one would shift the rest; the call has to end with
        // BadInvalidArgument.
        size_t count = request.NodesToRead.size();
        if (c.answer == ChunkAnswer::SecondShort && chunk == 2)
            --count;
        for (size_t i = 0; i < count; ++i) {
            CDataValue value;
            value.Value.SetUInt32(request.NodesToRead[i].NodeId.GetNumeric());
            response->Results.push_back(value);
        }
        return response;
    });

    CReadRequest request;
    for (size_t i = 0; i < c.nodes; ++i) {
        CReadValueId node;
        node.NodeId = CNodeId(1, static_cast<uint32_t>(i + 1));
        node.AttributeId = 13;
        request.NodesToRead.push_back(node);
    }
    // A field of the request beside the node list. Each chunk must carry it unchanged, which the
    // loop over the received Reads checks.
    request.MaxAge = 250;
    std::shared_ptr<CReadResponse> response;
    const uint32_t status = StatusOf([&] { response = session_->get_SvcSetAttribute()->Read(request); });

    const auto reads = ReadsSince(before);
    std::vector<size_t> sent;
    for (const auto& read : reads) {
        sent.push_back(static_cast<size_t>(read->NodesToRead.size()));
        EXPECT_EQ(read->MaxAge, 250);
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(status, c.error);
    if (c.error != 0)
        return;
    ASSERT_TRUE(response);
    ASSERT_EQ(response->Results.size(), c.nodes);
    for (size_t i = 0; i < c.nodes; ++i)
        ASSERT_EQ(response->Results[i].Value.GetUInt32(), i + 1) << i;
    // The merged response takes the header of the last chunk, so its request handle is that of the
    // last Read sent.
    EXPECT_EQ(response->ResponseHeader.RequestHandle, reads.back()->RequestHeader.RequestHandle);
    EXPECT_TRUE(response->DiagnosticInfos.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(SplitCase{"OverLimit", 2500, 1000, ChunkAnswer::Values, {1000, 1000, 500}, 0},
                      SplitCase{"ExactlyLimit", 1000, 1000, ChunkAnswer::Values, {1000}, 0},
                      SplitCase{"NoLimit", 2500, -1, ChunkAnswer::Values, {2500}, 0},
                      SplitCase{"ZeroIsNoLimit", 2500, 0, ChunkAnswer::Values, {2500}, 0},
                      SplitCase{"UncertainMerged", 25, 10, ChunkAnswer::Uncertain, {10, 10, 5}, 0},
                      SplitCase{"SecondBad", 25, 10, ChunkAnswer::SecondBad, {10, 10}, kBadTooManyOperations},
                      SplitCase{"SecondShort", 25, 10, ChunkAnswer::SecondShort, {10, 10}, kBadInvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });

struct HintCase {
    const char* name;
    uint32_t callerHint;
    int32_t readHint;
    int32_t defaultHint;
    uint32_t sent;
};

class TimeoutHintTest : public SessionEndpointTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(TimeoutHintTest, ReadCarriesTheResolvedHint) {
    // The order of choice is the caller's own hint, then the hint of the service, then the
    // default. A caller's 0 counts as unset, but for the service's hint only -1 does: with 0, -1
    // and 10000 the request carries 10000, while with 0, 0 and 10000 it carries 0.
    const HintCase& c = GetParam();
    session_ = Open();
    // The hints are set after the session is open and must still take effect, so they have to be
    // read at each call and not kept from the session's creation.
    Settings()->ReadTimeoutHint = c.readHint;
    Settings()->CltDefaultTimeoutHint = c.defaultHint;
    const size_t before = endpoint_->Requests().size();
    CReadRequest request;
    request.RequestHeader.TimeoutHint = c.callerHint;
    CReadValueId node;
    node.NodeId = CNodeId(0, 2255);
    node.AttributeId = 13;
    request.NodesToRead.push_back(node);
    session_->get_SvcSetAttribute()->Read(request);
    const auto reads = ReadsSince(before);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]->RequestHeader.TimeoutHint, c.sent);
    // The caller's request keeps what the invocation wrote.
    EXPECT_EQ(request.RequestHeader.TimeoutHint, c.sent);
    EXPECT_EQ(request.RequestHeader.RequestHandle, reads[0]->RequestHeader.RequestHandle);
    // 1000001 is the token of the first session the endpoint creates. The call writes it into the
    // caller's request, together with a handle and a time stamp.
    EXPECT_EQ(request.RequestHeader.AuthenticationToken, CNodeId(1, 1000001));
    EXPECT_NE(DateTimeToTicks(request.RequestHeader.Timestamp), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeoutHintTest,
                         ::testing::Values(HintCase{"CallerWins", 5000, 7000, 10000, 5000},
                                           HintCase{"DefaultForUnset", 0, -1, 10000, 10000},
                                           HintCase{"ConfiguredZeroStays", 0, 0, 10000, 0},
                                           HintCase{"ServiceHintOverDefault", 0, 7000, 10000, 7000},
                                           HintCase{"NothingConfigured", 0, -1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionEndpointTest, ActivateReadsTheNamespacesAndCloseThenCreateMakesANewSession) {
    session_ = Open();
    EXPECT_EQ(session_->get_SessionState(), SessionStateActivated);
    // The server's table has two entries, read during activation. The second one is the endpoint's
    // own URI.
    EXPECT_EQ(session_->GetServerNamespaces().size(), 2u);
    // As the server spells it: the mapper compares without regard to case
    // but keeps the URI whole for those who store it.
    EXPECT_EQ(session_->get_NodeMapper()->get_ServerNamespaces()[1], L"urn:pexol:UaTestEndpoint");
    session_->Create();  // activated: nothing happens
    EXPECT_EQ(endpoint_->Count(kCreateSession), 1u);
    session_->Close(true);
    EXPECT_EQ(session_->get_SessionState(), SessionStateClosed);
    EXPECT_EQ(StatusOf([&] { session_->Activate({}, nullptr, nullptr); }), 0x80AF0000u) << "no channel";
    // Create does nothing on an activated session but makes a new server session on a closed one,
    // which brings the CreateSession count to 2. The new session still has to be activated.
    session_->Create();
    session_->Activate({}, nullptr, nullptr);
    EXPECT_EQ(endpoint_->Count(kCreateSession), 2u);
    const auto requests = endpoint_->Requests();
    // The loop overwrites the value at each ActivateSession, so the token of the last one remains.
    // The first session had 1000001, so 1000002 shows that the old token was not used again.
    uint32_t lastToken = 0;
    for (const auto& r : requests) {
        if (r.serviceNumber == kActivateSession)
            lastToken = std::dynamic_pointer_cast<CActivateSessionRequest>(r.request)
                            ->RequestHeader.AuthenticationToken.GetNumeric();
    }
    EXPECT_EQ(lastToken, 1000002u) << "the second activation is the new server session's";
}

// A session the server would not activate is closed there all the same,
// under the token it was created with: a log-on retried with a wrong
// password must not leave one session behind per attempt.
TEST_F(SessionEndpointTest, ASessionWhoseActivationWasRefusedIsClosedOnTheServer) {
    endpoint_->on(kActivateSession,
                  [](const IEncodeable&) -> std::unique_ptr<IEncodeable> { throw CStatusCodeException(0x801F0000u); });
    // Opened without activating, so that the refusal is met by the checked call below and not
    // inside Open.
    session_ = Open(nullptr, false);
    EXPECT_EQ(StatusOf([&] { session_->Activate({}, nullptr, nullptr); }), 0x801F0000u);
    // A refused activation leaves the session created, not closed or new. Close relies on this
    // state to know that there is still a server session to end.
    ASSERT_EQ(session_->get_SessionState(), SessionStateCreated);
    session_->Close(true);
    EXPECT_EQ(session_->get_SessionState(), SessionStateClosed);
    // The whole list is compared: exactly one CloseSession must have gone out, and it must carry
    // the token of the created session.
    std::vector<uint32_t> closedTokens;
    for (const auto& r : endpoint_->Requests()) {
        if (r.serviceNumber == kCloseSession)
            closedTokens.push_back(std::dynamic_pointer_cast<CCloseSessionRequest>(r.request)
                                       ->RequestHeader.AuthenticationToken.GetNumeric());
        EXPECT_NE(r.serviceNumber, kDeleteSubscriptions) << "a session never activated has no subscriptions";
    }
    EXPECT_EQ(closedTokens, std::vector<uint32_t>{1000001u});
}

// Under a token policy of None the password travels as it is, which is
// allowed only where the channel encrypts it: an unsecured endpoint or a
// signed-only channel would carry it in clear, so it is refused before
// anything is sent.
TEST_F(SessionEndpointTest, NonePolicyTokenCarriesThePlainPasswordOnlyOverAnEncryptingChannel) {
    const std::wstring password = L"Pässwört 😀";
    // Takes a copy of a listed endpoint and gives it a second token policy, for a user name and
    // with the security policy None. The session is made directly and not created at the server,
    // because building the token needs only the endpoint description.
    auto withNoneToken = [&](size_t endpoint) {
        auto description = std::make_shared<CEndpointDescription>(endpoint_->Endpoints()[endpoint]);
        description->UserIdentityTokens.resize(2);
        description->UserIdentityTokens[1].PolicyId = L"user-none";
        description->UserIdentityTokens[1].TokenType = 1;
        description->UserIdentityTokens[1].SecurityPolicyUri = kNonePolicy;
        return utils::create_shared_object<CClientSession>(
            std::dynamic_pointer_cast<IUaClientApplication>(module_->SharedFromThis()), endpoint_->url(), L"none token",
            description, 600000000, 0);
    };
    // The listed endpoints: 0 None, 1 Sign, 2 SignAndEncrypt.
    for (const size_t refused : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(refused);
        auto session = withNoneToken(refused);
        EXPECT_EQ(StatusOf([&] { session->CreateUserNameIdentityToken(L"alice", password); }),
                  kBadSecurityModeInsufficient);
        EXPECT_FALSE(session->RecreateUserNameIdentityToken()) << "no copy is kept of a refused password";
    }
    auto encrypting = withNoneToken(2);
    auto sent = encrypting->CreateUserNameIdentityToken(L"alice", password);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->UserName, L"alice");
    // The expected bytes are the password in UTF-8. It holds umlauts and a character outside the
    // basic plane, so a conversion that narrows or drops characters does not pass.
    const std::string utf8 = winapi::WideToUtf8(password);
    EXPECT_EQ(sent->Password, CByteString(utf8.begin(), utf8.end()));
    // An empty algorithm tells the server that the password bytes are not encrypted by the token
    // itself.
    EXPECT_TRUE(sent->EncryptionAlgorithm.empty());
    // The copy kept for logging on again gives the same password back.
    auto again = encrypting->RecreateUserNameIdentityToken();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Password, sent->Password);
}

// A secured CreateSession is checked: the server's signature, its
// endpoint list and the application URI of its certificate.
struct SecuredCase {
    const char* name;
    // Changes the description the client starts from, before the call.
    std::function<void(CEndpointDescription&)> describe;
    // Changes a complete answer just before it is sent. When it is null, the endpoint's own
    // CreateSession answer is used as it is.
    std::function<void(CCreateSessionResponse&)> tamper;
    uint32_t status;
};

class SecuredCreateTest : public SessionEndpointTest, public ::testing::WithParamInterface<SecuredCase> {};

TEST_P(SecuredCreateTest, ServerAnswerIsChecked) {
    const SecuredCase& c = GetParam();
    // Client and endpoint run on the same stack and so share one certificate. It is put into the
    // trusted store first, so that a case fails on the check it is about and not on trust; the
    // untrusted flag must stay false in each case.
    const CByteString own = stack_->get_PkiProvider()->get_ApplicationCertificate();
    OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(own.size()), const_cast<OpcUa_Byte*>(own.data())};
    stack_->get_PkiProvider()->AddToTrustedStore(bytes);
    auto description = std::make_shared<CEndpointDescription>(endpoint_->Endpoints()[2]);
    // The URI expected of the server must be the one in its certificate, which is the
    // application's own. The case that puts the endpoint's URI here instead has to end with
    // BadCertificateUriInvalid.
    description->Server.ApplicationUri = L"urn:pexol:AppTest";
    c.describe(*description);
    if (c.tamper) {
        endpoint_->on(kCreateSession, [this, &c](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
            const auto& request = dynamic_cast<const CCreateSessionRequest&>(received);
            // The answer is built complete first: certificate, nonce, the full endpoint list and a
            // signature. What tamper then changes is the one reason left for the client to refuse
            // it.
            auto response = UaTestEndpoint::ResponseTo<CCreateSessionResponse>(request);
            response->ServerCertificate = stack_->get_PkiProvider()->get_ApplicationCertificate();
            response->ServerNonce = CByteString(32, 7);
            for (const auto& e : endpoint_->Endpoints())
                response->ServerEndpoints.push_back(e);
            // The signature covers the client's certificate and nonce. The nonce comes with the
            // request, so the signature has to be made inside the handler and cannot be prepared
            // beforehand.
            stack_->CreateCryptoProvider(L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256")
                ->CreateSignature(request.ClientCertificate, request.ClientNonce, response->ServerSignature);
            c.tamper(*response);
            return response;
        });
    }
    uint32_t status = 0;
    bool untrusted = false;
    auto session =
        MakeClient(endpoint_->url())->CreateSession(status, untrusted, L"secured", description, 600000000, 0);
    // CreateSession reports a failed check through status and does not throw. It still returns a
    // session object, which stays in the state New.
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(untrusted);
    EXPECT_EQ(session->get_SessionState(), c.status == 0 ? SessionStateCreated : SessionStateNew);
    if (c.status == 0) {
        session->Activate({}, nullptr, nullptr);
        // Security mode 3 is SignAndEncrypt. The last request comes from the activation, so this
        // shows that the calls after CreateSession stay on the secured channel as well.
        EXPECT_EQ(endpoint_->Requests().back().securityMode, 3);
    }
}

// Inverting one byte makes the signature certainly differ from the right one. Cutting the list to
// one endpoint makes it disagree with the list from discovery, which has three. Both cases expect
// the same status.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecuredCreateTest,
    ::testing::Values(
        SecuredCase{"Sound", [](CEndpointDescription&) {}, nullptr, 0},
        SecuredCase{"OtherApplicationUri",
                    [](CEndpointDescription& d) { d.Server.ApplicationUri = L"urn:pexol:UaTestEndpoint"; }, nullptr,
                    kBadCertificateUriInvalid},
        SecuredCase{"WrongSignature", [](CEndpointDescription&) {},
                    [](CCreateSessionResponse& r) { r.ServerSignature.Signature[0] ^= 0xFF; }, 0x80130000u},
        SecuredCase{"EndpointsDiffer", [](CEndpointDescription&) {},
                    [](CCreateSessionResponse& r) { r.ServerEndpoints.resize(1); }, 0x80130000u}),
    [](const auto& info) { return std::string(info.param.name); });

// TranslateBrowsePath falls back to one Browse per element when the server
// cannot translate: A -1:B-> A.B -1:C-> A.B.C.
struct PathCase {
    const char* name;
    std::vector<CQualifiedName> names;
    uint32_t status;
    std::wstring target;
    // How many Browse requests the fallback may send: one for each path element it follows, up to
    // and including the element that fails.
    size_t browses;
};

class BrowsePathTest : public SessionEndpointTest, public ::testing::WithParamInterface<PathCase> {};

// For B, C from A, the first Browse finds A.B, the second starts there and finds A.B.C, so there
// are two requests. With 2:B or b the first Browse has no match and the walk ends after one
// request. An empty path needs none: its target is the starting node.
TEST_P(BrowsePathTest, FallbackFollowsThePath) {
    const PathCase& c = GetParam();
    session_ = Open();
    endpoint_->on(kTranslate, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CTranslateBrowsePathsToNodeIdsRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CTranslateBrowsePathsToNodeIdsResponse>(request);
        // The call itself succeeds and only the single path's result is Bad. This is the answer
        // that makes the client follow the path by browsing.
        response->Results.resize(1);
        response->Results[0].StatusCode = kBadNoMatch;
        return response;
    });
    endpoint_->on(kBrowse, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CBrowseRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CBrowseResponse>(request);
        response->Results.resize(1);
        const std::wstring from = request.NodesToBrowse[0].NodeId.GetString();
        // The children's ids are formed from the browsed node's id, so browsing A gives A.X, A.B
        // and A.C. X comes first and is in no path, which means that simply taking the first
        // reference gives a wrong target.
        for (const wchar_t* child : {L"X", L"B", L"C"}) {
            CReferenceDescription reference;
            reference.NodeId = CExpandedNodeId(Node(1, from + L"." + child));
            reference.BrowseName = CQualifiedName(1, child);
            response->Results[0].References.push_back(reference);
        }
        return response;
    });
    CBrowsePath path;
    path.StartingNode = Node(1, L"A");
    for (const CQualifiedName& name : c.names) {
        CRelativePathElement element;
        element.ReferenceTypeId = CNodeId(0, 33);
        element.TargetName = name;
        path.RelativePath.Elements.push_back(element);
    }
    const CBrowsePathResult result = session_->get_SvcSetView()->TranslateBrowsePath(path);
    EXPECT_EQ(result.StatusCode, c.status);
    ASSERT_EQ(result.Targets.size(), 1u);
    // The highest value as remaining index says that the whole path was followed. The failing
    // cases here break at their first element, so they expect index 0 beside a null target.
    if (c.status == 0) {
        EXPECT_EQ(result.Targets[0].TargetId.GetNodeId(), Node(1, c.target));
        EXPECT_EQ(result.Targets[0].RemainingPathIndex, std::numeric_limits<uint32_t>::max());
    } else {
        EXPECT_TRUE(result.Targets[0].TargetId.GetNodeId().IsNull());
        EXPECT_EQ(result.Targets[0].RemainingPathIndex, 0u);
    }
    EXPECT_EQ(endpoint_->Count(kBrowse), c.browses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowsePathTest,
    ::testing::Values(
        PathCase{"Found", {CQualifiedName(1, L"B"), CQualifiedName(1, L"C")}, 0, L"A.B.C", 2},
        PathCase{"OtherNamespace", {CQualifiedName(2, L"B"), CQualifiedName(1, L"C")}, kBadNodeIdUnknown, L"", 1},
        PathCase{"CaseMatters", {CQualifiedName(1, L"b")}, kBadNodeIdUnknown, L"", 1},
        PathCase{"EmptyPath", {}, 0, L"A", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Which endpoint a client or session takes from the server's list.
struct ChoiceCase {
    const char* name;
    std::vector<std::tuple<const wchar_t*, int32_t, uint8_t>> offered;  // policy, mode, level
    std::wstring preferredPolicy;
    // 0 stands for no preferred mode.
    int32_t preferredMode;
    int chosen;          // index into offered; -1: BadInvalidArgument
    int32_t chosenMode;  // as handed out
};

const wchar_t* const kB256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256";
const wchar_t* const kB256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
const wchar_t* const kUnknownPolicy = L"http://example.org/UA/SecurityPolicy#Other";

class EndpointChoiceTest : public SessionEndpointTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Endpoints are first filtered by what the client can use and prefers, and the highest level wins
// among the rest. For the preferred policy Basic256, index 0 with level 1 is taken although index
// 1 has level 9, because index 1 has another policy. Of two equal levels the later one is taken,
// and level 0 is still good enough.
TEST_P(EndpointChoiceTest, TakesTheBestMatchingEndpoint) {
    const ChoiceCase& c = GetParam();
    endpoint_->on(1, [this, &c](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        auto response =
            UaTestEndpoint::ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(received));
        for (const auto& [policy, mode, level] : c.offered) {
            CEndpointDescription e = endpoint_->Endpoints()[0];
            e.SecurityPolicyUri = policy;
            e.SecurityMode = mode;
            e.SecurityLevel = level;
            // The URL ends in the entry's position, taken before the entry is added: /0, /1 and so
            // on. The check below tells from it which offer was chosen, even where policy and
            // level are equal.
            e.EndpointUrl = L"opc.tcp://127.0.0.1:1/" + std::to_wstring(response->Endpoints.size());
            response->Endpoints.push_back(e);
        }
        return response;
    });
    std::shared_ptr<CEndpointDescription> chosen;
    uint32_t status = 0;
    // Without preferences the choice is asked of the client, otherwise of a session that was given
    // no description. The two ways share the table of cases.
    if (c.preferredPolicy.empty() && c.preferredMode == 0) {
        status = StatusOf([&] { chosen = MakeClient(endpoint_->url())->GetDefaultEndpoint(); });
    } else {
        auto session = utils::create_shared_object<CClientSession>(
            std::dynamic_pointer_cast<IUaClientApplication>(module_->SharedFromThis()), endpoint_->url(), L"choice",
            nullptr, 600000000, 0);
        if (!c.preferredPolicy.empty())
            session->set_PreferredSecurityPolicyUri(c.preferredPolicy);
        session->set_PreferredMessageSecurityMode(c.preferredMode);
        status = StatusOf([&] { chosen = session->get_EndpointDescription(); });
    }
    // A negative index stands for no choice: the request has to fail, and there is no endpoint to
    // look at.
    if (c.chosen < 0) {
        EXPECT_EQ(status, kBadInvalidArgument);
        return;
    }
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(chosen->EndpointUrl, L"opc.tcp://127.0.0.1:1/" + std::to_wstring(c.chosen));
    // The mode handed out can differ from the offered one: an endpoint offered with mode 0 comes
    // back with mode 1, None.
    EXPECT_EQ(chosen->SecurityMode, c.chosenMode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointChoiceTest,
    ::testing::Values(
        ChoiceCase{"HighestLevel", {{kNonePolicy, 1, 0}, {kB256Sha256, 3, 3}, {kB256Sha256, 2, 2}}, L"", 0, 1, 3},
        ChoiceCase{"TieToTheLater", {{kB256Sha256, 3, 3}, {kB256, 3, 3}}, L"", 0, 1, 3},
        ChoiceCase{"LevelZeroQualifies", {{kNonePolicy, 1, 0}}, L"", 0, 0, 1},
        ChoiceCase{"InvalidModeIsNone", {{kNonePolicy, 0, 0}}, L"", 0, 0, 1},
        ChoiceCase{"NoneUsable", {{kUnknownPolicy, 3, 9}}, L"", 0, -1, 0}, ChoiceCase{"NoEndpoints", {}, L"", 0, -1, 0},
        ChoiceCase{"PreferredPolicy", {{kB256, 3, 1}, {kB256Sha256, 3, 9}, {kB256, 2, 0}}, kB256, 0, 0, 3},
        ChoiceCase{"PreferredPolicyAndMode", {{kB256, 3, 1}, {kB256, 2, 0}, {kNonePolicy, 1, 0}}, kB256, 2, 1, 2},
        ChoiceCase{"PreferredModeOnly", {{kNonePolicy, 1, 5}, {kB256Sha256, 3, 1}}, L"", 3, 1, 3},
        ChoiceCase{"NoMatch", {{kB256Sha256, 3, 1}}, kNonePolicy, 0, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionEndpointTest, PreferencesAndClientUrlsAreChecked) {
    auto session = utils::create_shared_object<CClientSession>(
        std::dynamic_pointer_cast<IUaClientApplication>(module_->SharedFromThis()), endpoint_->url(), L"prefs", nullptr,
        600000000, 0);
    // Basic256Sha256 endpoints are reached by an endpoint description only.
    EXPECT_EQ(StatusOf([&] { session->set_PreferredSecurityPolicyUri(kB256Sha256); }), kBadInvalidArgument);
    // The policy is accepted in capitals, so the check compares URIs without regard to case.
    EXPECT_EQ(StatusOf([&] {
                  session->set_PreferredSecurityPolicyUri(L"HTTP://OPCFOUNDATION.ORG/UA/SECURITYPOLICY#BASIC256");
              }),
              0u);
    EXPECT_EQ(StatusOf([&] { session->set_PreferredTransportProfileUri(L"http://example.org/other"); }),
              kBadInvalidArgument);

    struct UrlCase {
        std::vector<std::wstring> urls;
        uint32_t status;
        std::wstring taken;
    };
    // Of the given URLs the first usable one is taken: the https one is passed over for the
    // opc.tcp one behind it. With no usable URL, or none at all, creating the client fails.
    const UrlCase cases[] = {
        {{L"https://127.0.0.1:1", L"opc.tcp://127.0.0.1:2"}, 0, L"opc.tcp://127.0.0.1:2"},
        {{L"https://127.0.0.1:1"}, 0x80510000u, L""},
        {{}, 0x80510000u, L""},
    };
    for (const UrlCase& c : cases) {
        std::shared_ptr<IClient> client;
        EXPECT_EQ(StatusOf([&] { client = module_->CreateClient(c.urls); }), c.status);
        // The client is null in the cases that expect a failure, so the URL is checked only for
        // those that succeed.
        if (client) {
            EXPECT_EQ(std::dynamic_pointer_cast<CClient>(client)->GetServerUrl(), c.taken);
        }
    }
}

TEST_F(SessionEndpointTest, InvocationFailures) {
    // Never created: no channel, and the state stays new.
    auto fresh = utils::create_shared_object<CClientSession>(
        std::dynamic_pointer_cast<IUaClientApplication>(module_->SharedFromThis()), endpoint_->url(), L"fresh",
        std::make_shared<CEndpointDescription>(endpoint_->Endpoints()[0]), 600000000, 0);
    EXPECT_EQ(StatusOf([&] { fresh->get_SvcSetAttribute()->ReadValue(CReadValueId(), 0, 0); }), 0x80AF0000u);
    // A call on a session that was not created fails without marking the session as lost, for
    // there was no connection to lose.
    EXPECT_EQ(fresh->get_SessionState(), SessionStateNew);
    // A set kept after its session went: BadInternalError, nothing sent.
    session_ = Open();
    // The service set is held on its own while the session is closed and released. The set does
    // not keep its session alive, and a later call must notice that it is gone.
    auto attributes = session_->get_SvcSetAttribute();
    const size_t before = endpoint_->Requests().size();
    session_->Close(true);
    session_.reset();
    EXPECT_EQ(StatusOf([&] { attributes->ReadValue(CReadValueId(), 0, 0); }), 0x80020000u);
    EXPECT_EQ(endpoint_->Requests().size(), before + 1) << "only the CloseSession";
    // A service fault reaches the caller with its code.
    session_ = Open();
    endpoint_->on(kRead,
                  [](const IEncodeable&) -> std::unique_ptr<IEncodeable> { throw CStatusCodeException(0x80250000u); });
    EXPECT_EQ(StatusOf([&] { session_->get_SvcSetAttribute()->ReadValue(CReadValueId(), 0, 0); }), 0x80250000u);
    // A single-item operation insists on exactly one result.
    endpoint_->on(kRead, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        auto response = UaTestEndpoint::ResponseTo<CReadResponse>(dynamic_cast<const CReadRequest&>(received));
        // One node was asked for and two results come back. Taking the first would hide a broken
        // answer, so the call must refuse it.
        response->Results.resize(2);
        return response;
    });
    EXPECT_EQ(StatusOf([&] { session_->get_SvcSetAttribute()->ReadValue(CReadValueId(), 0, 0); }), kBadInvalidArgument);
}

// The session check and the reconnect run on the process's scheduler.
class SupervisionTest : public SessionEndpointTest {
protected:
    // The counting scheduler is put in place after the module has started and before a test opens
    // a session, so the cyclic tasks of that session go through it.
    void SetUp() override {
        SessionEndpointTest::SetUp();
        ASSERT_TRUE(utils::set_resource_mgt(resources_));
    }
    // The base closes session, endpoint and module first. The scheduler is released after that,
    // because the closing session may still have tasks on it.
    void TearDown() override {
        SessionEndpointTest::TearDown();
        resources_.reset();
    }
    // Reads of the server's state (i=2259) so far.
    size_t StateReads() {
        // Counts nodes and not requests, over everything received since the start of the test.
        // Reads of other nodes, such as those of the namespace array, add nothing, so the result
        // shows the session check alone.
        size_t reads = 0;
        for (const auto& read : ReadsSince(0)) {
            for (const CReadValueId& node : read->NodesToRead)
                reads += node.NodeId == CNodeId(0, 2259) ? 1 : 0;
        }
        return reads;
    }
    // An ordinary Read that the tests use as traffic. It asks for another node than the session
    // check does, so the two can be told apart at the endpoint.
    CReadValueId NamespaceArray() {
        CReadValueId node;
        node.NodeId = CNodeId(0, 2255);
        node.AttributeId = 13;
        return node;
    }

    // Every cyclic task handed to the scheduler (the session's check and
    // reconnect), counted: how often it ran to its end and when it is due
    // next. One-off tasks (asynchronous notifications) pass uncounted.
    class CountedTask : public utils::scheduled_task {
    public:
        explicit CountedTask(std::shared_ptr<utils::scheduled_task> inner) : inner_(std::move(inner)) {}
        void operator()() override {
            (*inner_)();
            // Counted after the inner task has returned: a count of n means that the nth run is
            // over and what it did can be checked. A run that throws is not counted.
            ++runs_;
        }
        // State and due time come from the wrapped task, so the scheduler treats the wrapper just
        // like the task itself and stops repeating it when the task ends its cycle.
        int32_t get_state() const override { return inner_->get_state(); }
        int64_t get_due_time() const override { return inner_->get_due_time(); }
        size_t runs() const { return runs_.load(); }

    private:
        std::shared_ptr<utils::scheduled_task> inner_;
        std::atomic<size_t> runs_{0};
    };
    class CountingResources : public utils::test::ResourceMgtDouble {
    public:
        using ResourceMgtDouble::ResourceMgtDouble;
        void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override {
            if (!work || work->get_state() != utils::task_state_cyclic) {
                ResourceMgtDouble::schedule_task(work);
                return;
            }
            auto counted = std::make_shared<CountedTask>(work);
            {
                // The task is recorded before it is handed over, since it may run at once on a
                // pool thread. The lock covers only the list and is released before the base
                // schedules the task.
                std::lock_guard lock(mutex_);
                tasks_.push_back(counted);
            }
            ResourceMgtDouble::schedule_task(counted);
        }
        // How many cyclic tasks were handed over so far.
        size_t Scheduled() {
            std::lock_guard lock(mutex_);
            return tasks_.size();
        }
        // The ended runs of the tasks handed over from the `from`th on.
        size_t RunsSince(size_t from) {
            // The start is a number taken earlier from Scheduled. It leaves out the tasks handed
            // over before that point, such as the check of a session already open.
            std::lock_guard lock(mutex_);
            size_t runs = 0;
            for (size_t i = from; i < tasks_.size(); ++i)
                runs += tasks_[i]->runs();
            return runs;
        }
        // The due times of those of them that go on.
        std::vector<int64_t> DueTimesSince(size_t from) {
            std::lock_guard lock(mutex_);
            std::vector<int64_t> due;
            for (size_t i = from; i < tasks_.size(); ++i) {
                // A task that has left the cyclic state will not run again, so its due time would
                // say nothing and is left out.
                if (tasks_[i]->get_state() == utils::task_state_cyclic)
                    due.push_back(tasks_[i]->get_due_time());
            }
            return due;
        }

    private:
        std::mutex mutex_;
        std::vector<std::shared_ptr<CountedTask>> tasks_;
    };

    std::shared_ptr<CountingResources> resources_ = std::make_shared<CountingResources>(0, 4, 1);
};

// The session asks for a time-out of 100000000 ticks, 10 s, and nine tenths of it are 90000000
// ticks, 9 s. A longer cycle, or none, becomes 9 s, while 5 s stays as it was set. The check thus
// comes before the server gives the session up.
TEST_F(SupervisionTest, CheckCycleIsCappedAtNineTenthsOfTheRevisedTimeout) {
    struct Case {
        const char* name;
        int64_t set;  // 0: none before Activate
        int64_t stored;
    };
    const Case cases[] = {
        {"none set takes the cap", 0, 90000000},
        {"15 s is capped to 9 s", 150000000, 90000000},
        {"5 s stays", 50000000, 50000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Open(nullptr, false, 100000000);
        // 0 marks the case that makes no call to the setter, so that the value found after
        // Activate is the one the session chose itself.
        if (c.set != 0)
            session->set_CheckSessionCycle(c.set);
        session->Activate({}, nullptr, nullptr);
        EXPECT_EQ(session->get_CheckSessionCycle(), c.stored);
        session->Close(true);
    }
}

TEST_F(SupervisionTest, IdleSessionReadsTheServerStateOncePerCycleABusyOneNever) {
    // With this clock time moves only through advance_ms, so the cycle depends on the steps below
    // and not on how fast the test runs.
    utils::test::ManualClock clock;
    session_ = Open(nullptr, true, 100000000);  // a 9 s cycle
    // Six Reads with 5 s after each cover 30 s, more than three cycles of 9 s. As each Read starts
    // the idle time again, the check must not have read the state once.
    for (int i = 0; i < 6; ++i) {
        session_->get_SvcSetAttribute()->ReadValue(NamespaceArray(), 0, 0);
        clock.advance_ms(5000);
    }
    EXPECT_EQ(StateReads(), 0u);
    // Idle from here: 5 s have passed since the last read.
    clock.advance_ms(4001);
    ASSERT_TRUE(Eventually([&] { return StateReads() == 1; }));
    clock.advance_ms(9001);
    ASSERT_TRUE(Eventually([&] { return StateReads() == 2; }));
    EXPECT_EQ(session_->get_SessionState(), SessionStateActivated);
}

TEST_F(SupervisionTest, SessionFaultsMarkTheSessionLostOthersChangeNothing) {
    struct Case {
        const char* name;
        uint32_t fault;
        int32_t state;
    };
    const Case cases[] = {
        {"session closed", kBadSessionClosed, SessionStateConnectionLost},
        {"session id invalid", kBadSessionIdInvalid, SessionStateConnectionLost},
        {"time-out", kBadTimeout, SessionStateActivated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the normal answers back. The case before left a Read handler that throws, and the
        // activation in Open has to read the namespaces.
        endpoint_->AnswerSessionServices();
        auto session = Open();
        const auto log = utils::create_shared_object<StateLog>();
        // Subscribed after the session is active, so the log starts empty and holds only what
        // follows the fault.
        ASSERT_TRUE(log->subscribe(std::static_pointer_cast<utils::INotifier>(session)));
        // The handler stays in the endpoint after this round of the loop, so it holds its own copy
        // of the code.
        const uint32_t fault = c.fault;
        endpoint_->on(
            kRead, [fault](const IEncodeable&) -> std::unique_ptr<IEncodeable> { throw CStatusCodeException(fault); });
        EXPECT_EQ(StatusOf([&] { session->get_SvcSetAttribute()->ReadValue(NamespaceArray(), 0, 0); }), c.fault);
        EXPECT_EQ(session->get_SessionState(), c.state);
        // Announcements are delivered on pool threads and may arrive in
        // either order, so Close's state 4 is awaited beside the 3 a lost
        // session announced before it.
        session->Close(true);
        std::vector<int32_t> expected{SessionStateClosed};
        // The expected list is built in ascending order, 3 before 4, to match the sorted copy of
        // the log. After a time-out there was no loss, so only the closed state is expected.
        if (c.state == SessionStateConnectionLost)
            expected.insert(expected.begin(), SessionStateConnectionLost);
        const auto sorted = [&] {
            std::vector<int32_t> states = log->States();
            std::sort(states.begin(), states.end());
            return states;
        };
        // Waits for at least the expected number and then compares the whole list, so a surplus
        // announcement that has arrived fails the test as well.
        ASSERT_TRUE(Eventually([&] { return sorted().size() >= expected.size(); }));
        EXPECT_EQ(sorted(), expected);
    }
}

// The channel drops: the session is lost, and the reconnect (mode false)
// makes a new server session once its period has passed; switched off, a
// queued attempt does nothing.
TEST_F(SupervisionTest, ReconnectAfterADroppedChannelAndSwitchedOff) {
    utils::test::ManualClock clock;
    session_ = Open();
    const auto log = utils::create_shared_object<StateLog>();
    ASSERT_TRUE(log->subscribe(std::static_pointer_cast<utils::INotifier>(session_)));
    // Reconnect on, with a period of 1000 ms. The last argument chooses the mode: false makes a
    // new server session, true first tries to activate the old one again.
    session_->SetAutoReconnect(true, 1000, false);
    const size_t creates = endpoint_->Count(kCreateSession);

    endpoint_->DropConnections();
    ASSERT_TRUE(Eventually([&] { return session_->get_SessionState() == SessionStateConnectionLost; }));
    // The disconnect re-arms the task one period ahead of its own clock
    // reading, so the clock moves on until the attempt has run.
    ASSERT_TRUE(Eventually([&] {
        // Each poll moves the clock 100 ms, so after about ten polls the period has passed. One
        // single jump could come before the task is armed and would then be lost.
        clock.advance_ms(100);
        return log->States().size() == 2;
    }));
    EXPECT_EQ(log->States(), (std::vector<int32_t>{SessionStateConnectionLost, SessionStateActivated}));
    // Exactly one more CreateSession: the attempt succeeded the first time and was not repeated.
    // The Read that follows shows that the new session can be used.
    EXPECT_EQ(endpoint_->Count(kCreateSession), creates + 1);
    EXPECT_EQ(StatusOf([&] { session_->get_SvcSetAttribute()->ReadValue(NamespaceArray(), 0, 0); }), 0u);

    endpoint_->DropConnections();
    ASSERT_TRUE(Eventually([&] { return session_->get_SessionState() == SessionStateConnectionLost; }));
    // Switched off while an attempt is still queued for the end of the period. That attempt must
    // neither create a session nor change the state.
    session_->SetAutoReconnect(false, 1000, false);
    clock.advance_ms(1001);
    // What the queued attempt runs: it finds no task and ends.
    EXPECT_TRUE(session_->TryToReconnect());
    // TryToReconnect returned true although nothing was reconnected: here true means that no
    // further attempt is needed. The unchanged count shows that no request went out.
    EXPECT_EQ(endpoint_->Count(kCreateSession), creates + 1);
    EXPECT_EQ(session_->get_SessionState(), SessionStateConnectionLost);
}

// Closed while its reconnect waits for its period: the attempt, once due,
// finds the session closed and leaves it so; the server sees no new
// session.
TEST_F(SupervisionTest, ASessionClosedWhileItsReconnectWaitsStaysClosed) {
    utils::test::ManualClock clock;
    session_ = Open();
    session_->SetAutoReconnect(true, 1000, false);
    const size_t creates = endpoint_->Count(kCreateSession);
    endpoint_->DropConnections();
    ASSERT_TRUE(Eventually([&] { return session_->get_SessionState() == SessionStateConnectionLost; }));
    // Close comes between the loss of the channel and the end of the period, while the attempt is
    // waiting. The clock then passes the period by 1 ms.
    session_->Close(true);
    clock.advance_ms(1001);
    // What the queued attempt runs.
    EXPECT_TRUE(session_->TryToReconnect());
    // Reconnecting is still switched on here, unlike in the test before, so it is the closed state
    // alone that has to stop the attempt.
    EXPECT_EQ(session_->get_SessionState(), SessionStateClosed);
    EXPECT_EQ(endpoint_->Count(kCreateSession), creates);
}

// A server that stays away: every attempt fails in making the channel, the
// state stays 3 without a new announcement, and the next attempt comes one
// period after the last, never sooner.
TEST_F(SupervisionTest, UnreachableServerIsTriedOncePerPeriod) {
    utils::test::ManualClock clock;
    session_ = Open();
    const auto log = utils::create_shared_object<StateLog>();
    ASSERT_TRUE(log->subscribe(std::static_pointer_cast<utils::INotifier>(session_)));
    // Destroying the endpoint takes the server away for the rest of the test, so no later attempt
    // can succeed.
    endpoint_.reset();
    ASSERT_TRUE(Eventually([&] { return session_->get_SessionState() == SessionStateConnectionLost; }));
    // Each attempt is one run of the session's reconnect task; a failed one
    // leaves the task going on, due one period after the clock's reading at
    // its end. The clock moves on only once an attempt has ended.
    const size_t from = resources_->Scheduled();
    const auto runs = [&] { return resources_->RunsSince(from); };
    // Switched on in state 3: the first attempt runs at once.
    session_->SetAutoReconnect(true, 1000, false);
    ASSERT_TRUE(Eventually([&] { return runs() >= 1; }));
    // The clock stands still while the attempt runs, so this reading is the same one the task had
    // at its end, and the due time can be compared exactly.
    int64_t ended = utils::now();
    // For each further attempt the clock first goes to 999 ms after the last one, where nothing
    // may have run, and then 2 ms further to 1001, where the attempt is due. Waiting for its end
    // before reading the clock keeps the next round exact.
    for (size_t attempt = 2; attempt <= 3; ++attempt) {
        EXPECT_EQ(runs(), attempt - 1);
        EXPECT_EQ(resources_->DueTimesSince(from), (std::vector<int64_t>{ended + 1000 * utils::TicksPerMillisecond}));
        clock.advance_ms(999);
        EXPECT_EQ(runs(), attempt - 1);
        clock.advance_ms(2);
        ASSERT_TRUE(Eventually([&] { return runs() >= attempt; }));
        ended = utils::now();
    }
    EXPECT_EQ(runs(), 3u);
    EXPECT_EQ(session_->get_SessionState(), SessionStateConnectionLost);
    // One entry for three failed attempts: the loss is announced when it happens and not again for
    // each attempt that fails.
    EXPECT_EQ(log->States(), (std::vector<int32_t>{SessionStateConnectionLost}));
}

// A server that forgot an activated session while the channel stays up
// (it was unresponsive beyond the session time-out): no channel event
// comes, yet the session is made anew at once, without waiting a period
// on the (frozen) clock. A time-out alone only fails its call.
TEST_F(SupervisionTest, AForgottenSessionBehindALiveChannelIsMadeAnewAtOnce) {
    struct Case {
        const char* name;
        uint32_t fault;
        // Whether the fault means that the server has lost the session, which must then be
        // replaced without further calls from the test.
        bool renewed;
    };
    const Case cases[] = {
        {"session id invalid", kBadSessionIdInvalid, true},
        {"session closed", kBadSessionClosed, true},
        {"session not activated", kBadSessionNotActivated, true},
        {"time-out", kBadTimeout, false},
    };
    utils::test::ManualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The normal answers are put back for each case, so the new session opens under the same
        // conditions as the first one.
        endpoint_->AnswerSessionServices();
        auto session = Open();
        const auto log = utils::create_shared_object<StateLog>();
        ASSERT_TRUE(log->subscribe(std::static_pointer_cast<utils::INotifier>(session)));
        // The period is 60 s and the clock is not moved in this test. A renewal that waited for
        // the period would not come, and the wait below would fail.
        session->SetAutoReconnect(true, 60000, false);
        const size_t creates = endpoint_->Count(kCreateSession);
        const uint32_t fault = c.fault;
        // The reconnect itself browses nothing: only the old session's call
        // meets the fault.
        endpoint_->on(kBrowse, [fault](const IEncodeable&) -> std::unique_ptr<IEncodeable> {
            throw CStatusCodeException(fault);
        });
        EXPECT_EQ(StatusOf([&] { session->get_SvcSetView()->BrowseNode(CBrowseDescription()); }), c.fault);
        // A renewed session announces the loss and then the activation, with one more
        // CreateSession, and its next Read works. After the time-out the session has to stay
        // active with no new CreateSession.
        if (c.renewed) {
            ASSERT_TRUE(Eventually([&] { return log->States().size() == 2; }));
            EXPECT_EQ(log->States(), (std::vector<int32_t>{SessionStateConnectionLost, SessionStateActivated}));
            EXPECT_EQ(endpoint_->Count(kCreateSession), creates + 1);
            EXPECT_EQ(StatusOf([&] { session->get_SvcSetAttribute()->ReadValue(NamespaceArray(), 0, 0); }), 0u);
        } else {
            EXPECT_EQ(session->get_SessionState(), SessionStateActivated);
            EXPECT_EQ(endpoint_->Count(kCreateSession), creates);
        }
        // Reconnecting is switched off before the session is closed, so no attempt of this case is
        // left to add to the counts of the next one.
        session->SetAutoReconnect(false, 60000, false);
        session->Close(true);
    }
}

// Mode true on a created session whose server session is gone: the
// ActivateSession fails with BadSessionIdInvalid and the attempt goes on
// with a new CreateSession.
TEST_F(SupervisionTest, ReactivationOfAForgottenSessionCreatesItAnew) {
    session_ = Open(nullptr, false);
    // Kept to show at the end that the session now has another id and was not just activated
    // again.
    const CNodeId first = session_->GetSessionId();
    endpoint_->on(kActivateSession, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CActivateSessionRequest&>(received);
        // Only the first session's token is refused. The session made by the same attempt has the
        // next token and is accepted.
        if (request.RequestHeader.AuthenticationToken == CNodeId(1, 1000001))
            throw CStatusCodeException(kBadSessionIdInvalid);
        return UaTestEndpoint::ResponseTo<CActivateSessionResponse>(request);
    });
    session_->SetAutoReconnect(true, 1000, true);
    EXPECT_TRUE(session_->TryToReconnect());
    EXPECT_EQ(session_->get_SessionState(), SessionStateActivated);
    // One CreateSession comes from Open and one from the attempt. The two ActivateSession calls
    // are the refused one with the old token and the accepted one with the new token.
    EXPECT_EQ(endpoint_->Count(kCreateSession), 2u);
    EXPECT_EQ(endpoint_->Count(kActivateSession), 2u);
    EXPECT_FALSE(session_->GetSessionId() == first);
}

// --- the monitored-item and subscription sets ---

enum class ItemOp { Create, Modify, Delete };

struct ItemSplitCase {
    const char* name;
    ItemOp op;
    size_t items;
    int32_t limit;
    int badChunk;              // this request (from 1) is answered with a Bad ServiceResult; 0: none
    std::vector<size_t> sent;  // items per request that went out
    uint32_t error;            // 0: the merged response comes back
    int32_t arrays = 0;        // the stack's array limit meanwhile (0: as configured)
    // The items whose results the server gave (the others carry the bad
    // chunk's status); all when not given.
    size_t answered = std::numeric_limits<size_t>::max();
};

// The stack's array limit set for a test, the configured one put back after it.
class ArrayLimit {
public:
    explicit ArrayLimit(int32_t arrays) {
        // The configuration is saved before anything else, because the destructor writes it back
        // even when no limit was set.
        OpcUa_ProxyStub_GetConfiguration(&saved_);
        if (arrays == 0)
            return;
        // Starts from the current configuration, so only the array length changes and the other
        // limits of the stack stay as they were.
        OpcUa_ProxyStubConfiguration limited = saved_;
        limited.iSerializer_MaxArrayLength = arrays;
        EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&limited), OpcUa_Good);
    }
    ~ArrayLimit() { OpcUa_ProxyStub_ReInitialize(&saved_); }
    // Not copyable: each object puts the saved configuration back once, and a copy that ended
    // earlier would lift the limit in the middle of a test.
    ArrayLimit(const ArrayLimit&) = delete;
    ArrayLimit& operator=(const ArrayLimit&) = delete;

private:
    OpcUa_ProxyStubConfiguration saved_{};
};

class ItemSplitTest : public SessionEndpointTest, public ::testing::WithParamInterface<ItemSplitCase> {};

// The id an item's result carries back, so that the order shows.
uint32_t ItemId(size_t i) { return 1000 + static_cast<uint32_t>(i); }
// Odd ids get a Bad status and even ones a good one. With ids from 1000 on, neighbouring items
// always differ, so results moved by one place show. The bad status is another one than that of a
// failed chunk, which keeps the two apart.
uint32_t DeleteStatus(uint32_t id) { return id % 2 != 0 ? kBadMonitoredItemIdInvalid : 0; }

TEST_P(ItemSplitTest, GoesOutInChunksToTheCallersSubscriptionAndComesBackInOrder) {
    const ItemSplitCase& c = GetParam();
    // As with Read, both places that hold the limit get the same value before the session opens.
    Settings()->CltMaxMonitoredItemsPerCall = c.limit;
    module_->GetClientConfigMgt()->get_OperationLimits()->MaxMonitoredItemsPerCall = c.limit;
    session_ = Open();
    auto chunks = std::make_shared<int>(0);
    const int badChunk = c.badChunk;
    // Answers each item with its own id and the bad chunk as asked.
    auto header = [chunks, badChunk](auto& response) {
        // The header is set after the results were filled in, so a bad chunk arrives with results
        // that look good. The session must not pass them on: the expected ids of these items are
        // 0. The handlers share one counter, as each copy of the lambda holds the same pointer.
        if (++*chunks == badChunk)
            response->ResponseHeader.ServiceResult = kBadSubscriptionIdInvalid;
    };
    endpoint_->on(kCreateMonitoredItems, [header](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CCreateMonitoredItemsRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CCreateMonitoredItemsResponse>(request);
        for (const CMonitoredItemCreateRequest& item : request.ItemsToCreate) {
            CMonitoredItemCreateResult result;
            // The handle chosen by the caller comes back as the item's id, so the position of each
            // result can be checked.
            result.MonitoredItemId = item.RequestedParameters.ClientHandle;
            response->Results.push_back(result);
        }
        header(response);
        return response;
    });
    endpoint_->on(kModifyMonitoredItems, [header](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CModifyMonitoredItemsRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CModifyMonitoredItemsResponse>(request);
        for (const CMonitoredItemModifyRequest& item : request.ItemsToModify) {
            CMonitoredItemModifyResult result;
            // A modify result has no field for the item's id, so the queue size carries it.
            result.RevisedQueueSize = item.MonitoredItemId;
            response->Results.push_back(result);
        }
        header(response);
        return response;
    });
    endpoint_->on(kDeleteMonitoredItems, [header](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CDeleteMonitoredItemsRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CDeleteMonitoredItemsResponse>(request);
        for (uint32_t id : request.MonitoredItemIds)
            response->Results.push_back(CStatusCode(DeleteStatus(id)));
        header(response);
        return response;
    });

    const auto set = session_->get_SvcSetMonitoredItem();
    const size_t before = endpoint_->Requests().size();
    // Set after the session is open, so only the item calls run under the lower limit. It lasts to
    // the end of the test body.
    const ArrayLimit arrays(c.arrays);
    std::vector<uint32_t> returned;  // the id each result carries
    size_t failed = 0;               // results that carry the bad chunk's status
    // The three operations run through the same checks: each fills returned with one id per result
    // and counts in failed those that carry the failed chunk's status.
    const uint32_t status = StatusOf([&] {
        switch (c.op) {
            case ItemOp::Create: {
                CCreateMonitoredItemsRequest request;
                request.SubscriptionId = 77;
                request.TimestampsToReturn = 2;
                for (size_t i = 0; i < c.items; ++i) {
                    CMonitoredItemCreateRequest item;
                    item.RequestedParameters.ClientHandle = ItemId(i);
                    request.ItemsToCreate.push_back(item);
                }
                const auto response = set->CreateMonitoredItems(request);
                for (const auto& result : response->Results) {
                    returned.push_back(result.MonitoredItemId);
                    failed += result.StatusCode == kBadSubscriptionIdInvalid ? 1 : 0;
                }
                break;
            }
            case ItemOp::Modify: {
                CModifyMonitoredItemsRequest request;
                request.SubscriptionId = 77;
                request.TimestampsToReturn = 2;
                for (size_t i = 0; i < c.items; ++i) {
                    CMonitoredItemModifyRequest item;
                    item.MonitoredItemId = ItemId(i);
                    request.ItemsToModify.push_back(item);
                }
                const auto response = set->ModifyMonitoredItems(request);
                for (const auto& result : response->Results) {
                    returned.push_back(result.RevisedQueueSize);
                    failed += result.StatusCode == kBadSubscriptionIdInvalid ? 1 : 0;
                }
                break;
            }
            case ItemOp::Delete: {
                CDeleteMonitoredItemsRequest request;
                request.SubscriptionId = 77;
                for (size_t i = 0; i < c.items; ++i)
                    request.MonitoredItemIds.push_back(ItemId(i));
                const auto results = set->DeleteMonitoredItems(request)->Results;
                // A failed chunk's items carry BadSubscriptionIdInvalid, which DeleteStatus does
                // not give for an id, so they are entered as 0 and counted as failed.
                for (size_t i = 0; i < results.size(); ++i) {
                    // Only the status comes back: it must be that of item i.
                    returned.push_back(results[i].GetCode() == DeleteStatus(ItemId(i)) ? ItemId(i) : 0);
                    failed += results[i].GetCode() == kBadSubscriptionIdInvalid ? 1 : 0;
                }
                break;
            }
        }
    });
    EXPECT_EQ(status, c.error);

    std::vector<size_t> sent;
    const auto requests = endpoint_->Requests();
    // Goes through the requests since the calls began and notes how many items each carried.
    // Requests of other types match none of the casts and are passed over. Each chunk must name
    // the caller's subscription.
    for (size_t i = before; i < requests.size(); ++i) {
        const IEncodeable* request = requests[i].request.get();
        if (auto* create = dynamic_cast<const CCreateMonitoredItemsRequest*>(request)) {
            sent.push_back(create->ItemsToCreate.size());
            EXPECT_EQ(create->SubscriptionId, 77u);
            EXPECT_EQ(create->TimestampsToReturn, 2);
        } else if (auto* modify = dynamic_cast<const CModifyMonitoredItemsRequest*>(request)) {
            sent.push_back(modify->ItemsToModify.size());
            EXPECT_EQ(modify->SubscriptionId, 77u);
            EXPECT_EQ(modify->TimestampsToReturn, 2);
        } else if (auto* remove = dynamic_cast<const CDeleteMonitoredItemsRequest*>(request)) {
            sent.push_back(remove->MonitoredItemIds.size());
            EXPECT_EQ(remove->SubscriptionId, 77u);
        }
    }
    EXPECT_EQ(sent, c.sent);
    if (c.error == 0) {
        // The answered items' own results in order, then the failure for
        // the bad chunk's items and those never sent.
        const size_t answered = std::min(c.answered, c.items);
        // With 1200 items, chunks of 500 and the second one bad, 500 items are answered: ids 1000
        // to 1499 are followed by 700 zeros. The 700 failures are the 500 items of the bad chunk
        // and the 200 that were not sent. Where no number was given, the minimum makes it the full
        // item count.
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < c.items; ++i)
            expected.push_back(i < answered ? ItemId(i) : 0);
        EXPECT_EQ(returned, expected);
        EXPECT_EQ(failed, c.items - answered);
    }
}

// The smaller of the two limits decides the size of a chunk. An array limit of 500 cuts a per-call
// limit of 800 down to 500, while a per-call limit of 300 stays and gives four requests. Without a
// per-call limit, 0 or -1, the array limit still applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemSplitTest,
    ::testing::Values(
        ItemSplitCase{"Create1200By500", ItemOp::Create, 1200, 500, 0, {500, 500, 200}, 0},
        ItemSplitCase{"CreateNoLimit", ItemOp::Create, 1200, -1, 0, {1200}, 0},
        ItemSplitCase{"Modify1200By500", ItemOp::Modify, 1200, 500, 0, {500, 500, 200}, 0},
        ItemSplitCase{"Delete1200By500", ItemOp::Delete, 1200, 500, 0, {500, 500, 200}, 0},
        // A chunk that fails after others went through: what the server did
        // comes back (the items made keep their ids, the items deleted count
        // as deleted); the failed chunk's items and the rest carry its
        // failure. A first chunk that fails fails the call.
        ItemSplitCase{"CreateSecondChunkBad", ItemOp::Create, 1200, 500, 2, {500, 500}, 0, 0, 500},
        ItemSplitCase{"CreateFirstChunkBad", ItemOp::Create, 1200, 500, 1, {500}, kBadSubscriptionIdInvalid},
        ItemSplitCase{"ModifySecondChunkBad", ItemOp::Modify, 1200, 500, 2, {500, 500}, 0, 0, 500},
        ItemSplitCase{"DeleteSecondChunkBad", ItemOp::Delete, 1200, 500, 2, {500, 500}, 0, 0, 500},
        ItemSplitCase{"DeleteLastChunkBad", ItemOp::Delete, 1200, 500, 3, {500, 500, 200}, 0, 0, 1000},
        ItemSplitCase{"DeleteFirstChunkBad", ItemOp::Delete, 1200, 500, 1, {500}, kBadSubscriptionIdInvalid},
        // More items than an array may hold go in calls the stack can encode
        // and whose answers it can decode, with or without a per-call limit.
        ItemSplitCase{"CreateNoLimitOverArrayLimit", ItemOp::Create, 1200, -1, 0, {500, 500, 200}, 0, 500},
        ItemSplitCase{"CreateLimitBelowArrayLimit", ItemOp::Create, 1200, 300, 0, {300, 300, 300, 300}, 0, 500},
        ItemSplitCase{"CreateArrayLimitBelowLimit", ItemOp::Create, 1200, 800, 0, {500, 500, 200}, 0, 500},
        ItemSplitCase{"DeleteZeroLimitOverArrayLimit", ItemOp::Delete, 1200, 0, 0, {500, 500, 200}, 0, 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionEndpointTest, SetMonitoringModeIsNeverSplit) {
    // The limit of 100 is far below the 10000 ids sent, so a split would show as a hundred
    // requests. One single request is expected, and its 10000 results come back whole.
    Settings()->CltMaxMonitoredItemsPerCall = 100;
    module_->GetClientConfigMgt()->get_OperationLimits()->MaxMonitoredItemsPerCall = 100;
    session_ = Open();
    endpoint_->on(kSetMonitoringMode, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CSetMonitoringModeRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CSetMonitoringModeResponse>(request);
        response->Results.resize(request.MonitoredItemIds.size());
        return response;
    });
    CSetMonitoringModeRequest request;
    request.SubscriptionId = 5;
    request.MonitoringMode = 2;
    for (uint32_t id = 0; id < 10000; ++id)
        request.MonitoredItemIds.push_back(id);
    EXPECT_EQ(session_->get_SvcSetMonitoredItem()->SetMonitoringMode(request)->Results.size(), 10000u);
    EXPECT_EQ(endpoint_->Count(kSetMonitoringMode), 1u);
}

// The subscription set sends what it is given and returns what came,
// a fault as the exception of its code, without touching the session.
TEST_F(SessionEndpointTest, SubscriptionSetCallsGoOutAsGiven) {
    session_ = Open();
    endpoint_->on(kCreateSubscription, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CCreateSubscriptionRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CCreateSubscriptionResponse>(request);
        response->SubscriptionId = 42;
        // The revised interval is twice the requested one, so the check for 500 after asking for
        // 250 shows that the server's value is returned and not the caller's.
        response->RevisedPublishingInterval = request.RequestedPublishingInterval * 2;
        return response;
    });
    // The count lives outside the handler, which is copied for each call. The first Publish is
    // answered and the second one meets the fault.
    auto published = std::make_shared<int>(0);
    endpoint_->on(kPublish, [published](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CPublishRequest&>(received);
        if (++*published == 2)
            throw CStatusCodeException(kBadNoSubscription);
        auto response = UaTestEndpoint::ResponseTo<CPublishResponse>(request);
        response->SubscriptionId = 42;
        return response;
    });
    endpoint_->on(kDeleteSubscriptions, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CDeleteSubscriptionsRequest&>(received);
        auto response = UaTestEndpoint::ResponseTo<CDeleteSubscriptionsResponse>(request);
        for (uint32_t id : request.SubscriptionIds)
            response->Results.push_back(CStatusCode(id == 42 ? 0 : kBadSubscriptionIdInvalid));
        return response;
    });
    const auto set = session_->get_SvcSetSubscription();

    CCreateSubscriptionRequest create;
    create.RequestedPublishingInterval = 250;
    const auto created = set->CreateSubscription(create);
    EXPECT_EQ(created->SubscriptionId, 42u);
    EXPECT_EQ(created->RevisedPublishingInterval, 500);

    CPublishRequest publish;
    EXPECT_EQ(set->Publish(publish)->SubscriptionId, 42u);
    CPublishRequest again;
    EXPECT_EQ(StatusOf([&] { set->Publish(again); }), kBadNoSubscription);
    // BadNoSubscription concerns the subscription and not the session, so unlike the session
    // faults it must leave the state as it is.
    EXPECT_EQ(session_->get_SessionState(), SessionStateActivated);

    CDeleteSubscriptionsRequest remove;
    remove.SubscriptionIds.push_back(42);
    remove.SubscriptionIds.push_back(43);
    const auto deleted = set->DeleteSubscriptions(remove);
    // One id is known and one is not. The Bad status of a single entry comes back in its place in
    // the results and does not turn into an exception, so a caller has to look at each entry.
    ASSERT_EQ(deleted->Results.size(), 2u);
    EXPECT_EQ(deleted->Results[0].GetCode(), 0u);
    EXPECT_EQ(deleted->Results[1].GetCode(), kBadSubscriptionIdInvalid);
}

}  // namespace
}  // namespace Opc::Ua::Sdk::Client::test
