// Feeds arbitrary bytes to the transport's message reader as a peer's byte
// stream: framing with a negotiated chunk size, Hello/Acknowledge/Error,
// secure-channel headers with policy None, sequence numbers, reassembly
// under size and chunk-count limits, and the decoding of complete messages.

#include <cstddef>
#include <cstdint>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/UaTcp.h"
#include "platform/uastack/opcua.h"
#include "tests/fuzz/FuzzStackMessages.h"

namespace ua = pexol::uastack;
namespace tcp = pexol::uastack::tcp;
namespace uasc = pexol::uastack::uasc;

namespace {

// The default configuration is passed on with no policy, certificate or key set, so the fuzzed
// bytes reach the chunk parser without a signature to satisfy first.
std::unique_ptr<ua::MessageSecurity> None() {
    std::unique_ptr<ua::MessageSecurity> security;
    ua::SecurityConfig config;
    ua::CreateMessageSecurity(config, security);
    return security;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartStack();
    return 0;
}

// Reader, chunk receiver and security are built anew for each input, so no half-read message or
// sequence number carries over and a failing input can be replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tcp::Limits limits;
    // Sixteen full chunks would be 131072 bytes, twice the message limit: large chunks meet the
    // size limit first, small ones the chunk count.
    limits.receiveChunkSize = 8192;
    limits.maxReceiveMessageSize = 65536;
    limits.maxReceiveChunkCount = 16;
    tcp::MessageReader reader(limits.receiveChunkSize);
    uasc::ChunkReceiver receiver(limits);
    auto security = None();
    // Delivered in pieces, as a socket would.
    size_t offset = 0;
    while (offset < size) {
        // The byte at the offset sets the piece's length and is also part of the stream. A value
        // of 100 gives 1 + 3 = 4 bytes; the range is 1 to 97, cut to what is left, so the loop
        // always advances.
        const size_t piece = std::min<size_t>(size - offset, 1 + data[offset] % 97);
        reader.Append(data + offset, piece);
        offset += piece;
        tcp::MessageHeader header;
        ua::Bytes message;
        OpcUa_StatusCode status = OpcUa_Good;
        // A piece may complete several messages or none, so the reader is drained before more is
        // appended.
        while (reader.Next(header, message, status)) {
            // Both values describe the message's buffer and hold only until the message is moved
            // from below.
            const uint8_t* body = message.data() + tcp::kHeaderSize;
            const size_t length = message.size() - tcp::kHeaderSize;
            switch (header.type) {
                case tcp::MessageType::Hello: {
                    tcp::Hello hello;
                    tcp::DecodeHello(body, length, hello);
                    break;
                }
                case tcp::MessageType::Acknowledge: {
                    tcp::Acknowledge ack;
                    tcp::DecodeAcknowledge(body, length, ack);
                    break;
                }
                case tcp::MessageType::Error: {
                    tcp::ErrorMessage error;
                    tcp::DecodeError(body, length, error);
                    break;
                }
                case tcp::MessageType::Open:
                case tcp::MessageType::Message:
                case tcp::MessageType::Close: {
                    uasc::Chunk chunk;
                    if (OpcUa_IsBad(uasc::ParseSecurityHeader(header, std::move(message), chunk)))
                        return 0;
                    if (header.type == tcp::MessageType::Open &&
                        OpcUa_IsBad(uasc::ChunkReceiver::CheckAsymmetric(*security, chunk))) {
                        return 0;
                    }
                    uasc::ReceivedMessage received;
                    bool complete = false;
                    // The receiver outlives the loop, so chunks of one message may arrive in
                    // different pieces; only a complete, unaborted message has a body to decode.
                    if (OpcUa_IsBad(receiver.Receive(*security, chunk, received, complete)))
                        return 0;
                    if (complete && !received.aborted)
                        fuzz::DecodeBody(received.body);
                    break;
                }
                default:
                    return 0;
            }
        }
        // The inner loop also ends when bytes are merely lacking; the status tells that from a
        // broken stream.
        if (OpcUa_IsBad(status))
            return 0;
    }
    return 0;
}
