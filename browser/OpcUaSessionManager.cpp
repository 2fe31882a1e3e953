#include "browser/OpcUaSessionManager.h"

#include <netdb.h>

#include <atomic>
#include <stdexcept>

#include "browser/BrowserTrace.h"
#include "browser/OpcUaResLib.h"
#include "browser/TraceInformation.h"
#include "framework/Application.h"
#include "framework/Clock.h"
#include "framework/host/PexolUtils.h"
#include "framework/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "service/skeleton/RefusalReasons.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/Client.h"
#include "uasdk/client/DataTypeMgt.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/stack/ServerRefusedException.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/StackConfiguration.h"
#include "uasdk/stack/UaClientApplication.h"
#include "uasdk/stack/UaConfigMgt.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace QvUaBrowser {

using Opc::Ua::CEncodeableArray;
using Opc::Ua::CEndpointDescription;
using Opc::Ua::CServerRefusedException;
using Opc::Ua::CServerUntrustedException;
using Opc::Ua::CStatusCodeException;

namespace {

// Numbers the sessions of the process.
std::atomic<int32_t> g_connectionCounter{0};

constexpr uint32_t kCreateNotCalled = 0x80000000u;
constexpr uint32_t kSessionMessageSize = 4194304;
constexpr int64_t kCheckCycle = 10 * utils::TicksPerSecond;
constexpr int64_t kReconnectPeriodMs = 10000;
constexpr DWORD kLocalNameCharacters = 16;

// Appends the text of a number of the language modules to the error text.
void AppendText(std::wstring& errorText, UINT id) { errorText += TheResLib().TextOrId(id); }

// The position of text in url, compared without regard to case; npos when absent.
size_t FindNoCase(const std::wstring& url, const std::wstring& text) {
    const std::wstring upperUrl = winapi::UpperCase(url);
    return upperUrl.find(winapi::UpperCase(text));
}

bool BeginsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && winapi::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The folder the stack copies a rejected server certificate into: the
// configured rejected store's "certs"; empty without one.
std::wstring RejectedCertificatesFolder() {
    auto config = std::dynamic_pointer_cast<Opc::Ua::Sdk::IUaConfigMgt>(utils::GetConfigMgt());
    const std::shared_ptr<Opc::Ua::CSecuredApplication> secured = config ? config->get_SecuredApplication() : nullptr;
    if (!secured || secured->RejectedCertificatesStore.StorePath.empty())
        return {};
    return secured->RejectedCertificatesStore.StorePath + L"/certs";
}

// The cause of a failed log-on in words after the language module's texts,
// which say only that the connection failed.
void AppendCause(std::wstring& errorText, const std::wstring& cause) {
    if (cause.empty())
        return;
    if (!errorText.empty() && errorText.back() != L' ')
        errorText += L' ';
    errorText += L"Cause: " + cause;
}

// A server that refused brennic's certificate as the secure channel
// opened (a secured one: None has no refusal).
bool ChannelRefused(uint32_t code, bool createFailed, const std::shared_ptr<CEndpointDescription>& endpoint) {
    constexpr int32_t kSecurityModeNone = 1;
    return createFailed && endpoint && endpoint->SecurityMode != kSecurityModeNone && QvDAS::IsChannelRefusal(code);
}

// A failure of the transport before the server answered anything: no
// server took part, so none refused.
bool NotReached(uint32_t code) {
    namespace StatusCodes = Opc::Ua::StatusCodes;
    switch (code & 0xFFFF0000u) {
        case StatusCodes::BadConnectionRejected:
        case StatusCodes::BadNotConnected:
        case StatusCodes::BadServerNotConnected:
        case StatusCodes::BadTimeout:
        case StatusCodes::BadCommunicationError:
        case StatusCodes::BadConnectionClosed:
        case StatusCodes::BadSecureChannelClosed:
        case StatusCodes::BadTcpEndpointUrlInvalid:
        case StatusCodes::BadDisconnect:
            return true;
        default:
            return false;
    }
}

// The host part of an "opc.tcp://host:port/path" URL ("[...]" around an
// IPv6 address taken off); empty when there is none.
std::string UrlHost(const std::wstring& url) {
    const std::string text = winapi::WideToUtf8(url);
    const size_t scheme = text.find("://");
    std::string rest = scheme == std::string::npos ? text : text.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (!rest.empty() && rest[0] == '[')
        return rest.substr(1, rest.find(']') == std::string::npos ? std::string::npos : rest.find(']') - 1);
    return rest.substr(0, rest.rfind(':'));
}

// The resolver does not know the name at all; a resolver that cannot be
// asked now says nothing of the name.
bool HostNameUnknown(const std::string& host) {
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    return result == EAI_NONAME;
}

// The longest the stack waits for a server's first answer when it
// connects (TcpConnection_ConnectTimeout), in seconds as the user reads it.
std::wstring ConnectWaitSeconds() {
    constexpr int32_t kDefaultConnectTimeout = 15000;
    auto config = std::dynamic_pointer_cast<Opc::Ua::Sdk::IUaConfigMgt>(utils::GetConfigMgt());
    const std::shared_ptr<Opc::Ua::CStackConfiguration> stack = config ? config->get_StackConfiguration() : nullptr;
    const int32_t ms =
        stack && stack->TcpConnection_ConnectTimeout > 0 ? stack->TcpConnection_ConnectTimeout : kDefaultConnectTimeout;
    return winapi::FormatW(L"%g", ms / 1000.0);
}

// What happened to a server that was never reached, where its status alone
// does not say: it closed the connection before it answered, it did not
// answer within the stack's wait, or its host name is not known at all
// (which the stack reports as a refused connection).
std::wstring NotReachedText(uint32_t code, const std::wstring& url) {
    namespace StatusCodes = Opc::Ua::StatusCodes;
    switch (code & 0xFFFF0000u) {
        case StatusCodes::BadConnectionClosed:
        case StatusCodes::BadSecureChannelClosed:
        case StatusCodes::BadDisconnect:
            return TheResLib().TextOrId(60008);
        case StatusCodes::BadTimeout:
            return TheResLib().TextWith(60009, ConnectWaitSeconds());
        case StatusCodes::BadConnectionRejected: {
            const std::string host = UrlHost(url);
            if (HostNameUnknown(host))
                return TheResLib().TextWith(60010, winapi::Utf8ToWide(host));
            break;
        }
        default:
            break;
    }
    return TheResLib().TextOrId(StatusCodeTextId(code));
}

// What the language module says failed: the client side, a server not
// reached, a secure channel or a session the server refused.
UINT FailedStepText(uint32_t code, bool clientSideError, bool reached, bool createFailed,
                    const std::shared_ptr<CEndpointDescription>& endpoint) {
    if (code == kOwnLocalServerRefused || clientSideError)
        return 50005;
    if (!reached && NotReached(code))
        return 50006;
    if (ChannelRefused(code, createFailed, endpoint))
        return 50007;
    return 50004;
}

// Why the connection failed where the language module's texts cannot say:
// a server that refused brennic's certificate as the channel opened, a
// password refused here since it would travel in clear.
std::wstring Cause(uint32_t code, bool createFailed, const std::shared_ptr<CEndpointDescription>& endpoint,
                   const QvConnectionMapper& connection) {
    if (ChannelRefused(code, createFailed, endpoint))
        return QvDAS::ChannelRefusalText(code, L"brennic");
    if (code == QvDAS::kPasswordInClearRefused && connection.UserTokenType == 1)
        return QvDAS::PasswordInClearText(connection.SecurityPolicyUri, connection.SecurityModeName);
    return {};
}

// Blanks a password before its memory goes.
void Wipe(std::wstring& secret) {
    for (wchar_t& c : secret)
        c = L'\0';
    secret.clear();
}

}  // namespace

COpcUaSessionManager::~COpcUaSessionManager() { CloseSession(); }

void COpcUaSessionManager::CloseSession() {
    const std::shared_ptr<Opc::Ua::Sdk::Client::ISession> session = std::move(m_session);
    m_session.reset();
    m_activated = false;
    if (!session)
        return;
    utils::TraceScope scope(L"COpcUaSessionManager::CloseSession", TraceTagBrowser);
    try {
        session->Close(true);
        utils::TraceInfo(L"COpcUaSessionManager::CloseSession(%ls): Session closed.", m_connection.Url.c_str());
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaSessionManager::CloseSession(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_connection.Url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaSessionManager::CloseSession(%ls): An unhandled exception was caught!",
                          m_connection.Url.c_str());
    }
}

bool COpcUaSessionManager::SetConnection(const std::wstring& connectionText) {
    QvConnectionMapper parsed;
    if (connectionText.empty() || !parsed.Parse(connectionText))
        return false;
    m_connection = parsed;
    return true;
}

HRESULT COpcUaSessionManager::ConnectUaServer(BSTR connectionText, std::wstring& errorText) {
    utils::TraceScope scope(L"COpcUaSessionManager::ConnectUaServer", TraceTagBrowser);
    if (m_session && m_activated && m_blocking && m_ownLocalServer) {
        // Blocking switched on after a browse connected this manager to the
        // host's own local server: the open session is refused like a new one.
        TraceWarn(
            L"COpcUaSessionManager::FindEndPoint: Blocking Connection - OPC UA Channel is trying to connect to "
            L"local OPC UA server for Pexol which is not allowed");
        errorText.clear();
        AppendText(errorText, 50000);
        AppendText(errorText, 50005);
        AppendText(errorText, StatusCodeTextId(kOwnLocalServerRefused));
        utils::TraceError(
            L"COpcUaSessionManager::ConnectUaServer(%ls): ClientSiteError = false, Exception: %hs (Status code = "
            L"0x%08X).",
            m_connection.Url.c_str(), "BadOwnLocalServer", kOwnLocalServerRefused);
        return E_FAIL;
    }
    if (m_session && m_activated) {
        utils::TraceInfo(L"COpcUaSessionManager::ConnectUaServer(%ls): Session is already activated.",
                         m_connection.Url.c_str());
        return S_OK;
    }
    const std::wstring text = connectionText ? std::wstring(connectionText, SysStringLen(connectionText)) : L"";
    if (!SetConnection(text)) {
        errorText.clear();
        AppendText(errorText, 50000);
        AppendText(errorText, 50002);
        // The text may hold a password: the trace names the connection's
        // server part only up to its first field.
        const std::wstring server = text.substr(0, text.find(L','));
        utils::TraceError(L"COpcUaSessionManager::ConnectUaServer(%ls): Invalid connection parameters.",
                          server.c_str());
        return E_INVALIDARG;
    }
    const std::wstring url = m_connection.Url;
    // A session created on a failed connect (a refused user, a password
    // that cannot be read, an activation that failed) is closed at once:
    // the next connect makes a new one, and the server would keep this one
    // until its time-out.
    struct CloseUnlessActivated {
        COpcUaSessionManager& manager;
        ~CloseUnlessActivated() {
            if (!manager.m_activated)
                manager.CloseSession();
        }
    } closeOnFailure{*this};
    uint32_t status = kCreateNotCalled;
    bool clientSideError = false;
    bool createFailed = false;
    // The server answered for its endpoints.
    bool reached = false;
    try {
        utils::TraceInfo(L"COpcUaSessionManager::ConnectUaServer: Browse TimeOut: %d ms.", m_connection.BrowseTimeout);
        utils::TraceInfo(L"COpcUaSessionManager::ConnectUaServer: Session TimeOut: %d ms.",
                         m_connection.ConnectionTimeout);
        utils::TraceInfo(L"COpcUaSessionManager::ConnectUaServer: Call TimeOut: %d ms.", m_connection.CallTimeout);

        std::shared_ptr<Opc::Ua::Sdk::Client::IUaClientApplication> application =
            Opc::Ua::Sdk::Client::GetClientApplication();
        m_client = application->CreateClient({url});
        if (!m_client)
            throw std::runtime_error("No client for the server URL.");
        const CEncodeableArray<CEndpointDescription> endpoints = m_client->GetEndpoints(url, {}, {});
        reached = true;

        m_endpoint = FindEndPoint(endpoints, url, m_connection.SecurityMode, m_connection.SecurityPolicyUri);
        if (!m_endpoint) {
            errorText.clear();
            AppendText(errorText, 50000);
            AppendText(errorText, 50003);
            utils::TraceError(
                L"COpcUaSessionManager::ConnectUaServer(%ls): No server endpoint found with configured connection "
                L"parameters.",
                url.c_str());
            return E_INVALIDARG;
        }

        const int32_t number = ++g_connectionCounter;
        const std::wstring sessionName = winapi::FormatW(L"COpcUaSessionManager Connection#%d", number);
        const int64_t timeout = static_cast<int64_t>(m_connection.ConnectionTimeout / 1000) * utils::TicksPerSecond;
        std::exception_ptr failure;
        m_session = m_client->CreateSession(status, clientSideError, failure, sessionName, m_endpoint, timeout,
                                            kSessionMessageSize);
        // An untrusted certificate is told with the file of its copy, which
        // its failure carries.
        if (clientSideError && failure)
            std::rethrow_exception(failure);
        // The channel or the session was refused: no session to log on.
        createFailed = (status & 0x80000000u) != 0;
        if (createFailed) {
            // A server brennic refused itself is told with what differed.
            try {
                if (failure)
                    std::rethrow_exception(failure);
            } catch (const CServerRefusedException&) {
                clientSideError = true;
                throw;
            } catch (...) {
            }
            throw CStatusCodeException(status);
        }
        if (!m_session) {
            errorText.clear();
            AppendText(errorText, 50000);
            utils::TraceError(L"COpcUaSessionManager::ConnectUaServer(%ls): Failed to create session.", url.c_str());
            return E_FAIL;
        }
        utils::TraceInfo(L"COpcUaSessionManager::ConnectUaServer(%ls): Successfully created sesssion.", url.c_str());
        m_session->set_CheckSessionCycle(kCheckCycle);
        m_session->SetAutoReconnect(true, kReconnectPeriodMs, false);

        std::shared_ptr<Opc::Ua::CUserIdentityToken> token;
        if (m_connection.UserTokenType == 1) {
            std::wstring password;
            std::wstring why;
            utils::CPexolUtils project;
            // A stored password that cannot be read fails the log-on rather
            // than sending an empty one.
            if (!project.TryDecodeProjectData(m_connection.Password, password, why)) {
                errorText.clear();
                AppendText(errorText, 50000);
                AppendCause(errorText, why);
                utils::TraceError(
                    L"COpcUaSessionManager::ConnectUaServer(%ls): The stored password of the connection cannot be "
                    L"read.",
                    url.c_str());
                return E_FAIL;
            }
            token = m_session->CreateUserNameIdentityToken(m_connection.UserName, password);
            Wipe(password);
        }
        Opc::Ua::BuiltInArray<std::wstring> locales;
        locales.push_back(L"en-US");
        m_session->Activate(locales, token, nullptr);

        UpdateNamespaceArray();
        m_dataTypeMgt = m_session->get_DataTypeMgt();
        // Names of another server's data types do not hold here.
        m_dataTypeNames.clear();
        utils::TraceInfo(L"COpcUaSessionManager::ConnectUaServer(%ls): Successfully activated sesssion.", url.c_str());
        m_activated = true;
        return S_OK;
    } catch (const CStatusCodeException& e) {
        const uint32_t code = e.GetStatusCode();
        errorText.clear();
        AppendText(errorText, 50000);
        const UINT step = FailedStepText(code, clientSideError, reached, createFailed, m_endpoint);
        AppendText(errorText, step);
        if (step == 50006)
            errorText += NotReachedText(code, url);
        else
            AppendText(errorText, StatusCodeTextId(code));
        // What the user has to do next needs the file of the copy: the
        // certificate is trusted by moving it from there to the trusted store.
        // A server that does not trust brennic's certificate says so with
        // the same codes: then the cause names brennic's file instead.
        const auto* refused = dynamic_cast<const CServerRefusedException*>(&e);
        const std::wstring cause = refused ? QvDAS::ServerRefusedText(*refused, L"brennic")
                                           : Cause(code, createFailed, m_endpoint, m_connection);
        const auto* untrusted = dynamic_cast<const CServerUntrustedException*>(&e);
        std::wstring rejected = untrusted ? untrusted->GetRejectedCopy() : L"";
        if (rejected.empty() && cause.empty() && code == Opc::Ua::StatusCodes::BadCertificateUntrusted)
            rejected = RejectedCertificatesFolder();
        if (!rejected.empty())
            errorText += L" (" + rejected + L")";
        AppendCause(errorText, cause);
        utils::TraceError(
            L"COpcUaSessionManager::ConnectUaServer(%ls): ClientSiteError = %hs, Exception: %hs (Status code = "
            L"0x%08X).",
            url.c_str(), clientSideError ? "true" : "false", e.what(), code);
        // The server's status itself is the result, so that a caller can
        // tell an unreachable server from an untrusted certificate or a
        // refused user; the program's own refusal stays E_FAIL.
        return (code & 0x80000000u) != 0 && code != kOwnLocalServerRefused ? static_cast<HRESULT>(code) : E_FAIL;
    } catch (...) {
        errorText.clear();
        AppendText(errorText, 50000);
        AppendText(errorText, 60000);
        utils::TraceError(L"COpcUaSessionManager::ConnectUaServer(%ls): An unhandled exception was caught! ",
                          url.c_str());
        return E_FAIL;
    }
}

std::shared_ptr<CEndpointDescription> COpcUaSessionManager::FindEndPoint(
    const CEncodeableArray<CEndpointDescription>& endpoints, const std::wstring& url, int32_t securityMode,
    const std::wstring& securityPolicyUri) {
    utils::TraceScope scope(L"COpcUaSessionManager::FindEndPoint", TraceTagBrowser);
    const std::wstring target = ReplaceLocalhost(url);
    uint8_t bestLevel = 0;
    std::shared_ptr<CEndpointDescription> result;
    for (const CEndpointDescription& endpoint : endpoints) {
        const std::wstring candidate = ReplaceLocalhost(endpoint.EndpointUrl);
        if (endpoint.SecurityMode == securityMode && endpoint.SecurityPolicyUri == securityPolicyUri &&
            BeginsWithNoCase(candidate, target)) {
            result = std::make_shared<CEndpointDescription>(endpoint);
            break;
        }
        if (securityMode == 0 && endpoint.SecurityLevel > bestLevel) {
            bestLevel = endpoint.SecurityLevel;
            result = std::make_shared<CEndpointDescription>(endpoint);
        }
    }
    if (result) {
        const std::wstring& applicationName = result->Server.ApplicationName.GetText();
        m_ownLocalServer = m_connection.IsOwnLocalServer(applicationName);
        utils::TraceInfo(
            L"COpcUaSessionManager::FindEndPoint: Server endpoint was found: URL=%ls AppURI=%ls AppName='%ls' "
            L"SecurityMode=%d SecurityPolicy=%ls\n",
            target.c_str(), result->Server.ApplicationUri.c_str(), applicationName.c_str(), securityMode,
            securityPolicyUri.c_str());
        if (m_ownLocalServer && m_blocking) {
            TraceWarn(
                L"COpcUaSessionManager::FindEndPoint: Blocking Connection - OPC UA Channel is trying to connect to "
                L"local OPC UA server for Pexol which is not allowed");
            throw CStatusCodeException(kOwnLocalServerRefused);
        }
    } else {
        utils::TraceError(
            L"COpcUaSessionManager::FindEndPoint: No server endpoint was found with URL: %ls, SecurityPolicy: %ls, "
            L"SecurityMode: %d.",
            target.c_str(), securityPolicyUri.c_str(), securityMode);
    }
    return result;
}

std::wstring COpcUaSessionManager::ReplaceLocalhost(const std::wstring& url) {
    utils::TraceScope scope(L"COpcUaSessionManager::ReplaceLocalhost", TraceTagBrowser);
    const std::wstring localhost = L"localhost";
    const size_t at = FindNoCase(url, localhost);
    if (at == std::wstring::npos)
        return url;
    wchar_t name[kLocalNameCharacters] = {};
    DWORD size = kLocalNameCharacters;
    if (!GetComputerNameW(name, &size))
        name[0] = L'\0';
    std::wstring replaced = url;
    replaced.replace(at, localhost.size(), name);
    return replaced;
}

void COpcUaSessionManager::UpdateNamespaceArray() {
    utils::TraceScope scope(L"COpcUaSessionManager::UpdateNamespaceArray", TraceTagBrowser);
    const std::wstring& url = m_connection.Url;
    try {
        if (!m_session)
            return;
        m_nodeMapper = m_session->get_NodeMapper();
        if (!m_nodeMapper)
            return;
        m_namespaces = m_nodeMapper->get_ServerNamespaces();
        for (size_t i = 0; i < m_namespaces.size(); ++i)
            utils::TraceInfo(L"COpcUaSessionManager::UpdateNamespaceArray(%ls): Namespace  %d-> %ls", url.c_str(),
                             static_cast<int>(i), m_namespaces[i].c_str());
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaSessionManager::UpdateNamespaceArray(%ls): Exception: %hs (Status code = 0x%08X).",
                          url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaSessionManager::UpdateNamespaceArray(%ls): An unhandled exception was caught!",
                          url.c_str());
    }
}

std::wstring COpcUaSessionManager::GetNamespaceUri(unsigned index) {
    try {
        if (index < m_namespaces.size())
            return m_namespaces[index];
    } catch (...) {
        utils::TraceError(L"COpcUaSessionManager::GetNamespaceUri: An unhandled exception was caught!");
    }
    return {};
}

bool COpcUaSessionManager::GetBuiltInUaDataType(const Opc::Ua::CNodeId& dataType, int& builtInType) {
    builtInType = 0;
    const std::wstring& url = m_connection.Url;
    try {
        if (dataType.IsNull())
            return false;
        builtInType = dataType.GetIdentifierType() == Opc::Ua::CNodeId::IdentifierNumeric
                          ? static_cast<int>(dataType.GetNumeric())
                          : 0;
        if (!m_dataTypeMgt)
            return false;
        if (m_dataTypeMgt->IsKnownDataType(dataType))
            return true;
        const auto cached = m_dataTypes.find(dataType);
        if (cached != m_dataTypes.end()) {
            builtInType = cached->second;
            return true;
        }
        const Opc::Ua::CNodeId resolved = m_dataTypeMgt->GetBuiltInType(dataType);
        builtInType = resolved.GetIdentifierType() == Opc::Ua::CNodeId::IdentifierNumeric
                          ? static_cast<int>(resolved.GetNumeric())
                          : 0;
        m_dataTypes[dataType] = builtInType;
        return true;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaSessionManager::GetBuiltInUaDataType(%ls): Exception: %hs (Status code = 0x%08X).",
                          url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaSessionManager::GetBuiltInUaDataType(%ls): An unhandled exception was caught!",
                          url.c_str());
    }
    return false;
}

bool COpcUaSessionManager::FindDataTypeName(const Opc::Ua::CNodeId& dataType, std::wstring& name) const {
    const auto found = m_dataTypeNames.find(dataType);
    if (found == m_dataTypeNames.end())
        return false;
    name = found->second;
    return true;
}

void COpcUaSessionManager::KeepDataTypeName(const Opc::Ua::CNodeId& dataType, const std::wstring& name) {
    m_dataTypeNames[dataType] = name;
}

}  // namespace QvUaBrowser
