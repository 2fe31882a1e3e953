/*
 * Signs and verifies data, makes nonces, and encrypts or decrypts password secrets by driving one
 * OpcUa_CryptoProvider created for a policy URI. Each of these five operations first takes a
 * strong reference to the stack application and throws once that is gone or detached. Signing,
 * verifying and decrypting also need the PKI provider, for the own certificate or private key. Key
 * extraction, encryption and decryption ask the stack for a size first and then call again with a
 * buffer. The policy URI also selects the algorithm names, compared in lower case.
 */
#include "uasdk/stack/CryptoProvider.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/uastack/opcua_memory.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/SignatureData.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/LowerCase.h"
#include "uasdk/stack/StackModule.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {
namespace {
// A stack key that is cleared when it goes.
struct StackKey {
    // Initialized at once, so that the clear in the destructor meets a defined state even when the
    // first stack call fails.
    StackKey() { OpcUa_Key_Initialize(&key); }
    ~StackKey() { OpcUa_Key_Clear(&key); }
    // Not copyable, because two copies would hold the same Key.Data and both would clear it.
    StackKey(const StackKey&) = delete;
    StackKey& operator=(const StackKey&) = delete;
    OpcUa_Key key;
};

// Borrows the bytes without copying: the view holds only while `bytes` lives and keeps its size,
// and it must not be cleared like a string the stack allocated. The const_cast removes const only
// to fit the stack's struct, so a view is for input alone.
OpcUa_ByteString View(const CByteString& bytes) {
    return OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), const_cast<OpcUa_Byte*>(bytes.data())};
}

// The public key of a certificate, through the stack's two-call protocol.
void PublicKeyOf(OpcUa_CryptoProvider* provider, const CByteString& certificate, StackKey& publicKey) {
    OpcUa_ByteString view = View(certificate);
    // Made while Key.Data is still null, this call fills in Key.Length, which sizes the buffer for
    // the second call.
    ThrowIfBadStatus(OpcUa_Crypto_GetPublicKeyFromCert(provider, &view, nullptr, &publicKey.key),
                     "Could not get the size of the public key from the certificate.");
    // At least one byte is requested, so that a null result means out of memory and never a length
    // of zero. The buffer belongs to publicKey from here on, whose destructor clears it if the
    // second call throws.
    publicKey.key.Key.Data = static_cast<OpcUa_Byte*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(std::max<OpcUa_Int32>(publicKey.key.Key.Length, 1))));
    if (publicKey.key.Key.Data == nullptr)
        throw CStatusCodeException(StatusCodes::BadOutOfMemory);
    ThrowIfBadStatus(OpcUa_Crypto_GetPublicKeyFromCert(provider, &view, nullptr, &publicKey.key),
                     "Could not get the public key from the certificate.");
}

// Lowest byte first: hex 28 00 00 00 gives 40. Each byte is widened before its shift, since a
// uint8_t would be promoted to int and a shift by 24 could reach the sign bit.
uint32_t LittleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Plain texts of passwords are overwritten before their memory goes.
void Wipe(std::vector<uint8_t>& bytes) {
    // The fill must come before clear(), which sets the size to zero and would leave begin() to
    // end() covering nothing.
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    bytes.clear();
}

}  // namespace

// The None policy counts as known here, although the algorithm lookups below return an empty name
// for it.
bool IsKnownSecurityPolicy(const std::wstring& policyUri) {
    const std::wstring lower = LowerCase(policyUri);
    return lower == SecurityPolicyNoneLower || lower == SecurityPolicyBasic128Rsa15Lower ||
           lower == SecurityPolicyBasic256Lower || lower == SecurityPolicyBasic256Sha256Lower;
}

CCryptoProvider::CCryptoProvider(const std::weak_ptr<CStackApplication>& stackApplication,
                                 const std::weak_ptr<CPkiProvider>& pkiProvider, const std::wstring& securityPolicyUri)
    : m_pkiProvider(pkiProvider), m_securityPolicyUri(securityPolicyUri) {
    const std::string policy = WideToUtf8(securityPolicyUri);
    ThrowIfBadStatus(OpcUa_CryptoProvider_Create(policy.c_str(), &m_provider), "Could not create crypto provider.");
    m_stackApplication = stackApplication;
}

CCryptoProvider::~CCryptoProvider() {
    // If the application is already gone, lock() gives null and Detach leaves the stack's provider
    // alone. The same holds after an earlier Detach, which has reset the weak pointer, so the
    // provider is not deleted a second time here.
    const std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    Detach(stack.get());
    m_pkiProvider.reset();
}

void CCryptoProvider::Detach(const CStackApplication* stackApplication) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (stackApplication != nullptr)
        OpcUa_CryptoProvider_Delete(&m_provider);
    m_stackApplication.reset();
}

std::shared_ptr<CStackApplication> CCryptoProvider::LockStackApplication() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The caller keeps the returned pointer in a local until its operation ends, so the
    // application object cannot be destroyed between two stack calls.
    std::shared_ptr<CStackApplication> stack = m_stackApplication.lock();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadResourceUnavailable, "Invalid Stack Application.");
    return stack;
}

std::wstring CCryptoProvider::GetSignatureAlgorithm() const {
    const std::wstring policy = LowerCase(m_securityPolicyUri);
    // Basic256 shares SHA-1 signatures with Basic128Rsa15, but shares its encryption algorithm
    // with Basic256Sha256; the two lookups therefore group the policies differently.
    if (policy == SecurityPolicyBasic128Rsa15Lower || policy == SecurityPolicyBasic256Lower)
        return AlgorithmRsaSha1;
    if (policy == SecurityPolicyBasic256Sha256Lower)
        return AlgorithmRsaSha256;
    return {};
}

std::wstring EncryptionAlgorithmOf(const std::wstring& policyUri) {
    const std::wstring policy = LowerCase(policyUri);
    if (policy == SecurityPolicyBasic128Rsa15Lower)
        return AlgorithmRsa15;
    if (policy == SecurityPolicyBasic256Lower || policy == SecurityPolicyBasic256Sha256Lower)
        return AlgorithmRsaOaep;
    return {};
}

std::wstring CCryptoProvider::GetEncryptionAlgorithm() const { return EncryptionAlgorithmOf(m_securityPolicyUri); }

void CCryptoProvider::CreateSignature(const CByteString& certificate, const CByteString& nonce,
                                      CSignatureData& signature) {
    const auto stack = LockStackApplication();
    const std::shared_ptr<CPkiProvider> pki = m_pkiProvider.lock();
    if (!pki)
        throw CStatusCodeException(StatusCodes::BadResourceUnavailable, "Invalid Pki Provider.");
    // The own certificate is read only to learn the key length, because an RSA signature is as
    // long as the modulus. The signing itself uses the private key.
    const CByteString own = pki->get_ApplicationCertificate();
    StackKey publicKey;
    PublicKeyOf(&m_provider, own, publicKey);
    OpcUa_UInt32 bits = 0;
    ThrowIfBadStatus(OpcUa_Crypto_GetAsymmetricKeyLength(&m_provider, publicKey.key, &bits),
                     "Could not get length of the key in the certificate.");

    // The order, certificate and then nonce, is part of what is signed; the verifying side must
    // join the same bytes in the same order.
    CByteString data(certificate);
    data.insert(data.end(), nonce.begin(), nonce.end());
    const std::wstring algorithm = GetSignatureAlgorithm() == AlgorithmRsaSha1 ? AlgorithmRsaSha1 : AlgorithmRsaSha256;

    // Bits to bytes: a 2048-bit key gives a buffer of 256 bytes. result.Length passes that
    // capacity in and is read back below as the length of the signature.
    CByteString buffer(bits / 8);
    OpcUa_ByteString result{static_cast<OpcUa_Int32>(buffer.size()), buffer.data()};
    ThrowIfBadStatus(
        OpcUa_Crypto_AsymmetricSign(&m_provider, View(data), const_cast<OpcUa_Key*>(pki->GetPrivateKey()), &result),
        "Could not create digital signature.");
    buffer.resize(static_cast<size_t>(std::max<OpcUa_Int32>(result.Length, 0)));
    // The caller's object is touched only after signing has succeeded, so a failure leaves it as
    // it was.
    signature.Algorithm = algorithm;
    signature.Signature = buffer;
}

void CCryptoProvider::VerifySignature(const CByteString& nonce, const CByteString& certificate,
                                      const CSignatureData& signature) {
    const auto stack = LockStackApplication();
    const std::shared_ptr<CPkiProvider> pki = m_pkiProvider.lock();
    if (!pki)
        throw CStatusCodeException(StatusCodes::BadResourceUnavailable, "Invalid applicatin ptr.");
    StackKey publicKey;
    PublicKeyOf(&m_provider, certificate, publicKey);
    // Mirrors CreateSignature from the other side: the peer signed our certificate followed by the
    // nonce, so the data starts with the own certificate, while the key comes from the peer's.
    CByteString data = pki->get_ApplicationCertificate();
    data.insert(data.end(), nonce.begin(), nonce.end());
    OpcUa_ByteString signatureBytes = View(signature.Signature);
    ThrowIfBadStatus(OpcUa_Crypto_AsymmetricVerify(&m_provider, View(data), &publicKey.key, &signatureBytes),
                     "Could not verify digital signature.");
}

void CCryptoProvider::CreateNonce(uint32_t length, CByteString& nonce) {
    const auto stack = LockStackApplication();
    StackKey key;
    // The nonce is generated as a key, so the stack needs a buffer it can clear; StackKey releases
    // it on success and on a throw alike.
    key.key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(std::max<uint32_t>(length, 1)));
    if (key.key.Key.Data == nullptr)
        throw CStatusCodeException(StatusCodes::BadOutOfMemory);
    key.key.Key.Length = static_cast<OpcUa_Int32>(length);
    ThrowIfBadStatus(OpcUa_Crypto_GenerateKey(&m_provider, static_cast<OpcUa_Int32>(length), &key.key),
                     "Could not create nonce.");
    // Copies as many bytes as the stack reports, with a negative length taken as none, before the
    // key is cleared on return.
    nonce.assign(key.key.Key.Data, key.key.Key.Data + std::max<OpcUa_Int32>(key.key.Key.Length, 0));
}

void CCryptoProvider::EncryptUserPassword(const CByteString& serverCertificate, const CByteString& serverNonce,
                                          const CByteString& password, CByteString& encrypted,
                                          std::wstring& algorithm) {
    const auto stack = LockStackApplication();
    // The length counts password and nonce but not its own four bytes. A password of 8 bytes with
    // a nonce of 32 gives 40, stored as hex 28 00 00 00, and a plain text of 44 bytes.
    const uint32_t length = static_cast<uint32_t>(password.size() + serverNonce.size());
    std::vector<uint8_t> plain{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    plain.insert(plain.end(), password.begin(), password.end());
    plain.insert(plain.end(), serverNonce.begin(), serverNonce.end());
    try {
        StackKey publicKey;
        OpcUa_ByteString certificate = View(serverCertificate);
        ThrowIfBadStatus(m_provider.GetPublicKeyFromCert(&m_provider, &certificate, nullptr, &publicKey.key));
        if (publicKey.key.Type < 20) {
            publicKey.key.Key.Data = static_cast<OpcUa_Byte*>(
                OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(std::max<OpcUa_Int32>(publicKey.key.Key.Length, 1))));
            if (publicKey.key.Key.Data == nullptr)
                throw CStatusCodeException(StatusCodes::BadOutOfMemory);
            ThrowIfBadStatus(m_provider.GetPublicKeyFromCert(&m_provider, &certificate, nullptr, &publicKey.key));
        }
        // The call without an output buffer only yields the cipher length; the second one encrypts
        // and may correct the length, which then trims the result but never extends it.
        OpcUa_UInt32 cipherLength = 0;
        ThrowIfBadStatus(m_provider.AsymmetricEncrypt(&m_provider, plain.data(),
                                                      static_cast<OpcUa_UInt32>(plain.size()), &publicKey.key, nullptr,
                                                      &cipherLength));
        CByteString cipher(cipherLength);
        ThrowIfBadStatus(m_provider.AsymmetricEncrypt(&m_provider, plain.data(),
                                                      static_cast<OpcUa_UInt32>(plain.size()), &publicKey.key,
                                                      cipher.data(), &cipherLength));
        cipher.resize(std::min<size_t>(cipher.size(), cipherLength));
        encrypted = cipher;
    } catch (...) {
        // The plain text holds the password, so it is wiped on the failing path here as well as on
        // the normal one below.
        Wipe(plain);
        throw;
    }
    Wipe(plain);
    algorithm = GetEncryptionAlgorithm();
}

void CCryptoProvider::DecryptUserPassword(const CByteString& encrypted, const CByteString& nonce, const std::wstring&,
                                          CByteString& password) {
    const auto stack = LockStackApplication();
    const std::shared_ptr<CPkiProvider> pki = m_pkiProvider.lock();
    if (!pki)
        throw CStatusCodeException(StatusCodes::BadResourceUnavailable, "Invalid Pki Provider.");
    OpcUa_Key* privateKey = const_cast<OpcUa_Key*>(pki->GetPrivateKey());
    OpcUa_Byte* cipher = const_cast<OpcUa_Byte*>(encrypted.data());
    const auto cipherLength = static_cast<OpcUa_UInt32>(encrypted.size());
    // The first call gives the size to allocate. The second reports how many bytes it really
    // wrote, and the resize drops the rest so that the checks below see only decrypted data.
    OpcUa_UInt32 plainLength = 0;
    ThrowIfBadStatus(
        m_provider.AsymmetricDecrypt(&m_provider, cipher, cipherLength, privateKey, nullptr, &plainLength));
    std::vector<uint8_t> plain(plainLength);
    try {
        ThrowIfBadStatus(
            m_provider.AsymmetricDecrypt(&m_provider, cipher, cipherLength, privateKey, plain.data(), &plainLength));
        plain.resize(std::min<size_t>(plain.size(), plainLength));
        if (plain.size() < 4)
            throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid);
        // Held in 64 bits so that adding 4 cannot wrap. In 32 bits a length of 0xFFFFFFFF plus 4
        // would become 3, and a short plain text would pass the check.
        const uint64_t length = LittleEndian32(plain.data());
        if (plain.size() < length + 4)
            throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid);
        // Must precede the subtraction below, which would wrap around if the nonce were longer
        // than the whole secret.
        if (!nonce.empty() && nonce.size() > length)
            throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid);
        const uint8_t* secret = plain.data() + 4;
        size_t passwordLength = static_cast<size_t>(length);
        // Reverses the layout built by EncryptUserPassword: with a length of 40 and a nonce of 32
        // the password is the first 8 bytes, and the other 32 must equal the nonce. With an empty
        // nonce nothing is compared and all 40 bytes are returned as the password.
        if (!nonce.empty()) {
            passwordLength -= nonce.size();
            if (!std::equal(nonce.begin(), nonce.end(), secret + passwordLength))
                throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid, "Invalid Nonce.");
        }
        password.assign(secret, secret + passwordLength);
    } catch (...) {
        Wipe(plain);
        throw;
    }
    Wipe(plain);
}

}  // namespace Opc::Ua
