/*
 * Speaks UA TCP to an endpoint over a plain socket, so that a test decides each byte that goes
 * out. Hello() and Open() come first: Open() stores the channel id that SendRequest() and Chunk()
 * write into what they build. WriteChunks numbers outgoing chunks from sequence_, while Chunk()
 * uses the number its caller passes. Incoming bytes collect in reader_, and Next() cuts them into
 * single messages, leaving the latest one in header_ and bytes_.
 */
#include "RawClient.h"

#include <gtest/gtest.h>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/opcua.h"

namespace pexol::test::uastack {
namespace {

namespace tcp = pexol::uastack::tcp;
namespace uasc = pexol::uastack::uasc;
using pexol::uastack::Bytes;

constexpr uint32_t kWaitMs = 10000;

// Built on the first call and then shared by every RawClient. The static keeps ownership, so
// callers must not delete the pointer.
pexol::uastack::MessageSecurity* None() {
    static std::unique_ptr<pexol::uastack::MessageSecurity> none = [] {
        std::unique_ptr<pexol::uastack::MessageSecurity> s;
        pexol::uastack::SecurityConfig config;
        pexol::uastack::CreateMessageSecurity(config, s);
        return s;
    }();
    return none.get();
}

}  // namespace

RawClient::RawClient(uint16_t port, uint32_t chunkSize) : chunkSize_(chunkSize) {
    EXPECT_EQ(socket_.Connect("127.0.0.1", port, 5000), OpcUa_Good);
}

void RawClient::Send(const Bytes& bytes) { socket_.SendAll(bytes.data(), bytes.size()); }

void RawClient::SendHello() {
    tcp::Hello hello;
    hello.receiveBufferSize = hello.sendBufferSize = chunkSize_;
    hello.endpointUrl = "opc.tcp://127.0.0.1";
    Send(tcp::EncodeHello(hello));
}

bool RawClient::SayHello(tcp::MessageType& answer) {
    SendHello();
    return Receive(answer);
}

bool RawClient::Receive(tcp::MessageType& type) {
    if (!Next())
        return false;
    type = header_.type;
    return true;
}

void RawClient::Hello() {
    tcp::MessageType answer = tcp::MessageType::Error;
    ASSERT_TRUE(SayHello(answer));
    ASSERT_EQ(answer, tcp::MessageType::Acknowledge);
}

// A failed ASSERT returns from this method only; the calling test runs on, with channelId_ still 0
// if no answer came.
void RawClient::Open() {
    OpcUa_OpenSecureChannelRequest request;
    OpcUa_OpenSecureChannelRequest_Initialize(&request);
    request.SecurityMode = OpcUa_MessageSecurityMode_None;
    request.RequestedLifetime = 60000;
    Bytes body;
    ASSERT_EQ(pexol::uastack::EncodeMessage(&request, &OpcUa_OpenSecureChannelRequest_EncodeableType.Type, body),
              OpcUa_Good);
    uasc::OutgoingMessage message;
    message.type = tcp::MessageType::Open;
    message.asymmetric.policyUri = OpcUa_SecurityPolicy_None;
    message.requestId = 1;
    message.body = body.data();
    message.bodyLength = body.size();
    SendMessage(message);
    ASSERT_TRUE(Next());
    ASSERT_EQ(header_.type, tcp::MessageType::Open);
    // The channel id follows the 8-byte message header, so it is read from bytes 8 to 11.
    channelId_ = tcp::GetUInt32(bytes_.data() + 8);
    tokenId_ = 1;  // an endpoint's first token of a channel
}

void RawClient::SendMessage(const uasc::OutgoingMessage& message) {
    tcp::Limits limits;
    limits.sendChunkSize = chunkSize_;
    std::vector<Bytes> chunks;
    // Passing &sequence_ lets the numbering run on from one message to the next, starting at 1
    // with the open request.
    ASSERT_EQ(uasc::WriteChunks(message, limits, *None(), OpcUa_BadRequestTooLarge, &sequence_, chunks), OpcUa_Good);
    for (auto& c : chunks)
        Send(c);
}

void RawClient::SendRequest(const Bytes& body, uint32_t requestId) {
    uasc::OutgoingMessage message;
    message.type = tcp::MessageType::Message;
    message.channelId = channelId_;
    message.tokenId = tokenId_;
    message.requestId = requestId;
    message.body = body.data();
    message.bodyLength = body.size();
    SendMessage(message);
}

Bytes RawClient::Chunk(uint8_t chunkType, size_t n, uint32_t sequence, uint32_t requestId) {
    // The temporary zero-filled buffer lives until the full expression ends, which is after the
    // inner Chunk() has copied it.
    return Chunk(chunkType, Bytes(n, 0).data(), n, sequence, requestId);
}

Bytes RawClient::Chunk(uint8_t chunkType, const uint8_t* body, size_t n, uint32_t sequence, uint32_t requestId) {
    Bytes out;
    tcp::PutHeader(out, tcp::MessageType::Message, chunkType);
    tcp::PutUInt32(out, channelId_);
    tcp::PutUInt32(out, tokenId_);
    tcp::PutUInt32(out, sequence);
    tcp::PutUInt32(out, requestId);
    out.insert(out.end(), body, body + n);
    // Must come last, because PutHeader is given no length. The header and four numbers take 24
    // bytes, so a 10-byte body makes a chunk of 34.
    tcp::FinishHeader(out);
    return out;
}

OpcUa_StatusCode RawClient::ErrorCode() {
    // Messages of other types are read and dropped. An error code recorded by an earlier Receive()
    // is returned without waiting.
    while (errorCode_ == 0 && Next()) {
    }
    return errorCode_;
}

bool RawClient::WaitClosed() {
    for (;;) {
        // Data that still arrives goes to the reader unparsed and starts a new wait, so the 10 s
        // limit applies to each silence and not to the whole call.
        const Read read = ReadMore();
        if (read != Read::kData)
            return read == Read::kClosed;
    }
}

RawClient::Read RawClient::ReadMore() {
    if (!socket_.WaitReadable(kWaitMs))
        return Read::kNothing;
    uint8_t buffer[65536];
    size_t n = 0;
    if (OpcUa_IsBad(socket_.Receive(buffer, sizeof buffer, n)))
        return Read::kClosed;
    reader_.Append(buffer, n);
    return Read::kData;
}

bool RawClient::Next() {
    OpcUa_StatusCode status = OpcUa_Good;
    for (;;) {
        // Asks the reader before the socket, since one read may have brought several messages;
        // waiting first could time out with a complete message already buffered.
        if (reader_.Next(header_, bytes_, status)) {
            if (header_.type == tcp::MessageType::Error)
                errorCode_ = tcp::GetUInt32(bytes_.data() + 8);
            return true;
        }
        if (ReadMore() != Read::kData)
            return false;
    }
}

}  // namespace pexol::test::uastack
