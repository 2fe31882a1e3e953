// A server session over real stack, crypto and PKI providers: a server and
// a client application, each with its own certificate in its own stores
// (the server trusting the client), a fake server that hands the session
// its settings, a service context carrying a request and its channel, and
// the client's side of the handshake (signatures, encrypted passwords).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ServerTestSupport.h"
#include "platform/winapi/Security.h"
#include "tests/uasdk/stack/BindingTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionResponse.h"
#include "uasdk/encoding/generated/AnonymousIdentityToken.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/encoding/generated/X509IdentityToken.h"
#include "uasdk/server/Server.h"
#include "uasdk/server/ServiceContext.h"
#include "uasdk/server/Session.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaResourceMgt.h"

namespace Opc::Ua::test {

using namespace Opc::Ua::Sdk::Server;
using pexol::test::binding::TempFolder;

// SetUp prepares both applications and a new session, and the helpers then play the client against
// it. Create sends a request and leaves the server nonce in the session; ClientSignature and
// UserName read that nonce back, so they need a created session. Activate signs, wraps the call in
// a FakeContext and runs it on session_, which a test may replace between handshakes. Helpers
// return requests and channel descriptions by themselves, so a test can spoil one field and leave
// the rest valid.
inline constexpr const wchar_t* kPolicyNone = L"http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const wchar_t* kPolicyBasic128Rsa15 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15";
inline constexpr const wchar_t* kPolicyBasic256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
inline constexpr const wchar_t* kRsaOaep = L"http://www.w3.org/2001/04/xmlenc#rsa-oaep";
inline constexpr const wchar_t* kRsa15 = L"http://www.w3.org/2001/04/xmlenc#rsa-1_5";

// Default channel for both Create and Activate. Tests use kChannel + 1 as the other channel.
inline constexpr uint32_t kChannel = 7;

// The token type follows OPC UA's numbering, where 0 is anonymous and 1 is a user name.
inline CUserTokenPolicy TokenPolicy(const wchar_t* policyId, int32_t tokenType, const wchar_t* securityPolicy = L"") {
    CUserTokenPolicy policy;
    policy.PolicyId = policyId;
    policy.TokenType = tokenType;
    policy.SecurityPolicyUri = securityPolicy;
    return policy;
}

// Plays the server and its configuration in one object. It must be owned by a shared_ptr, because
// get_ServerConfiguration calls shared_from_this, which throws std::bad_weak_ptr on an object that
// is not.
class FakeServer : public IServer, public IServerConfiguration, public std::enable_shared_from_this<FakeServer> {
public:
    FakeServer() : resources(utils::create_shared_object<Sdk::CUaResourceMgt>()) {
        settings = std::make_shared<ServerSessionSettings>();
    }
    std::shared_ptr<utils::IResourceMgt> get_ResourceMgt() override { return resources; }
    std::shared_ptr<IServerConfiguration> get_ServerConfiguration() override { return shared_from_this(); }
    // Hands out the same object that tests change through the settings member, so a change shows
    // through a pointer the session fetched earlier.
    std::shared_ptr<const ServerSessionSettings> get_SessionSettings() override { return settings; }
    uint32_t get_MaxRequestMessageSize() override { return 1u << 20; }

    std::shared_ptr<ServerSessionSettings> settings;
    std::shared_ptr<utils::IResourceMgt> resources;
};

// One service call: its request, the response the server fills, and the
// secure channel it came on.
class FakeContext : public IServiceContext {
public:
    // Parameters and members share their names: inside each pair of parentheses the name means the
    // parameter, so the moves empty the arguments and not the members.
    FakeContext(std::shared_ptr<IEncodeable> request, std::shared_ptr<IEncodeable> response, uint32_t channel,
                ChannelSecurityInfo security)
        : request(std::move(request)), response(std::move(response)), channel(channel), security(std::move(security)) {}
    IEncodeable& get_Request() override { return *request; }
    // Returns the caller's own object, so what the session wrote can be read afterwards, even when
    // the call threw.
    IEncodeable& get_Response() override { return *response; }
    uint32_t get_SecureChannelId() override { return channel; }
    void get_SecurityPolicy(ChannelSecurityInfo& out) override { out = security; }
    // The four continuation point methods are stubs: lookups give null and the others do nothing.
    std::shared_ptr<CContinuationPointImpl> AddContinuationPoint(int64_t) override { return {}; }
    std::shared_ptr<CContinuationPointImpl> GetContinuationPoint(uint32_t) override { return {}; }
    void RenewContinuationPoint(const CByteString&, int64_t) override {}
    void RemoveContinuationPoint(const CByteString&) override {}

    std::shared_ptr<IEncodeable> request;
    std::shared_ptr<IEncodeable> response;
    uint32_t channel;
    ChannelSecurityInfo security;
};

// A fixed user table for the system logon while it lives.
class UserTable {
public:
    // Installs the checker for as long as the object lives, so a test must keep it in a named
    // variable until its logons are done.
    UserTable() {
        winapi::SetLogonChecker([](const std::wstring& domain, const std::wstring& user, const std::wstring& password) {
            // One account belongs to a domain and has a non-ASCII letter in its password, the
            // other has no domain. The comparison is exact, so a change of letter case in the name
            // or the domain is refused.
            return (domain == L"DOM" && user == L"u" && password == L"pw-\u00fc") ||
                   (domain.empty() && user == L"operator" && password == L"op-secret-7");
        });
    }
    // An empty function takes the checker out again. Copying is deleted because the end of a copy
    // would remove the table while the original is still in use.
    ~UserTable() { winapi::SetLogonChecker({}); }
    UserTable(const UserTable&) = delete;
    UserTable& operator=(const UserTable&) = delete;
};

// The request carries its identity token inside an extension object, so tokens of different types
// can go through the same field.
inline CExtensionObject Wrapped(const std::shared_ptr<IEncodeable>& token) {
    CExtensionObject wrapped;
    wrapped.SetEncodeable(token);
    return wrapped;
}

class SessionFixture : public ::testing::Test {
protected:
    // The order matters: certificates are created before the stack and the client's PKI provider
    // are set up on them, and the client's certificate must be read before the server can trust
    // it.
    void SetUp() override {
        serverSecured_ = pexol::test::binding::SecuredApplicationIn(serverFolder_, L"SessionServer");
        clientSecured_ = pexol::test::binding::SecuredApplicationIn(clientFolder_, L"SessionClient");
        pexol::test::binding::CreateOwnCertificate(serverSecured_);
        pexol::test::binding::CreateOwnCertificate(clientSecured_);
        serverStack_ = CreateStackApplication(nullptr);
        serverStack_->SetSecuredApplication(serverSecured_);
        clientPki_ = OpenPki(clientSecured_);
        serverCertificate_ = serverStack_->get_PkiProvider()->get_ApplicationCertificate();
        clientCertificate_ = clientPki_->get_ApplicationCertificate();
        // Without this step a secured Create is refused, as the untrusted case in SessionTest.cpp
        // shows.
        serverStack_->get_PkiProvider()->AddToTrustedStore(View(clientCertificate_));
        server_ = std::make_shared<FakeServer>();
        // The ids must match the PolicyId that the test tokens carry, "anonymous" here and
        // "UserName" in the UserName helper.
        server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"anonymous", 0));
        server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"UserName", 1));
        serverRef_ = server_;
        session_ = CreateSession({}, serverStack_, &serverRef_);
    }

    // Borrows the bytes without copying, so the array must outlive the view. The const_cast is
    // there because the stack's struct holds a non-const pointer; the callee must not write
    // through it.
    static OpcUa_ByteString View(const CByteString& bytes) {
        return OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), const_cast<OpcUa_Byte*>(bytes.data())};
    }

    // Mode 3 is OPC UA's SignAndEncrypt and 2 is Sign. The result is a fresh copy, so a test can
    // change a field without touching the fixture.
    ChannelSecurityInfo Secured(const wchar_t* policy = kPolicyBasic256Sha256, int32_t mode = 3) const {
        ChannelSecurityInfo security;
        security.SecurityPolicyUri = policy;
        security.MessageSecurityMode = mode;
        security.ClientCertificate = clientCertificate_;
        return security;
    }
    // Mode 1 is OPC UA's None, and no client certificate goes with it.
    static ChannelSecurityInfo Open() { return ChannelSecurityInfo{kPolicyNone, 1, {}, false}; }

    std::shared_ptr<CCreateSessionRequest> CreateRequest(size_t nonceLength = 32) const {
        auto request = std::make_shared<CCreateSessionRequest>();
        // The URI has to agree with the one in the client certificate, or a secured Create is
        // refused.
        request->ClientDescription.ApplicationUri = clientSecured_.ApplicationUri;
        request->ClientDescription.ApplicationName = CLocalizedText(L"", L"Session test client");
        request->SessionName = L"test session";
        request->ClientCertificate = clientCertificate_;
        // A fixed filler makes two requests of the same length carry the same nonce, which lets a
        // test check the server's signature against a newly built request.
        request->ClientNonce.assign(nonceLength, 0x5A);
        request->RequestedSessionTimeout = 60000;
        request->MaxResponseMessageSize = 65536;
        return request;
    }

    // Runs Create; the response stays for a look afterwards.
    std::shared_ptr<CCreateSessionResponse> Create(const ChannelSecurityInfo& security,
                                                   std::shared_ptr<CCreateSessionRequest> request = nullptr,
                                                   uint32_t channel = kChannel) {
        // If the session throws, this response is lost to the caller. A test that wants to see a
        // partly filled one builds its own response and context.
        auto response = std::make_shared<CCreateSessionResponse>();
        // The ids are set before the call because the session adopts them from the response:
        // GetAuthenticationToken and the diagnostics give back these values.
        response->SessionId = CNodeId(1, 1001);
        response->AuthenticationToken = CNodeId(1, 2002);
        auto context = std::make_shared<FakeContext>(request ? request : CreateRequest(), response, channel, security);
        session_->Create(context);
        return response;
    }

    static std::shared_ptr<CPkiProvider> OpenPki(const CSecuredApplication& secured) {
        auto pki = utils::create_shared_object<CPkiProvider>(secured);
        // The provider is opened before it is returned, so callers can read its certificate at
        // once.
        pki->EnsureOpen();
        return pki;
    }

    // The crypto of another application's certificate and key (the process
    // runs one stack).
    std::shared_ptr<ICryptoProvider> CryptoOf(const std::shared_ptr<CPkiProvider>& pki, const wchar_t* policy) {
        // The server's stack is combined with the given provider's certificate and key, which is
        // how the client side signs without a stack of its own.
        return utils::create_shared_object<CCryptoProvider>(serverStack_, pki, policy);
    }
    std::shared_ptr<ICryptoProvider> ClientCrypto(const wchar_t* policy) { return CryptoOf(clientPki_, policy); }

    // What the client signs on ActivateSession: our certificate and nonce.
    CSignatureData ClientSignature(const wchar_t* policy = kPolicyBasic256Sha256) {
        CSignatureData signature;
        // Reads the nonce the session holds now. The signature therefore has to be made after
        // Create, and anew after each successful Activate on a secured channel, since that changes
        // the nonce.
        ClientCrypto(policy)->CreateSignature(serverCertificate_, session_->GetServerNonce(), signature);
        return signature;
    }

    // A null nonce means the session's current one; passing another lets a test encrypt against a
    // nonce the session does not hold.
    std::shared_ptr<CUserNameIdentityToken> UserName(const std::wstring& name, const std::string& password,
                                                     const wchar_t* policy = kPolicyBasic256Sha256,
                                                     const CByteString* nonce = nullptr) {
        auto token = std::make_shared<CUserNameIdentityToken>();
        token->PolicyId = L"UserName";
        token->UserName = name;
        // The password goes in byte for byte, so the caller must pass it in the encoding the
        // server expects.
        const CByteString secret(password.begin(), password.end());
        // Encrypted to the server's certificate, so it takes the server's private key to read it.
        // The call also fills in the token's algorithm field.
        ClientCrypto(policy)->EncryptUserPassword(serverCertificate_, nonce ? *nonce : session_->GetServerNonce(),
                                                  secret, token->Password, token->EncryptionAlgorithm);
        return token;
    }

    // Runs Activate with the token; the channel and signature as given.
    std::shared_ptr<CActivateSessionResponse> Activate(const CExtensionObject& token,
                                                       const ChannelSecurityInfo& security, uint32_t channel = kChannel,
                                                       bool sign = true) {
        auto request = std::make_shared<CActivateSessionRequest>();
        // Mode 1 carries no signature, and sign = false leaves it out on a secured channel too.
        // The signature otherwise follows the policy of the given channel, so a changed policy
        // changes the signature as well.
        if (sign && security.MessageSecurityMode != 1)
            request->ClientSignature = ClientSignature(security.SecurityPolicyUri.c_str());
        request->UserIdentityToken = token;
        request->LocaleIds.push_back(L"de-DE");
        auto response = std::make_shared<CActivateSessionResponse>();
        session_->Activate(std::make_shared<FakeContext>(request, response, channel, security));
        return response;
    }

    // Close and Cancel need a context but no particular message, so this one carries empty ones on
    // kChannel. Its channel is open even when the session was created on a secured one.
    std::shared_ptr<IServiceContext> NoCall() {
        return std::make_shared<FakeContext>(std::make_shared<CActivateSessionRequest>(),
                                             std::make_shared<CActivateSessionResponse>(), kChannel, Open());
    }

    // Members are destroyed in reverse order, so the folders declared first outlive the stack and
    // the provider that use the stores in them.
    TempFolder serverFolder_;
    TempFolder clientFolder_;
    CSecuredApplication serverSecured_;
    CSecuredApplication clientSecured_;
    std::shared_ptr<CStackApplication> serverStack_;
    std::shared_ptr<CPkiProvider> clientPki_;
    CByteString serverCertificate_;
    CByteString clientCertificate_;
    std::shared_ptr<FakeServer> server_;
    // Does not keep the server alive; server_ holds the owning reference and must last as long as
    // the session is used. It is a member because CreateSession takes its address.
    std::weak_ptr<IServer> serverRef_;
    std::shared_ptr<CSession> session_;
};

}  // namespace Opc::Ua::test
