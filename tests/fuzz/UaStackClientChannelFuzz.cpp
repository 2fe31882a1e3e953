// The client's connection beyond policy None: a server on loopback that
// opens the secure channel properly (Basic128Rsa15, Basic256 or
// Basic256Sha256 with Sign or SignAndEncrypt) and then, holding the
// channel's keys, sends the fuzzer's chunks: sealed exactly as given (first
// byte bit 5 clear) or messages the stack's writer cuts into chunks with a
// byte changed on the way (set). The client must take whatever comes and
// still disconnect promptly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/TcpSocket.h"
#include "platform/uastack/internal/UaTcp.h"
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
ua::TcpSocket* g_listener = nullptr;
uint16_t g_port = 0;

// The server's end of one connection.
struct Server {
    ua::TcpSocket socket;
    tcp::MessageReader reader{1 << 20};
    tcp::Limits limits;

    bool Next(tcp::MessageHeader& header, ua::Bytes& message) {
        OpcUa_StatusCode status = OpcUa_Good;
        while (!reader.Next(header, message, status)) {
            if (OpcUa_IsBad(status) || !socket.WaitReadable(10000))
                return false;
            uint8_t buffer[65536];
            size_t received = 0;
            if (OpcUa_IsBad(socket.Receive(buffer, sizeof buffer, received)))
                return false;
            reader.Append(buffer, received);
        }
        return true;
    }

    // Reads what the client sent meanwhile, so it never waits on us.
    bool Drain() {
        uint8_t buffer[65536];
        while (socket.WaitReadable(0)) {
            size_t received = 0;
            if (OpcUa_IsBad(socket.Receive(buffer, sizeof buffer, received)))
                return false;
        }
        return true;
    }

    bool Send(const ua::Bytes& bytes) { return OpcUa_IsGood(socket.SendAll(bytes.data(), bytes.size())) && Drain(); }
};

// Acknowledge and OpenSecureChannel; the sender holds the token's keys after.
bool AnswerOpen(Server& server, ua::MessageSecurity& security, fuzz::Sender& sender) {
    if (OpcUa_IsBad(g_listener->Accept(server.socket)))
        return false;
    tcp::MessageHeader header;
    ua::Bytes message;
    tcp::Hello hello;
    if (!server.Next(header, message) || header.type != tcp::MessageType::Hello ||
        OpcUa_IsBad(tcp::DecodeHello(message.data() + tcp::kHeaderSize, message.size() - tcp::kHeaderSize, hello))) {
        return false;
    }
    const tcp::Acknowledge ack = tcp::NegotiateAcknowledge(hello, tcp::CurrentSettings(true));
    server.limits = tcp::ServerLimits(hello, ack);
    const ua::Bytes ackBytes = tcp::EncodeAcknowledge(ack);
    if (OpcUa_IsBad(server.socket.SendAll(ackBytes.data(), ackBytes.size())))
        return false;
    uasc::ChunkReceiver receiver(server.limits);
    uasc::ReceivedMessage asked;
    for (bool complete = false; !complete;) {
        if (!server.Next(header, message) || header.type != tcp::MessageType::Open)
            return false;
        uasc::Chunk chunk;
        if (OpcUa_IsBad(uasc::ParseSecurityHeader(header, std::move(message), chunk)) ||
            OpcUa_IsBad(uasc::ChunkReceiver::CheckAsymmetric(security, chunk)) ||
            OpcUa_IsBad(receiver.Receive(security, chunk, asked, complete))) {
            return false;
        }
    }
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
    if (OpcUa_IsBad(uasc::WriteChunks(open, server.limits, security, OpcUa_BadResponseTooLarge, &sequence, chunks))) {
        return false;
    }
    for (const ua::Bytes& chunk : chunks) {
        if (OpcUa_IsBad(server.socket.SendAll(chunk.data(), chunk.size())))
            return false;
    }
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
    return true;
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
    static ua::TcpSocket listener;
    if (OpcUa_IsBad(listener.Listen("127.0.0.1", 0, false)))
        __builtin_trap();
    g_listener = &listener;
    g_port = listener.LocalPort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t setup = in.Byte();
    const OpcUa_Int32 mode = (setup & 0x10) != 0 ? 3 : 2;
    const char* policy = kPolicies[(setup & 0x0F) % 3];

    ua::SecurityConfig config;
    config.policyUri = policy;
    config.mode = 0;
    config.server = true;
    config.ownCertificate = g_server->der;
    config.ownPrivateKey = &g_serverKey;
    std::unique_ptr<ua::MessageSecurity> security;
    if (OpcUa_IsBad(ua::CreateMessageSecurity(config, security)))
        __builtin_trap();

    OpcUa_Channel channel = nullptr;
    OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
    static OpcUa_ByteString clientCertificate{static_cast<OpcUa_Int32>(g_client->der.size()), g_client->der.data()};
    static OpcUa_ByteString serverCertificate{static_cast<OpcUa_Int32>(g_server->der.size()), g_server->der.data()};
    static OpcUa_CertificateStoreConfiguration pki{};  // PkiType None: no validation
    OpcUa_String uri;
    OpcUa_String_Initialize(&uri);
    OpcUa_String_AttachToString(&uri, policy);
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(g_port);
    OpcUa_StatusCode connected = OpcUa_Bad;
    std::thread connecting([&] {
        connected = OpcUa_Channel_Connect(channel, url.c_str(), nullptr, nullptr, &clientCertificate, &g_clientKey,
                                          &serverCertificate, &pki, &uri, 600000, mode, 10000);
    });
    Server server;
    fuzz::Sender sender;
    const bool answered = AnswerOpen(server, *security, sender);
    connecting.join();
    if (!answered || OpcUa_IsBad(connected))
        __builtin_trap();  // a proper server is always taken
    const auto deliver = [&](const ua::Bytes& chunk) { return server.Send(chunk); };
    if ((setup & 0x20) == 0) {
        fuzz::SendSealed(in, sender, 2, deliver);
    } else {
        uint32_t sequence = 2;
        fuzz::SendProtected(in, *security, sender, server.limits, &sequence, OpcUa_BadResponseTooLarge, deliver);
    }
    server.socket.Close();
    OpcUa_Channel_Delete(&channel);
    return 0;
}
