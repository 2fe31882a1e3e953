#pragma once
// What the binary encoder and decoder both keep while open: the context,
// the type table in use and the nesting depth.

#include "platform/uastack/internal/StackState.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "platform/uastack/opcua_proxystub.h"

namespace pexol::uastack {

struct CodecState {
    bool open = false;
    OpcUa_MessageContext context{};
    OpcUa_EncodeableTypeTable* types = nullptr;
    OpcUa_UInt32 depth = 0;
    OpcUa_UInt32 maxDepth = kHardRecursionLimit;

    void Begin(const OpcUa_MessageContext& settings) {
        context = settings;
        types = settings.KnownTypes != nullptr ? settings.KnownTypes : OpcUa_ProxyStub_GetTypeTable();
        depth = 0;
        maxDepth = (settings.MaxRecursionDepth != 0 && settings.MaxRecursionDepth < kHardRecursionLimit)
                       ? settings.MaxRecursionDepth
                       : kHardRecursionLimit;
        open = true;
    }
    void End() {
        open = false;
        types = nullptr;
    }
};

}  // namespace pexol::uastack
