// The endpoint's connection beyond policy None: a client that opens a
// secure channel properly (Hello, OpenSecureChannel under Basic128Rsa15,
// Basic256 or Basic256Sha256 with Sign or SignAndEncrypt) and then, holding
// the channel's keys, sends the fuzzer's chunks on loopback: sealed exactly
// as given (first byte bit 5 clear) or messages the stack's writer cuts
// into chunks with a byte changed on the way (set). Token renewals,
// CloseSecureChannel, aborts, bad sequence numbers and unknown tokens all
// come by that way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <filesystem>
#include <thread>
#include <system_error>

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

const char* const kPolicies[] = {OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_SecurityPolicy_Basic256,
                                 OpcUa_SecurityPolicy_Basic256Sha256};

fuzz::Credentials* g_server = nullptr;
fuzz::Credentials* g_client = nullptr;
OpcUa_Key g_clientKey{};
uint16_t g_port = 0;

OpcUa_StatusCode Accept(OpcUa_Endpoint, OpcUa_Void*, OpcUa_Int32, OpcUa_StatusCode, OpcUa_UInt32, OpcUa_ByteString*,
                        OpcUa_String*, OpcUa_UInt16) {
    return OpcUa_Good;
}

// The client's end of one connection.
struct Client {
    ua::TcpSocket socket;
    tcp::MessageReader reader{1 << 20};
    tcp::Limits limits;

    // The next whole message from the endpoint; false when none comes.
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

    // Reads what the endpoint answered so far, so it never waits on us.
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

// Hello and OpenSecureChannel; the sender holds the token's keys after.
bool OpenChannel(Client& client, ua::MessageSecurity& security, OpcUa_Int32 mode, fuzz::Sender& sender) {
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(g_port);
    if (OpcUa_IsBad(client.socket.Connect("127.0.0.1", g_port, 10000)))
        return false;
    tcp::Hello hello;
    hello.receiveBufferSize = hello.sendBufferSize = 65536;
    hello.endpointUrl = url;
    const ua::Bytes helloBytes = tcp::EncodeHello(hello);
    if (OpcUa_IsBad(client.socket.SendAll(helloBytes.data(), helloBytes.size())))
        return false;
    tcp::MessageHeader header;
    ua::Bytes message;
    tcp::Acknowledge ack;
    if (!client.Next(header, message) || header.type != tcp::MessageType::Acknowledge ||
        OpcUa_IsBad(
            tcp::DecodeAcknowledge(message.data() + tcp::kHeaderSize, message.size() - tcp::kHeaderSize, ack)) ||
        OpcUa_IsBad(tcp::ClientLimits(hello, ack, client.limits))) {
        return false;
    }
    const ua::Bytes nonce = security.CreateNonce();
    OpcUa_OpenSecureChannelRequest request;
    OpcUa_OpenSecureChannelRequest_Initialize(&request);
    request.RequestHeader.Timestamp = ua::UtcNow();
    request.RequestHeader.RequestHandle = 1;
    request.RequestHeader.TimeoutHint = 10000;
    request.SecurityMode = mode;
    request.ClientNonce.Length = static_cast<OpcUa_Int32>(nonce.size());
    request.ClientNonce.Data = const_cast<OpcUa_Byte*>(nonce.data());
    request.RequestedLifetime = 600000;
    ua::Bytes body;
    const OpcUa_StatusCode encoded =
        ua::EncodeMessage(&request, &OpcUa_OpenSecureChannelRequest_EncodeableType.Type, body);
    if (OpcUa_IsBad(encoded))
        return false;
    uasc::OutgoingMessage open;
    open.type = tcp::MessageType::Open;
    open.asymmetric = uasc::AsymmetricHeaderOf(security);
    open.requestId = 1;
    open.body = body.data();
    open.bodyLength = body.size();
    uint32_t sequence = 1;
    std::vector<ua::Bytes> chunks;
    if (OpcUa_IsBad(uasc::WriteChunks(open, client.limits, security, OpcUa_BadRequestTooLarge, &sequence, chunks))) {
        return false;
    }
    for (const ua::Bytes& chunk : chunks) {
        if (OpcUa_IsBad(client.socket.SendAll(chunk.data(), chunk.size())))
            return false;
    }
    uasc::ChunkReceiver receiver(client.limits);
    uasc::ReceivedMessage answer;
    for (bool complete = false; !complete;) {
        if (!client.Next(header, message) || header.type != tcp::MessageType::Open)
            return false;
        uasc::Chunk chunk;
        if (OpcUa_IsBad(uasc::ParseSecurityHeader(header, std::move(message), chunk)) ||
            OpcUa_IsBad(uasc::ChunkReceiver::CheckAsymmetric(security, chunk)) ||
            OpcUa_IsBad(receiver.Receive(security, chunk, answer, complete))) {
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
        opened = OpcUa_IsGood(security.ActivateToken(response.SecurityToken.TokenId, nonce, serverNonce));
        sender.policy = crypto::FindPolicy(security.PolicyUri());
        sender.ownKey = g_client->key;
        sender.remoteKey = g_server->key;
        sender.ownCertificate = security.SenderCertificate();
        sender.remoteThumbprint = security.ReceiverThumbprint();
        sender.ownNonce = nonce;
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
    g_clientKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    g_clientKey.Key.Length = static_cast<OpcUa_Int32>(client.privateDer.size());
    g_clientKey.Key.Data = client.privateDer.data();

    static OpcUa_ServiceType* services[] = {nullptr};
    static OpcUa_Endpoint endpoint = nullptr;
    static OpcUa_Key serverKey{OpcUa_Crypto_KeyType_Rsa_Private,
                               {static_cast<OpcUa_Int32>(server.privateDer.size()), server.privateDer.data()}};
    static OpcUa_ByteString serverCertificate{static_cast<OpcUa_Int32>(server.der.size()), server.der.data()};
    static OpcUa_CertificateStoreConfiguration pki{};
    pki.PkiType = OpcUa_PKI_Type_None;
    OpcUa_Endpoint_SecurityPolicyConfiguration policies[3];
    for (int i = 0; i < 3; ++i) {
        OpcUa_String_Initialize(&policies[i].sSecurityPolicyUri);
        OpcUa_String_AttachToString(&policies[i].sSecurityPolicyUri, kPolicies[i]);
        policies[i].uMessageSecurityModes =
            OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGN | OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        policies[i].pbsClientCertificate = nullptr;
    }
    if (OpcUa_IsBad(OpcUa_Endpoint_Create(&endpoint, OpcUa_Channel_SerializerType_Binary, services)) ||
        OpcUa_IsBad(OpcUa_Endpoint_Open(endpoint, "opc.tcp://127.0.0.1:0", OpcUa_False, &Accept, nullptr,
                                        &serverCertificate, &serverKey, &pki, 3, policies)) ||
        OpcUa_IsBad(OpcUa_Endpoint_GetListenPort(endpoint, &g_port))) {
        __builtin_trap();
    }
    // The stack wants its endpoints closed before the process ends.
    std::atexit([] {
        OpcUa_Endpoint_Close(endpoint);
        OpcUa_Endpoint_Delete(&endpoint);
    });
    return 0;
}

namespace {

// Threads of this process now.
size_t ThreadCount() {
    size_t n = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

// The endpoint's connection thread ends a moment after our socket closes; the
// next input, and the leak check libFuzzer runs between inputs, must not race
// with it (a thread still tearing down looks like a leak).
void AwaitConnectionEnd(size_t threadsBefore) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ThreadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void RunInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t setup = in.Byte();
    const OpcUa_Int32 mode = (setup & 0x10) != 0 ? 3 : 2;
    ua::SecurityConfig config;
    config.policyUri = kPolicies[(setup & 0x0F) % 3];
    config.mode = mode;
    config.ownCertificate = g_client->der;
    config.ownPrivateKey = &g_clientKey;
    config.remoteCertificate = g_server->der;
    std::unique_ptr<ua::MessageSecurity> security;
    if (OpcUa_IsBad(ua::CreateMessageSecurity(config, security)))
        __builtin_trap();
    Client client;
    fuzz::Sender sender;
    if (!OpenChannel(client, *security, mode, sender))
        __builtin_trap();  // a proper client is always let in
    const auto deliver = [&](const ua::Bytes& chunk) { return client.Send(chunk); };
    if ((setup & 0x20) == 0) {
        fuzz::SendSealed(in, sender, 2, deliver);
    } else {
        uint32_t sequence = 2;
        fuzz::SendProtected(in, *security, sender, client.limits, &sequence, OpcUa_BadRequestTooLarge, deliver);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t threadsBefore = ThreadCount();
    RunInput(data, size);
    AwaitConnectionEnd(threadsBefore);
    return 0;
}
