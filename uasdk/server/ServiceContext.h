// What a server front end hands the namespaces' service handlers and the
// session's services for one service call: the request, the response whose
// result arrays it has sized to one element per request item, the secure
// channel the request came on, and the session's browse continuation
// points. One call goes to every namespace in turn; each fills only the
// items of its own nodes.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/server/ChannelSecurityInfo.h"

namespace Opc::Ua {
class IEncodeable;
}  // namespace Opc::Ua

namespace Opc::Ua::Sdk::Server {

class CContinuationPointImpl;

class IServiceContext {
public:
    virtual ~IServiceContext() = default;

    virtual IEncodeable& get_Request() = 0;
    virtual IEncodeable& get_Response() = 0;

    // The secure channel of the request. A front end that hands session
    // services to a session answers both; these answer BadNotImplemented.
    virtual uint32_t get_SecureChannelId();
    virtual void get_SecurityPolicy(ChannelSecurityInfo& security);

    // The session's browse continuation points. Add answers an empty pointer
    // when none is available; Get answers the point that the request's
    // continuation point at that index names, empty when the session has none.
    virtual std::shared_ptr<CContinuationPointImpl> AddContinuationPoint(int64_t timestamp) = 0;
    virtual std::shared_ptr<CContinuationPointImpl> GetContinuationPoint(uint32_t index) = 0;
    virtual void RenewContinuationPoint(const CByteString& identifier, int64_t timestamp) = 0;
    virtual void RemoveContinuationPoint(const CByteString& identifier) = 0;
};

// The service sets a namespace answers.
class ISvcSetView {
public:
    virtual void Browse(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void BrowseNext(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void TranslateBrowsePathsToNodeIds(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void RegisterNodes(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void UnregisterNodes(const std::shared_ptr<IServiceContext>& context) = 0;

protected:
    ~ISvcSetView() = default;
};

class ISvcSetAttribute {
public:
    virtual void Read(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void HistoryRead(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void Write(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void HistoryUpdate(const std::shared_ptr<IServiceContext>& context) = 0;

protected:
    ~ISvcSetAttribute() = default;
};

class ISvcSetMethod {
public:
    virtual void Call(const std::shared_ptr<IServiceContext>& context) = 0;

protected:
    ~ISvcSetMethod() = default;
};

}  // namespace Opc::Ua::Sdk::Server
