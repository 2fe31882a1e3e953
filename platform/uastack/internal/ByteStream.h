#pragma once
// What a connection reads its peer's bytes from and writes its own to: a
// TCP socket, or in tests a stream held in memory.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/uastack/opcua_statuscodes.h"

namespace pexol::uastack {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Writes everything; BadConnectionClosed on failure, BadTimeout when the
    // send deadline passes first (part of the bytes may have gone out).
    virtual OpcUa_StatusCode SendAll(const uint8_t* data, size_t length) = 0;
    // Bounds the sends that follow (from the sending thread only); none until
    // set, ClearSendDeadline drops it again.
    virtual void SetSendDeadline(std::chrono::steady_clock::time_point deadline) = 0;
    virtual void ClearSendDeadline() = 0;
    // Reads what is there (at least one byte); 0 bytes with BadConnectionClosed
    // at the end of the stream or on error.
    virtual OpcUa_StatusCode Receive(uint8_t* buffer, size_t capacity, size_t& received) = 0;
    // Waits for readable data; false on timeout.
    virtual bool WaitReadable(uint32_t timeoutMs) = 0;
    // Wakes threads blocked in this stream; they then fail.
    virtual void Shutdown() = 0;
};

}  // namespace pexol::uastack
