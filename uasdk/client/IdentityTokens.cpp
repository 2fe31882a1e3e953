// The session's user identity tokens: how a password is protected for the
// server, which of the server's token policies a token takes, and the
// encrypted copy from which the same user logs on again.
#include <algorithm>

#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/client/ClientSession.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/AnonymousIdentityToken.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/IssuedIdentityToken.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/encoding/generated/X509IdentityToken.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/LowerCase.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Client {
namespace {
// A code newer than the status table the SDK generates its names from.
constexpr uint32_t kBadSecurityModeInsufficient = 0x80E60000u;
// These are compared with the TokenType of the endpoint's policies, so they must keep the
// numbering of the standard's UserTokenType.
constexpr int32_t kTokenAnonymous = 0;
constexpr int32_t kTokenUserName = 1;
constexpr int32_t kTokenCertificate = 2;
constexpr int32_t kTokenIssued = 3;
constexpr int32_t kSecurityModeSignAndEncrypt = 3;
const wchar_t* const kUserNamePolicyId = L"UserName";
// RSA-OAEP: the policy the kept copy of a password is sealed with.
const wchar_t* const kOwnCopyPolicy = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// Password bytes that are wiped when they go.
class SecretBytes {
public:
    explicit SecretBytes(const std::wstring& text) {
        std::string utf8 = WideToUtf8(text);
        bytes.assign(utf8.begin(), utf8.end());
        std::fill(utf8.begin(), utf8.end(), '\0');
    }
    SecretBytes() = default;
    ~SecretBytes() { std::fill(bytes.begin(), bytes.end(), uint8_t{0}); }
    // A copy of the holder would put the password into a second buffer, so copying is ruled out.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    CByteString bytes;
};

// The result is meant for comparison with CUserTokenPolicy::TokenType. A token of none of the four
// classes gives -1, which is no token type of the standard, so SelectUserTokenPolicy finds no
// policy for it.
int32_t TokenTypeOf(const CUserIdentityToken& token) {
    if (dynamic_cast<const CAnonymousIdentityToken*>(&token) != nullptr)
        return kTokenAnonymous;
    if (dynamic_cast<const CUserNameIdentityToken*>(&token) != nullptr)
        return kTokenUserName;
    if (dynamic_cast<const CX509IdentityToken*>(&token) != nullptr)
        return kTokenCertificate;
    if (dynamic_cast<const CIssuedIdentityToken*>(&token) != nullptr)
        return kTokenIssued;
    return -1;
}

}  // namespace

// The first user-name policy in the endpoint's list decides. Its own security policy comes first;
// an empty one falls back to that of the endpoint, and the result is empty when both are.
std::wstring CClientSession::GetUserTokenSecurityPolicy() {
    std::lock_guard lock(object_mutex());
    if (!m_endpoint)
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "the session has no endpoint");
    for (const CUserTokenPolicy& policy : m_endpoint->UserIdentityTokens) {
        if (policy.TokenType == kTokenUserName)
            return policy.SecurityPolicyUri.empty() ? m_endpoint->SecurityPolicyUri : policy.SecurityPolicyUri;
    }
    throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid, "the endpoint offers no user-name login");
}

std::shared_ptr<CUserNameIdentityToken> CClientSession::CreateUserNameIdentityToken(const std::wstring& userName,
                                                                                    const std::wstring& password) {
    utils::TraceScope scope(L"CClientSession::CreateUserNameIdentityToken", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    // This call locks the same mutex again, so object_mutex() has to be recursive. The lock is
    // held to the end, so that the policy, the server's certificate and the nonce used below
    // belong together.
    const std::wstring policy = GetUserTokenSecurityPolicy();
    const SecretBytes secret(password);
    auto token = std::make_shared<CUserNameIdentityToken>();
    // A provisional id: SelectUserTokenPolicy overwrites it with the one the endpoint gives its
    // policy.
    token->PolicyId = kUserNamePolicyId;
    token->UserName = userName;
    std::shared_ptr<IUaClientApplication> application = LockApplication("Application released");
    // With no policy named by either the token policy or the endpoint, the token carries just the
    // policy id and the user name, and no copy is stored.
    if (policy.empty())
        return token;
    std::shared_ptr<IStack> stack = application->GetStack();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack is not available");

    if (LowerCase(policy) == SecurityPolicyNoneLower) {
        // Without a token policy the password goes as it is: only where the
        // channel encrypts it. An unsecured endpoint would carry it in clear
        // for anyone on the network to read, so it is never sent there.
        if (LowerCase(m_endpoint->SecurityPolicyUri) == SecurityPolicyNoneLower ||
            m_endpoint->SecurityMode != kSecurityModeSignAndEncrypt)
            throw CStatusCodeException(kBadSecurityModeInsufficient,
                                       "the password is not sent: it would travel in clear, since neither the "
                                       "channel nor the server's user token policy encrypts it; choose a "
                                       "secured security policy and mode");
        // Reached only with a secured channel policy and mode 3. Mode 2 signs messages but leaves
        // them readable, so it has already thrown above.
        token->Password = secret.bytes;
    } else {
        // Encrypted for the server of the session: one that was never
        // created (its channel did not open) has no certificate or nonce.
        if (m_state == SessionStateNew)
            throw CStatusCodeException(StatusCodes::BadInvalidState, "the session was not created");
        std::wstring algorithm;
        // The server's current nonce goes into the encryption, which ties the token to this state
        // of the session: after a new nonce, a new token has to be made. The provider also reports
        // the algorithm it used, which the token must name for the server to decrypt the password.
        stack->CreateCryptoProvider(policy)->EncryptUserPassword(m_serverCertificate, m_serverNonce, secret.bytes,
                                                                 token->Password, algorithm);
        token->EncryptionAlgorithm = algorithm;
    }

    // The copy for logging on again is sealed for this application alone,
    // with RSA-OAEP whatever the server's policy.
    std::shared_ptr<IPkiProvider> pki = m_pkiProvider ? m_pkiProvider : stack->get_PkiProvider();
    // A second token is needed because the one returned may be encrypted for the server's
    // certificate, which only the server can decrypt. This one uses the application's own
    // certificate, so RecreateUserNameIdentityToken can open it.
    auto stored = std::make_shared<CUserNameIdentityToken>();
    stored->PolicyId = kUserNamePolicyId;
    stored->UserName = userName;
    std::wstring algorithm;
    stack->CreateCryptoProvider(kOwnCopyPolicy)
        ->EncryptUserPassword(pki->get_ApplicationCertificate(), m_serverNonce, secret.bytes, stored->Password,
                              algorithm);
    stored->EncryptionAlgorithm = algorithm;
    // The nonce is kept beside the copy because decryption needs the very one used here, while
    // m_serverNonce may have changed by then. Both members are set after the encryption, so if
    // that throws, the earlier pair stays usable.
    m_storedTokenNonce = m_serverNonce;
    m_storedUserNameToken = stored;
    return token;
}

// Opens the stored copy and sends the password through CreateUserNameIdentityToken again, so the
// new token fits the present endpoint, server certificate and nonce. That call normally replaces
// the stored copy too, sealing it with the new nonce. The result is null when no user-name token
// was stored before, so callers must check for it.
std::shared_ptr<CUserNameIdentityToken> CClientSession::RecreateUserNameIdentityToken() {
    utils::TraceScope scope(L"CClientSession::RecreateUserNameIdentityToken", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    if (!m_storedUserNameToken)
        return nullptr;
    std::shared_ptr<IUaClientApplication> application = LockApplication("Application released");
    std::shared_ptr<IStack> stack = application->GetStack();
    if (!stack)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the stack is not available");
    SecretBytes secret;
    // Nonce and algorithm come from the time the copy was sealed, not from the session's present
    // state.
    stack->CreateCryptoProvider(kOwnCopyPolicy)
        ->DecryptUserPassword(m_storedUserNameToken->Password, m_storedTokenNonce,
                              m_storedUserNameToken->EncryptionAlgorithm, secret.bytes);
    std::wstring password =
        Utf8ToWide(std::string_view(reinterpret_cast<const char*>(secret.bytes.data()), secret.bytes.size()));
    // Copied out first, because the call below can replace m_storedUserNameToken, and a reference
    // into the old token could end with it.
    const std::wstring userName = m_storedUserNameToken->UserName;
    std::shared_ptr<CUserNameIdentityToken> token = CreateUserNameIdentityToken(userName, password);
    std::fill(password.begin(), password.end(), L'\0');
    return token;
}

// A null certificate gives a token without certificate data. The policy id is not set here;
// SelectUserTokenPolicy fills it in.
std::shared_ptr<CX509IdentityToken> CClientSession::CreateX509IdentityToken(const CByteString* certificate) {
    std::lock_guard lock(object_mutex());
    auto token = std::make_shared<CX509IdentityToken>();
    if (certificate != nullptr)
        token->CertificateData = *certificate;
    return token;
}

// Null token data leaves the field as constructed. Nothing is stored for a later logon, unlike
// with a user name, so the caller has to supply the data again.
std::shared_ptr<CIssuedIdentityToken> CClientSession::CreateIssuedIdentityToken(const CByteString* tokenData) {
    std::lock_guard lock(object_mutex());
    auto token = std::make_shared<CIssuedIdentityToken>();
    if (tokenData != nullptr)
        token->TokenData = *tokenData;
    return token;
}

// Writes the PolicyId of the first policy of the token's type into the token, and turns a null
// pointer into an anonymous token for the caller. GetUserTokenSecurityPolicy searches the same
// list in the same order, so for a user name both settle on the same policy as long as the
// endpoint stays the same. Changing one search alone could name a policy other than the one the
// password was encrypted for.
void CClientSession::SelectUserTokenPolicy(std::shared_ptr<CUserIdentityToken>& token) {
    if (!token)
        token = std::make_shared<CAnonymousIdentityToken>();
    std::shared_ptr<CEndpointDescription> endpoint;
    {
        // The lock covers only the copy of the pointer; the local reference keeps this endpoint
        // description alive even if the session takes another one during the search.
        std::lock_guard lock(object_mutex());
        endpoint = m_endpoint;
    }
    if (!endpoint || endpoint->UserIdentityTokens.empty())
        throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid, "the endpoint offers no user token policy");
    const int32_t type = TokenTypeOf(*token);
    // With policies of types 0, 1 and 1, a user-name token (type 1) takes the id of the second
    // entry; the third is not reached.
    for (const CUserTokenPolicy& policy : endpoint->UserIdentityTokens) {
        if (policy.TokenType == type) {
            token->PolicyId = policy.PolicyId;
            return;
        }
    }
    throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid, "the endpoint offers no policy for the token");
}

}  // namespace Opc::Ua::Sdk::Client
