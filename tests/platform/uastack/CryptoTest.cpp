// Crypto providers per policy: signatures, encryption with the two-call
// length protocol, random keys and key derivation, compared with OpenSSL's
// own implementations where one exists.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "SecuritySupport.h"

namespace pexol::test::uastack {
namespace {

struct Provider {
    // The status is kept rather than asserted, so a test can also build a provider for a policy
    // that must be refused and look at the result.
    explicit Provider(const char* uri) { status = OpcUa_CryptoProvider_Create(uri, &record); }
    ~Provider() { OpcUa_CryptoProvider_Delete(&record); }
    OpcUa_CryptoProvider record{};
    OpcUa_StatusCode status;
};

// A key through the two-call protocol, as the SDK takes it.
struct PublicKey {
    // The first call runs with no data buffer and reports the key's type and length. The second
    // call, with a buffer of that length in place, fills in the key.
    PublicKey(OpcUa_CryptoProvider& provider, const Credentials& c) {
        OpcUa_Key_Initialize(&key);
        auto* certificate = const_cast<OpcUa_ByteString*>(&c.certificate);
        status = OpcUa_Crypto_GetPublicKeyFromCert(&provider, certificate, nullptr, &key);
        // A failed first call, or a type of 20 or above, ends the exchange here: no buffer is
        // allocated and the first call's status stands.
        if (OpcUa_IsBad(status) || key.Type >= 20)
            return;
        // The buffer comes from the stack's allocator because OpcUa_Key_Clear in the destructor
        // has to release it.
        key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.Key.Length)));
        status = OpcUa_Crypto_GetPublicKeyFromCert(&provider, certificate, nullptr, &key);
    }
    ~PublicKey() { OpcUa_Key_Clear(&key); }
    OpcUa_Key key;
    OpcUa_StatusCode status;
};

// Signs with the private key from the credentials, but sizes the buffer from the public key of the
// same certificate. For a 2048-bit key that is 2048 / 8 = 256 bytes.
Bytes Sign(OpcUa_CryptoProvider& provider, const Credentials& c, const Bytes& data) {
    OpcUa_ByteString in{static_cast<OpcUa_Int32>(data.size()), const_cast<OpcUa_Byte*>(data.data())};
    OpcUa_Key* key = const_cast<OpcUa_Key*>(&c.key);
    OpcUa_UInt32 bits = 0;
    PublicKey pub(provider, c);
    EXPECT_EQ(OpcUa_Crypto_GetAsymmetricKeyLength(&provider, pub.key, &bits), OpcUa_Good);
    Bytes signature(bits / 8);
    OpcUa_ByteString out{static_cast<OpcUa_Int32>(signature.size()), signature.data()};
    EXPECT_EQ(OpcUa_Crypto_AsymmetricSign(&provider, in, key, &out), OpcUa_Good);
    // The signature is cut to the length the call reports, so the caller's size check sees that
    // length and not just the size reserved.
    signature.resize(static_cast<size_t>(out.Length));
    return signature;
}

// Returns the status instead of expecting success, because the tests also pass altered data,
// altered signatures and another certificate. The signature is taken by value to give the call a
// writable pointer without touching the caller's copy.
OpcUa_StatusCode Verify(OpcUa_CryptoProvider& provider, const Credentials& c, const Bytes& data, Bytes signature) {
    PublicKey pub(provider, c);
    OpcUa_ByteString in{static_cast<OpcUa_Int32>(data.size()), const_cast<OpcUa_Byte*>(data.data())};
    OpcUa_ByteString sig{static_cast<OpcUa_Int32>(signature.size()), signature.data()};
    return OpcUa_Crypto_AsymmetricVerify(&provider, in, &pub.key, &sig);
}

Bytes Encrypt(OpcUa_CryptoProvider& provider, const Credentials& c, Bytes plain) {
    PublicKey pub(provider, c);
    OpcUa_UInt32 length = 0;
    // With no output buffer the call only reports the length of the cipher text, which sizes the
    // buffer for the real call below.
    EXPECT_EQ(provider.AsymmetricEncrypt(&provider, plain.data(), static_cast<OpcUa_UInt32>(plain.size()), &pub.key,
                                         nullptr, &length),
              OpcUa_Good);
    Bytes cipher(length);
    EXPECT_EQ(provider.AsymmetricEncrypt(&provider, plain.data(), static_cast<OpcUa_UInt32>(plain.size()), &pub.key,
                                         cipher.data(), &length),
              OpcUa_Good);
    cipher.resize(length);
    return cipher;
}

// Takes the key apart from any certificate, so a test can try another party's private key on the
// same cipher text. A failed length query returns early and leaves the plain text argument as it
// was.
OpcUa_StatusCode Decrypt(OpcUa_CryptoProvider& provider, const OpcUa_Key& key, Bytes cipher, Bytes& plain) {
    OpcUa_UInt32 length = 0;
    auto* k = const_cast<OpcUa_Key*>(&key);
    OpcUa_StatusCode status = provider.AsymmetricDecrypt(&provider, cipher.data(),
                                                         static_cast<OpcUa_UInt32>(cipher.size()), k, nullptr, &length);
    if (OpcUa_IsBad(status))
        return status;
    // This is the length from the query; the second call updates it, and the resize after that
    // call sets the final size.
    plain.resize(length);
    status = provider.AsymmetricDecrypt(&provider, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()), k,
                                        plain.data(), &length);
    plain.resize(length);
    return status;
}

class CryptoTest : public ::testing::Test {
protected:
    // The certificates are made once and shared by the tests of the suite, which take them through
    // const references. A test that altered them would affect those that run later.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        own_ = new Credentials(MakeCertificate(dir_->path, "Crypto", "urn:crypto"));
        other_ = new Credentials(MakeCertificate(dir_->path, "Other", "urn:other"));
    }
    static void TearDownTestSuite() {
        // Deletion runs in reverse order of creation, so the directory goes after the credentials
        // made in it.
        delete other_;
        delete own_;
        delete dir_;
    }
    static TempDir* dir_;
    static Credentials* own_;
    static Credentials* other_;
};

TempDir* CryptoTest::dir_ = nullptr;
Credentials* CryptoTest::own_ = nullptr;
Credentials* CryptoTest::other_ = nullptr;

TEST_F(CryptoTest, EachPolicySignsVerifiesEncryptsAndDecryptsWithItsAlgorithms) {
    // The last entry spells its policy in capitals, so the provider lookup has to ignore case to
    // pass. The signature and encryption addresses are compared exactly.
    struct Case {
        const char* uri;
        const char* signatureUri;
        const char* encryptionUri;
        size_t cipherPer200Bytes;  // 2048-bit key: 245 plain bytes per block (PKCS#1), 214 (OAEP)
    } cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
         "http://www.w3.org/2001/04/xmlenc#rsa-1_5", 256},
        {OpcUa_SecurityPolicy_Basic256, "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
         "http://www.w3.org/2001/04/xmlenc#rsa-oaep", 256},
        {"HTTP://OPCFOUNDATION.ORG/UA/SECURITYPOLICY#BASIC256SHA256",
         "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "http://www.w3.org/2001/04/xmlenc#rsa-oaep", 256},
    };
    // 300 bytes exceed one block under either padding, so encryption has to split them: 245 + 55
    // for PKCS#1 or 214 + 86 for OAEP. Both give two blocks of 256 bytes, hence the 512 expected
    // below.
    const Bytes data(300, 0x5A);
    for (const Case& c : cases) {
        Provider p(c.uri);
        ASSERT_EQ(p.status, OpcUa_Good) << c.uri;
        EXPECT_STREQ(OpcUa_CryptoProvider_GetSignatureAlgorithmUri(&p.record), c.signatureUri);
        EXPECT_STREQ(OpcUa_CryptoProvider_GetEncryptionAlgorithmUri(&p.record), c.encryptionUri);

        const Bytes signature = Sign(p.record, *own_, data);
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_EQ(Verify(p.record, *own_, data, signature), OpcUa_Good) << c.uri;
        Bytes tampered = signature;
        // One flipped bit is enough to make a signature of the right length fail. The next check
        // flips a bit of the data instead and keeps the signature intact.
        tampered[10] ^= 1;
        EXPECT_EQ(Verify(p.record, *own_, data, tampered), OpcUa_BadSecurityChecksFailed);
        Bytes changed = data;
        changed[0] ^= 1;
        EXPECT_EQ(Verify(p.record, *own_, changed, signature), OpcUa_BadSecurityChecksFailed);
        EXPECT_EQ(Verify(p.record, *other_, data, signature), OpcUa_BadSecurityChecksFailed) << "wrong key";

        // 200 bytes fit in one block under both paddings, so the cipher text is exactly one
        // 256-byte modulus long.
        const Bytes small(200, 0x33);
        EXPECT_EQ(Encrypt(p.record, *own_, small).size(), c.cipherPer200Bytes);
        const Bytes cipher = Encrypt(p.record, *own_, data);  // two blocks
        EXPECT_EQ(cipher.size(), 512u);
        Bytes plain;
        ASSERT_EQ(Decrypt(p.record, own_->key, cipher, plain), OpcUa_Good);
        EXPECT_EQ(plain, data);
        EXPECT_EQ(Decrypt(p.record, other_->key, cipher, plain), OpcUa_BadSecurityChecksFailed) << "wrong key";
    }
    // Both sides of an OAEP policy agree whatever the digest of signatures.
    Provider b256(OpcUa_SecurityPolicy_Basic256);
    Provider sha256(OpcUa_SecurityPolicy_Basic256Sha256);
    Bytes plain;
    ASSERT_EQ(Decrypt(sha256.record, own_->key, Encrypt(b256.record, *own_, data), plain), OpcUa_Good);
    EXPECT_EQ(plain, data);
}

TEST_F(CryptoTest, UserPasswordSecretRoundTripsThroughTheProviderRecord) {
    // length (LE) + 5-byte password + 32-byte nonce: 41 bytes starting 37,0,0,0.
    Bytes secret = {37, 0, 0, 0, 'p', 'a', 's', 's', 'w'};
    for (int i = 0; i < 32; ++i)
        secret.push_back(static_cast<uint8_t>(i));
    // The length field counts the password and nonce but not itself: 5 + 32 = 37, and its own four
    // bytes bring the total to 41. That fits a single OAEP block.
    ASSERT_EQ(secret.size(), 41u);
    Provider p(OpcUa_SecurityPolicy_Basic256Sha256);
    Bytes plain;
    ASSERT_EQ(Decrypt(p.record, own_->key, Encrypt(p.record, *own_, secret), plain), OpcUa_Good);
    EXPECT_EQ(plain, secret);
}

TEST_F(CryptoTest, TheNoneProviderSignsWithRsaSha256AndEncryptsNothing) {
    Provider none(OpcUa_SecurityPolicy_None);
    ASSERT_EQ(none.status, OpcUa_Good);
    Provider empty("");
    EXPECT_EQ(empty.status, OpcUa_Good);
    EXPECT_STREQ(OpcUa_CryptoProvider_GetSignatureAlgorithmUri(&none.record), "");
    EXPECT_STREQ(OpcUa_CryptoProvider_GetEncryptionAlgorithmUri(&none.record), "");
    const Bytes data(100, 7);
    const Bytes signature = Sign(none.record, *own_, data);
    // The None provider's signature is checked through two other policies to find out which digest
    // it used: the SHA-256 policy must accept it and the SHA-1 policy must refuse it.
    Provider sha256(OpcUa_SecurityPolicy_Basic256Sha256);
    EXPECT_EQ(Verify(sha256.record, *own_, data, signature), OpcUa_Good);
    Provider sha1(OpcUa_SecurityPolicy_Basic256);
    EXPECT_EQ(Verify(sha1.record, *own_, data, signature), OpcUa_BadSecurityChecksFailed);
    // The same helper and length query work here, but the output must equal the input, so 100
    // bytes stay 100 with no padding.
    EXPECT_EQ(Encrypt(none.record, *own_, data), data);
}

TEST_F(CryptoTest, UnknownPoliciesAndMissingInputsAreRefused) {
    Provider unknown("http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss");
    EXPECT_EQ(unknown.status, OpcUa_BadSecurityPolicyRejected);
    Provider p(OpcUa_SecurityPolicy_Basic256Sha256);
    OpcUa_Key key;
    // The key stays without data through this test, since both certificate calls are expected to
    // fail. That makes it the missing key for the length and signing checks further down.
    OpcUa_Key_Initialize(&key);
    OpcUa_ByteString empty;
    OpcUa_ByteString_Initialize(&empty);
    EXPECT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(&p.record, &empty, nullptr, &key), OpcUa_BadInvalidArgument);
    // Three bytes cannot form a certificate. The expected status differs from that of the empty
    // input above: absent input is a bad argument, unreadable input is an invalid certificate.
    OpcUa_Byte junk[] = {1, 2, 3};
    OpcUa_ByteString bad{3, junk};
    EXPECT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(&p.record, &bad, nullptr, &key), OpcUa_BadCertificateInvalid);
    OpcUa_UInt32 bits = 0;
    EXPECT_EQ(OpcUa_Crypto_GetAsymmetricKeyLength(&p.record, key, &bits), OpcUa_BadInvalidArgument);
    OpcUa_ByteString signature{3, junk};
    EXPECT_EQ(OpcUa_Crypto_AsymmetricSign(&p.record, bad, &key, &signature), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Crypto_GenerateKey(nullptr, 32, &key), OpcUa_BadInvalidArgument);
}

TEST_F(CryptoTest, RandomKeysUseTheLengthProtocol) {
    Provider p(OpcUa_SecurityPolicy_None);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // The key has no buffer yet, so this call only sets the length and type. Random bytes are
    // written once Data points to 32 bytes.
    ASSERT_EQ(OpcUa_Crypto_GenerateKey(&p.record, 32, &key), OpcUa_Good);
    EXPECT_EQ(key.Key.Length, 32);
    // PublicKey tests the same bound before it makes its second call.
    EXPECT_LT(key.Type, 20u);
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(32));
    ASSERT_EQ(OpcUa_Crypto_GenerateKey(&p.record, 32, &key), OpcUa_Good);
    // The next call writes into the same buffer, so the first key has to be copied out for the
    // comparison.
    const Bytes first(key.Key.Data, key.Key.Data + 32);
    ASSERT_EQ(OpcUa_Crypto_GenerateKey(&p.record, 32, &key), OpcUa_Good);
    // Two random 32-byte keys are equal with a chance of 1 in 2^256, so a match means the
    // generator repeated itself.
    EXPECT_NE(Bytes(key.Key.Data, key.Key.Data + 32), first);
    OpcUa_Key_Clear(&key);
    EXPECT_EQ(key.Key.Data, nullptr);
}

// P_SHA1 and P_SHA256 equal the TLS PRF that OpenSSL implements itself.
TEST_F(CryptoTest, KeyDerivationMatchesOpenSslsTlsPrf) {
    const Bytes secret = {0x9b, 0xbe, 0x43, 0x6b, 0xa9, 0x40, 0xf0, 0x17,
                          0xb1, 0x76, 0x52, 0x84, 0x9a, 0x71, 0xdb, 0x35};
    // The seed runs from 0xA0 to 0xBF. With fixed inputs both implementations give the same output
    // on every run.
    Bytes seed(32);
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<uint8_t>(0xA0 + i);
    struct Case {
        const char* uri;
        const char* digest;
    } cases[] = {{OpcUa_SecurityPolicy_Basic256, "SHA1"}, {OpcUa_SecurityPolicy_Basic256Sha256, "SHA256"}};
    for (const Case& c : cases) {
        // 80 bytes need several rounds of either digest: four of 20 bytes for SHA-1, and three of
        // 32 for SHA-256 with the last cut to 16. Chaining between rounds and truncation are
        // therefore both covered.
        Bytes expected(80);
        EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
        EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
        // The zero length makes OpenSSL measure the digest name itself. No label is passed, so the
        // PRF works on the bare seed, as the derivation under test does.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(c.digest), 0),
                               OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET,
                                                                 const_cast<uint8_t*>(secret.data()), secret.size()),
                               OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed.data(), seed.size()),
                               OSSL_PARAM_construct_end()};
        ASSERT_EQ(EVP_KDF_derive(ctx, expected.data(), expected.size(), params), 1);
        EVP_KDF_CTX_free(ctx);
        EVP_KDF_free(kdf);

        Provider p(c.uri);
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        OpcUa_ByteString s{static_cast<OpcUa_Int32>(secret.size()), const_cast<uint8_t*>(secret.data())};
        OpcUa_ByteString d{static_cast<OpcUa_Int32>(seed.size()), seed.data()};
        // As with random keys, the call without a buffer settles the length and the repeated call
        // derives the bytes.
        ASSERT_EQ(OpcUa_Crypto_DeriveKey(&p.record, s, d, 80, &key), OpcUa_Good);
        key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(80));
        ASSERT_EQ(OpcUa_Crypto_DeriveKey(&p.record, s, d, 80, &key), OpcUa_Good);
        // The range uses the length the provider reported, so a wrong length fails the comparison
        // as surely as wrong bytes.
        EXPECT_EQ(Bytes(key.Key.Data, key.Key.Data + key.Key.Length), expected) << c.digest;
        OpcUa_Key_Clear(&key);
    }
}

}  // namespace
}  // namespace pexol::test::uastack
