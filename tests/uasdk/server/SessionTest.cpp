// The server session's CreateSession, ActivateSession, CloseSession and
// request checks over real crypto and PKI providers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SessionTestSupport.h"
#include "framework/Clock.h"
#include "uasdk/encoding/generated/SignatureData.h"
#include "uasdk/server/Certificate.h"
#include "uasdk/server/SessionDiagnostics.h"

namespace Opc::Ua::test {
namespace {

using SessionTest = SessionFixture;

// Takes a server session through its handshake and checks status codes, states and response fields
// at each step. Tests start from the fixture's fresh session_, and as Create works once per
// session, a test that needs another handshake builds a new session over the same stack and fake
// server. Create has to come first, because the client signs the server nonce it produces when it
// calls Activate, and ValidateRequest passes after activation alone. Refusals are compared as
// numbers through StatusOf, where 0 stands for a call that went through.
CExtensionObject Anonymous() {
    auto token = std::make_shared<CAnonymousIdentityToken>();
    token->PolicyId = L"anonymous";
    return Wrapped(token);
}

TEST_F(SessionTest, RequestedTimeoutIsHeldBetweenTheSettingsBounds) {
    // Times are in milliseconds. The bounds are whole numbers, while the request and the answer
    // are doubles as in the OPC UA messages.
    struct Case {
        double requested;
        int64_t minimum;
        int64_t maximum;
        double revised;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions are dropped, so 60000.7 becomes 60000. With crossed bounds (minimum 50000, maximum
    // 20000) the maximum wins and 30000 becomes 20000. NaN, which compares false with both bounds,
    // must end at the minimum. 1e300 does not fit an int64_t, so converting it before bounding it
    // would be undefined behaviour.
    const Case cases[] = {
        {5000, 10000, 3600000, 10000},    {-1, 10000, 3600000, 10000},      {10000, 10000, 3600000, 10000},
        {10000.9, 10000, 3600000, 10000}, {60000.7, 10000, 3600000, 60000}, {7200000, 10000, 3600000, 3600000},
        {30000, 50000, 20000, 20000},     {nan, 10000, 3600000, 10000},     {1e300, 10000, 3600000, 3600000},
        {-1e300, 10000, 3600000, 10000},
    };
    for (const Case& c : cases) {
        auto session = CreateSession({}, serverStack_, &serverRef_);
        // The bounds change after the session was built, so the rows hold only if the session uses
        // the values in force when Create runs.
        server_->settings->MinSessionTimeout = c.minimum;
        server_->settings->MaxSessionTimeout = c.maximum;
        auto request = CreateRequest();
        request->RequestedSessionTimeout = c.requested;
        auto response = std::make_shared<CCreateSessionResponse>();
        const int64_t before = utils::now();
        session->Create(std::make_shared<FakeContext>(request, response, kChannel, Open()));
        EXPECT_EQ(response->RevisedSessionTimeout, c.revised)
            << c.requested << " in " << c.minimum << ".." << c.maximum;
        // The factor 10000 turns milliseconds into the clock's 100 ns ticks: 60000 ms are
        // 600000000 ticks. The clock was read before Create, so the expiry may lie later than this
        // sum but not earlier.
        EXPECT_GE(session->GetExpiryTime(), before + static_cast<int64_t>(c.revised) * 10000);
        EXPECT_EQ(session->GetSessionDiagnostics()->ActualSessionTimeout, c.revised);
    }
}

TEST_F(SessionTest, SignedCreateSignsAndMakesNoncesAndAShortClientNonceFailsAfterTheSignature) {
    auto response = Create(Secured());
    EXPECT_EQ(session_->GetState(), SessionState_Created);
    EXPECT_EQ(response->ServerNonce.size(), 32u);
    // The session must keep the same bytes it sent, since the client's signature on Activate
    // covers this nonce.
    EXPECT_EQ(response->ServerNonce, session_->GetServerNonce());
    EXPECT_EQ(response->ServerSignature.Algorithm, L"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
    // This is the value FakeServer::get_MaxRequestMessageSize returns, 1048576.
    EXPECT_EQ(response->MaxRequestMessageSize, 1u << 20);
    // The fixture's Create puts this token in the response before the call, and the session takes
    // it over from there.
    EXPECT_EQ(session_->GetAuthenticationToken(), CNodeId(1, 2002));
    // The client checks our signature over its certificate and nonce with
    // our certificate's key.
    const auto request = CreateRequest();
    // VerifySignature reports a mismatch by throwing. A fresh request can stand in for the one
    // sent, because CreateRequest fills the nonce with the same bytes each time.
    EXPECT_NO_THROW(ClientCrypto(kPolicyBasic256Sha256)
                        ->VerifySignature(request->ClientNonce, serverCertificate_, response->ServerSignature));
    EXPECT_EQ(StatusOf([&] { Create(Secured()); }), 0x80010000u) << "Create runs once";

    // session_ has already been created, so the short nonce needs a session still in the New state
    // to reach the length check.
    auto shortNonce = CreateSession({}, serverStack_, &serverRef_);
    auto shortResponse = std::make_shared<CCreateSessionResponse>();
    try {
        // 31 is one byte below the accepted length. The call is caught by hand instead of through
        // StatusOf because the exception's additional text is checked too.
        shortNonce->Create(std::make_shared<FakeContext>(CreateRequest(31), shortResponse, kChannel, Secured()));
        ADD_FAILURE() << "a 31-byte client nonce was taken";
    } catch (const CDiagnosticInfoException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80240000u);
        EXPECT_EQ(e.GetAdditionalInfo(), L"Nonce length less than 32 bytes");
    }
    EXPECT_FALSE(shortResponse->ServerSignature.Signature.empty()) << "the signature was written first";
    // The refusal falls between two writes: the signature is already in the response, the server
    // nonce is not. A failed Create can thus leave a partly filled response while the session
    // itself stays New.
    EXPECT_TRUE(shortResponse->ServerNonce.empty());
    EXPECT_EQ(shortNonce->GetState(), SessionState_New);
}

TEST_F(SessionTest, ChannelWithoutSecurityGetsNoNonceOrSignatureAndSignsNothing) {
    auto response = Create(Open());
    EXPECT_TRUE(response->ServerNonce.empty());
    EXPECT_TRUE(response->ServerSignature.Signature.empty());
    EXPECT_TRUE(response->ServerSignature.Algorithm.empty());
    EXPECT_TRUE(session_->GetClientNonce().empty());
    auto activated = Activate(Anonymous(), Open(), kChannel, false);
    EXPECT_TRUE(activated->ServerNonce.empty());
    EXPECT_EQ(session_->GetState(), SessionState_Activated);
    // The fixture's Activate asks for de-DE, yet the session's own locale reads en-US. The
    // requested list shows up in the diagnostics, as CreateFillsTheDiagnostics checks.
    EXPECT_EQ(session_->GetLocaleId(), L"en-US");
}

TEST_F(SessionTest, ClientCertificateMustNameTheClientAndBeTrusted) {
    auto matching = CreateRequest();
    matching->ClientDescription.ApplicationUri = L"URN:PEXOL:SESSIONCLIENT";  // letter case does not matter
    EXPECT_EQ(StatusOf([&] { Create(Secured(), matching); }), 0u);

    struct Case {
        const char* what;
        std::function<void(CCreateSessionRequest&)> change;
        uint32_t status;
    };
    TempFolder strangerFolder;
    // Tracing has to start before the direct GetApplicationUri call, whose message is looked for
    // below.
    pexol::test::binding::TraceToFile trace(strangerFolder.path());
    // Takes the status from a direct call, so the table can demand that Create passes on the same
    // code. It stays 0 if nothing is thrown, and the severity check then fails.
    uint32_t unreadable = 0;
    try {
        CCertificate::GetApplicationUri(CByteString(64, 0x30));
    } catch (const CStatusCodeException& e) {
        unreadable = e.GetStatusCode();
    }
    // The top bit of an OPC UA status code marks it as bad.
    EXPECT_NE(unreadable & 0x80000000u, 0u) << "the stack's code for bytes that are no certificate";
    EXPECT_NE(trace.text().find(L"Could not get ApplicationUri."), std::wstring::npos);
    // The stranger has the same application name as the fixture's client, so its row is refused
    // for lack of trust and not for the URI mismatch of the first row.
    const CSecuredApplication stranger = pexol::test::binding::SecuredApplicationIn(strangerFolder, L"SessionClient");
    pexol::test::binding::CreateOwnCertificate(stranger);
    CPkiProvider strangerPki(stranger);
    strangerPki.EnsureOpen();
    const CByteString untrusted = strangerPki.get_ApplicationCertificate();
    const Case cases[] = {
        {"other application", [](CCreateSessionRequest& r) { r.ClientDescription.ApplicationUri = L"urn:other"; },
         0x80170000u},
        {"no certificate", [](CCreateSessionRequest& r) { r.ClientCertificate.clear(); }, 0x80130000u},
        {"unreadable certificate", [](CCreateSessionRequest& r) { r.ClientCertificate = CByteString(64, 0x30); },
         unreadable},
        {"untrusted", [&](CCreateSessionRequest& r) { r.ClientCertificate = untrusted; }, 0x801A0000u},
    };
    for (const Case& c : cases) {
        session_ = CreateSession({}, serverStack_, &serverRef_);
        auto request = CreateRequest();
        c.change(*request);
        ChannelSecurityInfo security = Secured();
        // The channel shows the same certificate as the request, so a difference between the two
        // cannot be the cause of the refusal.
        security.ClientCertificate = request->ClientCertificate;
        EXPECT_EQ(StatusOf([&] { Create(security, request); }), c.status) << c.what;
        EXPECT_EQ(session_->GetState(), SessionState_New) << c.what;
    }
}

TEST_F(SessionTest, FirstActivationStaysOnTheCreatingChannel) {
    Create(Secured());
    // The second attempt would pass if the first had cleared or replaced the channel the session
    // is bound to.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(StatusOf([&] { Activate(Anonymous(), Secured(), kChannel + 1); }), 0x80220000u)
            << "attempt " << attempt << ": a failed attempt must not free the session for the other channel";
    EXPECT_EQ(session_->GetState(), SessionState_Created);
    EXPECT_EQ(StatusOf([&] { Activate(Anonymous(), Secured()); }), 0u);
    EXPECT_EQ(session_->GetState(), SessionState_Activated);
    // Once activated, a client may move the session to a new channel.
    EXPECT_EQ(StatusOf([&] { Activate(Anonymous(), Secured(), kChannel + 1); }), 0u);
    // The move replaces the channel and does not add one: channel 8 is served from now on and
    // channel 7 is refused.
    EXPECT_EQ(session_->GetSecureChannelId(), kChannel + 1);
    EXPECT_EQ(StatusOf([&] { session_->ValidateRequest(kChannel); }), 0x80220000u);
    EXPECT_EQ(StatusOf([&] { session_->ValidateRequest(kChannel + 1); }), 0u);
}

TEST_F(SessionTest, ChannelSecurityMustStayAsCreated) {
    struct Case {
        const char* what;
        std::function<void(ChannelSecurityInfo&)> change;
    };
    const Case cases[] = {
        {"policy",
         [](ChannelSecurityInfo& s) { s.SecurityPolicyUri = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256"; }},
        {"policy letter case",
         [](ChannelSecurityInfo& s) {
             // The policy URI is compared exactly, unlike the application URI, where letter case
             // is ignored.
             s.SecurityPolicyUri = L"http://opcfoundation.org/UA/SecurityPolicy#BASIC256SHA256";
         }},
        {"mode", [](ChannelSecurityInfo& s) { s.MessageSecurityMode = 2; }},
        {"certificate", [](ChannelSecurityInfo& s) { s.ClientCertificate.back() ^= 0x01; }},
    };
    // One session serves all rows, which works because a refused Activate leaves it in the Created
    // state.
    Create(Secured());
    for (const Case& c : cases) {
        ChannelSecurityInfo changed = Secured();
        c.change(changed);
        auto request = std::make_shared<CActivateSessionRequest>();
        // The signature is made under the original policy and is valid, so the refusal comes from
        // the changed channel. The fixture's Activate would sign with the changed policy URI
        // instead.
        request->ClientSignature = ClientSignature();
        request->UserIdentityToken = Anonymous();
        EXPECT_EQ(StatusOf([&] {
                      session_->Activate(std::make_shared<FakeContext>(
                          request, std::make_shared<CActivateSessionResponse>(), kChannel, changed));
                  }),
                  0x80540000u)
            << c.what;
    }
    // After four refusals the unchanged channel is still accepted, so none of them altered what
    // the session remembers.
    EXPECT_EQ(StatusOf([&] { Activate(Anonymous(), Secured()); }), 0u);
}

TEST_F(SessionTest, AWrongClientSignatureChangesNothing) {
    Create(Secured());
    const CByteString nonce = session_->GetServerNonce();
    auto request = std::make_shared<CActivateSessionRequest>();
    request->ClientSignature = ClientSignature();
    // One flipped bit leaves the algorithm and the length right, so the signature check itself has
    // to catch it.
    request->ClientSignature.Signature[5] ^= 0x01;
    request->UserIdentityToken = Anonymous();
    auto response = std::make_shared<CActivateSessionResponse>();
    EXPECT_NE(
        StatusOf([&] { session_->Activate(std::make_shared<FakeContext>(request, response, kChannel, Secured())); }),
        0u);
    EXPECT_EQ(session_->GetState(), SessionState_Created);
    // The nonce must survive the failure, or a client that signs again over the nonce it was given
    // would be refused.
    EXPECT_EQ(session_->GetServerNonce(), nonce);
    EXPECT_TRUE(response->ServerNonce.empty());
    EXPECT_EQ(session_->GetUserIdentity().Kind, L"");
    // A bad signature must not loosen the binding to the creating channel either.
    EXPECT_EQ(StatusOf([&] { Activate(Anonymous(), Secured(kPolicyBasic256Sha256), kChannel + 1); }), 0x80220000u);

    // The retry signs the current nonce, and success replaces it. The next activation therefore
    // needs a new signature.
    auto activated = Activate(Anonymous(), Secured());
    EXPECT_EQ(activated->ServerNonce.size(), 32u);
    EXPECT_NE(activated->ServerNonce, nonce) << "each activation brings a new nonce";
    EXPECT_EQ(session_->GetServerNonce(), activated->ServerNonce);
}

TEST_F(SessionTest, RequestsNeedAnActivatedOpenSessionOnItsChannel) {
    Create(Secured());
    EXPECT_EQ(StatusOf([&] { session_->ValidateRequest(kChannel); }), 0x80270000u);
    // A request that comes too early costs the session its Created state, so the Activate that
    // follows is refused even with a good signature.
    EXPECT_EQ(session_->GetState(), SessionState_New);
    EXPECT_EQ(StatusOf([&] { Activate(Anonymous(), Secured()); }), 0x80250000u);

    session_ = CreateSession({}, serverStack_, &serverRef_);
    Create(Secured());
    Activate(Anonymous(), Secured());
    const int64_t expiry = session_->GetExpiryTime();
    EXPECT_EQ(StatusOf([&] { session_->ValidateRequest(kChannel); }), 0u);
    // A served request may extend the expiry but never shortens it. Equality is allowed because
    // the clock may not have advanced between the two calls.
    EXPECT_GE(session_->GetExpiryTime(), expiry);
    session_->Close(NoCall());
    EXPECT_EQ(session_->GetState(), SessionState_Closed);
    EXPECT_EQ(StatusOf([&] { session_->ValidateRequest(kChannel); }), 0x80260000u);
    // A closed session cannot be activated again, and this code differs from the one for a session
    // that fell back to New.
    EXPECT_EQ(StatusOf([&] { Activate(Anonymous(), Secured()); }), 0x80010000u);
}

TEST_F(SessionTest, CloseAndCancelMoveTheStateOnlyOnceCreated) {
    // Closing a session that was never created is accepted without an error and leaves its state
    // alone.
    session_->Close(NoCall());
    EXPECT_EQ(session_->GetState(), SessionState_New);
    Create(Open());
    session_->Cancel(NoCall());
    EXPECT_EQ(session_->GetState(), SessionState_Cancelled);
    // Cancelled is not a final state, as Close still moves the session on to Closed.
    session_->Close(NoCall());
    EXPECT_EQ(session_->GetState(), SessionState_Closed);
    // The missing activation outweighs the closing: a session closed after activation answers
    // 0x80260000, this one 0x80270000, and it drops back to New.
    EXPECT_EQ(StatusOf([&] { session_->ValidateRequest(kChannel); }), 0x80270000u) << "never activated";
    EXPECT_EQ(session_->GetState(), SessionState_New);
}

TEST_F(SessionTest, CreateFillsTheDiagnostics) {
    auto request = CreateRequest();
    request->ServerUri = L"urn:server";
    request->EndpointUrl = L"opc.tcp://localhost:4840";
    Create(Secured(), request);
    const auto diagnostics = session_->GetSessionDiagnostics();
    // This id comes from the response that the fixture's Create prepared, not from the session.
    EXPECT_EQ(diagnostics->SessionId, CNodeId(1, 1001));
    EXPECT_EQ(diagnostics->SessionName, L"test session");
    EXPECT_EQ(diagnostics->EndpointUrl, L"opc.tcp://localhost:4840");
    EXPECT_EQ(diagnostics->MaxResponseMessageSize, 65536u);
    const auto security = session_->GetSessionSecurityDiagnostics();
    EXPECT_EQ(security->SecurityMode, 3);
    EXPECT_EQ(security->SecurityPolicyUri, kPolicyBasic256Sha256);
    EXPECT_EQ(security->Encoding, L"Binary");
    EXPECT_EQ(security->TransportProtocol, L"opc.tcp");
    // Both diagnostics objects were fetched before this call and are read after it, so the session
    // must update the objects it handed out and not replace them.
    Activate(Anonymous(), Secured());
    EXPECT_EQ(security->AuthenticationMechanism, L"Anonymous");
    EXPECT_EQ(security->ClientUserIdOfSession, L"Anonymous");
    // ASSERT ends the test here if the list is empty, which keeps the index below in range.
    ASSERT_EQ(diagnostics->LocaleIds.size(), 1u);
    EXPECT_EQ(diagnostics->LocaleIds[0], L"de-DE");
}

}  // namespace
}  // namespace Opc::Ua::test
