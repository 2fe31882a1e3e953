/*
 * Gives transport tests a running stack, a client, a server and a relay between them, all on the
 * loopback address and without message security. The stack must be initialised before a channel or
 * endpoint is created and torn down after both are gone. A request travels from Invoke through the
 * channel to the endpoint's BeginInvoke, which hands it to the test's handler; the answer comes
 * back as an Answer that owns the decoded response. Connection events arrive through static
 * callbacks that find their object through the data pointer registered with the stack. The relay
 * carries the same traffic message by message, so a test can alter or drop it.
 */
#include "TransportSupport.h"

#include <chrono>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pexol::test::uastack {

// Without a config the stack runs on its defaults with tracing off; a given config is used exactly
// as passed, trace setting included. The platform layer comes first because the proxy stub is
// initialised with its handle, and the service types are added last, once the stub is up.
StackGuard::StackGuard(const OpcUa_ProxyStubConfiguration* config) {
    OpcUa_ProxyStubConfiguration defaults;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&defaults);
    defaults.bProxyStub_Trace_Enabled = OpcUa_False;
    OpcUa_ProxyStubConfiguration used = config != nullptr ? *config : defaults;
    OpcUa_P_Initialize(&platform_);
    OpcUa_ProxyStub_Initialize(platform_, &used);
    OpcUa_ProxyStub_AddTypes(ServiceTypes());
}

// Undoes the constructor in reverse: the proxy stub is cleared while the platform layer beneath it
// still exists.
StackGuard::~StackGuard() {
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&platform_);
}

// Both ends get the same chunk size, so neither the listener's nor the connection's default lowers
// the other's.
OpcUa_ProxyStubConfiguration SmallLimits(uint32_t chunkSize, uint32_t maxMessage) {
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    config.bProxyStub_Trace_Enabled = OpcUa_False;
    config.iTcpListener_DefaultChunkSize = static_cast<OpcUa_Int32>(chunkSize);
    config.iTcpConnection_DefaultChunkSize = static_cast<OpcUa_Int32>(chunkSize);
    config.iTcpTransport_MaxMessageLength = static_cast<OpcUa_Int32>(maxMessage);
    return config;
}

// The event is stored under the mutex before the notification, so a woken waiter finds it in the
// list.
OpcUa_StatusCode ChannelEvents::Callback(OpcUa_Channel, OpcUa_Void* data, OpcUa_Int32 event, OpcUa_StatusCode status) {
    auto* self = static_cast<ChannelEvents*>(data);
    std::lock_guard lock(self->mutex);
    self->events.emplace_back(event, status);
    self->changed.notify_all();
    return OpcUa_Good;
}

// An event recorded before the call counts too, because the predicate scans the list before any
// waiting. Nothing is removed from the list, so a second wait for the same kind of event returns
// at once. On timeout the result is false and status is left as it was.
bool ChannelEvents::WaitFor(OpcUa_Int32 event, OpcUa_StatusCode* status, int timeoutMs) {
    std::unique_lock lock(mutex);
    const bool seen = changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (auto& [e, s] : events) {
            if (e == event)
                return true;
        }
        return false;
    });
    if (seen && status != nullptr) {
        // There is no break, so with several events of this kind the status of the latest one is
        // reported.
        for (auto& [e, s] : events) {
            if (e == event)
                *status = s;
        }
    }
    return seen;
}

int ChannelEvents::Count(OpcUa_Int32 event) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (auto& [e, s] : events)
        n += e == event;
    return n;
}

Channel::Channel() { OpcUa_Channel_Create(&handle_, OpcUa_Channel_SerializerType_Binary); }

Channel::~Channel() { OpcUa_Channel_Delete(&handle_); }

// The events member's address is registered as callback data, so this object must stay in place
// for as long as the channel can report events. The certificates and key are empty because the
// policy and mode are both None.
OpcUa_StatusCode Channel::Connect(const std::string& url, uint32_t networkTimeoutMs, int32_t lifetimeMs) {
    OpcUa_ByteString none;
    OpcUa_ByteString_Initialize(&none);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    OpcUa_String_AttachToString(&policy, OpcUa_SecurityPolicy_None);
    return OpcUa_Channel_Connect(handle_, url.c_str(), &ChannelEvents::Callback, &events, &none, &key, &none, nullptr,
                                 &policy, lifetimeMs, OpcUa_MessageSecurityMode_None, networkTimeoutMs);
}

// Clearing the source's pointer leaves a single owner, so the response is not released twice when
// both objects are destroyed.
Answer::Answer(Answer&& other) noexcept : status(other.status), response(other.response), type(other.type) {
    other.response = nullptr;
}

Answer::~Answer() { Delete(type, response); }

// The request stays with the caller, who deletes it after the call. The response's type is stored
// beside it because a service may answer with a fault instead of its own response type, and the
// destructor needs the actual type to release it.
Answer Invoke(OpcUa_Channel channel, OpcUa_EncodeableTypeRecord& record, OpcUa_Void* request, uint32_t timeoutHint,
              bool queued) {
    Answer answer;
    const auto invoke = queued ? OpcUa_Channel_InvokeQueuedService : OpcUa_Channel_InvokeService2;
    answer.status =
        invoke(channel, record.Type.TypeName, request, timeoutHint, &record.Type, &answer.response, &answer.type);
    return answer;
}

// The anonymous identity token: its policy id as a binary body.
void AnonymousToken(OpcUa_ExtensionObject& token, const std::string& policyId) {
    token.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    token.TypeId.NodeId.Identifier.Numeric = 321;
    token.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    const uint32_t length = static_cast<uint32_t>(policyId.size());
    // The body is a four-byte length followed by the characters without a terminator: "anonymous"
    // has 9 characters, which gives 13 bytes.
    token.Body.Binary.Length = static_cast<OpcUa_Int32>(4 + length);
    token.Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4 + length));
    std::memcpy(token.Body.Binary.Data, &length, 4);
    std::memcpy(token.Body.Binary.Data + 4, policyId.data(), length);
}

// An empty policy matches endpoints of every policy, while the mode must always match. The search
// does not stop at a hit, so the last matching anonymous token wins; with no match the result
// stays "anonymous".
std::string AnonymousPolicyId(const CreateSessionResponse& session, const std::string& policy, int32_t mode) {
    std::string policyId = "anonymous";
    for (int i = 0; i < session.NoOfServerEndpoints; ++i) {
        const EndpointDescription& e = session.ServerEndpoints[i];
        if (e.SecurityMode != mode || (!policy.empty() && GetString(e.SecurityPolicyUri) != policy))
            continue;
        for (int j = 0; j < e.NoOfUserIdentityTokens; ++j) {
            // Token type 0 is the anonymous one in OPC UA.
            if (e.UserIdentityTokens[j].TokenType == 0)
                policyId = GetString(e.UserIdentityTokens[j].PolicyId);
        }
    }
    return policyId;
}

// Creates a session and then activates it with the anonymous token. Each step can fail in two
// ways, by the call's own status or by a fault that carries the service result, and the first
// failure is returned.
OpcUa_StatusCode Session::Open(OpcUa_Channel channel, const std::string& url) {
    auto* create = New<CreateSessionRequest>(CreateSessionRequest_Record);
    SetString(create->EndpointUrl, url);
    SetString(create->SessionName, "transport test");
    SetString(create->ClientDescription.ApplicationUri, "urn:pexol:transport-test");
    create->ClientDescription.ApplicationType = 1;  // client
    create->RequestedSessionTimeout = 60000;
    Answer created = Invoke(channel, CreateSessionRequest_Record, create);
    Delete(&CreateSessionRequest_Record.Type, create);
    if (OpcUa_IsBad(created.status))
        return created.status;
    if (created.IsFault())
        return created.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult;
    auto* session = created.As<CreateSessionResponse>();
    // The token is copied because the response that holds it is released when this method returns,
    // while later requests of the session still need it.
    OpcUa_NodeId_CopyTo(&session->AuthenticationToken, &authenticationToken);
    const std::string policyId = AnonymousPolicyId(*session, "", OpcUa_MessageSecurityMode_None);

    auto* activate = New<ActivateSessionRequest>(ActivateSessionRequest_Record);
    // The request gets a copy of its own, since deleting the request clears its header.
    OpcUa_NodeId_CopyTo(&authenticationToken, &activate->RequestHeader.AuthenticationToken);
    AnonymousToken(activate->UserIdentityToken, policyId);
    Answer activated = Invoke(channel, ActivateSessionRequest_Record, activate);
    Delete(&ActivateSessionRequest_Record.Type, activate);
    if (OpcUa_IsBad(activated.status))
        return activated.status;
    if (activated.IsFault())
        return activated.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult;
    return activated.As<ActivateSessionResponse>()->ResponseHeader.ServiceResult;
}

Session::~Session() { OpcUa_NodeId_Clear(&authenticationToken); }

// The outcome is narrowed step by step: call status, fault, number of results, then the status of
// the single result. The value is touched only when exactly one result came back.
void ReadValue(OpcUa_Channel channel, const OpcUa_NodeId& authenticationToken, uint16_t ns, const std::string& id,
               ReadResult& result, uint32_t timeoutHint) {
    auto* read = New<ReadRequest>(ReadRequest_Record);
    OpcUa_NodeId_CopyTo(&authenticationToken, &read->RequestHeader.AuthenticationToken);
    read->TimestampsToReturn = 3;  // neither
    read->NoOfNodesToRead = 1;
    read->NodesToRead = static_cast<ReadValueId*>(OpcUa_Memory_Alloc(sizeof(ReadValueId)));
    // The allocated memory is raw, so the element must be initialised before fields are set and
    // before the request is deleted.
    ReadValueId_Record.Type.Initialize(read->NodesToRead);
    read->NodesToRead[0].NodeId.IdentifierType = OpcUa_IdentifierType_String;
    read->NodesToRead[0].NodeId.NamespaceIndex = ns;
    SetString(read->NodesToRead[0].NodeId.Identifier.String, id);
    read->NodesToRead[0].AttributeId = 13;  // Value
    Answer answer = Invoke(channel, ReadRequest_Record, read, timeoutHint);
    Delete(&ReadRequest_Record.Type, read);
    result.status = answer.status;
    if (OpcUa_IsBad(answer.status))
        return;
    if (answer.IsFault()) {
        result.status = answer.As<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult;
        return;
    }
    auto* response = answer.As<ReadResponse>();
    if (response->NoOfResults != 1) {
        result.status = OpcUa_BadUnknownResponse;
        return;
    }
    result.status = response->Results[0].StatusCode;
    // Swapping hands the value to the caller without a deep copy; whatever the caller's variant
    // held before is released with the answer, so it must be initialised on entry.
    std::swap(result.value, response->Results[0].Value);
}

TestEndpoint::TestEndpoint(Handler handler) : handler_(std::move(handler)) {
    service_.RequestTypeId = TestStackRequest_Record.Type.TypeId;
    service_.ResponseType = &TestStackResponse_Record.Type;
    service_.BeginInvoke = &TestEndpoint::BeginInvoke;
    OpcUa_Endpoint_Create(&handle_, OpcUa_Channel_SerializerType_Binary, services_);
}

TestEndpoint::~TestEndpoint() { OpcUa_Endpoint_Delete(&handle_); }

// The port is stored first because url() builds the address from it. With port 0 the system picks
// one, and the stored port is replaced by the real one after a successful open.
OpcUa_StatusCode TestEndpoint::Open(uint16_t port) {
    port_ = port;
    OpcUa_Endpoint_SecurityPolicyConfiguration policy;
    OpcUa_String_Initialize(&policy.sSecurityPolicyUri);
    OpcUa_String_AttachToString(&policy.sSecurityPolicyUri, OpcUa_SecurityPolicy_None);
    policy.uMessageSecurityModes = OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE;
    policy.pbsClientCertificate = nullptr;
    OpcUa_ByteString none;
    OpcUa_ByteString_Initialize(&none);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // Passing this as callback data is what lets both Callback and BeginInvoke find the object.
    const OpcUa_StatusCode status = OpcUa_Endpoint_Open(handle_, url().c_str(), OpcUa_False, &TestEndpoint::Callback,
                                                        this, &none, &key, nullptr, 1, &policy);
    if (OpcUa_IsGood(status) && port == 0)
        OpcUa_Endpoint_GetListenPort(handle_, &port_);
    return status;
}

// The iteration is read before the request is deleted, as the handler owns the request and must
// release it.
void TestEndpoint::EchoEveryCall(OpcUa_Endpoint endpoint, OpcUa_Handle context, TestStackRequest* request) {
    const int32_t iteration = request->Iteration;
    Delete(&TestStackRequest_Record.Type, request);
    Echo(endpoint, &context, iteration);
}

// Returns a copy taken under the lock, so the caller can inspect it while further channels close.
std::vector<OpcUa_StatusCode> TestEndpoint::closedWith() {
    std::lock_guard lock(mutex_);
    return closedWith_;
}

std::string TestEndpoint::url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

std::vector<uint32_t> TestEndpoint::opened() {
    std::lock_guard lock(mutex_);
    return opened_;
}

// Types are compared by address, so only the registered request type is accepted. On refusal the
// request pointer is left untouched and ownership does not change.
OpcUa_StatusCode TestEndpoint::BeginInvoke(OpcUa_Endpoint endpoint, OpcUa_Handle context, OpcUa_Void** request,
                                           OpcUa_EncodeableType* type) {
    OpcUa_Void* data = nullptr;
    OpcUa_Endpoint_GetCallbackData(endpoint, &data);
    auto* self = static_cast<TestEndpoint*>(data);
    if (self == nullptr || type != &TestStackRequest_Record.Type)
        return OpcUa_BadInternalError;
    // The service owns the request from here on.
    auto* owned = static_cast<TestStackRequest*>(*request);
    *request = nullptr;
    // The handler must release the request and send the answer itself, either now or later using
    // the context.
    self->handler_(endpoint, context, owned);
    return OpcUa_Good;
}

OpcUa_StatusCode TestEndpoint::Callback(OpcUa_Endpoint, OpcUa_Void* data, OpcUa_Int32 event, OpcUa_StatusCode status,
                                        OpcUa_UInt32 channelId, OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16) {
    auto* self = static_cast<TestEndpoint*>(data);
    if (event == OpcUa_Endpoint_Event_SecureChannelOpened) {
        {
            // The lock ends before onOpened runs, so that hook may call opened() without
            // deadlocking.
            std::lock_guard lock(self->mutex_);
            self->opened_.push_back(channelId);
        }
        if (self->onOpened)
            self->onOpened();
    } else if (event == OpcUa_Endpoint_Event_SecureChannelRenewed) {
        ++self->renewed_;
    } else if (event == OpcUa_Endpoint_Event_SecureChannelClosed) {
        {
            // The status is added to the list before the counter rises, so it is already there
            // once the close is counted.
            std::lock_guard lock(self->mutex_);
            self->closedWith_.push_back(status);
        }
        ++self->closed_;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode TestEndpoint::Echo(OpcUa_Endpoint endpoint, OpcUa_Handle* context, int32_t iteration) {
    auto* response = New<TestStackResponse>(TestStackResponse_Record);
    response->Output.Datatype = OpcUaId_Int32;
    response->Output.Value.Int32 = iteration;
    const OpcUa_StatusCode status =
        OpcUa_Endpoint_EndSendResponse(endpoint, context, OpcUa_Good, response, &TestStackResponse_Record.Type);
    Delete(&TestStackResponse_Record.Type, response);
    return status;
}

// Binding to port 0 makes the system choose a port, which getsockname then reads back. The socket
// is closed before returning, so the port is free to open but not reserved.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The socket is bound but never listens, so connection attempts are refused while the port stays
// taken for the object's lifetime.
RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

// The port is read before the thread starts, so it is known as soon as the constructor returns.
// The relay serves one client connection.
Relay::Relay(uint16_t target, Mutator mutate) : target_(target), mutate_(std::move(mutate)) {
    if (OpcUa_IsGood(listener_.Listen("127.0.0.1", 0, false)))
        port_ = listener_.LocalPort();
    thread_ = std::thread([this] { Run(); });
}

// The sockets are shut down before the join because the thread may be sitting in Accept or
// Receive.
Relay::~Relay() {
    listener_.Shutdown();
    client_.Shutdown();
    server_.Shutdown();
    thread_.join();
}

void Relay::Run() {
    if (OpcUa_IsBad(listener_.Accept(client_)))
        return;
    if (OpcUa_IsBad(server_.Connect("127.0.0.1", target_, 5000)))
        return;
    // Each direction needs its own thread, as Pump blocks on receiving; this thread carries client
    // to server itself and then waits for the other.
    std::thread back([this] { Pump(server_, client_, ToClient); });
    Pump(client_, server_, ToServer);
    back.join();
}

void Relay::Pump(pexol::uastack::TcpSocket& from, pexol::uastack::TcpSocket& to, Direction direction) {
    namespace tcp = pexol::uastack::tcp;
    tcp::MessageReader reader(0);
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        size_t n = 0;
        if (OpcUa_IsBad(from.Receive(buffer.data(), buffer.size(), n)))
            break;
        // A receive may end anywhere in the stream. If 100 bytes hold a 60-byte message and the
        // first 40 bytes of another, the inner loop forwards the first and the rest waits in the
        // reader for the next receive.
        reader.Append(buffer.data(), n);
        tcp::MessageHeader header;
        std::vector<uint8_t> message;
        OpcUa_StatusCode status = OpcUa_Good;
        while (reader.Next(header, message, status)) {
            const std::vector<uint8_t> out = mutate_(direction, header, std::move(message));
            // A mutator drops a message by returning an empty vector.
            if (!out.empty())
                to.SendAll(out.data(), out.size());
        }
    }
    // Shutting down both sockets also ends the opposite pump, so one side closing closes the whole
    // relay.
    to.Shutdown();
    from.Shutdown();
}

// Owns the request for the length of the test, since Invoke does not release it.
TestCall::TestCall(int32_t iteration) : request(New<TestStackRequest>(TestStackRequest_Record)) {
    request->Iteration = iteration;
}

TestCall::~TestCall() { Delete(&TestStackRequest_Record.Type, request); }

}  // namespace pexol::test::uastack
