// The client side's secure channel: one stack channel connected to one
// server endpoint, over which requests are invoked synchronously.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_channel.h"
#include "platform/uastack/opcua_pki.h"

namespace Opc::Ua {

class CEndpointDescription;
class CPkiProvider;
class CStackApplication;
class IChannel;
class IEncodeable;

// Channel events of the stack: 1 connected, 2 disconnected; other numbers
// are passed on unchanged.
inline constexpr int32_t ChannelEventConnected = 1;
inline constexpr int32_t ChannelEventDisconnected = 2;

class IChannelCallback {
public:
    virtual ~IChannelCallback() = default;
    virtual void OnEvent(const std::weak_ptr<IChannel>& channel, int32_t event, uint32_t status) = 0;
};

class IChannel {
public:
    virtual ~IChannel() = default;
    // Connects with the endpoint's security; on a secured endpoint the
    // server certificate must pass the trust list first
    // (CServerUntrustedException otherwise; an untrusted one is copied into
    // the rejected store, and the exception names the copy).
    virtual void Connect(const CEndpointDescription& endpoint, const std::weak_ptr<IChannelCallback>& callback) = 0;
    // Connects with the security the channel holds: None at first, else
    // that of the last connect by endpoint description (Disconnect keeps it).
    virtual void Connect(const std::wstring& endpointUrl, const std::weak_ptr<IChannelCallback>& callback) = 0;
    // After it returns, no event of the closed connection reaches the
    // callback or changes the channel.
    virtual void Disconnect() = 0;
    // Numbers the request (RequestHandle), sends it and waits. A service
    // fault throws with its ServiceResult after being put in `response`.
    // A disconnected channel leaves `response` as it was.
    virtual void InvokeService(IEncodeable& request, std::shared_ptr<IEncodeable>& response) = 0;
};

class CChannel : public IChannel, public utils::tshared_object<CChannel> {
public:
    CChannel(const std::weak_ptr<CStackApplication>& stackApplication, const std::weak_ptr<CPkiProvider>& pkiProvider,
             int32_t serializerType);
    ~CChannel() override;

    void Connect(const CEndpointDescription& endpoint, const std::weak_ptr<IChannelCallback>& callback) override;
    void Connect(const std::wstring& endpointUrl, const std::weak_ptr<IChannelCallback>& callback) override;
    void Disconnect() override;
    void InvokeService(IEncodeable& request, std::shared_ptr<IEncodeable>& response) override;

    // Given the stack application, deletes the stack channel and clears the
    // security settings; always drops the stack application.
    void Detach(const CStackApplication* stackApplication);

    bool IsDisconnected() const { return m_disconnected.load() != 0; }
    // The security the next connect by URL uses.
    std::string GetSecurityPolicyUri() const;
    int32_t GetSecurityMode() const { return m_securityMode; }

    static OpcUa_StatusCode ConnectionStateChanged(OpcUa_Channel stackChannel, OpcUa_Void* callbackData,
                                                   OpcUa_Int32 event, OpcUa_StatusCode status);

private:
    void ConnectStack(const std::wstring& endpointUrl, CPkiProvider& pki);
    void ClearSecurity();
    void ClearCredentials();

    OpcUa_Channel m_stackChannel = nullptr;
    std::atomic<int32_t> m_disconnected{1};
    // The stack reports a connection's events on its own threads, possibly
    // late: a Connected may come after the caller's Disconnect. Events are
    // taken only while the caller holds the connection open.
    std::mutex m_stateMutex;
    bool m_callerClosed = true;
    bool m_lostWhileConnecting = false;
    std::atomic<uint32_t> m_requestCounter{0};
    std::weak_ptr<CStackApplication> m_stackApplication;
    std::weak_ptr<CPkiProvider> m_pkiProvider;
    mutable std::mutex m_callbackMutex;
    std::weak_ptr<IChannelCallback> m_callback;
    int32_t m_serializerType;
    OpcUa_String m_securityPolicyUri{};
    int32_t m_securityMode = 1;
    OpcUa_ByteString m_serverCertificate{};
    // Copies of the PKI provider's certificate, key and store configuration:
    // the stack borrows them for as long as the connection lasts, which may
    // outlive the provider they came from.
    OpcUa_ByteString m_clientCertificate{};
    OpcUa_Key m_clientPrivateKey{};
    OpcUa_CertificateStoreConfiguration m_pkiConfiguration{};
};

}  // namespace Opc::Ua
