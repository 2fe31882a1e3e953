// CByteStream: an in-memory byte buffer written at its end and read from a
// read position. Numbers travel little-endian, without alignment or
// padding; a read that finds too few bytes throws instead of returning
// part of a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/winapi/WinTypes.h"

class CByteStream {
public:
    CByteStream() = default;
    // The bytes become the content, to be read from the start.
    CByteStream(const void* data, size_t size);
    explicit CByteStream(std::span<const uint8_t> bytes);
    virtual ~CByteStream() = default;

    void Read(uint8_t& value);
    void Read(uint16_t& value);
    void Read(uint32_t& value);
    void Read(uint64_t& value);
    void Read(SYSTEMTIME& value);  // eight 16-bit fields in their order

    void Write(uint8_t value);
    void Write(uint16_t value);
    void Write(uint32_t value);
    void Write(uint64_t value);
    void Write(const SYSTEMTIME& value);

    // Throws std::runtime_error "Error reading from stream: not enough
    // data!" unless all `count` bytes are there; then nothing is consumed.
    void ReadBytes(void* data, size_t count);
    void WriteBytes(const void* data, size_t count);

    // Everything written, read or not.
    size_t GetLength() const { return m_buffer.size(); }
    // What is left to read.
    size_t GetRemaining() const { return m_buffer.size() - m_readPos; }
    // The whole content, to hand the encoded bytes on.
    const std::vector<uint8_t>& GetBytes() const { return m_buffer; }

protected:
    // The next `count` bytes, consumed; throws as ReadBytes does.
    const uint8_t* Consume(size_t count);

private:
    std::vector<uint8_t> m_buffer;
    size_t m_readPos = 0;
};
