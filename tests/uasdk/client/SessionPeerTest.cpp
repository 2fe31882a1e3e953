// Client sessions against the node-opcua test peer: identities over None
// and Basic256Sha256, the session services, reads and writes of every
// variable kind, browsing with continuation points, paths, methods,
// registered nodes, namespace mapping, and calls while the peer goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ClientTestSupport.h"
#include "ConnectionRelay.h"
#include "PeerProcess.h"
#include "TraceAssert.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/DataTypeMgt.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/ServiceSets.h"
#include "uasdk/encoding/generated/BrowseNextRequest.h"
#include "uasdk/encoding/generated/BrowseNextResponse.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/BrowsePathTarget.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/WriteResponse.h"
#include "uasdk/encoding/generated/WriteValue.h"
#include "uasdk/stack/ApplicationConfiguration.h"

namespace Opc::Ua::Sdk::Client::test {
namespace {

using pexol::test::PeerProcess;

constexpr uint32_t kBadInvalidArgument = 0x80AB0000u;
constexpr uint32_t kBadInvalidState = 0x80AF0000u;
constexpr uint32_t kBadTimeout = 0x800A0000u;
constexpr uint32_t kBadCommunicationError = 0x80050000u;
constexpr uint32_t kBadServerNotConnected = 0x800D0000u;
constexpr uint32_t kBadSecureChannelClosed = 0x80860000u;
constexpr uint32_t kBadNotConnected = 0x808A0000u;
constexpr uint32_t kBadConnectionClosed = 0x80AE0000u;
constexpr uint32_t kBadConnectionRejected = 0x80AC0000u;
constexpr uint32_t kBadUserAccessDenied = 0x801F0000u;
constexpr uint32_t kBadIdentityTokenRejected = 0x80210000u;
constexpr uint32_t kBadNotWritable = 0x803B0000u;
constexpr uint32_t kBadCertificateUntrusted = 0x801A0000u;
const wchar_t* const kBasic256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
const char* const kUser = "operator";
const char* const kPassword = "Peer-Pässwort-4711";

CReadValueId ValueOf(const std::wstring& id, const std::wstring& range = L"") {
    CReadValueId node;
    node.NodeId = Node(1, id);
    node.AttributeId = 13;
    node.IndexRange = range;
    return node;
}

class SessionPeerTest : public ClientModuleTest {
protected:
    void SetUp() override {
        options_.user = kUser;
        options_.password = kPassword;
        options_.pki = (folder_.folder() / "peer-pki").string();
        peer_.start(options_);
        StartModule();
        url_ = Wide(peer_.endpointUrl());
        client_ = MakeClient(url_);
    }
    void TearDown() override {
        if (session_)
            session_->Close(true);
        session_.reset();
        client_.reset();
        ClientModuleTest::TearDown();
    }
    // The peer's endpoint of this policy and mode.
    std::shared_ptr<CEndpointDescription> Endpoint(const std::wstring& policy, int32_t mode) {
        for (const CEndpointDescription& e : client_->GetEndpoints(L"", {}, {})) {
            if (e.SecurityPolicyUri == policy && e.SecurityMode == mode)
                return std::make_shared<CEndpointDescription>(e);
        }
        ADD_FAILURE() << "no such endpoint";
        return nullptr;
    }
    // A created session; a secured one trusts the peer once it was refused.
    std::shared_ptr<CClientSession> Created(const std::shared_ptr<CEndpointDescription>& endpoint) {
        uint32_t status = 0;
        bool untrusted = false;
        auto session = client_->CreateSession(status, untrusted, L"peer test", endpoint, 600000000, 0);
        if (untrusted) {
            EXPECT_EQ(status, kBadCertificateUntrusted);
            EXPECT_EQ(session->get_SessionState(), SessionStateNew);
            TrustRejected();
            session->Create();
        } else {
            EXPECT_EQ(status, 0u);
        }
        return std::dynamic_pointer_cast<CClientSession>(session);
    }
    std::shared_ptr<CClientSession> Activated() {
        auto session = Created(Endpoint(L"http://opcfoundation.org/UA/SecurityPolicy#None", 1));
        session->Activate({}, nullptr, nullptr);
        return session;
    }

    PeerProcess::Options options_;
    PeerProcess peer_;
    std::wstring url_;
    std::shared_ptr<IClient> client_;
    std::shared_ptr<CClientSession> session_;
};

struct IdentityCase {
    const char* name;
    const wchar_t* policy;
    int32_t mode;
    bool userName;
};

class SessionIdentityTest : public SessionPeerTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(SessionIdentityTest, ActivatesAndReads) {
    const IdentityCase& c = GetParam();
    session_ = Created(Endpoint(c.policy, c.mode));
    ASSERT_EQ(session_->get_SessionState(), SessionStateCreated);
    std::shared_ptr<CUserIdentityToken> token;
    if (c.userName)
        token = session_->CreateUserNameIdentityToken(Wide(kUser), Wide(kPassword));
    session_->Activate({L"en"}, token, nullptr);
    EXPECT_EQ(session_->get_SessionState(), SessionStateActivated);
    const CDataValue value = session_->get_SvcSetAttribute()->ReadValue(ValueOf(L"Text.NonAscii"), 2, 0);
    EXPECT_EQ(value.StatusCode.GetCode(), 0u);
    EXPECT_EQ(value.Value.GetString(), Wide("Grüße 😀 ünïcødé"));
    session_->Close(true);
    EXPECT_EQ(session_->get_SessionState(), SessionStateClosed);
    if (c.userName)
        pexol::test::ExpectTraceFileLacks(TraceFile(), Wide(kPassword));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionIdentityTest,
    ::testing::Values(IdentityCase{"NoneAnonymous", L"http://opcfoundation.org/UA/SecurityPolicy#None", 1, false},
                      IdentityCase{"NoneUserName", L"http://opcfoundation.org/UA/SecurityPolicy#None", 1, true},
                      IdentityCase{"SecuredAnonymous", kBasic256Sha256, 3, false},
                      IdentityCase{"SecuredUserName", kBasic256Sha256, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every user-name policy the peer offers on its None endpoint logs on;
// a wrong password is refused with a clear status.
TEST_F(SessionPeerTest, UserNameWithEveryTokenPolicyOfTheNoneEndpoint) {
    const auto none = Endpoint(L"http://opcfoundation.org/UA/SecurityPolicy#None", 1);
    TrustRejected();
    int tried = 0;
    for (const CUserTokenPolicy& policy : none->UserIdentityTokens) {
        if (policy.TokenType != 1)
            continue;
        ++tried;
        auto only = std::make_shared<CEndpointDescription>(*none);
        only->UserIdentityTokens.clear();
        only->UserIdentityTokens.push_back(policy);
        SCOPED_TRACE(winapi::WideToUtf8(policy.PolicyId));
        auto session = Created(only);
        session->Activate({}, session->CreateUserNameIdentityToken(Wide(kUser), Wide(kPassword)), nullptr);
        EXPECT_EQ(session->get_SessionState(), SessionStateActivated);
        session->Close(true);

        auto refused = Created(only);
        const uint32_t status = StatusOf(
            [&] { refused->Activate({}, refused->CreateUserNameIdentityToken(Wide(kUser), L"wrong"), nullptr); });
        // The peer refuses in the ActivateSession response itself (not with
        // a service fault); the session stays created.
        EXPECT_TRUE(status == kBadUserAccessDenied || status == kBadIdentityTokenRejected) << std::hex << status;
        EXPECT_EQ(refused->get_SessionState(), SessionStateCreated);
        refused->Close(true);
    }
    EXPECT_GT(tried, 0);
    pexol::test::ExpectTraceFileLacks(TraceFile(), Wide(kPassword));
}

TEST_F(SessionPeerTest, ActivateTakesTheServerNamespacesAndLimitsAndCloseThenCreateIsANewSession) {
    session_ = Activated();
    ASSERT_GE(session_->GetServerNamespaces().size(), 2u);
    EXPECT_EQ(session_->GetServerNamespaces()[0], L"http://opcfoundation.org/UA/");
    // The limits equal what the peer reports (0 and Bad leave the setting).
    CReadRequest request;
    for (uint32_t node :
         {11705u, 12165u, 12166u, 11707u, 12167u, 12168u, 11709u, 11710u, 11711u, 11712u, 11713u, 11714u}) {
        CReadValueId id;
        id.NodeId = CNodeId(0, node);
        id.AttributeId = 13;
        request.NodesToRead.push_back(id);
    }
    const auto response = session_->get_SvcSetAttribute()->Read(request);
    ASSERT_EQ(response->Results.size(), 12u);
    const OperationLimits& limits = *session_->get_OperationLimits();
    const int32_t actual[] = {limits.MaxNodesPerRead,
                              limits.MaxNodesPerHistoryReadData,
                              limits.MaxNodesPerHistoryReadEvents,
                              limits.MaxNodesPerWrite,
                              limits.MaxNodesPerHistoryUpdateData,
                              limits.MaxNodesPerHistoryUpdateEvents,
                              limits.MaxNodesPerMethodCall,
                              limits.MaxNodesPerBrowse,
                              limits.MaxNodesPerRegisterNodes,
                              limits.MaxNodesPerTranslateBrowsePathsToNodeIds,
                              limits.MaxNodesPerNodeManagement,
                              limits.MaxMonitoredItemsPerCall};
    int reported = 0;
    for (size_t i = 0; i < 12; ++i) {
        const CDataValue& result = response->Results[i];
        const bool given = result.StatusCode.IsGood() && result.Value.GetUInt32() != 0;
        reported += given ? 1 : 0;
        EXPECT_EQ(actual[i], given ? static_cast<int32_t>(result.Value.GetUInt32()) : -1) << i;
    }
    EXPECT_GT(reported, 0);

    const CNodeId first = session_->GetSessionId();
    session_->Close(true);
    session_->Create();
    session_->Activate({}, nullptr, nullptr);
    EXPECT_FALSE(session_->GetSessionId() == first);
    EXPECT_EQ(session_->get_SvcSetAttribute()->ReadValue(ValueOf(L"Scalar.Int32"), 0, 0).StatusCode.GetCode(), 0u);
}

// Each kind is written back with the value read: read-only ones refuse.
TEST_F(SessionPeerTest, ReadsAndWritesEveryVariableKind) {
    session_ = Activated();
    auto attributes = session_->get_SvcSetAttribute();
    const char* types[] = {"Boolean",       "SByte",           "Byte",           "Int16",      "UInt16",
                           "Int32",         "UInt32",          "Int64",          "UInt64",     "Float",
                           "Double",        "String",          "DateTime",       "Guid",       "ByteString",
                           "XmlElement",    "NodeId",          "ExpandedNodeId", "StatusCode", "QualifiedName",
                           "LocalizedText", "ExtensionObject", "DataValue",      "Variant"};
    for (const char* type : types) {
        for (const std::string kind : {"Scalar.", "Array.", "ReadOnly."}) {
            const std::wstring id = Wide(kind + type);
            SCOPED_TRACE(kind + type);
            const CDataValue read = attributes->ReadValue(ValueOf(id), 0, 0);
            ASSERT_EQ(read.StatusCode.GetCode(), 0u);
            ASSERT_FALSE(read.Value.IsEmpty());
            CWriteValue write;
            write.NodeId = Node(1, id);
            write.AttributeId = 13;
            write.Value.Value = read.Value;
            const uint32_t status = StatusOf([&] { attributes->WriteValue(write); });
            if (kind == "ReadOnly.") {
                EXPECT_TRUE(status == kBadNotWritable || status == kBadUserAccessDenied) << std::hex << status;
                continue;
            }
            EXPECT_EQ(status, 0u);
            // Variant comparison throws for a DataValue array whose
            // elements hold different types, and does not look into the
            // decoded bodies of extension objects: those are written only.
            if (id != L"Array.DataValue" && std::string(type) != "ExtensionObject") {
                EXPECT_EQ(attributes->ReadValue(ValueOf(id), 0, 0).Value.Compare(read.Value), 0);
            }
        }
    }
    // A matrix keeps its dimensions; text beyond the BMP arrives whole.
    const CDataValue matrix = attributes->ReadValue(ValueOf(L"Matrix.Int32"), 0, 0);
    EXPECT_EQ(matrix.Value.GetArrayDimensions(), (BuiltInArray<uint32_t>{2, 3}));
    CWriteValue write;
    write.NodeId = Node(1, L"Matrix.Int32");
    write.AttributeId = 13;
    write.Value.Value = matrix.Value;
    EXPECT_EQ(StatusOf([&] { attributes->WriteValue(write); }), 0u) << "matrix";
    EXPECT_EQ(attributes->ReadValue(ValueOf(L"Text.NonAscii"), 0, 0).Value.GetString(), Wide("Grüße 😀 ünïcødé"));
    // Index ranges: read a slice, write one element, read it back.
    const CDataValue slice = attributes->ReadValue(ValueOf(L"Array.UInt32", L"1:2"), 0, 0);
    EXPECT_EQ(slice.Value.GetUInt32Array(), (BuiltInArray<uint32_t>{1, 4294967295u}));
    CWriteValue element;
    element.NodeId = Node(1, L"Array.UInt32");
    element.AttributeId = 13;
    element.IndexRange = L"0";
    element.Value.Value.SetContainer(BuiltInArray<uint32_t>{77});
    EXPECT_EQ(StatusOf([&] { attributes->WriteValue(element); }), 0u) << "element";
    EXPECT_EQ(attributes->ReadValue(ValueOf(L"Array.UInt32"), 0, 0).Value.GetUInt32Array(),
              (BuiltInArray<uint32_t>{77, 1, 4294967295u}));
}

TEST_F(SessionPeerTest, BrowseOfManyWithContinuationPointsSeesEveryChildOnce) {
    session_ = Activated();
    auto view = session_->get_SvcSetView();
    CBrowseRequest request;
    request.RequestedMaxReferencesPerNode = 500;
    CBrowseDescription many;
    many.NodeId = Node(1, L"Many");
    many.ReferenceTypeId = CNodeId(0, 47);  // HasComponent
    many.IncludeSubtypes = true;
    many.ResultMask = 63;
    request.NodesToBrowse.push_back(many);
    auto first = view->Browse(request);
    ASSERT_EQ(first->Results.size(), 1u);
    CBrowseResult page = first->Results[0];
    std::multiset<std::wstring> names;
    int pages = 0;
    while (true) {
        ++pages;
        ASSERT_EQ(page.StatusCode, 0u);
        EXPECT_LE(page.References.size(), 500);
        for (const CReferenceDescription& r : page.References)
            names.insert(r.BrowseName.GetName());
        if (page.ContinuationPoint.empty())
            break;
        ASSERT_LT(pages, 10);
        page = view->BrowseNextPoint(page.ContinuationPoint, false);
    }
    EXPECT_EQ(pages, 4);
    EXPECT_EQ(names.size(), 2000u);
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), 2000u) << "each child exactly once";
}

TEST_F(SessionPeerTest, TranslateCallAndRegisterNodes) {
    session_ = Activated();
    auto view = session_->get_SvcSetView();
    CBrowsePath path;
    path.StartingNode = CNodeId(0, 85);
    for (const wchar_t* name : {L"Methods", L"Divide"}) {
        CRelativePathElement element;
        element.ReferenceTypeId = CNodeId(0, 33);
        element.IncludeSubtypes = true;
        element.TargetName = CQualifiedName(1, name);
        path.RelativePath.Elements.push_back(element);
    }
    const CBrowsePathResult found = view->TranslateBrowsePath(path);
    ASSERT_EQ(found.StatusCode, 0u);
    ASSERT_EQ(found.Targets.size(), 1u);
    EXPECT_EQ(found.Targets[0].TargetId.GetNodeId(), Node(1, L"Methods.Divide"));

    auto methods = session_->get_SvcSetMethod();
    struct DivideCase {
        int32_t dividend, divisor;
        uint32_t status;
        std::vector<int32_t> out;
    };
    for (const DivideCase& c :
         {DivideCase{7, 2, 0, {3, 1}}, DivideCase{-7, 2, 0, {-3, -1}}, DivideCase{1, 0, kBadInvalidArgument, {}}}) {
        CCallMethodRequest call;
        call.ObjectId = Node(1, L"Methods");
        call.MethodId = Node(1, L"Methods.Divide");
        call.InputArguments.resize(2);
        call.InputArguments[0].SetInt32(c.dividend);
        call.InputArguments[1].SetInt32(c.divisor);
        const CCallMethodResult result = methods->CallMethod(call);
        EXPECT_EQ(result.StatusCode, c.status);
        std::vector<int32_t> out;
        for (const CVariant& v : result.OutputArguments)
            out.push_back(v.GetInt32());
        EXPECT_EQ(out, c.out);
    }

    const CNodeId registered = view->RegisterNode(Node(1, L"Scalar.Int32"));
    EXPECT_FALSE(registered.IsNull());
    CReadValueId node;
    node.NodeId = registered;
    node.AttributeId = 13;
    EXPECT_EQ(session_->get_SvcSetAttribute()->ReadValue(node, 0, 0).Value.GetInt32(), -2000000000);
    view->UnregisterNode(registered);
}

TEST_F(SessionPeerTest, NamespaceMappingWithThePeersTable) {
    session_ = Activated();
    const std::wstring peerNamespace = session_->GetServerNamespaces()[1];
    auto mapper = session_->get_NodeMapper();
    mapper->set_ClientNamespaces({L"urn:pexol:client-only", peerNamespace});
    CNodeId node = Node(2, L"Scalar.Int32");
    EXPECT_TRUE(mapper->MapToServer(node));
    EXPECT_EQ(node.GetNamespaceIndex(), 1);
    EXPECT_EQ(session_->get_SvcSetAttribute()
                  ->ReadValue(
                      [&] {
                          CReadValueId id;
                          id.NodeId = node;
                          id.AttributeId = 13;
                          return id;
                      }(),
                      0, 0)
                  .Value.GetInt32(),
              -2000000000);
    EXPECT_TRUE(mapper->MapToClient(node));
    EXPECT_EQ(node.GetNamespaceIndex(), 2);
    CNodeId byUri = Node(0, L"x");
    EXPECT_TRUE(mapper->MapToServer(byUri, peerNamespace));
    EXPECT_EQ(byUri.GetNamespaceIndex(), 1);
    CNodeId unmapped = Node(1, L"y");
    EXPECT_TRUE(mapper->MapToServer(unmapped));
    EXPECT_EQ(unmapped.GetNamespaceIndex(), UnmappedNamespaceIndex);
}

// Four readers while the peer stops: every call ends with a definite
// status, none returns Good without a value, and once the peer is gone each
// ends with the status of a lost server or of its expired hint.
TEST_F(SessionPeerTest, ReadersWhileThePeerStopsEndWithTheStatusOfALostServer) {
    session_ = Activated();
    constexpr uint32_t kHint = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> good{0};
    std::atomic<int> afterStop{0};
    std::atomic<int> faults{0};
    std::mutex seenLock;
    std::set<uint32_t> seenAfterStop;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            auto attributes = session_->get_SvcSetAttribute();
            while (!stop.load()) {
                CReadRequest request;
                request.RequestHeader.TimeoutHint = kHint;
                request.NodesToRead.push_back(ValueOf(L"Dynamic.Double"));
                uint32_t status = 0;
                std::shared_ptr<CReadResponse> response;
                try {
                    response = attributes->Read(request);
                } catch (const CStatusCodeException& e) {
                    status = e.GetStatusCode();
                }
                if (status == 0) {
                    if (!response || response->Results.size() != 1 ||
                        (response->Results[0].StatusCode.IsGood() && response->Results[0].Value.IsEmpty()))
                        ++faults;
                    else
                        ++good;
                } else if ((status & 0x80000000u) == 0) {
                    ++faults;
                } else if (!peer_.running()) {
                    std::lock_guard lock(seenLock);
                    seenAfterStop.insert(status);
                    ++afterStop;
                }
            }
        });
    }
    // The readers are under way before the peer goes.
    ASSERT_TRUE(Eventually([&] { return good.load() >= 8; }));
    peer_.stop();
    ASSERT_TRUE(Eventually([&] { return afterStop.load() >= 40; }));
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(faults.load(), 0);
    const std::set<uint32_t> lost{
        kBadTimeout,      kBadConnectionClosed, kBadSecureChannelClosed, kBadCommunicationError,
        kBadInvalidState, kBadNotConnected,     kBadServerNotConnected};
    for (const uint32_t status : seenAfterStop)
        EXPECT_TRUE(lost.count(status)) << std::hex << status;
    // A dropped channel answers nothing: that is BadInvalidState.
    EXPECT_EQ(StatusOf([&] { session_->get_SvcSetAttribute()->ReadValue(ValueOf(L"Dynamic.Double"), 0, 0); }),
              kBadInvalidState);
    session_->Close(true);
    session_.reset();
}

// The peer goes away and comes back on the same port with the same
// certificates: the session announces the loss, and the automatic
// reconnect brings it back without a new client, logging on again with
// the stored identity.
class ReconnectPeerTest : public SessionPeerTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(ReconnectPeerTest, AutoReconnectBringsTheSessionBackAfterThePeerRestarts) {
    const IdentityCase& c = GetParam();
    const auto resources = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    session_ = Created(Endpoint(c.policy, c.mode));
    std::shared_ptr<CUserIdentityToken> token;
    if (c.userName)
        token = session_->CreateUserNameIdentityToken(Wide(kUser), Wide(kPassword));
    session_->Activate({}, token, nullptr);
    const auto log = utils::create_shared_object<StateLog>();
    ASSERT_TRUE(log->subscribe(std::static_pointer_cast<utils::INotifier>(session_)));
    session_->SetAutoReconnect(true, 200, false);
    const CNodeId before = session_->GetSessionId();

    options_.port = peer_.port();
    peer_.stop();
    ASSERT_TRUE(Eventually([&] { return !log->States().empty(); }));
    EXPECT_EQ(session_->get_SessionState(), SessionStateConnectionLost);
    peer_.start(options_);
    ASSERT_TRUE(Eventually([&] { return log->States().size() >= 2; }));
    EXPECT_EQ(log->States(), (std::vector<int32_t>{SessionStateConnectionLost, SessionStateActivated}));
    EXPECT_EQ(session_->get_SessionState(), SessionStateActivated);
    EXPECT_FALSE(session_->GetSessionId() == before);
    const CDataValue value = session_->get_SvcSetAttribute()->ReadValue(ValueOf(L"Text.NonAscii"), 2, 0);
    EXPECT_EQ(value.Value.GetString(), Wide("Grüße 😀 ünïcødé"));
    session_->Close(true);
    session_.reset();
    if (c.userName)
        pexol::test::ExpectTraceFileLacks(TraceFile(), Wide(kPassword));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReconnectPeerTest,
    ::testing::Values(IdentityCase{"NoneAnonymous", L"http://opcfoundation.org/UA/SecurityPolicy#None", 1, false},
                      IdentityCase{"NoneUserName", L"http://opcfoundation.org/UA/SecurityPolicy#None", 1, true},
                      IdentityCase{"SecuredUserName", kBasic256Sha256, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A reconnect cut short at each stage of its way back. The relay between
// client and peer keeps a write from the peer, drops the session's
// connection under it, ends the reconnect's first connection 0 to 100 ms
// after it opened (before its Hello, at whatever stage of the session's
// making and activation it has reached, or once it is back), then lets
// connections through. Every time the waiting write ends once, with the
// status of its lost connection, and the session is back. How long it took
// after the cut is printed, to be held to one reconnect period and a
// second, not asserted: a loaded machine would fail that bound, while a
// reconnect that hangs (as one did when a failed attempt's channel was let
// go under the session's lock) fails the wait.
//
// Each lost connection leaves its server session behind until that times
// out, and the reconnect makes a new one: the peer takes more sessions than
// its usual ten, so that the sweep is never refused for their number.
class ReconnectSweepTest : public SessionPeerTest {
protected:
    void SetUp() override {
        options_.extra = {"--max-sessions", "1000"};
        SessionPeerTest::SetUp();
    }
};

TEST_F(ReconnectSweepTest, AReconnectCutAtAnyStageIsBackWithinAPeriodAndTheWaitingWriteEndsOnce) {
    const auto resources = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    pexol::test::ConnectionRelay relay(static_cast<uint16_t>(peer_.port()));
    const auto endpoint = Endpoint(L"http://opcfoundation.org/UA/SecurityPolicy#None", 1);
    ASSERT_TRUE(endpoint);
    endpoint->EndpointUrl = Wide(relay.url());
    session_ = Created(endpoint);
    session_->Activate({}, nullptr, nullptr);
    ASSERT_EQ(session_->get_SessionState(), SessionStateActivated);
    constexpr int64_t kPeriodMs = 200;
    session_->SetAutoReconnect(true, kPeriodMs, false);
    // Far beyond any wait here: the write ends by its connection's loss.
    constexpr uint32_t kWriteHint = 600000;
    const std::set<uint32_t> lost{kBadConnectionClosed, kBadSecureChannelClosed, kBadCommunicationError,
                                  kBadNotConnected, kBadServerNotConnected};

    // What a write thread leaves; shared, so that a write that never ends
    // can be left behind.
    struct Write {
        std::atomic<int> answers{0};
        std::atomic<uint32_t> status{0};
    };
    for (int point = 0; point < 10; ++point) {
        const std::chrono::milliseconds cut(point * 100 / 9);
        SCOPED_TRACE("cut " + std::to_string(cut.count()) + " ms after the connection opened");
        const size_t heldBefore = relay.HeldBytes();
        relay.HoldRequests();
        const auto write = std::make_shared<Write>();
        std::thread writer([write, attributes = session_->get_SvcSetAttribute()] {
            CWriteRequest request;
            request.RequestHeader.TimeoutHint = kWriteHint;
            CWriteValue value;
            value.NodeId = Node(1, L"Scalar.Int32");
            value.AttributeId = 13;
            value.Value.Value.SetInt32(7);
            request.NodesToWrite.push_back(value);
            write->status = StatusOf([&] { attributes->Write(request); });
            ++write->answers;
        });
        const bool waiting = Eventually([&] { return relay.HeldBytes() > heldBefore; });
        EXPECT_EQ(write->answers.load(), 0) << "the write was answered while the peer never had it";
        relay.CutNext(cut);
        relay.DropAll();
        const bool answered = Eventually([&] { return write->answers.load() > 0; });
        if (!answered) {
            writer.detach();
            FAIL() << "the waiting write never ended";
        }
        writer.join();
        EXPECT_TRUE(waiting) << "the write never went out";
        EXPECT_EQ(write->answers.load(), 1);
        EXPECT_TRUE(lost.count(write->status.load())) << std::hex << write->status.load();

        ASSERT_TRUE(Eventually([&] { return relay.CutDone().has_value(); }))
            << "no reconnect came; opened " << relay.Opened() << " state " << session_->get_SessionState();
        const auto cutDone = *relay.CutDone();
        // Back: activated on a connection opened after the cut (the cut one
        // is gone, so a read answered now came over the new one).
        ASSERT_TRUE(Eventually([&] {
            return relay.OpenedSinceCut() > 0 && session_->get_SessionState() == SessionStateActivated;
        })) << "the session never came back";
        const auto back = std::chrono::steady_clock::now() - cutDone;
        const CDataValue value = session_->get_SvcSetAttribute()->ReadValue(ValueOf(L"Dynamic.Double"), 0, 0);
        EXPECT_EQ(value.StatusCode.GetCode(), 0u);
        std::printf("cut at %3lld ms: back %lld ms after the cut (%d connections since)\n",
                    static_cast<long long>(cut.count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back).count()),
                    relay.OpenedSinceCut());
    }
    session_->Close(true);
    session_.reset();
}

// The peer's standard types resolve to the known type they derive from; a
// known type needs no server at all, any other an activated session.
TEST_F(SessionPeerTest, BuiltInTypeOfThePeersStandardTypes) {
    struct Case {
        const char* name;
        uint32_t type;
        uint32_t builtIn;
    };
    const Case cases[] = {
        {"Double", 11, 11},
        {"Duration", 290, 11},
        {"ServerState enumeration", 852, 29},
        {"BuildInfo structure", 338, 22},
    };
    session_ = Activated();
    const auto types = session_->get_DataTypeMgt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(types->GetBuiltInType(CNodeId(0, c.type)), CNodeId(0, c.builtIn));
    }
    EXPECT_FALSE(types->IsKnownDataType(CNodeId(0, 26)));

    session_->Close(true);
    // Double is known: no Browse, so no session needed.
    EXPECT_EQ(types->GetBuiltInType(CNodeId(0, 11)), CNodeId(0, 11));
    EXPECT_EQ(StatusOf([&] { types->GetBuiltInType(CNodeId(0, 290)); }), kBadInvalidState);
    session_.reset();
}

}  // namespace
}  // namespace Opc::Ua::Sdk::Client::test
