/*
 * Builds and parses the Hello, Acknowledge and Error messages of UA TCP, derives the size limits
 * both sides work under, and cuts a received byte stream into whole messages. Encoders write a
 * header with an empty size, append the body and fill the size in last; decoders read through
 * ByteReader, which checks bounds before each read. On the server, CurrentSettings feeds
 * NegotiateAcknowledge, whose answer and the Hello give ServerLimits; a client gets its mirrored
 * view from ClientLimits. MessageReader checks only the framing and leaves the body to the
 * decoders.
 */
#include "platform/uastack/internal/UaTcp.h"

#include <algorithm>
#include <cstring>

#include "platform/uastack/opcua_proxystub.h"

namespace pexol::uastack::tcp {
namespace {

// One row per message type, used in both directions: FindType goes from wire letters to type, Info
// from type to letters. name has room for three letters and the terminator, so it also works as a
// C string.
struct TypeName {
    MessageType type;
    char name[4];
    uint32_t minimumSize;  // header included
    bool chunked;          // may come as C/A chunks
};

// The smallest well-formed message of each type: a Hello with an empty URL,
// an Error with an empty reason, a secure chunk with its headers and no body.
constexpr TypeName kTypes[] = {
    {MessageType::Hello, "HEL", kHeaderSize + 24, false},
    {MessageType::Acknowledge, "ACK", kHeaderSize + 20, false},
    {MessageType::Error, "ERR", kHeaderSize + 8, false},
    {MessageType::ReverseHello, "RHE", kHeaderSize + 8, false},
    {MessageType::Open, "OPN", kHeaderSize + 4 + 12 + 8, true},
    {MessageType::Message, "MSG", kHeaderSize + 4 + 4 + 8, true},
    {MessageType::Close, "CLO", kHeaderSize + 4 + 4 + 8, true},
};

// Reads three bytes without a length check, so the caller must have them; Next first waits for a
// whole header.
const TypeName* FindType(const uint8_t* bytes) {
    for (const auto& t : kTypes) {
        if (std::memcmp(bytes, t.name, 3) == 0)
            return &t;
    }
    return nullptr;
}

const TypeName& Info(MessageType type) {
    for (const auto& t : kTypes) {
        if (t.type == type)
            return t;
    }
    // A type not in the table is named as Error, so that row must stay at index 2.
    return kTypes[2];
}

// Maps negative configuration values to 0, where a plain cast would turn -1 into 4294967295.
uint32_t Positive(OpcUa_Int32 value) { return value > 0 ? static_cast<uint32_t>(value) : 0u; }

}  // namespace

const char* MessageTypeName(MessageType type) { return Info(type).name; }

// Least significant byte first, whatever the host's byte order: 0x12345678 goes out as 78 56 34
// 12.
void PutUInt32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    out.insert(out.end(), bytes, bytes + 4);
}

// Overwrites in place and never grows the buffer, so offset + 4 must not exceed its size.
void PutUInt32At(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    out[offset] = static_cast<uint8_t>(value);
    out[offset + 1] = static_cast<uint8_t>(value >> 8);
    out[offset + 2] = static_cast<uint8_t>(value >> 16);
    out[offset + 3] = static_cast<uint8_t>(value >> 24);
}

// The caller guarantees four bytes. Each byte is widened to unsigned before the shift, as a byte
// of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t GetUInt32(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 | static_cast<uint32_t>(data[2]) << 16 |
           static_cast<uint32_t>(data[3]) << 24;
}

// Null and empty stay distinct on the wire: null is the length 0xFFFFFFFF, empty the length 0, and
// neither has bytes after it.
void PutBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t length, bool isNull) {
    if (isNull) {
        PutUInt32(out, 0xFFFFFFFFu);
        return;
    }
    PutUInt32(out, static_cast<uint32_t>(length));
    if (length > 0)
        out.insert(out.end(), data, data + length);
}

void PutString(std::vector<uint8_t>& out, const std::string& value) {
    PutBytes(out, reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

void PutHeader(std::vector<uint8_t>& out, MessageType type, uint8_t chunkType) {
    const char* name = MessageTypeName(type);
    out.insert(out.end(), name, name + 3);
    out.push_back(chunkType);
    // Placeholder for the size, at offset 4 after three letters and the chunk type.
    PutUInt32(out, 0);
}

// The size counts the whole buffer, header included, so out must hold exactly one message,
// starting at index 0. An Acknowledge has 8 header bytes and five numbers, which gives 28.
void FinishHeader(std::vector<uint8_t>& out) { PutUInt32At(out, 4, static_cast<uint32_t>(out.size())); }

// On failure the position stays where it was and value is untouched.
bool ByteReader::UInt32(uint32_t& value) {
    if (Remaining() < 4)
        return false;
    value = GetUInt32(data_ + position_);
    position_ += 4;
    return true;
}

// Reads a length and then that many bytes. Only 0xFFFFFFFF is accepted as null; any other negative
// length, such as 0xFFFFFFFE, fails although isNull is set, so check the result first.
bool ByteReader::Bytes(std::vector<uint8_t>& value, bool& isNull, uint32_t maxLength) {
    uint32_t length = 0;
    if (!UInt32(length))
        return false;
    value.clear();
    isNull = static_cast<int32_t>(length) < 0;
    if (isNull)
        return length == 0xFFFFFFFFu;
    // Checked before the copy, so a huge declared length in a short message allocates nothing.
    if (length > maxLength || length > Remaining())
        return false;
    value.assign(data_ + position_, data_ + position_ + length);
    position_ += length;
    return true;
}

// A null string comes out empty, so callers cannot tell the two apart.
bool ByteReader::String(std::string& value, uint32_t maxLength) {
    std::vector<uint8_t> bytes;
    bool isNull = false;
    if (!Bytes(bytes, isNull, maxLength))
        return false;
    value.assign(bytes.begin(), bytes.end());
    return true;
}

std::vector<uint8_t> EncodeHello(const Hello& hello) {
    std::vector<uint8_t> out;
    PutHeader(out, MessageType::Hello, kFinal);
    PutUInt32(out, hello.protocolVersion);
    PutUInt32(out, hello.receiveBufferSize);
    PutUInt32(out, hello.sendBufferSize);
    PutUInt32(out, hello.maxMessageSize);
    PutUInt32(out, hello.maxChunkCount);
    PutString(out, hello.endpointUrl);
    FinishHeader(out);
    return out;
}

std::vector<uint8_t> EncodeAcknowledge(const Acknowledge& ack) {
    std::vector<uint8_t> out;
    PutHeader(out, MessageType::Acknowledge, kFinal);
    PutUInt32(out, ack.protocolVersion);
    PutUInt32(out, ack.receiveBufferSize);
    PutUInt32(out, ack.sendBufferSize);
    PutUInt32(out, ack.maxMessageSize);
    PutUInt32(out, ack.maxChunkCount);
    FinishHeader(out);
    return out;
}

std::vector<uint8_t> EncodeError(const ErrorMessage& error) {
    std::vector<uint8_t> out;
    PutHeader(out, MessageType::Error, kFinal);
    PutUInt32(out, error.error);
    PutString(out, error.reason);
    FinishHeader(out);
    return out;
}

// The URL has its own status, so a bad one is told apart from a malformed message. Fields read
// before a failure stay in hello.
OpcUa_StatusCode DecodeHello(const uint8_t* body, size_t length, Hello& hello) {
    ByteReader r(body, length);
    if (!r.UInt32(hello.protocolVersion) || !r.UInt32(hello.receiveBufferSize) || !r.UInt32(hello.sendBufferSize) ||
        !r.UInt32(hello.maxMessageSize) || !r.UInt32(hello.maxChunkCount)) {
        return OpcUa_BadTcpMessageTypeInvalid;
    }
    if (!r.String(hello.endpointUrl, kMaxEndpointUrlLength))
        return OpcUa_BadTcpEndpointUrlInvalid;
    if (r.Remaining() != 0)
        return OpcUa_BadTcpMessageTypeInvalid;
    // Buffer sizes are judged only once the whole body has parsed; NegotiateAcknowledge relies on
    // this lower bound.
    if (hello.receiveBufferSize < kMinBufferSize || hello.sendBufferSize < kMinBufferSize) {
        return OpcUa_BadConnectionRejected;
    }
    return OpcUa_Good;
}

// Checks the layout only; whether the sizes fit the Hello is decided in ClientLimits.
OpcUa_StatusCode DecodeAcknowledge(const uint8_t* body, size_t length, Acknowledge& ack) {
    ByteReader r(body, length);
    if (!r.UInt32(ack.protocolVersion) || !r.UInt32(ack.receiveBufferSize) || !r.UInt32(ack.sendBufferSize) ||
        !r.UInt32(ack.maxMessageSize) || !r.UInt32(ack.maxChunkCount) || r.Remaining() != 0) {
        return OpcUa_BadTcpMessageTypeInvalid;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode DecodeError(const uint8_t* body, size_t length, ErrorMessage& error) {
    ByteReader r(body, length);
    uint32_t code = 0;
    if (!r.UInt32(code) || !r.String(error.reason, kMaxEndpointUrlLength))
        return OpcUa_BadTcpMessageTypeInvalid;
    // A peer reporting "Good" as its error still ends the connection.
    error.error = OpcUa_IsBad(code) ? code : OpcUa_BadTcpInternalError;
    return OpcUa_Good;
}

// A value of 0 for timeouts, connections or buffered bytes keeps the default in TransportSettings,
// while the message size and chunk count are taken over even when 0.
TransportSettings CurrentSettings(bool listener) {
    OpcUa_ProxyStubConfiguration config;
    if (OpcUa_IsBad(OpcUa_ProxyStub_GetConfiguration(&config)))
        OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    TransportSettings s;
    const uint32_t chunk =
        Positive(listener ? config.iTcpListener_DefaultChunkSize : config.iTcpConnection_DefaultChunkSize);
    // An unset or negative chunk size becomes 65536, and a smaller one is raised to
    // kMinBufferSize.
    s.chunkSize = std::max(chunk == 0 ? 65536u : chunk, kMinBufferSize);
    s.maxMessageSize = Positive(config.iTcpTransport_MaxMessageLength);
    s.maxChunkCount = Positive(config.iTcpTransport_MaxChunkCount);
    if (config.uTcpConnection_ConnectTimeout != 0)
        s.connectTimeout = config.uTcpConnection_ConnectTimeout;
    if (config.uTcpConnection_MaxConsecutiveTimeouts != 0) {
        s.maxConsecutiveTimeouts = config.uTcpConnection_MaxConsecutiveTimeouts;
    }
    if (config.uTcpListener_MaxConnections != 0)
        s.maxConnections = config.uTcpListener_MaxConnections;
    if (config.uTcpListener_MaxBufferedBytes != 0)
        s.maxBufferedBytes = config.uTcpListener_MaxBufferedBytes;
    if (config.uTcpListener_IdleTimeout != 0)
        s.idleTimeout = config.uTcpListener_IdleTimeout;
    if (config.uTcpListener_SendTimeout != 0)
        s.sendTimeout = config.uTcpListener_SendTimeout;
    return s;
}

// Directions cross: what the client sends, the server receives. With a server chunk size of 65536
// and a Hello that sends 8192 and receives 100000, the server receives 8192 and sends 65536.
Acknowledge NegotiateAcknowledge(const Hello& hello, const TransportSettings& server) {
    Acknowledge ack;
    ack.receiveBufferSize = std::min(server.chunkSize, hello.sendBufferSize);
    ack.sendBufferSize = std::min(server.chunkSize, hello.receiveBufferSize);
    ack.maxMessageSize = server.maxMessageSize;
    ack.maxChunkCount = server.maxChunkCount;
    return ack;
}

// Sending is bound by what the client announced in its Hello, receiving by what the server
// promised in its Acknowledge.
Limits ServerLimits(const Hello& hello, const Acknowledge& ack) {
    Limits l;
    l.sendChunkSize = ack.sendBufferSize;
    l.receiveChunkSize = ack.receiveBufferSize;
    l.maxSendMessageSize = hello.maxMessageSize;
    l.maxSendChunkCount = hello.maxChunkCount;
    l.maxReceiveMessageSize = ack.maxMessageSize;
    l.maxReceiveChunkCount = ack.maxChunkCount;
    return l;
}

// The Acknowledge may lower the sizes offered in the Hello but not raise them: an offer to send
// 8192 answered with a receive size of 65536 is rejected. On rejection l is left unchanged.
OpcUa_StatusCode ClientLimits(const Hello& hello, const Acknowledge& ack, Limits& l) {
    if (ack.receiveBufferSize < kMinBufferSize || ack.sendBufferSize < kMinBufferSize ||
        ack.receiveBufferSize > hello.sendBufferSize || ack.sendBufferSize > hello.receiveBufferSize) {
        return OpcUa_BadConnectionRejected;
    }
    // The sizes in the Acknowledge are from the server's view, so its receive size is the client's
    // send size.
    l.sendChunkSize = ack.receiveBufferSize;
    l.receiveChunkSize = ack.sendBufferSize;
    l.maxSendMessageSize = ack.maxMessageSize;
    l.maxSendChunkCount = ack.maxChunkCount;
    l.maxReceiveMessageSize = hello.maxMessageSize;
    l.maxReceiveChunkCount = hello.maxChunkCount;
    return OpcUa_Good;
}

// start_ is the index of the first unread byte. Once all is read, the buffer restarts at 0, which
// costs no move.
void MessageReader::Append(const uint8_t* data, size_t length) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + length);
}

// False with a Good status means more bytes are needed; false with a bad one is final. Call it
// repeatedly after an Append, since one read may bring several messages.
bool MessageReader::Next(MessageHeader& header, std::vector<uint8_t>& message, OpcUa_StatusCode& status) {
    status = OpcUa_Good;
    // After a bad header the next message boundary is unknown, so the reader stays failed. The
    // precise status is given once, then BadCommunicationError.
    if (failed_) {
        status = OpcUa_BadCommunicationError;
        return false;
    }
    const size_t available = buffer_.size() - start_;
    if (available < kHeaderSize)
        return false;
    const uint8_t* p = buffer_.data() + start_;
    const TypeName* type = FindType(p);
    const uint8_t chunkType = p[3];
    const uint32_t size = GetUInt32(p + 4);
    // The header is judged before the body has arrived, so an oversized message is refused after 8
    // bytes rather than buffered. A maxSize_ of 0 turns that check off. The minimum size also
    // ensures that start_ moves forward with each message.
    if (type == nullptr) {
        status = OpcUa_BadTcpMessageTypeInvalid;
    } else if (chunkType != kFinal && !(type->chunked && (chunkType == kIntermediate || chunkType == kAbort))) {
        status = OpcUa_BadTcpMessageTypeInvalid;
    } else if (maxSize_ != 0 && size > maxSize_) {
        status = OpcUa_BadTcpMessageTooLarge;
    } else if (size < type->minimumSize) {
        status = OpcUa_BadTcpMessageTypeInvalid;
    }
    if (OpcUa_IsBad(status)) {
        failed_ = true;
        return false;
    }
    if (available < size)
        return false;
    header.type = type->type;
    header.chunkType = chunkType;
    header.size = size;
    // Copied out before the erase below, which would invalidate p.
    message.assign(p, p + size);
    start_ += size;
    // Keep the buffer from growing without bound on a busy connection.
    if (start_ > 65536 && start_ * 2 > buffer_.size()) {
        // Runs only when more than half is consumed, so fewer bytes move than are dropped: with
        // 70000 of 100000 read, 30000 move.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return true;
}

}  // namespace pexol::uastack::tcp
