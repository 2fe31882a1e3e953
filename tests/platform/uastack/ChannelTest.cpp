// Client channels against the node-opcua test peer: services, many calls in
// flight, faults, and the peer dying and coming back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "PeerProcess.h"
#include "TransportSupport.h"

namespace pexol::test::uastack {
namespace {

class ChannelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    stack_ = new StackGuard();
    peer_ = new PeerProcess();
    peer_->start();
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete stack_;
  }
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
  Delete(&GetEndpointsRequest_Record.Type, request);
  ASSERT_EQ(answer.status, OpcUa_Good);
  ASSERT_EQ(answer.type, &GetEndpointsResponse_Record.Type);
  auto* endpoints = answer.As<GetEndpointsResponse>();
  bool none = false;
  for (int i = 0; i < endpoints->NoOfEndpoints; ++i) {
    EXPECT_EQ(GetString(endpoints->Endpoints[i].TransportProfileUri), OpcUa_TransportProfile_UaTcp);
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
  EXPECT_DOUBLE_EQ(dbl.value.Value.Double, 3.14159265358979);
  ReadResult text;
  ReadValue(channel.handle(), session.authenticationToken, 1, "Text.NonAscii", text);
  EXPECT_EQ(GetString(text.value.Value.String), "Grüße 😀 ünïcødé");
}

TEST_F(ChannelTest, AServiceFaultIsAGoodAnswerWithTheFaultRecord) {
  Channel channel;
  ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good);
  // A Read outside any session is refused by the server.
  auto* read = New<ReadRequest>(ReadRequest_Record);
  Answer answer = Invoke(channel.handle(), ReadRequest_Record, read);
  Delete(&ReadRequest_Record.Type, read);
  ASSERT_EQ(answer.status, OpcUa_Good);
  ASSERT_TRUE(answer.IsFault());
  EXPECT_EQ(answer.type->TypeId, 395u);
  EXPECT_TRUE(OpcUa_IsBad(answer.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult));
}

TEST_F(ChannelTest, ManyCallersInFlightEachGetTheirOwnAnswer) {
  Channel channel;
  ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good);
  Session session;
  ASSERT_EQ(session.Open(channel.handle(), peer_->endpointUrl()), OpcUa_Good);
  constexpr int kThreads = 8;
  constexpr int kReads = 100;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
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
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ChannelTest, APeerThatDiesFailsEveryCallerAndTheSameHandleConnectsAgain) {
  PeerProcess peer;
  peer.start();
  const int port = peer.port();
  Channel channel;
  ASSERT_EQ(channel.Connect(peer.endpointUrl(), 60000), OpcUa_Good);
  Session session;
  ASSERT_EQ(session.Open(channel.handle(), peer.endpointUrl()), OpcUa_Good);

  // Callers read in a loop until the first failure, which must be the
  // connection loss, long before the 60-s network timeout.
  constexpr int kThreads = 6;
  std::atomic<int> running{0};
  std::vector<std::future<OpcUa_StatusCode>> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.push_back(std::async(std::launch::async, [&] {
      ++running;
      for (;;) {
        ReadResult result;
        ReadValue(channel.handle(), session.authenticationToken, 1, "Scalar.Double", result);
        if (result.status != OpcUa_Good) return result.status;
      }
    }));
  }
  while (running.load() < kThreads) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer.kill();
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(caller.get(), OpcUa_BadServerNotConnected);
  }
  OpcUa_StatusCode why = OpcUa_Good;
  ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why));
  EXPECT_TRUE(OpcUa_IsBad(why));

  PeerProcess::Options options;
  options.port = port;
  peer.start(options);
  ASSERT_EQ(channel.Connect(peer.endpointUrl(), 60000), OpcUa_Good);
  Session again;
  ASSERT_EQ(again.Open(channel.handle(), peer.endpointUrl()), OpcUa_Good);
  ReadResult result;
  ReadValue(channel.handle(), again.authenticationToken, 1, "Scalar.Int32", result);
  EXPECT_EQ(result.status, OpcUa_Good);
  EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Connected), 2);
}

TEST_F(ChannelTest, ConnectingToANonServerFailsAndADisconnectedChannelRefusesCalls) {
  Channel channel;
  RefusingPort refusing;
  EXPECT_TRUE(OpcUa_IsBad(channel.Connect("opc.tcp://127.0.0.1:" + std::to_string(refusing.port()), 2000)));
  EXPECT_EQ(channel.Connect("http://127.0.0.1:4840", 2000), OpcUa_BadTcpEndpointUrlInvalid);
  ReadResult result;
  OpcUa_NodeId none;
  OpcUa_NodeId_Initialize(&none);
  ReadValue(channel.handle(), none, 1, "Scalar.Double", result);
  EXPECT_EQ(result.status, OpcUa_BadServerNotConnected);

  ASSERT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_Good);
  EXPECT_EQ(channel.Connect(peer_->endpointUrl()), OpcUa_BadInvalidState);
  EXPECT_EQ(OpcUa_Channel_Disconnect(channel.handle()), OpcUa_Good);
  ReadValue(channel.handle(), none, 1, "Scalar.Double", result);
  EXPECT_EQ(result.status, OpcUa_BadServerNotConnected);
  // A deliberate disconnect is no loss of the connection.
  EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
}

}  // namespace
}  // namespace pexol::test::uastack
