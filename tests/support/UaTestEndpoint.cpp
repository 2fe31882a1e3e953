/*
 * Runs an OPC UA server endpoint inside the test process and answers its services from a table of
 * handlers keyed by service number. A request reaches Callback on the stack's side, which adds the
 * channel's security policy and mode and passes it to Handle; Handle records it, looks up the
 * handler and returns the response for Callback to send. The request log and the handler table
 * share one mutex, since tests read and change them while requests arrive. The constructor opens
 * the endpoint before it reads the URL, because the port is chosen at that moment, and sets the
 * session handlers last.
 */
#include "UaTestEndpoint.h"

#include <algorithm>
#include <atomic>
#include <random>

#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/ActivateSessionResponse.h"
#include "uasdk/encoding/generated/CloseSessionRequest.h"
#include "uasdk/encoding/generated/CloseSessionResponse.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/stack/Endpoint.h"
#include "uasdk/stack/PkiProvider.h"
#include "uasdk/stack/StackApplication.h"

namespace pexol::test {
namespace {

using namespace Opc::Ua;

constexpr uint32_t kBadServiceUnsupported = 0x800B0000u;
constexpr int32_t kGetEndpoints = 1;
constexpr int32_t kCreateSession = 5;
constexpr int32_t kActivateSession = 6;
constexpr int32_t kCloseSession = 7;
constexpr int32_t kRead = 20;
constexpr uint32_t kBadNodeIdUnknown = 0x80340000u;
constexpr uint32_t kNamespaceArrayNode = 2255;
const wchar_t* const kNone = L"http://opcfoundation.org/UA/SecurityPolicy#None";
const wchar_t* const kBasic256Sha256 = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// The same policy and mode pairs stand in Endpoints(). Change both together, or clients are told
// of a combination the endpoint was not opened with.
std::vector<CEndpointSecurityPolicy> Policies() {
    return {CEndpointSecurityPolicy{kNone, 1, {}}, CEndpointSecurityPolicy{kBasic256Sha256, 2, {}},
            CEndpointSecurityPolicy{kBasic256Sha256, 3, {}}};
}

CByteString Nonce() {
    // The generator is one static object for all endpoints and threads, so the lock must cover the
    // whole filling loop.
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    CByteString nonce(32);
    for (uint8_t& byte : nonce)
        byte = static_cast<uint8_t>(generator());
    return nonce;
}

}  // namespace

// Bridges the stack's callback interface to the owning UaTestEndpoint. It keeps a plain pointer to
// the owner, so the owner has to close the endpoint before it goes away, as its destructor does.
class UaTestEndpoint::Callback : public IEndpointCallback {
public:
    explicit Callback(UaTestEndpoint* owner) : owner_(owner) {}

    void OnServiceRequest(int32_t serviceNumber, std::shared_ptr<IEncodeable>& request, uint32_t secureChannelId,
                          OpcUa_Handle context, const std::weak_ptr<IEndpoint>& endpoint) override {
        // The endpoint is held weakly; if it has already gone there is no channel to answer on and
        // the request is dropped without being recorded.
        std::shared_ptr<IEndpoint> open = endpoint.lock();
        if (!open)
            return;
        CEndpointSecurityPolicy policy;
        open->get_MessageSecureChannelSecurityPolicy(context, policy);
        // When Handle throws, SendResponse is skipped and the status code exception passes on to
        // the stack that made this call.
        std::unique_ptr<IEncodeable> response = owner_->Handle(
            Request{serviceNumber, request, secureChannelId, policy.SecurityPolicyUri, policy.MessageSecurityMode});
        open->SendResponse(secureChannelId, &context, 0, *response);
    }
    uint32_t OnEndpointEvent(const std::shared_ptr<IEndpoint>&, int32_t, uint32_t, uint32_t, const CByteString&,
                             const std::wstring&, uint16_t) override {
        return 0;
    }

private:
    UaTestEndpoint* owner_;
};

UaTestEndpoint::UaTestEndpoint(const std::shared_ptr<IStack>& stack)
    : stack_(stack), callback_(std::make_shared<Callback>(this)) {
    // Checked before anything is opened, so a throw here leaves no listening endpoint behind.
    if (!stack_ || !stack_->get_PkiProvider())
        throw CStatusCodeException(0x80AF0000u, "UaTestEndpoint needs a stack application with a PKI provider");
    certificate_ = stack_->get_PkiProvider()->get_ApplicationCertificate();
    endpoint_ = stack_->CreateEndpoint(callback_, ~uint64_t{0}, 1);
    // Port 0 lets the system pick a free port, so several endpoints can exist at once without
    // clashing.
    endpoint_->Open(L"opc.tcp://127.0.0.1:0", Policies());
    // Read after Open, when the chosen port is known. DropConnections later relies on this URL to
    // come back at the same place.
    url_ = std::dynamic_pointer_cast<CEndpoint>(endpoint_)->get_EndpointUrl();
    // These handlers use url_ and certificate_ through Endpoints(), so both are filled in first.
    AnswerSessionServices();
}

void UaTestEndpoint::AnswerSessionServices() {
    on(kCreateSession, [this](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        // The cast to a reference throws std::bad_cast if the request is of another type than the
        // service number promises.
        const auto& request = dynamic_cast<const CCreateSessionRequest&>(received);
        auto response = ResponseTo<CCreateSessionResponse>(request);
        // The counter is atomic and incremented before use: the first session gets id 1 and token
        // 1000001, the second 2 and 1000002.
        const uint32_t number = ++sessions_;
        response->SessionId = CNodeId(1, number);
        response->AuthenticationToken = CNodeId(1, 1000000 + number);
        response->RevisedSessionTimeout = request.RequestedSessionTimeout;
        response->ServerNonce = Nonce();
        response->ServerCertificate = certificate_;
        for (const CEndpointDescription& endpoint : Endpoints())
            response->ServerEndpoints.push_back(endpoint);
        // The signature covers the client's certificate and nonce and is made with Basic256Sha256
        // whatever policy the channel has. Without a client nonce the signature stays as the
        // response was built.
        if (!request.ClientNonce.empty())
            stack_->CreateCryptoProvider(kBasic256Sha256)
                ->CreateSignature(request.ClientCertificate, request.ClientNonce, response->ServerSignature);
        return response;
    });
    on(kActivateSession, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        auto response = ResponseTo<CActivateSessionResponse>(dynamic_cast<const CActivateSessionRequest&>(received));
        response->ServerNonce = Nonce();
        return response;
    });
    on(kCloseSession, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        return ResponseTo<CCloseSessionResponse>(dynamic_cast<const CCloseSessionRequest&>(received));
    });
    on(kRead, [](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        const auto& request = dynamic_cast<const CReadRequest&>(received);
        auto response = ResponseTo<CReadResponse>(request);
        // One result is added per requested node, in the order asked, so the client can match them
        // by index. An unknown node gets a bad status in its own result and does not fail the
        // whole call.
        for (const CReadValueId& node : request.NodesToRead) {
            CDataValue value;
            if (node.NodeId == CNodeId(0, kNamespaceArrayNode)) {
                BuiltInArray<std::wstring> namespaces;
                namespaces.push_back(L"http://opcfoundation.org/UA/");
                namespaces.push_back(L"urn:pexol:UaTestEndpoint");
                value.Value.SetContainer(namespaces);
            } else {
                value.StatusCode = kBadNodeIdUnknown;
            }
            response->Results.push_back(value);
        }
        return response;
    });
}

UaTestEndpoint::~UaTestEndpoint() {
    // An exception leaving a destructor would end the process, so a failing Close is swallowed.
    try {
        endpoint_->Close();
    } catch (...) {
    }
    // Released here because members are destroyed in reverse order of declaration: the handler
    // table, the log and the mutex would otherwise go before the endpoint whose callback uses
    // them.
    endpoint_.reset();
}

// Keeps at most one entry per service number by overwriting an existing one. A request already
// being handled goes on with the copy of the old handler that Handle took.
void UaTestEndpoint::on(int32_t serviceNumber, Handler handler) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(handlers_.begin(), handlers_.end(),
                              [serviceNumber](const auto& entry) { return entry.first == serviceNumber; });
    if (found != handlers_.end())
        found->second = std::move(handler);
    else
        handlers_.emplace_back(serviceNumber, std::move(handler));
}

std::vector<CEndpointDescription> UaTestEndpoint::Endpoints() const {
    std::vector<CEndpointDescription> endpoints;
    const std::pair<const wchar_t*, int32_t> offers[] = {{kNone, 1}, {kBasic256Sha256, 2}, {kBasic256Sha256, 3}};
    for (const auto& [policy, mode] : offers) {
        CEndpointDescription description;
        description.EndpointUrl = url_;
        description.Server.ApplicationUri = L"urn:pexol:UaTestEndpoint";
        description.Server.ApplicationType = 0;
        description.ServerCertificate = certificate_;
        description.SecurityMode = mode;
        description.SecurityPolicyUri = policy;
        description.TransportProfileUri = TransportProfileUaTcp;
        // The level equals the mode, 1 to 3, so a client that picks the highest level ends up with
        // SignAndEncrypt.
        description.SecurityLevel = static_cast<uint8_t>(mode);
        description.UserIdentityTokens.resize(1);
        description.UserIdentityTokens[0].PolicyId = L"anonymous";
        endpoints.push_back(description);
    }
    return endpoints;
}

void UaTestEndpoint::AnswerGetEndpoints() {
    // The constructor does not set this handler; until a test calls this method, GetEndpoints is
    // answered as unsupported.
    on(kGetEndpoints, [this](const IEncodeable& request) -> std::unique_ptr<IEncodeable> {
        auto response = ResponseTo<CGetEndpointsResponse>(dynamic_cast<const CGetEndpointsRequest&>(request));
        for (const CEndpointDescription& endpoint : Endpoints())
            response->Endpoints.push_back(endpoint);
        return response;
    });
}

std::vector<UaTestEndpoint::Request> UaTestEndpoint::Requests() const {
    std::lock_guard lock(mutex_);
    // The list is a copy made under the lock, so a test can walk it while requests keep coming.
    // The request objects themselves are shared with the log.
    return requests_;
}

size_t UaTestEndpoint::Count(int32_t serviceNumber) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [serviceNumber](const Request& r) {
        return r.serviceNumber == serviceNumber;
    }));
}

void UaTestEndpoint::DropConnections() {
    endpoint_->Close();
    // Opens on url_, which holds the real port, and not on port 0 as the constructor does; clients
    // can therefore reconnect to the address they know.
    endpoint_->Open(url_, Policies());
}

std::unique_ptr<IEncodeable> UaTestEndpoint::Handle(Request request) {
    Handler handler;
    // Taken before the request is moved into the log, since the handler still needs the object
    // afterwards.
    const std::shared_ptr<IEncodeable> received = request.request;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [number, entry] : handlers_) {
            if (number == request.serviceNumber)
                handler = entry;
        }
        // Logged before the handler is checked or run, so Count and Requests also include services
        // that end in a fault.
        requests_.push_back(std::move(request));
    }
    if (!handler || !received)
        throw CStatusCodeException(kBadServiceUnsupported);
    // Runs on a copy and outside the lock, so a handler may itself call on(), Count() or
    // Requests() without deadlock.
    std::unique_ptr<IEncodeable> response = handler(*received);
    if (!response)
        throw CStatusCodeException(kBadServiceUnsupported);
    return response;
}

}  // namespace pexol::test
