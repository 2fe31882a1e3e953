// Whom a session acts for: identity tokens against the endpoint's user
// token policies, user names split into domain and user, encrypted
// passwords, certificate and issued tokens, and what a refused token
// leaves behind.

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "SessionTestSupport.h"
#include "tests/support/TraceAssert.h"
#include "uasdk/encoding/generated/IssuedIdentityToken.h"
#include "uasdk/encoding/generated/SignatureData.h"
#include "uasdk/server/ImpersonationTicket.h"
#include "uasdk/server/SessionDiagnostics.h"
#include "uasdk/server/UserIdentityCheck.h"

namespace Opc::Ua::test {
namespace {

// Accepts every domain user and records whom it was asked about.
class RecordingDomainCheck : public ICheckDomainUserPassword {
public:
    void CheckDomainUserPassword(std::wstring& userId, const std::wstring& domain, const std::wstring& user,
                                 const std::wstring& password) override {
        // One entry is added per call, so the size of this list also tells how often the session
        // asked.
        asked.emplace_back(domain, user);
        passwords.push_back(password);
        // The id is worded unlike anything in the token, for example "u in DOM". A test that finds
        // it in the session knows that the check's answer was taken over and not the name the
        // client sent.
        userId = user + L" in " + domain;
    }
    // Tests clear this between cases but leave the passwords below to grow, which is why those are
    // read with back().
    std::vector<std::pair<std::wstring, std::wstring>> asked;
    std::vector<std::wstring> passwords;
};

class IssuedCheck : public ICheckIssuedToken {
public:
    void CheckIssuedToken(std::wstring& userId, const CIssuedIdentityToken& token) override {
        // A check refuses by throwing a status code. Returning normally accepts the token under
        // the id written to userId.
        if (token.TokenData != CByteString{'o', 'k'})
            throw CStatusCodeException(0x80210000u);
        userId = L"issued";
    }
};

class UserIdentityTest : public SessionFixture {
protected:
    // The base fixture must be set up before Create, which makes the session these tests work on.
    void SetUp() override {
        SessionFixture::SetUp();
        Create(Secured());
    }
    // Calls the identity step directly, without the rest of an activation. A refusal leaves as an
    // exception, so tests that expect one wrap this call in StatusOf, while a bare call must
    // succeed. The signature stays empty unless a test is about certificate tokens.
    void Verify(const std::shared_ptr<IEncodeable>& token, const CSignatureData& signature = {}) {
        session_->VerifyUserIdentity(Wrapped(token), signature, Secured());
    }
    std::shared_ptr<CAnonymousIdentityToken> AnonymousToken() {
        auto token = std::make_shared<CAnonymousIdentityToken>();
        token->PolicyId = L"anonymous";
        return token;
    }
};

TEST_F(UserIdentityTest, UserNamesSplitIntoDomainAndUser) {
    auto check = std::make_shared<RecordingDomainCheck>();
    session_->SetUserIdentityCheck(check);
    struct Case {
        std::wstring name;
        std::function<void(CUserNameIdentityToken&)> change;
        uint32_t status;
        // Both halves must be empty to mean this. A plain name is asked with an empty domain but a
        // filled user, so it still counts as asked.
        std::pair<std::wstring, std::wstring> asked;  // empty: no check was asked
    };
    const auto none = [](CUserNameIdentityToken&) {};
    const Case cases[] = {
        {L"DOM\\u", none, 0, {L"DOM", L"u"}},
        {L"u@DOM", none, 0, {L"DOM", L"u"}},
        {L"plain", none, 0, {L"", L"plain"}},
        {L"DOM\\u@DOM", none, 0x80AB0000u, {}},
        {L"DOM\\", none, 0x80200000u, {}},
        {L"@DOM", none, 0x80200000u, {}},
        {L"DOM\\u", [](CUserNameIdentityToken& t) { t.PolicyId = L"username"; }, 0x80200000u, {}},
        {L"DOM\\u", [](CUserNameIdentityToken& t) { t.EncryptionAlgorithm.clear(); }, 0x80200000u, {}},
        {L"DOM\\u", [](CUserNameIdentityToken& t) { t.EncryptionAlgorithm = kRsa15; }, 0x80200000u, {}},
    };
    for (const Case& c : cases) {
        check->asked.clear();
        // The password ends in the two UTF-8 bytes of one non-ASCII letter. Below it must arrive
        // as the single wide character U+00FC, which fails if the bytes are widened one by one.
        auto token = UserName(c.name, "pw-\xc3\xbc");
        c.change(*token);
        EXPECT_EQ(StatusOf([&] { Verify(token); }), c.status) << c.name;
        // For a refused token it is not enough that the status is right: the check must not have
        // seen the name at all.
        if (c.asked.first.empty() && c.asked.second.empty()) {
            EXPECT_TRUE(check->asked.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(check->asked.size(), 1u) << c.name;
        EXPECT_EQ(check->asked[0], c.asked) << c.name;
        EXPECT_EQ(check->passwords.back(), L"pw-\u00fc");
        EXPECT_EQ(session_->GetUserIdentity().Kind, L"UserName");
        EXPECT_EQ(session_->GetUserIdentity().UserName, c.asked.second + L" in " + c.asked.first);
        // The diagnostics have to show the id the check returned, the same text as the identity
        // above.
        EXPECT_EQ(session_->GetSessionSecurityDiagnostics()->ClientUserIdOfSession,
                  c.asked.second + L" in " + c.asked.first);
    }
}

TEST_F(UserIdentityTest, TokensNeedAPolicyOfTheirKind) {
    // Leaves user names as the sole kind on offer, so the refusals that follow come from the
    // missing policy and not from the tokens' contents.
    server_->settings->UserTokenPolicies.clear();
    server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"UserName", 1));
    EXPECT_EQ(StatusOf([&] { Verify(AnonymousToken()); }), 0x80210000u) << "anonymous on a user-name-only endpoint";
    auto x509 = std::make_shared<CX509IdentityToken>();
    x509->CertificateData = clientCertificate_;
    EXPECT_EQ(StatusOf([&] { Verify(x509); }), 0x80210000u);
    auto issued = std::make_shared<CIssuedIdentityToken>();
    EXPECT_EQ(StatusOf([&] { Verify(issued); }), 0x80210000u);
    // A missing token and a body that is no identity token, as in the next case, are malformed
    // input. They get 0x80200000 rather than the code for a kind without a policy.
    EXPECT_EQ(StatusOf([&] { session_->VerifyUserIdentity(CExtensionObject(), {}, Secured()); }), 0x80200000u);
    CExtensionObject other;
    other.SetEncodeable(std::make_shared<CSignatureData>());
    EXPECT_EQ(StatusOf([&] { session_->VerifyUserIdentity(other, {}, Secured()); }), 0x80200000u);
    // The same anonymous token now passes, which shows that the policy list is read at each
    // verification and that nothing else stood in its way.
    server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"anonymous", 0));
    EXPECT_EQ(StatusOf([&] { Verify(AnonymousToken()); }), 0u);
    EXPECT_EQ(session_->GetUserIdentity().Kind, L"Anonymous");
}

TEST_F(UserIdentityTest, PasswordsDecryptByTheTokenPolicysAlgorithmAndFailAlikeOtherwise) {
    UserTable users;
    struct Case {
        const wchar_t* tokenPolicy;  // the token policy's own security policy
        const wchar_t* clientPolicy;
        bool wrongNonce;
        bool garbage;
        uint32_t status;
    };
    // A password encrypted for another nonce and one that does not decrypt must give the same
    // status under both algorithms, so that the answer does not tell which step failed.
    const Case cases[] = {
        {L"", kPolicyBasic256Sha256, false, false, 0},  // the channel's: RSA-OAEP
        {kPolicyBasic128Rsa15, kPolicyBasic128Rsa15, false, false, 0},
        {L"", kPolicyBasic256Sha256, true, false, 0x80200000u},
        {L"", kPolicyBasic256Sha256, false, true, 0x80200000u},
        {kPolicyBasic128Rsa15, kPolicyBasic128Rsa15, true, false, 0x80200000u},
        {kPolicyBasic128Rsa15, kPolicyBasic128Rsa15, false, true, 0x80200000u},
    };
    for (const Case& c : cases) {
        server_->settings->UserTokenPolicies.clear();
        server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"UserName", 1, c.tokenPolicy));
        const CByteString otherNonce(32, 0x11);
        auto token = UserName(L"DOM\\u", "pw-\xc3\xbc", c.clientPolicy, c.wrongNonce ? &otherNonce : nullptr);
        // The bytes are overwritten but the length is kept, so the refusal cannot come from a
        // length check.
        if (c.garbage)
            std::fill(token->Password.begin(), token->Password.end(), uint8_t{0x42});
        EXPECT_EQ(StatusOf([&] { Verify(token); }), c.status)
            << c.tokenPolicy << " wrong nonce " << c.wrongNonce << " garbage " << c.garbage;
    }
    server_->settings->UserTokenPolicies.clear();
    server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"UserName", 1));
    // This password decrypts properly and is simply not the user's, hence a different code from
    // the undecryptable ones above. An empty password is treated as a wrong one.
    auto wrong = UserName(L"DOM\\u", "not-the-password");
    EXPECT_EQ(StatusOf([&] { Verify(wrong); }), 0x80210000u);
    auto empty = UserName(L"DOM\\u", "");
    EXPECT_EQ(StatusOf([&] { Verify(empty); }), 0x80210000u);
}

TEST_F(UserIdentityTest, NoPasswordReachesTheTrace) {
    pexol::test::binding::TraceToFile trace(serverFolder_.path());
    UserTable users;
    auto check = std::make_shared<RecordingDomainCheck>();
    // The password takes four routes while the trace is on: accepted by the logon, encrypted for a
    // foreign nonce, refused as wrong, and handed to an installed check.
    Verify(UserName(L"operator", "op-secret-7"));
    EXPECT_TRUE(session_->HasLogonToken());
    const CByteString otherNonce(32, 0x11);
    EXPECT_EQ(StatusOf([&] { Verify(UserName(L"operator", "op-secret-7", kPolicyBasic256Sha256, &otherNonce)); }),
              0x80200000u);
    EXPECT_EQ(StatusOf([&] { Verify(UserName(L"operator", "op-secret-8")); }), 0x80210000u);
    session_->SetUserIdentityCheck(check);
    Verify(UserName(L"DOM\\u", "op-secret-7"));
    // Must hold before the two searches below mean anything, since an empty trace would also lack
    // the passwords.
    EXPECT_NE(trace.text().find(L"CSession::VerifyUserIdentity"), std::wstring::npos) << "the trace was written";
    pexol::test::ExpectTraceFileLacks(trace.file(), L"op-secret-7");
    pexol::test::ExpectTraceFileLacks(trace.file(), L"op-secret-8");
}

TEST_F(UserIdentityTest, CertificateTokensMustBeTrustedAndSigned) {
    server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"certificate", 2));
    TempFolder strangerFolder;
    // The stranger gets a key and certificate in a folder of its own, so its signatures are valid
    // while the server has no reason to trust it.
    const CSecuredApplication strangerSecured = pexol::test::binding::SecuredApplicationIn(strangerFolder, L"Stranger");
    pexol::test::binding::CreateOwnCertificate(strangerSecured);
    const auto stranger = OpenPki(strangerSecured);
    // Read once and used for each signature below. The last of them is still accepted, so neither
    // refusals nor accepted tokens in between may change the session's nonce.
    const CByteString nonce = session_->GetServerNonce();
    const auto signedBy = [&](const std::shared_ptr<CPkiProvider>& holder) {
        CSignatureData signature;
        CryptoOf(holder, kPolicyBasic256Sha256)->CreateSignature(serverCertificate_, nonce, signature);
        return signature;
    };
    const auto tokenOf = [](const std::shared_ptr<CPkiProvider>& holder) {
        auto token = std::make_shared<CX509IdentityToken>();
        token->PolicyId = L"certificate";
        token->CertificateData = holder->get_ApplicationCertificate();
        return token;
    };
    CSignatureData tampered = signedBy(clientPki_);
    // Flips one bit and keeps the length, so that the signature check itself has to notice.
    tampered.Signature[10] ^= 0x01;
    EXPECT_EQ(StatusOf([&] { Verify(tokenOf(clientPki_), tampered); }), 0x80570000u);
    EXPECT_EQ(StatusOf([&] { Verify(tokenOf(clientPki_), {}); }), 0x80570000u);
    // Signature and certificate belong together here and only the trust is missing, which gives a
    // code different from that of a bad signature.
    EXPECT_EQ(StatusOf([&] { Verify(tokenOf(stranger), signedBy(stranger)); }), 0x80210000u) << "not trusted";
    EXPECT_EQ(StatusOf([&] { Verify(tokenOf(clientPki_), signedBy(stranger)); }), 0x80570000u) << "other key";
    // None of the four refusals may have left a user behind.
    EXPECT_EQ(session_->GetUserIdentity().Kind, L"");

    UserTable users;
    // Gives the session a logon first, so that the certificate token has something to replace.
    Verify(UserName(L"DOM\\u", "pw-\xc3\xbc"));
    EXPECT_TRUE(session_->HasLogonToken());
    EXPECT_EQ(StatusOf([&] { Verify(tokenOf(clientPki_), signedBy(clientPki_)); }), 0u);
    EXPECT_FALSE(session_->HasLogonToken()) << "the earlier user's logon went with that user";
    EXPECT_EQ(session_->GetUserIdentity().Kind, L"");
}

TEST_F(UserIdentityTest, IssuedTokensNeedAnInstalledCheck) {
    server_->settings->UserTokenPolicies.push_back(TokenPolicy(L"issued", 3));
    auto token = std::make_shared<CIssuedIdentityToken>();
    token->PolicyId = L"issued";
    token->TokenData = CByteString{'o', 'k'};
    // The policy and the data are both good; without a check to judge an issued token the session
    // refuses it.
    EXPECT_EQ(StatusOf([&] { Verify(token); }), 0x80210000u);
    session_->SetUserIdentityCheck(std::make_shared<IssuedCheck>());
    EXPECT_EQ(StatusOf([&] { Verify(token); }), 0u);
    token->TokenData = CByteString{'n', 'o'};
    EXPECT_EQ(StatusOf([&] { Verify(token); }), 0x80210000u);
}

TEST_F(UserIdentityTest, ARefusedTokenLeavesTheUserAndALaterIdentityDropsTheLogon) {
    UserTable users;
    Verify(UserName(L"DOM\\u", "pw-\xc3\xbc"));
    ASSERT_TRUE(session_->HasLogonToken());
    EXPECT_EQ(StatusOf([&] { Verify(UserName(L"DOM\\u", "wrong")); }), 0x80210000u);
    // Refused for its two separators although the password is right, so the earlier logon must
    // survive this kind of failure as well as a wrong password.
    EXPECT_EQ(StatusOf([&] { Verify(UserName(L"DOM\\u@x", "pw-\xc3\xbc")); }), 0x80AB0000u);
    EXPECT_TRUE(session_->HasLogonToken()) << "a refused token leaves the logon";
    EXPECT_EQ(session_->GetUserIdentity().UserName, L"u");
    {
        // The ticket impersonates for as long as it lives. The inner block ends it, and the thread
        // must then be back to no impersonated user.
        auto ticket = session_->CreateImpersonationTicket();
        EXPECT_EQ(winapi::ImpersonatedUser(), L"DOM\\u");
    }
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");

    // Unlike the refused tokens above, an accepted one replaces the user and has to release the
    // logon of the previous one.
    Verify(AnonymousToken());
    EXPECT_FALSE(session_->HasLogonToken());
    try {
        session_->CreateImpersonationTicket();
        ADD_FAILURE() << "an anonymous session impersonated someone";
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x80200000u);
    }
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");
    EXPECT_EQ(session_->GetSessionSecurityDiagnostics()->ClientUserIdOfSession, L"Anonymous");
}

TEST_F(UserIdentityTest, ActivationTakesTheUserOnlyOnceEverythingPassed) {
    UserTable users;
    Activate(Wrapped(UserName(L"DOM\\u", "pw-\xc3\xbc")), Secured());
    EXPECT_TRUE(session_->HasLogonToken());
    EXPECT_EQ(session_->GetState(), SessionState_Activated);
    // A signed request whose user fails leaves nonce and user as they were.
    const CByteString nonce = session_->GetServerNonce();
    // Names a different user than the active one, so a user taken over too early would show in the
    // name below.
    EXPECT_EQ(StatusOf([&] { Activate(Wrapped(UserName(L"operator", "wrong")), Secured()); }), 0x80210000u);
    EXPECT_EQ(session_->GetServerNonce(), nonce);
    EXPECT_EQ(session_->GetUserIdentity().UserName, L"u");
    EXPECT_TRUE(session_->HasLogonToken());
    session_->Close(NoCall());
    EXPECT_FALSE(session_->HasLogonToken()) << "a closed session releases the logon";
}

TEST_F(UserIdentityTest, TheSessionIsTheThreadsCurrentOneDuringItsCall) {
    // Weak: the session holds its check, and a strong hold back would keep
    // both alive after the test.
    struct Observing : ICheckUserPassword {
        void CheckUserPassword(std::wstring& userId, const std::wstring& name, const std::wstring&) override {
            // Taken inside the callback, the one moment at which the test can see what the session
            // set for the thread.
            during = ISessionSec::GetCurrent();
            userId = name;
        }
        std::weak_ptr<ISessionSec> during;
    };
    auto check = std::make_shared<Observing>();
    session_->SetUserIdentityCheck(check);
    EXPECT_EQ(ISessionSec::GetCurrent(), nullptr);
    Activate(Wrapped(UserName(L"someone", "pw")), Secured());
    // The session outlives the call through the fixture, so the lock succeeds and the identity can
    // still be read from it.
    const std::shared_ptr<ISessionSec> during = check->during.lock();
    ASSERT_NE(during, nullptr);
    EXPECT_EQ(during.get(), static_cast<ISessionSec*>(session_.get()));
    EXPECT_EQ(ISessionSec::GetCurrent(), nullptr) << "none outside the call";
    EXPECT_EQ(during->GetUserIdentity().Kind, L"UserName");
    EXPECT_EQ(during->GetUserIdentity().UserName, L"someone");
    {
        CSessionSecScope outer(session_->WeakFromThis<ISessionSec>());
        {
            // An empty scope hides the outer session instead of falling through to it, and its end
            // restores the outer one. Nested calls depend on this order.
            CSessionSecScope inner(std::weak_ptr<ISessionSec>{});
            EXPECT_EQ(ISessionSec::GetCurrent(), nullptr);
        }
        EXPECT_EQ(ISessionSec::GetCurrent().get(), static_cast<ISessionSec*>(session_.get()));
    }
    EXPECT_EQ(ISessionSec::GetCurrent(), nullptr);
}

}  // namespace
}  // namespace Opc::Ua::test
