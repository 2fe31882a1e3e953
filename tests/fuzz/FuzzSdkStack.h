#pragma once
// The stack under the SDK's codec, started once per fuzz process, with the
// bounds a peer's arrays and nesting meet in korvex.

#include "platform/uastack/opcua.h"
#include "uasdk/encoding/EncodeableType.h"

namespace fuzz {

inline bool StartSdkStack() {
    Opc::Ua::UseSdkCopiesOfKnownTypes();
    OpcUa_Handle platform = nullptr;
    OpcUa_P_Initialize(&platform);
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    config.iSerializer_MaxArrayLength = 4096;
    config.iSerializer_MaxRecursionDepth = 50;
    OpcUa_ProxyStub_Initialize(platform, &config);
    return true;
}

}  // namespace fuzz
