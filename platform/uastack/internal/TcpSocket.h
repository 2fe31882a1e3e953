#pragma once
// A TCP socket owned by one object; blocking I/O, with shutdown to wake a
// thread blocked in it from another thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/uastack/internal/ByteStream.h"
#include "platform/uastack/opcua_statuscodes.h"

namespace pexol::uastack {

// Host and port of an "opc.tcp://host[:port][/path]" URL (scheme in any
// case; IPv6 hosts in brackets). False for anything else. Port 0 (the
// system chooses) only with listening, where it makes sense.
bool ParseOpcTcpUrl(const std::string& url, std::string& host, uint16_t& port, bool listening = false);

class TcpSocket final : public ByteStream {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    ~TcpSocket() override { Close(); }
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects within timeoutMs; BadTimeout, or BadConnectionRejected when
    // refused or the host is unknown.
    OpcUa_StatusCode Connect(const std::string& host, uint16_t port, uint32_t timeoutMs);
    // Binds and listens; BadCommunicationError when the address cannot be had.
    OpcUa_StatusCode Listen(const std::string& host, uint16_t port, bool allInterfaces);
    // Blocks for the next connection; BadCommunicationError once shut down,
    // BadTcpNotEnoughResources while descriptors or memory run short.
    OpcUa_StatusCode Accept(TcpSocket& accepted);

    // Writes everything; BadConnectionClosed on failure, BadTimeout when the
    // send deadline passes first (part of the bytes may have gone out).
    OpcUa_StatusCode SendAll(const uint8_t* data, size_t length) override;
    // Bounds the sends that follow (from the sending thread only); none until
    // set, ClearSendDeadline drops it again.
    void SetSendDeadline(std::chrono::steady_clock::time_point deadline) override;
    void ClearSendDeadline() override { hasSendDeadline_ = false; }
    // Reads what is there (at least one byte); 0 bytes with BadConnectionClosed
    // at the end of the stream or on error.
    OpcUa_StatusCode Receive(uint8_t* buffer, size_t capacity, size_t& received) override;
    // Waits for readable data; false on timeout.
    bool WaitReadable(uint32_t timeoutMs) override;

    // Wakes threads blocked in this socket; they then fail.
    void Shutdown() override;
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    uint16_t LocalPort() const;

private:
    int fd_ = -1;
    bool hasSendDeadline_ = false;
    std::chrono::steady_clock::time_point sendDeadline_;
};

}  // namespace pexol::uastack
