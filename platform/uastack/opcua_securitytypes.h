#pragma once
/* Values the secure channel calls share: keys, the security policy URIs
 * and the transport profile. */

#include "platform/uastack/opcua_types.h"

OPCUA_BEGIN_EXTERN_C

#define OpcUa_SecurityPolicy_None "http://opcfoundation.org/UA/SecurityPolicy#None"
#define OpcUa_SecurityPolicy_Basic128Rsa15 "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15"
#define OpcUa_SecurityPolicy_Basic256 "http://opcfoundation.org/UA/SecurityPolicy#Basic256"
#define OpcUa_SecurityPolicy_Basic256Sha256 "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"
#define OpcUa_TransportProfile_UaTcp "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary"

/* A key: its kind and its bytes. Kinds below 20 hold their bytes in Key. */
typedef struct _OpcUa_Key {
    OpcUa_UInt32 Type;
    OpcUa_ByteString Key;
} OpcUa_Key;

#define OpcUa_Crypto_KeyType_Invalid 0
#define OpcUa_Crypto_KeyType_Random 1
#define OpcUa_Crypto_KeyType_Rsa_Private 2
#define OpcUa_Crypto_KeyType_Rsa_Public 3

OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* pKey);
OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* pKey);

OPCUA_END_EXTERN_C
