// Feeds arbitrary bytes to the transport's message reader as a peer's byte
// stream: framing with a negotiated chunk size, Hello/Acknowledge/Error,
// secure-channel headers with policy None, sequence numbers, reassembly
// under size and chunk-count limits, and the decoding of complete messages.

#include <cstddef>
#include <cstdint>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/UaTcp.h"
#include "platform/uastack/opcua.h"

namespace ua = pexol::uastack;
namespace tcp = pexol::uastack::tcp;
namespace uasc = pexol::uastack::uasc;

namespace {

void DecodeBody(const ua::Bytes& body) {
    uint32_t id = 0;
    if (OpcUa_IsBad(ua::PeekEncodingId(body.data(), body.size(), &id)))
        return;
    if (id == ua::kOpenSecureChannelRequestEncodingId) {
        OpcUa_OpenSecureChannelRequest request;
        OpcUa_OpenSecureChannelRequest_Initialize(&request);
        ua::DecodeStackMessage(body.data(), body.size(), OpcUa_OpenSecureChannelRequest_EncodeableType, &request);
        OpcUa_OpenSecureChannelRequest_Clear(&request);
        return;
    }
    if (id == ua::kOpenSecureChannelResponseEncodingId) {
        OpcUa_OpenSecureChannelResponse response;
        OpcUa_OpenSecureChannelResponse_Initialize(&response);
        ua::DecodeStackMessage(body.data(), body.size(), OpcUa_OpenSecureChannelResponse_EncodeableType, &response);
        OpcUa_OpenSecureChannelResponse_Clear(&response);
        return;
    }
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    ua::DecodeRequestHeader(body.data(), body.size(), &header);
    OpcUa_RequestHeader_Clear(&header);
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* message = nullptr;
    if (OpcUa_IsNotBad(ua::DecodeMessage(body.data(), body.size(), &type, &message))) {
        OpcUa_EncodeableObject_Delete(type, &message);
    }
}

std::unique_ptr<ua::MessageSecurity> None() {
    std::unique_ptr<ua::MessageSecurity> security;
    ua::SecurityConfig config;
    ua::CreateMessageSecurity(config, security);
    return security;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static OpcUa_Handle platform = nullptr;
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    config.bProxyStub_Trace_Enabled = OpcUa_False;
    OpcUa_P_Initialize(&platform);
    OpcUa_ProxyStub_Initialize(platform, &config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tcp::Limits limits;
    limits.receiveChunkSize = 8192;
    limits.maxReceiveMessageSize = 65536;
    limits.maxReceiveChunkCount = 16;
    tcp::MessageReader reader(limits.receiveChunkSize);
    uasc::ChunkReceiver receiver(limits);
    auto security = None();
    // Delivered in pieces, as a socket would.
    size_t offset = 0;
    while (offset < size) {
        const size_t piece = std::min<size_t>(size - offset, 1 + data[offset] % 97);
        reader.Append(data + offset, piece);
        offset += piece;
        tcp::MessageHeader header;
        ua::Bytes message;
        OpcUa_StatusCode status = OpcUa_Good;
        while (reader.Next(header, message, status)) {
            const uint8_t* body = message.data() + tcp::kHeaderSize;
            const size_t length = message.size() - tcp::kHeaderSize;
            switch (header.type) {
                case tcp::MessageType::Hello: {
                    tcp::Hello hello;
                    tcp::DecodeHello(body, length, hello);
                    break;
                }
                case tcp::MessageType::Acknowledge: {
                    tcp::Acknowledge ack;
                    tcp::DecodeAcknowledge(body, length, ack);
                    break;
                }
                case tcp::MessageType::Error: {
                    tcp::ErrorMessage error;
                    tcp::DecodeError(body, length, error);
                    break;
                }
                case tcp::MessageType::Open:
                case tcp::MessageType::Message:
                case tcp::MessageType::Close: {
                    uasc::Chunk chunk;
                    if (OpcUa_IsBad(uasc::ParseSecurityHeader(header, std::move(message), chunk)))
                        return 0;
                    if (header.type == tcp::MessageType::Open &&
                        OpcUa_IsBad(uasc::ChunkReceiver::CheckAsymmetric(*security, chunk))) {
                        return 0;
                    }
                    uasc::ReceivedMessage received;
                    bool complete = false;
                    if (OpcUa_IsBad(receiver.Receive(*security, chunk, received, complete)))
                        return 0;
                    if (complete && !received.aborted)
                        DecodeBody(received.body);
                    break;
                }
                default:
                    return 0;
            }
        }
        if (OpcUa_IsBad(status))
            return 0;
    }
    return 0;
}
