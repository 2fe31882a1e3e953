/*
 * Turns a security policy URI into a row of algorithms and sizes, then runs RSA, HMAC and AES-CBC
 * through OpenSSL as that row says. A caller gets its Policy from FindPolicy and hands it to the
 * signing, encrypting and key-deriving functions; keys and certificates come in as DER and travel
 * as owning pointers. Nothing is kept between calls: the table is constant and each OpenSSL
 * context lives for one call. Failure shows as a null pointer, an empty or short result, or a bad
 * status, so results need checking before use.
 */
#include "platform/uastack/internal/CryptoCore.h"

#include <strings.h>

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace pexol::uastack::crypto {
namespace {

constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kRsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
constexpr const char* kRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";

// Rows follow the field order of Policy. None has to stay first, because FindPolicy answers an
// empty URI with row 0. Digests and ciphers are held as function pointers and called at each use.
// The null cipher is what makes SymmetricCrypt refuse the None row.
const Policy kPolicies[] = {
    {OpcUa_SecurityPolicy_None, true, &EVP_sha256, RsaEncryption::None, &EVP_sha256, nullptr, 0, 0, 1, 0, 0, 0, "", ""},
    {OpcUa_SecurityPolicy_Basic128Rsa15, false, &EVP_sha1, RsaEncryption::Pkcs1, &EVP_sha1, &EVP_aes_128_cbc, 16, 16,
     16, 16, 1024, 2048, kRsaSha1, kRsa15},
    {OpcUa_SecurityPolicy_Basic256, false, &EVP_sha1, RsaEncryption::OaepSha1, &EVP_sha1, &EVP_aes_256_cbc, 24, 32, 16,
     32, 1024, 2048, kRsaSha1, kRsaOaep},
    {OpcUa_SecurityPolicy_Basic256Sha256, false, &EVP_sha256, RsaEncryption::OaepSha1, &EVP_sha256, &EVP_aes_256_cbc,
     32, 32, 16, 32, 2048, 4096, kRsaSha256, kRsaOaep},
};

// These deleters free contexts that live within one call, so the early returns below need no
// cleanup code.
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Must run after EVP_PKEY_encrypt_init or EVP_PKEY_decrypt_init, since the padding belongs to the
// operation they start. Whatever is not Pkcs1 gets OAEP with SHA-1 for both the label hash and
// MGF1, so callers turn RsaEncryption::None away first.
bool SetPadding(EVP_PKEY_CTX* ctx, RsaEncryption kind) {
    if (kind == RsaEncryption::Pkcs1)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0;
}

// Gives null for a missing or empty key as well as for DER that does not parse. RsaBits maps that
// null to 0, which the signing and encrypting functions reject, so a failed parse can be passed on
// to them.
PKey KeyFromDer(const OpcUa_Key* key, bool isPrivate) {
    if (key == nullptr || key->Key.Data == nullptr || key->Key.Length <= 0)
        return nullptr;
    const unsigned char* p = key->Key.Data;
    EVP_PKEY* parsed =
        isPrivate ? d2i_AutoPrivateKey(nullptr, &p, key->Key.Length) : d2i_PUBKEY(nullptr, &p, key->Key.Length);
    return PKey(parsed);
}

}  // namespace

// The result points into the constant table: it stays valid for the life of the program and is not
// the caller's to free.
const Policy* FindPolicy(const std::string& uri) {
    if (uri.empty())
        return &kPolicies[0];
    for (const Policy& p : kPolicies) {
        if (strcasecmp(p.uri, uri.c_str()) == 0)
            return &p;
    }
    return nullptr;
}

Certificate ParseCertificate(const uint8_t* data, size_t length, size_t* consumed) {
    // The upper limit keeps the length within a 32-bit long, which is what d2i_X509 takes on some
    // platforms.
    if (data == nullptr || length == 0 || length > 0x7FFFFFFF)
        return nullptr;
    const unsigned char* p = data;
    Certificate certificate(d2i_X509(nullptr, &p, static_cast<long>(length)));
    // d2i_X509 has moved p just past the certificate, so the difference is its encoded length and
    // the offset at which a following chain certificate starts. On failure *consumed keeps its old
    // value.
    if (certificate != nullptr && consumed != nullptr)
        *consumed = static_cast<size_t>(p - data);
    return certificate;
}

Bytes CertificateDer(X509* certificate) {
    unsigned char* out = nullptr;
    // With out null, i2d_X509 allocates the buffer itself, so it is copied and then released with
    // OPENSSL_free.
    const int length = i2d_X509(certificate, &out);
    if (length <= 0)
        return {};
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

Bytes Thumbprint(const uint8_t* der, size_t length) {
    // Sized for the largest digest, then cut to what was written: 20 bytes for SHA-1.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(der, length, digest.data(), &size, EVP_sha1(), nullptr) != 1)
        return {};
    digest.resize(size);
    return digest;
}

std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first: 0xAF gives index 10, then 15, so "AF".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

PKey PrivateKey(const OpcUa_Key* key) { return KeyFromDer(key, true); }
PKey PublicKey(const OpcUa_Key* key) { return KeyFromDer(key, false); }

Bytes PrivateKeyDer(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    const int length = i2d_PrivateKey(key, &out);
    if (length <= 0)
        return {};
    Bytes der(out, out + length);
    // The temporary buffer holds the private key in clear, so it is wiped as it is freed. The
    // returned copy is the caller's to wipe.
    OPENSSL_clear_free(out, static_cast<size_t>(length));
    return der;
}

Bytes PublicKeyDer(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(key, &out);
    if (length <= 0)
        return {};
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

uint32_t RsaBits(EVP_PKEY* key) {
    // The null test comes first because callers pass the result of a failed key parse straight in.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return 0;
    return static_cast<uint32_t>(EVP_PKEY_get_bits(key));
}

int SignatureDigest(X509* certificate) {
    int digest = NID_undef;
    if (certificate == nullptr || X509_get_signature_info(certificate, &digest, nullptr, nullptr, nullptr) != 1) {
        return NID_undef;
    }
    return digest;
}

// A zero length succeeds without touching out, which may then be null.
bool RandomBytes(uint8_t* out, size_t length) { return length == 0 || RAND_bytes(out, static_cast<int>(length)) == 1; }

OpcUa_StatusCode AsymmetricSign(const Policy& policy, EVP_PKEY* privateKey, const uint8_t* data, size_t length,
                                Bytes& signature) {
    if (RsaBits(privateKey) == 0)
        return OpcUa_BadInvalidArgument;
    MdCtx ctx(EVP_MD_CTX_new());
    // Filled by EVP_DigestSignInit and owned by ctx, so it must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    size_t size = 0;
    if (ctx == nullptr ||
        EVP_DigestSignInit(ctx.get(), &pctx, policy.asymmetricSignDigest(), nullptr, privateKey) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, data, length) != 1) {
        return OpcUa_BadSecurityChecksFailed;
    }
    signature.resize(size);
    if (EVP_DigestSign(ctx.get(), signature.data(), &size, data, length) != 1)
        return OpcUa_BadSecurityChecksFailed;
    signature.resize(size);
    return OpcUa_Good;
}

OpcUa_StatusCode AsymmetricVerify(const Policy& policy, EVP_PKEY* publicKey, const uint8_t* data, size_t length,
                                  const uint8_t* signature, size_t signatureLength) {
    if (RsaBits(publicKey) == 0)
        return OpcUa_BadInvalidArgument;
    MdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (ctx == nullptr ||
        EVP_DigestVerifyInit(ctx.get(), &pctx, policy.asymmetricSignDigest(), nullptr, publicKey) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) {
        return OpcUa_BadSecurityChecksFailed;
    }
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for an error; both
    // become the same bad status.
    return EVP_DigestVerify(ctx.get(), signature, signatureLength, data, length) == 1 ? OpcUa_Good
                                                                                      : OpcUa_BadSecurityChecksFailed;
}

// PKCS#1 v1.5 takes at least 11 bytes of a block, and OAEP with SHA-1 takes 2 * 20 + 2 = 42. A
// 2048-bit key has 256 bytes, leaving 245 or 214. A key too small for its padding gives 0, which
// AsymmetricEncrypt rejects before dividing by it.
uint32_t PlainBlockSize(const Policy& policy, uint32_t keyBytes) {
    switch (policy.asymmetricEncryption) {
        case RsaEncryption::Pkcs1:
            return keyBytes > 11 ? keyBytes - 11 : 0;
        case RsaEncryption::OaepSha1:
            return keyBytes > 42 ? keyBytes - 42 : 0;
        default:
            return keyBytes;
    }
}

OpcUa_StatusCode AsymmetricEncrypt(const Policy& policy, EVP_PKEY* publicKey, const uint8_t* data, size_t length,
                                   Bytes& cipher) {
    cipher.clear();
    const uint32_t keyBytes = RsaBits(publicKey) / 8;
    const uint32_t plainBlock = PlainBlockSize(policy, keyBytes);
    if (keyBytes == 0 || plainBlock == 0 || policy.asymmetricEncryption == RsaEncryption::None) {
        return OpcUa_BadInvalidArgument;
    }
    PKeyCtx ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        !SetPadding(ctx.get(), policy.asymmetricEncryption)) {
        return OpcUa_BadSecurityChecksFailed;
    }
    // Rounds up. With a 2048-bit key and OAEP, 300 bytes make (300 + 213) / 214 = 2 blocks: one of
    // 214 bytes and one of 86, giving 512 cipher bytes. Empty input makes no blocks and succeeds
    // with an empty result.
    const size_t blocks = (length + plainBlock - 1) / plainBlock;
    cipher.resize(blocks * keyBytes);
    for (size_t i = 0; i < blocks; ++i) {
        const size_t offset = i * plainBlock;
        const size_t part = std::min<size_t>(plainBlock, length - offset);
        size_t out = keyBytes;
        if (EVP_PKEY_encrypt(ctx.get(), cipher.data() + i * keyBytes, &out, data + offset, part) != 1 ||
            out != keyBytes) {
            cipher.clear();
            return OpcUa_BadSecurityChecksFailed;
        }
    }
    return OpcUa_Good;
}

OpcUa_StatusCode AsymmetricDecrypt(const Policy& policy, EVP_PKEY* privateKey, const uint8_t* data, size_t length,
                                   Bytes& plain) {
    plain.clear();
    const uint32_t keyBytes = RsaBits(privateKey) / 8;
    if (keyBytes == 0 || policy.asymmetricEncryption == RsaEncryption::None)
        return OpcUa_BadInvalidArgument;
    // Cipher text consists of whole key-sized blocks, so a remainder means it was cut or made for
    // another key size.
    if (length % keyBytes != 0)
        return OpcUa_BadSecurityChecksFailed;
    PKeyCtx ctx(EVP_PKEY_CTX_new(privateKey, nullptr));
    if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        !SetPadding(ctx.get(), policy.asymmetricEncryption)) {
        return OpcUa_BadSecurityChecksFailed;
    }
    // Plain text is shorter than its cipher text, so this is enough room. As total never passes
    // offset, a full keyBytes of space remains for each block.
    plain.resize(length);
    size_t total = 0;
    for (size_t offset = 0; offset < length; offset += keyBytes) {
        size_t out = keyBytes;
        if (EVP_PKEY_decrypt(ctx.get(), plain.data() + total, &out, data + offset, keyBytes) != 1) {
            // clear() does not erase memory, so the blocks already decrypted are wiped first.
            OPENSSL_cleanse(plain.data(), plain.size());
            plain.clear();
            return OpcUa_BadSecurityChecksFailed;
        }
        total += out;
    }
    plain.resize(total);
    return OpcUa_Good;
}

// An empty result means failure. Otherwise the length is that of the policy's digest: 20 bytes for
// SHA-1, 32 for SHA-256.
Bytes Hmac(const Policy& policy, const Bytes& key, const uint8_t* data, size_t length) {
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (HMAC(policy.symmetricSignDigest(), key.data(), static_cast<int>(key.size()), data, length, mac.data(), &size) ==
        nullptr) {
        return {};
    }
    mac.resize(size);
    return mac;
}

// Works in place on data. OpenSSL reads as many key and iv bytes as the cipher calls for, whatever
// the vectors hold, so the key needs encryptingKeyLength bytes and the iv one block. The null
// cipher test must precede the others, as it rules out policy None.
OpcUa_StatusCode SymmetricCrypt(const Policy& policy, bool encrypt, const Bytes& key, const Bytes& iv, uint8_t* data,
                                size_t length) {
    if (policy.cipher == nullptr || length % policy.blockSize != 0 || length > 0x7FFFFFFF) {
        return OpcUa_BadInvalidArgument;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int out = 0;
    if (ctx == nullptr ||
        EVP_CipherInit_ex(ctx.get(), policy.cipher(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), data, &out, data, static_cast<int>(length)) != 1 ||
        static_cast<size_t>(out) != length) {
        return OpcUa_BadSecurityChecksFailed;
    }
    return OpcUa_Good;
}

// Each round hashes A(i) followed by the seed, where A(1) is the HMAC of the seed and A(i+1) the
// HMAC of A(i). For 80 bytes with SHA-256, three rounds give 96 and the last 16 are dropped. If
// computing A fails, the loop ends and the result can be shorter than asked.
Bytes DeriveKey(const Policy& policy, const Bytes& secret, const Bytes& seed, size_t length) {
    Bytes out;
    Bytes a = Hmac(policy, secret, seed.data(), seed.size());
    while (out.size() < length && !a.empty()) {
        Bytes input = a;
        input.insert(input.end(), seed.begin(), seed.end());
        const Bytes block = Hmac(policy, secret, input.data(), input.size());
        out.insert(out.end(), block.begin(), block.end());
        a = Hmac(policy, secret, a.data(), a.size());
    }
    out.resize(std::min(out.size(), length));
    return out;
}

// Both buffers must hold length bytes, so compare their sizes before calling.
bool Equal(const uint8_t* a, const uint8_t* b, size_t length) { return CRYPTO_memcmp(a, b, length) == 0; }

}  // namespace pexol::uastack::crypto
