// The endpoint's connection beyond policy None: a client that opens a
// secure channel properly (Hello, OpenSecureChannel under Basic128Rsa15,
// Basic256 or Basic256Sha256 with Sign or SignAndEncrypt) and then, holding
// the channel's keys, sends the fuzzer's chunks: sealed exactly as given
// (first byte bit 5 clear) or messages the stack's writer cuts into chunks
// with a byte changed on the way (set). Token renewals, CloseSecureChannel,
// aborts, bad sequence numbers and unknown tokens all come by that way.
//
// The connection runs in process, on this thread: the client's bytes go to
// it as its reader thread would hand them over, and what it sends stays in
// memory. Keys, certificates, the endpoint's settings and each policy's
// OpenSecureChannel request are made once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/ServerConnection.h"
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

const char* const kPolicies[] = {OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_SecurityPolicy_Basic256,
                                 OpcUa_SecurityPolicy_Basic256Sha256};
const char* const kUrl = "opc.tcp://127.0.0.1:4840";

fuzz::Credentials* g_server = nullptr;
fuzz::Credentials* g_client = nullptr;
OpcUa_Key g_serverKey{};
OpcUa_Key g_clientKey{};
std::shared_ptr<ua::EndpointCore> g_core;

// The client's side of one policy and mode: its security, the limits the
// endpoint grants and its OpenSecureChannel request, sealed once.
struct ClientSide {
    std::unique_ptr<ua::MessageSecurity> security;
    ua::Bytes hello;
    tcp::Limits limits;
    ua::Bytes nonce;
    std::vector<ua::Bytes> open;
};

bool MakeClientSide(const char* policy, OpcUa_Int32 mode, ClientSide& side) {
    ua::SecurityConfig config;
    config.policyUri = policy;
    config.mode = mode;
    config.ownCertificate = g_client->der;
    config.ownPrivateKey = &g_clientKey;
    config.remoteCertificate = g_server->der;
    if (OpcUa_IsBad(ua::CreateMessageSecurity(config, side.security)))
        return false;
    tcp::Hello hello;
    hello.receiveBufferSize = hello.sendBufferSize = 65536;
    hello.endpointUrl = kUrl;
    side.hello = tcp::EncodeHello(hello);
    const tcp::Acknowledge ack = tcp::NegotiateAcknowledge(hello, g_core->transport);
    if (OpcUa_IsBad(tcp::ClientLimits(hello, ack, side.limits)))
        return false;
    side.nonce = side.security->CreateNonce();
    OpcUa_OpenSecureChannelRequest request;
    OpcUa_OpenSecureChannelRequest_Initialize(&request);
    request.RequestHeader.Timestamp = ua::UtcNow();
    request.RequestHeader.RequestHandle = 1;
    request.RequestHeader.TimeoutHint = 10000;
    request.SecurityMode = mode;
    request.ClientNonce.Length = static_cast<OpcUa_Int32>(side.nonce.size());
    request.ClientNonce.Data = side.nonce.data();
    request.RequestedLifetime = 600000;
    ua::Bytes body;
    const OpcUa_StatusCode encoded =
        ua::EncodeMessage(&request, &OpcUa_OpenSecureChannelRequest_EncodeableType.Type, body);
    if (OpcUa_IsBad(encoded))
        return false;
    uasc::OutgoingMessage open;
    open.type = tcp::MessageType::Open;
    open.asymmetric = uasc::AsymmetricHeaderOf(*side.security);
    open.requestId = 1;
    open.body = body.data();
    open.bodyLength = body.size();
    uint32_t sequence = 1;
    return OpcUa_IsGood(
        uasc::WriteChunks(open, side.limits, *side.security, OpcUa_BadRequestTooLarge, &sequence, side.open));
}

// One connection of the endpoint, driven on this thread.
struct Connection {
    std::shared_ptr<ua::ServerConnection> server;
    fuzz::Outbox* sent = nullptr;  // the connection's stream
    bool open = true;

    Connection() {
        auto stream = std::make_unique<fuzz::Outbox>();
        sent = stream.get();
        server = std::make_shared<ua::ServerConnection>(g_core, std::move(stream));
    }
    ~Connection() {
        // The client goes away.
        if (open)
            server->End(OpcUa_BadConnectionClosed);
    }

    // False once the endpoint ended the connection.
    bool Send(const ua::Bytes& bytes) {
        if (!open)
            return false;
        OpcUa_StatusCode status = OpcUa_Good;
        open = server->Receive(bytes.data(), bytes.size(), status);
        if (!open)
            server->End(status);
        return open;
    }
};

// Hello and OpenSecureChannel; the sender holds the token's keys after.
bool OpenChannel(Connection& connection, ClientSide& side, OpcUa_Int32 mode, fuzz::Sender& sender) {
    tcp::MessageHeader header;
    ua::Bytes message;
    if (!connection.Send(side.hello) || !connection.sent->Next(header, message) ||
        header.type != tcp::MessageType::Acknowledge) {
        return false;
    }
    for (const ua::Bytes& chunk : side.open) {
        if (!connection.Send(chunk))
            return false;
    }
    uasc::ChunkReceiver receiver(side.limits);
    uasc::ReceivedMessage answer;
    for (bool complete = false; !complete;) {
        if (!connection.sent->Next(header, message) || header.type != tcp::MessageType::Open)
            return false;
        uasc::Chunk chunk;
        if (OpcUa_IsBad(uasc::ParseSecurityHeader(header, std::move(message), chunk)) ||
            OpcUa_IsBad(uasc::ChunkReceiver::CheckAsymmetric(*side.security, chunk)) ||
            OpcUa_IsBad(receiver.Receive(*side.security, chunk, answer, complete))) {
            return false;
        }
    }
    OpcUa_OpenSecureChannelResponse response;
    OpcUa_OpenSecureChannelResponse_Initialize(&response);
    bool opened = OpcUa_IsGood(ua::DecodeStackMessage(answer.body.data(), answer.body.size(),
                                                      OpcUa_OpenSecureChannelResponse_EncodeableType, &response)) &&
                  OpcUa_IsGood(response.ResponseHeader.ServiceResult);
    if (opened) {
        const ua::Bytes serverNonce(response.ServerNonce.Data,
                                    response.ServerNonce.Data + std::max(response.ServerNonce.Length, 0));
        opened = OpcUa_IsGood(side.security->ActivateToken(response.SecurityToken.TokenId, side.nonce, serverNonce));
        sender.policy = crypto::FindPolicy(side.security->PolicyUri());
        sender.ownKey = g_client->key;
        sender.remoteKey = g_server->key;
        sender.ownCertificate = side.security->SenderCertificate();
        sender.remoteThumbprint = side.security->ReceiverThumbprint();
        sender.ownNonce = side.nonce;
        sender.remoteNonce = serverNonce;
        sender.encrypt = mode == 3;
        sender.channelId = response.SecurityToken.ChannelId;
        sender.tokenId = response.SecurityToken.TokenId;
    }
    OpcUa_OpenSecureChannelResponse_Clear(&response);
    return opened;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartStack();
    static fuzz::Credentials server = fuzz::MakeCredentials("Fuzz Endpoint", false);
    static fuzz::Credentials client = fuzz::MakeCredentials("Fuzz Client", false);
    g_server = &server;
    g_client = &client;
    g_serverKey = {OpcUa_Crypto_KeyType_Rsa_Private,
                   {static_cast<OpcUa_Int32>(server.privateDer.size()), server.privateDer.data()}};
    g_clientKey = {OpcUa_Crypto_KeyType_Rsa_Private,
                   {static_cast<OpcUa_Int32>(client.privateDer.size()), client.privateDer.data()}};
    // The endpoint as OpcUa_Endpoint_Open sets it up: every policy in both
    // modes, no services (each request is refused with a fault), no PKI.
    g_core = std::make_shared<ua::EndpointCore>(tcp::CurrentSettings(true));
    for (const char* policy : kPolicies) {
        g_core->policies.push_back(
            {policy, OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGN | OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT});
    }
    g_core->serverCertificate = server.der;
    g_core->serverPrivateKey = &g_serverKey;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t setup = in.Byte();
    const OpcUa_Int32 mode = (setup & 0x10) != 0 ? 3 : 2;
    static ClientSide sides[3][2];
    ClientSide& side = sides[(setup & 0x0F) % 3][mode - 2];
    if (side.security == nullptr && !MakeClientSide(kPolicies[(setup & 0x0F) % 3], mode, side))
        __builtin_trap();
    Connection connection;
    fuzz::Sender sender;
    if (!OpenChannel(connection, side, mode, sender))
        __builtin_trap();  // a proper client is always let in
    const auto deliver = [&](const ua::Bytes& chunk) {
        const bool open = connection.Send(chunk);
        connection.sent->Drop();
        return open;
    };
    if ((setup & 0x20) == 0) {
        fuzz::SendSealed(in, sender, 2, deliver);
    } else {
        uint32_t sequence = 2;
        fuzz::SendProtected(in, *side.security, sender, side.limits, &sequence, OpcUa_BadRequestTooLarge, deliver);
    }
    return 0;
}
