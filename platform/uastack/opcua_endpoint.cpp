/*
 * Runs listening endpoints behind a C interface of opaque handles. Open builds an EndpointCore
 * with everything connections need, starts listening and leaves an accept thread to turn each
 * incoming socket into a ServerConnection admitted to that core. Services later answer through a
 * request context, which is looked up in the core and leads to its connection if that still
 * exists. Endpoints live in a global map, and callers hold shared pointers while they work, so a
 * Delete on another thread does not pull one away. An endpoint's lifecycle lock is taken before
 * its state lock; answers need only the latter and can go on while a close waits.
 */
#include "platform/uastack/opcua_endpoint.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/uastack/internal/MessageCodec.h"
#include "platform/uastack/internal/ServerConnection.h"
#include "platform/uastack/internal/TcpSocket.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack {
namespace {

// State of one handle across any number of opens and closes. The members for opening and closing
// belong to mutex; callbackData and core change under stateMutex. Where both are needed, mutex
// comes first. If answers needed mutex, a request thread could block on a Close that is itself
// waiting for threads to end.
struct Endpoint {
    // Filled once by Create and copied into the core of each Open.
    std::vector<OpcUa_ServiceType*> services;
    std::mutex mutex;  // open and close, held while they wait for threads
    bool open = false;
    std::mutex stateMutex;  // what request threads read: never held while waiting
    OpcUa_Void* callbackData = nullptr;
    // Kept after Close so that late answers find their contexts (and learn
    // that the channel is gone); replaced by the next Open.
    std::shared_ptr<EndpointCore> core;
    TcpSocket listener;
    std::thread acceptThread;

    // An endpoint still open when the process exits is closed here, so its
    // threads end before the objects they use are destroyed.
    ~Endpoint() { Close(); }

    void AcceptLoop(std::shared_ptr<EndpointCore> core);
    void Close();
};

// Guards the map and the counter only. It is not held while an endpoint opens or closes, so a slow
// close of one does not stop lookups of others.
std::mutex g_endpointsMutex;
std::map<uintptr_t, std::shared_ptr<Endpoint>> g_endpoints;
// Handles are counted numbers, not addresses, and are not handed out again: after 1 and 2,
// deleting 1 and creating another gives 3, so a stale handle finds nothing. Starting at 1 keeps
// the null handle free to mean none.
uintptr_t g_nextEndpoint = 1;

// Returns a shared owner, so the endpoint stays alive for the caller even if it leaves the map
// right after the lookup.
std::shared_ptr<Endpoint> Find(OpcUa_Endpoint handle) {
    std::lock_guard lock(g_endpointsMutex);
    const auto it = g_endpoints.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_endpoints.end() ? nullptr : it->second;
}

// Null for an unknown handle or an endpoint not opened yet. After Close it still gives the closed
// core, so a late answer gets BadSecureChannelClosed rather than BadInvalidArgument.
std::shared_ptr<EndpointCore> CoreOf(OpcUa_Endpoint handle) {
    auto endpoint = Find(handle);
    if (endpoint == nullptr)
        return nullptr;
    std::lock_guard lock(endpoint->stateMutex);
    return endpoint->core;
}

// Out of descriptors, threads or memory: the endpoint waits a little longer
// each time before it tries again, so that connections ending meanwhile
// free what it needs.
class Backoff {
public:
    // Returns the current pause and doubles the next one up to the cap: 20, 40, 80, 160, 320, 640,
    // then 1000 ms from there on, since 1280 exceeds the limit.
    std::chrono::milliseconds Next() {
        const auto now = pause_;
        pause_ = std::min(pause_ * 2, kLongest);
        return now;
    }
    void Reset() { pause_ = kShortest; }

private:
    static constexpr std::chrono::milliseconds kShortest{20};
    static constexpr std::chrono::milliseconds kLongest{1000};
    std::chrono::milliseconds pause_ = kShortest;
};

// Works on the core it was started with, not on the member, so it needs no lock. It ends when
// Accept fails for a reason other than resources, when a pause is cut short by closing, or when
// Admit reports BadServerHalted.
void Endpoint::AcceptLoop(std::shared_ptr<EndpointCore> acceptCore) {
    Backoff backoff;
    // One trace line per shortage, not one per connection refused.
    bool traced = false;
    auto shortage = [&](const char* what) {
        if (!traced)
            OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "Endpoint: %s; refusing or deferring connections", what);
        traced = true;
    };
    for (;;) {
        // A fresh socket each round, as the previous one may have been moved into a connection.
        TcpSocket socket;
        const OpcUa_StatusCode accepted = listener.Accept(socket);
        if (accepted == OpcUa_BadTcpNotEnoughResources) {
            shortage("no descriptor for a new connection");
            if (!acceptCore->PauseUnlessClosing(backoff.Next()))
                return;
            continue;
        }
        if (OpcUa_IsBad(accepted))
            return;
        OpcUa_StatusCode status = OpcUa_Good;
        std::shared_ptr<ServerConnection> connection;
        // Allocation can throw, and an exception leaving a thread's function ends the whole
        // process. Here it becomes a status and is treated as one more shortage.
        try {
            connection = std::make_shared<ServerConnection>(acceptCore, std::make_unique<TcpSocket>(std::move(socket)));
            status = acceptCore->Admit(connection);
        } catch (const std::exception& e) {
            OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "Endpoint: cannot take a connection: %s", e.what());
            status = OpcUa_BadOutOfMemory;
        }
        if (OpcUa_IsGood(status)) {
            // One admitted connection ends the shortage: the next pause is 20 ms again and the
            // next shortage is traced anew.
            backoff.Reset();
            traced = false;
            continue;
        }
        // The endpoint is closing, so there is nothing to wait for and no refusal is sent.
        if (status == OpcUa_BadServerHalted)
            return;
        // Still null when the exception came before the connection was built; there is then
        // nothing to refuse through.
        if (connection != nullptr)
            connection->Refuse(OpcUa_BadTcpNotEnoughResources);
        // Let go before the pause, so that the descriptor and memory are not held for up to a
        // second while the loop waits for just these to become free.
        connection.reset();
        // No pause at the limit: the new client has its refusal, and the loop goes straight back
        // to accept and refuse the next one.
        if (status == OpcUa_BadMaxConnectionsReached) {
            shortage("the connection limit is reached");
            continue;
        }
        shortage("no thread or memory for a new connection");
        if (!acceptCore->PauseUnlessClosing(backoff.Next()))
            return;
    }
}

// Does nothing on an endpoint that is not open, so closing twice is harmless. The order matters:
// the core learns of the closing first because the accept loop asks it, the listener is shut down,
// the accept thread ends, and only then are the connections closed, when that thread can add no
// more.
void Endpoint::Close() {
    if (!open)
        return;
    open = false;
    std::shared_ptr<EndpointCore> closing;
    {
        // Only the pointer is copied under the lock; the waiting below must happen without it.
        std::lock_guard lock(stateMutex);
        closing = core;
    }
    closing->BeginClose();
    listener.Shutdown();
    if (acceptThread.joinable()) {
        if (acceptThread.get_id() == std::this_thread::get_id()) {
            acceptThread.detach();
        } else {
            acceptThread.join();
        }
    }
    // Comes after the thread has been dealt with, as the accept loop uses this socket until it
    // returns.
    listener.Close();
    closing->CloseConnections();
}

// Takes the context of an answer; null when the handle names none.
std::unique_ptr<RequestContext> TakeContext(OpcUa_Endpoint hEndpoint, OpcUa_Handle* phContext) {
    if (phContext == nullptr || *phContext == nullptr)
        return nullptr;
    auto core = CoreOf(hEndpoint);
    if (core == nullptr)
        return nullptr;
    // Taking removes the context from the core, so of two answers to one request only the first
    // gets it. The caller's handle is cleared only on success; an unknown one is left as it was.
    auto context = core->TakeContext(*phContext);
    if (context != nullptr)
        *phContext = nullptr;
    return context;
}

// The pointer is borrowed: the core keeps the context, which lasts until the request is answered.
RequestContext* FindContext(OpcUa_Endpoint hEndpoint, OpcUa_Handle hContext) {
    auto core = CoreOf(hEndpoint);
    return core == nullptr ? nullptr : core->FindContext(hContext);
}

}  // namespace
}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" {

OpcUa_StatusCode OpcUa_Endpoint_Create(OpcUa_Endpoint* phEndpoint, OpcUa_Int32 eSerializerType,
                                       OpcUa_ServiceType** ppServices) {
    if (phEndpoint == nullptr)
        return OpcUa_BadInvalidArgument;
    *phEndpoint = nullptr;
    if (eSerializerType != 1)
        return OpcUa_BadNotSupported;
    auto endpoint = std::make_shared<Endpoint>();
    // The list ends at its null entry, and a null list means no services. Only the pointers are
    // copied.
    for (OpcUa_ServiceType** s = ppServices; s != nullptr && *s != nullptr; ++s)
        endpoint->services.push_back(*s);
    std::lock_guard lock(g_endpointsMutex);
    const uintptr_t id = g_nextEndpoint++;
    g_endpoints[id] = std::move(endpoint);
    *phEndpoint = reinterpret_cast<OpcUa_Endpoint>(id);
    return OpcUa_Good;
}

// The core is filled in before any lock is taken and published only once the port is bound. A
// failed Open therefore leaves the previous core, and the endpoint can be tried again.
OpcUa_StatusCode OpcUa_Endpoint_Open(OpcUa_Endpoint hEndpoint, const OpcUa_CharA* sUrl,
                                     OpcUa_Boolean bListenOnAllInterfaces,
                                     OpcUa_Endpoint_PfnEndpointCallback pfEndpointCallback, OpcUa_Void* pvCallbackData,
                                     const OpcUa_ByteString* pServerCertificate, const OpcUa_Key* pServerPrivateKey,
                                     OpcUa_Void* pPkiConfig, OpcUa_UInt32 nNoOfSecurityPolicies,
                                     const OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicies) {
    auto endpoint = Find(hEndpoint);
    if (endpoint == nullptr || sUrl == nullptr || (nNoOfSecurityPolicies > 0 && pSecurityPolicies == nullptr)) {
        return OpcUa_BadInvalidArgument;
    }
    std::string host;
    uint16_t port = 0;
    if (!ParseOpcTcpUrl(sUrl, host, port, true))
        return OpcUa_BadTcpEndpointUrlInvalid;

    // Each Open makes a new core with the settings in force now. Contexts of an earlier one can no
    // longer be found once it is replaced.
    auto core = std::make_shared<EndpointCore>(tcp::CurrentSettings(true));
    core->handle = hEndpoint;
    core->services = endpoint->services;
    core->callback = pfEndpointCallback;
    core->callbackData = pvCallbackData;
    for (OpcUa_UInt32 i = 0; i < nNoOfSecurityPolicies; ++i) {
        const OpcUa_CharA* uri = OpcUa_String_GetRawString(&pSecurityPolicies[i].sSecurityPolicyUri);
        // A null URI becomes an empty string, since a std::string must not be built from a null
        // pointer.
        core->policies.push_back({uri != nullptr ? uri : "", pSecurityPolicies[i].uMessageSecurityModes});
    }
    if (pServerCertificate != nullptr && pServerCertificate->Length > 0 && pServerCertificate->Data != nullptr) {
        core->serverCertificate.assign(pServerCertificate->Data, pServerCertificate->Data + pServerCertificate->Length);
    }
    core->serverPrivateKey = pServerPrivateKey;
    core->pkiConfig = pPkiConfig;

    // Held to the end, so of two simultaneous calls one opens and the other finds the endpoint
    // open.
    std::lock_guard lock(endpoint->mutex);
    if (endpoint->open)
        return OpcUa_BadInvalidState;
    OpcUa_StatusCode status = endpoint->listener.Listen(host, port, bListenOnAllInterfaces != OpcUa_False);
    if (OpcUa_IsBad(status)) {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "Cannot listen on %s", sUrl);
        return OpcUa_BadCommunicationError;
    }
    endpoint->open = true;
    {
        std::lock_guard stateLock(endpoint->stateMutex);
        endpoint->callbackData = pvCallbackData;
        endpoint->core = core;
    }
    // The thread gets a plain pointer on purpose: a shared one would keep the endpoint alive while
    // the loop runs, and the destructor that ends the loop would never come.
    Endpoint* raw = endpoint.get();
    endpoint->acceptThread = std::thread([raw, core] { raw->AcceptLoop(core); });
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_GetListenPort(OpcUa_Endpoint hEndpoint, OpcUa_UInt16* puPort) {
    auto endpoint = Find(hEndpoint);
    if (endpoint == nullptr || puPort == nullptr)
        return OpcUa_BadInvalidArgument;
    // Open and Close hold the same lock, so the port is not read from a listener half set up or
    // half closed; the call may wait for a Close to finish.
    std::lock_guard lock(endpoint->mutex);
    if (!endpoint->open)
        return OpcUa_BadInvalidState;
    *puPort = endpoint->listener.LocalPort();
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_Close(OpcUa_Endpoint hEndpoint) {
    auto endpoint = Find(hEndpoint);
    if (endpoint == nullptr)
        return OpcUa_BadInvalidArgument;
    std::lock_guard lock(endpoint->mutex);
    endpoint->Close();
    return OpcUa_Good;
}

// The endpoint leaves the map before it is closed, so new calls with the handle fail at once with
// BadInvalidArgument, late answers included, and the map's lock is free during the wait.
OpcUa_StatusCode OpcUa_Endpoint_Delete(OpcUa_Endpoint* phEndpoint) {
    if (phEndpoint == nullptr)
        return OpcUa_BadInvalidArgument;
    std::shared_ptr<Endpoint> endpoint;
    {
        std::lock_guard lock(g_endpointsMutex);
        const auto it = g_endpoints.find(reinterpret_cast<uintptr_t>(*phEndpoint));
        if (it != g_endpoints.end()) {
            endpoint = std::move(it->second);
            g_endpoints.erase(it);
        }
    }
    *phEndpoint = nullptr;
    if (endpoint == nullptr)
        return OpcUa_BadInvalidArgument;
    // Declared after the shared pointer and so released before it; otherwise the mutex could be
    // destroyed with its endpoint while still locked.
    std::lock_guard lock(endpoint->mutex);
    endpoint->Close();
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_EndSendResponse(OpcUa_Endpoint hEndpoint, OpcUa_Handle* phContext,
                                                OpcUa_StatusCode uStatus, OpcUa_Void* pResponse,
                                                OpcUa_EncodeableType* pResponseType) {
    auto context = TakeContext(hEndpoint, phContext);
    if (context == nullptr)
        return OpcUa_BadInvalidArgument;
    // The context holds only a weak reference, so a pending request does not keep a dead
    // connection alive. The lock keeps it until this answer is sent.
    auto connection = context->connection.lock();
    if (connection == nullptr)
        return OpcUa_BadSecureChannelClosed;
    if (OpcUa_IsBad(uStatus)) {
        return connection->SendFault(context->requestId, context->requestHandle, uStatus, {});
    }
    Bytes body;
    OpcUa_StatusCode status = EncodeMessage(pResponse, pResponseType, body);
    // An Uncertain status from encoding still sends the response; only a Bad one turns into a
    // fault. The caller gets that Bad status back even though the client has been answered.
    if (OpcUa_IsNotBad(status))
        status = connection->SendResponse(context->requestId, body);
    if (OpcUa_IsBad(status) && status != OpcUa_BadSecureChannelClosed) {
        // The client still gets an answer: a fault saying why there is none.
        connection->SendFault(context->requestId, context->requestHandle, status, {});
    }
    return status;
}

OpcUa_StatusCode OpcUa_Endpoint_CancelSendResponse(OpcUa_Endpoint hEndpoint, OpcUa_StatusCode uStatus,
                                                   OpcUa_String* psReason, OpcUa_Handle* phContext) {
    auto context = TakeContext(hEndpoint, phContext);
    if (context == nullptr)
        return OpcUa_BadInvalidArgument;
    auto connection = context->connection.lock();
    if (connection == nullptr)
        return OpcUa_BadSecureChannelClosed;
    const OpcUa_CharA* reason = psReason != nullptr ? OpcUa_String_GetRawString(psReason) : nullptr;
    // A fault must carry a Bad status, so a Good or Uncertain uStatus is replaced by
    // BadRequestCancelledByClient.
    return connection->SendFault(context->requestId, context->requestHandle,
                                 OpcUa_IsBad(uStatus) ? uStatus : OpcUa_BadRequestCancelledByClient,
                                 reason != nullptr ? reason : "");
}

OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelId(OpcUa_Endpoint hEndpoint, OpcUa_Handle hContext,
                                                          OpcUa_UInt32* puSecureChannelId) {
    if (puSecureChannelId == nullptr)
        return OpcUa_BadInvalidArgument;
    RequestContext* context = FindContext(hEndpoint, hContext);
    if (context == nullptr)
        return OpcUa_BadInvalidArgument;
    *puSecureChannelId = context->secureChannelId;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(
    OpcUa_Endpoint hEndpoint, OpcUa_Handle hContext, OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicy) {
    if (pSecurityPolicy == nullptr)
        return OpcUa_BadInvalidArgument;
    RequestContext* context = FindContext(hEndpoint, hContext);
    if (context == nullptr)
        return OpcUa_BadInvalidArgument;
    // The string is copied as a structure and still points to the context's text, so the caller
    // must not clear it. Without a client certificate the pointer is null, not an empty string.
    pSecurityPolicy->sSecurityPolicyUri = context->policyString;
    pSecurityPolicy->uMessageSecurityModes = context->modeBit;
    pSecurityPolicy->pbsClientCertificate = context->clientCertificate.empty() ? nullptr : &context->certificateString;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_GetCallbackData(OpcUa_Endpoint hEndpoint, OpcUa_Void** ppvCallbackData) {
    if (ppvCallbackData == nullptr)
        return OpcUa_BadInvalidArgument;
    auto endpoint = Find(hEndpoint);
    if (endpoint == nullptr)
        return OpcUa_BadInvalidArgument;
    // The data is null before the first Open and stays readable after Close. Taking only the state
    // lock lets a request thread call this while a Close is waiting.
    std::lock_guard lock(endpoint->stateMutex);
    *ppvCallbackData = endpoint->callbackData;
    return OpcUa_Good;
}

}  // extern "C"
