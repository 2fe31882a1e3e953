#pragma once
// The server side of one UA TCP connection: Hello/Acknowledge, the secure
// channel opened on it, and the requests that arrive, each handed to the
// service registered for its type with a request context through which the
// answer goes back from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uastack/internal/MessageSecurity.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/ByteStream.h"
#include "platform/uastack/internal/UaTcp.h"
#include "platform/uastack/opcua_endpoint.h"

namespace pexol::uastack {

class ServerConnection;

// A plain mutex whose lock can give up at a deadline. Made of a mutex and a
// condition variable rather than std::timed_mutex, whose timed lock goes
// through pthread_mutex_clocklock: a thread checker that does not follow
// that call misses the lock and reports races it orders.
class DeadlineMutex {
public:
    using Clock = std::chrono::steady_clock;

    void lock() {
        std::unique_lock state(state_);
        released_.wait(state, [&] { return !held_; });
        held_ = true;
    }
    // False when the deadline passed while another held the lock.
    bool try_lock_until(Clock::time_point deadline) {
        std::unique_lock state(state_);
        if (!released_.wait_until(state, deadline, [&] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard state(state_);
            held_ = false;
        }
        // Every waiter: one whose deadline passes as it is woken must not
        // swallow the wake-up another one needs.
        released_.notify_all();
    }

private:
    std::mutex state_;
    std::condition_variable released_;
    bool held_ = false;
};

struct EndpointPolicy {
    std::string uri;
    uint16_t modes = 0;  // OPCUA_ENDPOINT_MESSAGESECURITYMODE_* bits
};

// A request waiting for its answer. The service holds its address as the
// request context; the endpoint owns it until the answer is sent.
struct RequestContext {
    std::weak_ptr<ServerConnection> connection;
    uint32_t secureChannelId = 0;
    uint32_t requestId = 0;
    uint32_t requestHandle = 0;
    std::string policyUri;
    uint16_t modeBit = 0;
    Bytes clientCertificate;
    // The views GetMessageSecureChannelSecurityPolicy hands out.
    OpcUa_String policyString{};
    OpcUa_ByteString certificateString{};
};

// What an open endpoint shares with its connections.
class EndpointCore {
public:
    // Also sets the allocator up to give large freed blocks back at once.
    explicit EndpointCore(const tcp::TransportSettings& settings);

    OpcUa_Endpoint handle = nullptr;
    std::vector<OpcUa_ServiceType*> services;
    OpcUa_Endpoint_PfnEndpointCallback callback = nullptr;
    OpcUa_Void* callbackData = nullptr;
    std::vector<EndpointPolicy> policies;
    Bytes serverCertificate;
    const OpcUa_Key* serverPrivateKey = nullptr;
    OpcUa_Void* pkiConfig = nullptr;
    const tcp::TransportSettings transport;
    // The bytes of unfinished messages all connections hold together.
    uasc::MemoryBudget budget;

    uint32_t NewChannelId() { return nextChannelId_.fetch_add(1); }

    // Starts a connection's thread and keeps the connection until the thread
    // ends. BadMaxConnectionsReached when the endpoint holds as many as it
    // may, BadTcpNotEnoughResources when no thread can be had, BadServerHalted
    // once closing.
    OpcUa_StatusCode Admit(const std::shared_ptr<ServerConnection>& connection);
    // The last thing a connection's thread does: the connection is freed.
    void Ended(ServerConnection* connection);
    // Waits up to the time given unless the endpoint closes meanwhile;
    // false once it closes.
    bool PauseUnlessClosing(std::chrono::milliseconds pause);
    // No connection is admitted from now on; waiters in PauseUnlessClosing
    // return.
    void BeginClose();
    // Closes every connection and waits until their threads ended (all but
    // the caller's own, when called on one).
    void CloseConnections();

    // Request contexts: made for each request, looked up by the address the
    // service got, taken out when answered.
    OpcUa_Handle AddContext(std::unique_ptr<RequestContext> context);
    RequestContext* FindContext(OpcUa_Handle handle);
    std::unique_ptr<RequestContext> TakeContext(OpcUa_Handle handle);

private:
    std::atomic<uint32_t> nextChannelId_{1};
    std::mutex connectionsMutex_;
    std::condition_variable connectionsChanged_;
    std::map<ServerConnection*, std::shared_ptr<ServerConnection>> connections_;
    size_t threads_ = 0;  // connection threads not yet ended
    bool closing_ = false;
    std::mutex contextsMutex_;
    std::map<OpcUa_Handle, std::unique_ptr<RequestContext>> contexts_;
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    ServerConnection(std::shared_ptr<EndpointCore> core, std::unique_ptr<ByteStream> stream);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Starts the connection's thread; BadTcpNotEnoughResources when none can
    // be had. The thread ends with EndpointCore::Ended.
    OpcUa_StatusCode Start();
    // Closes the connection; its thread ends soon after.
    void Stop();
    // What the connection's thread does with the client's bytes, for a
    // connection driven without it: false once the connection ends, with
    // the status End takes (Good after a CloseSecureChannel).
    bool Receive(const uint8_t* data, size_t length, OpcUa_StatusCode& status);
    // How the connection's thread ends it once reading stopped with status:
    // the client hears why when it misbehaved, the endpoint that the channel
    // closed.
    void End(OpcUa_StatusCode status);
    // Tells a client that is not taken why, and closes its connection.
    void Refuse(OpcUa_StatusCode status);

    // Sends a response body for a request; BadResponseTooLarge when the
    // client would not take it (nothing is sent then).
    OpcUa_StatusCode SendResponse(uint32_t requestId, const Bytes& body);
    // A ServiceFault for a request.
    OpcUa_StatusCode SendFault(uint32_t requestId, uint32_t requestHandle, OpcUa_StatusCode status,
                               const std::string& reason);

private:
    OpcUa_StatusCode OnMessage(const tcp::MessageHeader& header, Bytes&& raw);
    OpcUa_StatusCode OnHello(const Bytes& raw);
    OpcUa_StatusCode OnSecureChunk(const tcp::MessageHeader& header, Bytes&& raw);
    OpcUa_StatusCode OnOpenSecureChannel(const uasc::ReceivedMessage& message);
    OpcUa_StatusCode OnRequest(uasc::ReceivedMessage& message);
    OpcUa_StatusCode Send(tcp::MessageType type, uint32_t requestId, const Bytes& body);
    // Sends bytes already framed, within the endpoint's send time; a client
    // that does not take them closes the connection with BadTimeout. Under
    // sendMutex_.
    OpcUa_StatusCode SendFramed(const std::function<OpcUa_StatusCode()>& send);
    void Run();
    OpcUa_StatusCode ReadLoop();
    // Handles the whole messages the reader holds; false once the connection
    // ends. heard: whether any came.
    bool Consume(OpcUa_StatusCode& status, bool& heard);
    void SendError(OpcUa_StatusCode status);
    void Event(OpcUa_Int32 event, OpcUa_StatusCode status);

    enum class State { AwaitHello, AwaitOpen, Open, Closed };

    std::shared_ptr<EndpointCore> core_;
    std::unique_ptr<ByteStream> stream_;
    std::atomic<bool> stopping_{false};

    // Reader thread only.
    State state_ = State::AwaitHello;
    tcp::MessageReader reader_{tcp::kMinBufferSize};
    uasc::ChunkReceiver receiver_{tcp::Limits{}};
    bool opened_ = false;
    uint16_t modeBit_ = 0;
    Bytes clientCertificate_;

    std::mutex mutex_;  // what senders read
    tcp::Limits limits_;
    std::unique_ptr<MessageSecurity> security_;
    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    // The token before the last renewal: accepted until the client uses the
    // new one, and answers go out under it until then.
    uint32_t previousTokenId_ = 0;
    // That token once the client has moved on: no longer accepted, its keys
    // kept until the next renewal for answers already on their way out.
    uint32_t retiredTokenId_ = 0;
    uint32_t lifetime_ = 0;
    std::chrono::steady_clock::time_point tokenCreated_;

    DeadlineMutex sendMutex_;
    uint32_t nextSequenceNumber_ = 1;
    // Set once a client stopped taking what we send: the connection closes
    // with it, and nothing more is sent on a stream cut mid-message.
    std::atomic<bool> sendTimedOut_{false};
};

}  // namespace pexol::uastack
