#pragma once
// What the security tests share: temporary stores, certificates made by the
// stack (and altered afterwards where a test needs a bad one), revocation
// lists, PKI configurations, secured channel connects and an endpoint that
// offers every policy and mode.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ServiceRecords.h"
#include "platform/uastack/opcua.h"

namespace pexol::test::uastack {

using Bytes = std::vector<uint8_t>;

// A folder removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

// A certificate with its private key, as the stack hands them out.
struct Credentials {
    Credentials();
    Credentials(Credentials&& other) noexcept;
    Credentials& operator=(Credentials&& other) noexcept;
    ~Credentials();
    Bytes Der() const;
    void SetDer(const Bytes& der);
    OpcUa_ByteString certificate;
    OpcUa_Key key;
};

struct CertificateOptions {
    uint32_t keyBits = 2048;
    uint32_t hashBits = 256;
    bool isCA = false;
    const Credentials* issuer = nullptr;
    uint32_t fileFormat = OpcUa_Crypto_Encoding_PKCS12;
    std::vector<std::string> domains = {"localhost", "127.0.0.1"};
};

// OpcUa_Certificate_Create into an own store; the test fails when it does.
Credentials MakeCertificate(const std::string& store, const std::string& name, const std::string& uri,
                            const CertificateOptions& options = {});
// Sets the validity (days from now) and signs again with signer's key (the
// certificate's own when null).
void Resign(Credentials& credentials, long notBeforeDays, long notAfterDays, const Credentials* signer = nullptr);
// Signs again with the named digest ("MD5", "SHA1" ...) and signer's key
// (the certificate's own when null), after giving the certificate a new RSA
// key of keyBits (its private key replaces the credentials' own) unless 0.
void Reforge(Credentials& credentials, const char* digest, uint32_t keyBits = 0, const Credentials* signer = nullptr);
// Writes a revocation list of issuer that revokes the given certificates.
void WriteCrl(const std::string& folder, const Credentials& issuer, const std::vector<const Credentials*>& revoked,
              long nextUpdateDays = 30, const std::string& file = "ca.crl");
// The first certificate of a PEM file as DER.
Bytes PemToDer(const std::string& path);

// A Directory PKI configuration over <root>/trusted and <root>/issuers.
struct PkiStores {
    explicit PkiStores(const std::string& root);
    PkiStores(const PkiStores&) = delete;
    PkiStores& operator=(const PkiStores&) = delete;
    std::string trusted, issuers;
    std::string trustedCerts, trustedCrl, issuerCerts;
    OpcUa_CertificateStoreConfiguration config{};
    void Trust(const OpcUa_ByteString& certificate) const;
    void AddIssuer(const OpcUa_ByteString& certificate) const;
};

// Connects a channel with a policy and mode.
OpcUa_StatusCode ConnectSecured(OpcUa_Channel channel, const std::string& url, const Credentials& own,
                                const Bytes& serverCertificate, OpcUa_CertificateStoreConfiguration* pki,
                                const char* policy, int32_t mode, int32_t lifetimeMs = 3600000,
                                uint32_t networkTimeoutMs = 10000);

// An endpoint on 127.0.0.1 offering None and the three policies in both
// modes; it answers TestStack (echoing Iteration and Input) and GetEndpoints.
class SecureEndpoint {
public:
    SecureEndpoint(Credentials credentials, OpcUa_CertificateStoreConfiguration* pki = nullptr);
    ~SecureEndpoint();
    OpcUa_StatusCode Open();
    std::string url() const;
    OpcUa_Endpoint handle() const { return handle_; }
    const Credentials& credentials() const { return credentials_; }
    int requests() const { return requests_.load(); }
    int renewed() const { return renewed_.load(); }
    int opened() const { return opened_.load(); }
    // When set and it returns true for a TestStack request, the endpoint
    // leaves the answer to whoever took the context.
    std::function<bool(OpcUa_Handle context, int32_t iteration)> hold;

private:
    static OpcUa_StatusCode BeginInvoke(OpcUa_Endpoint, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode Callback(OpcUa_Endpoint, OpcUa_Void*, OpcUa_Int32, OpcUa_StatusCode, OpcUa_UInt32,
                                     OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16);
    OpcUa_StatusCode GetEndpoints(OpcUa_Endpoint endpoint, OpcUa_Handle context, uint32_t requestHandle);
    Credentials credentials_;
    OpcUa_CertificateStoreConfiguration* pki_;
    OpcUa_ServiceType services_[2]{};
    OpcUa_ServiceType* table_[3] = {&services_[0], &services_[1], nullptr};
    OpcUa_Endpoint handle_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> renewed_{0};
    std::atomic<int> opened_{0};
};

// A TestStack call on a channel: Good when the echo came back intact.
OpcUa_StatusCode Echo(OpcUa_Channel channel, int32_t iteration, size_t payloadBytes = 0);

// A session on the test peer over a secured channel: CreateSession with our
// certificate and a nonce, ActivateSession (anonymous, the token policy of
// the endpoint with this policy and mode) with the client
// signature over the server's certificate and nonce.
OpcUa_StatusCode OpenSecuredSession(OpcUa_Channel channel, const std::string& url, const char* policy, int32_t mode,
                                    const Credentials& own, const std::string& applicationUri,
                                    OpcUa_NodeId& authenticationToken);

}  // namespace pexol::test::uastack
