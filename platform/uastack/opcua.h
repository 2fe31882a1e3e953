#pragma once
/* The whole C interface of our OPC UA stack. */

#include "platform/uastack/opcua_platformdefs.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/uastack/opcua_types.h"
#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "platform/uastack/opcua_stream.h"
#include "platform/uastack/opcua_encoder.h"
#include "platform/uastack/opcua_decoder.h"
#include "platform/uastack/opcua_stacktypes.h"
#include "platform/uastack/opcua_proxystub.h"
#include "platform/uastack/opcua_platform.h"
#include "platform/uastack/opcua_trace.h"
