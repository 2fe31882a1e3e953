/*
 * Counts the live guards of each thread, so a recursive function that holds one per level can
 * measure its own depth.
 */
#include "uasdk/base/NestingGuard.h"

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

thread_local int32_t t_depth = 0;

}  // namespace

NestingGuard::NestingGuard() { ++t_depth; }

NestingGuard::~NestingGuard() { --t_depth; }

// With the limit at 500, the 500th nested guard still passes and the 501st does not.
bool NestingGuard::TooDeep() const { return t_depth > MaxValueNestingDepth; }

void NestingGuard::Check(const char* what) const {
    if (TooDeep())
        ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, what);
}

}  // namespace Opc::Ua
