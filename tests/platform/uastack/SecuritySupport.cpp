/*
 * Makes certificates, revocation lists and store folders for security tests, then uses them on
 * secured connections at both ends. Credentials come from the stack as DER. To alter one, the code
 * parses it with OpenSSL, changes it, signs it again and copies the new DER back into a buffer
 * from the stack's allocator, which the stack's Clear calls can release. On the server side an
 * endpoint must be opened before its URL is usable, and its static callbacks find their object
 * through the callback data given at opening. On the client side a channel is connected first,
 * then carries echo calls or a session handshake.
 */
#include "SecuritySupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "TransportSupport.h"

namespace pexol::test::uastack {
namespace {

// ASSERT macros return from the function at once, so OpenSSL objects held by these deleters are
// still freed when a check fails halfway.
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a local copy and
// der.Data stays at the start of its buffer. The result is null when the bytes don't parse.
X509Ptr ParseX509(const OpcUa_ByteString& der) {
    const unsigned char* p = der.Data;
    return X509Ptr(d2i_X509(nullptr, &p, der.Length));
}

// The key type is detected from the DER itself. As above, a local pointer takes the advance, and
// null means the key could not be read.
PKeyPtr ParseKey(const OpcUa_Key& key) {
    const unsigned char* p = key.Key.Data;
    return PKeyPtr(d2i_AutoPrivateKey(nullptr, &p, key.Key.Length));
}

// Replaces the content of target with a copy. The old buffer is released first, so data must not
// point into target.
void SetBytes(OpcUa_ByteString& target, const uint8_t* data, size_t length) {
    OpcUa_ByteString_Clear(&target);
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
    std::memcpy(target.Data, data, length);
    target.Length = static_cast<OpcUa_Int32>(length);
}

// A Length of zero or below gives an empty vector, so Data is not touched for a null string.
Bytes ToBytes(const OpcUa_ByteString& b) { return b.Length > 0 ? Bytes(b.Data, b.Data + b.Length) : Bytes(); }
}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place and returns the same buffer, so the pattern must
    // be a writable string; path then takes its own copy.
    std::string pattern = (std::filesystem::temp_directory_path() / "pexol-security-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    // The error_code overload reports a failure instead of throwing, which matters because an
    // exception leaving a destructor ends the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Both members start out empty so that the destructor can clear them even if nothing was ever
// stored.
Credentials::Credentials() {
    OpcUa_ByteString_Initialize(&certificate);
    OpcUa_Key_Initialize(&key);
}

// Copies the structs with their buffer pointers, then empties the source. Without that reset both
// destructors would free the same buffers.
Credentials::Credentials(Credentials&& other) noexcept : certificate(other.certificate), key(other.key) {
    OpcUa_ByteString_Initialize(&other.certificate);
    OpcUa_Key_Initialize(&other.key);
}

// After the swap the former content of this object belongs to other and is released when other is
// destroyed. Moving an object onto itself changes nothing.
Credentials& Credentials::operator=(Credentials&& other) noexcept {
    std::swap(certificate, other.certificate);
    std::swap(key, other.key);
    return *this;
}

Credentials::~Credentials() {
    OpcUa_ByteString_Clear(&certificate);
    OpcUa_Key_Clear(&key);
}

Bytes Credentials::Der() const { return ToBytes(certificate); }

// Only the certificate changes; the private key stays, so the two match only if der carries the
// same public key.
void Credentials::SetDer(const Bytes& der) { SetBytes(certificate, der.data(), der.size()); }

Credentials MakeCertificate(const std::string& store, const std::string& name, const std::string& uri,
                            const CertificateOptions& options) {
    Credentials c;
    // These pointers borrow the characters of options.domains, which must stay unchanged until the
    // create call returns.
    std::vector<const char*> domains;
    for (const std::string& d : options.domains)
        domains.push_back(d.c_str());
    const std::string subject = "CN=" + name + "/O=Pexol Tests";
    const OpcUa_StatusCode status = OpcUa_Certificate_Create(
        store.c_str(), name.c_str(), uri.c_str(), nullptr, subject.c_str(), static_cast<OpcUa_UInt32>(domains.size()),
        domains.data(), 0, options.keyBits, 12, options.isCA, options.hashBits, 0, options.fileFormat,
        options.issuer != nullptr ? &options.issuer->certificate : nullptr,
        options.issuer != nullptr ? &options.issuer->key : nullptr, nullptr, &c.certificate, nullptr, nullptr, &c.key,
        nullptr);
    // A failure is recorded but the function goes on, as ASSERT macros work only in functions
    // returning void. The caller then receives whatever the stack left in c.
    EXPECT_EQ(status, OpcUa_Good) << name;
    return c;
}

namespace {

// Signs x and stores its encoding as the new certificate. A null signer means credentials.key, so
// a replaced key must be in place before this call. The issuer name inside x is not touched, even
// when another signer is given.
void SignInto(Credentials& credentials, X509* x, const Credentials* signer, const char* digest) {
    PKeyPtr key = ParseKey(signer != nullptr ? signer->key : credentials.key);
    ASSERT_TRUE(key);
    ASSERT_GT(X509_sign(x, key.get(), EVP_get_digestbyname(digest)), 0) << digest;
    // With a null output pointer OpenSSL allocates the buffer itself. It has to be released with
    // OPENSSL_free, hence the copy into stack memory instead of handing it over.
    unsigned char* out = nullptr;
    const int length = i2d_X509(x, &out);
    SetBytes(credentials.certificate, out, static_cast<size_t>(length));
    OPENSSL_free(out);
}

}  // namespace

// Both limits count from the current time in days of 86400 seconds: -10 and -1 give a certificate
// that expired yesterday, 1 and 10 one that is not valid yet. Names, serial number and public key
// stay as they were.
void Resign(Credentials& credentials, long notBeforeDays, long notAfterDays, const Credentials* signer) {
    X509Ptr x = ParseX509(credentials.certificate);
    ASSERT_TRUE(x);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), notAfterDays * 86400L);
    SignInto(credentials, x.get(), signer, "SHA256");
}

void Reforge(Credentials& credentials, const char* digest, uint32_t keyBits, const Credentials* signer) {
    X509Ptr x = ParseX509(credentials.certificate);
    ASSERT_TRUE(x);
    // The new key goes into both the certificate and the credentials before signing. With a null
    // signer SignInto then signs with this new key, so the certificate still verifies against its
    // own public key.
    if (keyBits != 0) {
        PKeyPtr key(EVP_RSA_gen(keyBits));
        ASSERT_TRUE(key);
        ASSERT_EQ(X509_set_pubkey(x.get(), key.get()), 1);
        unsigned char* out = nullptr;
        const int length = i2d_PrivateKey(key.get(), &out);
        SetBytes(credentials.key.Key, out, static_cast<size_t>(length));
        OPENSSL_free(out);
    }
    SignInto(credentials, x.get(), signer, digest);
}

void WriteCrl(const std::string& folder, const Credentials& issuer, const std::vector<const Credentials*>& revoked,
              long nextUpdateDays, const std::string& file) {
    X509Ptr ca = ParseX509(issuer.certificate);
    PKeyPtr key = ParseKey(issuer.key);
    X509_CRL* crl = X509_CRL_new();
    // X.509 stores the version as one less than its number, so 1 means a version 2 list.
    X509_CRL_set_version(crl, 1);
    // The list is tied to its authority by name, so the issuer is the subject of the CA
    // certificate.
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca.get()));
    // The issue time must lie before the next update even for an expired list. With nextUpdateDays
    // -1 the list was issued two days ago and ran out one day ago; with 30 it was issued an hour
    // ago.
    ASN1_TIME* now = X509_gmtime_adj(nullptr, nextUpdateDays < 0 ? (nextUpdateDays - 1) * 86400L : -3600L);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, nextUpdateDays * 86400L);
    // The set1 calls copy the times, so now can serve as revocation date below and both are freed
    // at the end.
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    for (const Credentials* r : revoked) {
        X509Ptr x = ParseX509(r->certificate);
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(x.get()));
        X509_REVOKED_set_revocationDate(entry, now);
        // add0 hands the entry over to the list, which frees it, so it must not be freed here.
        X509_CRL_add0_revoked(crl, entry);
    }
    // Sorting orders the entries by serial number and has to come before signing, because the
    // signature covers the encoded entries.
    X509_CRL_sort(crl);
    ASSERT_GT(X509_CRL_sign(crl, key.get(), EVP_sha256()), 0);
    std::filesystem::create_directories(folder);
    unsigned char* out = nullptr;
    const int length = i2d_X509_CRL(crl, &out);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(folder + "/" + file, std::ios::binary).write(reinterpret_cast<char*>(out), length);
    OPENSSL_free(out);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
}

// Returns an empty vector both when the file can't be opened and when it holds no readable
// certificate.
Bytes PemToDer(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return {};
    X509Ptr x(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!x)
        return {};
    unsigned char* out = nullptr;
    const int length = i2d_X509(x.get(), &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

PkiStores::PkiStores(const std::string& root)
    : trusted(root + "/trusted"),
      issuers(root + "/issuers"),
      trustedCerts(trusted + "/certs"),
      trustedCrl(trusted + "/crl"),
      issuerCerts(issuers + "/certs") {
    std::filesystem::create_directories(trustedCerts);
    std::filesystem::create_directories(trustedCrl);
    std::filesystem::create_directories(issuerCerts);
    // config keeps raw pointers into this object's strings. They must not be changed, and the
    // object must outlive each use of config; copying is deleted for the same reason.
    config.PkiType = OpcUa_PKI_Type_Directory;
    config.CertificateTrustListLocation = trustedCerts.data();
    config.CertificateRevocationListLocation = trustedCrl.data();
    config.CertificateUntrustedListLocation = issuerCerts.data();
}

// Passes the store's root folder, whereas config names the certs folder below it.
void PkiStores::Trust(const OpcUa_ByteString& certificate) const {
    EXPECT_EQ(OpcUa_Certificate_SavePublicKeyInStore(trusted.c_str(), 0, &certificate, nullptr), OpcUa_Good);
}

// Issuers go to the store that config names as the untrusted list, so they are kept apart from the
// certificates added by Trust.
void PkiStores::AddIssuer(const OpcUa_ByteString& certificate) const {
    EXPECT_EQ(OpcUa_Certificate_SavePublicKeyInStore(issuers.c_str(), 0, &certificate, nullptr), OpcUa_Good);
}

OpcUa_StatusCode ConnectSecured(OpcUa_Channel channel, const std::string& url, const Credentials& own,
                                const Bytes& serverCertificate, OpcUa_CertificateStoreConfiguration* pki,
                                const char* policy, int32_t mode, int32_t lifetimeMs, uint32_t networkTimeoutMs) {
    // server only borrows the vector's bytes, so it is never cleared here. An empty vector leaves
    // it an empty byte string.
    OpcUa_ByteString server;
    OpcUa_ByteString_Initialize(&server);
    if (!serverCertificate.empty()) {
        server.Data = const_cast<OpcUa_Byte*>(serverCertificate.data());
        server.Length = static_cast<OpcUa_Int32>(serverCertificate.size());
    }
    OpcUa_String uri;
    OpcUa_String_Initialize(&uri);
    OpcUa_String_AttachToString(&uri, policy);
    // The stack takes the lifetime before the mode, the reverse of this function's parameters.
    // Both are integers, so a mix-up would compile.
    return OpcUa_Channel_Connect(channel, url.c_str(), nullptr, nullptr, &own.certificate, &own.key, &server, pki, &uri,
                                 lifetimeMs, mode, networkTimeoutMs);
}

SecureEndpoint::SecureEndpoint(Credentials credentials, OpcUa_CertificateStoreConfiguration* pki)
    : credentials_(std::move(credentials)), pki_(pki) {
    // Both services share one BeginInvoke, which tells them apart by the request type. table_
    // points at these entries and ends with a null pointer, so a further service needs room in
    // both arrays.
    services_[0].RequestTypeId = TestStackRequest_Record.Type.TypeId;
    services_[0].ResponseType = &TestStackResponse_Record.Type;
    services_[0].BeginInvoke = &SecureEndpoint::BeginInvoke;
    services_[1].RequestTypeId = GetEndpointsRequest_Record.Type.TypeId;
    services_[1].ResponseType = &GetEndpointsResponse_Record.Type;
    services_[1].BeginInvoke = &SecureEndpoint::BeginInvoke;
    OpcUa_Endpoint_Create(&handle_, OpcUa_Channel_SerializerType_Binary, table_);
}

SecureEndpoint::~SecureEndpoint() { OpcUa_Endpoint_Delete(&handle_); }

OpcUa_StatusCode SecureEndpoint::Open() {
    // The port must be set before url() is called below; until then the URL ends in port 0.
    port_ = FreePort();
    const char* uris[] = {OpcUa_SecurityPolicy_None, OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_SecurityPolicy_Basic256,
                          OpcUa_SecurityPolicy_Basic256Sha256};
    OpcUa_Endpoint_SecurityPolicyConfiguration policies[4];
    for (int i = 0; i < 4; ++i) {
        OpcUa_String_Initialize(&policies[i].sSecurityPolicyUri);
        OpcUa_String_AttachToString(&policies[i].sSecurityPolicyUri, uris[i]);
        // The first entry is the policy None and takes only the mode None. The other three allow
        // both signing modes, which makes seven combinations of policy and mode.
        policies[i].uMessageSecurityModes =
            i == 0 ? OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE
                   : OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGN | OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        policies[i].pbsClientCertificate = nullptr;
    }
    // Passing this as callback data lets the static functions find the object, so it must stay at
    // the same address while the endpoint is open.
    return OpcUa_Endpoint_Open(handle_, url().c_str(), OpcUa_False, &SecureEndpoint::Callback, this,
                               &credentials_.certificate, &credentials_.key, pki_, 4, policies);
}

std::string SecureEndpoint::url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

OpcUa_StatusCode SecureEndpoint::BeginInvoke(OpcUa_Endpoint endpoint, OpcUa_Handle context, OpcUa_Void** request,
                                             OpcUa_EncodeableType* type) {
    OpcUa_Void* data = nullptr;
    OpcUa_Endpoint_GetCallbackData(endpoint, &data);
    auto* self = static_cast<SecureEndpoint*>(data);
    // Returns before the counter, so requests() counts TestStack calls only.
    if (type == &GetEndpointsRequest_Record.Type) {
        return self->GetEndpoints(endpoint, context,
                                  static_cast<GetEndpointsRequest*>(*request)->RequestHeader.RequestHandle);
    }
    ++self->requests_;
    auto* in = static_cast<TestStackRequest*>(*request);
    // A hold that returns true takes over the context and has to send the response itself; nothing
    // is answered here.
    if (self->hold && self->hold(context, in->Iteration))
        return OpcUa_Good;
    auto* response = New<TestStackResponse>(TestStackResponse_Record);
    response->ResponseHeader.RequestHandle = in->RequestHeader.RequestHandle;
    // Iteration travels back as the service result: a request with 5 is answered with status 5,
    // which Echo compares.
    response->ResponseHeader.ServiceResult = static_cast<OpcUa_StatusCode>(in->Iteration);
    // Swapping moves the payload without copying it and leaves each buffer with a single owner, so
    // request and response can both be cleared.
    std::swap(response->Output, in->Input);
    const OpcUa_StatusCode status =
        OpcUa_Endpoint_EndSendResponse(endpoint, &context, OpcUa_Good, response, &TestStackResponse_Record.Type);
    Delete(&TestStackResponse_Record.Type, response);
    return status;
}

OpcUa_StatusCode SecureEndpoint::GetEndpoints(OpcUa_Endpoint endpoint, OpcUa_Handle context, uint32_t requestHandle) {
    // The modes are the standard's numbers: 1 is None, 2 is Sign, 3 is SignAndEncrypt. The list is
    // shorter than what Open accepts, and its size must agree with the count 3 used below.
    struct Offer {
        const char* policy;
        int32_t mode;
    } offers[] = {{OpcUa_SecurityPolicy_None, 1},
                  {OpcUa_SecurityPolicy_Basic256Sha256, 2},
                  {OpcUa_SecurityPolicy_Basic256Sha256, 3}};
    auto* response = New<GetEndpointsResponse>(GetEndpointsResponse_Record);
    response->ResponseHeader.RequestHandle = requestHandle;
    response->NoOfEndpoints = 3;
    response->Endpoints = static_cast<EndpointDescription*>(OpcUa_Memory_Alloc(3 * sizeof(EndpointDescription)));
    OpcUa_StringA uri = nullptr;
    OpcUa_Certificate_GetInfo(&credentials_.certificate, nullptr, nullptr, nullptr, nullptr, &uri, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        EndpointDescription& e = response->Endpoints[i];
        // The array is raw memory, so each element is initialized before strings are stored in it.
        EndpointDescription_Record.Type.Initialize(&e);
        SetString(e.EndpointUrl, url());
        SetString(e.Server.ApplicationUri, uri != nullptr ? uri : "");
        e.Server.ApplicationType = 0;
        OpcUa_ByteString_CopyTo(&credentials_.certificate, &e.ServerCertificate);
        e.SecurityMode = offers[i].mode;
        SetString(e.SecurityPolicyUri, offers[i].policy);
        e.NoOfUserIdentityTokens = 1;
        e.UserIdentityTokens = static_cast<UserTokenPolicy*>(OpcUa_Memory_Alloc(sizeof(UserTokenPolicy)));
        UserTokenPolicy_Record.Type.Initialize(e.UserIdentityTokens);
        SetString(e.UserIdentityTokens[0].PolicyId, "anonymous");
        SetString(e.TransportProfileUri, OpcUa_TransportProfile_UaTcp);
        // The level rises with the index, 0 to 2, so clients that prefer the highest level pick
        // SignAndEncrypt.
        e.SecurityLevel = static_cast<OpcUa_Byte>(i);
    }
    OpcUa_Memory_Free(uri);
    const OpcUa_StatusCode status =
        OpcUa_Endpoint_EndSendResponse(endpoint, &context, OpcUa_Good, response, &GetEndpointsResponse_Record.Type);
    Delete(&GetEndpointsResponse_Record.Type, response);
    return status;
}

OpcUa_StatusCode SecureEndpoint::Callback(OpcUa_Endpoint, OpcUa_Void* data, OpcUa_Int32 event, OpcUa_StatusCode,
                                          OpcUa_UInt32, OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16) {
    // Only opened and renewed channels are counted; other events are accepted without action.
    auto* self = static_cast<SecureEndpoint*>(data);
    if (event == OpcUa_Endpoint_Event_SecureChannelOpened)
        ++self->opened_;
    if (event == OpcUa_Endpoint_Event_SecureChannelRenewed)
        ++self->renewed_;
    return OpcUa_Good;
}

OpcUa_StatusCode Echo(OpcUa_Channel channel, int32_t iteration, size_t payloadBytes) {
    TestCall call(iteration);
    Bytes payload(payloadBytes);
    // Bytes wrap at 256 and depend on the iteration: for 3 they run 3, 10, 17 and so on, with byte
    // 37 at 262 - 256 = 6. An answer that belongs to another iteration therefore usually differs
    // in content too.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(iteration));
    if (payloadBytes > 0) {
        call.request->Input.Datatype = OpcUaId_ByteString;
        SetBytes(call.request->Input.Value.ByteString, payload.data(), payload.size());
    }
    Answer answer = Invoke(channel, TestStackRequest_Record, call.request);
    if (OpcUa_IsBad(answer.status))
        return answer.status;
    // Any other type, a service fault included, ends here, so the cast below is valid.
    if (answer.type != &TestStackResponse_Record.Type)
        return OpcUa_BadUnknownResponse;
    auto* response = answer.As<TestStackResponse>();
    if (response->ResponseHeader.ServiceResult != static_cast<OpcUa_StatusCode>(iteration))
        return OpcUa_BadUnexpectedError;
    // The type is checked before the value because a variant's value is a union. With no payload
    // the output is not examined.
    if (payloadBytes > 0 &&
        (response->Output.Datatype != OpcUaId_ByteString || ToBytes(response->Output.Value.ByteString) != payload)) {
        return OpcUa_BadDecodingError;
    }
    return OpcUa_Good;
}

// Expects a connected channel and sends two requests over it. authenticationToken is filled after
// the first, so it may be set even if activation then fails.
OpcUa_StatusCode OpenSecuredSession(OpcUa_Channel channel, const std::string& url, const char* policy, int32_t mode,
                                    const Credentials& own, const std::string& applicationUri,
                                    OpcUa_NodeId& authenticationToken) {
    OpcUa_CryptoProvider crypto;
    OpcUa_StatusCode status = OpcUa_CryptoProvider_Create(policy, &crypto);
    if (OpcUa_IsBad(status))
        return status;

    auto* create = New<CreateSessionRequest>(CreateSessionRequest_Record);
    SetString(create->EndpointUrl, url);
    SetString(create->SessionName, "security test");
    SetString(create->ClientDescription.ApplicationUri, applicationUri);
    create->ClientDescription.ApplicationType = 1;
    create->RequestedSessionTimeout = 60000;
    OpcUa_Key nonce;
    OpcUa_Key_Initialize(&nonce);
    OpcUa_Crypto_GenerateKey(&crypto, 32, &nonce);  // asks for the length
    nonce.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(32));
    status = OpcUa_Crypto_GenerateKey(&crypto, 32, &nonce);
    // The request takes over the nonce buffer; resetting the local key leaves it with one owner,
    // and Delete frees it with the request.
    create->ClientNonce = nonce.Key;
    OpcUa_ByteString_Initialize(&nonce.Key);
    OpcUa_ByteString_CopyTo(&own.certificate, &create->ClientCertificate);
    Answer created = Invoke(channel, CreateSessionRequest_Record, create);
    Delete(&CreateSessionRequest_Record.Type, create);
    if (OpcUa_IsBad(created.status))
        return created.status;
    if (created.IsFault())
        return created.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult;
    auto* session = created.As<CreateSessionResponse>();
    // The response belongs to created, so the token is copied to outlive it.
    OpcUa_NodeId_CopyTo(&session->AuthenticationToken, &authenticationToken);
    const std::string policyId = AnonymousPolicyId(*session, policy, mode);

    // The client proves it holds the key: a signature over the server's
    // certificate and nonce.
    Bytes data = ToBytes(session->ServerCertificate);
    const Bytes serverNonce = ToBytes(session->ServerNonce);
    data.insert(data.end(), serverNonce.begin(), serverNonce.end());
    // A view of data, which must not be resized until the signature is made.
    OpcUa_ByteString toSign{static_cast<OpcUa_Int32>(data.size()), data.data()};
    auto* activate = New<ActivateSessionRequest>(ActivateSessionRequest_Record);
    OpcUa_NodeId_CopyTo(&authenticationToken, &activate->RequestHeader.AuthenticationToken);
    OpcUa_ByteString& signature = activate->ClientSignature.Signature;
    // Signing runs twice: the first call, without a buffer, fills in Length, the second writes the
    // signature into memory of that size.
    OpcUa_Crypto_AsymmetricSign(&crypto, toSign, const_cast<OpcUa_Key*>(&own.key), &signature);  // length
    signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(signature.Length)));
    status = OpcUa_Crypto_AsymmetricSign(&crypto, toSign, const_cast<OpcUa_Key*>(&own.key), &signature);
    SetString(activate->ClientSignature.Algorithm, OpcUa_CryptoProvider_GetSignatureAlgorithmUri(&crypto));
    AnonymousToken(activate->UserIdentityToken, policyId);
    OpcUa_CryptoProvider_Delete(&crypto);
    if (OpcUa_IsBad(status)) {
        Delete(&ActivateSessionRequest_Record.Type, activate);
        return status;
    }
    Answer activated = Invoke(channel, ActivateSessionRequest_Record, activate);
    Delete(&ActivateSessionRequest_Record.Type, activate);
    if (OpcUa_IsBad(activated.status))
        return activated.status;
    if (activated.IsFault())
        return activated.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult;
    // The server's verdict on the signature and the token arrives here, so a Good result means the
    // session is active.
    return activated.As<ActivateSessionResponse>()->ResponseHeader.ServiceResult;
}

}  // namespace pexol::test::uastack
