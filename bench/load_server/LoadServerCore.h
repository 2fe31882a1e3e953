// What the benchmarks' servers on our own stack endpoint share: sessions
// (policy None, anonymous), subscriptions with their publishing cycles,
// monitored items and Publish, the namespace array and server state by
// Read. A server built on it says which nodes its items may watch, what an
// item samples when its subscription's cycle comes, and what it answers
// beyond these services.
//
// A subscription whose cycle passed samples only once a Publish request
// waits and its messages before are answered, so that what waits is at
// most one sampling: a client slower than the changes meets its items'
// queues, never a pile of messages. Messages go out outside the server's
// lock, each session's in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/TraceCfg.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/StatusCode.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/ReadValueId.h"
#include "uasdk/encoding/generated/RequestHeader.h"
#include "uasdk/stack/Endpoint.h"

namespace pexol::bench {

// The binary body of a notification, written in place as the stack would
// encode it: encoding each value as an object costs about a microsecond,
// as much as a client's whole road.
class BodyWriter {
public:
    static_assert(std::endian::native == std::endian::little, "the body is written in the host's byte order");

    explicit BodyWriter(size_t reserve = 64) : bytes_(std::make_shared<Opc::Ua::CByteString>(reserve)) {}

    template <class T>
    void Put(T value) {
        PutBytes(&value, sizeof value);
    }
    template <class T>
    void PutAt(size_t at, T value) {
        std::memcpy(bytes_->data() + at, &value, sizeof value);
    }
    void PutBytes(const void* data, size_t size) {
        // The buffer grows by doubling and is cut to what was written at
        // the end: resizing it per field cost as much as the writing.
        if (size_ + size > bytes_->size())
            bytes_->resize(std::max(2 * bytes_->size(), size_ + size));
        if (size > 0)
            std::memcpy(bytes_->data() + size_, data, size);
        size_ += size;
    }
    // An OPC UA String or ByteString: its length, then its bytes.
    void PutText(const std::string& text) {
        Put(static_cast<int32_t>(text.size()));
        PutBytes(text.data(), text.size());
    }
    size_t size() const { return size_; }

    // The body as the extension object of the type whose record is given.
    Opc::Ua::CExtensionObject Finish(const Opc::Ua::EncodeableTypeDescriptor& type);

private:
    std::shared_ptr<Opc::Ua::CByteString> bytes_;
    size_t size_ = 0;
};

// The number N of a node ns=1;s=<prefix>N below `limit`, or -1.
int64_t NodeNumber(const Opc::Ua::CNodeId& node, const std::wstring& prefix, int64_t limit);

class LoadServerCore : public Opc::Ua::IEndpointCallback {
public:
    struct Item {
        uint32_t id = 0;
        uint32_t clientHandle = 0;
        uint32_t samplingTicks = 1;
        uint32_t queueSize = 1;
        bool discardOldest = true;
        bool reporting = true;
        int64_t reported = -1;        // what the item sent last, in the server's counting; -1: nothing yet
        uint32_t kind = 0;            // what the item watches, in the server's terms
        std::vector<uint8_t> fields;  // an event item's select clauses, in the server's terms
    };

    struct Message {
        std::unique_ptr<Opc::Ua::CPublishResponse> response;
        uint32_t notifications = 0;
    };

    struct Subscription {
        uint32_t id = 0;
        uint32_t publishTicks = 1;
        uint32_t keepAliveCount = 10;
        uint32_t maxPerPublish = 0;
        bool enabled = true;
        int64_t nextTick = 0;
        bool due = false;  // a publishing cycle passed that no message has answered yet
        uint32_t idleCycles = 0;
        uint32_t nextSequence = 1;
        std::vector<Item> items;
        std::unordered_map<uint32_t, size_t> itemIndex;  // by monitored item id
        std::deque<Message> ready;                       // sampled, waiting for a Publish request
        std::deque<uint32_t> unacknowledged;
    };

    LoadServerCore(uint32_t periodMs, std::wstring applicationUri);

    void SetEndpoint(const std::shared_ptr<Opc::Ua::IEndpoint>& endpoint, const std::wstring& url,
                     const Opc::Ua::CByteString& certificate);
    // Notifications sent to all clients so far.
    uint64_t sent() const { return sent_.load(); }
    // Notifications of messages whose send failed, and Republish requests
    // (a client that saw a gap) so far.
    uint64_t unsent() const { return unsent_.load(); }
    uint64_t republished() const { return republished_.load(); }

    // Values or events the items' queues could not hold so far.
    uint64_t discarded() const { return discarded_.load(); }

    // Every period until `stop`: `change` runs under the server's lock,
    // then every subscription whose cycle came sends what its items
    // sampled, as soon as a Publish request waits.
    void Run(const std::atomic<bool>& stop, const std::function<void()>& change);

    void OnServiceRequest(int32_t serviceNumber, std::shared_ptr<Opc::Ua::IEncodeable>& request, uint32_t channel,
                          OpcUa_Handle context, const std::weak_ptr<Opc::Ua::IEndpoint>& endpoint) override;
    uint32_t OnEndpointEvent(const std::shared_ptr<Opc::Ua::IEndpoint>&, int32_t event, uint32_t, uint32_t channel,
                             const Opc::Ua::CByteString&, const std::wstring&, uint16_t) override;

protected:
    // Under the lock: takes the item to create when the server has its node
    // and attribute (filling in `item`'s kind, fields and queue), else sets
    // the result's status. The revised interval and queue are the item's.
    virtual void AcceptItem(const Opc::Ua::CMonitoredItemCreateRequest& create, Item& item,
                            Opc::Ua::CMonitoredItemCreateResult& result) = 0;
    // Under the lock: a subscription's cycle came and a Publish request
    // waits; its items' notifications go into messages (AddMessage).
    virtual void Sample(Subscription& subscription) = 0;
    // Under the lock: a node's attribute beyond the server's own.
    virtual void ReadNode(const Opc::Ua::CReadValueId& node, Opc::Ua::CDataValue& value);
    // A service beyond the session's and subscriptions' (without the lock);
    // throws BadServiceUnsupported by default.
    virtual std::unique_ptr<Opc::Ua::IEncodeable> HandleOther(utils::UaServiceId service,
                                                              const Opc::Ua::IEncodeable& request);

    // Under the lock: notifications written one by one into messages of at
    // most `limit` each (0: no limit), a message's array of them counted at
    // its start and closed by an empty array of diagnostic infos where its
    // type has one.
    class Messages {
    public:
        Messages(LoadServerCore& server, Subscription& subscription, const Opc::Ua::EncodeableTypeDescriptor& type,
                 uint32_t limit, bool diagnostics, size_t reserve);
        // Where the next notification is written; Added() once it is.
        BodyWriter& body() { return body_; }
        void Added();
        // The last message, and the keep-alive after the cycles without any.
        void Finish();

    private:
        void Flush(bool more);

        LoadServerCore& server_;
        Subscription& subscription_;
        const Opc::Ua::EncodeableTypeDescriptor& type_;
        const uint32_t limit_;
        const bool diagnostics_;
        const size_t reserve_;
        BodyWriter body_;
        uint32_t count_ = 0;
    };
    // Under the lock: the subscriptions of every session.
    template <class F>
    void ForEachSubscription(F&& f) {
        for (auto& [token, session] : sessions_)
            for (auto& [id, subscription] : session.subscriptions)
                f(subscription);
    }
    // Under the lock: the session's subscription, or nullptr.
    Subscription* FindSubscription(const Opc::Ua::CRequestHeader& header, uint32_t id);

    const uint32_t periodMs_;
    std::mutex mutex_;
    int64_t tick_ = 0;
    std::atomic<uint64_t> discarded_{0};

private:
    struct Outgoing {
        uint32_t channel = 0;
        OpcUa_Handle context = nullptr;
        Message message;
    };
    // Publish answers of one session waiting to be sent; whichever thread
    // finds it idle sends them, in order, without the server's lock.
    struct Outbox {
        std::deque<Outgoing> queue;
        bool sending = false;
    };
    struct PendingPublish {
        uint32_t channel = 0;
        OpcUa_Handle context = nullptr;
        uint32_t requestHandle = 0;
        Opc::Ua::BuiltInArray<Opc::Ua::CStatusCode> results;
    };
    struct Session {
        uint32_t channel = 0;
        std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
        std::deque<PendingPublish> publishes;
        std::map<uint32_t, Subscription> subscriptions;
    };

    static void Fault(const std::shared_ptr<Opc::Ua::IEndpoint>& endpoint, uint32_t channel, OpcUa_Handle context,
                      uint32_t status);
    Session& SessionOf(const Opc::Ua::CRequestHeader& header);
    Subscription& SubscriptionOf(Session& session, uint32_t id);
    uint32_t Ticks(double ms) const;
    std::vector<Opc::Ua::CEndpointDescription> Endpoints() const;
    std::unique_ptr<Opc::Ua::IEncodeable> Handle(utils::UaServiceId service, const Opc::Ua::IEncodeable& received,
                                                 uint32_t channel, OpcUa_Handle& context);
    std::unique_ptr<Opc::Ua::IEncodeable> Read(const Opc::Ua::IEncodeable& received);
    void Revise(Subscription& subscription, double interval, uint32_t keepAlive, uint32_t maxPerPublish);
    std::unique_ptr<Opc::Ua::IEncodeable> CreateSubscription(const Opc::Ua::IEncodeable& received);
    std::unique_ptr<Opc::Ua::IEncodeable> ModifySubscription(const Opc::Ua::IEncodeable& received);
    std::unique_ptr<Opc::Ua::IEncodeable> CreateMonitoredItems(const Opc::Ua::IEncodeable& received);
    std::unique_ptr<Opc::Ua::IEncodeable> DeleteMonitoredItems(const Opc::Ua::IEncodeable& received);
    void Publish(const Opc::Ua::IEncodeable& received, uint32_t channel, OpcUa_Handle& context);
    void Tick(const std::function<void()>& change);
    void AddMessage(Subscription& subscription, Opc::Ua::CExtensionObject data, uint32_t notifications, bool more);
    void KeepAliveIfIdle(Subscription& subscription);
    void Deliver(const std::shared_ptr<Outbox>& outbox);
    void Answer(Session& session);

    const std::wstring applicationUri_;
    std::weak_ptr<Opc::Ua::IEndpoint> endpoint_;
    std::wstring url_;
    Opc::Ua::CByteString certificate_;
    std::map<Opc::Ua::CNodeId, Session> sessions_;
    uint32_t sessionCount_ = 0;
    uint32_t subscriptionCount_ = 0;
    uint32_t itemCount_ = 0;
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> unsent_{0};
    std::atomic<uint64_t> republished_{0};
};

// Serves `server` on a fresh endpoint (policy None) at a free loopback
// port, its certificate made in a temporary folder: prints "url <endpoint
// url>" once it listens and runs `serve` until it returns. The exit status
// of the program named `program`.
int ServeOnLoopback(const char* program, const std::wstring& applicationName,
                    const std::shared_ptr<LoadServerCore>& server, const std::function<void()>& serve);

}  // namespace pexol::bench
