// What a server front end delivers to a subscription's client in one go,
// and the sink it delivers through.
#pragma once

#include <cstdint>
#include <vector>

#include "uasdk/encoding/generated/EventFieldList.h"
#include "uasdk/encoding/generated/MonitoredItemNotification.h"

namespace Opc::Ua::Sdk::Server {

struct NotificationBatch {
    std::vector<CMonitoredItemNotification> DataChanges;
    // One field list per event, under the client handle of its item.
    std::vector<CEventFieldList> Events;
};

class INotificationSink {
public:
    virtual ~INotificationSink() = default;
    // The flag's meaning is the front end's; a condition refresh passes 1.
    virtual void Deliver(const NotificationBatch& batch, uint32_t flag) = 0;
};

}  // namespace Opc::Ua::Sdk::Server
