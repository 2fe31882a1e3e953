#pragma once
// One connection of a client channel: the socket, the secure channel opened
// on it, the calls waiting for their answers, a reader thread that hands
// each answer to its caller and a housekeeping thread that reports the
// connection's events and renews the security token.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/uastack/internal/MessageSecurity.h"
#include "platform/uastack/internal/SecureChunks.h"
#include "platform/uastack/internal/TcpSocket.h"
#include "platform/uastack/internal/UaTcp.h"
#include "platform/uastack/opcua_channel.h"

namespace pexol::uastack {

struct ClientSettings {
    std::string url;
    OpcUa_Channel handle = nullptr;
    OpcUa_Channel_PfnConnectionStateChanged callback = nullptr;
    OpcUa_Void* callbackData = nullptr;
    SecurityConfig security;
    uint32_t requestedLifetime = 3600000;
    uint32_t networkTimeout = 300000;
    tcp::TransportSettings transport;
};

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    using Clock = std::chrono::steady_clock;

    explicit ClientConnection(ClientSettings settings);
    // A connection over a stream already open, driven without threads (for
    // tests): nothing reads by itself, the server's bytes come through
    // Receive, and a call waiting for its answer reads the stream on the
    // caller's thread; no events are reported and the token is not renewed.
    ClientConnection(ClientSettings settings, std::unique_ptr<ByteStream> stream);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Connects and opens the secure channel within the connect bound of the
    // transport settings (or the network timeout, when that is shorter); on
    // success the threads run and the Connected event follows on the
    // housekeeping thread, unless the caller has begun to close by then.
    OpcUa_StatusCode Open();
    // Sends a message body and waits for the answer's body. timeoutMs 0: the
    // network timeout. A call that times out while the bytes of a message
    // have stopped arriving half way closes the connection (Disconnected with
    // BadTimeout): nothing after them could be read any more. So does the
    // last of as many time-outs in a row as the transport settings allow: a
    // server that neither answers nor closes is lost. A call counts toward
    // them only when no message came from the server since it was sent (and
    // any message starts the count again): calls sent together end together,
    // and a server that answered others meanwhile is only slow with these.
    //
    // A queued call is one of a service whose requests the server queues and
    // answers oldest first (Publish). The answers of the connection come in
    // the order the server sent them, so once a queued call has its answer
    // (one that is not a ServiceFault nor a response whose header carries a
    // Bad result: a server refuses a request it cannot queue at once and
    // keeps the older ones), every queued call sent before
    // it and still waiting has lost its own: it ends then, with
    // BadRequestCancelledByClient, rather than at its time-out. A queued call
    // that times out while one sent before it still waits counts toward no
    // close: its answer could only come after that one's.
    OpcUa_StatusCode Invoke(const Bytes& body, uint32_t timeoutMs, uasc::ReceivedMessage& answer, bool queued = false);
    // Closes the secure channel (CloseSecureChannel), the socket and the
    // threads; no event of the connection follows, not even when the server
    // drops the socket before we do. On return no callback is running. A
    // call still sending is never waited for: the socket is shut down under
    // it, and no CloseSecureChannel goes out then.
    void Disconnect();
    bool IsOpen();
    // What the reader thread does with the server's bytes; false once the
    // connection is lost.
    bool Receive(const uint8_t* data, size_t length);

private:
    struct Pending {
        std::condition_variable ready;
        bool done = false;
        // How many messages had come from the server when the call was sent.
        uint64_t receivedBefore = 0;
        bool queued = false;
        // Its place in the order of requests on the wire; 0 until sent.
        uint64_t sentOrder = 0;
        OpcUa_StatusCode status = OpcUa_Good;
        uasc::ReceivedMessage answer;
    };

    OpcUa_StatusCode Handshake();
    OpcUa_StatusCode OpenSecureChannel(bool renew);
    // Sends within the deadline (and the network timeout); a send that does
    // not finish in time closes the connection, whose framing it broke.
    // Without mayWait, BadInvalidState when another send is under way.
    OpcUa_StatusCode Send(tcp::MessageType type, uint32_t requestId, const Bytes& body, Clock::time_point deadline,
                          bool mayWait = true);
    OpcUa_StatusCode Wait(const std::shared_ptr<Pending>& pending, uint32_t requestId, uint32_t timeoutMs,
                          uasc::ReceivedMessage& answer);
    std::shared_ptr<Pending> AddPending(uint32_t& requestId, bool queued = false);
    void RemovePending(uint32_t requestId);
    OpcUa_StatusCode OnChunk(const tcp::MessageHeader& header, Bytes&& raw);
    // With mutex_ held: `answered`, a queued call, has its answer; the queued
    // calls sent before it lost theirs.
    void EndPassedOver(const Pending& answered);
    // Handles the whole messages the reader holds; Bad once the connection
    // must go.
    OpcUa_StatusCode Consume();
    // A driven connection's wait for an answer: reads the stream until the
    // call is done, the deadline passes or the connection is lost.
    void ReadUntilDone(const std::shared_ptr<Pending>& pending, Clock::time_point deadline);
    void ReadLoop();
    void HousekeepingLoop();
    // Marks the connection lost or closed: every waiting call ends at once,
    // with the server's code when an Error message from the server ended the
    // connection, else with BadServerNotConnected; the threads are woken.
    void Fail(OpcUa_StatusCode status, bool byUser);
    void JoinThreads();

    ClientSettings settings_;
    // The stream, and the socket it is unless driven.
    std::unique_ptr<ByteStream> stream_;
    TcpSocket* socket_ = nullptr;
    const bool driven_ = false;
    tcp::Limits limits_;
    tcp::MessageReader reader_{tcp::kMinBufferSize};
    std::unique_ptr<MessageSecurity> security_;
    uasc::ChunkReceiver receiver_{tcp::Limits{}};  // reader thread only

    std::mutex sendMutex_;
    uint32_t nextSequenceNumber_ = 1;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool closedByUser_ = false;
    bool userClosing_ = false;  // Disconnect has begun
    bool serverError_ = false;  // the server ended the connection with an Error message
    Clock::time_point connectDeadline_;
    OpcUa_StatusCode closeStatus_ = OpcUa_Good;
    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    uint32_t previousTokenId_ = 0;
    uint32_t revisedLifetime_ = 0;
    std::chrono::steady_clock::time_point tokenCreated_;
    uint32_t nextRequestId_ = 1;
    uint32_t consecutiveTimeouts_ = 0;
    // Whole messages received from the server so far; requests sent.
    uint64_t received_ = 0;
    uint64_t sent_ = 0;
    std::map<uint32_t, std::shared_ptr<Pending>> pending_;
    // The reader holds the first bytes of a message still incomplete.
    std::atomic<bool> partial_{false};

    std::mutex threadsMutex_;
    std::thread readThread_;
    std::thread housekeepingThread_;
};

}  // namespace pexol::uastack
