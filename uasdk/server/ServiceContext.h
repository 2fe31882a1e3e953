// What a server front end hands the namespaces' service handlers and the
// session's services for one service call: the request, the response whose
// result arrays it has sized to one element per request item, the secure
// channel the request came on, the session's browse continuation points
// and, for the MonitoredItem services, the subscription's monitored items.
// One call goes to every namespace in turn; each fills only the items of
// its own nodes.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/server/ChannelSecurityInfo.h"

namespace Opc::Ua {
class CReadValueId;
class IEncodeable;
}  // namespace Opc::Ua

namespace utils {
class IObserver;
}  // namespace utils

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

    // The monitored items of a MonitoredItem service call, by request item:
    // the subscription's monitored-item object, which it owns (Create,
    // SetMonitoringMode, Delete); what the item monitors (Modify,
    // SetMonitoringMode, Delete); its TimestampsToReturn and its flag word
    // (SetMonitoringMode). A front end without monitored items leaves them
    // answering BadNotImplemented.
    virtual std::weak_ptr<utils::IObserver> get_MonitoredItem(uint32_t index);
    virtual const CReadValueId& get_ItemToMonitor(uint32_t index);
    virtual uint32_t get_TimestampsToReturn(uint32_t index);
    virtual uint16_t get_MonitoringFlags(uint32_t index);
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

class ISvcSetMonitoredItem {
public:
    virtual void CreateMonitoredItems(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void ModifyMonitoredItems(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void SetMonitoringMode(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void SetTriggering(const std::shared_ptr<IServiceContext>& context) = 0;
    virtual void DeleteMonitoredItems(const std::shared_ptr<IServiceContext>& context) = 0;

protected:
    ~ISvcSetMonitoredItem() = default;
};

class ISvcSetMethod {
public:
    virtual void Call(const std::shared_ptr<IServiceContext>& context) = 0;

protected:
    ~ISvcSetMethod() = default;
};

}  // namespace Opc::Ua::Sdk::Server
