// The service's vendor system: the client SDK's host with a state of its
// own that the application asks before it activates, and the service's
// reactions to the application's state (trace folders when it turns
// inactive, the host deactivated when it closes).
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/client/ClientHost.h"

namespace utils {
class IResourceMgt;
}

namespace QvDAS {

class QvDASHost : public Opc::Ua::Sdk::Client::CClientHost {
public:
    QvDASHost() = default;
    ~QvDASHost() override;

    void initialize(const utils::application_ref& application) override;
    void uninitialize(const utils::application_ref& application) override;
    int32_t get_state() override;
    void dispatch_notification_event(const utils::notification_param& param) override;
    void operator()() override;

private:
    int32_t m_vendorState = utils::fwk_state_inactive;
    bool m_closing = false;
    std::shared_ptr<Opc::Ua::Sdk::Client::IUaClientApplication> m_application;
    std::shared_ptr<utils::IResourceMgt> m_resourceMgt;
};

}  // namespace QvDAS
