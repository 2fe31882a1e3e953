#pragma once
// The cryptography of the security policies over OpenSSL 3 (EVP only):
// the algorithm table per policy, RSA signatures and block-wise RSA
// encryption, HMAC, AES-CBC, the P_SHA key derivation, and the key and
// certificate forms the stack passes around.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/uastack/opcua_securitytypes.h"

namespace pexol::uastack::crypto {

using Bytes = std::vector<uint8_t>;

struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct X509CrlFree {
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Crl = std::unique_ptr<X509_CRL, X509CrlFree>;

enum class RsaEncryption { None, Pkcs1, OaepSha1 };

// What a security policy uses. The None policy still signs (RSA-SHA256) for
// session signatures; it encrypts nothing.
struct Policy {
    const char* uri;
    bool none;
    const EVP_MD* (*asymmetricSignDigest)();
    RsaEncryption asymmetricEncryption;
    const EVP_MD* (*symmetricSignDigest)();  // HMAC; also the P_SHA hash
    const EVP_CIPHER* (*cipher)();
    uint32_t signingKeyLength;
    uint32_t encryptingKeyLength;
    uint32_t blockSize;
    uint32_t nonceLength;
    uint32_t minAsymmetricKeyBits;
    uint32_t maxAsymmetricKeyBits;
    const char* signatureAlgorithmUri;
    const char* encryptionAlgorithmUri;
};

// The policy of a URI (compared without regard to case); null when unknown.
// An empty URI is None.
const Policy* FindPolicy(const std::string& uri);

// The first certificate of DER bytes (a chain may follow); null when the
// bytes hold none. *consumed gets its length.
Certificate ParseCertificate(const uint8_t* data, size_t length, size_t* consumed = nullptr);
Bytes CertificateDer(X509* certificate);
// SHA-1 of the DER bytes, as OPC UA names a certificate.
Bytes Thumbprint(const uint8_t* der, size_t length);
std::string Hex(const Bytes& bytes);

// Keys as OpcUa_Key carries them: private keys as DER (PKCS#8 or PKCS#1),
// public keys as DER SubjectPublicKeyInfo.
PKey PrivateKey(const OpcUa_Key* key);
PKey PublicKey(const OpcUa_Key* key);
Bytes PrivateKeyDer(EVP_PKEY* key);
Bytes PublicKeyDer(EVP_PKEY* key);
// Modulus size in bits; 0 for a key that is not RSA.
uint32_t RsaBits(EVP_PKEY* key);
// The NID of the digest a certificate is signed with (NID_undef when
// OpenSSL cannot tell).
int SignatureDigest(X509* certificate);

bool RandomBytes(uint8_t* out, size_t length);

// RSA signature with the policy's digest (PKCS#1 v1.5).
OpcUa_StatusCode AsymmetricSign(const Policy& policy, EVP_PKEY* privateKey, const uint8_t* data, size_t length,
                                Bytes& signature);
OpcUa_StatusCode AsymmetricVerify(const Policy& policy, EVP_PKEY* publicKey, const uint8_t* data, size_t length,
                                  const uint8_t* signature, size_t signatureLength);
// Plain bytes per RSA block: key bytes minus the padding's overhead.
uint32_t PlainBlockSize(const Policy& policy, uint32_t keyBytes);
// Block-wise RSA encryption: each plain block of PlainBlockSize bytes gives
// one cipher block of key-size bytes.
OpcUa_StatusCode AsymmetricEncrypt(const Policy& policy, EVP_PKEY* publicKey, const uint8_t* data, size_t length,
                                   Bytes& cipher);
OpcUa_StatusCode AsymmetricDecrypt(const Policy& policy, EVP_PKEY* privateKey, const uint8_t* data, size_t length,
                                   Bytes& plain);

Bytes Hmac(const Policy& policy, const Bytes& key, const uint8_t* data, size_t length);
// AES-CBC without padding; length must be a multiple of the block size.
OpcUa_StatusCode SymmetricCrypt(const Policy& policy, bool encrypt, const Bytes& key, const Bytes& iv, uint8_t* data,
                                size_t length);
// P_SHA1 / P_SHA256 of the policy (TLS 1.0-style PRF).
Bytes DeriveKey(const Policy& policy, const Bytes& secret, const Bytes& seed, size_t length);

// Constant-time comparison.
bool Equal(const uint8_t* a, const uint8_t* b, size_t length);

}  // namespace pexol::uastack::crypto
