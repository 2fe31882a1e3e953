#pragma once
// A test-only OPC UA server front end: our stack's endpoint (UaTestEndpoint)
// answering the session services with its stubs, and handing Browse,
// BrowseNext, TranslateBrowsePathsToNodeIds, RegisterNodes,
// UnregisterNodes, Read, Write and Call to the service handlers of the
// namespaces it is given, through an IServiceContext per call over the
// continuation points of the request's session.
//
// The front end sizes every result array to the request's items and gives
// the items no namespace serves BadNodeIdUnknown; each namespace then fills
// the items of its own nodes. A request without items is answered with a
// ServiceFault BadNothingToDo.
//
// Session services are plugged in with OnSessionService (CreateSession,
// ActivateSession, CloseSession ...) and SetSessionLookup, which finds the
// continuation points of the session a request's authentication token
// names.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UaTestEndpoint.h"
#include "framework/TraceCfg.h"
#include "uasdk/base/NodeId.h"

namespace Opc::Ua {
class IStack;
}
namespace Opc::Ua::Sdk::Server {
class CNamespaceBase;
class IContinuationPointMgt;
}  // namespace Opc::Ua::Sdk::Server

namespace pexol::test {

class ServerFrontEnd {
public:
    using Handler = UaTestEndpoint::Handler;
    // The session's continuation points; throws CStatusCodeException (for
    // example BadSessionIdInvalid) to answer the request with a ServiceFault.
    using SessionLookup = std::function<std::shared_ptr<Opc::Ua::Sdk::Server::IContinuationPointMgt>(
        const Opc::Ua::CNodeId& authenticationToken)>;

    // The default session lookup keeps one store per authentication token,
    // made on its first use with room for maxBrowseContinuationPoints, and
    // refuses a null token with BadSessionIdInvalid.
    explicit ServerFrontEnd(const std::shared_ptr<Opc::Ua::IStack>& stack, uint16_t maxBrowseContinuationPoints = 10);
    ~ServerFrontEnd();
    ServerFrontEnd(const ServerFrontEnd&) = delete;
    ServerFrontEnd& operator=(const ServerFrontEnd&) = delete;

    const std::wstring& url() const { return endpoint_->url(); }
    UaTestEndpoint& endpoint() { return *endpoint_; }

    // Each service call goes to the namespaces in the order they were added.
    void AddNamespace(const std::shared_ptr<Opc::Ua::Sdk::Server::CNamespaceBase>& ns);
    // Replaces the stub (or handler) of a session service.
    void OnSessionService(utils::UaServiceId service, Handler handler);
    void SetSessionLookup(SessionLookup lookup);

private:
    template <class Request, class Response>
    void Route(utils::UaServiceId service);
    std::shared_ptr<Opc::Ua::Sdk::Server::IContinuationPointMgt> SessionOf(const Opc::Ua::CNodeId& token);
    std::shared_ptr<Opc::Ua::Sdk::Server::IContinuationPointMgt> DefaultSession(const Opc::Ua::CNodeId& token);
    std::vector<std::shared_ptr<Opc::Ua::Sdk::Server::CNamespaceBase>> Namespaces() const;

    const uint16_t maxBrowsePoints_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Opc::Ua::Sdk::Server::CNamespaceBase>> namespaces_;
    SessionLookup lookup_;
    std::map<Opc::Ua::CNodeId, std::shared_ptr<Opc::Ua::Sdk::Server::IContinuationPointMgt>> sessions_;
    // Last: its connection threads call into the members above.
    std::unique_ptr<UaTestEndpoint> endpoint_;
};

}  // namespace pexol::test
