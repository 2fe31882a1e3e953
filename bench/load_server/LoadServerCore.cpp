/*
 * Answers OPC UA service requests for the benchmark servers and sends their subscriptions'
 * messages. Requests enter through OnServiceRequest and are dispatched by Handle, while Run's
 * thread advances a tick counter and marks subscriptions due. Both paths meet in Answer, which
 * under mutex_ has a derived class's Sample fill messages and pairs them with waiting Publish
 * requests. The pairs go into a session's outbox, and Deliver sends them with the mutex released,
 * one thread at a time per outbox, so a session's messages keep their order. ServeOnLoopback sets
 * up the certificate, stack and endpoint, and calls SetEndpoint before it prints the URL and
 * starts serving.
 */
#include "bench/load_server/LoadServerCore.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "UaTestEndpoint.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/base/generated/StatusCodes.h"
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
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsRequest.h"
#include "uasdk/encoding/generated/DeleteSubscriptionsResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/encoding/generated/ModifySubscriptionRequest.h"
#include "uasdk/encoding/generated/ModifySubscriptionResponse.h"
#include "uasdk/encoding/generated/PublishRequest.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/RegisterNodesRequest.h"
#include "uasdk/encoding/generated/RegisterNodesResponse.h"
#include "uasdk/encoding/generated/SetMonitoringModeRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeResponse.h"
#include "uasdk/encoding/generated/SetPublishingModeRequest.h"
#include "uasdk/encoding/generated/SetPublishingModeResponse.h"
#include "uasdk/encoding/generated/UnregisterNodesRequest.h"
#include "uasdk/encoding/generated/UnregisterNodesResponse.h"
#include "uasdk/stack/ApplicationConfiguration.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaApplication.h"

namespace pexol::bench {

using namespace Opc::Ua;
using utils::UaServiceId;
namespace fs = std::filesystem;

namespace {

// The Publish requests a session may have waiting. When 100 wait and another arrives, Publish
// fails the oldest and queues the new one, so the queue stays at 100.
constexpr size_t kMaxPublishRequests = 100;
// Bounds the unacknowledged sequence numbers of a subscription. The numbers alone are kept, not
// the messages, which is why Republish has nothing to give back.
constexpr size_t kMaxKeptMessages = 1000;
const wchar_t* const kNone = L"http://opcfoundation.org/UA/SecurityPolicy#None";
const wchar_t* const kNamespace = L"urn:PexolTestPeer";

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

// Keeps the stores with a path below one folder, so that ServeOnLoopback can remove them together.
// The trusted store's certs and crl folders are created here, empty.
CSecuredApplication SecuredApplicationIn(const fs::path& folder, const std::wstring& name, const std::wstring& uri) {
    CSecuredApplication secured;
    secured.ApplicationName = name;
    secured.ApplicationUri = uri;
    secured.ApplicationType = 0;
    secured.ProductName = L"Pexol " + name;
    secured.ApplicationCertificate.StoreType = L"Directory";
    secured.ApplicationCertificate.StorePath = (folder / "pki/own").wstring();
    secured.ApplicationCertificate.SubjectName = name;
    secured.TrustedCertificateStore.StoreType = L"Directory";
    secured.TrustedCertificateStore.StorePath = (folder / "pki/trusted").wstring();
    secured.IssuerCertificateStore.StoreType = L"Directory";
    secured.RejectedCertificatesStore.StoreType = L"Directory";
    secured.RejectedCertificatesStore.StorePath = (folder / "pki/rejected").wstring();
    fs::create_directories(folder / "pki/trusted/certs");
    fs::create_directories(folder / "pki/trusted/crl");
    return secured;
}

}  // namespace

// Cuts the buffer to what was written, since it is usually larger and its unused tail would
// otherwise become part of the body. The buffer itself is handed over, so the writer takes a fresh
// small one and starts again at offset 0.
CExtensionObject BodyWriter::Finish(const EncodeableTypeDescriptor& type) {
    bytes_->resize(size_);
    CExtensionObject data;
    data.SetBinaryBody(std::move(bytes_));
    data.SetTypeId(CNodeId(0, type.BinaryEncodingTypeId));
    bytes_ = std::make_shared<CByteString>(64);
    size_ = 0;
    return data;
}

// Reads the number after the prefix of a string node id in namespace 1, or gives -1. With the
// prefix "Dynamic.Extra." and a limit of 100, "Dynamic.Extra.42" gives 42 and "Dynamic.Extra.100"
// gives -1, as the limit itself is excluded. Leading zeros are accepted, so "Dynamic.Extra.007"
// gives 7.
int64_t NodeNumber(const CNodeId& node, const std::wstring& prefix, int64_t limit) {
    if (node.GetNamespaceIndex() != 1 || node.GetIdentifierType() != CNodeId::IdentifierString)
        return -1;
    const std::wstring& text = node.GetString();
    // A text shorter than the prefix already fails the comparison, and one equal to it has no
    // digits. At most nine digits are taken, so the number stays below 1,000,000,000 and cannot
    // overflow below.
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size() || text.size() > prefix.size() + 9)
        return -1;
    int64_t number = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return -1;
        number = number * 10 + (text[i] - L'0');
    }
    return number < limit ? number : -1;
}

LoadServerCore::LoadServerCore(uint32_t periodMs, std::wstring applicationUri)
    : periodMs_(periodMs), applicationUri_(std::move(applicationUri)) {}

// Must run before clients are told the URL: Endpoints, CreateSession and Deliver read these
// fields. The endpoint is held weakly, so this object does not keep it alive.
void LoadServerCore::SetEndpoint(const std::shared_ptr<IEndpoint>& endpoint, const std::wstring& url,
                                 const CByteString& certificate) {
    std::lock_guard lock(mutex_);
    endpoint_ = endpoint;
    url_ = url;
    certificate_ = certificate;
}

// Ticks until `stop` is set. The flag is looked at once per cycle, so the loop may run one more
// tick and end up to a period after the flag was set.
void LoadServerCore::Run(const std::atomic<bool>& stop, const std::function<void()>& change) {
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
        // The deadline advances from the previous deadline, not from now, so the time Tick takes
        // does not stretch the period. With a period of 100 ms, a tick running from 100 to 350 ms
        // is followed at once by those meant for 200 and 300 ms.
        next += std::chrono::milliseconds(periodMs_);
        std::this_thread::sleep_until(next);
        Tick(change);
    }
}

// Lets the values change and then samples under the same lock, so no request sees a tick half
// done. Sending waits until the lock is released. The outboxes are collected as shared pointers
// because a session may be erased in between.
void LoadServerCore::Tick(const std::function<void()>& change) {
    std::vector<std::shared_ptr<Outbox>> outboxes;
    {
        std::lock_guard lock(mutex_);
        ++tick_;
        change();
        for (auto& [token, session] : sessions_) {
            for (auto& [id, subscription] : session.subscriptions) {
                if (tick_ >= subscription.nextTick) {
                    // `due` is a flag, not a count: cycles that pass while no Publish request
                    // waits merge into one, and Answer samples once for them. With 5 publish ticks
                    // a subscription made at tick 0 comes due at ticks 5, 10 and 15.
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
}

// Turns whatever Handle throws into a fault for the client. A request of another type than its
// service number claims fails the reference dynamic_cast and so ends as BadInternalError. Handle
// takes the context by reference because Publish takes it over.
void LoadServerCore::OnServiceRequest(int32_t serviceNumber, std::shared_ptr<IEncodeable>& request, uint32_t channel,
                                      OpcUa_Handle context, const std::weak_ptr<IEndpoint>& endpoint) {
    const std::shared_ptr<IEndpoint> open = endpoint.lock();
    if (!open || !request)
        return;
    try {
        std::unique_ptr<IEncodeable> response =
            Handle(static_cast<UaServiceId>(serviceNumber), *request, channel, context);
        // No response means that Publish queued the request; Deliver or a fault answers it later,
        // from the context stored with it.
        if (response)
            open->SendResponse(channel, &context, 0, *response);
    } catch (const CStatusCodeException& e) {
        Fault(open, channel, context, e.GetStatusCode());
    } catch (const std::exception&) {
        Fault(open, channel, context, StatusCodes::BadInternalError);
    }
}

uint32_t LoadServerCore::OnEndpointEvent(const std::shared_ptr<IEndpoint>&, int32_t event, uint32_t, uint32_t channel,
                                         const CByteString&, const std::wstring&, uint16_t) {
    if (event != OpcUa_Endpoint_Event_SecureChannelClosed)
        return 0;
    // A benchmark's client does not come back for its session: without
    // its channel the session would only pile up messages.
    std::lock_guard lock(mutex_);
    // Compares with the channel that last activated the session, or created it if it was never
    // activated. erase returns the following element, so the iterator advances once on either
    // branch. An outbox being delivered outlives its session through Deliver's reference.
    for (auto at = sessions_.begin(); at != sessions_.end();)
        at = at->second.channel == channel ? sessions_.erase(at) : std::next(at);
    return 0;
}

// The default for a server without variables of its own; Read answers a few standard nodes before
// it comes here.
void LoadServerCore::ReadNode(const CReadValueId&, CDataValue& value) {
    value.StatusCode = StatusCodes::BadNodeIdUnknown;
}

// Throws instead of returning an empty response, which OnServiceRequest would take for a queued
// Publish and leave unanswered.
std::unique_ptr<IEncodeable> LoadServerCore::HandleOther(UaServiceId, const IEncodeable&) {
    throw CStatusCodeException(StatusCodes::BadServiceUnsupported);
}

// Swallows every exception: it is called from catch handlers and from the middle of Publish, where
// a client that has gone must not disturb the request being handled.
void LoadServerCore::Fault(const std::shared_ptr<IEndpoint>& endpoint, uint32_t channel, OpcUa_Handle context,
                           uint32_t status) {
    try {
        endpoint->CancelSendResponse(channel, status, L"", &context);
    } catch (...) {
    }
}

// Finds a session by the token in the request header. Callers hold mutex_ and use the reference
// only while they hold it, since closing the session or its channel erases the entry.
LoadServerCore::Session& LoadServerCore::SessionOf(const CRequestHeader& header) {
    auto found = sessions_.find(header.AuthenticationToken);
    if (found == sessions_.end())
        throw CStatusCodeException(StatusCodes::BadSessionIdInvalid);
    return found->second;
}

// Searches the given session alone, so one client cannot reach another's subscription by its id.
// Like SessionOf, it throws the status that becomes the client's fault.
LoadServerCore::Subscription& LoadServerCore::SubscriptionOf(Session& session, uint32_t id) {
    auto found = session.subscriptions.find(id);
    if (found == session.subscriptions.end())
        throw CStatusCodeException(StatusCodes::BadSubscriptionIdInvalid);
    return found->second;
}

// The same lookup as SessionOf and SubscriptionOf, but with nullptr for an unknown session or
// subscription instead of an exception. It takes no lock itself.
LoadServerCore::Subscription* LoadServerCore::FindSubscription(const CRequestHeader& header, uint32_t id) {
    auto session = sessions_.find(header.AuthenticationToken);
    if (session == sessions_.end())
        return nullptr;
    auto found = session->second.subscriptions.find(id);
    return found == session->second.subscriptions.end() ? nullptr : &found->second;
}

// Converts milliseconds to whole ticks, rounded up and at least one. With a period of 100 ms, 250
// gives (250 + 99) / 100 = 3 after truncation, 100 gives 1, and 0 or a negative value gives 1.
uint32_t LoadServerCore::Ticks(double ms) const {
    return std::max<uint32_t>(1, static_cast<uint32_t>((std::max(ms, 0.0) + periodMs_ - 1) / periodMs_));
}

// Describes the one endpoint, with policy None and anonymous users. Callers hold mutex_, because
// SetEndpoint writes the URL and certificate under it.
std::vector<CEndpointDescription> LoadServerCore::Endpoints() const {
    CEndpointDescription description;
    description.EndpointUrl = url_;
    description.Server.ApplicationUri = applicationUri_;
    description.Server.ApplicationType = 0;
    description.ServerCertificate = certificate_;
    description.SecurityMode = 1;
    description.SecurityPolicyUri = kNone;
    description.TransportProfileUri = TransportProfileUaTcp;
    description.UserIdentityTokens.resize(1);
    description.UserIdentityTokens[0].PolicyId = L"anonymous";
    return {description};
}

// Errors leave as exceptions, and OnServiceRequest makes them faults. Locking is left to the
// individual cases: Publish must release the mutex before it sends, and HandleOther is called
// without it, so an override that touches sessions has to lock.
std::unique_ptr<IEncodeable> LoadServerCore::Handle(UaServiceId service, const IEncodeable& received, uint32_t channel,
                                                    OpcUa_Handle& context) {
    switch (service) {
        case UaServiceId::GetEndpoints: {
            auto response = ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(received));
            std::lock_guard lock(mutex_);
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
            // The token is offset from the session id, so that the two differ: the first session
            // has id 1 and token 1000001. Later requests are matched by the token.
            response->AuthenticationToken = CNodeId(1, 1000000 + number);
            // The timeout is agreed as asked. A session ends through CloseSession or when its
            // secure channel closes.
            response->RevisedSessionTimeout = request.RequestedSessionTimeout;
            response->ServerNonce = Nonce();
            response->ServerCertificate = certificate_;
            response->MaxRequestMessageSize = 0;
            for (const CEndpointDescription& endpoint : Endpoints())
                response->ServerEndpoints.push_back(endpoint);
            // This creates the session entry. The channel is noted already here, so that a client
            // that disconnects before activating is cleaned up too.
            sessions_[response->AuthenticationToken].channel = channel;
            return response;
        }
        case UaServiceId::ActivateSession: {
            const auto& request = dynamic_cast<const CActivateSessionRequest&>(received);
            std::lock_guard lock(mutex_);
            // A session may be activated over another channel than the one that created it; from
            // then on the closing of the new channel ends it.
            SessionOf(request.RequestHeader).channel = channel;
            auto response = ResponseTo<CActivateSessionResponse>(request);
            response->ServerNonce = Nonce();
            return response;
        }
        case UaServiceId::CloseSession: {
            const auto& request = dynamic_cast<const CCloseSessionRequest&>(received);
            std::lock_guard lock(mutex_);
            // An unknown token erases nothing and still gets a good answer, so closing twice does
            // no harm. The session's subscriptions go with it.
            sessions_.erase(request.RequestHeader.AuthenticationToken);
            return ResponseTo<CCloseSessionResponse>(request);
        }
        case UaServiceId::Read:
            return Read(received);
        case UaServiceId::RegisterNodes: {
            const auto& request = dynamic_cast<const CRegisterNodesRequest&>(received);
            auto response = ResponseTo<CRegisterNodesResponse>(request);
            // The ids are handed back unchanged and nothing is remembered, which is why
            // UnregisterNodes has nothing to undo.
            for (const CNodeId& node : request.NodesToRegister)
                response->RegisteredNodeIds.push_back(node);
            return response;
        }
        case UaServiceId::UnregisterNodes:
            return ResponseTo<CUnregisterNodesResponse>(dynamic_cast<const CUnregisterNodesRequest&>(received));
        case UaServiceId::CreateSubscription:
            return CreateSubscription(received);
        case UaServiceId::ModifySubscription:
            return ModifySubscription(received);
        case UaServiceId::SetPublishingMode: {
            const auto& request = dynamic_cast<const CSetPublishingModeRequest&>(received);
            auto response = ResponseTo<CSetPublishingModeResponse>(request);
            std::lock_guard lock(mutex_);
            Session& session = SessionOf(request.RequestHeader);
            // An unknown id gets its own bad result without stopping the others. Disabling stops
            // sampling and keep-alives, as Answer then drops the due cycles, but messages already
            // made are still sent.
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
            // Erasing also drops messages not yet paired with a request. An id listed twice is
            // good the first time and BadSubscriptionIdInvalid the second.
            for (uint32_t id : request.SubscriptionIds)
                response->Results.push_back(session.subscriptions.erase(id) ? 0u
                                                                            : StatusCodes::BadSubscriptionIdInvalid);
            return response;
        }
        case UaServiceId::CreateMonitoredItems:
            return CreateMonitoredItems(received);
        case UaServiceId::DeleteMonitoredItems:
            return DeleteMonitoredItems(received);
        case UaServiceId::SetMonitoringMode: {
            const auto& request = dynamic_cast<const CSetMonitoringModeRequest&>(received);
            auto response = ResponseTo<CSetMonitoringModeResponse>(request);
            std::lock_guard lock(mutex_);
            Subscription& subscription = SubscriptionOf(SessionOf(request.RequestHeader), request.SubscriptionId);
            for (uint32_t id : request.MonitoredItemIds) {
                auto found = subscription.itemIndex.find(id);
                // itemIndex gives the item's position in `items`, not the item itself. Mode 2
                // turns reporting on and any other mode turns it off; the item keeps its place
                // either way.
                if (found != subscription.itemIndex.end())
                    subscription.items[found->second].reporting = request.MonitoringMode == 2;
                response->Results.push_back(
                    found != subscription.itemIndex.end() ? 0u : StatusCodes::BadMonitoredItemIdInvalid);
            }
            return response;
        }
        case UaServiceId::Publish:
            // Publish takes over the context, and the null result keeps OnServiceRequest from
            // answering a second time.
            Publish(received, channel, context);
            return nullptr;
        case UaServiceId::Republish:
            // Refused without looking at the request, since sent messages are not kept; the count
            // shows how often clients asked.
            ++republished_;
            throw CStatusCodeException(StatusCodes::BadMessageNotAvailable);
        default:
            return HandleOther(service, received);
    }
}

// Answers the namespace array, server state and current time itself and leaves other nodes and
// attributes to ReadNode. A node that fails carries its status in its own value, so the rest of
// the request is still answered.
std::unique_ptr<IEncodeable> LoadServerCore::Read(const IEncodeable& received) {
    const auto& request = dynamic_cast<const CReadRequest&>(received);
    if (request.NodesToRead.size() == 0)
        throw CStatusCodeException(StatusCodes::BadNothingToDo);
    auto response = ResponseTo<CReadResponse>(request);
    std::lock_guard lock(mutex_);
    for (const CReadValueId& node : request.NodesToRead) {
        CDataValue value;
        const bool ofValue = node.AttributeId == AttributeIds::Value;
        if (node.NodeId == CNodeId(0, 2255) && ofValue) {
            // The order matters: a namespace's position is its index, and NodeNumber accepts only
            // index 1, which is kNamespace here.
            BuiltInArray<std::wstring> namespaces;
            namespaces.push_back(L"http://opcfoundation.org/UA/");
            namespaces.push_back(kNamespace);
            value.Value.SetContainer(namespaces);
        } else if (node.NodeId == CNodeId(0, 2259) && ofValue) {
            value.Value.SetInt32(0);  // ServerState Running
        } else if (node.NodeId == CNodeId(0, 2258) && ofValue) {
            value.Value.SetDateTime(DateTimeNow());
        } else {
            // Called with mutex_ held, so an override sees the values of one tick throughout the
            // request.
            ReadNode(node, value);
        }
        response->Results.push_back(value);
    }
    return response;
}

// A message never holds more notifications than an array may: without a
// client's limit, or with a larger one, the stack could not encode it (nor
// a client with the same limit decode it).
void LoadServerCore::Revise(Subscription& subscription, double interval, uint32_t keepAlive, uint32_t maxPerPublish) {
    // nextTick is left alone, so a modified interval takes effect after the cycle already running.
    subscription.publishTicks = Ticks(interval);
    subscription.keepAliveCount = std::max<uint32_t>(1, keepAlive);
    // A context is initialised only to learn the stack's own array limit, and cleared as soon as
    // that is read.
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    const uint32_t arrays = context.MaxArrayLength;  // 0: none
    OpcUa_MessageContext_Clear(&context);
    // The smaller of the two limits, where 0 means none. With a stack limit of 1000, a client's 0
    // becomes 1000, 500 stays 500 and 5000 becomes 1000; without a stack limit the client's value
    // stands, 0 included.
    subscription.maxPerPublish =
        maxPerPublish == 0 || arrays == 0 ? std::max(maxPerPublish, arrays) : std::min(maxPerPublish, arrays);
}

std::unique_ptr<IEncodeable> LoadServerCore::CreateSubscription(const IEncodeable& received) {
    const auto& request = dynamic_cast<const CCreateSubscriptionRequest&>(received);
    auto response = ResponseTo<CCreateSubscriptionResponse>(request);
    std::lock_guard lock(mutex_);
    Session& session = SessionOf(request.RequestHeader);
    // Ids are counted over the whole server, not per session, so two sessions never share one
    // while the counter does not wrap.
    const uint32_t id = ++subscriptionCount_;
    Subscription& subscription = session.subscriptions[id];
    subscription.id = id;
    subscription.enabled = request.PublishingEnabled;
    Revise(subscription, request.RequestedPublishingInterval, request.RequestedMaxKeepAliveCount,
           request.MaxNotificationsPerPublish);
    // The first cycle falls a full interval after creation, which gives the client time to add its
    // items.
    subscription.nextTick = tick_ + subscription.publishTicks;
    response->SubscriptionId = id;
    // The interval really used is reported: with a period of 100 ms, a request for 250 ms becomes
    // 3 ticks and is answered with 300.
    response->RevisedPublishingInterval = subscription.publishTicks * periodMs_;
    response->RevisedMaxKeepAliveCount = subscription.keepAliveCount;
    // Raised to at least three keep-alive counts: a request for 10 with a keep-alive count of 20
    // is answered with 60.
    response->RevisedLifetimeCount = std::max(request.RequestedLifetimeCount, 3 * subscription.keepAliveCount);
    return response;
}

// Changes the subscription in place. Items keep their samplingTicks, even those that took the old
// publishing interval because they asked for a negative one.
std::unique_ptr<IEncodeable> LoadServerCore::ModifySubscription(const IEncodeable& received) {
    const auto& request = dynamic_cast<const CModifySubscriptionRequest&>(received);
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

// Each requested item gets its own result in the order of the request, and a refused one does not
// stop the rest. An empty list or an unknown session or subscription fails the whole call.
std::unique_ptr<IEncodeable> LoadServerCore::CreateMonitoredItems(const IEncodeable& received) {
    const auto& request = dynamic_cast<const CCreateMonitoredItemsRequest&>(received);
    if (request.ItemsToCreate.size() == 0)
        throw CStatusCodeException(StatusCodes::BadNothingToDo);
    auto response = ResponseTo<CCreateMonitoredItemsResponse>(request);
    std::lock_guard lock(mutex_);
    Subscription& subscription = SubscriptionOf(SessionOf(request.RequestHeader), request.SubscriptionId);
    for (const CMonitoredItemCreateRequest& create : request.ItemsToCreate) {
        CMonitoredItemCreateResult result;
        Item item;
        item.clientHandle = create.RequestedParameters.ClientHandle;
        // A negative interval asks for the subscription's own.
        const double sampling = create.RequestedParameters.SamplingInterval;
        // With a period of 100 ms and a publishing interval of 500 ms, a sampling interval of -1
        // gives 5 ticks, while 0 gives 1, the fastest this server has.
        item.samplingTicks = sampling < 0 ? subscription.publishTicks : Ticks(sampling);
        item.queueSize = std::max<uint32_t>(1, create.RequestedParameters.QueueSize);
        item.discardOldest = create.RequestedParameters.DiscardOldest;
        item.reporting = create.MonitoringMode == 2;
        // Runs before the item is stored and the revised values are filled in, so a derived class
        // may refuse the item through the result or adjust it, and the client is told the adjusted
        // values.
        AcceptItem(create, item, result);
        if (result.StatusCode == 0) {
            item.id = ++itemCount_;
            // Taken before push_back, so the current size is the position the item is about to
            // get. Refused items use up no id and no position.
            subscription.itemIndex[item.id] = subscription.items.size();
            result.MonitoredItemId = item.id;
            result.RevisedSamplingInterval = item.samplingTicks * periodMs_;
            result.RevisedQueueSize = item.queueSize;
            subscription.items.push_back(std::move(item));
        }
        response->Results.push_back(result);
    }
    return response;
}

// Marks the items first and then compacts the list in one pass, so deleting many of a large
// subscription does not shift the rest once per id. The index is unchanged during marking, so an
// id listed twice gets a good result both times.
std::unique_ptr<IEncodeable> LoadServerCore::DeleteMonitoredItems(const IEncodeable& received) {
    const auto& request = dynamic_cast<const CDeleteMonitoredItemsRequest&>(received);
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
    // Positions shift when items go, so the index is rebuilt with them. Of the items 5, 6 and 7,
    // deleting 6 leaves 5 at position 0 and 7 at position 1; the order is kept.
    subscription.itemIndex.clear();
    for (size_t i = 0; i < subscription.items.size(); ++i) {
        if (!gone[i]) {
            subscription.itemIndex[subscription.items[i].id] = kept.size();
            kept.push_back(std::move(subscription.items[i]));
        }
    }
    subscription.items.swap(kept);
    return response;
}

// Queues the request with the results of its acknowledgements, and answers
// it at once when a message waits.
void LoadServerCore::Publish(const IEncodeable& received, uint32_t channel, OpcUa_Handle& context) {
    const auto& request = dynamic_cast<const CPublishRequest&>(received);
    // A unique_lock, because the mutex must be released before Deliver, which locks it again and
    // sends.
    std::unique_lock lock(mutex_);
    Session& session = SessionOf(request.RequestHeader);
    PendingPublish pending;
    pending.channel = channel;
    pending.requestHandle = request.RequestHeader.RequestHandle;
    for (const CSubscriptionAcknowledgement& ack : request.SubscriptionAcknowledgements) {
        // Each acknowledgement ends in one of three results: unknown subscription, unknown
        // sequence number, or 0 when the number was still listed and is now removed. They travel
        // back in the response that answers this request.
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
    // Taken over only now: SessionOf may throw above, and OnServiceRequest then still needs the
    // context for its fault. Setting the caller's handle to null leaves the queue entry as its one
    // holder.
    pending.context = context;
    context = nullptr;
    session.publishes.push_back(std::move(pending));
    Answer(session);
    // Copied while the lock is held, since the session may be erased as soon as it is released.
    const std::shared_ptr<Outbox> outbox = session.outbox;
    lock.unlock();
    Deliver(outbox);
}

// Sends what waits in a session's outbox unless another thread does so
// already; the lock is let go around each send.
void LoadServerCore::Deliver(const std::shared_ptr<Outbox>& outbox) {
    std::unique_lock lock(mutex_);
    const std::shared_ptr<IEndpoint> endpoint = endpoint_.lock();
    // The sending thread looks at the queue again under the mutex before it clears `sending`, so
    // what this caller queued is still sent. Two threads sending at once could put a session's
    // messages out of order.
    if (outbox->sending)
        return;
    outbox->sending = true;
    while (!outbox->queue.empty()) {
        // Moved out and removed before unlocking, because other threads may append to the queue
        // during the send.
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
            unsent_ += next.message.notifications;
        }
        // Freed while the mutex is released: a response can be megabytes, and `next` would
        // otherwise destroy it at the end of the round with the mutex held.
        next.message.response.reset();
        lock.lock();
    }
    // Cleared under the same lock that saw the queue empty, so no message can slip in between and
    // be left behind.
    outbox->sending = false;
}

// Wraps one finished body as a message and uses up a sequence number. The request handle, the
// acknowledgement results and the available sequence numbers are missing until Answer pairs it
// with a request.
void LoadServerCore::AddMessage(Subscription& subscription, CExtensionObject data, uint32_t notifications, bool more) {
    Message message;
    message.response = std::make_unique<CPublishResponse>();
    message.response->SubscriptionId = subscription.id;
    message.response->MoreNotifications = more;
    message.response->NotificationMessage.SequenceNumber = subscription.nextSequence++;
    message.response->NotificationMessage.PublishTime = DateTimeNow();
    message.response->NotificationMessage.NotificationData.push_back(std::move(data));
    message.notifications = notifications;
    subscription.ready.push_back(std::move(message));
}

LoadServerCore::Messages::Messages(LoadServerCore& server, Subscription& subscription,
                                   const EncodeableTypeDescriptor& type, uint32_t limit, bool diagnostics,
                                   size_t reserve)
    : server_(server),
      subscription_(subscription),
      type_(type),
      limit_(limit),
      diagnostics_(diagnostics),
      reserve_(reserve),
      body_(reserve) {
    // Holds the place of the array's length, which is unknown until Flush writes the count over
    // it.
    body_.Put(int32_t{0});
}

// To be called after an item is completely written, as it may close the body at once. With a limit
// of 1000, 2500 items become messages of 1000, 1000 and 500, the first two flagged as having more
// to follow. A limit of 0 is not reached by the count, so nothing is split.
void LoadServerCore::Messages::Added() {
    if (++count_ == limit_)
        Flush(true);
}

// Ends a sampling round. The rest is flushed first, so that KeepAliveIfIdle sees whether the round
// produced a message.
void LoadServerCore::Messages::Finish() {
    Flush(false);
    server_.KeepAliveIfIdle(subscription_);
}

// Closes the current body and begins the next; without items it does nothing, so no empty message
// goes out. In LoadServer an item takes 30 bytes, so 1000 items make 4 + 30000 + 4 = 30008 bytes.
void LoadServerCore::Messages::Flush(bool more) {
    if (count_ == 0)
        return;
    body_.PutAt(0, static_cast<int32_t>(count_));
    // An empty diagnostics array, for types whose body ends with one; a decoder would otherwise
    // run out of bytes.
    if (diagnostics_)
        body_.Put(int32_t{0});
    server_.AddMessage(subscription_, body_.Finish(type_), count_, more);
    // Finish leaves the writer with a small buffer, so a new one with the full reserve spares the
    // next message from growing step by step.
    body_ = BodyWriter(reserve_);
    body_.Put(int32_t{0});
    count_ = 0;
}

// Counts sampling rounds that left nothing to send. With a keep-alive count of 10 the tenth idle
// round in a row queues a keep-alive, and a round with data starts the count again.
void LoadServerCore::KeepAliveIfIdle(Subscription& subscription) {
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
// passed samples only once its messages before are answered.
void LoadServerCore::Answer(Session& session) {
    // Each pass takes at most one message per subscription, so a long backlog does not starve the
    // others. If A, visited first, has three messages, B has one and three requests wait, the
    // order is A, B, A. It ends when the requests run out or a pass finds nothing.
    for (bool any = true; any && !session.publishes.empty();) {
        any = false;
        for (auto& [id, subscription] : session.subscriptions) {
            if (session.publishes.empty())
                break;
            // Sampling waits for a Publish request and for an empty backlog, so a slow client does
            // not make messages pile up; the skipped samples are left to the item queues that
            // Sample accounts for.
            if (subscription.ready.empty() && subscription.due) {
                // Cleared even when publishing is disabled: that cycle is dropped, not made up for
                // on enabling.
                subscription.due = false;
                if (subscription.enabled)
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
            // A keep-alive carries the number of a message still to come, so it must not be listed
            // for acknowledgement.
            if (message.notifications > 0) {
                subscription.unacknowledged.push_back(response.NotificationMessage.SequenceNumber);
                // A client that never acknowledges loses the oldest number beyond 1000;
                // acknowledging it later gives BadSequenceNumberUnknown.
                if (subscription.unacknowledged.size() > kMaxKeptMessages)
                    subscription.unacknowledged.pop_front();
            }
            // Comes after the push above, so the list includes this message's own number.
            for (uint32_t sequence : subscription.unacknowledged)
                response.AvailableSequenceNumbers.push_back(sequence);
            response.ResponseHeader.RequestHandle = pending.requestHandle;
            response.ResponseHeader.Timestamp = DateTimeNow();
            response.Results = std::move(pending.results);
            // Only queued here, as the mutex is held; Tick and Publish call Deliver once they have
            // released it.
            session.outbox->queue.push_back(Outgoing{pending.channel, pending.context, std::move(message)});
        }
    }
}

// Runs one server from start to end: `serve` is called once clients can connect, and has to block
// until the server should stop, with its own threads joined, as the endpoint is closed right
// after. Returns 1 when the folder or the stack fails, otherwise 0.
int ServeOnLoopback(const char* program, const std::wstring& applicationName,
                    const std::shared_ptr<LoadServerCore>& server, const std::function<void()>& serve) {
    std::string pattern = (fs::temp_directory_path() / (std::string(program) + "-XXXXXX")).string();
    // mkdtemp writes the name it chose into the string, so `folder` is taken from the pattern
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "%s: no temporary folder\n", program);
        return 1;
    }
    const fs::path folder = pattern;
    int rc = 0;
    try {
        const CSecuredApplication secured =
            SecuredApplicationIn(folder, applicationName, L"urn:pexol:" + applicationName);
        {
            // The certificate has to be made before the stack application takes the same settings,
            // since it is read back from the stack's own provider for SetEndpoint.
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
        std::shared_ptr<IEndpoint> endpoint = stack->CreateEndpoint(server, ~uint64_t{0}, 1);
        // Port 0 lets the system choose a free one, so several servers can run side by side. The
        // real URL can therefore be read only after opening.
        endpoint->Open(L"opc.tcp://127.0.0.1:0", {CEndpointSecurityPolicy{kNone, 1, {}}});
        // A message of a large subscription is megabytes, made, sent and
        // freed every cycle. The endpoint gives every large block a mapping
        // of its own, so that a server's resident memory follows its
        // messages; here their page faults and unmapping (a TLB flush on
        // every processor) cost more than writing the messages, and this
        // server holds only what its clients subscribed: large blocks come
        // from the heap and stay there.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
        // Free memory at the top of the heap goes back to the system only beyond 256 MiB, so a
        // cycle's freed messages are there for the next.
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        const std::wstring url = std::dynamic_pointer_cast<CEndpoint>(endpoint)->get_EndpointUrl();
        server->SetEndpoint(endpoint, url, stack->get_PkiProvider()->get_ApplicationCertificate());
        std::printf("url %s\n", std::string(url.begin(), url.end()).c_str());
        // A parent process reads this through a pipe, where stdout is fully buffered; unflushed,
        // the line would stay here while the parent waits for it.
        std::fflush(stdout);
        serve();
        endpoint->Close();
    } catch (const CStatusCodeException& e) {
        std::fprintf(stderr, "%s: 0x%08X %s\n", program, e.GetStatusCode(), e.what());
        rc = 1;
    }
    // Reached after a caught failure too. The error_code form does not throw on a file that cannot
    // be removed, and the return code stays that of the run.
    std::error_code error;
    fs::remove_all(folder, error);
    return rc;
}

}  // namespace pexol::bench
