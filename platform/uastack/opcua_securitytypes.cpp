#include "platform/uastack/opcua_securitytypes.h"

#include <string.h>

extern "C" {

OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* pKey) {
    if (pKey == nullptr)
        return;
    pKey->Type = OpcUa_Crypto_KeyType_Invalid;
    OpcUa_ByteString_Initialize(&pKey->Key);
}

OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* pKey) {
    if (pKey == nullptr)
        return;
    // Key bytes are secrets: nothing of them stays behind in freed memory.
    if (pKey->Key.Data != nullptr && pKey->Key.Length > 0)
        explicit_bzero(pKey->Key.Data, static_cast<size_t>(pKey->Key.Length));
    OpcUa_ByteString_Clear(&pKey->Key);
    pKey->Type = OpcUa_Crypto_KeyType_Invalid;
}

}  // extern "C"
