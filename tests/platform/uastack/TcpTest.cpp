// Bad bytes on the wire, in both directions: a raw client against our
// endpoint, and a relay that spoils what our endpoint sends to our client.
// Either way the connection ends with the status naming the fault.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "RawClient.h"
#include "TransportSupport.h"
#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/TcpSocket.h"
#include "platform/uastack/internal/UaTcp.h"

namespace pexol::test::uastack {
namespace {

namespace tcp = pexol::uastack::tcp;
namespace uasc = pexol::uastack::uasc;
using pexol::uastack::Bytes;
using pexol::uastack::TcpSocket;

constexpr uint32_t kChunkSize = 8192;
constexpr uint32_t kMaxMessage = 32768;

class TcpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const OpcUa_ProxyStubConfiguration config = SmallLimits(kChunkSize, kMaxMessage);
        stack_ = new StackGuard(&config);
    }
    static void TearDownTestSuite() { delete stack_; }
    static StackGuard* stack_;
};

StackGuard* TcpTest::stack_ = nullptr;

void Echo(OpcUa_Endpoint e, OpcUa_Handle context, TestStackRequest* request) {
    const int32_t iteration = request->Iteration;
    Delete(&TestStackRequest_Record.Type, request);
    if (iteration < 0) {
        // A large answer: -iteration bytes.
        auto* response = New<TestStackResponse>(TestStackResponse_Record);
        response->Output.Datatype = OpcUaId_ByteString;
        response->Output.Value.ByteString.Length = -iteration;
        response->Output.Value.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(-iteration));
        std::memset(response->Output.Value.ByteString.Data, 0x5A, -iteration);
        OpcUa_Endpoint_EndSendResponse(e, &context, OpcUa_Good, response, &TestStackResponse_Record.Type);
        Delete(&TestStackResponse_Record.Type, response);
        return;
    }
    TestEndpoint::Echo(e, &context, iteration);
}

TEST_F(TcpTest, BadBytesFromAClientCloseItWithTheMatchingError) {
    TestEndpoint endpoint(&Echo);
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    struct Case {
        const char* name;
        bool open;  // Hello and OpenSecureChannel first
        std::function<void(RawClient&)> send;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"garbage hello", false,
         [](RawClient& c) {
             c.Send(Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'});
         },
         OpcUa_BadTcpMessageTypeInvalid},
        {"tiny buffers", false,
         [](RawClient& c) {
             tcp::Hello hello;
             hello.receiveBufferSize = hello.sendBufferSize = 100;
             c.Send(tcp::EncodeHello(hello));
         },
         OpcUa_BadConnectionRejected},
        {"message before open", false,
         [](RawClient& c) {
             c.Hello();
             c.Send(c.Chunk(tcp::kFinal, 10, 1));
         },
         OpcUa_BadTcpMessageTypeInvalid},
        {"chunk larger than negotiated", true,
         [](RawClient& c) { c.Send(c.Chunk(tcp::kFinal, kChunkSize, c.sequence())); }, OpcUa_BadTcpMessageTooLarge},
        {"message beyond the maximum", true,
         [](RawClient& c) {
             uint32_t s = c.sequence();
             for (uint32_t sent = 0; sent <= kMaxMessage; sent += 8000)
                 c.Send(c.Chunk(tcp::kIntermediate, 8000, s++));
         },
         OpcUa_BadTcpMessageTooLarge},
        {"wrong sequence number", true, [](RawClient& c) { c.Send(c.Chunk(tcp::kFinal, 10, c.sequence() + 5)); },
         OpcUa_BadSequenceNumberInvalid},
        {"unknown channel", true,
         [](RawClient& c) {
             auto chunk = c.Chunk(tcp::kFinal, 10, c.sequence());
             chunk[8] ^= 0x55;
             c.Send(chunk);
         },
         OpcUa_BadTcpSecureChannelUnknown},
    };
    for (const Case& c : cases) {
        RawClient client(endpoint.port(), kChunkSize);
        if (c.open) {
            client.Hello();
            client.Open();
        }
        c.send(client);
        EXPECT_EQ(client.ErrorCode(), c.expected) << c.name;
    }
    // The endpoint still serves well-behaved clients.
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url()), OpcUa_Good);
    TestCall call(5);
    Answer answer = Invoke(channel.handle(), TestStackRequest_Record, call.request);
    ASSERT_EQ(answer.status, OpcUa_Good);
    EXPECT_EQ(answer.As<TestStackResponse>()->Output.Value.Int32, 5);
}

TEST_F(TcpTest, BadBytesFromAServerCloseTheChannelWithTheMatchingStatus) {
    TestEndpoint endpoint(&Echo);
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    const uint16_t port = endpoint.port();
    using H = tcp::MessageHeader;
    struct Case {
        const char* name;
        Relay::Mutator mutate;
        int32_t call;              // the TestStack iteration sent
        OpcUa_StatusCode connect;  // what Connect gives
        OpcUa_StatusCode lost;     // the Disconnected event's status after the call
    } cases[] = {
        {"garbage acknowledge",
         [](Relay::Direction d, const H& h, Bytes b) {
             if (d == Relay::ToClient && h.type == tcp::MessageType::Acknowledge)
                 std::memcpy(b.data(), "XYZ", 3);
             return b;
         },
         1, OpcUa_BadTcpMessageTypeInvalid, OpcUa_Good},
        {"wrong sequence number",
         [](Relay::Direction d, const H& h, Bytes b) {
             if (d == Relay::ToClient && h.type == tcp::MessageType::Message)
                 b[16] += 7;
             return b;
         },
         1, OpcUa_Good, OpcUa_BadSequenceNumberInvalid},
        {"chunk larger than negotiated",
         [](Relay::Direction d, const H& h, Bytes b) {
             if (d == Relay::ToClient && h.type == tcp::MessageType::Message) {
                 b.resize(kChunkSize + 100, 0);
                 tcp::FinishHeader(b);
             }
             return b;
         },
         1, OpcUa_Good, OpcUa_BadTcpMessageTooLarge},
        {"message beyond the maximum",
         [](Relay::Direction d, const H& h, Bytes b) {
             // The server is told the client takes messages of any size.
             if (d == Relay::ToServer && h.type == tcp::MessageType::Hello)
                 tcp::PutUInt32At(b, 20, 0);
             return b;
         },
         -static_cast<int32_t>(kMaxMessage + 1000), OpcUa_Good, OpcUa_BadTcpMessageTooLarge},
    };
    for (const Case& c : cases) {
        Relay relay(port, c.mutate);
        Channel channel;
        ASSERT_EQ(channel.Connect(relay.url(), 5000), c.connect) << c.name;
        if (c.connect != OpcUa_Good)
            continue;
        TestCall call(c.call);
        // Sent, then the connection went: closed under the call.
        EXPECT_EQ(Invoke(channel.handle(), TestStackRequest_Record, call.request).status, OpcUa_BadConnectionClosed)
            << c.name;
        OpcUa_StatusCode why = OpcUa_Good;
        ASSERT_TRUE(channel.events.WaitFor(OpcUa_Channel_Event_Disconnected, &why)) << c.name;
        EXPECT_EQ(why, c.lost) << c.name;
    }
}

TEST_F(TcpTest, ARequestBeyondTheServersMaximumFailsAloneAndAnAnswerTooLargeBecomesAFault) {
    TestEndpoint endpoint(&Echo);
    ASSERT_EQ(endpoint.Open(FreePort()), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(channel.Connect(endpoint.url()), OpcUa_Good);
    TestCall big(1);
    big.request->Input.Datatype = OpcUaId_ByteString;
    big.request->Input.Value.ByteString.Length = kMaxMessage;
    big.request->Input.Value.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(kMaxMessage));
    std::memset(big.request->Input.Value.ByteString.Data, 1, kMaxMessage);
    EXPECT_EQ(Invoke(channel.handle(), TestStackRequest_Record, big.request).status, OpcUa_BadRequestTooLarge);

    TestCall large(-static_cast<int32_t>(kMaxMessage + 1000));
    Answer answer = Invoke(channel.handle(), TestStackRequest_Record, large.request);
    ASSERT_EQ(answer.status, OpcUa_Good);
    ASSERT_TRUE(answer.IsFault());
    EXPECT_EQ(answer.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, OpcUa_BadResponseTooLarge);

    TestCall small(9);
    EXPECT_EQ(Invoke(channel.handle(), TestStackRequest_Record, small.request).status, OpcUa_Good);
    EXPECT_EQ(channel.events.Count(OpcUa_Channel_Event_Disconnected), 0);
}

}  // namespace
}  // namespace pexol::test::uastack

namespace pexol::test::uastack {
namespace {

// A peer that starts many messages and never ends them is stopped once the
// partial messages together hold a few maximum-size messages, while
// interleaved messages within that still complete.
TEST(MessageAssembler, PartialMessagesTogetherStayWithinAFewMaximumMessages) {
    tcp::Limits limits;
    limits.maxReceiveMessageSize = 1000;
    uasc::MessageAssembler assembler(limits);
    auto chunk = [](uint32_t requestId, uint8_t type, size_t length) {
        uasc::Chunk c;
        c.chunkType = type;
        c.requestId = requestId;
        c.bytes.assign(length, 0x5A);
        c.bodyStart = 0;
        c.bodyEnd = length;
        return c;
    };
    uasc::ReceivedMessage message;
    bool complete = false;
    // Two interleaved messages of 900 bytes each complete.
    EXPECT_EQ(assembler.Add(chunk(1, tcp::kIntermediate, 600), message, complete), OpcUa_Good);
    EXPECT_EQ(assembler.Add(chunk(2, tcp::kIntermediate, 600), message, complete), OpcUa_Good);
    EXPECT_EQ(assembler.Add(chunk(1, tcp::kFinal, 300), message, complete), OpcUa_Good);
    ASSERT_TRUE(complete);
    EXPECT_EQ(message.body.size(), 900u);
    EXPECT_EQ(assembler.Add(chunk(2, tcp::kFinal, 300), message, complete), OpcUa_Good);
    ASSERT_TRUE(complete);
    // Finished messages no longer count: many more unfinished ones may start,
    // up to four maximum messages in all.
    OpcUa_StatusCode status = OpcUa_Good;
    uint32_t started = 0;
    for (uint32_t id = 10; id < 100 && OpcUa_IsGood(status); ++id, ++started)
        status = assembler.Add(chunk(id, tcp::kIntermediate, 900), message, complete);
    EXPECT_EQ(status, OpcUa_BadTcpNotEnoughResources);
    EXPECT_EQ(started, 5u);  // four held, the fifth refused
}

// A chunk whose buffer holds more than its body (headers, room to spare).
uasc::Chunk HeldChunk(uint32_t requestId, uint8_t type, size_t body, size_t allocated) {
    uasc::Chunk c;
    c.chunkType = type;
    c.requestId = requestId;
    c.bytes.reserve(allocated);
    c.bytes.assign(24 + body, 0x5A);
    c.bodyStart = 24;
    c.bodyEnd = 24 + body;
    return c;
}

// The shared budget is charged with what memory holds: the chunks' buffers
// as allocated while a message is unfinished, then the finished body and as
// much again for what it decodes into, until the message is dropped.
TEST(MessageAssembler, TheBudgetCountsHeldBuffersThenTheFinishedMessageAndItsDecoding) {
    struct Case {
        const char* name;
        size_t budget;
        OpcUa_StatusCode finished;  // what the final chunk gets
    } cases[] = {
        {"room for all", 100000, OpcUa_Good},
        // The chunks fit, but not the joined body beside them.
        {"no room to join", 2 * 4096 + 2000, OpcUa_BadTcpNotEnoughResources},
    };
    for (const Case& c : cases) {
        tcp::Limits limits;
        limits.maxReceiveMessageSize = 10000;
        uasc::MemoryBudget budget(c.budget);
        uasc::ReceivedMessage message;
        {
            uasc::MessageAssembler assembler(limits);
            assembler.SetBudget(&budget);
            bool complete = false;
            ASSERT_EQ(assembler.Add(HeldChunk(1, tcp::kIntermediate, 1000, 4096), message, complete), OpcUa_Good);
            ASSERT_EQ(assembler.Add(HeldChunk(1, tcp::kIntermediate, 1000, 4096), message, complete), OpcUa_Good);
            EXPECT_GE(assembler.Held(), 2u * 4096) << c.name;
            EXPECT_EQ(budget.Used(), assembler.Held()) << c.name;
            EXPECT_EQ(assembler.Add(HeldChunk(1, tcp::kFinal, 1000, 4096), message, complete), c.finished) << c.name;
            EXPECT_EQ(assembler.Held(), 0u) << c.name;
            if (c.finished == OpcUa_Good) {
                ASSERT_TRUE(complete) << c.name;
                EXPECT_EQ(message.body, pexol::uastack::Bytes(3000, 0x5A)) << c.name;
                EXPECT_EQ(message.body.capacity(), 3000u) << c.name;
                EXPECT_EQ(budget.Used(), 2u * 3000) << c.name;
            } else {
                EXPECT_FALSE(complete) << c.name;
                EXPECT_EQ(budget.Used(), 0u) << c.name;
            }
        }
        // The assembler gone, only the message is charged; then nothing.
        EXPECT_EQ(budget.Used(), c.finished == OpcUa_Good ? 6000u : 0u) << c.name;
        message = uasc::ReceivedMessage{};
        EXPECT_EQ(budget.Used(), 0u) << c.name;
    }
}

// Partial messages a connection leaves behind go back to the budget whole.
TEST(MessageAssembler, ClearingGivesBackEveryHeldBuffer) {
    tcp::Limits limits;
    limits.maxReceiveMessageSize = 10000;
    uasc::MemoryBudget budget(100000);
    uasc::MessageAssembler assembler(limits);
    assembler.SetBudget(&budget);
    uasc::ReceivedMessage message;
    bool complete = false;
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_EQ(assembler.Add(HeldChunk(id, tcp::kIntermediate, 500, 8192), message, complete), OpcUa_Good);
    EXPECT_GE(budget.Used(), 3u * 8192);
    assembler.Clear();
    EXPECT_EQ(budget.Used(), 0u);
}

}  // namespace
}  // namespace pexol::test::uastack
