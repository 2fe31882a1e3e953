#pragma once
/* The server side: a listening endpoint that accepts UA TCP connections,
 * opens secure channels and hands every decoded request to the service
 * that registered its request type. */

#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_securitytypes.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Handle OpcUa_Endpoint;

/* Called on a connection's thread with each decoded request. The service
 * takes the request by setting *ppRequest to NULL (it then frees it);
 * otherwise the stack frees it on return. The service answers later, from
 * any thread, with OpcUa_Endpoint_EndSendResponse or
 * OpcUa_Endpoint_CancelSendResponse on hContext; a Bad result with the
 * context still unanswered makes the stack send a ServiceFault. */
typedef OpcUa_StatusCode (*OpcUa_ServiceType_PfnBeginInvoke)(OpcUa_Endpoint hEndpoint, OpcUa_Handle hContext,
                                                             OpcUa_Void** ppRequest,
                                                             OpcUa_EncodeableType* pRequestType);
typedef OpcUa_StatusCode (*OpcUa_ServiceType_PfnInvoke)(OpcUa_Endpoint hEndpoint, ...);

typedef struct _OpcUa_ServiceType {
    OpcUa_UInt32 RequestTypeId;
    OpcUa_EncodeableType* ResponseType;
    OpcUa_ServiceType_PfnBeginInvoke BeginInvoke;
    OpcUa_ServiceType_PfnInvoke Invoke; /* unused */
} OpcUa_ServiceType;

/* One accepted security policy. Modes are a bit set. */
#define OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE 0x0001
#define OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGN 0x0002
#define OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT 0x0004

typedef struct _OpcUa_Endpoint_SecurityPolicyConfiguration {
    OpcUa_String sSecurityPolicyUri;
    OpcUa_UInt16 uMessageSecurityModes;
    OpcUa_ByteString* pbsClientCertificate;
} OpcUa_Endpoint_SecurityPolicyConfiguration;

typedef enum _OpcUa_Endpoint_Event {
    OpcUa_Endpoint_Event_Invalid = 0,
    OpcUa_Endpoint_Event_SecureChannelOpened = 1,
    OpcUa_Endpoint_Event_SecureChannelClosed = 2,
    OpcUa_Endpoint_Event_SecureChannelRenewed = 3
} OpcUa_Endpoint_Event;

/* Secure channel events, on a connection's thread. For Opened, a Bad result
 * refuses the channel (the client gets that status). */
typedef OpcUa_StatusCode (*OpcUa_Endpoint_PfnEndpointCallback)(OpcUa_Endpoint hEndpoint, OpcUa_Void* pCallbackData,
                                                               OpcUa_Int32 eEvent, OpcUa_StatusCode uStatus,
                                                               OpcUa_UInt32 uSecureChannelId,
                                                               OpcUa_ByteString* pbsClientCertificate,
                                                               OpcUa_String* pSecurityPolicy,
                                                               OpcUa_UInt16 uSecurityMode);

/* ppServices: NULL-terminated, kept by the caller while the endpoint lives. */
OpcUa_StatusCode OpcUa_Endpoint_Create(OpcUa_Endpoint* phEndpoint, OpcUa_Int32 eSerializerType,
                                       OpcUa_ServiceType** ppServices);

/* Listens on the URL's port (0: one the system chooses, see
 * OpcUa_Endpoint_GetListenPort): on every interface when bListenOnAllInterfaces,
 * else on the URL's host only. BadCommunicationError when the port cannot be
 * bound (most often: in use). The certificate, key, PKI configuration and
 * policies are copied.
 * Each connection has a thread of its own, freed with its descriptor and
 * buffers as soon as the connection ends. The bounds of the proxy/stub
 * configuration in force at Open hold: beyond uTcpListener_MaxConnections a
 * new client gets an Error message BadTcpNotEnoughResources, as it does when
 * no thread can be started for it; a chunk that would take the received
 * messages of all connections past uTcpListener_MaxBufferedBytes closes its
 * connection with that Error (the memory of a large message goes back to
 * the system once it is handled); an open channel silent for
 * uTcpListener_IdleTimeout is closed with BadTimeout, as is a client that
 * does not take a message sent to it within uTcpListener_SendTimeout (the
 * sender returns BadTimeout then). Out of descriptors,
 * threads or memory, the endpoint waits (a little longer each time, up to
 * 1 s) and accepts again. */
OpcUa_StatusCode OpcUa_Endpoint_Open(OpcUa_Endpoint hEndpoint, const OpcUa_CharA* sUrl,
                                     OpcUa_Boolean bListenOnAllInterfaces,
                                     OpcUa_Endpoint_PfnEndpointCallback pfEndpointCallback, OpcUa_Void* pvCallbackData,
                                     const OpcUa_ByteString* pServerCertificate, const OpcUa_Key* pServerPrivateKey,
                                     OpcUa_Void* pPkiConfig, OpcUa_UInt32 nNoOfSecurityPolicies,
                                     const OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicies);

/* Stops listening and closes every connection; pending requests can no
 * longer be answered. The endpoint can be opened again. */
OpcUa_StatusCode OpcUa_Endpoint_Close(OpcUa_Endpoint hEndpoint);
OpcUa_StatusCode OpcUa_Endpoint_Delete(OpcUa_Endpoint* phEndpoint);

/* Answers the request of *phContext and frees the context (*phContext
 * becomes NULL). A Bad uStatus sends a ServiceFault with it instead of the
 * response. BadInvalidArgument for an unknown context; BadSecureChannelClosed
 * when its connection is gone (the context is freed then too). */
OpcUa_StatusCode OpcUa_Endpoint_EndSendResponse(OpcUa_Endpoint hEndpoint, OpcUa_Handle* phContext,
                                                OpcUa_StatusCode uStatus, OpcUa_Void* pResponse,
                                                OpcUa_EncodeableType* pResponseType);
/* Answers with a ServiceFault carrying uStatus (and the reason in its
 * string table) and frees the context. */
OpcUa_StatusCode OpcUa_Endpoint_CancelSendResponse(OpcUa_Endpoint hEndpoint, OpcUa_StatusCode uStatus,
                                                   OpcUa_String* psReason, OpcUa_Handle* phContext);

OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelId(OpcUa_Endpoint hEndpoint, OpcUa_Handle hContext,
                                                          OpcUa_UInt32* puSecureChannelId);
/* The policy of the request's channel; its URI and certificate belong to
 * the context and stay valid until it is answered. */
OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(
    OpcUa_Endpoint hEndpoint, OpcUa_Handle hContext, OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicy);
/* The port the open endpoint listens on: the one the system chose when the
 * URL gave port 0. BadInvalidState when the endpoint is not open. */
OpcUa_StatusCode OpcUa_Endpoint_GetListenPort(OpcUa_Endpoint hEndpoint, OpcUa_UInt16* puPort);
/* The callback data given to Open. */
OpcUa_StatusCode OpcUa_Endpoint_GetCallbackData(OpcUa_Endpoint hEndpoint, OpcUa_Void** ppvCallbackData);

OPCUA_END_EXTERN_C
