/*
 * Extends the client SDK host with a vendor state that is active between initialize and
 * uninitialize and that get_state hands out. Calling the object as a function activates the base
 * host, and an application notification of closing deactivates it again if the vendor state is
 * still active. The vendor state and the flags are read and written under object_mutex(), and
 * calls to the base class are made without holding it.
 */
#include "browser/QvBrowserHost.h"

#include "browser/BrowserTrace.h"
#include "framework/ResourceMgt.h"
#include "framework/Trace.h"
#include "uasdk/stack/UaClientApplication.h"

namespace QvUaBrowser {

QvBrowserHost::QvBrowserHost() { utils::TraceConstruction(L"QvBrowserHost::QvBrowserHost"); }

QvBrowserHost::~QvBrowserHost() {
    // The resource manager was obtained from the application, so it is let go first. After
    // uninitialize both pointers are already null and the resets do nothing.
    m_resourceMgt.reset();
    m_application.reset();
    utils::TraceDestruction(L"QvBrowserHost::~QvBrowserHost");
}

void QvBrowserHost::initialize(const utils::application_ref& application) {
    utils::TraceScope scope(L"QvBrowserHost::initialize", TraceTagBrowser);
    CClientHost::initialize(application);
    // The cast gives null when the application is null or does not implement the client
    // application interface; initialize still carries on.
    m_application = std::dynamic_pointer_cast<Opc::Ua::Sdk::Client::IUaClientApplication>(application);
    m_resourceMgt = application ? application->GetResourceMgt() : nullptr;
    // The state turns active as the last step, so a get_state call that sees it active comes after
    // the base class and both pointers are set up.
    std::lock_guard lock(object_mutex());
    m_vendorState = utils::fwk_state_active;
}

void QvBrowserHost::uninitialize(const utils::application_ref&) {
    utils::TraceScope scope(L"QvBrowserHost::uninitialize", TraceTagBrowser);
    m_resourceMgt.reset();
    m_application.reset();
    std::lock_guard lock(object_mutex());
    m_vendorState = utils::fwk_state_inactive;
}

int32_t QvBrowserHost::get_state() {
    utils::TraceScope scope(L"QvBrowserHost::get_state", TraceTagBrowser);
    std::lock_guard lock(object_mutex());
    return m_vendorState;
}

void QvBrowserHost::operator()() {
    utils::TraceScope scope(L"QvBrowserHost::operator()", TraceTagBrowser);
    CClientHost::Activate();
}

void QvBrowserHost::OnEvent(int32_t event, uint32_t statusCode) {
    utils::TraceScope scope(L"QvBrowserHost::OnEvent", TraceTagBrowser);
    utils::TraceInfo(L"QvBrowserHost::OnEvent: Event: %d, StatusCod: 0x%08X.", event, statusCode);
    if (event != 2)
        return;
    std::lock_guard lock(object_mutex());
    TraceWarn(L"QvBrowserHost::OnEvent: Server disconnected.");
}

void QvBrowserHost::dispatch_notification_event(const utils::notification_param& param) {
    CClientHost::dispatch_notification_event(param);
    // The base class has seen the notification by now, whatever its kind; only application state
    // changes go further here.
    if (param.id() != utils::fwk_notification_application_state)
        return;
    const auto* state = dynamic_cast<const utils::notification_param_int*>(&param);
    if (!state)
        return;
    const int32_t value = state->value();
    if (value == utils::fwk_state_inactive) {
        bool report = false;
        {
            // The block ends the lock before tracing. Inactive is reported only if the host is not
            // closing and its own state is inactive too; with the vendor state still active
            // nothing is traced.
            std::lock_guard lock(object_mutex());
            report = !m_closing && m_vendorState == utils::fwk_state_inactive;
        }
        if (report)
            utils::TraceInfo(L"QvBrowserHost::dispatch_notification_event: Application State changed to Inactive.");
    } else if (value == utils::fwk_state_active) {
        {
            std::lock_guard lock(object_mutex());
            m_active = true;
        }
        utils::TraceInfo(L"QvBrowserHost::dispatch_notification_event: Application State changed to Active.");
    } else if (value == utils::fwk_state_closing) {
        bool active = false;
        {
            // Both values are handled under one lock, and the copy in active lets Deactivate run
            // after the mutex is released. A host that was never initialized, or is already
            // uninitialized, is only marked as closing.
            std::lock_guard lock(object_mutex());
            m_closing = true;
            active = m_vendorState == utils::fwk_state_active;
        }
        if (active)
            CClientHost::Deactivate();
        utils::TraceInfo(L"QvBrowserHost::dispatch_notification_event: Application State changed to Closing.");
    }
}

}  // namespace QvUaBrowser
