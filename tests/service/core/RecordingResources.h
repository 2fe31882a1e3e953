// A resource management that keeps the tasks handed to its scheduler
// without running them: the test runs them, or leaves them open.
#pragma once

#include <memory>
#include <vector>

#include "framework/ResourceMgt.h"
#include "framework/Task.h"

namespace QvDAS {

class RecordingResources final : public utils::IResourceMgt {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 0; }
    void execute_task(const std::shared_ptr<utils::task>&) override {}
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override { scheduled.push_back(work); }
    std::vector<std::shared_ptr<utils::scheduled_task>> scheduled;
};

}  // namespace QvDAS
