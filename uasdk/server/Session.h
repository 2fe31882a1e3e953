// The server side of an OPC UA session: what a server remembers per client
// between CreateSession and CloseSession (client description, secure
// channel and its security, nonces, time-out and expiry, the accepted user
// identity with its logon, locale, continuation points, diagnostics), and
// the checks a server runs on CreateSession, ActivateSession and every
// other request of the session.
//
// CSession's code: Session.cpp and UserIdentity.cpp (identity tokens
// against the user token policies, logons, the client certificate check).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/SharedObject.h"
#include "framework/Trace.h"
#include "platform/winapi/WinTypes.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/server/ChannelSecurityInfo.h"
#include "uasdk/server/ContinuationPoint.h"
#include "uasdk/nodes/SessionSec.h"

namespace utils {
class IResourceMgtEx;
}

namespace Opc::Ua {
class CApplicationDescription;
class CCertificate;
class CSignatureData;
class ICryptoProvider;
class IEncodeable;
class IPkiProvider;
class IStack;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Server {

class CSessionDiagnosticsDataTypeEx;
class CSessionSecurityDiagnosticsDataTypeEx;
class ICheckUserIdentity;
class IImpersonationTicket;
class IServer;
class IServiceContext;
struct ServerSessionSettings;

class ISession {
public:
    virtual ~ISession() = default;
    virtual std::wstring GetSessionName() = 0;
    virtual uint32_t GetSecureChannelId() = 0;
    virtual std::shared_ptr<CSessionDiagnosticsDataTypeEx> GetSessionDiagnostics() = 0;
    // 100-ns ticks since 1970.
    virtual int64_t GetExpiryTime() = 0;
    virtual CNodeId GetAuthenticationToken() = 0;
    virtual CByteString GetClientNonce() = 0;
    virtual std::shared_ptr<IContinuationPointMgt> GetContinuationPointMgt() = 0;
    virtual void SetUserIdentityCheck(const std::shared_ptr<ICheckUserIdentity>& check) = 0;
    virtual std::wstring GetLocaleId() = 0;
    virtual std::wstring GetSessionLocaleText() = 0;
    virtual std::wstring GetDefaultLocaleText() = 0;
    virtual bool IsDefaultLocale() = 0;
    // Whether a request on the secure channel may use the session; throws
    // when not, and moves the expiry time on when it may.
    virtual void ValidateRequest(uint32_t secureChannelId) = 0;
};

class ISvcSetSession {
public:
    virtual void Create(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void Activate(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void Close(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void Cancel(const std::shared_ptr<IServiceContext>& context) = 0;

protected:
    ~ISvcSetSession() = default;
};

enum SessionState : int32_t {
    SessionState_New = 0,
    SessionState_Created = 1,
    SessionState_Activated = 2,
    SessionState_Closed = 3,
    SessionState_Cancelled = 4,
};

class CSession : public utils::tshared_object<CSession>,
                 public ISessionSec,
                 public ISession,
                 public ISvcSetSession,
                 public IContinuationPointMgt {
public:
    CSession(const std::weak_ptr<void>& owner, const std::shared_ptr<IStack>& stack,
             const std::weak_ptr<IServer>* server);
    ~CSession() override;

    // ISession
    std::wstring GetSessionName() override;
    uint32_t GetSecureChannelId() override;
    std::shared_ptr<CSessionDiagnosticsDataTypeEx> GetSessionDiagnostics() override;
    int64_t GetExpiryTime() override;
    CNodeId GetAuthenticationToken() override;
    CByteString GetClientNonce() override;
    std::shared_ptr<IContinuationPointMgt> GetContinuationPointMgt() override;
    void SetUserIdentityCheck(const std::shared_ptr<ICheckUserIdentity>& check) override;
    std::wstring GetLocaleId() override;
    std::wstring GetSessionLocaleText() override;
    std::wstring GetDefaultLocaleText() override;
    bool IsDefaultLocale() override;
    void ValidateRequest(uint32_t secureChannelId) override;

    virtual std::shared_ptr<CSessionSecurityDiagnosticsDataTypeEx> GetSessionSecurityDiagnostics();
    // A ticket on the session's logon token; the calling thread acts as the
    // user from here on. Without a logon token: "Client handle is Null".
    virtual std::shared_ptr<IImpersonationTicket> CreateImpersonationTicket();
    // A logon through the installed check or the system; on success the
    // session holds the new logon token (none for a check's logon) in place
    // of the one before, on failure the one before stays.
    virtual void LogonDomainUser(std::wstring& userId, const std::wstring& domain, const std::wstring& user,
                                 const std::wstring& password);
    virtual void LogonUser(std::wstring& userId, const std::wstring& userName, const std::wstring& password);
    // Decides the identity token against the endpoint's user token policies
    // and takes it on success; a refused token changes nothing. An X509
    // token is proven by its signature over the server certificate and the
    // current server nonce.
    virtual void VerifyUserIdentity(const CExtensionObject& identityToken, const CSignatureData& userTokenSignature,
                                    const ChannelSecurityInfo& security);
    virtual void VerifyClientCertificate(const ChannelSecurityInfo& security);

    // ISvcSetSession
    void Create(const std::shared_ptr<IServiceContext>& context) override;
    void Activate(const std::shared_ptr<IServiceContext>& context) override;
    void Close(const std::shared_ptr<IServiceContext>& context) override;
    void Cancel(const std::shared_ptr<IServiceContext>& context) override;

    // IContinuationPointMgt
    std::shared_ptr<CContinuationPointImpl> AddContinuationPoint(uint32_t kind, int64_t timestamp) override;
    std::shared_ptr<CContinuationPointImpl> GetContinuationPoint(uint32_t kind, const CByteString& identifier) override;
    void RenewContinuationPoint(uint32_t kind, const CByteString& identifier, int64_t timestamp) override;
    void RemoveContinuationPoint(uint32_t kind, const CByteString& identifier) override;

    // ISessionSec
    SessionIdentity GetUserIdentity() override;

    SessionState GetState();
    CNodeId GetSessionId();
    CByteString GetServerNonce();
    bool HasLogonToken();

private:
    // What an accepted identity token makes of the session; taken over
    // only once the whole activation has passed.
    struct IdentityOutcome;

    IdentityOutcome DecideUserIdentity(const CExtensionObject& identityToken, const CSignatureData& userTokenSignature,
                                       const ChannelSecurityInfo& security);
    void DecideUserName(IdentityOutcome& outcome, const IEncodeable& body, const ChannelSecurityInfo& security);
    void DecideCertificate(IdentityOutcome& outcome, const IEncodeable& body, const CSignatureData& signature,
                           const ChannelSecurityInfo& security);
    void DecideIssued(IdentityOutcome& outcome, const IEncodeable& body);
    void TakeIdentity(IdentityOutcome& outcome);
    // The user name logon without touching the session's logon token.
    void LogonUserInto(HANDLE& token, std::wstring& userId, const std::wstring& userName, const std::wstring& password);
    void LogonDomainUserInto(HANDLE& token, std::wstring& userId, const std::wstring& domain, const std::wstring& user,
                             const std::wstring& password);
    void ReplaceLogonToken(HANDLE token);
    std::shared_ptr<ICheckUserIdentity> UserIdentityCheck();
    std::shared_ptr<IServer> LockServer();
    std::shared_ptr<utils::IResourceMgtEx> ResourceMgt();
    // The session's closing states release the user's logon.
    void EndSession(SessionState state, utils::TraceScope& scope);

    SessionState m_state = SessionState_New;
    bool m_activated = false;
    std::weak_ptr<IServer> m_server;
    std::weak_ptr<void> m_owner;
    std::shared_ptr<const ServerSessionSettings> m_settings;
    uint32_t m_maxRequestMessageSize = 0;
    std::shared_ptr<CSessionDiagnosticsDataTypeEx> m_diagnostics;
    std::shared_ptr<CSessionSecurityDiagnosticsDataTypeEx> m_securityDiagnostics;
    std::shared_ptr<CApplicationDescription> m_clientDescription;
    std::wstring m_sessionName;
    int64_t m_revisedSessionTimeout = 0;
    int64_t m_expiryTime = 0;
    uint32_t m_clientMaxResponseMessageSize = 0;
    uint32_t m_secureChannelId = 0;
    bool m_firstActivationPending = false;
    ChannelSecurityInfo m_channelSecurity;
    std::shared_ptr<CCertificate> m_clientCertificate;
    std::shared_ptr<IEncodeable> m_userIdentityToken;
    SessionIdentity m_identity;
    CByteString m_clientNonce;
    HANDLE m_logonToken = nullptr;
    CNodeId m_sessionId;
    CNodeId m_authenticationToken;
    CByteString m_serverNonce;
    std::wstring m_localeId;
    std::shared_ptr<IStack> m_stack;
    std::shared_ptr<ICryptoProvider> m_cryptoProvider;
    std::shared_ptr<IPkiProvider> m_pkiProvider;
    std::shared_ptr<ICheckUserIdentity> m_userIdentityCheck;
    std::unique_ptr<CContinuationPointStore> m_continuationPoints;
};

// Makes a session that the returned pointer owns.
std::shared_ptr<CSession> CreateSession(const std::weak_ptr<void>& owner, const std::shared_ptr<IStack>& stack,
                                        const std::weak_ptr<IServer>* server);

}  // namespace Opc::Ua::Sdk::Server
