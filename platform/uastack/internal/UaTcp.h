#pragma once
// UA TCP: the message header every transport message starts with, the
// Hello / Acknowledge / Error messages and the negotiation of buffer sizes,
// and a reader that cuts a received byte stream into whole messages
// (chunks) without trusting any length it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"

namespace pexol::uastack::tcp {

constexpr uint32_t kHeaderSize = 8;        // type (3), chunk type (1), size (4)
constexpr uint32_t kMinBufferSize = 8192;  // the smallest chunk a side may offer
constexpr uint32_t kMaxEndpointUrlLength = 4096;
constexpr uint32_t kProtocolVersion = 0;
constexpr uint32_t kDefaultPort = 4840;
// How long a client's connect (socket, Hello, OpenSecureChannel) may take
// when the settings leave it open (ms).
constexpr uint32_t kDefaultConnectTimeout = 15000;
constexpr uint32_t kDefaultMaxConsecutiveTimeouts = 3;
// An endpoint's bounds when the settings leave them open.
constexpr uint32_t kDefaultMaxConnections = 100;
constexpr uint32_t kDefaultMaxBufferedBytes = 128u << 20;
constexpr uint32_t kDefaultIdleTimeout = 600000;
constexpr uint32_t kDefaultSendTimeout = 60000;

enum class MessageType : uint8_t { Hello, Acknowledge, Error, ReverseHello, Open, Message, Close };

enum ChunkType : uint8_t { kFinal = 'F', kIntermediate = 'C', kAbort = 'A' };

struct MessageHeader {
    MessageType type = MessageType::Error;
    uint8_t chunkType = kFinal;
    uint32_t size = 0;
};

// The three letters of a message type ("HEL", "MSG", ...).
const char* MessageTypeName(MessageType type);

struct Hello {
    uint32_t protocolVersion = kProtocolVersion;
    uint32_t receiveBufferSize = 0;
    uint32_t sendBufferSize = 0;
    uint32_t maxMessageSize = 0;  // 0: no limit
    uint32_t maxChunkCount = 0;   // 0: no limit
    std::string endpointUrl;
};

struct Acknowledge {
    uint32_t protocolVersion = kProtocolVersion;
    uint32_t receiveBufferSize = 0;
    uint32_t sendBufferSize = 0;
    uint32_t maxMessageSize = 0;
    uint32_t maxChunkCount = 0;
};

struct ErrorMessage {
    OpcUa_StatusCode error = OpcUa_BadTcpInternalError;
    std::string reason;
};

// Whole messages ready to send, header included.
std::vector<uint8_t> EncodeHello(const Hello& hello);
std::vector<uint8_t> EncodeAcknowledge(const Acknowledge& ack);
std::vector<uint8_t> EncodeError(const ErrorMessage& error);

// Decode the body that follows the 8-byte header. Each checks the layout and
// the standard's limits (buffer sizes of at least 8192 bytes, an endpoint
// URL of at most 4096 bytes) and reports the status the peer should get.
OpcUa_StatusCode DecodeHello(const uint8_t* body, size_t length, Hello& hello);
OpcUa_StatusCode DecodeAcknowledge(const uint8_t* body, size_t length, Acknowledge& ack);
OpcUa_StatusCode DecodeError(const uint8_t* body, size_t length, ErrorMessage& error);

// What one side of a connection may send and receive once Hello and
// Acknowledge are exchanged. A limit of 0 means none.
struct Limits {
    uint32_t sendChunkSize = 0;
    uint32_t receiveChunkSize = 0;
    uint32_t maxSendMessageSize = 0;  // what the other side accepts
    uint32_t maxSendChunkCount = 0;
    uint32_t maxReceiveMessageSize = 0;  // what this side accepts
    uint32_t maxReceiveChunkCount = 0;
};

// The transport settings in force (the proxy/stub configuration or its
// defaults): chunk size of a listener or of a client connection, maximum
// message length and chunk count (0: none), and the bound of a client's
// connect (ms), and how many calls in a row may time out before a client
// connection counts as lost; for an endpoint, how many connections it
// holds, how many bytes of unfinished messages they hold together and how
// long an open channel may stay silent and a client may take to take one
// message sent to it (ms).
struct TransportSettings {
    uint32_t chunkSize = 65536;
    uint32_t maxMessageSize = 0;
    uint32_t maxChunkCount = 0;
    uint32_t connectTimeout = kDefaultConnectTimeout;
    uint32_t maxConsecutiveTimeouts = kDefaultMaxConsecutiveTimeouts;
    uint32_t maxConnections = kDefaultMaxConnections;
    uint32_t maxBufferedBytes = kDefaultMaxBufferedBytes;
    uint32_t idleTimeout = kDefaultIdleTimeout;
    uint32_t sendTimeout = kDefaultSendTimeout;
};
TransportSettings CurrentSettings(bool listener);

// The server's answer to a Hello under its own settings: it never sends
// larger chunks than the client receives nor expects larger ones than the
// client sends.
Acknowledge NegotiateAcknowledge(const Hello& hello, const TransportSettings& server);
Limits ServerLimits(const Hello& hello, const Acknowledge& ack);
// The client's limits from its Hello and the server's Acknowledge; Bad when
// the server's answer is out of what the client offered.
OpcUa_StatusCode ClientLimits(const Hello& hello, const Acknowledge& ack, Limits& limits);

// Cuts a byte stream into messages. Append what the socket gave, then take
// messages with Next until it returns false. A header with an unknown type,
// a bad chunk type or a size outside [minimum, maxSize] makes Next fail
// with the status the connection closes with; the reader is then spent.
class MessageReader {
public:
    explicit MessageReader(uint32_t maxSize) : maxSize_(maxSize) {}
    void SetMaxSize(uint32_t maxSize) { maxSize_ = maxSize; }
    void Append(const uint8_t* data, size_t length);
    // True with a message in header and bytes (header included); false when
    // more bytes are needed or on failure (status then Bad).
    bool Next(MessageHeader& header, std::vector<uint8_t>& message, OpcUa_StatusCode& status);
    // Bytes of a message that has begun but not yet fully arrived.
    bool HasPartial() const { return buffer_.size() > start_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    uint32_t maxSize_;
    bool failed_ = false;
};

// Little-endian helpers over a byte buffer with bounds checks.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    bool UInt32(uint32_t& value);
    // A String/ByteString: length (-1 null) and bytes; limited to maxLength.
    bool Bytes(std::vector<uint8_t>& value, bool& isNull, uint32_t maxLength);
    bool String(std::string& value, uint32_t maxLength);
    size_t Position() const { return position_; }
    size_t Remaining() const { return length_ - position_; }

private:
    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
};

void PutUInt32(std::vector<uint8_t>& out, uint32_t value);
void PutUInt32At(std::vector<uint8_t>& out, size_t offset, uint32_t value);
// Length-prefixed bytes; isNull writes -1.
void PutBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t length, bool isNull = false);
void PutString(std::vector<uint8_t>& out, const std::string& value);
uint32_t GetUInt32(const uint8_t* data);
// Writes the 8-byte header at the start of a message whose bytes are all in out.
void PutHeader(std::vector<uint8_t>& out, MessageType type, uint8_t chunkType);
void FinishHeader(std::vector<uint8_t>& out);

}  // namespace pexol::uastack::tcp
