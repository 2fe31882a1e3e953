#pragma once
// Process-wide state of the stack's platform and proxy/stub layers, shared
// by their implementation files.

#include "platform/uastack/opcua_encodeabletype.h"

namespace pexol::uastack {

// Puts the stack's own records back into OpcUa_KnownEncodeableTypes.
void RestoreKnownEncodeableTypes();

// Whether the platform layer runs (OpcUa_P_Initialize ... OpcUa_P_Clean).
bool PlatformRunning();

// Nesting bound used when the configuration sets none; deeper input would
// threaten the thread's stack.
constexpr OpcUa_UInt32 kHardRecursionLimit = 256;

}  // namespace pexol::uastack
