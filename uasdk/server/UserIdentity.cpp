// The session's user identity: deciding identity tokens against the
// endpoint's user token policies, user logons, the client certificate check
// and impersonation tickets.
#include <algorithm>

#include "platform/uastack/opcua_types.h"
#include "platform/winapi/Security.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/base/WideString.h"
#include "uasdk/encoding/generated/AnonymousIdentityToken.h"
#include "uasdk/encoding/generated/IssuedIdentityToken.h"
#include "uasdk/encoding/generated/SignatureData.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/encoding/generated/X509IdentityToken.h"
#include "uasdk/encoding/generated/ApplicationDescription.h"
#include "uasdk/server/Certificate.h"
#include "uasdk/server/IdentityOutcome.h"
#include "uasdk/server/ImpersonationTicket.h"
#include "uasdk/server/Server.h"
#include "uasdk/server/SessionDiagnostics.h"
#include "uasdk/server/UserIdentityCheck.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {
// Data type ids of the token structures, compared with the TypeId of the decoded body in
// DecideUserIdentity.
constexpr uint32_t kAnonymousIdentityToken = 319;
constexpr uint32_t kUserNameIdentityToken = 322;
constexpr uint32_t kX509IdentityToken = 325;
constexpr uint32_t kIssuedIdentityToken = 938;

// The kinds as a CUserTokenPolicy states them in TokenType. This numbering is separate from the
// type ids above; each Decide step passes the kind that fits its token to PolicyFor.
enum : int32_t { TokenType_Anonymous = 0, TokenType_UserName = 1, TokenType_Certificate = 2, TokenType_Issued = 3 };

// The message security mode for an unsecured channel. It is the only value for which
// VerifyClientCertificate skips its checks.
constexpr int32_t kModeNone = 1;
// In bytes, checked before a certificate token's signature is verified: a server nonce of 31 bytes
// is refused, one of 32 passes.
constexpr uint32_t kMinimumNonceLength = 32;

// Invalid is for a token that is malformed or does not fit its policy, Rejected mainly for one
// that no endpoint policy admits or whose logon fails. Both are noreturn because callers go on to
// use the pointer they have just tested.
[[noreturn]] void Invalid() { throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid); }
[[noreturn]] void Rejected() { throw CStatusCodeException(StatusCodes::BadIdentityTokenRejected); }

// The switch in DecideUserIdentity goes by type id; the cast also makes sure that the object
// really has the matching class. The reference points into the body and is valid only as long as
// it, so accepted tokens are copied into the outcome.
template <class Token>
const Token& TokenOf(const IEncodeable& body) {
    const auto* token = dynamic_cast<const Token*>(&body);
    if (token == nullptr)
        Invalid();
    return *token;
}

// The endpoint's policy for a token of the kind: the one the token names,
// else the first of that kind; null when the endpoint has none.
const CUserTokenPolicy* PolicyFor(const CEncodeableArray<CUserTokenPolicy>& policies, int32_t kind,
                                  const std::wstring& policyId) {
    // With the policies (Anonymous, "A"), (UserName, "B"), (UserName, "C") and the kind UserName,
    // the id "C" returns the third and an unknown id "X" the second. The kind Issued returns null.
    // The result points into the given array and must not outlive it.
    const CUserTokenPolicy* first = nullptr;
    for (const CUserTokenPolicy& policy : policies) {
        if (policy.TokenType != kind)
            continue;
        if (policy.PolicyId == policyId)
            return &policy;
        if (first == nullptr)
            first = &policy;
    }
    return first;
}

// A token policy without a security policy of its own takes the channel's.
std::wstring SecurityPolicyOf(const CUserTokenPolicy& policy, const ChannelSecurityInfo& security) {
    return policy.SecurityPolicyUri.empty() ? security.SecurityPolicyUri : policy.SecurityPolicyUri;
}

// Copies nothing: the result points at the buffer of bytes, so it may be used only while bytes
// lives unchanged. The const_cast is there because the stack's structure has a non-const pointer;
// the callee must not write through it.
OpcUa_ByteString View(const CByteString& bytes) {
    return OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), const_cast<OpcUa_Byte*>(bytes.data())};
}

// clear() only resets the length, so the characters are overwritten first, while the range still
// covers them.
template <class Text>
void Wipe(Text& text) {
    std::fill(text.begin(), text.end(), typename Text::value_type{});
    text.clear();
}

}  // namespace

// Works out what an identity token would make of the session and puts it into the outcome, leaving
// the current identity and logon token alone. Every refusal is an exception, so an outcome that is
// returned has been accepted. It takes no lock itself; VerifyUserIdentity calls it with the object
// mutex held.
CSession::IdentityOutcome CSession::DecideUserIdentity(const CExtensionObject& identityToken,
                                                       const CSignatureData& userTokenSignature,
                                                       const ChannelSecurityInfo& security) {
    utils::TraceScope scope(L"CSession::VerifyUserIdentity", utils::TraceTagSdk);
    if (identityToken.IsEmpty())
        Invalid();
    // Holding the body here keeps it alive for the references that TokenOf hands out below.
    const std::shared_ptr<IEncodeable> body = identityToken.GetEncodeable();
    if (!body || body->GetEncodeableType() == nullptr)
        Invalid();
    IdentityOutcome outcome;
    switch (body->GetEncodeableType()->TypeId) {
        case kAnonymousIdentityToken: {
            const auto& token = TokenOf<CAnonymousIdentityToken>(*body);
            // Anonymous access is not a default: it needs a policy of that kind at the endpoint,
            // and a session without settings refuses it.
            if (!m_settings || PolicyFor(m_settings->UserTokenPolicies, TokenType_Anonymous, token.PolicyId) == nullptr)
                Rejected();
            outcome.token = std::make_shared<CAnonymousIdentityToken>(token);
            outcome.identity = {L"Anonymous", L"Anonymous"};
            outcome.mechanism = L"Anonymous";
            outcome.userId = L"Anonymous";
            break;
        }
        case kUserNameIdentityToken:
            DecideUserName(outcome, *body, security);
            break;
        case kX509IdentityToken:
            DecideCertificate(outcome, *body, userTokenSignature, security);
            break;
        case kIssuedIdentityToken:
            DecideIssued(outcome, *body);
            break;
        default:
            Invalid();
    }
    return outcome;
}

// Goes from the cheap checks to the costly ones: policy id, endpoint policy, algorithm,
// decryption, logon. The logon token ends up in the outcome, so the session's current one stays in
// use until TakeIdentity.
void CSession::DecideUserName(IdentityOutcome& outcome, const IEncodeable& body, const ChannelSecurityInfo& security) {
    const auto& token = TokenOf<CUserNameIdentityToken>(body);
    if (token.PolicyId != L"UserName")
        Invalid();
    const CUserTokenPolicy* policy =
        m_settings ? PolicyFor(m_settings->UserTokenPolicies, TokenType_UserName, token.PolicyId) : nullptr;
    if (policy == nullptr)
        Rejected();
    // The password comes encrypted as the token policy says; plain
    // passwords are never taken.
    const std::wstring policyUri = SecurityPolicyOf(*policy, security);
    // An empty algorithm means that the policy offers no encryption. The token must name exactly
    // the policy's algorithm; the client does not get to choose another one.
    const std::wstring algorithm = EncryptionAlgorithmOf(policyUri);
    if (algorithm.empty() || token.EncryptionAlgorithm != algorithm)
        Invalid();
    // The provider is made for the token policy's URI, which can differ from the channel's when
    // the policy names its own.
    const std::shared_ptr<ICryptoProvider> crypto = m_stack ? m_stack->CreateCryptoProvider(policyUri) : nullptr;
    if (!crypto)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "no crypto provider for the user token policy");
    // Declared outside the try block so that the handler can also wipe what a failed decryption
    // has already written.
    CByteString secret;
    try {
        crypto->DecryptUserPassword(token.Password, m_serverNonce, token.EncryptionAlgorithm, secret);
    } catch (...) {
        // One answer for every way decryption fails, so a client learns
        // nothing about padding or nonce from it.
        Wipe(secret);
        Invalid();
    }
    std::wstring password = Utf8ToWide(std::string(secret.begin(), secret.end()));
    Wipe(secret);
    std::wstring userId;
    // Unlike a decryption failure, a failed logon keeps its own exception. It is caught only to
    // wipe the password on that path too.
    try {
        LogonUserInto(outcome.logonToken, userId, token.UserName, password);
    } catch (...) {
        Wipe(password);
        throw;
    }
    Wipe(password);
    if (token.UserName.empty())
        Invalid();
    outcome.token = std::make_shared<CUserNameIdentityToken>(token);
    outcome.identity = {L"UserName", userId};
    outcome.mechanism = L"UserName";
    outcome.userId = userId;
}

// Trust comes first, then proof of possession: a certificate alone is public and says nothing
// about who sent it. The outcome gets no logon token, so accepting it ends an earlier user's
// Windows logon.
void CSession::DecideCertificate(IdentityOutcome& outcome, const IEncodeable& body, const CSignatureData& signature,
                                 const ChannelSecurityInfo& security) {
    const auto& token = TokenOf<CX509IdentityToken>(body);
    const CUserTokenPolicy* policy =
        m_settings ? PolicyFor(m_settings->UserTokenPolicies, TokenType_Certificate, token.PolicyId) : nullptr;
    if (policy == nullptr)
        Rejected();
    // The certificate must be trusted, and its holder proves the key with a
    // signature over our certificate and the nonce of this activation.
    const std::wstring policyUri = SecurityPolicyOf(*policy, security);
    if (!m_pkiProvider || EncryptionAlgorithmOf(policyUri).empty() || m_serverNonce.size() < kMinimumNonceLength)
        throw CStatusCodeException(StatusCodes::BadIdentityTokenRejected,
                                   "a user certificate needs a secured policy and a nonce");
    // Only status code exceptions are turned into a rejection; other exceptions reach the caller
    // unchanged.
    try {
        int32_t validation = 0;
        m_pkiProvider->ValidateCertificate(View(token.CertificateData), validation);
    } catch (const CStatusCodeException&) {
        throw CStatusCodeException(StatusCodes::BadIdentityTokenRejected, "the user certificate is not trusted");
    }
    const std::shared_ptr<ICryptoProvider> crypto = m_stack ? m_stack->CreateCryptoProvider(policyUri) : nullptr;
    if (!crypto)
        Rejected();
    try {
        crypto->VerifySignature(m_serverNonce, token.CertificateData, signature);
    } catch (const CStatusCodeException&) {
        throw CStatusCodeException(StatusCodes::BadUserSignatureInvalid);
    }
    outcome.token = std::make_shared<CX509IdentityToken>(token);
}

// The endpoint's policy only admits the kind of token; its content is judged by the installed
// check, which refuses by throwing. Without a check that implements ICheckIssuedToken, such tokens
// are refused altogether.
void CSession::DecideIssued(IdentityOutcome& outcome, const IEncodeable& body) {
    const auto& token = TokenOf<CIssuedIdentityToken>(body);
    if (!m_settings || PolicyFor(m_settings->UserTokenPolicies, TokenType_Issued, token.PolicyId) == nullptr)
        Rejected();
    const auto check = std::dynamic_pointer_cast<ICheckIssuedToken>(UserIdentityCheck());
    if (!check)
        throw CStatusCodeException(StatusCodes::BadIdentityTokenRejected, "no check for issued tokens is installed");
    std::wstring userId;
    check->CheckIssuedToken(userId, token);
    outcome.token = std::make_shared<CIssuedIdentityToken>(token);
}

// Call it only with an outcome that was accepted. The exchange empties the outcome's handle as the
// session takes it over, so the two never hold the same handle, which could otherwise be closed
// twice.
void CSession::TakeIdentity(IdentityOutcome& outcome) {
    std::lock_guard lock(object_mutex());
    m_userIdentityToken = outcome.token;
    // The new identity's logon, or none: an earlier user's logon never
    // outlives the identity that made it.
    ReplaceLogonToken(std::exchange(outcome.logonToken, nullptr));
    m_identity = outcome.identity;
    // An outcome that names no mechanism leaves the security diagnostics untouched and adds no
    // entry to the user id history.
    if (!outcome.mechanism.empty()) {
        m_securityDiagnostics->SetAuthenticationMechanism(outcome.mechanism);
        m_securityDiagnostics->SetClientUserIdOfSession(outcome.userId);
    }
}

// One lock spans deciding and taking, so the token is judged and accepted against the same nonce
// and settings. TakeIdentity and ReplaceLogonToken lock the mutex again, so it has to be
// recursive. If deciding throws, TakeIdentity is not reached.
void CSession::VerifyUserIdentity(const CExtensionObject& identityToken, const CSignatureData& userTokenSignature,
                                  const ChannelSecurityInfo& security) {
    std::lock_guard lock(object_mutex());
    IdentityOutcome outcome = DecideUserIdentity(identityToken, userTokenSignature, security);
    TakeIdentity(outcome);
}

// Takes ownership of the handle; null leaves the session without a logon. Never pass the handle
// that is already held: it would be closed and then stored again.
void CSession::ReplaceLogonToken(HANDLE token) {
    std::lock_guard lock(object_mutex());
    if (m_logonToken != nullptr)
        CloseHandle(m_logonToken);
    m_logonToken = token;
}

// The new logon goes into a local handle first, and a failure throws before the swap. The mutex is
// taken here only for the swap, not for the logon.
void CSession::LogonUser(std::wstring& userId, const std::wstring& userName, const std::wstring& password) {
    HANDLE token = nullptr;
    LogonUserInto(token, userId, userName, password);
    ReplaceLogonToken(token);
}

void CSession::LogonDomainUser(std::wstring& userId, const std::wstring& domain, const std::wstring& user,
                               const std::wstring& password) {
    HANDLE token = nullptr;
    LogonDomainUserInto(token, userId, domain, user, password);
    ReplaceLogonToken(token);
}

// An ICheckUserPassword check comes first and gets the name unsplit. Otherwise the name is split
// and LogonDomainUserInto asks a domain check or, failing that, Windows. When a check accepts,
// token stays as the caller set it.
void CSession::LogonUserInto(HANDLE& token, std::wstring& userId, const std::wstring& userName,
                             const std::wstring& password) {
    if (const auto check = std::dynamic_pointer_cast<ICheckUserPassword>(UserIdentityCheck())) {
        check->CheckUserPassword(userId, userName, password);
        return;
    }
    // PLANT\alice and alice@PLANT both give the domain PLANT and the user alice; plain alice gives
    // an empty domain. The first separator counts, so a@b@c gives the user a and the domain b@c. A
    // name with both separators is ambiguous and is refused.
    const size_t backslash = userName.find(L'\\');
    const size_t at = userName.find(L'@');
    if (backslash != std::wstring::npos && at != std::wstring::npos)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "a user name with both a backslash and an at sign");
    std::wstring domain;
    std::wstring user = userName;
    if (backslash != std::wstring::npos) {
        domain = userName.substr(0, backslash);
        user = userName.substr(backslash + 1);
    } else if (at != std::wstring::npos) {
        user = userName.substr(0, at);
        domain = userName.substr(at + 1);
    }
    if (user.empty())
        Invalid();
    LogonDomainUserInto(token, userId, domain, user, password);
}

// On entry token must be null or a handle the caller owns, because a successful Windows logon
// closes it before storing the new one. On failure it is left as it was.
void CSession::LogonDomainUserInto(HANDLE& token, std::wstring& userId, const std::wstring& domain,
                                   const std::wstring& user, const std::wstring& password) {
    if (const auto check = std::dynamic_pointer_cast<ICheckDomainUserPassword>(UserIdentityCheck())) {
        check->CheckDomainUserPassword(userId, domain, user, password);
        return;
    }
    // Applies to the Windows logon only; an installed check has already returned above and judges
    // empty passwords itself.
    if (password.empty())
        Rejected();
    // A network logon yields an impersonation token, which is enough for a thread to act as the
    // user but not to start a process as them.
    HANDLE logon = nullptr;
    if (!LogonUserW(user.c_str(), domain.c_str(), password.c_str(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT,
                    &logon))
        Rejected();
    if (token != nullptr)
        CloseHandle(token);
    token = logon;
    userId = user;
}

// Checks in turn that there is a certificate, that it belongs to the application the client
// described, and that the PKI provider accepts it. An unsecured channel skips all three.
void CSession::VerifyClientCertificate(const ChannelSecurityInfo& security) {
    std::lock_guard lock(object_mutex());
    if (security.MessageSecurityMode == kModeNone)
        return;
    if (!m_clientCertificate || m_clientCertificate->empty())
        throw CDiagnosticInfoException(StatusCodes::BadSecurityChecksFailed, L"Certificate empty");
    // The URIs are compared without regard to case, so urn:Host:App matches urn:host:app. A
    // session without a client description compares as an empty URI.
    std::wstring certificateUri = CCertificate::GetApplicationUri(*m_clientCertificate);
    std::wstring descriptionUri = m_clientDescription ? m_clientDescription->ApplicationUri : std::wstring();
    WStringToLower(certificateUri);
    WStringToLower(descriptionUri);
    if (certificateUri != descriptionUri)
        throw CDiagnosticInfoException(StatusCodes::BadCertificateUriInvalid);
    if (!m_pkiProvider)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the session has no PKI provider");
    // A refusal by the provider passes to the caller with its own status, whereas
    // DecideCertificate replaces it with BadIdentityTokenRejected.
    int32_t validation = 0;
    m_pkiProvider->ValidateCertificate(View(*m_clientCertificate), validation);
}

// The lock keeps ReplaceLogonToken from closing the handle while the ticket is being made from it.
std::shared_ptr<IImpersonationTicket> CSession::CreateImpersonationTicket() {
    std::lock_guard lock(object_mutex());
    return utils::create_shared_object<CImpersonationTicket>(m_logonToken)->SharedFromThis<IImpersonationTicket>();
}

// Returns a copy made under the lock, so a caller never sees an identity that TakeIdentity has
// only half replaced.
SessionIdentity CSession::GetUserIdentity() {
    std::lock_guard lock(object_mutex());
    return m_identity;
}

}  // namespace Opc::Ua::Sdk::Server
