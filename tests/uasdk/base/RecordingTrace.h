// Installs the framework tests' recording trace service as the process-wide
// one for the life of the object.
#pragma once

#include <memory>

#include "framework/Trace.h"
#include "tests/framework/FrameworkTestSupport.h"

namespace pexol::test {

class ScopedRecordingTrace {
public:
    ScopedRecordingTrace() : m_service(std::make_shared<utils::test::RecordingTraceSrv>()) {
        utils::set_trace_service(m_service);
    }
    ~ScopedRecordingTrace() { utils::set_trace_service({}); }
    ScopedRecordingTrace(const ScopedRecordingTrace&) = delete;
    ScopedRecordingTrace& operator=(const ScopedRecordingTrace&) = delete;

    utils::test::RecordingTraceSrv* operator->() const { return m_service.get(); }

private:
    std::shared_ptr<utils::test::RecordingTraceSrv> m_service;
};

}  // namespace pexol::test
