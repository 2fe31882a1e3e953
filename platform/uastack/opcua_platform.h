#pragma once
/* The platform layer: the first thing started and the last one stopped. */

#include "platform/uastack/opcua_platformdefs.h"
#include "platform/uastack/opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

/* Receives every trace line of the stack, from any thread. */
typedef OpcUa_Void (*OpcUa_P_TraceHook)(const OpcUa_CharA* sLine);
extern OpcUa_P_TraceHook g_OpcUa_P_TraceHook;

/* Starts the platform layer and gives a non-null handle for it;
 * BadInvalidState when it runs already. */
OpcUa_StatusCode OpcUa_P_Initialize(OpcUa_Handle* pPlatformLayerHandle);
/* Stops it (the proxy/stub layer too, if still running), puts the stack's own
 * records back into OpcUa_KnownEncodeableTypes and sets the handle to NULL,
 * so that the stack can be started again in the same process. */
OpcUa_StatusCode OpcUa_P_Clean(OpcUa_Handle* pPlatformLayerHandle);

OPCUA_END_EXTERN_C
