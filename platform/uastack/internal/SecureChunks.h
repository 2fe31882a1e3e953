#pragma once
// UA Secure Conversation chunks: the headers after the UA TCP header
// (secure channel id, asymmetric or symmetric security header, sequence
// header), writing a message as chunks within the negotiated limits, and
// checking and reassembling received chunks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/uastack/internal/MessageSecurity.h"
#include "platform/uastack/internal/ByteStream.h"
#include "platform/uastack/internal/UaTcp.h"

namespace pexol::uastack::uasc {

constexpr uint32_t kSequenceHeaderSize = 8;
// Sequence numbers wrap only after this value, to below 1024.
constexpr uint32_t kSequenceWrapAbove = 0xFFFFFFFFu - 1024u;

struct AsymmetricHeader {
    std::string policyUri;
    Bytes senderCertificate;
    bool senderCertificateNull = true;
    Bytes receiverThumbprint;
    bool receiverThumbprintNull = true;
};

// A received chunk after its security headers were read.
struct Chunk {
    tcp::MessageType type = tcp::MessageType::Message;
    uint8_t chunkType = tcp::kFinal;
    uint32_t channelId = 0;
    uint32_t tokenId = 0;         // symmetric chunks
    AsymmetricHeader asymmetric;  // OPN chunks
    size_t plainStart = 0;        // where the sequence header starts
    uint32_t sequenceNumber = 0;
    uint32_t requestId = 0;
    Bytes bytes;  // the whole chunk, decrypted once unprotected
    size_t bodyStart = 0;
    size_t bodyEnd = 0;
};

// The asymmetric header this side writes into its OpenSecureChannel chunks.
AsymmetricHeader AsymmetricHeaderOf(const MessageSecurity& security);

// Reads the channel id and security header of a raw chunk (OPN, MSG, CLO).
OpcUa_StatusCode ParseSecurityHeader(const tcp::MessageHeader& header, Bytes&& raw, Chunk& chunk);
// Unprotects the chunk with the channel's security and reads its sequence
// header; the body is then bytes[bodyStart, bodyEnd).
OpcUa_StatusCode OpenChunk(MessageSecurity& security, Chunk& chunk);

// The sequence numbers one side receives: each must follow the last.
class SequenceChecker {
public:
    OpcUa_StatusCode Check(uint32_t sequenceNumber);

private:
    bool started_ = false;
    uint32_t last_ = 0;
};

// The next sequence number after value, with the standard's wrap.
uint32_t NextSequenceNumber(uint32_t value);

// Bytes that several assemblers share (all connections of an endpoint), so
// that many connections cannot together hold more than one bound. What is
// charged is what the memory holds: whole chunk buffers as allocated, the
// finished message and what it decodes into.
class MemoryBudget {
public:
    explicit MemoryBudget(size_t limit) : limit_(limit) {}
    // False (and nothing taken) when n more bytes would pass the bound.
    bool Take(size_t n);
    void Give(size_t n) { used_.fetch_sub(n); }
    size_t Used() const { return used_.load(); }

private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

// Bytes taken from a budget (none without one), given back when the holder
// goes.
class Charge {
public:
    Charge() = default;
    ~Charge() { Release(); }
    Charge(Charge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.bytes_ = 0; }
    Charge& operator=(Charge&& other) noexcept;
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;
    // Adds n bytes; false (and nothing added) when the budget has no room.
    bool Take(MemoryBudget* budget, size_t n);
    void Release();
    size_t bytes() const { return bytes_; }

private:
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
};

// One message being received, keyed by request id.
struct ReceivedMessage {
    tcp::MessageType type = tcp::MessageType::Message;
    uint32_t requestId = 0;
    uint32_t tokenId = 0;
    bool aborted = false;
    OpcUa_StatusCode abortStatus = OpcUa_Good;
    std::string abortReason;
    Bytes body;
    // With a budget: the body and as much again for what it decodes into,
    // until the message is dropped.
    Charge charge;
};

// Puts chunks of messages together. Chunks of different request ids may
// interleave. Exceeding the message size or chunk count limits of this
// side fails with BadTcpMessageTooLarge, which closes the connection; going
// past what partial messages may hold, on this connection or in the shared
// budget, fails with BadTcpNotEnoughResources.
class MessageAssembler {
public:
    explicit MessageAssembler(const tcp::Limits& limits) : limits_(limits) {}
    ~MessageAssembler();
    MessageAssembler(const MessageAssembler&) = delete;
    MessageAssembler& operator=(const MessageAssembler&) = delete;
    void SetLimits(const tcp::Limits& limits) { limits_ = limits; }
    // The partial bytes are charged to the budget too (it must outlive this).
    void SetBudget(MemoryBudget* budget) { budget_ = budget; }
    // True when chunk completed a message (or aborted one). The chunk's
    // buffer is kept as it is until the message is complete.
    OpcUa_StatusCode Add(Chunk&& chunk, ReceivedMessage& message, bool& complete);
    // What the partial messages hold, in allocated bytes.
    size_t Held() const { return held_; }
    // Drops every partial message (and gives its bytes back).
    void Clear();

private:
    struct Piece {
        Bytes bytes;  // the whole chunk
        size_t bodyStart = 0;
        size_t bodyEnd = 0;
    };
    struct Partial {
        std::vector<Piece> pieces;
        size_t bodyBytes = 0;
        size_t held = 0;  // allocated bytes of the pieces
        uint32_t chunks = 0;
    };
    void Drop(uint32_t requestId);
    // The body of a partial message and its last chunk in one buffer (the
    // chunks freed as they are copied), charged with its decoding to the
    // message.
    OpcUa_StatusCode Finish(Partial& partial, Chunk& last, ReceivedMessage& message);
    // Gives allocated bytes of partial messages back.
    void Release(size_t n);

    tcp::Limits limits_;
    std::map<uint32_t, Partial> partial_;
    size_t held_ = 0;  // allocated bytes of all partial messages
    MemoryBudget* budget_ = nullptr;
};

// What one side does with each chunk it receives once the chunk's channel
// and token are accepted: unprotect it, check its sequence number and put it
// into its message.
class ChunkReceiver {
public:
    explicit ChunkReceiver(const tcp::Limits& limits) : assembler_(limits) {}
    void SetLimits(const tcp::Limits& limits) { assembler_.SetLimits(limits); }
    void SetBudget(MemoryBudget* budget) { assembler_.SetBudget(budget); }
    // Drops the partial messages: nothing more is received.
    void Clear() { assembler_.Clear(); }
    size_t Held() const { return assembler_.Held(); }
    // The asymmetric header's certificate and thumbprint, by the security.
    static OpcUa_StatusCode CheckAsymmetric(MessageSecurity& security, const Chunk& chunk);
    OpcUa_StatusCode Receive(MessageSecurity& security, Chunk& chunk, ReceivedMessage& message, bool& complete);

private:
    SequenceChecker sequence_;
    MessageAssembler assembler_;
};

// Everything needed to write one message as chunks.
struct OutgoingMessage {
    tcp::MessageType type = tcp::MessageType::Message;
    uint32_t channelId = 0;
    uint32_t tokenId = 0;         // MSG, CLO
    AsymmetricHeader asymmetric;  // OPN
    uint32_t requestId = 0;
    const uint8_t* body = nullptr;
    size_t bodyLength = 0;
};

// Cuts the body into chunks of at most limits.sendChunkSize bytes, numbers
// them from *sequenceNumber on (advanced past the last one) and protects
// each. BadRequestTooLarge (client) / BadResponseTooLarge (server) when the
// body or chunk count exceeds what the other side accepts: nothing is
// produced then and no sequence number is used.
OpcUa_StatusCode WriteChunks(const OutgoingMessage& message, const tcp::Limits& limits, MessageSecurity& security,
                             OpcUa_StatusCode tooLarge, uint32_t* sequenceNumber, std::vector<Bytes>& chunks);

// WriteChunks, then every chunk onto the stream (the caller holds the
// connection's send lock, so that sequence numbers leave in order).
// BadConnectionClosed when the socket fails, BadTimeout when its send
// deadline passes.
OpcUa_StatusCode SendChunks(ByteStream& stream, const OutgoingMessage& message, const tcp::Limits& limits,
                            MessageSecurity& security, OpcUa_StatusCode tooLarge, uint32_t* sequenceNumber);

// An abort chunk's body: error code and reason.
Bytes AbortBody(OpcUa_StatusCode status, const std::string& reason);

}  // namespace pexol::uastack::uasc
