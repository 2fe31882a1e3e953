#pragma once
/* Standard OPC UA status codes used by the stack and its callers. Only the
 * top bit decides failure: Good (0x0...) and Uncertain (0x4...) both pass. */

#include "platform/uastack/opcua_platformdefs.h"

#define OpcUa_IsBad(x) ((((OpcUa_StatusCode)(x)) & 0x80000000u) != 0)
#define OpcUa_IsNotBad(x) (!OpcUa_IsBad(x))
#define OpcUa_IsGood(x) ((((OpcUa_StatusCode)(x)) & 0xC0000000u) == 0)
#define OpcUa_IsUncertain(x) ((((OpcUa_StatusCode)(x)) & 0xC0000000u) == 0x40000000u)

#define OpcUa_Good 0x00000000u
#define OpcUa_Uncertain 0x40000000u
#define OpcUa_Bad 0x80000000u

#define OpcUa_BadUnexpectedError 0x80010000u
#define OpcUa_BadInternalError 0x80020000u
#define OpcUa_BadOutOfMemory 0x80030000u
#define OpcUa_BadResourceUnavailable 0x80040000u
#define OpcUa_BadCommunicationError 0x80050000u
#define OpcUa_BadEncodingError 0x80060000u
#define OpcUa_BadDecodingError 0x80070000u
#define OpcUa_BadEncodingLimitsExceeded 0x80080000u
#define OpcUa_BadUnknownResponse 0x80090000u
#define OpcUa_BadTimeout 0x800A0000u
#define OpcUa_BadServiceUnsupported 0x800B0000u
#define OpcUa_BadShutdown 0x800C0000u
#define OpcUa_BadServerNotConnected 0x800D0000u
#define OpcUa_BadServerHalted 0x800E0000u
#define OpcUa_BadNothingToDo 0x800F0000u
#define OpcUa_BadTooManyOperations 0x80100000u
#define OpcUa_BadDataTypeIdUnknown 0x80110000u
#define OpcUa_BadCertificateInvalid 0x80120000u
#define OpcUa_BadSecurityChecksFailed 0x80130000u
#define OpcUa_BadCertificateTimeInvalid 0x80140000u
#define OpcUa_BadCertificateIssuerTimeInvalid 0x80150000u
#define OpcUa_BadCertificateHostNameInvalid 0x80160000u
#define OpcUa_BadCertificateUriInvalid 0x80170000u
#define OpcUa_BadCertificateUseNotAllowed 0x80180000u
#define OpcUa_BadCertificateIssuerUseNotAllowed 0x80190000u
#define OpcUa_BadCertificateUntrusted 0x801A0000u
#define OpcUa_BadCertificateRevocationUnknown 0x801B0000u
#define OpcUa_BadCertificateIssuerRevocationUnknown 0x801C0000u
#define OpcUa_BadCertificateRevoked 0x801D0000u
#define OpcUa_BadCertificateIssuerRevoked 0x801E0000u
#define OpcUa_BadUserAccessDenied 0x801F0000u
#define OpcUa_BadIdentityTokenInvalid 0x80200000u
#define OpcUa_BadIdentityTokenRejected 0x80210000u
#define OpcUa_BadSecureChannelIdInvalid 0x80220000u
#define OpcUa_BadInvalidTimestamp 0x80230000u
#define OpcUa_BadNonceInvalid 0x80240000u
#define OpcUa_BadSessionIdInvalid 0x80250000u
#define OpcUa_BadSessionClosed 0x80260000u
#define OpcUa_BadSessionNotActivated 0x80270000u
#define OpcUa_BadSubscriptionIdInvalid 0x80280000u
#define OpcUa_BadRequestHeaderInvalid 0x802A0000u
#define OpcUa_BadTimestampsToReturnInvalid 0x802B0000u
#define OpcUa_BadRequestCancelledByClient 0x802C0000u
#define OpcUa_BadNodeIdInvalid 0x80330000u
#define OpcUa_BadNodeIdUnknown 0x80340000u
#define OpcUa_BadAttributeIdInvalid 0x80350000u
#define OpcUa_BadIndexRangeInvalid 0x80360000u
#define OpcUa_BadIndexRangeNoData 0x80370000u
#define OpcUa_BadDataEncodingInvalid 0x80380000u
#define OpcUa_BadDataEncodingUnsupported 0x80390000u
#define OpcUa_BadNotReadable 0x803A0000u
#define OpcUa_BadNotWritable 0x803B0000u
#define OpcUa_BadOutOfRange 0x803C0000u
#define OpcUa_BadNotSupported 0x803D0000u
#define OpcUa_BadNotFound 0x803E0000u
#define OpcUa_BadObjectDeleted 0x803F0000u
#define OpcUa_BadNotImplemented 0x80400000u
#define OpcUa_BadRequestTypeInvalid 0x80530000u
#define OpcUa_BadSecurityModeRejected 0x80540000u
#define OpcUa_BadSecurityPolicyRejected 0x80550000u
#define OpcUa_BadTooManySessions 0x80560000u
#define OpcUa_BadUserSignatureInvalid 0x80570000u
#define OpcUa_BadApplicationSignatureInvalid 0x80580000u
#define OpcUa_BadNoValidCertificates 0x80590000u
#define OpcUa_BadNoMatch 0x806F0000u
#define OpcUa_BadTypeMismatch 0x80740000u
#define OpcUa_BadTooManyPublishRequests 0x80780000u
#define OpcUa_BadTcpServerTooBusy 0x807D0000u
#define OpcUa_BadTcpMessageTypeInvalid 0x807E0000u
#define OpcUa_BadTcpSecureChannelUnknown 0x807F0000u
#define OpcUa_BadTcpMessageTooLarge 0x80800000u
#define OpcUa_BadTcpNotEnoughResources 0x80810000u
#define OpcUa_BadTcpInternalError 0x80820000u
#define OpcUa_BadTcpEndpointUrlInvalid 0x80830000u
#define OpcUa_BadRequestInterrupted 0x80840000u
#define OpcUa_BadRequestTimeout 0x80850000u
#define OpcUa_BadSecureChannelClosed 0x80860000u
#define OpcUa_BadSecureChannelTokenUnknown 0x80870000u
#define OpcUa_BadSequenceNumberInvalid 0x80880000u
#define OpcUa_BadConfigurationError 0x80890000u
#define OpcUa_BadNotConnected 0x808A0000u
#define OpcUa_BadInvalidArgument 0x80AB0000u
#define OpcUa_BadConnectionRejected 0x80AC0000u
#define OpcUa_BadDisconnect 0x80AD0000u
#define OpcUa_BadConnectionClosed 0x80AE0000u
#define OpcUa_BadInvalidState 0x80AF0000u
#define OpcUa_BadEndOfStream 0x80B00000u
#define OpcUa_BadNoDataAvailable 0x80B10000u
#define OpcUa_BadWaitingForResponse 0x80B20000u
#define OpcUa_BadOperationAbandoned 0x80B30000u
#define OpcUa_BadExpectedStreamToBlock 0x80B40000u
#define OpcUa_BadWouldBlock 0x80B50000u
#define OpcUa_BadSyntaxError 0x80B60000u
#define OpcUa_BadMaxConnectionsReached 0x80B70000u
#define OpcUa_BadRequestTooLarge 0x80B80000u
#define OpcUa_BadResponseTooLarge 0x80B90000u
#define OpcUa_BadProtocolVersionUnsupported 0x80BE0000u
