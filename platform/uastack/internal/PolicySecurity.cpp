// Message security of the policies Basic128Rsa15, Basic256 and
// Basic256Sha256 in modes Sign and SignAndEncrypt.
//
// OpenSecureChannel chunks are signed with the sender's private key and
// encrypted with the receiver's public key in both modes. Other chunks are
// signed with HMAC and, in SignAndEncrypt, encrypted with AES-CBC, using the
// keys derived for their token from the two nonces.

#include <atomic>
#include <map>
#include <mutex>

#include <openssl/crypto.h>

#include "platform/uastack/internal/CryptoCore.h"
#include "platform/uastack/internal/MessageSecurity.h"
#include "platform/uastack/internal/Pki.h"
#include "platform/uastack/internal/UaTcp.h"
#include "platform/uastack/opcua_pki.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack {
namespace {

using crypto::Policy;

// Keys of one direction of a token.
struct DirectionKeys {
    // All three are filled together or left empty together; ActivateToken takes an empty signing
    // key as the sign that derivation failed.
    Bytes signing, encrypting, iv;
};
// Shared by pointer between tokens_ and the calls that are using the keys, so the destructor wipes
// the key bytes only when the last of them lets go. DropToken can therefore run while a chunk is
// still being protected with the same token.
struct TokenKeys {
    DirectionKeys send, receive;
    ~TokenKeys() {
        for (Bytes* b :
             {&send.signing, &send.encrypting, &send.iv, &receive.signing, &receive.encrypting, &receive.iv}) {
            OPENSSL_cleanse(b->data(), b->size());
        }
    }
};

// Cuts one run of derived bytes into signing key, encrypting key and IV, in that order; both peers
// must cut alike. With lengths 32, 32 and 16, 80 bytes are derived and the parts start at 0, 32
// and 64. If derivation yields another length, the keys come back empty.
DirectionKeys Derive(const Policy& policy, const Bytes& secret, const Bytes& seed) {
    const size_t total = policy.signingKeyLength + policy.encryptingKeyLength + policy.blockSize;
    Bytes all = crypto::DeriveKey(policy, secret, seed, total);
    DirectionKeys keys;
    if (all.size() != total)
        return keys;
    auto at = all.begin();
    keys.signing.assign(at, at + policy.signingKeyLength);
    at += policy.signingKeyLength;
    keys.encrypting.assign(at, at + policy.encryptingKeyLength);
    at += policy.encryptingKeyLength;
    keys.iv.assign(at, at + policy.blockSize);
    // The parts are copies, so the joint buffer is wiped here; TokenKeys wipes the copies later.
    OPENSSL_cleanse(all.data(), all.size());
    return keys;
}

// Init must succeed before anything else is called. After that the asymmetric path needs the
// peer's key, set by Init in a client and by the first CheckAsymmetricHeader in a server, while
// the symmetric path needs a token from ActivateToken and the mode.
class PolicySecurity final : public MessageSecurity {
public:
    PolicySecurity(const Policy& policy, const SecurityConfig& config)
        : policy_(policy), uri_(policy.uri), config_(config) {}

    // Loads this side's key and certificate and checks that they belong together and suit the
    // policy. Both roles need them, as OpenSecureChannel chunks are signed and encrypted in either
    // mode.
    OpcUa_StatusCode Init() {
        if (config_.ownCertificate.empty() || config_.ownPrivateKey == nullptr)
            return OpcUa_BadNoValidCertificates;
        ownKey_ = crypto::PrivateKey(config_.ownPrivateKey);
        auto own = crypto::ParseCertificate(config_.ownCertificate.data(), config_.ownCertificate.size());
        if (ownKey_ == nullptr || own == nullptr || X509_check_private_key(own.get(), ownKey_.get()) != 1) {
            return OpcUa_BadNoValidCertificates;
        }
        // Encoded again from the parsed certificate, so only that one certificate is kept, without
        // bytes that may have followed it. This form is both sent to the peer and hashed in
        // CheckAsymmetricHeader.
        ownCertificate_ = crypto::CertificateDer(own.get());
        const OpcUa_StatusCode status = CheckKeySize(ownKey_.get());
        if (OpcUa_IsBad(status))
            return status;
        if (!config_.server) {
            // The client knows the server's certificate before it sends anything.
            if (config_.mode != 2 && config_.mode != 3)
                return OpcUa_BadSecurityModeRejected;
            mode_ = config_.mode;
            return SetRemote(config_.remoteCertificate);
        }
        // A server leaves mode_ at 0 and has no peer yet. The first request can still be
        // unprotected because the asymmetric path never looks at mode_.
        return OpcUa_Good;
    }

    const std::string& PolicyUri() const override { return uri_; }
    OpcUa_Int32 Mode() const override { return mode_; }
    // Mode 1 (None) is refused as well, since this class at least signs. The symmetric methods
    // encrypt only when the mode is 3, so it has to be set before the first symmetric chunk.
    OpcUa_StatusCode SetMode(OpcUa_Int32 mode) override {
        if (mode != 2 && mode != 3)
            return OpcUa_BadSecurityModeRejected;
        mode_ = mode;
        return OpcUa_Good;
    }

    Bytes SenderCertificate() const override { return ownCertificate_; }
    Bytes ReceiverThumbprint() const override { return remoteThumbprint_; }

    OpcUa_StatusCode CheckAsymmetricHeader(const Bytes& senderCertificate, bool senderIsNull,
                                           const Bytes& receiverThumbprint, bool thumbprintIsNull) override {
        if (senderIsNull || senderCertificate.empty())
            return OpcUa_BadCertificateInvalid;
        // The peer encrypts with our public key and names the certificate it used by this
        // thumbprint. A mismatch is reported here, before any decryption is tried with our private
        // key.
        const Bytes ownThumbprint = crypto::Thumbprint(ownCertificate_.data(), ownCertificate_.size());
        if (thumbprintIsNull || receiverThumbprint != ownThumbprint)
            return OpcUa_BadCertificateInvalid;
        // Held across the test and the setting of remoteKey_, so the peer is settled exactly once.
        // SetRemoteLocked is called directly because SetRemote would lock the same non-recursive
        // mutex again.
        std::lock_guard lock(mutex_);
        if (remoteKey_ == nullptr) {
            // A server meets its client here, in the first OpenSecureChannel.
            return SetRemoteLocked(senderCertificate);
        }
        // Renewals come from the same certificate, mostly in the very bytes
        // of the first.
        if (senderCertificate == remoteCertificate_)
            return OpcUa_Good;
        size_t consumed = 0;
        // remoteCertificate_ holds the leaf alone. A peer that sends its leaf followed by a chain
        // fails the byte comparison above on every renewal and is recognised here by the leaf's
        // own encoding.
        auto leaf = crypto::ParseCertificate(senderCertificate.data(), senderCertificate.size(), &consumed);
        if (leaf == nullptr || crypto::CertificateDer(leaf.get()) != remoteCertificate_)
            return OpcUa_BadCertificateInvalid;
        return OpcUa_Good;
    }

    // An empty result means that no random bytes were to be had; ActivateToken would then refuse
    // it for its length, provided the policy's nonce length is not 0.
    Bytes CreateNonce() override {
        Bytes nonce(policy_.nonceLength);
        if (!crypto::RandomBytes(nonce.data(), nonce.size()))
            return {};
        return nonce;
    }

    OpcUa_StatusCode ActivateToken(uint32_t tokenId, const Bytes& localNonce, const Bytes& remoteNonce) override {
        if (localNonce.size() != policy_.nonceLength || remoteNonce.size() != policy_.nonceLength) {
            return OpcUa_BadNonceInvalid;
        }
        auto keys = std::make_shared<TokenKeys>();
        // The sender's keys take the receiver's nonce as secret and the sender's own nonce as
        // seed. The peer calls this with the two nonces exchanged, so its receive keys equal our
        // send keys and the other way round. Swapping the arguments on one side only would make
        // each chunk fail verification.
        keys->send = Derive(policy_, remoteNonce, localNonce);
        keys->receive = Derive(policy_, localNonce, remoteNonce);
        if (keys->send.signing.empty() || keys->receive.signing.empty())
            return OpcUa_BadInternalError;
        // Derivation is done before the lock is taken, so the other thread waits only for the map
        // update. An entry with the same token id is replaced, while calls already holding the old
        // keys finish with them.
        std::lock_guard lock(mutex_);
        tokens_[tokenId] = std::move(keys);
        return OpcUa_Good;
    }

    void DropToken(uint32_t tokenId) override {
        std::lock_guard lock(mutex_);
        tokens_.erase(tokenId);
    }

    // Works backwards from the chunk size: whole cipher blocks that fit after the clear headers,
    // the plain bytes they carry, less sequence header, signature and padding count. For chunkSize
    // 8192, headerSize 24, 16-byte blocks and a 32-byte signature, room is 8176 and the overhead
    // 41, which leaves 8135. Returns 0 when nothing fits. headerSize must include the 8 bytes of
    // the sequence header.
    uint32_t MaxBodySize(bool asymmetric, uint32_t chunkSize, uint32_t headerSize) const override {
        const uint32_t plainStart = headerSize - 8;  // before the sequence header
        if (chunkSize <= headerSize)
            return 0;
        uint32_t signatureSize = 0;
        uint32_t cipherBlock = 1;
        uint32_t plainBlock = 1;
        uint32_t paddingBytes = 0;
        if (asymmetric) {
            std::lock_guard lock(mutex_);
            // The signature is as long as our own key, but the cipher blocks are as long as the
            // peer's key, because its public key encrypts. The two sizes may differ.
            signatureSize = crypto::RsaBits(ownKey_.get()) / 8;
            cipherBlock = crypto::RsaBits(remoteKey_.get()) / 8;
            plainBlock = crypto::PlainBlockSize(policy_, cipherBlock);
            // Cipher blocks above 256 bytes can need more padding than one byte can count, so a
            // second count byte is reserved, as in AddPadding.
            paddingBytes = cipherBlock > 256 ? 2 : 1;
        } else {
            signatureSize = static_cast<uint32_t>(EVP_MD_get_size(policy_.symmetricSignDigest()));
            // In mode Sign the block sizes stay 1 and paddingBytes 0, which makes the arithmetic
            // below a plain subtraction of sequence header and signature.
            if (mode_ == 3) {
                cipherBlock = plainBlock = policy_.blockSize;
                paddingBytes = 1;
            }
        }
        if (plainBlock == 0 || cipherBlock == 0)
            return 0;
        const uint32_t room = chunkSize - plainStart;
        // Dividing first drops a block that would fit only in part; multiplying first would
        // promise room that encryption cannot use.
        const uint32_t plainRoom = room / cipherBlock * plainBlock;
        const uint32_t overhead = 8 + signatureSize + paddingBytes;
        return plainRoom > overhead ? plainRoom - overhead : 0;
    }

    OpcUa_StatusCode Protect(bool asymmetric, uint32_t tokenId, Bytes& chunk, size_t plainStart) override {
        return asymmetric ? ProtectAsymmetric(chunk, plainStart) : ProtectSymmetric(tokenId, chunk, plainStart);
    }

    OpcUa_StatusCode Unprotect(bool asymmetric, uint32_t tokenId, Bytes& chunk, size_t plainStart,
                               size_t* bodyEnd) override {
        return asymmetric ? UnprotectAsymmetric(chunk, plainStart, bodyEnd)
                          : UnprotectSymmetric(tokenId, chunk, plainStart, bodyEnd);
    }

private:
    // Both limits are inclusive. Applied to our own key in Init and to the peer's in
    // SetRemoteLocked.
    OpcUa_StatusCode CheckKeySize(EVP_PKEY* key) const {
        const uint32_t bits = crypto::RsaBits(key);
        if (bits < policy_.minAsymmetricKeyBits || bits > policy_.maxAsymmetricKeyBits) {
            return OpcUa_BadCertificatePolicyCheckFailed;
        }
        return OpcUa_Good;
    }

    OpcUa_StatusCode SetRemote(const Bytes& certificate) {
        // Only Init comes this way; CheckAsymmetricHeader already holds the mutex and goes
        // straight to SetRemoteLocked.
        std::lock_guard lock(mutex_);
        return SetRemoteLocked(certificate);
    }

    // The peer's certificate: readable, of a key size the policy allows, and
    // valid and trusted when a PKI configuration was given.
    OpcUa_StatusCode SetRemoteLocked(const Bytes& certificate) {
        if (certificate.empty())
            return OpcUa_BadCertificateInvalid;
        size_t consumed = 0;
        auto leaf = crypto::ParseCertificate(certificate.data(), certificate.size(), &consumed);
        if (leaf == nullptr)
            return OpcUa_BadCertificateInvalid;
        crypto::PKey key(X509_get_pubkey(leaf.get()));
        // A key without an RSA size is reported as an invalid certificate, not as a key of the
        // wrong length.
        if (crypto::RsaBits(key.get()) == 0)
            return OpcUa_BadCertificateInvalid;
        OpcUa_StatusCode status = CheckKeySize(key.get());
        if (OpcUa_IsBad(status))
            return status;
        // A policy that signs with SHA-256 takes no certificate signed with less
        // (those signing with SHA-1 take SHA-1 certificates as they always have).
        const int digest = crypto::SignatureDigest(leaf.get());
        if (EVP_MD_get_type(policy_.asymmetricSignDigest()) != NID_sha1 &&
            (digest == NID_sha1 || digest == NID_md5 || digest == NID_md4 || digest == NID_md2)) {
            return OpcUa_BadCertificatePolicyCheckFailed;
        }
        if (config_.pkiConfig != nullptr) {
            // The stores get the bytes as received, including a chain that may follow the leaf,
            // whereas only the leaf is kept below.
            status = pki::Validate(*static_cast<const OpcUa_CertificateStoreConfiguration*>(config_.pkiConfig),
                                   certificate.data(), certificate.size());
            if (OpcUa_IsBad(status)) {
                OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "The peer's certificate is refused: 0x%08X", status);
                return status;
            }
        }
        // Nothing is stored until all checks have passed. A refused certificate leaves remoteKey_
        // null, so the next OpenSecureChannel is examined from the start.
        remoteCertificate_ = crypto::CertificateDer(leaf.get());
        remoteThumbprint_ = crypto::Thumbprint(remoteCertificate_.data(), remoteCertificate_.size());
        remoteKey_ = std::move(key);
        return OpcUa_Good;
    }

    // Hands out a shared pointer, not a reference into the map, so the keys outlive a DropToken
    // that runs after the lock is released. Null means that the token was never activated or has
    // been dropped.
    std::shared_ptr<TokenKeys> Keys(uint32_t tokenId) {
        std::lock_guard lock(mutex_);
        const auto it = tokens_.find(tokenId);
        return it == tokens_.end() ? nullptr : it->second;
    }

    // Padding: a count byte repeated count + 1 times (plus the count's high
    // byte for keys above 2048 bits), so that what is encrypted fills whole
    // blocks.
    static void AddPadding(Bytes& chunk, size_t plainStart, uint32_t plainBlock, uint32_t signatureSize,
                           bool extraByte) {
        const size_t paddingFields = extraByte ? 2 : 1;
        // Counts what will be encrypted: sequence header, body, padding count and the signature
        // that is appended later. With 18 bytes from plainStart, a 32-byte signature and 16-byte
        // blocks, used is 51 and padding 13; 14 bytes of value 13 follow, giving 18 + 14 + 32 =
        // 64.
        const size_t used = chunk.size() - plainStart + paddingFields + signatureSize;
        // The outer remainder turns a full block into 0, so a chunk that already fits gets only
        // its count byte.
        const size_t padding = (plainBlock - used % plainBlock) % plainBlock;
        chunk.insert(chunk.end(), padding + 1, static_cast<uint8_t>(padding & 0xFF));
        // A padding of 300 (0x012C) becomes 301 bytes of 0x2C and then 0x01. StripPadding reads
        // these last two bytes in reverse.
        if (extraByte)
            chunk.push_back(static_cast<uint8_t>(padding >> 8));
    }

    OpcUa_StatusCode ProtectAsymmetric(Bytes& chunk, size_t plainStart) {
        EVP_PKEY* remote = nullptr;
        {
            std::lock_guard lock(mutex_);
            // The raw pointer stays valid after the lock is released because remoteKey_ is set
            // once and never replaced while the object lives.
            remote = remoteKey_.get();
        }
        if (remote == nullptr)
            return OpcUa_BadSecurityChecksFailed;
        const uint32_t signatureSize = crypto::RsaBits(ownKey_.get()) / 8;
        const uint32_t cipherBlock = crypto::RsaBits(remote) / 8;
        const uint32_t plainBlock = crypto::PlainBlockSize(policy_, cipherBlock);
        AddPadding(chunk, plainStart, plainBlock, signatureSize, cipherBlock > 256);
        const size_t plainLength = chunk.size() - plainStart + signatureSize;
        // The signature covers the whole chunk from byte 0, so the size field must already hold
        // the final, encrypted length before signing. With plain blocks of 214 and cipher blocks
        // of 256 bytes, 428 plain bytes count as 512.
        tcp::PutUInt32At(chunk, 4, static_cast<uint32_t>(plainStart + plainLength / plainBlock * cipherBlock));
        Bytes signature;
        OpcUa_StatusCode status = crypto::AsymmetricSign(policy_, ownKey_.get(), chunk.data(), chunk.size(), signature);
        if (OpcUa_IsBad(status))
            return status;
        // Padding and size field were computed for signatureSize; a signature of another length
        // would upset both.
        if (signature.size() != signatureSize)
            return OpcUa_BadSecurityChecksFailed;
        chunk.insert(chunk.end(), signature.begin(), signature.end());
        Bytes cipher;
        status =
            crypto::AsymmetricEncrypt(policy_, remote, chunk.data() + plainStart, chunk.size() - plainStart, cipher);
        if (OpcUa_IsBad(status))
            return status;
        chunk.resize(plainStart);
        chunk.insert(chunk.end(), cipher.begin(), cipher.end());
        // Compares the real length with the size written before signing, which can no longer be
        // changed without spoiling the signature.
        return chunk.size() == tcp::GetUInt32(chunk.data() + 4) ? OpcUa_Good : OpcUa_BadInternalError;
    }

    // Removes the padding before the signature; where the body ends.
    static OpcUa_StatusCode StripPadding(const Bytes& chunk, size_t plainStart, size_t signatureStart, bool extraByte,
                                         size_t* bodyEnd) {
        const size_t fields = extraByte ? 2 : 1;
        // Eight bytes of sequence header and the count fields must lie before the signature;
        // otherwise the reads below would reach into the headers.
        if (signatureStart < plainStart + 8 + fields)
            return OpcUa_BadSecurityChecksFailed;
        size_t padding = chunk[signatureStart - 1];
        if (extraByte)
            padding = (padding << 8) | chunk[signatureStart - 2];
        // With two count bytes only the low one is repeated as filler, so the loop compares
        // against it and not against the full count.
        const size_t low = extraByte ? chunk[signatureStart - 2] : padding;
        // padding count bytes plus the count itself, each holding the low byte
        if (signatureStart < plainStart + 8 + fields + padding)
            return OpcUa_BadSecurityChecksFailed;
        // The first padding byte is the end of the body. For a count of 13 and one count field
        // this lies 14 bytes before the signature.
        const size_t start = signatureStart - fields - padding;
        for (size_t i = start; i < signatureStart - fields; ++i) {
            if (chunk[i] != (low & 0xFF))
                return OpcUa_BadSecurityChecksFailed;
        }
        *bodyEnd = start;
        return OpcUa_Good;
    }

    OpcUa_StatusCode UnprotectAsymmetric(Bytes& chunk, size_t plainStart, size_t* bodyEnd) {
        EVP_PKEY* remote = nullptr;
        {
            std::lock_guard lock(mutex_);
            remote = remoteKey_.get();
        }
        if (remote == nullptr)
            return OpcUa_BadSecurityChecksFailed;
        Bytes plain;
        // Undoes ProtectAsymmetric in reverse: decrypt with our key, verify with the peer's, then
        // strip the padding. Each failure gives the same status, whichever step it came from.
        OpcUa_StatusCode status = crypto::AsymmetricDecrypt(policy_, ownKey_.get(), chunk.data() + plainStart,
                                                            chunk.size() - plainStart, plain);
        if (OpcUa_IsBad(status))
            return OpcUa_BadSecurityChecksFailed;
        chunk.resize(plainStart);
        chunk.insert(chunk.end(), plain.begin(), plain.end());
        const size_t signatureSize = crypto::RsaBits(remote) / 8;
        if (chunk.size() < plainStart + 8 + signatureSize)
            return OpcUa_BadSecurityChecksFailed;
        const size_t signatureStart = chunk.size() - signatureSize;
        status = crypto::AsymmetricVerify(policy_, remote, chunk.data(), signatureStart, chunk.data() + signatureStart,
                                          signatureSize);
        if (OpcUa_IsBad(status))
            return OpcUa_BadSecurityChecksFailed;
        // The peer encrypted for our key, so our key's size decides whether there is a second
        // padding count byte; the signature length above came from the peer's key.
        const uint32_t ownKeyBytes = crypto::RsaBits(ownKey_.get()) / 8;
        return StripPadding(chunk, plainStart, signatureStart, ownKeyBytes > 256, bodyEnd);
    }

    OpcUa_StatusCode ProtectSymmetric(uint32_t tokenId, Bytes& chunk, size_t plainStart) {
        const auto keys = Keys(tokenId);
        if (keys == nullptr)
            return OpcUa_BadSecureChannelTokenUnknown;
        const size_t signatureSize = static_cast<size_t>(EVP_MD_get_size(policy_.symmetricSignDigest()));
        const bool encrypt = mode_ == 3;
        if (encrypt)
            AddPadding(chunk, plainStart, policy_.blockSize, static_cast<uint32_t>(signatureSize), false);
        // CBC keeps the length, so the size is final once the signature is counted. It is written
        // before the HMAC, which covers the headers too.
        tcp::PutUInt32At(chunk, 4, static_cast<uint32_t>(chunk.size() + signatureSize));
        const Bytes mac = crypto::Hmac(policy_, keys->send.signing, chunk.data(), chunk.size());
        if (mac.size() != signatureSize)
            return OpcUa_BadInternalError;
        chunk.insert(chunk.end(), mac.begin(), mac.end());
        if (!encrypt)
            return OpcUa_Good;
        // Encryption comes last and includes the signature. AddPadding has already made the range
        // from plainStart a multiple of the block size.
        return crypto::SymmetricCrypt(policy_, true, keys->send.encrypting, keys->send.iv, chunk.data() + plainStart,
                                      chunk.size() - plainStart);
    }

    OpcUa_StatusCode UnprotectSymmetric(uint32_t tokenId, Bytes& chunk, size_t plainStart, size_t* bodyEnd) {
        const auto keys = Keys(tokenId);
        if (keys == nullptr)
            return OpcUa_BadSecureChannelTokenUnknown;
        const size_t signatureSize = static_cast<size_t>(EVP_MD_get_size(policy_.symmetricSignDigest()));
        const bool encrypted = mode_ == 3;
        if (encrypted) {
            // CBC works on whole blocks only, so another length cannot come from ProtectSymmetric
            // and is refused before decryption.
            const size_t length = chunk.size() - plainStart;
            if (length == 0 || length % policy_.blockSize != 0)
                return OpcUa_BadSecurityChecksFailed;
            const OpcUa_StatusCode status = crypto::SymmetricCrypt(policy_, false, keys->receive.encrypting,
                                                                   keys->receive.iv, chunk.data() + plainStart, length);
            if (OpcUa_IsBad(status))
                return OpcUa_BadSecurityChecksFailed;
        }
        if (chunk.size() < plainStart + 8 + signatureSize)
            return OpcUa_BadSecurityChecksFailed;
        const size_t signatureStart = chunk.size() - signatureSize;
        // The HMAC is taken over the decrypted chunk, headers included, just as the sender
        // computed it before encrypting. Padding is looked at only after it matches.
        const Bytes mac = crypto::Hmac(policy_, keys->receive.signing, chunk.data(), signatureStart);
        if (mac.size() != signatureSize || !crypto::Equal(mac.data(), chunk.data() + signatureStart, signatureSize)) {
            return OpcUa_BadSecurityChecksFailed;
        }
        if (!encrypted) {
            *bodyEnd = signatureStart;
            return OpcUa_Good;
        }
        return StripPadding(chunk, plainStart, signatureStart, false, bodyEnd);
    }

    // A reference, so the policy must outlive this object.
    const Policy& policy_;
    const std::string uri_;
    // A copy, but its private key and PKI configuration are pointers to what the caller owns. The
    // PKI configuration is read again when a server meets its client.
    const SecurityConfig config_;
    std::atomic<OpcUa_Int32> mode_{0};
    crypto::PKey ownKey_;
    Bytes ownCertificate_;
    // Guards tokens_ and remoteKey_ between the sending and the receiving thread; mutable because
    // the const MaxBodySize locks it too. Cryptographic work in Protect and Unprotect runs outside
    // it, so the two directions do not wait for each other.
    mutable std::mutex mutex_;
    crypto::PKey remoteKey_;
    Bytes remoteCertificate_;
    Bytes remoteThumbprint_;
    std::map<uint32_t, std::shared_ptr<TokenKeys>> tokens_;
};

}  // namespace

void RegisterPolicySecurity() {
    for (const char* uri :
         {OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_SecurityPolicy_Basic256, OpcUa_SecurityPolicy_Basic256Sha256}) {
        // One factory serves all three URIs, as it finds the policy through config.policyUri. The
        // caller's pointer is set only if Init succeeds.
        RegisterMessageSecurity(uri, [](const SecurityConfig& config, std::unique_ptr<MessageSecurity>& security) {
            const Policy* policy = crypto::FindPolicy(config.policyUri);
            if (policy == nullptr || policy->none)
                return OpcUa_BadSecurityPolicyRejected;
            auto created = std::make_unique<PolicySecurity>(*policy, config);
            const OpcUa_StatusCode status = created->Init();
            if (OpcUa_IsNotBad(status))
                security = std::move(created);
            return status;
        });
    }
}

}  // namespace pexol::uastack
