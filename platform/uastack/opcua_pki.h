#pragma once
/* The PKI provider: validates certificates against a trust list, issuer
 * certificates and revocation lists kept in folders. The same configuration
 * record goes to OpcUa_Channel_Connect and OpcUa_Endpoint_Open, which then
 * validate the peer's certificate with it. */

#include "platform/uastack/opcua_securitytypes.h"

OPCUA_BEGIN_EXTERN_C

/* PkiType values. */
#define OpcUa_PKI_Type_None 0u
/* Folders: trusted certificates, revocation lists, issuer certificates. */
#define OpcUa_PKI_Type_Directory 3u
/* Named stores of the operating system ("UA Applications"); here they are
 * folders of the current user under the platform root, each with "certs"
 * and "crl". */
#define OpcUa_PKI_Type_OsStore 4u

/* Flags: the named stores are the user's (the only kind there is here). */
#define OpcUa_PKI_Flag_UserStore 2u

typedef struct _OpcUa_CertificateStoreConfiguration {
    OpcUa_UInt32 PkiType;
    OpcUa_StringA CertificateTrustListLocation;
    OpcUa_StringA CertificateRevocationListLocation;
    OpcUa_StringA CertificateUntrustedListLocation; /* issuer certificates */
    OpcUa_UInt32 Flags;
    OpcUa_Void* Reserved;
} OpcUa_CertificateStoreConfiguration;

struct _OpcUa_PKIProvider;

/* Loads the trust list, issuer certificates and revocation lists as they
 * are now; the handle is released with CloseCertificateStore. */
typedef OpcUa_StatusCode (*OpcUa_PKIProvider_PfnOpenCertificateStore)(struct _OpcUa_PKIProvider* pProvider,
                                                                      OpcUa_Handle* phCertificateStore);
/* Good when the certificate (DER; further DER certificates may follow as
 * its chain) is valid and trusted. BadCertificateUntrusted when neither it
 * nor an issuer of its chain is in the trust list; BadCertificateInvalid
 * (unreadable, bad signature), BadCertificateTimeInvalid /
 * BadCertificateIssuerTimeInvalid, BadCertificateRevoked /
 * BadCertificateIssuerRevoked, BadCertificateUseNotAllowed /
 * BadCertificateIssuerUseNotAllowed otherwise. *pValidationCode gets
 * OpenSSL's verification error (0 when none). */
typedef OpcUa_StatusCode (*OpcUa_PKIProvider_PfnValidateCertificate)(struct _OpcUa_PKIProvider* pProvider,
                                                                     OpcUa_ByteString* pCertificate,
                                                                     OpcUa_Handle hCertificateStore,
                                                                     OpcUa_Int32* pValidationCode);
typedef OpcUa_StatusCode (*OpcUa_PKIProvider_PfnCloseCertificateStore)(struct _OpcUa_PKIProvider* pProvider,
                                                                       OpcUa_Handle* phCertificateStore);

typedef struct _OpcUa_PKIProvider {
    OpcUa_Handle Handle; /* the provider's copy of the configuration */
    OpcUa_PKIProvider_PfnOpenCertificateStore OpenCertificateStore;
    OpcUa_PKIProvider_PfnValidateCertificate ValidateCertificate;
    OpcUa_PKIProvider_PfnCloseCertificateStore CloseCertificateStore;
} OpcUa_PKIProvider;

/* Fills the provider for a configuration (copied). PkiType None gives a
 * provider that trusts nothing; an unknown type BadInvalidArgument. */
OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_Void* pCertificateStoreConfig, OpcUa_PKIProvider* pProvider);
OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* pProvider);

OPCUA_END_EXTERN_C
