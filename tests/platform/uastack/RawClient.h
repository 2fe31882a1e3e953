#pragma once
// A client speaking raw UA TCP bytes to an endpoint: Hello, an open channel
// with policy None, then whatever a test sends, well-formed or not. It
// reports what the endpoint answers, and the Error message that ends the
// connection.

#include <cstdint>
#include <memory>

#include "platform/uastack/internal/MessageSecurity.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/TcpSocket.h"
#include "platform/uastack/internal/UaTcp.h"

namespace pexol::test::uastack {

class RawClient {
public:
    // Connects to 127.0.0.1:port; chunks go out at most chunkSize long.
    RawClient(uint16_t port, uint32_t chunkSize);
    bool connected() const { return socket_.IsOpen(); }
    void Send(const pexol::uastack::Bytes& bytes);
    void SendHello();
    // True when the endpoint has sent something (or closed) within ms.
    bool Readable(uint32_t ms) { return socket_.WaitReadable(ms); }
    // Sends a Hello; the type of the endpoint's answer (Acknowledge, or
    // Error with its code in errorCode()); false when none came.
    bool SayHello(pexol::uastack::tcp::MessageType& answer);
    // Hello that must be acknowledged (a test failure otherwise).
    void Hello();
    // Opens a secure channel with policy None; chunks then number on from
    // the sequence number used here.
    void Open();
    void SendMessage(const pexol::uastack::uasc::OutgoingMessage& message);
    // A request on the open channel: the encoded body (type id included).
    void SendRequest(const pexol::uastack::Bytes& body, uint32_t requestId);
    // A MSG chunk of a request with a body of n bytes.
    pexol::uastack::Bytes Chunk(uint8_t chunkType, size_t n, uint32_t sequence, uint32_t requestId = 2);
    // A MSG chunk of a request carrying those body bytes.
    pexol::uastack::Bytes Chunk(uint8_t chunkType, const uint8_t* body, size_t n, uint32_t sequence,
                                uint32_t requestId);
    // The type of the next message from the endpoint; false when the
    // connection ended or nothing came for 10 s.
    bool Receive(pexol::uastack::tcp::MessageType& type);
    // The next sequence number, taken.
    uint32_t NextSequence() { return sequence_++; }
    uint32_t sequence() const { return sequence_; }
    // The code of the Error message that ends the connection (0: the
    // connection ended, or nothing came for 10 s, without one).
    OpcUa_StatusCode ErrorCode();
    OpcUa_StatusCode errorCode() const { return errorCode_; }
    // True once the endpoint has closed the connection (waits up to 10 s).
    bool WaitClosed();
    void Close() { socket_.Close(); }

private:
    enum class Read { kData, kNothing, kClosed };
    // Waits up to 10 s for more bytes and adds them to the reader.
    Read ReadMore();
    bool Next();
    uint32_t chunkSize_;
    pexol::uastack::TcpSocket socket_;
    pexol::uastack::tcp::MessageReader reader_{0};
    pexol::uastack::tcp::MessageHeader header_;
    pexol::uastack::Bytes bytes_;
    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    uint32_t sequence_ = 1;
    OpcUa_StatusCode errorCode_ = 0;
};

}  // namespace pexol::test::uastack
