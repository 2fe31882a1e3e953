// The client's connection beyond policy None: a server that opens the
// secure channel properly (Basic128Rsa15, Basic256 or Basic256Sha256 with
// Sign or SignAndEncrypt) and then, holding the channel's keys, sends the
// fuzzer's chunks: sealed exactly as given (first byte bit 5 clear) or
// messages the stack's writer cuts into chunks with a byte changed on the
// way (set). The client must take whatever comes and still disconnect
// promptly.
//
// The connection runs in process, on this thread: the server answers the
// client's Hello and OpenSecureChannel as they are sent, and its chunks go
// to the connection as its reader thread would hand them over. Keys,
// certificates and the server's security per policy and mode are made once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uastack/internal/ClientConnection.h"
#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/UaTcp.h"
#include "tests/fuzz/FuzzByteStream.h"
#include "tests/fuzz/FuzzCredentials.h"
#include "tests/fuzz/FuzzSecuredPeer.h"
#include "tests/fuzz/FuzzStackMessages.h"

namespace ua = pexol::uastack;
namespace tcp = pexol::uastack::tcp;
namespace uasc = pexol::uastack::uasc;
namespace crypto = pexol::uastack::crypto;

namespace {

constexpr uint32_t kChannelId = 5;
constexpr uint32_t kTokenId = 1;
const char* const kPolicies[] = {OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_SecurityPolicy_Basic256,
                                 OpcUa_SecurityPolicy_Basic256Sha256};

fuzz::Credentials* g_server = nullptr;
fuzz::Credentials* g_client = nullptr;
OpcUa_Key g_serverKey{};
OpcUa_Key g_clientKey{};

// The server's end of one connection: answers Hello and the first
// OpenSecureChannel as they arrive; the sender holds the token's keys after.
struct Server {
    ua::MessageSecurity& security;
    tcp::MessageReader reader{1 << 20};
    tcp::Limits limits;
    std::unique_ptr<uasc::ChunkReceiver> receiver;
    uasc::ReceivedMessage asked;
    fuzz::Sender sender;
    bool opened = false;
    bool failed = false;

    explicit Server(ua::MessageSecurity& s) : security(s) {}

    void Take(const uint8_t* data, size_t length, ua::Bytes& inbox) {
        if (opened || failed)
            return;  // what the client sends once the channel is open goes unread
        reader.Append(data, length);
        tcp::MessageHeader header;
        ua::Bytes message;
        OpcUa_StatusCode status = OpcUa_Good;
        while (!failed && !opened && reader.Next(header, message, status))
            failed = !OnMessage(header, std::move(message), inbox);
        failed = failed || OpcUa_IsBad(status);
    }

    bool OnMessage(const tcp::MessageHeader& header, ua::Bytes&& message, ua::Bytes& inbox) {
        if (header.type == tcp::MessageType::Hello) {
            tcp::Hello hello;
            if (OpcUa_IsBad(
                    tcp::DecodeHello(message.data() + tcp::kHeaderSize, message.size() - tcp::kHeaderSize, hello))) {
                return false;
            }
            const tcp::Acknowledge ack = tcp::NegotiateAcknowledge(hello, tcp::CurrentSettings(true));
            limits = tcp::ServerLimits(hello, ack);
            receiver = std::make_unique<uasc::ChunkReceiver>(limits);
            const ua::Bytes bytes = tcp::EncodeAcknowledge(ack);
            inbox.insert(inbox.end(), bytes.begin(), bytes.end());
            return true;
        }
        if (header.type != tcp::MessageType::Open || receiver == nullptr)
            return false;
        uasc::Chunk chunk;
        bool complete = false;
        if (OpcUa_IsBad(uasc::ParseSecurityHeader(header, std::move(message), chunk)) ||
            OpcUa_IsBad(uasc::ChunkReceiver::CheckAsymmetric(security, chunk)) ||
            OpcUa_IsBad(receiver->Receive(security, chunk, asked, complete))) {
            return false;
        }
        return !complete || Answer(inbox);
    }

    bool Answer(ua::Bytes& inbox) {
        OpcUa_OpenSecureChannelRequest request;
        OpcUa_OpenSecureChannelRequest_Initialize(&request);
        bool ok = OpcUa_IsGood(ua::DecodeStackMessage(asked.body.data(), asked.body.size(),
                                                      OpcUa_OpenSecureChannelRequest_EncodeableType, &request)) &&
                  OpcUa_IsGood(security.SetMode(request.SecurityMode));
        const ua::Bytes clientNonce(request.ClientNonce.Data,
                                    request.ClientNonce.Data + std::max(request.ClientNonce.Length, 0));
        const uint32_t requestHandle = request.RequestHeader.RequestHandle;
        const OpcUa_Int32 mode = request.SecurityMode;
        OpcUa_OpenSecureChannelRequest_Clear(&request);
        const ua::Bytes nonce = security.CreateNonce();
        if (!ok || OpcUa_IsBad(security.ActivateToken(kTokenId, nonce, clientNonce)))
            return false;
        OpcUa_OpenSecureChannelResponse response;
        OpcUa_OpenSecureChannelResponse_Initialize(&response);
        response.ResponseHeader.Timestamp = ua::UtcNow();
        response.ResponseHeader.RequestHandle = requestHandle;
        response.SecurityToken.ChannelId = kChannelId;
        response.SecurityToken.TokenId = kTokenId;
        response.SecurityToken.CreatedAt = ua::UtcNow();
        response.SecurityToken.RevisedLifetime = 600000;
        response.ServerNonce.Length = static_cast<OpcUa_Int32>(nonce.size());
        response.ServerNonce.Data = const_cast<OpcUa_Byte*>(nonce.data());
        ua::Bytes body;
        if (OpcUa_IsBad(ua::EncodeMessage(&response, &OpcUa_OpenSecureChannelResponse_EncodeableType.Type, body)))
            return false;
        uasc::OutgoingMessage open;
        open.type = tcp::MessageType::Open;
        open.channelId = kChannelId;
        open.asymmetric = uasc::AsymmetricHeaderOf(security);
        open.requestId = asked.requestId;
        open.body = body.data();
        open.bodyLength = body.size();
        uint32_t sequence = 1;
        std::vector<ua::Bytes> chunks;
        if (OpcUa_IsBad(uasc::WriteChunks(open, limits, security, OpcUa_BadResponseTooLarge, &sequence, chunks)))
            return false;
        for (const ua::Bytes& chunk : chunks)
            inbox.insert(inbox.end(), chunk.begin(), chunk.end());
        sender.policy = crypto::FindPolicy(security.PolicyUri());
        sender.ownKey = g_server->key;
        sender.remoteKey = g_client->key;
        sender.ownCertificate = security.SenderCertificate();
        sender.remoteThumbprint = security.ReceiverThumbprint();
        sender.ownNonce = nonce;
        sender.remoteNonce = clientNonce;
        sender.encrypt = mode == 3;
        sender.channelId = kChannelId;
        sender.tokenId = kTokenId;
        opened = true;
        return true;
    }
};

// The server's security of one policy: it learns the client's certificate
// from the first OpenSecureChannel and keeps it.
ua::MessageSecurity& ServerSecurity(size_t policy) {
    static std::unique_ptr<ua::MessageSecurity> made[3];
    if (made[policy] == nullptr) {
        ua::SecurityConfig config;
        config.policyUri = kPolicies[policy];
        config.mode = 0;
        config.server = true;
        config.ownCertificate = g_server->der;
        config.ownPrivateKey = &g_serverKey;
        if (OpcUa_IsBad(ua::CreateMessageSecurity(config, made[policy])))
            __builtin_trap();
    }
    return *made[policy];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartStack();
    static fuzz::Credentials server = fuzz::MakeCredentials("Fuzz Server", false);
    static fuzz::Credentials client = fuzz::MakeCredentials("Fuzz Client", false);
    g_server = &server;
    g_client = &client;
    g_serverKey = {OpcUa_Crypto_KeyType_Rsa_Private,
                   {static_cast<OpcUa_Int32>(server.privateDer.size()), server.privateDer.data()}};
    g_clientKey = {OpcUa_Crypto_KeyType_Rsa_Private,
                   {static_cast<OpcUa_Int32>(client.privateDer.size()), client.privateDer.data()}};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t setup = in.Byte();
    const size_t policy = (setup & 0x0F) % 3;

    ua::ClientSettings settings;
    settings.url = "opc.tcp://127.0.0.1:4840";
    settings.security.policyUri = kPolicies[policy];
    settings.security.mode = (setup & 0x10) != 0 ? 3 : 2;
    settings.security.ownCertificate = g_client->der;
    settings.security.ownPrivateKey = &g_clientKey;
    settings.security.remoteCertificate = g_server->der;
    settings.requestedLifetime = 600000;
    settings.networkTimeout = 10000;
    settings.transport = tcp::CurrentSettings(false);
    Server server(ServerSecurity(policy));
    auto stream = std::make_unique<fuzz::Answering>(
        [&server](const uint8_t* bytes, size_t length, ua::Bytes& inbox) { server.Take(bytes, length, inbox); });
    auto connection = std::make_shared<ua::ClientConnection>(std::move(settings), std::move(stream));
    if (OpcUa_IsBad(connection->Open()) || !server.opened)
        __builtin_trap();  // a proper server is always taken
    const auto deliver = [&](const ua::Bytes& chunk) { return connection->Receive(chunk.data(), chunk.size()); };
    if ((setup & 0x20) == 0) {
        fuzz::SendSealed(in, server.sender, 2, deliver);
    } else {
        uint32_t sequence = 2;
        fuzz::SendProtected(in, server.security, server.sender, server.limits, &sequence, OpcUa_BadResponseTooLarge,
                            deliver);
    }
    connection->Disconnect();
    return 0;
}
