/*
 * Holds the process-wide state of the proxy/stub layer: a running flag, a copy of the
 * configuration and the type table, guarded by one mutex. OpcUa_ProxyStub_Initialize needs the
 * platform layer running and sets up all three; OpcUa_ProxyStub_Clear ends their use. While the
 * layer is stopped, calls that need it return BadInvalidState, or null for the table. Message
 * contexts copy their limits from the configuration, so a later change does not reach a context
 * already filled.
 */
#include "platform/uastack/opcua_proxystub.h"

#include <mutex>

#include "platform/uastack/internal/StackState.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack {
namespace {

std::mutex g_proxyStubMutex;
bool g_running = false;
OpcUa_ProxyStubConfiguration g_config;
OpcUa_EncodeableTypeTable* g_table = nullptr;

// Zero and negative settings both become 0, which a message context takes as no limit: -1 gives 0,
// 65536 stays 65536.
OpcUa_UInt32 Limit(OpcUa_Int32 value) { return value > 0 ? static_cast<OpcUa_UInt32>(value) : 0u; }

void ApplyTraceSettings(const OpcUa_ProxyStubConfiguration& config) {
    OpcUa_Trace_ChangeTraceLevel(config.bProxyStub_Trace_Enabled ? config.uProxyStub_Trace_Level : 0u);
}

}  // namespace
}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" {

// The record is value-initialised first, so a member not assigned below is zero.
OpcUa_Void OpcUa_ProxyStubConfiguration_InitializeDefaults(OpcUa_ProxyStubConfiguration* pConfig) {
    if (pConfig == nullptr)
        return;
    *pConfig = OpcUa_ProxyStubConfiguration{};
    pConfig->bProxyStub_Trace_Enabled = OpcUa_True;
    pConfig->uProxyStub_Trace_Level = OPCUA_TRACE_LEVEL_SYSTEM;
    pConfig->iSerializer_MaxAlloc = 16777216;
    pConfig->iSerializer_MaxStringLength = 16777216;
    pConfig->iSerializer_MaxByteStringLength = 16777216;
    pConfig->iSerializer_MaxArrayLength = 65536;
    pConfig->iSerializer_MaxMessageSize = 16777216;
    pConfig->iSerializer_MaxRecursionDepth = 100;
    pConfig->bSecureListener_ThreadPool_Enabled = OpcUa_False;
    pConfig->iSecureListener_ThreadPool_MinThreads = 5;
    pConfig->iSecureListener_ThreadPool_MaxThreads = 5;
    pConfig->iSecureListener_ThreadPool_MaxJobs = 20;
    pConfig->bSecureListener_ThreadPool_BlockOnAdd = OpcUa_True;
    pConfig->uSecureListener_ThreadPool_Timeout = 0xFFFFFFFFu;
    pConfig->bTcpListener_ClientThreadsEnabled = OpcUa_False;
    pConfig->iTcpListener_DefaultChunkSize = 65536;
    pConfig->iTcpConnection_DefaultChunkSize = 65536;
    pConfig->iTcpTransport_MaxMessageLength = 16777216;
    pConfig->iTcpTransport_MaxChunkCount = -1;
    pConfig->bTcpStream_ExpectWriteToBlock = OpcUa_True;
    pConfig->uTcpConnection_ConnectTimeout = 15000;
    pConfig->uTcpConnection_MaxConsecutiveTimeouts = 3;
    pConfig->uTcpListener_MaxConnections = 100;
    pConfig->uTcpListener_MaxBufferedBytes = 134217728;
    pConfig->uTcpListener_IdleTimeout = 600000;
    pConfig->uTcpListener_SendTimeout = 60000;
}

OpcUa_StatusCode OpcUa_ProxyStub_Initialize(OpcUa_Handle hPlatformLayer, OpcUa_ProxyStubConfiguration* pConfig) {
    if (hPlatformLayer == nullptr || pConfig == nullptr)
        return OpcUa_BadInvalidArgument;
    // Asked before g_proxyStubMutex is taken, so the platform's mutex and this one are not held
    // together here.
    if (!PlatformRunning())
        return OpcUa_BadInvalidState;
    std::lock_guard lock(g_proxyStubMutex);
    if (g_running)
        return OpcUa_BadInvalidState;
    // Filled through a local pointer and published only when complete; a failure leaves g_running
    // false, and the call can be repeated.
    OpcUa_EncodeableTypeTable* table = nullptr;
    OpcUa_StatusCode status = OpcUa_EncodeableTypeTable_Create(&table);
    if (OpcUa_IsBad(status))
        return status;
    // The list is read here only: callers may have pointed its entries at
    // records of their own before this call.
    status = OpcUa_EncodeableTypeTable_AddTypes(table, OpcUa_KnownEncodeableTypes);
    if (OpcUa_IsBad(status)) {
        OpcUa_EncodeableTypeTable_Delete(&table);
        return status;
    }
    g_table = table;
    g_config = *pConfig;
    g_running = true;
    // Has to precede the trace below, which would otherwise be judged by the previous level.
    ApplyTraceSettings(g_config);
    OpcUa_Trace(OPCUA_TRACE_LEVEL_SYSTEM,
                "OpcUa_ProxyStub_Initialize: serializer limits string %d, byte string %d, "
                "array %d, message %d, depth %d",
                g_config.iSerializer_MaxStringLength, g_config.iSerializer_MaxByteStringLength,
                g_config.iSerializer_MaxArrayLength, g_config.iSerializer_MaxMessageSize,
                g_config.iSerializer_MaxRecursionDepth);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_ProxyStub_ReInitialize(OpcUa_ProxyStubConfiguration* pConfig) {
    if (pConfig == nullptr)
        return OpcUa_BadInvalidArgument;
    std::lock_guard lock(g_proxyStubMutex);
    if (!g_running)
        return OpcUa_BadInvalidState;
    // Replaces the whole record rather than merging, so callers need to pass a full one, for
    // example from OpcUa_ProxyStub_GetConfiguration. The type table and the types added to it
    // stay.
    g_config = *pConfig;
    ApplyTraceSettings(g_config);
    return OpcUa_Good;
}

OpcUa_Void OpcUa_ProxyStub_Clear(OpcUa_Void) {
    std::lock_guard lock(g_proxyStubMutex);
    if (!g_running)
        return;
    // Traced while the configured level still applies; the last step sets it to 0.
    OpcUa_Trace(OPCUA_TRACE_LEVEL_SYSTEM, "OpcUa_ProxyStub_Clear");
    OpcUa_EncodeableTypeTable_Delete(&g_table);
    g_running = false;
    OpcUa_Trace_ChangeTraceLevel(0);
}

OpcUa_StatusCode OpcUa_ProxyStub_AddTypes(OpcUa_EncodeableType** ppTypes) {
    if (ppTypes == nullptr)
        return OpcUa_BadInvalidArgument;
    std::lock_guard lock(g_proxyStubMutex);
    if (!g_running)
        return OpcUa_BadInvalidState;
    // Types added here last only as long as the table: after OpcUa_ProxyStub_Clear and a new start
    // they have to be added again.
    return OpcUa_EncodeableTypeTable_AddTypes(g_table, ppTypes);
}

OpcUa_StatusCode OpcUa_ProxyStub_SetNamespaceUris(OpcUa_StringA* pNamespaceUris) {
    std::lock_guard lock(g_proxyStubMutex);
    if (!g_running)
        return OpcUa_BadInvalidState;
    return OpcUa_EncodeableTypeTable_SetNamespaceUris(g_table, pNamespaceUris);
}

// The lock covers reading the pointer, not the use of the table afterwards. The table still
// belongs to this layer and is deleted by OpcUa_ProxyStub_Clear, so callers must be done with it
// by then.
OpcUa_EncodeableTypeTable* OpcUa_ProxyStub_GetTypeTable(OpcUa_Void) {
    std::lock_guard lock(g_proxyStubMutex);
    return g_running ? g_table : nullptr;
}

// Copies under the lock, so the result cannot mix settings from before and after a concurrent
// OpcUa_ProxyStub_ReInitialize.
OpcUa_StatusCode OpcUa_ProxyStub_GetConfiguration(OpcUa_ProxyStubConfiguration* pConfig) {
    if (pConfig == nullptr)
        return OpcUa_BadInvalidArgument;
    std::lock_guard lock(g_proxyStubMutex);
    if (!g_running)
        return OpcUa_BadInvalidState;
    *pConfig = g_config;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_MessageContext_Initialize(OpcUa_MessageContext* pContext) {
    if (pContext == nullptr)
        return;
    OpcUa_ProxyStubConfiguration config;
    // The pointer passed is valid, so a bad status can only mean that the layer is not running.
    if (OpcUa_IsBad(OpcUa_ProxyStub_GetConfiguration(&config)))
        OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    pContext->KnownTypes = nullptr;
    pContext->MaxAlloc = Limit(config.iSerializer_MaxAlloc);
    pContext->MaxStringLength = Limit(config.iSerializer_MaxStringLength);
    pContext->MaxByteStringLength = Limit(config.iSerializer_MaxByteStringLength);
    pContext->MaxArrayLength = Limit(config.iSerializer_MaxArrayLength);
    pContext->MaxMessageLength = Limit(config.iSerializer_MaxMessageSize);
    pContext->MaxRecursionDepth = Limit(config.iSerializer_MaxRecursionDepth);
}

// Leaves every limit at 0, meaning none, so a cleared context needs
// OpcUa_MessageContext_Initialize before it limits anything again. The type table is only
// forgotten, not deleted.
OpcUa_Void OpcUa_MessageContext_Clear(OpcUa_MessageContext* pContext) {
    if (pContext != nullptr)
        *pContext = OpcUa_MessageContext{};
}

}  // extern "C"
