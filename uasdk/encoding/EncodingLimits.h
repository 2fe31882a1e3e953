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

// Without a configured depth the nesting still stops here, far below what
// would exhaust a thread's stack.
constexpr uint32_t kHardDepthLimit = 256;

// What one thread keeps: its nesting and the limits read for it. Inline so
// that a nesting level costs a few instructions, not a call.
struct EncodingThreadState {
    uint32_t depth = 0;
    uint32_t scopes = 0;  // open LimitsScopes
    EncodingLimits limits{0, kHardDepthLimit};
};

extern constinit thread_local EncodingThreadState t_encodingState;

// The limits of the stack's configuration in force, read under its lock.
EncodingLimits LoadEncodingLimits();

// The limits of the stack's configuration in force. Read once per outermost
// nesting level or LimitsScope of a thread and kept while it lasts: reading
// them takes the configuration's lock.
inline const EncodingLimits& CurrentEncodingLimits() {
    EncodingThreadState& state = t_encodingState;
    if (state.depth == 0 && state.scopes == 0)
        state.limits = LoadEncodingLimits();
    return state.limits;
}

// Keeps the limits read once for everything written or read while it lasts
// on this thread, such as every element of an array outside any nesting.
class LimitsScope {
public:
    LimitsScope() {
        CurrentEncodingLimits();
        ++t_encodingState.scopes;
    }
    ~LimitsScope() { --t_encodingState.scopes; }
    LimitsScope(const LimitsScope&) = delete;
    LimitsScope& operator=(const LimitsScope&) = delete;
};

[[noreturn]] void ThrowNestingTooDeep();

// One level of nesting on this thread; throws BadEncodingLimitsExceeded
// when the level is beyond the maximum depth. Nested record callbacks on the
// same thread count on.
class NestingLevel {
public:
    NestingLevel() {
        const uint32_t maxDepth = CurrentEncodingLimits().maxDepth;
        EncodingThreadState& state = t_encodingState;
        if (state.depth >= maxDepth)
            ThrowNestingTooDeep();
        ++state.depth;
    }
    ~NestingLevel() { --t_encodingState.depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

// BadEncodingLimitsExceeded when an array length is beyond the limit.
void CheckArrayLength(int32_t length);

}  // namespace Opc::Ua::detail
