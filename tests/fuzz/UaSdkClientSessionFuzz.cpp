// The client SDK's session and subscription logic fed well-formed but
// hostile answers, in process: the session's channel is a stand-in that
// answers each call from the input at the seam where the real channel hands
// over decoded responses. Nothing runs on threads: the scheduler is a queue
// this target runs task by task, on a replaced clock.
//
// The input is a script. Each step picks a client action (create, activate,
// subscribe, add items, run a queued task such as a Publish round, let time
// pass, read, delete a subscription, lose the channel, close, switch the
// automatic reconnect), and every call the action makes reads its answer
// from the input: the proper response (with counts, ids, sequence numbers
// and notifications from the input), the proper response for another
// request, a response of another type, a ServiceFault or no answer at all.
//
// After every step: the session is in one of its states, and the publish
// pipeline counts exactly the Publish rounds it has queued (a round lost
// from the count stops publishing for good; one counted twice never
// reaches its target). At the end an activated session still answers a
// read, and a closed session says so.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/Clock.h"
#include "framework/Notifier.h"
#include "framework/ResourceMgt.h"
#include "framework/Task.h"
#include "tests/fuzz/FuzzInput.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/ClientSession.h"
#include "uasdk/client/Subscription.h"
#include "uasdk/client/SubscriptionMgt.h"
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
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsResponse.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/EventNotificationList.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"
#include "uasdk/encoding/generated/NotificationMessage.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ReadValueId.h"
#include "uasdk/encoding/generated/RepublishRequest.h"
#include "uasdk/encoding/generated/RepublishResponse.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/encoding/generated/StatusChangeNotification.h"
#include "uasdk/encoding/generated/SubscriptionAcknowledgement.h"
#include "uasdk/encoding/generated/UserTokenPolicy.h"
#include "uasdk/stack/Channel.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaClientApplication.h"

namespace {

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

constexpr int kMaxSteps = 64;
// Bounds that keep one input quick while still far beyond what a test
// server sends: notifications in one answer, items in one notification,
// sequence numbers one answer announces.
constexpr uint32_t kMaxNotifications = 16;
constexpr uint32_t kMaxItems = 4096;
constexpr uint32_t kMaxAvailable = 65535;
constexpr uint32_t kNamespaceArrayNode = 2255;
constexpr uint32_t kBadSequenceNumberUnknown = 0x807A0000u;
constexpr uint32_t kBadNoSubscription = 0x80790000u;
constexpr uint32_t kBadTimeout = 0x800A0000u;
constexpr uint32_t kBadTooManyPublishRequests = 0x80780000u;
constexpr uint32_t kBadSessionIdInvalid = 0x80250000u;
constexpr uint32_t kBadServerNotConnected = 0x800D0000u;
// Codes a server or the channel really answers with, the ones the client
// tells apart first.
constexpr uint32_t kStatuses[] = {0,
                                  kBadSequenceNumberUnknown,
                                  kBadNoSubscription,
                                  kBadTimeout,
                                  kBadTooManyPublishRequests,
                                  kBadSessionIdInvalid,
                                  0x80260000u /* BadSessionClosed */,
                                  0x80270000u /* BadSessionNotActivated */,
                                  kBadServerNotConnected,
                                  0x80AF0000u /* BadInvalidState */,
                                  0x80020000u /* BadInternalError */,
                                  0x40000000u /* Uncertain */};

// A status code: mostly one of those above, now and then any.
uint32_t Status(fuzz::Input& in) {
    const uint8_t pick = in.Byte();
    return pick < 0xF0 ? kStatuses[pick % (sizeof kStatuses / sizeof kStatuses[0])] : in.Long();
}

fuzz::Input g_in;
int64_t g_now = 0;
int64_t Now() { return g_now; }

// The scheduler: tasks wait here until a step runs them.
class TaskQueue final : public utils::IResourceMgt {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 0; }
    void execute_task(const std::shared_ptr<utils::task>& work) override { (*work)(); }
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override { tasks.push_back(work); }

    // Runs the pick-th task that is due; done ones leave the queue.
    void RunOne(uint8_t pick) {
        std::vector<size_t> due;
        for (size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i]->get_state() != utils::task_state_done && tasks[i]->get_due_time() <= g_now)
                due.push_back(i);
        }
        if (due.empty())
            return;
        const std::shared_ptr<utils::scheduled_task> task = tasks[due[pick % due.size()]];
        (*task)();
        Prune();
    }
    void Prune() {
        std::vector<std::shared_ptr<utils::scheduled_task>> left;
        for (const auto& task : tasks) {
            if (task->get_state() != utils::task_state_done)
                left.push_back(task);
        }
        // A task run may have scheduled others meanwhile.
        tasks.swap(left);
    }
    // Publish rounds waiting to run: the manager's one-shot Publish tasks
    // (its other one-shot work, such as deleting an ended subscription at
    // the server, is no round).
    int32_t PublishRounds() const {
        int32_t rounds = 0;
        for (const auto& task : tasks) {
            const auto& work = *task;
            if (task->get_state() == utils::task_state_once &&
                std::strstr(typeid(work).name(), "CPublishTask") != nullptr) {
                ++rounds;
            }
        }
        return rounds;
    }

    std::vector<std::shared_ptr<utils::scheduled_task>> tasks;
};

std::shared_ptr<TaskQueue> g_tasks;

// What the stand-in server has handed out so far.
struct ServerState {
    std::vector<uint32_t> subscriptionIds;
    uint32_t sequenceNumber = 0;
    bool proper = false;  // every answer the proper one (the final read)
};
ServerState g_server;

uint32_t SubscriptionIdFor(uint8_t pick) {
    // Mostly one the server gave, sometimes one it never did.
    if ((pick & 3) != 0 && !g_server.subscriptionIds.empty())
        return g_server.subscriptionIds[pick % g_server.subscriptionIds.size()];
    return pick >> 2;
}

CDataValue Value(uint8_t kind) {
    CDataValue value;
    switch (kind % 4) {
        case 0:
            value.Value.SetUInt32(g_in.Long());
            break;
        case 1:
            value.Value.SetString(std::wstring(g_in.Byte() % 8, L'x'));
            break;
        case 2:
            value.StatusCode = Status(g_in);
            break;
        default:
            break;  // empty
    }
    return value;
}

std::shared_ptr<IEncodeable> Notification() {
    const uint8_t kind = g_in.Byte();
    switch (kind % 5) {
        case 0: {
            auto change = std::make_shared<CDataChangeNotification>();
            // Mostly a few, now and then a flood.
            const uint32_t count = (kind & 0x80) != 0 ? g_in.Short() % (kMaxItems + 1) : g_in.Byte() % 8;
            change->MonitoredItems.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                change->MonitoredItems[i].ClientHandle = i < 8 ? g_in.Byte() : i;
                if (i < 8)
                    change->MonitoredItems[i].Value = Value(g_in.Byte());
            }
            return change;
        }
        case 1: {
            auto events = std::make_shared<CEventNotificationList>();
            const uint32_t count = (kind & 0x80) != 0 ? g_in.Short() % (kMaxItems + 1) : g_in.Byte() % 8;
            events->Events.resize(count);
            for (uint32_t i = 0; i < count && i < 8; ++i) {
                events->Events[i].ClientHandle = g_in.Byte();
                events->Events[i].EventFields.resize(g_in.Byte() % 4);
            }
            return events;
        }
        case 2: {
            auto status = std::make_shared<CStatusChangeNotification>();
            status->Status = Status(g_in);
            return status;
        }
        case 3:
            return nullptr;  // an empty extension object
        default:
            return std::make_shared<CReadResponse>();  // no notification at all
    }
}

// Notifications from the input when `some`, as many as it says; none makes
// the message a keep-alive.
void AddNotifications(CNotificationMessage& message, bool some) {
    const uint32_t notifications = some ? g_in.Byte() % (kMaxNotifications + 1) : 0;
    for (uint32_t i = 0; i < notifications; ++i) {
        CExtensionObject data;
        if (std::shared_ptr<IEncodeable> body = Notification())
            data.SetEncodeable(body);
        message.NotificationData.push_back(data);
    }
}

std::shared_ptr<IEncodeable> PublishAnswer(const CPublishRequest* request) {
    auto response = std::make_shared<CPublishResponse>();
    const uint8_t shape = g_in.Byte();
    response->SubscriptionId = SubscriptionIdFor(g_in.Byte());
    // Sequence numbers go on, repeat, jump, or wrap.
    switch (shape & 3) {
        case 0:
            ++g_server.sequenceNumber;
            break;
        case 1:
            break;
        case 2:
            g_server.sequenceNumber = g_in.Long();
            break;
        default:
            g_server.sequenceNumber -= g_in.Byte();
            break;
    }
    response->NotificationMessage.SequenceNumber = g_server.sequenceNumber;
    response->NotificationMessage.PublishTime = DateTimeFromTicks(g_now);
    response->MoreNotifications = (shape & 4) != 0;
    const uint32_t available = (shape & 8) != 0 ? g_in.Short() % (kMaxAvailable + 1) : g_in.Byte() % 4;
    for (uint32_t i = 0; i < available; ++i)
        response->AvailableSequenceNumbers.push_back(g_server.sequenceNumber - i);
    // One result per acknowledgement, or as many as the server likes.
    const size_t acknowledged = request != nullptr ? request->SubscriptionAcknowledgements.size() : 0;
    const size_t results = (shape & 0x10) != 0 ? g_in.Byte() : acknowledged;
    for (size_t i = 0; i < results; ++i)
        response->Results.push_back(i < 4 ? Status(g_in) : kBadSequenceNumberUnknown);
    AddNotifications(response->NotificationMessage, (shape & 0x20) != 0);
    return response;
}

std::shared_ptr<IEncodeable> ReadAnswer(const CReadRequest* request) {
    auto response = std::make_shared<CReadResponse>();
    const uint8_t shape = g_in.Byte();
    const size_t asked = request != nullptr ? request->NodesToRead.size() : 0;
    const size_t count = (shape & 1) != 0 ? g_in.Byte() % 16 : asked;
    for (size_t i = 0; i < count; ++i) {
        const bool namespaces = i < asked && request->NodesToRead[i].NodeId == CNodeId(0, kNamespaceArrayNode);
        if (namespaces && (shape & 2) == 0) {
            CDataValue value;
            BuiltInArray<std::wstring> uris(1 + g_in.Byte() % 4, L"urn:fuzz");
            value.Value.SetContainer(uris);
            response->Results.push_back(value);
        } else {
            response->Results.push_back(Value((shape & 2) == 0 ? 0 : g_in.Byte()));
        }
    }
    return response;
}

// A message asked for again: refused, the one asked for, or another one,
// with or without notifications.
std::shared_ptr<IEncodeable> RepublishAnswer(const CRepublishRequest* request) {
    auto response = std::make_shared<CRepublishResponse>();
    const uint8_t shape = g_in.Byte();
    if ((shape & 1) != 0) {
        response->ResponseHeader.ServiceResult = Status(g_in);
        return response;
    }
    const uint32_t asked = request != nullptr ? request->RetransmitSequenceNumber : 0;
    response->NotificationMessage.SequenceNumber = (shape & 2) != 0 ? g_in.Long() : asked;
    response->NotificationMessage.PublishTime = DateTimeFromTicks(g_now);
    AddNotifications(response->NotificationMessage, (shape & 4) != 0);
    return response;
}

// The answer of the request's own type, its fields from the input.
std::shared_ptr<IEncodeable> ProperAnswer(IEncodeable& request) {
    if (auto* publish = dynamic_cast<CPublishRequest*>(&request))
        return PublishAnswer(publish);
    if (auto* republish = dynamic_cast<CRepublishRequest*>(&request))
        return RepublishAnswer(republish);
    if (auto* read = dynamic_cast<CReadRequest*>(&request))
        return ReadAnswer(read);
    if (dynamic_cast<CCreateSessionRequest*>(&request) != nullptr) {
        auto response = std::make_shared<CCreateSessionResponse>();
        response->SessionId = CNodeId(1, g_in.Byte());
        response->AuthenticationToken = CNodeId(1, 1000u + g_in.Byte());
        response->RevisedSessionTimeout = 1000.0 * g_in.Byte();
        return response;
    }
    if (dynamic_cast<CActivateSessionRequest*>(&request) != nullptr) {
        auto response = std::make_shared<CActivateSessionResponse>();
        response->ResponseHeader.ServiceResult = (g_in.Byte() & 0x80) != 0 ? Status(g_in) : 0;
        return response;
    }
    if (dynamic_cast<CCreateSubscriptionRequest*>(&request) != nullptr) {
        auto response = std::make_shared<CCreateSubscriptionResponse>();
        // Small ids: a server that hands one out twice is among them.
        response->SubscriptionId = 1 + g_in.Byte() % 8;
        response->RevisedPublishingInterval = 10.0 * g_in.Byte();
        response->RevisedMaxKeepAliveCount = g_in.Byte();
        response->RevisedLifetimeCount = g_in.Short();
        g_server.subscriptionIds.push_back(response->SubscriptionId);
        return response;
    }
    if (auto* items = dynamic_cast<CCreateMonitoredItemsRequest*>(&request)) {
        auto response = std::make_shared<CCreateMonitoredItemsResponse>();
        const uint8_t shape = g_in.Byte();
        const size_t count = (shape & 1) != 0 ? g_in.Byte() % 8 : items->ItemsToCreate.size();
        for (size_t i = 0; i < count; ++i) {
            CMonitoredItemCreateResult result;
            result.StatusCode = (shape & 2) != 0 ? Status(g_in) : 0;
            result.MonitoredItemId = g_in.Byte();
            response->Results.push_back(result);
        }
        return response;
    }
    if (auto* deletion = dynamic_cast<CDeleteSubscriptionsRequest*>(&request)) {
        auto response = std::make_shared<CDeleteSubscriptionsResponse>();
        const uint8_t shape = g_in.Byte();
        const size_t count = (shape & 1) != 0 ? g_in.Byte() % 8 : deletion->SubscriptionIds.size();
        for (size_t i = 0; i < count; ++i)
            response->Results.push_back((shape & 2) != 0 ? Status(g_in) : 0);
        return response;
    }
    return std::make_shared<CCloseSessionResponse>();
}

template <class Request>
std::shared_ptr<IEncodeable> AnswerTo() {
    Request request;
    return ProperAnswer(request);
}

// The proper answer to another request: of another type, or of the same
// type for a request that was not asked.
std::shared_ptr<IEncodeable> OtherAnswer(uint8_t pick) {
    using Answer = std::shared_ptr<IEncodeable> (*)();
    static const Answer answers[] = {&AnswerTo<CPublishRequest>,
                                     &AnswerTo<CReadRequest>,
                                     &AnswerTo<CCreateSessionRequest>,
                                     &AnswerTo<CActivateSessionRequest>,
                                     &AnswerTo<CCreateSubscriptionRequest>,
                                     &AnswerTo<CCreateMonitoredItemsRequest>,
                                     &AnswerTo<CDeleteSubscriptionsRequest>,
                                     &AnswerTo<CCloseSessionRequest>,
                                     &AnswerTo<CRepublishRequest>};
    return answers[pick % (sizeof answers / sizeof answers[0])]();
}

// The header of whichever of the messages named by their header fields the
// object is; null for any other.
template <class Header, class... Messages>
Header* HeaderOf(IEncodeable* object, Header Messages::*... fields) {
    Header* found = nullptr;
    const auto look = [&](auto* typed, auto field) {
        if (found == nullptr && typed != nullptr)
            found = &(typed->*field);
    };
    (look(dynamic_cast<Messages*>(object), fields), ...);
    return found;
}

CRequestHeader* HeaderOf(IEncodeable& request) {
    return HeaderOf(&request, &CCreateSessionRequest::RequestHeader, &CActivateSessionRequest::RequestHeader,
                    &CCloseSessionRequest::RequestHeader, &CReadRequest::RequestHeader,
                    &CCreateSubscriptionRequest::RequestHeader, &CCreateMonitoredItemsRequest::RequestHeader,
                    &CDeleteSubscriptionsRequest::RequestHeader, &CPublishRequest::RequestHeader,
                    &CRepublishRequest::RequestHeader);
}

CResponseHeader* HeaderOf(const std::shared_ptr<IEncodeable>& response) {
    return HeaderOf(response.get(), &CCreateSessionResponse::ResponseHeader, &CActivateSessionResponse::ResponseHeader,
                    &CCloseSessionResponse::ResponseHeader, &CReadResponse::ResponseHeader,
                    &CCreateSubscriptionResponse::ResponseHeader, &CCreateMonitoredItemsResponse::ResponseHeader,
                    &CDeleteSubscriptionsResponse::ResponseHeader, &CPublishResponse::ResponseHeader,
                    &CRepublishResponse::ResponseHeader, &CServiceFault::ResponseHeader);
}

// The session's channel: answers as the real one hands answers over
// (IChannel::InvokeService), from the input.
class ScriptedChannel final : public IChannel {
public:
    void Connect(const CEndpointDescription&, const std::weak_ptr<IChannelCallback>& callback) override {
        callback_ = callback;
        connected_ = true;
    }
    void Connect(const std::wstring&, const std::weak_ptr<IChannelCallback>& callback) override {
        callback_ = callback;
        connected_ = true;
    }
    void Disconnect() override { connected_ = false; }

    void InvokeService(IEncodeable& request, std::shared_ptr<IEncodeable>& response) override {
        CRequestHeader* header = HeaderOf(request);
        if (header == nullptr)
            __builtin_trap();  // the driver sends nothing else
        header->RequestHandle = ++handle_;
        if (!connected_)
            return;
        const uint8_t form = g_server.proper ? 0 : g_in.Byte();
        switch (form & 7) {
            case 0:
            case 1:
            case 2:
                response = ProperAnswer(request);
                break;
            case 3: {
                // The proper type, for another request's handle.
                response = ProperAnswer(request);
                if (CResponseHeader* answered = HeaderOf(response))
                    answered->RequestHandle = header->RequestHandle + 1 + g_in.Byte();
                return;
            }
            case 4:
                response = OtherAnswer(g_in.Byte());
                break;
            case 5: {
                auto fault = std::make_shared<CServiceFault>();
                fault->ResponseHeader.ServiceResult = Status(g_in);
                fault->ResponseHeader.RequestHandle = header->RequestHandle;
                response = fault;
                throw CStatusCodeException(fault->ResponseHeader.ServiceResult, "CServiceFault in message");
            }
            case 6:
                // The connection ended under the call: the channel says so
                // and leaves the answer as it was.
                connected_ = false;
                if (auto callback = callback_.lock())
                    callback->OnEvent({}, ChannelEventDisconnected, kBadServerNotConnected);
                return;
            default:
                throw CStatusCodeException((form & 0x80) != 0 ? kBadTimeout : kBadServerNotConnected);
        }
        if (CResponseHeader* answered = HeaderOf(response)) {
            answered->RequestHandle = header->RequestHandle;
            answered->Timestamp = DateTimeFromTicks(g_now);
        }
    }

    // The channel drops as a broken connection does.
    void Lose() {
        connected_ = false;
        if (auto callback = callback_.lock())
            callback->OnEvent({}, ChannelEventDisconnected, kBadServerNotConnected);
    }

private:
    std::weak_ptr<IChannelCallback> callback_;
    bool connected_ = false;
    uint32_t handle_ = 0;
};

std::weak_ptr<ScriptedChannel> g_channel;

class ScriptedStack final : public IStack {
public:
    void RegisterEncodeableTypes(const std::wstring&, const EncodeableTypeDescriptor* const*, const void*) override {}
    void SetSecuredApplication(const CSecuredApplication&) override {}
    std::shared_ptr<IPkiProvider> get_PkiProvider() override { return nullptr; }
    std::shared_ptr<ICryptoProvider> CreateCryptoProvider(const std::wstring&) override { return nullptr; }
    std::shared_ptr<IEndpoint> CreateEndpoint(const std::shared_ptr<IEndpointCallback>&, uint64_t, int32_t) override {
        return nullptr;
    }
    std::shared_ptr<IChannel> CreateChannel(int32_t) override {
        auto channel = std::make_shared<ScriptedChannel>();
        g_channel = channel;
        return channel;
    }
    void ReInitialize(const std::shared_ptr<CStackConfiguration>&) override {}
    bool IsSecurityPolicySupported(const std::wstring&) override { return true; }
    bool IsTransportProfileSupported(const std::wstring&) override { return true; }
};

class ScriptedApplication final : public IUaClientApplication {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 0; }
    std::shared_ptr<utils::IConfigMgt> GetConfigMgt() override { return nullptr; }
    std::shared_ptr<utils::ITraceSrv> GetTraceSrv() override { return nullptr; }
    std::shared_ptr<utils::IVendorSystem> GetVendorSystem() override { return nullptr; }
    std::shared_ptr<utils::IResourceMgt> GetResourceMgt() override { return g_tasks; }
    void activate() override {}
    void deactivate() override {}
    void GetApplicationName(std::wstring& name) override { name = L"fuzz"; }
    std::shared_ptr<Sdk::IUaConfigMgt> GetUaConfigMgt() override { return nullptr; }
    uint32_t CreateCertificate() override { return 0; }
    uint32_t DeleteCertificate(bool) override { return 0; }
    void RegisterEncodeableTypes(const std::wstring&, const EncodeableTypeDescriptor* const*, const void*) override {}
    std::shared_ptr<Sdk::IDiscoveryServer> CreateDiscoveryServer(const std::wstring&) override { return nullptr; }
    std::shared_ptr<IStack> GetStack() override { return stack_; }
    std::shared_ptr<IUaClientConfigMgt> GetClientConfigMgt() override { return nullptr; }
    std::shared_ptr<IClient> CreateClient(const std::vector<std::wstring>&) override { return nullptr; }

private:
    std::shared_ptr<IStack> stack_ = std::make_shared<ScriptedStack>();
};

class Subscriber final : public ISubscriber {
public:
    void OnDataChange(const CDataChangeNotification& notification) override {
        items += notification.MonitoredItems.size();
    }
    void OnEventNotification(const CEventNotificationList& notification) override {
        items += notification.Events.size();
    }
    void OnKeepAliveMissing(bool missing) override { silent = missing; }
    size_t items = 0;
    bool silent = false;
};

std::shared_ptr<CEndpointDescription> Endpoint() {
    auto endpoint = std::make_shared<CEndpointDescription>();
    endpoint->EndpointUrl = L"opc.tcp://fuzz:4840";
    endpoint->SecurityPolicyUri = L"http://opcfoundation.org/UA/SecurityPolicy#None";
    endpoint->SecurityMode = 1;
    CUserTokenPolicy anonymous;
    anonymous.PolicyId = L"anonymous";
    anonymous.TokenType = 0;
    endpoint->UserIdentityTokens.push_back(anonymous);
    return endpoint;
}

void Check(bool holds) {
    if (!holds)
        __builtin_trap();
}

void CheckInvariants(CClientSession& session) {
    const int32_t state = session.get_SessionState();
    Check(state >= SessionStateNew && state <= SessionStateClosed);
    auto manager = std::dynamic_pointer_cast<CSubscriptionMgt>(session.get_SubscriptionMgt());
    Check(manager != nullptr && manager->GetOutstandingPublishCount() == g_tasks->PublishRounds());
}

void Step(CClientSession& session, std::vector<std::shared_ptr<ISubscription>>& subscriptions,
          const std::shared_ptr<Subscriber>& subscriber) {
    const uint8_t action = g_in.Byte();
    switch (action % 11) {
        case 0:
            session.Create();
            break;
        case 1:
            session.Activate({}, nullptr, nullptr);
            break;
        case 2: {
            CCreateSubscriptionRequest request;
            request.RequestedPublishingInterval = 100;
            request.RequestedMaxKeepAliveCount = 10;
            request.RequestedLifetimeCount = 30;
            request.PublishingEnabled = (action & 0x80) == 0;
            subscriptions.push_back(session.get_SubscriptionMgt()->CreateSubscription(request, subscriber));
            break;
        }
        case 3: {
            if (subscriptions.empty())
                break;
            const size_t count = 1 + g_in.Byte() % 4;
            CEncodeableArray<CMonitoredItemCreateRequest> items(count);
            for (size_t i = 0; i < count; ++i) {
                items[i].ItemToMonitor.NodeId = CNodeId(2, static_cast<uint32_t>(i));
                items[i].ItemToMonitor.AttributeId = 13;
                items[i].MonitoringMode = 2;
                items[i].RequestedParameters.ClientHandle = static_cast<uint32_t>(i);
            }
            subscriptions[g_in.Byte() % subscriptions.size()]->CreateMonitoredItems(0, items);
            break;
        }
        case 4:
        case 5:
        case 6:
            // Publish rounds and notifications are the most of it.
            g_tasks->RunOne(g_in.Byte());
            break;
        case 7:
            // Time passes: the keep-alive watch, the session check and the
            // reconnect come due.
            g_now += static_cast<int64_t>(g_in.Short()) * 100 * utils::TicksPerMillisecond;
            g_tasks->RunOne(g_in.Byte());
            break;
        case 8: {
            CReadValueId node;
            node.NodeId = CNodeId(0, 2259);
            node.AttributeId = 13;
            session.get_SvcSetAttribute()->ReadValue(node, 0, 0);
            break;
        }
        case 9:
            if ((action & 0x80) != 0) {
                if (auto channel = g_channel.lock())
                    channel->Lose();
            } else if (!subscriptions.empty()) {
                const size_t which = g_in.Byte() % subscriptions.size();
                const std::shared_ptr<ISubscription> gone = subscriptions[which];
                subscriptions.erase(subscriptions.begin() + static_cast<std::ptrdiff_t>(which));
                session.get_SubscriptionMgt()->DeleteSubscription(gone);
            }
            break;
        default:
            if ((action & 0x80) != 0)
                session.SetAutoReconnect((action & 0x40) != 0, 1000, (action & 0x20) != 0);
            else
                session.Close((action & 0x40) != 0);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_tasks = std::make_shared<TaskQueue>();
    utils::set_resource_mgt(g_tasks);
    utils::set_clock_source(&Now);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_in = fuzz::Input{data, size};
    g_now = 10 * utils::TicksPerSecond;
    g_server = ServerState{};
    {
        auto application = std::make_shared<ScriptedApplication>();
        auto session = utils::create_shared_object<CClientSession>(application, L"opc.tcp://fuzz:4840", L"fuzz",
                                                                   Endpoint(), 600000LL * 10000, 0u);
        auto subscriber = std::make_shared<Subscriber>();
        std::vector<std::shared_ptr<ISubscription>> subscriptions;
        for (int step = 0; step < kMaxSteps && g_in.size > 0; ++step) {
            try {
                Step(*session, subscriptions, subscriber);
            } catch (const CStatusCodeException&) {
                // Refused or failed: the status is the answer.
            }
            CheckInvariants(*session);
        }
        // A session that says it is activated still works: asked once more,
        // answered properly (every field of the answer zero), it reads.
        g_server.proper = true;
        g_in.size = 0;
        if (session->get_SessionState() == SessionStateActivated) {
            if (auto channel = g_channel.lock()) {
                CReadValueId node;
                node.NodeId = CNodeId(0, 2259);
                node.AttributeId = 13;
                session->get_SvcSetAttribute()->ReadValue(node, 0, 0);
            }
        }
        try {
            session->Close(true);
        } catch (const CStatusCodeException&) {
        }
        Check(session->get_SessionState() == SessionStateClosed);
        // What is still queued, come due, finds the session closed and
        // leaves it so; then everything goes.
        g_now += 3600 * utils::TicksPerSecond;
        for (size_t i = 0; i < 64 && !g_tasks->tasks.empty(); ++i) {
            try {
                g_tasks->RunOne(0);
            } catch (const CStatusCodeException&) {
            }
        }
        Check(session->get_SessionState() == SessionStateClosed);
        g_tasks->tasks.clear();
    }
    return 0;
}
