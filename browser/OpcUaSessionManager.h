// The one OPC UA session through which the browsers and the tag reader
// read a server: endpoint choice by mode, policy and URL, session creation
// and activation with the connection's stored password, the namespace
// array and a cache of data-type resolutions. It also refuses the host
// product's own local server once blocking is switched on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/com/ComTypes.h"
#include "service/texts/ConnectionMapper.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/EndpointDescription.h"

namespace Opc::Ua::Sdk::Client {
class IClient;
class ISession;
class IDataTypeMgt;
class INodeMapper;
}  // namespace Opc::Ua::Sdk::Client

namespace QvUaBrowser {

// The program's own code for a refused connection to the host's own
// local server.
inline constexpr uint32_t kOwnLocalServerRefused = 0x90010000u;

class COpcUaSessionManager {
public:
    COpcUaSessionManager() = default;
    // Closes the session: a server keeps one that is left until its
    // time-out, and many servers allow only a few.
    ~COpcUaSessionManager();
    COpcUaSessionManager(const COpcUaSessionManager&) = delete;
    COpcUaSessionManager& operator=(const COpcUaSessionManager&) = delete;

    // Connects with the host connection text; on failure errorText holds
    // the user text (language module texts) and the trace the cause, and
    // no session is left open on the server.
    HRESULT ConnectUaServer(BSTR connectionText, std::wstring& errorText);
    // Closes the session on the server (CloseSession, its subscriptions
    // deleted) and lets it go; the next ConnectUaServer opens a new one.
    void CloseSession();
    // A copy of the chosen endpoint, empty when none fits. Throws
    // CStatusCodeException 0x90010000 for the host's own local server while
    // blocking is on. Uses the connection of the last parsed text.
    std::shared_ptr<Opc::Ua::CEndpointDescription> FindEndPoint(
        const Opc::Ua::CEncodeableArray<Opc::Ua::CEndpointDescription>& endpoints, const std::wstring& url,
        int32_t securityMode, const std::wstring& securityPolicyUri);
    // The first "localhost" (any case) replaced by this computer's name.
    static std::wstring ReplaceLocalhost(const std::wstring& url);
    void UpdateNamespaceArray();
    std::wstring GetNamespaceUri(unsigned index);
    bool GetBuiltInUaDataType(const Opc::Ua::CNodeId& dataType, int& builtInType);
    // The names of the server's data types read so far (an empty one: the
    // server gave none), so each is read once per session.
    bool FindDataTypeName(const Opc::Ua::CNodeId& dataType, std::wstring& name) const;
    void KeepDataTypeName(const Opc::Ua::CNodeId& dataType, const std::wstring& name);
    void EnableLocalServerBlocking() { m_blocking = true; }

    bool IsActivated() const { return m_activated; }
    bool IsOwnLocalServer() const { return m_ownLocalServer; }
    // The settings of the last parsed connection text.
    const QvConnectionMapper& GetConnection() const { return m_connection; }
    const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& GetSession() const { return m_session; }
    // Sets the connection FindEndPoint compares with (ConnectUaServer does
    // this from its text).
    bool SetConnection(const std::wstring& connectionText);

private:
    std::shared_ptr<Opc::Ua::Sdk::Client::IClient> m_client;
    bool m_activated = false;
    bool m_ownLocalServer = false;
    bool m_blocking = false;
    std::shared_ptr<Opc::Ua::Sdk::Client::ISession> m_session;
    QvConnectionMapper m_connection;
    std::shared_ptr<Opc::Ua::Sdk::Client::IDataTypeMgt> m_dataTypeMgt;
    std::shared_ptr<Opc::Ua::Sdk::Client::INodeMapper> m_nodeMapper;
    std::shared_ptr<Opc::Ua::CEndpointDescription> m_endpoint;
    Opc::Ua::BuiltInArray<std::wstring> m_namespaces;
    std::map<Opc::Ua::CNodeId, int> m_dataTypes;
    std::map<Opc::Ua::CNodeId, std::wstring> m_dataTypeNames;
};

}  // namespace QvUaBrowser
