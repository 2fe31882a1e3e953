#pragma once
/* The stack's trace: lines go, as UTF-8 text, to the hook in
 * g_OpcUa_P_TraceHook (opcua_platform.h) when tracing is on and the line's
 * level is at or above the configured one. */

#include "platform/uastack/opcua_platformdefs.h"
#include "platform/uastack/opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_TRACE_LEVEL_CONTENT 0x01u
#define OPCUA_TRACE_LEVEL_DEBUG 0x02u
#define OPCUA_TRACE_LEVEL_INFO 0x04u
#define OPCUA_TRACE_LEVEL_SYSTEM 0x08u
#define OPCUA_TRACE_LEVEL_WARNING 0x10u
#define OPCUA_TRACE_LEVEL_ERROR 0x20u

/* Sets the level: the lowest bit set in it is the least severe level that
 * is traced; 0 switches the trace off. */
OpcUa_StatusCode OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32 uTraceLevel);
OpcUa_Boolean OpcUa_Trace_IsEnabled(OpcUa_UInt32 uLevel);
/* printf-style; one call is one line (a line end is added when missing). */
OpcUa_Void OpcUa_Trace(OpcUa_UInt32 uLevel, const OpcUa_CharA* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

OPCUA_END_EXTERN_C
