/*
 * Keeps one running flag for the whole process under a mutex: OpcUa_P_Initialize sets it,
 * OpcUa_P_Clean resets it, and OpcUa_ProxyStub_Initialize asks for it through PlatformRunning.
 */
#include "platform/uastack/opcua_platform.h"

#include <mutex>

#include "platform/uastack/internal/StackState.h"
#include "platform/uastack/opcua_proxystub.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack {
namespace {

std::mutex g_platformMutex;
bool g_platformRunning = false;
// What the handle points at; only its address matters to callers.
int g_platformToken = 0;

}  // namespace

bool PlatformRunning() {
    std::lock_guard lock(g_platformMutex);
    return g_platformRunning;
}

}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" {

OpcUa_P_TraceHook g_OpcUa_P_TraceHook = nullptr;

OpcUa_StatusCode OpcUa_P_Initialize(OpcUa_Handle* pPlatformLayerHandle) {
    if (pPlatformLayerHandle == nullptr)
        return OpcUa_BadInvalidArgument;
    std::lock_guard lock(g_platformMutex);
    if (g_platformRunning)
        return OpcUa_BadInvalidState;
    g_platformRunning = true;
    *pPlatformLayerHandle = &g_platformToken;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_Clean(OpcUa_Handle* pPlatformLayerHandle) {
    // Runs before g_platformMutex is taken and before the flag is reset, so the upper layer stops
    // first. It does nothing if that layer is already stopped.
    OpcUa_ProxyStub_Clear();
    {
        std::lock_guard lock(g_platformMutex);
        g_platformRunning = false;
    }
    RestoreKnownEncodeableTypes();
    if (pPlatformLayerHandle != nullptr)
        *pPlatformLayerHandle = nullptr;
    return OpcUa_Good;
}

}  // extern "C"
