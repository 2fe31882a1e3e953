#pragma once
/* The client side of a secure channel: connect to a server endpoint over UA
 * TCP, open the secure channel, invoke services on it. Calls from many
 * threads may be in flight on one channel at once. */

#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_securitytypes.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Handle OpcUa_Channel;

typedef enum _OpcUa_Channel_SerializerType {
    OpcUa_Channel_SerializerType_Invalid = 0,
    OpcUa_Channel_SerializerType_Binary = 1,
    OpcUa_Channel_SerializerType_Xml = 2
} OpcUa_Channel_SerializerType;

typedef enum _OpcUa_Channel_Event {
    OpcUa_Channel_Event_Invalid = 0,
    OpcUa_Channel_Event_Connected = 1,
    OpcUa_Channel_Event_Disconnected = 2
} OpcUa_Channel_Event;

/* Called on the stack's own threads, never under a lock of the stack and
 * never on the caller's thread: Connected once the channel is open,
 * Disconnected (with the cause) whenever an open channel is lost. */
typedef OpcUa_StatusCode (*OpcUa_Channel_PfnConnectionStateChanged)(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                                    OpcUa_Int32 eEvent, OpcUa_StatusCode uStatus);

/* A new, unconnected channel; only the binary serializer exists
 * (BadNotSupported otherwise). */
OpcUa_StatusCode OpcUa_Channel_Create(OpcUa_Channel* phChannel, OpcUa_Int32 eSerializerType);

/* Connects synchronously: UA TCP Hello/Acknowledge and OpenSecureChannel.
 * Good means the channel is open. An empty or null policy URI means None.
 * The certificates, key and PKI configuration are borrowed for the life of
 * the connection. nNetworkTimeout (ms) bounds the connect and is the wait
 * of calls whose timeout hint is 0. A channel that is connected already
 * gives BadInvalidState. The token is renewed when three quarters of the
 * lifetime the server granted are gone; the client takes a granted
 * lifetime under 1 s as 1 s and renews at most once a second. */
OpcUa_StatusCode OpcUa_Channel_Connect(OpcUa_Channel hChannel, const OpcUa_CharA* sUrl,
                                       OpcUa_Channel_PfnConnectionStateChanged pfCallback, OpcUa_Void* pCallbackData,
                                       const OpcUa_ByteString* pClientCertificate, const OpcUa_Key* pClientPrivateKey,
                                       const OpcUa_ByteString* pServerCertificate, OpcUa_Void* pPkiConfig,
                                       const OpcUa_String* pSecurityPolicyUri, OpcUa_Int32 nRequestedLifetime,
                                       OpcUa_Int32 eMessageSecurityMode, OpcUa_UInt32 nNetworkTimeout);

/* Closes the secure channel and the connection; calls still waiting get
 * BadServerNotConnected. No Disconnected event follows. The channel can
 * connect again. */
OpcUa_StatusCode OpcUa_Channel_Disconnect(OpcUa_Channel hChannel);

/* Disconnects and frees the channel; *phChannel becomes NULL. Calls still in
 * flight end with BadServerNotConnected. */
OpcUa_StatusCode OpcUa_Channel_Delete(OpcUa_Channel* phChannel);

/* Sends a request and waits for its response. nTimeoutHint (ms) bounds the
 * wait; 0 waits for the network timeout given on Connect. On Good the
 * caller owns *ppResponse, an object of *ppResponseType (a ServiceFault is
 * a Good answer too). BadTimeout when no answer came in time: the channel
 * stays open, unless calls in a row timed out as often as the stack's
 * settings allow with nothing from the server between them; then it closes
 * and the Disconnected event follows with BadTimeout. BadServerNotConnected when the channel is not open or is
 * lost while waiting. */
OpcUa_StatusCode OpcUa_Channel_InvokeService2(OpcUa_Channel hChannel, const OpcUa_CharA* sRequestTypeName,
                                              OpcUa_Void* pRequest, OpcUa_UInt32 nTimeoutHint,
                                              OpcUa_EncodeableType* pRequestType, OpcUa_Void** ppResponse,
                                              OpcUa_EncodeableType** ppResponseType);

/* As InvokeService2, for a service whose requests the server queues and
 * answers oldest first (Publish). The answers of a connection come in the
 * order the server sent them: once a call made through this function has
 * its answer, and that answer is not a ServiceFault nor a response whose
 * header carries a Bad ServiceResult (a server refuses a request it cannot
 * queue at once and keeps the older ones), every call
 * made through it earlier on the connection, sent before it and still
 * waiting, has lost its own answer. Such a call ends then with
 * BadRequestCancelledByClient, not at its time-out; it counts toward no
 * time-out of the connection. Nor does the time-out of such a call while
 * one made through it earlier on the connection still waits: its answer
 * could only come after that one's. */
OpcUa_StatusCode OpcUa_Channel_InvokeQueuedService(OpcUa_Channel hChannel, const OpcUa_CharA* sRequestTypeName,
                                                   OpcUa_Void* pRequest, OpcUa_UInt32 nTimeoutHint,
                                                   OpcUa_EncodeableType* pRequestType, OpcUa_Void** ppResponse,
                                                   OpcUa_EncodeableType** ppResponseType);

OPCUA_END_EXTERN_C
