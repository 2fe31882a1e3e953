// The serializer limits the SDK's encoder and decoder keep to on top of the
// stack's own: the maximum array length and the maximum nesting of
// variants, data values and structures. Internal to the encoding library.
#pragma once

#include <cstdint>

namespace Opc::Ua::detail {

struct EncodingLimits {
    uint32_t maxArrayLength;  // 0: none
    uint32_t maxDepth;        // never 0
};

// The limits of the stack's configuration in force. Read once per outermost
// nesting level of a thread and kept while it lasts.
const EncodingLimits& CurrentEncodingLimits();

// One level of nesting on this thread; throws BadEncodingLimitsExceeded
// when the level is beyond the maximum depth. Nested record callbacks on the
// same thread count on.
class NestingLevel {
public:
    NestingLevel();
    ~NestingLevel();
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

// BadEncodingLimitsExceeded when an array length is beyond the limit.
void CheckArrayLength(int32_t length);

}  // namespace Opc::Ua::detail
