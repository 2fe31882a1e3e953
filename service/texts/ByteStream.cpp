/*
 * Keeps a growing byte buffer that is written at its end and read from a separate position. Reads
 * go through Consume, which checks the length and advances; writes go through WriteBytes. Numbers
 * are stored lowest byte first, whatever the processor's own order, so a reader must ask for the
 * same types in the order they were written.
 */
#include "service/texts/ByteStream.h"

#include <cstring>
#include <stdexcept>

namespace {

template <class T>
T LoadLittleEndian(const uint8_t* bytes) {
    T value = 0;
    // Starts at the highest byte, which is stored last: the bytes 34 12 give 0x12, then 0x1234.
    // The test before the decrement lets the unsigned index end after 0.
    for (size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>((value << 8) | bytes[i]);
    return value;
}

template <class T>
void StoreLittleEndian(T value, uint8_t* bytes) {
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

CByteStream::CByteStream(const void* data, size_t size) { WriteBytes(data, size); }

CByteStream::CByteStream(std::span<const uint8_t> bytes) : CByteStream(bytes.data(), bytes.size()) {}

// The check comes before the position moves, so a failed read consumes nothing. The pointer leads
// into the buffer and holds only until the next write, which may move the memory.
const uint8_t* CByteStream::Consume(size_t count) {
    if (count > GetRemaining())
        throw std::runtime_error("Error reading from stream: not enough data!");
    const uint8_t* bytes = m_buffer.data() + m_readPos;
    m_readPos += count;
    return bytes;
}

void CByteStream::ReadBytes(void* data, size_t count) {
    const uint8_t* bytes = Consume(count);
    // With no bytes to copy either pointer may be null, which memcpy does not allow.
    if (count > 0)
        std::memcpy(data, bytes, count);
}

void CByteStream::WriteBytes(const void* data, size_t count) {
    if (count == 0)
        return;
    // A telegram is written in thousands of small pieces: a plain copy
    // behind the end costs less than the vector's general insertion.
    const size_t at = m_buffer.size();
    // Growing may move the buffer, so data must not point into this stream's own bytes.
    m_buffer.resize(at + count);
    std::memcpy(m_buffer.data() + at, data, count);
}

void CByteStream::Read(uint8_t& value) { value = *Consume(1); }
void CByteStream::Read(uint16_t& value) { value = LoadLittleEndian<uint16_t>(Consume(2)); }
void CByteStream::Read(uint32_t& value) { value = LoadLittleEndian<uint32_t>(Consume(4)); }
void CByteStream::Read(uint64_t& value) { value = LoadLittleEndian<uint64_t>(Consume(8)); }

void CByteStream::Read(SYSTEMTIME& value) {
    // All 16 bytes are claimed at once: too short a stream throws before any field of value is
    // changed.
    const uint8_t* bytes = Consume(16);
    // This order is the stored layout, with the day of the week before the day; the SYSTEMTIME
    // Write lists the same order and the two must stay alike.
    WORD* fields[] = {&value.wYear, &value.wMonth,  &value.wDayOfWeek, &value.wDay,
                      &value.wHour, &value.wMinute, &value.wSecond,    &value.wMilliseconds};
    for (size_t i = 0; i < 8; ++i)
        *fields[i] = LoadLittleEndian<uint16_t>(bytes + 2 * i);
}

void CByteStream::Write(uint8_t value) { WriteBytes(&value, 1); }

void CByteStream::Write(uint16_t value) {
    uint8_t bytes[2];
    StoreLittleEndian(value, bytes);
    WriteBytes(bytes, sizeof bytes);
}

void CByteStream::Write(uint32_t value) {
    uint8_t bytes[4];
    StoreLittleEndian(value, bytes);
    WriteBytes(bytes, sizeof bytes);
}

void CByteStream::Write(uint64_t value) {
    uint8_t bytes[8];
    StoreLittleEndian(value, bytes);
    WriteBytes(bytes, sizeof bytes);
}

void CByteStream::Write(const SYSTEMTIME& value) {
    const WORD fields[] = {value.wYear, value.wMonth,  value.wDayOfWeek, value.wDay,
                           value.wHour, value.wMinute, value.wSecond,    value.wMilliseconds};
    uint8_t bytes[16];
    // Field i takes bytes 2i and 2i+1, so the minute, field 5, lands in bytes 10 and 11.
    for (size_t i = 0; i < 8; ++i)
        StoreLittleEndian(fields[i], bytes + 2 * i);
    WriteBytes(bytes, sizeof bytes);
}
