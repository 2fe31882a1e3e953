// CMonitoredEventItemParam: the notification by which a reported event
// reaches the observers of its source, among them the monitored event
// items subscribed to it. The events of the information model send it; it
// is complete in this header, so they need nothing of the server library
// to do so.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "framework/Notifier.h"

namespace Opc::Ua {
class IEvent;
}

namespace Opc::Ua::Sdk::Server {

class CMonitoredEventItemParam : public utils::notification_param {
public:
    static constexpr int32_t Id = 3004;

    CMonitoredEventItemParam() : notification_param(Id, {}) {}
    // The sender may be empty: reported events leave it so.
    CMonitoredEventItemParam(std::weak_ptr<utils::INotifier> sender, std::shared_ptr<IEvent> event, int32_t value)
        : notification_param(Id, std::move(sender)), m_event(std::move(event)), m_value(value) {}
    CMonitoredEventItemParam(const CMonitoredEventItemParam&) = default;
    CMonitoredEventItemParam& operator=(const CMonitoredEventItemParam&) = default;
    ~CMonitoredEventItemParam() override = default;

    // The copy shares the event: events are shared objects.
    std::shared_ptr<utils::notification_param> copy() const override {
        return std::make_shared<CMonitoredEventItemParam>(*this);
    }

    const std::shared_ptr<IEvent>& event() const { return m_event; }
    int32_t value() const { return m_value; }

private:
    std::shared_ptr<IEvent> m_event;
    int32_t m_value = 0;
};

}  // namespace Opc::Ua::Sdk::Server
