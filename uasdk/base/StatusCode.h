// An OPC UA status code: severity in the top two bits (00 Good, 01
// Uncertain, 10 Bad), sub-code in bits 16..27, info bits below.
#pragma once

#include <cstdint>

namespace Opc::Ua {

// True for Good codes (both severity bits clear).
inline bool IsGoodStatusCode(uint32_t code) { return code < 0x40000000u; }

class CStatusCode {
public:
    CStatusCode() = default;
    CStatusCode(uint32_t code) : m_code(code) {}  // NOLINT: codes are used as status codes freely

    uint32_t GetCode() const { return m_code; }
    void SetCode(uint32_t code) { m_code = code; }

    bool IsGood() const { return IsGoodStatusCode(m_code); }
    bool IsBad() const { return (m_code & 0x80000000u) != 0; }
    // Bit 30 alone: bit 31 is not looked at.
    bool IsUncertain() const { return (m_code & 0x40000000u) != 0; }

    // The limit bits as they stand in the code (0, 0x100 low, 0x200 high,
    // 0x300 constant), not shifted.
    uint32_t GetLimitBits() const { return m_code & 0x300u; }
    // Marks the code as a DataValue info type (bit 10) and replaces the
    // limit bits by those of `limit`; every other bit stays.
    void SetLimitBits(uint32_t limit) { m_code = (m_code & ~0x300u) | 0x400u | (limit & 0x300u); }

    // Unsigned order of the codes.
    int Compare(const CStatusCode& other) const { return m_code < other.m_code ? -1 : (m_code > other.m_code ? 1 : 0); }
    bool operator==(const CStatusCode& other) const { return m_code == other.m_code; }
    bool operator<(const CStatusCode& other) const { return m_code < other.m_code; }

private:
    uint32_t m_code = 0;
};

}  // namespace Opc::Ua
