#pragma once
// Message security of a secure channel: what a security policy does to each
// chunk (padding, signature, encryption) and to the OpenSecureChannel
// exchange (nonces, certificates, keys per token). The transport calls only
// this interface; the policy None lives here, the others register
// themselves with RegisterMessageSecurity.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uastack/opcua_securitytypes.h"

namespace pexol::uastack {

using Bytes = std::vector<uint8_t>;

// What a channel side knows when it sets up its security.
struct SecurityConfig {
    std::string policyUri;
    OpcUa_Int32 mode = 1;  // MessageSecurityMode: 1 None, 2 Sign, 3 SignAndEncrypt; 0 for a server until SetMode
    bool server = false;
    Bytes ownCertificate;
    const OpcUa_Key* ownPrivateKey = nullptr;  // owned by the caller, lives as long as the channel
    Bytes remoteCertificate;                   // the server's (client) or the sender's (server)
    OpcUa_Void* pkiConfig = nullptr;
};

// One sending thread and one receiving thread use an instance at once
// (Protect and Unprotect); token changes come from either.
class MessageSecurity {
public:
    virtual ~MessageSecurity() = default;

    virtual const std::string& PolicyUri() const = 0;
    virtual OpcUa_Int32 Mode() const = 0;
    // A server learns the mode from the OpenSecureChannel request it has just
    // unprotected; BadSecurityModeRejected for a mode the policy cannot do.
    virtual OpcUa_StatusCode SetMode(OpcUa_Int32 mode) = 0;

    // The asymmetric security header of OpenSecureChannel chunks. Null byte
    // strings are written as such.
    virtual Bytes SenderCertificate() const = 0;
    virtual Bytes ReceiverThumbprint() const = 0;
    // Checks the asymmetric header of a received OpenSecureChannel chunk
    // (sender certificate, our thumbprint).
    virtual OpcUa_StatusCode CheckAsymmetricHeader(const Bytes& senderCertificate, bool senderIsNull,
                                                   const Bytes& receiverThumbprint, bool thumbprintIsNull) = 0;

    // This side's nonce for an OpenSecureChannel request or response.
    virtual Bytes CreateNonce() = 0;
    // Derives the symmetric keys of a token from both nonces.
    virtual OpcUa_StatusCode ActivateToken(uint32_t tokenId, const Bytes& localNonce, const Bytes& remoteNonce) = 0;
    // Forgets the keys of a token that is no longer accepted.
    virtual void DropToken(uint32_t tokenId) = 0;

    // Body bytes that fit into a chunk of chunkSize bytes when headerSize
    // bytes (message, security and sequence headers) come first.
    virtual uint32_t MaxBodySize(bool asymmetric, uint32_t chunkSize, uint32_t headerSize) const = 0;
    // Pads, signs and encrypts a chunk in place and sets its size field;
    // encryption starts at plainStart (the sequence header).
    virtual OpcUa_StatusCode Protect(bool asymmetric, uint32_t tokenId, Bytes& chunk, size_t plainStart) = 0;
    // Decrypts and verifies a received chunk in place; *bodyEnd is where the
    // body ends (before padding and signature).
    virtual OpcUa_StatusCode Unprotect(bool asymmetric, uint32_t tokenId, Bytes& chunk, size_t plainStart,
                                       size_t* bodyEnd) = 0;
};

using MessageSecurityFactory =
    std::function<OpcUa_StatusCode(const SecurityConfig&, std::unique_ptr<MessageSecurity>&)>;

// Registers Basic128Rsa15, Basic256 and Basic256Sha256 (PolicySecurity.cpp);
// CreateMessageSecurity does it once before its first lookup.
void RegisterPolicySecurity();

// Makes a policy known under its URI (a later registration replaces one).
void RegisterMessageSecurity(const std::string& policyUri, MessageSecurityFactory factory);
// The security of a channel; BadSecurityPolicyRejected for an unknown
// policy, BadSecurityModeRejected for a mode the policy cannot do. An empty
// URI means None.
OpcUa_StatusCode CreateMessageSecurity(const SecurityConfig& config, std::unique_ptr<MessageSecurity>& security);

}  // namespace pexol::uastack
