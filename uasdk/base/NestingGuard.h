// Bounds the recursion of deep copies, comparisons and texts of nested
// values (variants in variants, in data values, in arrays). Such nesting
// comes from remote data; past the limit the operation stops with a clear
// error or a cut text instead of running out of stack. Destruction does not
// recurse at all (see CVariant::Clear).
#pragma once

#include <cstdint>

namespace Opc::Ua {

// Far beyond what the stack's decoder accepts (100 levels by default).
inline constexpr int32_t MaxValueNestingDepth = 500;

class NestingGuard {
public:
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

    bool TooDeep() const;
    // CStatusCodeException BadEncodingLimitsExceeded when too deep.
    void Check(const char* what) const;
};

}  // namespace Opc::Ua
