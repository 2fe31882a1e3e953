#pragma once
// What the transport tests share: the running stack with the test service
// records, a connected channel, a session on the test peer and reads through
// it, and a test endpoint whose TestStack service the test drives.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <thread>

#include "ServiceRecords.h"
#include "platform/uastack/internal/TcpSocket.h"
#include "platform/uastack/internal/UaTcp.h"
#include "platform/uastack/opcua.h"

namespace pexol::test::uastack {

// Starts the platform and proxy/stub layers (with the given transport
// limits when set) and adds the test records; stops them again.
class StackGuard {
public:
    explicit StackGuard(const OpcUa_ProxyStubConfiguration* config = nullptr);
    ~StackGuard();
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    OpcUa_Handle platform_ = nullptr;
};

// Connection events as a channel reports them.
struct ChannelEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<OpcUa_Int32, OpcUa_StatusCode>> events;
    static OpcUa_StatusCode Callback(OpcUa_Channel, OpcUa_Void* data, OpcUa_Int32 event, OpcUa_StatusCode status);
    // Waits (bounded) until an event of that kind came; its status.
    bool WaitFor(OpcUa_Int32 event, OpcUa_StatusCode* status = nullptr, int timeoutMs = 20000);
    int Count(OpcUa_Int32 event);
};

// The default settings with the trace off and small chunks and messages, so
// that too large messages are cheap to make.
OpcUa_ProxyStubConfiguration SmallLimits(uint32_t chunkSize, uint32_t maxMessage);

// A channel handle, deleted on destruction.
class Channel {
public:
    Channel();
    ~Channel();
    OpcUa_Channel handle() const { return handle_; }
    // Connects with policy None.
    OpcUa_StatusCode Connect(const std::string& url, uint32_t networkTimeoutMs = 10000, int32_t lifetimeMs = 3600000);
    ChannelEvents events;

private:
    OpcUa_Channel handle_ = nullptr;
};

// One answer of InvokeService2, freed on destruction.
struct Answer {
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_Void* response = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    Answer() = default;
    Answer(Answer&& other) noexcept;
    ~Answer();
    template <class T>
    T* As() const {
        return static_cast<T*>(response);
    }
    bool IsFault() const { return type != nullptr && type->BinaryEncodingTypeId == 397; }
};

// `queued`: through InvokeQueuedService.
Answer Invoke(OpcUa_Channel channel, OpcUa_EncodeableTypeRecord& record, OpcUa_Void* request, uint32_t timeoutHint = 0,
              bool queued = false);

// The stack's settings as a test found them, given back when it ends: the
// suite's other tests keep theirs. `status`: how taking them went.
struct KeptStackSettings {
    OpcUa_ProxyStubConfiguration saved{};
    OpcUa_StatusCode status = OpcUa_ProxyStub_GetConfiguration(&saved);
    ~KeptStackSettings() { OpcUa_ProxyStub_ReInitialize(&saved); }
    // The settings found, with `change` made to them, in force from now on.
    OpcUa_StatusCode Set(const std::function<void(OpcUa_ProxyStubConfiguration&)>& change) const {
        OpcUa_ProxyStubConfiguration changed = saved;
        change(changed);
        return OpcUa_ProxyStub_ReInitialize(&changed);
    }
};

// An anonymous identity token with the server's policy id, as a binary body.
void AnonymousToken(OpcUa_ExtensionObject& token, const std::string& policyId);

// The anonymous token policy id the server offers on its endpoints of a
// policy (empty: any) and mode.
std::string AnonymousPolicyId(const CreateSessionResponse& session, const std::string& policy, int32_t mode);

// GetEndpoints, CreateSession and ActivateSession (anonymous) on a channel.
struct Session {
    OpcUa_NodeId authenticationToken{};
    OpcUa_StatusCode Open(OpcUa_Channel channel, const std::string& url);
    ~Session();
};

// Reads the Value attribute of one node; status Good with the value, or the
// failure (transport status or the service result of a fault).
struct ReadResult {
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_Variant value{};
    ReadResult() { OpcUa_Variant_Initialize(&value); }
    ~ReadResult() { OpcUa_Variant_Clear(&value); }
};
void ReadValue(OpcUa_Channel channel, const OpcUa_NodeId& authenticationToken, uint16_t ns, const std::string& id,
               ReadResult& result, uint32_t timeoutHint = 0);

// An endpoint on 127.0.0.1 offering policy None and the TestStack service.
// Each request goes to the handler, which answers through the context
// (now or later, from any thread).
class TestEndpoint {
public:
    using Handler = std::function<void(OpcUa_Endpoint, OpcUa_Handle context, TestStackRequest* request)>;
    explicit TestEndpoint(Handler handler);
    ~TestEndpoint();
    // Port 0: one the system chooses (url() then names it).
    OpcUa_StatusCode Open(uint16_t port);
    std::string url() const;
    uint16_t port() const { return port_; }
    OpcUa_Endpoint handle() const { return handle_; }
    // Channel ids of the Opened events and the number of Renewed events.
    std::vector<uint32_t> opened();
    int renewed() const { return renewed_.load(); }
    int closed() const { return closed_.load(); }
    // The statuses of the Closed events so far.
    std::vector<OpcUa_StatusCode> closedWith();
    // Called (when set) on the endpoint's thread when a channel opens, before
    // the client has its answer.
    std::function<void()> onOpened;
    // Sends the TestStack response with Output = the request's Iteration.
    static OpcUa_StatusCode Echo(OpcUa_Endpoint endpoint, OpcUa_Handle* context, int32_t iteration);
    // A handler answering every call at once with its own Iteration.
    static void EchoEveryCall(OpcUa_Endpoint endpoint, OpcUa_Handle context, TestStackRequest* request);

private:
    static OpcUa_StatusCode BeginInvoke(OpcUa_Endpoint, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode Callback(OpcUa_Endpoint, OpcUa_Void*, OpcUa_Int32, OpcUa_StatusCode, OpcUa_UInt32,
                                     OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16);
    Handler handler_;
    OpcUa_ServiceType service_{};
    OpcUa_ServiceType* services_[2] = {&service_, nullptr};
    OpcUa_Endpoint handle_ = nullptr;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<uint32_t> opened_;
    std::atomic<int> renewed_{0};
    std::atomic<int> closed_{0};
    std::vector<OpcUa_StatusCode> closedWith_;
};

// A free port on 127.0.0.1 (bound and released).
uint16_t FreePort();

// A port on 127.0.0.1 that refuses connections for as long as this object
// lives: bound but not listening, so no other test can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Passes the bytes of one connection between a client and a server,
// message by message, letting a test change what goes either way: the
// mutator's result is sent in place of each message (nothing: dropped).
class Relay {
public:
    enum Direction { ToServer, ToClient };
    using Mutator =
        std::function<std::vector<uint8_t>(Direction, const pexol::uastack::tcp::MessageHeader&, std::vector<uint8_t>)>;
    Relay(uint16_t target, Mutator mutate);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

private:
    void Run();
    void Pump(pexol::uastack::TcpSocket& from, pexol::uastack::TcpSocket& to, Direction direction);
    uint16_t target_;
    uint16_t port_ = 0;
    Mutator mutate_;
    pexol::uastack::TcpSocket listener_;
    pexol::uastack::TcpSocket client_;
    pexol::uastack::TcpSocket server_;
    std::thread thread_;
};

// A TestStack request whose Iteration is the given number.
struct TestCall {
    TestStackRequest* request;
    explicit TestCall(int32_t iteration);
    ~TestCall();
};

}  // namespace pexol::test::uastack
