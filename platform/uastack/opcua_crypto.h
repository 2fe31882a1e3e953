#pragma once
/* Crypto providers: the algorithms of one security policy behind a table of
 * functions. Providers exist for None, Basic128Rsa15, Basic256 and
 * Basic256Sha256. The None provider encrypts nothing (its encrypt and
 * decrypt copy the bytes) but signs with RSA-SHA256, for session signatures
 * on an unsecured channel.
 *
 * Keys (OpcUa_Key): private keys carry DER (PKCS#8 or PKCS#1), public keys
 * DER SubjectPublicKeyInfo, random and symmetric keys their bytes.
 *
 * Length protocol: a function that produces bytes into a caller's buffer
 * can be called first without the buffer (NULL data); it then only reports
 * the length it needs, and the caller calls again with a buffer of that
 * length. */

#include "platform/uastack/opcua_securitytypes.h"

OPCUA_BEGIN_EXTERN_C

struct _OpcUa_CryptoProvider;

typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnGenerateKey)(struct _OpcUa_CryptoProvider* pProvider, OpcUa_Int32 keyLen,
                                                        OpcUa_Key* pKey);
/* P_SHA1 / P_SHA256 of the policy: keyLen bytes into pKey. */
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnDeriveKey)(struct _OpcUa_CryptoProvider* pProvider, OpcUa_ByteString secret,
                                                      OpcUa_ByteString seed, OpcUa_Int32 keyLen, OpcUa_Key* pKey);
/* Two-call protocol on pPublicKey->Key.Data; Type becomes Rsa_Public. */
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnGetPublicKeyFromCert)(struct _OpcUa_CryptoProvider* pProvider,
                                                                 OpcUa_ByteString* pCertificate, OpcUa_StringA password,
                                                                 OpcUa_Key* pPublicKey);
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnGetAsymmetricKeyLength)(struct _OpcUa_CryptoProvider* pProvider,
                                                                   OpcUa_Key publicKey, OpcUa_UInt32* pBits);
/* Two-call protocol on pCipherText / pPlainText. */
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnAsymmetricEncrypt)(struct _OpcUa_CryptoProvider* pProvider,
                                                              OpcUa_Byte* pPlainText, OpcUa_UInt32 plainTextLen,
                                                              OpcUa_Key* pPublicKey, OpcUa_Byte* pCipherText,
                                                              OpcUa_UInt32* pCipherTextLen);
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnAsymmetricDecrypt)(struct _OpcUa_CryptoProvider* pProvider,
                                                              OpcUa_Byte* pCipherText, OpcUa_UInt32 cipherTextLen,
                                                              OpcUa_Key* pPrivateKey, OpcUa_Byte* pPlainText,
                                                              OpcUa_UInt32* pPlainTextLen);
/* pSignature->Length is the buffer's size on entry (key bits / 8) and the
 * signature's on return; NULL Data asks for the length only. */
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnAsymmetricSign)(struct _OpcUa_CryptoProvider* pProvider,
                                                           OpcUa_ByteString data, OpcUa_Key* pPrivateKey,
                                                           OpcUa_ByteString* pSignature);
/* Good when the signature verifies, BadSecurityChecksFailed otherwise. */
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnAsymmetricVerify)(struct _OpcUa_CryptoProvider* pProvider,
                                                             OpcUa_ByteString data, OpcUa_Key* pPublicKey,
                                                             OpcUa_ByteString* pSignature);
/* SHA-1 of the certificate's DER bytes; two-call protocol. */
typedef OpcUa_StatusCode (*OpcUa_Crypto_PfnGetCertificateThumbprint)(struct _OpcUa_CryptoProvider* pProvider,
                                                                     OpcUa_ByteString* pCertificate,
                                                                     OpcUa_ByteString* pThumbprint);

typedef struct _OpcUa_CryptoProvider {
    OpcUa_Handle Handle; /* the policy; owned by the stack */
    OpcUa_Crypto_PfnGenerateKey GenerateKey;
    OpcUa_Crypto_PfnDeriveKey DeriveKey;
    OpcUa_Crypto_PfnGetPublicKeyFromCert GetPublicKeyFromCert;
    OpcUa_Crypto_PfnGetAsymmetricKeyLength GetAsymmetricKeyLength;
    OpcUa_Crypto_PfnAsymmetricEncrypt AsymmetricEncrypt;
    OpcUa_Crypto_PfnAsymmetricDecrypt AsymmetricDecrypt;
    OpcUa_Crypto_PfnAsymmetricSign AsymmetricSign;
    OpcUa_Crypto_PfnAsymmetricVerify AsymmetricVerify;
    OpcUa_Crypto_PfnGetCertificateThumbprint GetCertificateThumbprint;
} OpcUa_CryptoProvider;

/* Fills the record for a policy URI (case does not matter; NULL or empty is
 * None). BadSecurityPolicyRejected for an unknown policy. */
OpcUa_StatusCode OpcUa_CryptoProvider_Create(const OpcUa_CharA* sSecurityPolicyUri, OpcUa_CryptoProvider* pProvider);
/* Clears the record (a second delete does nothing). */
OpcUa_StatusCode OpcUa_CryptoProvider_Delete(OpcUa_CryptoProvider* pProvider);

/* The policy's algorithm URIs (XML Signature / XML Encryption); "" for
 * None. */
const OpcUa_CharA* OpcUa_CryptoProvider_GetSignatureAlgorithmUri(const OpcUa_CryptoProvider* pProvider);
const OpcUa_CharA* OpcUa_CryptoProvider_GetEncryptionAlgorithmUri(const OpcUa_CryptoProvider* pProvider);

/* The provider's functions, called through its record. Bad results:
 * BadInvalidArgument for missing or malformed input, BadCertificateInvalid
 * for a certificate that cannot be read, BadSecurityChecksFailed for a
 * signature that does not verify or bytes that do not decrypt. */
OpcUa_StatusCode OpcUa_Crypto_GenerateKey(OpcUa_CryptoProvider* pProvider, OpcUa_Int32 keyLen, OpcUa_Key* pKey);
OpcUa_StatusCode OpcUa_Crypto_DeriveKey(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString secret, OpcUa_ByteString seed,
                                        OpcUa_Int32 keyLen, OpcUa_Key* pKey);
OpcUa_StatusCode OpcUa_Crypto_GetPublicKeyFromCert(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString* pCertificate,
                                                   OpcUa_StringA password, OpcUa_Key* pPublicKey);
OpcUa_StatusCode OpcUa_Crypto_GetAsymmetricKeyLength(OpcUa_CryptoProvider* pProvider, OpcUa_Key publicKey,
                                                     OpcUa_UInt32* pBits);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricEncrypt(OpcUa_CryptoProvider* pProvider, OpcUa_Byte* pPlainText,
                                                OpcUa_UInt32 plainTextLen, OpcUa_Key* pPublicKey,
                                                OpcUa_Byte* pCipherText, OpcUa_UInt32* pCipherTextLen);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricDecrypt(OpcUa_CryptoProvider* pProvider, OpcUa_Byte* pCipherText,
                                                OpcUa_UInt32 cipherTextLen, OpcUa_Key* pPrivateKey,
                                                OpcUa_Byte* pPlainText, OpcUa_UInt32* pPlainTextLen);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricSign(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString data,
                                             OpcUa_Key* pPrivateKey, OpcUa_ByteString* pSignature);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricVerify(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString data,
                                               OpcUa_Key* pPublicKey, OpcUa_ByteString* pSignature);
OpcUa_StatusCode OpcUa_Crypto_GetCertificateThumbprint(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString* pCertificate,
                                                       OpcUa_ByteString* pThumbprint);

OPCUA_END_EXTERN_C
