// CNumericRange: a parsed OPC UA index range ("5", "2:4", "1,0:3"; blanks
// around numbers and separators allowed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Opc::Ua {

class CNumericRange {
public:
    // An empty text gives no dimensions. Malformed text throws
    // CStatusCodeException BadIndexRangeInvalid.
    explicit CNumericRange(const std::wstring& text);

    uint32_t GetDimensionCount() const { return static_cast<uint32_t>(m_bounds.size() / 2); }
    // The dimension numbers below must be under GetDimensionCount().
    bool IsSingleIndex(uint32_t dimension) const { return m_bounds[2 * dimension + 1] == 0; }
    // A single index gives low == high.
    void GetBounds(uint32_t dimension, uint32_t& low, uint32_t& high) const;
    // The index of a single-index dimension; BadInvalidArgument otherwise.
    uint32_t GetIndex(uint32_t dimension) const;
    // Elements addressed, summed over the dimensions (callers use it for one
    // dimension only). 64-bit: 0:4294967295 addresses 2^32 elements.
    uint64_t GetElementCount() const;

private:
    // Low and high bound per dimension; high 0 marks a single index.
    std::vector<uint32_t> m_bounds;
};

}  // namespace Opc::Ua
