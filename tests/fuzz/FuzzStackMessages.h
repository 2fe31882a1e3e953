/*
 * Sorts a body by the encoding id at its front: the two OpenSecureChannel ids go to the stack
 * message decoder with a structure on the local frame, while other bodies are decoded as a request
 * header and then as a whole message. Nothing decoded reaches the caller.
 */
#pragma once
// What the stack's fuzz targets share: the stack started once, and the
// decoding of a complete message body as either side would decode it.

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/MessageSecurity.h"
#include "platform/uastack/opcua.h"

namespace fuzz {

inline void StartStack() {
    static OpcUa_Handle platform = nullptr;
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    // Set after the defaults, which would otherwise overwrite it.
    config.bProxyStub_Trace_Enabled = OpcUa_False;
    OpcUa_P_Initialize(&platform);
    OpcUa_ProxyStub_Initialize(platform, &config);
}

inline void DecodeBody(const pexol::uastack::Bytes& body) {
    uint32_t id = 0;
    if (OpcUa_IsBad(pexol::uastack::PeekEncodingId(body.data(), body.size(), &id)))
        return;
    if (id == pexol::uastack::kOpenSecureChannelRequestEncodingId) {
        OpcUa_OpenSecureChannelRequest request;
        // Initialized first and cleared whatever the decoder returns, so fields filled before a
        // failure are still released.
        OpcUa_OpenSecureChannelRequest_Initialize(&request);
        pexol::uastack::DecodeStackMessage(body.data(), body.size(), OpcUa_OpenSecureChannelRequest_EncodeableType,
                                           &request);
        OpcUa_OpenSecureChannelRequest_Clear(&request);
        return;
    }
    if (id == pexol::uastack::kOpenSecureChannelResponseEncodingId) {
        OpcUa_OpenSecureChannelResponse response;
        OpcUa_OpenSecureChannelResponse_Initialize(&response);
        pexol::uastack::DecodeStackMessage(body.data(), body.size(), OpcUa_OpenSecureChannelResponse_EncodeableType,
                                           &response);
        OpcUa_OpenSecureChannelResponse_Clear(&response);
        return;
    }
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    // Starts again from the front of the body, and a failure here does not stop the full decode
    // below.
    pexol::uastack::DecodeRequestHeader(body.data(), body.size(), &header);
    OpcUa_RequestHeader_Clear(&header);
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* message = nullptr;
    // An uncertain status passes too; the object is then deleted through the type the decoder
    // reported.
    if (OpcUa_IsNotBad(pexol::uastack::DecodeMessage(body.data(), body.size(), &type, &message))) {
        OpcUa_EncodeableObject_Delete(type, &message);
    }
}

}  // namespace fuzz
