/*
 * Loads the array length and nesting limits from a freshly initialized stack message context and
 * throws the errors for exceeding them.
 */
#include "uasdk/encoding/EncodingLimits.h"

#include "platform/uastack/opcua_messagecontext.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua::detail {

constinit thread_local EncodingThreadState t_encodingState;

EncodingLimits LoadEncodingLimits() {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    EncodingLimits limits{context.MaxArrayLength, context.MaxRecursionDepth};
    // Zero or a larger setting still ends at the hard limit.
    if (limits.maxDepth == 0 || limits.maxDepth > kHardDepthLimit)
        limits.maxDepth = kHardDepthLimit;
    return limits;
}

void ThrowNestingTooDeep() {
    ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, "nesting deeper than the maximum recursion depth");
}

void CheckArrayLength(int32_t length) {
    const uint32_t maxLength = CurrentEncodingLimits().maxArrayLength;
    // Zero means no limit. With one set, a negative length turns huge in the cast and is refused.
    if (maxLength != 0 && static_cast<uint32_t>(length) > maxLength)
        ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, "array longer than the maximum array length");
}

}  // namespace Opc::Ua::detail
