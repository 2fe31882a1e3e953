// Secured chunks as the endpoint receives them from a client, under
// Basic128Rsa15, Basic256 and Basic256Sha256 with Sign or SignAndEncrypt
// and fixed keys made at start. Three ways in, by the first byte:
//  - raw: the bytes are the peer's stream (mostly failing the signature);
//  - sealed: each record is a chunk's plain text signed and encrypted here
//    with the client's keys exactly as given, so padding, sizes, sequence
//    numbers and bodies are checked behind a valid signature, as a peer
//    holding the keys could send them;
//  - protected: each record is a message body the client side writes as
//    chunks, one byte of which may then be changed in transit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/uastack/internal/CryptoCore.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/UaTcp.h"
#include "tests/fuzz/FuzzCredentials.h"
#include "tests/fuzz/FuzzSecuredPeer.h"
#include "tests/fuzz/FuzzStackMessages.h"

namespace ua = pexol::uastack;
namespace tcp = pexol::uastack::tcp;
namespace uasc = pexol::uastack::uasc;
namespace crypto = pexol::uastack::crypto;

namespace {

constexpr uint32_t kChannelId = 7;
constexpr uint32_t kTokenId = 1;
const char* const kPolicies[] = {
    "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
};

fuzz::Credentials* g_server = nullptr;
fuzz::Credentials* g_client = nullptr;
OpcUa_Key g_serverKey{};
OpcUa_Key g_clientKey{};

ua::Bytes Nonce(uint8_t fill, uint32_t length) { return ua::Bytes(length, fill); }

struct Channel {
    const crypto::Policy* policy = nullptr;
    std::unique_ptr<ua::MessageSecurity> server, client;
    ua::Bytes serverNonce, clientNonce;
};

bool Setup(const char* uri, OpcUa_Int32 mode, Channel& channel) {
    channel.policy = crypto::FindPolicy(uri);
    if (channel.policy == nullptr)
        return false;
    ua::SecurityConfig server;
    server.policyUri = uri;
    server.mode = 0;
    server.server = true;
    server.ownCertificate = g_server->der;
    server.ownPrivateKey = &g_serverKey;
    ua::SecurityConfig client;
    client.policyUri = uri;
    client.mode = mode;
    client.ownCertificate = g_client->der;
    client.ownPrivateKey = &g_clientKey;
    client.remoteCertificate = g_server->der;
    if (OpcUa_IsBad(ua::CreateMessageSecurity(server, channel.server)) ||
        OpcUa_IsBad(ua::CreateMessageSecurity(client, channel.client)) || OpcUa_IsBad(channel.server->SetMode(mode))) {
        return false;
    }
    // The endpoint learns the client's certificate from its first chunk.
    if (OpcUa_IsBad(channel.server->CheckAsymmetricHeader(channel.client->SenderCertificate(), false,
                                                          channel.client->ReceiverThumbprint(), false))) {
        return false;
    }
    channel.serverNonce = Nonce(0x5A, channel.policy->nonceLength);
    channel.clientNonce = Nonce(0xC3, channel.policy->nonceLength);
    return OpcUa_IsGood(channel.server->ActivateToken(kTokenId, channel.serverNonce, channel.clientNonce)) &&
           OpcUa_IsGood(channel.client->ActivateToken(kTokenId, channel.clientNonce, channel.serverNonce));
}

// The endpoint's side of one connection.
struct Receiver {
    Channel& channel;
    tcp::Limits limits;
    tcp::MessageReader reader{8192};
    std::unique_ptr<uasc::ChunkReceiver> chunks;

    explicit Receiver(Channel& c) : channel(c) {
        limits.receiveChunkSize = 8192;
        limits.sendChunkSize = 8192;
        limits.maxReceiveMessageSize = 65536;
        limits.maxSendMessageSize = 65536;
        limits.maxReceiveChunkCount = 16;
        limits.maxSendChunkCount = 16;
        chunks = std::make_unique<uasc::ChunkReceiver>(limits);
    }

    // False once the connection would be closed.
    bool Feed(const ua::Bytes& bytes) {
        reader.Append(bytes.data(), bytes.size());
        tcp::MessageHeader header;
        ua::Bytes message;
        OpcUa_StatusCode status = OpcUa_Good;
        while (reader.Next(header, message, status)) {
            if (header.type != tcp::MessageType::Open && header.type != tcp::MessageType::Message &&
                header.type != tcp::MessageType::Close) {
                return false;
            }
            uasc::Chunk chunk;
            if (OpcUa_IsBad(uasc::ParseSecurityHeader(header, std::move(message), chunk)))
                return false;
            if (header.type == tcp::MessageType::Open &&
                OpcUa_IsBad(uasc::ChunkReceiver::CheckAsymmetric(*channel.server, chunk))) {
                return false;
            }
            uasc::ReceivedMessage received;
            bool complete = false;
            if (OpcUa_IsBad(chunks->Receive(*channel.server, chunk, received, complete)))
                return false;
            if (complete && !received.aborted)
                fuzz::DecodeBody(received.body);
        }
        return OpcUa_IsGood(status);
    }
};

// The client's side, as the sealing peer sees it.
fuzz::Sender ClientSender(const Channel& channel) {
    fuzz::Sender sender;
    sender.policy = channel.policy;
    sender.ownKey = g_client->key;
    sender.remoteKey = g_server->key;
    sender.ownCertificate = channel.client->SenderCertificate();
    sender.remoteThumbprint = channel.client->ReceiverThumbprint();
    sender.ownNonce = channel.clientNonce;
    sender.remoteNonce = channel.serverNonce;
    sender.encrypt = channel.server->Mode() == 3;
    sender.channelId = kChannelId;
    sender.tokenId = kTokenId;
    return sender;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartStack();
    static fuzz::Credentials server = fuzz::MakeCredentials("Fuzz Endpoint", false);
    static fuzz::Credentials client = fuzz::MakeCredentials("Fuzz Client", false);
    g_server = &server;
    g_client = &client;
    g_serverKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    g_serverKey.Key.Length = static_cast<OpcUa_Int32>(server.privateDer.size());
    g_serverKey.Key.Data = server.privateDer.data();
    g_clientKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    g_clientKey.Key.Length = static_cast<OpcUa_Int32>(client.privateDer.size());
    g_clientKey.Key.Data = client.privateDer.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t setup = size > 0 ? data[0] : 0;
    // The security keeps no state of a message: one per policy and mode.
    static Channel channels[3][2];
    Channel& channel = channels[(setup & 0x0F) % 3][(setup & 0x10) != 0 ? 1 : 0];
    if (channel.policy == nullptr && !Setup(kPolicies[(setup & 0x0F) % 3], (setup & 0x10) != 0 ? 3 : 2, channel)) {
        __builtin_trap();  // fixed keys and nonces always make a channel
    }
    Receiver receiver(channel);
    const auto deliver = [&](const ua::Bytes& chunk) { return receiver.Feed(chunk); };
    fuzz::Input in{data, size};
    in.Byte();
    switch ((setup >> 5) % 3) {
        case 0:  // the peer's raw stream
            receiver.Feed(in.Take(in.size));
            break;
        case 1:  // chunks sealed with the client's keys
            fuzz::SendSealed(in, ClientSender(channel), 1, deliver);
            break;
        default: {  // bodies the client writes, a byte changed on the way
            uint32_t sequence = 1;
            fuzz::SendProtected(in, *channel.client, ClientSender(channel), receiver.limits, &sequence,
                                OpcUa_BadRequestTooLarge, deliver);
            break;
        }
    }
    return 0;
}
