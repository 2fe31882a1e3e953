// Trace lines of the shared text formats. The channel's copy of these
// sources (PEXOL_SERVICE_TEXTS_CHANNEL) writes none and so links no trace
// service; the service's and the browser's copies print through the
// service's print functions.
#pragma once

#ifdef PEXOL_SERVICE_TEXTS_CHANNEL
#define QV_TEXTS_TRACE_ERROR(...) ((void)0)
#define QV_TEXTS_TRACE_INFO(...) ((void)0)
#else
#include "framework/ServicePrint.h"
#define QV_TEXTS_TRACE_ERROR(...) TraceErrorPrintf(__VA_ARGS__)
#define QV_TEXTS_TRACE_INFO(...) TraceInfoPrintf(__VA_ARGS__)
#endif
