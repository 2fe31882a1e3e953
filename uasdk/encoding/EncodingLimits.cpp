#include "uasdk/encoding/EncodingLimits.h"

#include "platform/uastack/opcua_messagecontext.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua::detail {
namespace {

// Without a configured depth the nesting still stops here, far below what
// would exhaust a thread's stack.
constexpr uint32_t kHardDepthLimit = 256;

struct ThreadState {
    uint32_t depth = 0;
    EncodingLimits limits{0, kHardDepthLimit};
};

thread_local ThreadState t_state;

EncodingLimits LoadLimits() {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    EncodingLimits limits{context.MaxArrayLength, context.MaxRecursionDepth};
    if (limits.maxDepth == 0 || limits.maxDepth > kHardDepthLimit)
        limits.maxDepth = kHardDepthLimit;
    return limits;
}

}  // namespace

const EncodingLimits& CurrentEncodingLimits() {
    if (t_state.depth == 0)
        t_state.limits = LoadLimits();
    return t_state.limits;
}

NestingLevel::NestingLevel() {
    const uint32_t maxDepth = CurrentEncodingLimits().maxDepth;
    if (t_state.depth >= maxDepth)
        ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, "nesting deeper than the maximum recursion depth");
    ++t_state.depth;
}

NestingLevel::~NestingLevel() { --t_state.depth; }

void CheckArrayLength(int32_t length) {
    const uint32_t maxLength = CurrentEncodingLimits().maxArrayLength;
    if (maxLength != 0 && static_cast<uint32_t>(length) > maxLength)
        ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, "array longer than the maximum array length");
}

}  // namespace Opc::Ua::detail
