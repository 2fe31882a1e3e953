#pragma once
/* What an encoder or decoder needs beyond its stream: the type table for
 * extension objects and messages, and the serializer limits. */

#include "platform/uastack/opcua_encodeabletype.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_MessageContext {
    /* Records and namespace URIs; NULL: the proxy/stub's table. */
    OpcUa_EncodeableTypeTable* KnownTypes;
    /* Limits; 0 means none. Exceeding one gives BadEncodingLimitsExceeded. */
    OpcUa_UInt32 MaxAlloc;            /* one allocation while decoding */
    OpcUa_UInt32 MaxStringLength;     /* bytes of one string */
    OpcUa_UInt32 MaxByteStringLength; /* bytes of one byte string or XML element */
    OpcUa_UInt32 MaxArrayLength;      /* elements of one array */
    OpcUa_UInt32 MaxMessageLength;    /* bytes written or read by one encoder/decoder */
    OpcUa_UInt32 MaxRecursionDepth;   /* nesting of diagnostic infos, variants, bodies */
} OpcUa_MessageContext;

/* Fills the limits from the proxy/stub configuration in force (the standard
 * defaults while the proxy/stub is not initialised) and sets KnownTypes to
 * NULL. */
OpcUa_Void OpcUa_MessageContext_Initialize(OpcUa_MessageContext* pContext);
OpcUa_Void OpcUa_MessageContext_Clear(OpcUa_MessageContext* pContext);

OPCUA_END_EXTERN_C
