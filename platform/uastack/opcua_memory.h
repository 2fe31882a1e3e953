#pragma once
/* The stack's heap. It is the process heap (malloc/free): blocks change
 * owner between the stack and its callers without copying, so a block from
 * OpcUa_Memory_Alloc may be released with free() and a malloc() block handed
 * to the stack (OpcUa_String_AttachWithOwnership) is released by it. */

#include "platform/uastack/opcua_platformdefs.h"
#include "platform/uastack/opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

/* A new block of at least one byte; NULL when the heap is exhausted. */
OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 nSize);
/* Grows or shrinks a block (NULL allocates); NULL on failure, the old block
 * then stays valid. */
OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize);
/* Releases a block; NULL is allowed. */
OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* pBuffer);
/* Copies nCount bytes into a buffer of nDestSize bytes; BadOutOfRange when
 * they do not fit (nothing is copied then), BadInvalidArgument for NULL. */
OpcUa_StatusCode OpcUa_Memory_MemCpy(OpcUa_Void* pDest, OpcUa_UInt32 nDestSize, const OpcUa_Void* pSource,
                                     OpcUa_UInt32 nCount);

OPCUA_END_EXTERN_C
