/*
 * Switches the vendor system between inactive and active as the application's state events arrive.
 * The inactive event queues the object itself on the application's resource manager, which then
 * runs Activate; the closing event runs Deactivate directly on the thread that delivers it. The
 * object lock guards the state, the closing flag and the weak reference to the application, and is
 * released before a change is announced. Activation is possible only after initialize, which sets
 * the state that Activate accepts.
 */
#include "uasdk/client/ClientHost.h"

#include "framework/FwkComponent.h"
#include "framework/ResourceMgt.h"
#include "framework/Trace.h"
#include "uasdk/stack/UaClientApplication.h"

namespace Opc::Ua::Sdk::Client {

void CClientHost::initialize(const utils::application_ref& application) {
    utils::TraceScope scope(L"CClientHost::initialize", utils::TraceTagLibrary);
    {
        std::lock_guard lock(object_mutex());
        // An application of another type leaves this reference empty, and the inactive event then
        // queues nothing.
        m_application = std::dynamic_pointer_cast<IUaClientApplication>(application);
        m_state = utils::fwk_state_inactive;
    }
    if (auto notifier = std::dynamic_pointer_cast<utils::INotifier>(application))
        subscribe(notifier);
}

void CClientHost::uninitialize(const utils::application_ref& application) {
    utils::TraceScope scope(L"CClientHost::uninitialize", utils::TraceTagLibrary);
    if (auto notifier = std::dynamic_pointer_cast<utils::INotifier>(application))
        unsubscribe(notifier);
    std::lock_guard lock(object_mutex());
    m_application.reset();
    m_state = utils::fwk_state_uninitialized;
}

int32_t CClientHost::get_state() {
    std::lock_guard lock(object_mutex());
    return m_state;
}

void CClientHost::dispatch_notification_event(const utils::notification_param& param) {
    utils::TraceScope scope(L"CClientHost::dispatch_notification_event", utils::TraceTagLibrary);
    if (param.id() != utils::fwk_notification_application_state)
        return;
    const auto& state = dynamic_cast<const utils::notification_param_int&>(param);
    scope.step(5, L"Application event\n");
    if (state.value() == utils::fwk_state_inactive) {
        std::shared_ptr<IUaClientApplication> application;
        {
            std::lock_guard lock(object_mutex());
            // Two inactive events may both pass here before the first task has run; Activate
            // checks the state again, so just one of them announces.
            if (m_closing || m_state == utils::fwk_state_active)
                return;
            application = m_application.lock();
        }
        if (!application)
            return;
        std::shared_ptr<utils::IResourceMgt> resources = application->GetResourceMgt();
        if (resources)
            resources->execute_task(SharedFromThis<utils::task>());
    } else if (state.value() == utils::fwk_state_closing) {
        bool active = false;
        {
            std::lock_guard lock(object_mutex());
            // Nothing here clears this flag, so a task queued earlier but run after closing leaves
            // the state alone.
            m_closing = true;
            active = m_state == utils::fwk_state_active;
        }
        if (active)
            Deactivate();
    }
}

void CClientHost::Activate() {
    {
        std::lock_guard lock(object_mutex());
        if (m_closing || m_state != utils::fwk_state_inactive)
            return;
        // Set before the announcement, so that an observer asking get_state already reads active.
        m_state = utils::fwk_state_active;
    }
    Announce(utils::fwk_state_active);
}

void CClientHost::Deactivate() {
    {
        std::lock_guard lock(object_mutex());
        if (m_state != utils::fwk_state_active)
            return;
        m_state = utils::fwk_state_inactive;
    }
    Announce(utils::fwk_state_inactive);
}

void CClientHost::Announce(int32_t value) {
    utils::notification_param_int param(utils::fwk_notification_vendor_state, WeakFromThis<utils::INotifier>(), value);
    notify(param);
}

}  // namespace Opc::Ua::Sdk::Client
