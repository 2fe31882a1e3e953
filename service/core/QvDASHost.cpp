#include "service/core/QvDASHost.h"

#include "framework/ConfigMgt.h"
#include "framework/ResourceMgt.h"
#include "framework/Trace.h"
#include "framework/TraceCfg.h"
#include "service/skeleton/ServiceFolders.h"
#include "framework/ServicePrint.h"
#include "uasdk/stack/UaClientApplication.h"

namespace QvDAS {

QvDASHost::~QvDASHost() {
    m_resourceMgt.reset();
    m_application.reset();
}

void QvDASHost::initialize(const utils::application_ref& application) {
    utils::TraceScope scope(L"QvDASHost::initialize", utils::TraceTagService);
    CClientHost::initialize(application);
    m_application = std::dynamic_pointer_cast<Opc::Ua::Sdk::Client::IUaClientApplication>(application);
    m_resourceMgt = application ? application->GetResourceMgt() : nullptr;
    std::lock_guard lock(object_mutex());
    m_vendorState = utils::fwk_state_active;
}

void QvDASHost::uninitialize(const utils::application_ref&) {
    utils::TraceScope scope(L"QvDASHost::uninitialize", utils::TraceTagService);
    m_resourceMgt.reset();
    m_application.reset();
    std::lock_guard lock(object_mutex());
    m_vendorState = utils::fwk_state_inactive;
}

int32_t QvDASHost::get_state() {
    std::lock_guard lock(object_mutex());
    return m_vendorState;
}

void QvDASHost::operator()() {
    utils::TraceScope scope(L"QvDASHost::operator()", utils::TraceTagService);
    CClientHost::Activate();
}

void QvDASHost::dispatch_notification_event(const utils::notification_param& param) {
    CClientHost::dispatch_notification_event(param);
    if (param.id() != utils::fwk_notification_application_state)
        return;
    const int32_t value = dynamic_cast<const utils::notification_param_int&>(param).value();
    if (value == utils::fwk_state_inactive) {
        TraceInfoPrintf(L"QvDASHost: the application is inactive");
        bool closing = false;
        {
            std::lock_guard lock(object_mutex());
            closing = m_closing || m_vendorState != utils::fwk_state_active;
        }
        if (closing)
            return;
        std::shared_ptr<utils::ITraceCfg> trace = utils::GetConfigMgt()->get_trace_config();
        if (trace)
            CreateMissingFolders(trace->TraceFile, 0);
    } else if (value == utils::fwk_state_active) {
        TraceInfoPrintf(L"QvDASHost: the application is active");
    } else if (value == utils::fwk_state_closing) {
        TraceInfoPrintf(L"QvDASHost: the application is closing");
        bool active = false;
        {
            std::lock_guard lock(object_mutex());
            m_closing = true;
            active = m_vendorState == utils::fwk_state_active;
        }
        if (active)
            CClientHost::Deactivate();
    }
}

}  // namespace QvDAS
