// Client channels against the node-opcua test peer: services, many calls in
// flight, faults, the peer dying and coming back, connects and disconnects
// in quick turns, a relay that spoils the peer's answers, and a server that
// never answers a connect.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "PeerProcess.h"
#include "SilentListener.h"
#include "TransportSupport.h"

namespace pexol::test::uastack {
namespace {

using Bytes = std::vector<uint8_t>;

// Exercises client channels against a running peer process, checking both what each call returns
// and which connection events the channel reports. The suite shares one stack and one peer; each
// test makes its own Channel, opens a Session on it where the service needs one, and sends
// requests through Invoke or ReadValue. Tests that need a dying or misbehaving server bring their
// own peer, relay or listener, so the shared peer stays usable for the rest. Setup comes in a
// fixed order: stack, server, channel, session.
class ChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stack_ = new StackGuard();
        peer_ = new PeerProcess();
        peer_->start();
    }
    // Takes things down in the reverse order of the setup, so the stack outlives the peer.
    static void TearDownTestSuite() {
        delete peer_;
        delete stack_;
    }
    // Static because gtest calls the suite's setup without a fixture object and then makes a fresh
    // fixture for each test.
    static StackGuard* stack_;
    static PeerProcess* peer_;
};

StackGuard* ChannelTest::stack_ = nullptr;
PeerProcess* ChannelTest::peer_ = nullptr;

TEST_F(ChannelTest, GetEndpointsAndReadAgainstThePeer) {
    Channel channel;
    ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good);
    EXPECT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Connected));

    auto* request = New<GetEndpointsRequest>(GetEndpointsRequest_Record);
    SetString(request->EndpointUrl, peer_->endpointUrl());
    Answer answer = Invoke(channel.handle(), GetEndpointsRequest_Record, request);
    // The request stays the caller's after Invoke returns, so it is deleted here, by the same
    // record it was made with.
    Delete(&GetEndpointsRequest_Record.Type, request);
    ASSERT_EQ(answer.status, OpcUa_Good);
    // A Good status does not tell which response came, since a ServiceFault arrives with Good too.
    // The assertion ends the test before the fields are read as those of another type.
    ASSERT_EQ(answer.type, &GetEndpointsResponse_Record.Type);
    auto* endpoints = answer.As<GetEndpointsResponse>();
    bool none = false;
    for (int i = 0; i < endpoints->NoOfEndpoints; ++i) {
        EXPECT_EQ(GetString(endpoints->Endpoints[i].TransportProfileUri), OpcUa_TransportProfile_UaTcp);
        // One endpoint without security is enough, whatever other policies the peer offers. An
        // empty list leaves the flag false and fails the check after the loop.
        none |= GetString(endpoints->Endpoints[i].SecurityPolicyUri) == OpcUa_SecurityPolicy_None;
    }
    EXPECT_TRUE(none);

    Session session;
    ASSERT_EQ(session.Open(channel.handle(), peer_->endpointUrl()), OpcUa_Good);
    struct Case {
        const char* id;
        OpcUa_Byte type;
    } cases[] = {{"Scalar.Double", OpcUaId_Double}, {"Scalar.Int32", OpcUaId_Int32}, {"Scalar.String", OpcUaId_String}};
    for (const Case& c : cases) {
        ReadResult result;
        ReadValue(channel.handle(), session.authenticationToken, 1, c.id, result);
        ASSERT_EQ(result.status, OpcUa_Good) << c.id;
        EXPECT_EQ(result.value.Datatype, c.type) << c.id;
    }
    ReadResult dbl;
    ReadValue(channel.handle(), session.authenticationToken, 1, "Scalar.Double", dbl);
    // The Double member of the value's union means something only when Datatype is Double, which
    // the loop above established for this item.
    EXPECT_DOUBLE_EQ(dbl.value.Value.Double, 3.14159265358979);
    ReadResult text;
    ReadValue(channel.handle(), session.authenticationToken, 1, "Text.NonAscii", text);
    // In UTF-8 the text mixes two-byte letters with a four-byte emoji, so a length counted in
    // characters instead of bytes would cut it short.
    EXPECT_EQ(GetString(text.value.Value.String), "Grüße 😀 ünïcødé");
}

// Two results must be kept apart: the call's status says that an answer arrived, while the refusal
// itself stands in ServiceResult of the response header. A caller that looks at the status alone
// would take the fault for success.
TEST_F(ChannelTest, AServiceFaultIsAGoodAnswerWithTheFaultRecord) {
    Channel channel;
    ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good);
    // A Read outside any session is refused by the server.
    auto* read = New<ReadRequest>(ReadRequest_Record);
    Answer answer = Invoke(channel.handle(), ReadRequest_Record, read);
    Delete(&ReadRequest_Record.Type, read);
    ASSERT_EQ(answer.status, OpcUa_Good);
    ASSERT_TRUE(answer.IsFault());
    // 395 is the node id of the ServiceFault data type; its binary encoding has an id of its own,
    // 397.
    EXPECT_EQ(answer.type->TypeId, 395u);
    EXPECT_TRUE(OpcUa_IsBad(answer.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult));
}

TEST_F(ChannelTest, ManyCallersInFlightEachGetTheirOwnAnswer) {
    Channel channel;
    ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good);
    Session session;
    ASSERT_EQ(session.Open(channel.handle(), peer_->endpointUrl()), OpcUa_Good);
    // Eight threads of 100 reads ask for items 0 to 799, each once: thread 3 at its read 7 asks
    // for item 307, "Many.Item0307".
    constexpr int kThreads = 8;
    constexpr int kReads = 100;
    // The threads only count, and the counts are judged after the joins. A call that failed is
    // kept apart from one that succeeded with somebody else's value.
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; what is
        // captured by reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                // Each item holds its own index, so a misdelivered answer shows.
                const int item = t * kReads + i;
                char id[32];
                std::snprintf(id, sizeof id, "Many.Item%04d", item);
                ReadResult result;
                ReadValue(channel.handle(), session.authenticationToken, 1, id, result);
                if (result.status != OpcUa_Good) {
                    ++failed;
                } else if (result.value.Datatype != OpcUaId_Int32 || result.value.Value.Int32 != item) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ChannelTest, APeerThatDiesFailsEveryCallerAndTheSameHandleConnectsAgain) {
    PeerProcess peer;
    peer.start();
    // Remembered before the kill, so that the second peer can be started on the same port.
    const int port = peer.port();
    Channel channel;
    ASSERT_EQ(channel.Connect(peer.endpointUrl(), 60000), OpcUa_Good);
    Session session;
    ASSERT_EQ(session.Open(channel.handle(), peer.endpointUrl()), OpcUa_Good);

    // Callers read in a loop until the first failure, which must be the
    // connection loss, long before the 60-s network timeout. The peer dies
    // once every caller has had an answer, so each is reading by then.
    constexpr int kThreads = 6;
    std::mutex mutex;
    std::condition_variable answered;
    int answeredCallers = 0;
    std::vector<std::future<OpcUa_StatusCode>> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.push_back(std::async(std::launch::async, [&] {
            for (bool first = true;; first = false) {
                ReadResult result;
                ReadValue(channel.handle(), session.authenticationToken, 1, "Scalar.Double", result);
                // The first answer is counted before its status is looked at, so a caller whose
                // first read fails still counts and the wait below does not stall on it.
                if (first) {
                    std::lock_guard lock(mutex);
                    ++answeredCallers;
                    answered.notify_all();
                }
                if (result.status != OpcUa_Good)
                    return result.status;
            }
        }));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return answeredCallers == kThreads; }));
    }
    peer.kill();
    // A read on its way when the peer died has its connection closed under
    // it; one about to leave finds no connection.
    for (auto& caller : callers) {
        // Twenty seconds is well under the 60-second network timeout, so callers that merely ran
        // into that timeout would not be ready here.
        ASSERT_EQ(caller.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const OpcUa_StatusCode status = caller.get();
        EXPECT_TRUE(status == OpcUa_BadConnectionClosed || status == OpcUa_BadServerNotConnected) << std::hex << status;
    }
    OpcUa_StatusCode why = OpcUa_Good;
    ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why));
    EXPECT_TRUE(OpcUa_IsBad(why));

    PeerProcess::Options options;
    options.port = port;
    peer.start(options);
    ASSERT_EQ(channel.Connect(peer.endpointUrl(), 60000), OpcUa_Good);
    // A session lives in the server process, so the new peer needs a new one; the first session's
    // token belonged to the peer that was killed.
    Session again;
    ASSERT_EQ(again.Open(channel.handle(), peer.endpointUrl()), OpcUa_Good);
    ReadResult result;
    ReadValue(channel.handle(), again.authenticationToken, 1, "Scalar.Int32", result);
    EXPECT_EQ(result.status, OpcUa_Good);
    // Both connects went through the same handle and the same event record, hence two.
    EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Connected), 2);
}

TEST_F(ChannelTest, ConnectingToANonServerFailsAndADisconnectedChannelRefusesCalls) {
    Channel channel;
    RefusingPort refusing;
    EXPECT_TRUE(OpcUa_IsBad(channel.Connect("opc.tcp://127.0.0.1:" + std::to_string(refusing.port()), 2000)));
    // A URL of another scheme gets a status of its own, unlike the refused port above, where any
    // bad status will do.
    EXPECT_EQ(channel.Connect("http://127.0.0.1:4840", 2000), OpcUa_BadTcpEndpointUrlInvalid);
    ReadResult result;
    // A null token is enough here: the missing connection is reported before any session could
    // matter.
    OpcUa_NodeId none;
    OpcUa_NodeId_Initialize(&none);
    ReadValue(channel.handle(), none, 1, "Scalar.Double", result);
    EXPECT_EQ(result.status, OpcUa_BadServerNotConnected);

    ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good);
    // A second connect is refused while the channel is connected and leaves the connection in
    // place: the disconnect that follows still succeeds.
    EXPECT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Channel_Disconnect(channel.handle()), OpcUa_Good);
    ReadValue(channel.handle(), none, 1, "Scalar.Double", result);
    EXPECT_EQ(result.status, OpcUa_BadServerNotConnected);
    // A deliberate disconnect is no loss of the connection.
    EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
}

TEST_F(ChannelTest, FiftyQuickConnectDisconnectRoundsAllConnectAndNoEventFollowsADisconnect) {
    Channel channel;
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good) << "round " << round;
        ASSERT_EQ(OpcUa_Channel_Disconnect(channel.handle()), OpcUa_Good) << "round " << round;
    }
    // The server drops the socket at our CloseSecureChannel; that is no loss.
    EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
    // An upper bound only: the test lets a round end without a recorded Connected event, but never
    // allows more events than connects.
    EXPECT_LE(channel.events.Count(OpcUa_Channel_Event_Connected), 50);
    // The lambda limits the lock to the count, so the mutex is not held during the read below and
    // the event record stays open to late events.
    const size_t eventsAfterLastDisconnect = [&] {
        std::lock_guard lock(channel.events.mutex);
        return channel.events.events.size();
    }();
    // A call on the channel now meets no connection; no late event comes.
    ReadResult result;
    OpcUa_NodeId none;
    OpcUa_NodeId_Initialize(&none);
    ReadValue(channel.handle(), none, 1, "Scalar.Double", result);
    EXPECT_EQ(result.status, OpcUa_BadServerNotConnected);
    std::lock_guard lock(channel.events.mutex);
    EXPECT_EQ(channel.events.events.size(), eventsAfterLastDisconnect);
}

// A None-secured MSG chunk with its body replaced: the headers up to and
// with the request id stay.
Bytes WithBody(const Bytes& chunk, const Bytes& body) {
    // 12 bytes of message header with the channel id, 4 of token id, then 4 each of sequence
    // number and request id. Keeping the request id lets the client match the altered answer to
    // its waiting call.
    constexpr size_t kHeadersSize = 24;  // message, security and sequence headers
    Bytes out = chunk;
    out.resize(kHeadersSize + body.size());
    std::copy(body.begin(), body.end(), out.begin() + kHeadersSize);
    // Must come after the resize, because the header carries the size of the whole chunk.
    pexol::uastack::tcp::FinishHeader(out);
    return out;
}

// The body of a GetEndpointsResponse without endpoints.
Bytes EmptyGetEndpointsResponse() {
    // A four-byte node id: form 0x01, namespace 0, then the id with its low byte first, so AF 01
    // is 0x01AF, or 431.
    return Bytes{0x01, 0x00, 0xAF, 0x01,              // encoding id 431
                 0,    0,    0,    0,    0, 0, 0, 0,  // Timestamp
                 0,    0,    0,    0,                 // RequestHandle
                 0,    0,    0,    0,                 // ServiceResult
                 0x00,                                // ServiceDiagnostics
                 0xFF, 0xFF, 0xFF, 0xFF,              // StringTable: null
                 0x00, 0x00, 0x00,                    // AdditionalHeader: none
                 0,    0,    0,    0};                // Endpoints: none
}

TEST_F(ChannelTest, ASpoiledAnswerOfThePeerReachesTheCallerAsTheMatchingStatus) {
    namespace tcp = pexol::uastack::tcp;
    struct Case {
        const char* name;
        std::function<Bytes(Bytes)> spoil;  // applied to the peer's first answer
        OpcUa_StatusCode call;              // what the call gets
        OpcUa_StatusCode lost;              // the Disconnected event's status; Good: the channel stays
    } cases[] = {
        {"an Error message",
         [](Bytes) {
             // The peer's answer is dropped and an Error message takes its place. Its code must
             // reach both the waiting call and the Disconnected event.
             tcp::ErrorMessage error;
             error.error = OpcUa_BadTooManyOperations;
             error.reason = "too many operations";
             return tcp::EncodeError(error);
         },
         OpcUa_BadTooManyOperations, OpcUa_BadTooManyOperations},
        {"the answer of another service", [](Bytes b) { return WithBody(b, EmptyGetEndpointsResponse()); },
         OpcUa_BadUnknownResponse, OpcUa_Good},
        {"a chunk shorter than its header says",
         [](Bytes b) {
             // The message size stands at offset 4. A chunk of 60 bytes would announce 160, so the
             // client waits for 100 bytes that do not come until the call's timeout ends it.
             tcp::PutUInt32At(b, 4, static_cast<uint32_t>(b.size() + 100));
             return b;
         },
         OpcUa_BadTimeout, OpcUa_BadTimeout},
    };
    for (const Case& c : cases) {
        // Declared before the relay, whose callback refers to it, so it is still there when the
        // relay is destroyed.
        std::atomic<bool> spoiled{false};
        Relay relay(static_cast<uint16_t>(peer_->port()),
                    [&](Relay::Direction d, const tcp::MessageHeader& h, Bytes b) {
                        // Only the first service answer is spoiled: exchange returns the old
                        // value, false just once. The connect's own messages are of other types
                        // and do not use up the flag, since the type is tested first.
                        if (d == Relay::ToClient && h.type == tcp::MessageType::Message && !spoiled.exchange(true))
                            return c.spoil(b);
                        return b;
                    });
        Channel channel;
        ASSERT_EQ(channel.Connect(relay.url()), OpcUa_Good) << c.name;
        // A Read outside a session: the peer answers with a ServiceFault.
        auto* read = New<ReadRequest>(ReadRequest_Record);
        Answer answer = Invoke(channel.handle(), ReadRequest_Record, read, 2000);
        EXPECT_EQ(answer.status, c.call) << c.name;
        EXPECT_EQ(answer.response, nullptr) << c.name;
        // The second call passes the relay unaltered and shows whether the channel survived: a
        // fault from the peer if it did, no connection if it did not.
        Answer next = Invoke(channel.handle(), ReadRequest_Record, read, 2000);
        Delete(&ReadRequest_Record.Type, read);
        if (c.lost == OpcUa_Good) {
            EXPECT_EQ(next.status, OpcUa_Good) << c.name;
            EXPECT_TRUE(next.IsFault()) << c.name;
            EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0) << c.name;
            continue;
        }
        EXPECT_EQ(next.status, OpcUa_BadServerNotConnected) << c.name;
        OpcUa_StatusCode why = OpcUa_Good;
        ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why)) << c.name;
        EXPECT_EQ(why, c.lost) << c.name;
    }
}

TEST_F(ChannelTest, AServerThatNeverAnswersFailsTheConnectAtTheConnectBound) {
    // The whole suite shares one stack, so the shortened connect bound must not stay behind for
    // other tests.
    KeptStackSettings restore;
    ASSERT_EQ(restore.status, OpcUa_Good);
    ASSERT_EQ(restore.Set([](auto& bounded) { bounded.uTcpConnection_ConnectTimeout = 300; }), OpcUa_Good);
    SilentListener silent;
    Channel channel;
    const auto started = std::chrono::steady_clock::now();
    // The network timeout stays the one calls have: five minutes.
    auto connect = std::async(std::launch::async, [&] { return channel.Connect(silent.url(), 300000); });
    // A hang guard only: the bound is well below it.
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // The two timeouts lie far apart, 300 ms against 300 s, so an end within the 120-second guard
    // cannot come from the network timeout.
    EXPECT_EQ(connect.get(), OpcUa_BadTimeout);
    // The lower bound shows that the connect really waited for its limit and was not refused at
    // once. The clock was read before the thread started, so the measured time covers the whole
    // connect.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace pexol::test::uastack
