#include "platform/uastack/internal/ClientConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack {
namespace {

using Clock = ClientConnection::Clock;

// The shortest token lifetime the client accepts, and the shortest time
// between two renewals: a server that revises the lifetime to a few
// milliseconds would otherwise have the client renew without pause.
constexpr uint32_t kMinTokenLifetimeMs = 1000;
// How long Disconnect lets its CloseSecureChannel wait for room on the socket.
constexpr uint32_t kCloseSendBoundMs = 1000;

Clock::time_point Deadline(uint32_t timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs); }

// Rounded up: a wait of whole milliseconds that ends no earlier than the
// deadline, so a bound is never cut short by the part of a millisecond.
uint32_t MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0u;
}

// Copies bytes into a stack byte string (null when empty).
void SetByteString(OpcUa_ByteString& target, const Bytes& bytes) {
    OpcUa_ByteString_Initialize(&target);
    if (bytes.empty())
        return;
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    if (target.Data == nullptr)
        return;
    std::memcpy(target.Data, bytes.data(), bytes.size());
    target.Length = static_cast<OpcUa_Int32>(bytes.size());
}

Bytes ToBytes(const OpcUa_ByteString& value) {
    if (value.Length <= 0 || value.Data == nullptr)
        return {};
    return Bytes(value.Data, value.Data + value.Length);
}

// The status a ServiceFault body carries (never Good: a fault is a refusal).
OpcUa_StatusCode FaultStatus(const Bytes& body) {
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    OpcUa_StatusCode status = DecodeStackMessage(body.data(), body.size(), OpcUa_ServiceFault_EncodeableType, &fault);
    if (OpcUa_IsNotBad(status)) {
        status = OpcUa_IsBad(fault.ResponseHeader.ServiceResult) ? fault.ResponseHeader.ServiceResult
                                                                 : OpcUa_BadSecurityChecksFailed;
    }
    OpcUa_ServiceFault_Clear(&fault);
    return status;
}

}  // namespace

ClientConnection::ClientConnection(ClientSettings settings) : settings_(std::move(settings)) {
    auto socket = std::make_unique<TcpSocket>();
    socket_ = socket.get();
    stream_ = std::move(socket);
}

ClientConnection::ClientConnection(ClientSettings settings, std::unique_ptr<ByteStream> stream)
    : settings_(std::move(settings)), stream_(std::move(stream)), driven_(true) {}

ClientConnection::~ClientConnection() {
    Fail(OpcUa_BadConnectionClosed, true);
    JoinThreads();
}

bool ClientConnection::IsOpen() {
    std::lock_guard lock(mutex_);
    return !closed_;
}

OpcUa_StatusCode ClientConnection::Open() {
    // A server that accepts the socket and never answers must not hold the
    // caller for the whole network timeout, which is meant for calls.
    connectDeadline_ = Deadline(std::min(settings_.transport.connectTimeout, settings_.networkTimeout));
    OpcUa_StatusCode status = Handshake();
    if (OpcUa_IsNotBad(status) && !driven_) {
        auto self = shared_from_this();
        std::lock_guard lock(threadsMutex_);
        readThread_ = std::thread([self] { self->ReadLoop(); });
    }
    if (OpcUa_IsNotBad(status)) {
        status = OpenSecureChannel(false);
    }
    if (OpcUa_IsBad(status)) {
        {
            // A connection lost while opening reports why it was lost.
            std::lock_guard lock(mutex_);
            if (closed_ && OpcUa_IsBad(closeStatus_))
                status = closeStatus_;
        }
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "Connecting to %s failed: 0x%08X", settings_.url.c_str(), status);
        Fail(status, true);
        JoinThreads();
        return status;
    }
    if (driven_)
        return OpcUa_Good;
    auto self = shared_from_this();
    std::lock_guard lock(threadsMutex_);
    housekeepingThread_ = std::thread([self] { self->HousekeepingLoop(); });
    return OpcUa_Good;
}

OpcUa_StatusCode ClientConnection::Handshake() {
    std::string host;
    uint16_t port = 0;
    if (!ParseOpcTcpUrl(settings_.url, host, port))
        return OpcUa_BadTcpEndpointUrlInvalid;
    OpcUa_StatusCode status = CreateMessageSecurity(settings_.security, security_);
    if (OpcUa_IsBad(status))
        return status;

    const auto deadline = connectDeadline_;
    if (!driven_) {
        status = socket_->Connect(host, port, MillisecondsLeft(deadline));
        if (OpcUa_IsBad(status))
            return status;
    }

    tcp::Hello hello;
    hello.receiveBufferSize = settings_.transport.chunkSize;
    hello.sendBufferSize = settings_.transport.chunkSize;
    hello.maxMessageSize = settings_.transport.maxMessageSize;
    hello.maxChunkCount = settings_.transport.maxChunkCount;
    hello.endpointUrl = settings_.url;
    const Bytes helloBytes = tcp::EncodeHello(hello);
    status = stream_->SendAll(helloBytes.data(), helloBytes.size());
    if (OpcUa_IsBad(status))
        return status;

    uint8_t buffer[4096];
    for (;;) {
        tcp::MessageHeader header;
        Bytes message;
        if (reader_.Next(header, message, status)) {
            const uint8_t* body = message.data() + tcp::kHeaderSize;
            const size_t length = message.size() - tcp::kHeaderSize;
            if (header.type == tcp::MessageType::Error) {
                tcp::ErrorMessage error;
                status = tcp::DecodeError(body, length, error);
                return OpcUa_IsBad(status) ? status : error.error;
            }
            if (header.type != tcp::MessageType::Acknowledge)
                return OpcUa_BadTcpMessageTypeInvalid;
            tcp::Acknowledge ack;
            status = tcp::DecodeAcknowledge(body, length, ack);
            if (OpcUa_IsNotBad(status))
                status = tcp::ClientLimits(hello, ack, limits_);
            if (OpcUa_IsBad(status))
                return status;
            reader_.SetMaxSize(limits_.receiveChunkSize);
            receiver_.SetLimits(limits_);
            return OpcUa_Good;
        }
        if (OpcUa_IsBad(status))
            return status;
        if (!stream_->WaitReadable(MillisecondsLeft(deadline)))
            return OpcUa_BadTimeout;
        size_t received = 0;
        status = stream_->Receive(buffer, sizeof buffer, received);
        if (OpcUa_IsBad(status))
            return status;
        reader_.Append(buffer, received);
    }
}

OpcUa_StatusCode ClientConnection::OpenSecureChannel(bool renew) {
    const Bytes nonce = security_->CreateNonce();
    OpcUa_OpenSecureChannelRequest request;
    OpcUa_OpenSecureChannelRequest_Initialize(&request);
    request.RequestHeader.Timestamp = UtcNow();
    request.RequestHeader.TimeoutHint = settings_.networkTimeout;
    request.ClientProtocolVersion = tcp::kProtocolVersion;
    request.RequestType = renew ? OpcUa_SecurityTokenRequestType_Renew : OpcUa_SecurityTokenRequestType_Issue;
    request.SecurityMode = security_->Mode();
    SetByteString(request.ClientNonce, nonce);
    request.RequestedLifetime = settings_.requestedLifetime;
    Bytes body;
    OpcUa_StatusCode status = EncodeMessage(&request, &OpcUa_OpenSecureChannelRequest_EncodeableType.Type, body);
    OpcUa_OpenSecureChannelRequest_Clear(&request);
    if (OpcUa_IsBad(status))
        return status;

    uint32_t requestId = 0;
    auto pending = AddPending(requestId);
    if (pending == nullptr)
        return OpcUa_BadServerNotConnected;
    const auto deadline = renew ? Deadline(settings_.networkTimeout) : connectDeadline_;
    status = Send(tcp::MessageType::Open, requestId, body, deadline);
    if (OpcUa_IsBad(status)) {
        RemovePending(requestId);
        return status;
    }
    uasc::ReceivedMessage answer;
    status = Wait(pending, requestId, MillisecondsLeft(deadline), answer);
    if (OpcUa_IsBad(status))
        return status;
    if (answer.aborted)
        return answer.abortStatus;

    uint32_t encodingId = 0;
    status = PeekEncodingId(answer.body.data(), answer.body.size(), &encodingId);
    if (OpcUa_IsBad(status))
        return status;
    if (encodingId == kServiceFaultEncodingId)
        return FaultStatus(answer.body);

    OpcUa_OpenSecureChannelResponse response;
    OpcUa_OpenSecureChannelResponse_Initialize(&response);
    status = DecodeStackMessage(answer.body.data(), answer.body.size(), OpcUa_OpenSecureChannelResponse_EncodeableType,
                                &response);
    if (OpcUa_IsNotBad(status))
        status = response.ResponseHeader.ServiceResult;
    const OpcUa_ChannelSecurityToken token = response.SecurityToken;
    const Bytes serverNonce = ToBytes(response.ServerNonce);
    OpcUa_OpenSecureChannelResponse_Clear(&response);
    if (OpcUa_IsBad(status))
        return status;
    if (token.ChannelId == 0 || (renew && token.ChannelId != channelId_))
        return OpcUa_BadSecureChannelIdInvalid;

    status = security_->ActivateToken(token.TokenId, nonce, serverNonce);
    if (OpcUa_IsBad(status))
        return status;
    std::lock_guard lock(mutex_);
    if (previousTokenId_ != 0 && previousTokenId_ != token.TokenId)
        security_->DropToken(previousTokenId_);
    previousTokenId_ = tokenId_;
    tokenId_ = token.TokenId;
    channelId_ = token.ChannelId;
    revisedLifetime_ =
        std::max(token.RevisedLifetime != 0 ? token.RevisedLifetime : settings_.requestedLifetime, kMinTokenLifetimeMs);
    tokenCreated_ = Clock::now();
    return OpcUa_Good;
}

std::shared_ptr<ClientConnection::Pending> ClientConnection::AddPending(uint32_t& requestId, bool queued) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return nullptr;
    requestId = nextRequestId_++;
    if (nextRequestId_ == 0)
        nextRequestId_ = 1;
    auto pending = std::make_shared<Pending>();
    pending->receivedBefore = received_;
    pending->queued = queued;
    pending_[requestId] = pending;
    return pending;
}

void ClientConnection::RemovePending(uint32_t requestId) {
    std::lock_guard lock(mutex_);
    pending_.erase(requestId);
}

OpcUa_StatusCode ClientConnection::Send(tcp::MessageType type, uint32_t requestId, const Bytes& body,
                                        Clock::time_point deadline, bool mayWait) {
    uasc::OutgoingMessage message;
    message.type = type;
    message.requestId = requestId;
    message.body = body.data();
    message.bodyLength = body.size();
    if (type == tcp::MessageType::Open) {
        message.asymmetric = uasc::AsymmetricHeaderOf(*security_);
    }
    std::unique_lock sendLock(sendMutex_, std::defer_lock);
    if (mayWait) {
        sendLock.lock();
    } else if (!sendLock.try_lock()) {
        return OpcUa_BadInvalidState;
    }
    {
        // Read under the send lock: once a message under a renewed token is on
        // the wire none under the old one may follow, or the server, which
        // drops the old token then, closes the channel.
        std::lock_guard lock(mutex_);
        if (closed_)
            return OpcUa_BadServerNotConnected;
        message.channelId = channelId_;
        message.tokenId = tokenId_;
        // The order on the wire is the order of the send lock.
        if (const auto it = pending_.find(requestId); it != pending_.end())
            it->second->sentOrder = ++sent_;
    }
    stream_->SetSendDeadline(std::min(deadline, Deadline(settings_.networkTimeout)));
    const OpcUa_StatusCode status =
        uasc::SendChunks(*stream_, message, limits_, *security_, OpcUa_BadRequestTooLarge, &nextSequenceNumber_);
    stream_->ClearSendDeadline();
    if (status == OpcUa_BadTimeout) {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "%s stopped taking a request; closing the connection",
                    settings_.url.c_str());
        Fail(status, false);
        return status;
    }
    if (status == OpcUa_BadConnectionClosed) {
        Fail(status, false);
        return OpcUa_BadServerNotConnected;
    }
    return status;
}

void ClientConnection::ReadUntilDone(const std::shared_ptr<Pending>& pending, Clock::time_point deadline) {
    uint8_t buffer[4096];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (pending->done || closed_)
                return;
        }
        size_t received = 0;
        if (!stream_->WaitReadable(MillisecondsLeft(deadline)))
            return;
        if (OpcUa_IsBad(stream_->Receive(buffer, sizeof buffer, received))) {
            Fail(OpcUa_BadConnectionClosed, false);
            return;
        }
        Receive(buffer, received);
    }
}

OpcUa_StatusCode ClientConnection::Wait(const std::shared_ptr<Pending>& pending, uint32_t requestId, uint32_t timeoutMs,
                                        uasc::ReceivedMessage& answer) {
    const auto deadline = Deadline(timeoutMs);
    if (driven_)
        ReadUntilDone(pending, deadline);
    std::unique_lock lock(mutex_);
    if (!pending->ready.wait_until(lock, deadline, [&] { return pending->done; })) {
        pending_.erase(requestId);
        // A queued call sent behind another still waiting could only have
        // been answered after it: that one's time-out speaks for the server.
        const bool behind = pending->queued && pending->sentOrder != 0 &&
                            std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
                                const Pending& other = *entry.second;
                                return other.queued && other.sentOrder != 0 && other.sentOrder < pending->sentOrder;
                            });
        // A server heard from since the call went out is alive: calls that
        // time out in the same instant must not add up to a lost server
        // while it answers others between them.
        const bool silent = !behind && received_ == pending->receivedBefore &&
                            ++consecutiveTimeouts_ >= std::max(settings_.transport.maxConsecutiveTimeouts, 1u);
        lock.unlock();
        // Chunks arrive whole from any sound server; one that a call's whole
        // wait could not see completed means the stream has lost its framing,
        // and every later answer would be read as its missing rest.
        if (partial_.load()) {
            OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "A message from %s stopped half way; closing the connection",
                        settings_.url.c_str());
            Fail(OpcUa_BadTimeout, false);
        } else if (silent) {
            OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "%u calls in a row to %s timed out; closing the connection",
                        settings_.transport.maxConsecutiveTimeouts, settings_.url.c_str());
            Fail(OpcUa_BadTimeout, false);
        }
        return OpcUa_BadTimeout;
    }
    if (OpcUa_IsBad(pending->status))
        return pending->status;
    answer = std::move(pending->answer);
    return OpcUa_Good;
}

OpcUa_StatusCode ClientConnection::Invoke(const Bytes& body, uint32_t timeoutMs, uasc::ReceivedMessage& answer,
                                          bool queued) {
    uint32_t requestId = 0;
    auto pending = AddPending(requestId, queued);
    if (pending == nullptr)
        return OpcUa_BadServerNotConnected;
    // One deadline for sending the request and waiting for its answer.
    const auto deadline = Deadline(timeoutMs == 0 ? settings_.networkTimeout : timeoutMs);
    const OpcUa_StatusCode status = Send(tcp::MessageType::Message, requestId, body, deadline);
    if (OpcUa_IsBad(status)) {
        RemovePending(requestId);
        return status;
    }
    // Sent: a connection lost now leaves the request's fate with the server,
    // which the caller must hear apart from a request that never left.
    const OpcUa_StatusCode waited = Wait(pending, requestId, MillisecondsLeft(deadline), answer);
    return waited == OpcUa_BadServerNotConnected ? OpcUa_BadConnectionClosed : waited;
}

OpcUa_StatusCode ClientConnection::OnChunk(const tcp::MessageHeader& header, Bytes&& raw) {
    switch (header.type) {
        case tcp::MessageType::Error: {
            tcp::ErrorMessage error;
            const OpcUa_StatusCode status =
                tcp::DecodeError(raw.data() + tcp::kHeaderSize, raw.size() - tcp::kHeaderSize, error);
            OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "Server %s ends the connection: 0x%08X", settings_.url.c_str(),
                        error.error);
            if (OpcUa_IsBad(status))
                return status;
            if (OpcUa_IsBad(error.error)) {
                std::lock_guard lock(mutex_);
                serverError_ = true;
            }
            return error.error;
        }
        case tcp::MessageType::Open:
        case tcp::MessageType::Message:
            break;
        case tcp::MessageType::Close:
            return OpcUa_BadSecureChannelClosed;
        default:
            return OpcUa_BadTcpMessageTypeInvalid;
    }
    uasc::Chunk chunk;
    OpcUa_StatusCode status = uasc::ParseSecurityHeader(header, std::move(raw), chunk);
    if (OpcUa_IsBad(status))
        return status;
    {
        std::lock_guard lock(mutex_);
        if (channelId_ != 0 && chunk.channelId != channelId_)
            return OpcUa_BadTcpSecureChannelUnknown;
        if (header.type == tcp::MessageType::Message && chunk.tokenId != tokenId_ &&
            (previousTokenId_ == 0 || chunk.tokenId != previousTokenId_)) {
            return OpcUa_BadSecureChannelTokenUnknown;
        }
    }
    if (header.type == tcp::MessageType::Open) {
        if (chunk.asymmetric.policyUri != security_->PolicyUri())
            return OpcUa_BadSecurityPolicyRejected;
        status = uasc::ChunkReceiver::CheckAsymmetric(*security_, chunk);
        if (OpcUa_IsBad(status))
            return status;
    }
    uasc::ReceivedMessage message;
    bool complete = false;
    status = receiver_.Receive(*security_, chunk, message, complete);
    if (OpcUa_IsBad(status) || !complete)
        return status;

    std::lock_guard lock(mutex_);
    // The server is alive, even when nobody waits for this answer any more.
    consecutiveTimeouts_ = 0;
    ++received_;
    const auto it = pending_.find(message.requestId);
    // An answer nobody waits for any more (its call timed out) is dropped.
    if (it == pending_.end())
        return OpcUa_Good;
    // A refusal, as a ServiceFault or as a response whose header carries a
    // Bad result (some servers answer so), leaves the older requests queued.
    uint32_t encodingId = 0;
    OpcUa_StatusCode result = OpcUa_Good;
    if (it->second->queued && !message.aborted &&
        OpcUa_IsGood(PeekEncodingId(message.body.data(), message.body.size(), &encodingId)) &&
        encodingId != kServiceFaultEncodingId &&
        OpcUa_IsGood(PeekServiceResult(message.body.data(), message.body.size(), &result)) && OpcUa_IsNotBad(result))
        EndPassedOver(*it->second);
    it->second->answer = std::move(message);
    it->second->done = true;
    it->second->ready.notify_one();
    pending_.erase(it);
    return OpcUa_Good;
}

void ClientConnection::EndPassedOver(const Pending& answered) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& earlier = *it->second;
        // A call ended (done) has left the table already; one not sent yet
        // (order 0) cannot have been passed over.
        if (!earlier.queued || earlier.sentOrder == 0 || earlier.sentOrder >= answered.sentOrder) {
            ++it;
            continue;
        }
        earlier.done = true;
        earlier.status = OpcUa_BadRequestCancelledByClient;
        earlier.ready.notify_one();
        it = pending_.erase(it);
    }
}

OpcUa_StatusCode ClientConnection::Consume() {
    OpcUa_StatusCode status = OpcUa_Good;
    tcp::MessageHeader header;
    Bytes message;
    while (reader_.Next(header, message, status)) {
        status = OnChunk(header, std::move(message));
        if (OpcUa_IsBad(status))
            return status;
    }
    return status;
}

bool ClientConnection::Receive(const uint8_t* data, size_t length) {
    reader_.Append(data, length);
    const OpcUa_StatusCode status = Consume();
    partial_ = reader_.HasPartial();
    if (OpcUa_IsBad(status)) {
        Fail(status, false);
        return false;
    }
    return true;
}

void ClientConnection::ReadLoop() {
    std::vector<uint8_t> buffer(65536);
    OpcUa_StatusCode status = OpcUa_Good;
    for (;;) {
        status = Consume();
        if (OpcUa_IsBad(status))
            break;
        partial_ = reader_.HasPartial();
        size_t received = 0;
        status = stream_->Receive(buffer.data(), buffer.size(), received);
        if (OpcUa_IsBad(status))
            break;
        reader_.Append(buffer.data(), received);
    }
    Fail(status, false);
}

void ClientConnection::HousekeepingLoop() {
    std::unique_lock lock(mutex_);
    // The caller may have closed again before this thread got to run; a late
    // Connected would contradict that close.
    if (!userClosing_ && settings_.callback != nullptr) {
        lock.unlock();
        settings_.callback(settings_.handle, settings_.callbackData, OpcUa_Channel_Event_Connected, OpcUa_Good);
        lock.lock();
    }
    while (!closed_) {
        // Renew when three quarters of the token's lifetime are gone, but never
        // sooner than the shortest lifetime after the last renewal began (the
        // token came after it began).
        const uint64_t renewAfter =
            std::max<uint64_t>(static_cast<uint64_t>(revisedLifetime_) * 3 / 4, kMinTokenLifetimeMs);
        const auto renewAt = tokenCreated_ + std::chrono::milliseconds(renewAfter);
        if (changed_.wait_until(lock, renewAt, [&] { return closed_; }))
            break;
        lock.unlock();
        const OpcUa_StatusCode status = OpenSecureChannel(true);
        if (OpcUa_IsBad(status)) {
            OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "Renewing the secure channel to %s failed: 0x%08X",
                        settings_.url.c_str(), status);
            Fail(status, false);
        }
        lock.lock();
    }
    const bool report = !closedByUser_;
    const OpcUa_StatusCode status = closeStatus_;
    lock.unlock();
    if (report && settings_.callback != nullptr) {
        settings_.callback(settings_.handle, settings_.callbackData, OpcUa_Channel_Event_Disconnected, status);
    }
}

void ClientConnection::Fail(OpcUa_StatusCode status, bool byUser) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        userClosing_ = userClosing_ || byUser;
        closedByUser_ = userClosing_;
        closeStatus_ = OpcUa_IsBad(status) ? status : OpcUa_BadConnectionClosed;
        const OpcUa_StatusCode callers = serverError_ ? closeStatus_ : OpcUa_BadServerNotConnected;
        for (auto& [id, pending] : pending_) {
            pending->done = true;
            pending->status = callers;
            pending->ready.notify_one();
        }
        pending_.clear();
    }
    changed_.notify_all();
    stream_->Shutdown();
}

void ClientConnection::Disconnect() {
    bool open = false;
    {
        // Marked before CloseSecureChannel goes out: the server answers it by
        // dropping the socket, which the reader may see before Fail below runs.
        std::lock_guard lock(mutex_);
        userClosing_ = true;
        open = !closed_;
    }
    if (open) {
        OpcUa_CloseSecureChannelRequest request;
        OpcUa_CloseSecureChannelRequest_Initialize(&request);
        request.RequestHeader.Timestamp = UtcNow();
        Bytes body;
        if (OpcUa_IsNotBad(EncodeMessage(&request, &OpcUa_CloseSecureChannelRequest_EncodeableType.Type, body))) {
            uint32_t requestId = 0;
            if (AddPending(requestId) != nullptr) {
                // No answer comes to a CloseSecureChannel. A send under way
                // means a server that may have stopped reading: the socket
                // goes at once.
                RemovePending(requestId);
                Send(tcp::MessageType::Close, requestId, body, Deadline(kCloseSendBoundMs), false);
            }
        }
        OpcUa_CloseSecureChannelRequest_Clear(&request);
    }
    Fail(OpcUa_BadConnectionClosed, true);
    JoinThreads();
}

void ClientConnection::JoinThreads() {
    std::thread threads[2];
    {
        // Whoever comes first joins; a second caller has nothing left to wait for.
        std::lock_guard lock(threadsMutex_);
        threads[0] = std::move(readThread_);
        threads[1] = std::move(housekeepingThread_);
    }
    for (std::thread& t : threads) {
        if (!t.joinable())
            continue;
        // Called from one of our own threads (a callback that disconnects):
        // that thread ends by itself once it returns.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

}  // namespace pexol::uastack
