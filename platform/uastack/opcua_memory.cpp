/*
 * Maps the stack's heap calls onto malloc, realloc and free, and adds a bounds-checked copy.
 */
#include "platform/uastack/opcua_memory.h"

#include <cstdlib>
#include <cstring>

extern "C" {

OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 nSize) {
    // malloc(0) may return NULL, which callers read as exhaustion.
    return std::malloc(nSize == 0 ? 1 : nSize);
}

OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize) {
    // realloc to 0 bytes may free the block and return NULL, which callers would read as failure.
    return std::realloc(pBuffer, nSize == 0 ? 1 : nSize);
}

OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* pBuffer) { std::free(pBuffer); }

OpcUa_StatusCode OpcUa_Memory_MemCpy(OpcUa_Void* pDest, OpcUa_UInt32 nDestSize, const OpcUa_Void* pSource,
                                     OpcUa_UInt32 nCount) {
    // Comes first, so empty data with NULL pointers succeeds.
    if (nCount == 0)
        return OpcUa_Good;
    if (pDest == nullptr || pSource == nullptr)
        return OpcUa_BadInvalidArgument;
    if (nCount > nDestSize)
        return OpcUa_BadOutOfRange;
    std::memmove(pDest, pSource, nCount);
    return OpcUa_Good;
}

}  // extern "C"
