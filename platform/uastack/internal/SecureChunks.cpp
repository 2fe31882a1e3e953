/*
 * Turns messages into protected chunks and protected chunks back into messages. Going out,
 * WriteChunks splits a body, numbers the pieces and has MessageSecurity protect each, and
 * SendChunks writes them to the stream. Coming in, ParseSecurityHeader reads the clear headers,
 * then ChunkReceiver::Receive decrypts and verifies, checks the sequence number and hands the
 * chunk to MessageAssembler, in that order. Memory held for unfinished messages is counted per
 * connection and, when there is one, in a MemoryBudget; a finished message carries its own Charge.
 */
#include "platform/uastack/internal/SecureChunks.h"

namespace pexol::uastack::uasc {
namespace {

// These bounds apply to fields read before the chunk has been decrypted or verified, when their
// lengths are merely what the peer claims.
constexpr uint32_t kMaxPolicyUriLength = 256;
constexpr uint32_t kMaxCertificateLength = 65536;

bool IsAsymmetric(tcp::MessageType type) { return type == tcp::MessageType::Open; }

void PutAsymmetricHeader(Bytes& out, const AsymmetricHeader& h) {
    tcp::PutString(out, h.policyUri);
    tcp::PutBytes(out, h.senderCertificate.data(), h.senderCertificate.size(), h.senderCertificateNull);
    tcp::PutBytes(out, h.receiverThumbprint.data(), h.receiverThumbprint.size(), h.receiverThumbprintNull);
}

}  // namespace

// Empty values are marked null, so that a security without certificates writes null byte strings
// and not empty ones.
AsymmetricHeader AsymmetricHeaderOf(const MessageSecurity& security) {
    AsymmetricHeader h;
    h.policyUri = security.PolicyUri();
    h.senderCertificate = security.SenderCertificate();
    h.senderCertificateNull = h.senderCertificate.empty();
    h.receiverThumbprint = security.ReceiverThumbprint();
    h.receiverThumbprintNull = h.receiverThumbprint.empty();
    return h;
}

// Reads only what is sent in clear, so it needs no MessageSecurity and can tell the caller which
// policy and channel to use. raw must hold at least tcp::kHeaderSize bytes, or the subtraction
// below wraps around.
OpcUa_StatusCode ParseSecurityHeader(const tcp::MessageHeader& header, Bytes&& raw, Chunk& chunk) {
    chunk.type = header.type;
    chunk.chunkType = header.chunkType;
    chunk.bytes = std::move(raw);
    tcp::ByteReader r(chunk.bytes.data() + tcp::kHeaderSize, chunk.bytes.size() - tcp::kHeaderSize);
    if (!r.UInt32(chunk.channelId))
        return OpcUa_BadTcpMessageTypeInvalid;
    if (IsAsymmetric(header.type)) {
        Bytes uri;
        bool uriNull = false;
        // An unreadable policy URI gets its own status, unlike the other fields. A null URI ends
        // up as an empty string, which CreateMessageSecurity takes as None.
        if (!r.Bytes(uri, uriNull, kMaxPolicyUriLength))
            return OpcUa_BadSecurityPolicyRejected;
        chunk.asymmetric.policyUri.assign(uri.begin(), uri.end());
        if (!r.Bytes(chunk.asymmetric.senderCertificate, chunk.asymmetric.senderCertificateNull,
                     kMaxCertificateLength) ||
            !r.Bytes(chunk.asymmetric.receiverThumbprint, chunk.asymmetric.receiverThumbprintNull, 64)) {
            return OpcUa_BadTcpMessageTypeInvalid;
        }
    } else if (!r.UInt32(chunk.tokenId)) {
        return OpcUa_BadTcpMessageTypeInvalid;
    }
    // Position counts from after the message header, so its size is added back. What follows is
    // the sequence header, where encryption starts.
    chunk.plainStart = tcp::kHeaderSize + r.Position();
    return OpcUa_Good;
}

OpcUa_StatusCode OpenChunk(MessageSecurity& security, Chunk& chunk) {
    size_t bodyEnd = 0;
    const OpcUa_StatusCode status =
        security.Unprotect(IsAsymmetric(chunk.type), chunk.tokenId, chunk.bytes, chunk.plainStart, &bodyEnd);
    if (OpcUa_IsBad(status))
        return status;
    // Guarantees that the sequence header lies wholly inside the verified part, so the two reads
    // below and the later body length cannot run out of range.
    if (bodyEnd > chunk.bytes.size() || bodyEnd < chunk.plainStart + kSequenceHeaderSize) {
        return OpcUa_BadTcpMessageTypeInvalid;
    }
    // Readable only now, since the sequence header is part of what Unprotect decrypts.
    chunk.sequenceNumber = tcp::GetUInt32(chunk.bytes.data() + chunk.plainStart);
    chunk.requestId = tcp::GetUInt32(chunk.bytes.data() + chunk.plainStart + 4);
    chunk.bodyStart = chunk.plainStart + kSequenceHeaderSize;
    chunk.bodyEnd = bodyEnd;
    return OpcUa_Good;
}

// Starts again at 1 once the threshold is passed. SequenceChecker is more lenient and accepts any
// start below 1024 after a wrap.
uint32_t NextSequenceNumber(uint32_t value) { return value > kSequenceWrapAbove ? 1u : value + 1u; }

OpcUa_StatusCode SequenceChecker::Check(uint32_t sequenceNumber) {
    // The first number is taken as it comes, since the peer chooses where to start. A refused
    // number leaves last_ unchanged.
    if (started_) {
        const bool follows = sequenceNumber == last_ + 1u || (last_ > kSequenceWrapAbove && sequenceNumber < 1024u);
        if (!follows)
            return OpcUa_BadSequenceNumberInvalid;
    }
    started_ = true;
    last_ = sequenceNumber;
    return OpcUa_Good;
}

namespace {

// What all partial messages of one connection may hold together: a few
// messages of the largest size accepted, so that interleaved messages work
// while a peer that starts many and never ends them cannot exhaust memory.
size_t PartialBytesAllowed(const tcp::Limits& limits) {
    constexpr size_t kWithoutLimit = size_t{64} << 20;
    // A limit of 16 MiB per message allows 64 MiB of partial messages, the same as when no limit
    // is set.
    return limits.maxReceiveMessageSize != 0 ? size_t{4} * limits.maxReceiveMessageSize : kWithoutLimit;
}

}  // namespace

bool MemoryBudget::Take(size_t n) {
    size_t used = used_.load();
    do {
        // Written as a subtraction so that used + n cannot overflow; the first test keeps limit_ -
        // n from wrapping. With a limit of 100, 90 used and n of 20, 90 > 80 refuses.
        if (n > limit_ || used > limit_ - n)
            return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
}

Charge& Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        // Gives back what this charge held before taking over the other's. The source is then set
        // to 0 bytes, so the same amount is not returned twice.
        Release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

// Can be called repeatedly and adds up. Without a budget nothing is counted and the call succeeds;
// while bytes are held, a second budget is refused because Release can return them to one only.
bool Charge::Take(MemoryBudget* budget, size_t n) {
    if (budget == nullptr)
        return true;
    if (bytes_ > 0 && budget != budget_)
        return false;
    if (!budget->Take(n))
        return false;
    budget_ = budget;
    bytes_ += n;
    return true;
}

void Charge::Release() {
    if (budget_ != nullptr && bytes_ > 0)
        budget_->Give(bytes_);
    bytes_ = 0;
}

MessageAssembler::~MessageAssembler() { Clear(); }

// Lowers the connection's own count and the shared budget together, mirroring what Add raised when
// it stored the piece.
void MessageAssembler::Release(size_t n) {
    held_ -= n;
    if (budget_ != nullptr)
        budget_->Give(n);
}

void MessageAssembler::Clear() {
    Release(held_);
    partial_.clear();
}

void MessageAssembler::Drop(uint32_t requestId) {
    auto it = partial_.find(requestId);
    if (it == partial_.end())
        return;
    // Copied first because erasing the entry destroys it.
    const size_t held = it->second.held;
    partial_.erase(it);
    Release(held);
}

// Joins the stored pieces and the last chunk into one body. Pieces are freed as they are copied,
// and partial.held falls with them, so the Drop that follows in Add releases only what is left
// after an early failure.
OpcUa_StatusCode MessageAssembler::Finish(Partial& partial, Chunk& last, ReceivedMessage& message) {
    const size_t lastLength = last.bodyEnd - last.bodyStart;
    const size_t total = partial.bodyBytes + lastLength;
    // The whole body while its chunks are still held, then as much again for
    // its decoded form once they are gone: the peak either way.
    Charge charge;
    if (!charge.Take(budget_, total))
        return OpcUa_BadTcpNotEnoughResources;
    Bytes body;
    body.reserve(total);
    for (Piece& piece : partial.pieces) {
        body.insert(body.end(), piece.bytes.data() + piece.bodyStart, piece.bytes.data() + piece.bodyEnd);
        // Capacity is what Add charged for this piece, so the same measure must be released.
        const size_t held = piece.bytes.capacity();
        // Swapping with an empty vector gives the memory back at once; clear() would keep it
        // allocated after it has been released from the count.
        Bytes().swap(piece.bytes);
        partial.held -= held;
        Release(held);
    }
    body.insert(body.end(), last.bytes.data() + last.bodyStart, last.bytes.data() + last.bodyEnd);
    Bytes().swap(last.bytes);
    // Doubles the charge: a body of 3 MiB leaves with 6 MiB charged to the message.
    if (!charge.Take(budget_, total))
        return OpcUa_BadTcpNotEnoughResources;
    message.body = std::move(body);
    message.charge = std::move(charge);
    return OpcUa_Good;
}

OpcUa_StatusCode MessageAssembler::Add(Chunk&& chunk, ReceivedMessage& message, bool& complete) {
    complete = false;
    const uint8_t* body = chunk.bytes.data() + chunk.bodyStart;
    const size_t length = chunk.bodyEnd - chunk.bodyStart;
    if (chunk.chunkType == tcp::kAbort) {
        // An abort ends the message, so its stored pieces are freed even if the abort body then
        // proves unreadable.
        Drop(chunk.requestId);
        tcp::ByteReader r(body, length);
        uint32_t code = 0;
        message = ReceivedMessage{};
        message.type = chunk.type;
        message.requestId = chunk.requestId;
        message.aborted = true;
        if (!r.UInt32(code) || !r.String(message.abortReason, 4096))
            return OpcUa_BadTcpMessageTypeInvalid;
        // An abort carrying a status that is not bad would look like success to the caller, so a
        // general error replaces it.
        message.abortStatus = OpcUa_IsBad(code) ? code : OpcUa_BadCommunicationError;
        complete = true;
        return OpcUa_Good;
    }
    // Creates the entry for the first chunk of a request. A message of a single final chunk also
    // passes through here, with no pieces stored.
    Partial& p = partial_[chunk.requestId];
    ++p.chunks;
    // The limits are tested with this chunk included, before it is stored or copied.
    const size_t total = p.bodyBytes + length;
    if ((limits_.maxReceiveChunkCount != 0 && p.chunks > limits_.maxReceiveChunkCount) ||
        (limits_.maxReceiveMessageSize != 0 && total > limits_.maxReceiveMessageSize)) {
        Drop(chunk.requestId);
        return OpcUa_BadTcpMessageTooLarge;
    }
    if (chunk.chunkType == tcp::kFinal) {
        message = ReceivedMessage{};
        message.type = chunk.type;
        message.requestId = chunk.requestId;
        message.tokenId = chunk.tokenId;
        const OpcUa_StatusCode status = Finish(p, chunk, message);
        // Needed after success and failure alike; p refers to the erased entry from here on and
        // must not be used.
        Drop(chunk.requestId);
        if (OpcUa_IsBad(status))
            return status;
        complete = true;
        return OpcUa_Good;
    }
    // A peer opening ever more interleaved messages must not grow memory
    // without bound either. What counts is the chunk's buffer as allocated,
    // headers and spare room included.
    const size_t held = chunk.bytes.capacity();
    // The entry for this chunk already counts, so 4096 messages may be unfinished at once.
    if (partial_.size() > 4096 || held_ + held > PartialBytesAllowed(limits_))
        return OpcUa_BadTcpNotEnoughResources;
    if (budget_ != nullptr && !budget_->Take(held))
        return OpcUa_BadTcpNotEnoughResources;
    // Counted only after the budget has agreed, so a refusal changes none of the counts.
    held_ += held;
    p.held += held;
    p.bodyBytes = total;
    p.pieces.push_back(Piece{std::move(chunk.bytes), chunk.bodyStart, chunk.bodyEnd});
    return OpcUa_Good;
}

// For a server's first OpenSecureChannel this has to come before Receive: it is where a
// PolicySecurity learns the client's key, without which Unprotect fails.
OpcUa_StatusCode ChunkReceiver::CheckAsymmetric(MessageSecurity& security, const Chunk& chunk) {
    const AsymmetricHeader& h = chunk.asymmetric;
    return security.CheckAsymmetricHeader(h.senderCertificate, h.senderCertificateNull, h.receiverThumbprint,
                                          h.receiverThumbprintNull);
}

OpcUa_StatusCode ChunkReceiver::Receive(MessageSecurity& security, Chunk& chunk, ReceivedMessage& message,
                                        bool& complete) {
    complete = false;
    OpcUa_StatusCode status = OpenChunk(security, chunk);
    // The number is trusted only after verification and is checked before assembly, so a repeated
    // or missing chunk never becomes part of a body. The chunk is moved from once it reaches Add.
    if (OpcUa_IsNotBad(status))
        status = sequence_.Check(chunk.sequenceNumber);
    if (OpcUa_IsNotBad(status))
        status = assembler_.Add(std::move(chunk), message, complete);
    return status;
}

// Writes the same layout that MessageAssembler::Add reads from an abort chunk: status first, then
// the reason.
Bytes AbortBody(OpcUa_StatusCode status, const std::string& reason) {
    Bytes out;
    tcp::PutUInt32(out, status);
    tcp::PutString(out, reason);
    return out;
}

// Builds all chunks before any is sent. *sequenceNumber advances only if every chunk was
// protected, so a failure uses up no numbers.
OpcUa_StatusCode WriteChunks(const OutgoingMessage& message, const tcp::Limits& limits, MessageSecurity& security,
                             OpcUa_StatusCode tooLarge, uint32_t* sequenceNumber, std::vector<Bytes>& chunks) {
    chunks.clear();
    const bool asymmetric = IsAsymmetric(message.type);
    Bytes header;
    tcp::PutHeader(header, message.type, tcp::kFinal);
    tcp::PutUInt32(header, message.channelId);
    if (asymmetric) {
        PutAsymmetricHeader(header, message.asymmetric);
    } else {
        tcp::PutUInt32(header, message.tokenId);
    }
    const size_t plainStart = header.size();
    const uint32_t maxBody =
        security.MaxBodySize(asymmetric, limits.sendChunkSize, static_cast<uint32_t>(plainStart + kSequenceHeaderSize));
    if (maxBody == 0)
        return OpcUa_BadTcpInternalError;
    if (limits.maxSendMessageSize != 0 && message.bodyLength > limits.maxSendMessageSize)
        return tooLarge;
    // Rounds up, and an empty body still takes one chunk. With 20000 bytes and maxBody 8135 the
    // count is 3, of lengths 8135, 8135 and 3730.
    const size_t count = message.bodyLength == 0 ? 1 : (message.bodyLength + maxBody - 1) / maxBody;
    if (limits.maxSendChunkCount != 0 && count > limits.maxSendChunkCount)
        return tooLarge;

    uint32_t sequence = *sequenceNumber;
    chunks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = i * maxBody;
        const size_t length = std::min<size_t>(maxBody, message.bodyLength - std::min(offset, message.bodyLength));
        Bytes chunk;
        chunk.reserve(plainStart + kSequenceHeaderSize + length + 64);
        chunk = header;
        // Byte 3 of the message header is the chunk type; the shared header was written as final
        // and is corrected per chunk. This must precede Protect, whose signature covers the
        // header.
        chunk[3] = i + 1 == count ? tcp::kFinal : tcp::kIntermediate;
        tcp::PutUInt32(chunk, sequence);
        tcp::PutUInt32(chunk, message.requestId);
        if (length > 0)
            chunk.insert(chunk.end(), message.body + offset, message.body + offset + length);
        const OpcUa_StatusCode status = security.Protect(asymmetric, message.tokenId, chunk, plainStart);
        if (OpcUa_IsBad(status)) {
            chunks.clear();
            return status;
        }
        chunks.push_back(std::move(chunk));
        sequence = NextSequenceNumber(sequence);
    }
    *sequenceNumber = sequence;
    return OpcUa_Good;
}

OpcUa_StatusCode SendChunks(ByteStream& stream, const OutgoingMessage& message, const tcp::Limits& limits,
                            MessageSecurity& security, OpcUa_StatusCode tooLarge, uint32_t* sequenceNumber) {
    std::vector<Bytes> chunks;
    // The sequence numbers count as used from here on, even if sending fails partway.
    const OpcUa_StatusCode status = WriteChunks(message, limits, security, tooLarge, sequenceNumber, chunks);
    if (OpcUa_IsBad(status))
        return status;
    for (const Bytes& chunk : chunks) {
        const OpcUa_StatusCode sent = stream.SendAll(chunk.data(), chunk.size());
        if (OpcUa_IsBad(sent))
            return sent == OpcUa_BadTimeout ? sent : OpcUa_BadConnectionClosed;
    }
    return OpcUa_Good;
}

}  // namespace pexol::uastack::uasc
