#pragma once
/* Application instance certificates: creation, the own store, information
 * and copies into other stores.
 *
 * Own store layout (Create writes it, Find reads it): the certificate in
 * "<store>/certs/<name>.der", its private key in "<store>/private/<name>"
 * with ".der" (format 1, PKCS#8 DER), ".pem" (format 2, PKCS#8 PEM) or
 * ".pfx" (format 3, PKCS#12). <name> is the file name given to Create or
 * "<common name> [<thumbprint>]". Private keys are written with mode 0600,
 * under a folder of mode 0700. */

#include "platform/uastack/opcua_securitytypes.h"

OPCUA_BEGIN_EXTERN_C

#define OpcUa_Crypto_Encoding_Invalid 0u
#define OpcUa_Crypto_Encoding_DER 1u
#define OpcUa_Crypto_Encoding_PEM 2u
#define OpcUa_Crypto_Encoding_PKCS12 3u

/* Creates a certificate with a new RSA key, saves both in the own store at
 * sStorePath and returns them (the caller clears them).
 *
 * sSubjectName is "CN=name/OU=.../O=.../L=.../ST=.../C=.../DC=..." (empty:
 * "CN=" + sApplicationName). The subjectAltName holds sApplicationUri and
 * the domain names (DNS names, or IP addresses where they are ones).
 * Key sizes below 2048 bits are raised to 2048 and signature hashes below
 * SHA-256 to SHA-256, since current peers refuse less; 384 and 512 are
 * honoured. uLifetimeInMonths 0 gives 60. bIsCA makes a CA certificate.
 * With an issuer certificate and key the new certificate is signed by them
 * instead of itself. sPassword, when set, protects the saved private key.
 * sCertificateFileName, when set, names the files (its folder part is
 * ignored). The written paths come back in psCertificateFilePath and
 * psPrivateKeyFilePath when asked (stack memory). uKeyType and bReuseKey
 * must be 0 (RSA, new key). */
OpcUa_StatusCode OpcUa_Certificate_Create(
    const OpcUa_CharA* sStorePath, const OpcUa_CharA* sApplicationName, const OpcUa_CharA* sApplicationUri,
    const OpcUa_CharA* sOrganization, const OpcUa_CharA* sSubjectName, OpcUa_UInt32 uNoOfDomainNames,
    const OpcUa_CharA* const* psDomainNames, OpcUa_UInt32 uKeyType, OpcUa_UInt32 uKeySize,
    OpcUa_UInt32 uLifetimeInMonths, OpcUa_Boolean bIsCA, OpcUa_UInt32 uSignatureHashInBits, OpcUa_Boolean bReuseKey,
    OpcUa_UInt32 eFileFormat, const OpcUa_ByteString* pIssuerCertificate, const OpcUa_Key* pIssuerPrivateKey,
    const OpcUa_CharA* sPassword, OpcUa_ByteString* pCertificate, const OpcUa_CharA* sCertificateFileName,
    OpcUa_StringA* psCertificateFilePath, OpcUa_Key* pPrivateKey, OpcUa_StringA* psPrivateKeyFilePath);

/* Iterates over the certificates of a store that match: *pContext starts at
 * 0 and is 0 again after the last one. Each call returns the next match (or
 * nothing when none is left) and clears what the outputs held. Matching:
 * sSubjectName (NULL/empty: any) is either a common name or
 * "CN=.../OU=..." (or with commas), whose every part must be in the
 * subject; sThumbprint (hex, NULL/empty: any); bHasPrivateKey: only
 * certificates whose private key is in the store, returned in *pPrivateKey
 * (sPassword opens protected keys). BadNotFound for a store path that does
 * not exist. */
OpcUa_StatusCode OpcUa_Certificate_FindCertificateInStore(OpcUa_Handle* pContext, const OpcUa_CharA* sStorePath,
                                                          OpcUa_Boolean bHasPrivateKey, const OpcUa_CharA* sPassword,
                                                          const OpcUa_CharA* sSubjectName,
                                                          const OpcUa_CharA* sThumbprint,
                                                          OpcUa_ByteString* pCertificate, OpcUa_Key* pPrivateKey);

/* Texts of a certificate, each in stack memory (free with
 * OpcUa_Memory_Free) and only when its pointer is given: issuer and subject
 * as "CN=.../O=...", the common name, the SHA-1 thumbprint (40 upper-case
 * hex digits), the application URI (the subjectAltName URI; "" when none)
 * and the DNS names and IP addresses of the subjectAltName (an array of
 * texts; free each, then the array). */
OpcUa_StatusCode OpcUa_Certificate_GetInfo(const OpcUa_ByteString* pCertificate, OpcUa_StringA* psIssuer,
                                           OpcUa_StringA* psSubject, OpcUa_StringA* psCommonName,
                                           OpcUa_StringA* psThumbprint, OpcUa_StringA* psApplicationUri,
                                           OpcUa_StringA** ppsDomainNames, OpcUa_UInt32* puNoOfDomainNames);

/* Writes the certificate into "<store>/certs" as DER (format 0 or 1) or PEM
 * (2), named "<common name> [<thumbprint>]"; the path comes back in
 * *psFilePath when asked. */
OpcUa_StatusCode OpcUa_Certificate_SavePublicKeyInStore(const OpcUa_CharA* sStorePath, OpcUa_UInt32 eFileFormat,
                                                        const OpcUa_ByteString* pCertificate,
                                                        OpcUa_StringA* psFilePath);

/* Makes the folders of a directory store that do not exist yet, with the
 * modes the stack gives the folders it makes when it first writes into a
 * store: "<store>/certs" (and missing parents) 0755, "<store>/crl" 0755 when
 * bRevocationList, "<store>/private" 0700 when bPrivateKeys. Existing
 * folders keep their modes. BadInvalidArgument for an empty path,
 * BadInternalError when a folder cannot be made. */
OpcUa_StatusCode OpcUa_Certificate_CreateStoreFolders(const OpcUa_CharA* sStorePath, OpcUa_Boolean bRevocationList,
                                                      OpcUa_Boolean bPrivateKeys);

/* Adds the certificate to a named store of the operating system. Here that
 * is the current user's store folder under the platform root (see
 * OpcUa_PKI_Type_OsStore); there is no machine-wide store, so
 * bUseMachineStore is accepted but changes nothing. */
OpcUa_StatusCode OpcUa_Certificate_ImportToWindowsStore(const OpcUa_ByteString* pCertificate,
                                                        OpcUa_Boolean bUseMachineStore, const OpcUa_CharA* sStoreName);

/* Deletes the certificate from the store at sStorePath: every file under
 * "<store>/certs" that holds it, with the private key files of the same name
 * under "<store>/private". Other certificates and the revocation lists stay.
 * BadNotFound when no file of the store holds it. */
OpcUa_StatusCode OpcUa_Certificate_DeleteFromStore(const OpcUa_CharA* sStorePath, const OpcUa_ByteString* pCertificate);

/* Removes the certificate from a named store of the operating system (see
 * OpcUa_Certificate_ImportToWindowsStore); BadNotFound when it is not there. */
OpcUa_StatusCode OpcUa_Certificate_DeleteFromWindowsStore(const OpcUa_ByteString* pCertificate,
                                                          OpcUa_Boolean bUseMachineStore,
                                                          const OpcUa_CharA* sStoreName);

OPCUA_END_EXTERN_C
