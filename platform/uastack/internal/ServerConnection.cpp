#include "platform/uastack/internal/ServerConnection.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack {
namespace {

using Clock = std::chrono::steady_clock;

// A client that connects and does not open a secure channel (says nothing,
// stops after its Hello, or trickles bytes) does not hold a thread forever.
constexpr uint32_t kOpenTimeoutMs = 30000;
// Token lifetimes the server grants.
constexpr uint32_t kMinLifetimeMs = 1000;
constexpr uint32_t kMaxLifetimeMs = 3600000;
// How long an Error message to a client may take to go out.
constexpr uint32_t kErrorSendTimeoutMs = 1000;

// The endpoint whose connection the current thread serves.
thread_local const EndpointCore* t_runningOn = nullptr;

uint16_t ModeBit(OpcUa_Int32 mode) {
    switch (mode) {
        case 1:
            return OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE;
        case 2:
            return OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGN;
        case 3:
            return OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        default:
            return 0;
    }
}

uint32_t MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0u;
}

bool IsNone(const std::string& uri) { return uri.empty() || uri == OpcUa_SecurityPolicy_None; }

// Past this many bytes freed at once the allocator is asked to give its free
// pages back: it keeps them otherwise (large blocks too, once it has seen
// some freed), and a burst of large messages would stay resident.
constexpr size_t kLargeFree = size_t{1} << 20;

// The allocator raises its bound for blocks of their own mappings to the
// largest block freed so far, and its bound for trimming with it: after one
// large message, the next ones would come from its heaps and stay resident
// there once freed. Fixed bounds keep every large block a mapping of its own,
// unmapped when freed.
void KeepLargeBlocksReturnable() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    });
#endif
}

void ReturnFreedMemory(size_t freed) {
#ifdef __GLIBC__
    if (freed >= kLargeFree)
        malloc_trim(0);
#else
    (void)freed;
#endif
}

}  // namespace

OpcUa_Handle EndpointCore::AddContext(std::unique_ptr<RequestContext> context) {
    OpcUa_Handle handle = context.get();
    std::lock_guard lock(contextsMutex_);
    contexts_[handle] = std::move(context);
    return handle;
}

RequestContext* EndpointCore::FindContext(OpcUa_Handle handle) {
    std::lock_guard lock(contextsMutex_);
    const auto it = contexts_.find(handle);
    return it == contexts_.end() ? nullptr : it->second.get();
}

std::unique_ptr<RequestContext> EndpointCore::TakeContext(OpcUa_Handle handle) {
    std::lock_guard lock(contextsMutex_);
    const auto it = contexts_.find(handle);
    if (it == contexts_.end())
        return nullptr;
    auto context = std::move(it->second);
    contexts_.erase(it);
    return context;
}

OpcUa_StatusCode EndpointCore::Admit(const std::shared_ptr<ServerConnection>& connection) {
    std::lock_guard lock(connectionsMutex_);
    if (closing_)
        return OpcUa_BadServerHalted;
    if (connections_.size() >= transport.maxConnections)
        return OpcUa_BadMaxConnectionsReached;
    const OpcUa_StatusCode status = connection->Start();
    if (OpcUa_IsBad(status))
        return status;
    connections_[connection.get()] = connection;
    ++threads_;
    return OpcUa_Good;
}

void EndpointCore::Ended(ServerConnection* connection) {
    std::shared_ptr<ServerConnection> last;
    {
        std::lock_guard lock(connectionsMutex_);
        const auto it = connections_.find(connection);
        if (it != connections_.end()) {
            last = std::move(it->second);
            connections_.erase(it);
        }
    }
    // Socket and buffers go now (unless an answer on its way out still holds
    // the connection: then when that send returns).
    last.reset();
    std::lock_guard lock(connectionsMutex_);
    --threads_;
    connectionsChanged_.notify_all();
}

bool EndpointCore::PauseUnlessClosing(std::chrono::milliseconds pause) {
    std::unique_lock lock(connectionsMutex_);
    return !connectionsChanged_.wait_for(lock, pause, [this] { return closing_; });
}

void EndpointCore::BeginClose() {
    std::lock_guard lock(connectionsMutex_);
    closing_ = true;
    connectionsChanged_.notify_all();
}

void EndpointCore::CloseConnections() {
    std::vector<std::shared_ptr<ServerConnection>> closing;
    std::unique_lock lock(connectionsMutex_);
    closing_ = true;
    for (auto& [raw, connection] : connections_)
        closing.push_back(connection);
    lock.unlock();
    for (auto& connection : closing)
        connection->Stop();
    closing.clear();
    lock.lock();
    // A service closing the endpoint from a request runs on a connection
    // thread, which cannot wait for itself.
    const size_t own = t_runningOn == this ? 1 : 0;
    connectionsChanged_.wait(lock, [&] { return threads_ <= own; });
}

EndpointCore::EndpointCore(const tcp::TransportSettings& settings)
    : transport(settings), budget(settings.maxBufferedBytes) {
    KeepLargeBlocksReturnable();
}

ServerConnection::ServerConnection(std::shared_ptr<EndpointCore> core, std::unique_ptr<ByteStream> stream)
    : core_(std::move(core)), stream_(std::move(stream)) {
    receiver_.SetBudget(&core_->budget);
}

ServerConnection::~ServerConnection() = default;

OpcUa_StatusCode ServerConnection::Start() {
    try {
        std::thread([self = shared_from_this()]() mutable {
            t_runningOn = self->core_.get();
            self->Run();
            std::shared_ptr<EndpointCore> core = self->core_;
            ServerConnection* ended = self.get();
            self.reset();
            core->Ended(ended);
            t_runningOn = nullptr;
        }).detach();
    } catch (const std::system_error& e) {
        // The endpoint traces the shortage once; the cause is detail.
        OpcUa_Trace(OPCUA_TRACE_LEVEL_DEBUG, "No thread for a client connection: %s", e.what());
        return OpcUa_BadTcpNotEnoughResources;
    }
    return OpcUa_Good;
}

void ServerConnection::Stop() {
    stopping_ = true;
    stream_->Shutdown();
}

void ServerConnection::SendError(OpcUa_StatusCode status) {
    tcp::ErrorMessage error;
    error.error = status;
    const Bytes bytes = tcp::EncodeError(error);
    // An answer blocked on a client that stops reading may hold the send lock:
    // the Error is left out then, and the shutdown that follows ends that send.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kErrorSendTimeoutMs);
    std::unique_lock lock(sendMutex_, deadline);
    if (!lock.owns_lock())
        return;
    if (sendTimedOut_)
        return;
    // Nor is a client that does not read the Error waited for.
    stream_->SetSendDeadline(deadline);
    stream_->SendAll(bytes.data(), bytes.size());
    stream_->ClearSendDeadline();
}

OpcUa_StatusCode ServerConnection::SendFramed(const std::function<OpcUa_StatusCode()>& send) {
    if (sendTimedOut_)
        return OpcUa_BadSecureChannelClosed;
    // A client that sends and never reads would otherwise hold this thread,
    // and with it its connection slot, for good: the idle check runs only
    // between messages.
    stream_->SetSendDeadline(Clock::now() + std::chrono::milliseconds(core_->transport.sendTimeout));
    const OpcUa_StatusCode status = send();
    stream_->ClearSendDeadline();
    if (status == OpcUa_BadTimeout) {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "A client stopped taking what is sent to it; closing its connection");
        sendTimedOut_ = true;
        stream_->Shutdown();
    }
    return status;
}

void ServerConnection::Refuse(OpcUa_StatusCode status) {
    SendError(status);
    stream_->Shutdown();
}

void ServerConnection::Event(OpcUa_Int32 event, OpcUa_StatusCode status) {
    if (core_->callback == nullptr)
        return;
    std::string uri;
    OpcUa_ByteString certificate;
    OpcUa_ByteString_Initialize(&certificate);
    if (!clientCertificate_.empty()) {
        certificate.Data = clientCertificate_.data();
        certificate.Length = static_cast<OpcUa_Int32>(clientCertificate_.size());
    }
    uint32_t channelId = 0;
    {
        std::lock_guard lock(mutex_);
        uri = security_ != nullptr ? security_->PolicyUri() : std::string();
        channelId = channelId_;
    }
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    OpcUa_String_AttachToString(&policy, uri.c_str());
    core_->callback(core_->handle, core_->callbackData, event, status, channelId, &certificate, &policy, modeBit_);
    OpcUa_String_Clear(&policy);
}

void ServerConnection::Run() {
    OpcUa_StatusCode status = OpcUa_Good;
    try {
        status = ReadLoop();
    } catch (const std::exception& e) {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "A client connection failed: %s", e.what());
        status = OpcUa_BadOutOfMemory;
    }
    End(status);
}

void ServerConnection::End(OpcUa_StatusCode status) {
    // What the client left unfinished goes back to the endpoint at once.
    const size_t held = receiver_.Held();
    receiver_.Clear();
    ReturnFreedMemory(held);
    // Whichever thread's send ran into the deadline, the reader then saw the
    // socket shut.
    if (sendTimedOut_)
        status = OpcUa_BadTimeout;
    // Tell a misbehaving client why it is dropped; a closed socket is no
    // client to tell.
    if (OpcUa_IsBad(status) && status != OpcUa_BadConnectionClosed && !stopping_ && !sendTimedOut_) {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "Closing a client connection: 0x%08X", status);
        SendError(status);
    }
    stream_->Shutdown();
    {
        std::lock_guard lock(mutex_);
        state_ = State::Closed;
    }
    if (opened_)
        Event(OpcUa_Endpoint_Event_SecureChannelClosed, OpcUa_IsBad(status) ? status : OpcUa_Good);
}

OpcUa_StatusCode ServerConnection::ReadLoop() {
    const auto openDeadline = Clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
    const auto idleTimeout = std::chrono::milliseconds(core_->transport.idleTimeout);
    auto lastHeard = Clock::now();
    std::vector<uint8_t> buffer(65536);
    OpcUa_StatusCode status = OpcUa_Good;
    for (;;) {
        bool heard = false;
        if (!Consume(status, heard))
            return status;
        if (heard)
            lastHeard = Clock::now();
        // Until its channel is open a client has a fixed time to open it; an
        // open channel over which nothing arrives (not even a renewal) is
        // dropped once it has been silent for the idle time.
        const auto deadline = state_ == State::Open ? lastHeard + idleTimeout : openDeadline;
        const uint32_t left = MillisecondsLeft(deadline);
        if (left == 0 || !stream_->WaitReadable(left))
            return OpcUa_BadTimeout;
        size_t received = 0;
        if (OpcUa_IsBad(stream_->Receive(buffer.data(), buffer.size(), received)))
            return OpcUa_BadConnectionClosed;
        reader_.Append(buffer.data(), received);
    }
}

bool ServerConnection::Consume(OpcUa_StatusCode& status, bool& heard) {
    status = OpcUa_Good;
    tcp::MessageHeader header;
    Bytes message;
    while (state_ != State::Closed && reader_.Next(header, message, status)) {
        heard = true;
        status = OnMessage(header, std::move(message));
        if (OpcUa_IsBad(status))
            return false;
    }
    return OpcUa_IsNotBad(status) && state_ != State::Closed;
}

bool ServerConnection::Receive(const uint8_t* data, size_t length, OpcUa_StatusCode& status) {
    reader_.Append(data, length);
    bool heard = false;
    return Consume(status, heard);
}

OpcUa_StatusCode ServerConnection::OnMessage(const tcp::MessageHeader& header, Bytes&& raw) {
    if (state_ == State::AwaitHello) {
        if (header.type != tcp::MessageType::Hello)
            return OpcUa_BadTcpMessageTypeInvalid;
        return OnHello(raw);
    }
    switch (header.type) {
        case tcp::MessageType::Open:
        case tcp::MessageType::Message:
        case tcp::MessageType::Close:
            return OnSecureChunk(header, std::move(raw));
        default:
            return OpcUa_BadTcpMessageTypeInvalid;
    }
}

OpcUa_StatusCode ServerConnection::OnHello(const Bytes& raw) {
    tcp::Hello hello;
    const OpcUa_StatusCode status =
        tcp::DecodeHello(raw.data() + tcp::kHeaderSize, raw.size() - tcp::kHeaderSize, hello);
    if (OpcUa_IsBad(status))
        return status;
    const tcp::Acknowledge ack = tcp::NegotiateAcknowledge(hello, core_->transport);
    {
        std::lock_guard lock(mutex_);
        limits_ = tcp::ServerLimits(hello, ack);
        reader_.SetMaxSize(limits_.receiveChunkSize);
        receiver_.SetLimits(limits_);
    }
    const Bytes bytes = tcp::EncodeAcknowledge(ack);
    {
        std::lock_guard lock(mutex_);
        state_ = State::AwaitOpen;
    }
    std::lock_guard lock(sendMutex_);
    return SendFramed([&] { return stream_->SendAll(bytes.data(), bytes.size()); });
}

OpcUa_StatusCode ServerConnection::OnSecureChunk(const tcp::MessageHeader& header, Bytes&& raw) {
    uasc::Chunk chunk;
    OpcUa_StatusCode status = uasc::ParseSecurityHeader(header, std::move(raw), chunk);
    if (OpcUa_IsBad(status))
        return status;

    if (header.type == tcp::MessageType::Open) {
        if (state_ == State::AwaitOpen) {
            // The first OpenSecureChannel picks the policy, which must be one the
            // endpoint offers.
            const std::string& uri = chunk.asymmetric.policyUri;
            const bool offered =
                std::any_of(core_->policies.begin(), core_->policies.end(),
                            [&](const EndpointPolicy& p) { return p.uri == uri || (IsNone(p.uri) && IsNone(uri)); });
            if (!offered)
                return OpcUa_BadSecurityPolicyRejected;
            if (chunk.channelId != 0)
                return OpcUa_BadTcpSecureChannelUnknown;
            SecurityConfig config;
            config.policyUri = uri;
            config.mode = 0;
            config.server = true;
            config.ownCertificate = core_->serverCertificate;
            config.ownPrivateKey = core_->serverPrivateKey;
            config.remoteCertificate = chunk.asymmetric.senderCertificate;
            config.pkiConfig = core_->pkiConfig;
            std::unique_ptr<MessageSecurity> security;
            status = CreateMessageSecurity(config, security);
            if (OpcUa_IsBad(status))
                return status;
            std::lock_guard lock(mutex_);
            security_ = std::move(security);
            clientCertificate_ = chunk.asymmetric.senderCertificate;
        } else {
            std::lock_guard lock(mutex_);
            if (chunk.channelId != channelId_)
                return OpcUa_BadTcpSecureChannelUnknown;
            if (chunk.asymmetric.policyUri != security_->PolicyUri())
                return OpcUa_BadSecurityPolicyRejected;
        }
        status = uasc::ChunkReceiver::CheckAsymmetric(*security_, chunk);
        if (OpcUa_IsBad(status))
            return status;
    } else {
        if (state_ != State::Open)
            return OpcUa_BadTcpMessageTypeInvalid;
        std::lock_guard lock(mutex_);
        if (chunk.channelId != channelId_)
            return OpcUa_BadTcpSecureChannelUnknown;
        if (chunk.tokenId != tokenId_ && (previousTokenId_ == 0 || chunk.tokenId != previousTokenId_)) {
            return OpcUa_BadSecureChannelTokenUnknown;
        }
        // A token lives its lifetime and a quarter more for renewals in flight.
        if (chunk.tokenId == tokenId_ &&
            Clock::now() > tokenCreated_ + std::chrono::milliseconds(static_cast<uint64_t>(lifetime_) * 5 / 4)) {
            return OpcUa_BadSecureChannelTokenUnknown;
        }
        if (chunk.tokenId == tokenId_ && previousTokenId_ != 0) {
            // The client has moved to the new token: the old one is accepted no
            // more, and answers now go out under the new one.
            retiredTokenId_ = previousTokenId_;
            previousTokenId_ = 0;
        }
    }

    uasc::ReceivedMessage message;
    bool complete = false;
    const size_t held = receiver_.Held();
    status = receiver_.Receive(*security_, chunk, message, complete);
    // The chunks of a message finished, given up or refused are freed: before
    // its decoding needs as much again.
    ReturnFreedMemory(held - std::min(held, receiver_.Held()));
    if (OpcUa_IsBad(status) || !complete)
        return status;
    if (message.aborted)
        return OpcUa_Good;  // the client gave up sending it
    const size_t size = message.body.size();
    switch (message.type) {
        case tcp::MessageType::Open:
            return OnOpenSecureChannel(message);
        case tcp::MessageType::Close: {
            std::lock_guard lock(mutex_);
            state_ = State::Closed;
            return OpcUa_Good;
        }
        default:
            status = OnRequest(message);
            // The message and its charge go now, not with the next one.
            message = uasc::ReceivedMessage{};
            ReturnFreedMemory(2 * size);
            return status;
    }
}

OpcUa_StatusCode ServerConnection::OnOpenSecureChannel(const uasc::ReceivedMessage& message) {
    OpcUa_OpenSecureChannelRequest request;
    OpcUa_OpenSecureChannelRequest_Initialize(&request);
    OpcUa_StatusCode status = DecodeStackMessage(message.body.data(), message.body.size(),
                                                 OpcUa_OpenSecureChannelRequest_EncodeableType, &request);
    const uint32_t requestHandle = request.RequestHeader.RequestHandle;
    const OpcUa_Int32 requestType = request.RequestType;
    const OpcUa_Int32 mode = request.SecurityMode;
    const uint32_t requested = request.RequestedLifetime;
    const Bytes clientNonce =
        request.ClientNonce.Length > 0
            ? Bytes(request.ClientNonce.Data, request.ClientNonce.Data + request.ClientNonce.Length)
            : Bytes();
    OpcUa_OpenSecureChannelRequest_Clear(&request);
    if (OpcUa_IsBad(status))
        return status;

    const bool renew = requestType == OpcUa_SecurityTokenRequestType_Renew;
    if (renew != (state_ == State::Open))
        return OpcUa_BadRequestTypeInvalid;
    if (!renew) {
        const uint16_t bit = ModeBit(mode);
        const std::string uri = security_->PolicyUri();
        const bool allowed = std::any_of(core_->policies.begin(), core_->policies.end(), [&](const EndpointPolicy& p) {
            return (p.uri == uri || (IsNone(p.uri) && IsNone(uri))) && (p.modes & bit) != 0;
        });
        if (bit == 0 || !allowed)
            return OpcUa_BadSecurityModeRejected;
        status = security_->SetMode(mode);
        if (OpcUa_IsBad(status))
            return status;
        modeBit_ = bit;
    } else if (mode != security_->Mode()) {
        return OpcUa_BadSecurityModeRejected;
    }

    const Bytes serverNonce = security_->CreateNonce();
    OpcUa_OpenSecureChannelResponse response;
    OpcUa_OpenSecureChannelResponse_Initialize(&response);
    {
        std::lock_guard lock(mutex_);
        if (!renew)
            channelId_ = core_->NewChannelId();
        response.SecurityToken.ChannelId = channelId_;
        response.SecurityToken.TokenId = tokenId_ + 1;
    }
    const uint32_t newToken = response.SecurityToken.TokenId;
    status = security_->ActivateToken(newToken, serverNonce, clientNonce);
    if (OpcUa_IsBad(status))
        return status;
    const uint32_t lifetime = std::clamp(requested == 0 ? kMaxLifetimeMs : requested, kMinLifetimeMs, kMaxLifetimeMs);
    response.ResponseHeader.Timestamp = UtcNow();
    response.ResponseHeader.RequestHandle = requestHandle;
    response.ServerProtocolVersion = tcp::kProtocolVersion;
    response.SecurityToken.CreatedAt = UtcNow();
    response.SecurityToken.RevisedLifetime = lifetime;
    if (!serverNonce.empty()) {
        response.ServerNonce.Data =
            static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(serverNonce.size())));
        if (response.ServerNonce.Data == nullptr)
            return OpcUa_BadOutOfMemory;
        std::memcpy(response.ServerNonce.Data, serverNonce.data(), serverNonce.size());
        response.ServerNonce.Length = static_cast<OpcUa_Int32>(serverNonce.size());
    }
    Bytes body;
    status = EncodeMessage(&response, &OpcUa_OpenSecureChannelResponse_EncodeableType.Type, body);
    OpcUa_OpenSecureChannelResponse_Clear(&response);
    if (OpcUa_IsBad(status))
        return status;

    if (!renew) {
        // The application may refuse the channel (its certificate, say).
        if (core_->callback != nullptr) {
            std::string uri = security_->PolicyUri();
            OpcUa_String policy;
            OpcUa_String_Initialize(&policy);
            OpcUa_String_AttachToString(&policy, uri.c_str());
            OpcUa_ByteString certificate;
            OpcUa_ByteString_Initialize(&certificate);
            if (!clientCertificate_.empty()) {
                certificate.Data = clientCertificate_.data();
                certificate.Length = static_cast<OpcUa_Int32>(clientCertificate_.size());
            }
            status = core_->callback(core_->handle, core_->callbackData, OpcUa_Endpoint_Event_SecureChannelOpened,
                                     OpcUa_Good, channelId_, &certificate, &policy, modeBit_);
            OpcUa_String_Clear(&policy);
            if (OpcUa_IsBad(status))
                return status;
        }
        opened_ = true;
    }
    status = Send(tcp::MessageType::Open, message.requestId, body);
    if (OpcUa_IsBad(status))
        return status;
    {
        std::lock_guard lock(mutex_);
        for (uint32_t old : {retiredTokenId_, previousTokenId_}) {
            if (old != 0)
                security_->DropToken(old);
        }
        retiredTokenId_ = 0;
        previousTokenId_ = tokenId_;
        tokenId_ = newToken;
        lifetime_ = lifetime;
        tokenCreated_ = Clock::now();
        state_ = State::Open;
    }
    if (renew)
        Event(OpcUa_Endpoint_Event_SecureChannelRenewed, OpcUa_Good);
    return OpcUa_Good;
}

OpcUa_StatusCode ServerConnection::OnRequest(uasc::ReceivedMessage& message) {
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    DecodeRequestHeader(message.body.data(), message.body.size(), &header);
    const uint32_t requestHandle = header.RequestHandle;
    OpcUa_RequestHeader_Clear(&header);

    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* request = nullptr;
    OpcUa_StatusCode status = DecodeMessage(message.body.data(), message.body.size(), &type, &request);
    // The decoded request is all that is needed from here on.
    Bytes().swap(message.body);
    if (OpcUa_IsBad(status)) {
        // A request we cannot read is refused; the channel stays up.
        return SendFault(message.requestId, requestHandle, status, std::string());
    }
    OpcUa_ServiceType* service = nullptr;
    for (OpcUa_ServiceType* s : core_->services) {
        if (s->RequestTypeId == type->TypeId) {
            service = s;
            break;
        }
    }
    if (service == nullptr || service->BeginInvoke == nullptr) {
        OpcUa_EncodeableObject_Delete(type, &request);
        return SendFault(message.requestId, requestHandle, OpcUa_BadServiceUnsupported, std::string());
    }

    auto context = std::make_unique<RequestContext>();
    context->connection = weak_from_this();
    context->requestId = message.requestId;
    context->requestHandle = requestHandle;
    {
        std::lock_guard lock(mutex_);
        context->secureChannelId = channelId_;
        context->policyUri = security_->PolicyUri();
    }
    context->modeBit = modeBit_;
    context->clientCertificate = clientCertificate_;
    OpcUa_String_Initialize(&context->policyString);
    OpcUa_String_AttachToString(&context->policyString, context->policyUri.c_str());
    OpcUa_ByteString_Initialize(&context->certificateString);
    if (!context->clientCertificate.empty()) {
        context->certificateString.Data = context->clientCertificate.data();
        context->certificateString.Length = static_cast<OpcUa_Int32>(context->clientCertificate.size());
    }
    const OpcUa_Handle handle = core_->AddContext(std::move(context));

    status = service->BeginInvoke(core_->handle, handle, &request, type);
    if (request != nullptr)
        OpcUa_EncodeableObject_Delete(type, &request);
    if (OpcUa_IsBad(status)) {
        // A service that failed without answering leaves the answer to us.
        if (auto unanswered = core_->TakeContext(handle)) {
            return SendFault(unanswered->requestId, unanswered->requestHandle, status, std::string());
        }
    }
    return OpcUa_Good;
}

OpcUa_StatusCode ServerConnection::Send(tcp::MessageType type, uint32_t requestId, const Bytes& body) {
    uasc::OutgoingMessage message;
    message.type = type;
    message.requestId = requestId;
    message.body = body.data();
    message.bodyLength = body.size();
    tcp::Limits limits;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed || security_ == nullptr)
            return OpcUa_BadSecureChannelClosed;
        message.channelId = channelId_;
        // Until the client uses the token it renewed last, it may not have its
        // keys yet: answers go under the one before.
        message.tokenId = previousTokenId_ != 0 ? previousTokenId_ : tokenId_;
        limits = limits_;
    }
    if (type == tcp::MessageType::Open) {
        message.asymmetric = uasc::AsymmetricHeaderOf(*security_);
    }
    std::lock_guard lock(sendMutex_);
    const OpcUa_StatusCode status = SendFramed([&] {
        return uasc::SendChunks(*stream_, message, limits, *security_, OpcUa_BadResponseTooLarge, &nextSequenceNumber_);
    });
    if (status == OpcUa_BadConnectionClosed) {
        stream_->Shutdown();
        return OpcUa_BadSecureChannelClosed;
    }
    return status;
}

OpcUa_StatusCode ServerConnection::SendResponse(uint32_t requestId, const Bytes& body) {
    return Send(tcp::MessageType::Message, requestId, body);
}

OpcUa_StatusCode ServerConnection::SendFault(uint32_t requestId, uint32_t requestHandle, OpcUa_StatusCode status,
                                             const std::string& reason) {
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.Timestamp = UtcNow();
    fault.ResponseHeader.RequestHandle = requestHandle;
    fault.ResponseHeader.ServiceResult = status;
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    if (!reason.empty()) {
        OpcUa_String_AttachToString(&text, reason.c_str());
        fault.ResponseHeader.NoOfStringTable = 1;
        fault.ResponseHeader.StringTable = &text;
    }
    Bytes body;
    OpcUa_StatusCode result = EncodeMessage(&fault, &OpcUa_ServiceFault_EncodeableType.Type, body);
    // The string table is ours, not the fault's.
    fault.ResponseHeader.NoOfStringTable = -1;
    fault.ResponseHeader.StringTable = nullptr;
    OpcUa_ServiceFault_Clear(&fault);
    OpcUa_String_Clear(&text);
    if (OpcUa_IsBad(result))
        return result;
    result = Send(tcp::MessageType::Message, requestId, body);
    // A fault that cannot go out leaves the connection as it is: the client's
    // call runs into its timeout.
    return result == OpcUa_BadResponseTooLarge ? OpcUa_Good : result;
}

}  // namespace pexol::uastack
