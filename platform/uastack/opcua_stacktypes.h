/*
 * Declares plain C structures that are filled by a caller or a decoder and own whatever their
 * strings, byte strings, ids and arrays hold. An object goes through Initialize, then use, then
 * Clear; decoding relies on that first step as well. The type records tie these structures to the
 * generic encoder and decoder, which handle them through void pointers.
 */
#pragma once
/* The structures the stack encodes itself: request and response headers,
 * ServiceFault, the secure-channel messages and their security token, and
 * signature data. Each has Initialize/Clear and a type record; the records
 * are the entries of OpcUa_KnownEncodeableTypes. */

#include "platform/uastack/opcua_types.h"
#include "platform/uastack/opcua_encodeabletype.h"

OPCUA_BEGIN_EXTERN_C

typedef enum _OpcUa_SecurityTokenRequestType {
    /* The numbers of both enums are the values sent on the wire and are repeated in the value
       tables that the EnumeratedType objects point to, so the two places must change together. */
    OpcUa_SecurityTokenRequestType_Issue = 0,
    OpcUa_SecurityTokenRequestType_Renew = 1
} OpcUa_SecurityTokenRequestType;

typedef enum _OpcUa_MessageSecurityMode {
    /* What Initialize leaves in a request, so a mode that was not set stays distinct from a chosen
       None. */
    OpcUa_MessageSecurityMode_Invalid = 0,
    OpcUa_MessageSecurityMode_None = 1,
    OpcUa_MessageSecurityMode_Sign = 2,
    OpcUa_MessageSecurityMode_SignAndEncrypt = 3
} OpcUa_MessageSecurityMode;

extern OpcUa_EnumeratedType OpcUa_SecurityTokenRequestType_EnumeratedType;
extern OpcUa_EnumeratedType OpcUa_MessageSecurityMode_EnumeratedType;

typedef struct _OpcUa_RequestHeader {
    OpcUa_NodeId AuthenticationToken;
    OpcUa_DateTime Timestamp;
    /* Chosen by the client and returned in the response header, which lets it match the two. */
    OpcUa_UInt32 RequestHandle;
    OpcUa_UInt32 ReturnDiagnostics;
    OpcUa_String AuditEntryId;
    /* In ms; 0 states no timeout. */
    OpcUa_UInt32 TimeoutHint;
    OpcUa_ExtensionObject AdditionalHeader;
} OpcUa_RequestHeader;

typedef struct _OpcUa_ResponseHeader {
    OpcUa_DateTime Timestamp;
    OpcUa_UInt32 RequestHandle;
    OpcUa_StatusCode ServiceResult;
    OpcUa_DiagnosticInfo ServiceDiagnostics;
    OpcUa_Int32 NoOfStringTable; /* -1: the null array */
    /* Owned by the header: Clear releases NoOfStringTable strings and the array, so pointer and
       count must be set together. */
    OpcUa_String* StringTable;
    OpcUa_ExtensionObject AdditionalHeader;
} OpcUa_ResponseHeader;

typedef struct _OpcUa_ServiceFault {
    OpcUa_ResponseHeader ResponseHeader;
} OpcUa_ServiceFault;

typedef struct _OpcUa_ChannelSecurityToken {
    OpcUa_UInt32 ChannelId;
    OpcUa_UInt32 TokenId;
    OpcUa_DateTime CreatedAt;
    /* In ms, as granted by the server; it may differ from the RequestedLifetime of the request. */
    OpcUa_UInt32 RevisedLifetime;
} OpcUa_ChannelSecurityToken;

typedef struct _OpcUa_OpenSecureChannelRequest {
    OpcUa_RequestHeader RequestHeader;
    OpcUa_UInt32 ClientProtocolVersion;
    /* Held as a 32-bit integer and not as the enum, because the field visitors take an OpcUa_Int32
       reference and a received number need not be one of the named ones. */
    OpcUa_Int32 RequestType;  /* OpcUa_SecurityTokenRequestType */
    OpcUa_Int32 SecurityMode; /* OpcUa_MessageSecurityMode */
    OpcUa_ByteString ClientNonce;
    OpcUa_UInt32 RequestedLifetime;
} OpcUa_OpenSecureChannelRequest;

typedef struct _OpcUa_OpenSecureChannelResponse {
    OpcUa_ResponseHeader ResponseHeader;
    OpcUa_UInt32 ServerProtocolVersion;
    OpcUa_ChannelSecurityToken SecurityToken;
    OpcUa_ByteString ServerNonce;
} OpcUa_OpenSecureChannelResponse;

typedef struct _OpcUa_CloseSecureChannelRequest {
    OpcUa_RequestHeader RequestHeader;
} OpcUa_CloseSecureChannelRequest;

typedef struct _OpcUa_CloseSecureChannelResponse {
    OpcUa_ResponseHeader ResponseHeader;
} OpcUa_CloseSecureChannelResponse;

typedef struct _OpcUa_SignatureData {
    OpcUa_String Algorithm;
    OpcUa_ByteString Signature;
} OpcUa_SignatureData;

/* Declares what the matching macro in the source file defines. A new type needs a line here, a
   line and a Fields overload there, and an entry in both lists of known types. */
#define OPCUA_DECLARE_STACK_TYPE(xName)                           \
    OpcUa_Void OpcUa_##xName##_Initialize(OpcUa_##xName* pValue); \
    OpcUa_Void OpcUa_##xName##_Clear(OpcUa_##xName* pValue);      \
    extern OpcUa_EncodeableTypeRecord OpcUa_##xName##_EncodeableType;

OPCUA_DECLARE_STACK_TYPE(RequestHeader)
OPCUA_DECLARE_STACK_TYPE(ResponseHeader)
OPCUA_DECLARE_STACK_TYPE(ServiceFault)
OPCUA_DECLARE_STACK_TYPE(ChannelSecurityToken)
OPCUA_DECLARE_STACK_TYPE(OpenSecureChannelRequest)
OPCUA_DECLARE_STACK_TYPE(OpenSecureChannelResponse)
OPCUA_DECLARE_STACK_TYPE(CloseSecureChannelRequest)
OPCUA_DECLARE_STACK_TYPE(CloseSecureChannelResponse)
OPCUA_DECLARE_STACK_TYPE(SignatureData)

#undef OPCUA_DECLARE_STACK_TYPE

OPCUA_END_EXTERN_C
