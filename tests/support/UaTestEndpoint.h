#pragma once
// Our stack's own endpoint as an OPC UA server for tests of the client
// side: it listens on 127.0.0.1 at a port the system chooses, offers the
// policies None and Basic256Sha256 (Sign, SignAndEncrypt), records every
// request in the order it came and answers each service with the handler
// set for it; a service without one gets a ServiceFault
// BadServiceUnsupported. CreateSession, ActivateSession, CloseSession and
// Read have handlers from the start (AnswerSessionServices), so that a
// client session can be made before a test sets the handler it looks at.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uasdk/base/DateTime.h"
#include "uasdk/base/Encodeable.h"
#include "uasdk/encoding/generated/EndpointDescription.h"

namespace Opc::Ua {
class IEndpoint;
class IStack;
}  // namespace Opc::Ua

namespace pexol::test {

class UaTestEndpoint {
public:
    // A handler returns the response to a request, or throws
    // Opc::Ua::CStatusCodeException to answer with a ServiceFault of that
    // code. It runs on the stack's connection thread.
    using Handler = std::function<std::unique_ptr<Opc::Ua::IEncodeable>(const Opc::Ua::IEncodeable& request)>;

    struct Request {
        int32_t serviceNumber;  // utils::UaServiceId
        std::shared_ptr<Opc::Ua::IEncodeable> request;
        uint32_t secureChannelId;
        std::wstring securityPolicyUri;  // of the channel it came on
        int32_t securityMode;            // 1 None, 2 Sign, 3 SignAndEncrypt
    };

    // Opens the endpoint on the stack application, whose PKI provider must
    // hold an own certificate.
    explicit UaTestEndpoint(const std::shared_ptr<Opc::Ua::IStack>& stack);
    ~UaTestEndpoint();
    UaTestEndpoint(const UaTestEndpoint&) = delete;
    UaTestEndpoint& operator=(const UaTestEndpoint&) = delete;

    // "opc.tcp://127.0.0.1:<port>".
    const std::wstring& url() const { return url_; }

    // Replaces the handler of one service.
    void on(int32_t serviceNumber, Handler handler);
    // The session services' handlers: sessions numbered from 1 (token
    // ns=1;i=1000000+n), new nonces, the server signature when the client
    // sent a nonce; Read answers the NamespaceArray (i=2255) with the OPC
    // UA namespace and "urn:pexol:UaTestEndpoint", and BadNodeIdUnknown for
    // every other node.
    void AnswerSessionServices();
    // Answers GetEndpoints with Endpoints().
    void AnswerGetEndpoints();
    // What AnswerGetEndpoints lists, in this order: None, Basic256Sha256
    // Sign, Basic256Sha256 SignAndEncrypt, with the server's certificate.
    std::vector<Opc::Ua::CEndpointDescription> Endpoints() const;

    // Every request so far, oldest first.
    std::vector<Request> Requests() const;
    size_t Count(int32_t serviceNumber) const;

    // Closes every connection, as a server that drops its clients does,
    // and listens again on the same port.
    void DropConnections();

    // A response of type Response to the request: its header's request
    // handle and time stamp are set.
    template <class Response, class Received>
    static std::unique_ptr<Response> ResponseTo(const Received& request) {
        auto response = std::make_unique<Response>();
        response->ResponseHeader.RequestHandle = request.RequestHeader.RequestHandle;
        response->ResponseHeader.Timestamp = Opc::Ua::DateTimeNow();
        return response;
    }

private:
    class Callback;

    std::unique_ptr<Opc::Ua::IEncodeable> Handle(Request request);

    std::shared_ptr<Opc::Ua::IStack> stack_;
    std::shared_ptr<Callback> callback_;
    std::shared_ptr<Opc::Ua::IEndpoint> endpoint_;
    std::wstring url_;
    Opc::Ua::CByteString certificate_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::pair<int32_t, Handler>> handlers_;
    std::atomic<uint32_t> sessions_{0};
};

}  // namespace pexol::test
