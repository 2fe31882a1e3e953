// The browser's vendor system: the client SDK's host with a state of its
// own that the application asks before it activates, and the browser's
// reactions to the application's state.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/client/ClientHost.h"

namespace utils {
class IResourceMgt;
}

namespace QvUaBrowser {

class QvBrowserHost : public Opc::Ua::Sdk::Client::CClientHost {
public:
    QvBrowserHost();
    ~QvBrowserHost() override;

    void initialize(const utils::application_ref& application) override;
    void uninitialize(const utils::application_ref& application) override;
    int32_t get_state() override;
    void dispatch_notification_event(const utils::notification_param& param) override;
    void operator()() override;
    // A client event: traced; a server disconnect (event 2) is a warning.
    void OnEvent(int32_t event, uint32_t statusCode);

private:
    int32_t m_vendorState = utils::fwk_state_inactive;
    bool m_closing = false;
    bool m_active = false;
    std::shared_ptr<Opc::Ua::Sdk::Client::IUaClientApplication> m_application;
    std::shared_ptr<utils::IResourceMgt> m_resourceMgt;
};

}  // namespace QvUaBrowser
