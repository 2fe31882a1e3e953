// CClientHost: the client SDK's vendor system. It turns active only after
// the whole application is initialised, on a pool thread, and its
// announcement of that is what makes the application activate.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Application.h"
#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "framework/Task.h"

namespace Opc::Ua::Sdk::Client {

class IUaClientApplication;

class CClientHost : public utils::tnotifier<CClientHost>,
                    public utils::tobserver<CClientHost>,
                    public utils::IVendorSystem,
                    public utils::task,
                    public utils::tshared_object<CClientHost> {
public:
    CClientHost() = default;
    ~CClientHost() override = default;

    virtual void Activate();
    virtual void Deactivate();

    void dispatch_notification_event(const utils::notification_param& param) override;
    void initialize(const utils::application_ref& application) override;
    void uninitialize(const utils::application_ref& application) override;
    int32_t get_state() override;
    void operator()() override { Activate(); }

private:
    void Announce(int32_t value);

    std::weak_ptr<IUaClientApplication> m_application;
    int32_t m_state = 0;
    bool m_closing = false;
};

}  // namespace Opc::Ua::Sdk::Client
