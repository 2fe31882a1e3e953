#pragma once
/* Start-up of the stack's serializer layer: its configuration, its type
 * table and namespace URIs. */

#include "platform/uastack/opcua_encodeabletype.h"

OPCUA_BEGIN_EXTERN_C

/* The stack's settings, in this order. Serializer limits of 0 or below mean
 * no limit. uTcpConnection_ConnectTimeout bounds a client channel's connect
 * (TCP connect, Hello/Acknowledge and OpenSecureChannel together) in ms,
 * below the network timeout the caller gives; 0 means 15000.
 * uTcpConnection_MaxConsecutiveTimeouts is how many calls in a row on one
 * client channel may time out before the channel counts as lost (a server
 * that neither answers nor closes); 0 means 3.
 * The endpoint's own bounds, so that hostile or broken clients cannot take
 * its resources: uTcpListener_MaxConnections is how many connections one
 * endpoint holds at once (more are refused with an Error message
 * BadTcpNotEnoughResources); 0 means 100. uTcpListener_MaxBufferedBytes is
 * how many bytes the received messages of all its connections may hold
 * together: the buffers of unfinished messages' chunks as allocated, and a
 * finished message twice (its body and what it decodes into) until its
 * service has it; the connection whose chunk would pass it is closed with
 * BadTcpNotEnoughResources; 0 means 134217728 (128 MiB).
 * uTcpListener_IdleTimeout closes an open secure channel over which nothing
 * arrived for that many ms; 0 means 600000 (10 minutes).
 * uTcpListener_SendTimeout is how long a client may take to take one
 * message the endpoint sends it (a response, an Acknowledge); a client that
 * does not read is closed with BadTimeout then; 0 means 60000. */
typedef struct _OpcUa_ProxyStubConfiguration {
    OpcUa_Boolean bProxyStub_Trace_Enabled;
    OpcUa_UInt32 uProxyStub_Trace_Level; /* OPCUA_TRACE_LEVEL_* bits */
    OpcUa_Int32 iSerializer_MaxAlloc;
    OpcUa_Int32 iSerializer_MaxStringLength;
    OpcUa_Int32 iSerializer_MaxByteStringLength;
    OpcUa_Int32 iSerializer_MaxArrayLength;
    OpcUa_Int32 iSerializer_MaxMessageSize;
    OpcUa_Int32 iSerializer_MaxRecursionDepth;
    OpcUa_Boolean bSecureListener_ThreadPool_Enabled;
    OpcUa_Int32 iSecureListener_ThreadPool_MinThreads;
    OpcUa_Int32 iSecureListener_ThreadPool_MaxThreads;
    OpcUa_Int32 iSecureListener_ThreadPool_MaxJobs;
    OpcUa_Boolean bSecureListener_ThreadPool_BlockOnAdd;
    OpcUa_UInt32 uSecureListener_ThreadPool_Timeout; /* ms; 0xFFFFFFFF: none */
    OpcUa_Boolean bTcpListener_ClientThreadsEnabled;
    OpcUa_Int32 iTcpListener_DefaultChunkSize;
    OpcUa_Int32 iTcpConnection_DefaultChunkSize;
    OpcUa_Int32 iTcpTransport_MaxMessageLength;
    OpcUa_Int32 iTcpTransport_MaxChunkCount; /* -1: no limit */
    OpcUa_Boolean bTcpStream_ExpectWriteToBlock;
    OpcUa_UInt32 uTcpConnection_ConnectTimeout;
    OpcUa_UInt32 uTcpConnection_MaxConsecutiveTimeouts;
    OpcUa_UInt32 uTcpListener_MaxConnections;
    OpcUa_UInt32 uTcpListener_MaxBufferedBytes;
    OpcUa_UInt32 uTcpListener_IdleTimeout;
    OpcUa_UInt32 uTcpListener_SendTimeout;
} OpcUa_ProxyStubConfiguration;

/* The defaults: trace on at level system, 16 MiB limits, 65536 array
 * elements, depth 100, no thread pool, 64 KiB chunks, no chunk limit, a
 * connect bound of 15 s, a channel lost at the third time-out in a row,
 * endpoints of at most 100 connections holding at most 128 MiB of unfinished
 * messages, idle channels closed after 10 minutes, clients that take no
 * response for a minute closed. */
OpcUa_Void OpcUa_ProxyStubConfiguration_InitializeDefaults(OpcUa_ProxyStubConfiguration* pConfig);

/* Starts the layer on an initialised platform (the handle of
 * OpcUa_P_Initialize): copies the configuration and fills the type table
 * from OpcUa_KnownEncodeableTypes. BadInvalidState when the platform is not
 * initialised or the layer runs already. */
OpcUa_StatusCode OpcUa_ProxyStub_Initialize(OpcUa_Handle hPlatformLayer, OpcUa_ProxyStubConfiguration* pConfig);
/* Takes new settings while running (encoders and decoders opened later see
 * them); BadInvalidState when not running. */
OpcUa_StatusCode OpcUa_ProxyStub_ReInitialize(OpcUa_ProxyStubConfiguration* pConfig);
/* Stops the layer: the type table and namespace URIs are dropped. */
OpcUa_Void OpcUa_ProxyStub_Clear(OpcUa_Void);
/* Adds a NULL-terminated list of records (owned by the caller, who keeps
 * them alive while the layer runs); later records win. */
OpcUa_StatusCode OpcUa_ProxyStub_AddTypes(OpcUa_EncodeableType** ppTypes);
/* Replaces the namespace URIs: entry i is namespace index i (copied). */
OpcUa_StatusCode OpcUa_ProxyStub_SetNamespaceUris(OpcUa_StringA* pNamespaceUris);
/* The running layer's table (NULL when not running) and settings. */
OpcUa_EncodeableTypeTable* OpcUa_ProxyStub_GetTypeTable(OpcUa_Void);
OpcUa_StatusCode OpcUa_ProxyStub_GetConfiguration(OpcUa_ProxyStubConfiguration* pConfig);

OPCUA_END_EXTERN_C
