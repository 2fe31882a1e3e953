/*
 * Offers the crypto calls of a security policy through a provider, a struct of function pointers
 * plus a handle to the policy. Create looks the policy up by URI and fills the struct; the public
 * calls forward through its members, and the functions behind them read the policy back, parse the
 * key or certificate they need and leave the actual work to CryptoCore. Most outputs follow a
 * length protocol: a call with a null buffer reports the size, and a call with a large enough
 * buffer gets the bytes and their exact length. The code keeps no changing state of its own, so a
 * provider only has to be created before use and not used after Delete.
 */
#include "platform/uastack/opcua_crypto.h"

#include <cstring>

#include <openssl/crypto.h>

#include "platform/uastack/internal/CryptoCore.h"
#include "platform/uastack/opcua_memory.h"

namespace {

using namespace pexol::uastack;

// Gives null for a null provider and for one zeroed by Delete or by a failed Create, so one check
// in the callers covers these cases. The cast restores the const that Create removed to fit the
// handle.
const crypto::Policy* PolicyOf(const OpcUa_CryptoProvider* provider) {
    return provider == nullptr ? nullptr : static_cast<const crypto::Policy*>(provider->Handle);
}

// A negative length counts as empty too, which keeps it from being cast to a huge size later.
bool IsEmpty(const OpcUa_ByteString& b) { return b.Data == nullptr || b.Length <= 0; }

// Hands out bytes under the length protocol: with no buffer only the length,
// else the bytes when they fit.
OpcUa_StatusCode PutBytes(const crypto::Bytes& bytes, OpcUa_Byte* buffer, OpcUa_UInt32* length) {
    // For 20 bytes, a null buffer gives Good and a length of 20. A buffer announced as 16 gives
    // BadInvalidArgument and the length stays 16; one announced as 32 receives 20 bytes and the
    // length becomes 20.
    if (buffer == nullptr) {
        *length = static_cast<OpcUa_UInt32>(bytes.size());
        return OpcUa_Good;
    }
    if (*length < bytes.size())
        return OpcUa_BadInvalidArgument;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    *length = static_cast<OpcUa_UInt32>(bytes.size());
    return OpcUa_Good;
}

// The key's Length is the capacity on entry and the size of the result on return; a negative one
// counts as capacity 0. Type is set even when the buffer turns out too small.
OpcUa_StatusCode PutKey(const crypto::Bytes& bytes, OpcUa_UInt32 type, OpcUa_Key* key) {
    key->Type = type;
    OpcUa_UInt32 length = key->Key.Length > 0 ? static_cast<OpcUa_UInt32>(key->Key.Length) : 0;
    const OpcUa_StatusCode status = PutBytes(bytes, key->Key.Data, &length);
    key->Key.Length = static_cast<OpcUa_Int32>(length);
    return status;
}

// The provider only has to be valid: the size comes from keyLen, in bytes, and not from the
// policy.
OpcUa_StatusCode GenerateKey(OpcUa_CryptoProvider* provider, OpcUa_Int32 keyLen, OpcUa_Key* key) {
    if (PolicyOf(provider) == nullptr || key == nullptr || keyLen <= 0)
        return OpcUa_BadInvalidArgument;
    key->Type = OpcUa_Crypto_KeyType_Random;
    // A length query ends here and draws no random bytes.
    if (key->Key.Data == nullptr) {
        key->Key.Length = keyLen;
        return OpcUa_Good;
    }
    // A larger buffer is fine: with 64 bytes offered and keyLen 32, the first 32 are filled and
    // Length drops to 32.
    if (key->Key.Length < keyLen)
        return OpcUa_BadInvalidArgument;
    if (!crypto::RandomBytes(key->Key.Data, static_cast<size_t>(keyLen)))
        return OpcUa_BadInternalError;
    key->Key.Length = keyLen;
    return OpcUa_Good;
}

// Secret and seed must both be non-empty. The derivation runs in full even for a length query,
// since PutKey looks at the buffer only afterwards.
OpcUa_StatusCode DeriveKey(OpcUa_CryptoProvider* provider, OpcUa_ByteString secret, OpcUa_ByteString seed,
                           OpcUa_Int32 keyLen, OpcUa_Key* key) {
    const crypto::Policy* policy = PolicyOf(provider);
    if (policy == nullptr || key == nullptr || keyLen <= 0 || IsEmpty(secret) || IsEmpty(seed)) {
        return OpcUa_BadInvalidArgument;
    }
    const crypto::Bytes derived =
        crypto::DeriveKey(*policy, crypto::Bytes(secret.Data, secret.Data + secret.Length),
                          crypto::Bytes(seed.Data, seed.Data + seed.Length), static_cast<size_t>(keyLen));
    return PutKey(derived, OpcUa_Crypto_KeyType_Random, key);
}

// The password parameter has no name because it is not used. The key is handed out in DER form
// under the length protocol.
OpcUa_StatusCode GetPublicKeyFromCert(OpcUa_CryptoProvider* provider, OpcUa_ByteString* certificate, OpcUa_StringA,
                                      OpcUa_Key* publicKey) {
    if (PolicyOf(provider) == nullptr || certificate == nullptr || publicKey == nullptr || IsEmpty(*certificate)) {
        return OpcUa_BadInvalidArgument;
    }
    auto parsed = crypto::ParseCertificate(certificate->Data, static_cast<size_t>(certificate->Length));
    if (parsed == nullptr)
        return OpcUa_BadCertificateInvalid;
    // This pointer belongs to the parsed certificate and must not be freed; the certificate has to
    // outlive its use below.
    EVP_PKEY* key = X509_get0_pubkey(parsed.get());
    if (key == nullptr)
        return OpcUa_BadCertificateInvalid;
    return PutKey(crypto::PublicKeyDer(key), OpcUa_Crypto_KeyType_Rsa_Public, publicKey);
}

OpcUa_StatusCode GetAsymmetricKeyLength(OpcUa_CryptoProvider* provider, OpcUa_Key publicKey, OpcUa_UInt32* bits) {
    if (PolicyOf(provider) == nullptr || bits == nullptr)
        return OpcUa_BadInvalidArgument;
    // Only the private RSA type is read as a private key; every other type value is tried as a
    // public key.
    crypto::PKey key = publicKey.Type == OpcUa_Crypto_KeyType_Rsa_Private ? crypto::PrivateKey(&publicKey)
                                                                          : crypto::PublicKey(&publicKey);
    *bits = crypto::RsaBits(key.get());
    // A size of 0 means that no RSA key could be used; the caller gets the error and finds 0 in
    // *bits.
    return *bits == 0 ? OpcUa_BadInvalidArgument : OpcUa_Good;
}

// A null plain text is accepted only with length 0. The cipher text length is the capacity on
// entry and the size on return.
OpcUa_StatusCode AsymmetricEncrypt(OpcUa_CryptoProvider* provider, OpcUa_Byte* plain, OpcUa_UInt32 plainLen,
                                   OpcUa_Key* publicKey, OpcUa_Byte* cipher, OpcUa_UInt32* cipherLen) {
    const crypto::Policy* policy = PolicyOf(provider);
    if (policy == nullptr || cipherLen == nullptr || (plain == nullptr && plainLen > 0))
        return OpcUa_BadInvalidArgument;
    // Without security the data passes through unchanged. This comes before the key is parsed, so
    // no key is needed here.
    if (policy->none)
        return PutBytes(crypto::Bytes(plain, plain + plainLen), cipher, cipherLen);
    crypto::PKey key = crypto::PublicKey(publicKey);
    if (key == nullptr)
        return OpcUa_BadInvalidArgument;
    if (cipher == nullptr) {
        // The length follows from the key alone; nothing is encrypted yet.
        const uint32_t keyBytes = crypto::RsaBits(key.get()) / 8;
        const uint32_t block = crypto::PlainBlockSize(*policy, keyBytes);
        // Each started block of plain text becomes one cipher block of the key's size, so the
        // division rounds up and must not meet a zero. With 256 key bytes and a plain block of
        // 214, 300 bytes give (300 + 213) / 214 = 2 blocks, or 512 bytes.
        if (block == 0)
            return OpcUa_BadInvalidArgument;
        *cipherLen = (plainLen + block - 1) / block * keyBytes;
        return OpcUa_Good;
    }
    crypto::Bytes out;
    const OpcUa_StatusCode status = crypto::AsymmetricEncrypt(*policy, key.get(), plain, plainLen, out);
    if (OpcUa_IsBad(status))
        return status;
    // The capacity is checked only now, so a buffer that is too small is refused after the
    // encryption has been done.
    return PutBytes(out, cipher, cipherLen);
}

OpcUa_StatusCode AsymmetricDecrypt(OpcUa_CryptoProvider* provider, OpcUa_Byte* cipher, OpcUa_UInt32 cipherLen,
                                   OpcUa_Key* privateKey, OpcUa_Byte* plain, OpcUa_UInt32* plainLen) {
    const crypto::Policy* policy = PolicyOf(provider);
    if (policy == nullptr || plainLen == nullptr || (cipher == nullptr && cipherLen > 0))
        return OpcUa_BadInvalidArgument;
    // Mirrors the pass-through of AsymmetricEncrypt: the bytes come back unchanged and the private
    // key is not looked at.
    if (policy->none)
        return PutBytes(crypto::Bytes(cipher, cipher + cipherLen), plain, plainLen);
    crypto::PKey key = crypto::PrivateKey(privateKey);
    if (key == nullptr)
        return OpcUa_BadInvalidArgument;
    // The exact length is known only after decrypting, so both calls do it.
    crypto::Bytes out;
    OpcUa_StatusCode status = crypto::AsymmetricDecrypt(*policy, key.get(), cipher, cipherLen, out);
    // There is no early return on failure, so that the wipe below is reached for a failed
    // decryption, a length query and a buffer that is too small.
    if (OpcUa_IsNotBad(status))
        status = PutBytes(out, plain, plainLen);
    // The vector held the plain text, and freeing memory does not erase it. OPENSSL_cleanse is
    // used because a plain memset before the release could be optimized away.
    OPENSSL_cleanse(out.data(), out.size());
    return status;
}

// Unlike encryption, signing has no pass-through for a policy without security, so a usable
// private key is required first in any case.
OpcUa_StatusCode AsymmetricSign(OpcUa_CryptoProvider* provider, OpcUa_ByteString data, OpcUa_Key* privateKey,
                                OpcUa_ByteString* signature) {
    const crypto::Policy* policy = PolicyOf(provider);
    if (policy == nullptr || signature == nullptr || (data.Data == nullptr && data.Length > 0)) {
        return OpcUa_BadInvalidArgument;
    }
    crypto::PKey key = crypto::PrivateKey(privateKey);
    if (key == nullptr)
        return OpcUa_BadInvalidArgument;
    // An RSA signature is as long as the key's modulus, so the query needs no signing: a 2048-bit
    // key gives 2048 / 8 = 256 bytes.
    if (signature->Data == nullptr) {
        signature->Length = static_cast<OpcUa_Int32>(crypto::RsaBits(key.get()) / 8);
        return OpcUa_Good;
    }
    crypto::Bytes out;
    const OpcUa_StatusCode status = crypto::AsymmetricSign(*policy, key.get(), data.Data,
                                                           data.Length > 0 ? static_cast<size_t>(data.Length) : 0, out);
    if (OpcUa_IsBad(status))
        return status;
    // The caller's Length is now the capacity. It is signed, so a negative value is turned into 0
    // before the comparison in PutBytes.
    OpcUa_UInt32 length = signature->Length > 0 ? static_cast<OpcUa_UInt32>(signature->Length) : 0;
    const OpcUa_StatusCode put = PutBytes(out, signature->Data, &length);
    signature->Length = static_cast<OpcUa_Int32>(length);
    return put;
}

OpcUa_StatusCode AsymmetricVerify(OpcUa_CryptoProvider* provider, OpcUa_ByteString data, OpcUa_Key* publicKey,
                                  OpcUa_ByteString* signature) {
    const crypto::Policy* policy = PolicyOf(provider);
    if (policy == nullptr || signature == nullptr || (data.Data == nullptr && data.Length > 0)) {
        return OpcUa_BadInvalidArgument;
    }
    crypto::PKey key = crypto::PublicKey(publicKey);
    if (key == nullptr)
        return OpcUa_BadInvalidArgument;
    // A missing signature counts as a failed check, not as a wrong argument. The key is tested
    // before it, so an unusable key still gives BadInvalidArgument.
    if (IsEmpty(*signature))
        return OpcUa_BadSecurityChecksFailed;
    return crypto::AsymmetricVerify(*policy, key.get(), data.Data,
                                    data.Length > 0 ? static_cast<size_t>(data.Length) : 0, signature->Data,
                                    static_cast<size_t>(signature->Length));
}

// The digest is taken over the certificate bytes as given, with no parsing step here. It is
// computed for a length query too, and thumbprint->Length is capacity on entry and size on return.
OpcUa_StatusCode GetCertificateThumbprint(OpcUa_CryptoProvider* provider, OpcUa_ByteString* certificate,
                                          OpcUa_ByteString* thumbprint) {
    if (PolicyOf(provider) == nullptr || certificate == nullptr || thumbprint == nullptr || IsEmpty(*certificate)) {
        return OpcUa_BadInvalidArgument;
    }
    const crypto::Bytes digest = crypto::Thumbprint(certificate->Data, static_cast<size_t>(certificate->Length));
    OpcUa_UInt32 length = thumbprint->Length > 0 ? static_cast<OpcUa_UInt32>(thumbprint->Length) : 0;
    const OpcUa_StatusCode status = PutBytes(digest, thumbprint->Data, &length);
    thumbprint->Length = static_cast<OpcUa_Int32>(length);
    return status;
}

}  // namespace

extern "C" {

OpcUa_StatusCode OpcUa_CryptoProvider_Create(const OpcUa_CharA* sSecurityPolicyUri, OpcUa_CryptoProvider* pProvider) {
    if (pProvider == nullptr)
        return OpcUa_BadInvalidArgument;
    // Clearing first means that a rejected policy leaves all members null, and calls through such
    // a provider then return BadInvalidArgument instead of jumping through stale pointers.
    std::memset(pProvider, 0, sizeof *pProvider);
    const crypto::Policy* policy = crypto::FindPolicy(sSecurityPolicyUri != nullptr ? sSecurityPolicyUri : "");
    if (policy == nullptr)
        return OpcUa_BadSecurityPolicyRejected;
    // The policy table is static: the handle needs no freeing.
    pProvider->Handle = const_cast<crypto::Policy*>(policy);
    // Every policy gets the same functions; what differs between policies comes from the entry the
    // handle points to.
    pProvider->GenerateKey = &GenerateKey;
    pProvider->DeriveKey = &DeriveKey;
    pProvider->GetPublicKeyFromCert = &GetPublicKeyFromCert;
    pProvider->GetAsymmetricKeyLength = &GetAsymmetricKeyLength;
    pProvider->AsymmetricEncrypt = &AsymmetricEncrypt;
    pProvider->AsymmetricDecrypt = &AsymmetricDecrypt;
    pProvider->AsymmetricSign = &AsymmetricSign;
    pProvider->AsymmetricVerify = &AsymmetricVerify;
    pProvider->GetCertificateThumbprint = &GetCertificateThumbprint;
    return OpcUa_Good;
}

// Only clears the struct, whose memory stays with the caller. Deleting twice is therefore harmless
// and gives Good both times.
OpcUa_StatusCode OpcUa_CryptoProvider_Delete(OpcUa_CryptoProvider* pProvider) {
    if (pProvider == nullptr)
        return OpcUa_BadInvalidArgument;
    std::memset(pProvider, 0, sizeof *pProvider);
    return OpcUa_Good;
}

// The string is not the caller's to free. An unusable provider gives an empty string instead of an
// error.
const OpcUa_CharA* OpcUa_CryptoProvider_GetSignatureAlgorithmUri(const OpcUa_CryptoProvider* pProvider) {
    const crypto::Policy* policy = PolicyOf(pProvider);
    return policy != nullptr ? policy->signatureAlgorithmUri : "";
}

// Handles an unusable provider as the signature variant does.
const OpcUa_CharA* OpcUa_CryptoProvider_GetEncryptionAlgorithmUri(const OpcUa_CryptoProvider* pProvider) {
    const crypto::Policy* policy = PolicyOf(pProvider);
    return policy != nullptr ? policy->encryptionAlgorithmUri : "";
}

// Expands to the whole body of a wrapper, returns included, so nothing may follow it, and the
// wrapper's parameter must be called pProvider. The member is checked before the call because a
// cleared provider has null there.
#define OPCUA_CRYPTO_CALL(member, ...)                        \
    if (pProvider == nullptr || pProvider->member == nullptr) \
        return OpcUa_BadInvalidArgument;                      \
    return pProvider->member(pProvider, __VA_ARGS__)

OpcUa_StatusCode OpcUa_Crypto_GenerateKey(OpcUa_CryptoProvider* pProvider, OpcUa_Int32 keyLen, OpcUa_Key* pKey) {
    OPCUA_CRYPTO_CALL(GenerateKey, keyLen, pKey);
}

OpcUa_StatusCode OpcUa_Crypto_DeriveKey(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString secret, OpcUa_ByteString seed,
                                        OpcUa_Int32 keyLen, OpcUa_Key* pKey) {
    OPCUA_CRYPTO_CALL(DeriveKey, secret, seed, keyLen, pKey);
}

// The password is passed along to fit the member's signature, but has no effect on the result.
OpcUa_StatusCode OpcUa_Crypto_GetPublicKeyFromCert(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString* pCertificate,
                                                   OpcUa_StringA password, OpcUa_Key* pPublicKey) {
    OPCUA_CRYPTO_CALL(GetPublicKeyFromCert, pCertificate, password, pPublicKey);
}

// The key struct is passed by value, but its data pointer still refers to the caller's buffer,
// which must stay valid during the call.
OpcUa_StatusCode OpcUa_Crypto_GetAsymmetricKeyLength(OpcUa_CryptoProvider* pProvider, OpcUa_Key publicKey,
                                                     OpcUa_UInt32* pBits) {
    OPCUA_CRYPTO_CALL(GetAsymmetricKeyLength, publicKey, pBits);
}

OpcUa_StatusCode OpcUa_Crypto_AsymmetricEncrypt(OpcUa_CryptoProvider* pProvider, OpcUa_Byte* pPlainText,
                                                OpcUa_UInt32 plainTextLen, OpcUa_Key* pPublicKey,
                                                OpcUa_Byte* pCipherText, OpcUa_UInt32* pCipherTextLen) {
    OPCUA_CRYPTO_CALL(AsymmetricEncrypt, pPlainText, plainTextLen, pPublicKey, pCipherText, pCipherTextLen);
}

// A length query already decrypts everything, so asking first costs two private key operations. A
// caller with a large enough buffer can pass it at once and still learn the exact length.
OpcUa_StatusCode OpcUa_Crypto_AsymmetricDecrypt(OpcUa_CryptoProvider* pProvider, OpcUa_Byte* pCipherText,
                                                OpcUa_UInt32 cipherTextLen, OpcUa_Key* pPrivateKey,
                                                OpcUa_Byte* pPlainText, OpcUa_UInt32* pPlainTextLen) {
    OPCUA_CRYPTO_CALL(AsymmetricDecrypt, pCipherText, cipherTextLen, pPrivateKey, pPlainText, pPlainTextLen);
}

OpcUa_StatusCode OpcUa_Crypto_AsymmetricSign(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString data,
                                             OpcUa_Key* pPrivateKey, OpcUa_ByteString* pSignature) {
    OPCUA_CRYPTO_CALL(AsymmetricSign, data, pPrivateKey, pSignature);
}

// Here the signature is input: its Length must be the real size, not a buffer capacity as in
// OpcUa_Crypto_AsymmetricSign.
OpcUa_StatusCode OpcUa_Crypto_AsymmetricVerify(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString data,
                                               OpcUa_Key* pPublicKey, OpcUa_ByteString* pSignature) {
    OPCUA_CRYPTO_CALL(AsymmetricVerify, data, pPublicKey, pSignature);
}

OpcUa_StatusCode OpcUa_Crypto_GetCertificateThumbprint(OpcUa_CryptoProvider* pProvider, OpcUa_ByteString* pCertificate,
                                                       OpcUa_ByteString* pThumbprint) {
    OPCUA_CRYPTO_CALL(GetCertificateThumbprint, pCertificate, pThumbprint);
}

#undef OPCUA_CRYPTO_CALL

}  // extern "C"
