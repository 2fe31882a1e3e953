#pragma once
/* Standard OPC UA status codes used by the stack and its callers. Only the
 * top bit decides failure: Good (0x0...) and Uncertain (0x4...) both pass. */

#include "platform/uastack/opcua_platformdefs.h"

#define OpcUa_IsBad(x) ((((OpcUa_StatusCode)(x)) & 0x80000000u) != 0)
#define OpcUa_IsNotBad(x) (!OpcUa_IsBad(x))
#define OpcUa_IsGood(x) ((((OpcUa_StatusCode)(x)) & 0xC0000000u) == 0)
#define OpcUa_IsUncertain(x) ((((OpcUa_StatusCode)(x)) & 0xC0000000u) == 0x40000000u)

#define OpcUa_Good 0x00000000u
#define OpcUa_Uncertain 0x40000000u
#define OpcUa_Bad 0x80000000u

#include "platform/uastack/generated/opcua_statuscode_list.h"
