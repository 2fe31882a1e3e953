#pragma once
// A peer that holds the keys of a secure channel: chunks whose plain text
// is the fuzzer's, signed and encrypted exactly as given, and messages the
// stack's own writer cuts into chunks with one byte changed on the way.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/uastack/internal/CryptoCore.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/UaTcp.h"
#include "tests/fuzz/FuzzInput.h"

namespace fuzz {

using pexol::uastack::Bytes;

// What the sending side of a channel knows.
struct Sender {
    const pexol::uastack::crypto::Policy* policy = nullptr;
    EVP_PKEY* ownKey = nullptr;
    EVP_PKEY* remoteKey = nullptr;
    Bytes ownCertificate, remoteThumbprint;
    Bytes ownNonce, remoteNonce;  // of the token in use
    bool encrypt = false;         // SignAndEncrypt
    uint32_t channelId = 0, tokenId = 0;
    // The token's sending keys, derived on first use.
    mutable Bytes keys;
};

inline void PutLong(Bytes& out, uint32_t value) {
    const size_t at = out.size();
    out.resize(at + 4);
    pexol::uastack::tcp::PutUInt32At(out, at, value);
}

inline void PutString(Bytes& out, const Bytes& text) {
    PutLong(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Cuts the front of body so that `used` more bytes fill whole blocks; the
// last bytes (where padding sits) stay the input's.
inline void FitBlocks(Bytes& body, size_t used, size_t block) {
    const size_t over = (used + body.size()) % block;
    if (over == 0)
        return;
    if (body.size() < over)
        body.insert(body.begin(), block - over, 0);
    else
        body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(over));
}

// One chunk whose plain text after the sequence header is body, signed and
// encrypted with the sender's keys; empty when the keys refuse.
inline Bytes Seal(const Sender& s, bool asymmetric, uint8_t chunkType, uint32_t sequence, uint32_t requestId,
                  Bytes body) {
    namespace crypto = pexol::uastack::crypto;
    const crypto::Policy& policy = *s.policy;
    Bytes chunk = {asymmetric ? uint8_t('O') : uint8_t('M'),
                   asymmetric ? uint8_t('P') : uint8_t('S'),
                   asymmetric ? uint8_t('N') : uint8_t('G'),
                   chunkType,
                   0,
                   0,
                   0,
                   0};
    PutLong(chunk, s.channelId);
    if (asymmetric) {
        PutString(chunk, Bytes(policy.uri, policy.uri + std::strlen(policy.uri)));
        PutString(chunk, s.ownCertificate);
        PutString(chunk, s.remoteThumbprint);
    } else {
        PutLong(chunk, s.tokenId);
    }
    const size_t plainStart = chunk.size();
    PutLong(chunk, sequence);
    PutLong(chunk, requestId);
    if (asymmetric) {
        const uint32_t signatureSize = crypto::RsaBits(s.ownKey) / 8;
        const uint32_t cipherBlock = crypto::RsaBits(s.remoteKey) / 8;
        const uint32_t plainBlock = crypto::PlainBlockSize(policy, cipherBlock);
        FitBlocks(body, 8 + signatureSize, plainBlock);
        chunk.insert(chunk.end(), body.begin(), body.end());
        const size_t plain = chunk.size() - plainStart + signatureSize;
        pexol::uastack::tcp::PutUInt32At(chunk, 4,
                                         static_cast<uint32_t>(plainStart + plain / plainBlock * cipherBlock));
        Bytes signature;
        if (OpcUa_IsBad(crypto::AsymmetricSign(policy, s.ownKey, chunk.data(), chunk.size(), signature)))
            return {};
        chunk.insert(chunk.end(), signature.begin(), signature.end());
        Bytes cipher;
        if (OpcUa_IsBad(crypto::AsymmetricEncrypt(policy, s.remoteKey, chunk.data() + plainStart,
                                                  chunk.size() - plainStart, cipher))) {
            return {};
        }
        chunk.resize(plainStart);
        chunk.insert(chunk.end(), cipher.begin(), cipher.end());
        return chunk;
    }
    // The sending keys of the token, derived as both sides do.
    const size_t total = policy.signingKeyLength + policy.encryptingKeyLength + policy.blockSize;
    if (s.keys.size() != total)
        s.keys = crypto::DeriveKey(policy, s.remoteNonce, s.ownNonce, total);
    const Bytes& keys = s.keys;
    if (keys.size() != total)
        return {};
    const Bytes signing(keys.begin(), keys.begin() + policy.signingKeyLength);
    const Bytes encrypting(keys.begin() + policy.signingKeyLength,
                           keys.begin() + policy.signingKeyLength + policy.encryptingKeyLength);
    const Bytes iv(keys.end() - policy.blockSize, keys.end());
    const size_t signatureSize = static_cast<size_t>(EVP_MD_get_size(policy.symmetricSignDigest()));
    if (s.encrypt)
        FitBlocks(body, 8 + signatureSize, policy.blockSize);
    chunk.insert(chunk.end(), body.begin(), body.end());
    pexol::uastack::tcp::PutUInt32At(chunk, 4, static_cast<uint32_t>(chunk.size() + signatureSize));
    const Bytes mac = crypto::Hmac(policy, signing, chunk.data(), chunk.size());
    chunk.insert(chunk.end(), mac.begin(), mac.end());
    if (s.encrypt && OpcUa_IsBad(crypto::SymmetricCrypt(policy, true, encrypting, iv, chunk.data() + plainStart,
                                                        chunk.size() - plainStart))) {
        return {};
    }
    return chunk;
}

// Every RSA block of an OpenSecureChannel chunk costs a private-key
// operation on the receiving side (and its signature one on ours): bounded
// here, so that inputs stay quick. Records beyond kMaxOpenRecords that ask
// for one go as symmetric chunks or messages.
constexpr int kMaxRecords = 16;
constexpr int kMaxOpenRecords = 3;
constexpr size_t kMaxOpenBody = 1024;

// Records of sealed chunks: kind (bit 0 asymmetric, bits 1-2 chunk type,
// bit 3 the input's sequence number, bit 4 the input's request id), then a
// 16-bit length and the plain text. Stops when deliver says the connection
// is gone.
inline void SendSealed(Input& in, const Sender& sender, uint32_t firstSequence,
                       const std::function<bool(const Bytes&)>& deliver) {
    namespace tcp = pexol::uastack::tcp;
    uint32_t sequence = firstSequence;
    int opens = 0;
    for (int record = 0; record < kMaxRecords && in.size > 0; ++record) {
        const uint8_t kind = in.Byte();
        const bool asymmetric = (kind & 1) != 0 && opens++ < kMaxOpenRecords;
        const uint8_t chunkType = (kind & 6) == 0 ? tcp::kIntermediate : (kind & 6) == 2 ? tcp::kAbort : tcp::kFinal;
        const uint32_t number = (kind & 8) != 0 ? in.Long() : sequence++;
        const uint32_t requestId = (kind & 0x10) != 0 ? in.Long() : 1;
        const Bytes chunk = Seal(sender, asymmetric, chunkType, number, requestId,
                                 in.Take(in.Short() % (asymmetric ? kMaxOpenBody : 2048)));
        if (chunk.empty() || !deliver(chunk))
            return;
    }
}

// Records of messages the stack's writer protects: kind (bits 0-1 OPN, CLO
// or MSG; bit 2 change a byte of the first chunk; bits 5-7 which bit), a
// 16-bit position of that byte, a 16-bit length and the body.
inline void SendProtected(Input& in, pexol::uastack::MessageSecurity& security, const Sender& sender,
                          const pexol::uastack::tcp::Limits& limits, uint32_t* sequence, OpcUa_StatusCode tooLarge,
                          const std::function<bool(const Bytes&)>& deliver) {
    namespace tcp = pexol::uastack::tcp;
    namespace uasc = pexol::uastack::uasc;
    uint32_t requestId = 1;
    int opens = 0;
    for (int record = 0; record < kMaxRecords && in.size > 0; ++record) {
        const uint8_t kind = in.Byte();
        const uint16_t spoil = in.Short();
        const bool open = (kind & 3) == 0 && opens++ < kMaxOpenRecords;
        const Bytes body = in.Take(in.Short() % (open ? kMaxOpenBody : 4096));
        uasc::OutgoingMessage message;
        message.type = open              ? tcp::MessageType::Open
                       : (kind & 3) == 1 ? tcp::MessageType::Close
                                         : tcp::MessageType::Message;
        message.channelId = sender.channelId;
        message.tokenId = sender.tokenId;
        message.asymmetric = uasc::AsymmetricHeaderOf(security);
        message.requestId = requestId++;
        message.body = body.data();
        message.bodyLength = body.size();
        std::vector<Bytes> chunks;
        if (OpcUa_IsBad(uasc::WriteChunks(message, limits, security, tooLarge, sequence, chunks)))
            continue;
        for (size_t i = 0; i < chunks.size(); ++i) {
            Bytes& chunk = chunks[i];
            if ((kind & 4) != 0 && i == 0 && !chunk.empty())
                chunk[spoil % chunk.size()] ^= static_cast<uint8_t>(1u << (kind >> 5));
            if (!deliver(chunk))
                return;
        }
    }
}

}  // namespace fuzz
