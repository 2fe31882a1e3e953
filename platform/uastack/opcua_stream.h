#pragma once
/* Byte streams the encoder writes to and the decoder reads from. The
 * transport supplies streams of its own (message chunks); the memory
 * streams here serve whole messages held in one buffer. */

#include "platform/uastack/opcua_platformdefs.h"
#include "platform/uastack/opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_OutputStream OpcUa_OutputStream;
typedef struct _OpcUa_InputStream OpcUa_InputStream;

struct _OpcUa_OutputStream {
    OpcUa_Handle Handle; /* the stream's own state */
    /* Appends nCount bytes. */
    OpcUa_StatusCode (*Write)(OpcUa_OutputStream* pStream, const OpcUa_Byte* pBuffer, OpcUa_UInt32 nCount);
    /* Bytes written so far. */
    OpcUa_StatusCode (*GetPosition)(OpcUa_OutputStream* pStream, OpcUa_UInt32* pPosition);
    OpcUa_Void (*Delete)(OpcUa_OutputStream** ppStream);
};

struct _OpcUa_InputStream {
    OpcUa_Handle Handle;
    /* Reads exactly nCount bytes; BadDecodingError (nothing consumed) when
     * fewer remain. */
    OpcUa_StatusCode (*Read)(OpcUa_InputStream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32 nCount);
    /* Bytes consumed so far. */
    OpcUa_StatusCode (*GetPosition)(OpcUa_InputStream* pStream, OpcUa_UInt32* pPosition);
    /* Bytes still to come, or BadNotSupported when the stream cannot tell. */
    OpcUa_StatusCode (*GetRemaining)(OpcUa_InputStream* pStream, OpcUa_UInt32* pRemaining);
    OpcUa_Void (*Delete)(OpcUa_InputStream** ppStream);
};

/* A growing buffer. nMaxSize bounds it (0: no bound beyond 2^31-1);
 * writing past it fails with BadEncodingLimitsExceeded. */
OpcUa_StatusCode OpcUa_MemoryStream_CreateWriteable(OpcUa_UInt32 nMaxSize, OpcUa_OutputStream** ppStream);
/* The bytes written so far; they stay owned by the stream. */
OpcUa_StatusCode OpcUa_MemoryStream_GetBuffer(OpcUa_OutputStream* pStream, const OpcUa_Byte** ppData,
                                              OpcUa_UInt32* pLength);
/* Empties the stream for reuse; its buffer keeps its capacity. */
OpcUa_StatusCode OpcUa_MemoryStream_Reset(OpcUa_OutputStream* pStream);
/* Reads a buffer the caller keeps alive for the stream's lifetime. */
OpcUa_StatusCode OpcUa_MemoryStream_CreateReadable(const OpcUa_Byte* pData, OpcUa_UInt32 nLength,
                                                   OpcUa_InputStream** ppStream);

OPCUA_END_EXTERN_C
