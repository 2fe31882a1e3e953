// An OPC UA server for benchmarks, on our own stack endpoint: sessions
// (policy None, anonymous), subscriptions, data-change monitored items and
// Publish on N Double variables ns=1;s=Dynamic.Extra.0 .. N-1 (namespace
// "urn:PexolTestPeer", as the test peer names them), every one of which
// changes every PERIOD ms. It does nothing else, so that what a client
// receives from it is bound by the client.
//
// A variable's value is the number of changes so far: it rises by one per
// change, so a receiver can see a lost order per variable without knowing
// the period.
//
//   pexol-load-server TAGS PERIOD_MS
//
// A cycle's notifications are written straight as the bytes of a
// DataChangeNotification body (client handle, Double value, source and
// server timestamps per item), not made as objects the encoder then walks:
// those cost about a microsecond each, as much as a client's whole road,
// and made this server the bound near 150,000 changes per second. Messages
// go out outside the server's lock, each session's in order.
//
// Like a real server's monitored items with their queues, an item keeps
// its newest `queueSize` values until a Publish request can take them: a
// client that asks for fewer messages than the changes would fill gets the
// newest values, never a gap that no one counted. The values an item's
// queue overwrote that way are counted as discarded.
//
// Prints "url <endpoint url>" once it listens, then every 100 ms the counts
// so far of the data-change notifications sent on a line "sent <n>", of the
// values discarded on a line "discarded <n>" and of the values of
// variables answered by Read on a line "read <n>".
// SIGUSR1 holds the values (no more changes, so nothing more to send),
// SIGUSR2 lets them change again. Ends on SIGTERM or SIGINT.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "UaTestEndpoint.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "framework/TraceCfg.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionResponse.h"
#include "uasdk/encoding/generated/CloseSessionRequest.h"
#include "uasdk/encoding/generated/CloseSessionResponse.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/CreateSubscriptionResponse.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/ModifySubscriptionRequest.h"
#include "uasdk/encoding/generated/ModifySubscriptionResponse.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/RegisterNodesRequest.h"
#include "uasdk/encoding/generated/RegisterNodesResponse.h"
#include "uasdk/encoding/generated/RepublishRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeResponse.h"
#include "uasdk/encoding/generated/SetPublishingModeRequest.h"
#include "uasdk/encoding/generated/SetPublishingModeResponse.h"
#include "uasdk/encoding/generated/UnregisterNodesRequest.h"
#include "uasdk/encoding/generated/UnregisterNodesResponse.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/stack/Endpoint.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaApplication.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace {

using namespace Opc::Ua;
using utils::UaServiceId;
namespace fs = std::filesystem;

constexpr uint32_t kDoubleType = 11;
constexpr size_t kMaxPublishRequests = 100;
constexpr size_t kMaxKeptMessages = 1000;
const wchar_t* const kNone = L"http://opcfoundation.org/UA/SecurityPolicy#None";
const wchar_t* const kNamespace = L"urn:PexolTestPeer";
const std::wstring kTagPrefix = L"Dynamic.Extra.";

std::atomic<bool> g_stop{false};
std::atomic<bool> g_held{false};

// Sessions are few: a fresh draw of the system's randomness each.
CByteString Nonce() {
    std::random_device random;
    CByteString nonce(32);
    for (uint8_t& byte : nonce)
        byte = static_cast<uint8_t>(random());
    return nonce;
}

template <class Response, class Received>
std::unique_ptr<Response> ResponseTo(const Received& request) {
    return pexol::test::UaTestEndpoint::ResponseTo<Response>(request);
}

struct Item {
    uint32_t id = 0;
    uint32_t clientHandle = 0;
    uint32_t samplingTicks = 1;
    uint32_t queueSize = 1;
    bool reporting = true;
    int64_t reported = -1;  // the change last sent; -1: the first value is due
};

struct Message {
    std::unique_ptr<CPublishResponse> response;
    uint32_t notifications = 0;
};

// The binary body of a DataChangeNotification whose items each carry a
// Double and both timestamps, as the stack would encode it.
class NotificationBody {
public:
    explicit NotificationBody(size_t room)
        : bytes_(std::make_shared<CByteString>(kCountBytes + room * kItemBytes + kCountBytes)) {}

    void Add(uint32_t clientHandle, double value, int64_t wireTicks) {
        uint8_t* out = bytes_->data() + kCountBytes + static_cast<size_t>(count_) * kItemBytes;
        Put(out, clientHandle);
        out[4] = kValueAndTimestamps;
        out[5] = kDoubleType;
        Put(out + 6, value);
        Put(out + 14, wireTicks);
        Put(out + 22, wireTicks);
        ++count_;
    }
    uint32_t count() const { return count_; }

    // The notification's extension object; the body is closed with an
    // empty array of diagnostic infos.
    CExtensionObject Finish() {
        const size_t end = kCountBytes + static_cast<size_t>(count_) * kItemBytes;
        bytes_->resize(end + kCountBytes);
        Put(bytes_->data(), static_cast<int32_t>(count_));
        Put(bytes_->data() + end, int32_t{0});
        CExtensionObject data;
        data.SetBinaryBody(std::move(bytes_));
        data.SetTypeId(CNodeId(0, TypeRecord()->BinaryEncodingTypeId));
        return data;
    }

private:
    static_assert(std::endian::native == std::endian::little, "the body is written in the host's byte order");
    static constexpr size_t kCountBytes = 4;
    // Client handle, DataValue mask, Variant type, value, two timestamps.
    static constexpr size_t kItemBytes = 4 + 1 + 1 + 8 + 8 + 8;
    static constexpr uint8_t kValueAndTimestamps = 0x01 | 0x04 | 0x08;
    static constexpr uint8_t kDoubleType = 11;

    template <class T>
    static void Put(uint8_t* out, T value) {
        std::memcpy(out, &value, sizeof value);
    }
    static const EncodeableTypeDescriptor* TypeRecord() {
        static const EncodeableTypeDescriptor* const record = CDataChangeNotification().GetEncodeableType();
        return record;
    }

    std::shared_ptr<CByteString> bytes_;
    uint32_t count_ = 0;
};

// Publish answers of one session waiting to be sent; whichever thread finds
// it idle sends them, in order, without the server's lock.
struct Outgoing {
    uint32_t channel = 0;
    OpcUa_Handle context = nullptr;
    Message message;
};
struct Outbox {
    std::deque<Outgoing> queue;
    bool sending = false;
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

struct PendingPublish {
    uint32_t channel = 0;
    OpcUa_Handle context = nullptr;
    uint32_t requestHandle = 0;
    BuiltInArray<CStatusCode> results;
};

struct Session {
    uint32_t channel = 0;
    std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
    std::deque<PendingPublish> publishes;
    std::map<uint32_t, Subscription> subscriptions;
};

class LoadServer : public IEndpointCallback {
public:
    LoadServer(uint32_t tags, uint32_t periodMs) : tags_(tags), periodMs_(periodMs) {}

    void SetEndpoint(const std::shared_ptr<IEndpoint>& endpoint, const std::wstring& url,
                     const CByteString& certificate) {
        endpoint_ = endpoint;
        url_ = url;
        certificate_ = certificate;
    }
    uint64_t sent() const { return sent_.load(); }
    uint64_t discarded() const { return discarded_.load(); }
    uint64_t read() const { return read_.load(); }

    // Every period the values change; each subscription due then sends what
    // its items sampled, as soon as a Publish request waits.
    void Run() {
        auto next = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<Outbox>> outboxes;
        while (!g_stop.load()) {
            next += std::chrono::milliseconds(periodMs_);
            std::this_thread::sleep_until(next);
            {
                std::lock_guard lock(mutex_);
                ++tick_;
                if (!g_held.load())
                    ++generation_;
                changedAt_ = DateTimeNow();
                for (auto& [token, session] : sessions_) {
                    for (auto& [id, subscription] : session.subscriptions) {
                        if (tick_ >= subscription.nextTick) {
                            subscription.nextTick = tick_ + subscription.publishTicks;
                            subscription.due = true;
                        }
                    }
                    Answer(session);
                    if (!session.outbox->queue.empty())
                        outboxes.push_back(session.outbox);
                }
            }
            for (const std::shared_ptr<Outbox>& outbox : outboxes)
                Deliver(outbox);
            outboxes.clear();
        }
    }

    void OnServiceRequest(int32_t serviceNumber, std::shared_ptr<IEncodeable>& request, uint32_t channel,
                          OpcUa_Handle context, const std::weak_ptr<IEndpoint>& endpoint) override {
        const std::shared_ptr<IEndpoint> open = endpoint.lock();
        if (!open || !request)
            return;
        try {
            std::unique_ptr<IEncodeable> response =
                Handle(static_cast<UaServiceId>(serviceNumber), *request, channel, context);
            if (response)
                open->SendResponse(channel, &context, 0, *response);
        } catch (const CStatusCodeException& e) {
            Fault(open, channel, context, e.GetStatusCode());
        } catch (const std::exception&) {
            Fault(open, channel, context, StatusCodes::BadInternalError);
        }
    }

    uint32_t OnEndpointEvent(const std::shared_ptr<IEndpoint>&, int32_t event, uint32_t, uint32_t channel,
                             const CByteString&, const std::wstring&, uint16_t) override {
        if (event != OpcUa_Endpoint_Event_SecureChannelClosed)
            return 0;
        // A benchmark's client does not come back for its session: without
        // its channel the session would only pile up messages.
        std::lock_guard lock(mutex_);
        for (auto at = sessions_.begin(); at != sessions_.end();)
            at = at->second.channel == channel ? sessions_.erase(at) : std::next(at);
        return 0;
    }

private:
    static void Fault(const std::shared_ptr<IEndpoint>& endpoint, uint32_t channel, OpcUa_Handle context,
                      uint32_t status) {
        try {
            endpoint->CancelSendResponse(channel, status, L"", &context);
        } catch (...) {
        }
    }

    // The tag a node names, or -1.
    int64_t TagOf(const CNodeId& node) const {
        if (node.GetNamespaceIndex() != 1 || node.GetIdentifierType() != CNodeId::IdentifierString)
            return -1;
        const std::wstring& text = node.GetString();
        if (text.compare(0, kTagPrefix.size(), kTagPrefix) != 0 || text.size() == kTagPrefix.size() ||
            text.size() > kTagPrefix.size() + 9)
            return -1;
        int64_t tag = 0;
        for (size_t i = kTagPrefix.size(); i < text.size(); ++i) {
            if (text[i] < L'0' || text[i] > L'9')
                return -1;
            tag = tag * 10 + (text[i] - L'0');
        }
        return tag < tags_ ? tag : -1;
    }

    Session& SessionOf(const CRequestHeader& header) {
        auto found = sessions_.find(header.AuthenticationToken);
        if (found == sessions_.end())
            throw CStatusCodeException(StatusCodes::BadSessionIdInvalid);
        return found->second;
    }
    Subscription& SubscriptionOf(Session& session, uint32_t id) {
        auto found = session.subscriptions.find(id);
        if (found == session.subscriptions.end())
            throw CStatusCodeException(StatusCodes::BadSubscriptionIdInvalid);
        return found->second;
    }
    uint32_t Ticks(double ms) const {
        return std::max<uint32_t>(1, static_cast<uint32_t>((std::max(ms, 0.0) + periodMs_ - 1) / periodMs_));
    }

    std::vector<CEndpointDescription> Endpoints() const {
        CEndpointDescription description;
        description.EndpointUrl = url_;
        description.Server.ApplicationUri = L"urn:pexol:LoadServer";
        description.Server.ApplicationType = 0;
        description.ServerCertificate = certificate_;
        description.SecurityMode = 1;
        description.SecurityPolicyUri = kNone;
        description.TransportProfileUri = TransportProfileUaTcp;
        description.UserIdentityTokens.resize(1);
        description.UserIdentityTokens[0].PolicyId = L"anonymous";
        return {description};
    }

    std::unique_ptr<IEncodeable> Handle(UaServiceId service, const IEncodeable& received, uint32_t channel,
                                        OpcUa_Handle& context) {
        switch (service) {
            case UaServiceId::GetEndpoints: {
                auto response = ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(received));
                for (const CEndpointDescription& endpoint : Endpoints())
                    response->Endpoints.push_back(endpoint);
                return response;
            }
            case UaServiceId::CreateSession: {
                const auto& request = dynamic_cast<const CCreateSessionRequest&>(received);
                auto response = ResponseTo<CCreateSessionResponse>(request);
                std::lock_guard lock(mutex_);
                const uint32_t number = ++sessionCount_;
                response->SessionId = CNodeId(1, number);
                response->AuthenticationToken = CNodeId(1, 1000000 + number);
                response->RevisedSessionTimeout = request.RequestedSessionTimeout;
                response->ServerNonce = Nonce();
                response->ServerCertificate = certificate_;
                response->MaxRequestMessageSize = 0;
                for (const CEndpointDescription& endpoint : Endpoints())
                    response->ServerEndpoints.push_back(endpoint);
                sessions_[response->AuthenticationToken].channel = channel;
                return response;
            }
            case UaServiceId::ActivateSession: {
                const auto& request = dynamic_cast<const CActivateSessionRequest&>(received);
                std::lock_guard lock(mutex_);
                SessionOf(request.RequestHeader).channel = channel;
                auto response = ResponseTo<CActivateSessionResponse>(request);
                response->ServerNonce = Nonce();
                return response;
            }
            case UaServiceId::CloseSession: {
                const auto& request = dynamic_cast<const CCloseSessionRequest&>(received);
                std::lock_guard lock(mutex_);
                sessions_.erase(request.RequestHeader.AuthenticationToken);
                return ResponseTo<CCloseSessionResponse>(request);
            }
            case UaServiceId::Read:
                return Read(dynamic_cast<const CReadRequest&>(received));
            case UaServiceId::RegisterNodes: {
                const auto& request = dynamic_cast<const CRegisterNodesRequest&>(received);
                auto response = ResponseTo<CRegisterNodesResponse>(request);
                for (const CNodeId& node : request.NodesToRegister)
                    response->RegisteredNodeIds.push_back(node);
                return response;
            }
            case UaServiceId::UnregisterNodes:
                return ResponseTo<CUnregisterNodesResponse>(dynamic_cast<const CUnregisterNodesRequest&>(received));
            case UaServiceId::CreateSubscription:
                return CreateSubscription(dynamic_cast<const CCreateSubscriptionRequest&>(received));
            case UaServiceId::ModifySubscription:
                return ModifySubscription(dynamic_cast<const CModifySubscriptionRequest&>(received));
            case UaServiceId::SetPublishingMode: {
                const auto& request = dynamic_cast<const CSetPublishingModeRequest&>(received);
                auto response = ResponseTo<CSetPublishingModeResponse>(request);
                std::lock_guard lock(mutex_);
                Session& session = SessionOf(request.RequestHeader);
                for (uint32_t id : request.SubscriptionIds) {
                    auto found = session.subscriptions.find(id);
                    if (found != session.subscriptions.end())
                        found->second.enabled = request.PublishingEnabled;
                    response->Results.push_back(
                        found != session.subscriptions.end() ? 0u : StatusCodes::BadSubscriptionIdInvalid);
                }
                return response;
            }
            case UaServiceId::DeleteSubscriptions: {
                const auto& request = dynamic_cast<const CDeleteSubscriptionsRequest&>(received);
                auto response = ResponseTo<CDeleteSubscriptionsResponse>(request);
                std::lock_guard lock(mutex_);
                Session& session = SessionOf(request.RequestHeader);
                for (uint32_t id : request.SubscriptionIds)
                    response->Results.push_back(
                        session.subscriptions.erase(id) ? 0u : StatusCodes::BadSubscriptionIdInvalid);
                return response;
            }
            case UaServiceId::CreateMonitoredItems:
                return CreateMonitoredItems(dynamic_cast<const CCreateMonitoredItemsRequest&>(received));
            case UaServiceId::DeleteMonitoredItems:
                return DeleteMonitoredItems(dynamic_cast<const CDeleteMonitoredItemsRequest&>(received));
            case UaServiceId::SetMonitoringMode: {
                const auto& request = dynamic_cast<const CSetMonitoringModeRequest&>(received);
                auto response = ResponseTo<CSetMonitoringModeResponse>(request);
                std::lock_guard lock(mutex_);
                Subscription& subscription = SubscriptionOf(SessionOf(request.RequestHeader), request.SubscriptionId);
                for (uint32_t id : request.MonitoredItemIds) {
                    auto found = subscription.itemIndex.find(id);
                    if (found != subscription.itemIndex.end())
                        subscription.items[found->second].reporting = request.MonitoringMode == 2;
                    response->Results.push_back(
                        found != subscription.itemIndex.end() ? 0u : StatusCodes::BadMonitoredItemIdInvalid);
                }
                return response;
            }
            case UaServiceId::Publish:
                Publish(dynamic_cast<const CPublishRequest&>(received), channel, context);
                return nullptr;
            case UaServiceId::Republish:
                throw CStatusCodeException(StatusCodes::BadMessageNotAvailable);
            default:
                throw CStatusCodeException(StatusCodes::BadServiceUnsupported);
        }
    }

    std::unique_ptr<IEncodeable> Read(const CReadRequest& request) {
        if (request.NodesToRead.size() == 0)
            throw CStatusCodeException(StatusCodes::BadNothingToDo);
        auto response = ResponseTo<CReadResponse>(request);
        std::lock_guard lock(mutex_);
        for (const CReadValueId& node : request.NodesToRead) {
            CDataValue value;
            const int64_t tag = TagOf(node.NodeId);
            if (node.NodeId == CNodeId(0, 2255) && node.AttributeId == AttributeIds::Value) {
                BuiltInArray<std::wstring> namespaces;
                namespaces.push_back(L"http://opcfoundation.org/UA/");
                namespaces.push_back(kNamespace);
                value.Value.SetContainer(namespaces);
            } else if (node.NodeId == CNodeId(0, 2259) && node.AttributeId == AttributeIds::Value) {
                value.Value.SetInt32(0);  // ServerState Running
            } else if (node.NodeId == CNodeId(0, 2258) && node.AttributeId == AttributeIds::Value) {
                value.Value.SetDateTime(DateTimeNow());
            } else if (tag < 0) {
                value.StatusCode = StatusCodes::BadNodeIdUnknown;
            } else if (node.AttributeId == AttributeIds::Value) {
                ++read_;
                value.Value.SetDouble(static_cast<double>(generation_));
                value.SourceTimestamp = changedAt_;
                value.ServerTimestamp = DateTimeNow();
            } else if (node.AttributeId == AttributeIds::DataType) {
                value.Value.SetNodeId(CNodeId(0, kDoubleType));
            } else if (node.AttributeId == AttributeIds::ValueRank) {
                value.Value.SetInt32(-1);
            } else if (node.AttributeId == AttributeIds::AccessLevel) {
                value.Value.SetByte(1);
            } else {
                value.StatusCode = StatusCodes::BadAttributeIdInvalid;
            }
            response->Results.push_back(value);
        }
        return response;
    }

    // A message never holds more notifications than an array may: without
    // a client's limit, or with a larger one, the stack could not encode it
    // (nor a client with the same limit decode it).
    void Revise(Subscription& subscription, double interval, uint32_t keepAlive, uint32_t maxPerPublish) {
        subscription.publishTicks = Ticks(interval);
        subscription.keepAliveCount = std::max<uint32_t>(1, keepAlive);
        OpcUa_MessageContext context;
        OpcUa_MessageContext_Initialize(&context);
        const uint32_t arrays = context.MaxArrayLength;  // 0: none
        OpcUa_MessageContext_Clear(&context);
        subscription.maxPerPublish =
            maxPerPublish == 0 || arrays == 0 ? std::max(maxPerPublish, arrays) : std::min(maxPerPublish, arrays);
    }

    std::unique_ptr<IEncodeable> CreateSubscription(const CCreateSubscriptionRequest& request) {
        auto response = ResponseTo<CCreateSubscriptionResponse>(request);
        std::lock_guard lock(mutex_);
        Session& session = SessionOf(request.RequestHeader);
        const uint32_t id = ++subscriptionCount_;
        Subscription& subscription = session.subscriptions[id];
        subscription.id = id;
        subscription.enabled = request.PublishingEnabled;
        Revise(subscription, request.RequestedPublishingInterval, request.RequestedMaxKeepAliveCount,
               request.MaxNotificationsPerPublish);
        subscription.nextTick = tick_ + subscription.publishTicks;
        response->SubscriptionId = id;
        response->RevisedPublishingInterval = subscription.publishTicks * periodMs_;
        response->RevisedMaxKeepAliveCount = subscription.keepAliveCount;
        response->RevisedLifetimeCount = std::max(request.RequestedLifetimeCount, 3 * subscription.keepAliveCount);
        return response;
    }

    std::unique_ptr<IEncodeable> ModifySubscription(const CModifySubscriptionRequest& request) {
        auto response = ResponseTo<CModifySubscriptionResponse>(request);
        std::lock_guard lock(mutex_);
        Subscription& subscription = SubscriptionOf(SessionOf(request.RequestHeader), request.SubscriptionId);
        Revise(subscription, request.RequestedPublishingInterval, request.RequestedMaxKeepAliveCount,
               request.MaxNotificationsPerPublish);
        response->RevisedPublishingInterval = subscription.publishTicks * periodMs_;
        response->RevisedMaxKeepAliveCount = subscription.keepAliveCount;
        response->RevisedLifetimeCount = std::max(request.RequestedLifetimeCount, 3 * subscription.keepAliveCount);
        return response;
    }

    std::unique_ptr<IEncodeable> CreateMonitoredItems(const CCreateMonitoredItemsRequest& request) {
        if (request.ItemsToCreate.size() == 0)
            throw CStatusCodeException(StatusCodes::BadNothingToDo);
        auto response = ResponseTo<CCreateMonitoredItemsResponse>(request);
        std::lock_guard lock(mutex_);
        Subscription& subscription = SubscriptionOf(SessionOf(request.RequestHeader), request.SubscriptionId);
        for (const CMonitoredItemCreateRequest& create : request.ItemsToCreate) {
            CMonitoredItemCreateResult result;
            const int64_t tag = TagOf(create.ItemToMonitor.NodeId);
            if (tag < 0) {
                result.StatusCode = StatusCodes::BadNodeIdUnknown;
            } else if (create.ItemToMonitor.AttributeId != AttributeIds::Value) {
                result.StatusCode = StatusCodes::BadAttributeIdInvalid;
            } else {
                Item item;
                item.id = ++itemCount_;
                item.clientHandle = create.RequestedParameters.ClientHandle;
                // A negative interval asks for the subscription's own.
                const double sampling = create.RequestedParameters.SamplingInterval;
                item.samplingTicks = sampling < 0 ? subscription.publishTicks : Ticks(sampling);
                item.queueSize = std::max<uint32_t>(1, create.RequestedParameters.QueueSize);
                item.reporting = create.MonitoringMode == 2;
                subscription.itemIndex[item.id] = subscription.items.size();
                subscription.items.push_back(item);
                result.MonitoredItemId = item.id;
                result.RevisedSamplingInterval = item.samplingTicks * periodMs_;
                result.RevisedQueueSize = item.queueSize;
            }
            response->Results.push_back(result);
        }
        return response;
    }

    std::unique_ptr<IEncodeable> DeleteMonitoredItems(const CDeleteMonitoredItemsRequest& request) {
        if (request.MonitoredItemIds.size() == 0)
            throw CStatusCodeException(StatusCodes::BadNothingToDo);
        auto response = ResponseTo<CDeleteMonitoredItemsResponse>(request);
        std::lock_guard lock(mutex_);
        Subscription& subscription = SubscriptionOf(SessionOf(request.RequestHeader), request.SubscriptionId);
        std::vector<bool> gone(subscription.items.size());
        for (uint32_t id : request.MonitoredItemIds) {
            auto found = subscription.itemIndex.find(id);
            response->Results.push_back(found != subscription.itemIndex.end() ? 0u
                                                                              : StatusCodes::BadMonitoredItemIdInvalid);
            if (found != subscription.itemIndex.end())
                gone[found->second] = true;
        }
        std::vector<Item> kept;
        subscription.itemIndex.clear();
        for (size_t i = 0; i < subscription.items.size(); ++i) {
            if (!gone[i]) {
                subscription.itemIndex[subscription.items[i].id] = kept.size();
                kept.push_back(subscription.items[i]);
            }
        }
        subscription.items.swap(kept);
        return response;
    }

    // Queues the request with the results of its acknowledgements, and
    // answers it at once when a message waits.
    void Publish(const CPublishRequest& request, uint32_t channel, OpcUa_Handle& context) {
        std::unique_lock lock(mutex_);
        Session& session = SessionOf(request.RequestHeader);
        PendingPublish pending;
        pending.channel = channel;
        pending.requestHandle = request.RequestHeader.RequestHandle;
        for (const CSubscriptionAcknowledgement& ack : request.SubscriptionAcknowledgements) {
            uint32_t result = StatusCodes::BadSubscriptionIdInvalid;
            auto found = session.subscriptions.find(ack.SubscriptionId);
            if (found != session.subscriptions.end()) {
                auto& kept = found->second.unacknowledged;
                auto at = std::find(kept.begin(), kept.end(), ack.SequenceNumber);
                result = at != kept.end() ? 0u : StatusCodes::BadSequenceNumberUnknown;
                if (at != kept.end())
                    kept.erase(at);
            }
            pending.results.push_back(result);
        }
        if (session.publishes.size() >= kMaxPublishRequests) {
            PendingPublish oldest = std::move(session.publishes.front());
            session.publishes.pop_front();
            if (auto endpoint = endpoint_.lock())
                Fault(endpoint, oldest.channel, oldest.context, StatusCodes::BadTooManyPublishRequests);
        }
        pending.context = context;
        context = nullptr;
        session.publishes.push_back(std::move(pending));
        Answer(session);
        const std::shared_ptr<Outbox> outbox = session.outbox;
        lock.unlock();
        Deliver(outbox);
    }

    // Sends what waits in a session's outbox unless another thread does so
    // already; the lock is let go around each send.
    void Deliver(const std::shared_ptr<Outbox>& outbox) {
        const std::shared_ptr<IEndpoint> endpoint = endpoint_.lock();
        std::unique_lock lock(mutex_);
        if (outbox->sending)
            return;
        outbox->sending = true;
        while (!outbox->queue.empty()) {
            Outgoing next = std::move(outbox->queue.front());
            outbox->queue.pop_front();
            lock.unlock();
            try {
                if (endpoint) {
                    endpoint->SendResponse(next.channel, &next.context, 0, *next.message.response);
                    sent_ += next.message.notifications;
                }
            } catch (...) {
                // Its channel is gone; the client sees a gap and asks again.
            }
            next.message.response.reset();
            lock.lock();
        }
        outbox->sending = false;
    }

    // Under the mutex, when a publishing cycle has passed and a Publish
    // request waits for a message: every reporting item's samples since it
    // last reported, the newest `queueSize` of them, the older ones counted
    // as discarded; a keep-alive after `keepAliveCount` cycles without any.
    void Sample(Subscription& subscription) {
        if (!subscription.enabled)
            return;
        // Room for a whole message at once: a notification is not cheap to
        // move, and growing the array step by step copied every one several
        // times (more than half of the server's time at 100,000 items).
        const size_t room = subscription.maxPerPublish == 0
                                ? subscription.items.size()
                                : std::min<size_t>(subscription.items.size(), subscription.maxPerPublish);
        const int64_t changedAt = DateTimeToWireTicks(changedAt_);
        NotificationBody body(room);
        auto flush = [&](bool more) {
            if (body.count() == 0)
                return;
            Message message;
            message.response = std::make_unique<CPublishResponse>();
            message.response->SubscriptionId = subscription.id;
            message.response->MoreNotifications = more;
            message.response->NotificationMessage.SequenceNumber = subscription.nextSequence++;
            message.response->NotificationMessage.PublishTime = DateTimeNow();
            message.response->NotificationMessage.NotificationData.push_back(body.Finish());
            message.notifications = body.count();
            subscription.ready.push_back(std::move(message));
            body = NotificationBody(room);
        };
        for (Item& item : subscription.items) {
            if (!item.reporting || item.reported >= generation_)
                continue;
            // Samples at multiples of the item's sampling ticks since it
            // reported; the first value at once.
            const int64_t step = item.samplingTicks;
            const int64_t first = item.reported < 0 ? generation_ : ((item.reported + step) / step) * step;
            if (first > generation_)
                continue;
            const int64_t samples = (generation_ - first) / step + 1;
            const int64_t overwritten = std::max<int64_t>(0, samples - item.queueSize);
            discarded_ += static_cast<uint64_t>(overwritten);
            int64_t sample = first + overwritten * step;
            for (; sample <= generation_; sample += step) {
                body.Add(item.clientHandle, static_cast<double>(sample), changedAt);
                if (body.count() == subscription.maxPerPublish)
                    flush(true);
            }
            item.reported = generation_;
        }
        flush(false);
        if (!subscription.ready.empty()) {
            subscription.idleCycles = 0;
        } else if (++subscription.idleCycles >= subscription.keepAliveCount) {
            // A keep-alive: no notifications, the next sequence number unused.
            Message message;
            message.response = std::make_unique<CPublishResponse>();
            message.response->SubscriptionId = subscription.id;
            message.response->NotificationMessage.SequenceNumber = subscription.nextSequence;
            message.response->NotificationMessage.PublishTime = DateTimeNow();
            subscription.ready.push_back(std::move(message));
            subscription.idleCycles = 0;
        }
    }

    // Under the mutex: waiting messages are matched with waiting requests,
    // oldest first, into the session's outbox; a subscription whose cycle
    // passed samples only once its messages before are answered, so that
    // what waits is at most one sampling.
    void Answer(Session& session) {
        for (bool any = true; any && !session.publishes.empty();) {
            any = false;
            for (auto& [id, subscription] : session.subscriptions) {
                if (session.publishes.empty())
                    break;
                if (subscription.ready.empty() && subscription.due) {
                    subscription.due = false;
                    Sample(subscription);
                }
                if (subscription.ready.empty())
                    continue;
                any = true;
                Message message = std::move(subscription.ready.front());
                subscription.ready.pop_front();
                PendingPublish pending = std::move(session.publishes.front());
                session.publishes.pop_front();
                CPublishResponse& response = *message.response;
                if (message.notifications > 0) {
                    subscription.unacknowledged.push_back(response.NotificationMessage.SequenceNumber);
                    if (subscription.unacknowledged.size() > kMaxKeptMessages)
                        subscription.unacknowledged.pop_front();
                }
                for (uint32_t sequence : subscription.unacknowledged)
                    response.AvailableSequenceNumbers.push_back(sequence);
                response.ResponseHeader.RequestHandle = pending.requestHandle;
                response.ResponseHeader.Timestamp = DateTimeNow();
                response.Results = std::move(pending.results);
                session.outbox->queue.push_back(Outgoing{pending.channel, pending.context, std::move(message)});
            }
        }
    }

    const int64_t tags_;
    const uint32_t periodMs_;
    std::weak_ptr<IEndpoint> endpoint_;
    std::wstring url_;
    CByteString certificate_;
    std::mutex mutex_;
    int64_t tick_ = 0;
    int64_t generation_ = 0;
    DateTime changedAt_ = DateTimeNow();
    std::map<CNodeId, Session> sessions_;
    uint32_t sessionCount_ = 0;
    uint32_t subscriptionCount_ = 0;
    uint32_t itemCount_ = 0;
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> discarded_{0};
    std::atomic<uint64_t> read_{0};
};

CSecuredApplication SecuredApplicationIn(const fs::path& folder) {
    CSecuredApplication secured;
    secured.ApplicationName = L"LoadServer";
    secured.ApplicationUri = L"urn:pexol:LoadServer";
    secured.ApplicationType = 0;
    secured.ProductName = L"Pexol load server";
    secured.ApplicationCertificate.StoreType = L"Directory";
    secured.ApplicationCertificate.StorePath = (folder / "pki/own").wstring();
    secured.ApplicationCertificate.SubjectName = L"LoadServer";
    secured.TrustedCertificateStore.StoreType = L"Directory";
    secured.TrustedCertificateStore.StorePath = (folder / "pki/trusted").wstring();
    secured.IssuerCertificateStore.StoreType = L"Directory";
    secured.RejectedCertificatesStore.StoreType = L"Directory";
    secured.RejectedCertificatesStore.StorePath = (folder / "pki/rejected").wstring();
    fs::create_directories(folder / "pki/trusted/certs");
    fs::create_directories(folder / "pki/trusted/crl");
    return secured;
}

void OnSignal(int signal) {
    if (signal == SIGUSR1)
        g_held = true;
    else if (signal == SIGUSR2)
        g_held = false;
    else
        g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
    const long tags = argc > 1 ? std::atol(argv[1]) : 10000;
    const long period = argc > 2 ? std::atol(argv[2]) : 100;
    if (argc > 3 || tags < 1 || tags > 10000000 || period < 1 || period > 3600000) {
        std::fprintf(stderr, "usage: pexol-load-server [TAGS (1..10000000) [PERIOD_MS (1..3600000)]]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaction(signal, &action, nullptr);

    std::string pattern = (fs::temp_directory_path() / "pexol-load-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("pexol-load-server: temporary folder");
        return 1;
    }
    const fs::path folder = pattern;
    int rc = 0;
    try {
        const CSecuredApplication secured = SecuredApplicationIn(folder);
        {
            CPkiProvider provider(secured);
            Sdk::CertificateDescriptor descriptor;
            descriptor.Domain.clear();
            descriptor.KeyLength = 2048;
            provider.CreateSelfSignedCertificate(descriptor);
        }
        std::shared_ptr<CStackApplication> stack = CreateStackApplication(nullptr);
        stack->SetSecuredApplication(secured);
        const Sdk::EncodeableTypeTables tables = Sdk::GetEncodeableTypeTables();
        stack->RegisterEncodeableTypes(OpcUaNamespaceUri, tables.typeTable, tables.enumTable);
        auto server = std::make_shared<LoadServer>(static_cast<uint32_t>(tags), static_cast<uint32_t>(period));
        std::shared_ptr<IEndpoint> endpoint = stack->CreateEndpoint(server, ~uint64_t{0}, 1);
        endpoint->Open(L"opc.tcp://127.0.0.1:0", {CEndpointSecurityPolicy{kNone, 1, {}}});
        // A message of a large subscription is megabytes, made, sent and
        // freed every cycle. The endpoint gives every large block a mapping
        // of its own, so that a server's resident memory follows its
        // messages; here their page faults and unmapping (a TLB flush on
        // every processor) cost more than writing the messages, and this
        // server holds only what its clients subscribed: large blocks come
        // from the heap and stay there.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        const std::wstring url = std::dynamic_pointer_cast<CEndpoint>(endpoint)->get_EndpointUrl();
        server->SetEndpoint(endpoint, url, stack->get_PkiProvider()->get_ApplicationCertificate());
        std::printf("url %s\n", std::string(url.begin(), url.end()).c_str());
        std::fflush(stdout);
        std::thread changes([&] { server->Run(); });
        while (!g_stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::printf("sent %llu\ndiscarded %llu\nread %llu\n", static_cast<unsigned long long>(server->sent()),
                        static_cast<unsigned long long>(server->discarded()),
                        static_cast<unsigned long long>(server->read()));
            std::fflush(stdout);
        }
        changes.join();
        endpoint->Close();
    } catch (const CStatusCodeException& e) {
        std::fprintf(stderr, "pexol-load-server: 0x%08X %s\n", e.GetStatusCode(), e.what());
        rc = 1;
    }
    std::error_code error;
    fs::remove_all(folder, error);
    return rc;
}
